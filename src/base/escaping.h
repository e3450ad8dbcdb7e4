// Text from a user or a file made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace lofra {

// text as it may go to a terminal: control bytes (C1 included) and bytes that are not valid
// UTF-8 as \xHH, everything else as it is.
std::string shownSafely(std::string_view text);

// The shell that the commands lofra gives are written for, with the paths of its system: a
// POSIX shell (bash, dash and zsh alike) and '/' between levels, or Windows' Command Prompt
// (cmd.exe) and '\'.
enum class Shell { posix, windows };
#ifdef _WIN32
inline constexpr Shell kSystemShell = Shell::windows;
#else
inline constexpr Shell kSystemShell = Shell::posix;
#endif

// text shown safely as one word of a shell command: for a POSIX shell in single quotes, each
// quote as '\''; for the Command Prompt in double quotes (no Windows name holds one).
std::string shellWord(std::string_view text, Shell shell = kSystemShell);

// A path as the shell's system writes it: on Windows with '\' between its levels.
std::string systemPath(std::string_view path, Shell shell = kSystemShell);

}  // namespace lofra
