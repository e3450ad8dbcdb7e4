// The rules of the program's own files, alone: each opening made as the table makes it (a name
// prepared in the current directory and noted in the name cache), over a disk that can fail a
// chosen call, with nothing of the table in between.
#include "files/own_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix_files.h"
#include "testing/faulty_disk.h"
#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

namespace fs = std::filesystem;
using testing::DiskCall;
using testing::FaultyDisk;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

const std::string kSentinel = "eeeeeeeee\r\n";

// The failure a call raises: its number and the rule's words (0 and "" where it raises none).
struct Raised {
  int number = 0;
  std::string words;
  FileRole role = FileRole::none;
};

Raised raisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunEnd& end) {
    return {end.failure.number, end.failure.refusal, end.failure.role};
  }
  return {};
}

// The rules over a disk in a fresh current directory; file #2 (f2) is known to the guard, and
// one file is open in the table (open.txt), as the run has them when the output file is made.
class OwnFileRules : public ::testing::Test {
 protected:
  OwnFileRules() {
    writeFile("f2", "compared\r\n");
    writeFile("open.txt", "open\r\n");
    openFile = identityOf("open.txt");
    guard.noteCompared(FileRole::fileTwo, identityOf("f2"));
    own.setWorkFileMark("eeeeeeeee");
  }
  static FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    posix::inspect(path, identity, /*followLink=*/true);
    return identity;
  }

  // One opening of a name, its value kept for the rules to work on.
  struct Opening {
    Opening(OwnFileRules& rules, std::string_view given, FileRole role) {
      rules.names.prepare(given, posix::currentDirectory(), name, entry);
      value.emplace(OwnOpening{role, name, entry, found, handle});
    }
    PreparedName name;
    NameEntry* entry = nullptr;
    FoundPath found;
    FileHandle handle;
    std::optional<OwnOpening> value;
  };

  ScratchDir dir{ScratchDir::inside};
  FaultyDisk disk;
  FileIdentity openFile;
  SameFileGuard guard{[this](const FileIdentity& target) { return target.sameFile(openFile); }};
  OwnFiles own{disk, guard};
  NameCache names;
};

// What stands under a bucket file's name before its creation: nothing, or what an earlier run
// left, is made anew and held; anything else is refused and kept, with the words of its rule.
TEST_F(OwnFileRules, AWorkFileIsMadeOnlyWhereNothingOrALeftoverStands) {
  ScratchDir outside;
  const std::string victim = (outside.path() / "victim").string();
  writeFile(victim, kSentinel + "secret\r\n");
  struct Case {
    const char* what;
    std::function<void()> plant;
    int number;
    const char* words;  // the start of the rule's words; nullptr: the errno speaks
  };
  const Case cases[] = {
      {"nothing", [] {}, 0, nullptr},
      {"a bucket file an earlier run left", [] { writeFile("q.$$$", kSentinel + "old\r\n"); }, 0,
       nullptr},
      {"a user's notes", [] { writeFile("q.$$$", "my notes\n"); }, kAccessError,
       "no earlier run left it there (a bucket file that a run left begins with the line "
       "eeeeeeeee): it is kept as it is; move it away, then run again"},
      {"an empty file", [] { writeFile("q.$$$", ""); }, kAccessError, "no earlier run left it"},
      {"a symbolic link", [&] { fs::create_symlink(victim, "q.$$$"); }, kAccessError, nullptr},
      {"a hard link", [&] { fs::create_hard_link(victim, "q.$$$"); }, kAccessError,
       "a bucket file must be a regular file with one name"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("q.$$$", 0644), 0); }, kAccessError,
       "a bucket file must be a regular file with one name"},
      {"a directory", [] { fs::create_directory("q.$$$"); }, kAccessError, nullptr},
      {"file #2", [] { fs::create_hard_link("f2", "q.$$$"); }, kAlreadyOpen,
       "it is file #2 under this or another name"},
      {"a file open in the table", [] { fs::create_hard_link("open.txt", "q.$$$"); }, kAlreadyOpen,
       "this run has the file open already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const bool wasThere = fs::exists(fs::symlink_status("q.$$$"));
    const std::string before = fs::is_regular_file("q.$$$") ? readFile("q.$$$") : "";
    Opening opening(*this, "q.$$$", FileRole::bucket);
    const Raised raised =
        raisedBy([&] { own.createWork(*opening.value, OpenMode::writeOnly, CallSite::current()); });
    EXPECT_EQ(raised.number, c.number);
    if (c.words != nullptr) {
      EXPECT_TRUE(raised.words.starts_with(c.words)) << raised.words;
    }
    if (c.number != 0) {
      EXPECT_EQ(raised.role, FileRole::bucket) << "the rule names the role, the table the file";
      EXPECT_TRUE(wasThere && fs::exists(fs::symlink_status("q.$$$")));
      if (fs::is_regular_file(fs::symlink_status("q.$$$"))) {
        EXPECT_EQ(readFile("q.$$$"), before);
      }
    } else {
      EXPECT_EQ(readFile("q.$$$"), "") << "made anew";
      EXPECT_TRUE(opening.entry->madeHere);
      EXPECT_TRUE(opening.entry->pin.isOpen()) << "held for as long as the run keeps it";
      EXPECT_TRUE(opening.entry->made.sameFile(opening.value->identity));
    }
    fs::remove_all("q.$$$");
  }
  EXPECT_EQ(readFile(victim), kSentinel + "secret\r\n");
}

// A work file reopened: the very file made under the name, found on the descriptor; one gone
// is not found at a read and made anew at an append; another file under the name is neither
// read nor written.
TEST_F(OwnFileRules, AWorkFileIsReopenedOnlyAsTheFileMadeThere) {
  ScratchDir outside;
  const std::string victim = (outside.path() / "victim").string();
  writeFile(victim, kSentinel + "secret\r\n");
  struct Case {
    const char* what;
    std::function<void()> change;
    int read;    // what a read raises
    int append;  // what an append raises
    bool madeAnew;
  };
  const Case cases[] = {
      {"as it was made", [] {}, 0, 0, false},
      {"gone", [] { fs::remove("s.$$$"); }, kNotFound, 0, true},
      {"a new file under its name",
       [] {
         fs::remove("s.$$$");
         writeFile("s.$$$", kSentinel);
       },
       kAccessError, kAccessError, false},
      {"a symbolic link", [&] { fs::remove("s.$$$"), fs::create_symlink(victim, "s.$$$"); },
       kAccessError, kAccessError, false},
      {"a hard link", [&] { fs::remove("s.$$$"), fs::create_hard_link(victim, "s.$$$"); },
       kAccessError, kAccessError, false},
      {"a FIFO", [] { fs::remove("s.$$$"), ::mkfifo("s.$$$", 0644); }, kAccessError, kAccessError,
       false},
      {"a symbolic link to a device",
       [] { fs::remove("s.$$$"), fs::create_symlink("/dev/zero", "s.$$$"); }, kAccessError,
       kAccessError, false},
      {"a directory", [] { fs::remove("s.$$$"), fs::create_directory("s.$$$"); }, kAccessError,
       kAccessError, false},
  };
  for (const bool reading : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reading ? ", read" : ", append"));
      Opening made(*this, "s.$$$", FileRole::bucket);
      own.createWork(*made.value, OpenMode::writeOnly, CallSite::current());
      made.handle.close();
      c.change();
      Opening again(*this, "s.$$$", FileRole::bucket);
      const Raised raised = raisedBy([&] {
        if (reading) {
          own.readWork(*again.value, CallSite::current());
        } else {
          own.appendWork(*again.value, CallSite::current());
        }
      });
      EXPECT_EQ(raised.number, reading ? c.read : c.append);
      if (!reading) {
        EXPECT_EQ(again.value->madeAnew, c.madeAnew);
      }
      own.remove(again.name, again.entry);
      fs::remove_all("s.$$$");
    }
  }
  EXPECT_EQ(readFile(victim), kSentinel + "secret\r\n");
}

// A work file that goes after an append had gone into it has lost that append: it is named
// once, however often it goes; one that goes before any append has lost nothing.
TEST_F(OwnFileRules, AWorkFileGoneAfterAnAppendIsNamedOnceAsLost) {
  const auto append = [&](const char* given) {
    Opening opening(*this, given, FileRole::bucket);
    own.appendWork(*opening.value, CallSite::current());
  };
  for (const char* given : {"s.$$$", "t.$$$"}) {
    Opening made(*this, given, FileRole::bucket);
    own.createWork(*made.value, OpenMode::writeOnly, CallSite::current());
  }
  fs::remove("t.$$$");
  append("t.$$$");  // gone before any append
  for (int round = 0; round < 2; ++round) {
    append("s.$$$");
    fs::remove("s.$$$");
  }
  append("s.$$$");
  ASSERT_EQ(own.lostWorkFiles().size(), 1u);
  EXPECT_EQ(own.lostWorkFiles()[0], "s.$$$");
}

// The clean-up removes a name only while it holds the file made there; a file put under it
// since is left as it is, and a name that holds nothing is passed over.
TEST_F(OwnFileRules, TheRemovalTakesOnlyTheFileMadeThere) {
  struct Case {
    const char* what;
    std::function<void()> change;
    Removal removal;
    bool left;
  };
  const Case cases[] = {
      {"as it was made", [] {}, {}, false},
      {"gone", [] { fs::remove("r.$$$"); }, {}, false},
      {"a user's file renamed in",
       [] {
         writeFile("notes", "mine\r\n");
         fs::rename("notes", "r.$$$");
       },
       {.foreign = true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opening made(*this, "r.$$$", FileRole::bucket);
    own.createWork(*made.value, OpenMode::writeOnly, CallSite::current());
    made.handle.close();
    c.change();
    const Removal removal = own.remove(made.name, made.entry);
    EXPECT_EQ(removal.error, c.removal.error);
    EXPECT_EQ(removal.foreign, c.removal.foreign);
    EXPECT_EQ(fs::exists("r.$$$"), c.left);
    EXPECT_FALSE(made.entry->pin.isOpen()) << "let go of";
    fs::remove("r.$$$");
  }
  Opening never(*this, "never.$$$", FileRole::bucket);
  writeFile("never.$$$", kSentinel);
  EXPECT_TRUE(own.remove(never.name, never.entry).foreign) << "a file never made here stays";
  EXPECT_TRUE(fs::exists("never.$$$"));
}

// The output file is made under a name of its own and takes the old one's name (in its letter
// case) only when told, by a rename: until then the old file keeps its bytes, and its other
// names keep it for good. Its permission bits go to the new file.
TEST_F(OwnFileRules, TheOutputFileTakesTheOldOnesNameByARename) {
  ScratchDir outside;
  for (const fs::path& other : {fs::path("keep.lst"), outside.path() / "victim"}) {
    SCOPED_TRACE(other.string());
    writeFile(other.string(), "old\r\n");
    fs::create_hard_link(other, "LOFRA.LST");
    fs::permissions("LOFRA.LST", fs::perms(0640));
    Opening opening(*this, "Lofra.lst", FileRole::output);
    UnnamedResult unnamed;
    own.createResult(*opening.value, unnamed, CallSite::current());
    EXPECT_EQ(unnamed.path, "Lofra.lst.$$$");
    EXPECT_EQ(unnamed.name, "LOFRA.LST");
    EXPECT_EQ(readFile("LOFRA.LST"), "old\r\n") << "the old file whole until the name goes";
    EXPECT_EQ(fs::status("Lofra.lst.$$$").permissions(), fs::perms(0640));
    ASSERT_EQ(::write(opening.handle.fd(), "new\r\n", 5), 5);
    EXPECT_TRUE(own.nameResult(unnamed, FailStep::close, CallSite::current()));
    EXPECT_EQ(readFile("LOFRA.LST"), "new\r\n");
    EXPECT_EQ(readFile(other.string()), "old\r\n");
    EXPECT_EQ(fs::hard_link_count("LOFRA.LST"), 1u);
    EXPECT_FALSE(fs::exists("Lofra.lst.$$$"));
    fs::remove("LOFRA.LST");
  }
}

// What the output file meets: at its creation, an old file that must not be replaced, or a
// file under its own name that no run left; at its naming, file #2 moved under the name, or a
// rename the file system refuses. Each is refused with its number and words, and nothing is
// lost: the old file, the file in the way and what the run wrote stay where they are.
TEST_F(OwnFileRules, TheOutputFileIsRefusedWhatItMustNotReplace) {
  struct Case {
    const char* what;
    std::function<void()> before;  // before the creation
    std::function<void()> atName;  // before the naming (not reached where the creation fails)
    int created;
    int named;
    const char* words;
  };
  const Case cases[] = {
      {"a symbolic link as the old file",
       [] { fs::create_symlink("keep", "Lofra.lst"); },
       {},
       kAccessError,
       0,
       nullptr},
      {"a FIFO as the old file",
       [] { ::mkfifo("Lofra.lst", 0644); },
       {},
       kAccessError,
       0,
       "it is a FIFO, a device or a socket"},
      {"file #2 as the old file",
       [] { fs::create_hard_link("f2", "Lofra.lst"); },
       {},
       kAlreadyOpen,
       0,
       "it is file #2"},
      {"an empty file left under its own name",
       [] { writeFile("Lofra.lst.$$$", ""); },
       {},
       0,
       0,
       nullptr},
      {"one block left under its own name",
       [] { writeFile("Lofra.lst.$$$", std::string(512, 'b')); },
       {},
       0,
       0,
       nullptr},
      {"a user's file under its own name",
       [] { writeFile("Lofra.lst.$$$", std::string(513, 'u')); },
       {},
       kAccessError,
       0,
       "the new output file is made as Lofra.lst.$$$ until its first block"},
      {"file #2 moved under the name since", [] {}, [] { fs::create_hard_link("f2", "Lofra.lst"); },
       0, kAlreadyOpen, "it is file #2"},
      {"the rename refused", [] {},
       [this] { disk.fail({.call = DiskCall::renameFile, .error = EPERM}); }, 0, kAccessError,
       "Operation not permitted: the one there is as it was, and what this run wrote stays in "
       "Lofra.lst.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    const std::string inTheWay =
        fs::is_regular_file("Lofra.lst.$$$") ? readFile("Lofra.lst.$$$") : "";
    Opening opening(*this, "Lofra.lst", FileRole::output);
    UnnamedResult unnamed;
    Raised raised =
        raisedBy([&] { own.createResult(*opening.value, unnamed, CallSite::current()); });
    EXPECT_EQ(raised.number, c.created);
    if (raised.number == 0) {
      if (c.atName) c.atName();
      raised = raisedBy([&] { own.nameResult(unnamed, FailStep::close, CallSite::current()); });
      EXPECT_EQ(raised.number, c.named);
      if (c.named != 0) {
        EXPECT_TRUE(fs::exists("Lofra.lst.$$$")) << "what the run wrote stays";
      }
    } else if (fs::exists(fs::symlink_status("Lofra.lst.$$$"))) {
      EXPECT_EQ(readFile("Lofra.lst.$$$"), inTheWay);
    }
    if (c.words != nullptr) {
      EXPECT_TRUE(raised.words.starts_with(c.words)) << raised.words;
    }
    EXPECT_EQ(readFile("f2"), "compared\r\n");
    disk.heal();
    for (const char* name : {"Lofra.lst", "Lofra.lst.$$$"}) fs::remove(name);
  }
}

}  // namespace
}  // namespace lofra
