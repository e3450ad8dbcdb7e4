// The keys of a Windows console as the bytes that a terminal sends for them, so that the key
// decoder above takes them as it takes a terminal's: the console's input records in, bytes out.
#pragma once

#include <windows.h>

#include <string>

namespace lofra::windows {

// Appends the bytes of one key record (a key going down, each repeat) to out: the character
// it types in UTF-8, Alt with it as ESC and the character, and the keys that type nothing as
// xterm's sequences (CSI A, CSI 1;5C, CSI 3~, SS3 P, CSI 15~, with the modifiers' parameter).
// A high surrogate is held in pendingHigh until its low half comes. Keys going up, and keys
// alone such as Shift, add nothing.
void appendKeyBytes(const KEY_EVENT_RECORD& key, std::string& out, wchar_t& pendingHigh);

}  // namespace lofra::windows
