/*
 * Checks a circular byte buffer with small pipes whose contents can be followed by hand. Each test
 * fills a pipe, drains it and compares the text, which is where a wrong order or a bad wrap shows.
 * Capacity and positions are read straight from the pipe's public fields, so the expected numbers
 * depend on where the earlier calls of the same test left them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "BytePipe.h"

namespace {

// Makes a single read of at most 256 bytes, so it drains the pipe only up to that size; the
// longest text here is 16.
std::string ReadAll(pb::BytePipe& pipe) {
  char buf[256];
  const int n = pipe.ReadFromPipe(buf, sizeof(buf));
  return std::string(buf, static_cast<size_t>(n));
}

TEST(BytePipe, OneByteAlwaysStaysFree) {
  pb::BytePipe pipe(8);
  EXPECT_EQ(8, pipe.mCapacity);
  EXPECT_EQ(7, pipe.WriteToPipe("abcdefghij", 10, false));
  EXPECT_EQ(0, pipe.WriteToPipe("x", 1, false));
  EXPECT_EQ("abcdefg", ReadAll(pipe));
  EXPECT_EQ(0, pipe.ReadFromPipe(static_cast<void*>(nullptr), 3));
}

TEST(BytePipe, WrapsAndReadsBackInOrder) {
  pb::BytePipe pipe(8);
  ASSERT_EQ(5, pipe.WriteToPipe("abcde", 5, false));
  char buf[8];
  ASSERT_EQ(3, pipe.ReadFromPipe(buf, 3));
  EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
  // Two bytes wait at 3 and 4, so the write starts at 5 and ends at (5 + 4) mod 8 = 1.
  ASSERT_EQ(4, pipe.WriteToPipe("fghi", 4, false));
  EXPECT_EQ(1, pipe.mWritePos) << "the write wrapped over the end";
  EXPECT_EQ("defghi", ReadAll(pipe));
}

TEST(BytePipe, PutBackComesFirstInItsOwnOrder) {
  pb::BytePipe pipe(8);
  pipe.WriteToPipe("xxyz", 4, false);
  pipe.Skip(2);
  ASSERT_EQ(2, pipe.PutBackToPipe("ab", 2, false));
  EXPECT_EQ("abyz", ReadAll(pipe));

  // Putting back across index 0 wraps backwards.
  pb::BytePipe wrap(8);
  wrap.WriteToPipe("qr", 2, false);
  wrap.Skip(1);
  // Reading stands at 1, so the three bytes land at 6, 7 and 0, just ahead of the waiting r.
  ASSERT_EQ(3, wrap.PutBackToPipe("123", 3, false));
  EXPECT_EQ("123r", ReadAll(wrap));
}

TEST(BytePipe, GrowthKeepsWrappedBytes) {
  pb::BytePipe pipe(8);
  pipe.WriteToPipe("abcdef", 6, false);
  pipe.Skip(5);
  pipe.WriteToPipe("ghijk", 5, false);  // wraps: waiting "fghijk"
  ASSERT_LT(pipe.mWritePos, pipe.mReadPos);
  // Six bytes wait in two pieces and one is free. Growing has to join the pieces in reading order
  // before the new bytes follow.
  EXPECT_EQ(10, pipe.WriteToPipe("0123456789", 10, true));
  EXPECT_EQ(17, pipe.mCapacity) << "8 + max(8, shortfall 10 - 1)";
  EXPECT_EQ("fghijk0123456789", ReadAll(pipe));

  // The pipe is empty here, yet Provide still enlarges it.
  ASSERT_TRUE(pipe.Provide(4));
  EXPECT_EQ(34, pipe.mCapacity) << "17 + max(17, 4)";
}

TEST(BytePipe, EmptyPipeGrowsOnDemand) {
  pb::BytePipe pipe(0);
  EXPECT_EQ(0, pipe.mCapacity);
  EXPECT_EQ(0, pipe.WriteToPipe("abc", 3, false));
  EXPECT_EQ(3, pipe.WriteToPipe("abc", 3, true));
  EXPECT_EQ("abc", ReadAll(pipe));
}

TEST(BytePipe, AdoptedFullBufferReadsBack) {
  pb::BytePipe pipe(4);
  char* buf = static_cast<char*>(std::malloc(5));
  std::memcpy(buf, "hello", 5);
  // The adopted bytes fill the buffer to the last one, with no byte free as after a write. The
  // test does not free buf once it is handed over.
  EXPECT_EQ(5, pipe.SetBuf(buf, 5, true));
  EXPECT_EQ("hello", ReadAll(pipe));
  EXPECT_EQ("", ReadAll(pipe));
  EXPECT_EQ(2, pipe.WriteToPipe("ok", 2, false));
  EXPECT_EQ("ok", ReadAll(pipe));
  pipe.WriteToPipe("zz", 2, false);
  EXPECT_EQ(pipe.mWritePos, pipe.Flush());
  EXPECT_EQ("", ReadAll(pipe));
}

struct Producer : pb::BytePipeWriter {
  int calls = 0;
  char next = 'a';
  void WriteBytes(void* dst, int len) override {
    ++calls;
    for (int i = 0; i < len; ++i) static_cast<char*>(dst)[i] = next++;
  }
};

struct Consumer : pb::BytePipeReader {
  int calls = 0;
  std::string got;
  void ReadBytes(const void* src, int len) override {
    ++calls;
    got.append(static_cast<const char*>(src), static_cast<size_t>(len));
  }
};

TEST(BytePipe, WriterAndReaderSeeAtMostTwoPieces) {
  pb::BytePipe pipe(8);
  pipe.WriteToPipe("123456", 6, false);
  pipe.Skip(6);
  Producer p;
  // Both positions stand at 6 though the pipe is empty, so the five bytes split into 2 at the end
  // and 3 at the start.
  EXPECT_EQ(5, pipe.WriteToPipe(&p, 5, false));
  EXPECT_EQ(2, p.calls);
  Consumer c;
  EXPECT_EQ(5, pipe.ReadFromPipe(&c, 99));
  EXPECT_EQ(2, c.calls);
  EXPECT_EQ("abcde", c.got);
}

}  // namespace
