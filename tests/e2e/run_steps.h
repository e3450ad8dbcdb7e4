// What the program shows on its screens and the files it keeps, and the steps that drive a
// session from one screen to the next. Rows are numbered from 1; texts are given without
// trailing blanks.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace lofra::e2e {

// The instruction screen, rows 5 to 14.
inline constexpr std::array<std::string_view, 10> kInstructionRows = {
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
};
inline constexpr std::string_view kFirstPrompt = "EXACT name of file #1 to compare? ";
inline constexpr std::string_view kSecondExample = "EXAMPLE: C:\\TEMP\\FILE2.TXT";
inline constexpr std::string_view kSecondPrompt = "EXACT name of file #2 to compare? ";
inline constexpr std::string_view kConfirmQuestion = "Press either C to continue or Q to quit:";
inline constexpr std::string_view kIndexing = "Creating index files...please wait!";
inline constexpr std::string_view kDone = "DONE! - Press any key to continue!";
inline constexpr std::string_view kClosing = "Done.....output file if not aborted = LOFRA.LST";
inline constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

// The confirmation screen, rows 3 to 10, for these two names.
std::array<std::string, 8> confirmationRows(std::string_view name1, std::string_view name2);

// The failure report for this message: module, four blanks, two groups of four hex digits.
bool isReport(std::string_view row, std::string_view message);

// Waits for the first question, with the program ready for keys.
bool reachFirstPrompt(PtySession& session);
// Types both replies (key bytes, Enter added) and waits for the confirmation question.
bool reachConfirmation(PtySession& session, std::string_view keys1, std::string_view keys2);

// Fixtures: a file #1 and a file #2 that the program can read.
void putSmallFiles(const ScratchDir& dir);

// Lines that would act on a terminal if they reached it as they stand: OSC ended by BEL, CSI,
// the 8-bit CSI byte, DCS ended by ST, and C0 bytes and DEL among a tab; each starts with a
// letter, so its verdict is "is not matched!".
const std::vector<std::string>& controlLines();
// The name of a file #2 with the 8-bit CSI byte in it, typed as it stands (a name may hold no
// C0 byte).
inline const std::string kControlName = "f2\x9b";
// File #1 "f1" of plain lines, and file #2 kControlName of controlLines(), none found in file #1.
void putControlFiles(const ScratchDir& dir);

// The 27 bucket files the program keeps in its current directory while it runs.
const std::vector<std::string>& bucketFileNames();
// The bucket files among names, in the order of bucketFileNames.
std::vector<std::string> bucketFilesAmong(const std::vector<std::string>& names);

}  // namespace lofra::e2e
