// A KeyDecoder that also tells whether it stands inside a terminal's string (tests only).
#pragma once

#include "vt/key_decoder.h"

namespace lofra::testing {

class ProbedKeyDecoder : public KeyDecoder {
 public:
  using KeyDecoder::KeyDecoder;

  // True inside a terminal's string (OSC, DCS, APC, PM, SOS), whose bytes give no keys.
  bool inString() const { return stringState() != StringState::none; }
};

}  // namespace lofra::testing
