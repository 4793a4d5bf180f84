#pragma once

#include <FreeImage.h>

#include <Imath/half.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Texture pictures written by the tests and read back from the files.

struct RGBf {
  float r, g, b;
};

// A float RGBA picture, row 0 at the top, written as a half scan-line file.
inline void WriteExrPicture(const std::string& path, int w, int h, const std::function<RGBf(int, int)>& colour,
                            bool withGamma1 = true) {
  std::vector<Imf::Rgba> pixels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RGBf c = colour(x, y);
      pixels[size_t(y) * w + x] = Imf::Rgba(c.r, c.g, c.b, 1.0f);
    }
  Imf::Header header(w, h);
  if (withGamma1) header.insert("dravoGamma", Imf::FloatAttribute(1.0f));
  Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
  file.setFrameBuffer(pixels.data(), 1, size_t(w));
  file.writePixels(h);
}

struct RGB8 {
  int r, g, b;
};

// A 24-bit PNG, row 0 at the top.
inline bool WritePngPicture(const std::string& path, int w, int h, const std::function<RGB8(int, int)>& colour) {
  FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
  if (dib == nullptr) return false;
  for (int y = 0; y < h; ++y) {
    BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const RGB8 c = colour(x, y);
      line[3 * x + FI_RGBA_RED] = BYTE(c.r);
      line[3 * x + FI_RGBA_GREEN] = BYTE(c.g);
      line[3 * x + FI_RGBA_BLUE] = BYTE(c.b);
    }
  }
  const bool ok = FreeImage_Save(FIF_PNG, dib, path.c_str(), 0) != 0;
  FreeImage_Unload(dib);
  return ok;
}

// One level of a tiled file as planar float red, green, blue rows.
struct LevelPixels {
  int width = 0, height = 0;
  std::vector<float> r, g, b;
  RGBf At(int x, int y) const {
    const size_t i = size_t(y) * width + x;
    return {r[i], g[i], b[i]};
  }
};

inline LevelPixels ReadTiledLevel(const std::string& path, int level) {
  Imf::TiledInputFile file(path.c_str());
  LevelPixels out;
  out.width = file.levelWidth(level);
  out.height = file.levelHeight(level);
  const size_t n = size_t(out.width) * out.height;
  out.r.assign(n, -1.0f);
  out.g.assign(n, -1.0f);
  out.b.assign(n, -1.0f);
  Imf::FrameBuffer fb;
  const size_t ys = sizeof(float) * out.width;
  fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.r.data()), sizeof(float), ys));
  fb.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.g.data()), sizeof(float), ys));
  fb.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.b.data()), sizeof(float), ys));
  file.setFrameBuffer(fb);
  file.readTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
  return out;
}

// The reduction of one line of S samples to D: the average of two linear
// interpolations one sample apart, centred where destination sample j
// covers the source ((j + 0.5) S / D - 0.5), rounded to half.
inline std::vector<float> ReduceLine(const std::vector<float>& s, int D) {
  const int S = int(s.size());
  const float k = float(S) / float(D);
  auto at = [&](int i) { return s[size_t(std::clamp(i, 0, S - 1))]; };
  std::vector<float> out(static_cast<size_t>(D));
  for (int j = 0; j < D; ++j) {
    const float x = (float(j) + 0.5f) * k - 1.0f;
    const int b = int(std::floor(x));
    const float f = x - float(b);
    const float v = 0.5f * ((1.0f - f) * at(b) + f * at(b + 1)) + 0.5f * ((1.0f - f) * at(b + 1) + f * at(b + 2));
    out[size_t(j)] = float(Imath::half(v));
  }
  return out;
}

// The next level of one plane: along x, then along y.
inline std::vector<float> ReducePlane(const std::vector<float>& p, int w, int h, int nw, int nh) {
  std::vector<float> mid(size_t(nw) * h);
  for (int y = 0; y < h; ++y) {
    std::vector<float> line(p.begin() + size_t(y) * w, p.begin() + size_t(y + 1) * w);
    std::vector<float> red = ReduceLine(line, nw);
    std::copy(red.begin(), red.end(), mid.begin() + size_t(y) * nw);
  }
  std::vector<float> out(size_t(nw) * nh);
  for (int x = 0; x < nw; ++x) {
    std::vector<float> col(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) col[size_t(y)] = mid[size_t(y) * nw + x];
    std::vector<float> red = ReduceLine(col, nh);
    for (int y = 0; y < nh; ++y) out[size_t(y) * nw + x] = red[size_t(y)];
  }
  return out;
}

inline LevelPixels ReduceLevel(const LevelPixels& in) {
  LevelPixels out;
  out.width = std::max(1, (in.width + 1) / 2);
  out.height = std::max(1, (in.height + 1) / 2);
  out.r = ReducePlane(in.r, in.width, in.height, out.width, out.height);
  out.g = ReducePlane(in.g, in.width, in.height, out.width, out.height);
  out.b = ReducePlane(in.b, in.width, in.height, out.width, out.height);
  return out;
}
