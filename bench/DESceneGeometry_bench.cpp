// The scene's geometry pass over a figure of three stacked body parts, each
// a 57 x 57 grid of vertices: once after one body part turned (only that
// part and its children are recomputed) and once after everything was
// marked changed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "StackedGridFigure.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

using benchsupport::kGridParts;

struct FigureScene {
  explicit FigureScene(const std::string& path) : scene(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    GEOM* full = path.empty() ? nullptr : GEOM_ReadWavefront(path.c_str(), nullptr);
    if (!full) return;
    scene->NewFigure();
    DEFigure* figure = scene->CurrentFigure();
    for (int p = 0; p < 3; ++p) {
      DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, scene.get(), nullptr));
      a->SetInternalName((std::string(kGridParts[p]) + ":1").c_str(), false, false);
      a->SetParentByActor(p > 0 ? parts[p - 1] : nullptr);
      figure->AppendActor(a);
      a->AddStandardParms(nullptr);
      a->SetGeom(GEOM_GetGroup(full, kGridParts[p], 0));
      a->InitDList();
      parts[p] = a;
    }
    GEOM_Free(full);
    figure->SetRootActor(parts[0]);
    parts[0]->ApplyParms();
    scene->ComputeSceneGeometries(false);
    ok = true;
  }
  std::unique_ptr<DEScene> scene;
  DEActor3D* parts[3] = {};
  bool ok = false;
};

void BM_GeometryAfterOneRotation(benchmark::State& state) {
  benchsupport::BenchFolder folder("scenegeom");
  FigureScene f(benchsupport::WriteStackedGridFigure(folder, "figure.obj"));
  if (!f.ok) {
    state.SkipWithError("no figure file");
    return;
  }
  DEParm* rotation = f.parts[2]->FindParmByInternalName("zrot");
  float angle = 0.0f;
  for (auto _ : state) {
    state.PauseTiming();
    angle += 1.0f;
    rotation->SetValue(angle);
    f.parts[2]->ApplyParms();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.scene->ComputeSceneGeometries(false));
  }
}
BENCHMARK(BM_GeometryAfterOneRotation)->Unit(benchmark::kMicrosecond);

void BM_GeometryAfterMarkChanged(benchmark::State& state) {
  benchsupport::BenchFolder folder("scenegeom");
  FigureScene f(benchsupport::WriteStackedGridFigure(folder, "figure.obj"));
  if (!f.ok) {
    state.SkipWithError("no figure file");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.scene->MarkChanged();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.scene->ComputeSceneGeometries(false));
  }
}
BENCHMARK(BM_GeometryAfterMarkChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
