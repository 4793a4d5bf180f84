// Skin weights from the rig on a figure's single skin of realistic size:
// three stacked body parts, each a 57 x 57 grid of vertices, about 10,000
// skin vertices in all; chest and head carry an own joint and head a side
// joint naming a fourth part, every joint with one weight per vertex.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "SkinWeights.h"
#include "StackedGridScene.h"

namespace {

void AddJoint(DEActor3D* a, int code, bool flipped, DEActor3D* other) {
  auto* j = new DEJointParm();
  j->IParm("joint", 1, code, a, flipped ? static_cast<int>(kParmFlipped) : 0);
  if (other) j->SetOtherActor(other);
  const long n = a->Geom()->numbVerts;
  j->SetWeightCount(n);
  for (long i = 0; i < n; ++i) j->Weights()[i] = static_cast<float>(i % 100) / (flipped ? 400.0f : 100.0f);
  a->AddParm(j, true);
}

void BM_ComputeVertexWeights(benchmark::State& state) {
  benchsupport::BenchFolder folder("skinweights");
  const std::string path = benchsupport::WriteStackedGridFigure(folder, "skin.obj");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.NewFigure();
  DEFigure* figure = scene.CurrentFigure();
  figure->SetFigureFlag(DEFigure::kAllowsBending, true);
  DEActor3D* parts[3] = {};
  if (!benchsupport::AddStackedGridParts(&scene, figure, path, parts)) {
    state.SkipWithError("no skin file");
    return;
  }
  figure->SetRootActor(parts[0]);
  DEActor3D* side = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  side->SetInternalName("side:1", false, false);
  side->SetParentByActor(parts[0]);
  figure->AppendActor(side);
  AddJoint(parts[1], 30, false, nullptr);
  AddJoint(parts[2], 30, false, nullptr);
  AddJoint(parts[2], 31, true, side);
  figure->SetSkinTypeValue(kSkinLinearBlend);
  figure->CreateUnimeshStructuresIfNeeded(false);
  if (!figure->UnimeshGeom()) {
    state.SkipWithError("no single skin");
    return;
  }
  Ostrand::SkinWeights weights(figure);
  for (auto _ : state) {
    weights.ComputeVertexWeights();
    benchmark::DoNotOptimize(weights.Weights().data());
  }
  state.SetItemsProcessed(state.iterations() * figure->UnimeshGeom()->numbVerts);
}
BENCHMARK(BM_ComputeVertexWeights)->Unit(benchmark::kMillisecond);

}  // namespace
