// Arbitrary terminal bytes through the KeyDecoder, with "no byte for 50 ms" at the places the
// input marks. Every key that comes out must be one a key poll can give, and nothing may be
// left waiting once the last timeout has passed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/key.h"
#include "platform/key_decoder.h"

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

}  // namespace

// The first byte is the timeout mark and the second the reset mark: wherever the rest of the
// input holds one of them, the decoder is told so instead of being given the byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t timeoutMark = data[0];
  const std::uint8_t resetMark = data[1];
  lofra::KeyDecoder decoder;
  std::string sinceIdle;  // the bytes pushed since nothing was pending
  Key last;
  for (std::size_t i = 2; i < size; ++i) {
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
