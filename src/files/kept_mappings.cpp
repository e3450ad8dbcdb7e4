/*
 * Finds a kept mapping by file identity and size, or evicts the least recently used until a new
 * one fits. Each removal keeps used_ equal to the sum of the kept sizes. Returned pointers aim
 * into kept_, so a later call that erases entries can invalidate them.
 */
#include "files/kept_mappings.h"

#include <utility>

namespace lofra {

const Mapping* KeptMappings::mappingOf(FileIo& io, int fd, const FileIdentity& identity,
                                       std::size_t size) {
  ++uses_;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    Kept& kept = kept_[i];
    if (!kept.who.sameFile(identity)) continue;
    if (kept.mapping.size() == size) {
      kept.lastUse = uses_;
      return &kept.mapping;
    }
    // The file has grown or been cut since: mapped again at its new size.
    release(i);
    break;
  }
  if (size == 0 || size > budget_) return nullptr;
  // Ends at the latest with nothing kept, since size alone fits: with 8000 of 10000 used, 4000
  // more drops one entry of 4000.
  while (used_ + size > budget_) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < kept_.size(); ++i) {
      if (kept_[i].lastUse < kept_[oldest].lastUse) oldest = i;
    }
    release(oldest);
  }
  Mapping mapping;
  if (io.mapForReading(fd, size, mapping) != 0) return nullptr;
  used_ += size;
  kept_.push_back({identity, std::move(mapping), uses_});
  if (!hold_) hold_.emplace();
  return &kept_.back().mapping;
}

void KeptMappings::drop(const FileIdentity& identity) {
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].who.sameFile(identity)) {
      release(i);
      return;
    }
  }
}

void KeptMappings::dropAll() {
  kept_.clear();
  used_ = 0;
  hold_.reset();
}

void KeptMappings::setBudget(std::size_t budget) {
  dropAll();
  budget_ = budget;
}

void KeptMappings::release(std::size_t index) {
  // Subtracted first, as the erase destroys this entry or moves the next into its place.
  used_ -= kept_[index].mapping.size();
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace lofra
