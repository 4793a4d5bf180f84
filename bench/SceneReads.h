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

inline void TimeSceneReads(benchmark::State& state, const std::string& path, int n) {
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
  }
  gGeomHandler = saved;
  state.SetComplexityN(n);
}

}  // namespace benchsupport
