#pragma once

#include "BPath.h"
#include "BString.h"

class BPixMap;
struct TR_pixMap;

// One image file that the scene uses as a texture: the path as registered
// and as found, how its values are decoded (gamma), and its loaded pixels
// as a 32-bit preview map and/or an engine pixel map (pixels, or a stand-in
// for the texture's mip-mapped cache file).
class DEMapInfo {
 public:
  // Resolution states.
  enum { kUnresolved = 0, kMissing = 1, kResolved = 2, kPending = 3 };
  // Engine pixel map kinds made for textures.
  enum { kEngineColor8 = 1, kEngineFloat = 16, kEngineMipMapFile = 32, kEngineSDK = 64 };

  DEMapInfo();
  virtual ~DEMapInfo();
  DEMapInfo(const DEMapInfo&) = delete;
  DEMapInfo& operator=(const DEMapInfo&) = delete;

  // Sets the record up for a registered name; forgets nothing loaded (the
  // handler frees before it initialises again).
  void Init(int resolution, const char* name, const char* rootFolder);
  // The registered text, and the gamma its extension implies.
  void SetOrigPathStr(const char* text);
  const char* OrigPathStr() const { return fOrigPath.c_str(); }

  // The stored file name (with extension).
  const char* FileName() const { return fFileName; }
  // The path, and its full text ("" when none).
  BPath& Path() { return fPath; }
  const BPath& Path() const { return fPath; }
  const char* FullPath() const { return fPath.GetFullPath(); }
  // Points the record at a file directly (a full path).
  void SetFullPath(const char* path);

  // Not missing and the path may be loaded.
  bool SpecValid() const { return fState != kMissing && fPathValid != 0; }
  bool PathValid() const { return fPathValid != 0; }
  void SetPathValid(bool valid) { fPathValid = valid ? 1 : 0; }
  int State() const { return fState; }
  void SetState(int state) { fState = state; }
  void SetMissing() { fState = kMissing; }
  bool Missing() const { return fState == kMissing; }

  // True when the path names an existing file; see the .cpp.
  bool ResolvePath(bool deferSearch, bool* changed, bool onlyIfUsed);
  static bool FullPathIsRuntimeRelative(BString path, BString* root);
  // The path text to write into a scene file.
  BString FilePathForWrite(bool full);
  static bool smForceFullPaths;

  // The exponent the file's values are raised to when decoded for
  // rendering.
  float RenderGamma() const;
  // The same for the scanline engine with these render settings.
  float RenderGammaWith(const class DEKesmireOptions* settings) const;
  // The registered text ends in "EXR" or "HDR" (any case).
  bool IsLinearFile() const;
  float Gamma() const { return fGamma; }
  // Values of 0 or less are ignored. A resolved record is queued again for
  // conversion with its new decoding.
  void SetGamma(float gamma);
  bool UseSceneGamma() const { return fUseSceneGamma != 0; }
  void SetUseSceneGamma(bool use);

  // The largest texel coordinates (width - 1, height - 1).
  void SetRes(int width, int height) {
    fMaxX = static_cast<float>(width - 1);
    fMaxY = static_cast<float>(height - 1);
  }
  int MaxX() const { return static_cast<int>(fMaxX); }
  int MaxY() const { return static_cast<int>(fMaxY); }
  int Resolution() const { return fResolution; }

  bool Used() const { return fUsed != 0; }
  void SetUsed(bool used) { fUsed = used ? 1 : 0; }
  bool Bump() const { return fBump != 0; }

  // The preview pixel map, or null; owned.
  BPixMap* PixMap() const { return fPixMap; }
  void SetPixMap(BPixMap* pixMap);
  // The engine pixel map, or null; owned.
  TR_pixMap* KesmirePixMap() const { return fKesmirePixMap; }
  void SetKesmirePixMap(TR_pixMap* map);
  void ClearKesmirePixMap();
  int KesmireIndex() const { return fKesmireIndex; }
  void SetKesmireIndex(int index) { fKesmireIndex = index; }

  // Drops both pixel maps and the engine slot.
  void FreeTexture();
  // Scales the preview map down: 0, -1 (no memory) or -2 (nothing loaded).
  int CompDownTexMap(int size, bool powerOfTwo);
  // 0 on success or when nothing needed doing, -1 on failure.
  int LoadTexture(int resolution, bool powerOfTwo, bool previewOnly, bool reload, bool onlyIfUsed);
  // The shrink test of the preview form.
  static bool ShouldShrink(unsigned width, unsigned height, int resolution);

  static bool HasValidMipMap(void* enginePixMap);
  static int DESetStatusMessageNotQuicktime(const char* text, bool flag);

 private:
  int LoadFailure(int message);
  int AllocationFailure();

  char fFileName[256];
  BPath fPath;
  int fPathValid = 0;
  BPixMap* fPixMap = nullptr;
  float fMaxX = 0.0f;
  float fMaxY = 0.0f;
  int fUsed = 0;
  int fKesmireIndex = -1;
  TR_pixMap* fKesmirePixMap = nullptr;
  int fBump = 0;
  int fResolution = 0;
  int fState = kUnresolved;
  BString fOrigPath;
  float fGamma = 1.0f;
  unsigned char fUseSceneGamma = 1;
};

bool DravoFullPathIsRuntimeRelative(BString path, BString* root);
// The text a scene file gets for a file path (runtime-relative colon form
// unless full paths are asked for).
BString DravoMakeFileNameForWrite(const BString& path);
// A full path inside a content runtime in that written form, so that a
// scene moved with its content to another machine still finds the file;
// any other text (a name relative to the scene, a path outside every
// runtime, any path when full paths are asked for) as it stands.
BString DravoMakeContentFileNameForWrite(const BString& path);
// The text a scene file gets for a file path (runtime-relative colon form
// unless full paths are asked for).
BString DravoMakeFileNameForWrite(const BString& path);
