// The curve deformer of a figure read from a scene file: a chain of four
// body parts up the y axis (hip, abdomen, chest, neck, a unit each) whose
// chest carries a curve channel at 1 and whose neck is turned by 90 degrees
// about z (about the world origin, as a body part without origin channels
// turns). The chest's ten-row ribbon must follow the Catmull-Rom curve
// through the posed joints, child bone included, once read and again once
// saved and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "FileScene.h"
#include "GEOM.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct CurveChain : FileScene {
  CurveChain() {
    EXPECT_TRUE(testsupport::WriteBytes(folder.Path() + "/figure_chain.obj",
                                        testsupport::ReadBytes(kData + "figure_chain.obj")));
  }
  int Read(const std::string& text, const char* name) { return ReadSceneText(scene, folder, text, name); }
  DEActor3D* Part(const char* name) { return scene.GetActorByInternalName(name); }
};

// The posed chain K0..K4 is (0,0), (0,1), (0,2), (0,3) and the neck's end
// (0,4) turned to (-4,0). Along the chest (segment K2..K3, controls K1 and
// K4) the curve is x = 2t²(1 - t), y = 2 + t + 2t² - 2t³, its tangent
// (4t - 6t², 1 + 4t - 6t²). A row of the ribbon at parameter t is carried
// from the straight bone onto the curve: its middle onto the curve point,
// its width of 0.2 turned from the bone's direction onto the tangent.
void ExpectRibbonOnTheCurve(DEActor3D* chest, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_NE(chest, nullptr);
  ASSERT_NE(chest->Figure(), nullptr);
  chest->Figure()->RootActor()->ApplyParms();
  const GEOM* g = chest->Geom();
  VERTEX* w = chest->WorldSpaceVerts();
  ASSERT_TRUE(g && w);
  ASSERT_EQ(g->numbVerts, 22);
  for (int row = 0; row <= 10; ++row) {
    // The rows' vertices: 2·row on the left (x = -0.1), 2·row + 1 on the right.
    const VERTEX& left = w[2 * row];
    const VERTEX& right = w[2 * row + 1];
    ASSERT_FLOAT_EQ(g->verts[2 * row].x, -0.1f);
    const double t = row / 10.0;
    const double x = 2 * t * t * (1 - t), y = 2 + t + 2 * t * t - 2 * t * t * t;
    const double tx = 4 * t - 6 * t * t, ty = 1 + 4 * t - 6 * t * t, len = std::hypot(tx, ty);
    const double halfX = 0.1 * ty / len, halfY = -0.1 * tx / len;
    EXPECT_NEAR((left.x + right.x) / 2, x, 1e-4) << "row " << row;
    EXPECT_NEAR((left.y + right.y) / 2, y, 1e-4) << "row " << row;
    EXPECT_NEAR((right.x - left.x) / 2, halfX, 1e-4) << "row " << row;
    EXPECT_NEAR((right.y - left.y) / 2, halfY, 1e-4) << "row " << row;
    EXPECT_NEAR(left.z, 0.0f, 1e-5) << "row " << row;
  }
}

TEST(CurveDeformer, ReadChannelFollowsTheChildBoneReadAfterIt) {
  CurveChain first;
  ASSERT_EQ(first.Read(testsupport::ReadBytes(kData + "figure_chain.dv3"), "chain.dv3"), 0);
  DEActor3D* chest = first.Part("chest:1");
  ASSERT_NE(chest, nullptr);
  DECurveParm* curve = dynamic_cast<DECurveParm*>(chest->FindParmByInternalName("bend"));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->NeighborParent(), first.Part("abdomen:1"));
  EXPECT_EQ(curve->NeighborChild(), first.Part("neck:1"));
  ExpectRibbonOnTheCurve(chest, "as read");

  std::string saved = SaveSceneText(first.scene, first.folder, "saved.dv3");
  CurveChain again;
  // The saved file names the mesh in the first folder; the second scene
  // reads it from its own.
  for (size_t at; (at = saved.find(first.folder.Path())) != std::string::npos;)
    saved.replace(at, first.folder.Path().size(), again.folder.Path());
  ASSERT_TRUE(testsupport::WriteBytes(again.folder.Path() + "/saved.dv3", saved));
  ASSERT_EQ(again.scene.ReadScript((again.folder.Path() + "/saved.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
  ExpectRibbonOnTheCurve(again.Part("chest:1"), "saved and read back");
}

}  // namespace
