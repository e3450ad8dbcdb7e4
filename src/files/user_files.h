// The rules of the files the user names: found as a typed name is (a level not there as typed
// is looked up without regard to the case of A-Z), opened as the platform opens them. The rules
// raise their failures with the file's role but without its name: the table adds who the file
// is on the failure's way out.
#pragma once

#include "base/failure.h"
#include "base/run_end.h"
#include "files/case_lookup.h"
#include "files/file_name.h"
#include "files/same_file_guard.h"
#include "platform/disk.h"

namespace lofra {

// One opening of a file of the user's: what the table hands the rules, and what they hand back.
struct UserOpening {
  FileRole role;
  const PreparedName& name;
  FoundPath& found;         // the path the opening took, by which the table labels the file
  FileHandle& handle;       // the descriptor it opened
  FileIdentity identity{};  // who the file is (an append's, and a regular file's read)
  bool identified = false;
  posix::FileKind kind = posix::FileKind::regular;  // what a read opened
};

// Opens the file for reading from its first byte. A regular file is learned (its size, for the
// share of it done, and who it is, which the guard keeps for file #1 and file #2); a directory,
// which the system opens for reading, is refused with 75 before it can cost the output file.
void openUsersForReading(Disk& disk, SameFileGuard& guard, UserOpening& opening,
                         const CallSite& at);
// Opens the file for reading and writing, for an append, made where it is absent; a FIFO's open
// waits for its reader. The same file open in the table under another name raises 55.
void openUsersForAppend(Disk& disk, const SameFileGuard& guard, UserOpening& opening,
                        const CallSite& at);

}  // namespace lofra
