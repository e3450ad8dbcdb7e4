// How far a run has come: the phase under way for the status row, and the counts that the
// summary gives at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lofra {

// The two long phases of a comparison.
enum class Phase : std::uint8_t { none, fill, lookup };

// The phase under way: the file it works through, how far in bytes and lines, since when.
struct PhaseState {
  Phase phase = Phase::none;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = -1;  // the file's size; -1 when it has none (a pipe, a device)
  std::uint64_t lines = 0;
  std::chrono::steady_clock::time_point started{};
};

// Told at the start of a phase, after each of its lines, and at its end (phase none).
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void progressed(const PhaseState& state) = 0;
};

// The record of a run that the comparison keeps and main reads at the end.
struct RunAccount {
  std::uint64_t indexed = 0;   // lines of file #1 put into the bucket files
  std::uint64_t lookedUp = 0;  // lines of file #2 looked up
  std::uint64_t written = 0;   // lines written to the output file
  bool compared = false;       // the lookup pass came to its end
  bool bucketsStay = false;    // bucket files are in the directory
  std::string outputPath;      // the output file as the file system found or made it
  std::string quitKey;         // the key that answered the confirmation other than C
  // The bucket files that the clean-up could not remove, and why (errno).
  struct Unremoved {
    std::string_view name;
    int error = 0;
  };
  std::vector<Unremoved> unremoved;
  std::chrono::steady_clock::time_point compareStart{};
  std::chrono::steady_clock::time_point compareEnd{};
  PhaseState phase;
  ProgressListener* listener = nullptr;

  void beginPhase(Phase which, std::int64_t bytesTotal) {
    phase = PhaseState{which, 0, bytesTotal, 0, std::chrono::steady_clock::now()};
    if (listener != nullptr) listener->progressed(phase);
  }
  // One line done, the file read up to bytesDone.
  void lineDone(std::int64_t bytesDone) {
    ++phase.lines;
    phase.bytesDone = bytesDone;
    if (listener != nullptr) listener->progressed(phase);
  }
  // The phase is over, by its end or by the end of the run.
  void endPhase() {
    if (phase.phase == Phase::none) return;
    phase.phase = Phase::none;
    if (listener != nullptr) listener->progressed(phase);
  }
};

}  // namespace lofra
