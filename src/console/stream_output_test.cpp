/*
 * Drives a Screen that writes into a StreamOutput and checks the bytes that reach the callback.
 * The first test gives each case a new output, so the stream column starts at 1, and calls
 * present() to push out the buffer. The second counts callback calls to pin down when buffered
 * bytes leave.
 */
#include "console/stream_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/screen.h"

namespace lofra {
namespace {

struct StreamCase {
  const char* name;
  std::function<void(Screen&)> act;
  std::string expected;
};

TEST(StreamOutput, SendsBytesWithCrLfAndTheStreamColumnFitRule) {
  const StreamCase cases[] = {
      {"line ends, 10 and 13 each become CR LF, 0 is left out",
       [](Screen& s) { s.write(std::string("a\nb\rc\0d", 7), true); },
       std::string("a\r\nb\r\ncd\r\n")},
      {"a text that does not fit gets a line end first",
       [](Screen& s) {
         s.write(std::string(70, 'x'));
         // The column is 71 here, which leaves room for 10 bytes.
         s.write(std::string(11, 'y'));
       },
       std::string(70, 'x') + "\r\n" + std::string(11, 'y')},
      {"an empty text fits, even at column 81",
       [](Screen& s) {
         s.write(std::string(80, 'x'));
         // At column 81 the room is 0, which an empty text still fits; the z does not.
         s.write("");
         s.write("z");
       },
       std::string(80, 'x') + "\r\nz"},
      {"beyond column 81 every text gets the line end first",
       [](Screen& s) {
         // From column 1 even an overlong text goes out unbroken. It leaves the column at 91 and
         // the room at -10, so the empty text also breaks the line.
         s.write(std::string(90, 'x'));
         s.write("");
       },
       std::string(90, 'x') + "\r\n"},
      {"a tab from column 8 goes on to 17",
       [](Screen& s) {
         s.write("1234567\t");
         // Column 17 leaves 80 - 16 = 64 bytes of room.
         s.write(std::string(64, 'y'));
       },
       "1234567\t" + std::string(64, 'y')},
      {"a tab from column 8 counts to 17, so 65 bytes no longer fit",
       [](Screen& s) {
         s.write("1234567\t");
         s.write(std::string(65, 'y'));
       },
       "1234567\t\r\n" + std::string(65, 'y')},
      {"clear and moveCursor send nothing; form feed resets the column",
       [](Screen& s) {
         s.write(std::string(75, 'x'));
         s.clear();
         s.moveCursor(3, 3);
         s.write("\f");
         s.write(std::string(80, 'y'));
       },
       std::string(75, 'x') + "\f" + std::string(80, 'y')},
      {"a bell in a text goes out once, with the text; bell() sends its own",
       [](Screen& s) {
         s.write("a\ab");
         s.bell();
       },
       "a\ab\a"},
      {"the echo of a reply counts in the stream column, its line ends as CR LF",
       [](Screen& s) {
         s.write(std::string(70, 'x'));
         // The explicit length keeps the 0 and the e after it. The e leaves the column at 2, so
         // the 80 bytes that follow miss the room of 79.
         for (char b : std::string("r\r\0e", 4)) s.putGlyph(static_cast<std::uint8_t>(b));
         s.write(std::string(80, 'y'));
       },
       std::string(70, 'x') + "r\r\ne" + "\r\n" + std::string(80, 'y')},
      {"plain bytes go as they are and leave the stream column alone",
       [](Screen& s) {
         s.write(std::string(70, 'x'));
         s.sendPlain("\r\nreport\n");
         // The column is still 71 despite the report's line ends, so these 10 bytes just fit and
         // the z does not.
         s.write(std::string(10, 'y'));
         s.write("z");
       },
       std::string(70, 'x') + "\r\nreport\n" + std::string(10, 'y') + "\r\nz"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the output, whose destructor flushes into it.
    std::string sent;
    StreamOutput output([&sent](std::string_view bytes) { sent.append(bytes); });
    Screen screen(output);
    c.act(screen);
    screen.present();
    EXPECT_EQ(sent, c.expected);
  }
}

TEST(StreamOutput, HoldsBytesBackUntilAWaitOrTheirAmountIsWorthAWrite) {
  std::string sent;
  int writes = 0;
  {
    StreamOutput output([&](std::string_view bytes) {
      sent.append(bytes);
      ++writes;
    });
    Screen screen(output);
    screen.write("prompt");
    EXPECT_EQ(writes, 0);
    screen.present();
    EXPECT_EQ(sent, "prompt");
    screen.present();
    EXPECT_EQ(writes, 1) << "nothing waits, nothing is written";
    // The leading line end and 809 rows make 2 + 809 * 81 = 65,531 bytes, just under 65,536. The
    // 810th row's text sets off the one flush, and the remaining rows stay buffered.
    for (int i = 0; i < 1000; ++i) screen.write(std::string(79, 'x'), true);
    EXPECT_EQ(writes, 2) << "64 KiB go out without a wait";
    screen.write("last");
  }
  // The output's destructor, run at the end of the scope, made the third write.
  EXPECT_EQ(writes, 3) << "the rest at the end";
  EXPECT_EQ(sent.size(), 6 + 2 + 1000 * 81 + 4) << "one line end before the first long text";
  EXPECT_TRUE(sent.ends_with("\r\nlast"));
}

}  // namespace
}  // namespace lofra
