// Tests only: reading the Screen model back.
#pragma once

#include <string>

#include "console/screen.h"

namespace lofra::testing {

// A sink that draws nothing.
struct QuietSink : ScreenSink {};

// Row r of the screen as its cell bytes, without trailing blanks.
inline std::string rowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= kScreenCols; ++col)
    text += static_cast<char>(screen.frame().at(row, col));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace lofra::testing
