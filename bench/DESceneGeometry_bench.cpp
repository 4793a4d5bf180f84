// The scene's geometry pass over a figure of three stacked body parts, each
// a 57 x 57 grid of vertices: once after one body part turned (only that
// part and its children are recomputed) and once after everything was
// marked changed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "StackedGridScene.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

using FigureScene = benchsupport::StackedGridScene;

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
