#include "files/name_cache.h"

#include <cstdint>
#include <new>

namespace lofra {

// Open addressing over the slots.
NameEntry* NameCache::slotFor(std::string_view given) {
  // 64-bit FNV-1a on every machine, a 32-bit one too: one byte at a time, so in no byte order.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : given) hash = (hash ^ c) * 1099511628211ull;
  for (std::size_t probe = 0; probe < kSlots; ++probe) {
    NameEntry& entry = slots_[static_cast<std::size_t>((hash + probe) % kSlots)];
    if (entry.given.empty() || entry.given == given) return &entry;
  }
  return nullptr;
}

int NameCache::prepare(std::string_view given, const std::optional<std::string>& cwd,
                       PreparedName& name, NameEntry*& entry, std::string* refusal) {
  entry = given.empty() ? nullptr : slotFor(given);
  if (entry != nullptr && !entry->given.empty()) {
    name.fullName.assign(entry->prepared.fullName);
    name.path.assign(entry->prepared.path);
    return 0;
  }
  const int refused = prepareName(given, cwd, name, refusal);
  if (refused != 0 || entry == nullptr) {
    entry = nullptr;
    return refused;
  }
  try {
    entry->prepared = name;
    entry->given.assign(given);
  } catch (const std::bad_alloc&) {
    entry = nullptr;  // not noted, the name is prepared again next time
  }
  return 0;
}

}  // namespace lofra
