#include "stream_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lofra::e2e {

namespace {

// One end of a pipe or file, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Fd openFile(const std::filesystem::path& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return Fd(fd);
}

// The read end of a pipe that already holds all of input and its end.
Fd filledPipe(std::string_view input) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  if (write(writer.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("stream input larger than a pipe holds");
  }
  return reader;
}

// A socket that holds input, and whose other end is gone with a byte it never read: a read
// behind the input fails with ECONNRESET.
Fd resetSocket(std::string_view input) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  Fd gone(ends[0]);
  Fd reader(ends[1]);
  if (write(gone.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      write(reader.get(), "x", 1) != 1) {
    throw std::runtime_error("stream input larger than a socket holds");
  }
  return reader;
}

std::string drain(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

StreamRun runStream(const ScratchDir& dir, std::string_view input, Channel in, Channel out,
                    std::vector<std::string> argv) {
  ScratchDir scratch;  // captured streams stay out of the program's own directory
  Fd stdinFd;
  if (in == Channel::file) {
    scratch.put("stdin", input);
    stdinFd = openFile(scratch.path() / "stdin", O_RDONLY);
  } else if (in == Channel::resetSocket) {
    stdinFd = resetSocket(input);
  } else {
    stdinFd = filledPipe(input);
  }
  Fd outReader, stdoutFd;
  if (out == Channel::file) {
    stdoutFd = openFile(scratch.path() / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    outReader.reset(ends[0]);
    stdoutFd.reset(ends[1]);
  }
  Fd stderrFd = openFile(scratch.path() / "stderr", O_WRONLY | O_CREAT | O_TRUNC);

  ChildImage image(dir.path().string(), std::move(argv));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal: nothing to fall back on
    dup2(stdinFd.get(), STDIN_FILENO);
    dup2(stdoutFd.get(), STDOUT_FILENO);
    dup2(stderrFd.get(), STDERR_FILENO);
    image.exec();
  }
  stdinFd.reset();
  stdoutFd.reset();
  stderrFd.reset();

  auto start = std::chrono::steady_clock::now();
  StreamRun run;
  if (out == Channel::pipe) run.output = drain(outReader.get(), start + kGuard);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.status = reapWithin(pid, kGuard - std::min(spent, kGuard / 2));
  if (out == Channel::file) run.output = scratch.read("stdout").value_or("");
  run.errors = scratch.read("stderr").value_or("");
  return run;
}

}  // namespace lofra::e2e
