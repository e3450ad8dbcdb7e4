// The end when memory runs out, the same on every system: only the write of its line is the
// system's (posix_files).
#include "platform/io.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "platform/posix_files.h"

namespace lofra::io {

namespace {

int gMemoryStatus = 1;
std::terminate_handler gPreviousTerminate = nullptr;

bool isMemoryExhaustion(std::exception_ptr current) {
  if (!current) return true;  // the exception object itself could not be made
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void onTerminate() {
  if (isMemoryExhaustion(std::current_exception())) {
    // Nothing here asks for memory: the line is a constant, written straight to the descriptor,
    // ended as every line on standard error is.
    static constexpr char kLine[] = "lofra: out of memory\n";
    posix::writeAll(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(gMemoryStatus);
  }
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

}  // namespace

void endWithStatusWhenMemoryRunsOut(int status) {
  gMemoryStatus = status;
  gPreviousTerminate = std::set_terminate(onTerminate);
}

}  // namespace lofra::io
