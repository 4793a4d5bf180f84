#include "MESoftwareDrawEngine.h"

#include <cstring>

#include "CPB_Context3d.h"
#include "MEEdgeList.h"
#include "MELight.h"
#include "MEMaterial.h"
#include "MEScene.h"

namespace {

CPB_Point3d Point(const float c[3]) { return CPB_Point3d{c[0], c[1], c[2]}; }

void Copy(float out[3], const MEMaterialColor4& c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
}

}  // namespace

MESoftwareDrawEngine::MESoftwareDrawEngine(CPB_Context3d* context)
    : fContext(context),
      fMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
      fDiffuse{0.5f, 0.5f, 0.5f},
      fLineColour{1, 1, 1},
      fSmooth(false),
      fPicking(false),
      fHaveVertices(false) {
  fRecord = false;
}

int MESoftwareDrawEngine::DrawScene(MEScene* scene, float (*matrix)[4]) {
  if (matrix) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) fMatrix[4 * r + c] = matrix[r][c];
  }
  return MERecordingDrawEngine::DrawScene(scene, matrix);
}

void MESoftwareDrawEngine::PrepareView(MEScene* scene) {
  MERecordingDrawEngine::PrepareView(scene);
  if (!fContext) return;
  fContext->ClearColorAndZ(nullptr);
  // The scene's lights that are on, else one default light.
  unsigned count = 0;
  for (long i = 0; scene && i < scene->NumLights(); ++i) {
    const MELight* l = scene->Light(i);
    if (l && (l->fFlags & MELight::kOn)) ++count;
  }
  fContext->SetLightCount(count ? count : 1);
  fContext->DefaultLight(0);
  unsigned at = 0;
  for (long i = 0; scene && i < scene->NumLights(); ++i) {
    MELight* l = scene->Light(i);
    if (!l || !(l->fFlags & MELight::kOn)) continue;
    fContext->DefaultLight(at);
    // As for the toon coordinates, a light's direction points towards it.
    const VERTEX d = l->GetDirection();
    fContext->SetLightDirection(at, CPB_Point3d{d.x, d.y, d.z});
    const float k = l->fColor.a;
    fContext->SetLightDiffuse(at, CPB_Point3d{l->fColor.r * k, l->fColor.g * k, l->fColor.b * k});
    ++at;
  }
  // Lights, normals and the viewer share the scene's space.
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  fContext->TransformLights(identity);
  fContext->TransformView(identity, 0);
  // Every corner is lit afresh: the context's lit-colour slots are shared
  // by all meshes, so a cached answer could be another mesh's. (The "none"
  // mode would not light at all.)
  fContext->SetLightCache(IPB_Context3d::eLightCacheAlways);
}

void MESoftwareDrawEngine::SetRenderModeForStyle() {
  if (!fContext || fPicking) return;
  fContext->SetRenderMode(fSmooth ? IPB_Context3d::eRenderGouraud : IPB_Context3d::eRenderFlat);
}

void MESoftwareDrawEngine::ApplyPolygonStyle(MEMaterial* m) {
  MERecordingDrawEngine::ApplyPolygonStyle(m);
  if (!m) return;
  fSmooth = (m->fFlags & MEMaterial::kSmooth) != 0;
  SetRenderModeForStyle();
  if (fPicking) return;
  // The culling state the scene engine reads before a geometry's sets and
  // puts back after each: the style's, not what was last set by hand.
  fCullOn = (m->fFlags & MEMaterial::kCullBackfaces) != 0;
  fCullBack = true;
  if (fContext) fContext->SetBackFaceCulling(fCullOn ? 1 : 0);
}

void MESoftwareDrawEngine::ApplyLinePassStyle(MEMaterial* m) {
  MERecordingDrawEngine::ApplyLinePassStyle(m);
  if (m) Copy(fLineColour, m->fLineColor);
}

void MESoftwareDrawEngine::ApplyLineElementStyle(MEMaterial* m) {
  MERecordingDrawEngine::ApplyLineElementStyle(m);
  if (m) Copy(fLineColour, m->fLineColor);
}

void MESoftwareDrawEngine::ApplyOutlineStyle(MEMaterial* m, int kind) {
  MERecordingDrawEngine::ApplyOutlineStyle(m, kind);
  if (m) Copy(fLineColour, m->fLineColor);
}

void MESoftwareDrawEngine::BindPolygonMaterial(MEMaterial* m) {
  MERecordingDrawEngine::BindPolygonMaterial(m);
  if (!m) return;
  Copy(fDiffuse, m->fKdColor);
  // Line and point elements take the colour of their own material.
  if (fPass == kPassLineElements) Copy(fLineColour, m->fKdColor);
  if (fContext) fContext->SetDiffuseColor(Point(fDiffuse));
}

bool MESoftwareDrawEngine::BindMaterialTextures(MEMaterial* m) {
  MERecordingDrawEngine::BindMaterialTextures(m);
  return false;
}

void MESoftwareDrawEngine::SetDepthWrite(bool on) {
  MERecordingDrawEngine::SetDepthWrite(on);
  if (!fContext) return;
  const uint32_t flags = fContext->GetDrawFlags();
  fContext->SetDrawFlags(on ? flags | IPB_Context3d::eDrawZWrite : flags & ~IPB_Context3d::eDrawZWrite);
}

void MESoftwareDrawEngine::SetCullFace(bool on, bool back) {
  MERecordingDrawEngine::SetCullFace(on, back);
  // Picking culls nothing.
  if (fContext && !fPicking) fContext->SetBackFaceCulling(on ? 1 : 0);
}

void MESoftwareDrawEngine::SetPolygonOffset(bool on, int factor, int units) {
  // The software context has no polygon offset: later layers of a material
  // draw at the depth of the first and win where the depth test lets them.
  MERecordingDrawEngine::SetPolygonOffset(on, factor, units);
}

void MESoftwareDrawEngine::SetVertexArray(const VERTEX* v, int count) {
  MERecordingDrawEngine::SetVertexArray(v, count);
  fHaveVertices = v && count > 0;
  if (fContext && fHaveVertices)
    fContext->SetVerticesArray(reinterpret_cast<CPB_Point3d*>(const_cast<VERTEX*>(v)), 3,
                               static_cast<unsigned>(count));
}

void MESoftwareDrawEngine::SetNormalArray(const VERTEX* n, int count) {
  MERecordingDrawEngine::SetNormalArray(n, count);
  // As with the colours: no normals clears the context's, which may belong
  // to a mesh that is gone by now.
  const bool have = n && count > 0;
  fNormals = have ? n : nullptr;
  fNormalCount = have ? count : 0;
  HandNormalsToContext(true);
}

void MESoftwareDrawEngine::HandNormalsToContext(bool on) {
  if (!fContext) return;
  const bool have = on && fNormals;
  fContext->SetNormalsArray(have ? reinterpret_cast<CPB_Point3d*>(const_cast<VERTEX*>(fNormals)) : nullptr, 3,
                            have ? static_cast<unsigned>(fNormalCount) : 0u);
}

void MESoftwareDrawEngine::SetColorArray(const VERTEX* c, int count) {
  MERecordingDrawEngine::SetColorArray(c, count);
  // A mesh without colours of its own clears the context's: it must not be
  // drawn in those of the mesh before it, which may be gone by now.
  const bool have = c && count > 0;
  if (fContext)
    fContext->SetColorsArray(have ? reinterpret_cast<CPB_Point3d*>(const_cast<VERTEX*>(c)) : nullptr, 3,
                             have ? static_cast<unsigned>(count) : 0u);
}

void MESoftwareDrawEngine::PrepareGeometryDraw(MEScene* scene) {
  MERecordingDrawEngine::PrepareGeometryDraw(scene);
  if (!fContext || !fHaveVertices) return;
  // Front faces wind counter-clockwise as seen in the scene; a matrix that
  // mirrors the picture (y pointing down, say) turns their winding on screen.
  const float* m = fMatrix;
  fContext->SetBackFaceDirection(m[0] * m[5] - m[1] * m[4] < 0.0f ? 0 : 1);
  if (!fContext->TransformVertices(fMatrix, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0)) fHaveVertices = false;
}

void MESoftwareDrawEngine::DrawIndexed(const unsigned* indices, unsigned count, int corners) {
  if (!fContext || !fHaveVertices || !indices || count == 0) return;
  CPB_Point3d colour = Point(fDiffuse);
  CPB_Point3d* c = fSmooth && !fPicking ? nullptr : &colour;
  if (corners == 4) {
    fContext->RenderQuads(indices, count, c);
  } else if (corners == 3) {
    fContext->RenderTriangles(indices, count, c);
  } else {
    fContext->RenderPolygon(indices, count, c);
  }
}

void MESoftwareDrawEngine::DrawQuadElements(int count, const unsigned* indices, const unsigned* polygons) {
  MERecordingDrawEngine::DrawQuadElements(count, indices, polygons);
  if (count > 0) DrawIndexed(indices, 4u * static_cast<unsigned>(count), 4);
}

void MESoftwareDrawEngine::DrawTriangleElements(int count, const unsigned* indices, const unsigned* polygons) {
  MERecordingDrawEngine::DrawTriangleElements(count, indices, polygons);
  if (count > 0) DrawIndexed(indices, 3u * static_cast<unsigned>(count), 3);
}

// No textures are bound: textured elements draw in the material's colour.
void MESoftwareDrawEngine::DrawTexturedTriangle(const unsigned* indices, int polygon, const float* u,
                                                const float* v) {
  MERecordingDrawEngine::DrawTexturedTriangle(indices, polygon, u, v);
  DrawIndexed(indices, 3, 3);
}

void MESoftwareDrawEngine::DrawTexturedQuad(const unsigned* indices, int polygon, const float* u, const float* v) {
  MERecordingDrawEngine::DrawTexturedQuad(indices, polygon, u, v);
  DrawIndexed(indices, 4, 4);
}

void MESoftwareDrawEngine::BeginPolygon() {
  MERecordingDrawEngine::BeginPolygon();
  fPolygon.clear();
}

void MESoftwareDrawEngine::Vertex(int index, float x, float y, float z) {
  MERecordingDrawEngine::Vertex(index, x, y, z);
  if (index >= 0) fPolygon.push_back(static_cast<unsigned>(index));
}

void MESoftwareDrawEngine::EndPolygon() {
  MERecordingDrawEngine::EndPolygon();
  if (fPolygon.size() >= 3) DrawIndexed(fPolygon.data(), static_cast<unsigned>(fPolygon.size()), 0);
  fPolygon.clear();
}

void MESoftwareDrawEngine::DrawLinePolygon(int count, const void* vertexData, int polygon) {
  MERecordingDrawEngine::DrawLinePolygon(count, vertexData, polygon);
  if (!fContext || !fHaveVertices || count < 2 || !vertexData) return;
  CPB_Point3d colour = Point(fLineColour);
  HandNormalsToContext(false);
  fContext->RenderLineStrip(static_cast<const unsigned*>(vertexData), static_cast<unsigned>(count), &colour);
  HandNormalsToContext(true);
}

void MESoftwareDrawEngine::DrawPointPolygon(int count, const void* vertexData, int polygon) {
  MERecordingDrawEngine::DrawPointPolygon(count, vertexData, polygon);
  if (!fContext || !fHaveVertices || count < 1 || !vertexData) return;
  CPB_Point3d colour = Point(fLineColour);
  HandNormalsToContext(false);
  fContext->RenderPointCloud(static_cast<const unsigned*>(vertexData), static_cast<unsigned>(count), &colour);
  HandNormalsToContext(true);
}

void MESoftwareDrawEngine::DrawOutlineEdge(MEGeom* geom, MEEdge* edge) {
  MERecordingDrawEngine::DrawOutlineEdge(geom, edge);
  if (!fContext || !fHaveVertices || !edge) return;
  const unsigned ends[2] = {edge->mV1, edge->mV2};
  CPB_Point3d colour = Point(fLineColour);
  HandNormalsToContext(false);
  fContext->RenderLines(ends, 2, &colour);
  HandNormalsToContext(true);
}

int MESoftwareDrawEngine::DrawForPicking(MEScene* scene) {
  MERecordingDrawEngine::DrawForPicking(scene);
  if (!fContext || !scene) return 0;
  const int mode = fContext->GetRenderMode();
  fContext->ClearZBuffer(nullptr);
  fContext->SetRenderHint(kPB_RenderHintPickXY, 1);
  fContext->ClearPickArray();
  fContext->SetRenderMode(IPB_Context3d::eRenderPick);
  fContext->SetBackFaceCulling(0);
  fPicking = true;
  const int state = fState;
  fState = kStatePicking;
  fPass = kPassPolygons;
  DrawScenePolys(scene);
  fState = state;
  fPicking = false;
  fContext->SetRenderMode(mode);
  return static_cast<int>(fContext->GetPickCount());
}

void MESoftwareDrawEngine::BeginPickObject(int index) {
  MERecordingDrawEngine::BeginPickObject(index);
  if (fContext) fContext->SetPickID(static_cast<unsigned long long>(index));
}

void MESoftwareDrawEngine::EndPickObject() { MERecordingDrawEngine::EndPickObject(); }
