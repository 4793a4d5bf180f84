#pragma once

// The bundled sample scene read and made current, with its camera and a
// render resolver, for tests of the scanline front end; what was current
// before comes back at its end.

#include <gtest/gtest.h>

#include <string>

#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireInterface.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"

namespace detest {

struct SampleSceneFront {
  SampleSceneFront() {
    savedScene = DEScene::msCurrentScene;
    savedResolver = gHidLineResolver;
    gHidLineResolver = &resolver;
    DEKesmireInterface::AddStdShaderNodes();
    const std::string scene = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3";
    EXPECT_EQ(reading.scene.ReadScript(scene.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEScene::msCurrentScene = &reading.scene;
    for (long i = 0; i < reading.scene.NumActors(); ++i)
      if (reading.scene.ActorAt(i)->IsA(DESceneObject::kCamera))
        reading.scene.fCurrentCamera = static_cast<DECamera*>(reading.scene.ActorAt(i));
    front = reading.scene.fKesmire;
  }
  ~SampleSceneFront() {
    DEScene::msCurrentScene = savedScene;
    gHidLineResolver = savedResolver;
  }
  SampleSceneFront(const SampleSceneFront&) = delete;
  SampleSceneFront& operator=(const SampleSceneFront&) = delete;

  ReadingScene reading;
  DEHidLineResolver resolver;
  DEKesmireInterface* front = nullptr;
  DEScene* savedScene;
  void* savedResolver;
};

}  // namespace detest
