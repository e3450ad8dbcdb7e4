// How far a run has come: the phase under way for the status row, and the counts that the
// summary gives at the end.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/high_text.h"

namespace lofra {

// The two long phases of a comparison.
enum class Phase : std::uint8_t { none, fill, lookup };

// How file #1 went into the 27 buckets (none first, then a to z) and how the lines of file #2
// looked up so far spread over them: a lookup costs a fixed part and a part for every byte of
// its bucket, so the lookup's time left is estimated from these.
struct BucketSpread {
  static constexpr std::size_t kBuckets = 27;
  std::array<std::int64_t, kBuckets> bytes{};      // each bucket's lines, line ends included
  std::array<std::uint64_t, kBuckets> indexed{};   // file #1's lines in each
  std::array<std::uint64_t, kBuckets> lookedUp{};  // file #2's lines looked up in each
  std::uint64_t lookups = 0;
  std::int64_t bucketBytes = 0;  // the sizes of the buckets of the lookups so far, summed
  // Letter buckets taken in turn: how many lookups went to a letter bucket, how many of them
  // to one before the last letter bucket's (a file #2 in the buckets' order makes few).
  std::uint64_t letterLookups = 0;
  std::uint64_t turnsBack = 0;
  std::size_t lastLetter = 0;  // the last letter bucket looked up in (0: none yet)

  void noteIndexed(std::size_t bucket, std::size_t lineBytes) {
    if (bucket >= kBuckets) return;
    ++indexed[bucket];
    bytes[bucket] += static_cast<std::int64_t>(lineBytes) + 2;
  }
  void noteLookup(std::size_t bucket) {
    if (bucket >= kBuckets) return;
    ++lookedUp[bucket];
    ++lookups;
    bucketBytes += bytes[bucket];
    if (bucket == 0) return;
    ++letterLookups;
    if (bucket < lastLetter) ++turnsBack;
    lastLetter = bucket;
  }
};

// The phase under way: the file it works through, how far in bytes and lines, since when; for
// the lookup, how file #2 spreads over the buckets.
struct PhaseState {
  Phase phase = Phase::none;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = -1;  // the file's size; -1 when it has none (a pipe, a device)
  std::uint64_t lines = 0;
  Clock::TimePoint started{};
  const BucketSpread* spread = nullptr;
};

// Told at the start of a phase, after each of its lines, and at its end (phase none).
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void progressed(const PhaseState& state) = 0;
};

// What the output file holds while the lookup pass writes it, where a signal handler may read
// it: the whole lines that reached the disk, the line of file #2 up to which they are all there,
// whether the start of one more went out behind them, whether the new file has taken its name
// (at its first block: until then an old one is as it was), and whether it replaced one that was
// there before. inProgress: from the output file's open to its close at the pass's end.
struct OutputOnDisk {
  struct Figures {
    std::atomic<std::uint64_t> lines{0};
    std::atomic<std::uint64_t> upTo{0};
    std::atomic<bool> partial{false};
  };
  // How far the lookup has come: the lines of file #2 looked up, how many of them were new, and
  // the bytes of file #2 read (of bytesTotal, -1 when it has no size).
  struct Reach {
    std::atomic<std::uint64_t> lookedUp{0};
    std::atomic<std::uint64_t> newOnes{0};
    std::atomic<std::int64_t> bytesDone{0};
  };
  std::atomic<bool> inProgress{false};
  std::atomic<bool> named{false};
  std::atomic<bool> replaced{false};
  std::atomic<std::int64_t> bytesTotal{-1};

  // Whether the new file has taken its name yet, and whether it replaced a file that had it.
  void noteNamed(bool isNamed, bool didReplace) {
    named.store(isNamed);
    replaced.store(didReplace);
  }
  // The figures as they stand: a handler that interrupts note() reads the ones before it.
  const Figures& now() const { return slots[current.load(std::memory_order_acquire)]; }
  void note(std::uint64_t lines, std::uint64_t upTo, bool partial) {
    const unsigned next = 1 - current.load(std::memory_order_relaxed);
    slots[next].lines.store(lines, std::memory_order_relaxed);
    slots[next].upTo.store(upTo, std::memory_order_relaxed);
    slots[next].partial.store(partial, std::memory_order_relaxed);
    current.store(next, std::memory_order_release);
  }
  // The reach as it stands, the same way.
  const Reach& reach() const { return reaches[currentReach.load(std::memory_order_acquire)]; }
  void noteReach(std::uint64_t lookedUp, std::uint64_t newOnes, std::int64_t bytesDone) {
    const unsigned next = 1 - currentReach.load(std::memory_order_relaxed);
    reaches[next].lookedUp.store(lookedUp, std::memory_order_relaxed);
    reaches[next].newOnes.store(newOnes, std::memory_order_relaxed);
    reaches[next].bytesDone.store(bytesDone, std::memory_order_relaxed);
    currentReach.store(next, std::memory_order_release);
  }

 private:
  Figures slots[2];
  std::atomic<unsigned> current{0};
  Reach reaches[2];
  std::atomic<unsigned> currentReach{0};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read by signal handlers");

// The record of a run that the comparison keeps and main reads at the end.
struct RunAccount {
  std::uint64_t indexed = 0;   // lines of file #1 put into the bucket files
  std::uint64_t lookedUp = 0;  // lines of file #2 looked up
  std::uint64_t written = 0;   // lines written to the output file
  std::uint64_t settled = 0;   // the lines of file #2 whose verdict went to the output file
  // Lines that hold a byte above 127 (a byte-order mark aside): of file #1, of file #2, and
  // among those written.
  HighLines indexedHigh;
  HighLines lookedUpHigh;
  HighLines writtenHigh;
  // The byte-order marks: file #1's first line lowercased without its mark, where it had one;
  // whether file #2's first line had one; and whether a line was written as new only for a mark
  // of file #1 or of file #2 (file #1's first line is that line; file #2's first line was it).
  bool markOnFile1 = false;
  std::string file1AfterMark;
  bool markOnFile2 = false;
  bool markMadeNew1 = false;
  bool markMadeNew2 = false;
  OutputOnDisk onDisk;
  bool compared = false;     // the lookup pass came to its end
  bool bucketsStay = false;  // bucket files are in the directory
  std::string outputPath;    // the output file as the file system found or made it
  std::string quitKey;       // the key that answered the confirmation other than C
  // The bytes of the answers for file #1 and file #2 that the line editor had no room for.
  std::size_t cut1 = 0;
  std::size_t cut2 = 0;
  // The bucket files that the clean-up could not remove, and why (errno), or that it left since
  // their names held files this run did not make (foreign).
  struct Unremoved {
    std::string_view name;
    int error = 0;
    bool foreign = false;
  };
  std::vector<Unremoved> unremoved;
  Clock::TimePoint compareStart{};
  Clock::TimePoint compareEnd{};
  BucketSpread spread;
  PhaseState phase;
  ProgressListener* listener = nullptr;
  const Clock* clock = nullptr;  // the run's clock; without one, every time read is the epoch

  // A line of file #1, lowercased, that holds a byte above 127.
  void indexedHighLine(std::string_view lowered) {
    if (indexed == 0 && lowered.starts_with(kByteOrderMark)) {
      markOnFile1 = true;
      lowered.remove_prefix(kByteOrderMark.size());
      // A hint is not worth a failure: short of memory it is not given.
      try {
        file1AfterMark.assign(lowered);
      } catch (const std::bad_alloc&) {
        markOnFile1 = false;
      }
      if (!holdsHigh(lowered)) return;
    }
    indexedHigh.note(lowered);
  }
  // A line of file #2, lowercased, that holds a byte above 127: whether it still does without
  // a byte-order mark at its start.
  bool lookedUpHighLine(std::string_view lowered) {
    if (lookedUp == 0 && lowered.starts_with(kByteOrderMark)) {
      markOnFile2 = true;
      lowered.remove_prefix(kByteOrderMark.size());
      if (!holdsHigh(lowered)) return false;
    }
    lookedUpHigh.note(lowered);
    return true;
  }
  // A line of file #2, lowercased, written as new.
  void writtenLine(std::string_view lowered) {
    ++written;
    if (lookedUp == 0 && markOnFile2 && !markOnFile1) markMadeNew2 = true;
    if (markOnFile1 && lowered == file1AfterMark) markMadeNew1 = true;
  }
  // That line, where it holds a byte above 127 beside a mark.
  void writtenHighLine(std::string_view lowered) {
    if (lookedUp == 0 && markOnFile2) lowered.remove_prefix(kByteOrderMark.size());
    writtenHigh.note(lowered);
  }
  static bool holdsHigh(std::string_view text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
  }

  // The time now on the run's clock.
  Clock::TimePoint now() const { return clock != nullptr ? clock->now() : Clock::TimePoint{}; }
  void beginPhase(Phase which, std::int64_t bytesTotal) {
    phase = PhaseState{which, 0, bytesTotal, 0, now(), which == Phase::lookup ? &spread : nullptr};
    if (which == Phase::lookup) onDisk.bytesTotal.store(bytesTotal);
    if (listener != nullptr) listener->progressed(phase);
  }
  // One line done, the file read up to bytesDone.
  void lineDone(std::int64_t bytesDone) {
    ++phase.lines;
    phase.bytesDone = bytesDone;
    if (listener != nullptr) listener->progressed(phase);
  }
  // A line of file #1 put into bucket (see bucketIndexOf) with lineBytes bytes.
  void lineIndexed(std::size_t bucket, std::size_t lineBytes) {
    ++indexed;
    spread.noteIndexed(bucket, lineBytes);
  }
  // A line of file #2 looked up in bucket (counted in lookedUp), file #2 read up to bytesDone:
  // for the status row and for what a signal's note says of the lookup's reach.
  void lineLookedUp(std::int64_t bytesDone, std::size_t bucket) {
    spread.noteLookup(bucket);
    onDisk.noteReach(lookedUp, written, bytesDone);
    lineDone(bytesDone);
  }
  // The phase is over, by its end or by the end of the run.
  void endPhase() {
    if (phase.phase == Phase::none) return;
    phase.phase = Phase::none;
    if (listener != nullptr) listener->progressed(phase);
  }
};

}  // namespace lofra
