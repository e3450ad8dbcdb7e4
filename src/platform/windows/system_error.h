// What the Windows side of the platform shares: a system error as the errno that the program
// knows, names between UTF-8 (the program's) and UTF-16 (the system's), and the handle behind a
// C library descriptor.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace lofra::windows {

// The errno for a Win32 error code (GetLastError); EINVAL for a code that has no closer one.
int errnoFor(DWORD error);
// errnoFor(GetLastError()).
int lastErrno();
// The name in UTF-16, as the wide calls take it; empty when the bytes are not UTF-8 (the call
// then fails on an empty name, as it fails on a name that does not exist).
std::wstring wide(std::string_view utf8);
// The UTF-16 text in UTF-8.
std::string narrow(std::wstring_view utf16);
// The handle of a C library descriptor, or INVALID_HANDLE_VALUE.
HANDLE handleOf(int fd);

}  // namespace lofra::windows
