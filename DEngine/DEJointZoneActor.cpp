// Zone display actors: the sphere and capsule helpers that show a deformer
// channel's current zone and carry the actor's transform back into it.
#include "DEJointZoneActor.h"

#include <cmath>
#include <memory>
#include <vector>

#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEMiscParms.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Repair.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "MEMaterial.h"
#include "XMLStringRes.h"

// ---- the common part ----------------------------------------------------------------

void DEJointZoneActor::IJointZoneActor() {
  IActor3D();
  fParm = nullptr;
  fTarget = nullptr;
  SetFlag(kFlagOwnMaterials, true);
  // Zones show in cyan, whatever the material said before.
  if (MEMaterial* m = OwnMaterial(0)) {
    const MEMaterialColor4 cyan(0.0f, 1.0f, 1.0f, 1.0f);
    m->fKdColor = cyan;
    m->fKsColor = cyan;
    m->fKaColor = cyan;
  }
  SetDisplayStyleValue(2);
}

void DEJointZoneActor::SetItsParm(DEDeformerParm* c) {
  fParm = c;
  if (!c || !c->Actor()) return;
  DEActor3D* parent = c->Actor();
  // Smooth scaling and translation act on an actor below their own: the
  // zone is shown there.
  if (c->IsA(static_cast<ID>(77)) || c->IsA(static_cast<ID>(88))) {
    DEActor3D* other = c->FirstOtherActor();
    if (other && other->IsDescendentOf(c->Actor())) parent = other;
  }
  SetParentByActor(parent, false, false, false, nullptr, true, false, false, -1);
  SetOnOff(true, true, false);
}

void DEJointZoneActor::SetMatrix(float (*m)[4][4]) {
  fTarget = m;
  if (!m) return;
  long gimbal[3];
  GetGimbal(gimbal);
  float s[3], r[3], t[3];
  MAT_DecomposeGimbal(gimbal, *m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &t[0], &t[1], &t[2]);
  // A mirrored zone still shows with positive scales.
  SetParmValue("scale", 1.0f);
  SetParmValue("xScale", std::fabs(s[0]));
  SetParmValue("yScale", std::fabs(s[1]));
  SetParmValue("zScale", std::fabs(s[2]));
  SetParmValue("xrot", r[0]);
  SetParmValue("yrot", r[1]);
  SetParmValue("zrot", r[2]);
  SetParmValue("xtran", t[0]);
  SetParmValue("ytran", t[1]);
  SetParmValue("ztran", t[2]);
  ApplyParms();
  SaveInitPosition();
}

void DEJointZoneActor::ApplyCurrentMatrix() {
  if (!fParm || !fTarget || !fParm->Actor()) return;
  // The channel's zones may have been replaced (copied over from another
  // channel, deleted) since the matrix was aimed at: a matrix that is no
  // longer one of its zones' is let go of, not written.
  bool live = false;
  for (int i = 0; i < fParm->NumZoneRecords() && !live; ++i)
    if (DEDeformerZone* z = fParm->ZoneAt(i)) live = fTarget == &z->inner || fTarget == &z->outer;
  if (!live) {
    fTarget = nullptr;
    return;
  }
  SetChanged(true);
  MAT_Concat4x4(fScaleMat, fLocalMat, fCurrent);
  MAT_Copy(fCurrent, *fTarget);
  fParm->UpdateMatrices();
}

void DEJointZoneActor::CalcWorldMat() {
  if (!fParent) {
    MAT_Copy(fLocalMat, fWorldMat);
  } else {
    // Where the parent's deforming channels and scale put the pivot.
    const VERTEX rest = {fOrigin[0] + fTranslation[0], fOrigin[1] + fTranslation[1], fOrigin[2] + fTranslation[2]};
    VERTEX pivot = rest;
    VERTEX parentOffset;
    fParent->GetOffset(&parentOffset);
    for (long i = 0; i < fParent->NumParms(); ++i)
      if (DEParm* p = fParent->Parms().GetAt(static_cast<int>(i))) p->DoVertMunge(&pivot, 1, &parentOffset);
    VERTEX scaled;
    MAT_VertTransform(&pivot, &scaled, 1, fParent->fScaleMat);
    const float d[3] = {scaled.x - rest.x, scaled.y - rest.y, scaled.z - rest.z};
    float L[4][4];
    MAT_Copy(fLocalMat, L);
    if (fParent->OrientationInUse()) {
      // The parent's orientation turns about its origin.
      const float* o = fParent->Origin();
      float about[4][4], turn[4][4];
      MAT_Identity(about);
      about[3][0] = -o[0];
      about[3][1] = -o[1];
      about[3][2] = -o[2];
      fParent->GetOrientationRotationMatrix(turn);
      MAT_Concat4x4(about, turn, about);
      MAT_ConcatTranPost(about, about, o[0], o[1], o[2]);
      MAT_Concat4x4(L, about, L);
    }
    if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f) MAT_ConcatTranPost(L, L, d[0], d[1], d[2]);
    MAT_Concat4x3(L, fParent->fWorldMat, fWorldMat);
  }
  MAT_Concat4x4(fScaleMat, fWorldMat, fVertexWorldMat);
  // The zone moved with the actor: the figure's body parts bend anew on the
  // next pass.
  if (fFigure)
    for (long i = 0; i < fFigure->NumActors(); ++i)
      if (DEActor3D* part = fFigure->ActorAt(i)) part->SetChanged(true);
  SetChanged(true);
  MAT_Concat4x4(fScaleMat, fLocalMat, fCurrent);
}

bool DEJointZoneActor::MakeTrackingGeom() {
  if (!fGeom) return false;
  GEOM* copy = GEOM_Copy(fGeom, GEOM_COPY_FLAGS);
  if (!copy) return false;
  if (fTrackingGeom && fTrackingGeom != fGeom) GEOM_Free(fTrackingGeom);
  fTrackingGeom = copy;
  return InitDList();
}

int DEJointZoneActor::UpdateDlist(float (*matrix)[4]) {
  if (DEScene::HelperDisplayOff(Scene())) return 0;
  return DEActor3D::UpdateDlist(matrix);
}

DEDeformerZone* DEJointZoneActor::CurrentZoneOfKind(const char* kind) const {
  DEDeformerZone* z = fParm ? fParm->CurrentZone() : nullptr;
  return z && z->IsKind(kind) ? z : nullptr;
}

void DEForgetChannelInZoneActors(DEScene* scene, const DEParm* channel, const DEActor3D* owner) {
  if (!scene || (!channel && !owner)) return;
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene->CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    auto* zone = dynamic_cast<DEJointZoneActor*>(all->GetAt(static_cast<int>(i)));
    DEDeformerParm* shown = zone ? zone->ItsParm() : nullptr;
    if (!shown || (shown != channel && (!owner || shown->Actor() != owner))) continue;
    zone->SetItsParm(nullptr);
    zone->SetMatrix(nullptr);
  }
}

// ---- sphere ---------------------------------------------------------------------------

void DESphereZoneActor::CreateZoneGeom() {
  if (!GetGeomFromResource(4)) return;
  // The built-in ball has radius 0.05 and rests on the ground plane.
  float m[4][4], scale[4][4];
  MAT_Identity(m);
  m[3][1] = -0.05f;
  MAT_Scale(scale, 20.0f, 20.0f, 20.0f);
  MAT_Concat4x4(m, scale, m);
  GEOM* meshes[2] = {fGeom, fTrackingGeom != fGeom ? fTrackingGeom : nullptr};  // a shared mesh moves once
  for (GEOM* g : meshes)
    if (g && g->verts && g->numbVerts > 0) MAT_VertTransform(g->verts, g->verts, g->numbVerts, m);
  CalcBounds();
  SetEndPoint(0.0f, 0.5f, 0.0f);
}

bool DESphereZoneActor::IsOn() { return fParm && GetOnOff() && CurrentZoneOfKind("spherezone") && CurrentZoneOfKind("spherezone")->active; }

// ---- capsule --------------------------------------------------------------------------

void DECapsuleZoneActor::IJointZoneActor() {
  fDims[kCylLengthRight] = fDims[kCylLengthLeft] = 0.3f;
  for (int d : {kCapRadiusRight, kCapRadiusLeft, kCylRadiusRight, kCylRadiusLeft}) fDims[d] = 0.45f;
  fSegments = 24.0f;
  DEJointZoneActor::IJointZoneActor();
  static const struct {
    const char* internal;
    short entry;
    int kind;
    bool minimum;
  } kChannels[6] = {{"Right Length", 50, 1, false}, {"Right Radius", 51, 5, true}, {"Right Cap", 52, 3, true},
                    {"Left Length", 53, 2, false},  {"Left Radius", 54, 6, true},  {"Left Cap", 55, 4, true}};
  for (const auto& c : kChannels) {
    auto* p = dynamic_cast<DECapsuleZoneModifierParm*>(DEScene::CreateObject(static_cast<ID>(158), fScene, nullptr));
    if (!p) continue;
    p->IParm(c.internal, 1, 110, this, 0);
    p->SetName(XMLStringResGetLocStr(3012, c.entry, c.internal).c_str());
    p->SetSubType(c.kind);
    p->SetInitValue(fDims[c.kind - 1], false);
    p->SetTrackingScale(0.01f);
    p->SetInitTrackingScale(0.01f);
    // The radii stop at 0; the lengths have no limit.
    if (c.minimum) p->SetMinValue(0.0f);
    p->UseMinValue(c.minimum ? 1 : 0);
    AddParm(p, false);
  }
}

bool DECapsuleZoneActor::IsOn() {
  return fParm && GetOnOff() && CurrentZoneOfKind("capsulezone") && CurrentZoneOfKind("capsulezone")->active;
}

void DECapsuleZoneActor::SetDimension(int which, float v, bool rebuild) {
  if (which < 0 || which >= 6) return;
  fDims[which] = v;
  if (rebuild) CreateZoneGeom();
  if (DEDeformerZone* z = CurrentZoneOfKind("capsulezone")) {
    // The zone's shape record: cylinder radii, cap radii, lengths (right,
    // left), inner then outer.
    static const int kShapeSlot[6] = {4, 5, 2, 3, 0, 1};
    z->shape[(fEditsInner ? 0 : 6) + kShapeSlot[which]] = v;
  }
  if (rebuild && fParm) {
    fParm->UpdateMatrices();
    fParm->RecalcZones();
  }
}

void DECapsuleZoneActor::CreateZoneGeom() {
  const int n = static_cast<int>(fSegments);
  if (n < 2) return;
  const float Lr = fDims[kCylLengthRight], Ll = fDims[kCylLengthLeft];
  const float Cr = fDims[kCapRadiusRight], Cl = fDims[kCapRadiusLeft];
  const float Rr = fDims[kCylRadiusRight], Rl = fDims[kCylRadiusLeft];
  const int l = n / 2 + 1;
  const double a = (M_PI / 2.0) / (n / 2 + 1);
  // Rings 0 .. l of the right half (its cap tip first), then rings 0 .. l
  // of the left half (its cap tip last).
  struct Ring {
    float x, f, r;
  };
  std::vector<Ring> rings;
  for (int i = 0; i <= l; ++i) {
    const double alpha = i * a;
    if (i < l - 1)
      rings.push_back({static_cast<float>(Lr + Cr * std::cos(alpha)), static_cast<float>(std::sin(alpha)), Rr});
    else
      rings.push_back({Lr, 1.0f, Rr});
  }
  for (int k = 0; k <= l; ++k) {
    const double beta = (l - k) * a;
    if (k <= 1)
      rings.push_back({-Ll, 1.0f, Rl});
    else if (k < l)
      rings.push_back({static_cast<float>(-Ll - Cl * std::cos(beta)), static_cast<float>(std::sin(beta)), Rl});
    else
      rings.push_back({-Ll - Cl, 0.0f, Rl});
  }
  GEOM* g = GEOM_Alloc();
  if (!g) return;
  if (g->ReallocMembers(0, static_cast<long>(rings.size()) * n, 0, 0, 0, 0) != 0) {
    g->Destroy();
    return;
  }
  std::vector<long> index(static_cast<size_t>(n));
  bool ok = true;
  for (size_t ring = 0; ring < rings.size() && ok; ++ring) {
    const Ring& R = rings[ring];
    for (int j = 0; j < n; ++j) {
      // The step divides the turn by n + 1: the ring stays a little open.
      const double theta = j * 2.0 * M_PI / (n + 1);
      const long v = static_cast<long>(ring) * n + j;
      g->verts[v] = VERTEX{R.x, static_cast<float>(R.r * R.f * std::sin(theta)),
                           static_cast<float>(R.r * R.f * std::cos(theta))};
      index[static_cast<size_t>(j)] = v;
    }
    ok = GEOM_AddElemAsSets(g, index.data(), n, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0) == 1;
  }
  if (!ok) {
    g->Destroy();
    return;
  }
  GEOM_LinkElements(g, 0, l - 1);
  GEOM_LinkElements(g, l, l + 1);
  GEOM_LinkElements(g, l + 2, 2 * l + 1);
  GEOM_GroupReverseNormals(g, nullptr);
  for (long e = 0; e <= 2 * l + 1; ++e) GEOM_ElemDelete(g, e);
  GEOM_PurgeDeletedElems(g);
  Geom_RemoveDegeneratedData(g);
  GEOM_VerifyAndFix(g);
  GEOM_MakeDefaultMaterial(g);
  SetGeom(g, nullptr, false, nullptr);
  SetEndPoint(0.0f, 0.0f, -Ll);
}
