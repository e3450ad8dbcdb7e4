#include "testing/line_model.h"

#include <algorithm>

namespace lofra::testing {

LineModel linesOf(std::string_view file, LineEnds ends) {
  const std::string_view data = file.substr(0, file.find('\x1a'));
  constexpr std::string_view kActing("\r\n\0", 3);  // the bytes that are more than data
  LineModel m;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool afterLineFeeds = false;
    while (i < data.size()) {
      // Plain data is taken in runs, so that a fuzz input of many long lines stays quick.
      const std::size_t j = std::min(data.find_first_of(kActing, i), data.size());
      if (j > i) {
        line.append(data.substr(i, j - i));
        afterLineFeeds = false;
      }
      if (j == data.size()) {
        i = j;
        break;
      }
      const char b = data[j];
      i = j + 1;
      if (b == '\r' && afterLineFeeds && ends == LineEnds::asScanned && i + 1 == data.size() &&
          data[i] == '\n') {
        ++i;
        break;
      }
      if (b == '\r' && !afterLineFeeds) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (b != '\0') line += b;
      afterLineFeeds = b == '\n';
    }
    if (line.size() > kLongestLine) {
      m.tooLong = true;
      break;
    }
    m.lines.push_back(std::move(line));
  }
  return m;
}

}  // namespace lofra::testing
