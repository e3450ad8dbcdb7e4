// What standard error says once the terminal is put back: what failed and why, the bucket files
// left behind, hints where the data show the cause, and the summary of a normal end.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/escaping.h"
#include "base/progress.h"
#include "base/run_end.h"
#include "files/data_signs.h"
#include "files/file_table.h"

namespace lofra {

// What the afterword is made from.
struct EndFacts {
  const RunEnd& end;
  const RunAccount& account;
  std::span<const DataSigns> signs;
  const std::optional<std::string>& cwd;
  bool errorsOnTerminal = false;  // standard error is a terminal, where a person reads it
  bool keysRedirected = false;    // the answers came from a redirected standard input
  bool lineFeedAnswers = false;   // and held an LF that no CR came right before
  int outputError = 0;    // the errno that stopped the screens' text to standard output, or 0
  int lockError = 0;      // the errno that kept the current directory's lock from being taken
  ResultOnDisk output{};  // what the output file holds, its files closed
  // The bucket files that went during the fill after lines of file #1 had gone into them: made
  // anew without those lines, they make the result one that may be wrong.
  std::span<const std::string> lostBuckets{};
  // The shell its commands are written for, and the paths it shows.
  Shell shell = kSystemShell;
};

// The lines, each "lofra: ..." and ended by a line feed; empty when there is nothing to say.
std::string afterword(const EndFacts& facts);

// The line on the bucket files left in cwd, without "lofra: " and the line feed: they stay, or
// (certain false, for a signal's note, written before the set-up may have run) may stay, with a
// command that removes exactly these 27 names in the shell (bash, dash and zsh alike, or the
// Command Prompt).
std::string bucketFilesLine(const std::optional<std::string>& cwd, bool certain,
                            Shell shell = kSystemShell);

// Async-signal-safe, for a signal that ends the run: the line that says what the output file
// holds when the lookup pass was under way (see OutputOnDisk), into buffer; its length, 0 when
// there is nothing to say or no room.
std::size_t incompleteOutputOnSignal(const RunAccount& account, char* buffer, std::size_t size);

}  // namespace lofra
