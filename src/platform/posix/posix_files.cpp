#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace lofra {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  int result = ::close(fd_);
  fd_ = -1;
  // Linux has released the descriptor even when close reports EINTR; there is nothing to retry.
  return result == 0 || errno == EINTR ? 0 : errno;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = other.bytes_;
    size_ = other.size_;
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void Mapping::reset() {
  if (bytes_ != nullptr) ::munmap(const_cast<unsigned char*>(bytes_), size_);
  bytes_ = nullptr;
  size_ = 0;
}

void Mapping::adopt(void* bytes, std::size_t size) {
  reset();
  bytes_ = static_cast<const unsigned char*>(bytes);
  size_ = size;
}

namespace posix {

std::optional<std::uint64_t> addressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {

int openFlags(OpenMode mode, OpenReach reach) {
  // O_NOCTTY: a terminal named as a file must not become the program's controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY;
  if (!reach.followLastLink) flags |= O_NOFOLLOW;
  if (!reach.mayWait) flags |= O_NONBLOCK;
  if (reach.keepAccessTime) flags |= O_NOATIME;
  switch (mode) {
    case OpenMode::readOnly:
      return flags | O_RDONLY;
    case OpenMode::writeOnly:
      return flags | O_WRONLY;
    case OpenMode::readWrite:
      return flags | O_RDWR;
  }
  return flags;
}

int openWith(const std::string& path, int flags, FileHandle& out, mode_t permissions = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, permissions);  // a FIFO's open may be cut short as it waits
  } while (fd < 0 && errno == EINTR);
  // Only the file's owner may keep its access time; anyone else opens it as usual.
  if (fd < 0 && errno == EPERM && (flags & O_NOATIME) != 0) {
    return openWith(path, flags & ~O_NOATIME, out, permissions);
  }
  if (fd < 0) return errno;
  out = FileHandle(fd);
  return 0;
}

}  // namespace

int openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach) {
  return openWith(path, openFlags(mode, reach), out);
}

int openCreating(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach,
                 bool exclusive, mode_t permissions) {
  return openWith(path, openFlags(mode, reach) | O_CREAT | (exclusive ? O_EXCL : 0), out,
                  permissions);
}

FileKind kindOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) return FileKind::regular;
  return S_ISDIR(info.st_mode) ? FileKind::directory : FileKind::mayWait;
}

namespace {

FileIdentity identityOf(dev_t device, ino_t inode, nlink_t links, mode_t mode, off_t size) {
  return {.device = device,
          .inode = inode,
          .links = static_cast<std::uint32_t>(links),
          .regular = S_ISREG(mode),
          .directory = S_ISDIR(mode),
          .link = S_ISLNK(mode),
          .size = size,
          .mode = mode};
}

// statx is asked for no time: a file's times, once read, are kept fine-grained by the file
// system, so that each later write and read of it changes them and writes its inode back. Where
// statx is refused (a sandbox that knows only the older calls), fstatat answers.
int identityAt(int dirFd, const char* path, int flags, FileIdentity& out) {
  static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8,
                "64-bit file offsets and inodes: build with _FILE_OFFSET_BITS=64");
  struct statx info {};
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE;
  int result;
  do {
    result = ::statx(dirFd, path, flags, kWanted, &info);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    out = identityOf(makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, info.stx_nlink,
                     info.stx_mode, static_cast<off_t>(info.stx_size));
    return 0;
  }
  if (errno != ENOSYS && errno != EPERM) return errno;
  struct stat old {};
  do {
    result = ::fstatat(dirFd, path, &old, flags);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno;
  out = identityOf(old.st_dev, old.st_ino, old.st_nlink, old.st_mode, old.st_size);
  return 0;
}

}  // namespace

int identify(int fd, FileIdentity& out) {
  return identityAt(fd, "", AT_EMPTY_PATH, out);
}

int inspect(const std::string& path, FileIdentity& out, bool followLink) {
  return identityAt(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

int setPermissions(int fd, mode_t permissions) {
  return ::fchmod(fd, permissions) == 0 ? 0 : errno;
}

int mayWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int duplicate(int fd, FileHandle& out) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  out = FileHandle(copy);
  return 0;
}

int renameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Descriptor 0 is always open: the program puts /dev/null there when it starts without one.
int spareDescriptor(FileHandle& out) {
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  out = FileHandle(fd);
  return 0;
}

// Only the files the user names are asked for their times: the program's own are not, so that
// their times stay coarse (see identify).
int observe(int fd, FileSeen& out) {
  struct statx info {};
  constexpr unsigned kWanted = STATX_SIZE | STATX_MTIME | STATX_CTIME;
  int result;
  do {
    result = ::statx(fd, "", AT_EMPTY_PATH, kWanted, &info);
  } while (result != 0 && errno == EINTR);
  auto nanoseconds = [](std::int64_t seconds, std::int64_t part) {
    return seconds * 1'000'000'000 + part;
  };
  if (result == 0) {
    out = {static_cast<off_t>(info.stx_size),
           nanoseconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec),
           nanoseconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec)};
    return 0;
  }
  if (errno != ENOSYS && errno != EPERM) return errno;
  struct stat old {};
  do {
    result = ::fstat(fd, &old);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno;
  out = {old.st_size, nanoseconds(old.st_mtim.tv_sec, old.st_mtim.tv_nsec),
         nanoseconds(old.st_ctim.tv_sec, old.st_ctim.tv_nsec)};
  return 0;
}

namespace {

// A descriptor that someone who shares it made non-blocking: wait as a blocking call would. Only
// poll(2), since writeAll runs inside signal handlers too. False when it cannot be waited for,
// which leaves the call's own errno to the caller.
bool waitedForReady(int fd, int error, short events) {
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

Transfer readSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    const int error = errno;
    if (error != EINTR && !waitedForReady(fd, error, POLLIN)) return {0, error};
  }
}

Transfer readAt(int fd, void* buffer, std::size_t size, off_t at) {
  for (;;) {
    ssize_t got = ::pread(fd, buffer, size, at);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR) return {0, errno};
  }
}

namespace {

// write(2) or, from an offset, pwrite(2), until every byte is out or a call stops it.
Transfer putAll(int fd, const void* bytes, std::size_t size, off_t at) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = at < 0 ? ::write(fd, next + done, size - done)
                         : ::pwrite(fd, next + done, size - done, at + static_cast<off_t>(done));
    if (put < 0) {
      const int error = errno;
      if (error == EINTR || waitedForReady(fd, error, POLLOUT)) continue;
      return {done, error};
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return {done, 0};
}

}  // namespace

Transfer writeAll(int fd, const void* bytes, std::size_t size) {
  return putAll(fd, bytes, size, -1);
}

Transfer writeWithoutWaiting(int fd, const void* bytes, std::size_t size) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return {0, errno};
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const char* next = static_cast<const char*>(bytes);
  Transfer done;
  while (done.bytes < size) {
    const ssize_t put = ::write(fd, next + done.bytes, size - done.bytes);
    if (put > 0) {
      done.bytes += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      done.error = put < 0 ? errno : 0;
      break;
    }
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags);
  return done;
}

Transfer writeAllAt(int fd, const void* bytes, std::size_t size, off_t at) {
  return putAll(fd, bytes, size, at);
}

int mapForReading(int fd, std::size_t size, Mapping& out) {
  void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) return errno;
  out.adopt(bytes, size);
  return 0;
}

Seek seek(int fd, off_t offset, int whence) {
  off_t at = ::lseek(fd, offset, whence);
  if (at < 0) return {0, errno};
  return {at, 0};
}

int lockDirectory(const std::string& path, FileHandle& out) {
  FileHandle directory;
  if (int error = openWith(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, directory)) {
    return error;
  }
  while (::flock(directory.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  out = std::move(directory);
  return 0;
}

int removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> currentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

int listDirectory(const std::string& path, const std::function<void(std::string_view)>& each) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return errno;
  while (const dirent* entry = ::readdir(dir.get())) each(entry->d_name);
  return 0;
}

int findEntry(const std::string& path) {
  struct stat info;
  return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace posix

}  // namespace lofra
