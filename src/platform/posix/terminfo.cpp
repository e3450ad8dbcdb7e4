#include "platform/terminfo.h"

#include <array>
#include <cstring>
#include <string_view>

// Last: the terminfo header defines a macro for every capability name (lines, columns, bell...).
#include <term.h>

namespace lofra {

namespace {

struct Capability {
  const char* name;
  Key key;
};

constexpr Key named(std::uint8_t code) {
  return Key::extended(code);
}

// The keys the program knows, by their terminfo names. Backspace comes first: where an entry
// gives one string to two keys, the first one listed wins. Shift with a cursor key is the plain
// key, as in the built-in tables; the suffix 5 is Ctrl with it, 6 Ctrl and Shift, taken as Ctrl.
constexpr std::array kCapabilities = {
    Capability{"kbs", Key::character(8)},       Capability{"kdch1", named(ext::kDel)},
    Capability{"kich1", named(ext::kIns)},      Capability{"khome", named(ext::kHome)},
    Capability{"kend", named(ext::kEnd)},       Capability{"kpp", named(ext::kPgUp)},
    Capability{"knp", named(ext::kPgDn)},       Capability{"kcuu1", named(ext::kUp)},
    Capability{"kcud1", named(ext::kDown)},     Capability{"kcub1", named(ext::kLeft)},
    Capability{"kcuf1", named(ext::kRight)},    Capability{"kcbt", named(ext::kShiftTab)},
    Capability{"kf1", named(ext::kF1)},         Capability{"kf2", named(ext::kF1 + 1)},
    Capability{"kf3", named(ext::kF1 + 2)},     Capability{"kf4", named(ext::kF1 + 3)},
    Capability{"kf5", named(ext::kF1 + 4)},     Capability{"kf6", named(ext::kF1 + 5)},
    Capability{"kf7", named(ext::kF1 + 6)},     Capability{"kf8", named(ext::kF1 + 7)},
    Capability{"kf9", named(ext::kF1 + 8)},     Capability{"kf10", named(ext::kF10)},
    Capability{"kf11", named(ext::kF11)},       Capability{"kf12", named(ext::kF12)},
    Capability{"kDC", named(ext::kDel)},        Capability{"kIC", named(ext::kIns)},
    Capability{"kHOM", named(ext::kHome)},      Capability{"kEND", named(ext::kEnd)},
    Capability{"kPRV", named(ext::kPgUp)},      Capability{"kNXT", named(ext::kPgDn)},
    Capability{"kLFT", named(ext::kLeft)},      Capability{"kRIT", named(ext::kRight)},
    Capability{"kLFT5", named(ext::kCtrlLeft)}, Capability{"kRIT5", named(ext::kCtrlRight)},
    Capability{"kHOM5", named(ext::kCtrlHome)}, Capability{"kEND5", named(ext::kCtrlEnd)},
    Capability{"kPRV5", named(ext::kCtrlPgUp)}, Capability{"kNXT5", named(ext::kCtrlPgDn)},
    Capability{"kLFT6", named(ext::kCtrlLeft)}, Capability{"kRIT6", named(ext::kCtrlRight)},
    Capability{"kHOM6", named(ext::kCtrlHome)}, Capability{"kEND6", named(ext::kCtrlEnd)},
    Capability{"kPRV6", named(ext::kCtrlPgUp)}, Capability{"kNXT6", named(ext::kCtrlPgDn)},
};

// tigetstr answers a null pointer for a string the entry lacks and -1 for a name it does not
// know as a string (the suffixed names exist only in entries that define them).
const char* stringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1) || *value == '\0') {
    return nullptr;
  }
  return value;
}

}  // namespace

TerminalType lookUpTerminalType(const char* term, int fd) {
  TerminalType type;
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    type.addressable = false;
    return type;
  }
  // With the error out-parameter setupterm neither prints nor exits. It answers 1 for an entry it
  // found, also for one it calls unusable (a hardcopy terminal), which it then keeps as the
  // current one; 0 or -1 when there is none or no database.
  int found = 0;
  TERMINAL* const before = cur_term;
  setupterm(term, fd, &found);
  if (found != 1 || cur_term == nullptr || cur_term == before) return type;
  type.addressable = stringCapability("cup") != nullptr;
  for (const Capability& capability : kCapabilities) {
    if (const char* value = stringCapability(capability.name)) {
      type.keys.push_back({value, capability.key});
    }
  }
  // A status line that takes a column (a parameter) is a row of the screen, not a title.
  const char* toStatus = stringCapability("tsl");
  const char* fromStatus = stringCapability("fsl");
  if (tigetflag("hs") > 0 && toStatus != nullptr && fromStatus != nullptr &&
      std::strchr(toStatus, '%') == nullptr && std::strchr(fromStatus, '%') == nullptr) {
    type.title.start = toStatus;
    type.title.end = fromStatus;
  } else if (tigetflag("XT") > 0) {
    type.title.start = "\x1b]2;";  // OSC 2: the window's title
    type.title.end = "\x07";
  }
  del_curterm(cur_term);
  return type;
}

}  // namespace lofra
