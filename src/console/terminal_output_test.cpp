#include "console/terminal_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace lofra {
namespace {

// A pseudo-terminal whose far side the test reads.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void resize(int cols, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master, TIOCSWINSZ, &ws);
    ::raise(SIGWINCH);
  }
  // What was written up to the end of the frame that holds want (the 5 s limit only guards
  // against a hang).
  std::string drainUntil(std::string_view want) const {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (!(got.find(want) != std::string::npos &&
             (got.ends_with("\x1b[?2026l") || got.ends_with("\a"))) &&
           ::poll(&p, 1, 5000) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

constexpr std::string_view kClear = "\x1b[2J";  // ED 2

TEST(TerminalOutput, DrawsTheScreenAndRepaintsAfterAResizeOrAStop) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  Terminal terminal;
  ASSERT_TRUE(terminal.start(pty.slave, pty.slave));
  std::int64_t clock = 0;
  Display display([&terminal](std::string_view b) { terminal.write(b); },
                  [&clock] { return clock; });
  TerminalOutput output(terminal, display);
  Screen screen(output, false);
  output.attach(screen.frame());

  screen.clear();
  screen.write("Hello", true);
  output.present();
  std::string got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear));

  pty.resize(79, 30);
  clock += 100;
  screen.write("while narrow");
  got = pty.drainUntil("lofra needs a terminal of at least 80 x 24, this one is 79 x 30");
  EXPECT_FALSE(has(got, "while narrow"));

  pty.resize(80, 24);
  output.present();
  got = pty.drainUntil("while narrow");
  EXPECT_TRUE(has(got, kClear) && has(got, "Hello"));

  ::raise(SIGCONT);
  output.present();
  got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear)) << "repainted after a return from a stop";

  screen.bell();
  EXPECT_EQ(pty.drainUntil("\a"), "\a");
  output.finish();
  got = pty.drainUntil("\x1b[?7h");
  EXPECT_TRUE(has(got, "\x1b[?25h"));
}

}  // namespace
}  // namespace lofra
