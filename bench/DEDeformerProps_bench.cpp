// The per-vertex work of deformer props over about 10,000 vertices (a
// 100 x 100 grid): a wave's MungeVerts with the channels as created, with
// turbulence and jittered cells, and a sphere zone prop's CalcVertFactors.
// Reading a zone prop whose "zoneGroups" line names N groups: the time
// grows with N, not with N squared (a forged line of 60,000 names took
// 15 s when each name was compared with all those before it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "SceneReads.h"

namespace {

constexpr int kSide = 100;

// Row by row in the y = 0 plane: x and z each run from -0.5 to 0.49 in steps of 0.01, since the
// last index, 99, gives 99 * 0.01 - 0.5.
std::vector<VERTEX> Grid() {
  std::vector<VERTEX> v;
  v.reserve(kSide * kSide);
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) v.push_back(VERTEX{c * 0.01f - 0.5f, 0.0f, r * 0.01f - 0.5f});
  return v;
}

// Gives the actor a position without any scene evaluation. Both world matrices get the same
// values, and CalcInverse comes last so that what it derives belongs to the new matrices.
void Place(DEActor3D* a, const float m[4][4]) {
  memcpy(a->fWorldMat, m, sizeof a->fWorldMat);
  memcpy(a->fVertexWorldMat, m, sizeof a->fVertexWorldMat);
  a->CalcInverse();
}

// The scene is declared first, so it is built before the two objects created with its address and
// destroyed after them. Keep that order when adding members.
struct WaveSetup {
  explicit WaveSetup(bool noisy) : scene(nullptr, DEScene::NewMovie, nullptr) {
    wave.reset(dynamic_cast<DEWaveDeformerProp*>(DEScene::CreateObject(DESceneObject::kWaveDeformerProp, &scene,
                                                                       nullptr)));
    actor.reset(dynamic_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
    wave->AddDeformerParms();
    for (long i = 0; i < wave->NumParms(); ++i) wave->Parms().GetAt(static_cast<int>(i))->DoFunction(1.0f);
    // Set after the loop above has run every channel, so that no channel's DoFunction can write
    // over these values.
    if (noisy) {
      wave->turbulence = 0.5f;
      wave->frequencyNoise = 0.4f;
      wave->rectangularWeight = 0.5f;
      wave->stretch = 0.3f;
    }
    float identity[4][4];
    MAT_Identity(identity);
    Place(wave.get(), identity);
    Place(actor.get(), identity);
  }
  DEScene scene;
  std::unique_ptr<DEWaveDeformerProp> wave;
  std::unique_ptr<DEActor3D> actor;
};

void Wave(benchmark::State& state, bool noisy) {
  WaveSetup s(noisy);
  const std::vector<VERTEX> rest = Grid();
  const std::vector<float> weights(rest.size(), 1.0f);
  std::vector<VERTEX> v = rest;
  for (auto _ : state) {
    // MungeVerts works on the array in place, so each pass starts again from the rest grid;
    // otherwise the displacements would pile up from one iteration to the next. The copy is part
    // of the timed work, but reuses the storage v already has.
    v = rest;
    s.wave->MungeVerts(v.data(), static_cast<long>(v.size()), 1.0f, nullptr, weights.data(), s.actor.get(), nullptr,
                       false);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rest.size()));
}

void BM_WaveMungeVerts(benchmark::State& state) { Wave(state, false); }
void BM_WaveMungeVertsNoisy(benchmark::State& state) { Wave(state, true); }

void BM_SphereZoneCalcVertFactors(benchmark::State& state) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::unique_ptr<DESphereZoneProp> zone(
      dynamic_cast<DESphereZoneProp*>(DEScene::CreateObject(DESceneObject::kSphereZoneProp, &scene, nullptr)));
  std::unique_ptr<DEActor3D> actor(dynamic_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
  float m[4][4];
  MAT_Identity(m);
  Place(actor.get(), m);
  // The actor keeps the identity, as Place has already copied it. Only the zone is scaled: in its
  // space the grid corner (-0.5, -0.5) lies at about (-0.83, -0.83), 1.18 from the centre, and the
  // middle of an edge at 0.83.
  m[0][0] = m[1][1] = m[2][2] = 0.6f;
  Place(zone.get(), m);
  const std::vector<VERTEX> rest = Grid();
  std::vector<float> factors(rest.size());
  for (auto _ : state) {
    zone->CalcVertFactors(rest.data(), static_cast<long>(rest.size()), factors.data(), actor.get(), nullptr);
    benchmark::DoNotOptimize(factors.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rest.size()));
}

// The scene is written and closed before the reads, and the folder stays in scope until they end,
// when its destructor removes the file.
void BM_ReadZoneGroupsLine(benchmark::State& state) {
  benchsupport::BenchFolder folder("zonegroupsbench");
  const int n = static_cast<int>(state.range(0));
  const std::string path = folder.File("zone_groups_" + std::to_string(n) + ".dv3");
  if (FILE* f = fopen(path.c_str(), "w")) {
    fprintf(f, "{\nsphereZoneProp ZONE_HIPS\n{\nzoneGroups");
    // Every name is distinct, so a search for an earlier duplicate finds none and has to run its
    // full length. With n = 3 the line reads "zoneGroups group0 group1 group2".
    for (int i = 0; i < n; ++i) fprintf(f, " group%d", i);
    fprintf(f, "\n}\n}\n");
    fclose(f);
    benchsupport::TimeSceneReads(state, path, n);
  } else {
    state.SkipWithError("cannot write the scene");
  }
}

}  // namespace

// The sizes are 1000, the powers of 4 between the limits (1024, 4096, 16384) and 64000.
// Complexity() without an argument fits the growth curve that matches best.
BENCHMARK(BM_ReadZoneGroupsLine)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_WaveMungeVerts);
BENCHMARK(BM_WaveMungeVertsNoisy);
BENCHMARK(BM_SphereZoneCalcVertFactors);
