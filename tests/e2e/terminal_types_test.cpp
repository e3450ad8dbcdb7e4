// Every editing key of the questions, sent as the terminfo entries of many terminal types give
// its bytes, does what the manual page says: the reply on row 15 and the bell tell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"
#include "run_steps.h"
#include "terminfo_strings.h"

namespace lofra::e2e {
namespace {

// Families of every kind: xterm and its descendants, rxvt, the multiplexers, the consoles of
// Linux and the BSDs, DEC's and the older vendors' terminals.
const std::vector<std::string> kTypes = {
    "xterm",
    "xterm-256color",
    "xterm-color",
    "xterm-16color",
    "xterm-88color",
    "xterm-r6",
    "xterm-vt220",
    "xterm-xfree86",
    "xterm-new",
    "xterm-kitty",
    "foot",
    "foot-direct",
    "rxvt",
    "rxvt-unicode",
    "rxvt-unicode-256color",
    "Eterm",
    "screen",
    "screen-256color",
    "tmux",
    "tmux-256color",
    "linux",
    "linux-16color",
    "vt100",
    "vt102",
    "vt220",
    "vt320",
    "vt420",
    "vt52",
    "ansi",
    "cons25",
    "scoansi",
    "sun",
    "interix",
    "aixterm",
    "hpterm",
    "konsole",
    "konsole-256color",
    "gnome",
    "gnome-256color",
    "vte-256color",
    "putty",
    "putty-256color",
    "st",
    "st-256color",
    "alacritty",
    "mlterm",
    "mintty",
    "cygwin",
    "pcansi",
    "wsvt25",
    "teraterm",
    "ms-terminal",
};

constexpr std::string_view kCtrlK = "\x0b", kCtrlF = "\x06";  // Home, Ctrl-Right

struct KeyCase {
  std::string capability;  // the terminfo name of the key
  std::string before;      // typed into the empty reply before the key
  std::string reply;       // the reply once "X" is typed after the key
  bool bell = false;
};

std::vector<KeyCase> keyCases() {
  const std::string home(kCtrlK);
  std::vector<KeyCase> cases = {
      {"kcub1", "abc", "abX"},
      {"kcuf1", "abc", "abc X"},
      {"khome", "abc", "Xbc"},
      {"kend", "abc" + home, "abcX"},
      {"kbs", "abc", "abX"},
      {"kdch1", "ab cd" + home + std::string(kCtrlF), "ab X"},
      {"kich1", "abc" + home, "Xabc"},
      {"kLFT5", "ab cd", "ab Xd"},
      {"kRIT5", "ab cd" + home, "ab Xd"},
      {"kEND5", "abc" + home, "X"},
      {"kcuu1", "abc", "abcX", true},
      {"kcud1", "abc", "abcX", true},
      {"kpp", "abc", "abcX", true},
      {"knp", "abc", "abcX", true},
      {"kcbt", "abc", "abcX", true},
  };
  for (int f = 1; f <= 12; ++f) cases.push_back({"kf" + std::to_string(f), "abc", "abcX"});
  return cases;
}

TEST(TerminalTypes, EveryEditingKeyOfEveryType) {
  const std::vector<KeyCase> cases = keyCases();
  std::vector<std::string> names;
  for (const KeyCase& c : cases) names.push_back(c.capability);
  int types = 0;
  int pairs = 0;
  std::vector<std::string> misses;
  for (const std::string& type : kTypes) {
    const auto strings = terminfoStrings(type, names);
    if (!strings) continue;  // not in this machine's database
    ++types;
    ScratchDir dir;
    PtyOptions options;
    options.env = {"TERM=" + type};
    options.keepRaw = true;
    PtySession session(dir, options);
    ASSERT_TRUE(reachFirstPrompt(session)) << type << "\n" << session.dump();
    for (const KeyCase& c : cases) {
      const auto bytes = strings->find(c.capability);
      if (bytes == strings->end()) continue;
      ++pairs;
      // Ctrl-U erases the reply and leaves insert mode: every key starts from the same place,
      // and the empty reply seen first tells that what follows is this key's doing.
      session.send("\x15");
      ASSERT_TRUE(session.waitForText(15, kFirstPrompt)) << type << "\n" << session.dump();
      const std::size_t from = session.raw().size();
      session.send(c.before + bytes->second + "X");
      const std::string expected = std::string(kFirstPrompt) + c.reply;
      constexpr std::chrono::milliseconds kMissGuard{2000};
      const bool shown =
          session.waitUntil([&] { return session.text(15) == expected; }, kMissGuard);
      const auto bellSince = [&] { return session.raw().find('\x07', from) != std::string::npos; };
      // A bell is sent with the frame that shows the reply; one that is due cannot come later.
      const bool rang = c.bell ? session.waitUntil(bellSince, kMissGuard) : bellSince();
      if (!shown || rang != c.bell) {
        misses.push_back(type + " " + c.capability + " " + ::testing::PrintToString(bytes->second) +
                         ": row 15 \"" + session.text(15) + "\"" + (rang ? ", bell" : ", no bell"));
      }
    }
  }
  std::cout << types << " terminal types: " << pairs - static_cast<int>(misses.size()) << " of "
            << pairs << " (type, key) pairs do what the manual page says\n";
  EXPECT_GE(types, 20) << "too few terminal types in the terminfo database";
  for (const std::string& miss : misses) ADD_FAILURE() << miss;
}

}  // namespace
}  // namespace lofra::e2e
