// The mappings of the bucket files that the lookup pass keeps from one lookup to the next: each
// lookup still opens its bucket, checks it on the descriptor and closes it, but scans the bytes
// of a mapping made at the bucket's first lookup. A mapping kept costs no read, no copy and no
// look-up of the pages: they are the page cache's own, the ones a read copies from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bus_guard.h"
#include "platform/disk.h"

namespace lofra {

// What the mappings kept may cover together: a file #1 of any size keeps the run's address
// space, and the pages it has mapped, within it.
inline constexpr std::size_t kMappingBudget = std::size_t{256} << 20;

// The pass's mappings, one a file, within a budget of bytes: a mapping that would pass it drops
// the ones used longest ago, and a file larger than the budget is not mapped at all. While it
// keeps any, it holds the guard of their scans (bus_guard.h), which then sets nothing up for
// each lookup.
class KeptMappings {
 public:
  // The room for a mapping of each of the 27 buckets and one more is made at once.
  explicit KeptMappings(std::size_t budget = kMappingBudget) : budget_(budget) {
    kept_.reserve(28);
  }

  // The mapping of the first size bytes of the file open on fd, which its open has checked to
  // be the file identity names: the one kept of that file when it has that size; else one made
  // now through io, in place of the file's older one. nullptr when none is to be had: size is 0
  // or beyond the budget, or the system refused the mapping (the reads serve then).
  const Mapping* mappingOf(FileIo& io, int fd, const FileIdentity& identity, std::size_t size);
  // Drops the file's mapping, as after a cut found while it was read: its next lookup maps it
  // anew.
  void drop(const FileIdentity& identity);
  // Drops every mapping: the pass is over. The budget stays.
  void dropAll();
  // A new budget (0: nothing is mapped); drops every mapping.
  void setBudget(std::size_t budget);

  // The bytes the kept mappings cover.
  std::size_t bytesKept() const { return used_; }

 private:
  struct Kept {
    FileIdentity who;  // the file it maps, as sameFile tells it
    Mapping mapping;
    std::uint64_t lastUse;
  };
  void release(std::size_t index);

  std::vector<Kept> kept_;
  std::optional<GuardHold> hold_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace lofra
