// Copying and mirroring morphs between figures: the source trees, the
// mirror map of body parts, the weights of the nearest source vertices,
// the receiving channels and their links to full-body dials.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEFigureMorphCopy.h"
#include "DEMorphCreationModeData.h"
#include "DEParm.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "TestFiles.h"

namespace {

typedef DEMorphCreationModeData::E_MirrorType Mirror;

struct Figures : figtest::FigureScene {
  // A figure read from a fixture: the first group is the root, the others
  // its children.
  DEFigure* Load(const char* fixture, long number, std::initializer_list<const char*> parts) {
    scene.NewFigure();
    DEFigure* f = scene.CurrentFigure();
    f->SetFigureNumber(number);
    GEOM* full = GEOM_ReadWavefront(figtest::Fixture(fixture).c_str(), nullptr);
    EXPECT_NE(full, nullptr);
    DEActor3D* root = nullptr;
    for (const char* p : parts) {
      DEActor3D* a = AddPart(p, p, full, root, f);
      if (!root) root = a;
    }
    GEOM_Free(full);
    f->SetRootActor(root);
    return f;
  }
  DEFigure* LoadLR(long number) { return Load("figure_lr.obj", number, {"hip", "chest", "lForeArm", "rForeArm", "head"}); }
};

// A morph channel on the actor with a delta for each listed vertex, found
// by position.
struct At {
  VERTEX position;
  VERTEX delta;
};
DETargetParm* Morph(DEActor3D* actor, const char* name, std::initializer_list<At> deltas) {
  DETargetParm* made = nullptr;
  DETargetParm* t = FindOrCreateTargetParm(actor, name, name, false, &made, false);
  EXPECT_NE(made, nullptr);
  for (const At& d : deltas) {
    long v = -1;
    for (long i = 0; i < actor->Geom()->numbVerts; ++i) {
      const VERTEX& p = actor->Geom()->verts[i];
      if (std::fabs(p.x - d.position.x) < 1e-7f && std::fabs(p.y - d.position.y) < 1e-7f &&
          std::fabs(p.z - d.position.z) < 1e-7f)
        v = i;
    }
    EXPECT_GE(v, 0) << d.position.x << " " << d.position.y;
    t->AddDelta(static_cast<int>(v), &d.delta, 0, false);
  }
  t->BuildMapFromTargetIndexToVertexIndex(0);
  return t;
}

// The delta the channel gives the actor's vertex at that position (zero
// without channel or delta).
VERTEX DeltaAt(DEActor3D* actor, const char* name, VERTEX position) {
  auto* t = dynamic_cast<DETargetParm*>(actor->FindParmByInternalName(name));
  for (long i = 0; t && i < actor->Geom()->numbVerts; ++i) {
    const VERTEX& p = actor->Geom()->verts[i];
    if (std::fabs(p.x - position.x) < 1e-7f && std::fabs(p.y - position.y) < 1e-7f &&
        std::fabs(p.z - position.z) < 1e-7f) {
      const VERTEX* d = t->GetDelta(static_cast<int>(i), 0, true);
      return d ? *d : VERTEX{0, 0, 0};
    }
  }
  return VERTEX{0, 0, 0};
}

void ExpectNear(const VERTEX& got, const VERTEX& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}

BArray<DEParm*> List(std::initializer_list<DEParm*> parms) {
  BArray<DEParm*> out;
  for (DEParm* p : parms) out.Append(p);
  return out;
}

long CountOps(DEParm* parm, int id) {
  long n = 0;
  for (long i = 0; i < parm->NumValueOperations(); ++i)
    n += parm->ValueOperations()->GetAt(static_cast<int>(i))->IsA(static_cast<DESceneObject::ID>(id));
  return n;
}

}  // namespace

TEST(MorphCopyTrees, LevelTreesChannelsAndWorldTrees) {
  Figures s;
  DEFigure* f = s.LoadLR(3);
  DEActor3D* chest = Figures::PartNamed(f, "chest");
  DETargetParm* smile = Morph(chest, "Smile", {{{0.5f, 0, 0}, {0, 1, 0}}});
  Morph(chest, "Other", {{{0.5f, 0, 0}, {0, 1, 0}}});
  DEActorParmNameMap channels;
  // No morph channel listed: one tree of every body part's vertices.
  DEMorphCopyTrees trees = f->BuildKdTreeForMorphCopy(List({chest->FindParmByCode(1)}), false, channels, nullptr);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0]->storedCount, 22u);
  EXPECT_TRUE(channels.empty());
  // A listed morph: only it is entered, under its actor and name.
  trees = f->BuildKdTreeForMorphCopy(List({smile}), false, channels, nullptr);
  ASSERT_EQ(trees.size(), 1u);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[chest].size(), 1u);
  EXPECT_EQ(channels[chest]["Smile"], smile);
  // Every vertex is found at its own place with its actor and index.
  BArray<DEActorVertIndexPair> found(1, 4);
  BArray<float> d2(1, 4);
  ASSERT_TRUE(trees[0]->Lookup(VERTEX{2, 1, 0}, 1, 1e11f, found, &d2, nullptr));
  EXPECT_EQ(found[0].actor, Figures::PartNamed(f, "lForeArm"));
  EXPECT_EQ(Figures::PartNamed(f, "lForeArm")->Geom()->verts[found[0].vertex].x, 2.0f);

  // World-space trees: posed vertices and polygon centres.
  std::unique_ptr<DEKdTree<DEActorVertIndexPair>> world(f->BuildWorldSpaceVertKdTree(false));
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->storedCount, 22u);
  std::unique_ptr<DEKdTree<DEActorElemIndexPair>> centres(f->BuildWorldSpaceElemCenterKdTree(false));
  ASSERT_NE(centres, nullptr);
  EXPECT_EQ(centres->storedCount, 6u);
  BArray<DEActorElemIndexPair> polys(1, 4);
  BArray<float> pd2(1, 4);
  ASSERT_TRUE(centres->Lookup(VERTEX{0, -1.5f, 0}, 1, 1e11f, polys, &pd2, nullptr));
  EXPECT_EQ(polys[0].actor, f->RootActor());
  EXPECT_LT(pd2[0], 1e-10f);
  // A polygon without corners has no centre and is left out; the others
  // keep their own indexes.
  GEOM* chestGeom = chest->Geom();
  ASSERT_GE(chestGeom->numbElems, 1);
  ELEMENT* emptied = chestGeom->ElemAt(0);
  const auto corners = emptied->numbSets;
  emptied->numbSets = 0;
  centres.reset(f->BuildWorldSpaceElemCenterKdTree(false));
  emptied->numbSets = corners;
  ASSERT_NE(centres, nullptr);
  EXPECT_EQ(centres->storedCount, 5u);
  for (unsigned long i = 1; i <= centres->storedCount; ++i) {
    const DEActorElemIndexPair& p = centres->items[i].payload;
    EXPECT_FALSE(p.actor == chest && p.elem == 0) << "the emptied polygon is not in the tree";
  }
  // Without setup references the copy trees take each part's own mesh; the
  // world-space trees hold nothing.
  DEActorParmNameMap referenced;
  trees = f->BuildKdTreeForMorphCopy(List({chest->FindParmByCode(1)}), true, referenced, nullptr);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0]->storedCount, 22u);
  // No body part has a setup reference: nothing to hold.
  EXPECT_EQ(f->BuildWorldSpaceVertKdTree(true), nullptr);
  EXPECT_EQ(f->BuildWorldSpaceElemCenterKdTree(true), nullptr);
}

TEST(MorphCopyTrees, MirrorMapPairsBodyParts) {
  Figures s;
  DEFigure* f = s.LoadLR(3);
  DEActor3D* l = Figures::PartNamed(f, "lForeArm");
  DEActor3D* r = Figures::PartNamed(f, "rForeArm");
  DEActor3D* chest = Figures::PartNamed(f, "chest");
  DEActor3D* head = Figures::PartNamed(f, "head");
  const struct {
    int mirror;
    DEActor3D* left;   // what lForeArm maps to
    DEActor3D* chest;  // what the chest maps to
  } cases[] = {{0, r, chest}, {3, r, chest}, {-1, l, chest}, {1, nullptr, nullptr}};
  for (const auto& c : cases) {
    BMapPtrToPtr map;
    f->BuildCopyMorphsBodyPartMap(static_cast<Mirror>(c.mirror), map);
    void* got = nullptr;
    map.Lookup(l, got);
    EXPECT_EQ(got, c.left) << c.mirror;
    got = nullptr;
    map.Lookup(chest, got);
    EXPECT_EQ(got, c.chest) << c.mirror;
    if (c.mirror == 0) {
      map.Lookup(r, got);
      EXPECT_EQ(got, l);
      map.Lookup(head, got);
      EXPECT_EQ(got, head);
    }
  }
  // A subdivided-unimesh figure always maps its root to itself.
  f->SetSkinTypeValue(kSkinSubdivUnimesh);
  BMapPtrToPtr map;
  f->BuildCopyMorphsBodyPartMap(static_cast<Mirror>(1), map);
  void* got = nullptr;
  EXPECT_TRUE(map.Lookup(f->RootActor(), got));
  EXPECT_EQ(got, f->RootActor());
  f->SetSkinTypeValue(kSkinPerActor);
}

TEST(CopyMorphs, IdenticalMeshesTakeTheSourceDeltas) {
  Figures s;
  DEFigure* from = s.LoadLR(3);
  DEFigure* to = s.LoadLR(4);
  DEActor3D* fromL = Figures::PartNamed(from, "lForeArm");
  const VERTEX a = {0.1f, 0.2f, 0.3f}, b = {-0.4f, 0.5f, 0.0f};
  DETargetParm* flex = Morph(fromL, "Flex", {{{1, 0, 0}, a}, {{2, 1, 0}, b}});
  BArray<DEParm*> made;
  BArray<DEValueOperation*> ops;
  EXPECT_EQ(to->CopyMorphsFrom(from, List({flex}), false, static_cast<Mirror>(-1), &made, &ops, false, false), 0);
  DEActor3D* toL = Figures::PartNamed(to, "lForeArm");
  // Only the forearm received deltas: the channels made for the others went.
  ASSERT_EQ(made.GetCount(), 1);
  EXPECT_EQ(made[0], toL->FindParmByInternalName("Flex"));
  EXPECT_EQ(ops.GetCount(), 0);
  for (const char* other : {"hip", "chest", "rForeArm", "head"})
    EXPECT_EQ(Figures::PartNamed(to, other)->FindParmByInternalName("Flex"), nullptr) << other;
  ExpectNear(DeltaAt(toL, "Flex", {1, 0, 0}), a, "a");
  ExpectNear(DeltaAt(toL, "Flex", {2, 1, 0}), b, "b");
  ExpectNear(DeltaAt(toL, "Flex", {2, 0, 0}), {0, 0, 0}, "none");
  EXPECT_EQ(static_cast<DETargetParm*>(made[0])->Level(0)->numDeltas, 2);

  // A second copy replaces rather than adds; skipExisting leaves it alone.
  flex->ChangeDelta(0, &b, 0, false);
  for (bool skip : {true, false}) {
    to->CopyMorphsFrom(from, List({flex}), false, static_cast<Mirror>(-1), &made, nullptr, skip, false);
    EXPECT_EQ(made.GetCount(), 0);
    EXPECT_EQ(static_cast<DETargetParm*>(toL->FindParmByInternalName("Flex"))->Level(0)->numDeltas, 2);
    ExpectNear(DeltaAt(toL, "Flex", {1, 0, 0}), skip ? a : b, skip ? "kept" : "replaced");
  }
  // noCreate: nothing is made where the name is missing.
  DETargetParm* smile = Morph(Figures::PartNamed(from, "chest"), "Smile", {{{0.5f, 1, 0}, a}});
  to->CopyMorphsFrom(from, List({smile}), false, static_cast<Mirror>(-1), &made, nullptr, false, true);
  EXPECT_EQ(made.GetCount(), 0);
  EXPECT_EQ(Figures::PartNamed(to, "chest")->FindParmByInternalName("Smile"), nullptr);
  // A channel that is not a morph, and no source, change nothing.
  to->CopyMorphsFrom(from, List({fromL->FindParmByCode(1)}), false, static_cast<Mirror>(-1), &made, nullptr, false,
                     false);
  EXPECT_EQ(made.GetCount(), 0);
  EXPECT_EQ(to->CopyMorphsFrom(nullptr, List({flex}), false, static_cast<Mirror>(-1), &made, nullptr, false, false), 0);
}

TEST(CopyMorphs, NearestThreeBlendByDistance) {
  Figures s;
  DEFigure* from = s.Load("figure_tri3.obj", 3, {"hip"});
  DEFigure* to = s.Load("figure_tri0.obj", 4, {"hip"});
  const VERTEX d1 = {1, 0, 0}, d2 = {0, 1, 0}, d3 = {0, 0, 1};
  DETargetParm* t = Morph(from->RootActor(), "Blend", {{{1, 0, 0}, d1}, {{1, 1, 0}, d2}, {{0, 0, 2}, d3}});
  to->CopyMorphsFrom(from, List({t}), false, static_cast<Mirror>(-1), nullptr, nullptr, false, false);
  // Squared distances 1, 2, 4: weights 0.75001, 0.50001, 0.00001, normalised.
  const float sum = 0.75001f + 0.50001f + 0.00001f;
  ExpectNear(DeltaAt(to->RootActor(), "Blend", {0, 0, 0}), {0.75001f / sum, 0.50001f / sum, 0.00001f / sum}, "blend");
}

TEST(MirrorMorphs, SidesAndPlaneTable) {
  const VERTEX own = {0.1f, 0.2f, 0.3f}, far = {9, 9, 9}, plane = {0.4f, 0.5f, 0.6f};
  const struct {
    int mirror;
    VERTEX at;
    VERTEX want;
  } cases[] = {
      // x: the +x side keeps its own, the -x side takes the partner's with
      // x negated, the plane keeps its own with x zeroed.
      {0, {0.5f, 0, 0}, own},
      {0, {-0.5f, 0, 0}, {-0.1f, 0.2f, 0.3f}},
      {0, {0.0000005f, 0, 0}, {0, 0.5f, 0.6f}},
      {6, {-0.5f, 0, 0}, {-0.1f, 0.2f, 0.3f}},
      // The -x side as source.
      {3, {-0.5f, 0, 0}, far},
      {3, {0.5f, 0, 0}, {-9, 9, 9}},
      // y (source y < 0): the row at y = 0 keeps its deltas with y zeroed.
      {4, {0.5f, 0, 0}, {0.1f, 0, 0.3f}},
      {4, {-0.5f, 0, 0}, {9, 0, 9}},
  };
  for (const auto& c : cases) {
    Figures s;
    DEFigure* f = s.LoadLR(3);
    DEActor3D* chest = Figures::PartNamed(f, "chest");
    DETargetParm* t = Morph(chest, "Smile", {{{0.5f, 0, 0}, own}, {{-0.5f, 0, 0}, far}, {{0.0000005f, 0, 0}, plane}});
    BArray<DEParm*> made;
    f->CopyMorphsFrom(f, List({t}), false, static_cast<Mirror>(c.mirror), &made, nullptr, false, false);
    // Across x every other part finds its partner's points, which move
    // nothing; across y the forearms' upper rows blend in chest points.
    if (c.mirror != 4) {
      EXPECT_EQ(made.GetCount(), 0) << c.mirror;
    }
    ExpectNear(DeltaAt(chest, "Smile", c.at), c.want, "mirror " + std::to_string(c.mirror) + " x " +
                                                          std::to_string(c.at.x));
  }
}

TEST(MirrorMorphs, OneSidedMorphReachesTheOtherSide) {
  Figures s;
  DEFigure* f = s.LoadLR(3);
  DEActor3D* l = Figures::PartNamed(f, "lForeArm");
  DEActor3D* r = Figures::PartNamed(f, "rForeArm");
  const VERTEX a = {0.25f, 0.5f, 0.0f};
  DETargetParm* flex = Morph(l, "Flex", {{{2, 1, 0}, a}});
  BArray<DEParm*> made;
  BArray<DEValueOperation*> ops;
  f->CopyMorphsFrom(f, List({flex}), false, static_cast<Mirror>(0), &made, &ops, false, false);
  ASSERT_EQ(made.GetCount(), 1);
  EXPECT_EQ(made[0], r->FindParmByInternalName("Flex"));
  ExpectNear(DeltaAt(r, "Flex", {-2, 1, 0}), {-0.25f, 0.5f, 0}, "mirrored");
  ExpectNear(DeltaAt(l, "Flex", {2, 1, 0}), a, "own kept");
  for (const char* other : {"hip", "chest", "head"})
    EXPECT_EQ(Figures::PartNamed(f, other)->FindParmByInternalName("Flex"), nullptr) << other;

  // Copy mode with a mirror: the receiving +x side gets nothing, the -x side
  // the mirrored blend of the source.
  DEFigure* to = s.LoadLR(4);
  to->CopyMorphsFrom(f, List({flex}), false, static_cast<Mirror>(0), &made, nullptr, false, false);
  ASSERT_EQ(made.GetCount(), 1);
  DEActor3D* toR = Figures::PartNamed(to, "rForeArm");
  EXPECT_EQ(made[0], toR->FindParmByInternalName("Flex"));
  ExpectNear(DeltaAt(toR, "Flex", {-2, 1, 0}), {-0.25f, 0.5f, 0}, "copied mirrored");
  EXPECT_EQ(Figures::PartNamed(to, "lForeArm")->FindParmByInternalName("Flex"), nullptr);
}

namespace {

// Two figures; the first's left forearm has a morph "Grow" driven by a
// full-body dial of that name on its root.
struct GrowDial {
  DEFigure* from = nullptr;
  DEFigure* to = nullptr;
  DETargetParm* grow = nullptr;
  DEParm* dial = nullptr;
};
void MakeGrowDial(Figures& s, GrowDial* g) {
  g->from = s.LoadLR(3);
  g->to = s.LoadLR(4);
  g->grow = Morph(Figures::PartNamed(g->from, "lForeArm"), "Grow", {{{1, 1, 0}, {0, 0, 1}}});
  ASSERT_EQ(g->from->CreateFullBodyMorph("Grow", "Grow", nullptr), 0);
  g->dial = g->from->RootActor()->FindParmByInternalName("Grow");
  ASSERT_NE(g->dial, nullptr);
}

}  // namespace

TEST(CopyMorphs, FullBodyMorphKeepsItsDial) {
  Figures s;
  GrowDial g;
  ASSERT_NO_FATAL_FAILURE(MakeGrowDial(s, &g));
  DEFigure* from = g.from;
  DEFigure* to = g.to;
  DETargetParm* grow = g.grow;
  DEParm* dial = g.dial;
  ASSERT_EQ(CountOps(grow, 174), 1);
  BArray<DEParm*> made;
  BArray<DEValueOperation*> ops;
  to->CopyMorphsFrom(from, List({dial, grow}), false, static_cast<Mirror>(-1), &made, &ops, false, false);
  DEParm* toDial = to->RootActor()->FindParmByInternalName("Grow");
  DEParm* toGrow = Figures::PartNamed(to, "lForeArm")->FindParmByInternalName("Grow");
  // The dial is made even without deltas of its own; the part's channel is
  // driven by it.
  ASSERT_NE(toDial, nullptr);
  ASSERT_NE(toGrow, nullptr);
  EXPECT_EQ(made.GetCount(), 2);
  EXPECT_TRUE(made[0] == toDial || made[1] == toDial);
  ASSERT_EQ(CountOps(toGrow, 174), 1);
  EXPECT_EQ(toGrow->ValueOperations()->GetAt(0)->OtherParm(), toDial);
  ASSERT_EQ(ops.GetCount(), 1);
  EXPECT_EQ(ops[0], toGrow->ValueOperations()->GetAt(0));
  ExpectNear(DeltaAt(Figures::PartNamed(to, "lForeArm"), "Grow", {1, 1, 0}), {0, 0, 1}, "grow");
  EXPECT_FALSE(static_cast<DETargetParm*>(toDial)->ForceOne());
  for (const char* other : {"chest", "rForeArm", "head"})
    EXPECT_EQ(Figures::PartNamed(to, other)->FindParmByInternalName("Grow"), nullptr) << other;
}

// A morph both driven by its full-body dial and linked to it comes across
// with one operation on the new dial; the operation its channel refuses as
// a repeat is not handed back as made.
TEST(CopyMorphs, AMorphLinkedToTheDialThatDrivesItGetsOneOperation) {
  Figures s;
  GrowDial g;
  ASSERT_NO_FATAL_FAILURE(MakeGrowDial(s, &g));
  DEFigure* from = g.from;
  DEFigure* to = g.to;
  DETargetParm* grow = g.grow;
  DEParm* dial = g.dial;
  grow->SetLinkedParm(dial);
  ASSERT_EQ(grow->LinkedParm(), dial);
  BArray<DEParm*> made;
  BArray<DEValueOperation*> ops;
  to->CopyMorphsFrom(from, List({dial, grow}), false, static_cast<Mirror>(-1), &made, &ops, false, false);
  DEParm* toDial = to->RootActor()->FindParmByInternalName("Grow");
  DEParm* toGrow = Figures::PartNamed(to, "lForeArm")->FindParmByInternalName("Grow");
  ASSERT_NE(toDial, nullptr);
  ASSERT_NE(toGrow, nullptr);
  ASSERT_EQ(toGrow->NumValueOperations(), 1);
  EXPECT_EQ(toGrow->ValueOperations()->GetAt(0)->OtherParm(), toDial);
  ASSERT_EQ(ops.GetCount(), 1);
  EXPECT_EQ(ops[0], toGrow->ValueOperations()->GetAt(0));
}

TEST(CopyMorphs, FindOrCreateTargetParm) {
  Figures s;
  DEFigure* f = s.LoadLR(3);
  DEActor3D* chest = Figures::PartNamed(f, "chest");
  DETargetParm* made = reinterpret_cast<DETargetParm*>(1);
  EXPECT_EQ(FindOrCreateTargetParm(chest, "M", "M", false, &made, true), nullptr);
  EXPECT_EQ(made, nullptr);
  DETargetParm* t = FindOrCreateTargetParm(chest, "M", "Shown", false, &made, false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(made, t);
  EXPECT_STREQ(t->GetName(), "Shown");
  EXPECT_FLOAT_EQ(t->GetTrackingScale(nullptr), 0.02f);
  EXPECT_EQ(t->Level(0)->numVerts, 6);
  EXPECT_EQ(t->Level(0)->numDeltas, 0);
  EXPECT_EQ(FindOrCreateTargetParm(chest, "M", "Shown", false, &made, false), t);
  EXPECT_EQ(made, nullptr);
  // Another kind of channel of that name does not count.
  const char* xName = chest->FindParmByCode(1)->GetInternalName();
  EXPECT_EQ(FindOrCreateTargetParm(chest, xName, "x", false, &made, true), nullptr);
  EXPECT_EQ(FindOrCreateTargetParm(nullptr, "M", "M", false, &made, false), nullptr);
  EXPECT_EQ(FindOrCreateTargetParm(chest, nullptr, "M", false, &made, false), nullptr);
}

TEST(MorphCopyTrees, SubdivisionLevelsOfTheUnimesh) {
  figtest::FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  DEBendable* bendable = s.figure->CreateSubdivBendable();
  ASSERT_NE(bendable, nullptr);
  ASSERT_NE(bendable->BendObject(), nullptr);
  DETargetParm* made = nullptr;
  DETargetParm* t = FindOrCreateTargetParm(s.hip, "Fine", "Fine", false, &made, false);
  t->GrowSubdivLevelsAsNeeded(3);
  DEActorParmNameMap channels;
  DELevelGeoms levels;
  DEMorphCopyTrees trees = s.figure->BuildKdTreeForMorphCopy(List({t}), false, channels, &levels);
  ASSERT_EQ(trees.size(), 3u);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(trees[0]->storedCount, 12u);  // three parts of four corners
  long previous = levels[0]->NumVerts(false);
  for (size_t l = 1; l < 3; ++l) {
    const long n = levels[l]->NumVerts(false);
    EXPECT_GT(n, previous) << l;
    EXPECT_EQ(trees[l]->storedCount, static_cast<unsigned long>(n)) << l;
    for (unsigned long k = 1; k <= trees[l]->storedCount; ++k) EXPECT_EQ(trees[l]->items[k].payload.actor, s.hip);
    previous = n;
  }
  EXPECT_EQ(channels[s.hip]["Fine"], t);
  // The mirror map keeps the root on itself.
  BMapPtrToPtr map;
  s.figure->BuildCopyMorphsBodyPartMap(static_cast<Mirror>(0), map);
  void* got = nullptr;
  EXPECT_TRUE(map.Lookup(s.hip, got));
  EXPECT_EQ(got, s.hip);
}

TEST(MirrorMorphs, SeamPointsTakeThePartnersVertex) {
  // The seam point (1, 0) belongs to the chest and to the left arm, with
  // different deltas; mirrored, each receiving part takes its partner's.
  Figures s;
  DEFigure* f = s.Load("figure_seam.obj", 3, {"chest", "lArm", "rArm"});
  DEActor3D* chest = Figures::PartNamed(f, "chest");
  DEActor3D* l = Figures::PartNamed(f, "lArm");
  DEActor3D* r = Figures::PartNamed(f, "rArm");
  DETargetParm* onChest = Morph(chest, "Seam", {{{1, 0, 0}, {0.1f, 0, 0}}});
  DETargetParm* onArm = Morph(l, "Seam", {{{1, 0, 0}, {0.2f, 0, 0}}});
  f->CopyMorphsFrom(f, List({onChest, onArm}), false, static_cast<Mirror>(0), nullptr, nullptr, false, false);
  ExpectNear(DeltaAt(chest, "Seam", {-1, 0, 0}), {-0.1f, 0, 0}, "chest");
  ExpectNear(DeltaAt(r, "Seam", {-1, 0, 0}), {-0.2f, 0, 0}, "right arm");
}

TEST(CopyMorphs, SubdivisionLevelDeltasOfTheRoot) {
  // Two subdivided-unimesh figures of one mesh: the root's level-1 deltas
  // arrive vertex for vertex.
  figtest::FigureScene s;
  DEFigure* to = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(to));
  DETargetParm* t = FindOrCreateTargetParm(s.hip, "Fine", "Fine", false, nullptr, false);
  t->GrowSubdivLevelsAsNeeded(2);
  DELevelGeoms levels = CloneAndSubdivideUpToLevel(s.figure->GetSubdivBendable()->BendObject()->Geom(), 1);
  ASSERT_EQ(levels.size(), 2u);
  const long n1 = levels[1]->NumVerts(false);
  DETargetParm::SubdivLevelMorphInfo* l1 = t->Level(1);
  ASSERT_NE(l1, nullptr);
  l1->kind = 2;
  l1->numVerts = static_cast<int32_t>(n1);
  const VERTEX d = {0.0f, 0.0f, 0.25f};
  for (int v : {0, 5, static_cast<int>(n1 - 1)}) t->AddDelta(v, &d, 1, false);
  t->BuildMapFromTargetIndexToVertexIndex(1);

  BArray<DEParm*> made;
  to->CopyMorphsFrom(s.figure, List({t}), false, static_cast<Mirror>(-1), &made, nullptr, false, false);
  auto* got = dynamic_cast<DETargetParm*>(to->RootActor()->FindParmByInternalName("Fine"));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->NumLevels(), 2);
  DETargetParm::SubdivLevelMorphInfo* g1 = got->Level(1);
  EXPECT_EQ(g1->numVerts, n1);
  ASSERT_EQ(g1->numDeltas, 3);
  for (int v : {0, 5, static_cast<int>(n1 - 1)}) {
    const VERTEX* e = got->GetDelta(v, 1, true);
    ASSERT_NE(e, nullptr) << v;
    ExpectNear(*e, d, "level 1 vertex " + std::to_string(v));
  }
  EXPECT_FALSE(got->ForceOne());
}

namespace {

// The delta of actor's vertex at position in its channel name, or null.
const VERTEX* FileDeltaAt(DEActor3D* actor, const char* name, VERTEX position) {
  auto* t = actor ? dynamic_cast<DETargetParm*>(actor->FindParmByInternalName(name)) : nullptr;
  for (long i = 0; t && i < actor->Geom()->numbVerts; ++i) {
    const VERTEX& p = actor->Geom()->verts[i];
    if (std::fabs(p.x - position.x) < 1e-7f && std::fabs(p.y - position.y) < 1e-7f &&
        std::fabs(p.z - position.z) < 1e-7f)
      return t->GetDelta(static_cast<int>(i), 0, true);
  }
  return nullptr;
}

}  // namespace

// Two figures of one file whose parts share their names; the right arm has
// two quads where the left has one. A morph copied from the first figure's
// left arm to the second's and mirrored there reaches the right arm with
// worked values (between points it blends the two nearest mirrored ones),
// each part's channel driven by its own figure's dial; saved and read back,
// every delta and link comes back on the second figure, and the first
// figure's arms are as they were.
TEST(MirrorMorphs, PartnersOfOtherPointCountsAcrossFiguresComeBackFromASavedScene) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
  const struct {
    const char* part;
    VERTEX at;
    VERTEX want;
  } cases[] = {
      {"lArm:2", {2, 1, 0}, {0.5f, 0.25f, 0}},
      {"lArm:2", {1, 1, 0}, {0.125f, 0, 0}},
      {"rArm:2", {-2, 1, 0}, {-0.5f, 0.25f, 0}},
      {"rArm:2", {-1, 1, 0}, {-0.125f, 0, 0}},
      // Mirrored to (1.5, 1): (2, 1) and (1, 1) at squared distance 0.25
      // weigh 0.80001 each, the next two (no deltas) 0.00001.
      {"rArm:2", {-1.5f, 1, 0}, {-0.80001f * 0.625f / 1.60004f, 0.80001f * 0.25f / 1.60004f, 0}},
  };
  auto check = [&](DEScene& scene, const std::string& when) {
    for (const auto& c : cases) {
      const VERTEX* d = FileDeltaAt(scene.GetActorByExtactInternalName(c.part), "Flex", c.at);
      ASSERT_NE(d, nullptr) << when << " " << c.part << " " << c.at.x;
      ExpectNear(*d, c.want, when + " " + c.part + " " + std::to_string(c.at.x));
    }
    // Each figure's parts are driven by that figure's own dial.
    for (const char* part : {"lArm:2", "rArm:2"}) {
      DEParm* p = scene.GetActorByExtactInternalName(part)->FindParmByInternalName("Flex");
      ASSERT_EQ(p->NumValueOperations(), 1) << when << " " << part;
      DEParm* from = p->ValueOperations()->GetAt(0)->OtherParm();
      ASSERT_NE(from, nullptr) << when << " " << part;
      EXPECT_STREQ(from->Actor()->GetInternalName(), "hip:2") << when << " " << part;
    }
    // The first figure keeps its one-sided morph.
    EXPECT_EQ(scene.GetActorByExtactInternalName("rArm:1")->FindParmByInternalName("Flex"), nullptr) << when;
    const VERTEX* own = FileDeltaAt(scene.GetActorByExtactInternalName("lArm:1"), "Flex", {2, 1, 0});
    ASSERT_NE(own, nullptr) << when;
    ExpectNear(*own, {0.5f, 0.25f, 0}, when + " first figure");
  };

  std::string saved, firstFolder;
  {
    FileScene s;
    ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_lr_uneven.obj",
                                        testsupport::ReadBytes(data + "figure_lr_uneven.obj")));
    ASSERT_EQ(s.Read(testsupport::ReadBytes(data + "figure_lr_two.dv3")), 0);
    DEActor3D* l1 = s.scene.GetActorByExtactInternalName("lArm:1");
    DEActor3D* l2 = s.scene.GetActorByExtactInternalName("lArm:2");
    ASSERT_TRUE(l1 && l2 && l1->Figure() && l2->Figure() && l1->Figure() != l2->Figure());
    DEFigure* first = l1->Figure();
    DEFigure* second = l2->Figure();
    DEParm* flex = l1->FindParmByInternalName("Flex");
    ASSERT_NE(flex, nullptr);
    ASSERT_EQ(first->CreateFullBodyMorph("Flex", "Flex", nullptr), 0);
    DEParm* dial = first->RootActor()->FindParmByInternalName("Flex");
    BArray<DEParm*> made;
    second->CopyMorphsFrom(first, List({dial, flex}), false, static_cast<Mirror>(-1), &made, nullptr, false, false);
    EXPECT_EQ(made.GetCount(), 2) << "the dial and the left arm's morph";
    DEParm* dial2 = second->RootActor()->FindParmByInternalName("Flex");
    DEParm* flex2 = l2->FindParmByInternalName("Flex");
    ASSERT_TRUE(dial2 && flex2);
    BArray<DEValueOperation*> ops;
    second->CopyMorphsFrom(second, List({dial2, flex2}), false, static_cast<Mirror>(0), &made, &ops, false, false);
    ASSERT_EQ(made.GetCount(), 1);
    EXPECT_EQ(made[0], s.scene.GetActorByExtactInternalName("rArm:2")->FindParmByInternalName("Flex"));
    EXPECT_EQ(ops.GetCount(), 1);
    ASSERT_NO_FATAL_FAILURE(check(s.scene, "made"));
    saved = s.Save("saved.dv3");
    firstFolder = s.folder.Path();
  }
  FileScene s;
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_lr_uneven.obj",
                                      testsupport::ReadBytes(data + "figure_lr_uneven.obj")));
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;)
    saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
  check(s.scene, "read back");
}

// Meshes without a vertex on either side: a part of no vertices beside one
// that has them receives nothing and keeps no channel; a source of only an
// empty mesh offers no point to match, so the receiver gets its dial and no
// delta; mirroring such a figure makes nothing. None of it reads outside a
// mesh.
TEST(CopyMorphs, MeshesWithoutVerticesGetAndGiveNothing) {
  const auto emptyPart = [](Figures& s, DEFigure* into, DEActor3D* parent, const char* name) {
    DEActor3D* part = s.AddPart("nosuch", name, nullptr, parent, into);
    if (!part->Geom()) part->SetGeom(GEOM_Alloc());
    part->InitDList();
    EXPECT_EQ(part->Geom()->numbVerts, 0);
    return part;
  };
  const VERTEX d = {0.5f, 0.25f, 0};
  {
    Figures s;
    DEFigure* from = s.Load("figure_tri3.obj", 3, {"hip"});
    DEFigure* to = s.Load("figure_tri0.obj", 4, {"hip"});
    emptyPart(s, from, from->RootActor(), "Empty");
    DEActor3D* empty = emptyPart(s, to, to->RootActor(), "Empty");
    DETargetParm* t = Morph(from->RootActor(), "Blend", {{{1, 0, 0}, d}});
    for (int mirror : {-1, 0}) {
      SCOPED_TRACE(mirror);
      BArray<DEParm*> made;
      to->CopyMorphsFrom(from, List({t}), false, static_cast<Mirror>(mirror), &made, nullptr, false, false);
      EXPECT_EQ(empty->FindParmByInternalName("Blend"), nullptr);
      for (long i = 0; i < made.GetCount(); ++i) EXPECT_EQ(made[i]->Actor(), to->RootActor());
    }
    BArray<DEParm*> made;
    from->CopyMorphsFrom(from, List({t}), false, static_cast<Mirror>(0), &made, nullptr, false, false);
    EXPECT_EQ(made.GetCount(), 0);
    ExpectNear(DeltaAt(from->RootActor(), "Blend", {1, 0, 0}), d, "the source keeps its own");
  }
  {
    Figures s;
    DEFigure* to = s.Load("figure_tri0.obj", 4, {"hip"});
    s.scene.NewFigure();
    DEFigure* from = s.scene.CurrentFigure();
    from->SetFigureNumber(3);
    DEActor3D* hip = emptyPart(s, from, nullptr, "hip");
    from->SetRootActor(hip);
    DETargetParm* made0 = nullptr;
    DETargetParm* t = FindOrCreateTargetParm(hip, "Blend", "Blend", false, &made0, false);
    ASSERT_NE(t, nullptr);
    BArray<DEParm*> made;
    to->CopyMorphsFrom(from, List({t}), false, static_cast<Mirror>(-1), &made, nullptr, false, false);
    ASSERT_EQ(made.GetCount(), 1) << "the dial of the root";
    EXPECT_EQ(made[0], to->RootActor()->FindParmByInternalName("Blend"));
    EXPECT_EQ(static_cast<DETargetParm*>(made[0])->Level(0)->numDeltas, 0);
    for (bool setupReference : {false, true}) {
      from->CopyMorphsFrom(from, List({t}), setupReference, static_cast<Mirror>(0), &made, nullptr, false, false);
      EXPECT_EQ(made.GetCount(), 0);
    }
    EXPECT_EQ(from->BuildWorldSpaceVertKdTree(false), nullptr);
  }
}
