#include "console/keys.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/run_end.h"
#include "platform/error_numbers.h"
#include "platform/posix_files.h"
#include "platform/tty.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::keys);

namespace {

// A key's bytes come in one burst; a gap this long after ESC means the Esc key alone.
constexpr int kSequenceGapMs = 50;

// ESCDELAY, in milliseconds as curses programs read it, lets a user on a slow link wait longer
// for the rest of a sequence; unset or not a number, the usual wait.
int sequenceGapMs() {
  const char* value = std::getenv("ESCDELAY");
  if (value == nullptr) return kSequenceGapMs;
  const char* end = value + std::strlen(value);
  int ms = 0;
  const auto [stop, error] = std::from_chars(value, end, ms);
  if (error != std::errc{} || stop != end || stop == value || ms < 0) return kSequenceGapMs;
  return ms;
}
constexpr std::size_t kStreamBlock = 64 * 1024;
constexpr int kLineFeedByte = 10;
constexpr int kReturnByte = 13;

}  // namespace

TerminalKeys::TerminalKeys(Tty& terminal, std::function<void()> beforeWait, KeyStrings terminalKeys)
    : terminal_(terminal),
      beforeWait_(std::move(beforeWait)),
      sequenceGapMs_(sequenceGapMs()),
      decoder_(std::move(terminalKeys)) {}

void TerminalKeys::readAvailable() {
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    const long n = terminal_.readAvailable(buffer.data(), buffer.size());
    if (n < 0) terminalLost();
    for (long i = 0; i < n; ++i) decoder_.push(buffer[i]);
    // A short read took all there was; a full one may have left more behind.
    if (n < static_cast<long>(buffer.size())) break;
  }
  while (auto key = decoder_.pop()) ready_.push_back(*key);
}

void TerminalKeys::block() {
  if (beforeWait_) beforeWait_();
  const bool partial = decoder_.needMore();
  switch (terminal_.waitReadable(partial ? sequenceGapMs_ : -1)) {
    case Tty::Wait::readable:
    case Tty::Wait::interrupted:
      return;  // the caller looks again; beforeWait sees a resize
    case Tty::Wait::timeout:
      if (partial) decoder_.timeout();
      return;
    case Tty::Wait::hangup:
      terminalLost();
  }
}

std::string TerminalKeys::pollKey() {
  readAvailable();
  while (!ready_.empty()) {
    const Key key = ready_.front();
    ready_.pop_front();
    // The break key has no key string: a poll passes over it.
    if (std::string bytes = key.keyString(); !bytes.empty()) return bytes;
  }
  return {};
}

Key TerminalKeys::waitKey() {
  for (;;) {
    readAvailable();
    while (!ready_.empty()) {
      const Key key = ready_.front();
      ready_.pop_front();
      if (key.kind == Key::Kind::breakKey || !key.keyString().empty()) return key;
    }
    block();
  }
}

bool TerminalKeys::keyWaiting() {
  readAvailable();
  return !ready_.empty();
}

void TerminalKeys::idle() {
  if (!ready_.empty()) return;
  block();
}

void TerminalKeys::discardTypeAhead() {
  terminal_.discardInput();
  // What arrived between the flush and now is type-ahead too. A gone terminal is not news
  // here: the next wait reports it.
  std::array<std::uint8_t, 4096> buffer;
  while (terminal_.readAvailable(buffer.data(), buffer.size()) > 0) {
  }
  decoder_.reset();
  ready_.clear();
}

StreamKeys::StreamKeys(int fd, std::function<void()> beforeWait)
    : fd_(fd), beforeWait_(std::move(beforeWait)) {}

int StreamKeys::nextByte() {
  if (pos_ < end_) return note(buffer_[pos_++]);
  if (ended_) return -1;
  // The reader on the other side may wait for the prompt before it sends the reply.
  if (beforeWait_) beforeWait_();
  buffer_.resize(kStreamBlock);
  const Transfer got = posix::readSome(fd_, buffer_.data(), buffer_.size());
  if (got.bytes > 0) {
    pos_ = 0;
    end_ = got.bytes;
    return note(buffer_[pos_++]);
  }
  // No bytes is the end of the input, and so is a standard input that was never opened.
  if (got.error == 0 || got.error == EBADF) {
    ended_ = true;
    return -1;
  }
  // Only a read that gives no bytes is the end of the input; a failed one is a fault.
  raiseStepFailure(kDeviceIo, FailStep::readAnswer, got.error);
}

int StreamKeys::note(std::uint8_t byte) {
  if (byte == kLineFeedByte && !afterReturn_) bareLineFeed_ = true;
  afterReturn_ = byte == kReturnByte;
  return byte;
}

int StreamKeys::nextKeyByte() {
  const bool afterReturn = afterReturn_;
  const int byte = nextByte();
  return byte == kLineFeedByte && afterReturn ? nextByte() : byte;
}

std::string StreamKeys::pollKey() {
  const int byte = nextKeyByte();
  if (byte < 0) endOfInput();
  return std::string(1, static_cast<char>(byte));
}

bool StreamKeys::inputEnded() {
  if (nextKeyByte() < 0) return true;
  --pos_;                // the byte stays the next key
  afterReturn_ = false;  // and is not an LF to pass over when it comes again
  return false;
}

Key StreamKeys::waitKey() {
  const int byte = nextByte();
  if (byte < 0) return Key::endOfInput();
  // Byte 0 stands for the key string's lead byte elsewhere; in a reply it is 254.
  return Key::character(byte == 0 ? 254 : static_cast<std::uint8_t>(byte));
}

}  // namespace lofra
