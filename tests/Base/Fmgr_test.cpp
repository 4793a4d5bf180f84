#include "Fmgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using testsupport::Hex;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

template <typename T>
T At(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

template <typename T>
void Put(std::string& bytes, size_t offset, T v) {
  std::memcpy(&bytes[offset], &v, sizeof(T));
}

class FmgrTest : public ::testing::Test {
 protected:
  std::string Path(const char* name = "blocks.dvc") { return dir.File(name); }
  testsupport::TempFolder dir{"fmgr"};
};

}  // namespace

TEST_F(FmgrTest, CreateAndAllocateAtTheEnd) {
  Fmgr f;
  EXPECT_STREQ(f.GetName(), "closed-file");
  EXPECT_TRUE(f.IsGood());
  EXPECT_FALSE(f.IsOpen());
  std::string path = Path("new/folder/blocks.dvc");
  ASSERT_TRUE(f.Create(path.c_str(), 0));
  EXPECT_STREQ(f.GetName(), path.c_str());
  f.Flush();
  std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(Hex(bytes),
            "00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 "
            "20 00 00 00 00 00 00 00 44 56 43 46 00 00 00 00");

  EXPECT_EQ(f.Alloc(10), 32);
  f.Flush();
  EXPECT_EQ(ReadBytes(path).size(), 48u);
  EXPECT_EQ(f.Alloc(40), 48);
  f.Close(1);
  EXPECT_STREQ(f.GetName(), "closed-file");
  bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), 88u);
  EXPECT_EQ(At<int64_t>(bytes, 0), 0);
  EXPECT_EQ(At<int64_t>(bytes, 8), 88);
  EXPECT_EQ(At<int64_t>(bytes, 16), 32);
}

TEST_F(FmgrTest, CallerHeaderArea) {
  Fmgr f;
  ASSERT_TRUE(f.Create(Path().c_str(), 100));
  f.Flush();
  EXPECT_EQ(ReadBytes(Path()).size(), 132u);
  EXPECT_EQ(f.GetHeader().start, 132);
  ASSERT_TRUE(f.Store("user", 4, 32));
  EXPECT_EQ(f.Alloc(16), 132);
  f.Close(1);
  ASSERT_TRUE(f.Open(Path().c_str(), Fmgr::kReadOnly));
  char text[5] = {0};
  ASSERT_TRUE(f.Fetch(text, 4, 32));
  EXPECT_STREQ(text, "user");
  EXPECT_EQ(f.GetHeader().end, 148);
}

// First fit with exact matches and splits, as laid out on disk.
TEST_F(FmgrTest, ReuseOfFreedSpace) {
  struct Case {
    const char* what;
    unsigned second;
    long expectSecond;
    unsigned third;
    long expectThird;
  } cases[] = {
      {"exact fit", 48, 32, 48, 80},
      {"split leaves 28 bytes", 20, 32, 24, 80},  // 28 neither matches 24 nor spares 16
      {"split then exact rest", 20, 32, 28, 52},
      {"too small a request rounds to 16", 3, 32, 16, 48},  // 48 - 16 = 32 left, 16 taken at 48
  };
  for (const Case& c : cases) {
    Fmgr f;
    ASSERT_TRUE(f.Create(Path().c_str(), 0)) << c.what;
    ASSERT_EQ(f.Alloc(48), 32) << c.what;
    f.Free(48, 32);
    EXPECT_EQ(f.GetHeader().freeHead, 32) << c.what;
    EXPECT_EQ(f.Alloc(c.second), c.expectSecond) << c.what;
    EXPECT_EQ(f.Alloc(c.third), c.expectThird) << c.what;
    EXPECT_TRUE(f.IsGood()) << c.what;
  }

  // The free block left by a split, on disk.
  Fmgr f;
  ASSERT_TRUE(f.Create(Path().c_str(), 0));
  ASSERT_EQ(f.Alloc(48), 32);
  f.Free(48, 32);
  ASSERT_EQ(f.Alloc(20), 32);
  f.Flush();
  std::string bytes = ReadBytes(Path());
  EXPECT_EQ(At<int64_t>(bytes, 0), 52);
  EXPECT_EQ(Hex(bytes.substr(52, 16)), "fe fe 00 00 0c 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(FmgrTest, FreeListWalkUnlinksInTheMiddle) {
  Fmgr f;
  ASSERT_TRUE(f.Create(Path().c_str(), 0));
  long a = f.Alloc(32), b = f.Alloc(64), c = f.Alloc(32), d = f.Alloc(100);
  f.Free(32, a);
  f.Free(64, b);
  f.Free(32, c);  // list: c(32) -> b(64) -> a(32)
  EXPECT_EQ(f.Alloc(64), b);  // unlinked from the middle
  EXPECT_EQ(f.Alloc(32), c);
  EXPECT_EQ(f.Alloc(32), a);
  EXPECT_EQ(f.GetHeader().freeHead, 0);
  EXPECT_EQ(f.Alloc(32), d + 100);
  EXPECT_TRUE(f.IsGood());
}

// Variable-size records that grow and shrink, kept in blocks that are
// reallocated; everything reads back after reopening, and freed space is
// reused so the file stays bounded.
TEST_F(FmgrTest, RecordsGrowShrinkAndReopen) {
  struct Rec {
    long offset;
    unsigned size;
    char fill;
  };
  std::vector<Rec> recs;
  auto write = [](Fmgr& f, const Rec& r) {
    std::string data(r.size, r.fill);
    ASSERT_TRUE(f.Store(data.data(), r.size, r.offset));
  };
  {
    Fmgr f;
    ASSERT_TRUE(f.Create(Path().c_str(), 8));
    for (int i = 0; i < 20; ++i) {
      Rec r{0, static_cast<unsigned>(16 + i * 8), static_cast<char>('A' + i)};
      r.offset = f.Alloc(r.size);
      ASSERT_NE(r.offset, 0);
      write(f, r);
      recs.push_back(r);
    }
    for (int round = 0; round < 6; ++round) {
      for (size_t i = 0; i < recs.size(); ++i) {
        Rec& r = recs[i];
        unsigned newSize = (round + i) % 2 ? r.size + 24 : (r.size > 40 ? r.size - 24 : r.size + 8);
        long moved = f.Alloc(newSize);
        ASSERT_NE(moved, 0);
        f.Free(r.size, r.offset);
        r.offset = moved;
        r.size = newSize;
        r.fill = static_cast<char>('a' + (i + round) % 26);
        write(f, r);
      }
    }
    ASSERT_TRUE(f.IsGood());
  }  // the destructor writes the header
  std::string bytes = ReadBytes(Path());
  long live = 0;
  for (const Rec& r : recs) live += r.size;
  EXPECT_LT(static_cast<long>(bytes.size()), 40 + 4 * live);

  Fmgr f;
  ASSERT_TRUE(f.Open(Path().c_str(), Fmgr::kUpdate));
  for (const Rec& r : recs) {
    std::string data(r.size, '\0');
    ASSERT_TRUE(f.Fetch(&data[0], r.size, r.offset));
    EXPECT_EQ(data, std::string(r.size, r.fill));
  }
  // The free list survived the reopening and still hands out space.
  long freeHead = f.GetHeader().freeHead;
  ASSERT_NE(freeHead, 0);
  FBlkHeader h;
  ASSERT_TRUE(f.FetchFBlkHdr(h, freeHead));
  EXPECT_EQ(f.Alloc(h.length + 16), freeHead);
  EXPECT_TRUE(f.IsGood());
}

TEST_F(FmgrTest, ReadOnlyFileRefusesChanges) {
  {
    Fmgr f;
    ASSERT_TRUE(f.Create(Path().c_str(), 0));
    f.Alloc(32);
  }
  std::string before = ReadBytes(Path());
  Fmgr f;
  ASSERT_TRUE(f.Open(Path().c_str(), Fmgr::kReadOnly));
  EXPECT_FALSE(f.IsWritable());
  EXPECT_EQ(f.Alloc(16), 0);
  EXPECT_FALSE(f.IsGood());
  f.Close(1);
  EXPECT_EQ(ReadBytes(Path()), before);
  // The next Open starts good again.
  ASSERT_TRUE(f.Open(Path().c_str(), Fmgr::kUpdate));
  EXPECT_TRUE(f.IsGood());
}

TEST_F(FmgrTest, FreeOutsideTheBlockAreaIsRefused) {
  Fmgr f;
  ASSERT_TRUE(f.Create(Path().c_str(), 0));
  long a = f.Alloc(32);
  f.Free(32, 0);  // would overwrite the file header
  EXPECT_FALSE(f.IsGood());
  ASSERT_TRUE(f.Create(Path().c_str(), 0));
  a = f.Alloc(32);
  f.Free(64, a);  // reaches past the allocated space
  EXPECT_FALSE(f.IsGood());
  EXPECT_EQ(ReadBytes(Path()).substr(0, 8), std::string(8, '\0'));
}

// Damaged and foreign files are reported, never trusted.
TEST_F(FmgrTest, DamagedFilesReported) {
  std::string good;
  {
    Fmgr f;
    ASSERT_TRUE(f.Create(Path("good.dvc").c_str(), 0));
    long a = f.Alloc(32);
    long b = f.Alloc(32);
    f.Alloc(32);
    f.Free(32, a);
    f.Free(32, b);  // list: 64 -> 32
  }
  good = ReadBytes(Path("good.dvc"));
  ASSERT_EQ(good.size(), 128u);

  struct Case {
    const char* what;
    size_t offset;  // where the damage goes (npos: truncate to 20 bytes)
    std::string bytes;
    bool opens;
  } cases[] = {
      {"foreign signature", 24, "DVCX", false},
      {"truncated header", std::string::npos, "", false},
      {"end beyond the file", 8, std::string("\x00\x10\0\0\0\0\0\0", 8), false},
      {"start below the header", 16, std::string("\x10\0\0\0\0\0\0\0", 8), false},
      {"free head outside", 0, std::string("\x10\0\0\0\0\0\0\0", 8), false},
      {"bad check word", 64, std::string("\xfe\xff", 2), true},
      {"free length past the end", 68, std::string("\xff\0\0\0", 4), true},
      {"free list cycle", 40, std::string("\x40\0\0\0\0\0\0\0", 8), true},  // 32 -> 64
      {"next outside", 40, std::string("\x00\x10\0\0\0\0\0\0", 8), true},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    if (c.offset == std::string::npos)
      bytes.resize(20);
    else
      bytes.replace(c.offset, c.bytes.size(), c.bytes);
    WriteBytes(Path(), bytes);
    Fmgr f;
    bool opened = f.Open(Path().c_str(), Fmgr::kUpdate);
    ASSERT_EQ(opened, c.opens) << c.what;
    if (!opened) {
      EXPECT_FALSE(f.IsOpen()) << c.what;
      EXPECT_FALSE(f.IsGood()) << c.what;
      EXPECT_STREQ(f.GetName(), "closed-file") << c.what;
      continue;
    }
    // The damage shows when the free list is walked: a request no block
    // fits walks it all.
    EXPECT_EQ(f.Alloc(24), 0) << c.what;
    EXPECT_FALSE(f.IsGood()) << c.what;
    EXPECT_EQ(f.Alloc(32), 0) << c.what;  // stays failed
  }
}

TEST_F(FmgrTest, MissingFileAndFolder) {
  Fmgr f;
  EXPECT_FALSE(f.Open(Path("missing.dvc").c_str(), Fmgr::kUpdate));
  EXPECT_FALSE(f.IsGood());
  EXPECT_FALSE(f.Open(dir.Path().c_str(), Fmgr::kReadOnly));
  EXPECT_FALSE(f.IsOpen());
  char buf[4];
  EXPECT_FALSE(f.Fetch(buf, 4, 0));
  EXPECT_EQ(f.Alloc(16), 0);
}

// A block file whose header cannot be stored is not made: on a full device
// Create fails and leaves the good flag clear, with or without a caller's
// header area, instead of reporting a file that holds nothing.
TEST_F(FmgrTest, CreateOnAFullDeviceFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (long userHeader : {0L, 8L, 100L}) {
    SCOPED_TRACE(userHeader);
    Fmgr f;
    EXPECT_FALSE(f.Create("/dev/full", userHeader));
    EXPECT_FALSE(f.IsGood());
    EXPECT_EQ(f.Alloc(16), 0);
    f.Close(1);
    EXPECT_FALSE(f.IsGood());
  }
}
