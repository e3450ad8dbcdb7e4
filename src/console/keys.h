// Where keys come from: the terminal (bytes decoded by the KeyDecoder), a standard input that
// is not a terminal (one byte a key), or a scripted list in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/key.h"
#include "vt/key_decoder.h"

namespace lofra {

class Tty;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The key string of the next key, or "" at once when none is waiting; the break key is
  // passed over. A redirected standard input waits for its next byte and ends the run at its end.
  virtual std::string pollKey() = 0;
  // Waits for the next key and returns it; the break key included, keys without a key string
  // passed over. A redirected standard input gives each byte as a character (0 as 254) and
  // Key::endOfInput() at its end.
  virtual Key waitKey() = 0;
  // True when a key is waiting; never waits.
  virtual bool keyWaiting() = 0;
  // Blocks, without using CPU, until a key may be waiting (used between empty polls).
  virtual void idle() = 0;
  // Throws away every key typed ahead.
  virtual void discardTypeAhead() = 0;
  // True when a redirected standard input has no byte left (it waits for the next one to tell);
  // a terminal never ends this way.
  virtual bool inputEnded() = 0;
  // True when a redirected standard input gave an LF that no CR came right before: answers
  // ended the Unix way, which ends none of them.
  virtual bool gaveLineFeedWithoutReturn() const { return false; }
  // True for a redirected standard input, whose answers come from a script.
  virtual bool redirected() const { return false; }
};

// Keys from the terminal. beforeWait runs each time the source is about to block (the Display
// draws the frame there, and handles a resize or a return from a stop); terminalKeys are the key
// strings of the terminal's type, decoded beside the built-in tables. The Esc wait is ESCDELAY
// milliseconds, 50 when unset.
class TerminalKeys : public KeySource {
 public:
  TerminalKeys(Tty& terminal, std::function<void()> beforeWait, KeyStrings terminalKeys = {});
  std::string pollKey() override;
  Key waitKey() override;
  bool keyWaiting() override;
  void idle() override;
  void discardTypeAhead() override;
  bool inputEnded() override { return false; }

 private:
  void readAvailable();
  void block();
  Tty& terminal_;
  std::function<void()> beforeWait_;
  int sequenceGapMs_;
  KeyDecoder decoder_;
  std::deque<Key> ready_;
};

// Keys from a standard input that is not a terminal: one byte a key. An LF right behind a CR is
// passed over where a single key is asked for, as the questions pass over it, so that answers
// ended by CR LF answer the same as answers ended by CR.
class StreamKeys : public KeySource {
 public:
  explicit StreamKeys(int fd, std::function<void()> beforeWait = {});
  std::string pollKey() override;
  Key waitKey() override;
  bool keyWaiting() override { return true; }
  void idle() override {}
  void discardTypeAhead() override {}
  bool inputEnded() override;
  bool gaveLineFeedWithoutReturn() const override { return bareLineFeed_; }
  bool redirected() const override { return true; }

 private:
  int nextByte();               // -1 at the end of the input
  int nextKeyByte();            // nextByte, passing over an LF right behind the CR given last
  int note(std::uint8_t byte);  // notes what the byte given tells, and gives it
  int fd_;
  std::function<void()> beforeWait_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;  // bytes of buffer_ holding input
  bool ended_ = false;
  bool afterReturn_ = false;  // the byte given last was a CR
  bool bareLineFeed_ = false;
};

}  // namespace lofra
