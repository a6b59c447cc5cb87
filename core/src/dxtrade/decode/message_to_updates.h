#pragma once

#include <vector>

#include "account_state.h"
#include "dxtrade/decode/stream_message.h"
#include "dxtrade/decode/ws_lines.h"

namespace pltrader {

// The state updates one stream message stands for, its payload moved into them (an Unknown
// message gives none, with its "[ws] Unhandled message …" line). Never fails; no Tick here.
std::vector<StateUpdate> message_to_updates(StreamMessage message,
                                            const WsLineSink& lines = WsLineSink::standard());

// One PriceUpdate per quote, in order.
std::vector<StateUpdate> quotes_to_updates(std::vector<Quote> quotes);

}  // namespace pltrader
