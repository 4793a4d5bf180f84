#pragma once

// Host-side stand-ins shared by the scene model tests: a draw engine that
// records what the scene hands it, a scene delegate and an object delegate
// that count their calls.

#include <string>
#include <vector>

#include "MELight.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEObjectDelegate.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MERecordingDrawEngine.h"

namespace metest {

const std::string kCube = std::string(DRAVO_TEST_DATA_DIR) + "/mengine/cube.obj";

// Keeps what the scene hands it instead of drawing.
class RecordingDrawEngine : public MERecordingDrawEngine {
 public:
  int DrawScene(MEScene* scene, float (*)[4]) override {
    ++draws;
    flagsSeen.push_back(scene->fDefaultMaterial.fFlags);
    sceneFlagsSeen.push_back(scene->fFlags);
    return 0;
  }
  void LightRemoved(MELight* light) override { removed.push_back(light); }
  MESceneDrawOptions* DrawOptions() override { return &options; }

  MESceneDrawOptions options;
  int draws = 0;
  std::vector<uint64_t> flagsSeen;
  std::vector<uint64_t> sceneFlagsSeen;
  std::vector<MELight*> removed;
};

class CountingSceneDelegate : public MESceneDelegate {
 public:
  bool RedrawOff() override { return redrawOff; }
  void NotifyForFailedSubdivision(MEObject* o) override { failed.push_back(o); }
  float SceneGeometricEdgeDistance() override { return edgeDistance; }
  void ComputeShaderHash(MEMaterial* m, bool flag) override {
    hashed.push_back(m);
    hashFlags.push_back(flag);
  }

  bool redrawOff = false;
  float edgeDistance = 0.0f;
  std::vector<MEObject*> failed;
  std::vector<MEMaterial*> hashed;
  std::vector<bool> hashFlags;
};

class CountingObjectDelegate : public MEObjectDelegate {
 public:
  int PrepareForDrawing(MEObject*) override {
    ++drawPrepares;
    return answer;
  }
  int EndPrepareForDrawing(MEObject*) override {
    ++drawEnds;
    return 0;
  }
  int PrepareForPicking(MEObject*) override {
    ++pickPrepares;
    return answer;
  }
  int EndPrepareForPicking(MEObject*) override {
    ++pickEnds;
    return 0;
  }

  int answer = 0;
  int drawPrepares = 0;
  int drawEnds = 0;
  int pickPrepares = 0;
  int pickEnds = 0;
};

}  // namespace metest
