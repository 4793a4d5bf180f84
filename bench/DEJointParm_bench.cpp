// One joint bending a body part of about 10,000 vertices (a 100 x 100 grid
// standing above the joint centre), the part turned 30 degrees about x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

// Builds a hip and a chest from a generated two-group OBJ file, then times one joint's DoVertMunge
// on a scratch copy of the chest vertices. Setup runs once and in order: geometry, actors with
// their channels, the joint, then the pose. The chest has kSide x kSide = 10,000 vertices.
constexpr int kSide = 100;

std::string WriteParts(const benchsupport::BenchFolder& folder) {
  const std::string path = folder.File("bend.obj");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "v 0 0 0\nv 1 0 0\nv 1 -1 0\n");
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) fprintf(f, "v %g %g %g\n", c * 0.01, -0.5 + r * 0.02, (c % 7) * 0.05 - 0.15);
  fprintf(f, "g hip\nf 1 2 3\ng chest\n");
  for (int r = 0; r + 1 < kSide; ++r)
    for (int c = 0; c + 1 < kSide; ++c) {
      // OBJ indices start at 1 and the hip triangle takes 1 to 3, so the grid starts at 4. The
      // first quad is 4 5 105 104 and the last one reaches vertex 10,003.
      const int a = 4 + r * kSide + c;
      fprintf(f, "f %d %d %d %d\n", a, a + 1, a + 1 + kSide, a + kSide);
    }
  fclose(f);
  return path;
}

void BM_JointDoVertMunge(benchmark::State& state) {
  benchsupport::BenchFolder folder("jointbend");
  const std::string path = WriteParts(folder);
  GEOM* full = path.empty() ? nullptr : GEOM_ReadWavefront(path.c_str(), nullptr);
  if (!full) {
    state.SkipWithError("no geometry file");
    return;
  }
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.NewFigure();
  DEFigure* figure = scene.CurrentFigure();
  DEActor3D* parts[2] = {};
  const char* names[2] = {"hip", "chest"};
  for (int p = 0; p < 2; ++p) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName((std::string(names[p]) + ":1").c_str(), false, false);
    a->SetParentByActor(p > 0 ? parts[0] : nullptr);
    figure->AppendActor(a);
    a->AddStandardParms(nullptr);
    // Both groups are cut from the full mesh, so it is freed only after this loop. The group name
    // goes without the ":1" that the internal name carries.
    a->SetGeom(GEOM_GetGroup(full, names[p], 0));
    a->InitDList();
    parts[p] = a;
  }
  GEOM_Free(full);
  figure->SetRootActor(parts[0]);
  DEActor3D* chest = parts[1];
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->CreateJoint(0));
  if (!joint || !chest->Geom()) {
    state.SkipWithError("no joint");
    return;
  }
  joint->SetCenter(0, 0, 0);
  joint->RecalcZones();
  chest->SetParmValue("xrot", 30.0f);
  parts[0]->ApplyParms();
  const long n = chest->Geom()->numbVerts;
  std::vector<VERTEX> work(chest->Geom()->verts, chest->Geom()->verts + n);
  for (auto _ : state) {
    state.PauseTiming();
    // DoVertMunge works on the buffer in place, so each pass starts again from the chest's own
    // vertices; otherwise one bend would be applied on top of the last. The pause keeps this copy
    // out of the measured time.
    std::copy(chest->Geom()->verts, chest->Geom()->verts + n, work.begin());
    state.ResumeTiming();
    joint->DoVertMunge(work.data(), static_cast<int>(n), nullptr);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["verts"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_JointDoVertMunge)->Unit(benchmark::kMicrosecond);

}  // namespace
