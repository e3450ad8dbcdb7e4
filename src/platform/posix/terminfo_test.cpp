#include "platform/terminfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lofra {
namespace {

bool hasKey(const TerminalType& type, std::string_view bytes, Key key) {
  return std::any_of(type.keys.begin(), type.keys.end(),
                     [&](const KeyString& k) { return k.bytes == bytes && k.key == key; });
}

TEST(Terminfo, TypesThatCannotPlaceTheCursor) {
  // dumb, empty and unset by their names; glasstty and lpr by their entries, which lack cup.
  for (const char* term : {static_cast<const char*>(nullptr), "", "dumb", "glasstty", "lpr"}) {
    SCOPED_TRACE(term == nullptr ? "unset" : term);
    EXPECT_FALSE(lookUpTerminalType(term, -1).addressable);
  }
}

TEST(Terminfo, ATypeWithoutAnEntryKeepsTheBuiltInTables) {
  const TerminalType type = lookUpTerminalType("no-such-terminal-type", -1);
  EXPECT_TRUE(type.addressable);
  EXPECT_TRUE(type.keys.empty());
}

TEST(Terminfo, KeyStringsOfTheEntry) {
  struct Case {
    const char* term;
    std::string bytes;
    Key key;
  };
  const Case cases[] = {
      {"xterm", "\x1bOD", Key::extended(ext::kLeft)},
      {"xterm", "\x1b[1;5D", Key::extended(ext::kCtrlLeft)},  // kLFT5, an extended name
      {"xterm", "\x1b[1;2D", Key::extended(ext::kLeft)},      // kLFT: Shift-Left
      {"xterm", "\x7f", Key::character(8)},
      {"cons25", "\x7f", Key::extended(ext::kDel)},
      {"cons25", "\b", Key::character(8)},
      {"linux", "\x1b\t", Key::extended(ext::kShiftTab)},
      {"vt52",
       "\x1b"
       "A",
       Key::extended(ext::kUp)},
      {"sun", "\x1b[235z", Key::extended(ext::kF12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + testing::PrintToString(c.bytes));
    const TerminalType type = lookUpTerminalType(c.term, -1);
    EXPECT_TRUE(type.addressable);
    EXPECT_TRUE(hasKey(type, c.bytes, c.key));
  }
}

// The title or status line apart from the screen: the entry's own (hs, tsl, fsl) first, xterm's
// title for an entry with XT, none for the rest and for a status line that takes a column.
TEST(Terminfo, TheTitleLineOfTheEntry) {
  struct Case {
    const char* term;
    std::string start, end;
  };
  const Case cases[] = {
      {"tmux-256color", "\x1b]0;", "\x07"},
      {"foot", "\x1b]2;", "\x1b\\"},
      {"kitty", "\x1b]2;", "\x07"},
      {"alacritty", "\x1b]2;", "\x07"},
      {"xterm-256color", "\x1b]2;", "\x07"},
      {"vte-256color", "\x1b]2;", "\x07"},
      {"linux", "", ""},
      {"screen-256color", "", ""},
      {"vt320", "", ""},
      {"dumb", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const TerminalType type = lookUpTerminalType(c.term, -1);
    EXPECT_EQ(type.title.start, c.start);
    EXPECT_EQ(type.title.end, c.end);
  }
}

}  // namespace
}  // namespace lofra
