// A FIFO that a test fills piece by piece while the program reads it as one of its files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "testing/scratch_dir.h"

namespace lofra::e2e {

// A FIFO in a directory that the test holds open for reading and writing, so that neither end
// waits: what is written stays in it until the program reads it, and closing it is the end of
// the data.
class Fifo {
 public:
  Fifo(const testing::ScratchDir& dir, const std::string& name);
  ~Fifo() { close(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes that fit in the pipe's buffer, so that it never waits.
  void write(std::string_view bytes) const;
  // The end of the data.
  void close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace lofra::e2e
