#include "platform/bus_guard.h"

#include <setjmp.h>
#include <signal.h>

namespace lofra {
namespace {

// Where the guarded call under way on this thread goes on when it is cut: a fault is delivered
// to the thread that made it.
thread_local sigjmp_buf* gArmed = nullptr;
// The handler the guard stands in front of while a call runs.
struct sigaction gBefore {};

// A fault of the guarded call is the guard's; anything else is put back to the handler before.
// A fault comes again as the read is made again once this returns; a signal that a process sent
// is sent again, and arrives at once (the guard's handler does not block it).
void onBusError(int sig, siginfo_t* info, void*) {
  sigjmp_buf* armed = gArmed;
  const bool fromKernel = info->si_code > 0;
  if (armed != nullptr && fromKernel) {
    gArmed = nullptr;
    siglongjmp(*armed, 1);
  }
  ::sigaction(SIGBUS, &gBefore, nullptr);
  if (!fromKernel) ::raise(sig);
}

}  // namespace

Guarded runGuarded(void (*body)(void*), void* context) {
  struct sigaction guard {};
  guard.sa_sigaction = onBusError;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, without a mask saved at
  // every call; a later fault of any kind is then delivered, not turned into a silent kill.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&guard.sa_mask);
  if (::sigaction(SIGBUS, &guard, &gBefore) != 0) return Guarded::unguarded;
  sigjmp_buf jump;
  Guarded outcome = Guarded::ran;
  if (sigsetjmp(jump, 0) == 0) {
    gArmed = &jump;
    body(context);
  } else {
    outcome = Guarded::cut;
  }
  gArmed = nullptr;
  ::sigaction(SIGBUS, &gBefore, nullptr);
  return outcome;
}

}  // namespace lofra
