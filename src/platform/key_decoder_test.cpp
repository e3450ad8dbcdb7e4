/*
 * Pushes byte strings into a KeyDecoder and compares the keys that come out with lists of expected
 * key strings. One table drives most of it: each row gives its bytes in bursts, the decoder is
 * told of a timeout between two bursts, and the keys are pulled out and compared once the last
 * byte is in. Small builders write the repetitive byte strings and the runs of consecutive codes
 * for the table. Two further tests look at states the table doesn't stop at: a sequence still
 * short of its last byte, and a decoder that is reset halfway through one.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lofra {
namespace {

using Keys = std::vector<std::string>;

// An extended key as keyString gives it: a zero byte, then the code, so that ext(72) can't be
// taken for the one-character key "H", which is also 72.
std::string ext(int code) {
  // The braces make a string of these two characters. With parentheses the zero would be taken as
  // a repeat count and the string would be empty.
  return std::string{'\0', static_cast<char>(code)};
}

// The extended keys first..last, in order.
Keys extRange(int first, int last) {
  Keys keys;
  // The last code is included: extRange(115, 119) gives five keys.
  for (int code = first; code <= last; ++code) keys.push_back(ext(code));
  return keys;
}

// Lays lists end to end, so a run and a single key can stand in one expectation:
// join({extRange(115, 119), {ext(132)}}) is six keys.
Keys join(std::initializer_list<Keys> parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ESC before every byte: Alt with each key.
std::string alt(std::string_view keys) {
  // alt("qw") is ESC q ESC w. Each pair needs the braces, as parentheses would mean 27 copies of
  // c.
  std::string bytes;
  for (char c : keys) bytes += std::string{'\x1b', c};
  return bytes;
}

// xterm's F1-F12 with the modifier parameter m.
std::string xtermFunctionKeys(int m) {
  // For m = 2 this is ";2", which makes F1 "ESC [1;2P" and F5 "ESC [15;2~".
  const std::string mod = ";" + std::to_string(m);
  std::string bytes;
  for (char c : std::string_view("PQRS")) bytes += "\x1b[1" + mod + c;
  // The numbers have gaps at 16 and 22, so they are listed instead of counted up.
  for (int n : {15, 17, 18, 19, 20, 21, 23, 24}) bytes += "\x1b[" + std::to_string(n) + mod + "~";
  return bytes;
}

// F1-F10 from the row starting at low, then F11 and F12 from high.
Keys functionRow(int low, int high) {
  // functionRow(84, 135) is 84 to 93, then 135 and 136: the last two keys don't follow on from the
  // first ten.
  return join({extRange(low, low + 9), extRange(high, high + 1)});
}

struct Case {
  std::string name;
  // Pushed byte by byte, with a timeout between two bursts (never after the last one).
  std::vector<std::string> bursts;
  // Everything the bursts must give, in order; an empty list says that all the bytes are
  // swallowed. Many rows end in a plain letter, which shows that the decoder is back to ordinary
  // text after what it dropped.
  Keys keys;
};

// Some literals are split in two because a hex escape takes every hex digit after it: "\x07c"
// would be the single byte 0x7c, not BEL and c. A zero byte needs a std::string with a length,
// since a plain literal would end at it. The Alt letters are typed in keyboard rows, so their
// codes form three runs of 10, 9 and 7. The 4096-byte row fixes the limit exactly: a smaller one
// would let a y through, a larger one would swallow a z.
const Case kCases[] = {
    // Cursor and editing keys.
    {"arrows, CSI and SS3",
     {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOB\x1bOC\x1bOD"},
     {ext(72), ext(80), ext(77), ext(75), ext(72), ext(80), ext(77), ext(75)}},
    {"Home and End in every form",
     {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
     {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
    {"Ins Del PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {ext(82), ext(83), ext(73), ext(81)}},
    {"Shift with a cursor key is the plain key",
     {"\x1b[1;2A\x1b[1;2H\x1b[5;2~\x1b[2;2~\x1b[a\x1b[d\x1b[3$\x1b[7$"},
     {ext(72), ext(71), ext(73), ext(82), ext(72), ext(75), ext(83), ext(71)}},
    {"Ctrl keys of the table, xterm",
     {"\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~"},
     join({extRange(115, 119), {ext(132)}})},
    {"Ctrl keys of the table, rxvt",
     {"\x1bOd\x1bOc\x1b[8^\x1b[6^\x1b[7^\x1b[5^"},
     join({extRange(115, 119), {ext(132)}})},
    {"Ctrl in other spellings, Ctrl+Shift as Ctrl",
     {"\x1bO5D\x1bO1;5C\x1b[1;6D\x1b[5@\x1b[1;5~\x1b[4;5~\x1b[;5H"},
     {ext(115), ext(116), ext(115), ext(132), ext(119), ext(117), ext(119)}},
    {"Ctrl or Alt with a key the table lacks is consumed and dropped",
     {"\x1b[1;5A\x1b[1;5B\x1bOa\x1bOb\x1b[2;5~\x1b[3;5~\x1b[2^\x1b[1;3D\x1b[1;3A\x1b[5;3~"
      "\x1b\x1b[A\x1b[1;7C\x1b[1;9H\x1b\x1b[Z\x1b[1;5Zx"},
     {"x"}},
    {"Shift-Tab", {"\x1b[Z"}, {ext(15)}},
    {"keypad 5 and paste marks are swallowed, the pasted text is not",
     {"\x1b[E\x1b[G\x1bOE\x1b[200~hi\x1b[201~"},
     {"h", "i"}},

    // Function keys.
    {"F1-F4 as SS3, CSI n~ and the Linux console's, F5 too",
     {"\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[["
      "E"},
     join({extRange(59, 62), extRange(59, 62), extRange(59, 63)})},
    {"F5-F12",
     {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
     join({extRange(63, 68), extRange(133, 134)})},
    {"Shift-F1 to F12, xterm", {xtermFunctionKeys(2)}, functionRow(84, 135)},
    {"Ctrl-F1 to F12, xterm", {xtermFunctionKeys(5)}, functionRow(94, 137)},
    {"Alt-F1 to F12, xterm", {xtermFunctionKeys(3)}, functionRow(104, 139)},
    {"Alt wins over Ctrl over Shift",
     {"\x1b[1;6P\x1b[15;4~\x1b[24;8~\x1b[1;7S\x1b[23;6~"},
     {ext(94), ext(108), ext(140), ext(107), ext(137)}},
    {"rxvt's shifted numbers and Shift-F11, F12",
     {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~\x1b[23$\x1b[24$"},
     join({extRange(86, 93), extRange(135, 136)})},
    {"rxvt's Ctrl and Ctrl+Shift",
     {"\x1b[11^\x1b[21^\x1b[23^\x1b[24^\x1b[25^\x1b[11@"},
     {ext(94), ext(103), ext(137), ext(138), ext(96), ext(94)}},
    {"Alt as ESC before a sequence",
     {"\x1b\x1bOP\x1b\x1b[24~\x1b\x1b[[E\x1b\x1b[11^\x1b\x1b[1;2Q"},
     {ext(104), ext(140), ext(108), ext(104), ext(105)}},

    // Alt with a character key.
    {"Alt letters",
     {alt("qwertyuiopasdfghjklzxcvbnm")},
     join({extRange(16, 25), extRange(30, 38), extRange(44, 50)})},
    {"Alt capital letters",
     {alt("QWERTYUIOPASDFGHJKLZXCVBNM")},
     join({extRange(16, 25), extRange(30, 38), extRange(44, 50)})},
    {"Alt digits, minus, equals", {alt("1234567890-=")}, extRange(120, 131)},
    {"other Alt combinations are dropped",
     {alt("\r\x7f\b \t.[") + "\x1b\x1b" + "\x1b\x01z"},
     {"z"}},
    {"Alt with a character outside ASCII drops all its bytes",
     {"\x1b\xc3\xa9\x1b\xe2\x82\xac"
      "a"},
     {"a"}},

    // ESC and the timeout.
    {"a lone ESC is Esc at the timeout", {"\x1b", ""}, {"\x1b"}},
    {"Esc, then keys after the timeout",
     {"\x1b", "a\x1b", "\x1b[A"},
     {"\x1b", "a", "\x1b", ext(72)}},
    {"ESC with a letter and no timeout is Alt", {"\x1bx"}, {ext(45)}},
    {"ESC O at the timeout is Alt-O", {"\x1bO", ""}, {ext(24)}},
    {"ESC ESC and ESC [ at the timeout are dropped", {"\x1b\x1b", "\x1b[", ""}, {}},
    {"a cut-off sequence is dropped, the bytes after it are keys", {"\x1b[1;", "5D"}, {"5", "D"}},
    {"ESC within a sequence cuts it off and starts anew",
     {"\x1b[1\x1b[B\x1bO1\x1bOA"},
     {ext(80), ext(72)}},
    {"a control byte cuts a sequence off and is a key", {"\x1b[\r\x1bO\t"}, {"\r", ext(24), "\t"}},

    // Sequences nobody asked for.
    {"unknown sequences are consumed whole",
     {"\x1b[?1;2c\x1b[>0;276;0c\x1b[27;5;13~\x1b[13u\x1b[99~\x1b[1;2;3;4A\x1b[0~\x1b[1;0A\x1b[1;17A"
      "\x1bOx\x1bOM\x1b[<0;10;5M\x1b[?2026;2$y\x1b[[Z\x1b[2 q\x1b[1:5D\x1b[123456~k"},
     {"k"}},
    {"an overlong sequence is dropped whole", {"\x1b[" + std::string(300, '1') + "Aq"}, {"q"}},
    {"an overlong cut-off sequence is dropped at the timeout",
     {"\x1b[" + std::string(300, ';'), "x"},
     {"x"}},

    // Strings a terminal sends in answer to some other program's query.
    {"an OSC answer within typed text",
     {"ab\x1b]10;rgb:ffff/ffff/ffff\x07"
      "c"},
     {"a", "b", "c"}},
    {"OSC, DCS, APC, PM and SOS up to ST",
     {"\x1b]0;title\x1b\\\x1bP1$r0m\x1b\\\x1bP!|00000000\x1b\\\x1bP>|term(1)\x1b\\"
      "\x1b_Gi=1;OK\x1b\\\x1b^note\x1b\\\x1bX0 sos\x1b\\k"},
     {"k"}},
    {"control bytes within a string belong to it", {"\x1b]2;x\r\t\x7f\x03y\x07z"}, {"z"}},
    {"a string that comes late and in pieces",
     {"a\x1b]11;rgb:00", "00/0000", "/0000\x1b\\b"},
     {"a", "b"}},
    {"ESC within a string that is not ST cuts it off and starts anew",
     {"\x1b]0;t\x1b[Ax"},
     {ext(72), "x"}},
    {"Esc pressed within a string cut off ends it and is Esc", {"\x1b]0;t\x1b", ""}, {"\x1b"}},
    {"a string longer than 4 KiB is dropped, the bytes after it are keys",
     {"\x1b]" + std::string(4096, 'y') + "zz"},
     {"z", "z"}},
    {"ESC P and ESC X at the timeout are Alt-P and Alt-X",
     {"\x1bP", "\x1bX", ""},
     {ext(25), ext(45)}},
    {"ESC P and ESC X before a letter are Alt-P and Alt-X and the letter",
     {"\x1bPq\x1bXa\x1bP\r"},
     {ext(25), "q", ext(45), "a", ext(25), "\r"}},
    {"8-bit string introducers are characters",
     {"\x90\x9d\x9f\x98"},
     {"\x90", "\x9d", "\x9f", "\x98"}},

    // Bytes outside sequences.
    {"control and text bytes are their characters",
     {"aZ\r\t\n\x01\x03\x1a\x1c\x1f~"},
     {"a", "Z", "\r", "\t", "\n", "\x01", "\x03", "\x1a", "\x1c", "\x1f", "~"}},
    {"Backspace as 127 or 8", {"\x7f\b"}, {"\b", "\b"}},
    {"NUL is Ctrl-2", {std::string(1, '\0')}, {ext(3)}},
    {"253 gives no key",
     {"a\xfd"
      "b"},
     {"a", "b"}},
    {"UTF-8 bytes pass one by one, 224 and 240 too",
     {"\xc3\xa9\xe0\xa4\x85\xf0\x9f\x98\x80\x80\xff"},
     {"\xc3", "\xa9", "\xe0", "\xa4", "\x85", "\xf0", "\x9f", "\x98", "\x80", "\x80", "\xff"}},
};

TEST(KeyDecoder, DecodesByteSequences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each row, so nothing left over from one row can reach the next.
    KeyDecoder decoder;
    for (std::size_t i = 0; i < c.bursts.size(); ++i) {
      // A row that has to end with a timeout therefore closes with an empty burst: {"\x1b", ""}
      // pushes ESC, times out and pushes nothing more.
      if (i > 0) decoder.timeout();
      for (unsigned char byte : c.bursts[i]) decoder.push(byte);
    }
    Keys keys;
    while (auto key = decoder.pop()) keys.push_back(key->keyString());
    EXPECT_EQ(keys, c.keys);
    // A row whose last byte leaves a sequence open fails here even when its keys match. Being
    // inside a string's body doesn't show, as needMore is false there.
    EXPECT_FALSE(decoder.needMore());
  }
}

// Nothing may come out early, even where the prefix could stand for a key by itself: ESC O is
// Alt-O, but only once the timeout says that no more is coming.
TEST(KeyDecoder, HoldsEveryProperPrefixOfASequence) {
  for (std::string_view sequence :
       {"\x1b[15;2~", "\x1bO5D", "\x1b[[A", "\x1b\x1b[24~", "\x1b[23$", "\x1b\xe2\x82\xac"}) {
    // PrintToString writes the ESC bytes as escapes, so a failure message doesn't send them raw to
    // the terminal.
    SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
    KeyDecoder decoder;
    // Stops one byte short: "\x1bO5D" is checked after ESC, after O and after 5.
    for (std::size_t i = 0; i + 1 < sequence.size(); ++i) {
      decoder.push(static_cast<std::uint8_t>(sequence[i]));
      EXPECT_TRUE(decoder.needMore());
      EXPECT_FALSE(decoder.pop().has_value());
    }
    decoder.push(static_cast<std::uint8_t>(sequence.back()));
    // No key is asked for here, because the last sequence, Alt with a three-byte character, ends
    // without giving one.
    EXPECT_FALSE(decoder.needMore());
  }
}

TEST(KeyDecoder, ResetForgetsKeysAndPartialSequence) {
  KeyDecoder decoder;
  // Leaves both kinds of state behind: a decoded key that nobody has pulled and a sequence cut
  // after its 1.
  for (unsigned char byte : std::string_view("a\x1b[1")) decoder.push(byte);
  decoder.reset();
  EXPECT_FALSE(decoder.needMore());
  EXPECT_FALSE(decoder.pop().has_value());
  decoder.push('A');  // would have ended the old sequence as Up
  // An optional without a value equals no Key, so this also fails when the byte gives nothing.
  EXPECT_EQ(decoder.pop(), Key::character('A'));
}

}  // namespace
}  // namespace lofra
