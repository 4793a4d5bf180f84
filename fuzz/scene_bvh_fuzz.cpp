// A BVH motion file read with the system's or the exchanged axes (first
// byte), then every frame (at most 64) evaluated, and the joints mapped
// onto a small figure by their names.

#include <cstdint>
#include <memory>
#include <string>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEBVHData.h"
#include "DEFigure.h"
#include "DEScene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
  scene->NewFigure();
  DEFigure* figure = scene->CurrentFigure();
  DEActor3D* previous = nullptr;
  for (const char* name : {"hip", "lThigh", "chest", "lCollar"}) {
    auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(7, scene.get(), nullptr));
    part->SetInternalName(name, false, false);
    figure->AppendActor(part);
    if (previous) part->SetParentByActor(previous);
    part->SetEndPoint(0.0f, 0.1f, 0.0f);
    previous = part;
  }
  BSFile in;
  in.Open("w", 0);
  in.printf("%s", std::string(reinterpret_cast<const char*>(data) + 1, size - 1).c_str());
  in.rewind();
  DEBVHData bvh;
  bvh.swapAxes = data[0] & 1;
  bvh.ReadBVHFile(&in);
  bvh.SetNodeTargets(figure, true);
  for (int32_t f = 1; f <= bvh.numFrames && f <= 64; ++f) {
    bvh.SetFrame(f);
    bvh.CalcTransforms();
    bvh.AbsorbUntargettedNodes();
  }
  if (bvh.head) bvh.ConvertFromAbsoluteToRelative(bvh.head, bvh.head->worldMat);
  return 0;
}
