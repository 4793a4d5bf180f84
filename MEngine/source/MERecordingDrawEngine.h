#pragma once

#include <string>
#include <vector>

#include "FilteredNoise.h"
#include "MESceneDrawEngine.h"

// A draw engine back end without a graphics library: every platform hook
// keeps its call with its arguments, in order, as one line of text (for
// example "BeginPickObject 2"). It owns the draw options. The software
// engine derives from it and draws the geometry hooks itself; tests use it
// to check the order of calls.
class MERecordingDrawEngine : public MESceneDrawEngine {
 public:
  MERecordingDrawEngine() {}

  // Calls are kept only while this is set.
  bool fRecord = true;

  // Lines of the calls that start with prefix (all with an empty one).
  std::vector<std::string> Calls(const std::string& prefix = std::string()) const;
  // How many calls start with prefix.
  int Count(const std::string& prefix) const;
  void ClearCalls() { fCalls.clear(); }

  MESceneDrawOptions* DrawOptions() override { return &fOptions; }

  void PrepareView(MEScene*) override;
  void PrepareShaderFrame(MEScene*) override;
  void PrepareSimpleShaderFrame() override;
  void BeginNamedPass(BString* name) override;
  void EndNamedPass(BString* name) override;
  void ReloadTextures() override;
  int DrawForPicking(MEScene*) override;
  void DrawEditGroupPass(MEScene*, float (*)[4]) override;
  void ApplyLinePassStyle(MEMaterial*) override;
  void ApplyLineElementStyle(MEMaterial*) override;
  void ApplyPolygonStyle(MEMaterial*) override;
  void BindPolygonMaterial(MEMaterial*) override;
  void ApplyOutlineStyle(MEMaterial*, int) override;
  void BeginPlainPass() override;
  void BeginDropShadowPass() override;
  void EndDropShadowPass() override;
  void SetLineWidth(float) override;
  void DrawOutlineEdge(MEGeom*, MEEdge*) override;
  void BeginPickObject(int index) override;
  void EndPickObject() override;
  void SetDepthWrite(bool) override;
  void SetVertexArray(const VERTEX*, int count) override;
  void VertexColor(float, float, float) override;
  void SetNormalArray(const VERTEX*, int count) override;
  void SetColorArray(const VERTEX*, int count) override;
  void SetTexCoordArray(const void*, int count) override;
  void DrawQuadElements(int count, const unsigned* indices, const unsigned* polygons) override;
  void DrawTriangleElements(int count, const unsigned* indices, const unsigned* polygons) override;
  void BeginTexturedQuads() override;
  void BeginTexturedTriangles() override;
  void BeginPolygon() override;
  void EndTexturedQuads() override;
  void EndTexturedTriangles() override;
  void EndPolygon() override;
  void VertexNormal(float, float, float) override;
  void PolygonNormal(float, float, float) override;
  void Vertex(int index, float x, float y, float z) override;
  void DrawEditGroupObject(MEGeom*, MEMaterial*, MEMaterial*, MEScene*) override;
  void DrawCollisionObject(MEGeom*, MEMaterial*, MEMaterial*, MEObject*) override;
  void DrawEditGroupBackdrop(MEScene*) override;
  bool BindMaterialTextures(MEMaterial*) override;
  void PrepareGeometryDraw(MEScene*) override;
  void DrawTexturedTriangle(const unsigned* indices, int polygon, const float* u, const float* v) override;
  void DrawTexturedQuad(const unsigned* indices, int polygon, const float* u, const float* v) override;
  void DrawLinePolygon(int count, const void* vertexData, int polygon) override;
  void DrawPointPolygon(int count, const void* vertexData, int polygon) override;
  void BindGeometryBuffers(MEGeom*) override;
  void SetPolygonOffsetFill(bool) override;
  void CollectTransparentPolygons(MEGeom*, MEMaterial*, MEMaterial*, MEScene*) override;
  void CollectObjectTransparentPolygons(MEGeom*, MEMaterial*, MEMaterial*, MEScene*, int index) override;
  void DrawTransparentPolygons(MEMaterial*, MEScene*) override;
  void SortTransparentPolygons() override;

  // Hooks with a default in the base that the back end also records.
  void EnableClientArrays() override;
  void DisableClientArrays() override;
  void UseTangentArrays(void*, void*, int count) override;
  void DrawTarnlineSets(MEMaterial*, int count, const unsigned*, const unsigned*, int corners) override;
  void SetPolygonOffset(bool on, int factor, int units) override;
  void SetCullFace(bool on, bool back) override;
  void GetCullFace(bool& on, bool& back) override;
  void DrawPickedverts(MEScene*) override;
  void DrawBitMaps(MEScene*) override;
  void DrawWaterMark(MEScene*) override;
  void DrawCustomLines(MEScene*) override;
  void DrawCustomVerts(MEScene*) override;
  void DrawBackgroundPicture(MEScene*) override;
  void DrawOverlayPicture(MEScene*) override;
  void DrawBackgroundMovie(MEScene*) override;
  void PushAllAttrib() override;
  void PopAttrib() override;
  // Builds the preview noise volume into fNoiseSink; its texture name.
  int CreateNoiseTexture() override;
  int LoadTextureForShader(BString file, int& name) override;
  void UnbindTexture() override;
  void FreeTextures() override;
  void FreeTextureForShader(int name) override;
  void EnableMultitexture3D(int name, int unit) override;
  void DisableMultitexture3D() override;
  void EnableMultitexture2D(int name, int unit) override;
  void DisableMultitexture2D() override;
  void InitShaderEngine() override;
  void SetMultisampleOnOff(bool on) override;
  void EnableAOPrepShader() override;
  void EnableDPSMShader() override;

  MESceneDrawOptions fOptions;
  std::vector<std::string> fCalls;
  // Answers of the hooks that return something.
  int fPickAnswer = 0;
  bool fTexturesBound = false;
  // File name to texture name for LoadTextureForShader; unknown files give 0.
  std::vector<std::pair<std::string, int>> fTextureFiles;
  bool fCullOn = false;
  bool fCullBack = false;
  MERecordingNoiseSink fNoiseSink;

 protected:
  void Record(const std::string& line) {
    if (fRecord) fCalls.push_back(line);
  }
};
