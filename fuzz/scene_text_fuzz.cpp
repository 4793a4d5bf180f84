// Scene text read into a fresh scene as a render node opens a scene file:
// every block the reader knows (actors, figures, channels, keys, joints and
// zones, morphs, materials, render settings, the timeline) and the skipping
// of the others. Geometry the text names resolves only inside the scratch
// folder, where the fuzzer may also have put an OBJ file: the input's first
// two bytes (little-endian) give the length of that OBJ text. The same text
// is then read as a material collection for the first prop and for the first
// figure's first body part; the physics simulations, fitting sessions and
// cloth simulators it made are written back with the face-room state, the
// measurements build their geometry and write their points and settings,
// the first prop's geometry and actor blocks are written back, and so are
// curve props.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEBulletSimulationManager.h"
#include "DECamera.h"
#include "DEClothSimulatorManager.h"
#include "DECurveProp.h"
#include "DEDisplayGlobals.h"
#include "DEFaceRoomStatus.h"
#include "DEFigure.h"
#include "DEFittingSimulationManager.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEScene.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t objLength = size_t(data[0]) | (size_t(data[1]) << 8);
  data += 2;
  size -= 2;
  if (objLength > size) objLength = size;
  fuzz::WriteScratchFile("part.obj", data, objLength);
  const std::string path = fuzz::WriteScratchFile("scene.dv3", data + objLength, size - objLength);

  gIOFlags = 0;
  gIOFlags2 = 0;
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  // The hidden-line settings a render node's context owns take the render
  // settings' illustration values.
  DEHidLineResolver resolver;
  void* savedResolver = gHidLineResolver;
  gHidLineResolver = &resolver;
  {
    std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    // A new scene leaves the read flags as a library read wants them (blocks
    // merged into what the scene has); a render node opens a scene file
    // with its own, which make every block a new item.
    gIOFlags = 32;
    gIOFlags2 = 0;
    scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    std::string collection = fuzz::WriteScratchFile("collection.mk6", data + objLength, size - objLength);
    DEActor3D* targets[2] = {nullptr, nullptr};
    for (long i = 0; i < scene->NumActors() && !targets[0]; ++i)
      if (scene->ActorAt(i)->IsA(DESceneObject::kPropKind)) targets[0] = scene->ActorAt(i);
    DEFigure* figure = scene->NumFigures() > 0 ? scene->FigureAt(0) : nullptr;
    for (long i = 0; figure && i < figure->NumActors() && !targets[1]; ++i)
      if (figure->ActorAt(i) && figure->ActorAt(i)->IsA(DESceneObject::kBodyPart)) targets[1] = figure->ActorAt(i);
    for (DEActor3D* target : targets) {
      if (!target) continue;
      std::vector<char> buffer(collection.begin(), collection.end());
      buffer.push_back('\0');
      scene->ReadMaterialCollection(buffer.data(), nullptr, target);
    }
    // Physics simulations and fitting sessions read above are written back.
    BSFile written;
    written.Open("w", 0);
    scene->BulletSimulationManager()->WriteSimulations(&written);
    scene->FittingSimulationManager()->WriteSimulations(&written);
    // So are the cloth simulators, with the entries of the actors and
    // figures they name, and the face-room state.
    scene->ClothSimulatorManager()->WriteSimulators(&written);
    DEWriteFaceRoomBlock(&written, *DEFaceRoomStatus::Inst());
    scene->ComputeMeasurements();
    DEMeasuringModeData* measurements = scene->MeasuringModeData();
    for (long i = 0; i < measurements->NumMeasurements(); ++i) {
      DEMeasurement* m = measurements->Measurement(static_cast<int>(i));
      // The measurement's own lines; its actor block (channels, materials)
      // is the actor writer's, which the other seeds reach.
      m->DisplayInfoString(true);
      m->SaveMeasurementStuff(&written);
    }
    // The first prop's geometry block (an inline mesh among them) and its
    // actor block are written back.
    if (targets[0]) {
      targets[0]->WriteGeomInfoBlock(&written);
      targets[0]->DoSave(&written);
    }
    // Curve props read above are written back and put into world space.
    for (long i = 0; i < scene->NumActors(); ++i)
      if (auto* curve = dynamic_cast<DECurveProp*>(scene->ActorAt(i))) {
        curve->DoSave(&written);
        curve->GetTransformedSpline();
      }
  }
  gGeomHandler = saved;
  gHidLineResolver = savedResolver;
  // A document's "boxesAlways" is process-wide: each input starts without it.
  gBoxesAlways = false;
  gIOFlags = 0;
  gIOFlags2 = 0;
  return 0;
}
