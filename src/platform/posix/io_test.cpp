#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/posix_files.h"

namespace lofra {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
};

// Puts a signal's action back when the test is done with it.
class SavedAction {
 public:
  explicit SavedAction(int sig) : sig_(sig) { ::sigaction(sig, nullptr, &saved_); }
  ~SavedAction() { ::sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_ {};
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Someone who shares the descriptor made it non-blocking: the calls wait as blocking ones do,
// and nothing is lost or read twice.
TEST(Io, NonBlockingDescriptorsWaitInsteadOfFailing) {
  Pipe pipe;
  for (int end : {0, 1}) ASSERT_EQ(::fcntl(pipe.fd[end], F_SETFL, O_NONBLOCK), 0);
  const std::string sent = pattern(1 << 20);  // far more than a pipe holds
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const Transfer t = posix::readSome(pipe.fd[0], buffer, sizeof buffer);
      if (t.error != 0 || t.bytes == 0) return;
      got.append(buffer, t.bytes);
    }
  });
  const Transfer written = posix::writeAll(pipe.fd[1], sent.data(), sent.size());
  pipe.closeEnd(1);
  reader.join();
  EXPECT_EQ(written.error, 0);
  EXPECT_EQ(written.bytes, sent.size());
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or in another order";
}

TEST(Io, AWriteToAReaderThatWentAwayFailsAndTheProcessGoesOn) {
  SavedAction pipeAction(SIGPIPE), sizeAction(SIGXFSZ);
  ASSERT_TRUE(io::failWritesInsteadOfSignalling());
  Pipe pipe;
  pipe.closeEnd(0);
  const Transfer t = posix::writeAll(pipe.fd[1], "screen", 6);
  EXPECT_EQ(t.bytes, 0u);
  EXPECT_EQ(t.error, EPIPE);
}

}  // namespace
}  // namespace lofra
