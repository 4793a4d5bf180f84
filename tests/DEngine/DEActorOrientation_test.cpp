// An actor's orientation matrices and channels, and the origin and end
// point of a new prop.
#include <gtest/gtest.h>

#include <cmath>

#include "DEActor3D.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MAT.h"

namespace {

using figtest::FigureScene;

TEST(DEActorOrientation, MatricesInvertEachOther) {
  FigureScene s;
  s.chest->SetOrigin(0.5f, 1.0f, 0.25f);
  const float cases[][3] = {{10, 0, 0}, {0, -35, 0}, {12, 40, -70}, {90, 90, 90}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s.chest->SetOrientation(c[0], c[1], c[2], false, false, false));
    EXPECT_TRUE(s.chest->OrientationInUse());
    float product[4][4];
    MAT_Concat4x4(s.chest->fOrientationMat, s.chest->fInverseOrientationMat, product);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(product[r][k], r == k ? 1.0f : 0.0f, 1e-5f) << c[0] << c[1] << c[2];
    // The origin stays in place.
    const VERTEX o{0.5f, 1.0f, 0.25f};
    VERTEX out;
    MAT_VertTransform(&o, &out, 1, s.chest->fOrientationMat);
    EXPECT_NEAR(out.x, o.x, 1e-5f);
    EXPECT_NEAR(out.y, o.y, 1e-5f);
    EXPECT_NEAR(out.z, o.z, 1e-5f);
  }
  s.chest->SetOrientation(0, 0, 0, false, false, false);
  EXPECT_FALSE(s.chest->OrientationInUse());
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.chest->fOrientationMat[r][k], r == k ? 1.0f : 0.0f);
}

TEST(DEActorOrientation, AnimatableOrientationMakesChannels) {
  FigureScene s;
  s.chest->SetOrientation(10, 0, 0, false, false, false);
  s.chest->SetAnimatableOrientation(true);
  EXPECT_TRUE(s.chest->AnimatableOrientation());
  const char* names[3] = {"OrientationX", "OrientationY", "OrientationZ"};
  const float values[3] = {10, 0, 0};
  for (int k = 0; k < 3; ++k) {
    DEParm* p = s.chest->Parms().GetAt(k);
    EXPECT_STREQ(p->GetInternalName(), names[k]);
    EXPECT_EQ(p->TypeCode(), 118 + k);
    EXPECT_FLOAT_EQ(p->Value(), values[k]);
  }
  s.chest->SetAnimatableOrientation(false);
  EXPECT_FALSE(s.chest->AnimatableOrientation());
  EXPECT_TRUE(s.chest->FindParmByCode(118)->IsHidden());
}

TEST(DEActorOrientation, AlignToChildUsesTheEndPointWithTwoChildren) {
  FigureScene s;
  s.chest->SetOrigin(0, 0, 0);
  s.chest->SetEndPoint(1, 0, 0);  // the bone along x
  s.head->SetOrigin(0, 1, 0);
  DEActor3D* second = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  second->SetParentByActor(s.chest);
  s.chest->AlignOrientationToChild();
  // First rotation axis x along the end point: no turn needed.
  EXPECT_NEAR(s.chest->OrientationAngles()[0], 0.0f, 1e-4f);
  EXPECT_NEAR(s.chest->OrientationAngles()[1], 0.0f, 1e-4f);
  EXPECT_NEAR(s.chest->OrientationAngles()[2], 0.0f, 1e-4f);
  second->SetParentByActor(nullptr);
  delete second;
  // One child: towards its origin (0, 1, 0), a quarter turn about z.
  s.chest->AlignOrientationToChild();
  EXPECT_NEAR(std::fabs(s.chest->OrientationAngles()[2]), 90.0f, 1e-3f);
}

// A bone of no length, an end point on the origin or an only child placed
// on it, gives nothing to align to: the orientation comes out as no turn,
// and the head, whose bone has a length, is turned towards its end as
// before. Before, the zero direction was taken for one pointing away from
// the first rotation axis and the part was given half a turn about z.
TEST(DEActorOrientation, AlignToABoneOfNoLengthTakesNoTurn) {
  const struct {
    const char* what;
    bool childOnOrigin;  // else no child, the end point on the origin
  } cases[] = {{"end point on the origin", false}, {"only child on the origin", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FigureScene s;
    s.chest->SetOrigin(0.5f, 1, 0);
    s.chest->SetEndPoint(0.5f, 1, 0);
    const float headX = c.childOnOrigin ? 0.5f : 3.0f;
    s.head->SetOrigin(headX, 1, 0);
    if (!c.childOnOrigin) s.head->SetParentByActor(s.hip);
    ASSERT_EQ(s.chest->Children().GetCount(), c.childOnOrigin ? 1 : 0);
    s.head->SetEndPoint(headX, 2, 0);  // a bone along y
    s.chest->AlignOrientationToChild();
    s.head->AlignOrientationToChild();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.chest->OrientationAngles()[k], 0.0f, 1e-4f) << k;
    EXPECT_FALSE(s.chest->OrientationInUse());
    EXPECT_NEAR(std::fabs(s.head->OrientationAngles()[2]), 90.0f, 1e-3f);
    EXPECT_TRUE(s.head->OrientationInUse());
  }
}

TEST(DEActorOrientation, NewPropOriginAndEndPoint) {
  FigureScene s;
  const struct {
    const char* obj;
    VERTEX end;
  } cases[] = {
      {"v 0 0 0\nv 4 0 0\nv 4 0 1\nv 0 0 1\nf 1 2 3 4\n", {4, 0, 0.5f}},
      {"v 0 0 0\nv 1 0 0\nv 1 0 4\nv 0 0 4\nf 1 2 3 4\n", {0.5f, 0, 4}},
      {"v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nf 1 2 3 4\n", {1, 3, 0}},
  };
  for (const auto& c : cases) {
    const std::string path = testing::TempDir() + "/flat.obj";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.obj, f);
    fclose(f);
    DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    prop->SetGeom(GEOM_ReadWavefront(path.c_str(), nullptr));
    prop->AddOriginEndPoint();
    EXPECT_NEAR(prop->EndPoint()[0], c.end.x, 1e-5f) << c.obj;
    EXPECT_NEAR(prop->EndPoint()[1], c.end.y, 1e-5f) << c.obj;
    EXPECT_NEAR(prop->EndPoint()[2], c.end.z, 1e-5f) << c.obj;
    delete prop;
  }
}

}  // namespace
