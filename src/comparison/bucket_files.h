// The bucket files: file #1 split on disk into 27 files by the first character of each
// lowercased line, so that a line of file #2 is compared only with lines of its own bucket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/progress.h"
#include "files/file_table.h"

namespace lofra {

// The first line of every bucket file; it never counts as a match.
inline constexpr std::string_view kSentinelLine = "eeeeeeeee";

// The bucket file of a lowercased line: "a.$$$" to "z.$$$" by its first byte, else "none.$$$".
std::string_view bucketFor(std::string_view lowered);
// The place of a lowercased line's bucket among none, a, ..., z: 0 for none.$$$, 1 to 26.
inline std::size_t bucketIndexOf(std::string_view lowered) {
  const bool letter = !lowered.empty() && lowered[0] >= 'a' && lowered[0] <= 'z';
  return letter ? static_cast<std::size_t>(lowered[0] - 'a' + 1) : 0;
}
// True for "a.$$$" to "z.$$$".
bool isLetterBucket(std::string_view bucket);

// Creates the 27 bucket files, each holding only the sentinel line; account notes that they stay.
void createBucketFiles(FileTable& files, RunAccount& account);
// Appends every line of file #1, lowercased, to its bucket file; account counts them and follows
// the share of file #1 done.
void fillBucketFiles(FileTable& files, std::string_view name, RunAccount& account);
// Deletes the 27 bucket files, silently; account notes that none stays.
void removeBucketFiles(FileTable& files, RunAccount& account);

}  // namespace lofra
