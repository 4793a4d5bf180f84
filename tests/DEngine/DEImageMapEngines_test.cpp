// Image maps through both renderers: a lit panel facing the camera carries
// a picture of four coloured quadrants; what each engine shows of it is
// compared region by region, with the same picture in another file format,
// with the other engine, and with the texture's own value.

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DETwoEngineScene.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const int kSize = 96;

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The texture: 8 x 8 texels in four quadrants, red at the top left, green
// at the top right, blue at the bottom left, yellow at the bottom right, in
// 8-bit display values.
const unsigned char kQuadrant[4][3] = {{200, 40, 30}, {40, 190, 50}, {30, 60, 200}, {210, 200, 40}};
const int kTexels = 8;

const unsigned char* Quadrants(int x, int yFromTop) {
  return kQuadrant[(yFromTop < kTexels / 2 ? 0 : 2) + (x < kTexels / 2 ? 0 : 1)];
}

// Stripes across: texel columns 0-1 and 6-7 pure red, 2-5 pure green; the
// colour changes at u = 0.25 and u = 0.75.
const unsigned char kRed[3] = {255, 0, 0}, kGreen[3] = {0, 255, 0};
const unsigned char* Stripes(int x, int) { return x >= 2 && x <= 5 ? kGreen : kRed; }

using Pattern = const unsigned char* (*)(int, int);

unsigned char Grey(const unsigned char* c) { return static_cast<unsigned char>((c[0] + c[1] + c[2]) / 3); }

// The texture saved as a file of the given kind; false when FreeImage
// cannot write it.
enum class Kind { kRgb8, kRgb16, kRgba16, kGrey8, kGrey16, kRgbFloat };

bool SaveTexture(Kind kind, FREE_IMAGE_FORMAT format, Pattern texelAt, const std::string& path) {
  FIBITMAP* bitmap = nullptr;
  switch (kind) {
    case Kind::kRgb8: bitmap = FreeImage_Allocate(kTexels, kTexels, 24); break;
    case Kind::kGrey8: bitmap = FreeImage_Allocate(kTexels, kTexels, 8); break;
    case Kind::kRgb16: bitmap = FreeImage_AllocateT(FIT_RGB16, kTexels, kTexels); break;
    case Kind::kRgba16: bitmap = FreeImage_AllocateT(FIT_RGBA16, kTexels, kTexels); break;
    case Kind::kGrey16: bitmap = FreeImage_AllocateT(FIT_UINT16, kTexels, kTexels); break;
    case Kind::kRgbFloat: bitmap = FreeImage_AllocateT(FIT_RGBF, kTexels, kTexels); break;
  }
  if (!bitmap) return false;
  if (kind == Kind::kGrey8) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (int i = 0; i < 256; ++i)
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  for (int y = 0; y < kTexels; ++y) {
    // FreeImage keeps rows bottom-up.
    BYTE* row = FreeImage_GetScanLine(bitmap, kTexels - 1 - y);
    for (int x = 0; x < kTexels; ++x) {
      const unsigned char* c = texelAt(x, y);
      const auto wide = [](unsigned char v) { return static_cast<WORD>(v * 257); };
      switch (kind) {
        case Kind::kRgb8:
          row[3 * x + FI_RGBA_RED] = c[0], row[3 * x + FI_RGBA_GREEN] = c[1], row[3 * x + FI_RGBA_BLUE] = c[2];
          break;
        case Kind::kGrey8: row[x] = Grey(c); break;
        case Kind::kRgb16: {
          FIRGB16& p = reinterpret_cast<FIRGB16*>(row)[x];
          p.red = wide(c[0]), p.green = wide(c[1]), p.blue = wide(c[2]);
          break;
        }
        case Kind::kRgba16: {
          FIRGBA16& p = reinterpret_cast<FIRGBA16*>(row)[x];
          p.red = wide(c[0]), p.green = wide(c[1]), p.blue = wide(c[2]), p.alpha = 65535;
          break;
        }
        case Kind::kGrey16: reinterpret_cast<WORD*>(row)[x] = wide(Grey(c)); break;
        case Kind::kRgbFloat: {
          // Linear light, as floating-point files hold it.
          const auto linear = [](unsigned char v) { return std::pow(v / 255.0f, 2.2f); };
          FIRGBF& p = reinterpret_cast<FIRGBF*>(row)[x];
          p.red = linear(c[0]), p.green = linear(c[1]), p.blue = linear(c[2]);
          break;
        }
      }
    }
  }
  const bool saved = FreeImage_Save(format, bitmap, path.c_str(), 0) != 0;
  FreeImage_Unload(bitmap);
  return saved;
}

// A square panel two units wide at the origin facing the camera, its
// texture coordinates running from lo to hi across it (none when lo = hi).
std::string PanelObj(float lo, float hi) {
  std::string text = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n";
  if (lo == hi) return text + "usemtl Panel\nf 1 2 3 4\n";
  char uv[256];
  snprintf(uv, sizeof uv, "vt %g %g\nvt %g %g\nvt %g %g\nvt %g %g\n", lo, lo, hi, lo, hi, hi, lo, hi);
  return text + uv + "usemtl Panel\nf 1/1 2/2 3/3 4/4\n";
}

// The scene: the panel with the image map of the texture file in the
// given "Image_Mapped" mode, lit from the camera by an infinite light, the
// camera three units in front.
std::string PanelScene(const std::string& texture, int mapped) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n"
         "prop panel\n\t{\n\tobjFileGeom 0 0 panel.obj\n\tname Panel\n\ton\n"
         "\tmaterial Panel\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\tshaderTree\n\t\t\t{\n"
         "\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
         "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n"
         "\t\t\t\t\tnode \"Image Map:out\"\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Reflection_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\tnode \"image_map\" \"Image Map\"\n\t\t\t\t{\n\t\t\t\tname \"Image Map\"\n"
         "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n\t\t\t\t\tfile \"" +
         texture +
         "\"\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Image_Mapped\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue " +
         std::to_string(mapped) +
         " 0 0\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Texture_Strength\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n\t\t}\n\t}\n" +
         detest::LightAndCameraOnTheZAxis() +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 96\n\tnewWinHeight 96\n\tauto 1\n"
         "\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\t}\n}\n";
}

// A rendered frame, read whole: colours (linear, as the engines write them)
// and coverage; good tells whether the engine wrote one.
struct Frame {
  explicit Frame(const std::string& path) {
    if (path.empty()) return;
    detest::ExrPicture picture(path);
    if (!picture.good) return;
    good = true;
    width = picture.width;
    height = picture.height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Imf::Rgba& p = picture.pixels[y][x];
        colours.push_back(Rgb{float(p.r), float(p.g), float(p.b)});
        alphas.push_back(float(p.a));
      }
  }
  Rgb At(int x, int y) const { return colours[size_t(y) * size_t(width) + size_t(x)]; }
  float Alpha(int x, int y) const { return alphas[size_t(y) * size_t(width) + size_t(x)]; }
  // Mean colour of the square of side 2r + 1 around (x, y).
  Rgb Mean(int cx, int cy, int r) const {
    Rgb sum;
    int n = 0;
    for (int y = std::max(cy - r, 0); y <= std::min(cy + r, height - 1); ++y)
      for (int x = std::max(cx - r, 0); x <= std::min(cx + r, width - 1); ++x) {
        const Rgb c = At(x, y);
        sum.r += c.r, sum.g += c.g, sum.b += c.b;
        ++n;
      }
    if (n > 0) sum.r /= float(n), sum.g /= float(n), sum.b /= float(n);
    return sum;
  }
  bool good = false;
  int width = 0, height = 0;
  std::vector<Rgb> colours;
  std::vector<float> alphas;
};

// Each engine's frame of the scene at a size, and how its colours turn
// into linear light: the scanline engine writes display values (the
// scene's gamma 2.2 applied), the path tracer linear light.
const struct Engine {
  const char* name;
  std::string (*render)(detest::TwoEngineScene&, int);
  float outputGamma;
} kEngines[] = {
    {"scanline", [](detest::TwoEngineScene& s, int size) { return s.RenderScanline(size, size); }, 2.2f},
    {"path tracer", [](detest::TwoEngineScene& s, int size) { return s.RenderPathTracer(size, size, 4); }, 1.0f},
};

struct Case {
  Kind kind = Kind::kRgb8;
  FREE_IMAGE_FORMAT format = FIF_PNG;
  const char* file = "quadrants.png";
  float lo = 0.0f, hi = 1.0f;
  int mapped = 3;
  Pattern pattern = Quadrants;
  int size = kSize;
};

Frame Render(const Engine& engine, const Case& setup, std::string* problem) {
  testsupport::TempFolder images("image_map_texture");
  const std::string texturePath = images.File(setup.file);
  if (!SaveTexture(setup.kind, setup.format, setup.pattern, texturePath)) {
    *problem = std::string("cannot write ") + setup.file;
    return Frame("");
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"panel.obj", PanelObj(setup.lo, setup.hi)},
      {setup.file, testsupport::ReadBytes(texturePath)},
      {"panel.dv3", PanelScene(setup.file, setup.mapped)}};
  detest::TwoEngineScene scene("image_map", files, "panel.dv3");
  if (!scene.ok) {
    *problem = "the scene cannot be read";
    return Frame("");
  }
  Frame frame(engine.render(scene, setup.size));
  if (!frame.good) *problem = std::string(engine.name) + " rendered nothing";
  return frame;
}

std::string Text(const Rgb& c) {
  char text[96];
  snprintf(text, sizeof text, "(%.3f %.3f %.3f)", c.r, c.g, c.b);
  return text;
}

// Colours agree when each channel is within 0.02 + 3 % of the other.
bool Close(const Rgb& a, const Rgb& b) {
  const auto near = [](float x, float y) { return std::fabs(x - y) <= 0.02f + 0.03f * std::fabs(y); };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

// Where the panel lies on row y: the covered width and its middle, from the
// coverage (alpha) of the row's pixels.
struct Span {
  float width = 0, middle = 0;
};
Span PanelSpan(const Frame& f, int y) {
  Span s;
  float moment = 0;
  for (int x = 0; x < f.width; ++x) {
    s.width += f.Alpha(x, y);
    moment += (float(x) + 0.5f) * f.Alpha(x, y);
  }
  s.middle = s.width > 0 ? moment / s.width : 0;
  return s;
}

// The four quadrants' middles on the panel of a 96-pixel frame whose
// texture coordinates run from 0 to 1 across it (the panel covers about 47
// pixels around the middle).
const int kQuarter[4][2] = {{37, 37}, {59, 37}, {37, 59}, {59, 59}};

// A 16-bit, floating-point or grey file of the picture renders, in either
// engine, as the picture saved in 8 bits does (grey files as the 8-bit grey
// one).
TEST(ImageMapEngines, EveryFileKindShowsAsTheEightBitPicture) {
  struct Kinds {
    Kind kind;
    FREE_IMAGE_FORMAT format;
    const char* file;
    bool grey;
  } kinds[] = {{Kind::kRgb16, FIF_PNG, "rgb16.png", false},   {Kind::kRgba16, FIF_PNG, "rgba16.png", false},
               {Kind::kRgb16, FIF_TIFF, "rgb16.tif", false},  {Kind::kRgbFloat, FIF_EXR, "float.exr", false},
               {Kind::kRgbFloat, FIF_TIFF, "float.tif", false}, {Kind::kGrey16, FIF_PNG, "grey16.png", true},
               {Kind::kGrey16, FIF_TIFF, "grey16.tif", true}};
  for (const Engine& e : kEngines) {
    std::string problem;
    Case rgb, grey;
    grey.kind = Kind::kGrey8;
    grey.file = "grey8.png";
    const Frame rgb8 = Render(e, rgb, &problem);
    ASSERT_TRUE(rgb8.good) << problem;
    const Frame grey8 = Render(e, grey, &problem);
    ASSERT_TRUE(grey8.good) << problem;
    for (const Kinds& k : kinds) {
      Case c;
      c.kind = k.kind;
      c.format = k.format;
      c.file = k.file;
      const Frame f = Render(e, c, &problem);
      ASSERT_TRUE(f.good) << problem;
      const Frame& reference = k.grey ? grey8 : rgb8;
      for (const auto& q : kQuarter) {
        const Rgb got = f.Mean(q[0], q[1], 3), want = reference.Mean(q[0], q[1], 3);
        EXPECT_TRUE(Close(got, want)) << e.name << " " << k.file << " at " << q[0] << ", " << q[1] << ": "
                                      << Text(got) << " where the 8-bit file shows " << Text(want);
      }
    }
  }
}

// In clamp mode ("Image_Mapped" 3) the picture's edges go on outside its
// square in both engines: with texture coordinates from -0.5 to 1.5 the
// panel's corners show the corner texels and its edges' middles the edge
// texels.
TEST(ImageMapEngines, ClampModeGoesOnWithTheEdgesInBothEngines) {
  for (const Engine& e : kEngines) {
    std::string problem;
    Case inside;
    const Frame plain = Render(e, inside, &problem);
    ASSERT_TRUE(plain.good) << problem;
    Case outside;
    outside.lo = -0.5f;
    outside.hi = 1.5f;
    const Frame clamped = Render(e, outside, &problem);
    ASSERT_TRUE(clamped.good) << problem;
    // The quadrants' outer corners, on the panel but beyond the picture:
    // (u, v) of (-0.35, 1.35) and the others, about 4 pixels in from the
    // panel's corners; and the middle of the left edge, (-0.35, 0.75).
    const struct {
      int x, y, quadrant;
    } regions[] = {{29, 29, 0}, {67, 29, 1}, {29, 67, 2}, {67, 67, 3}, {29, 42, 0}, {67, 54, 3}};
    for (const auto& r : regions) {
      const Rgb got = clamped.Mean(r.x, r.y, 2);
      const Rgb want = plain.Mean(kQuarter[r.quadrant][0], kQuarter[r.quadrant][1], 3);
      EXPECT_TRUE(Close(got, want)) << e.name << " at " << r.x << ", " << r.y << ": " << Text(got)
                                    << " where the edge texel shows " << Text(want);
    }
  }
}

// A mesh without texture coordinates shows, in both engines, the map's
// value at (0, 0): the picture's bottom-left texel, all over.
TEST(ImageMapEngines, MeshWithoutTextureCoordinatesShowsTheValueAtTheOrigin) {
  for (const Engine& e : kEngines) {
    std::string problem;
    Case textured;
    const Frame plain = Render(e, textured, &problem);
    ASSERT_TRUE(plain.good) << problem;
    Case bare;
    bare.lo = bare.hi = 0.0f;
    const Frame f = Render(e, bare, &problem);
    ASSERT_TRUE(f.good) << problem;
    const Rgb origin = plain.Mean(kQuarter[2][0], kQuarter[2][1], 3);
    for (const auto& q : kQuarter) {
      const Rgb got = f.Mean(q[0], q[1], 3);
      EXPECT_TRUE(Close(got, origin)) << e.name << " at " << q[0] << ", " << q[1] << ": " << Text(got)
                                      << " where the texel at (0, 0) shows " << Text(origin);
    }
  }
}

// Both engines place texel i's colour at its centre, u = (i + 0.5) / 8, and
// blend neighbouring texels in linear light, so the colour changes of the
// striped picture (at u = 0.25 and 0.75) lie a quarter of the panel either
// side of its middle in both, and the green-red midpoint is as bright in
// both.
TEST(ImageMapEngines, TexelCentresAndLinearBlendingInBothEngines) {
  const int size = 128;
  float gaps[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    const Engine& e = kEngines[n];
    std::string problem;
    Case stripes;
    stripes.pattern = Stripes;
    stripes.file = "stripes.png";
    stripes.size = size;
    const Frame f = Render(e, stripes, &problem);
    ASSERT_TRUE(f.good) << problem;
    // Green in linear light, averaged over the panel's middle rows.
    const int y0 = size / 2 - 12, y1 = size / 2 + 12;
    std::vector<float> green(size_t(size), 0.0f);
    Span span;
    for (int y = y0; y <= y1; ++y) {
      const Span s = PanelSpan(f, y);
      span.width += s.width / float(y1 - y0 + 1);
      span.middle += s.middle / float(y1 - y0 + 1);
      for (int x = 0; x < size; ++x)
        green[size_t(x)] += std::pow(std::max(f.At(x, y).g, 0.0f), e.outputGamma) / float(y1 - y0 + 1);
    }
    ASSERT_GT(span.width, 50.0f) << e.name;
    const float full = green[size_t(span.middle)];
    const float none = green[size_t(span.middle - 0.4f * span.width)];
    ASSERT_GT(full - none, 0.2f) << e.name;
    // Where green crosses half way between its red and green levels,
    // rising and falling.
    float rise = -1, fall = -1;
    for (int x = 1; x < size; ++x) {
      const float a = (green[size_t(x - 1)] - none) / (full - none), b = (green[size_t(x)] - none) / (full - none);
      const float at = float(x) - 0.5f + (0.5f - a) / (b - a);
      if (a < 0.5f && b >= 0.5f && rise < 0) rise = at;
      if (a >= 0.5f && b < 0.5f) fall = at;
    }
    ASSERT_GT(rise, 0) << e.name;
    ASSERT_GT(fall, rise) << e.name;
    gaps[n] = fall - rise;
    EXPECT_NEAR(fall - rise, span.width / 2, 0.6f) << e.name << ": the green stripe's half-way width";
    EXPECT_NEAR((rise + fall) / 2, span.middle, 0.5f) << e.name << ": the green stripe's middle";
  }
  EXPECT_NEAR(gaps[0], gaps[1], 0.6f) << "the engines' green stripes";
}

}  // namespace
