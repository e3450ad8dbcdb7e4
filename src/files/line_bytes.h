// The bytes that shape the lines of a text file, for the reader, the bucket scan and the table.
#pragma once

namespace lofra {

inline constexpr unsigned char kLineFeed = 10;
inline constexpr unsigned char kReturn = 13;
// The end of the data, wherever it stands: nothing behind it is read.
inline constexpr unsigned char kEndMark = 26;

}  // namespace lofra
