// A curve deformer bends its body part along the joints of its neighbours
// (parent, grandparent, first child, grandchild). An actor deleted from the
// scene is no longer one of them: the curve follows the chain as it stands.
#include <gtest/gtest.h>

#include <cmath>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEScene.h"
#include "FileScene.h"
#include "MAT.h"

namespace {

void Pose(DEActor3D* part) {
  part->Figure()->RootActor()->ApplyParms();
  for (long i = 0; i < part->Figure()->NumActors(); ++i) part->Figure()->ActorAt(i)->ComputeWorldSpaceVerts(false);
}

// With no neighbour on either side the chain is the chest's own bone carried
// on straight, so the curve moves nothing: the posed vertices are the rest
// ones taken through the chest's world matrix.
void ExpectStraight(DEActor3D* chest) {
  SCOPED_TRACE(chest->GetInternalName());
  GEOM* geom = chest->Geom();
  ASSERT_NE(geom, nullptr);
  const VERTEX* w = chest->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  for (long i = 0; i < geom->numbVerts; ++i) {
    VERTEX want;
    MAT_VertTransform(&geom->verts[i], &want, 1, chest->fVertexWorldMat);
    EXPECT_NEAR(w[i].x, want.x, 1e-4) << "vertex " << i;
    EXPECT_NEAR(w[i].y, want.y, 1e-4) << "vertex " << i;
    EXPECT_NEAR(w[i].z, want.z, 1e-4) << "vertex " << i;
  }
}

// The chest carries a curve and a hat whose end point lies off the chest's
// line; the hat is the chest's first child, so it bends the curve until it
// is deleted.
TEST(CurveDeformerNeighbours, DeletedChildPropNoLongerBendsTheCurve) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("curve_prop_child.dv3")), 0);
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
  DEActor3D* hat = s.scene.GetActorByExtactInternalName("hat");
  ASSERT_NE(chest, nullptr);
  ASSERT_NE(hat, nullptr);
  DECurveParm* curve = dynamic_cast<DECurveParm*>(chest->FindParmByCode(45));
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->NeighborChild(), hat);
  ASSERT_EQ(curve->Segments()[3], 3);

  // While the hat is there the vertices near the chest's end lean towards it.
  chest->SetParmValue("xRotate", 30.0f);
  Pose(chest);
  VERTEX rest3;
  MAT_VertTransform(&chest->Geom()->verts[3], &rest3, 1, chest->fVertexWorldMat);
  EXPECT_GT(std::fabs(chest->WorldSpaceVerts()[3].x - rest3.x), 0.01);

  gSelectedActor = hat;
  s.scene.DeleteProp(0, false);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("hat"), nullptr);
  EXPECT_EQ(curve->NeighborChild(), nullptr);
  // The last vertex, beyond the end, now belongs to the chest's own chain.
  EXPECT_EQ(curve->Segments()[3], 3);
  EXPECT_FLOAT_EQ(curve->RestPoints()[4].x, 0.0f);
  EXPECT_FLOAT_EQ(curve->RestPoints()[4].y, 3.0f);

  chest->SetParmValue("xRotate", 20.0f);
  Pose(chest);
  ExpectStraight(chest);
}

// A second figure rides on the first one's chest, and its hip carries a
// curve: the chest and the first hip are the curve's parent and grandparent
// until the first figure is deleted.
TEST(CurveDeformerNeighbours, DeletedFigureNoLongerBendsTheCurveOfAnother) {
  FileScene s;
  const std::string text = s.Fixture("curve_prop_child.dv3");
  ASSERT_EQ(s.Read(text, "first.dv3"), 0);
  ASSERT_EQ(s.Read(text, "second.dv3"), 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* carrier = s.scene.FigureAt(0);
  DEFigure* rider = s.scene.FigureAt(1);
  DEActor3D* chest = carrier->FindBodyPartByExternalName("Chest");
  DEActor3D* hip = rider->RootActor();
  ASSERT_TRUE(chest && hip && hip != carrier->RootActor());
  hip->SetParentByActor(chest);
  DECurveParm* curve = dynamic_cast<DECurveParm*>(hip->CreateCurve());
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->NeighborParent(), chest);

  s.scene.SelectFigure(carrier, false);
  ASSERT_EQ(s.scene.CurrentFigure(), carrier);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(curve->NeighborParent(), nullptr);
  EXPECT_FLOAT_EQ(curve->RestPoints()[1].y, -1.0f);

  hip->SetParmValue("xRotate", 25.0f);
  Pose(hip);
  ExpectStraight(hip);
}

}  // namespace
