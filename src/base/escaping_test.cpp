#include "base/escaping.h"

#include <gtest/gtest.h>

namespace lofra {
namespace {

TEST(Escaping, ShownSafelyEscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain C:\\TEMP\\FILE1.TXT", "plain C:\\TEMP\\FILE1.TXT"},
      {"esc\x1b[2J", "esc\\x1B[2J"},
      {"del\x7f", "del\\x7F"},
      {"tab\tnl\n", "tab\\x09nl\\x0A"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"c1 \xC2\x9B", "c1 \\xC2\\x9B"},      // CSI as a UTF-8 C1 control
      {"lone \x9B", "lone \\x9B"},           // CSI as one byte
      {"cut \xE2\x82", "cut \\xE2\\x82"},    // a sequence cut short
      {"long \xC0\xAF", "long \\xC0\\xAF"},  // an overlong slash
      {"sur \xED\xA0\x80", "sur \\xED\\xA0\\x80"},
      {"big \xF4\x90\x80\x80", "big \\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownSafely(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace lofra
