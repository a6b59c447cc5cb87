/*
 * Decodes UTF-8 one code point at a time and rebuilds the text with each control code point and
 * each invalid sequence turned into U+FFFD. decode_utf8 checks the second byte against a range
 * chosen by the lead byte, which rules out overlong forms, surrogates and values past U+10FFFF.
 * sanitize_terminal_text returns a new string. sanitize_terminal_chunk writes into the caller's
 * buffer, lets '\n' through, and holds back a sequence that may have been cut at the chunk end.
 */
#include "terminal_text.h"

namespace pltrader {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point to write for the front of `text`: itself, or the replacement.
char32_t shown(char32_t c) { return is_control_code_point(c) ? kReplacement : c; }

}  // namespace

size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::pair<char32_t, size_t> decode_utf8(std::string_view text) {
  if (text.empty()) return {kReplacement, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  // Four lead bytes narrow this range: E0 needs A0..BF (anything lower is overlong), ED needs
  // 80..9F (anything higher is a surrogate), F0 needs 90..BF (anything lower is overlong), and F4
  // needs 80..8F (anything higher is above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes 80..BF can never start a valid sequence, so each
    // one is replaced on its own.
    return {kReplacement, 1};
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= text.size()) return {kReplacement, i};
    const auto b = static_cast<unsigned char>(text[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    // Stopping at i leaves the offending byte to start the next decode: for example, E2 41 gives
    // U+FFFD for E2 alone and then 'A'.
    if (b < min || b > max) return {kReplacement, i};
    c = (c << 6) | (b & 0x3Fu);
  }
  return {c, i};
}

std::string sanitize_terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [c, used] = decode_utf8(text);
    const char32_t keep = shown(c);
    if (keep == kReplacement) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(0, used));
    }
    text.remove_prefix(used);
  }
  return out;
}

size_t sanitize_terminal_chunk(std::string_view in, bool last, char* out, size_t& consumed) {
  size_t written = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    const std::string_view rest = in.substr(pos);
    const auto [c, used] = decode_utf8(rest);
    // A sequence that ran into the end of the chunk may be completed by the next one.
    if (!last && c == kReplacement && used == rest.size() && rest.size() < 4 &&
        static_cast<unsigned char>(rest[0]) >= 0xC2) {
      break;
    }
    if (c == '\n') {
      out[written++] = '\n';
    } else {
      const char32_t keep = shown(c);
      if (keep == kReplacement) {
        written += encode_utf8(kReplacement, out + written);
      } else {
        for (size_t k = 0; k < used; ++k) out[written++] = rest[k];
      }
    }
    pos += used;
  }
  consumed = pos;
  return written;
}

}  // namespace pltrader
