#include "platform/io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
    // Nothing here asks for memory: the line is a constant, written with write(2).
    static constexpr char kLine[] = "lofra: out of memory\n";
    posix::writeAll(STDERR_FILENO, kLine, sizeof kLine - 1);
    ::_exit(gMemoryStatus);
  }
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

bool ignore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool failWritesInsteadOfSignalling() {
  return ignore(SIGPIPE) && ignore(SIGXFSZ);
}

void endWithStatusWhenMemoryRunsOut(int status) {
  gMemoryStatus = status;
  gPreviousTerminate = std::set_terminate(onTerminate);
}

bool fillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open by now: it is fd.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) return false;
    if (null != fd) {
      ::close(null);
      return false;
    }
  }
  return true;
}

}  // namespace lofra::io
