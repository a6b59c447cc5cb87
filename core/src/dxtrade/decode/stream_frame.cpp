#include "dxtrade/decode/stream_frame.h"

#include <fmt/format.h>

#include <optional>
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

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the envelope whose document starts at byte `begin` of the frame (after white space)
// and runs on past the "|" that ended its first piece closes: the end of its last piece, or
// npos when no join of pieces can parse. Brackets are counted outside strings. The scan stops
// at the first "|" that is not inside a string (nor right after a backslash) and at a
// backslash outside a string, since no JSON holds them. Two scans from different pieces are
// therefore in opposite string states wherever both still run, so at most one passes any "|"
// and all the scans of a frame visit each byte at most twice. `visited` counts the bytes.
std::size_t rejoined_end(std::string_view frame, std::size_t begin, std::size_t& visited) {
  std::size_t i = begin;
  while (i < frame.size() && json_space(frame[i])) ++i;
  if (i == frame.size() || (frame[i] != '{' && frame[i] != '[')) {
    visited += i - begin;
    return std::string_view::npos;
  }
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t end = std::string_view::npos;
  for (; i < frame.size(); ++i) {
    const char c = frame[i];
    if (in_string) {
      if (escaped) {
        if (c == '|') break;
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
      if (--depth == 0) {
        end = i + 1;
        break;
      }
    } else if (c == '|' || c == '\\') {
      break;
    }
  }
  if (end == std::string_view::npos) {
    visited += i - begin;
    return end;
  }
  while (end < frame.size() && json_space(frame[end])) ++end;
  visited += end - begin;
  if (end < frame.size() && frame[end] != '|') return std::string_view::npos;
  return end;
}

bool opens_document(std::string_view part) {
  for (char c : part) {
    if (!json_space(c)) return c == '{' || c == '[';
  }
  return false;
}

bool ends_document(std::string_view part) {
  for (auto it = part.rbegin(); it != part.rend(); ++it) {
    if (!json_space(*it)) return *it == '}' || *it == ']';
  }
  return false;
}

std::size_t part_end(std::string_view frame, std::string_view part) {
  return static_cast<std::size_t>(part.data() - frame.data()) + part.size();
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
    // A piece that opens an object or an array and does not end like one cannot parse alone;
    // unless its failure is to be written, it goes straight to the re-join.
    std::optional<EnvelopeParse> parse;
    if (lines.enabled() || !opens_document(part) || ends_document(part)) {
      parse = parse_ws_envelope(part);
      out.bytes_visited += part.size();
      if (parse->envelope) {
        accept_envelope(std::move(parse->envelope).value(), out, lines);
        continue;
      }
    }
    // A "|" inside a JSON string split the envelope. When the piece ended inside its document,
    // rejoin it with the following pieces up to the end of the document; a piece that failed
    // before its end cannot be mended by more text, and the pieces then count as failed one by
    // one.
    if (!parse || parse->needs_more_input) {
      const auto begin = static_cast<std::size_t>(part.data() - frame_text.data());
      const std::size_t end = rejoined_end(frame_text, begin, out.bytes_visited);
      if (end != std::string_view::npos) {
        EnvelopeParse whole = parse_ws_envelope(frame_text.substr(begin, end - begin));
        out.bytes_visited += end - begin;
        if (whole.envelope) {
          accept_envelope(std::move(whole.envelope).value(), out, lines);
          while (part_end(frame_text, parts[i]) < end) ++i;
          continue;
        }
      }
    }
    if (!lines.enabled()) continue;
    if (part.front() == '{') {
      lines.write(fmt::format("[ws] Failed to parse envelope: {} | raw: {}",
                              parse->envelope.error().detail(), cut_code_points(part, 300)));
    } else {
      lines.write(fmt::format("[ws] Non-JSON frame part ({} chars): {}", count_code_points(part),
                              cut_code_points(part, 200)));
    }
  }
  return out;
}

}  // namespace pltrader
