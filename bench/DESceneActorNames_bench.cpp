// Reading a scene of N props, each of its own names: every prop read has its
// names checked against the scene's actors, its block looked up by name and
// the parent it names checked for a cycle. The props stand side by side
// (flat) or each is parented to the one before (chained), and a figure's
// parts are chained the same way (each part's actor block names the part
// before as its parent and the figure block attaches it there again). The
// read and the scene's teardown are timed apart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "SceneReads.h"

namespace {

enum Shape { kFlat, kChained, kFigure };

std::string WriteScene(const benchsupport::BenchFolder& folder, int n, Shape shape) {
  const char* kind = shape == kFlat ? "flat" : shape == kChained ? "chained" : "figure";
  const std::string path = folder.File(std::string(kind) + "_" + std::to_string(n) + ".dv3");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "{\n");
  for (int i = 0; i < n; ++i) {
    if (shape == kFigure) {
      fprintf(f, "actor part%d:1\n{\nname Part %d\n", i, i);
      if (i > 0) fprintf(f, "parent part%d:1\n", i - 1);
    } else {
      fprintf(f, "prop p%d\n{\nname Prop %d\n", i, i);
      if (shape == kChained && i > 0) fprintf(f, "parent p%d\n", i - 1);
    }
    fprintf(f, "}\n");
  }
  if (shape == kFigure) {
    fprintf(f, "figure\n{\nname Many\nroot part0:1\n");
    for (int i = 1; i < n; ++i) fprintf(f, "addChild part%d:1\npart%d:1\n", i, i - 1);
    fprintf(f, "}\n");
  }
  fprintf(f, "}\n");
  fclose(f);
  return path;
}

// The read alone or the scene's deletion alone (after an untimed read).
void TimeScene(benchmark::State& state, Shape shape, benchsupport::SceneTimed timed) {
  benchsupport::BenchFolder folder("actornamesbench");
  const int n = static_cast<int>(state.range(0));
  benchsupport::TimeSceneReads(state, WriteScene(folder, n, shape), n, timed);
}

constexpr auto kRead = benchsupport::SceneTimed::kReadOnly;
constexpr auto kTeardown = benchsupport::SceneTimed::kTeardownOnly;

void BM_ReadProps(benchmark::State& state) { TimeScene(state, kFlat, kRead); }
void BM_ReadChainedProps(benchmark::State& state) { TimeScene(state, kChained, kRead); }
void BM_ReadChainedFigureParts(benchmark::State& state) { TimeScene(state, kFigure, kRead); }
void BM_TeardownProps(benchmark::State& state) { TimeScene(state, kFlat, kTeardown); }
void BM_TeardownChainedProps(benchmark::State& state) { TimeScene(state, kChained, kTeardown); }
void BM_TeardownChainedFigureParts(benchmark::State& state) { TimeScene(state, kFigure, kTeardown); }

#define ACTOR_NAMES_RANGE RangeMultiplier(4)->Range(1000, 16000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity()
BENCHMARK(BM_ReadProps)->ACTOR_NAMES_RANGE;
BENCHMARK(BM_ReadChainedProps)->ACTOR_NAMES_RANGE;
BENCHMARK(BM_ReadChainedFigureParts)->ACTOR_NAMES_RANGE;
BENCHMARK(BM_TeardownProps)->ACTOR_NAMES_RANGE;
BENCHMARK(BM_TeardownChainedProps)->ACTOR_NAMES_RANGE;
BENCHMARK(BM_TeardownChainedFigureParts)->ACTOR_NAMES_RANGE;

}  // namespace
