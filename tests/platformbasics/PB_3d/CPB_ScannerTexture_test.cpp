#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "CPB_Offscreen.h"
#include "CPB_ScannerTexture.h"

namespace {

// The silhouette keeps the lowest row reached per column for the drawing
// thread, so each case runs on a thread of its own.
template <typename F>
void OnFreshThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(CPB_ScannerTexture, HeightSilhouette) {
  OnFreshThread([] {
    CPB_Offscreen img(32, 16, 32, 0, 0);
    for (int y = 0; y < 16; ++y) std::memset(img.mBucket.RowPtr(y), 0xff, 32 * 4);
    CPB_ScannerTexture s;
    s.SetBucket(&img.mBucket);
    s.SetClipRect(CPB_Rect{0, 0, 32, 16});
    s.mEdgeX[0] = 5 << 12;
    s.mEdgeX[1] = 15 << 12;
    s.mEdgeDX[0] = s.mEdgeDX[1] = 1 << 12;
    s.mEdgeYStart[0] = s.mEdgeYStart[1] = 0;
    s.mEdgeYEnd[0] = s.mEdgeYEnd[1] = 10;
    s.ScanEdgesHeight(0, 10, 0, 0, 2);
    // Walking up from row 9, the edges move one column left per row: row 0
    // spans columns -4 .. 5 (clipped to 0 .. 5). Only rows at or above the
    // lowest row reached so far are cleared, and that starts at row 0.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
        ASSERT_EQ(y == 0 && x < 6 ? 0u : 0xffffffffu, p) << x << "," << y;
      }
    EXPECT_EQ(-(5 << 12), s.mEdgeX[0]) << "the edges keep their advanced x";
    EXPECT_EQ(5 << 12, s.mEdgeX[1]);
    EXPECT_EQ(0, s.ScanTwoEdgesHeight(0, 1, 0, 0));

    // Three edges: bands are walked from the bottom vertex up and the walk
    // ends at the top.
    s.mEdgeX[0] = 10 << 12;
    s.mEdgeX[1] = 20 << 12;
    s.mEdgeX[2] = 0;
    s.mEdgeDX[0] = 0;
    s.mEdgeDX[1] = 0;
    s.mEdgeDX[2] = 0;
    s.mEdgeYStart[0] = 0, s.mEdgeYEnd[0] = 8;
    s.mEdgeYStart[1] = 4, s.mEdgeYEnd[1] = 8;
    s.mEdgeYStart[2] = 0, s.mEdgeYEnd[2] = 4;
    s.ScanEdgesHeight(0, 8, 0, 0, 3);
    uint32_t p;
    std::memcpy(&p, img.mBucket.PixelPtr(12, 0), 4);
    EXPECT_EQ(0xffffffffu, p) << "column 12 was reached at row 0 before: nothing above it";
  });
  // Other depths are left alone.
  OnFreshThread([] {
    CPB_Offscreen img(32, 16, 8, 0, 0);
    for (int y = 0; y < 16; ++y) std::memset(img.mBucket.RowPtr(y), 0xff, 32);
    CPB_ScannerTexture s;
    s.SetBucket(&img.mBucket);
    s.SetClipRect(CPB_Rect{0, 0, 32, 16});
    s.mEdgeX[0] = 5 << 12;
    s.mEdgeX[1] = 15 << 12;
    s.mEdgeDX[0] = s.mEdgeDX[1] = 0;
    s.mEdgeYEnd[0] = s.mEdgeYEnd[1] = 10;
    s.ScanEdgesHeight(0, 10, 0, 0, 2);
    EXPECT_EQ(0xff, *img.mBucket.PixelPtr(7, 0));
  });
}

}  // namespace
