// Arbitrary terminal bytes through the KeyDecoder, with "no byte for 50 ms" at the places the
// input marks. Every key that comes out must be one a key poll can give, and nothing may be
// left waiting once the last timeout has passed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/key.h"
#include "testing/probed_key_decoder.h"
#include "vt/key_decoder.h"

namespace {

using lofra::Key;

// The codes of the PC's extended key table.
bool isExtendedCode(std::uint8_t c) {
  const auto in = [c](int lo, int hi) { return c >= lo && c <= hi; };
  return c == 3 || c == 15 || in(16, 25) || in(30, 38) || in(44, 50) || in(59, 68) || in(71, 73) ||
         c == 75 || c == 77 || in(79, 83) || in(84, 113) || in(114, 119) || in(120, 131) ||
         c == 132 || in(133, 140);
}

void fail(const char* what, const Key& key) {
  std::fprintf(stderr, "%s: kind %d code %d\n", what, static_cast<int>(key.kind), key.code);
  std::abort();
}

void check(const Key& key) {
  switch (key.kind) {
    case Key::Kind::character:
      if (key.code == 0 || key.code == 253) fail("character a poll never gives", key);
      break;
    case Key::Kind::extended:
      if (!isExtendedCode(key.code)) fail("extended code outside the table", key);
      break;
    default:
      fail("a terminal byte became a break or an end of input", key);
  }
}

// Takes every key out; returns how many there were and the last one.
int drain(lofra::KeyDecoder& decoder, Key& last) {
  int n = 0;
  while (auto key = decoder.pop()) {
    check(*key);
    last = *key;
    ++n;
  }
  return n;
}

lofra::KeyString named(const char* bytes, std::uint8_t code) {
  return {bytes, Key::extended(code)};
}

// Terminal tables of the kinds terminfo gives: ESC and one letter (ESC A is also Alt-A), strings
// that are prefixes of others (ESC F and ESC F 1), numbered keys that end in q or z, and 127 as
// Delete. The decoder must hold a prefix, and whatever it takes must still be a key.
lofra::KeyStrings terminalTable(std::uint8_t choice) {
  switch (choice % 4) {
    case 1:
      return {named("\033A", 72), named("\033B", 80), named("\033P", 59), named("\033?t", 63),
              named("\033h", 71)};
    case 2:
      return {{"\x7f", Key::extended(83)},
              named("\033F1", 59),
              named("\033FC", 134),
              named("\033[U", 79),
              named("\033[L", 82)};
    case 3:
      return {named("\033[146q", 79), named("\033[214z", 71), named("\033[P", 83),
              named("\033[001q", 59)};
    default:
      return {};
  }
}

}  // namespace

// The first byte is the timeout mark and the second the reset mark: wherever the rest of the
// input holds one of them, the decoder is told so instead of being given the byte. The third
// picks the terminal's own key strings, if any.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t timeoutMark = data[0];
  const std::uint8_t resetMark = data[1];
  lofra::testing::ProbedKeyDecoder decoder(terminalTable(data[2]));
  std::string sinceIdle;  // the bytes pushed since nothing was pending
  Key last;
  for (std::size_t i = 3; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == timeoutMark) {
      decoder.timeout();
      const int n = drain(decoder, last);
      // A lone ESC and then silence is the Esc key.
      if (sinceIdle == "\x1b" && (n != 1 || last != Key::character(27))) fail("lone ESC", last);
      if (decoder.needMore()) fail("bytes still pending after a timeout", last);
      sinceIdle.clear();
    } else if (b == resetMark) {
      decoder.reset();
      if (decoder.needMore() || decoder.pop()) fail("reset kept something", last);
      sinceIdle.clear();
    } else {
      const bool idle = !decoder.needMore() && !decoder.inString();
      decoder.push(b);
      const int n = drain(decoder, last);
      // A printable ASCII byte outside any sequence is that character, at once.
      if (idle && b >= 0x20 && b < 0x7f && (n != 1 || last != Key::character(b))) {
        fail("printable byte outside a sequence", last);
      }
      sinceIdle = decoder.needMore() ? sinceIdle + static_cast<char>(b) : std::string();
    }
  }
  decoder.timeout();
  drain(decoder, last);
  if (decoder.needMore()) fail("bytes still pending after the final timeout", last);
  return 0;
}
