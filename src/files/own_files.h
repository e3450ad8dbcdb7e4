// The rules of the program's own files: the bucket files (FileRole::bucket, work files, by their
// exact names) and the output file (FileRole::output). Each is made by the run itself
// (O_CREAT|O_EXCL, no link followed) and never written through an inode it did not create.
// - A work file is held by a descriptor (its entry's pin) for as long as the table keeps it as
//   its own, so that no new file can take its device and inode, and every later open of it (an
//   append, a read) must find that very file on the descriptor. What stands under its name
//   before its creation is taken over only where an earlier run left it (its first line is the
//   mark); a work file that is simply gone is not found at a read and made anew at an append.
// - The output file is made under a name of its own beside its name (the name and ".$$$") and
//   takes its name by a rename at its first block or its close, so that an old file keeps its
//   bytes until then. It takes an old one's name in any letter case and its permission bits,
//   and it is never file #1 or file #2.
// The rules raise their failures with the file's role but without its name: the table adds who
// the file is on the failure's way out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/run_end.h"
#include "files/case_lookup.h"
#include "files/file_name.h"
#include "files/name_cache.h"
#include "files/same_file_guard.h"
#include "platform/disk.h"

namespace lofra {

// One opening of a file of the program's own: what the table hands the rules, and what they
// hand back.
struct OwnOpening {
  FileRole role;  // FileRole::bucket or FileRole::output
  const PreparedName& name;
  NameEntry* entry;         // where the name is noted; nullptr where it is not
  FoundPath& found;         // the path the opening took, by which the table labels the file
  FileHandle& handle;       // the descriptor it opened
  FileIdentity identity{};  // who the file it opened is
  bool madeAnew = false;    // an append found the work file gone, and made it anew
};

// The output file until it takes its name: where it is made, and the name it takes.
struct UnnamedResult {
  std::string path;
  std::string name;
};

// The name the output file is made under until its first block: its own name and ".$$$".
inline constexpr std::string_view kUnnamedResultEnding = ".$$$";

// What the removal of a work file came to: the errno of a removal that failed (0 if none), or a
// file this run did not make under the name, which is left as it is.
struct Removal {
  int error = 0;
  bool foreign = false;
};

class OwnFiles {
 public:
  OwnFiles(Disk& disk, const SameFileGuard& guard) : disk_(disk), guard_(guard) {}

  // The first line by which a file under a work file's name is known as one that an earlier
  // run left, and taken over; any other is refused with 75 and kept (every one without a mark).
  void setWorkFileMark(std::string_view firstLine);
  std::string_view workFileMark() const { return workFileMark_; }

  // Makes a work file anew for writing (access), in place of one an earlier run left.
  void createWork(OwnOpening& opening, OpenMode access, const CallSite& at);
  // Makes the output file for writing under its own name, beside the old one (unnamed says
  // where); an old one's permission bits go to it.
  void createResult(OwnOpening& opening, UnnamedResult& unnamed, const CallSite& at);
  // The output file takes its name; whether it replaced a file that had it.
  bool nameResult(const UnnamedResult& unnamed, FailStep step, const CallSite& at);
  // Opens the work file this table made under the name for reading and writing, for an append;
  // one that is gone (or was never made) is made anew.
  void appendWork(OwnOpening& opening, const CallSite& at);
  // The work files that went after appends had gone into them (so what was appended is lost),
  // each named once, as given.
  std::span<const std::string> lostWorkFiles() const { return lost_; }
  // Opens the work file this table made under the name for reading.
  void readWork(OwnOpening& opening, const CallSite& at);
  // Removes the work file this table made under the name, where the name still holds it
  // (looked at just before), and lets go of it.
  Removal remove(const PreparedName& name, NameEntry* entry);

 private:
  void madeExclusively(OwnOpening& opening, int error, const CallSite& at);
  void makeUnnamed(OwnOpening& opening, const UnnamedResult& unnamed, std::optional<mode_t> oldBits,
                   const CallSite& at);
  void refuseOld(const std::string& path, const FileIdentity& old, FileRole role,
                 const CallSite& at);
  bool takeOverLeftover(const std::string& path, FileIdentity& old, FileRole role, FileHandle& held,
                        const CallSite& at);
  bool leftBehind(const FileHandle& held, const FileIdentity& identity, FileRole role);
  int removeIfStill(const std::string& path, const FileIdentity& who);
  void checkMadeHere(const OwnOpening& opening, FailStep step, const CallSite& at);
  void checkDirectoryThere(FailStep step, const CallSite& at);

  Disk& disk_;
  const SameFileGuard& guard_;
  std::string workFileMark_;
  std::vector<std::string> lost_;
};

}  // namespace lofra
