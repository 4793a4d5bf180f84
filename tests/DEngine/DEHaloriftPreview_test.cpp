// The material preview: a surface on the preview head, other nodes on a
// flat card, every tile of the offscreen written and clipped to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "CPB_Offscreen.h"
#include "DEHaloriftInterface.h"
#include "DEHaloriftNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "DUIHaloriftPreview.h"

namespace {

class Preview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DEDidoviNodes::RegisterKesmireNodes(); }
  void SetUp() override {
    saved = BDravoPath::DravoRootPathStr().c_str();
    // The application folder whose Runtime folder holds the preview head,
    // also a content root so that its geometry may be read.
    BDravoPath::SetAppFolder(Resources().c_str());
    BFileSearch::AppendRootPathStr(BString(Resources().c_str()));
    current = DEScene::msCurrentScene;
    DEScene::msCurrentScene = nullptr;
  }
  void TearDown() override {
    DEScene::msCurrentScene = current;
    BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(Resources().c_str())));
    BDravoPath::SetAppFolder(saved.c_str());
  }
  static std::string Resources() { return std::string(DRAVO_TEST_DATA_DIR) + "/../../resources"; }
  DEKesmireShaderNode* Node(const char* kind) {
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(kind);
    if (!row) return nullptr;
    nodes.emplace_back(row->fCreate(nullptr));
    return nodes.back().get();
  }
  // A 100 x 80 offscreen filled with a marker no render writes.
  std::unique_ptr<CPB_Offscreen> Offscreen() {
    auto off = std::make_unique<CPB_Offscreen>(100, 80, 32, 0, 0);
    for (int y = 0; y < off->mHeight; ++y) memset(off->mPixels + y * off->mRowBytes, 0x7f, off->mWidth * 4);
    return off;
  }
  static const unsigned char* Pixel(const CPB_Offscreen& off, int x, int y) {
    return off.mPixels + y * off.mRowBytes + 4 * x;
  }
  static int Untouched(const CPB_Offscreen& off) {
    int n = 0;
    for (int y = 0; y < off.mHeight; ++y)
      for (int x = 0; x < off.mWidth; ++x) {
        const unsigned char* p = Pixel(off, x, y);
        n += p[0] == 0x7f && p[1] == 0x7f && p[2] == 0x7f && p[3] == 0x7f;
      }
    return n;
  }

  std::string saved;
  DEScene* current = nullptr;
  DEHaloriftInterface iface;
  DEHaloriftOptions options;
  std::vector<std::unique_ptr<DEKesmireShaderNode>> nodes;
};

}  // namespace

TEST_F(Preview, SurfaceOnTheHead) {
  DEKesmireShaderNode* root = Node("DidoviSurface");
  DEKesmireShaderNode* light = Node("zav_Emission");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(light, nullptr);
  light->InputByInternalName("Color")->SetTheColor(1.0f, 0.0f, 0.0f);
  root->InputByInternalName("Surface")->SetNodeOutputViaIncomingNode(light);
  std::unique_ptr<CPB_Offscreen> off = Offscreen();
  iface.RenderPreviewOffscreen(root, 3, off.get(), options);
  EXPECT_EQ(iface.mRenderState, nullptr);
  EXPECT_EQ(iface.mFrameNumber, 3);
  // 7 x 5 tiles of 16 pixels cover it; the edge tiles are clipped.
  EXPECT_EQ(Untouched(*off), 0);
  // The head in the middle shows its red light; beside it and in the
  // corners the (black) background.
  const unsigned char* middle = Pixel(*off, 50, 40);
  EXPECT_EQ(middle[3], 255);
  EXPECT_GT(middle[2], 200);
  EXPECT_LT(middle[1], 30);
  EXPECT_LT(middle[0], 30);
  // (12, 40) would lie on a card.
  for (const unsigned char* empty : {Pixel(*off, 1, 1), Pixel(*off, 98, 78), Pixel(*off, 12, 40)})
    EXPECT_LT(empty[0] + empty[1] + empty[2], 30);
}

TEST_F(Preview, OtherNodesOnAFlatCard) {
  DEKesmireShaderNode* colour = Node("simple_color");
  ASSERT_NE(colour, nullptr);
  colour->InputByInternalName("Color")->SetTheColor(0.0f, 1.0f, 0.0f);
  std::unique_ptr<CPB_Offscreen> off = Offscreen();
  iface.RenderPreviewOffscreen(colour, 1, off.get(), options);
  EXPECT_EQ(Untouched(*off), 0);
  // The card fills the view's height: its colour at the middle and at the
  // top and bottom rows.
  for (int y : {1, 40, 78}) {
    const unsigned char* p = Pixel(*off, 50, y);
    EXPECT_EQ(p[3], 255) << y;
    EXPECT_GT(p[1], 200) << y;
    EXPECT_LT(p[2], 30) << y;
  }
}

TEST_F(Preview, NothingWithoutANode) {
  std::unique_ptr<CPB_Offscreen> off = Offscreen();
  iface.RenderPreviewOffscreen(nullptr, 1, off.get(), options);
  EXPECT_EQ(Untouched(*off), 100 * 80);
  EXPECT_EQ(DUIHaloriftPreview::Encode(0.5f), 186);
  EXPECT_EQ(DUIHaloriftPreview::Encode(-1.0f), 0);
  EXPECT_EQ(DUIHaloriftPreview::Encode(2.0f), 255);
}

TEST_F(Preview, SurfaceLitByTheCurrentScenesLights) {
  DEKesmireShaderNode* root = Node("DidoviSurface");
  DEKesmireShaderNode* diffuse = Node("zav_DiffuseBsdf");
  ASSERT_NE(diffuse, nullptr);
  root->InputByInternalName("Surface")->SetNodeOutputViaIncomingNode(diffuse);
  // Without a current scene a diffuse head has no light.
  std::unique_ptr<CPB_Offscreen> dark = Offscreen();
  iface.RenderPreviewOffscreen(root, 1, dark.get(), options);
  const unsigned char* unlit = Pixel(*dark, 50, 40);
  EXPECT_LT(unlit[0] + unlit[1] + unlit[2], 15);

  detest::ReadingScene reading;
  ASSERT_EQ(reading.scene.ReadScript((std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3").c_str(), 0,
                                     nullptr, 1, 0, 1),
            0);
  DEScene::msCurrentScene = &reading.scene;
  std::unique_ptr<CPB_Offscreen> lit = Offscreen();
  iface.RenderPreviewOffscreen(root, 1, lit.get(), options);
  DEScene::msCurrentScene = nullptr;
  EXPECT_EQ(Untouched(*lit), 0);
  const unsigned char* middle = Pixel(*lit, 50, 40);
  EXPECT_GT(middle[0] + middle[1] + middle[2], 60);
}

// With area rendering on, the preview renders only the area's part of the
// offscreen and leaves the rest as it was.
TEST_F(Preview, AreaRenderingCoversOnlyTheArea) {
  DEKesmireShaderNode* colour = Node("simple_color");
  ASSERT_NE(colour, nullptr);
  colour->InputByInternalName("Color")->SetTheColor(0.0f, 1.0f, 0.0f);
  const bool wasOn = gAreaRenderOn;
  float wasRect[4];
  std::memcpy(wasRect, gAreaRenderRect, sizeof wasRect);
  gAreaRenderOn = true;
  const float area[4] = {0.0f, 0.0f, 0.5f, 0.5f};
  std::memcpy(gAreaRenderRect, area, sizeof area);
  std::unique_ptr<CPB_Offscreen> off = Offscreen();
  iface.RenderPreviewOffscreen(colour, 1, off.get(), options);
  gAreaRenderOn = wasOn;
  std::memcpy(gAreaRenderRect, wasRect, sizeof wasRect);
  EXPECT_EQ(Untouched(*off), 100 * 80 - 50 * 40) << "one quarter rendered";
  // The written pixels form the area's rectangle, the card's colour in it.
  int x0 = 100, y0 = 80, x1 = -1, y1 = -1, green = 0;
  for (int y = 0; y < off->mHeight; ++y)
    for (int x = 0; x < off->mWidth; ++x) {
      const unsigned char* p = Pixel(*off, x, y);
      if (p[0] == 0x7f && p[1] == 0x7f && p[2] == 0x7f && p[3] == 0x7f) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
      green += p[1] > 200;
    }
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 49);
  EXPECT_EQ(y1 - y0, 39);
  EXPECT_GT(green, 0);
}

// The preview writes pixels of four bytes: an offscreen of another layout,
// or one whose allocation failed, is refused and left as it was, while the
// smallest offscreen takes the card's colour.
TEST_F(Preview, OffscreensItCannotWriteAreRefused) {
  DEKesmireShaderNode* colour = Node("simple_color");
  ASSERT_NE(colour, nullptr);
  colour->InputByInternalName("Color")->SetTheColor(0.0f, 1.0f, 0.0f);
  struct Case {
    const char* what;
    int width, height, depth;
  } cases[] = {{"24-bit", 37, 21, 24}, {"grey", 37, 21, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPB_Offscreen off(c.width, c.height, c.depth, 0, 0);
    ASSERT_NE(off.mPixels, nullptr);
    const size_t bytes = static_cast<size_t>(off.mRowBytes) * off.mHeight;
    memset(off.mPixels, 0x7f, bytes);
    iface.RenderPreviewOffscreen(colour, 1, &off, options);
    EXPECT_EQ(std::count(off.mPixels, off.mPixels + bytes, 0x7f), static_cast<long>(bytes));
    EXPECT_EQ(iface.mRenderState, nullptr);
  }
  CPB_Offscreen none;  // never allocated: no pixels, no size
  iface.RenderPreviewOffscreen(colour, 1, &none, options);
  EXPECT_EQ(iface.mRenderState, nullptr);

  CPB_Offscreen one(1, 1, 32, 0, 0);
  memset(one.mPixels, 0x7f, 4);
  iface.RenderPreviewOffscreen(colour, 1, &one, options);
  const unsigned char* p = Pixel(one, 0, 0);
  EXPECT_EQ(p[3], 255);
  EXPECT_GT(p[1], 200);
  EXPECT_LT(p[0] + p[2], 30);
}

// Two materials, one after the other on one interface and at once on two:
// each offscreen shows its own material's colour over the whole card.
TEST_F(Preview, TwoMaterialsKeepTheirOwnColours) {
  DEKesmireShaderNode* red = Node("simple_color");
  DEKesmireShaderNode* blue = Node("simple_color");
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  red->InputByInternalName("Color")->SetTheColor(1.0f, 0.0f, 0.0f);
  blue->InputByInternalName("Color")->SetTheColor(0.0f, 0.0f, 1.0f);
  // (byte 2 is red, byte 0 blue) The card spans columns 10 to 89 of the
  // 100 x 80 view: its four quarters hold the colour, the strips beside it
  // stay black.
  auto expectColour = [](const CPB_Offscreen& off, int lit, int dark) {
    auto sum = [&](int channel, int x0, int x1, int y0, int y1) {
      long total = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) total += Pixel(off, x, y)[channel];
      return total / ((x1 - x0) * (y1 - y0));
    };
    for (int y0 : {0, 40})
      for (int x0 : {12, 50}) {
        SCOPED_TRACE(::testing::Message() << "quarter at " << x0 << " " << y0);
        EXPECT_GT(sum(lit, x0, x0 + 38, y0, y0 + 40), 250);
        EXPECT_LT(sum(dark, x0, x0 + 38, y0, y0 + 40) + sum(1, x0, x0 + 38, y0, y0 + 40), 5);
      }
    for (int x0 : {0, 92}) EXPECT_LT(sum(lit, x0, x0 + 8, 0, 80), 5) << x0;
  };
  std::unique_ptr<CPB_Offscreen> first = Offscreen(), second = Offscreen();
  iface.RenderPreviewOffscreen(red, 1, first.get(), options);
  iface.RenderPreviewOffscreen(blue, 1, second.get(), options);
  expectColour(*first, 2, 0);
  expectColour(*second, 0, 2);

  DEHaloriftInterface other;
  std::unique_ptr<CPB_Offscreen> a = Offscreen(), b = Offscreen();
  std::thread t([&] { other.RenderPreviewOffscreen(blue, 1, b.get(), options); });
  iface.RenderPreviewOffscreen(red, 1, a.get(), options);
  t.join();
  expectColour(*a, 2, 0);
  expectColour(*b, 0, 2);
}

// A texture whose file is missing renders without a crash and covers the
// card all the same.
TEST_F(Preview, MissingTextureStillCoversTheCard) {
  DEKesmireShaderNode* image = Node("zav_ImageTexture");
  ASSERT_NE(image, nullptr);
  image->InputByInternalName("Image")->SetTheString("/nonexistent/missing_texture.png");
  std::unique_ptr<CPB_Offscreen> off = Offscreen();
  iface.RenderPreviewOffscreen(image, 1, off.get(), options);
  EXPECT_EQ(Untouched(*off), 0);
  EXPECT_EQ(iface.mRenderState, nullptr);
}
