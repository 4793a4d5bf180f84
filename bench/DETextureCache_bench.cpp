// The mip-map texture cache: converting a generated 2048 x 2048 picture into
// its mip-mapped cache file, against reusing that file on a later request
// (the header check that a render pays for every texture it has converted
// before), with the reuse cost as a fraction of a conversion.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BPath.h"
#include "BenchFolder.h"
#include "DETextureCache.h"
#include "DEUniverse.h"
#include "EFIMipMap.h"

namespace {


constexpr unsigned kSide = 2048;
constexpr float kExponent = 0.45454544f;

// A binary colour picture file with a pattern that does not compress away.
bool WritePicture(const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  fprintf(file, "P6\n%u %u\n255\n", kSide, kSide);
  std::vector<unsigned char> row(kSide * 3);
  for (unsigned y = 0; y < kSide; ++y) {
    for (unsigned x = 0; x < kSide; ++x) {
      row[3 * x + 0] = static_cast<unsigned char>(x * 3 + y);
      row[3 * x + 1] = static_cast<unsigned char>(x ^ y);
      row[3 * x + 2] = static_cast<unsigned char>(y * 5 + (x >> 4));
    }
    fwrite(row.data(), 1, row.size(), file);
  }
  return fclose(file) == 0;
}

// The picture's modification time a minute in the past, so that a cache file
// written now is newer than it.
void AgeSource(const std::string& path) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  utimes(path.c_str(), times);
}

struct Inputs {
  benchsupport::BenchFolder folder{"dravo_texcache"};
  std::string picture = folder.File("picture.ppm");
  bool ok = false;
  Inputs() {
    if (!folder.Ok() || !WritePicture(picture)) return;
    AgeSource(picture);
    // The cache folder lies in the scratch folder.
    DEUniverse::SetDravoTempPath(BPath(folder.File("temp").c_str(), BPath::kPosixPath));
    mkdir(folder.File("temp").c_str(), 0700);
    ok = true;
  }
};

Inputs& Shared() {
  static Inputs inputs;
  return inputs;
}

void BM_ConvertTexture(benchmark::State& state) {
  Inputs& in = Shared();
  if (!in.ok) {
    state.SkipWithError("the picture could not be written");
    return;
  }
  const std::string cache =
      DETextureCache::GetCachePathForTexture(BPath(in.picture.c_str(), BPath::kPosixPath)).GetFullPath();
  for (auto _ : state) {
    state.PauseTiming();
    unlink(cache.c_str());
    state.ResumeTiming();
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().DoFilterTexture(in.picture.c_str(), kExponent));
    if (!mip) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_ConvertTexture)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReuseConvertedTexture(benchmark::State& state) {
  Inputs& in = Shared();
  if (!in.ok) {
    state.SkipWithError("the picture could not be written");
    return;
  }
  delete DETextureCache::TheCache().DoFilterTexture(in.picture.c_str(), kExponent);
  for (auto _ : state) {
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().DoFilterTexture(in.picture.c_str(), kExponent));
    benchmark::DoNotOptimize(mip.get());
  }
}
BENCHMARK(BM_ReuseConvertedTexture)->Unit(benchmark::kMicrosecond);

}  // namespace
