// A Screen that writes a byte at a time: the plain rule that write's quicker steps must match
// (tests only).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/screen.h"

namespace lofra::testing {

class ByteByByteScreen : public Screen {
 public:
  using Screen::Screen;

  // As write, each byte put or acted on in turn.
  void writeEachByte(std::string_view text, bool withLineEnd = false) {
    fitText(text.size());
    for (std::uint8_t b : text) {
      if (b < 32 && acts(b)) {
        control(b);
      } else {
        put(b);
      }
    }
    if (withLineEnd) lineEnd();
    sink().wrote(frame(), text, withLineEnd);
  }
};

}  // namespace lofra::testing
