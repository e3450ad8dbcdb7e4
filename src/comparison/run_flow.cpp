/*
 * Takes a run through its screens in a fixed order: set-up, the two names, the confirmation, the
 * comparison if it is wanted, and the clean-up. The bucket files are made before the first
 * question, so a quit at the confirmation must pass through the clean-up too. Nothing here catches
 * an error, so one raised on the way skips the steps after it, the removal of the bucket files
 * included. The account is handed through the steps and gathers what happened.
 */
#include "comparison/run_flow.h"

#include <string>
#include <string_view>

#include "base/run_end.h"
#include "comparison/bucket_files.h"
#include "comparison/lookup_pass.h"
#include "console/typed_line.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::runFlow);

namespace {

void print(Screen& screen, std::string_view text) {
  screen.write(text, true);
}

// After a clear, count empty lines put the next text on row count + 1: 3 of them lead to row 4.
void emptyLines(Screen& screen, int count) {
  for (int i = 0; i < count; ++i) print(screen, "");
}

// Polls until a key string comes, idling between empty polls.
std::string awaitKey(KeySource& keys) {
  for (;;) {
    std::string key = keys.pollKey();
    if (!key.empty()) return key;
    keys.idle();
  }
}

void setUpScreen(Screen& screen, FileTable& files, RunAccount& account) {
  screen.clear();
  emptyLines(screen, 3);
  print(screen, "Please wait - setting up index files!");
  // Each screen is up before its work, however long the file system takes.
  screen.present();
  // This also takes hold of the directory, so a second run in it stops here, before it asks
  // anything.
  createBucketFiles(files, account);
}

// The names as typed. Neither is tried before the comparison: file #1 is opened by the fill, file
// #2 only once all of file #1 is indexed.
struct Names {
  std::string file1;
  std::string file2;
};

Names instructionScreen(Screen& screen, KeySource& keys, RunAccount& account) {
  screen.clear();
  emptyLines(screen, 4);
  // The 257 is only shown, not enforced here; the help text gives 32,766 bytes as the limit of a
  // line.
  for (std::string_view line : {
           "Files to compare MUST have the format of line of data (less than",
           "257 characters in length) (all ASCII characters supported) followed",
           "by a carriage return.",
           "",
           "The output file will ALWAYS be LOFRA.LST and size of the",
           "of the comparison files is only relevant to your diskspace.",
           "",
           "(Files found in file #2 that are *NOT* found in file #1 are output)",
           "",
           "EXAMPLE: C:\\TEMP\\FILE1.TXT",
       }) {
    print(screen, line);
  }
  Names names;
  names.file1 = readTypedLine(screen, keys, "EXACT name of file #1 to compare", &account.cut1);
  print(screen, "");
  print(screen, "EXAMPLE: C:\\TEMP\\FILE2.TXT");
  names.file2 = readTypedLine(screen, keys, "EXACT name of file #2 to compare", &account.cut2);
  return names;
}

bool confirmationScreen(Screen& screen, KeySource& keys, const Names& names, RunAccount& account) {
  screen.clear();
  emptyLines(screen, 2);
  print(screen, "This program has *NO* error checking!");
  print(screen, "If the input file names are incorrect, the program will abort!");
  print(screen, "");
  print(screen, "LOFRA.LST will be placed in your current directory.");
  print(screen, "");
  // The sentence is written in pieces on one line, and only the full stop ends it.
  screen.write("Compare ");
  screen.write(names.file1);
  screen.write(" to ");
  screen.write(names.file2);
  screen.write(".", true);
  print(screen, "");
  print(screen, "Press either C to continue or Q to quit: ");
  // A script that runs out here has compared nothing, which is not a success.
  if (keys.inputEnded()) {
    inputEndedTooSoon(
        "the input ended at the confirmation question, before a C: nothing was compared");
  }
  // Only C and c go on; Q, q and every other key quit.
  const std::string key = awaitKey(keys);
  // The whole key string is compared, so a longer one that merely begins with C quits as well.
  if (key == "C" || key == "c") return true;
  account.quitKey = key;
  return false;
}

// The fill must be complete before the lookup, which takes a line missing from its bucket as not
// in file #1. The two times enclose both passes and the closing of the files, but not the wait for
// a key.
void compare(Screen& screen, KeySource& keys, FileTable& files, const Names& names,
             RunAccount& account) {
  screen.clear();
  emptyLines(screen, 4);
  print(screen, "Creating index files...please wait!");
  print(screen, "");
  screen.present();
  account.compareStart = account.now();
  fillBucketFiles(files, names.file1, account);
  lookupPass(screen, files, names.file2, account);
  screen.clear();
  emptyLines(screen, 3);
  print(screen, "DONE! - Press any key to continue!");
  finishLookup(files, account);
  account.compareEnd = account.now();
  // Set only after finishLookup has written out the waiting lines, so it stays unset when closing
  // the output file fails.
  account.compared = true;
  awaitKey(keys);
}

void cleanUpAndClose(Screen& screen, FileTable& files, RunAccount& account) {
  screen.clear();
  emptyLines(screen, 1);
  print(screen, "Cleaning up! Please wait!");
  screen.present();
  // A bucket file that cannot be deleted does not stop this; it is noted in the account and the
  // next one is tried.
  removeBucketFiles(files, account);
  screen.clear();
  emptyLines(screen, 4);
  // The same text appears after a quit, when no comparison was made; hence its "if not aborted".
  print(screen, "Done.....output file if not aborted = LOFRA.LST");
}

}  // namespace

void runFlow(Screen& screen, KeySource& keys, FileTable& files, RunAccount& account) {
  setUpScreen(screen, files, account);
  const Names names = instructionScreen(screen, keys, account);
  if (confirmationScreen(screen, keys, names, account))
    compare(screen, keys, files, names, account);
  cleanUpAndClose(screen, files, account);
}

}  // namespace lofra
