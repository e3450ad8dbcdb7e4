// The Windows side of the file calls on real files (under wine in CI): identities, exclusive
// creation, offsets, the directory lock, names in UTF-8, and the errors as errno.
#include "platform/posix_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/error_numbers.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::ScratchDir;

// Joined as bytes: a std::filesystem::path made of a narrow string would read it in the ANSI
// code page, not as UTF-8.
std::string pathIn(const ScratchDir& dir, const std::string& name) {
  return dir.path().string() + "/" + name;
}

TEST(WindowsFiles, AFileIsKnownByItsIdentityAndMadeOnlyOnce) {
  ScratchDir dir;
  FileHandle made;
  ASSERT_EQ(posix::openCreating(pathIn(dir, "a.$$$"), OpenMode::readWrite, made, {}, true), 0);
  FileHandle again;
  EXPECT_EQ(posix::openCreating(pathIn(dir, "a.$$$"), OpenMode::readWrite, again, {}, true),
            EEXIST);
  FileIdentity byHandle, byName, other;
  ASSERT_EQ(posix::identify(made.fd(), byHandle), 0);
  ASSERT_EQ(posix::inspect(pathIn(dir, "a.$$$"), byName, false), 0);
  EXPECT_TRUE(byHandle.sameFile(byName));
  EXPECT_TRUE(byHandle.regular);
  EXPECT_FALSE(byHandle.directory || byHandle.link);
  EXPECT_EQ(byHandle.links, 1u);
  dir.put("b.$$$", "x");
  ASSERT_EQ(posix::inspect(pathIn(dir, "b.$$$"), other, true), 0);
  EXPECT_FALSE(byHandle.sameFile(other));
  EXPECT_EQ(other.size, 1);
  FileIdentity directory;
  ASSERT_EQ(posix::inspect(dir.path().string(), directory, true), 0);
  EXPECT_TRUE(directory.directory);
  EXPECT_FALSE(directory.regular);
}

// pread(2) and pwrite(2) leave the descriptor's own offset where it was.
TEST(WindowsFiles, ReadsAndWritesAtAnOffsetKeepTheHandlesOwn) {
  ScratchDir dir;
  FileHandle file;
  ASSERT_EQ(posix::openCreating(pathIn(dir, "f"), OpenMode::readWrite, file, {}, true), 0);
  ASSERT_EQ(posix::writeAll(file.fd(), "abcdef", 6).bytes, 6u);
  ASSERT_EQ(posix::seek(file.fd(), 2, SEEK_SET).offset, 2);
  EXPECT_EQ(posix::writeAllAt(file.fd(), "XY", 2, 4).bytes, 2u);
  char got[4] = {};
  EXPECT_EQ(posix::readAt(file.fd(), got, 3, 3).bytes, 3u);
  EXPECT_EQ(std::string(got, 3), "dXY");
  EXPECT_EQ(posix::readAt(file.fd(), got, 3, 6).bytes, 0u);  // at the end: no bytes, no error
  EXPECT_EQ(posix::seek(file.fd(), 0, SEEK_CUR).offset, 2);
  EXPECT_EQ(posix::readSome(file.fd(), got, 4).bytes, 4u);
  EXPECT_EQ(std::string(got, 4), "cdXY");
  FileSeen seen;
  ASSERT_EQ(posix::observe(file.fd(), seen), 0);
  EXPECT_EQ(seen.size, 6);
}

// One run per directory: a second lock is refused while the first is held, the directory's
// files stay free to make and remove meanwhile, and the lock goes with its handle.
TEST(WindowsFiles, TheDirectoryLockIsHeldOnceAndGoesWithItsHandle) {
  ScratchDir dir;
  FileHandle first;
  ASSERT_EQ(posix::lockDirectory(dir.path().string(), first), 0);
  FileHandle second;
  EXPECT_EQ(posix::lockDirectory(dir.path().string(), second), EWOULDBLOCK);
  FileHandle file;
  EXPECT_EQ(posix::openCreating(pathIn(dir, "n.$$$"), OpenMode::writeOnly, file, {}, true), 0);
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(posix::removeFile(pathIn(dir, "n.$$$")), 0);
  EXPECT_EQ(posix::findEntry(pathIn(dir, "n.$$$")), ENOENT);
  EXPECT_EQ(first.close(), 0);
  EXPECT_EQ(posix::lockDirectory(dir.path().string(), second), 0);
}

TEST(WindowsFiles, SystemErrorsComeAsTheirErrno) {
  ScratchDir dir;
  dir.put("plain", "x");
  FileHandle file;
  struct Case {
    const char* what;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"a missing file", pathIn(dir, "missing"), ENOENT},
      {"a missing directory on the path", pathIn(dir, "nowhere/file"), ENOENT},
      {"a directory opened as a file", dir.path().string(), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(posix::openFile(c.path, OpenMode::readOnly, file), c.error);
  }
  EXPECT_EQ(posix::removeFile(pathIn(dir, "missing")), ENOENT);
}

// A name is UTF-8 in the program and UTF-16 on the disk: it goes there and comes back whole.
TEST(WindowsFiles, NamesAreUtf8BothWays) {
  ScratchDir dir;
  const std::string name = "caf\xc3\xa9 \xe2\x82\xac.txt";
  FileHandle file;
  ASSERT_EQ(posix::openCreating(pathIn(dir, name), OpenMode::writeOnly, file, {}, true), 0);
  std::set<std::string> names;
  ASSERT_EQ(posix::listDirectory(dir.path().string(),
                                 [&names](std::string_view entry) { names.emplace(entry); }),
            0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", name}));
}

// A file made without the owner's write bit is read-only, and said so.
TEST(WindowsFiles, AFileMadeReadOnlyIsNotWritable) {
  ScratchDir dir;
  FileHandle file;
  ASSERT_EQ(posix::openCreating(pathIn(dir, "ro"), OpenMode::writeOnly, file, {}, true, 0444), 0);
  FileIdentity identity;
  ASSERT_EQ(posix::identify(file.fd(), identity), 0);
  EXPECT_EQ(identity.mode & 0200, 0u);
  EXPECT_EQ(posix::mayWrite(pathIn(dir, "ro")), EACCES);
  ASSERT_EQ(posix::setPermissions(file.fd(), 0666), 0);
  EXPECT_EQ(posix::mayWrite(pathIn(dir, "ro")), 0);
}

// The current directory as the program's names have it: no drive, '/' between the levels.
TEST(WindowsFiles, TheCurrentDirectoryHasTheFormOfAName) {
  const std::optional<std::string> cwd = posix::currentDirectory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->front(), '/');
  EXPECT_EQ(cwd->find('\\'), std::string::npos);
  EXPECT_EQ(cwd->find(':'), std::string::npos);
}

}  // namespace
}  // namespace lofra
