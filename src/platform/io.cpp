#include "platform/io.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace lofra::io {

namespace {

bool ignore(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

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
