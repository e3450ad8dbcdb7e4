// The process's manners: writes that fail instead of ending the process (SIGPIPE and SIGXFSZ
// ignored), the standard descriptors never left closed, and an end with a status, not an abort,
// when memory runs out. The reads and writes themselves are posix_files'; pauses are the
// clock's.
#pragma once

namespace lofra::io {

// A write to a reader that went away (SIGPIPE) or past the file-size limit (SIGXFSZ) fails
// with its errno instead of ending the process; false when the signals could not be set so.
bool failWritesInsteadOfSignalling();
// From now on, memory that runs out where even the exception that would carry the failure
// cannot be made (std::terminate with no exception, or with std::bad_alloc) ends the process
// with one line on standard error and this status, not with an abort. Any other exception that
// reaches std::terminate ends it as before. A terminal set up later is put back first.
void endWithStatusWhenMemoryRunsOut(int status);
// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes a standard stream's number; false when one cannot be opened.
bool fillClosedStandardDescriptors();

}  // namespace lofra::io
