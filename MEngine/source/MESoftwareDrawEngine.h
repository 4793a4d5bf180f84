#pragma once

#include <vector>

#include "MERecordingDrawEngine.h"

class CPB_Context3d;

// The preview draw engine without graphics hardware: geometry, lines,
// points, outline edges and picking go through the software 3D context into
// its attached pixel bucket; every other hook is kept by the recording back
// end. The frame matrix maps scene coordinates to pixel coordinates of the
// bucket (x right, y down, z the depth, growing away from the viewer). Polygons are flat in the bound
// material's diffuse colour, or Gouraud-shaded and lit by the scene's lights
// when the style is smooth; lines, points and outline edges are never lit.
// Preview shaders are not available and no texture is bound.
class MESoftwareDrawEngine : public MERecordingDrawEngine {
 public:
  // Not owned; the caller attaches a bucket and a z buffer to it. Calls are
  // not recorded (a long preview session would pile them up) until fRecord
  // is set.
  explicit MESoftwareDrawEngine(CPB_Context3d* context);

  int DrawScene(MEScene* scene, float (*matrix)[4]) override;
  // Picks through the scene's polygon and line sets; the records name each
  // object by its index in the scene's object list. The record count.
  int DrawForPicking(MEScene* scene) override;
  void BeginPickObject(int index) override;
  void EndPickObject() override;

  void PrepareView(MEScene* scene) override;
  void ApplyLinePassStyle(MEMaterial* m) override;
  void ApplyLineElementStyle(MEMaterial* m) override;
  void ApplyPolygonStyle(MEMaterial* m) override;
  void ApplyOutlineStyle(MEMaterial* m, int kind) override;
  void BindPolygonMaterial(MEMaterial* m) override;
  bool BindMaterialTextures(MEMaterial* m) override;
  void SetDepthWrite(bool on) override;
  void SetCullFace(bool on, bool back) override;
  void SetPolygonOffset(bool on, int factor, int units) override;

  void SetVertexArray(const VERTEX* v, int count) override;
  void SetNormalArray(const VERTEX* n, int count) override;
  void SetColorArray(const VERTEX* c, int count) override;
  void PrepareGeometryDraw(MEScene* scene) override;
  void DrawQuadElements(int count, const unsigned* indices, const unsigned* polygons) override;
  void DrawTriangleElements(int count, const unsigned* indices, const unsigned* polygons) override;
  void DrawTexturedTriangle(const unsigned* indices, int polygon, const float* u, const float* v) override;
  void DrawTexturedQuad(const unsigned* indices, int polygon, const float* u, const float* v) override;
  void BeginPolygon() override;
  void Vertex(int index, float x, float y, float z) override;
  void EndPolygon() override;
  void DrawLinePolygon(int count, const void* vertexData, int polygon) override;
  void DrawPointPolygon(int count, const void* vertexData, int polygon) override;
  void DrawOutlineEdge(MEGeom* geom, MEEdge* edge) override;

  CPB_Context3d* fContext;
  // The frame's matrix as sixteen floats, rows first.
  float fMatrix[16];
  // Colours of the bound material and of the line styles (0 to 1).
  float fDiffuse[3];
  float fLineColour[3];
  bool fSmooth;
  bool fPicking;
  bool fHaveVertices;

 private:
  void DrawIndexed(const unsigned* indices, unsigned count, int corners);
  // Hands the context the normals last handed over, or none (on false):
  // lines and points are drawn unlit in their colours, and the context
  // lights whatever has normals.
  void HandNormalsToContext(bool on);
  void SetRenderModeForStyle();
  std::vector<unsigned> fPolygon;
  const VERTEX* fNormals = nullptr;
  int fNormalCount = 0;
};
