// Morph targets: offsets from a target mesh, applying them (plain and
// blended), conforming values, editing, remapping, levels, transfer and the
// left/right split.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BArray.h"
#include "BFile.h"
#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DETaperParm.h"
#include "DEValueOperation.h"
#include "DETargetParm.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// An actor holding the strip fixture: vertices at x = -1, -0.004, 0, 0.004,
// 1 on the rows y = 0 (vertices 0-4) and y = 1 (vertices 5-9).
struct StripScene {
  // The base mesh is the reference for all offsets in these tests, since a morph stores target
  // minus this mesh. The reader's result goes straight into SetGeom and is not freed here, unlike
  // the targets, which the tests free themselves.
  StripScene() {
    actor = s.AddActor("strip");
    actor->SetGeom(GEOM_ReadWavefront(figtest::Fixture("channels_strip.obj").c_str(), nullptr));
  }
  // Adds the morph to the actor before initialising it, so ITargetParm runs on a channel that is
  // already in the list. A null target leaves a morph without offsets, which tests then fill by
  // hand, through a reader or with SetTargetGeom.
  DETargetParm* Morph(const char* name, GEOM* target = nullptr) {
    DETargetParm* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    actor->AddParm(m, false);
    m->ITargetParm(name, 1, 42, actor, 0, target);
    return m;
  }
  // A copy of the actor's mesh with vertex v moved by d.
  GEOM* Moved(std::initializer_list<std::pair<int, VERTEX>> moves) {
    // Works on a clone, so the actor's own mesh stays the rest shape and each d comes back as the
    // stored offset. The caller owns the result and has to free it with GEOM_Free.
    GEOM* g = GEOM_Clone(actor->Geom());
    for (auto& m : moves) {
      g->verts[m.first].x += m.second.x;
      g->verts[m.first].y += m.second.y;
      g->verts[m.first].z += m.second.z;
    }
    return g;
  }
  // DoVertMunge adds into the array it is given, so each independent application needs a fresh
  // copy from here. The length 10 is that of the strip and does not fit another mesh.
  std::vector<VERTEX> Rest() const { return std::vector<VERTEX>(actor->Geom()->verts, actor->Geom()->verts + 10); }

  ChannelScene s;
  DEActor3D* actor;
};

// A reader that hands over fixed offsets and counts its calls.
class FakeMorphReader : public DEMorphReader {
 public:
  // Returns 0 when the morph accepts the offsets and -1 when SetLoadedDeltas refuses them. The
  // count goes up before that, so refused reads are counted as well.
  int ReadMorphParmData(DETargetParm* parm) override {
    ++calls;
    if (!parm->SetLoadedDeltas(0, deltas, indexes, 10)) return -1;
    return 0;
  }
  // Three floats belong to each index: this is one offset of (0, 0, 2) for vertex 3, which a value
  // of 0.5 turns into a move of 1.
  std::vector<float> deltas{0, 0, 2};
  std::vector<int64_t> indexes{3};
  int calls = 0;
};

}  // namespace

TEST(DETargetParm, OffsetsAreTakenFromMovementsOfAtLeastOneMillionth) {
  StripScene t;
  // The two neighbouring floats enclose the threshold as tightly as the type allows. They are put
  // on z, where the strip lies at 0 and the sum is exact; next to an x of -1 such a step would be
  // rounded to the much coarser float spacing there.
  const float nearest = 9.99999997e-07f;  // the float nearest to 1e-6, just below it
  const float above = std::nextafter(nearest, 1.0f);
  GEOM* target = t.Moved({{0, {0, 0, nearest}}, {1, {0, 0, above}}, {9, {0.5f, 0, 0}}});
  DETargetParm* m = t.Morph("m", target);
  // The target goes away before the level is read, so the offsets have to live in the morph itself
  // and not refer back to the target mesh.
  GEOM_Free(target);
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  ASSERT_NE(l0, nullptr);
  EXPECT_EQ(l0->numVerts, 10);
  ASSERT_EQ(l0->numDeltas, 2) << "the movement just below 1e-6 does not count";
  EXPECT_EQ(l0->indexes[0], 1);
  EXPECT_EQ(l0->indexes[1], 9);
  EXPECT_FLOAT_EQ(l0->Delta(1)->x, 0.5f);
  EXPECT_EQ(m->BinaryMorphKind(), 2) << "changed offsets go to a custom morph file";
  EXPECT_FALSE(m->IsHidden());
}

TEST(DETargetParm, TargetGeometryFailures) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  GEOM* moved = t.Moved({{4, {0, 1, 0}}});
  ASSERT_EQ(m->SetTargetGeom(moved, 0, false), 0);
  GEOM* other = GEOM_ReadWavefront(figtest::Fixture("prop_quad.obj").c_str(), nullptr);
  EXPECT_EQ(m->SetTargetGeom(other, 0, false), 1) << "another vertex count";
  EXPECT_EQ(m->Level(0)->numDeltas, 1) << "the offsets stay";
  // A null target returns the same code 1 as a wrong vertex count, but the effect differs: the
  // mismatch keeps the earlier offset, while null empties the level and sets its vertex count to
  // 0. The return value alone does not tell a caller which of the two happened.
  EXPECT_EQ(m->SetTargetGeom(nullptr, 0, false), 1);
  EXPECT_EQ(m->Level(0)->numVerts, 0);
  EXPECT_FALSE(m->Level(0)->HasDeltas());
  GEOM* same = GEOM_Clone(t.actor->Geom());
  EXPECT_EQ(m->SetTargetGeom(same, 0, false), 0);
  EXPECT_EQ(m->Level(0)->numDeltas, 0) << "an identical mesh gives no offsets";
  std::vector<VERTEX> v = t.Rest();
  // Full value, so an offset left over from the earlier target (vertex 4, y + 1) would show at
  // once in the exact comparison below.
  m->SetValue(1.0f);
  m->DoVertMunge(v.data(), 10, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i].y, t.actor->Geom()->verts[i].y);
  GEOM_Free(moved);
  GEOM_Free(other);
  GEOM_Free(same);
}

TEST(DETargetParm, PlainAdditionScalesByValue) {
  StripScene t;
  GEOM* moved = t.Moved({{4, {0, 2, 0}}, {5, {1, 0, 0}}});
  DETargetParm* m = t.Morph("m", moved);
  GEOM_Free(moved);
  // Vertex 4 rests at y = 0 with offset 2, vertex 5 at x = -1 with offset 1. A value of 0.5 gives
  // 0 + 1 = 1 and -1 + 0.5 = -0.5; a value of -1 gives -2 and -2. The last case passes 9 vertices
  // for a record of 10: nothing is applied, although both moved vertices lie below 9, because the
  // count has to match exactly.
  struct Case {
    float value;
    int count;
    float y4, x5;
  } cases[] = {{1.0f, 10, 2.0f, -1.0f + 1.0f}, {0.5f, 10, 1.0f, -0.5f}, {-1.0f, 10, -2.0f, -2.0f},
               {0.0f, 10, 0.0f, -1.0f}, {1.0f, 9, 0.0f, -1.0f}};
  for (const Case& c : cases) {
    m->SetValue(c.value);
    std::vector<VERTEX> v = t.Rest();
    m->DoVertMunge(v.data(), c.count, nullptr);
    EXPECT_FLOAT_EQ(v[4].y, c.y4) << c.value << " " << c.count;
    EXPECT_FLOAT_EQ(v[5].x, c.x5) << c.value << " " << c.count;
  }
  m->SetValue(1.0f);
  // The value stays at 1 and the flag is added to those already set, so only the flag can account
  // for the missing movement.
  m->SetFlags(m->Flags() | kParmDisabled);
  std::vector<VERTEX> v = t.Rest();
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_FLOAT_EQ(v[4].y, 0.0f) << "a disabled morph does nothing";
}

// The expected numbers fit a weight of one minus the part of the offset already covered along its
// own direction, held between 0 and 1. Half covered gives weight 0.5, so 0.5 + 0.5 = 1. A
// displacement of -0.5 would give 1.5, is held at 1, and ends at -0.5 + 1 = 0.5.
TEST(DETargetParm, BlendedAdditionFadesWhatIsAlreadyThere) {
  StripScene t;
  GEOM* moved = t.Moved({{0, {0, 0, 1}}, {1, {0, 0, 1}}, {2, {0, 0, 1}}, {3, {0, 0, 1}}, {4, {0, 0, 1}}});
  DETargetParm* m = t.Morph("m", moved);
  GEOM_Free(moved);
  m->SetBlendType(true);
  m->SetValue(1.0f);
  // The array starts as the rest shape and is then displaced by hand, as if earlier channels had
  // already moved it. Blending measures that displacement from the rest shape, so both have to
  // describe the same vertices.
  std::vector<VERTEX> v = t.Rest();
  v[0].z += 1.0f;   // already displaced by exactly the offset
  v[1].z += 0.5f;   // by half of it
  v[2].x += 0.3f;   // at right angles to it
  v[3].z -= 0.5f;   // against it
  // vertex 4 is not displaced at all
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_FLOAT_EQ(v[0].z, 1.0f) << "nothing more";
  EXPECT_FLOAT_EQ(v[1].z, 1.0f) << "half of the offset on top of half";
  EXPECT_FLOAT_EQ(v[2].z, 1.0f) << "the full offset across the displacement";
  EXPECT_FLOAT_EQ(v[2].x, 0.3f);
  EXPECT_FLOAT_EQ(v[3].z, 0.5f) << "the full offset against the displacement";
  EXPECT_FLOAT_EQ(v[4].z, 1.0f);
}

TEST(DETargetParm, OffsetsLoadOnDemandOnlyWhenNeeded) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  // The morph has no target to take a count from, so the level is told by hand that it belongs to
  // a mesh of 10 vertices while its offsets are still to be read.
  m->Level(0)->numVerts = 10;
  // The test goes on reading calls through this raw pointer after its own Release. That holds only
  // as long as the morph keeps its reference.
  FakeMorphReader* reader = new FakeMorphReader;
  m->SetMorphReader(reader);
  reader->Release();  // the morph holds the only reference now
  m->SetBinaryMorphKind(1);
  std::vector<VERTEX> v = t.Rest();
  m->SetValue(0.0f);
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_EQ(reader->calls, 0) << "a value of 0 loads nothing";
  m->SetValue(0.5f);
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_EQ(reader->calls, 1);
  EXPECT_FLOAT_EQ(v[3].z, 1.0f);
  // The array is not reset between the calls, so the second application adds another 2 * 0.5 = 1
  // on top of the first and ends at 2, this time from the offsets already in memory.
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_EQ(reader->calls, 1) << "loaded once";
  EXPECT_FLOAT_EQ(v[3].z, 2.0f);
}

TEST(DETargetParm, LoadedIndexesOutsideTheMeshAreDropped) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  // Each index needs three floats, so two indexes need six. The sizes are checked before anything
  // is stored, which is why the refusal leaves the level without indexes.
  EXPECT_FALSE(m->SetLoadedDeltas(0, {0, 0, 1, 0, 0}, {2, 3}, 10)) << "five floats for two entries";
  EXPECT_FALSE(m->Level(0)->HasIndexes()) << "nothing written";
  // Here the sizes agree (nine floats, three indexes), so the call succeeds even though 99 and -4
  // lie outside 0 to 9. Those entries are left out together with their floats, and the offset of
  // vertex 2 is the one that remains.
  ASSERT_TRUE(m->SetLoadedDeltas(0, {0, 0, 1, 0, 0, 5, 0, 0, 7}, {2, 99, -4}, 10));
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  ASSERT_EQ(l0->numDeltas, 1);
  EXPECT_EQ(l0->indexes[0], 2);
  EXPECT_TRUE(DETargetParm::sAlreadyAssertedHere);
  m->SetValue(1.0f);
  // Had the two bad entries been turned into index 0 instead of being left out, vertex 0 would end
  // at 5 + 7 = 12.
  std::vector<VERTEX> v = t.Rest();
  m->DoVertMunge(v.data(), 10, nullptr);
  EXPECT_FLOAT_EQ(v[0].z, 0.0f) << "the dropped offsets do not pile onto vertex 0";
  EXPECT_FLOAT_EQ(v[2].z, 1.0f);
}

TEST(DETargetParm, EditingOffsets) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  // Gives the level its vertex count and an empty list, so that the entries added below are the
  // only ones in it.
  l0->ZeroIndexAndDeltasForNumVerts(10);
  const VERTEX a{1, 0, 0}, b{0, 2, 0}, c{0, 0, 3};
  // The vertices are added out of order, as 4, 7, 1. FindVertexMorphingIndex returns the place in
  // this list and not a vertex number, so vertex 7 is found at 1, and an absent vertex gives -1.
  EXPECT_TRUE(m->AddDelta(4, &a, 0, false));
  EXPECT_TRUE(m->AddDelta(7, &b, 0, false));
  EXPECT_TRUE(m->AddDelta(1, &c, 0, true));
  ASSERT_EQ(l0->numDeltas, 3);
  EXPECT_EQ(m->FindVertexMorphingIndex(7, 0), 1);
  EXPECT_EQ(m->FindVertexMorphingIndex(0, 0), -1);
  EXPECT_EQ(m->GetDelta(7, 0, true)->y, 2.0f);
  EXPECT_EQ(m->GetDelta(7, 0, false)->y, 2.0f);
  EXPECT_EQ(m->GetDelta(5, 0, true), nullptr);

  // Removing or changing an offset that does not exist returns false and adds nothing; ChangeDelta
  // does not create the missing entry.
  EXPECT_FALSE(m->RemoveDelta(5, 0, true)) << "no offset for vertex 5";
  EXPECT_EQ(l0->numDeltas, 3);
  EXPECT_FALSE(m->ChangeDelta(5, &a, 0, true));
  EXPECT_TRUE(m->ChangeDelta(1, &a, 0, true));
  EXPECT_EQ(m->GetDelta(1, 0, true)->x, 1.0f);

  // Vertex 4 holds the first place, so the entries behind it move down by one and vertex 1 goes
  // from place 2 to place 1. Indexes and floats have to shrink together: nine floats become six.
  // Places found before a removal are no longer valid after it.
  EXPECT_TRUE(m->RemoveDelta(4, 0, true));
  ASSERT_EQ(l0->numDeltas, 2);
  EXPECT_EQ(l0->indexes[0], 7) << "order is kept";
  EXPECT_EQ(l0->indexes[1], 1);
  EXPECT_EQ(l0->deltas.size(), 6u);
  EXPECT_EQ(m->FindVertexMorphingIndex(1, 0), 1);
  // What remains is (0, 2, 0) for vertex 7 and (1, 0, 0) for vertex 1, so the result is 1 / 2. The
  // 3 that vertex 1 first had no longer counts, since ChangeDelta replaced it.
  EXPECT_FLOAT_EQ(m->FindMagnitudeInv(0), 0.5f) << "largest component 2";
}

TEST(DETargetParm, ChangeGeomRemapsOntoTheNewMesh) {
  StripScene t;
  GEOM* moved = t.Moved({{1, {1, 0, 0}}, {2, {2, 0, 0}}, {3, {3, 0, 0}}});
  DETargetParm* m = t.Morph("m", moved);
  GEOM_Free(moved);
  GEOM* smaller = GEOM_ReadWavefront(figtest::Fixture("prop_quad.obj").c_str(), nullptr);
  // The map is indexed by old vertex and holds the new vertex, with -1 for one that has no
  // successor. All ten entries are appended before any is assigned by index.
  BArray<long> map(10);
  for (long i = 0; i < 10; ++i) map.Append(-1);
  map[1] = 2;  // vertices 1 and 2 both become new vertex 2
  map[2] = 2;
  map[3] = 0;
  // Three offsets go in and two come out. Vertex 3 takes its 3 to new vertex 0; vertices 1 and 2
  // compete for new vertex 2, and the later one is dropped, neither summed (1 + 2 = 3) nor
  // averaged (1.5).
  m->ChangeGeom(smaller, &map);
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  EXPECT_EQ(l0->numVerts, 4);
  ASSERT_EQ(l0->numDeltas, 2);
  EXPECT_FLOAT_EQ(m->GetDelta(2, 0, true)->x, 1.0f) << "the first old vertex wins";
  EXPECT_FLOAT_EQ(m->GetDelta(0, 0, true)->x, 3.0f);
  GEOM_Free(smaller);
}

TEST(DETargetParm, IdentityValue) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  m->SetValue(0.7f);
  m->SetHidden(true);
  EXPECT_FLOAT_EQ(m->IdentityValue(), 0.7f) << "an empty hidden morph keeps its value";
  GEOM* moved = t.Moved({{4, {0, 2, 0}}});
  // One offset is enough to change the answer: with something to undo, the identity is 0 and no
  // longer the morph's own 0.7.
  m->SetTargetGeom(moved, 0, false);
  GEOM_Free(moved);
  EXPECT_FLOAT_EQ(m->IdentityValue(), 0.0f);
  EXPECT_TRUE(m->CanBeSetToIdentity());
}

TEST(DETargetParm, ConformingFigureAddsTheTargetsMorph) {
  figtest::FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  ASSERT_NE(chest2, nullptr);
  // Both parts get a morph of the same name, which is what links them once the second chest
  // conforms to the first. The values 0.3 and 0.2 differ so that a sum can be told from either
  // value alone.
  auto morph = [&](DEActor3D* a, float v) {
    DETargetParm* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    a->AddParm(m, false);
    m->ITargetParm("Belly", 1, 42, a, 0, nullptr);
    m->SetValue(v);
    return m;
  };
  morph(s.chest, 0.3f);
  DETargetParm* mine = morph(chest2, 0.2f);
  chest2->SetConformingTargetActor(s.chest);
  // Conforming as such and conforming of morph values are separate switches. With both on, the
  // value is 0.2 + 0.3 = 0.5; turning off the second one below takes the 0.3 away while the figure
  // still conforms.
  second->SetFigureFlag(DEFigure::kConforming, true);
  second->SetFigureFlag(DEFigure::kConformMorphs, true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(mine), 0.5f);
  // Forcing replaces the whole result: the value is 1, not 1 plus the 0.3 of the conforming
  // target. It has to be taken back before the next check, which would otherwise see 1 again.
  mine->SetForceOne(true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(mine), 1.0f);
  mine->SetForceOne(false);
  second->SetFigureFlag(DEFigure::kConformMorphs, false);
  EXPECT_FLOAT_EQ(ChannelScene::Value(mine), 0.2f) << "\"conformMorphs\" off: its own value only";
}

TEST(DETargetParm, RootActorMorphsAskForTangents) {
  figtest::FigureScene s;
  DETargetParm* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  s.hip->AddParm(m, false);
  m->ITargetParm("Full", 1, 42, s.hip, 0, nullptr);
  // Cleared first, so that the flag found set afterwards can only come from DoFunction.
  s.hip->SetUsesTangents(false);
  m->DoFunction(1.0f);
  EXPECT_TRUE(s.hip->UsesTangents());
}

TEST(DETargetParm, LevelListGrowsAndShrinks) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  // The argument is a number of levels and not the highest level: 3 gives levels 0, 1 and 2. Level
  // 0 holds offsets along the mesh axes (kind 1), while finer levels start out holding them in
  // each vertex's own frame (kind 2).
  m->GrowSubdivLevelsAsNeeded(3);
  ASSERT_EQ(m->NumLevels(), 3);
  EXPECT_EQ(m->Level(0)->kind, 1);
  EXPECT_EQ(m->Level(1)->kind, 2);
  EXPECT_EQ(m->Level(2)->kind, 2);
  // A negative count is no request at all: the list keeps its three levels instead of being
  // emptied.
  m->ShrinkSubdivLevelsAsNeeded(-1);
  EXPECT_EQ(m->NumLevels(), 3);
  m->GrowOrShrinkSubdivLevelsAsNeeded(2);
  EXPECT_EQ(m->NumLevels(), 2);
  std::vector<DETargetParm::SubdivLevelMorphInfo> copy;
  m->Level(1)->ZeroIndexAndDeltasForNumVerts(5);
  const VERTEX d{1, 2, 3};
  m->AddDelta(2, &d, 1, true);
  // The vector receives the records with their offsets, and SetAllSubdivLevels gives them to a
  // morph that was never grown. The receiver takes on the number of levels too, and the (1, 2, 3)
  // of vertex 2 on level 1 arrives with its z of 3.
  m->GetAllSubdivLevels(copy, false);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1].numDeltas, 1);
  DETargetParm* other = t.Morph("other");
  other->SetAllSubdivLevels(copy, false);
  ASSERT_EQ(other->NumLevels(), 2);
  EXPECT_EQ(other->GetDelta(2, 1, true)->z, 3.0f);
}

TEST(DETargetParm, MungeScalesFollowTheScaleChannels) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  float sx, sy, sz;
  m->CalcSubdivMungeXYZScale(sx, sy, sz);
  EXPECT_EQ(sx, 1.0f);
  t.s.AddParm(t.actor, 70, "xScale", 7)->SetValue(0.5f);
  // The overall scale multiplies each axis scale: x gives 0.5 * 2 = 1, while y and z, which have
  // no channel of their own, count as 1 and give 2.
  t.s.AddParm(t.actor, 56, "scale", 10)->SetValue(2.0f);
  m->CalcSubdivMungeXYZScale(sx, sy, sz);
  EXPECT_FLOAT_EQ(sx, 1.0f);
  EXPECT_FLOAT_EQ(sy, 2.0f);
  EXPECT_FLOAT_EQ(sz, 2.0f);
}

TEST(DETargetParm, FinerLevelOffsetsExpandInTheVertexFrame) {
  DETargetParm::SubdivLevelMorphInfo info;
  info.kind = 2;
  info.ZeroIndexAndDeltasForNumVerts(2);
  // Set again after the sizing call, so the record is in the per-vertex frame form whatever that
  // call leaves in this field.
  info.kind = 2;
  const VERTEX c{1, 2, 3};
  info.AddDelta(1, &c, false);
  // Each array holds one axis per vertex and is indexed by vertex number, so all three have to be
  // as long as the vertex list. Vertex 1 uses the second entry of each: 1 * B1 + 2 * B2 + 3 * B3.
  const VERTEX b1[2] = {{1, 0, 0}, {0, 1, 0}}, b2[2] = {{0, 1, 0}, {0, 0, 1}}, b3[2] = {{0, 0, 1}, {1, 0, 0}};
  VERTEX v[2] = {{0, 0, 0}, {0, 0, 0}};
  // The axis scales act after the expansion, on mesh axes and not on the stored components.
  // Applied to the stored 1 instead, the factor 2 would end up on y and give 1 * 2 * 0.5 = 1 where
  // 0.5 is expected.
  info.ApplySubdivWorldVertMunge(b1, b2, b3, 0.5f, 2.0f, 1.0f, 1.0f, v, 2, nullptr);
  // vertex 1: B1 = y, B2 = z, B3 = x: offset (3, 1, 2), x scaled by 2, all by 0.5
  EXPECT_FLOAT_EQ(v[1].x, 3.0f);
  EXPECT_FLOAT_EQ(v[1].y, 0.5f);
  EXPECT_FLOAT_EQ(v[1].z, 1.0f);
  EXPECT_FLOAT_EQ(v[0].x, 0.0f);
  // Kind 1 offsets are already along the mesh axes, so no frames are passed. The count of 1 admits
  // vertex 0 alone; if the offset of vertex 1 were applied all the same, x would go from 3 to 3 +
  // 1 * 2 = 5.
  info.kind = 1;
  info.ApplySubdivWorldVertMunge(nullptr, nullptr, nullptr, 1.0f, 2.0f, 1.0f, 1.0f, v, 1, nullptr);
  EXPECT_FLOAT_EQ(v[1].x, 3.0f) << "an index beyond the count is skipped";
}

TEST(DETargetParm, FinerLevelOfUnknownCountIsNotApplied) {
  StripScene t;
  DETargetParm* m = t.Morph("m");
  m->SetValue(1.0f);
  m->GrowSubdivLevelsAsNeeded(2);
  // Switched from the frame form that growing gives, so the offset is added as it stands and the
  // vertex count is the one thing that decides whether it is applied.
  m->Level(1)->kind = 1;
  const VERTEX d{0, 0, 1};
  m->Level(1)->AddDelta(0, &d, false);
  // Written after AddDelta so that the record really has an offset but no known vertex count. A
  // count of 0 does not mean that any mesh will do: the level is skipped until the count is 3.
  m->Level(1)->numVerts = 0;
  VERTEX v[3] = {};
  m->DoSubdivWorldVertMunge(1, v, 3);
  EXPECT_EQ(v[0].z, 0.0f);
  m->Level(1)->numVerts = 3;
  m->DoSubdivWorldVertMunge(1, v, 3);
  EXPECT_EQ(v[0].z, 1.0f);
  // If the mismatched count were accepted, the offset would be added a second time and z would be
  // 2.
  m->DoSubdivWorldVertMunge(1, v, 4);
  EXPECT_EQ(v[0].z, 1.0f) << "another vertex count: not applied";
}

TEST(DETargetParm, TransferOntoACopyKeepsTheOffsets) {
  StripScene t;
  GEOM* moved = t.Moved({{1, {0, 0, 0.25f}}, {8, {0.5f, 0, 0}}});
  DETargetParm* m = t.Morph("m", moved);
  GEOM_Free(moved);
  GEOM* copy = GEOM_Clone(t.actor->Geom());
  // Each vertex of the copy coincides with a reference vertex and takes over its offset alone. The
  // comparisons below are exact, so not even a rounding step of a weighted mean is allowed in this
  // case.
  m->TransferFromReferenceGeom(t.actor->Geom(), copy);
  DETargetParm::SubdivLevelMorphInfo* l0 = m->Level(0);
  ASSERT_EQ(l0->numDeltas, 2);
  EXPECT_EQ(l0->indexes[0], 1);
  EXPECT_EQ(l0->indexes[1], 8);
  EXPECT_EQ(l0->Delta(0)->z, 0.25f);
  EXPECT_EQ(l0->Delta(1)->x, 0.5f);
  // A target vertex between two reference vertices takes a weighted mean.
  GEOM* shifted = GEOM_Clone(t.actor->Geom());
  // Lifting the whole mesh by 0.01 leaves no vertex exactly on a reference vertex. Vertex 1 has
  // neighbours only 0.004 away that carry no offset and pull its 0.25 down, so just the sign of
  // the result is checked.
  for (long i = 0; i < shifted->numbVerts; ++i) shifted->verts[i].z += 0.01f;
  m->TransferFromReferenceGeom(t.actor->Geom(), shifted);
  ASSERT_GE(l0->numDeltas, 1);
  EXPECT_GT(m->GetDelta(1, 0, true)->z, 0.0f);
  GEOM_Free(copy);
  GEOM_Free(shifted);
}

TEST(DETargetParm, SplitGivesTwoHalvesThatAddUp) {
  StripScene t;
  // every vertex of the bottom row moves up by 1
  GEOM* moved = t.Moved({{0, {0, 0, 1}}, {1, {0, 0, 1}}, {2, {0, 0, 1}}, {3, {0, 0, 1}}, {4, {0, 0, 1}}});
  DETargetParm* m = t.Morph("Smile", moved);
  GEOM_Free(moved);
  EXPECT_EQ(std::string(m->SplitMorphLeftName().c_str()), "Smile_l");
  EXPECT_EQ(std::string(m->SplitMorphRightName().c_str()), "Smile_r");
  // Called without explicit names, the split creates the halves under the two names reported just
  // above.
  ASSERT_EQ(m->SplitMorphLeftRight(BString(), BString()), 0);
  auto* left = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Smile_l"));
  auto* right = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Smile_r"));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  struct Case {
    int vertex;  // x of the vertex
    const VERTEX* l;
    const VERTEX* r;
  };
  // A vertex without an entry is reported as -1, which keeps it apart from an entry of zero. The
  // two sides differ here: the right half has no entry for vertex 3, while the left half has one
  // of zero for vertex 1.
  auto lz = [&](int v) { const VERTEX* d = left->GetDelta(v, 0, false); return d ? d->z : -1.0f; };
  auto rz = [&](int v) { const VERTEX* d = right->GetDelta(v, 0, false); return d ? d->z : -1.0f; };
  EXPECT_FLOAT_EQ(lz(2), 0.5f) << "x = 0: half each";
  EXPECT_FLOAT_EQ(rz(2), 0.5f);
  EXPECT_FLOAT_EQ(lz(3), 1.0f) << "x = 0.004: the left takes it whole";
  EXPECT_FLOAT_EQ(rz(3), -1.0f) << "and the right not at all";
  EXPECT_FLOAT_EQ(rz(1), 1.0f) << "x = -0.004: the right takes it whole";
  EXPECT_FLOAT_EQ(lz(1), 0.0f) << "and the left an appended zero";
  EXPECT_FLOAT_EQ(lz(4), 1.0f);
  EXPECT_FLOAT_EQ(rz(0), 1.0f);
  // Both halves at full value reproduce the source.
  left->SetValue(1.0f);
  right->SetValue(1.0f);
  // Both halves are added to the same array. Vertex 2 gets 0.5 + 0.5, vertex 1 gets 0 + 1 and
  // vertex 3 gets its 1 from the left alone, so each vertex of the row ends at 1.
  std::vector<VERTEX> v = t.Rest();
  left->DoVertMunge(v.data(), 10, nullptr);
  right->DoVertMunge(v.data(), 10, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(v[i].z, 1.0f) << i;
  // The right half comes first, right after the source.
  EXPECT_EQ(t.actor->ParmPosition(right), t.actor->ParmPosition(m) + 1);
  EXPECT_EQ(t.actor->ParmPosition(left), t.actor->ParmPosition(m) + 2);
}

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text is not expanded again. The searched text must not be empty, as it would then be
  // found at each position without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// A scene file with a figure whose chest carries a morph on two levels and
// a tapered prop, both keyed at frames 0 and 10, posed at both frames.
TEST(DETargetParmScene, KeyedMorphAndTaperPoseAtTwoFrames) {
  testsupport::TempFolder folder;
  // The meshes are copied next to the scene file, and the placeholder in its text is filled in
  // with the temporary folder, whose path is known only at run time.
  for (const char* name : {"figure_bend.obj", "material_quad.obj"})
    ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + name, testsupport::ReadBytes(figtest::Fixture(name))));
  const std::string text =
      ReplaceAll(testsupport::ReadBytes(figtest::Fixture("channels_pose.dv3")), "@FOLDER@", folder.Path());
  const std::string path = folder.Path() + "/channels_pose.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(path, text));
  DEGeomHandler handler;
  // The global handler points to a local object during the test, so the former one is kept and put
  // back at the end. The inner block destroys the scene first, while the handler it was loaded
  // with is still in place.
  DEGeomHandler* savedHandler = gGeomHandler;
  gGeomHandler = &handler;
  DESetSceneFolderForGeometry(folder.Path().c_str());
  {
    ChannelScene s(30);
    ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
    DEActor3D* box = s.scene.GetActorByInternalName("box");
    ASSERT_TRUE(chest && box && chest->Geom() && box->Geom());
    auto* lift = static_cast<DETargetParm*>(chest->FindParmByInternalName("Lift"));
    ASSERT_NE(lift, nullptr);
    ASSERT_EQ(lift->NumLevels(), 2) << "level 0 and one finer level";
    EXPECT_EQ(lift->Level(1)->numDeltas, 1);
    DEParm* taper = box->FindParmByInternalName("taperX");
    ASSERT_NE(taper, nullptr);
    EXPECT_NE(dynamic_cast<DETaperParm*>(taper), nullptr);
    struct Frame {
      // The expected morph value serves for the vertices too: vertex 0 has an offset of 1 along z
      // and vertex 3 one of 0.5 along x, so frame 10 gives 1 and 0.5 and frame 0 gives 0 for both.
      float frame, morph;
    } frames[] = {{0, 0.0f}, {10, 1.0f}};
    for (const Frame& f : frames) {
      s.GoTo(f.frame);
      EXPECT_FLOAT_EQ(ChannelScene::Value(lift), f.morph) << f.frame;
      std::vector<VERTEX> v(chest->Geom()->verts, chest->Geom()->verts + chest->Geom()->numbVerts);
      lift->DoVertMunge(v.data(), static_cast<int>(v.size()), nullptr);
      EXPECT_FLOAT_EQ(v[0].z, f.morph) << f.frame;
      EXPECT_FLOAT_EQ(v[3].x, 0.5f * f.morph) << f.frame;
      // The taper is applied by itself to a copy of the box mesh. At frame 0 it leaves vertex 2 at
      // y = 1, and at frame 10 it brings it to 1/3.
      std::vector<VERTEX> q(box->Geom()->verts, box->Geom()->verts + box->Geom()->numbVerts);
      taper->DoVertMunge(q.data(), static_cast<int>(q.size()), nullptr);
      // Vertex 2 at (1, 1, 0): one unit from the centre along x.
      EXPECT_NEAR(q[2].y, f.morph == 0.0f ? 1.0f : 1.0f / 3.0f, 1e-6) << f.frame;
      EXPECT_FLOAT_EQ(q[1].y, 0.0f);
    }
  }
  gGeomHandler = savedHandler;
  DESetSceneFolderForGeometry(nullptr);
}

namespace {


std::vector<VERTEX> Posed(DEActor3D* root, DEActor3D* a) {
  // Channels are applied from the root first, and then the part's vertices are marked stale so
  // that WorldSpaceVerts works them out for the new pose. Without the mark, a comparison could see
  // the previous pose. The result is copied, as later calls work on the actor's own array.
  root->ApplyParms();
  a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
  const VERTEX* w = a->WorldSpaceVerts();
  return std::vector<VERTEX>(w, w + a->Geom()->numbVerts);
}

}  // namespace

TEST(DETargetParmDeformerOrder, MovingAcrossTheDeformersKeepsThePosedShape) {
  figtest::BendScene s;  // the chest bends 30 degrees about x at the hip
  ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.owned->CurrentFigure();
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.2f;
  target->verts[2].z += 0.2f;  // half bent
  target->verts[3].y += 0.1f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  // Prepending places the morph ahead of the joint, so its offsets are applied to the unbent mesh
  // and then bent along with it.
  chest->PrependParm(m);
  // At value 0 the pose contains the bend alone, so the difference from it is what the morph adds.
  // At 0.5 the offset of 0.2 moves vertex 2 by 0.1, and more than half of that has to remain on z
  // after bending.
  m->SetValue(0.0f);
  const std::vector<VERTEX> rest = Posed(hip, chest);
  m->SetValue(0.5f);
  EXPECT_FALSE(m->IsPostTransform());
  const std::vector<VERTEX> before = Posed(hip, chest);
  EXPECT_GT(std::fabs(before[2].z - rest[2].z), 0.05f) << "the morph shows";

  // With true, the offsets are converted along with the move: they were bent by the joint before
  // and now have to contain the bend themselves. Value and pose stay the same, so the posed
  // vertices must agree within 1e-4.
  EXPECT_EQ(m->SetPostTransform(true), 0);
  EXPECT_TRUE(m->IsPostTransform());
  DEParm* joint = chest->FindParmByInternalName("jointx");
  EXPECT_GT(chest->ParmPosition(m), chest->ParmPosition(joint));
  std::vector<VERTEX> after = Posed(hip, chest);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-4) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-4) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-4) << i;
  }
  EXPECT_EQ(m->SetPostTransform(true), 0) << "already after the deformers: nothing changes";

  // The way back has to undo the bend in the offsets, so the result is compared with the shape
  // from before the first conversion and errors of both steps add up.
  EXPECT_EQ(m->SetPreTransform(true), 0);
  EXPECT_FALSE(m->IsPostTransform());
  EXPECT_LT(chest->ParmPosition(m), chest->ParmPosition(joint));
  after = Posed(hip, chest);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-4) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-4) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-4) << i;
  }
  // Moved without converting, the half-bent vertex's offset is no longer
  // bent with it.
  m->SetPostTransform(false);
  // The same 0.1 along z is now added after the bend. For a vertex turned by about half of 30
  // degrees that shifts it by roughly 0.1 * sin 15 = 0.026 in y, well above the limit of 0.005.
  after = Posed(hip, chest);
  EXPECT_GT(std::fabs(after[2].y - before[2].y) + std::fabs(after[2].z - before[2].z), 0.005f);
}

// A morph's place against the actor's deformers goes with its entry: the
// entry says "afterBend 1" exactly while a deformer precedes the morph, and
// a pose read onto a figure whose same-named morph stands elsewhere puts it
// on the side the entry names.
TEST(DETargetParmDeformerOrder, TheEntryCarriesThePlaceAgainstTheDeformers) {
  figtest::BendScene s;
  ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.owned->CurrentFigure();
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(chest && chest->Geom());
  DEParm* joint = chest->FindParmByInternalName("jointx");
  ASSERT_NE(joint, nullptr);
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.2f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->PrependParm(m);
  testsupport::TempFolder folder;
  auto entry = [&]() {
    const std::string path = folder.Path() + "/entry.txt";
    {
      // The inner block ends the life of the BFile before the text is read back, so the entry is
      // complete on disk. Each call opens the same path for writing and replaces the previous
      // entry.
      BFile f(path.c_str(), "w");
      m->DoSave(&f);
    }
    return testsupport::ReadBytes(path);
  };
  EXPECT_EQ(entry().find("afterBend"), std::string::npos) << "before the deformers";
  m->SetPostTransform(false);
  ASSERT_TRUE(m->IsPostTransform());
  const std::string after = entry();
  EXPECT_NE(after.find("\t\t\tafterBend 1\n"), std::string::npos) << after;
  // Moved back without conversion, so the morph stands before the joint when the pose is read. The
  // saved entry says otherwise, and only reading it can bring the morph behind the joint again.
  m->SetPreTransform(false);
  ASSERT_FALSE(m->IsPostTransform());
  EXPECT_EQ(entry().find("afterBend"), std::string::npos) << "back before the deformers";

  // The entry written while the morph stood behind the joint, read as a
  // pose onto the figure whose morph stands before it.
  const std::string pose = folder.Path() + "/push.dv2";
  ASSERT_TRUE(testsupport::WriteBytes(pose, "{\nversion\n\t{\n\tnumber 4\n\t}\nactor chest:1\n\t{\n\tchannels\n\t\t{\n" +
                                                after + "\t\t}\n\t}\n}\n"));
  ASSERT_TRUE(figure->ReadPoseSet(pose.c_str(), nullptr, false, false, 0, true, 1));
  // The pose has to change the existing channel. A replaced channel would leave m pointing to the
  // old one, and the two checks that follow would no longer speak of the actor's morph.
  EXPECT_EQ(chest->FindParmByInternalName("Push"), m) << "the same channel";
  EXPECT_TRUE(m->IsPostTransform());
  EXPECT_GT(chest->ParmPosition(m), chest->ParmPosition(joint));
}

TEST(DETargetParmDeformerOrder, WithoutDeformersNothingMoves) {
  StripScene t;
  GEOM* moved = t.Moved({{4, {0, 2, 0}}});
  DETargetParm* m = t.Morph("m", moved);
  GEOM_Free(moved);
  const long at = t.actor->ParmPosition(m);
  // Having no deformer to cross counts as success and returns 0, but the morph does not become
  // post-transform, since nothing precedes it that would bend the mesh. The direct conversion
  // needs a figure and reports its absence with -1.
  EXPECT_EQ(m->SetPostTransform(false), 0);
  EXPECT_EQ(t.actor->ParmPosition(m), at);
  EXPECT_FALSE(m->IsPostTransform());
  EXPECT_EQ(m->ConvertPostToPreTransform(nullptr), -1) << "no figure";
}

namespace {

// The strip with its mesh-engine object subdivided once.
struct SubdivStrip : StripScene {
  SubdivStrip() {
    // The display list is set up before the mesh-engine object is asked for. If there is none, the
    // constructor stops early and leaves the actor without a finer level, which the tests catch by
    // checking Level(1) for null. The identity matrix makes world and actor coordinates agree.
    actor->InitDList();
    MEObject* o = actor->MeObject();
    if (!o) return;
    o->SetCurSubDivLevel(1);
    o->RebuildSubDiv();
    MAT_Identity(actor->fVertexWorldMat);
  }
  MEGeom* Level(int l) { return actor->SubdivGeom(l, false); }
};

}  // namespace

TEST(DETargetParmLevels, FinerTargetsAreKeptInTheVertexFrame) {
  SubdivStrip t;
  MEGeom* l1 = t.Level(1);
  ASSERT_NE(l1, nullptr);
  // Level 1 has to be a mesh of its own; if level 0 were handed out in its place, the rest of the
  // test would move and compare vertices of the wrong mesh.
  ASSERT_NE(l1, t.Level(0));
  DETargetParm* m = t.Morph("m");
  GEOM* target = GEOM_Clone(l1->mGeom);
  target->verts[5].z += 0.3f;
  ASSERT_EQ(m->SetTargetGeom(target, 1, false), 0);
  EXPECT_EQ(m->Level(1)->kind, 2) << "a new finer record";
  EXPECT_EQ(m->Level(1)->numDeltas, 1);
  EXPECT_FLOAT_EQ(m->Level(1)->Delta(0)->z, 0.3f) << "not converted without the basis argument";
  // The same target is set again, now with conversion into the vertex frames. The record is
  // replaced, not extended, so there is still one offset.
  ASSERT_EQ(m->SetTargetGeom(target, 1, true), 0);
  GEOM_Free(target);
  ASSERT_EQ(m->Level(1)->kind, 2);
  ASSERT_EQ(m->Level(1)->numDeltas, 1);
  // Expanded in the frame of a working copy of the level, the offset comes
  // back.
  MEGeom* work = t.Level(0)->Clone(true);
  MEGeom* fine = work->Clone(true);
  work->SubdivideOpenSubDiv(fine, 1, MEGeom::kSubdivCatmullClark, false, true);
  // The frames come from the positions that the subdivision has just written, so this has to
  // follow it and precede the expansion.
  fine->ComputeAndSavePreMunge();
  // A copy, because the expansion rewrites the vector in place and would otherwise change the
  // morph's stored offset.
  VERTEX d = *m->Level(1)->Delta(0);
  fine->BasisTransformDeltaFromTangentSpace(static_cast<int>(m->Level(1)->indexes[0]), 1, 1, 1, d);
  EXPECT_NEAR(d.x, 0.0f, 1e-5);
  EXPECT_NEAR(d.y, 0.0f, 1e-5);
  EXPECT_NEAR(d.z, 0.3f, 1e-5);
  delete fine;
  delete work;
}

namespace {

// The level-1 shape the morph gives at its value: level 0 applied to the
// rest mesh, subdivided, level 1 expanded in the frames of that shape.
// Working copies are made as the morph makes them: computed normals only.
MEGeom* Working(MEGeom* g) {
  // The caller has to delete the clone. The flag mask is widened to 64 bits before it is inverted,
  // so all flags other than the three named bits are kept.
  MEGeom* c = g->Clone(true);
  c->SetUseExternalNormals(false);
  c->mFlags &= ~static_cast<uint64_t>(0x2 | 0x40 | 0x80);
  return c;
}

std::vector<VERTEX> RebuiltLevel1(SubdivStrip& t, DETargetParm* m) {
  MEGeom* work = Working(t.actor->SubdivGeom(0, true));
  // The order matters: the coarse offsets go in before subdividing, so that the finer mesh and its
  // frames already follow the morphed shape. DoVertMunge scales by the value itself, while the
  // finer offsets have to be multiplied by it in the loop below.
  m->DoVertMunge(work->Verts(), static_cast<int>(work->NumVerts(false)), nullptr);
  MEGeom* fine = Working(work);
  work->SubdivideOpenSubDiv(fine, 1, MEGeom::kSubdivCatmullClark, false, true);
  fine->ComputeAndSavePreMunge();
  // The sums go into a separate copy, so the mesh that supplies the frames stays as it was while
  // the offsets are expanded one by one.
  std::vector<VERTEX> out(fine->Verts(), fine->Verts() + fine->NumVerts(false));
  const float value = ChannelScene::Value(m);
  DETargetParm::SubdivLevelMorphInfo* l1 = m->Level(1);
  for (int64_t k = 0; l1 && k < l1->numDeltas; ++k) {
    VERTEX d = *l1->Delta(k);
    const int v = static_cast<int>(l1->indexes[static_cast<size_t>(k)]);
    fine->BasisTransformDeltaFromTangentSpace(v, 1, 1, 1, d);
    out[v].x += d.x * value;
    out[v].y += d.y * value;
    out[v].z += d.z * value;
  }
  delete fine;
  delete work;
  return out;
}

}  // namespace

TEST(DETargetParmLevels, BakingASculptedLevel) {
  SubdivStrip t;
  MEGeom* l1 = t.Level(1);
  ASSERT_NE(l1, nullptr);
  ASSERT_GT(l1->mVertChildMap.GetCount(), 2);
  DETargetParm* m = t.Morph("m");
  m->SetValue(0.0f);
  // Sculpt the finer level: the child of coarse vertex 2 goes up by 0.4.
  const int sculpted = l1->mVertChildMap[2];
  l1->Verts()[sculpted].z += 0.4f;
  const std::vector<VERTEX> shape(l1->Verts(), l1->Verts() + l1->NumVerts(false));
  // The argument is the highest level and not a count, so 1 prepares levels 0 and 1 and each list
  // has two entries. At a value of 0 no offset could bring about the sculpted shape, since offsets
  // are multiplied by the value; the bake therefore stores nothing.
  m->BuildLevelsForBaking(1);
  ASSERT_EQ(m->BakingGeoms().size(), 2u);
  ASSERT_EQ(m->BakingPositions().size(), 2u);
  ASSERT_EQ(m->BakingChangeBits().size(), 2u);
  m->BakeSubdivLevelUpTo(1);
  EXPECT_EQ(m->Level(0)->numDeltas, 0) << "a value of 0: nothing baked";
  EXPECT_EQ(m->Level(1)->numDeltas, 0);
  m->ClearLevelsForBaking();
  EXPECT_TRUE(m->BakingGeoms().empty());

  // First bake: no finer offsets yet, so the finer level takes it all.
  m->SetValue(0.5f);
  // At value 0.5 the stored offset has to be about twice the sculpted movement: 0.4 needs a length
  // of about 0.8, which the rebuild scales back to 0.4.
  m->BuildLevelsForBaking(1);
  m->BakeSubdivLevelUpTo(1);
  m->ClearLevelsForBaking();
  EXPECT_EQ(m->Level(0)->numDeltas, 0);
  EXPECT_EQ(m->Level(1)->numDeltas, 1);
  std::vector<VERTEX> rebuilt = RebuiltLevel1(t, m);
  for (size_t i = 0; i < shape.size(); ++i) EXPECT_NEAR(rebuilt[i].z, shape[i].z, 1e-4) << i;

  // Second bake: the coarse vertex under the finer offset takes its part,
  // the finer level keeps what is left, and the shape is the same.
  m->BuildLevelsForBaking(1);
  EXPECT_TRUE(m->BakingChangeBits()[0][2]);
  // Copied before the bake, because the expected offset is worked out after ClearLevelsForBaking
  // has emptied the lists. The factor 2 further down is the division by the value 0.5.
  const VERTEX down = m->BakingPositions()[0][2];
  m->BakeSubdivLevelUpTo(1);
  m->ClearLevelsForBaking();
  const VERTEX* d0 = m->GetDelta(2, 0, false);
  ASSERT_NE(d0, nullptr);
  EXPECT_NEAR(d0->z, (down.z - t.actor->SubdivGeom(0, true)->Verts()[2].z) * 2.0f, 1e-5);
  rebuilt = RebuiltLevel1(t, m);
  for (size_t i = 0; i < shape.size(); ++i) {
    EXPECT_NEAR(rebuilt[i].x, shape[i].x, 1e-4) << i;
    EXPECT_NEAR(rebuilt[i].y, shape[i].y, 1e-4) << i;
    EXPECT_NEAR(rebuilt[i].z, shape[i].z, 1e-4) << i;
  }
}

// The tangent frames a level keeps are those of the mesh it had when they
// were saved. Once the level's mesh changes (here it is refined twice more),
// a finer record made for the new mesh must not be expanded in them: they
// hold a frame for 27 vertices, the record names vertices up to the last of
// several hundred.
TEST(DETargetParmLevels, FramesSavedForAnEarlierMeshOfTheLevelAreNotUsed) {
  SubdivStrip t;
  MEGeom* l1 = t.Level(1);
  ASSERT_NE(l1, nullptr);
  l1->ComputeAndSavePreMunge();
  // The number of frames saved at this point is kept for comparison. The loop below replaces the
  // mesh of l1 twice without saving frames again, so the frames stay behind at this size while the
  // vertex count grows.
  const long saved = MEM_NumbBlocks(l1->mSavedNormals);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<MEGeom> finer(l1->Clone(true));
    l1->SubdivideOpenSubDiv(finer.get(), 1, MEGeom::kSubdivCatmullClark, false, true);
    l1->SetGeom(finer->mGeom, true);
  }
  const int n = static_cast<int>(l1->NumVerts(false));
  ASSERT_GT(n, 4 * saved);
  ASSERT_EQ(MEM_NumbBlocks(l1->mSavedNormals), saved);

  DETargetParm* m = t.Morph("m");
  m->SetValue(1.0f);
  m->GrowSubdivLevelsAsNeeded(2);
  DETargetParm::SubdivLevelMorphInfo* info = m->Level(1);
  info->ZeroIndexAndDeltasForNumVerts(n);
  info->kind = 2;
  const VERTEX c{1, 1, 1};
  // The last vertex is chosen because its number lies far beyond the saved frames, as n is more
  // than four times their count.
  info->AddDelta(n - 1, &c, false);
  const std::vector<VERTEX> rest(l1->Verts(), l1->Verts() + n);
  t.actor->ProcessParmsSubdivVertMunge(1);
  EXPECT_EQ(l1->Verts()[n - 1].x, rest[n - 1].x);
  EXPECT_EQ(l1->Verts()[n - 1].y, rest[n - 1].y);
  EXPECT_EQ(l1->Verts()[n - 1].z, rest[n - 1].z);

  // Frames saved for the present mesh expand the same record.
  l1->ComputeAndSavePreMunge();
  t.actor->ProcessParmsSubdivVertMunge(1);
  const VERTEX& moved = l1->Verts()[n - 1];
  // One unit along each of three perpendicular axes gives a length of sqrt(3), about 1.732,
  // however the frame is turned. The length can therefore be checked without knowing the
  // direction.
  const double dx = moved.x - rest[n - 1].x, dy = moved.y - rest[n - 1].y, dz = moved.z - rest[n - 1].z;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), std::sqrt(3.0), 1e-3) << "a unit offset on each frame axis";
}

TEST(DETargetParmLevels, SplitHalvesAddUpOnEveryLevel) {
  SubdivStrip t;
  MEGeom* l1 = t.Level(1);
  ASSERT_NE(l1, nullptr);
  // One vertex on each side and one on the centre line: x = -1, 0 and 1. On the finer level each
  // vertex gets an offset, so both sides and the zone between them are covered there too.
  GEOM* moved = t.Moved({{0, {0, 0, 1}}, {2, {0, 0, 1}}, {9, {0, 0, 1}}});
  DETargetParm* m = t.Morph("Brow", moved);
  GEOM_Free(moved);
  const int fine = static_cast<int>(l1->NumVerts(false));
  m->GrowSubdivLevelsAsNeeded(2);
  m->Level(1)->ZeroIndexAndDeltasForNumVerts(fine);
  for (int v = 0; v < fine; ++v) {
    const VERTEX d{0, 0, 0.5f};
    m->AddDelta(v, &d, 1, false);
  }
  ASSERT_EQ(m->SplitMorphLeftRight(BString(), BString()), 0);
  auto* left = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Brow_l"));
  auto* right = static_cast<DETargetParm*>(t.actor->FindParmByInternalName("Brow_r"));
  ASSERT_TRUE(left && right);
  EXPECT_FALSE(m->ForceOne()) << "only while splitting";
  for (int level = 0; level < 2; ++level) {
    ASSERT_EQ(left->NumLevels(), 2);
    ASSERT_EQ(right->NumLevels(), 2);
    const int n = level == 0 ? 10 : fine;
    for (int v = 0; v < n; ++v) {
      const VERTEX* s = m->GetDelta(v, level, false);
      const VERTEX* l = left->GetDelta(v, level, false);
      const VERTEX* r = right->GetDelta(v, level, false);
      // A half without an entry counts as zero here, since only the sum matters. The source may
      // lack an entry as well, and both halves then have to add up to nothing.
      const float sum = (l ? l->z : 0.0f) + (r ? r->z : 0.0f);
      EXPECT_NEAR(sum, s ? s->z : 0.0f, 1e-6) << level << " " << v;
    }
  }
  // On the finer level, a vertex well right of the centre goes to the left
  // morph alone.
  for (int v = 0; v < fine; ++v)
    if (l1->Verts()[v].x > 0.5f) {
      EXPECT_EQ(right->GetDelta(v, 1, false), nullptr) << v;
      ASSERT_NE(left->GetDelta(v, 1, false), nullptr) << v;
      EXPECT_FLOAT_EQ(left->GetDelta(v, 1, false)->z, 0.5f) << v;
    }
}

TEST(DETargetParm, SplittingAFullBodyMorphSplitsWhatItDrives) {
  figtest::FigureScene s;
  // Lifting each vertex by 1 gives offsets on both sides of the centre, so neither half comes out
  // empty.
  auto morph = [&](DEActor3D* a, const char* name) {
    auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    a->AddParm(m, false);
    GEOM* target = GEOM_Clone(a->Geom());
    for (long i = 0; i < target->numbVerts; ++i) target->verts[i].z += 1.0f;
    m->ITargetParm(name, 1, 42, a, 0, target);
    GEOM_Free(target);
    return m;
  };
  DETargetParm* full = morph(s.hip, "Full");
  DETargetParm* belly = morph(s.chest, "Belly");
  auto* op = new DEValueOpDeltaAdd(&s.scene, nullptr);
  // The operation sits on the driven morph and names the driver as its other channel, so Belly
  // follows Full at strength 1. It is handed over to Belly and not deleted here.
  op->SetParm(belly);
  op->SetOtherParm(full);
  op->SetStrength(1.0f);
  belly->AddValueOperation(op, true);
  ASSERT_EQ(full->SplitMorphLeftRight(BString(), BString()), 0);
  ASSERT_NE(s.hip->FindParmByInternalName("Full_l"), nullptr);
  ASSERT_NE(s.hip->FindParmByInternalName("Full_r"), nullptr);
  for (const char* side : {"Full_l", "Full_r"}) {
    // The halves on the chest carry the names of the driver's halves, Full_l and Full_r, and not
    // names made from Belly. That is how the parts of one side belong together across the actors.
    DEParm* half = s.chest->FindParmByInternalName(side);
    ASSERT_NE(half, nullptr) << side;
    EXPECT_EQ(half->Actor(), s.chest) << side;
    ASSERT_EQ(half->NumValueOperations(), 1) << side;
    DEValueOperation* drive = half->ValueOperations()->GetAt(0);
    // Each half has to follow the half of its own side. If it still pointed to the unsplit Full,
    // both sides would move together.
    EXPECT_EQ(drive->OtherParm(), s.hip->FindParmByInternalName(side)) << side;
    EXPECT_FLOAT_EQ(drive->Strength(), 1.0f);
  }
}
