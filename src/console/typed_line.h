// Typed replies to a question: the question loop, the line editor and the reply rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "console/keys.h"
#include "console/screen.h"

namespace lofra {

// Writes the prompt and "? ", lets the user type and edit a reply of at most 255 bytes, and
// returns its value; a refused reply is answered with "Redo from start" and asked again.
std::string readTypedLine(Screen& screen, KeySource& keys, std::string_view prompt,
                          const CallSite& at = CallSite::current());
// The same, telling in dropped how many bytes typed the editor had no room for in the reply
// returned (a group that would take it past 255 bytes is dropped whole).
std::string readTypedLine(Screen& screen, KeySource& keys, std::string_view prompt,
                          std::size_t* dropped, const CallSite& at = CallSite::current());

// The line editor: runs from the cursor until Enter and returns the reply bytes.
std::string editReply(Screen& screen, KeySource& keys, const CallSite& at = CallSite::current());

// The reply rule: the value of a reply, or nullopt when it is refused.
std::optional<std::string> parseStringReply(std::string_view reply);

}  // namespace lofra
