// The file calls of posix_files.h on Windows: each descriptor is a C library descriptor over a
// handle that CreateFileW opened, and every call works on the handle itself, so that no text
// translation and no C library buffer comes between the program and the file.
#include "platform/posix_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>

#include "platform/error_numbers.h"
#include "platform/windows/system_error.h"

namespace lofra {

using windows::handleOf;
using windows::lastErrno;
using windows::wide;

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::_close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  const int result = ::_close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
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
  if (bytes_ != nullptr) ::UnmapViewOfFile(bytes_);
  bytes_ = nullptr;
  size_ = 0;
}

void Mapping::adopt(void* bytes, std::size_t size) {
  reset();
  bytes_ = static_cast<const unsigned char*>(bytes);
  size_ = size;
}

namespace posix {
namespace {

// Other programs may read, write, rename and delete a file while lofra has it open, as they
// may on Linux; a file deleted while open loses its name at once where the system can do that.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD accessFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::readOnly:
      return GENERIC_READ;
    case OpenMode::writeOnly:
      return GENERIC_WRITE;
    case OpenMode::readWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// Hands the handle to the C library as a descriptor (binary, no translation); 0 or errno.
int adopt(HANDLE handle, FileHandle& out, int flags = _O_BINARY) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  out = FileHandle(fd);
  return 0;
}

bool isReparsePoint(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link named as the last level, where links are not followed, is refused as open(2) refuses
// it with O_NOFOLLOW: the reparse point itself is opened, looked at, and closed.
int openWith(const std::string& path, OpenMode mode, DWORD disposition, DWORD attributes,
             OpenReach reach, FileHandle& out) {
  const std::wstring name = wide(path);
  DWORD flags = attributes;
  if (!reach.followLastLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      ::CreateFileW(name.c_str(), accessFor(mode), kShareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A directory is refused as open(2) refuses to write one, whatever the mode was.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
    return windows::errnoFor(error);
  }
  if (!reach.followLastLink && isReparsePoint(handle)) {
    ::CloseHandle(handle);
    return ELOOP;
  }
  return adopt(handle, out);
}

}  // namespace

int openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach) {
  return openWith(path, mode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, reach, out);
}

int openCreating(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach,
                 bool exclusive, mode_t permissions) {
  // A file made without write permission for its owner is made read-only, as Windows has it.
  const DWORD attributes =
      (permissions & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return openWith(path, mode, exclusive ? CREATE_NEW : OPEN_ALWAYS, attributes, reach, out);
}

FileKind kindOf(int fd) {
  HANDLE handle = handleOf(fd);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) return FileKind::mayWait;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileKind::directory;
  }
  return FileKind::regular;
}

namespace {

std::int64_t joined(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

}  // namespace

// A file's identity is its volume's serial number and its id on that volume: the 128-bit id of
// FILE_ID_INFO where the system gives it (ReFS needs all of it), else the 64-bit file index.
// A pipe or a device has neither: it is no ordinary file, with one name.
int identify(int fd, FileIdentity& out) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    out = {.links = 1};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) return lastErrno();
  const DWORD attributes = info.dwFileAttributes;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out = {.device = info.dwVolumeSerialNumber,
         .inode = static_cast<std::uint64_t>(joined(info.nFileIndexHigh, info.nFileIndexLow)),
         .links = info.nNumberOfLinks,
         .regular = !directory && !link,
         .directory = directory,
         .link = link,
         .size = joined(info.nFileSizeHigh, info.nFileSizeLow),
         .mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u};
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.FileId.Identifier);
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    out.device = id.VolumeSerialNumber;
    out.inode = halves[0];
    out.inodeHigh = halves[1];
  }
  return 0;
}

// The name is opened for its attributes only, which reads nothing and waits for nothing.
int inspect(const std::string& path, FileIdentity& out, bool followLink) {
  const std::wstring name = wide(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  FileHandle held;
  if (const int error = adopt(handle, held)) return error;
  return identify(held.fd(), out);
}

int setPermissions(int fd, mode_t permissions) {
  HANDLE handle = handleOf(fd);
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    return lastErrno();
  }
  if ((permissions & 0200) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0
             ? 0
             : lastErrno();
}

// A read-only file, or one in a read-only directory entry, cannot be written.
int mayWrite(const std::string& path) {
  const std::wstring name = wide(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastErrno();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? EACCES : 0;
}

int duplicate(int fd, FileHandle& out) {
  HANDLE copy = nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (::DuplicateHandle(self, handleOf(fd), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return lastErrno();
  }
  return adopt(copy, out);
}

int renameFile(const std::string& from, const std::string& to) {
  const std::wstring source = wide(from);
  const std::wstring target = wide(to);
  return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0
             ? 0
             : lastErrno();
}

int spareDescriptor(FileHandle& out) {
  HANDLE handle = ::CreateFileW(L"NUL", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  return adopt(handle, out);
}

// A file's times in 100-nanosecond steps since 1601, as nanoseconds: only their changes count.
int observe(int fd, FileSeen& out) {
  HANDLE handle = handleOf(fd);
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
      ::GetFileSizeEx(handle, &size) == 0) {
    return lastErrno();
  }
  out = {.size = size.QuadPart,
         .modified = basic.LastWriteTime.QuadPart * 100,
         .changed = basic.ChangeTime.QuadPart * 100};
  return 0;
}

namespace {

// At most this many bytes in one call: the calls count in 32 bits.
constexpr std::size_t kMostInOneCall = 1u << 30;

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return where;
}

// A read at an offset moves a synchronous handle's own offset; it is put back, as pread(2)
// leaves it.
class OffsetKept {
 public:
  explicit OffsetKept(HANDLE handle) : handle_(handle) {
    kept_ = ::SetFilePointerEx(handle_, LARGE_INTEGER{}, &where_, FILE_CURRENT) != 0;
  }
  ~OffsetKept() {
    if (kept_) ::SetFilePointerEx(handle_, where_, nullptr, FILE_BEGIN);
  }
  OffsetKept(const OffsetKept&) = delete;
  OffsetKept& operator=(const OffsetKept&) = delete;

 private:
  HANDLE handle_;
  LARGE_INTEGER where_{};
  bool kept_ = false;
};

// ReadFile's end of a file, a pipe whose writer went, or a console's end of input is the end of
// the data, as read(2) returns 0 there.
bool isEndOfData(DWORD error) {
  return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

}  // namespace

Transfer readSome(int fd, void* buffer, std::size_t size) {
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(size < kMostInOneCall ? size : kMostInOneCall);
  if (::ReadFile(handleOf(fd), buffer, asked, &got, nullptr) != 0) return {got, 0};
  const DWORD error = ::GetLastError();
  if (isEndOfData(error)) return {0, 0};
  return {0, windows::errnoFor(error)};
}

Transfer readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  if (offset < 0) return {0, EINVAL};
  HANDLE handle = handleOf(fd);
  OffsetKept kept(handle);
  OVERLAPPED where = at(offset);
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(size < kMostInOneCall ? size : kMostInOneCall);
  if (::ReadFile(handle, buffer, asked, &got, &where) != 0) return {got, 0};
  const DWORD error = ::GetLastError();
  if (isEndOfData(error)) return {0, 0};
  return {0, windows::errnoFor(error)};
}

namespace {

Transfer putAll(int fd, const void* bytes, std::size_t size, std::int64_t offset) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return {0, EBADF};
  std::unique_ptr<OffsetKept> kept;
  if (offset >= 0) kept = std::make_unique<OffsetKept>(handle);
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const auto asked = static_cast<DWORD>(left < kMostInOneCall ? left : kMostInOneCall);
    DWORD put = 0;
    OVERLAPPED where = at(offset + static_cast<std::int64_t>(done));
    if (::WriteFile(handle, next + done, asked, &put, offset >= 0 ? &where : nullptr) == 0) {
      return {done, lastErrno()};
    }
    if (put == 0) break;
    done += put;
  }
  return {done, 0};
}

}  // namespace

Transfer writeAll(int fd, const void* bytes, std::size_t size) {
  return putAll(fd, bytes, size, -1);
}

// A console or a pipe's write does not wait on a reader that went away: it fails at once.
Transfer writeWithoutWaiting(int fd, const void* bytes, std::size_t size) {
  return putAll(fd, bytes, size, -1);
}

Transfer writeAllAt(int fd, const void* bytes, std::size_t size, off_t offset) {
  if (offset < 0) return {0, EINVAL};
  return putAll(fd, bytes, size, offset);
}

// A file that is mapped cannot be cut shorter on Windows (SetEndOfFile fails with
// ERROR_USER_MAPPED_FILE): the mapping's bytes stay readable while it lasts.
int mapForReading(int fd, std::size_t size, Mapping& out) {
  HANDLE section = ::CreateFileMappingW(handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return lastErrno();
  void* bytes = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  const int error = bytes == nullptr ? lastErrno() : 0;
  ::CloseHandle(section);  // the view keeps the section
  if (error != 0) return error;
  out.adopt(bytes, size);
  return 0;
}

Seek seek(int fd, off_t offset, int whence) {
  DWORD method = FILE_BEGIN;
  if (whence == SEEK_CUR) method = FILE_CURRENT;
  if (whence == SEEK_END) method = FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER now{};
  if (::SetFilePointerEx(handleOf(fd), distance, &now, method) == 0) return {0, lastErrno()};
  return {now.QuadPart, 0};
}

// The directory is opened with write access and without sharing it for writing: a second run's
// same open fails with a sharing violation, while listing the directory and making and removing
// files in it stay free for everyone. The system closes the handle, and so drops the lock, when
// the process ends.
int lockDirectory(const std::string& path, FileHandle& out) {
  const std::wstring name = wide(path);
  HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_DATA,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : windows::errnoFor(error);
  }
  return adopt(handle, out);
}

// FileDispositionInfoEx, which the SDK names only for Windows 10 1607 and later.
constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The name goes at once, as unlink(2) takes it, where the file system can do that (POSIX
// semantics); elsewhere it goes when the last handle to the file closes.
int removeFile(const std::string& path) {
  const std::wstring name = wide(path);
  HANDLE handle = ::CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  FILE_DISPOSITION_INFO_EX posix{};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  int error = 0;
  if (::SetFileInformationByHandle(handle, kDispositionEx, &posix, sizeof posix) == 0) {
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain) == 0) {
      error = lastErrno();
    }
  }
  ::CloseHandle(handle);
  return error;
}

// The current directory of the current drive, as the program's names have it: the drive left
// off (a name's C: is the current drive) and the levels separated by '/'.
std::optional<std::string> currentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buffer(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
  if (length == 0 || length >= size) return std::nullopt;
  buffer.resize(length);
  std::string path = windows::narrow(buffer);
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

// Windows sets a process no limit on its address space as RLIMIT_AS does.
std::optional<std::uint64_t> addressSpaceLimit() {
  return std::nullopt;
}

namespace {

struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};

}  // namespace

int listDirectory(const std::string& path, const std::function<void(std::string_view)>& each) {
  std::wstring pattern = wide(path);
  if (pattern.empty()) return ENOENT;
  if (pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  HANDLE first = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : windows::errnoFor(error);
  }
  std::unique_ptr<void, FindCloser> find(first);
  do {
    each(windows::narrow(entry.cFileName));
  } while (::FindNextFileW(first, &entry) != 0);
  return 0;
}

int findEntry(const std::string& path) {
  const std::wstring name = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return ::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) != 0 ? 0 : lastErrno();
}

}  // namespace posix

}  // namespace lofra
