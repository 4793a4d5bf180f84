// Balance: each body part's share of the figure's mass and centre of mass,
// one balancing pass that shifts the hip and tilts the parts so that the
// figure's centre of mass moves towards its goal above the feet, and the
// pass that turns the head, neck, collars and shoulders back to where they
// looked before.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEGeomHandler.h"
#include "GEOM.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Measure.h"
#include "PB_Assert.h"
#include "MAT.h"

// Balancing runs as a session on one figure: InitForBalancing shares out the masses, switches on
// the leg chains and records where the head and shoulder parts point, ReBalance makes one step per
// call, and EndBalancing undoes the chain switching. A step sums weighted centres from the leaves
// up to the root, derives a balance point and a goal from the feet, shifts the hip and tilts the
// parts below it, then turns the recorded parts back. The methods hand results on through
// per-actor sums, the figure's centre and goal fields and the globals here, so their order
// matters. CleanupBounds measures the figure and sets up the two markers whose distance offsets
// the goal.
float hipFudgeFactor = 1.0f;
// Sum of the mass shares counted in the current pass. CalcCenterOfMass zeroes it, the recursion
// adds to it, and the figure's centre is divided by it at the end.
float TotalNormMass = 0.0f;
// Set for a leg chain that InitForBalancing itself switched on, so that EndBalancing switches off
// just those. The pair is shared by all figures: one figure's session has to end before another's
// begins, or the flags of the first are lost.
unsigned char turnoffLeftLeg = 0;
unsigned char turnoffRightLeg = 0;

namespace {

// Points are row vectors with the translation in row 3 of the matrix, so in MAT_Concat4x4(a, b,
// out) the matrix a acts first. The order of the products below depends on this.
VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}
VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of no length gives the zero vector instead of a division by zero. Its dot product with
// anything is 0, which fails the 0.6 test in DoBalanceIteration, so no turn is made from it.
VERTEX Unit(const VERTEX& a) {
  const float l = std::sqrt(Dot(a, a));
  return l > 0.0f ? VERTEX{a.x / l, a.y / l, a.z / l} : VERTEX{0, 0, 0};
}

bool ChainOn(DEInkyChain* c) { return c && c->GetOnOff(); }

// R taken about the world point g and then into the parent's frame and
// about the actor's own origin, as the rotation channels expect it.
void IntoParentFrame(DEActor3D* a, const VERTEX& g, float r[4][4]) {
  DEActor3D* p = a->Parent();
  // Without a parent there is no frame to convert to, and r stays as it came in.
  if (!p) return;
  float to[4][4], tmp[4][4], pw[4][4], pinv[4][4];
  MAT_Identity(to);
  to[3][0] = -g.x, to[3][1] = -g.y, to[3][2] = -g.z;
  MAT_Concat4x4(to, r, tmp);
  tmp[3][0] += g.x, tmp[3][1] += g.y, tmp[3][2] += g.z;
  p->GetWorldMatrix(pw);
  MAT_Copy(p->fInverseMat, pinv);
  float t2[4][4];
  // Read left to right: from the parent's frame out to the world, the turn about g, and back into
  // the parent's frame. pw and the inverse must belong to the same placement of the parent, or the
  // result would also carry the difference between them.
  MAT_Concat4x4(pw, tmp, t2);
  MAT_Concat4x4(t2, pinv, tmp);
  const float* o = a->Origin();
  MAT_Identity(to);
  to[3][0] = -o[0], to[3][1] = -o[1], to[3][2] = -o[2];
  MAT_Concat4x4(to, tmp, r);
  r[3][0] += o[0], r[3][1] += o[1], r[3][2] += o[2];
}

}  // namespace

// ---------------------------------------------------------------------------
// per actor

float DEActor3D::NormalizeMass(double total) {
  // The share of the whole, such as 5 / 50 = 0.1. With a total of 0 each part gets 1.0, so all
  // weigh the same, and CalcCenterOfMass divides the surplus out again through TotalNormMass.
  fNormMass = total == 0.0 ? 1.0f : static_cast<float>(GetMass() / total);
  return fNormMass;
}

bool DEActor3D::WantsToBeBalanced() {
  // A part held by a chain or selected by the user is left where it is put.
  if (ChainOn(fIKChain) || ChainOn(fGoalChain) || this == gSelectedActor) return false;
  // The top two levels of the tree have no grandparent and are not balanced.
  if (!fParent || !fParent->fParent) return false;
  if (!fFigure) return true;
  return fFigure->RootActor() != this && !fFigure->ConformingTarget();
}

bool DEActor3D::WantsBalanceKeepAlignment() {
  // The selected actor and its parent are left out, so that the pass does not turn back a pose the
  // user is just changing.
  if (this == gSelectedActor || (gSelectedActor && gSelectedActor->fParent == this)) return false;
  for (const char* n : {"head", "neck", "lCollar", "rCollar", "lShldr", "rShldr"})
    if (actorInternalNameMatch(this, n)) return true;
  return false;
}

void DEActor3D::PlaceCenterOfMass() {
  // Uses fVertexWorldMat as it stands, so the result is as current as the actor's last placement.
  const VERTEX w = XForm(VERTEX{fLocalCenterOfMass[0], fLocalCenterOfMass[1], fLocalCenterOfMass[2]}, fVertexWorldMat);
  fWorldCenterOfMass[0] = w.x, fWorldCenterOfMass[1] = w.y, fWorldCenterOfMass[2] = w.z;
}

void DEActor3D::GetWorldSpaceCenterOfMass(VERTEX* out) {
  PlaceCenterOfMass();
  if (out) *out = VERTEX{fWorldCenterOfMass[0], fWorldCenterOfMass[1], fWorldCenterOfMass[2]};
}

void DEActor3D::RememberAlignment() {
  // The points are stored under the same test that deActorDoBalanceAlignmentRecursive applies
  // later, which depends on the selection. A part that fails it here keeps its earlier points.
  if (WantsBalanceKeepAlignment()) PlaceSpacePoints(&fRememberedAlign[0], &fRememberedAlign[1], &fRememberedAlign[2]);
}

void DEActor3D::CalcChildrenCenterOfMass() {
  // The sums have to be cleared before the children run, since each child adds its own into them
  // through fParent.
  fChildrenMass = 0.0;
  fChildrenCenterOfMass[0] = fChildrenCenterOfMass[1] = fChildrenCenterOfMass[2] = 0.0f;
  // A control prop ends here with empty sums: neither it nor anything below it weighs on the
  // figure, which keeps the balance markers out of the balance.
  if (IsA(kControlProp)) return;
  PlaceCenterOfMass();
  for (long i = 0; i < fChildren.GetCount(); ++i) peDoCalcChildrenCenterOfMass(fChildren.GetAt(static_cast<int>(i)));
  if (!fParent) return;
  // The children's sums go up whatever kind this actor is; its own share follows just for the
  // kinds tested below. The centre sums are positions times mass, not yet divided: shares 0.1 at x
  // = 1 and 0.3 at x = 2 add up to 0.7, and 0.7 / 0.4 = 1.75 is their centre.
  fParent->fChildrenMass += fChildrenMass;
  for (int k = 0; k < 3; ++k) fParent->fChildrenCenterOfMass[k] += fChildrenCenterOfMass[k];
  if (IsA(kBodyPart) || IsA(kProp) || IsA(kHairProp)) {
    fParent->fChildrenMass += fNormMass;
    for (int k = 0; k < 3; ++k) fParent->fChildrenCenterOfMass[k] += fNormMass * fWorldCenterOfMass[k];
    TotalNormMass += fNormMass;
  }
}

void peDoCalcChildrenCenterOfMass(DEActor3D* item) {
  if (item) item->CalcChildrenCenterOfMass();
}

void DE_ComputeAlignmentMat(const VERTEX* o, const VERTEX* e, const VERTEX* s, const VERTEX* O, const VERTEX* E,
                            const VERTEX* S, float out[4][4], float f) {
  // Builds the turn in two steps from three points of the part now (o, e, s) and as remembered (O,
  // E, S). Only directions from the first point are compared, so a part that merely moved gives no
  // turn.
  const VERTEX u = Unit(Sub(*e, *o)), v = Unit(Sub(*E, *O));
  float m1[4][4], m2[4][4];
  if (!INKIN_VectRotateAdjustable(&v, &u, f, m1)) MAT_Identity(m1);
  // The third point is carried through the first turn before it is compared, so the second
  // corrects just what the first left over. That is why m1 stands before m2 in the product.
  const VERTEX d = Unit(XForm(Sub(*s, *o), m1));
  const VERTEX w = Unit(Sub(*S, *O));
  if (!INKIN_VectRotateAdjustable(&w, &d, f, m2)) MAT_Identity(m2);
  MAT_Concat4x4(m1, m2, out);
}

void deActorDoBalanceAlignmentRecursive(DEActor3D* actor) {
  // Anything but a body part ends the branch, so props hung on the figure and what is below them
  // are not turned.
  if (!actor || !actor->IsA(DESceneObject::kBodyPart)) return;
  if (actor->WantsBalanceKeepAlignment()) {
    float placement[4][4];
    actor->GetVertexWorldMat(placement);
    const float* o = actor->Origin();
    const VERTEX g = XForm(VERTEX{o[0], o[1], o[2]}, placement);
    VERTEX co, ce, cs;
    actor->PlaceSpacePoints(&co, &ce, &cs);
    // These points come from InitForBalancing, which must have run before this pass.
    const VERTEX* rem = actor->RememberedAlignment();
    float r[4][4];
    DE_ComputeAlignmentMat(&co, &ce, &cs, &rem[0], &rem[1], &rem[2], r, 0.45f);
    IntoParentFrame(actor, g, r);
    actor->AbsorbAdditionalRotMat(r, true, false);
    // Applied at once, before the children are visited, so that their placement is read after this
    // part's turn.
    actor->ApplyParms();
  }
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    deActorDoBalanceAlignmentRecursive(actor->Children().GetAt(static_cast<int>(i)));
}

void DEActor3D::DoBalanceIteration() {
  hipFudgeFactor = gSelectedActor && gSelectedActor->IsA(kControlProp) ? 0.7f : 1.0f;
  // Nearly the tests of WantsToBeBalanced, but an actor without a figure is skipped here, because
  // the goals are read through fFigure. A change to one does not reach the other. Skipping leaves
  // out just this actor: its children are still visited, which is how a pass started at the root
  // gets to the hip.
  const bool skip = ChainOn(fIKChain) || ChainOn(fGoalChain) || this == gSelectedActor || !fParent ||
                    !fParent->fParent || !fFigure || fFigure->RootActor() == this || fFigure->ConformingTarget();
  if (!skip) {
    // The share of this part with everything below it, which is what a shift or tilt here carries
    // along. At 0 the branch ends, and the divisions by mf below are not reached.
    const double m = fNormMass + fChildrenMass;
    if (m == 0.0) return;
    // True for a child of a root that itself hangs under a topmost parent. This level is shifted
    // towards BalancePoint; the deeper ones are tilted towards BalanceGoal.
    const bool hipLevel = fParent->fParent->fParent == nullptr;
    const float* goal = hipLevel ? fFigure->BalancePoint() : fFigure->BalanceGoal();
    const float* com = fFigure->CenterOfMass();
    const float ex = goal[0] - com[0], ez = goal[2] - com[2];
    if (hipLevel) {
      // The error is scaled by the mass moved: 0.02 off with m = 0.9 shifts by 0.018, or by 0.0126
      // under the factor 0.7. Height is left alone.
      const float shift[3] = {static_cast<float>(ex * m * hipFudgeFactor), 0.0f,
                              static_cast<float>(ez * m * hipFudgeFactor)};
      // Codes 4, 5 and 6 are the x, y and z translations.
      for (int k = 0; k < 3; ++k)
        if (DEParm* p = FindParmByCode(4 + k)) p->SetValue(p->Value() + shift[k]);
    } else {
      const float mf = static_cast<float>(m);
      // The common centre of this part and all below it, from the sums CalcCenterOfMass left. They
      // must be from the current step.
      const VERTEX c{(fNormMass * fWorldCenterOfMass[0] + fChildrenCenterOfMass[0]) / mf,
                     (fNormMass * fWorldCenterOfMass[1] + fChildrenCenterOfMass[1]) / mf,
                     (fNormMass * fWorldCenterOfMass[2] + fChildrenCenterOfMass[2]) / mf};
      const VERTEX g = XForm(VERTEX{fOrigin[0], fOrigin[1], fOrigin[2]}, fVertexWorldMat);
      // The wanted move of that centre is capped at half the error: a branch of share 0.3 with an
      // error of 0.1 aims 0.03 further, one of share 0.8 aims 0.05.
      const float k = std::min(mf, 0.5f);
      const VERTEX a = Sub(c, g);
      const VERTEX b = Sub(VERTEX{c.x + ex * k, c.y, c.z + ez * k}, g);
      const VERTEX ua = Unit(a), ub = Unit(b);
      float r[4][4];
      MAT_Identity(r);
      // A turn is made only while the two directions lie within about 53 degrees (cosine 0.6).
      // Beyond that, or when the centre sits on the joint, r stays the identity and the part keeps
      // its pose.
      if (Dot(ua, ub) > 0.6f && !INKIN_VectRotateAdjustable(&ub, &ua, mf, r)) MAT_Identity(r);
      IntoParentFrame(this, g, r);
      AbsorbAdditionalRotMat(r, true, false);
    }
  }
  // The fingers, eyes and whatever else hangs below these parts are not tilted.
  if (actorInternalNameMatch(this, "head") || actorInternalNameMatch(this, "lHand") ||
      actorInternalNameMatch(this, "rHand"))
    return;
  for (long i = 0; i < fChildren.GetCount(); ++i) peActorDoBalance(fChildren.GetAt(static_cast<int>(i)));
}

void peActorDoBalance(DEActor3D* item) {
  if (item && item->IsA(DESceneObject::kBodyPart)) item->DoBalanceIteration();
}

// ---------------------------------------------------------------------------
// per figure

void peActorAddMassRecursive(DEActor3D* actor, double* total) {
  // Adds onto *total, so the caller starts it at 0.
  if (!actor || !total || actor->IsA(DESceneObject::kControlProp)) return;
  *total += actor->GetMass();
  // The recursion ends at the same parts as peActorNormalizeMassRecursive; the two have to agree,
  // or shares would be given for mass the total does not hold.
  if (actorInternalNameMatch(actor, "head") || actorInternalNameMatch(actor, "lHand") ||
      actorInternalNameMatch(actor, "rHand"))
    return;
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    peActorAddMassRecursive(actor->Children().GetAt(static_cast<int>(i)), total);
}

void peActorNormalizeMassRecursive(DEActor3D* actor, double* total) {
  if (!actor || !total || actor->IsA(DESceneObject::kControlProp) || actor->IsA(DESceneObject::kLight) ||
      actor->IsA(DESceneObject::kCamera))
    return;
  actor->NormalizeMass(*total);
  if (actorInternalNameMatch(actor, "head") || actorInternalNameMatch(actor, "lHand") ||
      actorInternalNameMatch(actor, "rHand"))
    return;
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    peActorNormalizeMassRecursive(actor->Children().GetAt(static_cast<int>(i)), total);
}

void peRememberAlignment(DEActor3D* actor) {
  if (actor) actor->RememberAlignment();
}

namespace {

DEInkyChain* LegChain(DEFigure* f, bool left) {
  static const char* kLeft[4] = {"leftLeg", "LeftLeg", "Left Leg", "left Leg"};
  static const char* kRight[4] = {"rightLeg", "RightLeg", "Right Leg", "right Leg"};
  // The first spelling that finds a chain wins; a figure with none of them gives null, which both
  // callers accept.
  for (const char* n : left ? kLeft : kRight)
    if (DEInkyChain* c = f->GetInkyChainByInternalName(n)) return c;
  return nullptr;
}

}  // namespace

void DEFigure::InitForBalancing() {
  if (!gDoBalance) return;
  double total = 0.0;
  // The total must be complete before any share is taken from it, hence two walks over the tree.
  peActorAddMassRecursive(fRootActor, &total);
  peActorNormalizeMassRecursive(fRootActor, &total);
  turnoffLeftLeg = turnoffRightLeg = 0;
  for (int side = 0; side < 2; ++side) {
    DEInkyChain* c = LegChain(this, side == 0);
    // A chain already on is not flagged, so it is still on after EndBalancing.
    if (c && !c->GetOnOff()) {
      (side == 0 ? turnoffLeftLeg : turnoffRightLeg) = 1;
      ActivateInkyChain(c, false);
    }
  }
  // The chains are solved before anything is measured, so the centre, the goal and the remembered
  // directions describe the pose with both legs held.
  ResolveInkyChains(nullptr);
  CalcCenterOfMass();
  ComputeGoalCenterOfMass();
  for (long i = 0; i < NumActors(); ++i) peRememberAlignment(ActorAt(i));
}

void DEFigure::EndBalancing() {
  if (!gDoBalance) return;
  for (int side = 0; side < 2; ++side) {
    DEInkyChain* c = LegChain(this, side == 0);
    if (c && (side == 0 ? turnoffLeftLeg : turnoffRightLeg)) DeactivateInkyChain(c, false, true, 0);
  }
  turnoffLeftLeg = turnoffRightLeg = 0;
  if (fScene) {
    fScene->MarkChanged();
    fScene->ApplySceneParmsFromFigure(this);
  }
}

void DEFigure::CalcCenterOfMass() {
  DEActor3D* root = fRootActor;
  if (!root) return;
  // All actors are placed first, the root included, whose own centre is read below.
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) a->PlaceCenterOfMass();
  TotalNormMass = 0.0f;
  root->CalcChildrenCenterOfMass();
  const float w = root->NormMass();
  const float* p = root->WorldCenterOfMass();
  const float* sums = root->ChildrenCenterOfMass();
  // A root under a parent (the universe) of a kind that counts its mass has
  // added its own share in its pass already; counting it again would pull
  // the centre toward the world's origin.
  const bool counted = root->Parent() && (root->IsA(kBodyPart) || root->IsA(kProp) || root->IsA(kHairProp));
  if (!counted) TotalNormMass += w;
  // The root's share is added here in both cases, since its own sums hold just what is below it.
  for (int k = 0; k < 3; ++k) fCenterOfMass[k] = p[k] * w + sums[k];
  if (TotalNormMass != 1.0f && TotalNormMass != 0.0f)
    for (float& c : fCenterOfMass) c /= TotalNormMass;
  fTotalMass = root->GetMass() + static_cast<float>(root->ChildrenMass());
}

void DEFigure::ComputeGoalCenterOfMass() {
  // A conforming figure keeps its earlier goal values.
  if (fConformingTarget) return;
  auto worldOf = [](DEActor3D* a, const float* p) {
    float m[4][4];
    a->GetVertexWorldMat(m);
    return XForm(VERTEX{p[0], p[1], p[2]}, m);
  };
  // The centre marker hangs under the goal marker, so any distance between the two is an offset
  // set on purpose. It is carried over to the goal.
  float ox = 0.0f, oz = 0.0f;
  if (fCenterOfMassProp && fGoalCenterOfMassProp) {
    const VERTEX a = worldOf(fCenterOfMassProp, fCenterOfMassProp->Origin());
    const VERTEX b = worldOf(fGoalCenterOfMassProp, fGoalCenterOfMassProp->Origin());
    ox = a.x - b.x, oz = a.z - b.z;
  }
  DEActor3D *lFoot = nullptr, *rFoot = nullptr, *rThigh = nullptr, *rShin = nullptr;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!lFoot && actorInternalNameMatch(a, "lFoot")) lFoot = a;
    if (!rFoot && actorInternalNameMatch(a, "rFoot")) rFoot = a;
    if (!rThigh && actorInternalNameMatch(a, "rThigh")) rThigh = a;
    if (!rShin && actorInternalNameMatch(a, "rShin")) rShin = a;
  }
  // Measured on the right leg alone, thigh plus shin. A missing one adds nothing.
  float legLength = 0.0f;
  for (DEActor3D* a : {rThigh, rShin})
    if (a) {
      const VERTEX d = Sub(worldOf(a, a->EndPoint()), worldOf(a, a->Origin()));
      legLength += std::sqrt(Dot(d, d));
    }
  VERTEX e{0, 0, 0};
  float goalY = 0.0f;
  if (lFoot && rFoot) {
    VERTEX lo = worldOf(lFoot, lFoot->Origin()), le = worldOf(lFoot, lFoot->EndPoint());
    VERTEX ro = worldOf(rFoot, rFoot->Origin()), re = worldOf(rFoot, rFoot->EndPoint());
    const VERTEX fd = Sub(lo, le);
    const float fl = std::sqrt(Dot(fd, fd));
    const float hl = std::max(0.0f, le.y), hr = std::max(0.0f, re.y);
    // A foot or leg of no length gives no lift and no planted-feet shift.
    float tl = 0.0f, tr = 0.0f;
    // How far one foot is raised above the other, from 0 to 1, full at two foot lengths. With fl =
    // 0.1, hl = 0.05 and hr = 0, tl is 0.05 / 0.2 = 0.25. At most one of the two is above 0 here.
    if (fl > 0.0f) {
      if (hl > hr)
        tl = std::min(2 * fl, hl - hr) / (2 * fl);
      else
        tr = std::min(2 * fl, hr - hl) / (2 * fl);
    }
    float m = std::max(tl, tr);
    int planted = 0;
    for (DEActor3D* f : {lFoot, rFoot})
      if (f->GoalChain() && f->GoalChain()->GetOnOff()) ++planted;
    // With both feet held by their chains, a stride moves weight to the foot in front, as tr leans
    // the goal to the left foot and tl to the right.
    if (rFoot->GoalChain() && legLength > 0.0f && planted == 2) {
      float t;
      if (le.z > re.z) {
        t = std::min(1.0f, (le.z - re.z) / (2 * legLength));
        // tr is raised before tl is lowered, because it needs the old maximum. With tl = 0.4, tr =
        // 0 and t = 0.5 both end at 0.2; the other way round tr would reach just 0.1.
        tr += (std::max(tr, tl) - tr) * t;
        tl -= tl * t;
      } else {
        t = std::min(1.0f, (re.z - le.z) / (2 * legLength));
        tl += (std::max(tr, tl) - tl) * t;
        tr -= tr * t;
      }
      m -= m * t;
    }
    lo.y = le.y = ro.y = re.y = 0.0f;
    const VERTEX c{0.25f * (lo.x + ro.x + le.x + re.x), 0.0f, 0.25f * (lo.z + ro.z + le.z + re.z)};
    // The corners go round the outline, left heel side to left toe, across to the right toe and
    // back. Another order would make the polygon cross itself.
    VERTEX quad[4] = {lo, le, re, ro};
    VERTEX p{fCenterOfMass[0], 0.0f, fCenterOfMass[2]};
    GEOM_ClosestPointOnPoly(quad, 4, &p);
    // With both feet held, the point is drawn from the edge towards the middle of the feet: a
    // fBalanceWidth of 0.4 covers 0.2 of the way.
    const float f = planted >= 2 ? 0.5f * fBalanceWidth : 0.0f;
    const VERTEX g{p.x + f * (c.x - p.x), 0.0f, p.z + f * (c.z - p.z)};
    fBalancePoint[0] = g.x, fBalancePoint[1] = fCenterOfMass[1], fBalancePoint[2] = g.z;
    e = g;
    goalY = fCenterOfMass[1];
    // Moves both the balance point and the goal towards one foot by the share t. Just the balance
    // point gets the small extra step sideways, so the hip aims slightly further out than the
    // parts above it.
    auto toward = [&](const VERTEX& mid, float t) {
      fBalancePoint[0] += t * (mid.x - fBalancePoint[0]);
      fBalancePoint[2] += t * (mid.z - fBalancePoint[2]);
      e.x += t * (mid.x - e.x);
      e.z += t * (mid.z - e.z);
      const float side = mid.x - c.x;
      if (side != 0.0f) fBalancePoint[0] += (side > 0 ? 1.0f : -1.0f) * 0.008f * m * legLength;
    };
    // A raised right foot leans the goal to the left one, and the reverse below. When both are
    // above 0 the second lean starts from the result of the first.
    if (tr > 0.0f) toward(VERTEX{0.5f * (lo.x + le.x), 0, 0.5f * (lo.z + le.z)}, tr);
    if (tl > 0.0f) toward(VERTEX{0.5f * (ro.x + re.x), 0, 0.5f * (ro.z + re.z)}, tl);
  }
  if (fGoalCenterOfMassProp && fRootActor) {
    // The channels below place the marker in the root's frame: a marker hung
    // elsewhere (or taken by another figure) goes back under the root first.
    if (fGoalCenterOfMassProp->Parent() != fRootActor || fGoalCenterOfMassProp->Figure() != this ||
        (fCenterOfMassProp && fCenterOfMassProp->Figure() != this))
      fGoalCenterOfMassProp->SetParentByActor(fRootActor, false, false, true, nullptr, true, false, false, -1);
    const VERTEX local = XForm(VERTEX{fBalancePoint[0], fBalancePoint[1], fBalancePoint[2]}, fRootActor->fInverseMat);
    // Only x and z are set; NewMarker pins the marker's y channel to 0.
    fGoalCenterOfMassProp->SetParmValue("xtran", local.x);
    fGoalCenterOfMassProp->SetParmValue("ztran", local.z);
    fGoalCenterOfMassProp->ApplyParms();
    fGoalCenterOfMassProp->SaveInitPosition();
    if (fCenterOfMassProp) fCenterOfMassProp->ApplyParms();
  }
  // The offset goes onto a point just found over the feet. Without feet the
  // point keeps its last value, which carries the offset already: adding it
  // again on every call would walk the point, and the hip balanced toward
  // it, off by the offset once per balancing step.
  if (lFoot && rFoot) {
    fBalancePoint[0] += ox;
    fBalancePoint[2] += oz;
  }
  // Without both feet e is zero, so the goal is just the offset at height 0.
  fBalanceGoal[0] = e.x + ox, fBalanceGoal[1] = goalY, fBalanceGoal[2] = e.z + oz;
}

bool DEFigure::ReBalance() {
  // False also when there is nothing to do, so a caller repeating while the result is true stops.
  if (!gDoBalance || !fRootActor || fRootActor == gSelectedActor) return false;
  ResolveInkyChains(nullptr);
  CalcCenterOfMass();
  ComputeGoalCenterOfMass();
  const double cx = fCenterOfMass[0], cz = fCenterOfMass[2];
  // Judged before the step: true is returned when the figure was off on entry, even if this step
  // brings it to its goal. Both targets are tested, as the hip follows one and the other parts the
  // second.
  const bool balanced = std::fabs(fBalanceGoal[0] - cx) < 0.001 && std::fabs(fBalancePoint[0] - cx) < 0.001 &&
                        std::fabs(fBalancePoint[2] - cz) < 0.001 && std::fabs(fBalanceGoal[2] - cz) < 0.001;
  fRootActor->DoBalanceIteration();
  // The new channel values must reach the placements before the alignment pass measures how far
  // the head and shoulders have turned away.
  fRootActor->ApplyParmsAsNeccessary();
  deActorDoBalanceAlignmentRecursive(fRootActor);
  fRootActor->ApplyParmsAsNeccessary();
  return !balanced;
}

// ---------------------------------------------------------------------------
// bounds and balance markers

namespace {

// A control prop named as a balance marker, set up as the markers are.
DEActor3D* NewMarker(DEFigure* figure, DEScene* scene, const char* name) {
  DEActor3D* m = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kControlProp, scene, nullptr));
  if (!m) return nullptr;
  m->SetName(name, false, true);
  // The internal name carries the figure's number, as its body parts' do:
  // a scene file names actors by it, and the markers of two figures under
  // one name would be read back into one actor.
  if (figure->FigureNumber() > 0)
    m->SetInternalName(BString::Format("%s:%ld", name, figure->FigureNumber()).c_str(), false, true);
  else
    m->SetInternalName(name, false, true);
  m->AddStandardParms("yxz");
  figure->PrependActor(m);
  m->SetFigure(figure);
  // Minimum and maximum 0 with forced limits hold the marker at y = 0 in its parent's frame.
  if (DEParm* y = m->FindParmByCode(5)) {
    y->SetMinValue(0.0f);
    y->SetMaxValue(0.0f);
    y->SetFlags(y->Flags() | kParmForceLimits);
  }
  return m;
}

// Guards PrependActor in CleanupBounds, so that a marker is not listed twice.
bool Listed(DEFigure* f, DEActor3D* a) {
  for (long i = 0; i < f->NumActors(); ++i)
    if (f->ActorAt(i) == a) return true;
  return false;
}

}  // namespace

void DEFigure::CleanupBounds(bool recalc) {
  if (recalc) {
    for (long i = 0; i < NumActors(); ++i)
      if (DEActor3D* a = ActorAt(i)) a->RecalcDeforms(false);
    if (fScene) {
      fScene->ApplySceneParmsFromFigure(this);
      fScene->ComputeSceneGeometries(false);
    }
  }
  BOUNDING_BOX box;
  GEOM_InitBBox(&box);
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) a->AddToBBox(&box);
  // xmin still at its starting value means that no actor added anything; a box 0.8 wide around the
  // origin stands in, which gives a radius of 0.8 / 1.85, about 0.43.
  if (box.xmin == 1e15f) box = BOUNDING_BOX{-0.4f, -0.4f, -0.4f, 0.4f, 0.4f, 0.4f};
  fBoundsBox = box;
  VERTEX c{(box.xmin + box.xmax) * 0.5f, (box.ymin + box.ymax) * 0.5f, (box.zmin + box.zmax) * 0.5f};
  const double extent =
      std::max({static_cast<double>(box.xmax - box.xmin), static_cast<double>(box.ymax - box.ymin),
                static_cast<double>(box.zmax - box.zmin)});
  fBoundsRadius = static_cast<float>(extent / 1.85);
  if (fRootActor) {
    // The inverse is refreshed before use, as the centre is stored in the root's frame and so
    // stays valid when the root moves. The box itself is not converted.
    fRootActor->CalcInverse();
    c = XForm(c, fRootActor->fInverseMat);
  }
  fBoundsCenter[0] = c.x, fBoundsCenter[1] = c.y, fBoundsCenter[2] = c.z;

  // The markers: the first of each name is kept, any further one leaves the
  // figure.
  DEActor3D* goal = nullptr;
  DEActor3D* actual = nullptr;
  // Collected first and removed after the loop, since removing an actor while walking the list by
  // index would skip the next one.
  std::vector<DEActor3D*> extra;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a) continue;
    const char* n = a->GetInternalName();
    if (strInternalNameMatch(n, "GoalCenterOfMass") || strInternalNameMatch(n, "ActualCenterOfMass")) {
      if (!goal)
        goal = a;
      else
        extra.push_back(a);
    } else if (strInternalNameMatch(n, "CenterOfMass")) {
      if (!actual)
        actual = a;
      else
        extra.push_back(a);
    }
  }
  for (DEActor3D* a : extra) {
    PB_CallAssert_(__FILE__, __LINE__);
    RemoveActor(a);
    // Without this the removed marker would still point to a figure that no longer lists it.
    a->SetFigure(nullptr);
  }
  if (!goal && fScene) {
    goal = NewMarker(this, fScene, "GoalCenterOfMass");
    if (goal) {
      if (fRootActor) goal->SetParentByActor(fRootActor, false, false, false, nullptr, true, false, false, -1);
      // A new goal marker starts off, and just a figure that does not conform switches it on
      // below.
      goal->SetOnOff(false, true, false);
    }
  }
  if (goal) {
    goal->AddDependent(this);
    goal->IncludeInDepthCalc(false);
    if (!fConformingTarget) {
      goal->SetOnOff(true, true, false);
      goal->ApplyParms();
    }
    // Clears three bits and sets two of them again; the net effect is that 0x40 is off.
    goal->SetFlag(0x02 | 0x20 | 0x40, false);
    goal->SetFlag(0x02 | 0x20, true);
    goal->SetGoalMarker(true);
  }
  if (!actual && fScene) actual = NewMarker(this, fScene, "CenterOfMass");
  if (actual) {
    actual->AddDependent(this);
    actual->IncludeInDepthCalc(false);
    if (!fConformingTarget) {
      actual->SetOnOff(true, true, false);
      actual->ApplyParms();
    }
    actual->SetFlag(0x20, true);
    if (!Listed(this, actual)) PrependActor(actual);
    if (goal && !Listed(this, goal)) PrependActor(goal);
    // Hanging the centre marker under the goal makes it follow the goal, so that its own
    // translation is the offset ComputeGoalCenterOfMass reads.
    if (goal) actual->SetParentByActor(goal, false, false, false, nullptr, true, false, false, -1);
    actual->SetFlag(0x40, false);
    actual->SetDisplayStyleValue(2);
  }
  for (DEActor3D* m : {goal, actual})
    if (m) m->SetAuxiliaryObject(true);
  // Either may be null when there is no scene to create a marker in; the users of these fields
  // test for that.
  fGoalCenterOfMassProp = goal;
  fCenterOfMassProp = actual;
  for (DEActor3D* m : {goal, actual})
    if (m && !m->Geom())
      if (GEOM* g = Dravo_FindAndReadWavefront("Runtime\\geometries\\balance\\com.obj", nullptr, nullptr)) {
        GEOM_RemoveTexturesAndNormals(g);
        m->SetGeom(g);
      }
  // A custom single skin shows the polygons of the parts that are on only.
  UpdateSingleSkinPolyVisibility();
}
