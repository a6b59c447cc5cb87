#pragma once

// Connection lifecycle: the `c` key's connect on a thread of its own, and the teardown used by
// `d` and by quit.

#include <string>
#include <vector>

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

// Sends Stop to the running logger, if any, and lets go of its sending end; one that may still
// be writing is kept in `journal_ending`.
void stop_journal(App& app);

// Waits, at most `journal_wait_ms` in all, for the loggers in `journal_ending` to finish, with
// "Writing order journal…" drawn meanwhile; the finished ones are let go.
void wait_for_journals(App& app);

// "[journal] {n} order versions not written to {path}" for each stopped logger with rows left.
std::vector<std::string> unwritten_journal_lines(const App& app);

}  // namespace pltrader
