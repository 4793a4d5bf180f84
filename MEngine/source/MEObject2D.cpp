/*
 * Brackets the drawing of 2D objects with nested prepare and end calls that run installed
 * callbacks at the outermost level. The Skia variant installs its own pair: preparing builds or
 * reuses a context, render target and surface for the requested size, and ending records the
 * matching attribute pop. Graphics steps are appended as text to fCalls, and shared objects are
 * held through Ref and Unref.
 */
#include "MEObject2D.h"

#include <cmath>

#include "CPB_Offscreen.h"

int MERefCounted2D::sLive = 0;

MEObject2D::~MEObject2D() { DeleteOffscreen(); }

void MEObject2D::CreateOffscreen(const int& width, const int& height) {
  DeleteOffscreen();
  // Tested before the casts, since a negative size would become a huge unsigned one; the old
  // buffer is already gone by then.
  if (width <= 0 || height <= 0) return;
  fOffscreen = new CPB_Offscreen(static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 1, 1);
}

void MEObject2D::DeleteOffscreen() {
  delete fOffscreen;
  fOffscreen = nullptr;
}

int MEObject2D::PrepareForDrawing(const int& width, const int& height) {
  if (fPrepareCount++ != 0) return 0;
  return fPrepareProc ? fPrepareProc(this, width, height, fPrepareData) : 0;
}

void MEObject2D::EndDrawing(const int& width, const int& height) {
  if (fPrepareCount <= 0) return;
  // An end without a prepare was dropped above; here only the step from 1 to 0 runs the callback.
  if (fPrepareCount-- == 1 && fEndProc) fEndProc(this, width, height, fEndData);
}

MEGpuContext2D::MEGpuContext2D(MEGpuInterface2D* gl) : fInterface(gl) {
  if (fInterface) fInterface->Ref();
}

MEGpuContext2D::~MEGpuContext2D() {
  if (fInterface) fInterface->Unref();
}

MESurface2D::MESurface2D(MERenderTarget2D* target) : fTarget(target) {
  if (fTarget) fTarget->Ref();
}

MESurface2D::~MESurface2D() {
  if (fTarget) fTarget->Unref();
}

MESkiaObject2D::MESkiaObject2D() {
  fPrepareProc = meSkiaObjectPrepareProc;
  fPrepareData = this;
  fEndProc = meSkiaObjectEndProc;
  fEndData = this;
}

MESkiaObject2D::~MESkiaObject2D() { ClearSkia(); }

// Takes over the caller's reference without adding one, and releases the previous target unless it
// is the same object.
void MESkiaObject2D::SetRenderTarget(MERenderTarget2D* target) {
  if (target != fRenderTarget && fRenderTarget) fRenderTarget->Unref();
  fRenderTarget = target;
}

void MESkiaObject2D::ClearRenderTarget() {
  if (fRenderTarget) fRenderTarget->Unref();
  fRenderTarget = nullptr;
}

// Releases the surface before the target it references, and the context before the interface.
// Nulling fContext is what makes the next prepare rebuild everything.
void MESkiaObject2D::ClearSkia() {
  if (fSurface) fSurface->Unref();
  fSurface = nullptr;
  ClearRenderTarget();
  if (fContext) fContext->Unref();
  fContext = nullptr;
  if (fInterface) fInterface->Unref();
  fInterface = nullptr;
  if (fTexture) fCalls.push_back("DeleteTexture " + std::to_string(fTexture));
  if (fFramebuffer) fCalls.push_back("DeleteFramebuffer " + std::to_string(fFramebuffer));
  if (fRenderbuffer) fCalls.push_back("DeleteRenderbuffer " + std::to_string(fRenderbuffer));
  fTexture = fFramebuffer = fRenderbuffer = 0;
}

void MESkiaObject2D::Draw() {
  if (!fCanvas) return;
  fCalls.push_back("PolygonModeFill");
  fCalls.push_back("PushClientAttrib");
  fCalls.push_back("PopClientAttrib");
  fCalls.push_back("UseProgram 0");
}

int meSkiaObjectPrepareProc(MEObject2D* object, const int& width, const int& height, void*) {
  MESkiaObject2D* o = dynamic_cast<MESkiaObject2D*>(object);
  if (!o) return 0;
  // The target has a fixed size, so going from 640x480 to 800x600 discards the whole set and takes
  // the creation branch below.
  if (width != o->fWidth || height != o->fHeight) {
    o->ClearSkia();
    o->fWidth = width;
    o->fHeight = height;
  }
  o->fCalls.push_back("PushClientAttrib");
  if (o->fContext) {
    o->fContext->ResetContext();
    o->fCalls.push_back("ResetContext");
  } else {
    MEGpuInterface2D* gl = new MEGpuInterface2D;
    o->fContext = new MEGpuContext2D(gl);
    MERenderTarget2D* target = new MERenderTarget2D(width, height, 0);
    o->fCalls.push_back("WrapFramebuffer 0 " + std::to_string(width) + "x" + std::to_string(height));
    o->SetRenderTarget(target);
    o->fSurface = new MESurface2D(target);
    o->fCanvas = o->fSurface->Canvas();
    // The context took its own reference, so the local one is dropped here.
    gl->Unref();
  }
  o->fCalls.push_back("BindFramebuffer 0");
  return 1;
}

int meSkiaObjectEndProc(MEObject2D* object, const int&, const int&, void*) {
  if (MESkiaObject2D* o = dynamic_cast<MESkiaObject2D*>(object)) o->fCalls.push_back("PopClientAttrib");
  return 0;
}

float sGetAnimScalar(float rate, float period) {
  const float t = 0.0f;
  if (period == 0.0f) return 0.0f;
  return std::fmod(t * rate, period);
}

float sGetAnimSinScalar(float amplitude, float period, float phase) {
  const float t = 0.0f;
  if (period == 0.0f) return 0.0f;
  // Shifts the sine into 0 to amplitude: amplitude 2, period 4 and phase 1 give 2, phase 3 gives
  // 0.
  return amplitude / 2.0f * std::sin((t + phase) * 6.2831855f / period) + amplitude / 2.0f;
}
