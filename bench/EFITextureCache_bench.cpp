// Textures: EFIMipMap conversion of a generated 4096 x 4096 picture, and
// EFITextureCache lookups in that texture from 1 to all cores at once (each
// thread with its own cache, as render threads have), in a random and a
// coherent pattern, with the speed-up over one thread.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BThread.h"
#include "BenchFolder.h"
#include "BenchRatios.h"
#include "EFIMemoryBitmap.h"
#include "EFIMipMap.h"
#include "EFITextureCache.h"

namespace {

using benchsupport::Ratios;

constexpr unsigned kSide = 4096;
constexpr unsigned long kCacheBudget = 64ul << 20;
constexpr int kLookupsPerThread = 1 << 18;

std::unique_ptr<EFImage> MakePicture() {
  std::unique_ptr<EFIMemoryBitmap32> picture(EFIMemoryBitmap32::Create(kSide, kSide));
  if (!picture) return nullptr;
  for (unsigned y = 0; y < kSide; ++y) {
    unsigned char* row = reinterpret_cast<unsigned char*>(picture->ScanLine(y));
    for (unsigned x = 0; x < kSide; ++x) {
      row[4 * x + 0] = static_cast<unsigned char>(x * 3 + y);
      row[4 * x + 1] = static_cast<unsigned char>(x ^ y);
      row[4 * x + 2] = static_cast<unsigned char>(y * 5 + (x >> 4));
      row[4 * x + 3] = 255;
    }
  }
  return picture;
}

struct Inputs {
  benchsupport::BenchFolder folder{"dravo_texbench"};
  std::unique_ptr<EFImage> picture = MakePicture();
  std::string texture = folder.File("picture.mip");
  bool ok = false;

  Inputs() {
    if (!picture) return;
    std::unique_ptr<EFIMipMap> map(
        EFIMipMap::ConvertFromEFImageHalf("picture.png", picture.get(), texture.c_str(), true, 2.2f));
    ok = map && map->HasLevels();
  }
};

Inputs& Files() {
  static Inputs inputs;
  return inputs;
}

void BM_EFIMipMapConvert(benchmark::State& state) {
  Inputs& in = Files();
  if (!in.ok) {
    state.SkipWithError("no picture");
    return;
  }
  const std::string out = in.folder.File("converted.mip");
  for (auto _ : state) {
    std::unique_ptr<EFIMipMap> map(EFIMipMap::ConvertFromEFImageHalf("picture.png", in.picture.get(), out.c_str(),
                                                                      state.range(0) != 0, 2.2f));
    if (!map) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);  // source pixels
}

// A small random sequence of each thread's own.
struct Random {
  uint64_t s;
  float Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<float>(s >> 40) / static_cast<float>(1u << 24);
  }
};

enum Pattern { kRandom = 0, kCoherent = 1 };

// One thread's lookups: random points over the whole texture, filtered
// across levels 2 and 3; or a scan, texel by texel, of a 256 x 256 window of
// the full-size level of the thread's own.
void Lookups(EFITextureCache& cache, const char* path, Pattern pattern, int thread, int count) {
  float r = 0, g = 0, b = 0, sum = 0;
  if (pattern == kRandom) {
    Random random{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(thread + 1)};
    const float width = 1.0f / 1000.0f;
    for (int i = 0; i < count; ++i) {
      const float u = random.Next(), v = random.Next();
      cache.Lookup(path, r, g, b, EFITextureCache::eFilterTriLinear, u, v, width, width);
      sum += r;
    }
  } else {
    const unsigned x0 = (static_cast<unsigned>(thread) * 256) % kSide;
    const unsigned y0 = (static_cast<unsigned>(thread) * 256 / kSide) * 256 + 1024;
    for (int i = 0; i < count; ++i) {
      const unsigned x = x0 + static_cast<unsigned>(i) % 256, y = y0 + (static_cast<unsigned>(i) / 256) % 256;
      const float u = (static_cast<float>(x) + 0.5f) / kSide, v = (static_cast<float>(y) + 0.5f) / kSide;
      cache.Lookup(path, r, g, b, EFITextureCache::eFilterBilinear, u, v, 0.0f, 0.0f);
      sum += r;
    }
  }
  benchmark::DoNotOptimize(sum);
}

// The caches of the lookup threads; each is used by one thread at a time.
std::vector<std::unique_ptr<EFITextureCache>>& Caches() {
  static std::vector<std::unique_ptr<EFITextureCache>> caches;
  return caches;
}

// Lookup threads that live through one benchmark, as render threads do:
// starting threads for every round would time the system's thread and
// memory-map bookkeeping rather than the lookups.
class LookupThreads {
 public:
  LookupThreads(int threads, Pattern pattern) : fPattern(pattern) {
    for (int t = 0; t < threads; ++t) fWorkers.emplace_back([this, t] { Work(t); });
  }
  ~LookupThreads() {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fQuit = true;
    }
    fWake.notify_all();
    for (std::thread& w : fWorkers) w.join();
  }

  // One round of count lookups on every thread; its wall time in seconds.
  double Round(int count) {
    benchsupport::WallClock clock;
    std::unique_lock<std::mutex> lock(fMutex);
    clock.Start();
    fCount = count;
    fRunning = static_cast<int>(fWorkers.size());
    ++fRound;
    fWake.notify_all();
    fDone.wait(lock, [this] { return fRunning == 0; });
    return clock.Seconds();
  }

 private:
  void Work(int t) {
    const char* path = Files().texture.c_str();
    EFITextureCache& cache = *Caches()[static_cast<size_t>(t)];
    uint64_t seen = 0;
    for (;;) {
      int count;
      {
        std::unique_lock<std::mutex> lock(fMutex);
        fWake.wait(lock, [&] { return fQuit || fRound != seen; });
        if (fQuit) return;
        seen = fRound;
        count = fCount;
      }
      Lookups(cache, path, fPattern, t, count);
      std::lock_guard<std::mutex> lock(fMutex);
      if (--fRunning == 0) fDone.notify_one();
    }
  }

  Pattern fPattern;
  std::vector<std::thread> fWorkers;
  std::mutex fMutex;
  std::condition_variable fWake, fDone;
  uint64_t fRound = 0;
  int fCount = 0;
  int fRunning = 0;
  bool fQuit = false;
};

void BM_TextureCacheLookups(benchmark::State& state) {
  if (!Files().ok) {
    state.SkipWithError("no texture");
    return;
  }
  const Pattern pattern = static_cast<Pattern>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  while (Caches().size() < static_cast<size_t>(threads))
    Caches().emplace_back(new EFITextureCache(kCacheBudget));
  LookupThreads workers(threads, pattern);
  // The tiles each thread touches are read before the clock runs.
  workers.Round(kLookupsPerThread);

  double seconds = 0.0;
  for (auto _ : state) {
    const double s = workers.Round(kLookupsPerThread);
    state.SetIterationTime(s);
    seconds += s;
  }
  const double perIteration = seconds / static_cast<double>(state.iterations());
  const std::string key = pattern == kRandom ? "random" : "coherent";
  if (threads == 1) Ratios::Record(key, perIteration);
  // Each thread does the same number of lookups: the speed-up is the
  // throughput over one thread's.
  const double one = Ratios::Seconds(key);
  if (one > 0.0) {
    state.counters["speedup"] = threads * one / perIteration;
    state.counters["per_thread"] = one / perIteration;
  }
  state.SetItemsProcessed(state.iterations() * threads * static_cast<int64_t>(kLookupsPerThread));
}

void LookupArguments(benchmark::internal::Benchmark* b) {
  const int cores = BThread::NumCPUs();
  for (int pattern : {kRandom, kCoherent}) {
    for (int t : {1, 2, 4, 8, 16})
      if (t < cores) b->Args({pattern, t});
    b->Args({pattern, cores});
  }
}

}  // namespace

BENCHMARK(BM_EFIMipMapConvert)->Arg(1)->Arg(0)->ArgName("zip")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TextureCacheLookups)
    ->Apply(LookupArguments)
    ->ArgNames({"coherent", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseManualTime();
