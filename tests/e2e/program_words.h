// The words of the program under test that depend on its system: a Windows build gives the
// Command Prompt's commands and paths with '\' between their levels (LOFRA_E2E_WINDOWS_WORDS,
// set where the suite runs lofra.exe through wine).
#pragma once

#include <string>
#include <string_view>

namespace lofra::e2e {

#ifdef LOFRA_E2E_WINDOWS_WORDS
inline constexpr bool kWindowsWords = true;
#else
inline constexpr bool kWindowsWords = false;
#endif

// posix where the program gives a POSIX shell's words, else windows.
inline std::string words(std::string_view posix, std::string_view windows) {
  return std::string(kWindowsWords ? windows : posix);
}

// A path as the program shows it.
inline std::string shownPath(std::string path) {
  if (kWindowsWords) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return path;
}

}  // namespace lofra::e2e
