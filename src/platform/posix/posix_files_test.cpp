#include "platform/posix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "testing/scratch_dir.h"

namespace lofra {
namespace {

std::atomic<int> signalsCaught{0};

void countSignal(int) {
  ++signalsCaught;
}

// SIGUSR1 caught without SA_RESTART while the test lives, so that a call it interrupts comes
// back with EINTR and only the wrapper's own loop can carry it on.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &saved_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

// True once the thread sleeps in the kernel (its state in /proc is S).
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

struct WaitCase {
  const char* label;
  // The call that waits, run on a thread of its own; its errno, 0 when it went through.
  std::function<int()> call;
  // What lets it go on.
  std::function<void()> release;
};

// A signal that comes while a call waits does not end the call: it goes on and completes. The
// signal is sent once the thread sleeps in the call, and the call is let go once the handler
// has run.
TEST(PosixFiles, CallsThatASignalInterruptsGoOn) {
  InterruptingSignal signal;
  testing::ScratchDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  FileHandle readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  const std::size_t pipeSize = static_cast<std::size_t>(::fcntl(pipeEnds[1], F_GETPIPE_SZ));
  const std::string block(pipeSize, 'x');
  constexpr std::size_t kMore = 100;
  char buffer[256];
  FileHandle opened, otherEnd;

  const WaitCase cases[] = {
      {"read of an empty pipe",
       [&] {
         const Transfer got = posix::readSome(readEnd.fd(), buffer, 1);
         return got.error != 0 ? got.error : got.bytes == 1 ? 0 : -1;
       },
       [&] { ASSERT_EQ(::write(writeEnd.fd(), "y", 1), 1); }},
      {"write to a full pipe",
       [&] {
         // Filled first: a write that had put some bytes would come back with their count.
         if (::write(writeEnd.fd(), block.data(), pipeSize) != static_cast<ssize_t>(pipeSize)) {
           return -1;
         }
         const Transfer put = posix::writeAll(writeEnd.fd(), block.data(), kMore);
         return put.error != 0 ? put.error : put.bytes == kMore ? 0 : -1;
       },
       [&] {
         std::size_t drained = 0;
         while (drained < pipeSize + kMore) {
           const ssize_t got = ::read(readEnd.fd(), buffer, sizeof buffer);
           ASSERT_GT(got, 0);
           drained += static_cast<std::size_t>(got);
         }
       }},
      {"open of a FIFO that no one writes",
       [&] { return posix::openFile(fifo, OpenMode::readOnly, opened); },
       [&] { ASSERT_EQ(posix::openFile(fifo, OpenMode::writeOnly, otherEnd), 0); }},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    int error = -2;
    std::thread waiter([&] {
      tid = ::gettid();
      error = c.call();
      done = true;
    });
    while (tid == 0 || !sleeping(tid)) std::this_thread::yield();
    const int before = signalsCaught;
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    while (signalsCaught == before) std::this_thread::yield();
    EXPECT_FALSE(done) << "the call ended at the signal";
    c.release();
    waiter.join();
    EXPECT_EQ(error, 0);
  }
}

}  // namespace
}  // namespace lofra
