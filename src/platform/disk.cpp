/*
 * Passes file-system calls made through the Disk interface straight on to the functions in posix,
 * with arguments and results unchanged. Closing is the exception: it goes through the handle
 * itself. Since no state is kept here, one shared object serves callers that are given no other
 * disk, and behaviour such as retries belongs in posix, not in these forwarders.
 */
#include "platform/disk.h"

namespace lofra {

int SystemDisk::openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach) {
  return posix::openFile(path, mode, out, reach);
}

// The default of 0666 for permissions stands in Disk's declaration only. Default arguments follow
// the static type, so a call through a Disk reference may leave permissions out, while one on a
// SystemDisk must name them.
int SystemDisk::openCreating(const std::string& path, OpenMode mode, FileHandle& out,
                             OpenReach reach, bool exclusive, mode_t permissions) {
  return posix::openCreating(path, mode, out, reach, exclusive, permissions);
}

Transfer SystemDisk::readSome(int fd, void* buffer, std::size_t size) {
  return posix::readSome(fd, buffer, size);
}

Transfer SystemDisk::readAt(int fd, void* buffer, std::size_t size, off_t at) {
  return posix::readAt(fd, buffer, size, at);
}

Transfer SystemDisk::writeAll(int fd, const void* bytes, std::size_t size) {
  return posix::writeAll(fd, bytes, size);
}

Transfer SystemDisk::writeAllAt(int fd, const void* bytes, std::size_t size, off_t at) {
  return posix::writeAllAt(fd, bytes, size, at);
}

int SystemDisk::mapForReading(int fd, std::size_t size, Mapping& out) {
  return posix::mapForReading(fd, size, out);
}

Seek SystemDisk::seek(int fd, off_t offset, int whence) {
  return posix::seek(fd, offset, whence);
}

int SystemDisk::identify(int fd, FileIdentity& out) {
  return posix::identify(fd, out);
}

int SystemDisk::inspect(const std::string& path, FileIdentity& out, bool followLink) {
  return posix::inspect(path, out, followLink);
}

int SystemDisk::setPermissions(int fd, mode_t permissions) {
  return posix::setPermissions(fd, permissions);
}

int SystemDisk::mayWrite(const std::string& path) {
  return posix::mayWrite(path);
}

int SystemDisk::duplicate(int fd, FileHandle& out) {
  return posix::duplicate(fd, out);
}

int SystemDisk::renameFile(const std::string& from, const std::string& to) {
  return posix::renameFile(from, to);
}

int SystemDisk::spareDescriptor(FileHandle& out) {
  return posix::spareDescriptor(out);
}

int SystemDisk::observe(int fd, FileSeen& out) {
  return posix::observe(fd, out);
}

posix::FileKind SystemDisk::kindOf(int fd) {
  return posix::kindOf(fd);
}

int SystemDisk::removeFile(const std::string& path) {
  return posix::removeFile(path);
}

int SystemDisk::listDirectory(const std::string& path,
                              const std::function<void(std::string_view)>& each) {
  return posix::listDirectory(path, each);
}

int SystemDisk::findEntry(const std::string& path) {
  return posix::findEntry(path);
}

int SystemDisk::lockDirectory(const std::string& path, FileHandle& out) {
  return posix::lockDirectory(path, out);
}

// Takes the owner by reference rather than a bare descriptor, so that the close acts on the
// caller's own handle and not on a number it would still hold.
int SystemDisk::closeFile(FileHandle& handle) {
  return handle.close();
}

// The object is built on the first call, and the language makes that first call sound even when
// threads race to it. Callers borrow the reference and must not delete it.
SystemDisk& systemDisk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace lofra
