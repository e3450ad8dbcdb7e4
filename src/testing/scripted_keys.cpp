/*
 * Hands out queued keys front to back; pollKey and waitKey take from the same queue, so a key
 * reaches only one of them.
 */
#include "testing/scripted_keys.h"

namespace lofra::testing {

void ScriptedKeys::type(std::string_view text) {
  for (unsigned char c : text) keys_.push_back(Key::character(c));
}

std::string ScriptedKeys::pollKey() {
  while (!keys_.empty()) {
    Key key = keys_.front();
    keys_.pop_front();
    // A break key is dropped here; only waitKey hands one out.
    if (key.kind != Key::Kind::breakKey) return key.keyString();
  }
  return {};
}

Key ScriptedKeys::waitKey() {
  if (keys_.empty()) return Key::endOfInput();
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace lofra::testing
