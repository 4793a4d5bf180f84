#include "BZipFile.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "FullFolder.h"
#include "TempFolder.h"
#include "WarningCatcher.h"

namespace {

using testsupport::TempFolder;

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
};

// Writes an archive with minizip itself, so that names the system would never
// write (hostile ones) can be tried.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (z == nullptr) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info;
    memset(&info, 0, sizeof info);
    ok = ok &&
         zipOpenNewFileInZip(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.deflate ? Z_DEFLATED : 0,
                             e.deflate ? Z_DEFAULT_COMPRESSION : 0) == ZIP_OK;
    ok = ok && (e.data.empty() ||
                zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK);
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

// One stored entry whose recorded CRC-32 does not match its data.
bool WriteZipWithBadCrc(const std::string& path, const std::string& name, const std::string& data) {
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (z == nullptr) return false;
  zip_fileinfo info;
  memset(&info, 0, sizeof info);
  bool ok = zipOpenNewFileInZip2(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1) == ZIP_OK;
  ok = ok && zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  ok = ok && zipCloseFileInZipRaw(z, data.size(), crc ^ 0x1u) == ZIP_OK;
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

// One entry holding data, stored or as a raw deflate stream, whose records
// give another size and the CRC-32 of other content: an archive whose
// entry's data ends before the size it claims.
bool WriteZipWithRecords(const std::string& path, const std::string& name, const std::string& data,
                         bool deflated, const std::string& recorded) {
  std::string stream = data;
  if (deflated) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    stream.assign(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&stream[0]);
    zs.avail_out = static_cast<uInt>(stream.size());
    const bool done = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    stream.resize(zs.total_out);
    deflateEnd(&zs);
    if (!done) return false;
  }
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (z == nullptr) return false;
  zip_fileinfo info;
  memset(&info, 0, sizeof info);
  bool ok = zipOpenNewFileInZip2(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflated ? Z_DEFLATED : 0,
                                 deflated ? Z_DEFAULT_COMPRESSION : 0, 1) == ZIP_OK;
  ok = ok && zipWriteInFileInZip(z, stream.data(), static_cast<unsigned>(stream.size())) == ZIP_OK;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(recorded.data()), static_cast<uInt>(recorded.size()));
  ok = ok && zipCloseFileInZipRaw(z, recorded.size(), crc) == ZIP_OK;
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Bytes that do not repeat in short runs, long enough for several buffers.
std::string MixedBytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(i % 3 == 0 ? 'a' + x % 4 : x & 0xFF);
  }
  return s;
}

// Runs the test body from inside a folder (AddFiles stores names as given).
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) fOld = buf;
    fOk = chdir(dir.c_str()) == 0;
  }
  ~ScopedCwd() {
    if (!fOld.empty()) {
      EXPECT_EQ(0, chdir(fOld.c_str()));
    }
  }
  bool Ok() const { return fOk; }

 private:
  std::string fOld;
  bool fOk = false;
};

class BZipFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
  std::string Path(const std::string& name) const { return dir_.File(name); }

  TempFolder dir_{"bzipfile"};
};

TEST_F(BZipFileTest, WrittenArchiveListsAndExtractsWithAndWithoutFolders) {
  const std::string big = MixedBytes(50000);  // several 16 KB blocks each way
  ASSERT_EQ(0, mkdir(Path("src").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("src/sub").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("src/sub/deep").c_str(), 0755));
  dir_.WriteFile("src/a.txt", "alpha\n");
  dir_.WriteFile("src/sub/b.txt", "");
  dir_.WriteFile("src/sub/deep/c.bin", big);

  const std::string archive = Path("out.zip");
  {
    ScopedCwd cwd(Path("src"));
    ASSERT_TRUE(cwd.Ok());
    BZipFile writer;
    EXPECT_TRUE(writer.AddFiles(archive.c_str(), "a.txt;sub/b.txt;sub/deep/c.bin;", false));
  }

  // The first local header: deflated, the fixed DOS date value 0x00200000.
  const std::string raw = dir_.ReadFile("out.zip");
  ASSERT_GT(raw.size(), 30u);
  EXPECT_EQ(std::string("PK\x03\x04", 4), raw.substr(0, 4));
  EXPECT_EQ(8, raw[8]) << "method deflate";
  EXPECT_EQ(std::string("\x00\x00\x20\x00", 4), raw.substr(10, 4)) << "DOS time and date";
  EXPECT_EQ("a.txt", raw.substr(30, 5));

  BZipFile zip(BString(archive.c_str()));
  EXPECT_STREQ("a.txt;sub/b.txt;sub/deep/c.bin;", zip.ListFiles().c_str());

  const std::string kept = Path("kept");
  EXPECT_TRUE(zip.ExtractAll(kept.c_str(), true));
  EXPECT_EQ("alpha\n", dir_.ReadFile("kept/a.txt"));
  EXPECT_TRUE(Exists(Path("kept/sub/b.txt")));
  EXPECT_EQ("", dir_.ReadFile("kept/sub/b.txt"));
  EXPECT_EQ(big, dir_.ReadFile("kept/sub/deep/c.bin"));

  const std::string flat = Path("flat");
  ASSERT_EQ(0, mkdir(flat.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractAll(flat.c_str(), false));
  EXPECT_EQ("alpha\n", dir_.ReadFile("flat/a.txt"));
  EXPECT_TRUE(Exists(Path("flat/b.txt")));
  EXPECT_EQ(big, dir_.ReadFile("flat/c.bin"));
  EXPECT_FALSE(Exists(Path("flat/sub")));

  // Extracting again replaces the files.
  dir_.WriteFile("flat/a.txt", "something much longer than before");
  EXPECT_TRUE(zip.ExtractFile("a.txt", flat.c_str(), false));
  EXPECT_EQ("alpha\n", dir_.ReadFile("flat/a.txt"));
  EXPECT_TRUE(zip.CloseFile());
  EXPECT_FALSE(zip.CloseFile()) << "nothing open any more";
}

TEST_F(BZipFileTest, FullPathNamesExtractOnlyWithoutTheirFolders) {
  dir_.WriteFile("x.txt", "ex");
  dir_.WriteFile("y.txt", "why");
  const std::string list = Path("x.txt") + ";" + Path("y.txt") + ";";
  BZipFile writer;
  ASSERT_TRUE(writer.AddFiles(Path("full.zip").c_str(), list.c_str(), false));

  BZipFile zip(BString(Path("full.zip").c_str()));
  EXPECT_STREQ(list.c_str(), zip.ListFiles().c_str()) << "names stored exactly as given, leading / included";
  const std::string dest = Path("dest");
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractAll(dest.c_str(), false));
  EXPECT_EQ("ex", dir_.ReadFile("dest/x.txt"));
  EXPECT_EQ("why", dir_.ReadFile("dest/y.txt"));
  // With folders kept an absolute name would be taken as it is: refused.
  EXPECT_FALSE(zip.ExtractAll(Path("kept").c_str(), true));
  EXPECT_FALSE(Exists(Path("kept")));
}

TEST_F(BZipFileTest, FolderEntriesAndLookupByName) {
  const std::string archive = Path("folders.zip");
  ASSERT_TRUE(WriteZip(archive, {{"a.txt", "A"}, {"dir/", ""}, {"dir/b.txt", "B", false}}));
  BZipFile zip(BString(archive.c_str()));
  EXPECT_STREQ("a.txt;dir/;dir/b.txt;", zip.ListFiles().c_str());

  EXPECT_TRUE(zip.ExtractAll(Path("kept").c_str(), true));
  EXPECT_TRUE(IsDir(Path("kept/dir")));
  EXPECT_EQ("B", dir_.ReadFile("kept/dir/b.txt"));
  EXPECT_EQ("A", dir_.ReadFile("kept/a.txt"));

  const std::string flat = Path("flat");
  ASSERT_EQ(0, mkdir(flat.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractAll(flat.c_str(), false));
  EXPECT_EQ("A", dir_.ReadFile("flat/a.txt"));
  EXPECT_EQ("B", dir_.ReadFile("flat/b.txt"));
  EXPECT_FALSE(Exists(flat + "/dir")) << "a folder entry writes nothing without its folders";
  EXPECT_FALSE(zip.ExtractAll(Path("missing").c_str(), false))
      << "without folders nothing is made, and a file that cannot be written is reported";
  EXPECT_FALSE(Exists(Path("missing")));

  // Names compare without regard to ASCII case; a miss keeps the current entry.
  const std::string one = Path("one");
  ASSERT_EQ(0, mkdir(one.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractFile("A.TXT", one.c_str(), true));
  EXPECT_EQ("A", dir_.ReadFile("one/a.txt"));
  EXPECT_TRUE(zip.ExtractFile("DIR/B.TXT", one.c_str(), false));
  EXPECT_FALSE(zip.ExtractFile("nothing.txt", one.c_str(), true));
  EXPECT_FALSE(zip.ExtractFile(BString(std::string(256, 'x').c_str()), one.c_str(), true));
  unlink(Path("one/b.txt").c_str());
  EXPECT_EQ(0, zip.do_extract_currentfile(one.c_str(), true, false));
  EXPECT_EQ("B", dir_.ReadFile("one/b.txt")) << "dir/b.txt stayed current";
}

TEST_F(BZipFileTest, OpeningMissingOrAlreadyOpen) {
  BZipFile none;
  EXPECT_STREQ("", none.ListFiles().c_str());
  EXPECT_FALSE(none.ExtractAll(Path("d").c_str(), true));
  EXPECT_FALSE(none.ExtractFile("a", Path("d").c_str(), true));
  EXPECT_FALSE(none.CloseFile());

  BZipFile zip;
  EXPECT_FALSE(zip.Openfile(Path("missing.zip").c_str()));
  EXPECT_STREQ("", zip.ListFiles().c_str()) << "no archive after a failed open";

  ASSERT_TRUE(WriteZip(Path("first.zip"), {{"first.txt", "1"}}));
  ASSERT_TRUE(WriteZip(Path("second.zip"), {{"second.txt", "2"}}));
  EXPECT_TRUE(zip.Openfile(Path("first.zip").c_str()));
  EXPECT_TRUE(zip.Openfile(Path("second.zip").c_str())) << "already open";
  EXPECT_STREQ("first.txt;", zip.ListFiles().c_str()) << "the first archive stays open";

  std::string path = Path("second.zip");
  BZipFile byCText(&path[0]);
  EXPECT_STREQ("second.txt;", byCText.ListFiles().c_str());
  EXPECT_TRUE(byCText.check_exist_file(path.c_str()));
  EXPECT_FALSE(byCText.check_exist_file(Path("missing.zip").c_str()));
}

// Entry names that lead out of the destination must write nothing anywhere.
TEST_F(BZipFileTest, NamesLeadingOutOfTheFolderAreRefused) {
  const std::string outside = Path("outside");
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  const struct {
    std::string name;
    std::string escapesTo;  // where the file would land if the name were obeyed
  } cases[] = {
      {"../evil", Path("evil")},
      {"sub/../../evil", Path("evil")},
      {"ok/../../outside/evil", outside + "/evil"},
      {outside + "/evil", outside + "/evil"},
      {"..\\evil", Path("evil")},
      {"C:/evil", ""},
      // Long names are judged whole, not by their first 255 bytes.
      {std::string(300, 'l') + "/../../evil", Path("evil")},
      {std::string(250, 'l') + "/../../evil", Path("evil")},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = Path("hostile" + std::to_string(i) + ".zip");
    const std::string dest = Path("dest" + std::to_string(i));
    ++i;
    ASSERT_TRUE(WriteZip(archive, {{"good.txt", "good"}, {c.name, "evil"}}));
    BZipFile zip(BString(archive.c_str()));
    ASSERT_STREQ(("good.txt;" + c.name + ";").c_str(), zip.ListFiles().c_str());
    EXPECT_FALSE(zip.ExtractAll(dest.c_str(), true));
    EXPECT_EQ("good", dir_.ReadFile("dest" + std::to_string(i - 1) + "/good.txt"));
    if (!c.escapesTo.empty()) {
      EXPECT_FALSE(Exists(c.escapesTo));
    }
    // The refusal is the entry's status; nothing is made inside either.
    EXPECT_EQ(BZipFile::kUnsafeEntry, zip.do_extract_currentfile(dest.c_str(), false, false));
    EXPECT_FALSE(Exists(dest + "/evil"));
    EXPECT_FALSE(Exists(dest + "/sub"));
    EXPECT_FALSE(Exists(dest + "/ok"));
  }
  // Without folders only the bare file name is written, which stays inside.
  ASSERT_TRUE(WriteZip(Path("flat.zip"), {{"../../evil", "evil"}}));
  BZipFile flat(BString(Path("flat.zip").c_str()));
  const std::string dest = Path("flatdest");
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  EXPECT_TRUE(flat.ExtractAll(dest.c_str(), false));
  EXPECT_EQ("evil", dir_.ReadFile("flatdest/evil"));
  EXPECT_FALSE(Exists(Path("evil")));
}

TEST_F(BZipFileTest, LinksLeadingOutOfTheFolderAreNotFollowed) {
  const std::string outside = Path("outside");
  const std::string dest = Path("dest");
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  dir_.WriteFile("outside/victim.txt", "keep me");
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/linkdir").c_str()));
  ASSERT_EQ(0, symlink((outside + "/victim.txt").c_str(), (dest + "/linkfile").c_str()));
  ASSERT_EQ(0, symlink((outside + "/nothing-yet").c_str(), (dest + "/dangling").c_str()));

  const std::string names[] = {"linkdir/evil", "linkdir/victim.txt", "linkfile", "dangling", "dangling/evil"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteZip(Path("links.zip"), {{name, "evil"}}));
    BZipFile zip(BString(Path("links.zip").c_str()));
    EXPECT_FALSE(zip.ExtractAll(dest.c_str(), true));
    EXPECT_EQ("keep me", dir_.ReadFile("outside/victim.txt"));
    EXPECT_FALSE(Exists(outside + "/evil"));
    EXPECT_FALSE(Exists(outside + "/nothing-yet"));
  }
}

TEST_F(BZipFileTest, DamagedArchivesAreReported) {
  // Not an archive at all, and an archive cut short (no end record).
  dir_.WriteFile("garbage.zip", std::string(100, 'G'));
  BZipFile garbage;
  EXPECT_FALSE(garbage.Openfile(Path("garbage.zip").c_str()));

  ASSERT_TRUE(WriteZip(Path("whole.zip"), {{"a.txt", std::string(5000, 'a')}}));
  const std::string whole = dir_.ReadFile("whole.zip");
  dir_.WriteFile("cut.zip", whole.substr(0, whole.size() - 30));
  BZipFile cut;
  EXPECT_FALSE(cut.Openfile(Path("cut.zip").c_str()));

  // A deflate stream that starts with an invalid block type.
  std::string broken = whole;
  ASSERT_EQ('\x08', broken[8]);
  broken[30 + 5] = '\xFF';
  dir_.WriteFile("broken.zip", broken);
  BZipFile bad(BString(Path("broken.zip").c_str()));
  EXPECT_STREQ("a.txt;", bad.ListFiles().c_str()) << "the directory is intact";
  EXPECT_FALSE(bad.ExtractAll(Path("dest").c_str(), true));
  EXPECT_EQ(UNZ_ERRNO, bad.do_extract_currentfile(Path("dest").c_str(), false, false));

  // Data whose CRC-32 differs from the recorded one.
  ASSERT_TRUE(WriteZipWithBadCrc(Path("crc.zip"), "c.txt", "checked data"));
  BZipFile crc(BString(Path("crc.zip").c_str()));
  EXPECT_EQ(UNZ_CRCERROR, crc.do_extract_currentfile(Path("dest").c_str(), false, false));
  EXPECT_FALSE(crc.ExtractFile("c.txt", Path("dest").c_str(), true));
}

// An entry whose data ends before the size its records give (a stored
// entry cut short, a deflate stream that finishes early) is not the file the
// archive describes: it is reported as damaged and no short file is left
// under its name.
TEST_F(BZipFileTest, EntriesShorterThanTheirRecordsAreReported) {
  const std::string recorded = MixedBytes(3000);
  const struct {
    const char* what;
    bool deflate;
  } cases[] = {{"stored", false}, {"deflated", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = Path(std::string(c.what) + ".zip");
    const std::string dest = Path(std::string(c.what) + "-out");
    ASSERT_TRUE(WriteZipWithRecords(archive, "short.bin", recorded.substr(0, 1000), c.deflate, recorded));
    BZipFile zip(BString(archive.c_str()));
    EXPECT_EQ(UNZ_CRCERROR, zip.do_extract_currentfile(dest.c_str(), false, false));
    EXPECT_FALSE(Exists(dest + "/short.bin"));
    EXPECT_FALSE(zip.ExtractAll(dest.c_str(), true));
    EXPECT_FALSE(Exists(dest + "/short.bin"));
  }
  // Records that tell the truth still extract.
  ASSERT_TRUE(WriteZipWithRecords(Path("true.zip"), "whole.bin", recorded, true, recorded));
  BZipFile whole(BString(Path("true.zip").c_str()));
  EXPECT_EQ(UNZ_OK, whole.do_extract_currentfile(Path("true-out").c_str(), false, false));
  EXPECT_EQ(recorded, dir_.ReadFile("true-out/whole.bin"));
}

// The number of entries of a folder ("." and ".." left out).
int EntriesIn(const std::string& folder) {
  int n = -1;
  if (DIR* dir = opendir(folder.c_str())) {
    n = 0;
    while (dirent* e = readdir(dir))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(dir);
  }
  return n;
}

// Fills the disk of a full folder again after room was made on it.
void FillUp(const std::string& folder) {
  const int fd = open((folder + "/refill").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(512, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// An entry that cannot be written whole (the disk is full) or whose data is
// damaged is reported, and the file already at its place stays as it was,
// with nothing half-written left beside it.
TEST_F(BZipFileTest, AFailedEntryLeavesTheFileAtItsPlaceAsItWas) {
  const std::string big = MixedBytes(200000);  // more than the full disk can take
  ASSERT_TRUE(WriteZip(Path("big.zip"), {{"old.txt", big}, {"small.txt", "fits"}}));
  const std::string full = Path("full");
  testsupport::FullFolder disk(full);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  ASSERT_EQ(0, unlink((full + "/" + testsupport::FullFolder::kFiller).c_str()));
  dir_.WriteFile("full/old.txt", "old contents");
  dir_.WriteFile("full/small.txt", "old small");
  FillUp(full);

  BZipFile zip(BString(Path("big.zip").c_str()));
  EXPECT_FALSE(zip.ExtractAll(full.c_str(), true));
  EXPECT_EQ("old contents", dir_.ReadFile("full/old.txt").substr(0, 40));
  EXPECT_EQ("old small", dir_.ReadFile("full/small.txt")) << "the extraction stops at the failed entry";
  EXPECT_FALSE(zip.ExtractFile("old.txt", full.c_str(), false));
  EXPECT_EQ("old contents", dir_.ReadFile("full/old.txt").substr(0, 40));
  EXPECT_EQ(UNZ_ERRNO, zip.do_extract_currentfile(full.c_str(), false, false));
  EXPECT_EQ("old contents", dir_.ReadFile("full/old.txt").substr(0, 40));
  // old.txt, small.txt and the filler; no partial file of any entry.
  EXPECT_EQ(3, EntriesIn(full)) << "a half-written file was left";

  // Damaged data does not replace a good file either.
  ASSERT_TRUE(WriteZipWithBadCrc(Path("crc.zip"), "c.txt", "checked data"));
  const std::string dest = Path("dest");
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  dir_.WriteFile("dest/c.txt", "good");
  BZipFile crc(BString(Path("crc.zip").c_str()));
  EXPECT_EQ(UNZ_CRCERROR, crc.do_extract_currentfile(dest.c_str(), false, false));
  EXPECT_EQ("good", dir_.ReadFile("dest/c.txt"));
  EXPECT_EQ(1, EntriesIn(dest));

  // The longest name an entry can have is still written, replacing the file
  // that was there.
  const std::string longest(255, 'n');
  ASSERT_TRUE(WriteZip(Path("long.zip"), {{longest, "long"}}));
  dir_.WriteFile("dest/" + longest, "before");
  BZipFile longName(BString(Path("long.zip").c_str()));
  EXPECT_TRUE(longName.ExtractAll(dest.c_str(), true));
  EXPECT_EQ("long", dir_.ReadFile("dest/" + longest));
  EXPECT_EQ(2, EntriesIn(dest));
}

// Entry names longer than 255 bytes are taken whole: two entries that share
// their first 255 bytes never land on one file, and a name is never written
// cut to something that is not its own.
TEST_F(BZipFileTest, LongNamesAreWrittenWhole) {
  const std::string shared = std::string(200, 'p') + "/" + std::string(54, 'q');
  ASSERT_EQ(255u, shared.size());
  const std::string first = shared + "/first.txt";
  const std::string second = shared + "/second.txt";
  ASSERT_TRUE(
      WriteZip(Path("deep.zip"), {{first, "first data"}, {second, "second data", false}, {"plain.txt", "plain"}}));
  BZipFile zip(BString(Path("deep.zip").c_str()));
  EXPECT_EQ(first + ";" + second + ";plain.txt;", std::string(zip.ListFiles().c_str()));

  EXPECT_TRUE(zip.ExtractAll(Path("kept").c_str(), true));
  EXPECT_EQ("first data", dir_.ReadFile("kept/" + first));
  EXPECT_EQ("second data", dir_.ReadFile("kept/" + second));
  EXPECT_EQ("plain", dir_.ReadFile("kept/plain.txt"));
  EXPECT_TRUE(IsDir(Path("kept/" + shared))) << "nothing was written under the shared first 255 bytes";

  const std::string flat = Path("flat");
  ASSERT_EQ(0, mkdir(flat.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractAll(flat.c_str(), false));
  EXPECT_EQ("first data", dir_.ReadFile("flat/first.txt"));
  EXPECT_EQ("second data", dir_.ReadFile("flat/second.txt"));
  EXPECT_EQ(3, EntriesIn(flat));

  // A long name is found by its whole text (ASCII case aside), not taken for
  // another one that begins alike.
  std::string upper = second;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::string one = Path("one");
  ASSERT_EQ(0, mkdir(one.c_str(), 0755));
  EXPECT_TRUE(zip.ExtractFile(BString(upper.c_str()), one.c_str(), false));
  EXPECT_EQ("second data", dir_.ReadFile("one/second.txt"));
  EXPECT_EQ(1, EntriesIn(one));
  EXPECT_FALSE(zip.ExtractFile(BString((shared + "/third.txt").c_str()), one.c_str(), false));
  unlink(Path("one/second.txt").c_str());
  EXPECT_EQ(UNZ_OK, zip.do_extract_currentfile(one.c_str(), true, false));
  EXPECT_EQ("second data", dir_.ReadFile("one/second.txt")) << "a miss keeps the found entry current";
}

// An entry whose name the disk cannot hold as it is (a component longer than
// the file system takes, a path longer than a path may be, a zero byte) is
// refused with a warning naming it whole; the other entries still extract,
// and nothing is written under a cut name.
TEST_F(BZipFileTest, NamesTheDiskCannotHoldAreRefusedByName) {
  std::string tooDeep;
  for (int i = 0; i < 17; ++i) tooDeep += std::string(250, 'd') + "/";
  ASSERT_GT(tooDeep.size(), static_cast<size_t>(PATH_MAX));
  const struct {
    const char* what;
    std::string one;  // two entries alike but for their ends ('\x01' stands for a zero byte)
    std::string two;
    bool keepFolders;
  } cases[] = {
      {"file name too long", std::string(255, 'c') + "-one.txt", std::string(255, 'c') + "-two.txt", true},
      {"folder name too long", std::string(260, 'f') + "/one.txt", std::string(260, 'f') + "/two.txt", true},
      {"file name too long, folders left out", "short/" + std::string(300, 'g') + "-one",
       "short/" + std::string(300, 'g') + "-two", false},
      {"path too long", tooDeep + "one.txt", tooDeep + "two.txt", true},
      {"zero byte", "same\x01one.txt", "same\x01two.txt", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archiveName = "refused" + std::to_string(n) + ".zip";
    const std::string destName = "dest" + std::to_string(n);
    const std::string archive = Path(archiveName);
    const std::string dest = Path(destName);
    ++n;
    ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
    ASSERT_TRUE(WriteZip(archive, {{"before.txt", "before"}, {c.one, "one data"}, {c.two, "two data", false},
                                   {"after.txt", "after"}}));
    // The names as the archive holds them, and as a warning shows them.
    std::string one = c.one, two = c.two, shownOne = c.one, shownTwo = c.two;
    const size_t zero = c.one.find('\x01');
    if (zero != std::string::npos) {
      one[zero] = two[zero] = '\0';
      shownOne.replace(zero, 1, "\\0");
      shownTwo.replace(zero, 1, "\\0");
      std::string raw = dir_.ReadFile(archiveName);
      for (const std::string* name : {&c.one, &c.two}) {
        const std::string patched = *name == c.one ? one : two;
        for (size_t at = raw.find(*name); at != std::string::npos; at = raw.find(*name, at + 1))
          raw.replace(at, name->size(), patched);
      }
      dir_.WriteFile(archiveName, raw);
    }

    testsupport::WarningCatcher warnings;
    BZipFile zip(BString(archive.c_str()));
    EXPECT_FALSE(zip.ExtractAll(dest.c_str(), c.keepFolders));
    EXPECT_EQ("before", dir_.ReadFile(destName + "/before.txt"));
    EXPECT_EQ("after", dir_.ReadFile(destName + "/after.txt"))
        << "the entries after a refused one still extract";
    EXPECT_EQ(2, EntriesIn(dest)) << "nothing under a cut name, no folder of a refused entry";
    ASSERT_EQ(2u, warnings.texts.size());
    EXPECT_NE(std::string::npos, warnings.texts[0].find("\"" + shownOne + "\"")) << warnings.texts[0].substr(0, 80);
    EXPECT_NE(std::string::npos, warnings.texts[1].find("\"" + shownTwo + "\"")) << warnings.texts[1].substr(0, 80);

    // Each refusal is the entry's own status.
    if (zero == std::string::npos) {
      EXPECT_FALSE(zip.ExtractFile(BString(c.two.c_str()), dest.c_str(), c.keepFolders));
      EXPECT_EQ(BZipFile::kNameNotHeld, zip.do_extract_currentfile(dest.c_str(), !c.keepFolders, false));
      EXPECT_EQ(2, EntriesIn(dest));
    }
  }
}

TEST_F(BZipFileTest, AddingAfterExistingBytes) {
  dir_.WriteFile("one.txt", "one");
  dir_.WriteFile("two.txt", "two");
  ScopedCwd cwd(dir_.Path());
  ASSERT_TRUE(cwd.Ok());

  // A second archive after plain bytes, and after a first archive.
  const std::string prefix = "some leading bytes\n";
  dir_.WriteFile("prefixed.zip", prefix);
  BZipFile writer;
  ASSERT_TRUE(writer.AddFiles(Path("prefixed.zip").c_str(), "one.txt", false));
  ASSERT_TRUE(writer.AddFiles(Path("prefixed.zip").c_str(), "two.txt;", false));
  const std::string raw = dir_.ReadFile("prefixed.zip");
  EXPECT_EQ(prefix, raw.substr(0, prefix.size()));
  EXPECT_EQ(std::string("PK\x03\x04", 4), raw.substr(prefix.size(), 4));

  BZipFile zip(BString(Path("prefixed.zip").c_str()));
  EXPECT_STREQ("two.txt;", zip.ListFiles().c_str()) << "the last archive in the file";
  EXPECT_TRUE(zip.ExtractAll(Path("dest").c_str(), true));
  EXPECT_EQ("two", dir_.ReadFile("dest/two.txt"));

  // An empty list writes an archive with only its end record.
  ASSERT_TRUE(writer.AddFiles(Path("empty.zip").c_str(), "", false));
  EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), dir_.ReadFile("empty.zip"));
  // (minizip finds an end record only past the first byte of the file.)
  dir_.WriteFile("empty2.zip", prefix);
  ASSERT_TRUE(writer.AddFiles(Path("empty2.zip").c_str(), "", false));
  BZipFile empty(BString(Path("empty2.zip").c_str()));
  EXPECT_STREQ("", empty.ListFiles().c_str());
  EXPECT_TRUE(empty.ExtractAll(Path("dest").c_str(), true));

  // A one-character last item is still a file to add.
  dir_.WriteFile("z", "zed");
  ASSERT_TRUE(writer.AddFiles(Path("short.zip").c_str(), "one.txt;z", false));
  BZipFile shortList(BString(Path("short.zip").c_str()));
  EXPECT_STREQ("one.txt;z;", shortList.ListFiles().c_str());
}

TEST_F(BZipFileTest, FailedAddLeavesTheDiskAsItWas) {
  dir_.WriteFile("one.txt", "one");
  ScopedCwd cwd(dir_.Path());
  ASSERT_TRUE(cwd.Ok());
  BZipFile writer;
  EXPECT_FALSE(writer.AddFiles(Path("new.zip").c_str(), "one.txt;missing.txt;", false));
  EXPECT_FALSE(Exists(Path("new.zip")));

  dir_.WriteFile("old.zip", "old bytes");
  EXPECT_FALSE(writer.AddFiles(Path("old.zip").c_str(), "one.txt;missing.txt", false));
  EXPECT_EQ("old bytes", dir_.ReadFile("old.zip"));
}

// Archives whose directory lies about them: more entries than it holds, a
// directory that would lie past the end of the file, a second record that
// points at the first entry's data. Each is reported, and what is left in
// the destination is whole entries only (no half or temporary files).
TEST_F(BZipFileTest, ForgedDirectoriesAreReportedAndLeaveOnlyWholeEntries) {
  const std::string second = MixedBytes(40000);
  ASSERT_TRUE(WriteZip(Path("two.zip"), {{"first.txt", "FIRST"}, {"second.txt", second}}));
  const std::string whole = dir_.ReadFile("two.zip");
  const size_t end = whole.rfind(std::string("PK\x05\x06", 4));
  const size_t record1 = whole.find(std::string("PK\x01\x02", 4));
  const size_t record2 = whole.find(std::string("PK\x01\x02", 4), record1 + 4);
  ASSERT_NE(std::string::npos, end);
  ASSERT_NE(std::string::npos, record2);
  auto put16 = [](std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&put16](std::string& s, size_t at, unsigned v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
  };

  struct Case {
    const char* what;
    void (*forge)(std::string&, size_t end, size_t record2, decltype(put16)&, decltype(put32)&);
    bool opens;
    const char* listed;
    const char* firstLeft;  // what first.txt holds afterwards, null when absent
  };
  const Case cases[] = {
      {"more entries than the directory holds",
       [](std::string& s, size_t e, size_t, decltype(put16)& p16, decltype(put32)&) {
         p16(s, e + 8, 7);
         p16(s, e + 10, 7);
       },
       true, "", "FIRST"},
      {"a directory past the end of the file",
       [](std::string& s, size_t e, size_t, decltype(put16)&, decltype(put32)& p32) { p32(s, e + 16, 0x7FFFFFF0u); },
       false, "", nullptr},
      {"a second record pointing at the first entry's data",
       [](std::string& s, size_t, size_t r2, decltype(put16)&, decltype(put32)& p32) { p32(s, r2 + 42, 0); }, true,
       "first.txt;second.txt;", "FIRST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string forged = whole;
    c.forge(forged, end, record2, put16, put32);
    dir_.WriteFile("forged.zip", forged);
    const std::string dest = Path(std::string("dest-") + std::to_string(&c - cases));
    BZipFile zip;
    ASSERT_EQ(c.opens, zip.Openfile(Path("forged.zip").c_str()));
    EXPECT_STREQ(c.listed, zip.ListFiles().c_str());
    EXPECT_FALSE(zip.ExtractAll(dest.c_str(), true)) << "the archive is not whole";
    zip.ExtractFile("second.txt", dest.c_str(), true);
    if (c.firstLeft != nullptr) {
      EXPECT_EQ(c.firstLeft, dir_.ReadFile(dest.substr(dir_.Path().size() + 1) + "/first.txt"));
    }
    // Whole entries only: first.txt at most, and second.txt only whole.
    const int left = EntriesIn(dest);
    EXPECT_LE(left, c.firstLeft != nullptr ? 2 : 0);
    if (Exists(dest + "/second.txt")) {
      EXPECT_EQ(second, dir_.ReadFile(dest.substr(dir_.Path().size() + 1) + "/second.txt"));
    }
  }
}

// An archive read into itself while it is written grows ahead of its own
// reading, so the entry never ends. Each case runs in a child process whose
// files may not pass a few megabytes: an archive that keeps growing ends the
// child at that size instead of filling the disk.
TEST_F(BZipFileTest, AnArchiveIsNotAddedToItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir_.WriteFile("big.txt", MixedBytes(200000));
  dir_.WriteFile("one.txt", "one");
  ScopedCwd cwd(dir_.Path());
  ASSERT_TRUE(cwd.Ok());
  BZipFile writer;
  ASSERT_TRUE(writer.AddFiles(Path("old.zip").c_str(), "big.txt", false));
  const std::string before = dir_.ReadFile("old.zip");
  ASSERT_GT(before.size(), 3u * 16384) << "longer than the reading buffer";
  ASSERT_EQ(0, symlink("old.zip", Path("link.zip").c_str()));

  struct Case {
    const char* what;
    const char* archive;
    const char* list;
  };
  const Case cases[] = {
      {"an existing archive under its own name", "old.zip", "one.txt;old.zip;"},
      {"an existing archive through a link", "old.zip", "link.zip"},
      {"a new archive", "new.zip", "one.txt;big.txt;new.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = Path(c.archive);
    const std::string list = c.list;
    auto addWithinCap = [&archive, &list] {
      struct rlimit cap;
      cap.rlim_cur = cap.rlim_max = 8UL << 20;
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
      BZipFile zip;
      _exit(zip.AddFiles(archive.c_str(), list.c_str(), false) ? 1 : 0);
    };
    EXPECT_EXIT(addWithinCap(), ::testing::ExitedWithCode(0), "") << "refused, not written without end";
  }
  EXPECT_EQ(before, dir_.ReadFile("old.zip")) << "the archive is as it was";
  EXPECT_FALSE(Exists(Path("new.zip")));

  // Another archive may still be added.
  EXPECT_TRUE(writer.AddFiles(Path("outer.zip").c_str(), "one.txt;old.zip", false));
  BZipFile outer(BString(Path("outer.zip").c_str()));
  EXPECT_STREQ("one.txt;old.zip;", outer.ListFiles().c_str());
}

}  // namespace
