// The lookup pass: every line of file #2 looked up in its bucket file, the progress on rows 10,
// 12 and 13, and the lines not found written lowercased to the output file.
#pragma once

#include <string_view>

#include "base/progress.h"
#include "console/screen.h"
#include "files/file_table.h"

namespace lofra {

// The output file, as it is created; an existing one is found in any letter case.
inline constexpr std::string_view kOutputFileName = "Lofra.lst";

// Works through file #2; returns with file #2 and the output file still open. account counts the
// lines looked up and written, and follows the share of file #2.
void lookupPass(Screen& screen, FileTable& files, std::string_view name, RunAccount& account);
// Closes file #2 and the output file, writing out the output file's waiting lines: from here on
// the output file is whole.
void finishLookup(FileTable& files, RunAccount& account);

}  // namespace lofra
