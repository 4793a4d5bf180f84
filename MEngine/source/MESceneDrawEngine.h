#pragma once

#include <cstdint>

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"
#include "BSubject.h"
#include "BVertex.h"
#include "CPB_Rect.h"

class CPB_Offscreen;
class MEGeom;
class MELight;
class MEMaterial;
class MEObject;
class MEScene;
class MEShaderEngine;
struct MEEdge;

// The draw options that the scene model, the geometry code and the shader
// compiler consult. The platform's draw engine owns the record and hands it
// out through MESceneDrawEngine::DrawOptions(). Fields without a comment are
// the platform's own.
struct MESceneDrawOptions {
  MESceneDrawOptions() { SetDefaults(); }
  void SetDefaults();

  // The polygon, line and line-element passes run only when set.
  bool fDrawGeometry;
  bool fSwitch1;
  bool fSwitch2;
  bool fSwitch3;
  float fValue1;
  float fValue2;
  // Line width of subdivision cages.
  float fCageLineWidth;
  float fValue4;
  float fValue5;
  bool fSwitch4;
  bool fSwitch5;
  // Preview shaders may be used at all.
  bool fPreviewShaders;
  // The compiler checks a material's inputs before building a shader.
  bool fNeededShadersOnly;
  // 1: transparent polygons are collected with their object's index, sorted
  // and drawn after the pass; otherwise each geometry's are handed over.
  int fTransparencyMode;
  // Preview shaders are wanted for untextured materials too.
  bool fShadersForUntextured;
  // Shaders are prepared with the scene and built for every supported
  // material.
  bool fFullShaders;
  // UpdateBoundingBoxes computes the scene box.
  bool fSceneBounds;
  bool fSwitch6;
  float fValue6;
  int fCount1;
  float fValue7;
  bool fSwitch7;
  float fValues8[4];
  bool fSwitch8;
  // The compiler passes fShaderValue to its compile operation.
  bool fShaderValueSwitch;
  // Back faces are drawn: the display modes then stop culling them.
  bool fShowBackfaces;
  bool fSwitch9;
  // Named pass run around the frame when shaders are available.
  BString fShaderPassName;
  float fValue9;
  int fCount2;
  // Edge lines are drawn along triangle and quad sets.
  bool fTarnlines;
  // Edge lines are drawn over welded normals.
  bool fTarnlinesWelded;
  float fShaderValue;
};

// Host values the preview reads while it draws; the record and what its
// pointers point at are the host's. A null pointer reads as off (or 0).
struct MEPreviewSwitches {
  const bool* fIsolation = nullptr;
  const int* fIsolationMode = nullptr;
  const bool* fDarkLines = nullptr;
  const bool* fCollisionA = nullptr;
  const bool* fCollisionB = nullptr;

  bool Isolation() const { return fIsolation && *fIsolation; }
  int IsolationMode() const { return fIsolationMode ? *fIsolationMode : 0; }
  bool DarkLines() const { return fDarkLines && *fDarkLines; }
  bool Collision() const { return fCollisionA && *fCollisionA && fCollisionB && *fCollisionB; }
};

// One transparent polygon held back for sorting; filled by the platform.
struct METransPolyRec {
  MEGeom* geom;
  int polygon;
  int object;
  float depth;
};

enum LightInfoType { kLightInfoPosition = 0, kLightInfoDirection = 1, kLightInfoColor = 2 };

// The preview draw engine of a scene. This class decides what is drawn in
// which pass and state, with which material and style, which polygons wait
// for the transparency pass, which edges form outlines and how sorted element
// sets are handed over; a platform subclass implements the pure hooks that
// reach the graphics library and owns the draw options.
class MESceneDrawEngine : public BSubject, public BDependentProvider {
 public:
  // Passes.
  enum { kPassPolygons = 0, kPassLines = 1, kPassLineElements = 2, kPassOutlines = 3 };
  // Sub-states of the polygon passes.
  enum {
    kStateOpaque = 0,
    kStateTransparent = 1,
    kStatePicking = 2,
    kStateBeforeShadow = 3,
    kStateAfterShadow = 4,
    kStateShadow5 = 5,
    kStateDPSM = 6,
    kStateAOPrep = 7,
    kStateLast = 8
  };

  MESceneDrawEngine();
  ~MESceneDrawEngine() override;
  MESceneDrawEngine(const MESceneDrawEngine&) = delete;
  MESceneDrawEngine& operator=(const MESceneDrawEngine&) = delete;

  // Forgets the observed provider when it is the one going.
  void DeletingProvider(BDependentProvider* p) override;

  // ---- frame ----
  // One frame of scene seen through matrix: -1 for a null scene or a locked
  // out thread, the pick hook's answer for a pick frame, else 0.
  virtual int DrawScene(MEScene* scene, float (*matrix)[4]);
  // One polygon pass for the present state.
  virtual void DrawScenePolys(MEScene* scene);
  virtual void DrawSortedElements(MEGeom* geom, MEMaterial* object, MEMaterial* sceneMaterial, MEScene* scene);
  virtual void DrawSortedLines(MEGeom* geom, MEMaterial* object, MEMaterial* sceneMaterial, MEScene* scene);
  // The scene box from the shadow-casting visible objects (±100 when none),
  // and the "GROUND" object.
  void UpdateBoundingBoxes();

  // ---- answers ----
  // Whether the shader engine has a shader for the layer and the style
  // material is smooth and filled (neither toon nor outline).
  bool WantsShaderForMaterial(MEMaterial* object, MEMaterial* polygonMaterial, long layer);
  // Edge lines along the sets of the opaque polygon pass.
  bool DoTarnlines();
  bool TarnlinesWelded() { return DrawOptions()->fTarnlinesWelded; }
  void SetTarnlinesWelded(bool on) { DrawOptions()->fTarnlinesWelded = on; }
  // Toon texture coordinates (0.5, n.L clamped to [0.02, 0.98]) of count
  // normals, L the intensity-weighted sum of the scene's lights that are on;
  // the block is the engine's, reused by the next call. Null on failure.
  float* GenerateToonUVS(VERTEX* normals, int count);
  void DeletePastedImage();
  void DeleteOverlayImage();

  // ---- hooks with a default ----
  virtual void PrintPolyVerts(MEGeom*, int) {}
  virtual void LightRemoved(MELight*) {}
  virtual void PreliteAxis(int) {}
  virtual void EnableClientArrays() {}
  virtual void DisableClientArrays() {}
  virtual void UseTangentArrays(void*, void*, int) {}
  virtual void DrawTarnlineSets(MEMaterial*, int, const unsigned*, const unsigned*, int) {}
  virtual void SetPolygonOffset(bool, int, int) {}
  virtual void SetCullFace(bool, bool) {}
  virtual void GetCullFace(bool& on, bool& back) {
    on = false;
    back = false;
  }
  virtual void DrawPickedverts(MEScene*) {}
  virtual void DrawBitMaps(MEScene*) {}
  virtual void DrawWaterMark(MEScene*) {}
  virtual void DrawCustomLines(MEScene*) {}
  virtual void DrawCustomVerts(MEScene*) {}
  virtual void DrawBackgroundPicture(MEScene*) {}
  virtual void DrawOverlayPicture(MEScene*) {}
  virtual void DrawBackgroundMovie(MEScene*) {}
  virtual void UpdateHWLightShadowInfo(int, void*) {}
  virtual int GetHWLightInfo(int, LightInfoType, float*) { return 0; }
  virtual bool CanDoRealtimeShadows() { return false; }
  virtual bool HardwareShadowEnabled() { return false; }
  virtual void PushAllAttrib() {}
  virtual void PopAttrib() {}
  virtual void SetLightingOn(bool) {}
  // Texture name of the preview's 3D noise texture; 0 when none.
  virtual int CreateNoiseTexture() { return 0; }
  // Texture name of a file for a shader, also stored in name; 0 when none.
  virtual int LoadTextureForShader(BString, int& name) {
    name = 0;
    return 0;
  }
  virtual void UnbindTexture() {}
  virtual void FreeTextures() {}
  virtual void FreeTextureForShader(int) {}
  virtual void EnableMultitexture3D(int, int) {}
  virtual void DisableMultitexture3D() {}
  virtual void EnableMultitexture2D(int, int) {}
  virtual void DisableMultitexture2D() {}
  virtual bool WantsAnotherRedraw() { return false; }
  virtual bool ShaderRecompiled() { return fShaderRecompiled; }
  virtual void SetShaderRecompiled(bool on) { fShaderRecompiled = on; }
  virtual void InitShaderEngine() {}
  virtual bool LoadShaderExtensions() { return false; }
  virtual bool IsLightEnabled(long) { return false; }
  virtual void SetMultisampleOnOff(bool) {}
  virtual void EnableAOPrepShader() {}
  virtual void EnableDPSMShader() {}

  // ---- platform hooks ----
  virtual void PrepareView(MEScene*) = 0;
  virtual void PrepareShaderFrame(MEScene*) = 0;
  virtual void PrepareSimpleShaderFrame() = 0;
  virtual void BeginNamedPass(BString*) = 0;
  virtual void EndNamedPass(BString*) = 0;
  // Called by the host's texture reload, not by this class.
  virtual void ReloadTextures() = 0;
  virtual int DrawForPicking(MEScene*) = 0;
  virtual void DrawEditGroupPass(MEScene*, float (*)[4]) = 0;
  virtual void ApplyLinePassStyle(MEMaterial*) = 0;
  virtual void ApplyLineElementStyle(MEMaterial*) = 0;
  virtual void ApplyPolygonStyle(MEMaterial*) = 0;
  virtual void BindPolygonMaterial(MEMaterial*) = 0;
  virtual void ApplyOutlineStyle(MEMaterial*, int) = 0;
  virtual void BeginPlainPass() = 0;
  virtual void BeginDropShadowPass() = 0;
  virtual void EndDropShadowPass() = 0;
  // Never null.
  virtual MESceneDrawOptions* DrawOptions() = 0;
  virtual void SetLineWidth(float) = 0;
  virtual void DrawOutlineEdge(MEGeom*, MEEdge*) = 0;
  virtual void BeginPickObject(int index) = 0;
  virtual void EndPickObject() = 0;
  virtual void SetDepthWrite(bool) = 0;
  virtual void SetVertexArray(const VERTEX*, int count) = 0;
  virtual void VertexColor(float, float, float) = 0;
  virtual void SetNormalArray(const VERTEX*, int count) = 0;
  virtual void SetColorArray(const VERTEX*, int count) = 0;
  virtual void SetTexCoordArray(const void*, int count) = 0;
  virtual void DrawQuadElements(int count, const unsigned* indices, const unsigned* polygons) = 0;
  virtual void DrawTriangleElements(int count, const unsigned* indices, const unsigned* polygons) = 0;
  virtual void BeginTexturedQuads() = 0;
  virtual void BeginTexturedTriangles() = 0;
  virtual void BeginPolygon() = 0;
  virtual void EndTexturedQuads() = 0;
  virtual void EndTexturedTriangles() = 0;
  virtual void EndPolygon() = 0;
  virtual void VertexNormal(float, float, float) = 0;
  virtual void PolygonNormal(float, float, float) = 0;
  virtual void Vertex(int index, float x, float y, float z) = 0;
  virtual void DrawEditGroupObject(MEGeom*, MEMaterial* object, MEMaterial* sceneMaterial, MEScene*) = 0;
  virtual void DrawCollisionObject(MEGeom*, MEMaterial* object, MEMaterial* sceneMaterial, MEObject*) = 0;
  virtual void DrawEditGroupBackdrop(MEScene*) = 0;
  virtual bool BindMaterialTextures(MEMaterial*) = 0;
  virtual void PrepareGeometryDraw(MEScene*) = 0;
  // u and v are null when the polygon has no texture coordinates.
  virtual void DrawTexturedTriangle(const unsigned* indices, int polygon, const float* u, const float* v) = 0;
  virtual void DrawTexturedQuad(const unsigned* indices, int polygon, const float* u, const float* v) = 0;
  // vertexData: the polygon's corner vertex indices (count of them).
  virtual void DrawLinePolygon(int count, const void* vertexData, int polygon) = 0;
  virtual void DrawPointPolygon(int count, const void* vertexData, int polygon) = 0;
  virtual void BindGeometryBuffers(MEGeom*) = 0;
  virtual void SetPolygonOffsetFill(bool) = 0;
  virtual void CollectTransparentPolygons(MEGeom*, MEMaterial* object, MEMaterial* sceneMaterial, MEScene*) = 0;
  virtual void CollectObjectTransparentPolygons(MEGeom*, MEMaterial* object, MEMaterial* sceneMaterial,
                                                MEScene*, int index) = 0;
  virtual void DrawTransparentPolygons(MEMaterial* sceneMaterial, MEScene*) = 0;
  virtual void SortTransparentPolygons() = 0;

  // ---- fields ----
  int64_t fReserved[2];
  // Preview shaders may be used (set by the platform when it can run them).
  bool fShadersEnabled;
  bool fReservedByte;
  int32_t fReservedWord;
  // The next frame frees every texture and compiled shader first.
  bool fTextureFlushRequest;
  MEMaterial* fCurrentPolygonMaterial;
  MEScene* fCurrentScene;
  // Owned: made with new by the host, deleted with the engine.
  MEPreviewSwitches* fPreviewSwitches;
  int fPass;
  MEGeom* fCurrentGeom;
  // True for the opaque pass and the pass after the drop shadow.
  bool fTwoPassMarker;
  bool fReservedByte2;
  bool fTransparentDepthWrite;
  BString fShaderPassName;
  bool fImmediateMode;
  bool fNoNormals;
  bool fEditGroupPassAllowed;
  bool fEditGroupPassSwitch;
  bool fShadersDespiteSceneFlag;
  bool fShaderRecompiled;
  // Owned; the second and third go only through their delete operations.
  CPB_Offscreen* fImage;
  CPB_Offscreen* fPastedImage;
  CPB_Offscreen* fOverlayImage;
  // GenerateToonUVS's output: two floats per normal.
  float* fToonUVs;
  int32_t fToonUVCount;
  BArray<METransPolyRec> fTransparentPolys;
  BDependentProvider* fObservedProvider;
  int64_t fReservedWord2;
  // Set by the platform; not owned.
  MEShaderEngine* fShaderEngine;
  bool fShaderEngineNeedsInit;
  int fLastRenderType;
  int fState;

 protected:
  bool ShadersActive() const;
  bool InShadowStates() const { return fState >= kStateBeforeShadow && fState <= kStateDPSM; }
  // Hands the geometry's normals (or none) and tangents (when wanted and
  // complete) to the platform.
  void HandOverNormals(MEGeom* geom, int count, bool tangents);
  void DrawObjectGeom(MEObject* object, MEGeom* geom, MEMaterial* sceneMaterial, MEScene* scene, bool lines);
  void DrawSetElements(MEGeom* geom, int kind, int first, int count, MEMaterial* material, bool textured,
                       int vertexCount);
  void DrawOutlines(MEScene* scene);

 private:
  // When a walk over the drawn objects clears their changed flag: never, only
  // once the object was drawn, or whether or not it prepared.
  enum class ChangedClear { kNever, kAfterDraw, kAlways };
  // Walks the visible objects that `admit` lets through, brackets each with
  // PrepareForDrawing/EndDrawing and calls `step(object, index)` on those that
  // prepared; an object that fails to prepare is ended and skipped.
  template <class Admit, class Step>
  void ForEachDrawnObject(MEScene* scene, ChangedClear clear, Admit admit, Step step);
};

// Fits the aspect of frame into area, centred.
void ComputeInset(const CPB_Rect& area, const CPB_Rect& frame, CPB_Rect& out);
