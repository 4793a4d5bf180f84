/*
 * Stands in for the node's render interface, scene source and path tracer, writing small
 * placeholder files as the process-wide configuration directs. The interface keeps the arguments
 * of its setup calls in fields, and RenderFrame acts on them. An export needs the scene use, size
 * and folder set first; a tile render needs LoadFromXML for the tile path and the bucket callback
 * if progress is wanted.
 */
#include "FakeTDInterface.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <new>

#include "BThread.h"
#include "CXML_Tree.h"
#include "TDRenderNode.h"

namespace fakenode {

namespace {
// The temporary stream closes at the end of the statement, so the file is complete on return; an
// existing file is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

FakeConfig& Config() {
  static FakeConfig config;
  return config;
}

// Assigns into the one static object, so references obtained from Config() earlier stay valid and
// see the defaults.
void ResetConfig() { Config() = FakeConfig(); }

// A numTextures other than -1 is written as given: two paths with numTextures 5 declare 5 but list
// two file elements.
std::string ScanlineDescription(int width, int height, const std::vector<std::string>& textures, int numTextures) {
  std::string text = "<?xml version=\"1.0\"?>\n<TindrelRender width=\"" + std::to_string(width) + "\" height=\"" +
                     std::to_string(height) + "\">\n <TextureList>\n  <numTextures val=\"" +
                     std::to_string(numTextures == -1 ? static_cast<int>(textures.size()) : numTextures) + "\"/>\n";
  for (const std::string& t : textures) text += "  <file><path val=\"" + t + "\"/></file>\n";
  return text + " </TextureList>\n</TindrelRender>\n";
}

void FakeTDInterface::Record(const char* call) {
  std::lock_guard<std::mutex> lock(fMutex);
  fCalls.push_back(call);
}

std::vector<std::string> FakeTDInterface::Calls() {
  std::lock_guard<std::mutex> lock(fMutex);
  return fCalls;
}

int FakeTDInterface::UseDravoScene(DvrScene*, eDravoSceneUse use) {
  Record("UseDravoScene");
  fUse = use;
  return 0;
}

int FakeTDInterface::BeginScene(int width, int height, int frame) {
  Record("BeginScene");
  fBeginWidth = width;
  fBeginHeight = height;
  fFrame = frame;
  return 0;
}

int FakeTDInterface::EndScene() {
  Record("EndScene");
  return 0;
}

void FakeTDInterface::SetBucketDrawCallback(BucketDrawProc proc) {
  Record("SetBucketDrawCallback");
  fBucketDraw = proc;
}

void FakeTDInterface::SetCheckCancelCallback(CheckCancelProc) { Record("SetCheckCancelCallback"); }
void FakeTDInterface::SetErrorMessageCallback(MessageProc) { Record("SetErrorMessageCallback"); }
void FakeTDInterface::SetMessageCallback(MessageProc) { Record("SetMessageCallback"); }

void FakeTDInterface::SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) {
  Record("SetTextureCallbacks");
  fTexturesSet = lookup && load && unload;
}

int FakeTDInterface::WriteXMLToFolder(const char* folder) {
  Record("WriteXMLToFolder");
  fFolder = folder ? folder : "";
  return 0;
}

// Not entered in the call list, only counted. The flag is never cleared, so a cancel that comes
// before RenderFrame still ends its wait.
void FakeTDInterface::CancelRendering() {
  ++fCancels;
  fCancelled = true;
}

int FakeTDInterface::LoadFromXML(char* path, const char* tileFile) {
  Record("LoadFromXML");
  fTileFile = tileFile ? tileFile : "";
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(path));
  if (!tree || !tree->Root()) return -1;
  // The root as the scanline engine's loader finds it: an element, not the
  // name a document type declaration gives.
  IXML_TreeNode* root = TR_XmlFindNamedNode(tree->Root()->GetFirstChildNode(), "TindrelRender");
  if (!root) return -1;
  root->GetAttValue("width", &fWidth);
  root->GetAttValue("height", &fHeight);
  return 0;
}

int FakeTDInterface::RenderFrame() {
  Record("RenderFrame");
  const FakeConfig& config = Config();
  // Thrown ahead of the mode choice, so neither an export nor a tile render leaves a file behind.
  if (config.outOfMemory) throw std::bad_alloc();
  // Any use but kRenderDescription exports, including the initial kNoScene.
  if (fUse != kRenderDescription) {
    // XML-only export under the camera name.
    if (config.exportResult != 0) return config.exportResult;
    // The base name goes through TDCameraFileName, not the raw camera name; the prepass files add
    // their suffix to the same base.
    std::string base = fFolder + "/" + std::string(TDCameraFileName(config.cameraName.c_str()).c_str());
    std::string description = ScanlineDescription(fBeginWidth, fBeginHeight, config.textures, config.numTextures);
    if (config.writeXml) WriteText(base + ".xml", description);
    if (config.writeObjs) WriteText(base + ".objs", "objects");
    if (config.writeSubsurfacePrepass) {
      WriteText(base + " subsurfacePrepass.xml", description);
      WriteText(base + " subsurfacePrepass.objs", "objects");
    }
    if (config.writeIndirectPrepass) {
      WriteText(base + " indirectLightPrepass.xml", description);
      WriteText(base + " indirectLightPrepass.objs", "objects");
    }
    return 0;
  }
  // A tile render: buckets, then the tile file.
  if (config.waitForCancel) {
    while (!fCancelled) BThread::Sleep(5);
    return -2;
  }
  // Indices run from 1, so four buckets report 25, 50, 75 and 100 percent; a count of 0 reports
  // none.
  for (int i = 1; i <= config.bucketCount; ++i) {
    TDBucketInfo info = {};
    info.bucketSize = 32;
    info.bucketIndex = i;
    info.bucketCount = config.bucketCount;
    info.percentDone = 100.0f * i / config.bucketCount;
    if (fBucketDraw) fBucketDraw(&info);
  }
  // A failing render has already reported its buckets but writes no tile file.
  if (config.renderResult != 0) return config.renderResult;
  WriteText(fTileFile, "tile");
  return 0;
}

int FakeSDKInstance::BeginDravoSDK(const char*, const char* sceneFile) {
  // An unreadable or null path still returns 0; the failure shows only through HasScene().
  fOpen = sceneFile && access(sceneFile, R_OK) == 0;
  return 0;
}

int FakeSDKInstance::ExportPathTracerScene(int, int, const char* path) {
  if (Config().outOfMemory) throw std::bad_alloc();
  std::string xml(path);
  // Swaps the extension after the last dot: "out/Cam.xml" gives "out/Cam.objs".
  std::string objs = xml.substr(0, xml.rfind('.')) + ".objs";
  WriteText(xml, "<?xml version=\"1.0\"?>\n<didovi binary=\"" + objs + "\">\n <shader name=\"s\">\n  <image_texture src=\"" +
                     (Config().textures.empty() ? std::string() : Config().textures.front()) +
                     "\"/>\n </shader>\n</didovi>\n");
  WriteText(objs, "mesh");
  return 0;
}

// Ignores what the status callback returns and never polls for cancellation.
int FakeRenderPathTracer(const char*, const char* tileFile, int (*status)(float, const char*, int), bool (*)()) {
  if (Config().outOfMemory) throw std::bad_alloc();
  if (status) {
    status(0.5f, "Rendering tile 3", 3);
    status(1.0f, "Done", 7);
  }
  WriteText(tileFile, "tile");
  return 0;
}

void InstallFakes() {
  // Each call makes a new instance, which reads Config() when used, so settings changed after
  // installation still count.
  TDRenderNodeConfig().makeSDKInstance = [] { return new FakeSDKInstance(); };
  TDRenderNodeConfig().renderPathTracer = FakeRenderPathTracer;
}

}  // namespace fakenode
