#include "ending/run_end.h"

#include <string_view>

namespace lofra {

std::uint16_t callPointOf(const CallSite& site) {
  std::string_view file = site.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  unsigned sum = 0;
  for (unsigned char c : file) sum = sum * 31 + c;
  return static_cast<std::uint16_t>(((sum & 0xFu) << 12) | (site.line() & 0xFFFu));
}

void raiseRunTimeError(int number, const CallSite& at) {
  throw RunEnd{EndReason::failure, static_cast<std::uint8_t>(number), callPointOf(at)};
}

void breakEnd() {
  throw RunEnd{EndReason::breakKey, 0, 0};
}

void endOfInput() {
  throw RunEnd{EndReason::normal, 0, 0};
}

void terminalLost() {
  throw RunEnd{EndReason::hangup, 0, 0};
}

}  // namespace lofra
