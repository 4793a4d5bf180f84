#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BString.h"
#include "DESceneObject.h"
#include "DvrGeometryEnumerator.h"
#include "TDInterface.h"
#include "TR_Records.h"

class DEKesmireInterface;
class DEScene;
class TR_World;
struct TR_point3f;

// One client illuminance block.
struct TDIllumCallbackBlock {
  TDInterface::IlluminanceProc callback;
  void* data;
};

// The geometry enumerator a begun scene carries: it accepts every mesh and
// looks at none.
class TDGeometryEnumerator : public DvrGeometryEnumerator {
 public:
  TDGeometryEnumerator() : DvrGeometryEnumerator(152, 100.0f) { fMorphsInObjectSpace = 1; }
  int32_t Geometry(const char*, const char*, const char*, const char*, const char*, const DvrGeom*, const DvrVertex*,
                   const DvrVertex*) override {
    return 0;
  }
};

// The render interface: it keeps the client's scene, size and callbacks and
// drives the scanline front end of the scene in use (or a private one when
// there is no scene).
class TDInterfaceImpl : public TDInterface, public DESceneObjectHandler {
 public:
  TDInterfaceImpl() = default;
  ~TDInterfaceImpl() override;

  int UseDravoScene(DvrScene* scene, eDravoSceneUse use) override;
  int BeginScene(int width, int height, int frame) override;
  int EndScene() override;
  void SetBucketDrawCallback(BucketDrawProc proc) override { fBucketDraw = proc; }
  void SetCheckCancelCallback(CheckCancelProc proc) override { fCheckCancel = proc; }
  void SetErrorMessageCallback(MessageProc proc) override { fErrorMessage = proc; }
  void SetMessageCallback(MessageProc proc) override { fMessage = proc; }
  void SetRefreshCallback(RefreshProc proc) override { fRefresh = proc; }
  void SetShadowStatusCallback(RefreshProc proc) override { fShadowStatus = proc; }
  void SetRefreshCallbackData(void* data) override { fRefreshData = data; }
  void SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) override;
  int RenderFrame() override;
  std::string RenderFailure() override;
  void CancelRendering() override;
  int LoadFromXML(char* path, const char* tileFile) override;
  int GetWidth() override;
  int GetHeight() override;
  float GetGamma() override;
  bool IsShadowRender() override;
  int WriteXMLToFolder(const char* folder) override;

  // ---- shading-point access ----------------------------------------------------------
  void SetRayTraceCallback(RayTraceProc proc) override { fRayTrace = proc; }
  void SetRayTraceCallbackData(void* data) override { fRayTraceData = data; }
  void ClearIlluminanceCallbacks() override { fBlocks.clear(); }
  void AddIlluminanceCallback(IlluminanceProc callback, void* data) override;
  void GetP(TDPoint3& p) override;
  void GetN(TDPoint3& n) override;
  void SetLightVector(float x, float y, float z) override { Set3(&TR_Globals::L, x, y, z); }
  void SetIncidentVector(float x, float y, float z) override { Set3(&TR_Globals::I, x, y, z); }
  void SetLightColor(float r, float g, float b) override { Set3(&TR_Globals::Cl, r, g, b); }
  void SetDiffuseLightColor(float r, float g, float b) override { Set3(&TR_Globals::ClShadowed, r, g, b); }
  void SetSpecularLightColor(float r, float g, float b) override { Set3(&TR_Globals::ClSpecular, r, g, b); }
  void SetAmbientLightColor(float r, float g, float b) override { Set3(&TR_Globals::ClAmbient, r, g, b); }
  void SetShadowMultiplier(float r, float g, float b) override { Set3(&TR_Globals::lightVisibility, r, g, b); }
  void SetMaterial(const DvrMaterial* material, bool update) override;
  void UpdateMaterial(const DvrMaterial* material) override;
  void SetEyePoint(float x, float y, float z) override { Set3(&TR_Globals::E, x, y, z); }
  void SetP(float x, float y, float z) override { Set3(&TR_Globals::P, x, y, z); }
  void SetPRef(float x, float y, float z) override { Set3(&TR_Globals::PRef, x, y, z); }
  void SetPs(float x, float y, float z) override { Set3(&TR_Globals::screenP, x, y, z); }
  void SetDPDU(float x, float y, float z) override { Set3(&TR_Globals::dPdu, x, y, z); }
  void SetDPDV(float x, float y, float z) override { Set3(&TR_Globals::dPdv, x, y, z); }
  void SetDPsDU(float x, float y, float z) override { Set3(&TR_Globals::dScreenPdu, x, y, z); }
  void SetDPsDV(float x, float y, float z) override { Set3(&TR_Globals::dScreenPdv, x, y, z); }
  void SetN(float x, float y, float z) override { Set3(&TR_Globals::N, x, y, z); }
  void SetNg(float x, float y, float z) override { Set3(&TR_Globals::Ng, x, y, z); }
  void SetNRef(float x, float y, float z) override { Set3(&TR_Globals::NgOrig, x, y, z); }
  void SetDNDU(float x, float y, float z) override { Set3(&TR_Globals::dNdu, x, y, z); }
  void SetDNDV(float x, float y, float z) override { Set3(&TR_Globals::dNdv, x, y, z); }
  void SetU(double u) override { Target().u = static_cast<float>(u); }
  void SetV(double v) override { Target().v = static_cast<float>(v); }
  void SetDU(double du) override { Target().du = du; }
  void SetDV(double dv) override { Target().dv = dv; }
  void SetS(double s) override { Target().s = static_cast<float>(s); }
  void SetT(double t) override { Target().t = static_cast<float>(t); }
  void SetDS(double ds) override { Target().gridDu = ds; }
  void SetDT(double dt) override { Target().gridDv = dt; }
  void SetVelocity(float v) override { Target().motionLength = v; }
  void SetToonID(int id) override;
  void SetIndexOfRefraction(float ior) override { Target().ior = ior; }
  void SetFrameNumber(int frame) override { Target().frameNumber = frame; }
  int ComputePFromDisplacement(TDPoint3& p) override { return ComputeMovedP(p, 2); }
  int ComputePFromBump(TDPoint3& p) override { return ComputeMovedP(p, 1); }
  int ComputeShading(TDColor3& colour, TDColor3& opacity) override;
  int ComputeBumpedNormal(TDPoint3& n) override;

  // The shading point: the render world's, or the interface's own record
  // when there is no world.
  TR_Globals& Target();
  // Runs the block at this thread's current index.
  void CallCurrentIllumBlock();
  // Moves this thread to the next block: true while one is left, else back
  // to the first and false.
  bool NextIllumBlock();
  int NumIllumBlocks() const { return static_cast<int>(fBlocks.size()); }
  // The engine's illuminance hook: runs the client's blocks in turn in place
  // of the engine's own light loop; false after the last.
  static bool KesmireIlluminanceProc(void* data, TR_Globals* globals, const TR_point3f* axis, TR_point3f P,
                                     float angle);
  // The engine's ray-trace hook: hands the request to the client's callback.
  static bool KesmireRayTraceProc(void* world, int kind, TR_point3* p1, TR_point3* p2, TR_point3* p3,
                                  TR_rgbColor* c1, TR_rgbColor* c2, void* data);
  RayTraceProc RayTrace() const { return fRayTrace; }

  // The front end of the scene in use; the private one (made on first need)
  // without a scene; null for a scene whose engine scene has none.
  DEKesmireInterface* KesmireInterface();
  // Prepares the scene in use for a frame.
  void PrepareDravoScene();
  // Takes the coefficients of the engine scene's image-based lights anew.
  static void ComputeImageLightCoefficients(DEScene* engine);
  // Stands in as the engine scene's object handler while depth maps render:
  // 1 for every event of the scene in use with a camera, else 0.
  using DESceneObjectHandler::HandleEvent;
  long HandleEvent(DEScene* scene, long event) override;
  TDGeometryEnumerator* GeometryEnumerator() { return &fEnumerator; }
  // Hands a finished bucket of the world to the client's callback.
  static int KesmireBucketDrawProc(void* world);
  BucketDrawProc BucketDraw() const { return fBucketDraw; }

 private:
  DEScene* EngineScene() const;
  void Set3(float (TR_Globals::*field)[3], float a, float b, float c) {
    float* out = Target().*field;
    out[0] = a;
    out[1] = b;
    out[2] = c;
  }
  // This thread's block index.
  int& BlockIndex();
  // What every computing call does first: hands the engine this
  // interface's ray-trace and illuminance procedures and finds the world
  // and the current material's output node. 0, -1 without a front end or
  // material, -3 without a world.
  int BeginComputing(TR_World*& world, SMP_node*& root);
  // P moved by the current material in the evaluation kind given (1 bump,
  // 2 displacement).
  int ComputeMovedP(TDPoint3& p, int kind);

  eDravoSceneUse fUse = kNoScene;
  DvrScene* fScene = nullptr;
  int fWidth = 256;
  int fHeight = 256;
  BucketDrawProc fBucketDraw = nullptr;
  RefreshProc fRefresh = nullptr;
  CheckCancelProc fCheckCancel = nullptr;
  MessageProc fMessage = nullptr;
  MessageProc fErrorMessage = nullptr;
  RefreshProc fShadowStatus = nullptr;
  void* fRefreshData = nullptr;
  TextureLookupProc fTextureLookup = nullptr;
  TextureLoadProc fTextureLoad = nullptr;
  TextureUnloadProc fTextureUnload = nullptr;
  DEKesmireInterface* fPrivate = nullptr;
  const DvrMaterial* fMaterial = nullptr;
  RayTraceProc fRayTrace = nullptr;
  void* fRayTraceData = nullptr;
  std::vector<std::unique_ptr<TDIllumCallbackBlock>> fBlocks;
  TR_Globals fFallback{};
  TDGeometryEnumerator fEnumerator;
  // Tells this interface's block indices from another's, even from one that
  // lived at the same address before.
  static unsigned long long NewSerial();
  const unsigned long long fSerial = NewSerial();
};

// Puts the render world of an interface into the state a client's own ray
// tracing needs for the life of the helper, and back afterwards.
class TDRayTraceHelper {
 public:
  TDRayTraceHelper(TDInterface* iface, bool opacityOnly, bool saveGlobals);
  ~TDRayTraceHelper();
  TDRayTraceHelper(const TDRayTraceHelper&) = delete;
  TDRayTraceHelper& operator=(const TDRayTraceHelper&) = delete;
  bool Attached() const { return fSaved != nullptr; }

 private:
  struct Saved {
    TR_Globals* globals;
    int attribute;
    uint8_t nodeCache;
    int32_t shadingMode;
    TR_World* world;
  };
  Saved* fSaved = nullptr;
};
