// A figure's body parts, each a 57 x 57 grid subdivided once at render
// time, emitted as polygons through the front end: once into a set of
// calls that only counts them (the front end's own cost) and once into a
// real render world. Emission allocates nothing per polygon.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEKesmireInterface.h"
#include "DEKesmireRi.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "StackedGridScene.h"
#include "TR_Ri.h"

namespace {

// Counts polygons; every other call does nothing.
class CountingCalls : public DEKesmireRiCalls {
 public:
  bool CantContinue(TR_World*) override { return false; }
  void ObjectBegin(TR_World*) override {}
  void ObjectEnd(TR_World*) override {}
  void AttributeBegin(TR_World*) override {}
  void AttributeEnd(TR_World*) override {}
  void Orientation(TR_World*, const char*) override {}
  void Attribute(TR_World*, const char*, DEKesmireRiParams&) override {}
  void ShadingRate(TR_World*, float) override {}
  void ShadingInterpolation(TR_World*, const char*) override {}
  void SurfaceShader(TR_World*, TR_shaderTree_*, int) override {}
  void MotionBegin(TR_World*, int) override {}
  void MotionEnd(TR_World*) override {}
  void Polygon(TR_World*, bool, int, DEKesmireRiParams& p) override { polygons += p.Count() > 0; }
  void* Allocate(TR_World*, unsigned long size) override { return malloc(size); }
  void Free(TR_World*, void* block) override { free(block); }
  long polygons = 0;
};

// The figure with the standard shader nodes known and each part subdivided
// once at render time, carrying its materials.
struct GridFigure : benchsupport::StackedGridScene {
  explicit GridFigure(const std::string& path)
      : StackedGridScene(WithStdShaderNodes(path), [](DEFigure* figure, DEActor3D* a) {
          a->SetSubdivRenderLevel(1);
          figure->IncludeActorMaterials(a);
        }) {}

  // The standard shader nodes are registered before the scene and its
  // figure are made.
  static const std::string& WithStdShaderNodes(const std::string& path) {
    DEKesmireInterface::AddStdShaderNodes();
    return path;
  }
};

void BM_FigureIntoCountingCalls(benchmark::State& state) {
  benchsupport::BenchFolder folder("kesmireactors");
  GridFigure f(benchsupport::WriteStackedGridFigure(folder, "figure.obj"));
  if (!f.ok) {
    state.SkipWithError("no figure file");
    return;
  }
  DEKesmireInterface* front = f.scene->fKesmire;
  CountingCalls calls;
  front->SetRenderCalls(&calls);
  for (auto _ : state)
    for (DEActor3D* part : f.parts) front->AddDravoActor(part);
  front->SetRenderCalls(nullptr);
  state.counters["polygons"] = benchmark::Counter(static_cast<double>(calls.polygons), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FigureIntoCountingCalls)->Unit(benchmark::kMillisecond);

void BM_FigureIntoRenderWorld(benchmark::State& state) {
  benchsupport::BenchFolder folder("kesmireworld");
  GridFigure f(benchsupport::WriteStackedGridFigure(folder, "figure.obj"));
  if (!f.ok) {
    state.SkipWithError("no figure file");
    return;
  }
  DEKesmireInterface* front = f.scene->fKesmire;
  for (auto _ : state) {
    state.PauseTiming();
    TR_World* world = front->InitWorld();
    TR_RiFrameBegin(world, 1);
    TR_RiWorldBegin(world);
    state.ResumeTiming();
    for (DEActor3D* part : f.parts) front->AddDravoActor(part);
    state.PauseTiming();
    front->ClearWorld();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FigureIntoRenderWorld)->Unit(benchmark::kMillisecond);

}  // namespace
