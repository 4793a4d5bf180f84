// Reading an actor's channel-group tree of many channels: N channel nodes in
// one group and N groups beside it. Every entry finds the node it names
// through the read's index, so the time grows with N, not with N squared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchFolder.h"
#include "SceneReads.h"

namespace {

std::string WriteScene(const benchsupport::BenchFolder& folder, int n) {
  const std::string path = folder.File("groups_" + std::to_string(n) + ".dv3");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "{\nactor a\n{\nchannels\n{\ngroups\n{\ngroupNode Many\n{\n");
  for (int i = 0; i < n; ++i) fprintf(f, "parmNode channel%d\n", i);
  fprintf(f, "}\n");
  for (int i = 0; i < n; ++i) fprintf(f, "groupNode group%d\n{\nparmNode inGroup%d\n}\n", i, i);
  fprintf(f, "}\n}\n}\n}\n");
  fclose(f);
  return path;
}

void BM_ReadWideGroupTree(benchmark::State& state) {
  benchsupport::BenchFolder folder("groupsbench");
  const int n = static_cast<int>(state.range(0));
  const std::string path = WriteScene(folder, n);
  benchsupport::TimeSceneReads(state, path, n);
}
BENCHMARK(BM_ReadWideGroupTree)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
