// Copying morph targets between actors: by position with the weighted
// nearest vertices, vertex for vertex at an offset, reusing targets of the
// same name, and the figure-wide variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChannelScene.h"
#include "DEActorMorphCopy.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEFigureMorphCopy.h"
#include "DEValueOperation.h"
#include "FigureTestSupport.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// An actor (a body part when asked) whose geometry has the given vertices
// (and one line through the first two, so that the mesh reads).
DEActor3D* PointsActor(ChannelScene& s, testsupport::TempFolder& folder, const char* name,
                       const std::vector<VERTEX>& points, bool bodyPart = false) {
  // std::to_string writes six decimals, so coordinates finer than that are rounded on the way
  // through the file.
  std::string text;
  for (const VERTEX& p : points)
    text += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
  // Wavefront indices count from 1, so points must hold at least two entries.
  text += "l 1 2\n";
  const std::string path = folder.Path() + "/" + name + ".obj";
  testsupport::WriteBytes(path, text);
  DEActor3D* a =
      bodyPart ? s.Adopt(static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr)), name)
               : s.AddActor(name);
  GEOM* geom = GEOM_ReadWavefront(path.c_str(), nullptr);
  // ASSERT macros return without a value and do not compile in a function that returns one, hence
  // EXPECT and the null check by hand.
  EXPECT_NE(geom, nullptr);
  if (geom) {
    EXPECT_EQ(geom->numbVerts, static_cast<long>(points.size()));
  }
  a->SetGeom(geom, nullptr, false, nullptr);
  return a;
}

// Puts a new target channel on the actor and loads its base-level deltas as two parallel lists,
// three floats for each vertex index: {5, {0, 2, 0}} becomes index 5 and the floats 0, 2, 0. The
// actor must already have its geometry, since the vertex count is read from it.
DETargetParm* Morph(DEScene& scene, DEActor3D* a, const char* name,
                    const std::vector<std::pair<int64_t, VERTEX>>& deltas) {
  auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &scene, nullptr));
  t->ITargetParm(name, 1, 42, a, 0, nullptr);
  a->AddParm(t, false);
  std::vector<float> d;
  std::vector<int64_t> idx;
  for (const auto& e : deltas) {
    idx.push_back(e.first);
    d.insert(d.end(), {e.second.x, e.second.y, e.second.z});
  }
  t->SetLoadedDeltas(0, d, idx, static_cast<int>(a->Geom()->numbVerts));
  return t;
}
DETargetParm* Morph(ChannelScene& s, DEActor3D* a, const char* name,
                    const std::vector<std::pair<int64_t, VERTEX>>& deltas) {
  return Morph(s.scene, a, name, deltas);
}

// Copies out the base-level deltas in stored order, each with its vertex index. A null level gives
// an empty list.
std::vector<std::pair<int64_t, VERTEX>> Deltas(DETargetParm* t) {
  std::vector<std::pair<int64_t, VERTEX>> out;
  const DETargetParm::SubdivLevelMorphInfo* level = t->Level(0, false);
  for (int64_t k = 0; level && k < level->numDeltas; ++k) out.push_back({level->indexes[k], *level->Delta(k)});
  return out;
}

// Points one unit apart on the x axis, so two lines coincide at each x they share.
std::vector<VERTEX> Line(int n) {
  std::vector<VERTEX> out;
  for (int i = 0; i < n; ++i) out.push_back(VERTEX{float(i), 0, 0});
  return out;
}

}  // namespace

// The expected 0.75001 / 0.75002 fits a weight of 1 - d/4 + 0.00001 for a squared distance d, with
// 4 the larger one: 0.75001 for the vertex at 1 and 0.00001 for the one at 4. Only the nearer one
// has a delta, of 1, so the result falls just short of 1.
TEST(DEActorMorphCopy, ByPositionWeighsTheNearestVertices) {
  ChannelScene s;
  testsupport::TempFolder folder;
  DEActor3D* source = PointsActor(s, folder, "src", {{1, 0, 0}, {-2, 0, 0}});
  Morph(s, source, "smile", {{0, {1, 0, 0}}, {1, {0, 0, 0}}});
  // The first destination vertex lies at squared distances 1 and 4; the
  // second coincides with a source vertex; the third with the zero delta.
  DEActor3D* dest = PointsActor(s, folder, "dst", {{0, 0, 0}, {1, 0, 0}, {-2, 0, 0}});
  BArray<DETargetParm*> targets;
  BArray<bool> created;
  // The last argument chooses the way of copying: false matches by position, true goes vertex for
  // vertex. The number before it is the offset added to the source's vertex indices.
  ASSERT_EQ(dest->CopyMorphsFrom(source, &targets, &created, 0, false), 1);
  ASSERT_EQ(targets.GetCount(), 1);
  EXPECT_TRUE(created[0]);
  auto got = Deltas(targets[0]);
  ASSERT_EQ(got.size(), 2u) << "a zero delta is not stored";
  EXPECT_EQ(got[0].first, 0);
  EXPECT_NEAR(got[0].second.x, 0.75001f / 0.75002f, 1e-6f);  // 0.999987
  EXPECT_NEAR(got[0].second.x, 0.999987f, 1e-6f);
  EXPECT_EQ(got[1].first, 1);
  EXPECT_FLOAT_EQ(got[1].second.x, 1.0f) << "an exact hit takes the delta unchanged";
  EXPECT_STREQ(targets[0]->GetInternalName(), "smile");
  // The count is that of the destination mesh, 3, not the source's 2.
  EXPECT_EQ(targets[0]->Level(0, false)->numVerts, 3);
}

TEST(DEActorMorphCopy, SameMeshAtAnOffsetKeepsTheDeltasBelowIt) {
  ChannelScene s;
  testsupport::TempFolder folder;
  DEActor3D* source = PointsActor(s, folder, "src", Line(10));
  // The second delta is tiny on purpose: copying vertex for vertex must keep it, whereas the copy
  // by position above drops a zero delta.
  Morph(s, source, "brow", {{5, {0, 2, 0}}, {7, {0, 0.0000001f, 0}}});
  DEActor3D* dest = PointsActor(s, folder, "dst", Line(120));
  // With offset 100 the ten source vertices land on 100 to 109. The old delta at 3 lies below that
  // and stays; the one at 104 lies inside and must go, though the source has no delta for its
  // vertex 4.
  Morph(s, dest, "brow", {{3, {1, 1, 1}}, {104, {9, 9, 9}}});
  const long before = dest->NumParms();
  BArray<DETargetParm*> targets;
  BArray<bool> created;
  ASSERT_EQ(dest->CopyMorphsFrom(source, &targets, &created, 100, true), 1);
  EXPECT_EQ(dest->NumParms(), before) << "the target of the same name is reused";
  ASSERT_EQ(created.GetCount(), 1);
  EXPECT_FALSE(created[0]);
  auto got = Deltas(targets[0]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 3) << "below the offset: kept";
  EXPECT_EQ(got[1].first, 105);
  EXPECT_FLOAT_EQ(got[1].second.y, 2.0f);
  EXPECT_EQ(got[2].first, 107) << "vertex for vertex keeps even tiny deltas";
}

TEST(DEActorMorphCopy, RefusalsAndReplacedDeltas) {
  ChannelScene s;
  testsupport::TempFolder folder;
  DEActor3D* source = PointsActor(s, folder, "src", Line(3));
  Morph(s, source, "m", {{2, {0, 0, 3}}});
  DEActor3D* dest = PointsActor(s, folder, "dst", Line(3));
  DEActor3D* bare = s.AddActor("bare");
  BArray<DETargetParm*> targets;
  // A leftover entry shows that the list is emptied even when the copy is refused.
  targets.Append(nullptr);
  EXPECT_EQ(dest->CopyMorphsFrom(dest, &targets, nullptr, 0, true), 0);
  EXPECT_EQ(targets.GetCount(), 0) << "emptied first";
  EXPECT_EQ(dest->CopyMorphsFrom(static_cast<DEActor3D*>(nullptr), nullptr, nullptr, 0, true), 0);
  EXPECT_EQ(dest->CopyMorphsFrom(bare, nullptr, nullptr, 0, true), 0);
  // The source has both a mesh and a morph here, so the refusal is due to the destination's
  // missing geometry alone.
  EXPECT_EQ(bare->CopyMorphsFrom(source, nullptr, nullptr, 0, true), 0);
  DETargetParm* old = Morph(s, dest, "m", {{0, {5, 5, 5}}, {1, {5, 5, 5}}});
  // With offset 0 no vertex lies below the offset, so neither old delta survives. The meshes
  // coincide, so vertex 2 takes its delta unchanged, and vertices 0 and 1 meet source vertices
  // without one.
  ASSERT_EQ(dest->CopyMorphsFrom(source, nullptr, nullptr, 0, false), 1);
  auto got = Deltas(old);
  ASSERT_EQ(got.size(), 1u) << "the old deltas are replaced";
  EXPECT_EQ(got[0].first, 2);
  EXPECT_FLOAT_EQ(got[0].second.z, 3.0f);
}

// Two figures of one build, each chest with a morph "Grin" that its own
// hip's dial of that name drives. A prop given a chest's morphs vertex for
// vertex takes a "Grin" driven by the dial of the chest's own figure,
// whichever figure is current, and follows that dial alone.
TEST(DEActorMorphCopy, APropTakesTheDialOfTheFigureItsSourceMorphReads) {
  figtest::FigureScene s;
  DEFigure* figures[2] = {s.figure, s.AddSecondFigure()};
  DEActor3D* chests[2];
  DEParm* dials[2];
  for (int f = 0; f < 2; ++f) {
    chests[f] = figtest::FigureScene::PartNamed(figures[f], "Chest");
    ASSERT_NE(chests[f], nullptr);
    // The morph must be on the chest before CreateFullBodyMorph runs, which makes the dial on the
    // root actor that drives it.
    Morph(s.scene, chests[f], "Grin", {{0, {0, 0, 1}}});
    ASSERT_EQ(figures[f]->CreateFullBodyMorph("Grin", "Grin", nullptr), 0);
    dials[f] = figures[f]->RootActor()->FindParmByInternalName("Grin");
    ASSERT_NE(dials[f], nullptr);
  }
  GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(full, nullptr);
  for (int from = 0; from < 2; ++from)
    for (int current = 0; current < 2; ++current) {
      SCOPED_TRACE("from figure " + std::to_string(from + 1) + ", current " + std::to_string(current + 1));
      DEActor3D* card = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
      card->SetInternalName(("card_" + std::to_string(from) + std::to_string(current)).c_str(), false, false);
      s.scene.AddActorToEnd(card, false, false);
      card->AddStandardParms(nullptr);
      // The card gets the chest group of the figure's mesh file, so its vertices match the source
      // chest's one for one, as the copy without position matching needs.
      card->SetGeom(GEOM_GetGroup(full, "chest", 0));
      DEScene::SetCurrentFigure(figures[current]);
      ASSERT_EQ(card->CopyMorphsFrom(chests[from], nullptr, nullptr, 0, true), 1);
      DEParm* grin = card->FindParmByInternalName("Grin");
      ASSERT_NE(grin, nullptr);
      // A single operation means the prop's morph hangs on one dial only.
      ASSERT_EQ(grin->NumValueOperations(), 1);
      EXPECT_EQ(grin->ValueOperations()->GetAt(0)->OtherParm(), dials[from]);
      dials[from]->SetValue(0.75f);
      // The two values tell the wrong links apart: the other figure's dial alone would give -0.25
      // and both together 0.5, instead of 0.75.
      dials[1 - from]->SetValue(-0.25f);
      EXPECT_NEAR(grin->GetValueFrame(0), 0.75f, 1e-5f);
    }
  // The groups for the cards are taken from this mesh on every pass, so it is freed only after the
  // loops.
  GEOM_Free(full);
}

TEST(DEActorMorphCopy, FigureVariantLooksDeltasUpAcrossItsActors) {
  ChannelScene s;
  testsupport::TempFolder folder;
  DEActor3D* left = PointsActor(s, folder, "left", {{-1, 0, 0}, {-5, 0, 0}}, true);
  DEActor3D* right = PointsActor(s, folder, "right", {{1, 0, 0}, {5, 0, 0}}, true);
  DETargetParm* l = Morph(s, left, "fbm", {{0, {2, 0, 0}}});
  DETargetParm* r = Morph(s, right, "fbm", {{0, {0, 4, 0}}});
  DEFigure figure(&s.scene, nullptr);
  figure.AppendActor(left);
  figure.AppendActor(right);
  // The first vertex coincides with one of left's and the second with one of right's. The third
  // lies at distance 1 from both, so it takes the mean of (2, 0, 0) and (0, 4, 0), which is (1, 2,
  // 0).
  DEActor3D* dest = PointsActor(s, folder, "dst", {{-1, 0, 0}, {1, 0, 0}, {0, 0, 0}});
  BArray<DEParm*> channels;
  channels.Append(l);
  channels.Append(r);
  BArray<DETargetParm*> targets;
  // The result counts morphs, not channels: both channels bear the name fbm, so it is 1 while the
  // list of targets gets two entries.
  ASSERT_EQ(dest->CopyMorphsFrom(&figure, channels, false, &targets, nullptr, 0), 1);
  ASSERT_EQ(targets.GetCount(), 2) << "one per listed channel, both onto the same target";
  EXPECT_EQ(targets[0], targets[1]);
  auto got = Deltas(targets[0]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0].second.x, 2.0f);
  EXPECT_FLOAT_EQ(got[1].second.y, 4.0f) << "the right actor's target of the same name";
  EXPECT_NEAR(got[2].second.x, 1.0f, 1e-3f) << "halfway: equal weights of the two nearest";
  EXPECT_NEAR(got[2].second.y, 2.0f, 1e-3f);
  figure.RemoveActor(left);
  figure.RemoveActor(right);
  DEFigure empty(&s.scene, nullptr);
  EXPECT_EQ(dest->CopyMorphsFrom(&empty, channels, false, nullptr, nullptr, 0), 0);
}

TEST(DEActorMorphCopy, FigureVariantFillsTheSubdividedLevelsOfAUnimeshRoot) {
  // Two subdivided-unimesh figures of one mesh: a level-1 morph of the first
  // lands on level 1 of the second's root, each vertex on its own delta.
  figtest::FigureScene s;
  DEFigure* to = nullptr;
  // A fatal failure inside a helper only leaves the helper, so this macro is what stops the test
  // before to is used as a null pointer.
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(to));
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(to, "Chest");
  DETargetParm* t = FindOrCreateTargetParm(s.hip, "Fine", "Fine", false, nullptr, false);
  // Two levels means 0 and 1. Level 1 has to exist before it is fetched and filled below.
  t->GrowSubdivLevelsAsNeeded(2);
  // These subdivided copies only supply the vertex count of level 1, which numVerts must match.
  DELevelGeoms levels = CloneAndSubdivideUpToLevel(s.figure->GetSubdivBendable()->BendObject()->Geom(), 1);
  ASSERT_EQ(levels.size(), 2u);
  const long n1 = levels[1]->NumVerts(false);
  // Makes sure that 12, used as a vertex index below, lies within the level.
  ASSERT_GT(n1, 12);
  DETargetParm::SubdivLevelMorphInfo* l1 = t->Level(1);
  ASSERT_NE(l1, nullptr);
  l1->kind = 2;
  l1->numVerts = static_cast<int32_t>(n1);
  // Vertices at places no other level-1 vertex shares (the level's seam
  // vertices come in pairs at one place and would share a delta).
  const std::vector<int> vertices = {0, 12, static_cast<int>(n1 - 1)};
  for (size_t k = 0; k < vertices.size(); ++k) {
    // The y values 0.1, 0.2 and 0.3 differ, so a delta that landed on another's vertex shows.
    const VERTEX d = {0.0f, 0.1f * static_cast<float>(k + 1), 0.25f};
    t->AddDelta(vertices[k], &d, 1, false);
  }
  // Built after the last AddDelta, so the map from vertex to delta covers all three.
  t->BuildMapFromTargetIndexToVertexIndex(1);
  BArray<DEParm*> channels;
  channels.Append(t);

  DEActor3D* root = to->RootActor();
  BArray<DETargetParm*> targets;
  BArray<bool> created;
  ASSERT_EQ(root->CopyMorphsFrom(s.figure, channels, false, &targets, &created, 0), 1);
  ASSERT_EQ(targets.GetCount(), 1);
  EXPECT_TRUE(created[0]);
  DETargetParm* got = targets[0];
  EXPECT_EQ(got, root->FindParmByInternalName("Fine"));
  // Level 0 is present even though it is empty, with the destination's own vertex count.
  ASSERT_EQ(got->NumLevels(), 2);
  EXPECT_EQ(got->Level(0)->numVerts, root->Geom()->numbVerts);
  EXPECT_EQ(got->Level(0)->numDeltas, 0) << "the source has no base-mesh deltas";
  DETargetParm::SubdivLevelMorphInfo* g1 = got->Level(1);
  EXPECT_EQ(g1->kind, 2);
  EXPECT_EQ(g1->numVerts, n1);
  ASSERT_EQ(g1->numDeltas, 3);
  for (size_t k = 0; k < vertices.size(); ++k) {
    // Looks the delta up by its level-1 vertex index, not by its place in the stored list.
    const VERTEX* e = got->GetDelta(vertices[k], 1, true);
    ASSERT_NE(e, nullptr) << vertices[k];
    EXPECT_FLOAT_EQ(e->x, 0.0f) << vertices[k];
    EXPECT_FLOAT_EQ(e->y, 0.1f * static_cast<float>(k + 1)) << vertices[k];
    EXPECT_FLOAT_EQ(e->z, 0.25f) << vertices[k];
  }

  // Any other body part has no subdivided vertices: its copy stays at level 0.
  ASSERT_EQ(chest2->CopyMorphsFrom(s.figure, channels, false, &targets, nullptr, 0), 1);
  ASSERT_EQ(targets.GetCount(), 1);
  EXPECT_EQ(targets[0]->NumLevels(), 1);
}
