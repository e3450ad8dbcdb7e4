// Turns the bytes a terminal sends for its keys into Keys. A pure state machine: bytes are
// pushed in, keys pulled out; it does no I/O and knows no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/key.h"

namespace lofra {

class KeyDecoder {
 public:
  // Feeds one byte from the terminal.
  void push(std::uint8_t byte);
  // Tells the decoder that no byte came within the Esc wait: a lone ESC becomes the Esc key, a
  // cut-off sequence is dropped. A terminal's string (OSC, DCS, APC, PM, SOS) goes on.
  void timeout();
  // True while a partial sequence waits for more bytes (the caller then waits at most the Esc
  // wait); false inside a string, which may take any time to reach its end.
  bool needMore() const { return !pending_.empty() || string_ == StringState::escape; }
  // True inside a terminal's string, whose bytes give no keys.
  bool inString() const { return string_ != StringState::none; }
  // The next decoded key, if any.
  std::optional<Key> pop();
  // Forgets every decoded key and any partial sequence.
  void reset();

 private:
  // Where the decoder stands in a terminal's string: in its body, or just after an ESC in it.
  enum class StringState : std::uint8_t { none, body, escape };
  void decodePending(bool final);
  void pushInString(std::uint8_t byte);
  std::string pending_;
  StringState string_ = StringState::none;
  std::size_t stringBytes_ = 0;
  bool overlong_ = false;  // the pending sequence outgrew the buffer: it is dropped when it ends
  std::deque<Key> keys_;
};

}  // namespace lofra
