// Library files read into an open scene as the content library adds them:
// a prop, a figure (plain or for setup), a hair or a pose file, with the
// naming, selection, materials and clean-up each kind does after the read,
// and setup mode entered and left on the result. A pose made for another
// figure type is reposed through a reference figure read from the same
// file. The set files that change what is in the scene in place (face,
// hand, scale and pose sets into a figure the same text made first, camera
// and light sets, material files and collections) are read too, and a read
// of one that fails puts back what it had changed. Byte 0 picks the kind;
// bytes 1-2 (little-endian) give the length of an OBJ file put beside the
// library file as part.obj; then that OBJ text, then the library text.

#include <cstdint>
#include <memory>
#include <string>

#include "DECameraBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DELight.h"
#include "DERepose.h"
#include "DEScene.h"
#include "FuzzSupport.h"
#include "MEM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int kind = data[0] % 13;
  size_t objLength = size_t(data[1]) | (size_t(data[2]) << 8);
  data += 3;
  size -= 3;
  if (objLength > size) objLength = size;
  fuzz::WriteScratchFile("part.obj", data, objLength);
  std::string path = fuzz::WriteScratchFile("library.dv3", data + objLength, size - objLength);
  // The library text under a name whose extension the reader keeps (it adds
  // its own to others).
  const auto copyAs = [&](const char* name) { return fuzz::WriteScratchFile(name, data + objLength, size - objLength); };

  gIOFlags = 0;
  gIOFlags2 = 0;
  gSelectedActor = nullptr;
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  {
    std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    switch (kind) {
      case 0:
        scene->ReadPropLibraryFile(&path[0], 0);
        break;
      case 1:
      case 2:
        scene->ReadFigureLibraryFile(&path[0], kind == 2, 0, 1, false, nullptr);
        break;
      case 3:
        scene->NewFigure();
        scene->ReadHairSet(&path[0], nullptr, 1);
        break;
      case 4:
        scene->NewFigure();
        DERepose::Inst()->SetDefaultFigPath(path.c_str());
        scene->ReadPoseLibraryFile(path.c_str());
        break;
      case 5:
      case 6:
      case 7:
      case 8: {
        // The set goes into the figure the text itself makes, or a bare one.
        scene->ReadFigureLibraryFile(&path[0], false, 0, 1, false, nullptr);
        if (!scene->CurrentFigure()) scene->NewFigure();
        DEFigure* figure = scene->CurrentFigure();
        if (!figure) break;
        const char* names[] = {"library.fa2", "library.hn2", "library.dv3", "library.dv2"};
        const std::string set = copyAs(names[kind - 5]);
        if (kind == 5) figure->ReadFaceSet(set.c_str(), nullptr, true);
        if (kind == 6) figure->ReadHandSet(set.c_str(), nullptr, true, true);
        if (kind == 7) figure->ReadScaleSet(set.c_str(), nullptr, true, true);
        if (kind == 8) figure->ReadPoseSet(set.c_str(), nullptr, false, true, 0, true, 1);
        break;
      }
      case 9:
        // Twice: the second read finds the cameras the first one made.
        ReadCameraSet(scene.get(), path.c_str(), nullptr);
        ReadCameraSet(scene.get(), path.c_str(), nullptr);
        break;
      case 10: {
        const std::string set = copyAs("library.li2");
        ReadLightSet(scene.get(), set.c_str(), nullptr, true, 0);
        ReadLightSet(scene.get(), set.c_str(), nullptr, true, 1);
        break;
      }
      case 11:
        scene->ReadPropLibraryFile(&path[0], 0);
        scene->ReadMaterial(copyAs("library.ma5").c_str(), nullptr, nullptr, true, false);
        break;
      default: {
        scene->ReadPropLibraryFile(&path[0], 0);
        std::string collection = copyAs("library.mk6");
        if (scene->NumActors() > 0) scene->ReadMaterialCollection(&collection[0], nullptr, scene->ActorAt(0));
        break;
      }
    }
    scene->BeginSetupMode(0, true);
    scene->EndSetupMode(0);
    gSelectedActor = nullptr;
  }
  DERepose::Inst()->SetEnabled(true);
  DERepose::Inst()->SetDefaultFigPath("");
  gGeomHandler = saved;
  gIOFlags = 0;
  gIOFlags2 = 0;
  gMemAllocFailed = 0;
  return 0;
}
