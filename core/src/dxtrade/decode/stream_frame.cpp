#include "dxtrade/decode/stream_frame.h"

#include <fmt/format.h>

#include <utility>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/ws_envelope.h"
#include "utf8.h"

namespace pltrader {
namespace {

bool all_digits(std::string_view part) {
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool looks_like_tracking_id(std::string_view part) {
  if (part.size() != 36) return false;
  for (char c : part) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// The parts of a frame as views into it; a frame without "|" is one part.
std::vector<std::string_view> split_parts(std::string_view frame) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = frame.find('|', start);
    if (bar == std::string_view::npos) {
      parts.push_back(frame.substr(start));
      return parts;
    }
    parts.push_back(frame.substr(start, bar - start));
    start = bar + 1;
  }
}

// Where the JSON object starting at text[0] ("{") closes, counting brackets outside strings;
// npos when it does not close. Exact for well-formed JSON; on other text the parse that follows
// fails anyway.
std::size_t object_end(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the last part of the envelope that starts at byte `begin` of the frame (in part
// `first`), when its document ends, after optional white space, exactly where a part ends;
// `first` otherwise. This is the fewest pieces whose join can parse: one scan instead of a parse
// per added piece, so many "|" in one long envelope stay linear.
std::size_t mended_last_part(std::string_view frame, std::size_t begin,
                             const std::vector<std::string_view>& parts, std::size_t first) {
  const std::size_t length = object_end(frame.substr(begin));
  if (length == std::string_view::npos) return first;
  std::size_t end = begin + length;
  while (end < frame.size() && json_space(frame[end])) ++end;
  if (end < frame.size() && frame[end] != '|') return first;
  for (std::size_t k = first + 1; k < parts.size(); ++k) {
    const auto part_end =
        static_cast<std::size_t>(parts[k].data() - frame.data()) + parts[k].size();
    if (part_end == end) return k;
    if (part_end > end) break;
  }
  return first;
}

void accept_envelope(WsEnvelope&& envelope, StreamFrame& out, const WsLineSink& lines) {
  if (lines.enabled()) {
    lines.write(fmt::format("[ws] Got message type={} accountId={}", envelope.type,
                            compact_json(envelope.account_id)));
  }
  out.messages.push_back(decode_stream_message(std::move(envelope), lines));
}

}  // namespace

StreamFrame handle_stream_frame(std::string_view frame_text, const WsLineSink& lines) {
  StreamFrame out;
  const std::vector<std::string_view> parts = split_parts(frame_text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || all_digits(part)) continue;
    if (!out.tracking_id && looks_like_tracking_id(part)) {
      out.tracking_id = std::string(part);
      continue;
    }
    EnvelopeParse parse = parse_ws_envelope(part);
    if (parse.envelope) {
      accept_envelope(std::move(parse.envelope).value(), out, lines);
      continue;
    }
    if (part.front() == '{') {
      // A "|" inside a JSON string split the envelope. When the piece ended inside its
      // document, rejoin it with the following pieces up to the end of the document; a piece
      // that failed before its end cannot be mended by more text, and the pieces then count
      // as failed one by one.
      if (parse.needs_more_input) {
        const auto begin = static_cast<std::size_t>(part.data() - frame_text.data());
        const std::size_t last = mended_last_part(frame_text, begin, parts, i);
        if (last != i) {
          const std::size_t end =
              static_cast<std::size_t>(parts[last].data() - frame_text.data()) + parts[last].size();
          EnvelopeParse whole = parse_ws_envelope(frame_text.substr(begin, end - begin));
          if (whole.envelope) {
            accept_envelope(std::move(whole.envelope).value(), out, lines);
            i = last;
            continue;
          }
        }
      }
      if (lines.enabled()) {
        lines.write(fmt::format("[ws] Failed to parse envelope: {} | raw: {}",
                                parse.envelope.error().detail(), cut_code_points(part, 300)));
      }
      continue;
    }
    if (lines.enabled()) {
      lines.write(fmt::format("[ws] Non-JSON frame part ({} chars): {}", count_code_points(part),
                              cut_code_points(part, 200)));
    }
  }
  return out;
}

}  // namespace pltrader
