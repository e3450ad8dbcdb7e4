// The process's manners with the standard streams and the terminal: pauses that signals do not
// cut short, and writes that fail instead of ending the process.
#pragma once

namespace lofra::io {

// Waits for ms milliseconds, signals that come meanwhile included.
void pause(int ms);
// A write to a reader that went away (SIGPIPE) or past the file-size limit (SIGXFSZ) fails
// with its errno instead of ending the process; false when the signals could not be set so.
bool failWritesInsteadOfSignalling();
// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes a standard stream's number; false when one cannot be opened.
bool fillClosedStandardDescriptors();

}  // namespace lofra::io
