// The file system as the open-file table reaches it: one interface over the calls of
// posix_files, so that a test can put a disk that fails a chosen call in its place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/posix_files.h"

namespace lofra {

// Each call below is the posix_files call of that name (see there), with its retries after
// signals and its waits on descriptors made non-blocking. The calls come in three parts, each
// for the code that needs it.

// The reads, writes and moves of an open file, as the line reader and the line writer make them.
class FileIo {
 public:
  virtual ~FileIo() = default;

  virtual Transfer readSome(int fd, void* buffer, std::size_t size) = 0;
  virtual Transfer readAt(int fd, void* buffer, std::size_t size, off_t at) = 0;
  virtual Transfer writeAll(int fd, const void* bytes, std::size_t size) = 0;
  virtual Transfer writeAllAt(int fd, const void* bytes, std::size_t size, off_t at) = 0;
  virtual int mapForReading(int fd, std::size_t size, Mapping& out) = 0;
  virtual Seek seek(int fd, off_t offset, int whence) = 0;
};

// A directory's entries, as the lookup by case reads them.
class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  virtual int listDirectory(const std::string& path,
                            const std::function<void(std::string_view)>& each) = 0;
  virtual int findEntry(const std::string& path) = 0;
};

// The whole file system as the open-file table and its rules reach it: the opens, the looks at
// files and names, and the changes to names, over the other two parts.
class Disk : public FileIo, public DirectoryReader {
 public:
  virtual int openFile(const std::string& path, OpenMode mode, FileHandle& out,
                       OpenReach reach) = 0;
  virtual int openCreating(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach,
                           bool exclusive, mode_t permissions = 0666) = 0;
  virtual int identify(int fd, FileIdentity& out) = 0;
  virtual int inspect(const std::string& path, FileIdentity& out, bool followLink) = 0;
  virtual int setPermissions(int fd, mode_t permissions) = 0;
  virtual int duplicate(int fd, FileHandle& out) = 0;
  virtual int renameFile(const std::string& from, const std::string& to) = 0;
  virtual int mayWrite(const std::string& path) = 0;
  virtual int spareDescriptor(FileHandle& out) = 0;
  virtual int observe(int fd, FileSeen& out) = 0;
  virtual posix::FileKind kindOf(int fd) = 0;
  virtual int removeFile(const std::string& path) = 0;
  virtual int lockDirectory(const std::string& path, FileHandle& out) = 0;
  // Closes the handle (FileHandle::close); 0 or errno, the handle empty either way.
  virtual int closeFile(FileHandle& handle) = 0;
};

// The real file system.
class SystemDisk final : public Disk {
 public:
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
};

// The one real disk, which holds no state, for whoever is given no other.
SystemDisk& systemDisk();

}  // namespace lofra
