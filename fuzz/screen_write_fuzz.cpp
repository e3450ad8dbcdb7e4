// The Screen driven by arbitrary writes, glyphs, cursor moves and clears, on the terminal and
// on a stream. The cursor never leaves the screen, row 25 changes only where the program asked
// for it, and a stream gets every byte but 0, with each line end as one CR LF pair.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "console/screen.h"
#include "console/stream_output.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "%s (input byte %zu)\n", what, at);
  std::abort();
}

using Row = std::array<std::uint8_t, lofra::kScreenCols>;

Row bottomRow(const lofra::Screen& screen) {
  Row row;
  for (int c = 1; c <= lofra::kScreenCols; ++c)
    row[c - 1] = screen.frame().at(lofra::kScreenRows, c);
  return row;
}

// Reads the input as a list of operations.
class Ops {
 public:
  Ops(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::size_t at() const { return at_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view text(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string_view t(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return t;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// What a stream must carry for the bytes given to write and putGlyph, line ends aside.
void addExpected(std::string& expected, std::string_view bytes) {
  for (char c : bytes) {
    if (c != '\0' && c != '\n' && c != '\r') expected += c;
  }
}

void checkStream(const std::string& out, const std::string& expected, std::size_t at) {
  std::string plain;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\0') fail("byte 0 reached the stream", at);
    if (out[i] == '\r' || out[i] == '\n') {
      if (out[i] != '\r' || i + 1 == out.size() || out[i + 1] != '\n') fail("a lone CR or LF", at);
      ++i;
      continue;
    }
    plain += out[i];
  }
  if (plain != expected) fail("the stream lost, added or changed a byte", at);
}

}  // namespace

// The first byte chooses the stream; then each operation is one byte and its arguments:
// 0-3 write (bit 0 the line end) of a text whose length is the next byte, 4 putGlyph, 5
// moveCursor to the next two bytes (a few cells off the screen included), 6 clear.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Ops ops(data, size);
  const bool streamMode = (ops.byte() & 1) != 0;
  std::string out;
  lofra::ScreenSink terminalSink;
  lofra::StreamOutput streamSink([&out](std::string_view bytes) { out.append(bytes); });
  lofra::Screen screen(streamMode ? static_cast<lofra::ScreenSink&>(streamSink) : terminalSink);
  std::string expected;
  while (ops.more()) {
    const std::size_t at = ops.at();
    const lofra::CursorPos before = screen.cursorPosition();
    const Row bottom = bottomRow(screen);
    const std::uint8_t op = ops.byte() % 7;
    bool mayTouchBottom = before.row == lofra::kScreenRows;
    if (op < 4) {
      const std::string_view text = ops.text(ops.byte());
      mayTouchBottom = mayTouchBottom || text.find('\f') != std::string_view::npos;
      screen.write(text, (op & 1) != 0);
      addExpected(expected, text);
    } else if (op == 4) {
      const std::uint8_t b = ops.byte();
      screen.putGlyph(b);
      addExpected(expected, std::string_view(reinterpret_cast<const char*>(&b), 1));
    } else if (op == 5) {
      const int row = ops.byte() % 29 - 2;
      const int col = ops.byte() % 85 - 2;
      const bool inside = row >= 1 && row <= 25 && col >= 1 && col <= 80;
      int number = 0;
      try {
        screen.moveCursor(row, col);
      } catch (const lofra::RunEnd& end) {
        number = end.failure.number;
      }
      const lofra::CursorPos want = inside ? lofra::CursorPos{row, col} : before;
      if (number != (inside ? 0 : 5) || screen.cursorPosition() != want) fail("moveCursor", at);
    } else {
      screen.clear();
      mayTouchBottom = true;
    }
    const lofra::CursorPos now = screen.cursorPosition();
    if (now.row < 1 || now.row > 25 || now.col < 1 || now.col > 81)
      fail("cursor off the screen", at);
    if (!mayTouchBottom && bottomRow(screen) != bottom) fail("row 25 changed", at);
  }
  streamSink.flush();
  if (streamMode) checkStream(out, expected, size);
  return 0;
}
