// Reading mapped bytes that may go: a file cut shorter while it is mapped makes the next read of
// a page past its new end a bus error (SIGBUS), which this guard turns into an outcome.
#pragma once

namespace lofra {

// How a guarded call ended.
enum class Guarded {
  ran,        // body came to its end
  cut,        // a bus error on a read of the guarded bytes stopped body there
  unguarded,  // the guard could not be set; body was not run
};

// Runs body(context) with a bus error that a read of body's raises (a page of a mapped file
// that has since been cut shorter, or that the disk cannot give) taken by the guard: the call
// then ends as cut, and the program goes on. Any other SIGBUS, raised outside the call or sent
// by a process during it, goes to the handler that was set before (the terminal's, which
// restores it and ends the run), exactly as it would without the guard. The fault's address is
// not asked: not every machine reports it exactly (an emulator may not). body reads only the
// mapped bytes that it is guarded for. One guarded call at a time in a process. body is left by
// a jump when it is cut: it must not throw, and must hold nothing that needs cleaning up (no
// allocation, no lock).
Guarded runGuarded(void (*body)(void*), void* context);

// Keeps the guard's handler in front of the one before from now until it goes, so that the
// guarded calls in between set up nothing (a lookup pass makes one a lookup); a bus error outside
// a guarded call still goes to the handler before, exactly as without the hold, which then ends
// (the next guarded call sets the guard up for itself). One hold at a time in a process.
class GuardHold {
 public:
  GuardHold();
  ~GuardHold();
  GuardHold(const GuardHold&) = delete;
  GuardHold& operator=(const GuardHold&) = delete;

 private:
  bool took_ = false;  // whether this hold put the handler in place (not another one)
};

}  // namespace lofra
