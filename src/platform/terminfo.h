// What the terminfo database says of the terminal in use: whether it can place the cursor, and
// the bytes its keys send.
#pragma once

#include <string>

#include "base/key.h"

namespace lofra {

// The bytes that set a terminal's title or status line: the text goes between the two. The
// entry's own status line where it names one (hs, tsl and fsl, as multiplexers and several
// emulators have it), else xterm's title where the entry has the extended XT; both empty where
// it has neither.
struct TitleLine {
  std::string start;
  std::string end;
};

struct TerminalType {
  // False for TERM dumb, empty or unset, and for an entry without cursor addressing (cup): such
  // a terminal gets no escape sequence at all.
  bool addressable = true;
  // The key strings of the entry, each with the key it names; empty without an entry.
  KeyStrings keys;
  // What sets the terminal's title or status line, apart from its screen.
  TitleLine title;
};

// Looks term up in the terminfo database (once, at start); fd is the terminal. Never prints and
// never ends the program: a type without an entry is addressable and has no key strings.
TerminalType lookUpTerminalType(const char* term, int fd);

}  // namespace lofra
