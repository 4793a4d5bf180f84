// A full fitting run: a garment grid of about 10,000 vertices fitted over a
// curved body grid of about 20,000, every component on (a baseline).

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

#include "BenchFolder.h"
#include "DEActor3D.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

using benchsupport::BenchFolder;

// An n x n grid of quads over [-1, 1]^2 lifted by lift(x, z) as an OBJ file.
template <class F>
std::string WriteGrid(const BenchFolder& folder, const char* name, int n, F lift) {
  const std::string path = folder.File(name);
  std::ofstream out(path);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float x = -1.0f + 2.0f * i / (n - 1), z = -1.0f + 2.0f * j / (n - 1);
      out << "v " << x << ' ' << lift(x, z) << ' ' << z << '\n';
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i + 1;
      out << "f " << a << ' ' << a + 1 << ' ' << a + n + 1 << ' ' << a + n << '\n';
    }
  return path;
}

void BM_FittingFullRun(benchmark::State& state) {
  BenchFolder folder("fitbench");
  const std::string garmentPath = WriteGrid(folder, "garment.obj", 100, [](float, float) { return 0.3f; });
  const std::string bodyPath =
      WriteGrid(folder, "body.obj", 141, [](float x, float z) { return 0.2f * std::cos(x * 1.5f) * std::cos(z); });
  for (auto _ : state) {
    state.PauseTiming();
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    auto* garment = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kPropKind, &scene, nullptr));
    auto* body = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kPropKind, &scene, nullptr));
    garment->SetGeom(GEOM_ReadWavefront(garmentPath.c_str(), nullptr));
    body->SetGeom(GEOM_ReadWavefront(bodyPath.c_str(), nullptr));
    DEFittingSimulation* sim = scene.FittingSimulationManager()->CreateNewSimulation("Fit");
    sim->fIterations = 5;
    sim->SetSourceFigure(garment);
    sim->SetTargetFigure(body);
    sim->SetupWeightMaps();
    if (DEWeightMap* f = sim->MapByName(sim->fFeatureMapName))
      for (long i = 0; i < f->NumValues(); ++i) f->Values()[i] = 1.0f;
    state.ResumeTiming();
    sim->StartSimulation(false);
    int steps = 0;
    while (sim->fRunning && steps < 100) sim->StepSimulation(false), ++steps;
    benchmark::DoNotOptimize(steps);
    // The props were never listed in the scene: they go by hand.
    delete garment;
    delete body;
  }
}
BENCHMARK(BM_FittingFullRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
