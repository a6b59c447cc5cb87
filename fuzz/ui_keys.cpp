// The key decoder on any sequence of characters, ncurses key codes, time-outs and key
// definitions, popped after every feed as the terminal backend does.
//
// Input script, one operation per byte:
//   0x00..0x7F  feed_char(byte)
//   0x80..0x9F  feed_key_code(0400 + ((byte & 0x1F) << 8 | next byte) % 01000)
//   0xA0..0xBD  feed_timeout()
//   0xBE        define_key(0400 + next byte * 2, Char(next byte))
//   0xBF        feed_key_code(next byte as a signed code: ERR, 0, small values)
//   0xC0..0xFF  feed_char(((byte & 0x3F) << 16) | next two bytes): C1 controls, wide and
//               out-of-range characters
#include <cstddef>
#include <cstdint>

#include "ui/keys.h"

namespace {

struct Script {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint32_t next() { return at < size ? data[at++] : 0u; }
};

void drain(pltrader::ui::KeyDecoder& decoder) {
  while (auto event = decoder.pop()) {
    if (event->kind == pltrader::ui::Event::Kind::Key) (void)pltrader::ui::describe(event->key);
  }
  (void)decoder.waiting();
  (void)decoder.in_paste();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pltrader::ui::KeyDecoder decoder;
  Script in{data, size};
  while (!in.done()) {
    const uint32_t op = in.next();
    if (op < 0x80) {
      decoder.feed_char(static_cast<char32_t>(op));
    } else if (op < 0xA0) {
      const uint32_t code = 0400 + ((((op & 0x1F) << 8) | in.next()) % 01000);
      decoder.feed_key_code(static_cast<int>(code));
    } else if (op < 0xBE) {
      decoder.feed_timeout();
    } else if (op == 0xBE) {
      const int code = static_cast<int>(0400 + in.next() * 2);
      decoder.define_key(
          code,
          pltrader::ui::KeyEvent{pltrader::ui::KeyCode::character(static_cast<char32_t>(in.next())),
                                 pltrader::ui::Modifiers::Ctrl});
    } else if (op == 0xBF) {
      decoder.feed_key_code(static_cast<int8_t>(in.next()));
    } else {
      const uint32_t high = (op & 0x3F) << 16;
      const uint32_t mid = in.next() << 8;
      decoder.feed_char(static_cast<char32_t>(high | mid | in.next()));
    }
    drain(decoder);
  }
  decoder.feed_timeout();
  drain(decoder);
  return 0;
}
