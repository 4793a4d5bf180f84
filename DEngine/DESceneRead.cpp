// Reading a scene text file into the scene.
#include <cstring>

#include "BFile.h"
#include "DEGlobals.h"
#include "DEParser.h"
#include "DEScene.h"
#include "MEM.h"

int DEScene::ReadScript(const char* path, unsigned char, const BPath* sourcePath, unsigned char warn, unsigned char,
                        unsigned char) {
  BFile* file = OpenScript(path, 0, sourcePath, warn != 0, true);
  if (!file) return -1;
  if (!DEPushOpenScript(path)) {
    file->Close();
    delete file;
    return -1;
  }
  char savedName[sizeof gScriptName];
  memcpy(savedName, gScriptName, sizeof savedName);
  strncpy(gScriptName, path, sizeof gScriptName - 1);
  gScriptName[sizeof gScriptName - 1] = '\0';

  DEParser parser;
  parser.SetScene(this);
  DEParser* outer = fParser;
  fParser = &parser;
  InitParser(&parser);
  parser.ParseAsciiStream(file);
  fParser = outer;

  file->Close();
  delete file;
  DEPopOpenScript();
  memcpy(gScriptName, savedName, sizeof gScriptName);
  return gMemAllocFailed ? -666 : 0;
}
