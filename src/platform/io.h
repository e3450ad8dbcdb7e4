// Reads, writes and pauses on the standard streams and the terminal, with one rule for a call
// that a signal interrupts (it goes on) and for a descriptor that someone who shares it made
// non-blocking (the call waits as a blocking one would).
#pragma once

#include <cstddef>

#include "platform/posix_files.h"

namespace lofra::io {

// One read(2) of up to size bytes, waiting for the first; 0 bytes and no error is the end.
Transfer readSome(int fd, void* buffer, std::size_t size);
// Writes all bytes, going on after partial writes; fewer bytes than asked means it stopped at
// the errno given. Async-signal-safe: the terminal's signal handlers write with it.
Transfer writeAll(int fd, const void* bytes, std::size_t size);
// Waits for ms milliseconds, signals that come meanwhile included.
void pause(int ms);
// A write to a reader that went away (SIGPIPE) or past the file-size limit (SIGXFSZ) fails
// with its errno instead of ending the process; false when the signals could not be set so.
bool failWritesInsteadOfSignalling();

}  // namespace lofra::io
