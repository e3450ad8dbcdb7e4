// Windows has no terminfo database: its console places the cursor whatever TERM says, and its
// keys come as input records that the terminal turns into the built-in key strings. Only an
// explicit TERM=dumb asks for the stream rules, as it does on Linux.
#include "platform/terminfo.h"

#include <cstring>

namespace lofra {

TerminalType lookUpTerminalType(const char* term, int) {
  TerminalType type;
  type.addressable = term == nullptr || std::strcmp(term, "dumb") != 0;
  return type;
}

}  // namespace lofra
