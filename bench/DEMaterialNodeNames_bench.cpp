// Reading a material whose shader tree holds N nodes of one internal name
// (4096 is the most a tree takes), or N compound nodes of one name each
// holding a node of that name: each is given a name of its own as it is
// read, and the time grows with N, not with N squared or cubed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchFolder.h"
#include "SceneReads.h"

namespace {

std::string WriteScene(const benchsupport::BenchFolder& folder, int n, bool compounds) {
  const std::string path = folder.File((compounds ? "compounds_" : "names_") + std::to_string(n) + ".dv3");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "{\nprop a\n{\nmaterial Skin\n{\nshaderTree\n{\n");
  for (int i = 0; i < n; ++i)
    fprintf(f, compounds ? "node compound Same\n{\nshaderTree\n{\nnode image_map Same\n{\n}\n}\n}\n"
                         : "node image_map Same\n{\n}\n");
  fprintf(f, "}\n}\n}\n}\n");
  fclose(f);
  return path;
}

void Read(benchmark::State& state, bool compounds) {
  benchsupport::BenchFolder folder("nodenamesbench");
  const int n = static_cast<int>(state.range(0));
  const std::string path = WriteScene(folder, n, compounds);
  benchsupport::TimeSceneReads(state, path, n);
}
void BM_ReadNodesOfOneName(benchmark::State& state) { Read(state, false); }
void BM_ReadCompoundsOfOneName(benchmark::State& state) { Read(state, true); }
BENCHMARK(BM_ReadNodesOfOneName)->RangeMultiplier(4)->Range(64, 4096)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadCompoundsOfOneName)->RangeMultiplier(4)->Range(64, 4096)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
