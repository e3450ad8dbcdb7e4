#include "ending/run_end.h"

#include <iterator>
#include <string_view>

namespace lofra {

namespace {
// The files whose calls can fail, each with a number of its own for the top four bits of a call
// point; any other file (a test) gets 15.
constexpr std::string_view kCallingFiles[] = {
    "run_flow.cpp", "bucket_files.cpp", "lookup_pass.cpp", "typed_line.cpp",
    "screen.cpp",   "ending.cpp",       "main.cpp",        "keys.cpp",
};
}  // namespace

std::uint16_t callPointOf(const CallSite& site) {
  std::string_view file = site.fileName();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  unsigned id = 15;
  for (unsigned i = 0; i < std::size(kCallingFiles); ++i) {
    if (kCallingFiles[i] == file) id = i + 1;
  }
  return static_cast<std::uint16_t>((id << 12) | (site.line() & 0xFFFu));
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
