#include "console/stream_output.h"

#include "console/byte_search.h"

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
  const auto* next = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = next + text.size();
  while (next < end) {
    const std::uint8_t* special = firstBelow(next, end, 14);
    if (special > next) {
      send(std::string_view(reinterpret_cast<const char*>(next),
                            static_cast<std::size_t>(special - next)));
      col_ += static_cast<int>(special - next);
    }
    if (special == end) break;
    sendByte(*special);
    next = special + 1;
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
