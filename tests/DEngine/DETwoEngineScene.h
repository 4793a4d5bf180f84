#pragma once

// A scene read from a private folder of its own and rendered in this
// process through either engine, for tests that compare the two engines'
// pictures of one scene (or one engine's pictures of two scenes).

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "BFileSearch.h"
#include "BPath.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEHaloriftInterface.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"

namespace detest {

// Scene text of a light without shadows and the main camera on the z axis
// (focal 25.4 at z 3) looking at the origin, with the doc block that
// chooses them: for scenes of one card or panel in front of the camera.
inline std::string LightAndCameraOnTheZAxis() {
  return "light LIGHT_1\n\t{\n\tlightType 0\n\tname Light 1\n\ton\n\tlightOn 1\n\tdoShadow 0\n\t}\n"
         "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n"
         "\t\tfocal focal\n\t\t\t{\n\t\t\tname Focal\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 25.4\n\t\t\t\t}\n\t\t\t}\n"
         "\t\ttranslateZ zTran\n\t\t\t{\n\t\t\tname zTran\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 3\n\t\t\t\t}\n\t\t\t}\n"
         "\t\t}\n\t}\n"
         "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight LIGHT_1\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
}

struct TwoEngineScene {
  // files: (name, bytes) written into the folder; scene: the name of the
  // scene file among them.
  TwoEngineScene(const char* folderName, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::string& sceneFile)
      : nodes(DEKesmireInterface::AddStdShaderNodes()), folder(folderName) {
    for (const auto& file : files) folder.WriteFile(file.first, file.second);
    path = folder.File(sceneFile);
    rootIndex = BFileSearch::smRootPathStrList.GetCount();
    BFileSearch::AppendRootPathStr(BString(folder.Path().c_str()));
    savedScene = DEScene::msCurrentScene;
    savedResolver = gHidLineResolver;
    gHidLineResolver = &resolver;
    reading.scene.fDocumentPath = new BPath(path.c_str(), BPath::kPosixPath, nullptr);
    const int64_t savedFlags = gIOFlags;
    gIOFlags |= kIOAddLights;
    ok = reading.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1) == 0;
    gIOFlags = savedFlags;
    DEScene::msCurrentScene = &reading.scene;
    // The camera the scene names renders; a scene that names none renders
    // its last camera.
    for (long i = 0; !reading.scene.fCurrentCamera && i < reading.scene.NumActors(); ++i)
      if (reading.scene.ActorAt(reading.scene.NumActors() - 1 - i)->IsA(DESceneObject::kCamera))
        reading.scene.fCurrentCamera = static_cast<DECamera*>(reading.scene.ActorAt(reading.scene.NumActors() - 1 - i));
  }
  ~TwoEngineScene() {
    BFileSearch::RemoveRootPathStr(rootIndex);
    DEScene::msCurrentScene = savedScene;
    gHidLineResolver = savedResolver;
  }
  TwoEngineScene(const TwoEngineScene&) = delete;
  TwoEngineScene& operator=(const TwoEngineScene&) = delete;

  // The scanline engine's frame, written where the render runs; empty when
  // it failed.
  std::string RenderScanline(int width, int height) {
    char previous[4096];
    if (!getcwd(previous, sizeof previous)) return "";
    if (chdir(folder.Path().c_str()) != 0) return "";
    DEKesmireInterface* front = reading.scene.fKesmire;
    bool rendered = front && front->BeginRenderScene(&reading.scene, width, height) == 0;
    rendered = rendered && front->RenderScene(&reading.scene, width, height, false) == 0;
    rendered = chdir(previous) == 0 && rendered;
    return rendered ? folder.File("frame.1.exr") : "";
  }

  // The path tracer's frame over a transparent background; empty when it
  // failed.
  std::string RenderPathTracer(int width, int height, int aaSamples = 2) {
    DEHaloriftOptions& o = reading.scene.fRenderOptions->fHalorift;
    o.Find(DEHaloriftOptions::kAaSamples)->value = static_cast<float>(aaSamples);
    o.Find(DEHaloriftOptions::kTileSize)->value = 32;
    o.Find(DEHaloriftOptions::kTransparentBackground)->value = 1;
    DEHaloriftInterface iface;
    if (!iface.RenderScene(&reading.scene, width, height, o)) return "";
    const BString tiles(folder.File("traced.exr").c_str());
    if (!iface.Go(nullptr, &tiles, true, nullptr, true)) return "";
    return tiles.c_str();
  }

  // The node kinds come first: the scene's front end is made with the scene.
  bool nodes;
  testsupport::TempFolder folder;
  std::string path;
  ReadingScene reading;
  DEHidLineResolver resolver;
  DEScene* savedScene;
  void* savedResolver;
  long rootIndex;
  bool ok = false;
};

}  // namespace detest
