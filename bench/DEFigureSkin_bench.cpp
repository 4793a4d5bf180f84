// Linear-blend bending of a figure's single skin: three stacked body parts,
// each a 57 x 57 grid of vertices sharing a seam row with the next, about
// 10,000 skin vertices in all, every part moved by its own channels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "BenchFolder.h"
#include "StackedGridScene.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

// Vertices at the same place in both parts are welded.
void Weld(DEActor3D* a, DEActor3D* b) {
  std::map<std::pair<float, float>, long> where;
  for (long j = 0; j < b->Geom()->numbVerts; ++j) where[{b->Geom()->verts[j].x, b->Geom()->verts[j].y}] = j;
  std::map<long, long> pairs;
  for (long i = 0; i < a->Geom()->numbVerts; ++i) {
    auto it = where.find({a->Geom()->verts[i].x, a->Geom()->verts[i].y});
    if (it != where.end()) pairs[i] = it->second;
  }
  a->SetWeldGoalPairs(b, pairs);
}

void BM_BendUnimeshLinear(benchmark::State& state) {
  benchsupport::BenchFolder folder("figskin");
  const std::string path = benchsupport::WriteStackedGridFigure(folder, "skin.obj");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.NewFigure();
  DEFigure* figure = scene.CurrentFigure();
  DEActor3D* parts[3] = {};
  if (!benchsupport::AddStackedGridParts(&scene, figure, path, parts)) {
    state.SkipWithError("no skin file");
    return;
  }
  Weld(parts[1], parts[0]);
  Weld(parts[2], parts[1]);
  figure->SetRootActor(parts[0]);
  figure->SetSkinTypeValue(kSkinLinearBlend);
  figure->CreateUnimeshStructuresIfNeeded(true);
  parts[0]->SetParmValue("xtran", 2.0f);
  parts[1]->SetParmValue("zrot", 30.0f);
  parts[2]->SetParmValue("ytran", 1.0f);
  parts[0]->ApplyParms();
  for (auto _ : state) {
    figure->BendUnimeshLinear();
    benchmark::DoNotOptimize(figure->SimpleSkinEdgeList()->verts);
  }
  state.counters["skin_verts"] = static_cast<double>(figure->SimpleSkinGeom()->numbVerts);
  state.SetItemsProcessed(state.iterations() * figure->SimpleSkinGeom()->numbVerts);
}
BENCHMARK(BM_BendUnimeshLinear)->Unit(benchmark::kMicrosecond);

}  // namespace
