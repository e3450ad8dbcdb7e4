/*
 * Makes a named pipe and holds one descriptor open on both its ends, through which a test feeds
 * bytes.
 */
#include "fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace lofra::e2e {

Fifo::Fifo(const testing::ScratchDir& dir, const std::string& name) : path_(dir.path() / name) {
  if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
}

void Fifo::write(std::string_view bytes) const {
  ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void Fifo::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here, the destructor does nothing after a test has closed the FIFO itself.
  fd_ = -1;
}

}  // namespace lofra::e2e
