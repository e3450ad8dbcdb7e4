// Names as the user types them, found on a file system that tells letter case apart: a level
// that is not there as typed is the entry of its directory that differs from it only in the case
// of A-Z.
#pragma once

#include <string>

#include "platform/disk.h"

namespace lofra {

// What the lookup by case found for a path.
struct FoundPath {
  std::string path;               // each level as the file system spells it, else as typed
  bool directoryMissing = false;  // a directory level before the last is not there at all
  int listError = 0;              // errno of a directory that could not be listed, 0 if none
};

// Spells path as the file system does: a level that does not exist exactly as typed takes the
// first entry of its directory, in byte order, that equals it apart from the case of A-Z; a level
// with no such entry, and everything behind it, stays as typed.
void findByCase(DirectoryReader& disk, const std::string& path, FoundPath& found);

// Opens an existing file by its path as typed, else, when a level is not there as typed, by the
// spelling findByCase gives (found holds the path tried last); 0 or errno. A directory that
// cannot be listed for want of a descriptor or of memory gives that errno, as the open itself
// would.
int openExisting(Disk& disk, const std::string& path, OpenMode mode, FileHandle& out,
                 FoundPath& found, OpenReach reach = {});

}  // namespace lofra
