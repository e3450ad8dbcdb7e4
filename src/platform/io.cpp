#include "platform/io.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace lofra::io {

namespace {

bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Only poll(2): writeAll runs inside signal handlers too.
bool waitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

bool ignore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

Transfer readSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    const int error = errno;
    if (error == EINTR) continue;
    // A readiness that cannot be waited for leaves the read's own errno to the caller.
    if (!wouldBlock(error) || !waitReady(fd, POLLIN)) return {0, error};
  }
}

Transfer writeAll(int fd, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, next + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (!wouldBlock(error) || !waitReady(fd, POLLOUT)) return {done, error};
  }
  return {done, 0};
}

void pause(int ms) {
  // An absolute end on the monotonic clock: a signal, or a stop and a return, takes nothing off
  // a pause that is still to come and adds nothing to one that has passed.
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (ms % 1000) * 1'000'000L;
  if (until.tv_nsec >= 1'000'000'000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1'000'000'000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

bool failWritesInsteadOfSignalling() {
  return ignore(SIGPIPE) && ignore(SIGXFSZ);
}

}  // namespace lofra::io
