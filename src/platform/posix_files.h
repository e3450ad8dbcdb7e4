// The file system and the standard streams as the program needs them: thin wrappers over the
// POSIX calls that give back errno instead of throwing, the one read loop and the one write loop
// (on after signals, waiting where a shared descriptor was made non-blocking) that the files,
// the keys, the stream output and the terminal all use, the directory lock, and the listing of a
// directory. The open-file table reaches the file calls through the Disk of disk.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lofra {

// An owned file descriptor, closed when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The descriptor, -1 when none is held.
  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Closes now; 0, or the errno of close(2). The handle is empty afterwards either way.
  int close();

 private:
  int fd_ = -1;
};

// A read-only mapping of a file's first bytes, unmapped when it goes.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping() { reset(); }
  Mapping(Mapping&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // The mapped bytes (nullptr when none) and how many there are.
  const unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Unmaps now; the mapping is empty afterwards.
  void reset();
  // Takes over a mapping made by mmap(2).
  void adopt(void* bytes, std::size_t size);

 private:
  const unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// The one way a file is opened.
enum class OpenMode { readOnly, writeOnly, readWrite };

// What an open may do besides opening: follow a symbolic link that the last level names, and
// wait for the other end of a FIFO. A name the user typed is followed; the program's own files
// are not reached through a link.
struct OpenReach {
  bool followLastLink = true;
  bool mayWait = true;
  // Reads leave the access time as it is, where the owner may ask that (else they update it).
  bool keepAccessTime = false;
};

// Who an open handle (or a name) is: its file's device and inode (on Windows, the volume's serial
// number and the file's id on it), its number of names, what kind of entry it is, its size at
// that moment, and its permission bits (st_mode's; on Windows 0666, or 0444 read-only).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t inodeHigh = 0;  // the upper half of a 128-bit file id (ReFS); 0 elsewhere
  std::uint32_t links = 0;
  bool regular = false;
  bool directory = false;
  bool link = false;  // a symbolic link (on Windows, any reparse point), not what it leads to
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && inodeHigh == other.inodeHigh;
  }
};

// The outcome of a read or write: the bytes moved, and the errno that stopped it (0 if none).
struct Transfer {
  std::size_t bytes = 0;
  int error = 0;
};

// The outcome of a seek: the new offset, and the errno (0 if none).
struct Seek {
  off_t offset = 0;
  int error = 0;
};

// What a file's descriptor shows of its contents' history: its size, and the times of its last
// change of data (modification) and of its inode (change). Two that differ tell that the file was
// written, cut or replaced in between.
struct FileSeen {
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t changed = 0;
  bool operator==(const FileSeen&) const = default;
};

namespace posix {

// Opens the path exactly as given (no creation); 0 or errno.
int openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach = {});
// Opens the path, creating it as an ordinary empty file when absent, with the permission bits
// given (less the umask); 0 or errno. Exclusive: only a file this call creates is opened (EEXIST
// otherwise, whatever the name is: a file, a link, a FIFO).
int openCreating(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach = {},
                 bool exclusive = false, mode_t permissions = 0666);
// One read(2) of up to size bytes, waiting for the first; 0 bytes and no error is the end of the
// file. A call that a signal interrupts goes on, and a descriptor that someone who shares it
// made non-blocking waits as a blocking one would; so do the writes below.
Transfer readSome(int fd, void* buffer, std::size_t size);
// What an open handle names: an ordinary file (also when it cannot be told), a directory, or
// something whose reads may wait for a writer (a pipe, a FIFO, a device).
enum class FileKind { regular, directory, mayWait };
FileKind kindOf(int fd);
// The identity of an open handle (statx(2), else fstat(2)); 0 or errno.
int identify(int fd, FileIdentity& out);
// The identity of what a name is, without opening it (so nothing waits): the link itself, or
// with followLink what it leads to; 0 or errno.
int inspect(const std::string& path, FileIdentity& out, bool followLink);
// Sets the permission bits of an open handle (fchmod(2)); 0 or errno.
int setPermissions(int fd, mode_t permissions);
// A second descriptor of the same open file (close-on-exec); 0 or errno. Held, it keeps the file's
// inode, and so its number, from going to a new file while the run lasts.
int duplicate(int fd, FileHandle& out);
// Gives the file at from the name to, in place of whatever to named (rename(2)); 0 or errno.
// Nothing is written through the file to named: it only loses that name.
int renameFile(const std::string& from, const std::string& to);
// Whether this process may write the file of that name (faccessat(2), effective ids); 0 or errno.
int mayWrite(const std::string& path);
// A descriptor taken and held (a duplicate of standard input), so that the next open has one
// for sure once it is closed; 0 or errno.
int spareDescriptor(FileHandle& out);
// The size and times of an open handle's file (statx(2), else fstat(2)); 0 or errno.
int observe(int fd, FileSeen& out);
// One pread(2) of up to size bytes from offset at.
Transfer readAt(int fd, void* buffer, std::size_t size, off_t at);
// Writes all bytes, going on after partial writes; fewer bytes than asked means it stopped at
// the errno given. Async-signal-safe: the terminal's signal handlers write with it.
Transfer writeAll(int fd, const void* bytes, std::size_t size);
// As much of bytes as goes out without waiting: the descriptor is made non-blocking for the
// call and put back after it. Async-signal-safe, for a terminal that may no longer be read.
Transfer writeWithoutWaiting(int fd, const void* bytes, std::size_t size);
// writeAll with pwrite(2) from offset at: the handle's own offset stays where it is.
Transfer writeAllAt(int fd, const void* bytes, std::size_t size, off_t at);
// Maps the first size bytes of the file open on fd for reading (shared, read-only); 0 or
// errno. A read of the mapping where the file has since been cut shorter raises SIGBUS: see
// bus_guard.h.
int mapForReading(int fd, std::size_t size, Mapping& out);
// Moves the file offset (whence as for lseek(2)).
Seek seek(int fd, off_t offset, int whence);
// Opens the directory at path and takes an exclusive advisory lock (flock) on it without
// waiting; 0, EWOULDBLOCK when another process holds it, or the errno of the open or the lock.
// The lock lasts while out is open, and the kernel drops it when the process ends.
int lockDirectory(const std::string& path, FileHandle& out);
// Deletes the file; 0 or errno.
int removeFile(const std::string& path);
// Hands each the name of every entry of the directory at path, "." and ".." included, in the
// order the file system lists them; 0, or the errno of a directory that cannot be opened (an
// entry that cannot be read ends the listing there).
int listDirectory(const std::string& path, const std::function<void(std::string_view)>& each);
// 0 when path names an entry, a link included whether or not it leads anywhere
// (fstatat(2), the link itself); else errno.
int findEntry(const std::string& path);
// The current directory, or nullopt when it cannot be learned.
std::optional<std::string> currentDirectory();

// The process's limit on its address space (RLIMIT_AS) in bytes, nullopt where it has none.
std::optional<std::uint64_t> addressSpaceLimit();

}  // namespace posix

}  // namespace lofra
