// Actors deleted from under the deformers that name them. A curve deformer
// bends its body part along the joints of its neighbours (parent,
// grandparent, first child, grandchild): an actor deleted from the scene is
// no longer one of them, and the curve follows the chain as it stands. A
// joint that outlives its matrix actor no longer names it.
#include <gtest/gtest.h>

#include <cmath>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "MAT.h"
#include "TestFiles.h"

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
TEST(DeformerDeletedActors, CurveChildPropDeleted) {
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
TEST(DeformerDeletedActors, CurveNeighbourFigureDeleted) {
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

// The chest's joint also deforms a box and depends on a stand (its matrix
// actor). Deleting the stand leaves the joint, which still deforms two other
// actors, and the joint no longer names the stand: it is written without it.
TEST(DeformerDeletedActors, JointOutlivesItsMatrixActor) {
  FileScene s;
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_bend.dv3");
  s.Fixture("figure_bend.dv3");  // the geometry files beside the scene
  const std::string props = "prop box\n\t{\n\tobjFileGeom 0 0 " + s.folder.Path() +
                            "/prop_quad.obj\n\t}\nprop stand\n\t{\n\tobjFileGeom 0 0 " + s.folder.Path() +
                            "/prop_quad.obj\n\t}\n";
  text.insert(text.find("actor hip:1"), props);
  const std::string other = "\t\t\totherActor hip:1\n";
  ASSERT_NE(text.find(other), std::string::npos);
  text.insert(text.find(other) + other.size(), "\t\t\totherActor box\n\t\t\tmatrixActor stand\n");
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:1");
  DEActor3D* stand = s.scene.GetActorByExtactInternalName("stand");
  ASSERT_TRUE(chest && stand);
  DEDeformerParm* joint = dynamic_cast<DEDeformerParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(joint->MatrixActor(), stand);
  ASSERT_EQ(joint->OtherActors().size(), 2u);

  gSelectedActor = stand;
  s.scene.DeleteProp(0, false);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("stand"), nullptr);
  ASSERT_EQ(chest->FindParmByInternalName("jointx"), joint) << "the joint stays";
  EXPECT_EQ(joint->MatrixActor(), nullptr);
  const std::string saved = s.Save("saved.dv3");
  const size_t at = saved.find("jointX jointx");
  ASSERT_NE(at, std::string::npos);
  const size_t end = saved.find("rotateX", at);
  const std::string block = saved.substr(at, end - at);
  EXPECT_NE(block.find("matrixActor NULL\n"), std::string::npos) << block;
  EXPECT_NE(block.find("otherActor box\n"), std::string::npos) << block;
}

// A joint of one figure names a body part of another as its matrix actor;
// the other figure is deleted.
TEST(DeformerDeletedActors, JointOutlivesTheFigureOfItsMatrixActor) {
  FileScene s;
  const std::string text = s.Fixture("figure_bend.dv3");
  ASSERT_EQ(s.Read(text, "first.dv3"), 0);
  ASSERT_EQ(s.Read(text, "second.dv3"), 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* gone = s.scene.FigureAt(0);
  DEFigure* kept = s.scene.FigureAt(1);
  DEActor3D* chest = kept->FindBodyPartByExternalName("Chest");
  ASSERT_NE(chest, nullptr);
  DEDeformerParm* joint = dynamic_cast<DEDeformerParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  joint->SetMatrixActor(gone->RootActor());

  s.scene.SelectFigure(gone, false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(joint->MatrixActor(), nullptr);
  const std::string saved = s.Save("saved.dv3");
  const size_t at = saved.find("jointX jointx");
  ASSERT_NE(at, std::string::npos);
  const std::string block = saved.substr(at, saved.find("rotateX", at) - at);
  EXPECT_NE(block.find("matrixActor NULL\n"), std::string::npos) << block;
}

}  // namespace

namespace {

// A joint of one figure also deforms the hip of another figure, and a
// prop's joint deforms that figure's chest alone; the other figure is
// deleted. Each joint deforms the deleted parts no longer and is written
// naming only the actors that are left.
TEST(DeformerDeletedActors, JointsOutliveTheFigureOfTheirOtherActors) {
  FileScene s;
  const std::string text = s.Fixture("figure_bend.dv3");
  ASSERT_EQ(s.Read(text, "first.dv3"), 0);
  ASSERT_EQ(s.Read(text, "second.dv3"), 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* gone = s.scene.FigureAt(0);
  DEFigure* kept = s.scene.FigureAt(1);
  DEActor3D* chest = kept->FindBodyPartByExternalName("Chest");
  ASSERT_NE(chest, nullptr);
  DEDeformerParm* joint = dynamic_cast<DEDeformerParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  DEActor3D* box = detest::AddPlainProp(s.scene, "box", VERTEX{0, 1, 0});
  auto* boxJoint = static_cast<DEJointParm*>(DEScene::CreateObject(81, &s.scene, nullptr));
  const VERTEX centre{0, 1, 0};
  boxJoint->IJoint(gone->FindBodyPartByExternalName("Chest"), "boxJoint", 1, 30, box, 0, nullptr, &centre, 270, 180,
                   90, 0, 0, 0.1f);
  boxJoint->SetInternalName("boxJoint");
  box->AddParm(boxJoint, false);
  const std::vector<DEActor3D*> own = joint->OtherActors();
  joint->AddOtherActor(gone->RootActor());
  ASSERT_EQ(boxJoint->OtherActors(), std::vector<DEActor3D*>{gone->FindBodyPartByExternalName("Chest")});

  s.scene.SelectFigure(gone, false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  // Pointers only: one left behind would be a freed part.
  EXPECT_EQ(joint->OtherActors(), own);
  EXPECT_TRUE(boxJoint->OtherActors().empty());
  const std::string saved = s.Save("saved.dv3");
  for (const char* name : {"jointX jointx", "jointX boxJoint"}) {
    const size_t at = saved.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    const std::string block = saved.substr(at, saved.find("\t\t\t}", at) - at);
    EXPECT_EQ(block.find(":1\n"), std::string::npos) << block;
  }
}

}  // namespace
