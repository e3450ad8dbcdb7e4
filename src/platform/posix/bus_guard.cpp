#include "platform/bus_guard.h"

#include <setjmp.h>
#include <signal.h>

namespace lofra {
namespace {

// Where the guarded call under way on this thread goes on when it is cut: a fault is delivered
// to the thread that made it.
thread_local sigjmp_buf* gArmed = nullptr;
// The handler the guard stands in front of while a call runs, or while a hold keeps it; and
// whether a hold keeps it now (a handler that puts the one before back ends the hold).
struct sigaction gBefore {};
volatile sig_atomic_t gHeld = 0;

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
  gHeld = 0;
  ::sigaction(SIGBUS, &gBefore, nullptr);
  if (!fromKernel) ::raise(sig);
}

// Puts the guard's handler in front of the one before, which gBefore keeps.
bool standInFront() {
  struct sigaction guard {};
  guard.sa_sigaction = onBusError;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, without a mask saved at
  // every call; a later fault of any kind is then delivered, not turned into a silent kill.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&guard.sa_mask);
  return ::sigaction(SIGBUS, &guard, &gBefore) == 0;
}

}  // namespace

GuardHold::GuardHold() {
  if (gHeld == 0 && standInFront()) {
    gHeld = 1;
    took_ = true;
  }
}

GuardHold::~GuardHold() {
  if (!took_ || gHeld == 0) return;
  gHeld = 0;
  ::sigaction(SIGBUS, &gBefore, nullptr);
}

Guarded runGuarded(void (*body)(void*), void* context) {
  const bool held = gHeld != 0;
  if (!held && !standInFront()) return Guarded::unguarded;
  sigjmp_buf jump;
  Guarded outcome = Guarded::ran;
  if (sigsetjmp(jump, 0) == 0) {
    gArmed = &jump;
    body(context);
  } else {
    outcome = Guarded::cut;
  }
  gArmed = nullptr;
  if (!held) ::sigaction(SIGBUS, &gBefore, nullptr);
  return outcome;
}

}  // namespace lofra
