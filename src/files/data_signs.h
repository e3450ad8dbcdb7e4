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

// The signs of file #1 and file #2, each watched under the file number it was opened by.
class DataWatch {
 public:
  static constexpr int kLastNumber = 255;
  DataWatch() { byNumber_.fill(kUnwatched); }

  // Watches the file opened under number anew from its first line, where it is file #1 or
  // file #2; a file of another role (or a name too long to note: a hint is not worth a
  // failure) leaves number unwatched.
  void start(int number, FileRole role, std::string_view given, std::string_view path);
  // Another file took number: it is watched no more.
  void forget(int number);
  // How number's file stood at its open, where it is an ordinary file that could be asked.
  void noteOpen(int number, const FileSeen& seen);
  // A line read from number's file.
  void see(int number, std::string_view line);
  // Whether number's file is watched.
  bool watches(int number) const { return indexOf(number) != kUnwatched; }
  // Whether number's file is watched and its open was seen, so that its end can be compared.
  bool openSeen(int number) const;
  // The end of the reading of number's file, with how the file stands now (nullptr: it could
  // not be asked): its size or times may have changed, and a 26 at markAt (-1: none) may have
  // left bytes unread. lastEndedByReturn: the line read last ended by a 13, so that a 26 right
  // behind it stands in the next line.
  void noteEnd(int number, const FileSeen* now, off_t markAt, bool lastEndedByReturn);
  // What the signs of number's file add to a failure of a step on it: LF lines seen (or, in a
  // read, bareLineFeed from the reader), and for a read the line it failed in.
  void describe(Failure& failure, int number, bool bareLineFeed) const;

  std::span<const DataSigns> all() const { return {signs_.data(), count_}; }

 private:
  static constexpr std::uint8_t kUnwatched = 0xFF;
  static constexpr std::size_t kWatched = 2;
  // The index number's file is watched under, or kUnwatched.
  std::uint8_t indexOf(int number) const {
    return number >= 1 && number <= kLastNumber ? byNumber_[static_cast<std::size_t>(number)]
                                                : kUnwatched;
  }
  std::array<DataSigns, kWatched> signs_;
  std::size_t count_ = 0;
  std::array<std::optional<FileSeen>, kWatched> seenAtOpen_;
  std::array<std::uint8_t, kLastNumber + 1> byNumber_;
};

}  // namespace lofra
