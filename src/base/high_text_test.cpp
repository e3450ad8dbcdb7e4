/*
 * Runs readHighText over a table of byte strings and checks both flags of each result. Rows of
 * well-formed UTF-8 come first, then Latin-1 and malformed ones, where a single bad sequence turns
 * the whole line to the Latin-1 reading.
 */
#include "base/high_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lofra {
namespace {

// UTF-8 where every byte above 127 stands in a well-formed sequence, else the Latin-1 reading;
// a capital is one with a small letter of its own.
TEST(HighText, ReadsTheBytesAbove127AsUtf8OrLatin1) {
  struct Case {
    const char* what;
    std::string line;
    HighText expected;
  };
  // Some literals are split before a d because a hex escape takes in every hex digit after it. The
  // overlong and cut rows expect a capital since C0 and C3 lie in Latin-1's capital range, C0 to
  // DE; ED and F4 lie above it, so those rows expect none.
  const Case cases[] = {
      {"ASCII alone", "Apple", {true, false}},
      {"UTF-8 small letters",
       "z\xC3\xA9ro, \xC5\x82\xC3\xB3"
       "d\xC5\xBA",
       {true, false}},
      {"a UTF-8 capital of Latin-1", "\xC3\x89mile", {true, true}},
      {"a UTF-8 capital of Latin Extended-A",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       {true, true}},
      {"its small letter", "\xC5\x82\xC3\xB3", {true, false}},
      {"a Cyrillic capital", "\xD0\x9C\xD0\xB8\xD1\x80", {true, true}},
      {"a Greek capital", "\xCE\xA9", {true, true}},
      {"the multiplication sign is no letter", "2 \xC3\x97 3", {true, false}},
      {"the euro sign", "5 \xE2\x82\xAC", {true, false}},
      {"four bytes", "\xF0\x9F\x98\x80", {true, false}},
      {"Latin-1 small letters", "z\xE9ro", {false, false}},
      {"a Latin-1 capital", "\xC9mile", {false, true}},
      {"a Latin-1 capital after a UTF-8 letter", "\xC3\xA9 \xC9", {false, true}},
      {"an overlong form", "\xC0\xAF", {false, true}},
      {"a surrogate", "\xED\xA0\x80", {false, false}},
      {"a cut sequence at the end", "caf\xC3", {false, true}},
      {"a lone continuation byte", "\x80", {false, false}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {false, false}},
  };
  for (const Case& c : cases) {
    const HighText seen = readHighText(c.line);
    EXPECT_EQ(seen.utf8, c.expected.utf8) << c.what;
    EXPECT_EQ(seen.capital, c.expected.capital) << c.what;
  }
}

}  // namespace
}  // namespace lofra
