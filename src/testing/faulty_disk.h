// Tests only: a disk that passes every call through to the real file system but fails the calls
// a test names, so that the open-file table meets the refusals of a full, read-only or crowded
// file system without root. The real calls' own retries (after a signal, on a descriptor made
// non-blocking) lie below this seam: a fault given here is what those loops hand up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace lofra::testing {

// The calls of the Disk, as a fault names them.
enum class DiskCall {
  openFile,
  openCreating,
  readSome,
  readAt,
  writeAll,
  writeAllAt,
  mapForReading,
  seek,
  identify,
  inspect,
  setPermissions,
  duplicate,
  renameFile,
  mayWrite,
  spareDescriptor,
  observe,
  kindOf,
  removeFile,
  listDirectory,
  findEntry,
  lockDirectory,
  closeFile,
};

// One call to fail.
struct DiskFault {
  DiskCall call;
  int error = 0;  // the errno it gives (for kindOf: none, it cannot fail)
  // Only the nth call that the fault matches, by kind and path (1: the first); 0: every one.
  int nth = 0;
  const char* path = nullptr;  // only a call on a file whose path ends so; nullptr: any file
  long putFirst = -1;          // a write: the bytes that do go out before the error (-1: none)
};

class FaultyDisk final : public Disk {
 public:
  // Fails the calls the fault names from now on; a later fault of the same call replaces it.
  void fail(DiskFault fault);
  // Fails nothing from now on.
  void heal() { faults_.clear(); }
  // What runs once a mapping is made, before it is handed back (a racer that cuts the file).
  void afterMapping(std::function<void()> hook) { afterMapping_ = std::move(hook); }
  // The calls of that kind made so far, failed ones included.
  int count(DiskCall call) const { return counts_[static_cast<std::size_t>(call)]; }
  // The number of kinds of call, for a sweep over all of them.
  static constexpr std::size_t kCalls = static_cast<std::size_t>(DiskCall::closeFile) + 1;

  int openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach) override;
  int openCreating(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach,
                   bool exclusive, mode_t permissions) override;
  Transfer readSome(int fd, void* buffer, std::size_t size) override;
  Transfer readAt(int fd, void* buffer, std::size_t size, off_t at) override;
  Transfer writeAll(int fd, const void* bytes, std::size_t size) override;
  Transfer writeAllAt(int fd, const void* bytes, std::size_t size, off_t at) override;
  int mapForReading(int fd, std::size_t size, Mapping& out) override;
  Seek seek(int fd, off_t offset, int whence) override;
  int identify(int fd, FileIdentity& out) override;
  int inspect(const std::string& path, FileIdentity& out, bool followLink) override;
  int setPermissions(int fd, mode_t permissions) override;
  int duplicate(int fd, FileHandle& out) override;
  int renameFile(const std::string& from, const std::string& to) override;
  int mayWrite(const std::string& path) override;
  int spareDescriptor(FileHandle& out) override;
  int observe(int fd, FileSeen& out) override;
  posix::FileKind kindOf(int fd) override;
  int removeFile(const std::string& path) override;
  int listDirectory(const std::string& path,
                    const std::function<void(std::string_view)>& each) override;
  int findEntry(const std::string& path) override;
  int lockDirectory(const std::string& path, FileHandle& out) override;
  int closeFile(FileHandle& handle) override;

 private:
  // The fault that this call (counted here) meets, or nullptr.
  const DiskFault* meets(DiskCall call, const std::string& path);
  const DiskFault* meetsOn(DiskCall call, int fd);
  int opened(int error, const std::string& path, const FileHandle& out);

  // A fault, and how many calls it has matched so far.
  struct Armed {
    DiskFault fault;
    int matched = 0;
  };

  SystemDisk real_;
  std::vector<Armed> faults_;
  int counts_[kCalls] = {};
  std::map<int, std::string> paths_;  // the path each open descriptor was opened by
  std::function<void()> afterMapping_;
};

}  // namespace lofra::testing
