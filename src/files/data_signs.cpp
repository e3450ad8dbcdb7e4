#include "files/data_signs.h"

#include <cstring>
#include <new>

#include "files/line_bytes.h"

namespace lofra {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

}  // namespace

std::uint8_t DataWatch::start(FileRole role, std::string_view given, std::string_view path) {
  if (role != FileRole::fileOne && role != FileRole::fileTwo) return kUnwatched;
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
    return kUnwatched;
  }
  return static_cast<std::uint8_t>(index);
}

// A 10 that stays in a line had no 13 before it: the reader ends a line at a 13 and takes the
// 10 behind it along.
void DataWatch::see(std::uint8_t index, std::string_view line) {
  DataSigns& seen = signs_[index];
  ++seen.lines;
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) ++seen.blankEnds;
  if (!seen.lineFeeds && std::memchr(line.data(), kLineFeed, line.size()) != nullptr) {
    seen.lineFeeds = true;
  }
  if (!seen.firstLineRead) {
    seen.firstLineRead = true;
    const std::string_view mark(reinterpret_cast<const char*>(kByteOrderMark), 3);
    seen.byteOrderMark = line.starts_with(mark);
  }
}

// A file whose size or times at the end of its reading are not those of its open was written,
// cut or touched while it was read: what was read of it may be neither the old nor the new data.
// And a 26 that ended the reading before the file's end left the rest unread.
void DataWatch::noteEnd(std::uint8_t index, const FileSeen* now, off_t markAt,
                        bool lastEndedByReturn) {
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
