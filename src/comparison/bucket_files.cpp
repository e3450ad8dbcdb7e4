#include "comparison/bucket_files.h"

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
}  // namespace

std::string_view bucketFor(std::string_view lowered) {
  if (!lowered.empty() && lowered[0] >= 'a' && lowered[0] <= 'z') {
    return kBucketNames[static_cast<std::size_t>(lowered[0] - 'a' + 1)];
  }
  return kBucketNames[0];
}

bool isLetterBucket(std::string_view bucket) {
  return bucket.size() == 5 && bucket[0] >= 'a' && bucket[0] <= 'z' && bucket.ends_with(".$$$");
}

void createBucketFiles(FileTable& files, RunAccount& account) {
  // Every bucket begins with the sentinel; the second of two runs in one directory stops here.
  files.setWorkFileMark(kSentinelLine);
  files.holdDirectory();
  for (std::string_view name : kBucketNames) {
    files.openForOutput(name, kBucketNumber, FileRole::bucket);
    account.bucketsStay = true;
    files.writeLine(kBucketNumber, kSentinelLine);
    files.close(kBucketNumber);
  }
}

void fillBucketFiles(FileTable& files, std::string_view name, RunAccount& account) {
  files.openNamedForInput(name, kFile1Number, FileRole::fileOne);
  account.beginPhase(Phase::fill, files.sizeOf(kFile1Number));
  std::string line;
  while (!files.atEnd(kFile1Number)) {
    files.readLine(kFile1Number, line);
    if (lowercaseNotingHigh(line)) account.indexedHighLine(line);
    const std::string_view bucket = bucketFor(line);
    // Each line reopens its bucket file, so a failure loses at most this line.
    const int number = isLetterBucket(bucket) ? kBucketNumber : kNoneBucketNumber;
    files.openForAppend(bucket, number, FileRole::bucket);
    files.writeLine(number, line);
    files.close(number);
    account.lineIndexed(bucketIndexOf(line), line.size());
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
