/*
 * Pushes byte strings into a KeyDecoder one byte at a time, with timeout calls standing for the
 * end of the Esc wait, and compares the popped keys with the expected ones. One table covers the
 * built-in sequences, a second covers decoders built with a terminal's own key strings, which are
 * matched before the built-in parsing. Both compare keys as keyString text, the form in which the
 * helpers write the expected lists. The remaining tests look at the moment of decoding: a prefix
 * gives no key yet, a timeout settles it, and reset drops both queued keys and a partial sequence.
 */
#include "vt/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lofra {
namespace {

using Keys = std::vector<std::string>;

// An extended key's text is a NUL and then its code. The braces build the string from two
// characters, so the NUL is kept, where a plain literal would end at it. The function may share
// its name with the namespace ext, because a name before :: is not looked up among functions.
std::string ext(int code) {
  return std::string{'\0', static_cast<char>(code)};
}

// The extended keys first..last, in order.
Keys extRange(int first, int last) {
  // Both ends are included: extRange(115, 119) gives five keys, in the order Ctrl with Left,
  // Right, End, PgDn and Home.
  Keys keys;
  for (int code = first; code <= last; ++code) keys.push_back(ext(code));
  return keys;
}

Keys join(std::initializer_list<Keys> parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ESC before every byte: Alt with each key.
std::string alt(std::string_view keys) {
  // For "ab" this gives ESC a ESC b. No timeout is needed between the pairs: the byte after an ESC
  // completes its pair, unless it begins a longer sequence, as [ does.
  std::string bytes;
  for (char c : keys) bytes += std::string{'\x1b', c};
  return bytes;
}

// xterm's F1-F12 with the modifier parameter m.
std::string xtermFunctionKeys(int m) {
  // With m = 5, Ctrl, F1 becomes ESC [ 1;5P and F5 becomes ESC [ 15;5~. The parameter is 1 plus
  // the modifier bits, so 2 is Shift, 3 Alt and 5 Ctrl.
  const std::string mod = ";" + std::to_string(m);
  std::string bytes;
  for (char c : std::string_view("PQRS")) bytes += "\x1b[1" + mod + c;
  // The numbers skip 16 and 22, so they stand for F5 to F12 in order: 15 is F5, 17 is F6, 23 is
  // F11. The order has to agree with functionRow.
  for (int n : {15, 17, 18, 19, 20, 21, 23, 24}) bytes += "\x1b[" + std::to_string(n) + mod + "~";
  return bytes;
}

// F1-F10 from the row starting at low, then F11 and F12 from high.
Keys functionRow(int low, int high) {
  // The codes of F11 and F12 do not follow those of F1 to F10, hence two starting points:
  // functionRow(84, 135) gives 84 to 93, then 135 and 136.
  return join({extRange(low, low + 9), extRange(high, high + 1)});
}

// A row that has to end on a timeout gets an empty last burst: {"\x1b", ""} pushes ESC, times out
// and pushes nothing more, so the lone ESC comes out as the Esc key.
struct Case {
  std::string name;
  // Pushed byte by byte, with a timeout between two bursts (never after the last one).
  std::vector<std::string> bursts;
  Keys keys;
};

// Many rows whose sequences give no key end in a plain character such as x or k, which shows that
// the decoder did not swallow too much. Codes of function keys can be worked out from the modifier
// parameter less one: ESC [ 15;4~ leaves 3, Shift and Alt together; Alt wins, and F5 in the Alt
// row that starts at 104 is 104 + 4 = 108.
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
    KeyDecoder decoder;
    for (std::size_t i = 0; i < c.bursts.size(); ++i) {
      if (i > 0) decoder.timeout();
      for (unsigned char byte : c.bursts[i]) decoder.push(byte);
    }
    Keys keys;
    while (auto key = decoder.pop()) keys.push_back(key->keyString());
    // The keys are compared after the last burst, so a row proves their order but not after which
    // byte each one appeared. The prefix tests further down check that.
    EXPECT_EQ(keys, c.keys);
    // A row must not end in the middle of a sequence. The body of an unfinished string would pass
    // here, since needMore is false there.
    EXPECT_FALSE(decoder.needMore());
  }
}

// Key strings as terminal types' terminfo entries give them: kbs, kdch1, kich1, khome, kend,
// kpp, knp, the arrows, kcbt, kf1 to kf12 and the shifted ones, each with what it names. ESC is
// written \033 here: a letter after \x1b would be read as one more hex digit.
KeyString named(std::string bytes, std::uint8_t code) {
  return {std::move(bytes), Key::extended(code)};
}
// The decoder's constructor takes no one-byte string but 127, so this entry has to change nothing:
// byte 8 is Backspace through plainKey anyway.
const KeyString kBackspaceIsCtrlH{"\b", Key::character(8)};

// Apart from ESC TAB, which would otherwise be an Alt combination that gives no key, these strings
// mean the same as the built-in ones; listing them again must not give a key twice.
const KeyStrings kLinux = {{"\x7f", Key::character(8)},
                           named("\033\t", ext::kShiftTab),
                           named("\033[[A", ext::kF1),
                           named("\033[1~", ext::kHome),
                           named("\033[4~", ext::kEnd)};
// cons25 and scoansi: the same strings.
const KeyStrings kCons25 = {kBackspaceIsCtrlH,
                            named("\x7f", ext::kDel),
                            named("\033[L", ext::kIns),
                            named("\033[H", ext::kHome),
                            named("\033[F", ext::kEnd),
                            named("\033[I", ext::kPgUp),
                            named("\033[G", ext::kPgDn),
                            named("\033[Z", ext::kShiftTab),
                            named("\033[M", ext::kF1),
                            named("\033[P", ext::kF1 + 3),
                            named("\033[Q", ext::kF1 + 4),
                            named("\033[V", ext::kF10),
                            named("\033[W", ext::kF11),
                            named("\033[X", ext::kF12)};
// The built-in tables have no key that ends in z, so these come from the list alone. After ESC [ 2
// 2 the strings 220z, 222z and 224z are all still possible, and the decoder holds the bytes until
// one is complete. A number not listed, such as 999z, falls to the built-in parser and is dropped
// whole.
const KeyStrings kSun = {kBackspaceIsCtrlH,
                         named("\x7f", ext::kDel),
                         named("\033[247z", ext::kIns),
                         named("\033[214z", ext::kHome),
                         named("\033[220z", ext::kEnd),
                         named("\033[216z", ext::kPgUp),
                         named("\033[222z", ext::kPgDn),
                         named("\033[224z", ext::kF1),
                         named("\033[235z", ext::kF12)};
// ESC F is the start of several strings here and Alt-F as well. The decoder therefore waits after
// it: a 1 makes F1, while an x, which continues none of the strings, makes Alt-F and then the key
// x. A timeout also settles it as Alt-F.
const KeyStrings kInterix = {
    kBackspaceIsCtrlH,          named("\x7f", ext::kDel),      named("\033[L", ext::kIns),
    named("\033[U", ext::kEnd), named("\033[S", ext::kPgUp),   named("\033[T", ext::kPgDn),
    named("\033F1", ext::kF1),  named("\033F9", ext::kF1 + 8), named("\033FA", ext::kF10),
    named("\033FC", ext::kF12), named("\033F^", ext::kLeft),   named("\033F$", ext::kRight)};
// There is no entry for 127, so that byte keeps its built-in meaning, Backspace.
const KeyStrings kAnsi = {kBackspaceIsCtrlH, named("\033[L", ext::kIns),
                          named("\033[H", ext::kHome)};
// Strings are matched as bytes and not as numbers, so the leading zeros of 001q count. ESC [ P is
// Del here, yet ESC [ 1;5P is still Ctrl-F1: it leaves the listed strings at the semicolon and
// goes to the built-in parser.
const KeyStrings kAixterm = {kBackspaceIsCtrlH,
                             named("\033[P", ext::kDel),
                             named("\033[139q", ext::kIns),
                             named("\033[146q", ext::kEnd),
                             named("\033[150q", ext::kPgUp),
                             named("\033[154q", ext::kPgDn),
                             named("\033[001q", ext::kF1),
                             named("\033[012q", ext::kF12)};
// ESC A is complete after two bytes and no longer string begins with it, so it is Up at once and
// not Alt-A. ESC ? waits, because t or x may follow; anything else leaves it without a key.
const KeyStrings kVt52 = {kBackspaceIsCtrlH,
                          named("\033A", ext::kUp),
                          named("\033B", ext::kDown),
                          named("\033C", ext::kRight),
                          named("\033D", ext::kLeft),
                          named("\033P", ext::kF1),
                          named("\033Q", ext::kF1 + 1),
                          named("\033?t", ext::kF1 + 4),
                          named("\033?x", ext::kF1 + 8)};
// ESC P would otherwise open a DCS string or be Alt-P, depending on the next byte. As a listed
// string it is Del immediately, and the q after it is a key of its own.
const KeyStrings kHpterm = {kBackspaceIsCtrlH,          named("\033A", ext::kUp),
                            named("\033D", ext::kLeft), named("\033h", ext::kHome),
                            named("\033P", ext::kDel),  named("\033Q", ext::kIns),
                            named("\033U", ext::kPgDn), named("\033V", ext::kPgUp),
                            named("\033p", ext::kF1),   named("\033w", ext::kF1 + 7)};

struct TerminalCase {
  std::string name;
  // A reference, so several rows can share one list. The decoder's constructor takes its list by
  // value, so no row can change it for the next.
  const KeyStrings& terminal;
  std::vector<std::string> bursts;
  Keys keys;
};

const TerminalCase kTerminalCases[] = {
    {"linux: Shift-Tab is ESC TAB, 127 stays Backspace",
     kLinux,
     {"\033\t\x7f\033[[A\033[1~\033[Z"},
     {ext(15), "\b", ext(59), ext(71), ext(15)}},
    {"cons25: 127 is Del, ^H Backspace, CSI L Ins, CSI I/G PgUp/PgDn",
     kCons25,
     {"\x7f\b\033[L\033[H\033[F\033[I\033[G\033[Z"},
     {ext(83), "\b", ext(82), ext(71), ext(79), ext(73), ext(81), ext(15)}},
    {"cons25: F-keys as CSI M to X, CSI P F4 and not F1",
     kCons25,
     {"\033[M\033[P\033[Q\033[V\033[W\033[X"},
     {ext(59), ext(62), ext(63), ext(68), ext(133), ext(134)}},
    {"cons25: the built-in sequences stay for what the entry lacks",
     kCons25,
     {"\033[1;5D\033[3~\033[A\033x"},
     {ext(115), ext(83), ext(72), ext(45)}},
    {"sun: numbered keys ending in z",
     kSun,
     {"\x7f\033[247z\033[214z\033[220z\033[216z\033[222z\033[224z\033[235z\033[999z"
      "k"},
     {ext(83), ext(82), ext(71), ext(79), ext(73), ext(81), ext(59), ext(134), "k"}},
    {"interix: End, PgUp, PgDn as CSI U, S, T; F-keys as ESC F and a digit or letter",
     kInterix,
     {"\x7f\033[L\033[U\033[S\033[T\033F1\033F9\033FA\033FC\033F^\033F$"},
     {ext(83), ext(82), ext(79), ext(73), ext(81), ext(59), ext(67), ext(68), ext(134), ext(75),
      ext(77)}},
    {"interix: ESC F and a byte no string has is Alt-F and the byte",
     kInterix,
     {"\033Fx\033F", "y"},
     {ext(33), "x", ext(33), "y"}},
    {"ansi: CSI L is Ins", kAnsi, {"\033[L\033[H\b\x7f"}, {ext(82), ext(71), "\b", "\b"}},
    {"aixterm: CSI P is Del, numbered keys ending in q",
     kAixterm,
     {"\033[P\033[139q\033[146q\033[150q\033[154q\033[001q\033[012q\033[1;5P"},
     {ext(83), ext(82), ext(79), ext(73), ext(81), ext(59), ext(134), ext(94)}},
    {"vt52: ESC and a letter are the arrows and F-keys, not Alt-letters",
     kVt52,
     {"\033A\033B\033C\033D\033P\033Q\033?t\033?x\033z"},
     {ext(72), ext(80), ext(77), ext(75), ext(59), ext(60), ext(63), ext(67), ext(44)}},
    {"vt52: ESC ? at the timeout or before a byte no string has is dropped",
     kVt52,
     {"\033?", "a\033?b"},
     {"a", "b"}},
    {"hpterm: ESC and a letter for the editing keys, ESC P Del and no string",
     kHpterm,
     {"\033A\033D\033h\033P\033Q\033U\033V\033p\033w\033Pq"},
     {ext(72), ext(75), ext(71), ext(83), ext(82), ext(81), ext(73), ext(59), ext(66), ext(83),
      "q"}},
    {"hpterm: a lone ESC is still Esc", kHpterm, {"\033", ""}, {"\033"}},
};

TEST(KeyDecoder, DecodesTheTerminalsOwnKeyStrings) {
  for (const TerminalCase& c : kTerminalCases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each row, so neither keys nor pending bytes carry over from the row
    // before.
    KeyDecoder decoder(c.terminal);
    for (std::size_t i = 0; i < c.bursts.size(); ++i) {
      if (i > 0) decoder.timeout();
      for (unsigned char byte : c.bursts[i]) decoder.push(byte);
    }
    Keys keys;
    while (auto key = decoder.pop()) keys.push_back(key->keyString());
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(decoder.needMore());
  }
}

// A terminal's string that is the start of a longer one waits for the rest; at the timeout it
// is its own key.
TEST(KeyDecoder, HoldsAPrefixOfTheTerminalsLongerString) {
  const KeyStrings keys = {named("\033O", ext::kF1), named("\033Ox", ext::kF12)};
  KeyDecoder decoder(keys);
  for (unsigned char byte : std::string_view("\033O")) decoder.push(byte);
  // ESC O already matches the F1 string, but ESC O x could still follow, so decodePending returns
  // without taking the shorter match.
  EXPECT_TRUE(decoder.needMore());
  EXPECT_FALSE(decoder.pop().has_value());
  decoder.timeout();
  EXPECT_EQ(decoder.pop(), Key::extended(ext::kF1));
  // With x the longer string is complete and gives F12. With y it is ruled out, so the two-byte
  // match gives F1 and the y is decoded afresh. The built-in reading of ESC O as the start of an
  // SS3 sequence does not come into play.
  for (unsigned char byte : std::string_view("\033Ox\033Oy")) decoder.push(byte);
  EXPECT_EQ(decoder.pop(), Key::extended(ext::kF12));
  EXPECT_EQ(decoder.pop(), Key::extended(ext::kF1));
  EXPECT_EQ(decoder.pop(), Key::character('y'));
}

TEST(KeyDecoder, HoldsEveryProperPrefixOfASequence) {
  for (std::string_view sequence :
       {"\x1b[15;2~", "\x1bO5D", "\x1b[[A", "\x1b\x1b[24~", "\x1b[23$", "\x1b\xe2\x82\xac"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
    KeyDecoder decoder;
    // Stops one byte short of the end: for the five bytes of ESC [ 23$ the first four are pushed
    // here and must give no key, and the $ is pushed after the loop.
    for (std::size_t i = 0; i + 1 < sequence.size(); ++i) {
      decoder.push(static_cast<std::uint8_t>(sequence[i]));
      EXPECT_TRUE(decoder.needMore());
      EXPECT_FALSE(decoder.pop().has_value());
    }
    decoder.push(static_cast<std::uint8_t>(sequence.back()));
    // No key is asked for here, because the last sequence, Alt with a three-byte UTF-8 character,
    // is complete but gives none.
    EXPECT_FALSE(decoder.needMore());
  }
}

TEST(KeyDecoder, ResetForgetsKeysAndPartialSequence) {
  KeyDecoder decoder;
  // Leaves something in both places that reset has to empty: the a is a decoded key in the queue,
  // and ESC [ 1 is still pending.
  for (unsigned char byte : std::string_view("a\x1b[1")) decoder.push(byte);
  decoder.reset();
  EXPECT_FALSE(decoder.needMore());
  EXPECT_FALSE(decoder.pop().has_value());
  decoder.push('A');  // would have ended the old sequence as Up
  EXPECT_EQ(decoder.pop(), Key::character('A'));
}

}  // namespace
}  // namespace lofra
