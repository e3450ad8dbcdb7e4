// Turns the bytes a terminal sends for its keys into Keys. A pure state machine: bytes are
// pushed in, keys pulled out; it does no I/O and knows no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/key.h"

namespace lofra {

class KeyDecoder {
 public:
  // Feeds one byte from the terminal.
  void push(std::uint8_t byte);
  // Tells the decoder that no byte came for 50 ms: a lone ESC becomes the Esc key, a cut-off
  // sequence is dropped.
  void timeout();
  // True while a partial sequence waits for more bytes (the caller then waits at most 50 ms).
  bool needMore() const { return !pending_.empty(); }
  // The next decoded key, if any.
  std::optional<Key> pop();
  // Forgets every decoded key and any partial sequence.
  void reset();

 private:
  void decodePending(bool final);
  std::string pending_;
  bool overlong_ = false;  // the pending sequence outgrew the buffer: it is dropped when it ends
  std::deque<Key> keys_;
};

}  // namespace lofra
