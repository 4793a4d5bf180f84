/*
 * Exercises file references, file objects, disks and the resource-bundle table against the real
 * file system. The file tests work in a fresh temporary folder: they build a CPB_FileSpec from a
 * path, hand it to a CPB_File, and compare the outcome with what stat or a plain read reports. A
 * specification only names a place, so it can be valid while nothing stands there; the file object
 * opens, writes and closes what is named. The table tests need the globals record and its OS part,
 * which their fixture creates in that order and releases in reverse.
 */
#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "CPB_File.h"
#include "CPB_FileSpec.h"
#include "CPB_Globals.h"
#include "HostBundle.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using testsupport::RealPath;

// stat follows links, so a link to a regular file counts too, while a missing path or a folder
// gives false.
bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of its own for every test, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mFolder.Ok());
    mDir = mFolder.Path();
  }

  std::string P(const std::string& rel) const { return mFolder.File(rel); }
  void WriteFile(const std::string& rel, const std::string& data) const { mFolder.WriteFile(rel, data); }
  std::string ReadFile(const std::string& rel) const { return mFolder.ReadFile(rel); }
  int CountEntries() const { return mFolder.CountEntries(); }

  testsupport::TempFolder mFolder{"pbfile"};
  std::string mDir;
};

// ---- specifications ----

TEST_F(FileTest, SpecFromAbsolutePathFollowsExistenceAndCreateFlag) {
  WriteFile("have.txt", "abc");
  mkdir(P("sub").c_str(), 0755);
  // Valid and existing are separate answers. Without the create flag, gone.txt is valid because
  // its folder is there, yet a file object finds nothing; nofolder/x.txt is invalid with either
  // flag because the folder that would hold it is missing. An invalid specification must still
  // give a file object that answers Exists with false.
  struct Case {
    const char* rel;
    bool create;
    bool valid;
    bool exists;  // a file object on the specification finds it
  } cases[] = {
      {"have.txt", false, true, true},
      {"have.txt", true, true, true},
      {"new.txt", true, true, true},   // made empty at once
      {"gone.txt", false, true, false},
      {"sub/", false, true, true},     // a folder, trailing slash
      {"sub/", true, true, true},
      {"newdir/", false, true, false},  // a missing folder names nothing
      {"newdir/", true, false, false},  // and is not made a file
      {"newdir//", true, false, false},
      {"nofolder/x.txt", true, false, false},
      {"nofolder/x.txt", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + (c.create ? " create" : ""));
    CPB_FileSpec spec(P(c.rel).c_str(), c.create);
    EXPECT_EQ(c.valid, spec.mValid != 0);
    CPB_File file(&spec);
    EXPECT_EQ(c.exists, file.Exists());
  }
  EXPECT_TRUE(IsFile(P("new.txt")));
  EXPECT_EQ("", ReadFile("new.txt"));
  EXPECT_EQ("abc", ReadFile("have.txt")) << "the create flag never truncates";
  EXPECT_FALSE(IsFile(P("gone.txt")));
  EXPECT_FALSE(IsFile(P("nofolder/x.txt")));
  struct stat st;
  // Checked without the trailing slash, so that a plain file made under this name would be noticed
  // too; with the slash, stat would fail on a file.
  EXPECT_NE(0, stat(P("newdir").c_str(), &st)) << "nothing stands where the folder would go";
}

TEST_F(FileTest, SpecResolvesLinksAndComparesByObject) {
  WriteFile("target.txt", "t");
  ASSERT_EQ(0, symlink(P("target.txt").c_str(), P("link.txt").c_str()));
  CPB_FileSpec viaLink(P("link.txt").c_str(), false);
  CPB_FileSpec direct(P("target.txt").c_str(), false);
  ASSERT_TRUE(viaLink.mValid);
  EXPECT_EQ(P("target.txt"), viaLink.FullPathName());
  EXPECT_TRUE(viaLink.Equal(direct));
  EXPECT_TRUE(viaLink.Equal(&direct));
  EXPECT_FALSE(viaLink.Equal(nullptr));
  direct.mValid = 0;
  EXPECT_FALSE(viaLink.Equal(direct)) << "the other side must be valid";

  // A copy made from a pointer takes over the reference but starts with an empty mPath;
  // FullPathName works the text out from the reference. Code holding such a copy has to ask
  // FullPathName rather than read mPath.
  CPB_FileSpec copy(&viaLink);
  EXPECT_TRUE(copy.mValid);
  EXPECT_EQ('\0', copy.mPath[0]) << "the path is not copied";
  EXPECT_STREQ(P("target.txt").c_str(), copy.FullPathName());
  // The cast picks the constructor that takes a specification pointer. Null gives an invalid
  // specification there, unlike a null path, which stands for the temporary folder.
  CPB_FileSpec none(static_cast<CPB_FileSpec*>(nullptr));
  EXPECT_FALSE(none.mValid);
}

// The user's own folder inside the shared one, never the shared one itself:
// whatever is made there is out of other users' reach.
TEST_F(FileTest, EmptyPathNamesThePrivateTemporaryFolderCreatedWhenMissing) {
  const char* old = getenv("TMPDIR");
  // The value is copied because setenv may change the storage getenv pointed into; afterwards the
  // old pointer only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ASSERT_EQ(0, mkdir(P("tmp").c_str(), 01777));
  chmod(P("tmp").c_str(), 01777);
  setenv("TMPDIR", P("tmp").c_str(), 1);
  CPB_FileSpec fromEmpty("", false);
  CPB_FileSpec fromNull(nullptr, true);
  CPB_File onTemp(nullptr);
  // Put back before the checks, because a failing ASSERT leaves the test early and would pass the
  // changed TMPDIR on to later tests.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

  const std::string own = P("tmp") + "/dravo-" + std::to_string(geteuid());
  EXPECT_TRUE(fromEmpty.mValid);
  EXPECT_TRUE(fromNull.mValid);
  EXPECT_EQ(own, fromEmpty.FullPathName());
  EXPECT_EQ(own, fromNull.FullPathName());
  struct stat st;
  ASSERT_EQ(0, lstat(own.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-id and sticky bits as well, so the folder must carry exactly
  // 0700 although its parent has 01777.
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(geteuid(), st.st_uid);
  EXPECT_TRUE(onTemp.mValid);
  EXPECT_TRUE(onTemp.Exists());
  EXPECT_EQ(kPB_FileCodeDefault, onTemp.mFileType);
  EXPECT_EQ(kPB_FileCodeDefault, onTemp.mCreator);
  // Both codes are compared as raw bytes at once: the eight bytes starting at mFileType run on
  // into mCreator. This holds only while the two members lie side by side, and it fixes their byte
  // order in memory too.
  EXPECT_EQ(0, std::memcmp(&onTemp.mFileType, "f_bpf_bp", 8));
}

TEST_F(FileTest, BareNameIsLookedUpBesideTheApplication) {
  const std::string appDir = HostBundle_ContainingFolder(HostBundle_Main());
  ASSERT_FALSE(appDir.empty());
  const std::string name = "pbfile_beside_app_" + std::to_string(getpid()) + ".txt";
  CPB_FileSpec missing(name.c_str(), true);
  EXPECT_FALSE(missing.mValid) << "a bare name is never created";
  EXPECT_FALSE(IsFile(appDir + "/" + name));

  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the lookup.
  std::ofstream(appDir + "/" + name) << "x";
  CPB_FileSpec present(name.c_str(), false);
  EXPECT_TRUE(present.mValid);
  EXPECT_EQ(RealPath(appDir + "/" + name), present.FullPathName());
  // This file lies outside the fixture's folder, so the fixture would not remove it.
  unlink((appDir + "/" + name).c_str());
}

TEST_F(FileTest, ComponentsAndNavigation) {
  mkdir(P("a").c_str(), 0755);
  mkdir(P("a/b").c_str(), 0755);
  mkdir(P("a/c").c_str(), 0755);
  WriteFile("a/b/file.txt", "1");
  WriteFile("a/b/other.txt", "2");
  CPB_FileSpec spec(P("a/b/file.txt").c_str(), false);
  ASSERT_TRUE(spec.mValid);

  CPB_FileSpec::SFileSpecComponents parts;
  ASSERT_TRUE(spec.GetComponents(&parts));
  EXPECT_STREQ("file.txt", parts.mFileName);
  EXPECT_EQ(P("a/b"), parts.mFolderPath);
  EXPECT_FALSE(spec.GetComponents(nullptr));

  char name[5];
  ASSERT_TRUE(spec.GetFileName(name, sizeof(name)));
  EXPECT_STREQ("file", name) << "cut to the buffer";

  char bad[] = "x::y", missing[] = "nothere.txt", other[] = "other.txt";
  EXPECT_FALSE(spec.ChangeFileName(bad));
  EXPECT_FALSE(spec.ChangeFileName(missing));
  EXPECT_EQ(P("a/b/file.txt"), spec.FullPathName()) << "failures keep the reference";
  ASSERT_TRUE(spec.ChangeFileName(other));
  EXPECT_EQ(P("a/b/other.txt"), spec.FullPathName());

  // Moving up from a file leads to the folder that holds it, and from a folder to its parent. The
  // steps below go a/b, a/c by changing the name, a, and a/b again by moving down.
  ASSERT_TRUE(spec.MoveUpOneFolder());
  EXPECT_EQ(P("a/b"), spec.FullPathName());
  char c[] = "c", nofolder[] = "zz";
  ASSERT_TRUE(spec.ChangeFolderName(c));
  EXPECT_EQ(P("a/c"), spec.FullPathName());
  EXPECT_FALSE(spec.ChangeFolderName(nofolder));
  EXPECT_EQ(P("a/c"), spec.FullPathName()) << "restored after a failed change";
  char b[] = "b";
  ASSERT_TRUE(spec.MoveUpOneFolder());
  ASSERT_TRUE(spec.MoveDownToFolder(b));
  EXPECT_EQ(P("a/b"), spec.FullPathName());

  EXPECT_TRUE(CPB_FileSpec::IsNameParamValid("a:b"));
  EXPECT_FALSE(CPB_FileSpec::IsNameParamValid("a::b"));
  EXPECT_FALSE(CPB_FileSpec::IsNameParamValid(nullptr));
  EXPECT_FALSE(spec.BuildFileSpec("a", "b", "c", "d"));
}

TEST_F(FileTest, TooLongPathIsNotHandedOutCut) {
  std::string rel;
  // Six nested folders with 50-letter names give 6 * 51 = 306 characters with their slashes, and
  // the final f makes 307, on top of the test folder's own path. Each name alone is short enough
  // for the file system.
  for (int i = 0; i < 6; ++i) {
    rel += std::string(50, 'd' + i);
    mkdir(P(rel).c_str(), 0755);
    rel += "/";
  }
  CPB_FileSpec spec(P(rel + "f").c_str(), true);
  ASSERT_TRUE(spec.mValid);
  // An overlong path comes back as an empty string, neither null nor a shortened path that might
  // name something else, so callers must test for empty.
  EXPECT_STREQ("", spec.FullPathName());
  CPB_FileSpec::SFileSpecComponents parts;
  EXPECT_FALSE(spec.GetComponents(&parts));
  CPB_File file(&spec);
  EXPECT_TRUE(file.Exists()) << "the reference itself still works";
  EXPECT_TRUE(file.Open(CPB_File::kRead));
  EXPECT_TRUE(file.Close());
}

// ---- files ----

TEST_F(FileTest, WriteReadSizeAndEndRoundTrip) {
  // The create flag puts an empty file in place first, because kReplace works only on a file that
  // exists.
  CPB_FileSpec spec(P("data.bin").c_str(), true);
  ASSERT_TRUE(spec.mValid);
  CPB_File file(&spec);
  ASSERT_TRUE(file.Open(CPB_File::kReplace));
  EXPECT_FALSE(file.Open(CPB_File::kRead)) << "already open";
  char data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  unsigned done = 0, size = 0, pos = 0;
  ASSERT_TRUE(file.Write(data, 100, &done));
  EXPECT_EQ(100u, done);
  EXPECT_FALSE(file.Write(nullptr, 1, &done));
  EXPECT_FALSE(file.Write(data, 1, nullptr));
  ASSERT_TRUE(file.Seek(60, CPB_File::kFromStart));
  ASSERT_TRUE(file.SetEOF());
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(60u, size);
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.Close()) << "nothing open";
  EXPECT_EQ(std::string(data, 60), ReadFile("data.bin"));

  ASSERT_TRUE(file.Open(CPB_File::kRead));
  char got[100] = {};
  // The file holds 60 bytes, so -40 from the end is offset 20. A request for 100 bytes delivers
  // offsets 20 to 59: Read answers false because it fell short, yet done is 40 and the data is
  // good. Callers must look at done before they discard a short read.
  ASSERT_TRUE(file.Seek(-40, CPB_File::kFromEnd));
  EXPECT_FALSE(file.Read(got, 100, &done)) << "only 40 bytes remain";
  EXPECT_EQ(40u, done);
  EXPECT_EQ(0, std::memcmp(got, data + 20, 40));
  ASSERT_TRUE(file.Position(&pos));
  EXPECT_EQ(60u, pos);
  EXPECT_FALSE(file.Write(data, 1, &done)) << "opened for reading";
  ASSERT_TRUE(file.Close());

  EXPECT_FALSE(file.Read(got, 1, &done)) << "closed";
  EXPECT_FALSE(file.Size(&size));
}

TEST_F(FileTest, SeekBeyondTheEndGrowsTheFile) {
  WriteFile("five", "12345");
  CPB_FileSpec spec(P("five").c_str(), false);
  CPB_File file(&spec);
  ASSERT_TRUE(file.Open(CPB_File::kReadWrite));
  unsigned size = 0, pos = 0;
  // The file opens at position 0 with 5 bytes, so this lands on 10. Seek extends the file at once,
  // before anything is written.
  ASSERT_TRUE(file.Seek(10, CPB_File::kFromCurrent));
  ASSERT_TRUE(file.Size(&size));
  ASSERT_TRUE(file.Position(&pos));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(10u, pos);

  // Relative to the current position, not the start.
  ASSERT_TRUE(file.Seek(3, CPB_File::kFromStart));
  // 3 + 12 = 15, past the end of the 10-byte file. Counted from the start it would land on 12, so
  // the result tells the two apart.
  ASSERT_TRUE(file.Seek(12, CPB_File::kFromCurrent));
  ASSERT_TRUE(file.Size(&size));
  ASSERT_TRUE(file.Position(&pos));
  EXPECT_EQ(15u, size);
  EXPECT_EQ(15u, pos);
  EXPECT_FALSE(file.Seek(-1, CPB_File::kFromStart));
  EXPECT_FALSE(file.Seek(0, static_cast<CPB_File::EFileSeekType>(3)));

  // Grow adds to the size and leaves the position at the new end: 15 + 5 = 20 for both.
  ASSERT_TRUE(file.Grow(5));
  ASSERT_TRUE(file.Size(&size));
  ASSERT_TRUE(file.Position(&pos));
  EXPECT_EQ(20u, size);
  EXPECT_EQ(20u, pos);
  EXPECT_TRUE(file.Flush());
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(std::string("12345") + std::string(15, '\0'), ReadFile("five"));
}

// Positions and sizes travel as 32 bits; a larger one is refused rather
// than handed out wrapped.
TEST_F(FileTest, SizeAndPositionBeyondThirtyTwoBitsAreRefused) {
  WriteFile("big", "");
  // 5 * 2^30 + 7 is 5368709127, above the 32-bit maximum of 4294967295. Cut to 32 bits it would
  // read 1073741831, a believable size, so a caller could not notice the error by itself.
  ASSERT_EQ(0, truncate(P("big").c_str(), (5LL << 30) + 7));  // sparse
  CPB_FileSpec spec(P("big").c_str(), false);
  CPB_File file(&spec);
  ASSERT_TRUE(file.Open(CPB_File::kRead));
  unsigned size = 123, pos = 123;
  EXPECT_FALSE(file.Size(&size));
  ASSERT_TRUE(file.Seek(0, CPB_File::kFromEnd));
  EXPECT_FALSE(file.Position(&pos));
  ASSERT_TRUE(file.Seek(100, CPB_File::kFromStart));
  ASSERT_TRUE(file.Position(&pos));
  EXPECT_EQ(100u, pos);
  ASSERT_TRUE(file.Close());
}

TEST_F(FileTest, ReplaceKeepsTheOldFileUntilCloseSucceeds) {
  WriteFile("doc.xml", std::string(100, 'o'));
  chmod(P("doc.xml").c_str(), 0640);
  CPB_FileSpec spec(P("doc.xml").c_str(), false);
  CPB_File file(&spec);
  ASSERT_TRUE(file.Open(CPB_File::kReplace));
  unsigned size = 99, done = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(0u, size) << "the file being written starts empty";
  ASSERT_TRUE(file.Write(const_cast<char*>("new"), 3, &done));
  // New data collects in a separate file, and Close puts it under the old name. A reader going by
  // path sees the 100 old bytes until then and the 3 new ones afterwards.
  EXPECT_EQ(std::string(100, 'o'), ReadFile("doc.xml")) << "old contents until Close";
  ASSERT_TRUE(file.Close());
  EXPECT_EQ("new", ReadFile("doc.xml"));
  EXPECT_EQ(1, CountEntries()) << "no temporary file left";
  struct stat st;
  ASSERT_EQ(0, stat(P("doc.xml").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  CPB_FileSpec now(P("doc.xml").c_str(), false);
  EXPECT_TRUE(file.mSpec.Equal(now)) << "the object follows the new file";

  // The destructor finishes a replacement like Close.
  {
    CPB_File again(&spec);
    ASSERT_TRUE(again.Open(CPB_File::kReplace));
    ASSERT_TRUE(again.Write(const_cast<char*>("last"), 4, &done));
  }
  EXPECT_EQ("last", ReadFile("doc.xml"));

  CPB_FileSpec missing(P("none.xml").c_str(), false);
  CPB_File nofile(&missing);
  EXPECT_FALSE(nofile.Open(CPB_File::kReplace)) << "the file must exist";
}

TEST_F(FileTest, FailedReplaceLeavesTheOldFileIntact) {
  WriteFile("keep.txt", "precious");
  CPB_FileSpec spec(P("keep.txt").c_str(), false);
  CPB_File file(&spec);
  ASSERT_TRUE(file.Open(CPB_File::kReplace));

  // Let the write run into the file-size limit part way.
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // Passing the limit raises SIGXFSZ, whose default action ends the process; when it is ignored,
  // the write fails with an error instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so the process may raise the soft one
  // again without extra rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  std::string big(10000, 'n');
  unsigned done = 0;
  // The result is kept and checked later, so that output from a failing check does not run under
  // the 4096-byte limit as well.
  const bool wrote = file.Write(&big[0], static_cast<unsigned>(big.size()), &done);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(wrote);
  EXPECT_EQ(4096u, done);
  // Close gives up the replacement instead of putting 4096 of 10000 bytes in place of the old
  // file. Its result therefore has to be checked.
  EXPECT_FALSE(file.Close()) << "an incomplete replacement is reported";
  EXPECT_EQ("precious", ReadFile("keep.txt"));
  EXPECT_EQ(1, CountEntries()) << "the partial file is removed";
}

TEST_F(FileTest, OpenModesAndDelete) {
  CPB_FileSpec spec(P("m.txt").c_str(), false);
  EXPECT_TRUE(spec.mValid);
  CPB_File file(&spec);
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(file.Open(CPB_File::kRead));

  // Read/write with creation: the first call makes the file and answers
  // false, the second opens it. The specification must name the file, so
  // it is made with the create flag and removed first.
  CPB_FileSpec made(P("c.txt").c_str(), true);
  CPB_File created(&made);
  ASSERT_TRUE(created.Delete());
  EXPECT_FALSE(created.Exists());
  EXPECT_FALSE(created.Open(CPB_File::kReadWriteCreate));
  EXPECT_TRUE(created.Exists());
  ASSERT_TRUE(created.Open(CPB_File::kReadWriteCreate));
  EXPECT_FALSE(created.Delete()) << "refused while open";
  unsigned done = 0;
  EXPECT_TRUE(created.Write(const_cast<char*>("ab"), 2, &done));
  EXPECT_TRUE(created.Close());
  EXPECT_EQ("ab", ReadFile("c.txt"));
  EXPECT_TRUE(created.Delete());
  EXPECT_FALSE(IsFile(P("c.txt")));

  // A type outside the known ones opens in name only.
  WriteFile("n.txt", "x");
  CPB_FileSpec nspec(P("n.txt").c_str(), false);
  CPB_File named(&nspec);
  ASSERT_TRUE(named.Open(static_cast<CPB_File::EFileCreateType>(7)));
  char buf[1];
  EXPECT_FALSE(named.Read(buf, 1, &done));
  EXPECT_TRUE(named.Close());

  CPB_FileSpec out;
  EXPECT_TRUE(named.FileSpec(&out));
  EXPECT_TRUE(out.Equal(nspec));
  EXPECT_FALSE(named.FileSpec(nullptr));
  EXPECT_FALSE(named.CopyTo(&out));
}

TEST_F(FileTest, AttributesInvisibleFlag) {
  WriteFile("a.txt", "x");
  WriteFile(".hidden", "x");
  if (setxattr(P("a.txt").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  CPB_FileSpec spec(P("a.txt").c_str(), false), hidden(P(".hidden").c_str(), false);
  CPB_File file(&spec), dot(&hidden);
  // GetAttributes keeps the caller's bit 0x80, so the struct has to be initialised before the
  // call.
  CPB_File::SAttribute a{0x80};
  ASSERT_TRUE(file.GetAttributes(&a));
  EXPECT_EQ(0x80, a.mFlags) << "0x80 is kept, nothing else set";
  a.mFlags = 0x04 | 0x08;
  ASSERT_TRUE(file.SetAttributes(&a));
  a.mFlags = 0;
  ASSERT_TRUE(file.GetAttributes(&a));
  EXPECT_EQ(0x04, a.mFlags);
  a.mFlags = 0;
  ASSERT_TRUE(file.SetAttributes(&a));
  ASSERT_TRUE(file.GetAttributes(&a));
  EXPECT_EQ(0x04, a.mFlags) << "flags are only added";
  ASSERT_TRUE(dot.GetAttributes(&a));
  EXPECT_EQ(0x04, a.mFlags);
  EXPECT_FALSE(file.GetAttributes(nullptr));

  CPB_FileSpec gone(P("gone").c_str(), false);
  CPB_File none(&gone);
  EXPECT_FALSE(none.GetAttributes(&a));
}

TEST(CPB_Disk, ReportsFixedDriveOnly) {
  CPB_FileSpec spec;
  CPB_Disk disk(&spec);
  EXPECT_TRUE(disk.mValid);
  CPB_Disk::EDriveType type;
  EXPECT_TRUE(disk.DriveType(&type));
  EXPECT_EQ(2, type);
  EXPECT_FALSE(disk.DriveType(nullptr));
  unsigned n = 7;
  EXPECT_FALSE(disk.FreeSpace(&n));
  EXPECT_EQ(7u, n);
  spec.mValid = 0;
  CPB_Disk invalid(&spec);
  EXPECT_FALSE(invalid.mValid);
}

// ---- resource-bundle table ----

class RezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlatformBasics_Create());
    ASSERT_TRUE(PlatformBasicsOS_Create(0));
  }
  void TearDown() override {
    PlatformBasicsOS_Destroy();
    PlatformBasics_Destroy();
  }
  HostBundle mA{"/a"}, mB{"/b"}, mC{"/c"};
};

TEST_F(RezTest, AddRemoveAndLookUp) {
  CPB_FileSpec spec("", false);
  EXPECT_TRUE(PB_RezStackEmpty());
  EXPECT_EQ(25100, PB_RezCreateUniqueID());
  ASSERT_TRUE(PB_RezAddHandle(&mA, 25100, &spec));
  EXPECT_FALSE(PB_RezAddHandle(&mA, 25100, &spec)) << "same bundle and identifier";
  ASSERT_TRUE(PB_RezAddHandle(&mB, 25101, &spec));
  ASSERT_TRUE(PB_RezAddHandle(&mC, 25102, &spec));
  EXPECT_FALSE(PB_RezAddHandle(nullptr, 1, &spec));
  EXPECT_FALSE(PB_RezAddHandle(&mA, 1, nullptr));
  EXPECT_FALSE(PB_RezStackEmpty());
  EXPECT_EQ(25103, PB_RezCreateUniqueID());
  EXPECT_EQ(&mC, PB_RezGetLastHandle(nullptr));

  // Removal closes the gap: A, B, C becomes B, C, empty. An entry's index can therefore change,
  // while its identifier stays the same.
  ASSERT_TRUE(PB_RezRemoveHandle(25100));
  CPB_RezEntry* t = CPB_Globals::Get_()->mOS->mRezTable;
  EXPECT_EQ(&mB, t[0].mBundle);
  EXPECT_EQ(&mC, t[1].mBundle);
  EXPECT_EQ(nullptr, t[2].mBundle);
  EXPECT_EQ(25100, PB_RezCreateUniqueID());
  EXPECT_FALSE(PB_RezRemoveHandle(25100));

  EXPECT_EQ(&mC, PB_RezGetHandleFromID(25102));
  EXPECT_EQ(nullptr, PB_RezGetHandleFromID(4));
  CPB_FileSpec out;
  out.mValid = 0;
  ASSERT_TRUE(PB_RezGetFileSpecFromID(25101, &out));
  // Equal needs the other side to be valid, and out is still marked invalid. A copy made from its
  // pointer comes out valid with the same reference, which makes the comparison possible.
  EXPECT_TRUE(spec.Equal(CPB_FileSpec(&out)));
  EXPECT_EQ(0, out.mValid) << "the flag of `out` stays";
  EXPECT_FALSE(PB_RezGetFileSpecFromID(4, &out));
  EXPECT_FALSE(PB_RezGetFileSpecFromID(25101, nullptr));

  ASSERT_TRUE(PB_RezRemoveHandle(25101));
  EXPECT_EQ(nullptr, PB_RezGetLastHandle(&mA)) << "the first entry is never returned";
  ASSERT_TRUE(PB_RezRemoveHandle(25102));
  EXPECT_TRUE(PB_RezStackEmpty());
}

TEST_F(RezTest, UniqueIdentifiersRunOut) {
  CPB_FileSpec spec;
  // 255 entries: 25100..25354 in use.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(PB_RezAddHandle(&mA, 25100 + i, &spec));
  // 25100 + 255 = 25355 comes next, with one place left in the table. Identifier 1 lies outside
  // the generated range but takes that place as entry 256, so the addition after it fails for lack
  // of room.
  EXPECT_EQ(25355, PB_RezCreateUniqueID());
  ASSERT_TRUE(PB_RezAddHandle(&mA, 1, &spec));
  EXPECT_FALSE(PB_RezAddHandle(&mA, 2, &spec)) << "table full";
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(PB_RezRemoveHandle(25100 + i));
  ASSERT_TRUE(PB_RezRemoveHandle(1));
}

TEST(PB_Rez, NothingWithoutGlobals) {
  HostBundle b{"/b"};
  CPB_FileSpec spec;
  EXPECT_FALSE(PB_RezAddHandle(&b, 25100, &spec));
  EXPECT_FALSE(PB_RezRemoveHandle(25100));
  EXPECT_EQ(nullptr, PB_RezGetHandleFromID(25100));
  EXPECT_FALSE(PB_RezGetFileSpecFromID(25100, &spec));
  EXPECT_EQ(nullptr, PB_RezGetLastHandle(&b));
  EXPECT_EQ(0, PB_RezCreateUniqueID());
  // Without a table the answer is false as well, so false does not prove that an entry exists.
  EXPECT_FALSE(PB_RezStackEmpty());
  EXPECT_FALSE(PB_Setup_AppRezHandle(&b));
}

}  // namespace
