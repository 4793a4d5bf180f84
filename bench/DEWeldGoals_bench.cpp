// A weld-goal map built between two body parts whose meshes lie on each
// other whole (two 200 x 200 grids of 40,401 vertices each): every vertex
// has a coincident partner whose edges are marked, border pairs welded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

constexpr int kSide = 200;

// Both passes print the same text for a vertex, since its coordinates depend on i and j alone, so
// partners in the two grids read back as equal values. Only the group and the vertex numbers
// differ.
std::string TwoGrids() {
  std::string s;
  char line[96];
  for (int g = 0; g < 2; ++g) {
    // OBJ vertex numbers run on through the whole file, so the faces of the second grid start
    // after the first grid's 201 x 201 = 40,401 vertices.
    const int base = g * (kSide + 1) * (kSide + 1);
    for (int j = 0; j <= kSide; ++j)
      for (int i = 0; i <= kSide; ++i) {
        snprintf(line, sizeof line, "v %g %g 0\n", double(i) / kSide, double(j) / kSide);
        s += line;
      }
    // A group line applies to the faces that follow it, so it has to stand before this grid's
    // faces.
    s += g == 0 ? "g a\n" : "g b\n";
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        // The + 1 is there because OBJ counts from 1. The first quad of the second grid (g = 1, i
        // = j = 0) is 40402, 40403, 40604, 40603, which goes round the square.
        const int a = base + j * (kSide + 1) + i + 1;
        snprintf(line, sizeof line, "f %d %d %d %d\n", a, a + 1, a + kSide + 2, a + kSide + 1);
        s += line;
      }
  }
  return s;
}

void CoincidentParts(benchmark::State& state) {
  benchsupport::BenchFolder folder("weld_bench");
  const std::string path = folder.File("grids.obj");
  if (FILE* f = fopen(path.c_str(), "w")) {
    const std::string text = TwoGrids();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  GEOM* full = GEOM_ReadWavefront(path.c_str(), nullptr);
  if (!full) {
    state.SkipWithError("the grids could not be read");
    return;
  }
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.NewFigure();
  DEFigure* figure = scene.CurrentFigure();
  DEActor3D* parts[2] = {};
  const char* names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    DEActor3D* p = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    p->SetInternalName(names[i], false, false);
    // The second part becomes a child of the first, which the next pass of this loop can rely on
    // because parts[0] is already set.
    if (i) p->SetParentByActor(parts[0]);
    figure->AppendActor(p);
    p->AddStandardParms(nullptr);
    p->SetGeom(GEOM_GetGroup(full, names[i], 0));
    p->InitDList();
    if (!figure->RootActor()) figure->SetRootActor(p);
    parts[i] = p;
  }
  // The goal actor is registered once, outside the timing. The returned index names it for the
  // build, while the count is asked for by actor pointer.
  const int at = parts[1]->AddWeldGoalActor(parts[0]);
  for (auto _ : state) {
    parts[1]->BuildWeldGoalsForActor(at, 1e-5f);
    benchmark::DoNotOptimize(parts[1]->NumWeldGoalsForActor(parts[0]));
  }
  // Read after the loop, so this is the count left by the last build.
  state.counters["welded"] = static_cast<double>(parts[1]->NumWeldGoalsForActor(parts[0]));
  GEOM_Free(full);
}
BENCHMARK(CoincidentParts)->Unit(benchmark::kMillisecond);

}  // namespace
