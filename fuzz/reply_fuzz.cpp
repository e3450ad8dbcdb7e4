// The reply rule on arbitrary replies, against a model of it written out here as a scan over
// the reply's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/typed_line.h"

namespace {

std::optional<std::string> modelReply(std::string_view reply) {
  enum class State { leading, plain, quoted, afterQuote } state = State::leading;
  std::string value;
  // Only a space leaves keep behind; a tab moves it on like a letter. For "a b" with two spaces
  // after it, value grows to 5 bytes and keep stops at 3.
  std::size_t keep = 0;  // the plain value without its trailing blanks
  for (char c : reply) {
    switch (state) {
      case State::leading:
        if (c == ' ' || c == '\t' || c == '\n') break;
        if (c == '"') {
          state = State::quoted;
          break;
        }
        // This byte already belongs to the value, so it falls through; a comma here is refused at
        // once.
        state = State::plain;
        [[fallthrough]];
      case State::plain:
        if (c == ',') return std::nullopt;  // one value only
        value += c;
        if (c != ' ') keep = value.size();
        break;
      // Commas and blanks between quotes are kept as they are.
      case State::quoted:
        if (c == '"') {
          state = State::afterQuote;
        } else {
          value += c;
        }
        break;
      // Behind the closing quote only spaces may follow; even a tab or a second quote refuses the
      // reply.
      case State::afterQuote:
        if (c != ' ') return std::nullopt;
        break;
    }
  }
  // A quote left open keeps its trailing blanks. An empty or all-blank reply is still in leading
  // and gives an empty value, which differs from a refusal.
  if (state == State::plain) value.resize(keep);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> got = lofra::parseStringReply(reply);
  const std::optional<std::string> want = modelReply(reply);
  if (got != want) {
    std::fprintf(stderr, "reply rule: got %s, model %s\n",
                 got ? ("\"" + *got + "\"").c_str() : "refusal",
                 want ? ("\"" + *want + "\"").c_str() : "refusal");
    std::abort();
  }
  return 0;
}
