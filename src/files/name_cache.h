// The names given to the open-file table, each prepared once, with what the table knows of the
// file under it: the size it was left at when written, and the file the table made there.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_name.h"
#include "platform/disk.h"

namespace lofra {

// A name given before, prepared once (the current directory is the table's for good), and the
// size its file was left at when the table wrote it.
struct NameEntry {
  std::string given;  // empty: a free slot (an empty name is refused, never noted)
  PreparedName prepared;
  off_t writtenSize = -1;
  // The file this table created under the name: every later open of a work file must find
  // that very file there, whatever the name holds by then.
  FileIdentity made;
  bool madeHere = false;
  // An append has opened that file: lines went into it after its creation.
  bool appended = false;
  // A descriptor of that file, held while the table keeps it as its own: the file's inode
  // cannot be freed meanwhile, so no new file can take its number, and its device and inode
  // name it alone. Nothing is read or written through it.
  FileHandle pin;
};

// A fixed number of names: a run names few files, and once every slot is taken a further name
// is prepared at each opening.
class NameCache {
 public:
  // Prepares given into name against the current directory cwd; its checks are made once, when
  // it is first given. entry is where the name is noted, or nullptr (not noted: refused, or no
  // slot left). 0, or the error number the name is refused with (and the rule's words in
  // refusal, where given).
  int prepare(std::string_view given, const std::optional<std::string>& cwd, PreparedName& name,
              NameEntry*& entry, std::string* refusal = nullptr);

 private:
  NameEntry* slotFor(std::string_view given);

  static constexpr std::size_t kSlots = 64;
  std::array<NameEntry, kSlots> slots_;
};

}  // namespace lofra
