#include "comparison/bucket_files.h"

#include <algorithm>
#include <array>
#include <new>

#include "base/ascii.h"
#include "base/run_end.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::bucketFiles);

namespace {
constexpr int kBucketNumber = 1;  // each bucket's creation, and a letter bucket's fill
constexpr int kNoneBucketNumber = 31;
constexpr int kFile1Number = 30;

// The names in the order none, a, b, ..., z.
constexpr std::array<std::string_view, 27> kBucketNames = {
    "none.$$$", "a.$$$", "b.$$$", "c.$$$", "d.$$$", "e.$$$", "f.$$$", "g.$$$", "h.$$$",
    "i.$$$",    "j.$$$", "k.$$$", "l.$$$", "m.$$$", "n.$$$", "o.$$$", "p.$$$", "q.$$$",
    "r.$$$",    "s.$$$", "t.$$$", "u.$$$", "v.$$$", "w.$$$", "x.$$$", "y.$$$", "z.$$$"};

// The place of a lowercased line's bucket in the table of names.
std::size_t bucketIndex(std::string_view lowered) {
  if (!lowered.empty() && lowered[0] >= 'a' && lowered[0] <= 'z') {
    return static_cast<std::size_t>(lowered[0] - 'a' + 1);
  }
  return 0;
}
}  // namespace

std::string_view bucketFor(std::string_view lowered) {
  return kBucketNames[bucketIndex(lowered)];
}

bool isLetterBucket(std::string_view bucket) {
  return bucket.size() == 5 && bucket[0] >= 'a' && bucket[0] <= 'z' && bucket.ends_with(".$$$");
}

void createBucketFiles(FileTable& files, RunAccount& account) {
  // Two runs in one directory would empty and fill each other's buckets: the second one stops
  // here, before it touches any of them.
  files.holdDirectory();
  // A file under a bucket's name is taken over only where an earlier run left it.
  files.setWorkFileMark(kSentinelLine);
  for (std::string_view name : kBucketNames) {
    files.openForOutput(name, kBucketNumber, FileRole::bucket);
    account.bucketsStay = true;
    files.writeLine(kBucketNumber, kSentinelLine);
    files.close(kBucketNumber);
  }
}

namespace {
void noteLost(RunAccount& account, std::string_view bucket) {
  try {
    if (std::find(account.lostBuckets.begin(), account.lostBuckets.end(), bucket) ==
        account.lostBuckets.end()) {
      account.lostBuckets.push_back(bucket);
    }
  } catch (const std::bad_alloc&) {
    // Only standard error would have named it.
  }
}
}  // namespace

void fillBucketFiles(FileTable& files, std::string_view name, RunAccount& account) {
  files.openNamedForInput(name, kFile1Number, FileRole::fileOne);
  account.beginPhase(Phase::fill, files.sizeOf(kFile1Number));
  std::string line;
  std::array<bool, kBucketNames.size()> filled{};
  while (!files.atEnd(kFile1Number)) {
    files.readLine(kFile1Number, line);
    if (lowercaseNotingHigh(line)) ++account.indexedHigh;
    const std::size_t index = bucketIndex(line);
    const std::string_view bucket = kBucketNames[index];
    // Each line reopens its bucket file, so a failure loses at most this line.
    const int number = isLetterBucket(bucket) ? kBucketNumber : kNoneBucketNumber;
    files.openForAppend(bucket, number, FileRole::bucket);
    // A bucket that went since its last line is made anew, and begins as every bucket does; the
    // lines it held are lost to the index.
    if (files.madeAnew(number)) {
      files.writeLine(number, kSentinelLine);
      if (filled[index]) noteLost(account, bucket);
    }
    files.writeLine(number, line);
    filled[index] = true;
    files.close(number);
    ++account.indexed;
    account.lineDone(files.bytesDone(kFile1Number));
  }
  account.endPhase();
  files.close(kFile1Number);
}

void removeBucketFiles(FileTable& files, RunAccount& account) {
  for (std::string_view name : kBucketNames) {
    const Removal removal = files.remove(name);
    if (removal.error == 0 && !removal.foreign) continue;
    try {
      account.unremoved.push_back({name, removal.error, removal.foreign});
    } catch (const std::bad_alloc&) {
      // Only standard error would have named it.
    }
  }
  account.bucketsStay = false;
}

}  // namespace lofra
