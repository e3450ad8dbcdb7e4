// Tests only: a fresh temporary directory that is the current directory while the object lives.
#pragma once

#include <string>
#include <string_view>

namespace lofra::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (relative to the directory) with exactly these bytes.
  void put(std::string_view name, std::string_view bytes) const;
  // The bytes of a file, or "<missing>" when there is none.
  std::string get(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace lofra::testing
