#pragma once

// A render interface and a scene source for the render node tests: they
// write the files a real export or render would write, as much of them as a
// test asks for, and record what the node asked of them.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "TDDravoSDKInstance.h"
#include "TDInterface.h"

namespace fakenode {

// What the fakes do; one instance for the process.
struct FakeConfig {
  std::string cameraName = "Main Camera";
  int renderer = 0;
  // Files the scanline export writes under the camera name.
  bool writeXml = true;
  bool writeObjs = true;
  bool writeSubsurfacePrepass = false;
  bool writeIndirectPrepass = false;
  int exportResult = 0;
  // Texture paths the written description names, and its "numTextures".
  std::vector<std::string> textures;
  int numTextures = -1;  // -1: the number of textures
  // Render mode.
  int bucketCount = 4;
  int renderResult = 0;
  bool waitForCancel = false;  // the render runs until CancelRendering
  // The export (either engine) or the render runs out of memory: it throws
  // std::bad_alloc, as the engines' allocations do.
  bool outOfMemory = false;
};
FakeConfig& Config();
void ResetConfig();

// The description a scanline export writes (and render mode loads).
std::string ScanlineDescription(int width, int height, const std::vector<std::string>& textures, int numTextures);

class FakeTDInterface : public TDInterface {
 public:
  int UseDravoScene(DvrScene* scene, eDravoSceneUse use) override;
  int BeginScene(int width, int height, int frame) override;
  int EndScene() override;
  void SetBucketDrawCallback(BucketDrawProc proc) override;
  void SetCheckCancelCallback(CheckCancelProc proc) override;
  void SetErrorMessageCallback(MessageProc proc) override;
  void SetMessageCallback(MessageProc proc) override;
  void SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) override;
  int RenderFrame() override;
  void CancelRendering() override;
  int LoadFromXML(char* path, const char* tileFile) override;
  int GetWidth() override { return fWidth; }
  int GetHeight() override { return fHeight; }
  int WriteXMLToFolder(const char* folder) override;

  // The calls in order, by name.
  std::vector<std::string> Calls();
  int CancelCount() const { return fCancels; }
  int LastFrame() const { return fFrame; }
  int BeginWidth() const { return fBeginWidth; }
  int BeginHeight() const { return fBeginHeight; }
  bool HasTextureCallbacks() const { return fTexturesSet; }

 private:
  void Record(const char* call);

  std::mutex fMutex;
  std::vector<std::string> fCalls;
  eDravoSceneUse fUse = kNoScene;
  std::string fFolder;
  std::string fTileFile;
  int fWidth = 0;
  int fHeight = 0;
  int fBeginWidth = 0;
  int fBeginHeight = 0;
  int fFrame = -1;
  bool fTexturesSet = false;
  BucketDrawProc fBucketDraw = nullptr;
  std::atomic<int> fCancels{0};
  std::atomic<bool> fCancelled{false};
};

// Opens any existing scene file; camera and renderer come from Config().
class FakeSDKInstance : public TDDravoSDKInstance {
 public:
  int BeginDravoSDK(const char* appFolder, const char* sceneFile) override;
  bool HasScene() const override { return fOpen; }
  int RenderEngine() const override { return Config().renderer; }
  void SetFrame(float frame) override { fFrames.push_back(frame); }
  BString CurrentCameraName() const override { return BString(Config().cameraName.c_str()); }
  // Writes "<camera>.xml" (a path-tracer scene whose "binary" names
  // "<camera>.objs") and the companion.
  int ExportPathTracerScene(int width, int height, const char* path) override;

  std::vector<float> fFrames;
  bool fOpen = false;
};

// The path tracer's stand-in: reports two tiles and writes the tile file.
int FakeRenderPathTracer(const char* path, const char* tileFile, int (*status)(float, const char*, int),
                         bool (*cancelled)());

// Makes the render node use the fakes (scene source and path tracer).
void InstallFakes();

}  // namespace fakenode
