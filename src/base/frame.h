// What the terminal should show: the 25 x 80 cell bytes, the cursor and its mark.
#pragma once

#include <array>
#include <cstdint>

namespace lofra {

// The PC text screen: 25 rows of 80 columns.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
// What a blank cell holds.
inline constexpr std::uint8_t kBlankCell = 32;

// The cursor mark's two looks: overwrite mode and insert mode.
enum class CursorShape : std::uint8_t { underline, block };

struct Frame {
  std::array<std::uint8_t, kScreenRows * kScreenCols> cells{};  // row-major, row 1 first
  int row = 1;                                                  // 1 to 25
  int col = 1;                                                  // 1 to 81; 81 is the pending column
  bool cursorShown = false;
  CursorShape shape = CursorShape::underline;

  std::uint8_t& at(int r, int c) { return cells[(r - 1) * kScreenCols + (c - 1)]; }
  std::uint8_t at(int r, int c) const { return cells[(r - 1) * kScreenCols + (c - 1)]; }
  bool operator==(const Frame&) const = default;
};

}  // namespace lofra
