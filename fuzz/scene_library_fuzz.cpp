// Library files read into an open scene as the content library adds them:
// a prop, a figure (plain or for setup), a hair or a pose file, with the
// naming, selection, materials and clean-up each kind does after the read,
// and setup mode entered and left on the result. A pose made for another
// figure type is reposed through a reference figure read from the same
// file. Byte 0 picks the kind; bytes 1-2
// (little-endian) give the length of an OBJ file put beside the library file
// as part.obj; then that OBJ text, then the library text.

#include <cstdint>
#include <memory>
#include <string>

#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DERepose.h"
#include "DEScene.h"
#include "FuzzSupport.h"
#include "MEM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int kind = data[0] % 5;
  size_t objLength = size_t(data[1]) | (size_t(data[2]) << 8);
  data += 3;
  size -= 3;
  if (objLength > size) objLength = size;
  fuzz::WriteScratchFile("part.obj", data, objLength);
  std::string path = fuzz::WriteScratchFile("library.dv3", data + objLength, size - objLength);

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
      default:
        scene->NewFigure();
        DERepose::Inst()->SetDefaultFigPath(path.c_str());
        scene->ReadPoseLibraryFile(path.c_str());
        break;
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
