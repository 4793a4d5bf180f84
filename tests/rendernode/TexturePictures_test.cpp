// Image-mapped materials of two cards under names of their own, rendered
// by the real programs in both engines.

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using cardscene::Backdrop;
using cardscene::ImageMap;
using cardscene::Input;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Linear;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

struct Texel {
  int r, g, b, a;
};

enum class Kind { kRgb8, kRgba8, kGrey8, kRgb16, kGrey16, kGreyFloat };

// A picture of w x h texels, row 0 at the top; 16-bit kinds take each
// 8-bit value times 257, the float kind each value / 255.
bool WritePicture(const std::string& path, FREE_IMAGE_FORMAT format, Kind kind, int w, int h,
                  const std::function<Texel(int, int)>& texel, int flags = 0) {
  FIBITMAP* dib = nullptr;
  switch (kind) {
    case Kind::kRgb8: dib = FreeImage_Allocate(w, h, 24); break;
    case Kind::kRgba8: dib = FreeImage_Allocate(w, h, 32); break;
    case Kind::kGrey8: dib = FreeImage_Allocate(w, h, 8); break;
    case Kind::kRgb16: dib = FreeImage_AllocateT(FIT_RGB16, w, h); break;
    case Kind::kGrey16: dib = FreeImage_AllocateT(FIT_UINT16, w, h); break;
    case Kind::kGreyFloat: dib = FreeImage_AllocateT(FIT_FLOAT, w, h); break;
  }
  if (!dib) return false;
  if (kind == Kind::kGrey8) {
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
  }
  for (int y = 0; y < h; ++y) {
    BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const Texel c = texel(x, y);
      switch (kind) {
        case Kind::kRgb8:
        case Kind::kRgba8: {
          const int n = kind == Kind::kRgb8 ? 3 : 4;
          line[n * x + FI_RGBA_RED] = BYTE(c.r);
          line[n * x + FI_RGBA_GREEN] = BYTE(c.g);
          line[n * x + FI_RGBA_BLUE] = BYTE(c.b);
          if (n == 4) line[n * x + FI_RGBA_ALPHA] = BYTE(c.a);
          break;
        }
        case Kind::kGrey8: line[x] = BYTE(c.r); break;
        case Kind::kRgb16: {
          FIRGB16* p = reinterpret_cast<FIRGB16*>(line) + x;
          p->red = WORD(c.r * 257), p->green = WORD(c.g * 257), p->blue = WORD(c.b * 257);
          break;
        }
        case Kind::kGrey16: reinterpret_cast<WORD*>(line)[x] = WORD(c.r * 257); break;
        case Kind::kGreyFloat: reinterpret_cast<float*>(line)[x] = float(c.r / 255.0); break;
      }
    }
  }
  const bool ok = FreeImage_Save(format, dib, path.c_str(), flags) != 0;
  FreeImage_Unload(dib);
  return ok;
}

class TexturePictures : public ::testing::Test {
 protected:
  TexturePictures() {
    folder.WriteFile("wall.obj", "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n");
    // A card one unit square about its origin, with texture coordinates.
    folder.WriteFile("card.obj",
                     "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                     "f 1/1 2/2 3/3 4/4\n");
  }
  std::string Render(const std::string& scene, const std::string& name, std::string* log = nullptr) {
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, log);
  }
  testsupport::TempFolder folder{"texture_pictures"};
};

// A card of its own, its diffuse colour from the image map
// node "Pic".
std::string Card(const char* name, double x, double y, const std::string& map) {
  return Prop(name, "card.obj", x, y,
              Material("Preview",
                       Tree({Input("Diffuse_Color", "1 1 1", "Pic:out"), Input("Reflection_Value", "0 0 0")}, {map})));
}

// Four quadrants of 8-bit display values: red at the top left, green at
// the top right, blue at the bottom left, yellow at the bottom right.
const Texel kRed{220, 30, 30, 255}, kGreen{30, 220, 30, 255}, kBlue{30, 30, 220, 255}, kYellow{220, 220, 30, 255};
Texel Quadrant(double s, double t) { return t > 0.5 ? (s < 0.5 ? kRed : kGreen) : (s < 0.5 ? kBlue : kYellow); }
Texel QuadrantTexel(int x, int y, int w, int h) { return Quadrant((x + 0.5) / w, 1 - (y + 0.5) / h); }

// The light of a card's point (u, v) that shows `colour` (linear) under
// the sun straight on, at `strength` from white.
struct Spot {
  std::string where;
  double u, v;
  Light3 colour;
};
Light3 LinearOf(const Texel& t) { return {Linear(t.r / 255.0), Linear(t.g / 255.0), Linear(t.b / 255.0)}; }
// The middles of a card's four quarters, each showing `colour`.
std::vector<Spot> QuarterSpots(const Light3& colour) {
  std::vector<Spot> spots;
  for (double u : {0.25, 0.75})
    for (double v : {0.25, 0.75}) spots.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v, colour});
  return spots;
}
Light3 FromWhite(const Light3& c, double strength) {
  return {1 - strength + strength * c.r, 1 - strength + strength * c.g, 1 - strength + strength * c.b};
}

// Each spot of the card whose middle is at (x, y): a square 0.08 across
// about it shows its colour, lit straight on (the path tracer keeps back
// the 4 % a surface seen straight on reflects).
void ExpectSpots(const rendered::Image& picture, bool pathTracer, const char* card, double x, double y,
                 const std::vector<Spot>& spots) {
  const double share = pathTracer ? 0.96 : 1.0;
  for (const Spot& s : spots) {
    const double px = x - 0.5 + s.u, py = y - 0.5 + s.v;
    const Light3 seen = Region(picture, px - 0.04, py - 0.04, px + 0.04, py + 0.04);
    for (int c = 0; c < 3; ++c) {
      const double want = share * s.colour[c];
      EXPECT_NEAR(seen[c], want, 0.04 * want + 0.006) << card << ", " << s.where << ", channel " << c << ": " << seen;
    }
  }
}

const char* EngineName(bool pathTracer) { return pathTracer ? "path tracer" : "scanline engine"; }

// The mean linear colour a spot of a card shows (the square 0.08 across
// about (u, v)) for a picture of w x h texels given by texel (row 0 at the
// top), read bilinearly between texel middles with its edges clamped, as
// both engines read a picture seen larger than it is.
Light3 BilinearMean(int w, int h, const std::function<Texel(int, int)>& texel, double u, double v) {
  auto at = [&](int x, int y) {
    return LinearOf(texel(std::min(std::max(x, 0), w - 1), std::min(std::max(y, 0), h - 1)));
  };
  Light3 sum;
  const int n = 9;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = (u - 0.04 + 0.08 * (i + 0.5) / n) * w - 0.5, y = (1 - (v - 0.04 + 0.08 * (j + 0.5) / n)) * h - 0.5;
      const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
      const double fx = x - x0, fy = y - y0;
      const Light3 a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
      for (int k = 0; k < 3; ++k) {
        const double mixed = (1 - fx) * (1 - fy) * a[k] + fx * (1 - fy) * b[k] + (1 - fx) * fy * c[k] + fx * fy * d[k];
        (k == 0 ? sum.r : k == 1 ? sum.g : sum.b) += mixed / (n * n);
      }
    }
  return sum;
}

// A spot in the middle of each of the cols x rows cells of a picture of w
// x h texels, showing what the picture reads there.
std::vector<Spot> CellSpots(int cols, int rows, int w, int h, const std::function<Texel(int, int)>& texel) {
  std::vector<Spot> spots;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double u = (x + 0.5) / cols, v = 1 - (y + 0.5) / rows;
      spots.push_back({"cell (" + std::to_string(x) + ", " + std::to_string(y) + ")", u, v, BilinearMean(w, h, texel, u, v)});
    }
  return spots;
}

// Two cards, each with a picture of its own in a file format of its own:
// the left an 8-bit PNG at U scale 0.5, tiled and mirrored across (two
// copies, the second mirrored), the right a 16-bit TIFF at V scale -0.5,
// tiled and mirrored up (two copies upside down, neither mirrored: below
// zero the mirrored copies are those from -2 to -3, -4 to -5 and so on).
// Each quarter of each copy shows its texel in both engines.
TEST_F(TexturePictures, TiledAndMirroredPicturesOfTwoCardsShowTheirOwnQuarters) {
  ASSERT_TRUE(WritePicture(folder.File("quarters.png"), FIF_PNG, Kind::kRgb8, 4, 4,
                           [](int x, int y) { return QuadrantTexel(x, y, 4, 4); }));
  ASSERT_TRUE(WritePicture(folder.File("quarters16.tif"), FIF_TIFF, Kind::kRgb16, 4, 4,
                           [](int x, int y) { return QuadrantTexel(x, y, 4, 4); }));
  const std::string props =
      Backdrop() +
      Card("acrossCard", -0.6, 0,
           ImageMap("Pic", "quarters.png",
                    {Input("U_Scale", "0.5 0 0"), Input("Image_Mapped", "4 0 0"), Input("Mirror_U", "1 0 0")})) +
      Card("upCard", 0.6, 0,
           ImageMap("Pic", "quarters16.tif",
                    {Input("V_Scale", "-0.5 0 0"), Input("Image_Mapped", "4 0 0"), Input("Mirror_V", "1 0 0")}));
  // A tiled coordinate: its place in its copy, mirrored in the copies
  // whose number (counted toward zero) is odd above 0 or even below it.
  auto tiled = [](double x) {
    const double n = std::trunc(x), in = x - std::floor(x);
    return (n > 0 && std::fmod(n, 2) != 0) || (n < 0 && std::fmod(n, 2) == 0) ? 1 - in : in;
  };
  // Across: s = 2u. Up: t = -2v.
  std::vector<Spot> across, up;
  // The middles of the quarters of each copy.
  for (double along : {0.125, 0.375, 0.625, 0.875})
    for (double side : {0.25, 0.75}) {
      char where[32];
      snprintf(where, sizeof where, "at (%g, %g)", along, side);
      across.push_back({where, along, side, LinearOf(Quadrant(tiled(2 * along), side))});
      snprintf(where, sizeof where, "at (%g, %g)", side, along);
      up.push_back({where, side, along, LinearOf(Quadrant(side, tiled(-2 * along)))});
    }
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "across card", -0.6, 0, across);
    ExpectSpots(picture, pathTracer, "up card", 0.6, 0, up);
  }
}

// Four cards of their own, each with a picture of an odd shape: one
// texel wide and 64 high in four bands of red, green, blue and yellow from
// the top; 64 wide and one high in four bands of cyan, purple, orange and
// grey from the left; 3 x 5 texels each of its own colour; and 257 x 3
// (much wider than high, seen about 4 texels to a pixel across but 20
// pixels to a texel up) in four bands across by its three rows. Each band,
// texel and row shows its own colour in both engines.
TEST_F(TexturePictures, PicturesOneTexelThinOddSizedOrMuchWiderThanHighShowEachBand) {
  const Texel tall[4] = {kRed, kGreen, kBlue, kYellow};
  const Texel wide[4] = {{30, 200, 220, 255}, {200, 40, 200, 255}, {240, 140, 20, 255}, {120, 120, 120, 255}};
  const auto tallTexel = [&](int, int y) { return tall[y / 16]; };
  const auto wideTexel = [&](int x, int) { return wide[x / 16]; };
  const auto oddTexel = [](int x, int y) { return Texel{40 + 80 * x, 40 + 40 * y, 220 - 60 * x - 20 * y, 255}; };
  const auto longBand = [](int band, int row) { return Texel{30 + 60 * band, 200 - 70 * row, 60 + 40 * band + 20 * row, 255}; };
  const auto longTexel = [&](int x, int y) { return longBand(x * 4 / 257, y); };
  ASSERT_TRUE(WritePicture(folder.File("tall.png"), FIF_PNG, Kind::kRgb8, 1, 64, tallTexel));
  ASSERT_TRUE(WritePicture(folder.File("wide.png"), FIF_PNG, Kind::kRgb8, 64, 1, wideTexel));
  ASSERT_TRUE(WritePicture(folder.File("odd.png"), FIF_PNG, Kind::kRgb8, 3, 5, oddTexel));
  ASSERT_TRUE(WritePicture(folder.File("long.png"), FIF_PNG, Kind::kRgb8, 257, 3, longTexel));
  const std::string props = Backdrop() + Card("tallCard", -1.2, 0.6, ImageMap("Pic", "tall.png")) +
                            Card("wideCard", 0, 0.6, ImageMap("Pic", "wide.png")) +
                            Card("oddCard", 1.2, 0.6, ImageMap("Pic", "odd.png")) +
                            Card("longCard", -0.6, -0.6, ImageMap("Pic", "long.png"));
  const struct {
    const char* card;
    double x, y;
    std::vector<Spot> spots;
  } cards[] = {{"tall card", -1.2, 0.6, CellSpots(1, 4, 1, 64, tallTexel)},
               {"wide card", 0, 0.6, CellSpots(4, 1, 64, 1, wideTexel)},
               {"odd card", 1.2, 0.6, CellSpots(3, 5, 3, 5, oddTexel)},
               {"long card", -0.6, -0.6, CellSpots(4, 3, 257, 3, longTexel)}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    for (const auto& c : cards) ExpectSpots(picture, pathTracer, c.card, c.x, c.y, c.spots);
  }
}

// Three cards, each with a picture of its own: a 16-bit grey PNG of 15 x
// 25 texels (an odd size both ways) in five bands of five rows whose greys
// run 40, 120, 200, 250 and 90 from the top, a 1 x 1 RGB TIFF of 16 bits a
// channel, and a PNG cut off halfway through its pixel data. Each band of
// the grey picture shows its own grey, the single texel covers its card, and the cut picture shows
// white (as a picture that cannot be read does) in both engines.
TEST_F(TexturePictures, OddSizedSingleTexelAndCutPicturesShowAsTheirFilesSay) {
  const int rows[5] = {40, 120, 200, 250, 90};
  ASSERT_TRUE(WritePicture(folder.File("rows16.png"), FIF_PNG, Kind::kGrey16, 15, 25,
                           [&](int, int y) { return Texel{rows[y / 5], rows[y / 5], rows[y / 5], 255}; }));
  const Texel teal{30, 200, 160, 255};
  ASSERT_TRUE(WritePicture(folder.File("texel16.tif"), FIF_TIFF, Kind::kRgb16, 1, 1, [&](int, int) { return teal; }));
  ASSERT_TRUE(WritePicture(folder.File("whole.png"), FIF_PNG, Kind::kRgb8, 64, 64,
                           [](int x, int y) { return QuadrantTexel(x, y, 64, 64); }));
  const std::string whole = testsupport::ReadBytes(folder.File("whole.png"));
  folder.WriteFile("cut.png", whole.substr(0, whole.size() / 2));
  const std::string props = Backdrop() + Card("rowsCard", -1.2, 0, ImageMap("Pic", "rows16.png")) +
                            Card("texelCard", 0, 0, ImageMap("Pic", "texel16.tif")) +
                            Card("cutCard", 1.2, 0, ImageMap("Pic", "cut.png"));
  std::vector<Spot> rowSpots, texelSpots, cutSpots;
  for (int r = 0; r < 5; ++r) {
    const double v = 0.9 - 0.2 * r;
    rowSpots.push_back({"band " + std::to_string(r), 0.5, v, LinearOf(Texel{rows[r], rows[r], rows[r], 255})});
  }
  for (double u : {0.25, 0.75})
    for (double v : {0.25, 0.75}) {
      texelSpots.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v, LinearOf(teal)});
      cutSpots.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v, Light3{1, 1, 1}});
    }
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "bands card", -1.2, 0, rowSpots);
    ExpectSpots(picture, pathTracer, "texel card", 0, 0, texelSpots);
    ExpectSpots(picture, pathTracer, "cut card", 1.2, 0, cutSpots);
  }
}

// One picture in four materials of their own, each mapping it its own way:
// a V scale of 0, scales of 0 both ways, a U scale of -1 tiled (the
// picture mirrored across), and a U offset of 0.25 with the background
// shown outside at strength 0.5. The engines part where their rules do:
// a zero scale gives the scanline engine the picture's top row (white
// when both are 0) and collapses the path tracer's coordinate to 0; the
// scanline engine blends the background from white by the strength, the
// path tracer shows it whole.
TEST_F(TexturePictures, ScalesOfZeroANegativeScaleAndABackgroundMapOnePictureFourWays) {
  ASSERT_TRUE(WritePicture(folder.File("quarters.png"), FIF_PNG, Kind::kRgb8, 4, 4,
                           [](int x, int y) { return QuadrantTexel(x, y, 4, 4); }));
  const std::string props =
      Backdrop() + Card("topRowCard", -0.6, 0.6, ImageMap("Pic", "quarters.png", {Input("V_Scale", "0 0 0")})) +
      Card("blankCard", 0.6, 0.6, ImageMap("Pic", "quarters.png", {Input("U_Scale", "0 0 0"), Input("V_Scale", "0 0 0")})) +
      Card("flippedCard", -0.6, -0.6,
           ImageMap("Pic", "quarters.png", {Input("U_Scale", "-1 0 0"), Input("Image_Mapped", "4 0 0")})) +
      Card("framedCard", 0.6, -0.6,
           ImageMap("Pic", "quarters.png",
                    {Input("U_Offset", "0.25 0 0"), Input("Image_Mapped", "1 0 0"), Input("Background", "0.2 0.9 0.9"),
                     Input("Texture_Strength", "0.5 0 0")}));
  const Light3 white{1, 1, 1}, background{Linear(0.2), Linear(0.9), Linear(0.9)};
  const std::vector<Spot> topRow = {{"left, low", 0.25, 0.2, LinearOf(kRed)},
                                    {"left, high", 0.25, 0.8, LinearOf(kRed)},
                                    {"right, low", 0.75, 0.2, LinearOf(kGreen)},
                                    {"right, high", 0.75, 0.8, LinearOf(kGreen)}};
  const std::vector<Spot> bottomRow = {{"left, low", 0.25, 0.2, LinearOf(kBlue)},
                                       {"left, high", 0.25, 0.8, LinearOf(kBlue)},
                                       {"right, low", 0.75, 0.2, LinearOf(kYellow)},
                                       {"right, high", 0.75, 0.8, LinearOf(kYellow)}};
  const std::vector<Spot> blank = {{"low", 0.3, 0.3, white}, {"high", 0.7, 0.7, white}};
  const std::vector<Spot> corner = {{"low", 0.3, 0.3, LinearOf(kBlue)}, {"high", 0.7, 0.7, LinearOf(kBlue)}};
  const std::vector<Spot> flipped = {{"lower left", 0.25, 0.25, LinearOf(kYellow)},
                                     {"upper left", 0.25, 0.75, LinearOf(kGreen)},
                                     {"lower right", 0.75, 0.25, LinearOf(kBlue)},
                                     {"upper right", 0.75, 0.75, LinearOf(kRed)}};
  auto framed = [&](const Light3& outside) {
    return std::vector<Spot>{{"left of the picture, low", 0.1, 0.25, outside},
                             {"left of the picture, high", 0.1, 0.75, outside},
                             {"picture's lower left", 0.5, 0.25, FromWhite(LinearOf(kBlue), 0.5)},
                             {"picture's upper left", 0.5, 0.75, FromWhite(LinearOf(kRed), 0.5)}};
  };
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "top row card", -0.6, 0.6, pathTracer ? bottomRow : topRow);
    ExpectSpots(picture, pathTracer, "blank card", 0.6, 0.6, pathTracer ? corner : blank);
    ExpectSpots(picture, pathTracer, "flipped card", -0.6, -0.6, flipped);
    ExpectSpots(picture, pathTracer, "framed card", 0.6, -0.6,
                framed(pathTracer ? background : FromWhite(background, 0.5)));
  }
}


// Two tiled cards of their own over the same picture: one whose texture
// coordinates lie a million pictures away from the origin, which shows the
// picture's quarters as near it, and one whose coordinates are not numbers
// (an OBJ file's "nan" and "inf"), which shows one of the picture's colours
// all over in either engine, never black.
TEST_F(TexturePictures, TiledCardsFarAwayOrWithoutNumbersShowThePicturesColours) {
  ASSERT_TRUE(WritePicture(folder.File("quarters.png"), FIF_PNG, Kind::kRgb8, 4, 4,
                           [](int x, int y) { return QuadrantTexel(x, y, 4, 4); }));
  folder.WriteFile("far.obj",
                   "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nvt 1000000 1000000\nvt 1000001 1000000\n"
                   "vt 1000001 1000001\nvt 1000000 1000001\nf 1/1 2/2 3/3 4/4\n");
  folder.WriteFile("nan.obj",
                   "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nvt nan nan\nvt 1 0\nvt inf 1\nvt 0 1\n"
                   "f 1/1 2/2 3/3 4/4\n");
  auto card = [](const char* name, const char* obj, double x) {
    return Prop(name, obj, x, 0,
                Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "Pic:out"), Input("Reflection_Value", "0 0 0")},
                                         {ImageMap("Pic", "quarters.png", {Input("Image_Mapped", "4 0 0")})})));
  };
  const std::string props = Backdrop() + card("farCard", "far.obj", -0.6) + card("numberlessCard", "nan.obj", 0.6);
  const std::vector<Spot> quarters = {{"lower left", 0.25, 0.25, LinearOf(kBlue)},
                                      {"upper left", 0.25, 0.75, LinearOf(kRed)},
                                      {"lower right", 0.75, 0.25, LinearOf(kYellow)},
                                      {"upper right", 0.75, 0.75, LinearOf(kGreen)}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "far card", -0.6, 0, quarters);
    // The colour in the middle of the numberless card is one of the
    // picture's, and the card shows it all over.
    const double share = pathTracer ? 0.96 : 1.0;
    const Light3 middle = Region(picture, 0.5, -0.1, 0.7, 0.1);
    const Texel* nearest = nullptr;
    double best = 1e9;
    for (const Texel* t : {&kRed, &kGreen, &kBlue, &kYellow}) {
      const Light3 c = LinearOf(*t);
      const double d = std::fabs(middle.r - share * c.r) + std::fabs(middle.g - share * c.g) +
                       std::fabs(middle.b - share * c.b);
      if (d < best) best = d, nearest = t;
    }
    ASSERT_NE(nearest, nullptr);
    EXPECT_LT(best, 0.05) << "numberless card shows " << middle << ", none of the picture's colours";
    std::vector<Spot> same;
    for (double u : {0.2, 0.8})
      for (double v : {0.2, 0.8}) same.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v, LinearOf(*nearest)});
    ExpectSpots(picture, pathTracer, "numberless card", 0.6, 0, same);
  }
}


// Two cards of their own with the same grey quarters: an 8-bit PNG, which
// shows its greys, and a TIFF of one float a texel, whose pixels the image
// layer does not convert for the path tracer's 8-bit textures. That card
// shows in the path tracer what it shows in the scanline engine, quarter by
// quarter, and never what the texture's memory held before.
TEST_F(TexturePictures, APictureWhosePixelsAreNotConvertedShowsTheSameInBothEngines) {
  auto greys = [](int x, int y) {
    const Texel t = QuadrantTexel(x, y, 8, 8);
    return Texel{t.r, t.r, t.r, 255};
  };
  ASSERT_TRUE(WritePicture(folder.File("greys.png"), FIF_PNG, Kind::kGrey8, 8, 8, greys));
  ASSERT_TRUE(WritePicture(folder.File("greys.tif"), FIF_TIFF, Kind::kGreyFloat, 8, 8, greys));
  const std::string props = Backdrop() + Card("plainCard", -0.6, 0, ImageMap("Pic", "greys.png")) +
                            Card("floatCard", 0.6, 0, ImageMap("Pic", "greys.tif"));
  std::vector<Spot> plain;
  for (double u : {0.25, 0.75})
    for (double v : {0.25, 0.75}) {
      const Texel t = Quadrant(u, v);
      plain.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v, LinearOf(Texel{t.r, t.r, t.r, 255})});
    }
  std::vector<Light3> scanlineFloat;
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "plain card", -0.6, 0, plain);
    size_t i = 0;
    for (const Spot& s : plain) {
      const double px = 0.6 - 0.5 + s.u, py = -0.5 + s.v;
      const Light3 seen = Region(picture, px - 0.04, py - 0.04, px + 0.04, py + 0.04);
      if (!pathTracer) {
        scanlineFloat.push_back(seen);
        continue;
      }
      ASSERT_LT(i, scanlineFloat.size());
      const Light3 want = scanlineFloat[i++];
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], 0.96 * want[c], 0.04 * want[c] + 0.01)
            << "float card, " << s.where << ", channel " << c << ": " << seen << " against " << want;
    }
  }
}

}  // namespace

// Two cards of their own over two pictures side by side whose names differ
// in case only: Wood.png all red and wood.png all blue. Each card shows its
// own picture across its whole face in both engines.
TEST_F(TexturePictures, PicturesWhoseNamesDifferInCaseOnlyAreTwoTextures) {
  ASSERT_TRUE(WritePicture(folder.File("Wood.png"), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kRed; }));
  ASSERT_TRUE(WritePicture(folder.File("wood.png"), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kBlue; }));
  const std::string props = Backdrop() + Card("redCard", -0.6, 0, ImageMap("Pic", "Wood.png")) +
                            Card("blueCard", 0.6, 0, ImageMap("Pic", "wood.png"));
  const std::vector<Spot> red = QuarterSpots(LinearOf(kRed)), blue = QuarterSpots(LinearOf(kBlue));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "case_traced" : "case_scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "red card", -0.6, 0, red);
    ExpectSpots(picture, pathTracer, "blue card", 0.6, 0, blue);
  }
}

// Two cards of their own over two pictures whose names use nearly all the
// room a folder gives a name, each 250 bytes of two-byte characters, that
// differ only in their last character: the copies the path tracer's frame
// takes along and the scanline engine's converted files are named with a
// tag before the name and must be cut to fit. Both render, in both
// engines, and each card shows its own picture, never the other's.
TEST_F(TexturePictures, PicturesOfTheLongestNamesDifferingAtTheirEndAreTwoTextures) {
  std::string umlauts;
  for (int i = 0; i < 122; ++i) umlauts += "\xc3\xa4";
  const std::string redName = umlauts + "\xc3\xa4.png", blueName = umlauts + "\xc3\xb6.png";
  ASSERT_EQ(redName.size(), 250u);
  ASSERT_EQ(blueName.size(), 250u);
  ASSERT_TRUE(WritePicture(folder.File(redName), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kRed; }));
  ASSERT_TRUE(WritePicture(folder.File(blueName), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kBlue; }));
  const std::string props = Backdrop() + Card("redCard", -0.6, 0, ImageMap("Pic", redName)) +
                            Card("blueCard", 0.6, 0, ImageMap("Pic", blueName));
  const std::vector<Spot> red = QuarterSpots(LinearOf(kRed)), blue = QuarterSpots(LinearOf(kBlue));
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    std::string log;
    rendered::Image picture(
        Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "long_traced" : "long_scanline", &log));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth) << log;
    ExpectSpots(picture, pathTracer, "red card", -0.6, 0, red);
    ExpectSpots(picture, pathTracer, "blue card", 0.6, 0, blue);
  }
}

// Three cards of their own whose classic materials name their pictures by
// map lines relative to the scene: Wood.png all red and wood.png all blue
// beside it, whose names differ in case only, and maps/oak.png all green
// in a folder beside it. Each card shows its own picture across its whole
// face in both engines.
TEST_F(TexturePictures, MapLinesNamingPicturesBesideTheSceneShowEachCardsOwn) {
  ASSERT_TRUE(WritePicture(folder.File("Wood.png"), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kRed; }));
  ASSERT_TRUE(WritePicture(folder.File("wood.png"), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kBlue; }));
  ASSERT_EQ(mkdir(folder.File("maps").c_str(), 0755), 0);
  ASSERT_TRUE(WritePicture(folder.File("maps/oak.png"), FIF_PNG, Kind::kRgb8, 8, 8, [](int, int) { return kGreen; }));
  const auto classicCard = [](const char* name, double x, const char* picture) {
    return Prop(name, "card.obj", x, 0,
                Material("Preview", std::string("\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\ttextureMap \"") + picture +
                                        "\"\n 0 0\n"));
  };
  const std::string props = Backdrop() + classicCard("redCard", -1.2, "Wood.png") +
                            classicCard("blueCard", 0, "wood.png") + classicCard("greenCard", 1.2, "maps/oak.png");
  const struct {
    const char* card;
    double x;
    Texel colour;
  } cards[] = {{"red card", -1.2, kRed}, {"blue card", 0, kBlue}, {"green card", 1.2, kGreen}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(
        Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "lines_traced" : "lines_scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    for (const auto& c : cards) {
      ExpectSpots(picture, pathTracer, c.card, c.x, 0, QuarterSpots(LinearOf(c.colour)));
    }
  }
}

// A picture of 8 x 8 texels through a palette of bits bits: each quarter
// (or, at one bit, each half) in its own palette colour.
bool WritePalettePicture(const std::string& path, FREE_IMAGE_FORMAT format, int bits, const Texel (&colours)[4]) {
  FIBITMAP* dib = FreeImage_Allocate(8, 8, bits);
  if (!dib) return false;
  RGBQUAD* palette = FreeImage_GetPalette(dib);
  for (int i = 0; i < (1 << bits); ++i) palette[i] = RGBQUAD{0, 0, 0, 0};
  for (int i = 0; i < std::min(1 << bits, 4); ++i)
    palette[i].rgbRed = BYTE(colours[i].r), palette[i].rgbGreen = BYTE(colours[i].g), palette[i].rgbBlue = BYTE(colours[i].b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      BYTE index = BYTE(bits == 1 ? x / 4 : 2 * (y / 4) + x / 4);
      FreeImage_SetPixelIndex(dib, x, 7 - y, &index);
    }
  const bool ok = FreeImage_Save(format, dib, path.c_str(), 0) != 0;
  FreeImage_Unload(dib);
  return ok;
}

// Five cards of their own as colour maps: a one-bit palette PNG (red and
// green halves), a four-bit palette Bitmap and an eight-bit palette GIF (the
// four quarters), an 8-bit RGBA PNG and a 16-bit RGBA TIFF whose left halves
// are wholly see-through. Each shows its palette's or its texels' colours
// in both engines; a colour map's alpha leaves its colour as it is.
TEST_F(TexturePictures, PalettePicturesAndPicturesWithAlphaShowTheirColours) {
  const Texel quarters[4] = {kRed, kGreen, kBlue, kYellow};
  ASSERT_TRUE(WritePalettePicture(folder.File("halves1.png"), FIF_PNG, 1, quarters));
  ASSERT_TRUE(WritePalettePicture(folder.File("quarters4.bmp"), FIF_BMP, 4, quarters));
  ASSERT_TRUE(WritePalettePicture(folder.File("quarters8.gif"), FIF_GIF, 8, quarters));
  const auto halfClear = [](int x, int y) {
    Texel t = QuadrantTexel(x, y, 8, 8);
    t.a = x < 4 ? 0 : 255;
    return t;
  };
  ASSERT_TRUE(WritePicture(folder.File("halfclear.png"), FIF_PNG, Kind::kRgba8, 8, 8, halfClear));
  {
    FIBITMAP* dib = FreeImage_AllocateT(FIT_RGBA16, 8, 8);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < 8; ++y) {
      FIRGBA16* line = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(dib, 7 - y));
      for (int x = 0; x < 8; ++x) {
        const Texel t = halfClear(x, y);
        line[x] = FIRGBA16{WORD(t.r * 257), WORD(t.g * 257), WORD(t.b * 257), WORD(t.a * 257)};
      }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, dib, folder.File("halfclear16.tif").c_str(), 0));
    FreeImage_Unload(dib);
  }
  const std::string props = Backdrop() + Card("halvesCard", -1.2, 0.6, ImageMap("Pic", "halves1.png")) +
                            Card("bitmapCard", 0, 0.6, ImageMap("Pic", "quarters4.bmp")) +
                            Card("gifCard", 1.2, 0.6, ImageMap("Pic", "quarters8.gif")) +
                            Card("clearCard", -0.6, -0.6, ImageMap("Pic", "halfclear.png")) +
                            Card("clear16Card", 0.6, -0.6, ImageMap("Pic", "halfclear16.tif"));
  const std::vector<Spot> halves = {{"left", 0.25, 0.5, LinearOf(kRed)}, {"right", 0.75, 0.5, LinearOf(kGreen)}};
  const std::vector<Spot> fourths = {{"lower left", 0.25, 0.25, LinearOf(kBlue)},
                                     {"upper left", 0.25, 0.75, LinearOf(kRed)},
                                     {"lower right", 0.75, 0.25, LinearOf(kYellow)},
                                     {"upper right", 0.75, 0.75, LinearOf(kGreen)}};
  const struct {
    const char* card;
    double x, y;
    const std::vector<Spot>& spots;
  } cards[] = {{"halves card", -1.2, 0.6, halves},   {"bitmap card", 0, 0.6, fourths},
               {"gif card", 1.2, 0.6, fourths},      {"clear card", -0.6, -0.6, fourths},
               {"clear 16-bit card", 0.6, -0.6, fourths}};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    for (const auto& c : cards) ExpectSpots(picture, pathTracer, c.card, c.x, c.y, c.spots);
  }
}

// Four cards of their own over one picture of quarters: two classic
// materials, one with a transparency map of 6 x 3 texels (its left half
// white, opaque, its right half black, clear) and one without; and two
// image maps, one at scale 1 and one at scale 0.5 both ways, tiled. The
// masked card shows its left quarters and the lit backdrop through its
// right half, the other its four quarters; the tiled card shows the
// picture twice each way, the other once, in both engines.
TEST_F(TexturePictures, AMaskOnOneOfTwoCardsAndOnePictureTiledTwoWays) {
  ASSERT_TRUE(WritePicture(folder.File("quarters.png"), FIF_PNG, Kind::kRgb8, 4, 4,
                           [](int x, int y) { return QuadrantTexel(x, y, 4, 4); }));
  ASSERT_TRUE(WritePicture(folder.File("mask.png"), FIF_PNG, Kind::kGrey8, 6, 3,
                           [](int x, int) { return x < 3 ? Texel{255, 255, 255, 255} : Texel{0, 0, 0, 255}; }));
  const auto classicCard = [](const char* name, double x, const std::string& lines) {
    return Prop(name, "card.obj", x, 0.6,
                Material("Preview", "\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\ttextureMap \"quarters.png\"\n 0 0\n" + lines));
  };
  const std::string props =
      Backdrop() + classicCard("maskedCard", -0.6, "\t\ttMin 1\n\t\ttMax 1\n\t\ttransparencyMap \"mask.png\"\n 0 0\n") +
      classicCard("wholeCard", 0.6, "") + Card("onceCard", -0.6, -0.6, ImageMap("Pic", "quarters.png")) +
      Card("twiceCard", 0.6, -0.6,
           ImageMap("Pic", "quarters.png",
                    {Input("U_Scale", "0.5 0 0"), Input("V_Scale", "0.5 0 0"), Input("Image_Mapped", "4 0 0")}));
  const std::vector<Spot> once = {{"lower left", 0.25, 0.25, LinearOf(kBlue)},
                                  {"upper left", 0.25, 0.75, LinearOf(kRed)},
                                  {"lower right", 0.75, 0.25, LinearOf(kYellow)},
                                  {"upper right", 0.75, 0.75, LinearOf(kGreen)}};
  std::vector<Spot> twice;
  for (double u : {0.125, 0.375, 0.625, 0.875})
    for (double v : {0.125, 0.375, 0.625, 0.875})
      twice.push_back({"at (" + std::to_string(u) + ", " + std::to_string(v) + ")", u, v,
                       LinearOf(Quadrant(std::fmod(2 * u, 1), std::fmod(2 * v, 1)))});
  const std::vector<Spot> masked = {once[0], once[1]};
  // The backdrop (grey 0.5) lit straight on, seen through the mask.
  const Light3 backdrop{Linear(0.5), Linear(0.5), Linear(0.5)};
  for (const bool pathTracer : {false, true}) {
    SCOPED_TRACE(EngineName(pathTracer));
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", pathTracer), pathTracer ? "traced" : "scanline"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    ExpectSpots(picture, pathTracer, "masked card", -0.6, 0.6, masked);
    for (double v : {0.25, 0.75}) {
      const Light3 seen = Region(picture, -0.35, 0.1 + v - 0.04, -0.25, 0.1 + v + 0.04);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], (pathTracer ? 0.96 : 1.0) * backdrop[c], 0.05 * backdrop[c])
            << "backdrop through the masked card's right half at v " << v << ": " << seen;
    }
    ExpectSpots(picture, pathTracer, "whole card", 0.6, 0.6, once);
    ExpectSpots(picture, pathTracer, "once card", -0.6, -0.6, once);
    ExpectSpots(picture, pathTracer, "twice card", 0.6, -0.6, twice);
  }
}
