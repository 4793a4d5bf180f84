#pragma once

#include <cstdint>
#include <string>

class DvrMaterial;
class DvrScene;
class TDInterface;

// A point or vector, and a colour, of a shading point.
struct TDPoint3 {
  float x, y, z;
};
struct TDColor3 {
  float r, g, b;
};
// The kind of a ray-trace request: 0 from the trace built-in, 2 shadow tests
// of the illuminance built-in, 3 ray-hit tests, or a custom-trace node's own.
typedef int TDRaytraceType;

// The description of one finished bucket, handed to the bucket-draw
// callback.
struct TDBucketInfo {
  int64_t bucketSize;   // the engine's bucket size in pixels
  int64_t x;            // first pixel column of the bucket
  int64_t y;            // first pixel row of the bucket
  int64_t imageWidth;   // of the output pixel map
  int64_t imageHeight;
  int64_t rowBytes;
  void* pixels;         // four bytes per pixel
  uint64_t outputState;
  int bucketIndex;      // buckets finished so far, counted from 1
  int bucketCount;      // buckets of the frame
  float percentDone;
  int shadowRender;     // 1 while a shadow map renders
};

// The render interface of the scene SDK: a client chooses a scene, begins
// it, renders a frame or writes its render description, or loads a render
// description and renders it into a tile file, with callbacks for progress
// and messages.
//
// Calls that return int give 0 for success, -1 for a missing front end or
// input, -2 for an aborted render and -3 for a missing render world.
class TDInterface {
 public:
  // How the scene given to UseDravoScene is used.
  enum eDravoSceneUse {
    kNoScene = 0,
    kMinimalScene = 1,
    kWholeScene = 2,
    kRenderDescription = 3
  };

  typedef int (*BucketDrawProc)(TDBucketInfo*);
  typedef int (*CheckCancelProc)(void*, float);
  typedef int (*MessageProc)(char*);
  typedef bool (*TextureLookupProc)(void*, const double&, const double&, const double&, const double&, float&,
                                    float&, float&);
  typedef void* (*TextureLoadProc)(const char*);
  typedef bool (*TextureUnloadProc)(void*);

  // A new render interface; null when it cannot be made.
  static TDInterface* CreateTDInterface();
  // Deletes it; null is ignored.
  static void DestroyTDInterface(TDInterface* iface);

  virtual int UseDravoScene(DvrScene* scene, eDravoSceneUse use) = 0;
  virtual int BeginScene(int width, int height, int frame) = 0;
  virtual int EndScene() = 0;
  virtual void SetBucketDrawCallback(BucketDrawProc proc) = 0;
  virtual void SetCheckCancelCallback(CheckCancelProc proc) = 0;
  virtual void SetErrorMessageCallback(MessageProc proc) = 0;
  virtual void SetMessageCallback(MessageProc proc) = 0;
  virtual void SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) = 0;
  typedef int (*RefreshProc)(void*);
  typedef bool (*RayTraceProc)(TDInterface*, TDRaytraceType, TDPoint3&, TDPoint3&, TDPoint3&, TDColor3&, TDColor3&,
                               void*);
  typedef void (*IlluminanceProc)(TDInterface*, void*);
  virtual void SetRayTraceCallback(RayTraceProc) {}
  virtual void SetRayTraceCallbackData(void*) {}
  virtual void ClearIlluminanceCallbacks() {}
  virtual void AddIlluminanceCallback(IlluminanceProc, void*) {}
  // The shading point the engine shades when a client asks it to.
  virtual void GetP(TDPoint3& p) { p = TDPoint3{0, 0, 0}; }
  virtual void GetN(TDPoint3& n) { n = TDPoint3{0, 0, 0}; }
  virtual void SetLightVector(float, float, float) {}
  virtual void SetIncidentVector(float, float, float) {}
  virtual void SetLightColor(float, float, float) {}
  virtual void SetDiffuseLightColor(float, float, float) {}
  virtual void SetSpecularLightColor(float, float, float) {}
  virtual void SetAmbientLightColor(float, float, float) {}
  virtual void SetShadowMultiplier(float, float, float) {}
  // The material the computing calls shade with; with update its render
  // shader tree is built anew from the material first.
  virtual void SetMaterial(const DvrMaterial*, bool) {}
  // Builds the material's render shader tree anew.
  virtual void UpdateMaterial(const DvrMaterial*) {}
  virtual void SetEyePoint(float, float, float) {}
  virtual void SetP(float, float, float) {}
  virtual void SetPRef(float, float, float) {}
  virtual void SetPs(float, float, float) {}
  virtual void SetDPDU(float, float, float) {}
  virtual void SetDPDV(float, float, float) {}
  virtual void SetDPsDU(float, float, float) {}
  virtual void SetDPsDV(float, float, float) {}
  virtual void SetN(float, float, float) {}
  virtual void SetNg(float, float, float) {}
  virtual void SetNRef(float, float, float) {}
  virtual void SetDNDU(float, float, float) {}
  virtual void SetDNDV(float, float, float) {}
  virtual void SetU(double) {}
  virtual void SetV(double) {}
  virtual void SetDU(double) {}
  virtual void SetDV(double) {}
  virtual void SetS(double) {}
  virtual void SetT(double) {}
  virtual void SetDS(double) {}
  virtual void SetDT(double) {}
  virtual void SetVelocity(float) {}
  virtual void SetToonID(int) {}
  virtual void SetIndexOfRefraction(float) {}
  virtual void SetFrameNumber(int) {}
  // The shading point as the current material's displacement, or its bump,
  // moves it; P itself is left as it was. The old P on failure.
  virtual int ComputePFromDisplacement(TDPoint3&) { return -1; }
  virtual int ComputePFromBump(TDPoint3&) { return -1; }
  // The current material's colour and opacity at the shading point; black
  // and fully opaque on failure.
  virtual int ComputeShading(TDColor3&, TDColor3&) { return -1; }
  // The current material's bumped normal at the shading point, turned to
  // the side of N; left alone on failure.
  virtual int ComputeBumpedNormal(TDPoint3&) { return -1; }
  virtual void SetRefreshCallback(RefreshProc) {}
  virtual void SetShadowStatusCallback(RefreshProc) {}
  virtual void SetRefreshCallbackData(void*) {}
  // Does nothing: the image goes where the render description says.
  virtual int SetOutputImageFile(const char*) { return 0; }
  virtual int RenderFrame() = 0;
  // Why the last RenderFrame failed, when the engine said ("" otherwise):
  // for example the tile file that could not be written and the reason.
  virtual std::string RenderFailure() { return std::string(); }
  // Asks a running render to stop early; safe to call from another thread.
  virtual void CancelRendering() = 0;
  virtual int LoadFromXML(char* path, const char* tileFile) = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  // The render world's gamma; 1 without a world.
  virtual float GetGamma() { return 1.0f; }
  // True while the render world renders a shadow map.
  virtual bool IsShadowRender() { return false; }
  // Makes RenderFrame write the render description into the folder instead
  // of rendering; null switches that off.
  virtual int WriteXMLToFolder(const char* folder) = 0;
  virtual ~TDInterface() = default;
};
