#pragma once

// Times reading a generated scene file whole, N being the size it was made
// with, as the scene-reading benchmarks measure their inputs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEScene.h"

namespace benchsupport {

// What of a scene's life a run times.
enum class SceneTimed { kReadAndTeardown, kReadOnly, kTeardownOnly };

// Times reading the scene at path (of n things) into a fresh scene and
// deleting it, or only one of the two (the other untimed).
inline void TimeSceneReads(benchmark::State& state, const std::string& path, int n,
                           SceneTimed timed = SceneTimed::kReadAndTeardown) {
  if (path.empty()) {
    state.SkipWithError("cannot write the scene");
    return;
  }
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  for (auto _ : state) {
    if (timed == SceneTimed::kTeardownOnly) state.PauseTiming();
    std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    gIOFlags = 0;
    benchmark::DoNotOptimize(scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1));
    if (timed == SceneTimed::kReadOnly) state.PauseTiming();
    if (timed == SceneTimed::kTeardownOnly) state.ResumeTiming();
    scene.reset();
    if (timed == SceneTimed::kReadOnly) state.ResumeTiming();
  }
  gGeomHandler = saved;
  state.SetComplexityN(n);
}

}  // namespace benchsupport
