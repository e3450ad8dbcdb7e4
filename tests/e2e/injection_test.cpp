// Data that holds terminal control sequences, in file #2 and in the typed names: it must reach
// the screen as code page 437 glyphs, and nothing that came from data may reach the terminal as
// a control. The raw bytes the program sends are recorded and taken apart here.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "code_points.h"
#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

// The program on a pty of 80 x 25 whose output is kept byte for byte and also fed to a
// terminal emulator, so that a test can check both what was sent and what it drew.
PtyOptions recorded() {
  PtyOptions options;
  options.keepRaw = true;
  return options;
}

std::string hex(std::string_view bytes) {
  std::ostringstream out;
  for (unsigned char b : bytes) {
    if (b >= 32 && b < 127) {
      out << b;
    } else {
      out << "\\x"
          << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    }
  }
  return out.str();
}

// The length of one of the program's own sequences at the start of s, or 0: CUP, EL, ED 2,
// SGR 0, the DEC private modes it sets (synchronized output, cursor shown, auto-wrap), DECSCUSR
// and the Linux console's cursor sizes. Any other CSI counts as foreign, since data could bring
// it.
size_t ownSequence(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return 0;
  size_t end = 2;
  while (end < s.size() &&
         std::string_view("0123456789;? ").find(s[end]) != std::string_view::npos) {
    ++end;
  }
  if (end == s.size()) return 0;
  const std::string_view params = s.substr(2, end - 2);
  const char final = s[end];
  static const std::set<std::string_view> kModes = {"?2026", "?25", "?7"};
  static const std::set<std::string_view> kShapes = {"0 ", "2 ", "4 "};
  static const std::set<std::string_view> kConsoleShapes = {"?0", "?2", "?4"};
  const bool own =
      (final == 'H' && params.find_first_not_of("0123456789;") == std::string_view::npos) ||
      (final == 'K' && params.empty()) || (final == 'J' && params == "2") ||
      (final == 'm' && params == "0") || ((final == 'h' || final == 'l') && kModes.count(params)) ||
      (final == 'q' && kShapes.count(params)) || (final == 'c' && kConsoleShapes.count(params));
  return own ? end + 1 : 0;
}

// Everything the program sent that is neither one of its own sequences, nor a glyph, nor a bell
// between frames (where the Screen's bell puts it): what data could have smuggled in.
std::vector<std::string> foreignControls(std::string_view raw) {
  std::vector<std::string> found;
  auto note = [&](size_t at, std::string what) {
    found.push_back(what + " at byte " + std::to_string(at) + ": " + hex(raw.substr(at, 16)));
  };
  bool inFrame = false;
  for (size_t at = 0; at < raw.size();) {
    std::string_view rest = raw.substr(at);
    if (size_t n = ownSequence(rest)) {
      if (rest.starts_with("\x1b[?2026h")) inFrame = true;   // synchronized output: begin
      if (rest.starts_with("\x1b[?2026l")) inFrame = false;  // synchronized output: end
      at += n;
      continue;
    }
    if (rest[0] == '\a' && !inFrame) {
      ++at;
      continue;
    }
    auto [cp, length] = codePoint(rest);
    if (length == 0) {
      note(at, "not UTF-8");
      ++at;
      continue;
    }
    if (cp == 0x1b) note(at, "ESC");
    if (cp == '\a') note(at, "BEL inside a frame");
    if (cp != 0x1b && cp != '\a' && (cp < 0x20 || cp == 0x7f)) note(at, "C0 control");
    if (cp >= 0x80 && cp <= 0x9f) note(at, "C1 control");
    at += length;
  }
  return found;
}

void expectNoForeignControls(const std::string& raw) {
  const auto found = foreignControls(raw);
  EXPECT_TRUE(found.empty()) << found.size() << " foreign controls, the first: " << found[0];
}

// The parser itself, on a frame as the program sends it and on what data must never produce.
TEST(Injection, ForeignControlsAreFound) {
  const std::string frame =
      "\x1b[?2026h\x1b[0m\x1b[?7l\x1b[2J\x1b[10;16H\xe2\x86\x90[2J\x1b[K"
      "\x1b[4 q\x1b[?25h\x1b[?2026l\a";
  EXPECT_EQ(foreignControls(frame), std::vector<std::string>{});
  struct Case {
    const char* what;
    std::string raw;
  };
  const Case cases[] = {
      {"CSI from data", "\x1b[?2026h\x1b[31m"},
      {"OSC", "\x1b]0;t\a"},
      {"a lone ESC", "abc\x1b"},
      {"DCS", "\x1bP$q\x1b\\"},
      {"8-bit CSI", "\x9b"},
      {"C1 as UTF-8", "\xc2\x9b"},
      {"BEL inside a frame", "\x1b[?2026h\a"},
      {"CAN", "\x18"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(foreignControls(c.raw).empty()) << c.what;
  }
}

// Every byte of a line as the Screen stores it: the bell rings and leaves no cell.
std::string cellsOf(std::string_view line) {
  std::string cells;
  for (char c : line) {
    if (c != '\a') cells += c;
  }
  return cells;
}

std::string c1Bytes() {
  std::string all;
  for (int b = 0x80; b <= 0x9f; ++b) all += static_cast<char>(b);
  return all;
}

// A line of file #2 is shown on row 10 behind "Searching for: "; a line too long to read comes
// next, so that the run stops with the line still on the screen.
TEST(Injection, LinesOfFileTwoAreDrawnAsGlyphs) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"CSI", "x\x1b[2J\x1b[31mred\x1b[0m\x1b[H"},
      {"OSC ended by BEL", "x\x1b]0;title\a"},
      {"OSC ended by ST", "x\x1b]52;c;aGVsbG8=\x1b\\"},
      {"DCS", "x\x1bP$q\"p\x1b\\"},
      {"8-bit C1 bytes", "x" + c1Bytes()},
      {"C1 in UTF-8",
       "x\xc2\x9b"
       "2J\xc2\x9d"
       "0;t\xc2\x9c"},
      {"a lone ESC at the end", "x\x1b"},
      {"a lone ESC", "\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", "Apple\r\n");
    dir.put("f2", c.line + "\r\n" + std::string(1'000'000, 'y') + "\r\n");
    PtySession run(dir, recorded());
    ASSERT_TRUE(run.waitForText(15, "EXACT name of file #1 to compare?"));
    run.send("f1\rf2\rc");
    const bool stopped = run.waitUntil([&] {
      for (int r = 11; r <= 25; ++r) {
        if (run.text(r) == kHitAnyKey) return true;
      }
      return false;
    });
    const std::string searchRow = run.text(10);
    auto status = run.pressUntilExit(" ");
    // First what was sent: a sequence that got through may have garbled the screen.
    expectNoForeignControls(run.raw());
    EXPECT_TRUE(stopped) << hex(
        run.raw().substr(run.raw().size() - std::min<size_t>(run.raw().size(), 400)));
    EXPECT_EQ(searchRow, "Searching for: " + cellsOf(c.line));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(5));
  }
}

// Names typed with C1 bytes, C1 in UTF-8 and the C0 controls that a line editor takes as
// characters (CAN and SUB among them, which cut a sequence short on a terminal).
TEST(Injection, TypedNamesAreDrawnAsGlyphs) {
  const std::string name1 =
      "\x9b"
      "2J\x9d"
      "0;t\x9c\x90q\x9c\x84";
  const std::string name2 =
      "\xc2\x9b"
      "31m\x18\x1a\x10\x11\x13\x16"
      "end";
  ScratchDir dir;
  PtySession run(dir, recorded());
  ASSERT_TRUE(run.waitForText(15, "EXACT name of file #1 to compare?"));
  run.send(name1 + "\r");
  const bool second = run.waitForText(18, "EXACT name of file #2 to compare?");
  const std::string echo = run.text(15);
  run.send(name2 + "\r");
  const bool confirmation = run.waitForText(10, kConfirmQuestion);
  const std::string compare = run.text(8);
  run.send("q");
  auto status = run.pressUntilExit("q");
  expectNoForeignControls(run.raw());
  EXPECT_TRUE(second && confirmation) << hex(run.raw());
  EXPECT_EQ(echo, "EXACT name of file #1 to compare? " + name1) << "the echo";
  EXPECT_EQ(compare, "Compare " + name1 + " to " + name2 + ".");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(0));
}

}  // namespace
}  // namespace lofra::e2e
