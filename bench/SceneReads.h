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

// Times reading the scene at path (of n things) into a fresh scene; with
// timeTeardown false the scene's deletion is left out of the time.
inline void TimeSceneReads(benchmark::State& state, const std::string& path, int n, bool timeTeardown = true) {
  if (path.empty()) {
    state.SkipWithError("cannot write the scene");
    return;
  }
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  for (auto _ : state) {
    std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    gIOFlags = 0;
    benchmark::DoNotOptimize(scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1));
    if (!timeTeardown) {
      state.PauseTiming();
      scene.reset();
      state.ResumeTiming();
    }
  }
  gGeomHandler = saved;
  state.SetComplexityN(n);
}

}  // namespace benchsupport
