// Reading a scene of N props, each of its own names: every prop read has its
// names checked against the scene's actors. A prop whose names no other
// actor holds is passed at once, so the checks no longer grow with N squared
// (the read's own look-ups of each block's actor by name still do).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "SceneReads.h"

namespace {

std::string WriteScene(const benchsupport::BenchFolder& folder, int n) {
  const std::string path = folder.File("props_" + std::to_string(n) + ".dv3");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "{\n");
  for (int i = 0; i < n; ++i) {
    fprintf(f, "prop p%d\n{\nname Prop %d\n}\n", i, i);
  }
  fprintf(f, "}\n");
  fclose(f);
  return path;
}

void BM_ReadProps(benchmark::State& state) {
  benchsupport::BenchFolder folder("actornamesbench");
  const int n = static_cast<int>(state.range(0));
  // Only the read is timed: taking the scene down looks its actors up by
  // name, which grows with N squared of its own.
  benchsupport::TimeSceneReads(state, WriteScene(folder, n), n, false);
}
BENCHMARK(BM_ReadProps)->RangeMultiplier(4)->Range(1000, 16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
