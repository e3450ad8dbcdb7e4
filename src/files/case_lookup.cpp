#include "files/case_lookup.h"

#include <string_view>

#include "base/ascii.h"
#include "platform/error_numbers.h"

namespace lofra {
namespace {

// The entry of directory that equals level apart from case and comes first in byte order;
// listError takes the errno of a directory that cannot be listed.
bool firstMatchByCase(DirectoryReader& disk, const std::string& directory, std::string_view level,
                      std::string& match, int& listError) {
  struct Best {
    std::string_view level;
    std::string& match;
    bool found = false;
  } best{level, match};
  static const std::string kCurrent = ".";
  // One reference captured: the callable fits in std::function's own room, so a listing
  // allocates nothing for it.
  listError =
      disk.listDirectory(directory.empty() ? kCurrent : directory, [&best](std::string_view name) {
        if (!equalApartFromCase(name, best.level)) return;
        if (!best.found || name < std::string_view(best.match)) best.match.assign(name);
        best.found = true;
      });
  return listError == 0 && best.found;
}

}  // namespace

void findByCase(DirectoryReader& disk, const std::string& path, FoundPath& found) {
  found.path.clear();
  found.directoryMissing = false;
  found.listError = 0;
  std::size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    found.path = "/";
    start = 1;
  }
  bool lost = false;  // once a level is not there, the rest cannot be looked up
  std::string match;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view level(path.data() + start, end - start);
    bool last = end == path.size();
    if (lost || level.empty() || level == "." || level == "..") {
      found.path.append(level);
    } else {
      std::size_t directoryEnd = found.path.size();
      found.path.append(level);
      int state = disk.findEntry(found.path);
      if (state != 0) {
        found.path.resize(directoryEnd);
        if (firstMatchByCase(disk, found.path, level, match, found.listError)) {
          found.path.append(match);
        } else {
          found.path.append(level);
          lost = true;
          found.directoryMissing = !last && (state == ENOENT || state == ENOTDIR);
        }
      }
    }
    if (!last) found.path.push_back('/');
    start = end + 1;
  }
}

int openExisting(Disk& disk, const std::string& path, OpenMode mode, FileHandle& out,
                 FoundPath& found, OpenReach reach) {
  found.path.assign(path);
  found.directoryMissing = false;
  found.listError = 0;
  int error = disk.openFile(path, mode, out, reach);
  if (error != ENOENT) return error;
  findByCase(disk, path, found);
  // Out of descriptors or of memory, the open of the file itself would have failed the same way.
  if (found.listError == EMFILE || found.listError == ENFILE || found.listError == ENOMEM) {
    return found.listError;
  }
  if (found.path == path) return error;
  return disk.openFile(found.path, mode, out, reach);
}

}  // namespace lofra
