// Turns the bytes a terminal sends for its keys into Keys. A pure state machine: bytes are
// pushed in, keys pulled out; it does no I/O and knows no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/key.h"

namespace lofra {

class KeyDecoder {
 public:
  // Decodes the built-in sequences only.
  KeyDecoder() = default;
  // Decodes the terminal's own key strings too; where one clashes with the built-in meaning of
  // its bytes (an Alt-letter, 127 as Backspace), the terminal's string wins. Only strings that
  // begin with ESC, and the byte 127 alone, are taken: every other byte stays the key it is
  // typed as.
  explicit KeyDecoder(KeyStrings terminalKeys);

  // Feeds one byte from the terminal.
  void push(std::uint8_t byte);
  // Tells the decoder that no byte came within the Esc wait: a lone ESC becomes the Esc key, a
  // cut-off sequence is dropped. A terminal's string (OSC, DCS, APC, PM, SOS) goes on.
  void timeout();
  // True while a partial sequence waits for more bytes (the caller then waits at most the Esc
  // wait); false inside a string, which may take any time to reach its end.
  bool needMore() const { return !pending_.empty() || string_ == StringState::escape; }
  // The next decoded key, if any.
  std::optional<Key> pop();
  // Forgets every decoded key and any partial sequence.
  void reset();

 protected:
  // Where the decoder stands in a terminal's string: in its body, or just after an ESC in it.
  enum class StringState : std::uint8_t { none, body, escape };
  StringState stringState() const { return string_; }

 private:
  void decodePending(bool final);
  void pushInString(std::uint8_t byte);
  bool takeTerminalKey(bool final);
  KeyStrings terminalKeys_;
  std::optional<Key> key127_;  // what the byte 127 is, when the terminal's entry names it
  std::string pending_;
  StringState string_ = StringState::none;
  std::size_t stringBytes_ = 0;
  bool overlong_ = false;  // the pending sequence outgrew the buffer: it is dropped when it ends
  std::deque<Key> keys_;
};

}  // namespace lofra
