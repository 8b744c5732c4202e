#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

class DriveEnv {
 public:
  DriveEnv(const char* name, const char* value) : name_(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~DriveEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(MapDosPath, MapsDriveAndSeparators) {
  DriveEnv c("QUORVANE_DRIVE_C", "/srv/bbs");
  DriveEnv e("QUORVANE_DRIVE_E", "/mnt/e/");
  DriveEnv r("QUORVANE_DRIVE_R", "/");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\SF\\USERS.DAT", "/srv/bbs/SF/USERS.DAT"},
      {"c:\\sf\\", "/srv/bbs/sf/"},  // drive letter in either case; trailing separator kept
      {"C:\\", "/srv/bbs/"},
      {"C:DOORS.DAT", "/srv/bbs/DOORS.DAT"},
      {"E:\\X", "/mnt/e/X"},  // mapping's own trailing "/" is not doubled
      {"R:\\X\\Y", "/X/Y"},
      {"/srv/bbs/sf/", "/srv/bbs/sf/"},
      {"SFDOORS.DAT", "SFDOORS.DAT"},
      {"SF\\NOTES\\A.TXT", "SF/NOTES/A.TXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_dos_path(c.in), c.out) << c.in;
}

TEST(MapDosPath, UnmappedDriveIsOneLineNamingTheVariable) {
  DriveEnv x("QUORVANE_DRIVE_X", nullptr);
  for (const char* path : {"X:\\SF\\USERS.DAT", "x:\\sf\\"}) {
    try {
      map_dos_path(path);
      FAIL() << "no error for " << path;
    } catch (const FatalError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("QUORVANE_DRIVE_X"), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  DriveEnv empty("QUORVANE_DRIVE_X", "");
  EXPECT_THROW(map_dos_path("X:\\A"), FatalError);
  EXPECT_THROW(resolve_path("X:\\A"), FatalError);
}

TEST(ResolvePath, MatchesExistingNamesIgnoringCase) {
  ScratchDir dir;
  mkdir(dir.file("Sf").c_str(), 0755);
  mkdir(dir.file("Sf/Notes").c_str(), 0755);
  testing::write_bytes(dir.file("Sf/Users.Dat"), "x");
  testing::write_bytes(dir.file("Sf/Notes/a.bbs"), "x");
  const std::string d = dir.path();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {d + "/SF/USERS.DAT", d + "/Sf/Users.Dat"},
      {d + "/sf/users.dat", d + "/Sf/Users.Dat"},
      {d + "/Sf/Users.Dat", d + "/Sf/Users.Dat"},
      {d + "/SF/NOTES/A.BBS", d + "/Sf/Notes/a.bbs"},
      {d + "/SF/NOTES/", d + "/Sf/Notes/"},
      // A missing name keeps its spelling in the resolved directory.
      {d + "/SF/NEW.TXT", d + "/Sf/NEW.TXT"},
      {d + "/NO/SUCH/FILE", d + "/NO/SUCH/FILE"},
      {d + "//SF//USERS.DAT", d + "/Sf/Users.Dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(c.in), c.out) << c.in;

  // Relative names resolve in the current directory; DOS paths are mapped first.
  testing::InDirectory in(d);
  EXPECT_EQ(resolve_path("SF\\USERS.DAT"), "Sf/Users.Dat");
  DriveEnv c("QUORVANE_DRIVE_C", d.c_str());
  EXPECT_EQ(resolve_path("C:\\SF\\NOTES\\A.BBS"), d + "/Sf/Notes/a.bbs");
}

TEST(ResolvePath, ExactNameWinsAndAnAmbiguityIsOneLine) {
  ScratchDir dir;
  testing::write_bytes(dir.file("users.dat"), "1");
  testing::write_bytes(dir.file("USERS.DAT"), "2");
  EXPECT_EQ(resolve_path(dir.file("users.dat")), dir.file("users.dat"));
  EXPECT_EQ(resolve_path(dir.file("USERS.DAT")), dir.file("USERS.DAT"));
  // Two spellings that differ only in case: neither is chosen behind the sysop's back.
  try {
    resolve_path(dir.file("Users.dat"));
    FAIL() << "no error for an ambiguous name";
  } catch (const FatalError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("USERS.DAT and users.dat"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

// Another account plants upper-case spellings and links in a directory everyone may write, as
// /tmp is: only exact names and this account's own entries are ever taken there.
TEST(ResolvePath, PlantedSpellingsInDirectoriesOthersMayWriteAreNeverTaken) {
  testing::OtherAccount other;
  if (!other.available()) GTEST_SKIP() << other.why();
  ScratchDir scratch;
  const std::string tmp = scratch.file("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((tmp + "/node1").c_str(), 0755), 0);
  testing::write_bytes(tmp + "/node1/sfdoors.dat", "host");
  ASSERT_EQ(mkdir((tmp + "/Mine").c_str(), 0755), 0);
  ASSERT_EQ(other.run_as([&] {
    const bool ok = mkdir((tmp + "/NODE1").c_str(), 0755) == 0 &&
                    mkdir((tmp + "/NODE2").c_str(), 0755) == 0 &&
                    symlink("/etc/passwd", (tmp + "/GIFT.ZIP").c_str()) == 0;
    if (ok) testing::write_bytes(tmp + "/NODE1/SFDOORS.DAT", "planted");
    return ok ? 0 : 1;
  }),
            0);
  struct Case {
    std::string in, out;
  } cases[] = {
      {tmp + "/node1/sfdoors.dat", tmp + "/node1/sfdoors.dat"},  // exact: the host's
      {tmp + "/node1/SFDOORS.DAT", tmp + "/node1/sfdoors.dat"},  // node1 is not others'
      {tmp + "/NODE1/SFDOORS.DAT", tmp + "/NODE1/SFDOORS.DAT"},  // exact as given
      {tmp + "/node2/sfdoors.dat", tmp + "/node2/sfdoors.dat"},  // NODE2 is not taken
      {tmp + "/gift.zip", tmp + "/gift.zip"},                    // nor the planted link
      {tmp + "/MINE", tmp + "/Mine"},                            // this account's own entry
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(c.in), c.out) << c.in;

  // In a directory only its owner may write, the owner's choice of spelling stands.
  const std::string shared = scratch.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chown(shared.c_str(), other.uid(), other.gid()), 0);
  ASSERT_EQ(other.run_as([&] {
    testing::write_bytes(shared + "/Queue.Snd", "x");
    return 0;
  }),
            0);
  EXPECT_EQ(resolve_path(shared + "/QUEUE.SND"), shared + "/Queue.Snd");
}

TEST(PathFromText, RefusesTextNoFileNameCanHold) {
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {"C:\\SF\\", true},
      {"/srv/bbs/sf/", true},
      {"", true},
      {"DIR WITH\tODD\x01BYTES\xFF/", true},  // Linux names hold these
      {std::string("/srv/bbs\0/sf/", 13), false},
      {std::string("\0", 1), false},
      {"/srv/" + std::string(255, 'N') + "/", true},
      {"/srv/" + std::string(256, 'N') + "/", false},
      {"C:\\" + std::string(256, 'N'), false},
      {std::string(2100, 'a') + "/" + std::string(2100, 'b'), false},
  };
  for (const auto& c : cases) {
    if (c.usable) {
      EXPECT_EQ(path_from_text(c.text, "line 9 of SFDOORS.DAT"), c.text);
      continue;
    }
    try {
      path_from_text(c.text, "line 9 of SFDOORS.DAT");
      ADD_FAILURE() << "no error for " << c.text.size() << " bytes";
    } catch (const FatalError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("line 9 of SFDOORS.DAT"), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(PathParts, DirAndBaseName) {
  struct Case {
    const char* in;
    const char* dir;
    const char* base;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/c.txt", "/", "c.txt"},
      {"a/b/", "a/b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dir_name(c.in), c.dir) << c.in;
    EXPECT_EQ(base_name(c.in), c.base) << c.in;
  }
}

// A directory's names are read once and kept while it is unchanged: every name added,
// renamed or removed since, however soon after, is seen at the next lookup.
TEST(ResolvePath, ANameChangedAfterALookupIsSeenAtTheNext) {
  ScratchDir dir;
  const std::string asked = dir.file("NOTES.TXT");
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(resolve_path(asked), asked);
    testing::write_bytes(dir.file("notes.txt"), "");
    EXPECT_EQ(resolve_path(asked), dir.file("notes.txt"));
    ASSERT_EQ(std::rename(dir.file("notes.txt").c_str(), dir.file("Notes.txt").c_str()), 0);
    EXPECT_EQ(resolve_path(asked), dir.file("Notes.txt"));
    testing::write_bytes(dir.file("NOTES.txt"), "");
    EXPECT_THROW(resolve_path(asked), FatalError);  // two spellings now
    ASSERT_EQ(std::remove(dir.file("Notes.txt").c_str()), 0);
    ASSERT_EQ(std::remove(dir.file("NOTES.txt").c_str()), 0);
  }
}

}  // namespace
}  // namespace quorvane
