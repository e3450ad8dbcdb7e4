// The lofra binary with no terminal at all: standard input and output are pipes or files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "testing/scratch_dir.h"

namespace lofra::e2e {

using testing::ScratchDir;

// resetSocket: a socket that gives the input and then fails the next read, as its other end
// went away with data unread (an input only).
enum class Channel { pipe, file, resetSocket };

struct StreamRun {
  std::string output;                // everything the program wrote to standard output
  std::string errors;                // and to standard error
  std::optional<ExitStatus> status;  // nothing when it did not end within the guard
};

// Runs the program (argv) in dir with input as its whole standard input (at most a pipe's
// buffer), without a controlling terminal, and collects what it wrote.
StreamRun runStream(const ScratchDir& dir, std::string_view input, Channel in, Channel out,
                    std::vector<std::string> argv = {lofraBinary()});

}  // namespace lofra::e2e
