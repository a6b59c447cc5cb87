#pragma once

// Connection lifecycle: the `c` key's connect on a thread of its own, and the teardown used by
// `d` and by quit.

#include "app.h"

namespace pltrader {

// The `c` key: refused while connected or connecting; otherwise starts a detached connection
// thread on a copy of the configuration and keeps the result channel's receiving end.
void connect_action(App& app);

// The connection thread's body: runs `connect` and sends its one result (dropped when the
// receiving end is gone).
void connection_worker(Sender<ConnectResult> sender, Config config, ConnectFunction connect);

// `d` and quit: disconnects the broker, stops the journal, drops the channels and resets the
// connection's part of the App; status "Disconnected".
void teardown_connection(App& app);

}  // namespace pltrader
