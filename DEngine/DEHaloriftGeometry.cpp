// Posed props, body parts, figures and hair as path-tracer meshes: world
// positions in path-tracer units, triangles of the polygons, normals, texture
// coordinates, tangent frames, rest positions and the positions of the
// neighbouring frame for motion blur.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEHaloriftInterface.h"
#include "DEHaloriftTangents.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "scene/mesh.h"
#include "scene/object.h"

namespace {

// Element flag bits of deleted and hidden elements; the back-facing bit.
const unsigned long kDeletedOrHidden = 0x21;
const unsigned long kBackFacing = 0x02;
// Hair widths are kept in the scene's length unit of 1/10000 inch.
const float kHairWidthUnit = 0.000254f;

zav::float3 Scaled(const VERTEX& v) {
  return zav::make_float3(v.x * kSceneUnitScale, v.y * kSceneUnitScale, v.z * kSceneUnitScale);
}


// Where a mesh's polygons come from: the elements of geom, their corners in
// the mesh-engine numbering of me (crease-split vertices included) or, without
// me, the geometry's own corner list; n vertices.
struct PolygonSource {
  GEOM* geom = nullptr;
  MEGeom* me = nullptr;
  long n = 0;
  bool measurement = false;
  // In a figure's skin, the group bits (one entry a group word) of the body
  // parts kept out of the render and of those drawn: an element of a part
  // left out and of no part drawn is left out with it.
  std::vector<unsigned long> partsLeftOut, partsDrawn;

  bool LeftOut(const ELEMENT* el) const {
    bool out = false;
    for (size_t w = 0; w < partsLeftOut.size(); ++w) {
      if (el->groups[w] & partsDrawn[w]) return false;
      if (el->groups[w] & partsLeftOut[w]) out = true;
    }
    return out;
  }

  const long* Corners(const ELEMENT* el) const {
    if (me) {
      long* sets = me->Sets(true);
      const long count = me->mGeom ? me->mGeom->numbSets : 0;
      if (!sets || el->start < 0 || el->start + el->numbSets > count) return nullptr;
      return sets + el->start;
    }
    if (!geom->sets || el->start < 0 || el->start + el->numbSets > geom->numbSets) return nullptr;
    return geom->sets + el->start;
  }

  // The elements that become triangles, the same in every loop; an element
  // whose corners lie outside the vertices is left out too.
  const long* Converted(long j) const {
    const ELEMENT* el = geom->ElemAt(j);
    if (el->numbSets < 3 || (el->flags & kDeletedOrHidden) || el->type == GEOM_ELEM_LINE ||
        el->type == GEOM_ELEM_POINTS)
      return nullptr;
    if (measurement && (el->flags & kBackFacing)) return nullptr;
    if (!partsLeftOut.empty() && LeftOut(el)) return nullptr;
    const long* corners = Corners(el);
    if (!corners) return nullptr;
    for (long c = 0; c < el->numbSets; ++c)
      if (static_cast<uint32_t>(corners[c]) >= static_cast<unsigned long>(n)) return nullptr;
    return corners;
  }

  template <class F>
  void ForEachTriangle(F f) const {
    for (long j = 0; j < geom->numbElems; ++j) {
      const long* corners = Converted(j);
      if (!corners) continue;
      const ELEMENT* el = geom->ElemAt(j);
      for (long k = 1; k + 1 < el->numbSets; ++k) f(j, el, corners, k);
    }
  }

  long Vertex(const long* corners, long c) const { return static_cast<uint32_t>(corners[c]); }
};

void AddVertices(zav::Mesh* mesh, const PolygonSource& src, const VERTEX* P) {
  mesh->verts.reserve(static_cast<size_t>(src.n));
  for (long i = 0; i < src.n; ++i) mesh->verts.push_back(Scaled(P[src.me ? src.me->OrigVertIndex(static_cast<int>(i)) : i]));
}

// creased: the actor's creased normals of src.me's numbering, or null.
void AddNormals(zav::Mesh* mesh, const PolygonSource& src, EDGELIST* edges, const VERTEX* creased = nullptr) {
  const VERTEX* listNormals = creased ? creased : (edges ? edges->vnormals : nullptr);
  const VERTEX* meNormals = !edges && src.me ? src.me->VertNormals() : nullptr;
  if (!listNormals && !meNormals) return;
  zav::Attribute* attr = mesh->attributes.add(zav::STD_N);
  zav::float3* out = attr ? attr->data_float3() : nullptr;
  if (!out) return;
  // Creased normals hold one normal per vertex of the mesh engine's
  // numbering; with plain ones a vertex split off along a crease takes the
  // normal of the vertex it came from.
  const long held = listNormals ? MEM_NumbBlocks(listNormals) : 0;
  const bool everyVertex = listNormals && held >= src.n;
  const long own = everyVertex ? src.n : (edges ? static_cast<long>(edges->numbVerts) : src.n);
  for (long i = 0; i < src.n; ++i) {
    long k = i;
    if (listNormals && src.me && !everyVertex) k = src.me->OrigVertIndex(static_cast<int>(i));
    const VERTEX v = k >= 0 && k < own ? (listNormals ? listNormals[k] : meNormals[k]) : VERTEX{0, 1, 0};
    const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    out[i] = l2 > 0.0f ? zav::make_float3(v.x, v.y, v.z) : zav::make_float3(0.0f, 1.0f, 0.0f);
  }
}

void AddTriangles(zav::Mesh* mesh, const PolygonSource& src) {
  src.ForEachTriangle([&](long, const ELEMENT* el, const long* corners, long k) {
    mesh->add_triangle(static_cast<int>(src.Vertex(corners, 0)), static_cast<int>(src.Vertex(corners, k)),
                       static_cast<int>(src.Vertex(corners, k + 1)), el->material, true, el->numbSets == 4);
  });
}

// The texture coordinate of a texture corner, (0, 0) outside the record.
zav::float3 TexCorner(const GEOM_TEXTURE* t, long corner) {
  if (corner < 0 || corner >= t->numbTSets) return zav::make_float3(0, 0, 0);
  const long v = t->tsets[corner];
  if (v < 0 || v >= t->numbTVerts) return zav::make_float3(0, 0, 0);
  return zav::make_float3(t->tverts[v].u, t->tverts[v].v, 0.0f);
}

// Texture coordinates per triangle corner. With report set an element whose
// texture corners do not match its corners is reported once and gets dummy
// coordinates; figures report too (the same fault, the same remedy).
void AddTexCoords(zav::Mesh* mesh, const PolygonSource& src, const char* name) {
  const GEOM_TEXTURE* t = src.geom->texture;
  if (!t) return;
  zav::Attribute* attr = mesh->attributes.add(zav::STD_UV);
  zav::float3* out = attr ? attr->data_float3() : nullptr;
  if (!out) return;
  size_t f = 0;
  long reported = -1;
  src.ForEachTriangle([&](long j, const ELEMENT* el, const long*, long k) {
    const bool match = j < t->numbTRanges && t->tranges[j].count == el->numbSets && t->tranges[j].start >= 0;
    if (match) {
      const long start = t->tranges[j].start;
      out[f * 3] = TexCorner(t, start);
      out[f * 3 + 1] = TexCorner(t, start + k);
      out[f * 3 + 2] = TexCorner(t, start + k + 1);
    } else {
      if (reported != j) {
        printf("geometry/teture mismatch at element %ld in actor %s, using dummy uv coordinates\n", j, name);
        reported = j;
      }
      out[f * 3] = zav::make_float3(0, 0, 0);
      out[f * 3 + 1] = zav::make_float3(0, 1, 0);
      out[f * 3 + 2] = zav::make_float3(0, 0, 1);
    }
    ++f;
  });
}

void AddTangents(zav::Mesh* mesh, const PolygonSource& src, bool standardMethod, bool recompute) {
  zav::Attribute* tangent = mesh->attributes.add(zav::STD_TANGENT);
  zav::Attribute* sign = mesh->attributes.add(zav::STD_TANGENT_SIGN);
  zav::float3* T = tangent ? tangent->data_float3() : nullptr;
  float* S = sign ? sign->data_float() : nullptr;
  if (!T || !S) return;
  const size_t tris = mesh->triangles.size();
  if (standardMethod) {
    zav::Attribute* n = mesh->attributes.find(zav::STD_N);
    zav::Attribute* uv = mesh->attributes.find(zav::STD_UV);
    const zav::float3* N = n ? n->data_float3() : nullptr;
    const zav::float3* UV = uv ? uv->data_float3() : nullptr;
    DETangentSpaceMesh m;
    m.numFaces = static_cast<int>(tris);
    m.position = [&](int f, int c, float out[3]) {
      const zav::float3& p = mesh->verts[mesh->triangles[f].v[c]];
      out[0] = p.x, out[1] = p.y, out[2] = p.z;
    };
    m.normal = [&](int f, int c, float out[3]) {
      if (!N) return;
      const zav::float3& v = N[mesh->triangles[f].v[c]];
      out[0] = v.x, out[1] = v.y, out[2] = v.z;
    };
    m.texCoord = [&](int f, int c, float out[2]) {
      if (!UV) return;
      out[0] = UV[f * 3 + c].x, out[1] = UV[f * 3 + c].y;
    };
    m.setTangent = [&](int f, int c, const float t[3], float s) {
      T[f * 3 + c] = zav::make_float3(t[0], t[1], t[2]);
      S[f * 3 + c] = s;
    };
    DEGenerateTangentSpace(m);
    return;
  }
  MEGeom* me = src.me;
  if (!me) return;
  if (recompute || !me->VertTangents()) me->ComputeTangents();
  const VERTEX* tangents = me->VertTangents();
  const VERTEX* binormals = me->VertBinormals();
  if (!tangents || !binormals) return;
  size_t f = 0;
  src.ForEachTriangle([&](long, const ELEMENT* el, const long*, long k) {
    if (f >= tris) return;
    const long own[3] = {0, k, k + 1};
    for (int c = 0; c < 3; ++c) {
      const long corner = el->start + own[c];
      long v = corner >= 0 && corner < src.geom->numbSets ? src.geom->sets[corner] : 0;
      if (v < 0 || v >= src.n) v = 0;
      const VERTEX& t = tangents[v];
      const VERTEX& b = binormals[v];
      T[f * 3 + c] = zav::make_float3(t.x, t.y, t.z);
      S[f * 3 + c] = t.x * b.x + t.y * b.y + t.z * b.z > 0.0f ? -1.0f : 1.0f;
    }
    ++f;
  });
}

void AddRestPositions(zav::Mesh* mesh, const PolygonSource& src, const VERTEX* R) {
  zav::Attribute* attr = mesh->attributes.add(zav::STD_UNDEFORMED);
  zav::float3* out = attr ? attr->data_float3() : nullptr;
  if (!out) return;
  for (long i = 0; i < src.n; ++i) out[i] = Scaled(R[src.me ? src.me->OrigVertIndex(static_cast<int>(i)) : i]);
}

// Both shutter ends take the previous positions when they cover every
// vertex, else the current ones.
void AddMotion(zav::Mesh* mesh, long n, const VERTEX* previous, long previousCount) {
  zav::Attribute* attr = mesh->attributes.add(zav::STD_MOTION_P);
  zav::float3* out = attr ? attr->data_float3() : nullptr;
  if (!out) return;
  for (long i = 0; i < n; ++i) {
    const zav::float3 p = previous && previousCount == n ? Scaled(previous[i]) : mesh->verts[i];
    out[i] = p;
    out[n + i] = p;
  }
}

// The current subdivided geometry at the render level; the rest shape
// becomes its reference points.
void RebuildSubdivision(MEObject* object, MEGeom* base, const VERTEX* rest, long restCount, int level,
                        bool setObjectLevel) {
  if (object->PrepareForDrawing() == 0) {
    base->FillRefPoints(const_cast<VERTEX*>(rest), static_cast<int>(restCount));
    if (setObjectLevel) object->SetCurSubDivLevel(level);
    object->ClearSubdivStructures();
    object->RebuildSubDiv();
  }
  object->EndDrawing();
  base->mRefPoints.fCount = 0;
}

void TakeSubdivided(MEGeom* sub, PolygonSource& src, const VERTEX*& P, const VERTEX*& R, EDGELIST*& edges) {
  src.me = sub;
  src.geom = sub->mGeom;
  P = sub->Verts();
  R = sub->mRefPoints.fCount > 0 ? sub->mRefPoints.fItems : sub->Verts();
  edges = nullptr;
}

// A skin's body parts told apart by their groups: those the scene keeps out
// of the render are left out of the skin's triangles, as they are left out
// drawn part by part. Nothing is marked when every part is drawn.
void MarkPartsLeftOut(PolygonSource& src, DEFigure* figure) {
  const long words = src.geom->GroupWords();
  if (words <= 0) return;
  std::vector<unsigned long> out(static_cast<size_t>(words), 0), drawn(static_cast<size_t>(words), 0);
  bool any = false;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* part = figure->ActorAt(i);
    long word = 0;
    const unsigned long bit = DEFigure::SkinPartGroupBit(src.geom, part, &word);
    if (!bit || word < 0 || word >= words) continue;
    const bool inRender = (part->RenderAttributes().visibility & 0x1) != 0;
    (inRender ? drawn : out)[static_cast<size_t>(word)] |= bit;
    any = any || !inRender;
  }
  if (!any) return;
  src.partsLeftOut = std::move(out);
  src.partsDrawn = std::move(drawn);
}

// Every material slot takes the figure's material of its name (none when
// the figure has none of that name).
void BindFigureMaterials(GEOM* geom, DEFigure* figure) {
  for (long i = 0; i < geom->NumMaterials(); ++i)
    if (BGeomMaterial* slot = geom->Material(i)) geom->SetMaterialMtl(i, figure->FindMaterialByInternalName(slot->Name()));
}

}  // namespace

zav::Object* add_MeshObject(zav::Scene* scene, const zav::Transform& transform) {
  auto* mesh = new zav::Mesh();
  scene->meshes.push_back(mesh);
  auto* object = new zav::Object();
  object->mesh = mesh;
  object->transform = transform;
  object->use_motion = true;
  object->motion.pre = transform;
  object->motion.post = transform;
  scene->objects.push_back(object);
  return object;
}

void DEHaloriftInterface::AddMaterialShaders(GEOM* geom, zav::Mesh* mesh, zav::Scene* scene, DEActor3D* actor) {
  mCurActor = actor;
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* slot = geom->Material(i);
    auto* material = slot ? static_cast<MEMaterial*>(slot->fMtl) : nullptr;
    zav::Shader* shader = nullptr;
    if (material) {
      mCurMaterial = material;
      shader = ShaderFromMaterial(material, false);
    }
    // A slot without a shader keeps its place, so that the triangles of the
    // later slots keep theirs.
    mesh->used_shaders.push_back(shader ? shader : scene->default_surface);
  }
  mCurActor = nullptr;
  mCurMaterial = nullptr;
}

void DEHaloriftInterface::AddActor(DEActor3D* actor, zav::Scene* scene, const DEHaloriftOptions& options) {
  if (!scene || !actor || !actor->IsActuallyVisible() || !actor->Geom()) return;
  const uint32_t flags = actor->RenderAttributes().visibility;
  if (!(flags & 0x1)) return;

  zav::Object* object = add_MeshObject(scene, zav::transform_identity());
  zav::Mesh* mesh = object->mesh;
  object->name = mesh->name = zav::ustring(actor->GetInternalName());
  unsigned visibility = kRayCurve | kRayVolumeScatter;
  if (flags & 0x8) visibility |= kRayCamera;
  // A grouping object kept out of reflections keeps what it holds out of
  // them too, as the scanline engine's ray tracer does.
  const bool reflected = actor->IsActuallyVisibleInReflections();
  if (reflected) visibility |= kRayReflect | kRayTransmit | kRaySingular;
  if (reflected && (flags & 0x4)) visibility |= kRayDiffuse | kRayGlossy;
  if (actor->Flags() & DEActor3D::kFlagCastsShadows) visibility |= kRayShadowOpaque | kRayShadowTransparent;
  object->visibility = visibility;

  mesh->displacement_method = zav::Mesh::DISPLACE_TRUE;
  const bool motion = !actor->PreviousWorldPoints().empty();
  if (motion) {
    mesh->motion_steps = 3;
    mesh->use_motion_blur = true;
  }
  const VERTEX* world = actor->WorldSpaceVerts();

  GEOM* geom = actor->Geom();
  if (actor->Figure() && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))
    BindFigureMaterials(geom, actor->Figure());
  else
    actor->ValidateGeomMaterials();
  AddMaterialShaders(geom, mesh, scene, actor);

  if (!actor->IsA(DESceneObject::kHairProp)) {
    AddActorToMesh(actor, mesh, scene, options);
    return;
  }

  // Hair: every vertex is a curve key, every element a strand.
  if (!world || geom->numbElems <= 0) return;
  float root = kHairWidthUnit, tip = kHairWidthUnit * 0.5f;
  if (DEHairGrowthGroup* group = static_cast<DEHairProp*>(actor)->GrowthGroup()) {
    root = group->HairWidth(1) * kHairWidthUnit;
    tip = group->HairWidth(0) * kHairWidthUnit;
  }
  // Each strand's keys are taken through its corners, one strand after the
  // other, so that a mesh whose lines do not list their vertices in order
  // (as a line file may) still draws every strand through its own points.
  const long vertices = geom->numbVerts;
  auto strandFits = [&](const ELEMENT* el) {
    if (el->numbSets <= 0 || el->start < 0 || el->start + el->numbSets > geom->numbSets) return false;
    for (long q = 0; q < el->numbSets; ++q)
      if (geom->sets[el->start + q] < 0 || geom->sets[el->start + q] >= vertices) return false;
    return true;
  };
  std::vector<long> strands, keyVertex;
  std::vector<float> radius;
  for (long e = 0; e < geom->numbElems; ++e) {
    const ELEMENT* el = geom->ElemAt(e);
    if (!strandFits(el)) continue;
    strands.push_back(e);
    // Each strand narrows over its own keys.
    const float step = (tip - root) / static_cast<float>(el->numbSets);
    for (long q = 0; q < el->numbSets; ++q) {
      keyVertex.push_back(geom->sets[el->start + q]);
      radius.push_back(root + static_cast<float>(q) * step);
    }
  }
  const long keys = static_cast<long>(keyVertex.size());
  mesh->curve_keys.reserve(static_cast<size_t>(keys));
  mesh->curves.reserve(strands.size());
  for (long i = 0; i < keys; ++i) mesh->add_curve_key(Scaled(world[keyVertex[i]]), radius[i]);
  std::vector<long> firstKey;
  long next = 0;
  for (long e : strands) {
    const ELEMENT* el = geom->ElemAt(e);
    firstKey.push_back(next);
    mesh->add_curve(static_cast<int>(next), static_cast<int>(el->numbSets), el->material);
    next += el->numbSets;
  }
  if (zav::Attribute* attr = mesh->curve_attributes.add(zav::STD_CURVE_INTERCEPT)) {
    float* out = attr->data_float();
    for (size_t c = 0; c < strands.size(); ++c) {
      const ELEMENT* el = geom->ElemAt(strands[c]);
      for (long q = 0; out && q < el->numbSets; ++q)
        out[firstKey[c] + q] = el->numbSets > 1 ? static_cast<float>(q) / static_cast<float>(el->numbSets - 1) : 0.0f;
    }
  }
  if (const GEOM_TEXTURE* t = geom->texture) {
    zav::Attribute* attr = mesh->curve_attributes.add(zav::STD_UV);
    zav::float3* out = attr ? attr->data_float3() : nullptr;
    for (size_t c = 0; out && c < strands.size(); ++c) {
      const long e = strands[c];
      const ELEMENT* el = geom->ElemAt(e);
      if (e < t->numbTRanges && t->tranges[e].count == el->numbSets) out[c] = TexCorner(t, t->tranges[e].start);
    }
  }
  if (motion) {
    const std::vector<VERTEX>& previous = actor->PreviousWorldPoints();
    zav::Attribute* attr = mesh->curve_attributes.add(zav::STD_MOTION_P);
    zav::float3* out = attr ? attr->data_float3() : nullptr;
    for (long i = 0; out && i < keys; ++i) {
      const long v = keyVertex[i];
      zav::float3 p = static_cast<long>(previous.size()) == vertices ? Scaled(previous[v]) : Scaled(world[v]);
      p.w = radius[i];
      out[i] = p;
      out[keys + i] = p;
    }
  }
}

void DEHaloriftInterface::AddActorToMesh(DEActor3D* actor, zav::Mesh* mesh, zav::Scene* scene,
                                         const DEHaloriftOptions& options) {
  if (!actor || !mesh || !scene) return;
  mesh->used_shaders.push_back(scene->default_surface);
  const bool tracking = actor->WantsTrackingDList();
  PolygonSource src;
  src.geom = tracking ? actor->TrackingGeom() : actor->Geom();
  EDGELIST* edges = tracking ? actor->TrackingDList() : actor->DList();
  if (!src.geom || !edges || !edges->verts || src.geom->numbVerts <= 0) return;
  src.measurement = actor->IsA(DESceneObject::kMeasurementKind);

  const VERTEX* P = nullptr;
  const VERTEX* R = nullptr;
  MEObject* trackingObject = tracking ? actor->MeTrackingObject() : nullptr;
  if (trackingObject && trackingObject->Geom()) {
    // The tracking mesh has a numbering of its own (a box has eight
    // corners): its points are its own posed ones.
    src.me = trackingObject->Geom();
    P = actor->WorldSpaceTrackingVerts();
    R = src.geom->verts;
  } else {
    MEObject* object = actor->MeObject();
    if (!object || !object->Geom()) return;
    MEGeom* base = object->Geom();
    src.me = base;
    P = actor->WorldSpaceVerts();
    R = src.geom->verts;
    if (actor->SubdivRenderLevel() > 0) {
      const int level = actor->CurSubdivLevel();
      actor->SetCurSubdivLevel(actor->SubdivRenderLevel());
      RebuildSubdivision(object, base, R, src.geom->numbVerts, actor->SubdivRenderLevel(), false);
      MEGeom* sub = object->CurSubdivGeom(false);
      actor->SetCurSubdivLevel(level);
      if (sub && sub->mGeom) TakeSubdivided(sub, src, P, R, edges);
    }
  }
  if (!P || !R) return;
  src.n = src.me->NumVerts(true);
  // Points of the geometry's own numbering must cover what is read of them.
  const long own = src.me == nullptr ? src.n : src.me->NumVerts(false);
  if (own <= 0 || src.n <= 0) return;

  AddVertices(mesh, src, P);
  AddNormals(mesh, src, edges, actor->CreasedVertexNormals(src.me));
  AddTriangles(mesh, src);
  AddTexCoords(mesh, src, actor->GetInternalName());
  AddTangents(mesh, src, (options.Integer(DEHaloriftOptions::kTangentSpace) & 0xFF) != 0, false);
  AddRestPositions(mesh, src, R);
  const std::vector<VERTEX>& previous = actor->PreviousWorldPoints();
  if (!previous.empty()) AddMotion(mesh, src.n, previous.data(), static_cast<long>(previous.size()));
}

void DEHaloriftInterface::AddFigure(DEFigure* figure, zav::Scene* scene, const DEHaloriftOptions& options) {
  if (!scene || !figure || !figure->DisplayOn() || figure->SkinType() == 0) return;
  // A figure held by a switched-off grouping object is hidden with it, as
  // its body parts are when the figure is drawn part by part.
  if (ActorHasInvisibleGroupingObjectAncestor(figure->RootActor())) return;
  const bool subdivided = figure->SkinType() == kSkinSubdivUnimesh;
  DEBendable* bendable = nullptr;
  MEObject* object;
  PolygonSource src;
  EDGELIST* edges;
  if (subdivided) {
    bendable = figure->GetSubdivBendable();
    if (!bendable) return;
    object = bendable->BendObject();
    src.geom = bendable->BendGeom();
    edges = bendable->BendEdges();
  } else {
    object = figure->SimpleSkinObject();
    src.geom = figure->SimpleSkinGeom();
    edges = figure->SimpleSkinEdgeList();
  }
  if (!src.geom || !edges || !edges->verts || src.geom->numbVerts <= 0) return;
  const VERTEX* P = edges->verts;
  const VERTEX* R = src.geom->verts;
  src.n = src.geom->numbVerts;
  BindFigureMaterials(src.geom, figure);

  GEOM* materialGeom = src.geom;
  if (object && object->Geom()) {
    MEGeom* base = object->Geom();
    const int renderLevel = figure->SubdivRenderLevels();
    if (subdivided && renderLevel > 0) {
      const int level = figure->CurSubdivLevel();
      figure->SetCurSubdivLevel(renderLevel);
      RebuildSubdivision(object, base, R, src.geom->numbVerts, renderLevel, true);
      figure->SetCurSubdivLevel(level);
    }
    const int L = subdivided ? renderLevel : 0;
    MEGeom* sub = L > 0 && L < object->fLevelGeoms.GetCount() ? object->CurSubdivGeom(false) : nullptr;
    if (sub && sub->mGeom) {
      TakeSubdivided(sub, src, P, R, edges);
    } else {
      src.me = base;
    }
    src.n = src.me->NumVerts(true);
  }
  if (!P || !R || src.n <= 0) return;
  MarkPartsLeftOut(src, figure);
  const bool motion = subdivided && bendable->PrevMotionPts() && bendable->MotionPtCount() == src.n;

  zav::Object* added = add_MeshObject(scene, zav::transform_identity());
  zav::Mesh* mesh = added->mesh;
  added->name = mesh->name = zav::ustring(figure->GetInternalName());
  mesh->displacement_method = zav::Mesh::DISPLACE_TRUE;
  if (motion) {
    mesh->motion_steps = 3;
    mesh->use_motion_blur = true;
  }
  AddVertices(mesh, src, P);
  AddMaterialShaders(materialGeom, mesh, scene, figure->RootActor());
  AddTriangles(mesh, src);
  AddNormals(mesh, src, edges);
  AddTexCoords(mesh, src, figure->GetInternalName());
  AddRestPositions(mesh, src, R);
  AddTangents(mesh, src, options.Integer(DEHaloriftOptions::kTangentSpace) == 1, true);
  if (motion) AddMotion(mesh, src.n, bendable->PrevMotionPts(), bendable->MotionPtCount());
}
