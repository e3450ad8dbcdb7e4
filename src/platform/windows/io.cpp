// Windows sends no signal for a write to a pipe whose reader went away (the write fails with
// ERROR_NO_DATA, which is EPIPE) or past a size limit (there is none), so writes fail there
// already.
#include "platform/io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/system_error.h"

namespace lofra::io {

bool failWritesInsteadOfSignalling() {
  return true;
}

// A process started without a standard handle (or with one the C library could not take) gets
// NUL there, as a Linux one gets /dev/null.
bool fillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (windows::handleOf(fd) != INVALID_HANDLE_VALUE) continue;
    const int null = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (null < 0) return false;
    const bool placed = null == fd || ::_dup2(null, fd) == 0;
    if (null != fd) ::_close(null);
    if (!placed) return false;
  }
  for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
  return true;
}

}  // namespace lofra::io
