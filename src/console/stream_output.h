// The Screen's output when standard output is not a terminal: its bytes, buffered.
#pragma once

#include <string>
#include <string_view>

#include "console/screen.h"

namespace lofra {

class StreamOutput : public ScreenSink {
 public:
  explicit StreamOutput(int fd) : fd_(fd) {}
  ~StreamOutput() override { flush(); }
  void streamBytes(std::string_view bytes) override;
  void present() override { flush(); }
  // Writes out what waits; called before every wait for input and at the end.
  void flush();

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace lofra
