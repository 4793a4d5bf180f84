#pragma once

#include <string>
#include <vector>

class CPB_Offscreen;

// A 2D item drawn over the preview of the scene; the scene owns the ones in
// its 2D list and deletes them through this destructor. Drawing is
// bracketed by host procedures; nested brackets reach the host once. The
// object may own an offscreen pixel buffer.
class MEObject2D {
 public:
  typedef int (*ProcPtr)(MEObject2D* object, const int& width, const int& height, void* data);

  MEObject2D() {}
  // Deletes the offscreen.
  virtual ~MEObject2D();
  MEObject2D(const MEObject2D&) = delete;
  MEObject2D& operator=(const MEObject2D&) = delete;

  // Replaces the offscreen by a new 32-bit one of that size.
  virtual void CreateOffscreen(const int& width, const int& height);
  virtual void DeleteOffscreen();
  virtual void Draw() {}
  virtual bool WantsAnimatedDrawing() { return false; }

  // The first of nested calls answers the prepare procedure's result (0
  // without one); nested calls answer 0.
  int PrepareForDrawing(const int& width, const int& height);
  // The last of nested calls runs the end procedure.
  void EndDrawing(const int& width, const int& height);

  ProcPtr fPrepareProc = nullptr;
  void* fPrepareData = nullptr;
  ProcPtr fEndProc = nullptr;
  void* fEndData = nullptr;
  int fPrepareCount = 0;
  CPB_Offscreen* fOffscreen = nullptr;
  long long fReserved[2] = {0, 0};
};

// A reference-counted handle of the 2D GPU drawing layer: the creator holds
// the first reference; the last Unref deletes it.
class MERefCounted2D {
 public:
  MERefCounted2D() { ++sLive; }
  MERefCounted2D(const MERefCounted2D&) = delete;
  MERefCounted2D& operator=(const MERefCounted2D&) = delete;
  void Ref() { ++fRefs; }
  void Unref() {
    if (--fRefs == 0) delete this;
  }
  int Refs() const { return fRefs; }
  // Handles alive in the process.
  static int sLive;

 protected:
  virtual ~MERefCounted2D() { --sLive; }

 private:
  int fRefs = 1;
};

// The interface to the graphics library that a GPU context draws through.
class MEGpuInterface2D : public MERefCounted2D {};

// The 2D drawing layer's GPU context; keeps a reference to its interface.
class MEGpuContext2D : public MERefCounted2D {
 public:
  explicit MEGpuContext2D(MEGpuInterface2D* gl);
  // Forgets every cached GPU state.
  void ResetContext() { ++fResets; }
  MEGpuInterface2D* fInterface;
  int fResets = 0;

 protected:
  ~MEGpuContext2D() override;
};

// A framebuffer wrapped for 2D drawing.
class MERenderTarget2D : public MERefCounted2D {
 public:
  MERenderTarget2D(int width, int height, unsigned framebuffer) : fWidth(width), fHeight(height), fFramebuffer(framebuffer) {}
  int fWidth, fHeight;
  unsigned fFramebuffer;
  // RGBA 8888, origin bottom-left, no multisampling, 8 stencil bits.
  int fStencilBits = 8;
};

// A drawing surface made directly on a render target; keeps a reference
// to it. Its canvas is a plain pointer into the surface.
class MESurface2D : public MERefCounted2D {
 public:
  explicit MESurface2D(MERenderTarget2D* target);
  void* Canvas() { return this; }
  MERenderTarget2D* fTarget;

 protected:
  ~MESurface2D() override;
};

// The 2D object that draws with the GPU 2D drawing layer straight into the
// preview's framebuffer: its prepare procedure wraps framebuffer 0 as a
// surface (rebuilt when the size changes) and its end procedure restores
// the graphics state. Calls that reach the framebuffer are recorded in
// fCalls.
class MESkiaObject2D : public MEObject2D {
 public:
  // Installs meSkiaObjectPrepareProc and meSkiaObjectEndProc with the object
  // as their data.
  MESkiaObject2D();
  ~MESkiaObject2D() override;

  void Draw() override;
  bool WantsAnimatedDrawing() override { return false; }

  MEGpuContext2D* CurContext() { return fContext; }
  // Takes over the caller's reference.
  void SetCurContext(MEGpuContext2D* context) { fContext = context; }
  MERenderTarget2D* RenderTarget() { return fRenderTarget; }
  // Releases the present target when it differs; takes over the new one's
  // reference.
  void SetRenderTarget(MERenderTarget2D* target);
  void ClearRenderTarget();
  MEGpuInterface2D* GlInterface() { return fInterface; }
  void SetGlInterface(MEGpuInterface2D* gl) { fInterface = gl; }
  // Releases every handle and deletes the framebuffer objects it made.
  void ClearSkia();
  unsigned GetFBOID() { return 0; }
  void DrawSkiaSamples() {}
  void BlitFramebuffer() {}

  MESurface2D* fSurface = nullptr;
  void* fCanvas = nullptr;
  MERenderTarget2D* fRenderTarget = nullptr;
  MEGpuContext2D* fContext = nullptr;
  MEGpuInterface2D* fInterface = nullptr;
  unsigned fFramebuffer = 0;
  unsigned fTexture = 0;
  int fWidth = 0;
  int fHeight = 0;
  unsigned fRenderbuffer = 0;
  std::vector<std::string> fCalls;
};

int meSkiaObjectPrepareProc(MEObject2D* object, const int& width, const int& height, void* data);
int meSkiaObjectEndProc(MEObject2D* object, const int& width, const int& height, void* data);

// Animation helpers of the 2D objects; the animation time is 0 here.
float sGetAnimScalar(float rate, float period);
float sGetAnimSinScalar(float amplitude, float period, float phase);
