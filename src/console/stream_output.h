// The Screen's output when standard output is not a terminal: what is written goes out as bytes
// (line ends as CR LF, byte 0 left out), fitted to a stream column of its own, and buffered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "console/screen.h"

namespace lofra {

class StreamOutput : public ScreenSink {
 public:
  using Output = std::function<void(std::string_view)>;
  // out takes what waits whenever it is flushed: from 64 KiB on, before a wait, at the end.
  explicit StreamOutput(Output out) : out_(std::move(out)) {}
  ~StreamOutput() override { flush(); }
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // The text's bytes, after a line end when they do not fit the stream column's room.
  void wrote(const Frame&, std::string_view text, bool withLineEnd) override;
  // The echo of a typed reply.
  void glyph(const Frame&, std::uint8_t byte) override;
  // The bytes as they are: a failure report is sent with its own CR LF.
  void plain(const Frame&, std::string_view bytes) override;
  // Byte 7; a 7 inside a text goes out with the text.
  void bell(const Frame&, bool inText) override;
  void present(const Frame&) override { flush(); }
  // Writes out what waits; called before every wait for input and at the end.
  void flush();

 private:
  void send(std::string_view bytes);
  void sendByte(std::uint8_t byte);

  Output out_;
  std::string buffer_;
  // Where the next byte goes on the reader's line: 1 after a line end, one on for every byte
  // but the tab.
  int col_ = 1;
};

}  // namespace lofra
