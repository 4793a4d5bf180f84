/*
 * Pins a point to one polygon of an actor's mesh by a polygon index, three corner positions and
 * three barycentric weights, and works out its place from the actor's current vertices, so it
 * follows the mesh as it moves. Indices are stored unchecked and tested in CornerVerts at each
 * evaluation, as they may come from a file or no longer suit the mesh. SetActor keeps the
 * dependency link in step with fActor, and DeletingProvider drops the actor when it goes. The
 * screen position is a stored result that changes only through UpdateScreenVert. DoSave and the
 * block handlers at the end write and read the same four keywords.
 */
#include "DEGluePoint.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MATH.h"
#include "SkinWeights.h"

// fActor has to be null before Init, which calls SetActor and would otherwise compare and
// unregister an uninitialised pointer.
DEGluePoint::DEGluePoint() : fActor(nullptr) { Init(); }

DEGluePoint::DEGluePoint(DEActor3D* actor, int polyInd, int* baryPolyInd, VERTEX const& baryCoords)
    : fActor(nullptr) {
  Init();
  Set(actor, polyInd, baryPolyInd, baryCoords);
}

// The base is default-constructed, not copied; the assignment then registers the new point with
// the actor in its own right.
DEGluePoint::DEGluePoint(const DEGluePoint& other) : BDependentProvider(), fActor(nullptr) {
  Init();
  *this = other;
}

DEGluePoint& DEGluePoint::operator=(const DEGluePoint& other) {
  if (this == &other) return *this;
  fPolyInd = other.fPolyInd;
  for (int k = 0; k < 3; ++k) {
    fBaryPolyInd[k] = other.fBaryPolyInd[k];
    fScreenPos[k] = other.fScreenPos[k];
  }
  fBaryCoords = other.fBaryCoords;
  // Goes through SetActor, since copying the pointer alone would leave this point unregistered and
  // unaware of the actor's deletion.
  SetActor(other.fActor);
  return *this;
}

void DEGluePoint::Init() {
  SetActor(nullptr);
  // Index -1 marks an unset point: CornerVerts refuses it, so no position or normal is given.
  fPolyInd = -1;
  for (int k = 0; k < 3; ++k) {
    fBaryPolyInd[k] = -1;
    fScreenPos[k] = 0.0f;
  }
  fBaryCoords = VERTEX{0.0f, 0.0f, 0.0f};
}

// Does nothing for the same actor, which avoids registering twice. The old actor is released
// before the new one is taken; null detaches the point.
void DEGluePoint::SetActor(DEActor3D* actor) {
  if (actor == fActor) return;
  if (fActor) fActor->RemoveDependent(this);
  fActor = actor;
  if (fActor) fActor->AddDependent(this);
}

void DEGluePoint::Set(DEActor3D* actor, int polyInd, int* baryPolyInd, VERTEX const& baryCoords) {
  SetActor(actor);
  fPolyInd = polyInd;
  // Without corner positions they become -1, which leaves the point without a position until
  // SetPolyInd is called.
  for (int k = 0; k < 3; ++k) fBaryPolyInd[k] = baryPolyInd ? baryPolyInd[k] : -1;
  fBaryCoords = baryCoords;
}

void DEGluePoint::GetBaryPolyInd(int* out) const {
  if (!out) return;
  for (int k = 0; k < 3; ++k) out[k] = fBaryPolyInd[k];
}

// Sets the three corner positions within the polygon, not the polygon index. Null changes nothing.
void DEGluePoint::SetPolyInd(const int* in) {
  if (!in) return;
  for (int k = 0; k < 3; ++k) fBaryPolyInd[k] = in[k];
}

// Turns the stored indices into mesh vertex numbers. Corner positions count from the polygon's
// start: with start 12, positions 0, 1 and 3 read sets 12, 13 and 15. On false, verts may be
// partly filled.
bool DEGluePoint::CornerVerts(long verts[3]) const {
  if (!fActor) return false;
  GEOM* g = fActor->Geom();
  if (!g || !g->sets || !g->elems) return false;
  // Indices from a file may be negative as well as too large.
  if (fPolyInd < 0 || fPolyInd >= g->numbElems) return false;
  const long start = g->ElemAt(fPolyInd)->start;
  for (int k = 0; k < 3; ++k) {
    if (fBaryPolyInd[k] < 0) return false;
    const long i = start + fBaryPolyInd[k];
    if (i < 0 || i >= g->numbSets) return false;
    const long v = g->sets[i];
    if (v < 0 || v >= g->numbVerts) return false;
    verts[k] = v;
  }
  return true;
}

// Blends the three corners' world positions by the weights. With a null out it only tells whether
// the point has a position.
bool DEGluePoint::GetWSVert(VERTEX* out) const {
  long verts[3];
  if (!fActor || !fActor->Geom() || !fActor->Geom()->sets) return false;
  VERTEX* own = fActor->WorldSpaceVerts();
  if (!own || !CornerVerts(verts)) return false;
  const VERTEX* source = own;
  long sourceCount = fActor->Geom()->numbVerts;
  bool skin = false;
  DEFigure* figure = fActor->Figure();
  // On a figure of skin type 1 the corners are taken from the figure's skin instead of the actor's
  // own vertices. The limit changes along with the source, because the skin numbers its vertices
  // differently.
  if (figure && figure->SkinType() == 1 && figure->SimpleSkinGeom() && figure->SimpleSkinEdgeList() &&
      figure->SimpleSkinEdgeList()->verts) {
    source = figure->SimpleSkinEdgeList()->verts;
    sourceCount = figure->SimpleSkinGeom()->numbVerts;
    skin = true;
  }
  VERTEX corners[3];
  for (int k = 0; k < 3; ++k) {
    long v = verts[k];
    if (skin) v = Ostrand::SkinWeights::SkinVertIndexFromActorVert(fActor, static_cast<int>(v));
    // Also catches a vertex for which the skin mapping gives no usable index.
    if (v < 0 || v >= sourceCount) return false;
    corners[k] = source[v];
  }
  if (out) MATH_BarycentricToCartesian(&fBaryCoords, corners, out);
  return true;
}

// Blends the actor's own vertex normals, also on a skinned figure, so no index mapping is needed.
// The blend is not rescaled to unit length here.
bool DEGluePoint::GetWSNormal(VERTEX* out) const {
  long verts[3];
  if (!fActor || !fActor->Geom() || !fActor->Geom()->sets) return false;
  if (!fActor->WorldSpaceVerts()) return false;
  const VERTEX* normals = fActor->SubdivVertexNormals(0);
  if (!normals || !CornerVerts(verts)) return false;
  if (!out) return true;
  VERTEX corners[3] = {normals[verts[0]], normals[verts[1]], normals[verts[2]]};
  MATH_BarycentricToCartesian(&fBaryCoords, corners, out);
  return true;
}

// Treats points as row vectors: model is applied first, then view, with the translation in row 3.
// The result is divided by w, so x 10 with w 2 gives 5.
void TransformVertexToScreen(const VERTEX* src, VERTEX* dst, int count, float (*model)[4], float (*view)[4]) {
  if (!src || !dst || !model || !view) return;
  float m[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      m[r][c] = 0.0f;
      for (int k = 0; k < 4; ++k) m[r][c] += model[r][k] * view[k][c];
    }
  for (int i = 0; i < count; ++i) {
    // Copied first, so that src and dst may be the same array.
    const VERTEX p = src[i];
    float o[4];
    for (int c = 0; c < 4; ++c) o[c] = p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + m[3][c];
    // A w of zero would divide by zero; the undivided values are used instead.
    const float w = o[3] != 0.0f ? o[3] : 1.0f;
    dst[i] = VERTEX{o[0] / w, o[1] / w, o[2] / w};
  }
}

// When the point has no position or no scene, the last screen position stays. The vertex is
// already in world space, hence the identity as model matrix.
void DEGluePoint::UpdateScreenVert() {
  VERTEX world;
  if (!GetWSVert(&world)) return;
  DEScene* scene = fActor ? fActor->Scene() : nullptr;
  if (!scene) return;
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  VERTEX screen;
  TransformVertexToScreen(&world, &screen, 1, identity, scene->fWorldToScreen);
  fScreenPos[0] = screen.x;
  fScreenPos[1] = screen.y;
  fScreenPos[2] = screen.z;
}

void DEGluePoint::GetScreenPos(int& x, int& y) const {
  // The cast cuts toward zero: 12.9 gives 12.
  x = static_cast<int>(fScreenPos[0]);
  y = static_cast<int>(fScreenPos[1]);
}

bool DEGluePoint::ScreenPosIsOver(int x, int y) const {
  // Compares with the uncut position: a point at 10.5 is hit by whole x values from 7 to 14.
  return std::fabs(double(x) - fScreenPos[0]) <= 4.0 && std::fabs(double(y) - fScreenPos[1]) <= 4.0;
}

void DEGluePoint::DoSave(BFile* file, int tabs) {
  if (!file) return;
  BString indent;
  for (int i = 0; i < tabs; ++i) indent += "\t";
  const char* t = indent.c_str();
  // Narrowed to 32 bits first, so -1 is written as 4294967295 even where long has 64 bits.
  // Sign-extended, it would become a number too large for ReadIndex.
  auto u = [](int v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); };
  // The name as the actor's own block header writes it (a line break read
  // as a blank), so that the reader finds the actor again by that name.
  file->printf("%sactor %s\n", t, DEWriteSafeText(fActor ? fActor->InternalName().c_str() : "").c_str());
  file->printf("%spolyInd %lu\n", t, u(fPolyInd));
  file->printf("%sbaryPolyInd %lu %lu %lu\n", t, u(fBaryPolyInd[0]), u(fBaryPolyInd[1]), u(fBaryPolyInd[2]));
  file->printf("%sbaryCoords %f %f %f\n", t, double(fBaryCoords.x), double(fBaryCoords.y), double(fBaryCoords.z));
}

void DEGluePoint::DeletingProvider(BDependentProvider* provider) {
  // Cleared directly, without RemoveDependent, because the actor is already being deleted. The
  // cast makes both sides base pointers, so the same subobject is compared.
  if (fActor && provider == static_cast<BDependentProvider*>(fActor)) fActor = nullptr;
  BDependentProvider::DeletingProvider(provider);
}

// --- reading ---

namespace {

// The parser's data must be a DEGluePoint or null; nothing here can check its type.
DEGluePoint* Point(DEParser* parser) { return parser ? static_cast<DEGluePoint*>(parser->Data()) : nullptr; }

// Any decimal integer; its low 32 bits as a signed value, so that
// 4294967295 and -1 both give -1.
bool ReadIndex(BFile* file, int* out) {
  char word[64];
  if (!DEValueFollows(file) || !file->getword(word, sizeof word)) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word, &end, 10);
  // Refuses a word without digits, one with a tail such as "12x" and one beyond the long long
  // range; out then keeps its value.
  if (end == word || *end != '\0' || errno == ERANGE) return false;
  *out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
  return true;
}

}  // namespace

// Reads the block with a parser of its own that passes on the same scene and data, so the handlers
// fill the caller's point. A keyword the block lacks leaves that part of the point as it was.
void* varnikDocCmd_gluePointBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!file || !parser) return nullptr;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(parser->Data());
  sub.AddCommand("actor", gluePointBlockCmd_actor, false);
  sub.AddCommand("polyInd", gluePointBlockCmd_polyInd, false);
  sub.AddCommand("baryPolyInd", gluePointBlockCmd_baryPolyInd, false);
  sub.AddCommand("baryCoords", gluePointBlockCmd_baryCoords, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void* gluePointBlockCmd_actor(BFile* file, DEParser* parser, char*, char*, void*) {
  DEGluePoint* p = Point(parser);
  if (!p) return nullptr;
  BString name;
  // Takes the rest of the line, as an actor name may contain blanks. The lookup happens right
  // away, so the actor must already be known to the scene.
  file->readUntilEOLBStr(name, false);
  p->SetActor(DE_FindAnyNamedActorItem(parser->Scene(), name.c_str()));
  return nullptr;
}

void* gluePointBlockCmd_polyInd(BFile* file, DEParser* parser, char*, char*, void*) {
  DEGluePoint* p = Point(parser);
  int v;
  if (p && ReadIndex(file, &v)) p->SetPolyIndex(v);
  return nullptr;
}

void* gluePointBlockCmd_baryPolyInd(BFile* file, DEParser* parser, char*, char*, void*) {
  DEGluePoint* p = Point(parser);
  int v[3];
  // Stored only when all three are read, so the old and new corner positions never mix.
  if (p && ReadIndex(file, &v[0]) && ReadIndex(file, &v[1]) && ReadIndex(file, &v[2])) p->SetPolyInd(v);
  return nullptr;
}

void* gluePointBlockCmd_baryCoords(BFile* file, DEParser* parser, char*, char*, void*) {
  DEGluePoint* p = Point(parser);
  float v[3];
  if (!p || !file->getfloat(&v[0]) || !file->getfloat(&v[1]) || !file->getfloat(&v[2])) return nullptr;
  // A weight beyond the float range ("1e400") reads as infinite: it would
  // put the point nowhere, give its measurement no number and be written as
  // a word that does not read back. The weights read before stay.
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    DEWarnValue(file, "baryCoords", "has a weight that is not a finite number; the weights are not taken");
    return nullptr;
  }
  p->SetBaryCoords(VERTEX{v[0], v[1], v[2]});
  return nullptr;
}
