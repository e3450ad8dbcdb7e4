#include "comparison/lookup_pass.h"

#include <new>
#include <string>

#include "base/ascii.h"
#include "base/run_end.h"
#include "comparison/bucket_files.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::lookupPass);

namespace {
constexpr int kFile2Number = 1;
constexpr int kOutputNumber = 2;
constexpr int kBucketNumber = 3;
constexpr int kSearchRow = 10;
constexpr int kVerdictRow = 12;

void wipeRow(Screen& screen, const std::string& blankStrip, int row, bool withLineEnd) {
  screen.moveCursor(row, 1);
  screen.write(blankStrip, withLineEnd);
}

void showSearch(Screen& screen, const std::string& blankStrip, const std::string& line) {
  wipeRow(screen, blankStrip, kSearchRow, false);
  screen.moveCursor(kSearchRow, 1);
  screen.write("Searching for: ");
  screen.write(line);
}
// Row 12 shows "<line> is matched!", or "<line> not matched!" for a line of none.$$$ (its blank
// written on its own); a line not found in a letter bucket goes to row 13 below a wiped row 12.
void showVerdict(Screen& screen, const std::string& blankStrip, const std::string& lowered,
                 bool letter, bool found) {
  if (letter && !found) {
    wipeRow(screen, blankStrip, kVerdictRow, true);
    screen.write(lowered);
    screen.write(" is not matched!");
    return;
  }
  wipeRow(screen, blankStrip, kVerdictRow, false);
  screen.moveCursor(kVerdictRow, 1);
  screen.write(lowered);
  if (letter) {
    screen.write(" is matched!");
  } else {
    screen.write(" ");
    screen.write(found ? "is matched!" : "not matched!");
  }
}
// A block that went out in the write of this line holds every line before it whole: those of
// file #2 up to the line before this one, which a signal from now on leaves on the disk (named).
void noteOnDisk(const ResultOnDisk& disk, RunAccount& account) {
  const OutputOnDisk::Figures& noted = account.onDisk.now();
  if (disk.lines == noted.lines.load(std::memory_order_relaxed) &&
      disk.partial == noted.partial.load(std::memory_order_relaxed)) {
    return;
  }
  account.onDisk.noteNamed(disk.named, disk.replaced);
  account.onDisk.note(disk.lines, account.lookedUp, disk.partial);
}
}  // namespace

void lookupPass(Screen& screen, FileTable& files, std::string_view name, RunAccount& account) {
  // The blank strip wipes the first 60 columns of the search and verdict rows, made a blank at a
  // time as this program has always made it (the screens show the same either way).
  std::string blankStrip;
  for (int i = 0; i < 60; ++i) blankStrip += ' ';
  screen.clear();
  screen.write("", true);
  screen.write("", true);
  screen.write("LOOKING!", true);
  files.openNamedForInput(name, kFile2Number, FileRole::fileTwo);
  files.openForOutput(kOutputFileName, kOutputNumber);
  try {
    account.outputPath = files.pathOf(kOutputNumber);
  } catch (const std::bad_alloc&) {
    account.outputPath = kOutputFileName;
  }
  // From here a signal's note says what the output file holds (noteOnDisk keeps it up to date).
  account.onDisk.inProgress.store(true);
  account.beginPhase(Phase::lookup, files.sizeOf(kFile2Number));

  std::string line;
  std::string lowered;
  while (!files.atEnd(kFile2Number)) {
    files.readLine(kFile2Number, line);
    showSearch(screen, blankStrip, line);
    try {
      lowered = line;
    } catch (const std::bad_alloc&) {
      raiseRunTimeError(kOutOfStringSpace);
    }
    const bool high = lowercaseNotingHigh(lowered) && account.lookedUpHighLine(lowered);
    const std::string_view bucket = bucketFor(lowered);
    const bool letter = isLetterBucket(bucket);
    files.openForInput(bucket, kBucketNumber, FileRole::bucket);
    // Once a letter bucket is open, the search row is written again, as the program has always
    // shown it (a line that acts on the screen, with a bell or a form feed, acts twice); the
    // search in none.$$$ shows it once.
    if (letter) showSearch(screen, blankStrip, line);
    // The scan starts at the bucket's first line, the sentinel, which never counts as a match:
    // a line "eeeeeeeee" is found only when file #1 held it.
    const bool found = files.findLine(kBucketNumber, lowered, lowered == kSentinelLine);
    showVerdict(screen, blankStrip, lowered, letter, found);
    if (!found) {
      files.writeLine(kOutputNumber, lowered);
      account.writtenLine(lowered);
      if (high) account.writtenHighLine(lowered);
      noteOnDisk(files.resultOnDisk(), account);
    }
    account.settled = account.lookedUp + 1;
    files.close(kBucketNumber);
    ++account.lookedUp;
    account.lineLookedUp(files.bytesDone(kFile2Number), bucketIndexOf(lowered));
  }
  account.endPhase();
}

void finishLookup(FileTable& files, RunAccount& account) {
  files.closeAll();
  account.onDisk.inProgress.store(false);
}

}  // namespace lofra
