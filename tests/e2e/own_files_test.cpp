// The program's own files against links and special files planted in its directory, before the
// start or while the confirmation screen waits: nothing is written outside the directory, and no
// file that is open is opened again for writing under another name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPrecious = "precious\r\n";

// The program's directory and one beside it that holds what a link may point to.
struct Dirs {
  ScratchDir work;
  ScratchDir outside;
  fs::path in(const std::string& name) const { return work.path() / name; }
  fs::path victim() const { return outside.path() / "victim"; }
};

using Step = std::function<void(const Dirs&)>;

struct PlantCase {
  const char* what;
  Step before;          // before the program starts
  Step atConfirmation;  // while the confirmation screen waits (may be empty)
  std::string name1, name2;
  std::string message;  // the report, "" for a run that completes
  int status;
  Step onDisk;
};

void plantLink(const fs::path& target, const fs::path& link) {
  fs::remove(link);
  fs::create_symlink(target, link);
}

void plantHardLink(const fs::path& target, const fs::path& link) {
  fs::remove(link);
  fs::create_hard_link(target, link);
}

void expectVictimKept(const Dirs& d) {
  EXPECT_EQ(d.outside.read("victim"), kPrecious);
  EXPECT_EQ(d.outside.names(), std::vector<std::string>{"victim"}) << "nothing made outside";
}

// Runs the case; with tmpfsPages the work directory is a tmpfs of that size, and the case is
// passed over (false, with the reason in why) where none can be mounted.
bool runPlantCase(const PlantCase& c, long tmpfsPages = 0, std::string* why = nullptr) {
  SCOPED_TRACE(c.what);
  Dirs d;
  std::unique_ptr<Tmpfs> tmpfs;
  if (tmpfsPages > 0) {
    tmpfs = Tmpfs::mount(d.work.path(), tmpfsPages, false, *why);
    if (!tmpfs) return false;
  }
  d.outside.put("victim", kPrecious);
  d.work.put("f1", "Banana\r\nQuince\r\n");
  d.work.put("f2", "Cherry\r\nbanana\r\n");
  if (c.before) c.before(d);
  PtySession session(d.work);
  Finish finish = runToEnd(session, c.name1, c.name2, [&] {
    if (c.atConfirmation) c.atConfirmation(d);
  });
  EXPECT_TRUE(finish.status) << finish.screen;
  if (!finish.status) return true;
  EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
  if (c.message.empty()) {
    EXPECT_EQ(finish.reports.size(), 0u) << finish.screen;
  } else {
    expectReports(finish, {c.message});
  }
  expectTerminalBack(session);
  c.onDisk(d);
  return true;
}

// Each bucket file is a regular file of the directory with one name; Lofra.lst is not reached
// through a symbolic link. A leftover bucket file of that kind is replaced as before.
TEST(OwnFiles, LinksAndSpecialFilesAsTheProgramsFilesAreRefused) {
  const PlantCase cases[] = {
      {"a symbolic link as a bucket file",
       [](const Dirs& d) { plantLink(d.victim(), d.in("q.$$$")); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) {
         expectVictimKept(d);
         EXPECT_TRUE(fs::is_symlink(d.in("q.$$$")));
         EXPECT_EQ(d.work.read("p.$$$"), kSentinel) << "the buckets before it were made";
         EXPECT_FALSE(d.work.read("r.$$$")) << "the set-up stopped at it";
       }},
      {"a dangling symbolic link as a bucket file",
       [](const Dirs& d) { plantLink(d.outside.path() / "made", d.in("q.$$$")); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) { expectVictimKept(d); }},
      {"a hard link as a bucket file",
       [](const Dirs& d) { plantHardLink(d.victim(), d.in("q.$$$")); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) { expectVictimKept(d); }},
      {"a FIFO as a bucket file",
       [](const Dirs& d) { ASSERT_EQ(::mkfifo(d.in("q.$$$").c_str(), 0644), 0); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) { EXPECT_FALSE(d.work.read("r.$$$")); }},
      {"a bucket file left by an earlier run",
       [](const Dirs& d) { d.work.put("q.$$$", kSentinel + "old\r\n"); },
       {},
       "f1",
       "f2",
       "",
       0,
       [](const Dirs& d) {
         EXPECT_EQ(d.work.read("Lofra.lst"), "cherry\r\n");
         EXPECT_EQ(d.work.names(), (std::vector<std::string>{"Lofra.lst", "f1", "f2"}));
       }},
      {"a user's own file under a bucket file's name",
       [](const Dirs& d) { d.work.put("q.$$$", "my notes\n"); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) {
         EXPECT_EQ(d.work.read("q.$$$"), "my notes\n");
         EXPECT_FALSE(d.work.read("r.$$$")) << "the set-up stopped at it";
       }},
      {"a symbolic link put in while the confirmation waits",
       {},
       [](const Dirs& d) { plantLink(d.victim(), d.in("b.$$$")); },
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) {
         expectVictimKept(d);
         EXPECT_FALSE(d.work.read("Lofra.lst")) << "the run stopped at the first line";
       }},
      {"a hard link put in while the confirmation waits",
       {},
       [](const Dirs& d) { plantHardLink(d.victim(), d.in("b.$$$")); },
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) { expectVictimKept(d); }},
      {"Lofra.lst a FIFO, refused at once, never waited on",
       [](const Dirs& d) { ASSERT_EQ(::mkfifo(d.in("Lofra.lst").c_str(), 0644), 0); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) {
         EXPECT_TRUE(fs::is_fifo(d.in("Lofra.lst")));
         EXPECT_EQ(d.work.read("b.$$$"), kSentinel + "banana\r\n") << "the buckets were filled";
       }},
      {"Lofra.lst as a symbolic link",
       [](const Dirs& d) { plantLink(d.victim(), d.in("Lofra.lst")); },
       {},
       "f1",
       "f2",
       "Path/File access error",
       75,
       [](const Dirs& d) {
         expectVictimKept(d);
         EXPECT_EQ(d.work.read("b.$$$"), kSentinel + "banana\r\n") << "the buckets were filled";
       }},
  };
  for (const PlantCase& c : cases) runPlantCase(c);
}

// Where the output file has a second name, in the directory or elsewhere, the run gives
// Lofra.lst a file of its own: the other name keeps its bytes. A user's file whose name differs
// from a bucket file's only in letter case is neither emptied nor removed.
TEST(OwnFiles, SecondNamesAndOtherSpellingsKeepTheirBytes) {
  const PlantCase cases[] = {
      {"LOFRA.LST a hard link to a file elsewhere",
       [](const Dirs& d) { plantHardLink(d.victim(), d.in("LOFRA.LST")); },
       {},
       "f1",
       "f2",
       "",
       0,
       [](const Dirs& d) {
         expectVictimKept(d);
         EXPECT_EQ(d.work.read("LOFRA.LST"), "cherry\r\n");
       }},
      {"Lofra.lst a hard link to a file in the directory",
       [](const Dirs& d) {
         d.work.put("keep.lst", kPrecious);
         plantHardLink(d.in("keep.lst"), d.in("Lofra.lst"));
       },
       {},
       "f1",
       "f2",
       "",
       0,
       [](const Dirs& d) {
         EXPECT_EQ(d.work.read("keep.lst"), kPrecious);
         EXPECT_EQ(d.work.read("Lofra.lst"), "cherry\r\n");
         EXPECT_EQ(fs::hard_link_count(d.in("Lofra.lst")), 1u);
       }},
      {"an old LOFRA.LST: its name and its permission bits go to the new file",
       [](const Dirs& d) {
         d.work.put("LOFRA.LST", "old\r\n");
         fs::permissions(d.in("LOFRA.LST"), fs::perms(0660));
       },
       {},
       "f1",
       "f2",
       "",
       0,
       [](const Dirs& d) {
         EXPECT_EQ(d.work.read("LOFRA.LST"), "cherry\r\n");
         EXPECT_EQ(fs::status(d.in("LOFRA.LST")).permissions(), fs::perms(0660));
         EXPECT_EQ(d.work.names(), (std::vector<std::string>{"LOFRA.LST", "f1", "f2"}));
       }},
      {"a user's Q.$$$ and NONE.$$$",
       [](const Dirs& d) {
         d.work.put("Q.$$$", kPrecious);
         d.work.put("NONE.$$$", kPrecious);
       },
       {},
       "f1",
       "f2",
       "",
       0,
       [](const Dirs& d) {
         EXPECT_EQ(d.work.read("Q.$$$"), kPrecious);
         EXPECT_EQ(d.work.read("NONE.$$$"), kPrecious);
         EXPECT_EQ(d.work.names(),
                   (std::vector<std::string>{"Lofra.lst", "NONE.$$$", "Q.$$$", "f1", "f2"}));
       }},
  };
  for (const PlantCase& c : cases) runPlantCase(c);
}

// File #1 or file #2 is the output file, under its own name in any case or through a link:
// the creation of the output file knows it by its device and inode and refuses it, so the file
// compared keeps its bytes.
TEST(SecondOpening, TheComparedFilesAsTheOutputSurvive) {
  const std::string file1 = "Banana\r\nQuince\r\n";
  const std::string file2 = "Cherry\r\nbanana\r\n";
  auto kept = [](const char* name, std::string bytes) {
    return [name, bytes](const Dirs& d) { EXPECT_EQ(d.work.read(name), bytes); };
  };
  auto asFile1 = [](const char* name) {
    return [name](const Dirs& d) { fs::rename(d.in("f1"), d.in(name)); };
  };
  const PlantCase cases[] = {
      {"Lofra.lst a hard link to file #2",
       [](const Dirs& d) { plantHardLink(d.in("f2"), d.in("Lofra.lst")); },
       {},
       "f1",
       "f2",
       "File already open",
       55,
       kept("f2", file2)},
      {"Lofra.lst a symbolic link to file #2",
       [](const Dirs& d) { plantLink("f2", d.in("Lofra.lst")); },
       {},
       "f1",
       "f2",
       "File already open",
       55,
       kept("f2", file2)},
      {"file #2 named through a linked directory",
       [](const Dirs& d) {
         d.work.put("Lofra.lst", "Cherry\r\n");
         fs::create_directory_symlink(".", d.in("here"));
       },
       {},
       "f1",
       "here/Lofra.lst",
       "File already open",
       55,
       kept("Lofra.lst", "Cherry\r\n")},
      {"file #1 named Lofra.lst",
       asFile1("Lofra.lst"),
       {},
       "Lofra.lst",
       "f2",
       "File already open",
       55,
       kept("Lofra.lst", file1)},
      {"file #1 LOFRA.LST named in another case",
       asFile1("LOFRA.LST"),
       {},
       "lofra.lst",
       "f2",
       "File already open",
       55,
       kept("LOFRA.LST", file1)},
      {"Lofra.lst a hard link to file #1",
       [](const Dirs& d) { plantHardLink(d.in("f1"), d.in("Lofra.lst")); },
       {},
       "f1",
       "f2",
       "File already open",
       55,
       kept("f1", file1)},
      {"Lofra.lst a symbolic link to file #1",
       [](const Dirs& d) { plantLink("f1", d.in("Lofra.lst")); },
       {},
       "f1",
       "f2",
       "File already open",
       55,
       kept("f1", file1)},
  };
  for (const PlantCase& c : cases) runPlantCase(c);
}

// Runs that used to read what they wrote, until the disk was full: a tmpfs bounds them.
TEST(SecondOpening, NoRunFeedsOnItself) {
  const PlantCase cases[] = {
      {"file #2 with lone CR line ends hard-linked as Lofra.lst",
       [](const Dirs& d) {
         d.work.put("f2", "Cherry\rDate\r");
         plantHardLink(d.in("f2"), d.in("Lofra.lst"));
       },
       {},
       "f1",
       "f2",
       "File already open",
       55,
       [](const Dirs& d) { EXPECT_EQ(d.work.read("f2"), "Cherry\rDate\r"); }},
      {"a bucket file linked to file #1 while the confirmation waits",
       {},
       [](const Dirs& d) { plantHardLink(d.in("f1"), d.in("b.$$$")); },
       "f1",
       "f2",
       "File already open",
       55,
       [](const Dirs& d) { EXPECT_EQ(d.work.read("f1"), "Banana\r\nQuince\r\n"); }},
      {"file #1 named as e.$$$ through a linked directory",
       [](const Dirs& d) { fs::create_directory_symlink(".", d.in("here")); },
       {},
       "here/e.$$$",
       "f2",
       "File already open",
       55,
       [](const Dirs& d) { EXPECT_EQ(d.work.read("e.$$$"), kSentinel); }},
  };
  for (const PlantCase& c : cases) {
    std::string why;
    if (!runPlantCase(c, 64, &why)) GTEST_SKIP() << why;
  }
}

}  // namespace
}  // namespace lofra::e2e
