// The preview's 3D noise volume and a software preview frame.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "FilteredNoise.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "MESoftwareDrawEngine.h"

namespace {

// One bicubic sample of 64 lattice reads per texel.
void BM_NoiseVolume(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Seeded before noise is constructed, so that anything drawn from rand() from here on repeats
  // from run to run.
  std::srand(250673);
  FilteredNoise noise(16, 16, 16);
  MERecordingNoiseSink sink;
  noise.SetTextureSink(&sink);
  for (auto _ : state) {
    benchmark::DoNotOptimize(noise.createNoiseTexture3D(n, n, n, 4.0f, 1.0f, FilteredNoise::kNoiseSigned));
  }
  // Items are texels: n = 32 makes 32,768 of them per round.
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_NoiseVolume)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// A grid of k x k quads drawn flat into a 256 x 256 bucket.
void BM_SoftwareFrame(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  CPB_Offscreen img(256, 256, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ctx.AllocInternalZBuffer();
  // Declared ahead of scene and therefore destroyed after it; the geometry is given this object's
  // address below.
  MEMaterial material;
  MEScene scene;
  MESoftwareDrawEngine engine(&ctx);
  scene.fDrawEngine = &engine;
  GEOM* g = GEOM_Alloc();
  GEOM_AddMaterialName(g, "m0");
  // The count is set first because AllocMembers is not passed one, and the vertices are written
  // straight after it.
  g->numbVerts = (k + 1) * (k + 1);
  g->AllocMembers(true);
  for (int y = 0; y <= k; ++y)
    for (int x = 0; x <= k; ++x) g->verts[y * (k + 1) + x] = VERTEX{float(x) / k, float(y) / k, 0.0f};
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) {
      // Vertex numbers count from 0 here, row by row with k + 1 to a row. For k = 16 the first
      // quad is 0, 1, 18, 17, going round the square.
      long c[4] = {y * (k + 1) + x, y * (k + 1) + x + 1, (y + 1) * (k + 1) + x + 1, (y + 1) * (k + 1) + x};
      GEOM_AddElemAsSets(g, c, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
    }
  MEGeom* geom = new MEGeom;
  geom->SetGeom(g, true);
  GEOM_Free(g);
  geom->SetMaterialPointer(0, &material);
  MEObject* o = new MEObject;
  o->AdoptGeom(geom);
  o->fDisplayMaterial.fFlags |= MEMaterial::kFollowsScene;
  scene.AddObject(o);
  scene.SetFlatMode();
  // The translation is in the last row, so points multiply from the left. The unit grid fills the
  // bucket: x runs from 0 to 256, y is flipped from 256 down to 0, and z = 0 lands at depth 0.5.
  float view[4][4] = {{256, 0, 0, 0}, {0, -256, 0, 0}, {0, 0, -0.01f, 0}, {0, 256, 0.5f, 1}};
  for (auto _ : state) {
    engine.ClearCalls();
    benchmark::DoNotOptimize(engine.DrawScene(&scene, view));
  }
  state.SetItemsProcessed(state.iterations() * k * k);
  // engine is declared after scene and so is destroyed first; clearing the pointer keeps scene
  // from holding the address of a dead object.
  scene.fDrawEngine = nullptr;
}
BENCHMARK(BM_SoftwareFrame)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
