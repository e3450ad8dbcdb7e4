// Tests only: the line rules of the program's input files written out on their own, byte by
// byte, to hold the line reader, the bucket scan and whole runs against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lofra::testing {

// The longest line that can be read; one byte more fails with 5.
inline constexpr std::size_t kLongestLine = 32766;

// What reading a whole file gives: its lines, and whether the line after them is too long.
struct LineModel {
  std::vector<std::string> lines;
  bool tooLong = false;
};

// asRead: as a line is read. asScanned: as the bucket scan reads, where 13 10 behind a 10 that
// ends the data is the line end, not part of the line (the end that a written line ending in 10
// gets in a bucket file).
enum class LineEnds { asRead, asScanned };

// The lines of file: 13 ends a line and takes a 10 right behind it along; a 13 right behind a
// run of 10s is data; 0 is dropped; the first 26 ends the data.
LineModel linesOf(std::string_view file, LineEnds ends = LineEnds::asRead);

}  // namespace lofra::testing
