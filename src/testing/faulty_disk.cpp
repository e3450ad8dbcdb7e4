/*
 * Counts disk calls and makes chosen ones fail with a given errno. An operation asks meets, or
 * meetsOn when it has only a descriptor, whether an armed fault applies; without one, the call
 * goes through to real_. A faulted write may still put out some bytes, and a faulted close still
 * closes. Successful opens enter the descriptor's path in paths_ and closeFile takes it out, so a
 * fault given by path also reaches later reads and writes.
 */
#include "testing/faulty_disk.h"

#include <algorithm>

namespace lofra::testing {

void FaultyDisk::fail(DiskFault fault) {
  std::erase_if(faults_, [&](const Armed& armed) { return armed.fault.call == fault.call; });
  // The new entry starts with matched at 0, so its nth counts from here, while counts_ runs on.
  faults_.push_back({std::move(fault)});
}

// The pointer handed back leads into faults_, so it holds only until the next fail or heal.
const DiskFault* FaultyDisk::meets(DiskCall call, const std::string& path) {
  ++counts_[static_cast<std::size_t>(call)];
  for (Armed& armed : faults_) {
    const DiskFault& fault = armed.fault;
    if (fault.call != call) continue;
    if (fault.path != nullptr && !path.ends_with(fault.path)) continue;
    // Counts only calls that passed both tests above. With nth 2 and path ".tmp", opening a.tmp, b
    // and c.tmp takes matched to 1, leaves it there, then makes it 2: c.tmp fails, and later
    // matches pass again.
    ++armed.matched;
    if (fault.nth == 0 || fault.nth == armed.matched) return &fault;
  }
  return nullptr;
}

// A descriptor that is not in paths_ goes by the empty path: it can meet a fault without a path,
// but not one that names a non-empty ending.
const DiskFault* FaultyDisk::meetsOn(DiskCall call, int fd) {
  const auto known = paths_.find(fd);
  return meets(call, known == paths_.end() ? std::string() : known->second);
}

int FaultyDisk::opened(int error, const std::string& path, const FileHandle& out) {
  // Assigns rather than inserts, because the system hands out closed descriptor numbers again and
  // the new path must replace an old entry.
  if (error == 0) paths_[out.fd()] = path;
  return error;
}

int FaultyDisk::openFile(const std::string& path, OpenMode mode, FileHandle& out, OpenReach reach) {
  if (const DiskFault* fault = meets(DiskCall::openFile, path)) return fault->error;
  return opened(real_.openFile(path, mode, out, reach), path, out);
}

int FaultyDisk::openCreating(const std::string& path, OpenMode mode, FileHandle& out,
                             OpenReach reach, bool exclusive, mode_t permissions) {
  if (const DiskFault* fault = meets(DiskCall::openCreating, path)) return fault->error;
  return opened(real_.openCreating(path, mode, out, reach, exclusive, permissions), path, out);
}

Transfer FaultyDisk::readSome(int fd, void* buffer, std::size_t size) {
  if (const DiskFault* fault = meetsOn(DiskCall::readSome, fd)) return {0, fault->error};
  return real_.readSome(fd, buffer, size);
}

Transfer FaultyDisk::readAt(int fd, void* buffer, std::size_t size, off_t at) {
  if (const DiskFault* fault = meetsOn(DiskCall::readAt, fd)) return {0, fault->error};
  return real_.readAt(fd, buffer, size, at);
}

Transfer FaultyDisk::writeAll(int fd, const void* bytes, std::size_t size) {
  const DiskFault* fault = meetsOn(DiskCall::writeAll, fd);
  if (fault == nullptr) return real_.writeAll(fd, bytes, size);
  // Has to come before the conversion below: -1 as a size_t is the largest value, and min would
  // then let the whole buffer out.
  if (fault->putFirst <= 0) return {0, fault->error};
  // With putFirst 3 and 10 bytes, 3 are written and the result is 3 with the fault's errno; with 2
  // bytes both go out and the error is still given.
  const Transfer put = real_.writeAll(fd, bytes, std::min<std::size_t>(fault->putFirst, size));
  return {put.bytes, put.error != 0 ? put.error : fault->error};
}

Transfer FaultyDisk::writeAllAt(int fd, const void* bytes, std::size_t size, off_t at) {
  const DiskFault* fault = meetsOn(DiskCall::writeAllAt, fd);
  if (fault == nullptr) return real_.writeAllAt(fd, bytes, size, at);
  if (fault->putFirst <= 0) return {0, fault->error};
  const Transfer put =
      real_.writeAllAt(fd, bytes, std::min<std::size_t>(fault->putFirst, size), at);
  return {put.bytes, put.error != 0 ? put.error : fault->error};
}

int FaultyDisk::mapForReading(int fd, std::size_t size, Mapping& out) {
  if (const DiskFault* fault = meetsOn(DiskCall::mapForReading, fd)) return fault->error;
  const int error = real_.mapForReading(fd, size, out);
  // The hook stays set, so it runs again after each later mapping that succeeds.
  if (error == 0 && afterMapping_) afterMapping_();
  return error;
}

Seek FaultyDisk::seek(int fd, off_t offset, int whence) {
  if (const DiskFault* fault = meetsOn(DiskCall::seek, fd)) return {0, fault->error};
  return real_.seek(fd, offset, whence);
}

int FaultyDisk::identify(int fd, FileIdentity& out) {
  if (const DiskFault* fault = meetsOn(DiskCall::identify, fd)) return fault->error;
  return real_.identify(fd, out);
}

int FaultyDisk::inspect(const std::string& path, FileIdentity& out, bool followLink) {
  if (const DiskFault* fault = meets(DiskCall::inspect, path)) return fault->error;
  return real_.inspect(path, out, followLink);
}

int FaultyDisk::setPermissions(int fd, mode_t permissions) {
  if (const DiskFault* fault = meetsOn(DiskCall::setPermissions, fd)) return fault->error;
  return real_.setPermissions(fd, permissions);
}

int FaultyDisk::mayWrite(const std::string& path) {
  if (const DiskFault* fault = meets(DiskCall::mayWrite, path)) return fault->error;
  return real_.mayWrite(path);
}

int FaultyDisk::duplicate(int fd, FileHandle& out) {
  if (const DiskFault* fault = meetsOn(DiskCall::duplicate, fd)) return fault->error;
  return real_.duplicate(fd, out);
}

int FaultyDisk::renameFile(const std::string& from, const std::string& to) {
  // The fault's path is held against the new name. A rename leaves paths_ alone, so a descriptor
  // opened under the old name still matches by that one.
  if (const DiskFault* fault = meets(DiskCall::renameFile, to)) return fault->error;
  return real_.renameFile(from, to);
}

int FaultyDisk::spareDescriptor(FileHandle& out) {
  if (const DiskFault* fault = meets(DiskCall::spareDescriptor, {})) return fault->error;
  return real_.spareDescriptor(out);
}

int FaultyDisk::observe(int fd, FileSeen& out) {
  if (const DiskFault* fault = meetsOn(DiskCall::observe, fd)) return fault->error;
  return real_.observe(fd, out);
}

// kindOf is counted but cannot fail: the real call takes a refused fstat for an ordinary file.
posix::FileKind FaultyDisk::kindOf(int fd) {
  meetsOn(DiskCall::kindOf, fd);
  return real_.kindOf(fd);
}

int FaultyDisk::removeFile(const std::string& path) {
  if (const DiskFault* fault = meets(DiskCall::removeFile, path)) return fault->error;
  return real_.removeFile(path);
}

// A listing that fails lists nothing, as when the directory cannot be opened.
int FaultyDisk::listDirectory(const std::string& path,
                              const std::function<void(std::string_view)>& each) {
  if (const DiskFault* fault = meets(DiskCall::listDirectory, path)) return fault->error;
  return real_.listDirectory(path, each);
}

int FaultyDisk::findEntry(const std::string& path) {
  if (const DiskFault* fault = meets(DiskCall::findEntry, path)) return fault->error;
  return real_.findEntry(path);
}

int FaultyDisk::lockDirectory(const std::string& path, FileHandle& out) {
  if (const DiskFault* fault = meets(DiskCall::lockDirectory, path)) return fault->error;
  return real_.lockDirectory(path, out);
}

// A close that fails has closed the descriptor all the same, as Linux's does.
int FaultyDisk::closeFile(FileHandle& handle) {
  // A handle that is not open is neither counted nor matched, so it uses up no nth.
  if (!handle.isOpen()) return 0;
  const int fd = handle.fd();
  // Looked up before the erase, which would lose the path the fault may be matched by.
  const DiskFault* fault = meetsOn(DiskCall::closeFile, fd);
  paths_.erase(fd);
  const int error = real_.closeFile(handle);
  return fault != nullptr ? fault->error : error;
}

}  // namespace lofra::testing
