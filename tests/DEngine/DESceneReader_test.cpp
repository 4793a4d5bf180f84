// Reading scene files: the figure fixture, block tables and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorBlock.h"
#include "DEChannelWriters.h"
#include "DEChannelsBlock.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DETargetParm.h"
#include "GEOM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct ReaderScene {
  ReaderScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~ReaderScene() {
    owned.reset();  // actors give their geometry back to the cache first
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

DEActor3D* Part(DEFigure* figure, const char* name) { return figure ? figure->FindBodyPartByInternalName(name) : nullptr; }

void Pose(DEFigure* figure) {
  figure->RootActor()->ApplyParms();
  for (long i = 0; i < figure->NumActors(); ++i) figure->ActorAt(i)->ComputeWorldSpaceVerts(false);
}

void ExpectVertex(const VERTEX& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-4) << what;
  EXPECT_NEAR(v.y, y, 1e-4) << what;
  EXPECT_NEAR(v.z, z, 1e-4) << what;
}

}  // namespace

TEST(SceneReaderFixture, FigureReadsPosesAndKeepsItsChannels) {
  ReaderScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = Part(figure, "hip:1");
  DEActor3D* chest = Part(figure, "chest:1");
  DEActor3D* head = Part(figure, "head:1");
  ASSERT_TRUE(hip && chest && head);
  EXPECT_EQ(figure->RootActor(), hip);
  EXPECT_EQ(chest->Parent(), hip);
  EXPECT_EQ(head->Parent(), chest);
  EXPECT_EQ(hip->DisplayStyleValue(), 5);
  EXPECT_TRUE(figure->FigureFlags() & DEFigure::kAllowsBending);
  float r, g, b;
  figure->GetKd(&r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_FLOAT_EQ(g, 0.3f);
  EXPECT_FLOAT_EQ(b, 0.4f);
  ASSERT_TRUE(hip->Geom() && chest->Geom() && head->Geom());
  EXPECT_EQ(hip->Geom()->numbVerts, 4);

  // The morph: the zero offset is dropped and the line past the count is
  // not stored.
  DETargetParm* lift = static_cast<DETargetParm*>(hip->FindParmByInternalName("Lift"));
  ASSERT_NE(lift, nullptr);
  ASSERT_TRUE(lift->IsA(DESceneObject::kTargetParm));
  ASSERT_NE(lift->Level(0), nullptr);
  EXPECT_EQ(lift->Level(0)->numDeltas, 2);
  EXPECT_EQ(lift->Level(0)->indexes[1], 3);

  // Joints and zones of the chest.
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->Code(), 30);
  EXPECT_EQ(joint->FirstOtherActor(), hip);
  EXPECT_FLOAT_EQ(joint->JointAngles()[0], 90.0f);
  ASSERT_EQ(joint->NumZoneRecords(), 2);
  EXPECT_TRUE(joint->ZoneAt(0)->IsKind("spherezone"));
  EXPECT_FLOAT_EQ(joint->ZoneAt(0)->outer[0][0], 2.0f);
  EXPECT_EQ(joint->ZoneAt(1)->mapName, "missingMap");
  DEJointParm* twist = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("twisty"));
  ASSERT_NE(twist, nullptr);
  EXPECT_FLOAT_EQ(twist->TwistRange()[0], 1.0f);
  EXPECT_FLOAT_EQ(twist->TwistRange()[1], 2.0f);

  // Posed (no origin channels, so the turn is about the world origin; a
  // turn of +90 about Y takes x to -z and z to x): the morph moves vertex 0
  // by (0,0,0.5) and vertex 3 by (0.25,0,0), then the turn, then the move
  // of 2 along X.
  Pose(figure);
  VERTEX* w = hip->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  ExpectVertex(w[0], 2.5f, 0.0f, 0.0f, "hip vertex 0: (0,0,0.5) -> (0.5,0,0) -> +2");
  ExpectVertex(w[1], 2.0f, 0.0f, -1.0f, "hip vertex 1: (1,0,0) -> (0,0,-1) -> +2");
  ExpectVertex(w[2], 2.0f, 1.0f, -1.0f, "hip vertex 2: (1,1,0) -> (0,1,-1) -> +2");
  ExpectVertex(w[3], 2.0f, 1.0f, -0.25f, "hip vertex 3: (0.25,1,0) -> (0,1,-0.25) -> +2");
}
