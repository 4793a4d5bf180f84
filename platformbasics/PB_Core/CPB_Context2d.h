/*
 * Declares an abstract drawing interface, the concrete context that implements it, and a small
 * record that carries paint properties from one moment to another. Callers set state, then either
 * build the current path point by point and render it, or pass their own point and type arrays to
 * the fill, stroke and line calls. All three verbs share one worker signature, so one private
 * entry can forward a point array to whichever verb was asked for. Matrices, clip, mask, texture
 * and colours persist in the context between calls, so each drawing depends on the setters that
 * ran before it.
 */
#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_LineScanner.h"
#include "CPB_Matrix3d.h"
#include "CPB_PathConstructor.h"
#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"
#include "CPB_RefObj.h"
#include "CPB_Scanner2d.h"
#include "CPB_Stroke.h"
#include "CoverageBuffer.h"

// Forward declarations are enough here because these types appear only behind pointers. A source
// that looks inside one of them needs its full definition.
class CPB_Offscreen;
struct HostBitmapContext;
struct HostUIObject;

// Render verbs of the shape operations.
enum : unsigned int { kPB_RenderFill = 0, kPB_RenderStroke = 1, kPB_RenderLine = 2, kPB_RenderBuildOnly = 3 };

// The platform layer's anti-aliased 2D drawing context: its operations.
class IPB_Context2d {
 public:
  // Virtual, so deleting a context through an interface pointer runs the concrete destructor as
  // well.
  virtual ~IPB_Context2d() {}
  // Every operation from here down is pure virtual. One added here must also be overridden in the
  // concrete class, or that class becomes abstract and can no longer be created.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual int32_t CountRef() = 0;
  // Bracket calls: the concrete class keeps a signed nesting count for them, so a Begin without
  // its matching End leaves that bookkeeping out of balance.
  virtual bool BeginRender() = 0;
  virtual void EndRender() = 0;
  virtual HostBitmapContext* BeginPlatformDrawing() = 0;
  virtual void EndPlatformDrawing() = 0;
  // Colours travel as a three-component point, one component for each channel, and not as a
  // position. The const pointer lets the caller read the value but not change it.
  virtual const CPB_Point3d* GetClearColor() = 0;
  virtual void SetClearColor(const CPB_Point3d& colour) = 0;
  virtual void ClearBucket(CPB_Rect* r) = 0;
  // The bucket is passed by value, so the context works from its own record, and later edits to
  // the caller's record do not reach it.
  virtual bool AttachBucket(CPB_PixelBucket bucket) = 0;
  virtual bool AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth, HostUIObject* window, int flags) = 0;
  virtual void FreeInternalOffscreen() = 0;
  virtual CPB_PixelBucket* GetBucket() = 0;
  virtual CPB_Offscreen* GetInternalOffscreen() = 0;
  virtual bool HWAccelerated() = 0;
  virtual int Width() = 0;
  virtual int Height() = 0;
  virtual int Depth() = 0;
  virtual CPB_Rect Rect() = 0;
  virtual bool GetDitherBlit() = 0;
  virtual bool SetDitherBlit(unsigned char on) = 0;
  virtual void SetBlitOffset(int x, int y) = 0;
  virtual bool BlitDC(HostBitmapContext* target) = 0;
  virtual bool Blit(HostUIObject* window, unsigned char centre) = 0;
  virtual void UpdateScanners() = 0;
  virtual void SetFiltering(unsigned int filtering) = 0;
  virtual void SetAntiAlias(unsigned int level) = 0;
  virtual void SetAlpha(unsigned int alpha) = 0;
  virtual void SetChopProc(PB_ChopProc proc) = 0;
  virtual void SetGridFit(bool on) = 0;
  virtual void SetForceNoAA(bool on) = 0;
  virtual void SetScaleStroke(bool on) = 0;
  virtual unsigned int GetAntiAlias() = 0;
  virtual unsigned int GetFiltering() = 0;
  virtual unsigned int GetAlpha() = 0;
  virtual PB_ChopProc GetChopProc() = 0;
  virtual bool GetGridFit() = 0;
  virtual bool GetForceNoAA() = 0;
  virtual bool GetScaleStroke() = 0;
  virtual void SetStrokeRadius(float radius) = 0;
  virtual void SetJoinType(unsigned int type) = 0;
  virtual void SetCapType(unsigned int type) = 0;
  virtual void SetFillRule(unsigned int rule) = 0;
  // Packed form of the colour. The overload further down takes three components, and the concrete
  // class has a field for each form, so a change to either setter must leave both fields
  // describing the same colour.
  virtual void SetFillColor(unsigned int colour) = 0;
  virtual void SetStrokeColor(unsigned int colour) = 0;
  virtual void SetFillColor(CPB_Point3d colour) = 0;
  virtual void SetStrokeColor(CPB_Point3d colour) = 0;
  virtual float GetStrokeRadius() = 0;
  virtual unsigned int GetJoinType() = 0;
  virtual unsigned int GetCapType() = 0;
  virtual unsigned int GetFillRule() = 0;
  // Reports the three-component form only. The interface has no getter for the packed value.
  virtual const CPB_Point3d* GetFillColor() = 0;
  virtual const CPB_Point3d* GetStrokeColor() = 0;
  virtual void SetClipRect(CPB_Rect* r) = 0;
  virtual void SetClipRect(CPB_Rect r) = 0;
  virtual bool SetMask(CPB_PixelBucket* mask) = 0;
  virtual CPB_Rect GetClipRect() = 0;
  virtual CPB_PixelBucket* GetMask() = 0;
  // This takes the point by value and AddPoint_ takes it by const reference. The names have to
  // differ: with one shared name, a call that passes a CPB_Point3d would match both equally well
  // and fail to compile as ambiguous.
  virtual bool AddPoint(CPB_Point3d p, unsigned int type) = 0;
  virtual bool AddPoint_(const CPB_Point3d& p, unsigned int type) = 0;
  virtual int GetPointCount() = 0;
  virtual bool SetPointCount(unsigned int n) = 0;
  // No capacity is passed, so the caller must provide room for GetPointCount() elements before
  // calling. The same holds for the 3D form and for GetTypes, which writes bytes.
  virtual void GetPoints(CPB_Point2d* out) = 0;
  virtual void GetPoints(CPB_Point3d* out) = 0;
  virtual void GetTypes(unsigned char* out) = 0;
  // Hands out a writable pointer without a count or a stride, so it is of use only together with
  // GetPointCount and GetTypesArray. Adding points may make the path storage move, so fetch it
  // again after the path changes.
  virtual float* GetPointsArray() = 0;
  virtual unsigned char* GetTypesArray() = 0;
  virtual bool NewPath() = 0;
  virtual bool MoveTo(float x, float y) = 0;
  virtual bool LineTo(float x, float y) = 0;
  // The number of arguments selects the curve: four floats are one control point and an end point,
  // six are two control points and an end point. The start is the path's current point in both
  // cases.
  virtual bool CurveTo(float cx, float cy, float x, float y) = 0;
  virtual bool CurveTo(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual bool ClosePath() = 0;
  virtual bool SetLocalRadius(float r) = 0;
  virtual bool MoveTo(const CPB_Point2d& p) = 0;
  virtual bool LineTo(const CPB_Point2d& p) = 0;
  virtual bool CurveTo(const CPB_Point2d& c, const CPB_Point2d& e) = 0;
  virtual bool CurveTo(const CPB_Point2d& c1, const CPB_Point2d& c2, const CPB_Point2d& e) = 0;
  // These forms carry a z value with each point. The float and CPB_Point2d forms have none to
  // give.
  virtual bool MoveTo(const CPB_Point3d& p) = 0;
  virtual bool LineTo(const CPB_Point3d& p) = 0;
  virtual bool CurveTo(const CPB_Point3d& c, const CPB_Point3d& e) = 0;
  virtual bool CurveTo(const CPB_Point3d& c1, const CPB_Point3d& c2, const CPB_Point3d& e) = 0;
  // The verb is one of the kPB_Render values. Their enum has unsigned int as its underlying type,
  // so they pass without a cast, but the compiler will equally accept any other number.
  virtual bool Rectangle(CPB_Rect* r, unsigned int verb) = 0;
  virtual bool RoundedRectangle(CPB_Rect* r, float radius, unsigned int verb) = 0;
  virtual bool Ellipse(CPB_Rect* r, unsigned int verb) = 0;
  virtual bool Rectangle(float x0, float y0, float x1, float y1, unsigned int verb) = 0;
  virtual bool RoundedRectangle(float x0, float y0, float x1, float y1, float radius, unsigned int verb) = 0;
  virtual bool Ellipse(float x0, float y0, float x1, float y1, unsigned int verb) = 0;
  // Takes a centre and two radii where Ellipse takes two corners. Corners (10, 20) and (30, 60)
  // correspond to centre (20, 40) with radii 10 and 20.
  virtual bool EllipseRadius(float cx, float cy, float rx, float ry, unsigned int verb) = 0;
  virtual void RenderFill(unsigned int count, CPB_Point2d* points, unsigned char* types) = 0;
  virtual void RenderFill(unsigned int count, CPB_Point3d* points, unsigned char* types) = 0;
  // The general form: the stride lets coordinates sit inside larger records, and the type bytes
  // are a separate array. Its signature is the one the private Worker pointer expects, so changing
  // it means changing all three verbs and that typedef together.
  virtual void RenderFill(unsigned int count, float* points, unsigned int stride, unsigned char* types) = 0;
  virtual void RenderStroke(unsigned int count, CPB_Point2d* points, unsigned char* types) = 0;
  virtual void RenderStroke(unsigned int count, CPB_Point3d* points, unsigned char* types) = 0;
  virtual void RenderStroke(unsigned int count, float* points, unsigned int stride, unsigned char* types) = 0;
  virtual void RenderLine(unsigned int count, CPB_Point2d* points, unsigned char* types) = 0;
  virtual void RenderLine(unsigned int count, CPB_Point3d* points, unsigned char* types) = 0;
  virtual void RenderLine(unsigned int count, float* points, unsigned int stride, unsigned char* types) = 0;
  virtual void SetStrokeWidths(float* widths, int count) = 0;
  virtual void SetTexture(CPB_PixelBucket* texture) = 0;
  virtual CPB_PixelBucket* GetTexture() = 0;
  // Describes raw pixels without a height, so the arguments alone do not tell how many rows the
  // memory holds.
  virtual void SetTexture(unsigned char* pixels, unsigned int width, unsigned char depth, unsigned int rowBytes) = 0;
  virtual void ResetTexture() = 0;
  // The value kinds have separate names because getters cannot be overloaded on return type alone.
  // Choose the name by the kind of the hint: a float given to this one converts silently, so 1.5
  // arrives as 1.
  virtual void SetRenderHint(unsigned int hint, unsigned int value) = 0;
  virtual unsigned int GetRenderHint(unsigned int hint) = 0;
  virtual void SetRenderHintf(unsigned int hint, float value) = 0;
  virtual float GetRenderHintf(unsigned int hint) = 0;
  virtual void SetRenderHint2f(unsigned int hint, const CPB_Point2d& value) = 0;
  virtual CPB_Point2d GetRenderHint2f(unsigned int hint) = 0;
  virtual void SetRenderHint3f(unsigned int hint, const CPB_Point3d& value) = 0;
  virtual CPB_Point3d GetRenderHint3f(unsigned int hint) = 0;
  virtual void Identity() = 0;
  virtual void Scale(const CPB_Point3d& s) = 0;
  virtual void Rotate(const CPB_Point3d& r) = 0;
  virtual void Skew(const CPB_Point3d& s) = 0;
  virtual void Translate(const CPB_Point3d& t) = 0;
  virtual void Scale(const CPB_Point2d& s) = 0;
  virtual void Skew(const CPB_Point2d& s) = 0;
  virtual void Translate(const CPB_Point2d& t) = 0;
  virtual void Scale(float x, float y) = 0;
  // One factor for the axes together. The two-float form above scales x and y separately.
  virtual void Scale(float s) = 0;
  virtual void Rotate(float a) = 0;
  virtual void Skew(float x, float y) = 0;
  virtual void Translate(float x, float y) = 0;
  // The order matters because matrix products do not commute. Scaling by 2 and then moving by 10
  // takes x = 3 to 16, while moving first and then scaling takes it to 26. The parameter is a
  // non-const reference, so a temporary matrix cannot be passed.
  virtual void ConcatAfter(CPB_Matrix3d& m) = 0;
  virtual void ConcatBefore(CPB_Matrix3d& m) = 0;
  // Writes the matrix into the caller's object and returns nothing, so the pointer must refer to a
  // live matrix.
  virtual void GetMatrix(CPB_Matrix3d* m) = 0;
  virtual void SetMatrix(CPB_Matrix3d* m) = 0;
  // The T operations repeat the matrix set above, overload for overload, for the texture's matrix.
  // The object matrix has its own calls, so a change meant for both needs two calls.
  virtual void TIdentity() = 0;
  virtual void TScale(const CPB_Point3d& s) = 0;
  virtual void TRotate(const CPB_Point3d& r) = 0;
  virtual void TSkew(const CPB_Point3d& s) = 0;
  virtual void TTranslate(const CPB_Point3d& t) = 0;
  virtual void TScale(const CPB_Point2d& s) = 0;
  virtual void TSkew(const CPB_Point2d& s) = 0;
  virtual void TTranslate(const CPB_Point2d& t) = 0;
  virtual void TScale(float x, float y) = 0;
  virtual void TScale(float s) = 0;
  virtual void TRotate(float a) = 0;
  virtual void TSkew(float x, float y) = 0;
  virtual void TTranslate(float x, float y) = 0;
  virtual void TConcatAfter(CPB_Matrix3d& m) = 0;
  virtual void TConcatBefore(CPB_Matrix3d& m) = 0;
  virtual void TGetMatrix(CPB_Matrix3d* m) = 0;
  virtual void TSetMatrix(CPB_Matrix3d* m) = 0;
  // The switch is separate from the projection's origin and scale, which have their own setters
  // and fields.
  virtual void SetDoProject(unsigned char on) = 0;
  virtual void Set2dOrigin(const CPB_Point3d& o) = 0;
  virtual void Set2dOrigin(const CPB_Point2d& o) = 0;
  // The single float is the z of the origin, unlike Set2dScale(float), whose one number is a scale
  // factor.
  virtual void Set2dOrigin(float z) = 0;
  virtual void Set2dScale(const CPB_Point3d& s) = 0;
  virtual void Set2dScale(const CPB_Point2d& s) = 0;
  virtual void Set2dScale(float s) = 0;
  virtual bool GetDoProject() = 0;
  virtual const CPB_Point3d* Get2dScale() = 0;
  virtual const CPB_Point3d* Get2dOrigin() = 0;
  virtual bool IsValid() = 0;
};

// Declared ahead because the two types refer to each other. The record below needs only a pointer
// to the context, while the context holds the record by value and so needs it complete first.
class CPB_Context2d;

// What the line scanner's pixel procedure needs while a chop procedure is
// installed.
struct CPB_LineWeightInfo {
  // The pixel procedure is static and has no this, so it can reach the context only through this
  // pointer.
  CPB_Context2d* context;
  // A bucket record of its own, not a reference to the context's. It does not follow a newly
  // attached bucket by itself and has to be filled in again.
  CPB_PixelBucket bucket;
  uint32_t color;  // in the bucket's pixel form
  PB_ChopProc proc;
};

// Draws filled paths, stroked paths and hairlines into one attached pixel
// bucket (the caller's, or an offscreen the context owns). It keeps the
// drawing state, a current path, an object matrix from path units to device
// pixels, an optional perspective projection and an optional texture with
// its own matrix, and drives the polygon scanner (fills, and strokes through
// the stroker) and the line scanner (hairlines).
//
// The context keeps no mask that the scanner refused, so hairlines and fills
// always agree about the mask. Non-finite points draw nothing.
class CPB_Context2d : public IPB_Context2d {
 public:
  CPB_Context2d();
  ~CPB_Context2d() override;

  // Copying is deleted because a memberwise copy would duplicate the reference count and the raw
  // pointer to the owned offscreen, leaving two objects that both believe they own it. The copied
  // line record would also still point at the first context.
  CPB_Context2d(const CPB_Context2d&) = delete;
  CPB_Context2d& operator=(const CPB_Context2d&) = delete;

  int32_t AddRef() override;
  int32_t Release() override;
  int32_t CountRef() override;
  bool BeginRender() override;
  void EndRender() override;
  HostBitmapContext* BeginPlatformDrawing() override;
  void EndPlatformDrawing() override;
  const CPB_Point3d* GetClearColor() override;
  void SetClearColor(const CPB_Point3d& colour) override;
  void ClearBucket(CPB_Rect* r) override;
  bool AttachBucket(CPB_PixelBucket bucket) override;
  bool AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth, HostUIObject* window, int flags) override;
  void FreeInternalOffscreen() override;
  CPB_PixelBucket* GetBucket() override;
  CPB_Offscreen* GetInternalOffscreen() override;
  bool HWAccelerated() override;
  int Width() override;
  int Height() override;
  int Depth() override;
  CPB_Rect Rect() override;
  bool GetDitherBlit() override;
  bool SetDitherBlit(unsigned char on) override;
  void SetBlitOffset(int x, int y) override;
  bool BlitDC(HostBitmapContext* target) override;
  bool Blit(HostUIObject* window, unsigned char centre) override;
  void UpdateScanners() override;
  void SetFiltering(unsigned int filtering) override;
  void SetAntiAlias(unsigned int level) override;
  void SetAlpha(unsigned int alpha) override;
  void SetChopProc(PB_ChopProc proc) override;
  void SetGridFit(bool on) override;
  void SetForceNoAA(bool on) override;
  void SetScaleStroke(bool on) override;
  unsigned int GetAntiAlias() override;
  unsigned int GetFiltering() override;
  unsigned int GetAlpha() override;
  PB_ChopProc GetChopProc() override;
  bool GetGridFit() override;
  bool GetForceNoAA() override;
  bool GetScaleStroke() override;
  void SetStrokeRadius(float radius) override;
  void SetJoinType(unsigned int type) override;
  void SetCapType(unsigned int type) override;
  void SetFillRule(unsigned int rule) override;
  // Both colour overloads are redeclared here, as with the other overloaded names. A derived class
  // that declares a name hides every base overload of it, so leaving one out would make it
  // uncallable through a CPB_Context2d.
  void SetFillColor(unsigned int colour) override;
  void SetStrokeColor(unsigned int colour) override;
  void SetFillColor(CPB_Point3d colour) override;
  void SetStrokeColor(CPB_Point3d colour) override;
  float GetStrokeRadius() override;
  unsigned int GetJoinType() override;
  unsigned int GetCapType() override;
  unsigned int GetFillRule() override;
  const CPB_Point3d* GetFillColor() override;
  const CPB_Point3d* GetStrokeColor() override;
  void SetClipRect(CPB_Rect* r) override;
  void SetClipRect(CPB_Rect r) override;
  bool SetMask(CPB_PixelBucket* mask) override;
  CPB_Rect GetClipRect() override;
  CPB_PixelBucket* GetMask() override;
  bool AddPoint(CPB_Point3d p, unsigned int type) override;
  bool AddPoint_(const CPB_Point3d& p, unsigned int type) override;
  int GetPointCount() override;
  bool SetPointCount(unsigned int n) override;
  void GetPoints(CPB_Point2d* out) override;
  void GetPoints(CPB_Point3d* out) override;
  void GetTypes(unsigned char* out) override;
  float* GetPointsArray() override;
  unsigned char* GetTypesArray() override;
  bool NewPath() override;
  bool MoveTo(float x, float y) override;
  bool LineTo(float x, float y) override;
  bool CurveTo(float cx, float cy, float x, float y) override;
  bool CurveTo(float c1x, float c1y, float c2x, float c2y, float x, float y) override;
  bool ClosePath() override;
  bool SetLocalRadius(float r) override;
  bool MoveTo(const CPB_Point2d& p) override;
  bool LineTo(const CPB_Point2d& p) override;
  bool CurveTo(const CPB_Point2d& c, const CPB_Point2d& e) override;
  bool CurveTo(const CPB_Point2d& c1, const CPB_Point2d& c2, const CPB_Point2d& e) override;
  bool MoveTo(const CPB_Point3d& p) override;
  bool LineTo(const CPB_Point3d& p) override;
  bool CurveTo(const CPB_Point3d& c, const CPB_Point3d& e) override;
  bool CurveTo(const CPB_Point3d& c1, const CPB_Point3d& c2, const CPB_Point3d& e) override;
  bool Rectangle(CPB_Rect* r, unsigned int verb) override;
  bool RoundedRectangle(CPB_Rect* r, float radius, unsigned int verb) override;
  bool Ellipse(CPB_Rect* r, unsigned int verb) override;
  bool Rectangle(float x0, float y0, float x1, float y1, unsigned int verb) override;
  bool RoundedRectangle(float x0, float y0, float x1, float y1, float radius, unsigned int verb) override;
  bool Ellipse(float x0, float y0, float x1, float y1, unsigned int verb) override;
  bool EllipseRadius(float cx, float cy, float rx, float ry, unsigned int verb) override;
  void RenderFill(unsigned int count, CPB_Point2d* points, unsigned char* types) override;
  void RenderFill(unsigned int count, CPB_Point3d* points, unsigned char* types) override;
  void RenderFill(unsigned int count, float* points, unsigned int stride, unsigned char* types) override;
  void RenderStroke(unsigned int count, CPB_Point2d* points, unsigned char* types) override;
  void RenderStroke(unsigned int count, CPB_Point3d* points, unsigned char* types) override;
  void RenderStroke(unsigned int count, float* points, unsigned int stride, unsigned char* types) override;
  void RenderLine(unsigned int count, CPB_Point2d* points, unsigned char* types) override;
  void RenderLine(unsigned int count, CPB_Point3d* points, unsigned char* types) override;
  void RenderLine(unsigned int count, float* points, unsigned int stride, unsigned char* types) override;
  void SetStrokeWidths(float* widths, int count) override;
  void SetTexture(CPB_PixelBucket* texture) override;
  CPB_PixelBucket* GetTexture() override;
  void SetTexture(unsigned char* pixels, unsigned int width, unsigned char depth, unsigned int rowBytes) override;
  void ResetTexture() override;
  void SetRenderHint(unsigned int hint, unsigned int value) override;
  unsigned int GetRenderHint(unsigned int hint) override;
  void SetRenderHintf(unsigned int hint, float value) override;
  float GetRenderHintf(unsigned int hint) override;
  void SetRenderHint2f(unsigned int hint, const CPB_Point2d& value) override;
  CPB_Point2d GetRenderHint2f(unsigned int hint) override;
  void SetRenderHint3f(unsigned int hint, const CPB_Point3d& value) override;
  CPB_Point3d GetRenderHint3f(unsigned int hint) override;
  void Identity() override;
  void Scale(const CPB_Point3d& s) override;
  void Rotate(const CPB_Point3d& r) override;
  void Skew(const CPB_Point3d& s) override;
  void Translate(const CPB_Point3d& t) override;
  void Scale(const CPB_Point2d& s) override;
  void Skew(const CPB_Point2d& s) override;
  void Translate(const CPB_Point2d& t) override;
  void Scale(float x, float y) override;
  void Scale(float s) override;
  void Rotate(float a) override;
  void Skew(float x, float y) override;
  void Translate(float x, float y) override;
  void ConcatAfter(CPB_Matrix3d& m) override;
  void ConcatBefore(CPB_Matrix3d& m) override;
  void GetMatrix(CPB_Matrix3d* m) override;
  void SetMatrix(CPB_Matrix3d* m) override;
  void TIdentity() override;
  void TScale(const CPB_Point3d& s) override;
  void TRotate(const CPB_Point3d& r) override;
  void TSkew(const CPB_Point3d& s) override;
  void TTranslate(const CPB_Point3d& t) override;
  void TScale(const CPB_Point2d& s) override;
  void TSkew(const CPB_Point2d& s) override;
  void TTranslate(const CPB_Point2d& t) override;
  void TScale(float x, float y) override;
  void TScale(float s) override;
  void TRotate(float a) override;
  void TSkew(float x, float y) override;
  void TTranslate(float x, float y) override;
  void TConcatAfter(CPB_Matrix3d& m) override;
  void TConcatBefore(CPB_Matrix3d& m) override;
  void TGetMatrix(CPB_Matrix3d* m) override;
  void TSetMatrix(CPB_Matrix3d* m) override;
  void SetDoProject(unsigned char on) override;
  void Set2dOrigin(const CPB_Point3d& o) override;
  void Set2dOrigin(const CPB_Point2d& o) override;
  void Set2dOrigin(float z) override;
  void Set2dScale(const CPB_Point3d& s) override;
  void Set2dScale(const CPB_Point2d& s) override;
  void Set2dScale(float s) override;
  bool GetDoProject() override;
  const CPB_Point3d* Get2dScale() override;
  const CPB_Point3d* Get2dOrigin() override;
  bool IsValid() override;

  // Flattens the cubic into `pieces` straight pieces: scanner edges (mode
  // 0), stroker segments (mode 1) or hairline pieces (any other mode).
  bool AddCubic(const float* p0, const float* p1, const float* p2, const float* p3, int pieces, unsigned char mode);
  // Line scanner pixel procedure while a chop procedure is installed.
  static void LineWeightProc(int x, int y, unsigned char weight, void* info);

  // The data members sit in the public section, so other code can write them directly. Such a
  // write bypasses the setters and whatever they pass on to the scanners.
  bool mValid;
  int32_t mRefCount;
  int32_t mBlitOffsetX, mBlitOffsetY;
  CPB_PixelBucket mBucket;
  // Raw pointer to a type that is incomplete here. The code that deletes it must include the full
  // definition, otherwise the destructor would not be run properly.
  CPB_Offscreen* mOffscreen;
  CPB_Rect mClipRect;
  CPB_Point3d mClearColor;
  uint32_t mAntiAlias;
  uint32_t mAlpha;
  // Kept apart from the anti-alias level, which has its own field and setter.
  bool mForceNoAA;
  bool mGridFit;
  uint32_t mFillRule;
  uint32_t mFiltering;
  // Packed twin of mFillColorF. The stroke colour is stored as a pair in the same way.
  uint32_t mFillColor;
  CPB_Point3d mFillColorF;
  float mStrokeRadius;
  uint32_t mJoinType;
  uint32_t mCapType;
  uint32_t mStrokeColor;
  CPB_Point3d mStrokeColorF;
  bool mScaleStroke;
  // Signed depth of the render brackets. Platform drawing has a counter of its own, so the two
  // kinds of bracket are tracked independently.
  int32_t mRenderNesting;
  HostBitmapContext* mPlatformContext;
  int32_t mPlatformNesting;
  // Entries are single bytes, so a value above 255 does not fit: 300 would be stored as 44. Any
  // piece count kept here must be limited before it is stored.
  CPB_Array<unsigned char> mCurveCounts;
  CPB_RefObj<CPB_PathConstructor, 0> mPath;
  uint32_t mOpenCount;
  // A member and not a local, so its address stays valid as the info pointer of LineWeightProc for
  // as long as the context lives.
  CPB_LineWeightInfo mLineWeightInfo;
  // The line record holds a procedure pointer too. The two must be kept in agreement, or hairlines
  // would use a different procedure from the one GetChopProc is meant to report.
  PB_ChopProc mChopProc;
  // Members are built in declaration order and destroyed in reverse. The stroker, which feeds this
  // scanner, is therefore created after it and gone before it, and reordering these lines would
  // change that.
  CPB_Scanner2d mScanner;
  CPB_Stroke mStroke;
  CPB_LineScanner mLineScanner;
  CPB_Matrix3d mMatrix;
  CPB_Point3d m2dScale;
  CPB_Point3d m2dOrigin;
  bool mDoProject;
  CPB_Matrix3d mTextureMatrix;
  CPB_PixelBucket mTexture;
  // The texture bucket is held by value and so exists at all times. This flag is what tells
  // whether a texture is in use.
  bool mHasTexture;
  CPB_Matrix3d mCombinedTextureMatrix;
  // Three points that are not on one line are enough to fix an affine mapping in the plane, which
  // is why this array and the two corner arrays after it have three entries.
  CPB_Point3d mTextureCoords[3];
  CPB_Point3d mTextureCorners[3];
  CPB_Point3d mTransformedCorners[3];
  CPB_PixelBucket mMask;

 private:
  // Matches the float-and-stride overloads of RenderFill, RenderStroke and RenderLine. Converting
  // one of those overloaded names to this type makes the compiler pick that overload, and since
  // they are virtual, a call through the pointer still reaches an override.
  typedef void (CPB_Context2d::*Worker)(unsigned int, float*, unsigned int, unsigned char*);
  // Receives the verb as a member pointer followed by the same arguments the verb itself takes, so
  // handling common to all verbs can be written once.
  void RenderPoints(Worker worker, unsigned int count, float* points, unsigned int stride, unsigned char* types);
  // Sees the count and the types but no coordinates, so its answer cannot cover non-finite points.
  // That check has to be made where the points are at hand.
  bool Drawable(unsigned int count, const unsigned char* types);
  // Pointer and stride are references because both can be replaced, for example by a tightly
  // packed transformed array. The caller must go on with the updated pair: new points read with
  // the old stride would give wrong coordinates.
  bool TransformIfNecessary(unsigned int count, float*& points, unsigned int& stride, bool halfPixel);
  // Points and types are const, so counting leaves the caller's arrays untouched and can run
  // before the pass that draws them.
  int CountBeziers(unsigned int count, const float* points, unsigned int stride, const unsigned char* types);
  // Takes no points, so what it renders has to come from the context's own state, the current
  // path.
  bool RenderVerb(unsigned int verb);
  // Each end comes with two points, enough to give the direction of the line there, and with its
  // own width, so a stroke of varying width can have caps of different sizes.
  void CapEnds(const float* start, const float* second, float startWidth, const float* prev, const float* cur,
               float endWidth);
};

// Saves and restores a context's paint properties.
struct CPB_PCProps {
  // Covers the fill rule, both colours and the stroke's radius, join and cap. Alpha,
  // anti-aliasing, clip, mask, texture and matrices are not included, so code that changes those
  // must restore them itself.
  CPB_PCProps();
  // Works through the abstract interface, so any implementation will do. The pointer is non-const
  // because the interface's getters are not const methods.
  void Read(IPB_Context2d* context);
  void Write(IPB_Context2d* context);

  // Distinguishes a record that has been filled from one that has only been constructed, whose
  // other fields hold nothing taken from a context.
  bool mRead;
  uint32_t mFillRule;
  // Held by value although the getter returns a pointer. A saved pointer could show a later
  // colour, which would defeat the restore.
  CPB_Point3d mFillColor;
  float mStrokeRadius;
  uint32_t mJoinType;
  uint32_t mCapType;
  CPB_Point3d mStrokeColor;
};

// Cubic subdivision count of a cubic piece (the rectangle is not used).
int ComputeCubicDepth(const float* c0, const float* c1, const float* c2, const float* c3, CPB_Rect* rect);
