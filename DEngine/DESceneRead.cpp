// Reading a scene text file into the scene.
#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelsBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "MEM.h"

namespace {

unsigned char sReadingScriptFile = 0;

}  // namespace

int DEScene::ReadScript(const char* path, unsigned char showSkipped, const BPath* sourcePath, unsigned char warn,
                        unsigned char, unsigned char) {
  const bool outermost = DEOpenScriptDepth() == 0;
  if (outermost) {
    gFigureResFile = -1;
    strcpy(gFigureScriptName, "none");
  }
  BFile* file = OpenScript(path, 0, sourcePath, warn != 0, true);
  if (!file) return -1;
  // An empty file reads as nothing, silently.
  const int first = file->getc();
  if (first < 0) {
    file->Close();
    delete file;
    return -2;
  }
  file->ungetc(first);
  if (!DEPushOpenScript(path)) {
    file->Close();
    delete file;
    return -1;
  }
  char savedName[sizeof gScriptName];
  memcpy(savedName, gScriptName, sizeof savedName);
  strncpy(gScriptName, path, sizeof gScriptName - 1);
  gScriptName[sizeof gScriptName - 1] = '\0';
  const unsigned char wasReading = sReadingScriptFile;
  if (outermost) {
    // Every outermost read starts from the oldest version until its own
    // version block says otherwise.
    gFileVersion = 0.0f;
    gFileBuildNumber = 0;
    gReadFrameMin = gReadFrameMax = 0;
    // Geometry files named by the scene may come from its own folder.
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    DESetSceneFolderForGeometry(slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1).c_str());
  }
  if (showSkipped) gSkippedChannel = 0;
  sReadingScriptFile = 1;

  DEParser parser;
  parser.SetScene(this);
  DEParser* outer = fParser;
  fParser = &parser;
  InitParser(&parser);
  parser.ParseAsciiStream(file);
  fParser = outer;

  if (outermost) {
    gClearKeysStart = gClearKeysEnd = 0;
    if (fMovie) fMovie->InterpolateEverything();
  }
  file->Close();
  delete file;
  DEPopOpenScript();
  memcpy(gScriptName, savedName, sizeof gScriptName);
  sReadingScriptFile = wasReading;
  if (showSkipped && gSkippedChannel) DESceneReadWarning("Some channels of the file were skipped.", nullptr);
  return gMemAllocFailed ? -2 : 0;
}
