// What the data of the files the user names show as they are read: the signs that make a
// comparison look wrong, and a file that changed while it was read.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "platform/posix_files.h"

namespace lofra {

// What the data of a file the user named showed as it was read.
struct DataSigns {
  FileRole role = FileRole::none;
  std::string given;
  std::string path;
  bool lineFeeds = false;      // a line held a 10 that no 13 came before
  bool byteOrderMark = false;  // the first line began with the UTF-8 byte-order mark
  bool firstLineRead = false;
  std::uint64_t lines = 0;  // the lines read
  // The file's size or times when its reading ended were not those of its open: it changed
  // while it was read.
  bool changed = false;
  std::uint64_t blankEnds = 0;  // the lines that end with a blank or a tab
  // A 26 that ended the reading before the file's end: the line it stands in and the bytes
  // behind it (0: none did).
  std::uint64_t markLine = 0;
  std::int64_t bytesAfterMark = 0;
};

// The signs of file #1 and file #2, each under the index that start gave it.
class DataWatch {
 public:
  // The index of a file that is not watched.
  static constexpr std::uint8_t kUnwatched = 0xFF;

  // Watches the file of this role anew from its first line; its index, or kUnwatched for a file
  // of another role (or a name too long to note: a hint is not worth a failure).
  std::uint8_t start(FileRole role, std::string_view given, std::string_view path);
  // How the file stood at its open, where it is an ordinary file that could be asked.
  void noteOpen(std::uint8_t index, const FileSeen& seen) { seenAtOpen_[index] = seen; }
  // A line read from the file.
  void see(std::uint8_t index, std::string_view line);
  // Whether the file's open was seen, so that its end can be compared with it.
  bool openSeen(std::uint8_t index) const { return seenAtOpen_[index].has_value(); }
  // The end of the file's reading, with how the file stands now (nullptr: it could not be
  // asked): its size or times may have changed, and a 26 at markAt (-1: none) may have left
  // bytes unread. lastEndedByReturn: the line read last ended by a 13, so that a 26 right behind
  // it stands in the next line.
  void noteEnd(std::uint8_t index, const FileSeen* now, off_t markAt, bool lastEndedByReturn);

  const DataSigns& of(std::uint8_t index) const { return signs_[index]; }
  std::span<const DataSigns> all() const { return {signs_.data(), count_}; }

 private:
  static constexpr std::size_t kWatched = 2;
  std::array<DataSigns, kWatched> signs_;
  std::size_t count_ = 0;
  std::array<std::optional<FileSeen>, kWatched> seenAtOpen_;
};

}  // namespace lofra
