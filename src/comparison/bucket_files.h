// The bucket files: file #1 split on disk into 27 files by the first character of each
// lowercased line, so that a line of file #2 is compared only with lines of its own bucket.
#pragma once

#include <string>
#include <string_view>

#include "base/progress.h"
#include "files/file_table.h"

namespace lofra {

// The first line of every bucket file; it never counts as a match.
inline constexpr std::string_view kSentinelLine = "eeeeeeeee";

// The bucket file of a lowercased line: "a.$$$" to "z.$$$" by its first byte, else "none.$$$".
std::string_view bucketFor(std::string_view lowered);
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
