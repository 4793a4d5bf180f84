#pragma once

// Stratified sample patterns of the ray-traced hider: a factory builds, per
// bucket region, pattern sets of jittered pixel positions, shutter times,
// lens positions and extra values; a sampler walks the pixels of a
// rectangle and hands out the samples of one randomly chosen set per pixel.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace trsamples {

template <typename T>
struct Vec2 {
  T x, y;
};

// Reference count of shared objects; the last refDec frees the object.
class RefCount {
 public:
  virtual ~RefCount() = default;
  void refInc() { fCount.fetch_add(1); }
  void refDec() {
    if (fCount.fetch_sub(1) == 1) delete this;
  }

 private:
  std::atomic<int64_t> fCount{0};
};

// Owning handle of a reference-counted object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : fPtr(p) {
    if (fPtr) fPtr->refInc();
  }
  Ref(Ref const& o) : Ref(o.fPtr) {}
  Ref& operator=(Ref const& o) {
    if (o.fPtr) o.fPtr->refInc();
    if (fPtr) fPtr->refDec();
    fPtr = o.fPtr;
    return *this;
  }
  ~Ref() {
    if (fPtr) fPtr->refDec();
  }
  T* operator->() const { return fPtr; }
  T* get() const { return fPtr; }

 private:
  T* fPtr = nullptr;
};

// Minimal standard generator (16807, 2^31 - 1) with a 32-entry shuffle.
class Random {
 public:
  Random() { setSeed(27); }
  void setSeed(int32_t s);
  int32_t getInt();
  float getFloat();
  void permute(int* values, int n);

 private:
  int32_t seed = 0, state = 0;
  int32_t table[32] = {};
};

struct PrecomputedSample {
  Vec2<float> pixelOffset{0, 0};
  Vec2<float> raster{0, 0};
  Vec2<int> pixel{0, 0};
  float time = 0;
  Vec2<float> lens{0, 0};
  float* samples1D = nullptr;
  Vec2<float>* samples2D = nullptr;
  Vec2<int> resolution{0, 0};
};

void multiJittered(Vec2<float>* points, int N, Random& random);

class Sampler;

class SamplerFactory : public RefCount {
 public:
  SamplerFactory(int samplesPerPixel, int sampleSets);
  ~SamplerFactory() override;
  SamplerFactory(SamplerFactory const&) = delete;
  SamplerFactory& operator=(SamplerFactory const&) = delete;

  void reset();
  void request1D(int n) { num1D += n; }
  void request2D(int n) { num2D += n; }
  // Builds the pattern sets of a pass; false with error() set when the
  // samples per pixel are not a power of two.
  bool init(int pass);
  std::string const& error() const { return fError; }
  Sampler* create();

  int32_t num1D = 0, num2D = 0;
  int32_t samplesPerPixel;
  int32_t sampleSets;
  std::vector<std::vector<PrecomputedSample>> samples;

 private:
  std::vector<float*> fValues1D;
  std::vector<Vec2<float>*> fValues2D;
  std::string fError;
};

class Sampler {
 public:
  explicit Sampler(SamplerFactory* factory) : factory(factory) {}
  void init(Vec2<int> resolution, Vec2<int> begin, Vec2<int> end, int pass);
  // Fills the next sample and advances.
  void proceed(PrecomputedSample& sample);

  Vec2<int> resolution{0, 0}, begin{0, 0}, end{0, 0};
  int32_t pass = 0;
  Random random;
  Ref<SamplerFactory> factory;
  bool finished = true;
  Vec2<int> pixel{0, 0};
  int32_t sampleIndex = 0;
  int32_t setIndex = 0;
};

// Whether a ray-traced render can sample n samples per pixel (a power of
// two).
inline bool validSampleCount(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace trsamples
