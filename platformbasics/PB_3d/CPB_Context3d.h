#pragma once

#include <array>
#include <cstdint>

#include "CPB_BitArray.h"
#include "CPB_CacheBuffer.h"
#include "CPB_Decoders.h"
#include "CPB_Light3d.h"
#include "CPB_LightMap.h"
#include "CPB_LineScanner.h"
#include "CPB_MaterialList.h"
#include "CPB_Matrix3d.h"
#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"
#include "CPB_Scanner3d.h"
#include "CPB_ScannerPick.h"
#include "CPB_ScannerGouraud.h"
#include "CPB_ScannerIntensity.h"
#include "CPB_ScannerTexture.h"
#include "CPB_TextureManager.h"

// The eight corners of the box a..b: (b.x, b.y, b.z), (b.x, a.y, b.z),
// (a.x, a.y, b.z), (a.x, b.y, b.z), then the same four at a.z.
void BoundsToPoints(CPB_Point3d* out, CPB_Point3d const& a, CPB_Point3d const& b);
// Sets every bit from `start` to the end of the storage to `value`.
void PartialBits(CPB_BitArray& bits, unsigned int start, unsigned char value);
// Index of the highest set bit (0 for 0 and 1).
int LameCountBits(unsigned int n);
// Neighbours of each box corner along the box's edges.
extern const unsigned char gPB_BoxConnection[8][3];

class CPB_Offscreen;
class CPB_Context3d;
struct HostBitmapContext;

// Lighting procedures the decoders call for every polygon: the colour form
// lights the corners into the lit-colour array, the intensity form into the
// intensity array (both by normal index).
typedef void (*PB_LightProc)(CPB_Context3d* context, unsigned int const* indices, unsigned int count,
                             CPB_Point3d* color);
typedef void (*PB_IntensityProc)(CPB_Context3d* context, unsigned int const* indices, unsigned int count);
// Hit sinks of the line scanner in pick mode (data: the context): one
// record {id, z, x, y} appended to the pick records, or to the positional
// records. A null context is ignored.
void PB_C3D_AddPickProc(int z, unsigned long long id, int x, int y, void* context);
void PB_C3D_AddPickProcXY(int z, unsigned long long id, int x, int y, void* context);
// The procedures of a light-cache mode.
PB_LightProc PB_ColorLightProc(unsigned int mode);
PB_IntensityProc PB_IntensityLightProc(unsigned int mode);
struct objc_object;

// The type code of every context made here ("soft").
enum : unsigned int { kPB_ContextSoft = 0x736f6674u };

// Render hints understood by the software context.
enum : unsigned int {
  // Non-zero: ClearZBuffer writes the z translation into smaller rectangles
  // instead of raising it.
  kPB_RenderHintExplicitZClear = 1,
  // Which way the scanners' opacity tables run (stored and handed on).
  kPB_RenderHintAlphaTableInvert = 12,
  // An integer option stored as given; nothing here reads it.
  kPB_RenderHintIntOption = 14,
  // Always reads 1.
  kPB_RenderHintOne = 15,
  // Non-zero: picking records the x and y positions of what it hits.
  kPB_RenderHintPickXY = 16,
  // Action: appends a pick record at the clip depth.
  kPB_RenderHintPickRecord = 1000,
  // Action: hands the current z translation and line bias to the line scanner.
  kPB_RenderHintPushLineZ = 1002,
};

// The drawing interface of a 3D context: no data, every operation virtual,
// in a fixed slot order. Contexts are reference counted; the creator holds
// one reference and the last release deletes the context.
class IPB_Context3d {
 public:
  // Render modes (a mode outside these draws as Gouraud).
  enum ERender {
    eRenderGouraud = 0,
    eRenderIntensity = 1,
    eRenderSketch = 2,
    eRenderFlat = 3,
    eRenderTexture = 4,
    eRenderGouraudTexture = 5,
    eRenderTextureLit = 6,
    eRenderWireframe = 7,
    eRenderPoints = 8,
    eRenderPick = 9,
    eRenderEnvironment = 10,
    eRenderEnvironmentTexture = 11,
    eRenderEnvironmentTextureModulated = 12,
    eRenderShadow = 13,
  };
  // The scanners' mode word.
  enum EDrawFlags : uint32_t {
    eDrawColor = 0x2,
    eDrawZRead = 0x4,
    eDrawZWrite = 0x8,
    eDrawAlphaDither = 0x10,
  };
  enum ELightCache {
    eLightCacheStrict = 0,
    eLightCacheVertex = 1,
    eLightCacheNone = 2,
    eLightCacheAlways = 3,
    eLightCacheNull = 4,
  };
  enum EFog { eFogAmount = 1, eFogRange = 2 };
  enum ETextureFlag { eTextureRefresh = 1, eTextureMipMap = 2 };
  enum EChannel { eChannelColor = 0, eChannelBump = 1, eChannelEnvironment = 2 };

  virtual ~IPB_Context3d() {}
  virtual void AddRef() = 0;
  virtual void RemoveRef() = 0;
  virtual void Release() = 0;
  virtual int CountRef() = 0;
  virtual unsigned char IsValid() = 0;
  virtual unsigned int Type() = 0;
  virtual unsigned char BeginRender() = 0;
  virtual void EndRender() = 0;
  virtual HostBitmapContext* BeginPlatformDrawing() = 0;
  virtual void EndPlatformDrawing() = 0;
  virtual unsigned char BeginBucket() = 0;
  virtual void EndBucket() = 0;

  virtual unsigned char ValidateSettings() = 0;
  virtual int GetRenderMode() = 0;
  virtual void SetRenderMode(int mode) = 0;
  virtual Decoder_Base* GetDecoder(int mode) = 0;
  virtual Decoder_Base* GetDecoderClipped(int mode) = 0;
  virtual Decoder_Base* GetDecoderBase(int mode) = 0;

  virtual float GetNearPlane() = 0;
  virtual float GetFarPlane() = 0;
  virtual void SetNearPlane(float n) = 0;
  virtual void SetFarPlane(float f) = 0;
  virtual float GetClipZ() = 0;
  virtual void Project(CPB_Point3d* in, CPB_Point3d* out) = 0;
  virtual void ProjectTranslate(CPB_Point3d* in, float dx, float dy, CPB_Point3d* out) = 0;
  virtual unsigned char TransformVertices(const CPB_Matrix3d& m, CPB_Point3d scale, CPB_Point3d translate,
                                          unsigned char shared) = 0;
  virtual unsigned char TransformVertices(float* f, CPB_Point3d scale, CPB_Point3d translate,
                                          unsigned char shared) = 0;
  virtual CPB_Point3d* TransformedVertices() = 0;
  virtual CPB_Point3d* ProjectedVertices() = 0;
  virtual unsigned char GetOrthographic() = 0;
  virtual void SetOrthographic(unsigned char on) = 0;

  virtual void TransformLights(CPB_Matrix3d* m) = 0;
  virtual void TransformLights(float* f) = 0;

  virtual void TransformView(CPB_Matrix3d* m, unsigned char negate) = 0;
  virtual void TransformView(float* f, unsigned char negate) = 0;
  virtual void SetVPScale(CPB_Point3d s) = 0;
  virtual void SetVPTranslate(CPB_Point3d t) = 0;
  virtual CPB_Point3d GetVPScale() = 0;
  virtual CPB_Point3d GetVPTranslate() = 0;

  virtual void SetPortScale(float s) = 0;
  virtual float GetPortScale() = 0;

  virtual unsigned char TransformUV() = 0;

  virtual unsigned char TransformEnv(CPB_Matrix3d* m) = 0;
  virtual unsigned char TransformEnv(float* f) = 0;
  virtual unsigned char GenerateEnvMap() = 0;
  virtual unsigned char HasEnvMap() = 0;
  virtual CPB_PixelBucket* GetEnvMap() = 0;
  virtual void FreeEnvMap() = 0;

  virtual void SetClearColor(CPB_Point3d c) = 0;
  virtual void SetZTranslation(int z) = 0;
  virtual CPB_Point3d GetClearColor() = 0;
  virtual int GetZTranslation() = 0;
  virtual void ClearBucket(CPB_Rect* r) = 0;
  virtual void ClearZBuffer(CPB_Rect* r) = 0;
  virtual void ClearColorAndZ(CPB_Rect* r) = 0;
  virtual unsigned char AttachBucket(CPB_PixelBucket& bucket) = 0;
  virtual unsigned char AttachZBuffer(CPB_PixelBucket& bucket) = 0;
  virtual unsigned char AttachZBuffer(CPB_PixelBucket* bucket) = 0;
  virtual unsigned char AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth,
                                               objc_object* unused, int unused2) = 0;
  virtual unsigned char AllocInternalZBuffer() = 0;
  virtual void FreeInternalOffscreen() = 0;
  virtual void FreeInternalZBuffer() = 0;
  virtual CPB_PixelBucket* GetBucket() = 0;
  virtual CPB_PixelBucket* GetZBuffer() = 0;
  virtual unsigned char HWAccelerated() = 0;
  virtual int Width() = 0;
  virtual int Height() = 0;
  virtual int Depth() = 0;
  virtual CPB_Rect Rect() = 0;
  virtual unsigned char GetDitherBlit() = 0;
  virtual unsigned char SetDitherBlit(unsigned char on) = 0;
  virtual void SetBlitOffset(int x, int y) = 0;
  virtual unsigned char BlitDC(HostBitmapContext* ctx) = 0;

  virtual void SetAntiAlias(unsigned char on) = 0;
  virtual unsigned char GetAntiAlias() = 0;
  virtual void SetZBufferActive(unsigned char on) = 0;
  virtual unsigned char GetZBufferActive() = 0;
  virtual void SetRenderHint(unsigned int hint, unsigned int value) = 0;
  virtual unsigned int GetRenderHint(unsigned int hint) = 0;
  virtual void SetRenderHintf(unsigned int hint, float value) = 0;
  virtual float GetRenderHintf(unsigned int hint) = 0;
  virtual void SetRenderHint2f(unsigned int hint, CPB_Point2d value) = 0;
  virtual CPB_Point2d GetRenderHint2f(unsigned int hint) = 0;
  virtual void SetRenderHint3f(unsigned int hint, CPB_Point3d value) = 0;
  virtual CPB_Point3d GetRenderHint3f(unsigned int hint) = 0;
  virtual void SetDrawFlags(uint32_t flags) = 0;
  virtual uint32_t GetDrawFlags() = 0;
  virtual void SetDrawFlag(uint32_t flag, unsigned char on) = 0;
  virtual unsigned char GetDrawFlag(uint32_t flag) = 0;

  virtual void SetClipRect(CPB_Rect* r) = 0;
  virtual void SetClipRect(CPB_Rect r) = 0;
  virtual CPB_Rect GetClipRect() = 0;

  virtual unsigned char ZClipped() = 0;
  virtual void SetZClipped(unsigned char on) = 0;

  virtual unsigned char SetLightCount(unsigned int n) = 0;
  virtual void DefaultLight(unsigned int index) = 0;
  virtual void SetLightType(unsigned int index, unsigned int type) = 0;
  virtual void SetLightActive(unsigned int index, unsigned char on) = 0;
  virtual void SetLightDirection(unsigned int index, CPB_Point3d const& d) = 0;
  virtual void SetLightDiffuse(unsigned int index, CPB_Point3d const& c) = 0;
  virtual void SetLightSpecular(unsigned int index, CPB_Point3d const& c) = 0;
  virtual void SetLightPosition(unsigned int index, CPB_Point3d const& p) = 0;
  virtual void SetLightAttenuation(unsigned int index, unsigned int kind) = 0;
  virtual void SetLightMinMax(unsigned int index, float min, float max) = 0;
  virtual void SetLightRange(unsigned int index, float start, float end) = 0;

  virtual int UpdateScanners(unsigned int which) = 0;
  virtual void UpdateDecoders(CPB_Point3d offset, unsigned int kind) = 0;

  virtual CPB_LineScanner* GetScannerLines() = 0;

  virtual unsigned char SetArraySpace(unsigned int vertices, unsigned int normals, unsigned int colors,
                                      unsigned int texCoords) = 0;
  virtual void GetCachedArray(CPB_CacheBuffer** slot) = 0;
  virtual void SetCachedArray(CPB_CacheBuffer* buffer) = 0;
  virtual void FreeCachedArray(CPB_CacheBuffer** slot) = 0;

  virtual void ClearLightCache() = 0;

  virtual void SetVerticesArray(CPB_Point3d* v, unsigned int stride, unsigned int count) = 0;
  virtual void SetNormalsArray(CPB_Point3d* n, unsigned int stride, unsigned int count) = 0;
  virtual void SetViewDirection(CPB_Point3d v) = 0;
  virtual void SetColorsArray(CPB_Point3d* c, unsigned int stride, unsigned int count) = 0;
  virtual void SetTextureCoordsArray(CPB_Point2d* t, unsigned int stride, unsigned int count) = 0;

  virtual void SetTextureScale(CPB_Point2d s) = 0;
  virtual void SetTextureTranslate(CPB_Point2d t) = 0;
  virtual CPB_PixelBucket* GetTexture() = 0;
  virtual unsigned char SetTexture(CPB_PixelBucket* bucket, unsigned long id, ETextureFlag flags,
                                   EChannel channel) = 0;
  virtual unsigned char SetTexture(unsigned long id, ETextureFlag flags, EChannel channel) = 0;
  virtual unsigned long GetTextureID() = 0;
  virtual unsigned char IsTextureResident(unsigned long id) = 0;
  virtual unsigned char DeleteTexture(unsigned long id) = 0;
  virtual unsigned char DeleteAllTextures() = 0;
  virtual void SetTextureClamping(unsigned char on) = 0;
  virtual unsigned char GetTextureClamping() = 0;
  virtual void SetTextureFiltering(unsigned char on) = 0;
  virtual unsigned char GetTextureFiltering() = 0;

  virtual void SetPerspectiveCorrect(unsigned char on) = 0;
  virtual unsigned char GetPerspectiveCorrect() = 0;
  virtual void SetOpacity(float opacity) = 0;
  virtual void SetBlendSource(CPB_PixelBucket* bucket) = 0;
  virtual void SetBackFaceDirection(unsigned char direction) = 0;
  virtual void SetBackFaceCulling(unsigned char on) = 0;
  virtual void SetLineBias(float bias) = 0;
  virtual void SetLightCache(unsigned int mode) = 0;

  virtual void SetTwoSidedLighting(unsigned char on) = 0;
  virtual void SetAmbientLight(CPB_Point3d c) = 0;
  virtual void SetDiffuseColor(CPB_Point3d c) = 0;
  virtual void SetAmbientColor(CPB_Point3d c) = 0;
  virtual void SetEmissiveColor(CPB_Point3d c) = 0;
  virtual void SetSpecularColor(CPB_Point3d c) = 0;
  virtual void SetSpecularParams(float exponent, float strength) = 0;
  virtual void SetFogType(unsigned int type) = 0;
  virtual void SetFogEnabled(unsigned char on) = 0;
  virtual void SetFogColor(CPB_Point3d c) = 0;
  virtual void SetFogScatter(CPB_Point3d c) = 0;
  virtual void SetFogAmount(float amount) = 0;
  virtual void SetFogRange(float start, float end) = 0;

  virtual float GetAlpha() = 0;
  virtual unsigned int GetVertexCount() = 0;
  virtual unsigned int GetLightCache() = 0;
  virtual unsigned char GetTwoSidedLighting() = 0;
  virtual unsigned char GetBackFaceDirection() = 0;
  virtual unsigned char GetBackFaceCulling() = 0;
  virtual float GetLineBias() = 0;
  virtual void GetSpecularParams(float& exponent, float& strength) = 0;
  virtual unsigned char GetFogEnabled() = 0;
  virtual CPB_Point3d& GetFogColor() = 0;
  virtual CPB_Point3d& GetFogScatter() = 0;
  virtual float GetFogAmount() = 0;
  virtual CPB_Point3d& GetAmbientLight() = 0;
  virtual CPB_Point3d& GetAmbientColor() = 0;
  virtual CPB_Point3d& GetEmissiveColor() = 0;
  virtual CPB_Point3d& GetSpecularColor() = 0;
  virtual CPB_Point3d* GetViewDirection() = 0;

  virtual unsigned long long GetPickID() = 0;
  virtual void SetPickID(unsigned long long id) = 0;
  virtual void ClearPickArray() = 0;
  virtual unsigned int GetPickCount() = 0;
  virtual void* GetPickArray(unsigned char sort) = 0;

  virtual unsigned char SetBackFaceArrayOffset(unsigned int offset) = 0;
  virtual unsigned int GetBackFaceArrayOffset() = 0;
  virtual unsigned char ResetBackFaceArray(unsigned int n) = 0;
  virtual SPB_BitArrayInfo* GetBackFaceArray() = 0;
  virtual unsigned char BackFaceTriangles(unsigned int const* indices, unsigned int count) = 0;
  virtual int ZVisible(CPB_Rect* r, float z, unsigned char test, int level) = 0;
  virtual float ProjectZ(float z) = 0;
  virtual unsigned char ProjectBBox(float* m, CPB_Point3d const& scale, CPB_Point3d const& translate,
                                    CPB_Point3d const& a, CPB_Point3d const& b, CPB_Rect3d* out) = 0;
  virtual unsigned char ProjectBBox(const CPB_Matrix3d& m, CPB_Point3d const& scale, CPB_Point3d const& translate,
                                    CPB_Point3d const& a, CPB_Point3d const& b, CPB_Rect3d* out) = 0;
  virtual unsigned char AllocAccum() = 0;
  virtual unsigned char ClearAccum() = 0;
  virtual void FreeAccum() = 0;
  virtual unsigned char Accum(float weight) = 0;
  virtual unsigned char AccumToColorBuffer(float total) = 0;
  virtual CPB_Point3d GetBestOffset(int i) = 0;
  virtual float GetBestWeight(int i) = 0;
  virtual CPB_Point3d GetAccumOffset() = 0;
  virtual void SetAccumOffset(CPB_Point3d const& o) = 0;
  virtual void SetAccumType(unsigned int type) = 0;
  virtual unsigned int GetAccumType() = 0;
  virtual unsigned char AllocShadowBuffer() = 0;
  virtual unsigned char ClearShadowBuffer() = 0;
  virtual void FreeShadowBuffer() = 0;
  virtual CPB_PixelBucket* GetShadowBucket() = 0;

  // Drawing entry points: index lists into the bound vertices; a null colour
  // means the diffuse colour.
  virtual void RenderPolygon(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderTriangles(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderQuads(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderTriStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderQuadStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderTriFan(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderPointCloud(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderLineStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderLines(const unsigned int* indices, unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderPolygon(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                             unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderTriangles(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                               unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderQuads(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                           CPB_Point3d* color) = 0;
  virtual void RenderTriStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                              unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderQuadStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                               unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderTriFan(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                            CPB_Point3d* color) = 0;
  virtual void RenderPointCloud(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                                unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderLineStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t,
                               unsigned int count, CPB_Point3d* color) = 0;
  virtual void RenderLines(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                           CPB_Point3d* color) = 0;
  virtual void SetPolyNormals(CPB_Point3d* normals) = 0;
  virtual void SetTextureIndices(const unsigned int* indices) = 0;
  virtual void SetNormalIndices(const unsigned int* indices) = 0;
  virtual void RenderLine(float x0, float y0, float x1, float y1, CPB_Point3d* color, float alpha) = 0;
  virtual void RenderLine(float x0, float y0, float x1, float y1, unsigned int color, float alpha) = 0;
  virtual void RenderPoint(float x, float y, CPB_Point3d* color, float alpha) = 0;
  virtual void RenderPoint(float x, float y, unsigned int color, float alpha) = 0;

  virtual CPB_Offscreen* GetInternalOffscreen() = 0;
  virtual void GetInternalCacheBuffer(CPB_CacheBuffer& buffer) = 0;
  virtual CPB_Point3d* OriginalVertices() = 0;
  virtual int32_t* GetInternalZBuffer() = 0;

  virtual int PurgeTextures(unsigned int maxAge) = 0;
  virtual CPB_TextureManager* GetTextureManager() = 0;
  virtual unsigned char AttachTextureManager(CPB_TextureManager* manager) = 0;
  virtual void DetachTextureManager() = 0;
};

// The software 3D context. It draws into an attached pixel bucket (a copy of
// the bucket's description; the pixels stay the owner's) within a clip
// rectangle, with an attached or internally made 32-bit z buffer. The z
// buffer is cleared lazily: raising the z translation by one step makes every
// stored depth lose later z tests; every eighth clear zeroes the memory.
class CPB_Context3d : public IPB_Context3d {
 public:
  // One reference held by the creator.
  CPB_Context3d();
  ~CPB_Context3d() override;

  CPB_Context3d(const CPB_Context3d&) = delete;
  CPB_Context3d& operator=(const CPB_Context3d&) = delete;

  void AddRef() override;
  // From 1 deletes the context; at 0 does nothing.
  void RemoveRef() override;
  void Release() override;
  int CountRef() override;
  unsigned char IsValid() override;
  unsigned int Type() override;
  unsigned char BeginRender() override;
  void EndRender() override;
  HostBitmapContext* BeginPlatformDrawing() override;
  void EndPlatformDrawing() override;
  unsigned char BeginBucket() override;
  void EndBucket() override;

  // Only with a colour bucket attached.
  void SetPortScale(float s) override;
  float GetPortScale() override;

  // Channels above 255/256 are stored as 255/256.
  void SetClearColor(CPB_Point3d c) override;
  void SetZTranslation(int z) override;
  CPB_Point3d GetClearColor() override;
  int GetZTranslation() override;
  // Null rectangles mean the whole clip rectangle.
  void ClearBucket(CPB_Rect* r) override;
  void ClearZBuffer(CPB_Rect* r) override;
  void ClearColorAndZ(CPB_Rect* r) override;
  // Resets the clip rectangle to the bucket and refreshes every scanner kind.
  unsigned char AttachBucket(CPB_PixelBucket& bucket) override;
  unsigned char AttachZBuffer(CPB_PixelBucket& bucket) override;
  // Null detaches.
  unsigned char AttachZBuffer(CPB_PixelBucket* bucket) override;
  unsigned char AllocInternalOffscreen(unsigned int width, unsigned int height, unsigned int depth,
                                       objc_object* unused = nullptr, int unused2 = 0) override;
  // Width x height entries, zeroed; memory of the same size is kept. False
  // (and no z buffer) without a colour bucket or without memory.
  unsigned char AllocInternalZBuffer() override;
  void FreeInternalOffscreen() override;
  void FreeInternalZBuffer() override;
  CPB_PixelBucket* GetBucket() override;
  CPB_PixelBucket* GetZBuffer() override;
  unsigned char HWAccelerated() override;
  int Width() override;
  int Height() override;
  int Depth() override;
  CPB_Rect Rect() override;
  unsigned char GetDitherBlit() override;
  unsigned char SetDitherBlit(unsigned char on) override;
  void SetBlitOffset(int x, int y) override;
  unsigned char BlitDC(HostBitmapContext* ctx) override;

  // Hints the context does not know are ignored (and read 0).
  void SetRenderHint(unsigned int hint, unsigned int value) override;
  unsigned int GetRenderHint(unsigned int hint) override;

  // Left and right are scaled by the port scale; the rectangle is held
  // inside the attached bucket.
  void SetClipRect(CPB_Rect* r) override;
  void SetClipRect(CPB_Rect r) override;
  CPB_Rect GetClipRect() override;

  // Kind 0: colour bucket, 1: z buffer, 2: clip rectangle, 3: procedures.
  // Returns the colour bucket's depth.
  int UpdateScanners(unsigned int which) override;
  CPB_LineScanner* GetScannerLines() override;

  void SetLineBias(float bias) override;
  float GetLineBias() override;

  CPB_Offscreen* GetInternalOffscreen() override;
  int32_t* GetInternalZBuffer() override;

  int GetRenderMode() override;
  // Stores the mode (the decoder table chooses by it).
  void SetRenderMode(int mode) override;
  unsigned char ZClipped() override;
  void SetZClipped(unsigned char on) override;
  // Records the decoder offset; the decoders take the context's arrays.
  void UpdateDecoders(CPB_Point3d offset, unsigned int kind) override;

  float GetNearPlane() override;
  float GetFarPlane() override;
  // Never below 0.002.
  void SetNearPlane(float n) override;
  void SetFarPlane(float f) override;
  float GetClipZ() override;
  void Project(CPB_Point3d* in, CPB_Point3d* out) override;
  void ProjectTranslate(CPB_Point3d* in, float dx, float dy, CPB_Point3d* out) override;
  // The 3 x 4 form: perspective takes the view-space z as the depth W.
  unsigned char TransformVertices(const CPB_Matrix3d& m, CPB_Point3d scale, CPB_Point3d translate,
                                  unsigned char shared) override;
  // Sixteen floats, four rows of four (column 3 the perspective depth W):
  // fills the view-space and projected arrays, resets the light marks and
  // chooses near-plane clipping when a vertex lies in front of the clip
  // depth. False when the working arrays cannot be had.
  unsigned char TransformVertices(float* f, CPB_Point3d scale, CPB_Point3d translate,
                                  unsigned char shared) override;
  CPB_Point3d* TransformedVertices() override;
  CPB_Point3d* ProjectedVertices() override;
  unsigned char GetOrthographic() override;
  void SetOrthographic(unsigned char on) override;
  void TransformView(CPB_Matrix3d* m, unsigned char negate) override;
  void TransformView(float* f, unsigned char negate) override;
  void SetVPScale(CPB_Point3d s) override;
  void SetVPTranslate(CPB_Point3d t) override;
  CPB_Point3d GetVPScale() override;
  CPB_Point3d GetVPTranslate() override;

  // Working arrays for the counts plus four spare entries each; on failure
  // no working pointer is left naming storage that may have moved.
  unsigned char SetArraySpace(unsigned int vertices, unsigned int normals, unsigned int colors,
                              unsigned int texCoords) override;
  void GetCachedArray(CPB_CacheBuffer** slot) override;
  void SetCachedArray(CPB_CacheBuffer* buffer) override;
  void FreeCachedArray(CPB_CacheBuffer** slot) override;
  void SetVerticesArray(CPB_Point3d* v, unsigned int stride, unsigned int count) override;
  void SetNormalsArray(CPB_Point3d* n, unsigned int stride, unsigned int count) override;
  void SetViewDirection(CPB_Point3d v) override;
  // Colours are always packed records (stride 3).
  void SetColorsArray(CPB_Point3d* c, unsigned int stride, unsigned int count) override;
  void SetTextureCoordsArray(CPB_Point2d* t, unsigned int stride, unsigned int count) override;
  void SetTextureScale(CPB_Point2d s) override;
  void SetTextureTranslate(CPB_Point2d t) override;
  unsigned int GetVertexCount() override;
  CPB_Point3d* GetViewDirection() override;
  void GetInternalCacheBuffer(CPB_CacheBuffer& buffer) override;
  CPB_Point3d* OriginalVertices() override;

  // True when no vertex lies in front of the clip depth.
  unsigned char MatrixTransform(float* f, const CPB_Point3d& scale, const CPB_Point3d& translate,
                                CPB_Point3d* input, CPB_Point3d* transformed, CPB_Point3d* projected, float* marks,
                                unsigned int count, unsigned char shared);
  // Eye point in the object's own space, once per transformation.
  void ComputeOrigin();
  // Row lengths (matrix form) or column lengths (float form) divided out;
  // returns whether the scale is not uniform.
  unsigned char PB_NormalizeMatrix(CPB_Matrix3d* src, CPB_Matrix3d* dst);
  unsigned char PB_NormalizeMatrix(float* src, float* dst);

  void SetDrawFlags(uint32_t flags) override;
  uint32_t GetDrawFlags() override;
  void SetDrawFlag(uint32_t flag, unsigned char on) override;
  unsigned char GetDrawFlag(uint32_t flag) override;
  // Opacity 0..1: the scanners' alpha is trunc(opacity x 256).
  void SetOpacity(float opacity) override;
  float GetAlpha() override;
  void SetZBufferActive(unsigned char on) override;
  unsigned char GetZBufferActive() override;
  void SetBackFaceDirection(unsigned char direction) override;
  void SetBackFaceCulling(unsigned char on) override;
  void SetDiffuseColor(CPB_Point3d c) override;

  // Meshes reaching in front of the clip depth are cut there.
  void RenderPolygon(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderTriangles(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderQuads(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderTriStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderQuadStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderTriFan(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  // Vertices as points; null indices: 0 .. count-1.
  void RenderPointCloud(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  // A polyline through the indices, or segments (0,1), (2,3), ...
  void RenderLineStrip(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;
  void RenderLines(const unsigned int* indices, unsigned int count, CPB_Point3d* color) override;

  // A screen line through the line scanner with opacity `alpha` (0..256,
  // 256 opaque); the opacity stays set.
  void RenderLine(float x0, float y0, float x1, float y1, CPB_Point3d* color, float alpha) override;
  void RenderLine(float x0, float y0, float x1, float y1, unsigned int color, float alpha) override;
  void SetAntiAlias(unsigned char on) override;
  unsigned char GetAntiAlias() override;

  // The decoder of the current render mode (its clipping twin while the
  // mesh reaches in front of the clip depth); null when the mode has none
  // here.
  Decoder_Base* CurrentDecoder();
  // Chooses every scanner's span procedure again (with a valid bucket).
  void UpdateScannerProcs();
  // The eight polygon scanners: flat, Gouraud, intensity, sketch,
  // RGB-texture, texture, environment, pick.
  std::array<CPB_Scanner*, 8> PolygonScanners();

  // Picking (render modes 9 and 13 draw nothing: polygons append records,
  // or keep two depths per pixel of a shadow pass).
  void SetPickID(unsigned long long id) override;
  unsigned long long GetPickID() override;
  void ClearPickArray() override;
  unsigned int GetPickCount() override;
  // The record list (positional records when render hint 16 is set), sorted
  // by ascending depth when `sort`; null when empty. Records are
  // CPB_ScannerPick::sZID or sZIDXY.
  void* GetPickArray(unsigned char sort) override;

  // Lights and material.
  unsigned char SetLightCount(unsigned int n) override;
  void DefaultLight(unsigned int index) override;
  void SetLightType(unsigned int index, unsigned int type) override;
  void SetLightActive(unsigned int index, unsigned char on) override;
  void SetLightDirection(unsigned int index, CPB_Point3d const& d) override;
  void SetLightDiffuse(unsigned int index, CPB_Point3d const& c) override;
  void SetLightSpecular(unsigned int index, CPB_Point3d const& c) override;
  void SetLightPosition(unsigned int index, CPB_Point3d const& p) override;
  // Brings the lights into the space of the vertices (rows divided by
  // their lengths first).
  void TransformLights(CPB_Matrix3d* m) override;
  void SetAmbientLight(CPB_Point3d c) override;
  void SetAmbientColor(CPB_Point3d c) override;
  void SetEmissiveColor(CPB_Point3d c) override;
  void SetSpecularColor(CPB_Point3d c) override;
  void SetSpecularParams(float exponent, float strength) override;
  void SetTwoSidedLighting(unsigned char on) override;
  void SetLightAttenuation(unsigned int index, unsigned int kind) override;
  // Full light up to `min`, none from `max`.
  void SetLightMinMax(unsigned int index, float min, float max) override;
  // Spot cone: no light below cosine `start`, full light from `end`.
  void SetLightRange(unsigned int index, float start, float end) override;
  // The 4 x 4 float form (no 8.8 copies).
  void TransformLights(float* f) override;
  // 0 strict (relit per call colour), 1 once per normal, 2 none, 3 always,
  // 4 nothing at all; values above 4 act as 3.
  void SetLightCache(unsigned int mode) override;
  unsigned int GetLightCache() override;
  // Marks every vertex as not lit.
  void ClearLightCache() override;
  unsigned char GetTwoSidedLighting() override;
  void GetSpecularParams(float& exponent, float& strength) override;
  CPB_Point3d& GetAmbientLight() override;
  CPB_Point3d& GetAmbientColor() override;
  CPB_Point3d& GetEmissiveColor() override;
  CPB_Point3d& GetSpecularColor() override;
  // Fog: type 2 by depth range, others by amount.
  void SetFogType(unsigned int type) override;
  void SetFogEnabled(unsigned char on) override;
  unsigned char GetFogEnabled() override;
  // Channels above 255/256 are stored as 255/256.
  void SetFogColor(CPB_Point3d c) override;
  CPB_Point3d& GetFogColor() override;
  void SetFogScatter(CPB_Point3d c) override;
  CPB_Point3d& GetFogScatter() override;
  void SetFogAmount(float amount) override;
  float GetFogAmount() override;
  void SetFogRange(float start, float end) override;
  // Lit colour of vertex v with normal n and material colour c, clamped to
  // 5/256 .. 247/256, with fog mixed in when enabled.
  CPB_Point3d ColorLight(unsigned int v, CPB_Point3d n, CPB_Point3d const& c);
  void ColorLight(CPB_Point3d& result, unsigned int v, CPB_Point3d const* n, CPB_Point3d const* c);
  // Light intensity of a normal for the intensity modes (0.5: full diffuse
  // light), clamped to 2/256 .. 247/256.
  float ColorLight(unsigned int unused, CPB_Point3d const* n);
  // Lit 0x00RRGGBB pixel from an integer colour (no fog); 0 in mode 6.
  uint32_t ColorLight(unsigned int v, CPB_Point3d const* n, CPB_Color3d const* c);
  // Lights corner k (vertex v) of a polygon: from the normal at index n
  // into the lit colours at n. False when n or v lies outside the arrays.
  bool LightCorner(unsigned int v, unsigned int n, CPB_Point3d const& c);
  // Light intensity of normal n into the intensity array at n.
  bool LightIntensity(unsigned int n);
  // Whether n names a lit-colour / intensity entry.
  bool LitSlot(unsigned int n);
  // Emissive + ambient light x ambient colour.
  void ComputeBaseColor();

  // Textures and environment maps: colour textures (optionally with mip
  // levels kept in the texture manager by id), 8-bit bump maps made from
  // height images, and the environment map. Textures of no size or over
  // 32768 texels a side, and environment maps over 8192, are refused: the
  // channel is left empty.
  unsigned char TransformUV() override;
  // Sphere-map coordinates of every normal (reflection amount 0), or the
  // eye point and normalised view rotation the per-primitive reflection
  // coordinates need; false when the working arrays cannot be sized.
  unsigned char TransformEnv(CPB_Matrix3d* m) override;
  unsigned char TransformEnv(float* f) override;
  // Draws the light map's lit sphere into the context's own 256 x 256
  // image and binds it as the environment texture.
  unsigned char GenerateEnvMap() override;
  unsigned char HasEnvMap() override;
  CPB_PixelBucket* GetEnvMap() override;
  // Deletes the generated image and unbinds it where it is bound.
  void FreeEnvMap() override;
  CPB_PixelBucket* GetTexture() override;
  // False for a channel other than colour, bump and environment.
  unsigned char SetTexture(CPB_PixelBucket* bucket, unsigned long id, ETextureFlag flags, EChannel channel) override;
  // Binding by id alone is not provided: false.
  unsigned char SetTexture(unsigned long id, ETextureFlag flags, EChannel channel) override;
  unsigned long GetTextureID() override;
  unsigned char IsTextureResident(unsigned long id) override;
  unsigned char DeleteTexture(unsigned long id) override;
  unsigned char DeleteAllTextures() override;
  void SetTextureClamping(unsigned char on) override;
  unsigned char GetTextureClamping() override;
  void SetTextureFiltering(unsigned char on) override;
  unsigned char GetTextureFiltering() override;
  int PurgeTextures(unsigned int maxAge) override;

  // Hands the z translation to the scanners (lines get the line bias added).
  void UpdateZTranslate();

  // Render modes and their decoders: the plain and clipping decoder of a
  // mode (negative: the current one; null for modes drawn by nothing here),
  // and the one in use.
  Decoder_Base* GetDecoder(int mode) override;
  Decoder_Base* GetDecoderClipped(int mode) override;
  Decoder_Base* GetDecoderBase(int mode) override;
  // Lowers the render mode to what the bound arrays, texture and
  // environment map allow; always true.
  unsigned char ValidateSettings() override;
  void SetTextureMode();
  // Float hints: 8 reflection amount, 10 bump strength, 11 mip level
  // factor; the 2- and 3-float forms hold nothing.
  void SetRenderHintf(unsigned int hint, float value) override;
  float GetRenderHintf(unsigned int hint) override;
  void SetRenderHint2f(unsigned int hint, CPB_Point2d value) override;
  CPB_Point2d GetRenderHint2f(unsigned int hint) override;
  void SetRenderHint3f(unsigned int hint, CPB_Point3d value) override;
  CPB_Point3d GetRenderHint3f(unsigned int hint) override;
  void SetPerspectiveCorrect(unsigned char on) override;
  unsigned char GetPerspectiveCorrect() override;
  // A copy of the record (null empties it), handed on at the next bucket
  // refresh.
  void SetBlendSource(CPB_PixelBucket* bucket) override;
  // Index lists of the next primitive calls (null: the vertex indices).
  void SetNormalIndices(const unsigned int* indices) override;
  void SetTextureIndices(const unsigned int* indices) override;
  // Face normals of the next primitive list.
  void SetPolyNormals(CPB_Point3d* normals) override;
  // The primitive calls with normal and texture index lists.
  void RenderPolygon(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                     CPB_Point3d* color) override;
  void RenderTriangles(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                       CPB_Point3d* color) override;
  void RenderQuads(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                   CPB_Point3d* color) override;
  void RenderTriStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                      CPB_Point3d* color) override;
  void RenderQuadStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                       CPB_Point3d* color) override;
  void RenderTriFan(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                    CPB_Point3d* color) override;
  void RenderPointCloud(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                        CPB_Point3d* color) override;
  void RenderLineStrip(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                       CPB_Point3d* color) override;
  void RenderLines(const unsigned int* v, const unsigned int* n, const unsigned int* t, unsigned int count,
                   CPB_Point3d* color) override;
  // A screen point through the line scanner (alpha 0..256 stays set).
  void RenderPoint(float x, float y, CPB_Point3d* color, float alpha) override;
  void RenderPoint(float x, float y, unsigned int color, float alpha) override;
  // The shared texture table (counted reference).
  CPB_TextureManager* GetTextureManager() override;
  unsigned char AttachTextureManager(CPB_TextureManager* manager) override;
  void DetachTextureManager() override;

  // The 3 x 4 matrix as sixteen floats: orthographic with a fourth column
  // (0, 0, 0, 1); perspective with the depth column moved to W.
  void MatrixTo16(const CPB_Matrix3d& m, float* f);

  // Back-face bits: bit offset + t belongs to triangle t of the last list
  // drawn (set: culled).
  unsigned char SetBackFaceArrayOffset(unsigned int offset) override;
  unsigned int GetBackFaceArrayOffset() override;
  // Sizes the bits to offset + n and sets the new range to 1 with culling
  // on, 0 with it off.
  unsigned char ResetBackFaceArray(unsigned int n) override;
  SPB_BitArrayInfo* GetBackFaceArray() override;
  // The bits of a triangle list without drawing it.
  unsigned char BackFaceTriangles(unsigned int const* indices, unsigned int count) override;
  unsigned char GetBackFaceDirection() override;
  unsigned char GetBackFaceCulling() override;

  // Bounds and visibility.
  float ProjectZ(float z) override;
  // Screen bounds of the box a..b under a 4 x 4 (or 3 x 4) matrix, cut at
  // the clip depth; false (and six zeros) when it cannot be seen.
  unsigned char ProjectBBox(float* m, CPB_Point3d const& scale, CPB_Point3d const& translate, CPB_Point3d const& a,
                            CPB_Point3d const& b, CPB_Rect3d* out) override;
  unsigned char ProjectBBox(const CPB_Matrix3d& m, CPB_Point3d const& scale, CPB_Point3d const& translate,
                            CPB_Point3d const& a, CPB_Point3d const& b, CPB_Rect3d* out) override;
  // Whether anything stored in the rectangle lies behind depth z: 0 hidden,
  // 1 visible (or not tested), 2 no colour bucket. Rows are sampled every
  // 64, then every 32, ... down to every 2^level.
  int ZVisible(CPB_Rect* r, float z, unsigned char test, int level) override;

  // Shadow buffer: two depths per pixel, filled by the shadow pass.
  unsigned char AllocShadowBuffer() override;
  unsigned char ClearShadowBuffer() override;
  void FreeShadowBuffer() override;
  CPB_PixelBucket* GetShadowBucket() override;

  // Accumulation buffer: weighted sums of renderings (16 bits per channel).
  unsigned char AllocAccum() override;
  void FreeAccum() override;
  unsigned char ClearAccum() override;
  unsigned char Accum(float weight) override;
  // total 0: the sum of the weights accumulated.
  unsigned char AccumToColorBuffer(float total) override;
  // Sub-pixel jitter of pass i (indices beyond a table wrap) and its weight.
  CPB_Point3d GetBestOffset(int i) override;
  float GetBestWeight(int i) override;
  CPB_Point3d GetAccumOffset() override;
  void SetAccumOffset(CPB_Point3d const& o) override;
  void SetAccumType(unsigned int type) override;
  unsigned int GetAccumType() override;

  enum { kScannerGroups = 4 };

  int32_t mRefCount;
  int32_t mBlitOffset[2];
  uint32_t mClearCount;
  int32_t mRenderHint14;
  CPB_PixelBucket mBucket;   // all zero until a bucket is attached
  CPB_PixelBucket mZBucket;  // description of the attached z memory
  int32_t* mZBuffer;         // first row of the z memory; null when none
  int32_t mZTranslation;
  int32_t mLineZBias;
  CPB_Rect mClipRect;  // bucket pixels (x scaled by the port scale)
  CPB_Point3d mClearColor;
  const int32_t mZStep;
  const int32_t mZLimit;
  unsigned char mExplicitZClear;
  unsigned char mAlphaTableInvert;
  unsigned char mPickRecordsXY;
  CPB_Offscreen* mInternalOffscreen;  // owned
  int32_t* mInternalZBuffer;          // PB_PtrAlloc block, owned
  int32_t mClipArea;
  uint32_t mInternalZCapacity;
  float mLineBias;
  int32_t mRenderNesting;
  HostBitmapContext* mPlatformContext;
  int32_t mPlatformNesting;
  float mPortScale;
  CPB_CacheBuffer mCacheBuffer;   // the context's own vertex work arrays
  CPB_CacheBuffer* mActiveCache;  // the buffer in use

  // Vertex arrays, transformation and projection.
  uint8_t mZClipped;
  int32_t mRenderMode;
  int32_t mSoftware;
  CPB_Point3d mAccumOffset;
  uint32_t mVertexCount, mNormalCount, mColorCount, mTexCoordCount;
  uint32_t mVertexStride, mNormalStride, mColorStride, mTexCoordStride;
  CPB_Point3d* mInputVertices;
  CPB_Point3d* mInputNormals;
  CPB_Point3d* mInputColors;
  CPB_Point2d* mInputTexCoords;
  CPB_Point3d* mTransformed;
  CPB_Point3d* mProjected;
  CPB_Point3d* mLitColors;
  CPB_Point2d* mTextureUV;
  CPB_Point2d* mEnvUV;
  float* mLightMarks;
  CPB_Point3d mVPScale, mVPTranslate;
  float mNearPlane, mInvNearPlane, mFarPlane, mClipZ;
  uint8_t mOrthographic;
  CPB_Matrix3d mTransform;
  CPB_Point3d mInvTranslate, mInvScale;
  CPB_Point3d mEyePoint;
  uint8_t mOriginValid;
  CPB_Point3d mViewDirection;
  CPB_Point3d mDecoderOffset;
  float mAxisLength[3], mInvAxisLength[3];
  uint8_t mNonUniformScale;
  CPB_Point2d mTextureScale, mTextureTranslate;
  CPB_PixelBucket mTextureBucket;

  uint32_t mDrawFlags;
  float mOpacity;
  uint8_t mZBufferActive;
  uint8_t mAntiAlias;
  uint8_t mBackFaceDirection;
  uint8_t mDrawBackFaces;
  CPB_Point3d mDiffuseColor;

  const uint32_t* mTextureIndices;  // index lists of the current call
  const uint32_t* mNormalIndices;
  CPB_Array<CPB_Light3d> mLights;
  CPB_Point3d mAmbientLight, mSpecularColor, mEmissiveColor, mAmbientColor, mBaseColor;
  float mSpecularExponent, mSpecularStrength;
  uint8_t mTwoSidedLighting;
  uint32_t mLightCache;
  PB_LightProc mLightProc;
  PB_IntensityProc mIntensityProc;
  uint8_t mFogEnabled;
  CPB_Point3d mFogColor, mFogScatter;
  float mFogAmount, mFogStart, mFogRangeInv;
  uint32_t mFogType;
  CPB_MaterialList mMaterialList;

  CPB_Scanner mScannerFlat;
  CPB_ScannerGouraud mScannerGouraud;
  CPB_ScannerIntensity mScannerIntensity;
  CPB_ScannerSketch mScannerSketch;
  CPB_ScannerTextureRGB mScannerTextureRGB;
  CPB_ScannerTexture mScannerTexture;
  CPB_ScannerEnv mScannerEnv;
  DecoderF mDecoderF;
  DecoderG mDecoderG;
  DecoderI mDecoderI;
  DecoderS mDecoderS;
  DecoderW mDecoderW;
  DecoderT mDecoderT;
  DecoderE mDecoderE;
  DecoderET mDecoderET;
  DecoderFC mDecoderFC;
  DecoderGC mDecoderGC;
  DecoderIC mDecoderIC;
  DecoderSC mDecoderSC;
  DecoderWC mDecoderWC;
  DecoderTC mDecoderTC;
  DecoderEC mDecoderEC;
  DecoderETC mDecoderETC;
  DecoderP mDecoderP;
  DecoderPC mDecoderPC;
  CPB_ScannerPick mScannerPick;
  DecoderF mDecoderPick;
  DecoderFC mDecoderPickC;
  CPB_LineScanner mLineScanner;
  CPB_LineScannerEnv mLineScannerEnv;
  CPB_PixelBucket mBlendSource;
  float mBumpStrength;
  float mEnvAmount;
  CPB_LightMap mLightMap;
  CPB_Offscreen* mEnvMap;  // generated environment image, owned
  CPB_TextureManager* mTextureManager;  // counted reference
  CPB_PixelBucket* mTexture;            // &mTextureBucket while a colour texture is bound
  unsigned long mTextureID;
  CPB_MipMap* mTextureMipMap;  // levels of the bound colour texture, or null
  int32_t mTextureDepth;       // its bits per pixel; -1 none bound, -2 never bound
  CPB_MipMap* mBumpMipMap;     // the bound bump map, or null
  CPB_PixelBucket mBumpBucket; // its level 0
  CPB_PixelBucket* mEnvTexture;  // the caller's record of the bound environment map
  // Mip-maps made while no manager could keep them: the context frees them
  // when they are unbound.
  CPB_MipMap* mOwnedTextureMipMap;
  CPB_MipMap* mOwnedBumpMipMap;
  // The manager's count of destroyed mip-maps when this context last
  // looked (see DropTexturesFreedElsewhere).
  uint32_t mFreedMapsSeen;
  // Texture binding helpers: the colour and bump channels as the scanners
  // see them, and the release of every texture a manager holds.
  void BindColorTexture(CPB_PixelBucket* bucket, CPB_MipMap* map);
  // Unbinds a colour texture whose mip-map goes away, as binding no bucket
  // does: nothing bound has depth -1.
  void UnbindColorTexture();
  void ClearBump();
  void UseBump(CPB_MipMap* map);
  void FreeManagerTextures(CPB_TextureManager* manager);
  // Unbinds the colour and bump maps that another holder of the shared
  // manager has destroyed, so that they are never drawn with.
  void DropTexturesFreedElsewhere();
  void Touch(uint64_t id);
  int32_t mLineZOffset;  // z offset handed to the line scanners
  unsigned long long mPickID;
  CPB_BitArray mBackFaceBits;
  uint32_t mBackFaceOffset;
  SPB_BitArrayInfo mBackFaceInfo;
  struct SBBoxWork {
    CPB_Point3d corners[8], view[8], screen[8];
    float marks[8];
  } mBBoxWork;
  CPB_Array<int32_t> mShadow;
  CPB_PixelBucket* mShadowBucket;  // owned
  CPB_Array<int16_t> mAccum;
  CPB_Offscreen* mAccumOffscreen;  // owned
  float mAccumWeight;
  uint32_t mAccumType;

 private:
  static void EmptyBucket(CPB_PixelBucket& b);
};

// Environment coordinates of the listed vertices from the reflection of the
// eye ray about their normals (normal list null: the vertex indices), each
// vertex computed once per normal until the marks are cleared.
void LightEnvTriangles(CPB_Context3d* context, unsigned int const* vertexIndices, unsigned int const* normalIndices,
                       unsigned int count, float amount);

// Overwrites an 8-bit height image with bump texels: high nibble the
// vertical, low nibble the horizontal slope code ((neighbour - centre) / 4 x
// strength / 256 + 7, held to 0..15; 0x77 flat), mirrored top to bottom.
void BumpEmboss(CPB_PixelBucket* bucket, int strength);
