#include "files/file_errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "platform/error_numbers.h"

namespace lofra {
namespace {

// Each errno against every step, with the directory on the path there and missing: only a
// missing file tells the two apart, and only on an open. A link is refused where it stands for
// one of the program's own files, for reading too.
TEST(ErrorNumberFor, EveryErrnoAtEveryStep) {
  struct Case {
    const char* label;
    int error;
    bool directoryMissing;
    std::array<int, 5> byStep;  // open for input, for output, for an append, a read or a write,
                                // open of a bucket file for input
  };
  const Case cases[] = {
      {"ENOENT", ENOENT, false, {53, 53, 53, 75, 53}},
      {"ENOENT, a directory missing", ENOENT, true, {76, 76, 76, 75, 76}},
      {"ENOTDIR", ENOTDIR, false, {76, 76, 76, 76, 76}},
      {"EACCES", EACCES, false, {75, 75, 75, 75, 75}},
      {"EISDIR", EISDIR, false, {75, 75, 75, 75, 75}},
      {"EPERM", EPERM, false, {75, 75, 75, 75, 75}},
      {"EROFS", EROFS, false, {70, 70, 70, 70, 70}},
      {"ELOOP: a link where the program's own file should be", ELOOP, false, {53, 75, 75, 75, 75}},
      {"EFBIG: a file-size limit", EFBIG, false, {53, 67, 75, 61, 53}},
      {"ENOSPC", ENOSPC, false, {67, 67, 67, 61, 67}},
      {"EDQUOT", EDQUOT, false, {67, 67, 67, 61, 67}},
      {"EMFILE", EMFILE, false, {67, 67, 67, 67, 67}},
      {"ENFILE", ENFILE, false, {67, 67, 67, 67, 67}},
      {"ENAMETOOLONG", ENAMETOOLONG, false, {64, 64, 64, 64, 64}},
      {"EIO", EIO, false, {57, 57, 57, 57, 57}},
      {"ENOMEM", ENOMEM, false, {7, 7, 7, 7, 7}},
      {"ENXIO", ENXIO, false, {68, 68, 68, 68, 68}},
      {"ENODEV", ENODEV, false, {68, 68, 68, 68, 68}},
      {"EOVERFLOW: a file too large for the call", EOVERFLOW, false, {75, 75, 75, 75, 75}},
      {"an errno the table does not name", EBUSY, false, {53, 67, 75, 75, 53}},
      {"the same with a directory missing", EBUSY, true, {53, 67, 75, 75, 53}},
  };
  struct Step {
    FailStep step;
    FileRole role;
  };
  const Step steps[] = {{FailStep::openRead, FileRole::fileOne},
                        {FailStep::openWrite, FileRole::output},
                        {FailStep::openAppend, FileRole::output},
                        {FailStep::read, FileRole::fileTwo},
                        {FailStep::openRead, FileRole::bucket}};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      EXPECT_EQ(errorNumberFor(c.error, steps[i].step, steps[i].role, c.directoryMissing),
                c.byStep[i])
          << c.label << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace lofra
