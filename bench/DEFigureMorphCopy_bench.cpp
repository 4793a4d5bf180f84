// Copying morphs between two figures of about 20,000 vertices each: three
// stacked body parts of an 81 x 247 grid, the receiving figure moved off the
// source's points so that every vertex blends its four nearest source
// vertices. Each part holds one morph moving all its vertices, driven by a
// full-body dial on the root.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEFigureMorphCopy.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "StackedGridScene.h"

namespace {

constexpr int kCols = 81;
constexpr int kRowsPerPart = 82;

DEFigure* AddFigure(DEScene* scene, const std::string& path, DEActor3D* parts[3]) {
  scene->NewFigure();
  DEFigure* figure = scene->CurrentFigure();
  if (!benchsupport::AddStackedGridParts(scene, figure, path, parts)) return nullptr;
  figure->SetRootActor(parts[0]);
  return figure;
}

void BM_CopyMorphsFrom(benchmark::State& state) {
  benchsupport::BenchFolder folder("morphcopy");
  const std::string from = benchsupport::WriteStackedGrid(folder, "from.obj", kCols, kRowsPerPart);
  const std::string to = benchsupport::WriteStackedGrid(folder, "to.obj", kCols, kRowsPerPart, 0.37f, 0.21f);
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* sourceParts[3] = {};
  DEActor3D* receivingParts[3] = {};
  DEFigure* source = AddFigure(&scene, from, sourceParts);
  DEFigure* receiving = AddFigure(&scene, to, receivingParts);
  if (!source || !receiving) {
    state.SkipWithError("no figure file");
    return;
  }
  BArray<DEParm*> parms;
  long verts = 0;
  for (DEActor3D* part : sourceParts) {
    DETargetParm* t = FindOrCreateTargetParm(part, "Grow", "Grow", false, nullptr, false);
    const long n = part->Geom()->numbVerts;
    verts += n;
    for (long i = 0; i < n; ++i) {
      const VERTEX d = {0.01f * static_cast<float>(i % 7), 0.02f, -0.01f * static_cast<float>(i % 5)};
      t->AddDelta(static_cast<int>(i), &d, 0, false);
    }
    t->BuildMapFromTargetIndexToVertexIndex(0);
  }
  source->CreateFullBodyMorph("Grow", "Grow", nullptr);
  parms.Append(sourceParts[0]->FindParmByInternalName("Grow"));
  for (DEActor3D* part : sourceParts)
    if (part != sourceParts[0]) parms.Append(part->FindParmByInternalName("Grow"));
  long received = 0;
  for (auto _ : state) {
    receiving->CopyMorphsFrom(source, parms, false, DEMorphCreationModeData::kMirrorNone, nullptr, nullptr, false,
                              false);
    received = 0;
    for (DEActor3D* part : receivingParts)
      if (auto* t = dynamic_cast<DETargetParm*>(part->FindParmByInternalName("Grow")))
        received += static_cast<long>(t->Level(0)->numDeltas);
  }
  state.counters["source_verts"] = static_cast<double>(verts);
  state.counters["deltas_received"] = static_cast<double>(received);
  state.SetItemsProcessed(state.iterations() * verts);
}
BENCHMARK(BM_CopyMorphsFrom)->Unit(benchmark::kMillisecond);

}  // namespace
