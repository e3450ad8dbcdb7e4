// Reading mapped bytes that may go: a file cut shorter while it is mapped makes the next read of
// a page past its new end a bus error (SIGBUS), which this guard turns into an outcome.
#pragma once

#include <cstddef>

namespace lofra {

// How a guarded call ended.
enum class Guarded {
  ran,        // body came to its end
  cut,        // a bus error on a read of the guarded bytes stopped body there
  unguarded,  // the guard could not be set; body was not run
};

// Runs body(context) with a bus error on a read of [begin, begin + size) taken by the guard: the
// call then ends as cut, and the program goes on. Any other SIGBUS, a fault elsewhere or one
// sent by a process, goes to the handler that was set before (the terminal's, which restores it
// and ends the run), exactly as it would without the guard. One guarded call at a time in a
// process. body is left by a jump when it is cut: it must not throw, and must hold nothing that
// needs cleaning up (no allocation, no lock).
Guarded runGuarded(const void* begin, std::size_t size, void (*body)(void*), void* context);

}  // namespace lofra
