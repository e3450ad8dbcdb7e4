/*
 * Runs StreamKeys over a pipe and TerminalKeys over a pseudo-terminal, and checks which bytes come
 * back as which keys and how the end of the input shows. In the stream tests the write end has to
 * be closed, since a pipe reports its end only once no writer holds it. In the terminal tests the
 * bytes are typed at the master side, while a Tty started on the slave side feeds the keys.
 */
#include "console/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "base/run_end.h"
#include "platform/tty.h"
#include "testing/raised.h"

namespace lofra {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes the descriptor held before taking the new one. Without an argument it leaves -1, so the
  // destructor does not close the same number again after a test has closed it early.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      in.reset(fds[0]);
      out.reset(fds[1]);
    }
  }
  Fd in;   // the end StreamKeys reads
  Fd out;  // the end the test writes
};

void writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop drops what was taken and goes on with
  // the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What pollKey does at the end of the input: the reason the run ends with, or none.
std::optional<EndReason> pollAtEnd(KeySource& keys) {
  const auto end = testing::raisedBy([&] { keys.pollKey(); });
  return end ? std::optional(end->reason) : std::nullopt;
}

TEST(StreamKeys, WaitKeyGivesEachByteThenEndOfInput) {
  Pipe pipe;
  // The length is given because the text holds a zero byte; without it the string would end after
  // the a.
  writeAll(pipe.out.get(), std::string("a\0\r\x1b\xff", 5));
  pipe.out.reset();
  StreamKeys keys(pipe.in.get());
  // The second byte was sent as 0 and is expected as 254, whereas pollKey gives the zero byte back
  // unchanged.
  for (int c : {int{'a'}, 254, int{'\r'}, 27, 255}) {
    EXPECT_EQ(keys.waitKey(), Key::character(static_cast<std::uint8_t>(c)));
  }
  EXPECT_EQ(keys.waitKey(), Key::endOfInput());
  EXPECT_EQ(keys.waitKey(), Key::endOfInput());  // and stays at the end
  EXPECT_TRUE(keys.keyWaiting());
}

TEST(StreamKeys, PollKeyGivesRawBytesAndEndsTheRunAtTheEnd) {
  Pipe pipe;
  writeAll(pipe.out.get(), std::string("x\0", 2));
  pipe.out.reset();
  StreamKeys keys(pipe.in.get());
  EXPECT_EQ(keys.pollKey(), "x");
  EXPECT_EQ(keys.pollKey(), std::string(1, '\0'));
  EXPECT_EQ(pollAtEnd(keys), EndReason::normal);
}

TEST(StreamKeys, ReadsAcrossBlocksInOrder) {
  Pipe pipe;
  std::string sent;
  // 251 is prime, so the values run through 0 to 250 before they repeat. A block of a power of two
  // bytes that got lost or swapped would therefore shift the pattern and show.
  for (int i = 0; i < 200'000; ++i) sent.push_back(static_cast<char>(i * 7 % 251));
  // The text is larger than a pipe holds by default, so writing it all before the first read would
  // block for ever.
  std::thread writer([&] {
    writeAll(pipe.out.get(), sent);
    pipe.out.reset();
  });
  StreamKeys keys(pipe.in.get());
  std::string got;
  for (std::size_t i = 0; i < sent.size(); ++i) got += keys.pollKey();
  writer.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(pollAtEnd(keys), EndReason::normal);
}

TEST(StreamKeys, RunsBeforeWaitBeforeEveryRead) {
  // Like a driver that answers only once it has seen the prompt: each flush lets one byte
  // through, and a read made before the flush would wait for ever.
  Pipe pipe;
  int flushes = 0;
  StreamKeys keys(pipe.in.get(), [&] {
    if (++flushes <= 2) {
      writeAll(pipe.out.get(), flushes == 1 ? "a" : "b");
    } else {
      pipe.out.reset();
    }
  });
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(keys.waitKey(), Key::character('a'));
  EXPECT_EQ(keys.waitKey(), Key::character('b'));
  EXPECT_EQ(keys.waitKey(), Key::endOfInput());
  // Three waits made three flushes: two let a byte through and the third closed the pipe, which
  // the last wait saw as the end.
  EXPECT_EQ(flushes, 3);
}

TEST(StreamKeys, WaitsOnANonBlockingInput) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.in.get(), F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    // The delay makes it likely that waitKey finds the pipe still empty, where a non-blocking read
    // fails at once instead of waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeAll(pipe.out.get(), "z");
    pipe.out.reset();
  });
  StreamKeys keys(pipe.in.get());
  EXPECT_EQ(keys.waitKey(), Key::character('z'));
  EXPECT_EQ(keys.waitKey(), Key::endOfInput());
  writer.join();
}

class TerminalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    master_.reset(master);
    slave_.reset(slave);
    ASSERT_TRUE(terminal_.start(slave, slave, {}));
  }
  void TearDown() override { terminal_.restore(); }
  void type(std::string_view bytes) { writeAll(master_.get(), bytes); }

  Fd master_;
  Fd slave_;
  Tty terminal_;
  int waits_ = 0;
  // Declared after terminal_ and waits_, as it is built with the one and its callback counts in
  // the other.
  TerminalKeys keys_{terminal_, [this] { ++waits_; }};
};

TEST_F(TerminalKeysTest, WaitKeyDecodesWhatTheTerminalSends) {
  type("\x1b[Aq\x7f\x1b[1;5D");
  EXPECT_EQ(keys_.waitKey(), Key::extended(ext::kUp));
  EXPECT_EQ(keys_.waitKey(), Key::character('q'));
  EXPECT_EQ(keys_.waitKey(), Key::character(8));
  EXPECT_EQ(keys_.waitKey(), Key::extended(ext::kCtrlLeft));
}

TEST_F(TerminalKeysTest, LoneEscBecomesEscWhenNothingFollows) {
  type("\x1b");
  EXPECT_EQ(keys_.waitKey(), Key::character(27));
  // Sent only after the first waitKey has returned, so that the Esc before it stands alone.
  type("\x1b[B");
  EXPECT_EQ(keys_.waitKey(), Key::extended(ext::kDown));
}

TEST_F(TerminalKeysTest, PollNeverWaitsAndIdleWaitsForAKey) {
  EXPECT_EQ(keys_.pollKey(), "");
  EXPECT_FALSE(keys_.keyWaiting());
  EXPECT_EQ(waits_, 0);
  type("x");
  keys_.idle();
  EXPECT_EQ(waits_, 1);
  EXPECT_TRUE(keys_.keyWaiting());
  EXPECT_EQ(keys_.pollKey(), "x");
  EXPECT_EQ(keys_.pollKey(), "");
}

TEST_F(TerminalKeysTest, DiscardTypeAheadDropsKeysAndAPartialSequence) {
  type("ab\x1b[");
  keys_.idle();
  EXPECT_TRUE(keys_.keyWaiting());
  keys_.discardTypeAhead();
  type("A");  // would have ended the sequence as Up
  EXPECT_EQ(keys_.waitKey(), Key::character('A'));
}

TEST_F(TerminalKeysTest, HangupEndsTheRun) {
  // Closing the master hangs up the terminal. Unlike the closed pipe, which ends the run as
  // normal, this must raise the hangup reason.
  master_.reset();
  const auto end = testing::raisedBy([&] { keys_.waitKey(); });
  ASSERT_TRUE(end) << "waitKey returned after a hangup";
  EXPECT_EQ(end->reason, EndReason::hangup);
}

}  // namespace
}  // namespace lofra
