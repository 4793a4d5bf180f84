#pragma once

#include <vector>

// Receives the bytes of a 3D luminance texture: one byte per texel, texel by
// texel, row by row, slice by slice. The graphics back end uploads them under
// the given texture name.
class MENoiseTextureSink {
 public:
  virtual ~MENoiseTextureSink() {}
  virtual void UploadLuminance3D(int name, int width, int height, int depth,
                                 const unsigned char* bytes) = 0;
};

// Keeps the last volume handed to it, for back ends without a graphics
// library and for tests.
class MERecordingNoiseSink : public MENoiseTextureSink {
 public:
  void UploadLuminance3D(int name, int width, int height, int depth,
                         const unsigned char* bytes) override;

  int fName = 0;
  int fWidth = 0;
  int fHeight = 0;
  int fDepth = 0;
  int fUploads = 0;
  std::vector<unsigned char> fBytes;
};

// A lattice of random values in [-1, 1) with cubic interpolation in two and
// three dimensions. Indices wrap with a bit mask, so every size must be a
// positive power of two; other sizes leave the lattice empty (every lookup 0,
// no texture).
class FilteredNoise {
 public:
  enum NoiseMode {
    kNoiseSigned = 0,     // (n + 1) / 2
    kNoiseAbsolute = 1,   // |n|
    kNoiseRidged = 2,     // 1 - 2 |n|
    kNoiseLattice = 3,    // the lattice value, no interpolation
    kNoiseRadial = 4      // a radial ramp, the same in every slice
  };

  // Fills the lattice in index order from the C library generator, which is
  // not seeded here.
  FilteredNoise(int x, int y, int z);
  FilteredNoise(const FilteredNoise&) = delete;
  FilteredNoise& operator=(const FilteredNoise&) = delete;

  bool Valid() const { return !fValues.empty(); }
  float noise2D(int i, int j) const;
  float noise3D(int i, int j, int k) const;
  // In [-1, 1].
  float bicubicNoise2D(float u, float v) const;
  float bicubicNoise3D(float u, float v, float w) const;

  // Computes a width x height x depth volume of noise (reseeding the C
  // generator with 250673 first), hands it to the sink and returns its
  // texture name, 95062. 0 for an unknown mode, an empty lattice or a volume
  // that cannot be had; the sink is then not called.
  int createNoiseTexture3D(int width, int height, int depth, float scale, float amplitude,
                           NoiseMode mode);

  // Not owned; null hands the bytes to nobody.
  void SetTextureSink(MENoiseTextureSink* sink) { fSink = sink; }

  int fTextureName = 0;
  int fSizeX = 0;
  int fSizeY = 0;
  int fSizeZ = 0;

 private:
  int Index3(int i, int j, int k) const;
  std::vector<float> fValues;
  MENoiseTextureSink* fSink = nullptr;
};

// The texture name every noise volume is stored under.
constexpr int kNoiseTextureName = 95062;

// The cubic convolution kernel with parameter a, for t in [0, 2].
float cubic(float t, float a);
// Sum of four samples weighted by the kernel with a = -0.75.
float cubicFilter4f(float f, float p0, float p1, float p2, float p3);
float cubicFilter4fv(float f, float* p);
// The same with a = -1 and no range tests; f in [0, 1).
float cubicFilterFast4fv(float f, float* p);
float tmpclamp(float v, float lo, float hi);
float distance(float x1, float y1, float z1, float x2, float y2, float z2);
// floor as an int; values outside the int range give the smallest int.
int noiseFloor(float v);
