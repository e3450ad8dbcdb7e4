#include "console/stream_output.h"

#include <unistd.h>

#include <cerrno>

namespace lofra {

namespace {
constexpr std::size_t kFlushAt = 64 * 1024;
}

void StreamOutput::streamBytes(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushAt) flush();
}

void StreamOutput::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a closed or failing standard output loses the screens, not the run
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace lofra
