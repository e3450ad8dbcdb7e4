#include "platform/windows/console_keys.h"

namespace lofra::windows {

namespace {

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// xterm's modifier parameter: 1, plus 1 for Shift, 2 for Alt, 4 for Ctrl.
int modifierParameter(DWORD state) {
  int parameter = 1;
  if ((state & SHIFT_PRESSED) != 0) parameter += 1;
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) parameter += 2;
  if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) parameter += 4;
  return parameter;
}

// A key named by its final byte (CSI A, CSI H): CSI 1;m A with modifiers.
void appendFinal(char final, int modifiers, std::string& out) {
  out += "\x1b[";
  if (modifiers > 1) out += "1;" + std::to_string(modifiers);
  out += final;
}

// A key named by a number before '~' (CSI 3~): CSI 3;m~ with modifiers.
void appendTilde(int number, int modifiers, std::string& out) {
  out += "\x1b[" + std::to_string(number);
  if (modifiers > 1) out += ";" + std::to_string(modifiers);
  out += '~';
}

// F1 to F4 as SS3 P..S, or CSI 1;m P..S with modifiers.
void appendLowFunction(char final, int modifiers, std::string& out) {
  if (modifiers > 1) {
    appendFinal(final, modifiers, out);
  } else {
    (out += "\x1bO") += final;
  }
}

// The keys that type no character; false for any other.
bool appendNamedKey(WORD key, DWORD state, std::string& out) {
  const int modifiers = modifierParameter(state);
  // The numbers of F5 to F12 before '~'.
  static constexpr int kHighFunctions[] = {15, 17, 18, 19, 20, 21, 23, 24};
  switch (key) {
    case VK_UP:
      appendFinal('A', modifiers, out);
      return true;
    case VK_DOWN:
      appendFinal('B', modifiers, out);
      return true;
    case VK_RIGHT:
      appendFinal('C', modifiers, out);
      return true;
    case VK_LEFT:
      appendFinal('D', modifiers, out);
      return true;
    case VK_HOME:
      appendFinal('H', modifiers, out);
      return true;
    case VK_END:
      appendFinal('F', modifiers, out);
      return true;
    case VK_INSERT:
      appendTilde(2, modifiers, out);
      return true;
    case VK_DELETE:
      appendTilde(3, modifiers, out);
      return true;
    case VK_PRIOR:
      appendTilde(5, modifiers, out);
      return true;
    case VK_NEXT:
      appendTilde(6, modifiers, out);
      return true;
    case VK_F1:
    case VK_F2:
    case VK_F3:
    case VK_F4:
      appendLowFunction(static_cast<char>('P' + (key - VK_F1)), modifiers, out);
      return true;
    default:
      break;
  }
  if (key >= VK_F5 && key <= VK_F12) {
    appendTilde(kHighFunctions[key - VK_F5], modifiers, out);
    return true;
  }
  return false;
}

// The bytes of one press of the key.
void appendOnce(const KEY_EVENT_RECORD& key, std::string& out, wchar_t& pendingHigh) {
  const DWORD state = key.dwControlKeyState;
  const wchar_t typed = key.uChar.UnicodeChar;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  // AltGr reaches the console as Ctrl and the right Alt together: it types a character.
  const bool alt = (state & LEFT_ALT_PRESSED) != 0 && !ctrl;
  if (appendNamedKey(key.wVirtualKeyCode, state, out)) return;
  if (key.wVirtualKeyCode == VK_TAB && (state & SHIFT_PRESSED) != 0) {
    out += "\x1b[Z";  // CBT: Shift-Tab
    return;
  }
  if (typed == 0) {
    // Ctrl-2 and Ctrl-Space type NUL on a terminal.
    if (ctrl && (key.wVirtualKeyCode == '2' || key.wVirtualKeyCode == VK_SPACE)) out += '\0';
    return;
  }
  if (typed >= 0xD800 && typed < 0xDC00) {
    pendingHigh = typed;
    return;
  }
  char32_t c = typed;
  if (typed >= 0xDC00 && typed < 0xE000) {
    if (pendingHigh == 0) return;
    c = 0x10000 + ((static_cast<char32_t>(pendingHigh) - 0xD800) << 10) + (typed - 0xDC00);
  }
  pendingHigh = 0;
  if (alt) out += '\x1b';
  appendUtf8(c, out);
}

}  // namespace

void appendKeyBytes(const KEY_EVENT_RECORD& key, std::string& out, wchar_t& pendingHigh) {
  if (!key.bKeyDown) return;
  const int times = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
  for (int i = 0; i < times; ++i) appendOnce(key, out, pendingHigh);
}

}  // namespace lofra::windows
