// Tests only: keys from a list in place of a keyboard.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"

namespace lofra::testing {

// Keys from a list: waiting is "the list has more"; at its end waitKey gives Key::endOfInput()
// and pollKey "".
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::vector<Key> keys) : keys_(keys.begin(), keys.end()) {}
  void add(Key key) { keys_.push_back(key); }
  // Adds one character key for every byte of text.
  void type(std::string_view text);
  std::string pollKey() override;
  Key waitKey() override;
  bool keyWaiting() override { return !keys_.empty(); }
  void idle() override {}
  void discardTypeAhead() override { keys_.clear(); }
  bool inputEnded() override { return keys_.empty(); }
  // The keys not yet taken.
  std::size_t left() const { return keys_.size(); }

 private:
  std::deque<Key> keys_;
};

}  // namespace lofra::testing
