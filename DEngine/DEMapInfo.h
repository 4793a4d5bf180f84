#pragma once

#include "BString.h"

class BPixMap;

// One texture map of a scene: the file name it was registered with, where
// the file is, its loaded pixels and its size in texels.
class DEMapInfo {
 public:
  DEMapInfo() {}
  virtual ~DEMapInfo();
  DEMapInfo(const DEMapInfo&) = delete;
  DEMapInfo& operator=(const DEMapInfo&) = delete;

  // Takes the name, the folder a relative name is found in and the
  // resolution wanted; forgets any loaded pixels.
  void Init(int resolution, const char* name, const char* rootFolder);
  // The stored file name, as registered.
  const char* FileName() const { return fName.c_str(); }
  // The full path of the file; empty when it has none.
  const char* FullPath() const { return fFullPath.c_str(); }
  void SetFullPath(const char* path) { fFullPath = path ? path : ""; }
  // The largest texel coordinates (width - 1, height - 1).
  void SetRes(int width, int height) {
    fMaxX = width - 1;
    fMaxY = height - 1;
  }
  int MaxX() const { return fMaxX; }
  int MaxY() const { return fMaxY; }
  // The loaded pixels, or null; owned.
  BPixMap* PixMap() const { return fPixMap; }
  void SetPixMap(BPixMap* pixMap);
  void FreeTexture();
  // Marks the record as a file that is not to be looked for.
  void SetMissing() { fMissing = true; }
  bool Missing() const { return fMissing; }
  int Resolution() const { return fResolution; }

 private:
  BString fName;
  BString fFullPath;
  BPixMap* fPixMap = nullptr;
  int fMaxX = 0;
  int fMaxY = 0;
  int fResolution = 0;
  bool fMissing = false;
};
