#include "platform/bus_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>

namespace lofra {
namespace {

// The guarded call under way on this thread: a fault is delivered to the thread that made it.
struct Armed {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  sigjmp_buf jump;
};
thread_local Armed* gArmed = nullptr;
// The handler the guard stands in front of while a call runs.
struct sigaction gBefore {};

// A fault by a read of the guarded bytes is the guard's; anything else is put back to the
// handler before. A fault comes again as the read is made again once this returns; a signal
// that a process sent is sent again, and arrives at once (the guard's handler does not block it).
void onBusError(int sig, siginfo_t* info, void*) {
  Armed* armed = gArmed;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const bool fromKernel = info->si_code > 0;
  if (armed != nullptr && fromKernel && at >= armed->begin && at < armed->end) {
    gArmed = nullptr;
    siglongjmp(armed->jump, 1);
  }
  ::sigaction(SIGBUS, &gBefore, nullptr);
  if (!fromKernel) ::raise(sig);
}

}  // namespace

Guarded runGuarded(const void* begin, std::size_t size, void (*body)(void*), void* context) {
  struct sigaction guard {};
  guard.sa_sigaction = onBusError;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, without a mask saved at
  // every call; a later fault of any kind is then delivered, not turned into a silent kill.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&guard.sa_mask);
  if (::sigaction(SIGBUS, &guard, &gBefore) != 0) return Guarded::unguarded;
  Armed armed;
  armed.begin = reinterpret_cast<std::uintptr_t>(begin);
  armed.end = armed.begin + size;
  Guarded outcome = Guarded::ran;
  if (sigsetjmp(armed.jump, 0) == 0) {
    gArmed = &armed;
    body(context);
  } else {
    outcome = Guarded::cut;
  }
  gArmed = nullptr;
  ::sigaction(SIGBUS, &gBefore, nullptr);
  return outcome;
}

}  // namespace lofra
