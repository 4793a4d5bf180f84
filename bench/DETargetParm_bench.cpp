// Applying a morph target that moves every vertex of a body part of about
// 10,000 vertices (plain and blended addition), and smooth scaling the same
// part against its parent.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DESmoothScaleParm.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MAT.h"

namespace {

// Times DoVertMunge of two kinds of deformer on the chest of a small hip-and-chest figure.
// BenchFigure writes and loads the mesh for both; RunMorph then adds a morph target, while the
// smooth scale benchmark adds a parm tied to the hip. In both, rest keeps the undeformed vertices
// and work is refilled from it before each call, so deformations don't accumulate.
constexpr int kSide = 100;

std::string WriteParts(const benchsupport::BenchFolder& folder) {
  const std::string path = folder.File("morph.obj");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  fprintf(f, "v 0 0 0\nv 1 0 0\nv 1 -1 0\n");
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) fprintf(f, "v %g %g %g\n", c * 0.01, r * 0.02, (c % 7) * 0.05 - 0.15);
  fprintf(f, "g hip\nf 1 2 3\ng chest\n");
  for (int r = 0; r + 1 < kSide; ++r)
    for (int c = 0; c + 1 < kSide; ++c) {
      // The hip's three vertices come first in the file, so grid vertex (r, c) has the 1-based
      // index 4 + r * 100 + c; for r = 1, c = 2 that is 106.
      const int a = 4 + r * kSide + c;
      fprintf(f, "f %d %d %d %d\n", a, a + 1, a + 1 + kSide, a + kSide);
    }
  fclose(f);
  return path;
}

// If the file can't be written or read, the constructor returns early and both parts stay null.
// Callers test only parts[1], which is enough because the loop fills parts[0] first.
struct BenchFigure {
  BenchFigure() : folder("morphbench"), scene(nullptr, DEScene::NewMovie, nullptr) {
    const std::string path = WriteParts(folder);
    GEOM* full = path.empty() ? nullptr : GEOM_ReadWavefront(path.c_str(), nullptr);
    if (!full) return;
    scene.NewFigure();
    DEFigure* figure = scene.CurrentFigure();
    const char* names[2] = {"hip", "chest"};
    for (int p = 0; p < 2; ++p) {
      DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
      a->SetInternalName((std::string(names[p]) + ":1").c_str(), false, false);
      a->SetParentByActor(p > 0 ? parts[0] : nullptr);
      figure->AppendActor(a);
      a->SetGeom(GEOM_GetGroup(full, names[p], 0));
      a->InitDList();
      parts[p] = a;
    }
    figure->SetRootActor(parts[0]);
    GEOM_Free(full);
  }
  // Members are destroyed in reverse order, so the scene goes before the folder that held its mesh
  // file.
  benchsupport::BenchFolder folder;
  DEScene scene;
  DEActor3D* parts[2] = {nullptr, nullptr};
};

void RunMorph(benchmark::State& state, bool blend) {
  BenchFigure b;
  DEActor3D* chest = b.parts[1];
  if (!chest || !chest->Geom()) {
    state.SkipWithError("no geometry");
    return;
  }
  GEOM* target = GEOM_Clone(chest->Geom());
  // The offset runs from 0.01 to 0.13 and repeats every 13 vertices: vertex 0 moves by 0.01,
  // vertex 12 by 0.13, vertex 13 by 0.01 again. The + 1 keeps it from being zero, so no vertex is
  // left unmoved.
  for (long i = 0; i < target->numbVerts; ++i) target->verts[i].z += 0.01f * static_cast<float>(i % 13 + 1);
  DETargetParm* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &b.scene, nullptr));
  chest->AddParm(m, false);
  m->ITargetParm("Bulge", 1, 42, chest, 0, target);
  GEOM_Free(target);
  m->SetBlendType(blend);
  m->SetValue(0.5f);
  const int n = static_cast<int>(chest->Geom()->numbVerts);
  std::vector<VERTEX> rest(chest->Geom()->verts, chest->Geom()->verts + n);
  std::vector<VERTEX> work(rest);
  for (auto _ : state) {
    // This copy is inside the timed loop, so the reported time covers copying all the vertices as
    // well as deforming them.
    std::copy(rest.begin(), rest.end(), work.begin());
    m->DoVertMunge(work.data(), n, nullptr);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_MorphDoVertMunge(benchmark::State& state) { RunMorph(state, false); }
void BM_MorphDoVertMungeBlended(benchmark::State& state) { RunMorph(state, true); }

void BM_SmoothScaleDoVertMunge(benchmark::State& state) {
  BenchFigure b;
  DEActor3D* chest = b.parts[1];
  if (!chest || !chest->Geom()) {
    state.SkipWithError("no geometry");
    return;
  }
  DESmoothScaleParm* p =
      static_cast<DESmoothScaleParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(78), &b.scene, nullptr));
  chest->AddParm(p, false);
  p->ISmoothScale(b.parts[0], "hip_smooY", 1, 36, chest, 1, chest->Geom(), nullptr, 1, -100, -99, 0.5f, 1.5f);
  p->RecalcZones();
  chest->SetFlag(DEActor3D::kFlagBends, true);
  // The identity has to come first, as it would overwrite the 1.5 set next. The result scales y by
  // 1.5 and leaves x and z at 1.
  MAT_Identity(chest->fScaleMat);
  chest->fScaleMat[1][1] = 1.5f;
  b.scene.CurrentFigure()->SetScaleLogic(0);
  const int n = static_cast<int>(chest->Geom()->numbVerts);
  std::vector<VERTEX> rest(chest->Geom()->verts, chest->Geom()->verts + n);
  std::vector<VERTEX> work(rest);
  for (auto _ : state) {
    std::copy(rest.begin(), rest.end(), work.begin());
    p->DoVertMunge(work.data(), n, nullptr);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// No unit is given, so times are reported in the library's default, nanoseconds.
BENCHMARK(BM_MorphDoVertMunge);
BENCHMARK(BM_MorphDoVertMungeBlended);
BENCHMARK(BM_SmoothScaleDoVertMunge);
