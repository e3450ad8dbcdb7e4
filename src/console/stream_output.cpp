#include "console/stream_output.h"

namespace lofra {

namespace {
constexpr std::size_t kFlushAt = 64 * 1024;
}

void StreamOutput::send(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushAt) flush();
}

void StreamOutput::sendByte(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return;
    case 10:
    case 13:
      send("\r\n");
      col_ = 1;
      return;
    case 11:
    case 12:
      col_ = 1;
      break;
    case 9: {
      // On to the next tab stop; from a column that is a multiple of 8, one stop further.
      const int next = (col_ - 1) / 8 * 8 + 9;
      col_ = col_ % 8 == 0 ? next + 8 : next;
      break;
    }
    default:
      ++col_;
  }
  const char c = static_cast<char>(byte);
  send(std::string_view(&c, 1));
}

void StreamOutput::wrote(const Frame&, std::string_view text, bool withLineEnd) {
  const long room = kScreenCols - (col_ - 1);
  if (room < 0 || (static_cast<long>(text.size()) > room && col_ != 1)) sendByte(13);
  // Runs of plain bytes go out in one piece; the bytes that change the stream column or are
  // translated go one at a time.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool special = i < text.size() && (static_cast<std::uint8_t>(text[i]) <= 13);
    if (i == text.size() || special) {
      if (i > start) {
        send(text.substr(start, i - start));
        col_ += static_cast<int>(i - start);
      }
      if (special) sendByte(static_cast<std::uint8_t>(text[i]));
      start = i + 1;
    }
  }
  if (withLineEnd) sendByte(13);
}

void StreamOutput::glyph(const Frame&, std::uint8_t byte) {
  sendByte(byte);
}

void StreamOutput::plain(const Frame&, std::string_view bytes) {
  send(bytes);
}

void StreamOutput::bell(const Frame&, bool inText) {
  if (!inText) sendByte(7);
}

void StreamOutput::flush() {
  if (buffer_.empty()) return;
  out_(buffer_);
  buffer_.clear();
}

}  // namespace lofra
