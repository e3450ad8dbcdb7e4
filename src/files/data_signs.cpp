#include "files/data_signs.h"

#include <cstring>
#include <new>

#include "base/high_text.h"
#include "files/line_bytes.h"

namespace lofra {
void DataWatch::start(int number, FileRole role, std::string_view given, std::string_view path) {
  forget(number);
  if (number < 1 || number > kLastNumber) return;
  if (role != FileRole::fileOne && role != FileRole::fileTwo) return;
  std::size_t index = 0;
  while (index < count_ && signs_[index].role != role) ++index;
  if (index == count_) ++count_;
  DataSigns& seen = signs_[index];
  seen = DataSigns{};
  seenAtOpen_[index].reset();
  seen.role = role;
  try {
    seen.given.assign(given);
    seen.path.assign(path);
  } catch (const std::bad_alloc&) {
    return;
  }
  byNumber_[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(index);
}

void DataWatch::forget(int number) {
  if (number >= 1 && number <= kLastNumber)
    byNumber_[static_cast<std::size_t>(number)] = kUnwatched;
}

void DataWatch::noteOpen(int number, const FileSeen& seen) {
  const std::uint8_t index = indexOf(number);
  if (index != kUnwatched) seenAtOpen_[index] = seen;
}

bool DataWatch::openSeen(int number) const {
  const std::uint8_t index = indexOf(number);
  return index != kUnwatched && seenAtOpen_[index].has_value();
}

void DataWatch::describe(Failure& failure, int number, bool bareLineFeed) const {
  const std::uint8_t index = indexOf(number);
  if (index != kUnwatched && signs_[index].lineFeeds) failure.lineFeeds = true;
  if (failure.step != FailStep::read) return;
  // A line too long in a file of Unix lines: the whole file is one line so far.
  if (bareLineFeed) failure.lineFeeds = true;
  // The line being read when the read failed follows the lines read.
  if (index != kUnwatched) failure.line = signs_[index].lines + 1;
}

// A 10 that stays in a line had no 13 before it: the reader ends a line at a 13 and takes the
// 10 behind it along.
void DataWatch::see(int number, std::string_view line) {
  const std::uint8_t index = indexOf(number);
  if (index == kUnwatched) return;
  DataSigns& seen = signs_[index];
  ++seen.lines;
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) ++seen.blankEnds;
  if (!seen.lineFeeds && std::memchr(line.data(), kLineFeed, line.size()) != nullptr) {
    seen.lineFeeds = true;
  }
  if (!seen.firstLineRead) {
    seen.firstLineRead = true;
    seen.byteOrderMark = line.starts_with(kByteOrderMark);
  }
}

// A file whose size or times at the end of its reading are not those of its open was written,
// cut or touched while it was read: what was read of it may be neither the old nor the new data.
// And a 26 that ended the reading before the file's end left the rest unread.
void DataWatch::noteEnd(int number, const FileSeen* now, off_t markAt, bool lastEndedByReturn) {
  const std::uint8_t index = indexOf(number);
  if (index == kUnwatched) return;
  DataSigns& seen = signs_[index];
  if (now == nullptr || !seenAtOpen_[index]) {
    seenAtOpen_[index].reset();
    return;
  }
  if (*now != *seenAtOpen_[index]) seen.changed = true;
  if (markAt >= 0 && now->size > markAt + 1) {
    seen.bytesAfterMark = static_cast<std::int64_t>(now->size - markAt - 1);
    const bool nextLine = seen.lines == 0 || lastEndedByReturn;
    seen.markLine = seen.lines + (nextLine ? 1 : 0);
  }
  seenAtOpen_[index].reset();
}

}  // namespace lofra
