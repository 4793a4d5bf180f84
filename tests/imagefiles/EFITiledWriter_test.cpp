#include "EFITiledWriter.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AllocationWatch.h"
#include "EFIImageFormats.h"
#include "EFIMemoryBitmap.h"
#include "EFIPixelPermute.h"
#include "EFITestFolder.h"

extern char** environ;

namespace {

// The whole picture of one file channel as floats, row by row over the data
// window (channels missing from the file read as fill).
std::vector<float> ReadChannel(const std::string& path, const char* name, float fill = -7.0f) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i dw = file.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1;
  const int h = dw.max.y - dw.min.y + 1;
  std::vector<float> values(size_t(w) * h);
  Imf::FrameBuffer frame;
  char* base = reinterpret_cast<char*>(values.data()) - (dw.min.x + size_t(dw.min.y) * w) * sizeof(float);
  frame.insert(name, Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * w, 1, 1, fill));
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  return values;
}

std::vector<std::string> ChannelNames(const std::string& path) {
  Imf::InputFile file(path.c_str());
  std::vector<std::string> names;
  for (Imf::ChannelList::ConstIterator it = file.header().channels().begin(); it != file.header().channels().end();
       ++it)
    names.push_back(it.name());
  return names;
}

float Tolerance(float v) { return std::fabs(v) / 1024.0f + 1e-4f; }

std::unique_ptr<EFITiledWriter> Create(const std::string& path, unsigned width, unsigned height, unsigned tile,
                                       float gamma = 1.0f, std::vector<EFIChannel>* channels = nullptr,
                                       unsigned left = 0, unsigned top = 0, unsigned right = 0,
                                       unsigned bottom = 0, bool compress = false) {
  return std::unique_ptr<EFITiledWriter>(EFITiledWriter::CreateWriter(
      "exr", path.c_str(), width, height, tile, tile, compress, gamma, channels, left, top, right, bottom));
}

// A 128-bit float tile whose pixel (x, y) of tile (tx, ty) has the picture
// position in its colour.
std::unique_ptr<EFIMemoryBitmap128> FloatTile(unsigned size, unsigned tx, unsigned ty) {
  std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(size, size));
  for (unsigned y = 0; y < size; ++y) {
    float* row = reinterpret_cast<float*>(tile->ScanLine(y));
    for (unsigned x = 0; x < size; ++x) {
      const float px = float(tx * size + x), py = float(ty * size + y);
      // RGBA order: red, green, blue, alpha in memory.
      row[4 * x + 0] = px / 8.0f;
      row[4 * x + 1] = py / 4.0f;
      row[4 * x + 2] = -(px + py) / 16.0f;
      row[4 * x + 3] = 0.5f + px / 1000.0f;
    }
  }
  return tile;
}

class EFITiledWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Ok()); }
  EFITestFolder folder;
};

TEST_F(EFITiledWriterTest, OnlyTheExactFormatNameGivesAWriter) {
  const std::string path = folder.File("f.exr");
  for (const char* format : {"EXR", "tif", "", "exr "}) {
    std::unique_ptr<EFITiledWriter> w(
        EFITiledWriter::CreateWriter(format, path.c_str(), 64, 64, 32, 32, false, 1.0f, nullptr, 0, 0, 0, 0));
    EXPECT_FALSE(w) << format;
  }
  EXPECT_FALSE(EFITiledWriter::CreateWriter(nullptr, path.c_str(), 64, 64, 32, 32, false, 1.0f, nullptr, 0, 0, 0, 0));
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(Create(path, 64, 64, 32));
}

TEST_F(EFITiledWriterTest, TileGridOfLevelZero) {
  struct Case {
    unsigned width, height, tile;
    int64_t across, down;
  } cases[] = {{100, 60, 32, 4, 2}, {64, 64, 32, 2, 2}, {1, 1, 32, 1, 1}, {65, 33, 32, 3, 2}, {100, 60, 16, 7, 4}};
  for (const Case& c : cases) {
    std::unique_ptr<EFITiledWriter> w = Create(folder.File("grid.exr"), c.width, c.height, c.tile);
    ASSERT_TRUE(w);
    EXPECT_EQ(c.across, w->NumXTiles()) << c.width << "x" << c.height;
    EXPECT_EQ(c.down, w->NumYTiles()) << c.width << "x" << c.height;
  }
}

TEST_F(EFITiledWriterTest, FileThatCannotBeCreatedIsReportedAsFailure) {
  EXPECT_FALSE(Create(folder.File("missing/sub/out.exr"), 100, 60, 32));
  EXPECT_FALSE(Create("", 100, 60, 32));
  // A plain file where a folder should be.
  ASSERT_TRUE(EFITestWriteBytes(folder.File("plain"), "x", 1));
  EXPECT_FALSE(Create(folder.File("plain") + "/out.exr", 100, 60, 32));
  EXPECT_FALSE(EFITiledWriter::CreateWriter("exr", nullptr, 100, 60, 32, 32, false, 1.0f, nullptr, 0, 0, 0, 0));
  // Sizes the file cannot hold fail the same way.
  EXPECT_FALSE(Create(folder.File("zero.exr"), 0, 60, 32));
  EXPECT_FALSE(Create(folder.File("zerotile.exr"), 100, 60, 0));
  EXPECT_FALSE(Create(folder.File("huge.exr"), 0x80000000u, 60, 32));
  EXPECT_FALSE(Create(folder.File("hugetile.exr"), 100, 60, 1u << 16));

  // A folder without write permission (root writes anyway).
  if (geteuid() != 0) {
    const std::string locked = folder.File("locked");
    ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
    EXPECT_FALSE(Create(locked + "/out.exr", 100, 60, 32));
    chmod(locked.c_str(), 0755);
    rmdir(locked.c_str());
  }
}

// Why a file could not be made or written is kept with its name: the caller
// (a render) reports it and stops instead of writing into nothing.
TEST_F(EFITiledWriterTest, FailuresNameTheFileAndTheReason) {
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {{folder.File("missing/out.exr"), "No such file or directory"},
               {folder.Path(), "Is a directory"},
               {"/dev/full", "No space left on device"}};
  for (const Case& c : cases) {
    std::string why;
    std::unique_ptr<EFITiledWriter> w(EFITiledWriter::CreateWriter("exr", c.path.c_str(), 64, 64, 32, 32, false,
                                                                   1.0f, nullptr, 0, 0, 0, 0, &why));
    EXPECT_FALSE(w) << c.path;
    EXPECT_NE(why.find(c.path + ": " + c.reason), std::string::npos) << why;
  }

  // A file that stops growing part-way (a full disk): the first failed
  // write is kept, later tiles are dropped, and finishing reports it.
  const std::string path = folder.File("limited.exr");
  std::unique_ptr<EFITiledWriter> w = Create(path, 64, 64, 32);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Failure(), "");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(32, 0, 0);
  for (unsigned t = 0; t < 4; ++t) w->WriteTile(t % 2, t / 2, *tile, nullptr);
  const bool finished = w->Finish();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(finished);
  EXPECT_NE(w->Failure().find("cannot write " + path + ": File too large"), std::string::npos) << w->Failure();

  // A tile the library itself refuses (here: written a second time) is a
  // failure too, naming the tile and the file: the picture would have a
  // hole or a stale tile where the render put another.
  {
    const std::string twice = folder.File("twice.exr");
    std::unique_ptr<EFITiledWriter> t = Create(twice, 64, 64, 32);
    ASSERT_TRUE(t);
    t->WriteTile(1, 0, *tile, nullptr);
    EXPECT_EQ(t->Failure(), "");
    t->WriteTile(1, 0, *tile, nullptr);
    EXPECT_NE(t->Failure().find("cannot write tile (1, 0) of " + twice + ": "), std::string::npos) << t->Failure();
    EXPECT_FALSE(t->Finish());
  }

  // A file written whole finishes without a failure.
  std::unique_ptr<EFITiledWriter> whole = Create(folder.File("whole.exr"), 64, 64, 32);
  ASSERT_TRUE(whole);
  for (unsigned t = 0; t < 4; ++t) whole->WriteTile(t % 2, t / 2, *tile, nullptr);
  EXPECT_TRUE(whole->Finish());
  EXPECT_EQ(whole->Failure(), "");
}

// Writes every tile of a 200 x 100 picture of 32-pixel tiles at gamma;
// false, with the writer's failure in *why, when it could not be made or
// finished.
bool WriteWholePicture(const std::string& path, float gamma, std::string* why) {
  std::unique_ptr<EFITiledWriter> w(
      EFITiledWriter::CreateWriter("exr", path.c_str(), 200, 100, 32, 32, false, gamma, nullptr, 0, 0, 0, 0, why));
  if (!w) return false;
  for (unsigned ty = 0; ty < w->NumYTiles(); ++ty)
    for (unsigned tx = 0; tx < w->NumXTiles(); ++tx) w->WriteTile(tx, ty, *FloatTile(32, tx, ty), nullptr);
  const bool finished = w->Finish();
  *why = w->Failure();
  return finished;
}

// Names in the folder a save writes through before its file is whole.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> parts;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"(the folder cannot be read)"};
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir))
    if (std::strstr(e->d_name, ".part-") != nullptr) parts.push_back(e->d_name);
  closedir(dir);
  return parts;
}

// A disk that fills up while a render writes its tile file (here: a file
// size limit short of the file in its header, among its tiles, or by one
// byte of the whole) fails the write and names the file, and the picture
// the file held before stays as it was: a render that cannot be saved must
// not take the last good one with it. A file reached through a symbolic
// link is kept the same way, and the link stays a link. Without the limit
// the same write replaces the picture with the permissions the old file had.
TEST_F(EFITiledWriterTest, AWriteThatRunsOutOfDiskKeepsTheEarlierPicture) {
  std::string why;
  const std::string measured = folder.File("measured.exr");
  ASSERT_TRUE(WriteWholePicture(measured, 1.0f, &why)) << why;
  const std::string whole = testsupport::ReadBytes(measured);
  ASSERT_GT(whole.size(), size_t(128) << 10) << "the tiles cross the writer's buffer";
  ASSERT_EQ(0, unlink(measured.c_str()));

  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* name;
    rlim_t limit;
    bool throughLink;
  } cases[] = {{"header", 100, false},
               {"tiles", rlim_t(whole.size() / 2), false},
               {"last byte", rlim_t(whole.size() - 1), false},
               {"header, through a link", 100, true},
               {"tiles, through a link", rlim_t(whole.size() / 2), true},
               {"last byte, through a link", rlim_t(whole.size() - 1), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = folder.File("frame_0007.exr"), link = folder.File("shown.exr");
    const std::string path = c.throughLink ? link : picture;
    unlink(picture.c_str());
    unlink(link.c_str());
    ASSERT_TRUE(WriteWholePicture(picture, 2.2f, &why)) << why;
    ASSERT_EQ(0, chmod(picture.c_str(), 0640));
    if (c.throughLink) {
      ASSERT_EQ(0, symlink("frame_0007.exr", link.c_str()));
    }
    const std::string before = testsupport::ReadBytes(picture);
    ASSERT_NE(before, whole) << "the earlier picture differs from the new one";

    struct rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool written = WriteWholePicture(path, 1.0f, &why);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_NE(why.find(path + ": File too large"), std::string::npos) << why;
    EXPECT_TRUE(testsupport::ReadBytes(picture) == before) << "the earlier picture was damaged";
    EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
    struct stat st;
    EXPECT_TRUE(!c.throughLink || (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) << "the link stays";

    ASSERT_TRUE(WriteWholePicture(path, 1.0f, &why)) << why;
    EXPECT_TRUE(testsupport::ReadBytes(picture) == whole) << "the new picture is not as a fresh file holds it";
    ASSERT_EQ(0, stat(picture.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_TRUE(!c.throughLink || (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) << "the link stays";
    EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
  }
  signal(SIGXFSZ, SIG_DFL);

  // A device takes the bytes itself and stays the device.
  ASSERT_TRUE(WriteWholePicture("/dev/null", 1.0f, &why)) << why;
  struct stat st;
  ASSERT_EQ(0, lstat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(std::vector<std::string>(), PartFiles("/dev"));
}

// A file the library refused a tile of would show a hole where the render
// put a tile: it fails and leaves the earlier picture as it was too.
TEST_F(EFITiledWriterTest, AFileMissingARefusedTileKeepsTheEarlierPicture) {
  std::string why;
  const std::string path = folder.File("refused.exr");
  ASSERT_TRUE(WriteWholePicture(path, 2.2f, &why)) << why;
  const std::string before = testsupport::ReadBytes(path);
  std::unique_ptr<EFITiledWriter> w = Create(path, 200, 100, 32);
  ASSERT_TRUE(w);
  std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(32, 3, 1);
  w->WriteTile(3, 1, *tile, nullptr);
  w->WriteTile(3, 1, *tile, nullptr);
  EXPECT_FALSE(w->Finish());
  EXPECT_NE(w->Failure().find("cannot write tile (3, 1) of " + path + ": "), std::string::npos) << w->Failure();
  EXPECT_TRUE(testsupport::ReadBytes(path) == before) << "the earlier picture was replaced";
  EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
}

TEST_F(EFITiledWriterTest, TilesWrittenInRandomOrderReadBackWithinHalfPrecision) {
  // The writer holds small writes back: pictures whose offset table, tiles
  // and header cross its buffer many times over, and tiles larger than it,
  // must land where the library put them.
  struct Case {
    unsigned width, height, tile;
    bool compress;
  } cases[] = {{100, 60, 32, true}, {1000, 620, 8, false}, {700, 300, 128, false}, {520, 260, 64, true}};
  for (const Case& c : cases) {
    const unsigned W = c.width, H = c.height, T = c.tile;
    const std::string path = folder.File("random" + std::to_string(W) + ".exr");
    {
      std::unique_ptr<EFITiledWriter> w = Create(path, W, H, T, 1.0f, nullptr, 0, 0, 0, 0, c.compress);
      ASSERT_TRUE(w);
      std::vector<std::pair<unsigned, unsigned>> order;
      for (unsigned ty = 0; ty < (H + T - 1) / T; ++ty)
        for (unsigned tx = 0; tx < (W + T - 1) / T; ++tx) order.emplace_back(tx, ty);
      std::shuffle(order.begin(), order.end(), std::mt19937(12345));
      for (const auto& t : order) {
        std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(T, t.first, t.second);
        w->WriteTile(t.first, t.second, *tile, nullptr);
      }
      EXPECT_TRUE(w->Finish()) << w->Failure();
    }
    Imf::TiledInputFile check(path.c_str());
    EXPECT_EQ(Imf::RANDOM_Y, check.header().lineOrder());
    EXPECT_EQ(c.compress ? Imf::ZIP_COMPRESSION : Imf::NO_COMPRESSION, check.header().compression());
    EXPECT_TRUE(check.isComplete()) << W;

    const std::vector<float> r = ReadChannel(path, "R"), g = ReadChannel(path, "G"), b = ReadChannel(path, "B"),
                             a = ReadChannel(path, "A");
    ASSERT_EQ(size_t(W * H), r.size());
    for (unsigned y = 0; y < H; ++y) {
      for (unsigned x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        const float er = x / 8.0f, eg = y / 4.0f, eb = -float(x + y) / 16.0f, ea = 0.5f + x / 1000.0f;
        ASSERT_NEAR(er, r[i], Tolerance(er)) << W << ": " << x << "," << y;
        ASSERT_NEAR(eg, g[i], Tolerance(eg)) << W << ": " << x << "," << y;
        ASSERT_NEAR(eb, b[i], Tolerance(eb)) << W << ": " << x << "," << y;
        ASSERT_NEAR(ea, a[i], Tolerance(ea)) << W << ": " << x << "," << y;
      }
    }
  }
}

// Writers of their own files at once, tiles handed to them in turn from the
// last tile back, pictures of one pixel, one column, one row and of sizes no
// tile divides: each file reads back as its own picture through the
// registry, colour with the file's viewing gamma and alpha linear.
TEST_F(EFITiledWriterTest, WritersAtOnceMakeFilesTheRegistryReadsAsTheirOwnPictures) {
  struct File {
    unsigned width, height, tile;
    float gamma;
    std::string path;
    std::unique_ptr<EFITiledWriter> writer;
  } files[] = {{1, 1, 32, 1.0f, folder.File("dot.exr"), nullptr},
               {1, 70, 16, 2.2f, folder.File("column.exr"), nullptr},
               {70, 1, 16, 1.0f, folder.File("row.exr"), nullptr},
               {33, 17, 8, 1.8f, folder.File("odd.exr"), nullptr}};
  // Red and green by column and row, alpha by both; blue tells the files
  // apart.
  auto value = [](unsigned file, unsigned x, unsigned y, unsigned c) {
    const float v[4] = {float(x) / 80.0f, float(y) / 80.0f, 0.1f + 0.2f * float(file), float(x + y) / 200.0f};
    return v[c];
  };
  for (File& f : files) {
    f.writer = Create(f.path, f.width, f.height, f.tile, f.gamma, nullptr, 0, 0, 0, 0, &f == &files[3]);
    ASSERT_TRUE(f.writer) << f.path;
  }
  for (int64_t back = 0; back < 40; ++back)
    for (unsigned i = 0; i < 4; ++i) {
      File& f = files[i];
      const int64_t across = f.writer->NumXTiles(), index = across * f.writer->NumYTiles() - 1 - back;
      if (index < 0) continue;
      const unsigned tx = unsigned(index % across), ty = unsigned(index / across);
      std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(f.tile, f.tile));
      for (unsigned y = 0; y < f.tile; ++y) {
        float* row = reinterpret_cast<float*>(tile->ScanLine(y));
        for (unsigned x = 0; x < f.tile; ++x)
          for (unsigned c = 0; c < 4; ++c) row[4 * x + c] = value(i, tx * f.tile + x, ty * f.tile + y, c);
      }
      f.writer->WriteTile(tx, ty, *tile, nullptr);
    }
  for (File& f : files) {
    EXPECT_TRUE(f.writer->Finish()) << f.writer->Failure();
    f.writer.reset();
  }
  for (unsigned i = 0; i < 4; ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.path);
    std::unique_ptr<EFImageSource> source(EFImageWorld::World()->SourceFromFile(f.path.c_str()));
    ASSERT_TRUE(source);
    std::unique_ptr<EFImage> image(source->Image(0));
    ASSERT_TRUE(image);
    ASSERT_EQ(f.width, image->Width());
    ASSERT_EQ(f.height, image->Height());
    unsigned wrong = 0;
    for (unsigned y = 0; y < f.height; ++y) {
      const unsigned char* row = reinterpret_cast<const unsigned char*>(image->ScanLine32(y));
      ASSERT_NE(nullptr, row);
      for (unsigned x = 0; x < f.width; ++x)
        for (unsigned c = 0; c < 4; ++c) {
          const float linear = value(i, x, y, c);
          const float expected = 255.0f * (c == 3 ? linear : std::pow(linear, 1.0f / f.gamma));
          // Bytes blue, green, red, alpha in the image's order.
          const unsigned position = EFIChannelPosition(image->Order(), c == 3 ? 0 : c + 1);
          if (std::fabs(float(row[4 * x + position]) - expected) > 1.5f) ++wrong;
        }
    }
    EXPECT_EQ(0u, wrong);
  }
}

TEST_F(EFITiledWriterTest, EightBitTilesAreStoredLinearByTheirOrder) {
  const std::string path = folder.File("bytes.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 4, 2, 4, 2.2f);
    ASSERT_TRUE(w);
    // Default 32-bit order: blue, green, red, alpha in memory.
    std::unique_ptr<EFIMemoryBitmap32> tile(EFIMemoryBitmap32::Create(4, 4));
    ASSERT_EQ(EFImage::eOrderBGRA, tile->Order());
    for (unsigned y = 0; y < 4; ++y) {
      unsigned char* row = reinterpret_cast<unsigned char*>(tile->ScanLine(y));
      for (unsigned x = 0; x < 4; ++x) {
        const unsigned char px[4] = {0, 128, 255, 255};  // b, g, r, a
        std::memcpy(row + 4 * x, px, 4);
      }
    }
    w->WriteTile(0, 0, *tile, nullptr);
  }
  // Gamma travels in the header only: values are not changed by it.
  EXPECT_FLOAT_EQ(1.0f, ReadChannel(path, "R")[0]);
  EXPECT_FLOAT_EQ(float(Imath::half(128.0f / 255.0f)), ReadChannel(path, "G")[0]);
  EXPECT_NEAR(0.50195f, ReadChannel(path, "G")[5], 1e-4f);
  EXPECT_FLOAT_EQ(0.0f, ReadChannel(path, "B")[7]);
  EXPECT_FLOAT_EQ(1.0f, ReadChannel(path, "A")[3]);
}

TEST_F(EFITiledWriterTest, ThreeFloatTilesAreStoredOpaque) {
  const std::string path = folder.File("rgb.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 2, 2, 2);
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap96> tile(EFIMemoryBitmap96::Create(2, 2));
    for (unsigned y = 0; y < 2; ++y) {
      float* row = reinterpret_cast<float*>(tile->ScanLine(y));
      for (unsigned x = 0; x < 2; ++x) {
        row[3 * x + 0] = 0.25f;  // blue
        row[3 * x + 1] = 0.5f;   // green
        row[3 * x + 2] = 2.0f;   // red
      }
    }
    w->WriteTile(0, 0, *tile, nullptr);
  }
  EXPECT_FLOAT_EQ(2.0f, ReadChannel(path, "R")[3]);
  EXPECT_FLOAT_EQ(0.5f, ReadChannel(path, "G")[3]);
  EXPECT_FLOAT_EQ(0.25f, ReadChannel(path, "B")[3]);
  EXPECT_FLOAT_EQ(1.0f, ReadChannel(path, "A")[3]);
}

TEST_F(EFITiledWriterTest, WrongSizedTilesAndTilesOutsideTheGridAreDropped) {
  const std::string path = folder.File("drop.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 100, 60, 32);
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap128> small(EFIMemoryBitmap128::Create(32, 16));
    w->WriteTile(0, 0, *small, nullptr);
    std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(32, 1, 0);
    w->WriteTile(7, 0, *tile, nullptr);
    w->WriteTile(0, 2, *tile, nullptr);
    w->WriteTile(1, 0, *tile, nullptr);
  }
  Imf::TiledInputFile check(path.c_str());
  EXPECT_FALSE(check.isComplete());
  // Only tile (1, 0) is in the file.
  Imf::FrameBuffer frame;
  std::vector<float> red(32 * 32, -1.0f);
  frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), 4, 4 * 32, 1, 1, 0.0, true, true));
  check.setFrameBuffer(frame);
  EXPECT_NO_THROW(check.readTile(1, 0));
  EXPECT_NEAR(32.0f / 8.0f, red[0], 1e-3f);
  EXPECT_ANY_THROW(check.readTile(0, 0));
}

TEST_F(EFITiledWriterTest, EdgeTilesKeepOnlyTheirPartInsideThePicture) {
  const std::string path = folder.File("edge.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 100, 60, 32);
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(32, 3, 1);
    w->WriteTile(3, 1, *tile, nullptr);
  }
  Imf::TiledInputFile check(path.c_str());
  const Imath::Box2i box = check.dataWindowForTile(3, 1, 0);
  EXPECT_EQ(Imath::V2i(96, 32), box.min);
  EXPECT_EQ(Imath::V2i(99, 59), box.max);  // 4 x 28 pixels
  Imf::FrameBuffer frame;
  std::vector<float> red(32 * 32, -1.0f);
  frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), 4, 4 * 32, 1, 1, 0.0, true, true));
  check.setFrameBuffer(frame);
  check.readTile(3, 1);
  for (unsigned y = 0; y < 32; ++y) {
    for (unsigned x = 0; x < 32; ++x) {
      const float expect = x < 4 && y < 28 ? float(96 + x) / 8.0f : -1.0f;
      ASSERT_NEAR(expect, red[y * 32 + x], 1e-2f) << x << "," << y;
    }
  }
}

TEST_F(EFITiledWriterTest, HeaderCarriesGammaTilesAndCropWindow) {
  struct Case {
    unsigned left, top, right, bottom;
    bool cropped;
  } cases[] = {{10, 20, 110, 220, true}, {0, 0, 0, 0, false}, {10, 20, 10, 220, false}, {10, 20, 110, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left * 1000 + c.right);
    const std::string path = folder.File("crop.exr");
    ASSERT_TRUE(Create(path, 100, 60, 32, 2.2f, nullptr, c.left, c.top, c.right, c.bottom));
    Imf::TiledInputFile file(path.c_str());
    const Imf::Header& h = file.header();
    const Imf::FloatAttribute* gamma = h.findTypedAttribute<Imf::FloatAttribute>("dravoGamma");
    ASSERT_TRUE(gamma);
    EXPECT_FLOAT_EQ(2.2f, gamma->value());
    EXPECT_EQ(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(99, 59)), h.dataWindow());
    const Imath::Box2i display = c.cropped ? Imath::Box2i(Imath::V2i(10, 20), Imath::V2i(110, 220)) : h.dataWindow();
    EXPECT_EQ(display, h.displayWindow());
    EXPECT_EQ(32u, h.tileDescription().xSize);
    EXPECT_EQ(32u, h.tileDescription().ySize);
    EXPECT_EQ(Imf::ONE_LEVEL, h.tileDescription().mode);
    EXPECT_EQ(Imf::ROUND_DOWN, h.tileDescription().roundingMode);
    EXPECT_EQ(Imf::NO_COMPRESSION, h.compression());
    EXPECT_FLOAT_EQ(1.0f, h.pixelAspectRatio());
    EXPECT_FALSE(h.hasPreviewImage());
    const Imf::Channel* red = h.channels().findChannel("R");
    ASSERT_TRUE(red);
    EXPECT_EQ(Imf::HALF, red->type);
  }
}

TEST_F(EFITiledWriterTest, ExtraChannelsAreDeclaredAndWrittenInTheirOrder) {
  std::vector<EFIChannel> channels = {EFIChannel("depth", EFIChannel::kFloat), EFIChannel("N", EFIChannel::kColor),
                                      EFIChannel("id", EFIChannel::kUInt), EFIChannel("uv", EFIChannel::kVector2),
                                      EFIChannel("odd", 9)};
  const unsigned T = 4;
  std::vector<float> depth(T * T), colour(T * T * 3), uv(T * T * 2);
  std::vector<uint32_t> ids(T * T);
  for (unsigned i = 0; i < T * T; ++i) {
    depth[i] = 10.0f + i;
    colour[3 * i] = 1.0f + i;
    colour[3 * i + 1] = 2.0f + i;
    colour[3 * i + 2] = 3.0f + i;
    ids[i] = 1000u + i;
    uv[2 * i] = 0.25f * i;
    uv[2 * i + 1] = -0.5f * i;
  }
  std::vector<void*> buffers = {depth.data(), colour.data(), ids.data(), uv.data(), nullptr};
  std::vector<void*> tooFew = {depth.data(), colour.data()};

  const std::string path = folder.File("extra.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 8, 4, T, 1.0f, &channels);
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(T, 0, 0);
    w->WriteTile(0, 0, *tile, &buffers);
    w->WriteTile(1, 0, *tile, &tooFew);
  }
  const std::vector<std::string> expected = {"A",    "B",   "G",   "N.B", "N.G", "N.R",
                                             "R",    "depth", "id", "uv.X", "uv.Y"};
  EXPECT_EQ(expected, ChannelNames(path));
  {
    Imf::InputFile file(path.c_str());
    EXPECT_EQ(Imf::UINT, file.header().channels().findChannel("id")->type);
    EXPECT_EQ(Imf::FLOAT, file.header().channels().findChannel("N.R")->type);
  }

  const std::vector<float> d = ReadChannel(path, "depth"), nr = ReadChannel(path, "N.R"),
                           ng = ReadChannel(path, "N.G"), nb = ReadChannel(path, "N.B"),
                           ux = ReadChannel(path, "uv.X"), uy = ReadChannel(path, "uv.Y");
  std::vector<uint32_t> idBack(8 * 4, 7);
  {
    Imf::InputFile file(path.c_str());
    Imf::FrameBuffer frame;
    frame.insert("id", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(idBack.data()), 4, 4 * 8));
    file.setFrameBuffer(frame);
    file.readPixels(0, 3);
  }
  for (unsigned y = 0; y < T; ++y) {
    for (unsigned x = 0; x < T; ++x) {
      const unsigned i = y * T + x, p = y * 8 + x, q = p + T;  // q: same pixel of tile (1, 0)
      EXPECT_FLOAT_EQ(depth[i], d[p]);
      EXPECT_FLOAT_EQ(colour[3 * i], nr[p]);
      EXPECT_FLOAT_EQ(colour[3 * i + 1], ng[p]);
      EXPECT_FLOAT_EQ(colour[3 * i + 2], nb[p]);
      EXPECT_EQ(ids[i], idBack[p]);
      EXPECT_FLOAT_EQ(uv[2 * i], ux[p]);
      EXPECT_FLOAT_EQ(uv[2 * i + 1], uy[p]);
      // A buffer list that does not match the channel list writes colour only.
      EXPECT_FLOAT_EQ(0.0f, d[q]);
      EXPECT_FLOAT_EQ(0.0f, nr[q]);
      EXPECT_EQ(0u, idBack[q]);
    }
  }
}

// Runs a program with its arguments (no shell) and returns its standard
// output, or false when it cannot be run or exits with failure.
bool RunAndCapture(const std::vector<std::string>& args, std::string& output) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, size_t(n));
  }
  close(fds[0]);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(EFITiledWriterTest, ExrheaderNamesTheChannelsAndTiles) {
  const char* tool = "/usr/bin/exrheader";
  if (access(tool, X_OK) != 0) GTEST_SKIP() << "exrheader is not installed";
  std::vector<EFIChannel> channels = {EFIChannel("normal", EFIChannel::kColor), EFIChannel("Z", EFIChannel::kFloat)};
  const std::string path = folder.File("tool check.exr");  // a space, passed as one argument
  {
    std::unique_ptr<EFITiledWriter> w = Create(path, 100, 60, 32, 2.2f, &channels);
    ASSERT_TRUE(w);
    std::unique_ptr<EFIMemoryBitmap128> tile = FloatTile(32, 0, 0);
    w->WriteTile(0, 0, *tile, nullptr);
  }
  std::string out;
  ASSERT_TRUE(RunAndCapture({tool, path}, out)) << out;
  for (const char* name : {"R", "G", "B", "A", "normal.R", "normal.G", "normal.B", "Z"})
    EXPECT_NE(std::string::npos, out.find(std::string("\n    ") + name + ", ")) << name << "\n" << out;
  for (const char* text : {"dravoGamma (type float): 2.2", "tiles (type tiledesc)", "tile size 32 by 32", "random y"})
    EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out;
}

TEST_F(EFITiledWriterTest, MakePreviewAddsAThumbnailAndKeepsThePixels) {
  const std::string source = folder.File("big.exr"), destination = folder.File("preview.exr");
  const unsigned W = 200, H = 100, T = 50;
  {
    std::unique_ptr<EFITiledWriter> w = Create(source, W, H, T, 2.0f);
    ASSERT_TRUE(w);
    for (unsigned ty = 0; ty < 2; ++ty) {
      for (unsigned tx = 0; tx < 4; ++tx) {
        std::unique_ptr<EFIMemoryBitmap128> tile(EFIMemoryBitmap128::Create(T, T));
        for (unsigned y = 0; y < T; ++y) {
          float* row = reinterpret_cast<float*>(tile->ScanLine(y));
          for (unsigned x = 0; x < T; ++x) {
            row[4 * x + 0] = 0.25f;  // red
            row[4 * x + 1] = 4.0f;   // green, past white
            row[4 * x + 2] = -1.0f;  // blue, below black
            row[4 * x + 3] = 0.5f;   // alpha
          }
        }
        w->WriteTile(tx, ty, *tile, nullptr);
      }
    }
  }
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), destination.c_str(), 100.9f));
  Imf::TiledInputFile file(destination.c_str());
  ASSERT_TRUE(file.header().hasPreviewImage());
  const Imf::PreviewImage& preview = file.header().previewImage();
  EXPECT_EQ(100u, preview.width());
  EXPECT_EQ(50u, preview.height());
  const Imf::PreviewRgba& p = preview.pixel(99, 49);
  EXPECT_EQ(128, p.r);  // 0.25 ^ (1 / 2) = 0.5 -> 128
  EXPECT_EQ(255, p.g);
  EXPECT_EQ(0, p.b);
  EXPECT_EQ(128, p.a);
  EXPECT_EQ(ReadChannel(source, "G"), ReadChannel(destination, "G"));
  EXPECT_FLOAT_EQ(2.0f, file.header().findTypedAttribute<Imf::FloatAttribute>("dravoGamma")->value());

  // One pixel across and one down: samples the first pixel.
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), folder.File("tiny.exr").c_str(), 1.0f));
  Imf::TiledInputFile tiny(folder.File("tiny.exr").c_str());
  EXPECT_EQ(1u, tiny.header().previewImage().width());
  EXPECT_EQ(1u, tiny.header().previewImage().height());

  EXPECT_FALSE(EFITiledWriter::MakePreview(source.c_str(), source.c_str(), 100.0f));
  EXPECT_FALSE(EFITiledWriter::MakePreview(folder.File("none.exr").c_str(), destination.c_str(), 100.0f));
  EXPECT_FALSE(EFITiledWriter::MakePreview(source.c_str(), folder.File("no/such/dir.exr").c_str(), 100.0f));
  EXPECT_FALSE(EFITiledWriter::MakePreview(source.c_str(), destination.c_str(), 0.0f));
  // The source is intact after the refused copy onto itself.
  EXPECT_EQ(ReadChannel(destination, "R"), ReadChannel(source, "R"));
}

// The preview is made from the whole picture in memory: a header that claims
// a picture of 16,000 x 16,000 pixels in a file of a few hundred bytes (one
// tile of 4096 x 4096 pixels made into 16 by the edit) is refused before
// anything is sized by it, instead of taking 2 GB first.
TEST_F(EFITiledWriterTest, MakePreviewRefusesHeadersLargerThanTheirFile) {
  // Every file the library opens reserves two whole tiles per worker thread,
  // however little of a tile the picture covers. A texture conversion
  // earlier in the process sets the worker count to the processor count,
  // with which tiles of 4096 x 4096 reserve gigabytes of address space for
  // this small picture; the test measures what the forged header costs, so
  // it runs without worker threads and gives the count back after.
  struct ThreadCount {
    const int saved = Imf::globalThreadCount();
    ThreadCount() { Imf::setGlobalThreadCount(0); }
    ~ThreadCount() { Imf::setGlobalThreadCount(saved); }
  } noWorkers;
  const std::string source = folder.File("small.exr");
  {
    Imf::Header header(200, 100);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.lineOrder() = Imf::RANDOM_Y;
    header.setTileDescription(Imf::TileDescription(4096, 4096));
    std::vector<Imath::half> pixels(200 * 100 * 4, Imath::half(0.5f));
    Imf::FrameBuffer frame;
    for (int c = 0; c < 4; ++c) {
      const char* name[] = {"R", "G", "B", "A"};
      header.channels().insert(name[c], Imf::Channel(Imf::HALF));
      frame.insert(name[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + c), 8, 1600));
    }
    Imf::TiledOutputFile out(source.c_str(), header);
    out.setFrameBuffer(frame);
    out.writeTile(0, 0);
  }
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), folder.File("as_written.exr").c_str(), 20.0f));

  std::vector<char> bytes;
  {
    std::ifstream in(source, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const char key[] = "dataWindow\0box2i";
  auto at = std::search(bytes.begin(), bytes.end(), key, key + sizeof(key));
  ASSERT_NE(bytes.end(), at);
  const size_t max = size_t(at - bytes.begin()) + sizeof(key) + 4 + 8;
  const int32_t last = 16000 - 1;
  std::memcpy(&bytes[max], &last, 4);
  std::memcpy(&bytes[max + 4], &last, 4);
  const std::string forged = folder.File("forged.exr");
  {
    std::ofstream out(forged, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }

  testsupport::AllocationWatch watch;
  struct rusage before, after;
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
  EXPECT_FALSE(EFITiledWriter::MakePreview(forged.c_str(), folder.File("preview.exr").c_str(), 20.0f));
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
  if (watch.Watching()) {
    EXPECT_LT(watch.LargestBlock(), size_t(64) << 20);
  }
  // Resident memory (in KiB) grew by far less than the claimed picture.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
  EXPECT_FALSE(PathExists(folder.File("preview.exr")));
}

// A disk that fills up while the copy with its preview is written (here: a
// file size limit short of the whole copy by as little as one byte, so that
// only what goes out as the file is closed is lost) fails the operation.
TEST_F(EFITiledWriterTest, MakePreviewThatRunsOutOfDiskFails) {
  const std::string source = folder.File("frame.exr");
  {
    std::unique_ptr<EFITiledWriter> w = Create(source, 200, 100, 32, 2.2f);
    ASSERT_TRUE(w);
    for (unsigned ty = 0; ty < w->NumYTiles(); ++ty)
      for (unsigned tx = 0; tx < w->NumXTiles(); ++tx) w->WriteTile(tx, ty, *FloatTile(32, tx, ty), nullptr);
  }
  const std::string whole = folder.File("whole.exr");
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), whole.c_str(), 50.0f));
  struct stat st;
  ASSERT_EQ(0, stat(whole.c_str(), &st));

  // The copy made before stays as it was, and no part of the new one is
  // left beside it.
  const std::string shortened = folder.File("short.exr");
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), shortened.c_str(), 20.0f));
  const std::string before = testsupport::ReadBytes(shortened);
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  signal(SIGXFSZ, SIG_IGN);
  for (off_t shortBy : {off_t(1), off_t(100), off_t(st.st_size / 2)}) {
    SCOPED_TRACE("short by " + std::to_string(shortBy));
    struct rlimit small = old;
    small.rlim_cur = rlim_t(st.st_size - shortBy);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool made = EFITiledWriter::MakePreview(source.c_str(), shortened.c_str(), 50.0f);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(made);
    EXPECT_TRUE(testsupport::ReadBytes(shortened) == before) << "the copy of before was damaged";
    EXPECT_EQ(std::vector<std::string>(), PartFiles(folder.Path()));
  }
  signal(SIGXFSZ, SIG_DFL);
}

TEST_F(EFITiledWriterTest, MakePreviewWithoutGammaUsesPowerOne) {
  const std::string source = folder.File("lin.exr"), destination = folder.File("lin_preview.exr");
  {
    Imf::Header header(4, 4);
    header.setTileDescription(Imf::TileDescription(4, 4));
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    Imf::TiledOutputFile out(source.c_str(), header);
    std::vector<Imath::half> red(16, Imath::half(0.25f));
    Imf::FrameBuffer frame;
    frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(red.data()), 2, 8));
    out.setFrameBuffer(frame);
    out.writeTile(0, 0);
  }
  ASSERT_TRUE(EFITiledWriter::MakePreview(source.c_str(), destination.c_str(), 2.0f));
  Imf::TiledInputFile file(destination.c_str());
  const Imf::PreviewImage& preview = file.header().previewImage();
  EXPECT_EQ(2u, preview.width());
  EXPECT_EQ(2u, preview.height());
  EXPECT_EQ(64, preview.pixel(1, 1).r);  // 0.25 * 255 + 0.5
  EXPECT_EQ(255, preview.pixel(1, 1).a);  // a missing alpha reads as opaque
}

}  // namespace
