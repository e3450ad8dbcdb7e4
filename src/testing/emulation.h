// Tests only: whether the tests run under a user-space emulator (qemu-user), which carries out
// the program's own calls but not everything a test does around it.
#pragma once

namespace lofra::testing {

// The emulator the tests run under (qemu-s390x, ...), or nullptr on the machine itself.
constexpr const char* emulator() {
#ifdef LOFRA_TEST_EMULATOR
  return LOFRA_TEST_EMULATOR;
#else
  return nullptr;
#endif
}

}  // namespace lofra::testing

// Skips the test, with its reason, where an emulator runs it: the reason says what the emulator
// does not do.
#define LOFRA_SKIP_UNDER_EMULATOR(why)                                         \
  if (const char* lofraEmulator = ::lofra::testing::emulator(); lofraEmulator) \
  GTEST_SKIP() << "not run under " << lofraEmulator << ": " << (why)
