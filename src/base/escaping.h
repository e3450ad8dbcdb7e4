// Text from a user or a file made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace lofra {

// text as it may go to a terminal: control bytes (C1 included) and bytes that are not valid
// UTF-8 as \xHH, everything else as it is.
std::string shownSafely(std::string_view text);

// text shown safely as one word of a shell command: in single quotes, each quote as '\''.
std::string shellWord(std::string_view text);

}  // namespace lofra
