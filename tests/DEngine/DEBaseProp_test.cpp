// The base prop: its channels, its place under the parent and its block.
#include <gtest/gtest.h>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEBaseProp.h"
#include "DEngineTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

// Despite the name this is a single triangle, whose bounds run from (1, 2, 3) to (1 + dx, 2 + dy,
// 3 + dz). Only the bounds matter to the tests.
GEOM* Box(float dx, float dy, float dz) {
  BSFile obj;
  obj.Open("w", 0);
  obj.printf("v 1 2 3\nv %g %g %g\nv 1 2 %g\nf 1 2 3\n", 1 + dx, 2 + dy, 3 + dz, 3 + dz);
  obj.rewind();
  return GEOM_ReadObjFile(&obj, nullptr);
}

}  // namespace

TEST(BaseProp, SitsUnderItsParentScaledToItsLargestSide) {
  ChannelScene s;
  DEActor3D* parent = s.AddActor("parent");
  parent->SetGeom(Box(2.0f, 1.0f, 0.5f), nullptr, false, nullptr);
  // The parent needs its mesh and applied channels before PositionToParent, which takes the size
  // and place from it.
  parent->ApplyParms();
  DEBaseProp* base = static_cast<DEBaseProp*>(DEScene::CreateObject(DESceneObject::kBaseProp, &s.scene, nullptr));
  // Going through the base class makes dynamic_cast check the real type of the object; from a
  // DEBaseProp pointer it would check nothing.
  ASSERT_NE(dynamic_cast<DEBaseProp*>(static_cast<DESceneObject*>(base)), nullptr);
  s.Adopt(base, "base", parent);
  base->IBaseProp();
  base->AddBaseParms();
  ASSERT_EQ(base->NumParms(), 7);
  const int codes[] = {10, 2, 1, 3, 4, 5, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(base->Parms().GetAt(i)->Code(), codes[i]);
  base->PositionToParent();
  // The parent's bounds are 1 to 3, 2 to 3 and 3 to 3.5. The largest side is 2, and 1.6 * 2 = 3.2.
  // The position is the middle in x and z, 2 and 3.25, and the lowest y, 2.
  EXPECT_NEAR(ChannelScene::Value(base->FindParmByCode(10)), 3.2f, 1e-5);
  EXPECT_NEAR(ChannelScene::Value(base->FindParmByCode(4)), 2.0f, 1e-5);
  EXPECT_NEAR(ChannelScene::Value(base->FindParmByCode(5)), 2.0f, 1e-5);
  EXPECT_NEAR(ChannelScene::Value(base->FindParmByCode(6)), 3.25f, 1e-5);
  EXPECT_FLOAT_EQ(base->FindParmByCode(4)->InitialValue(), 2.0f);
  EXPECT_FALSE(base->InDepthCalc());
  EXPECT_TRUE(base->Flags() & DEActor3D::kFlagOwnMaterials);
}

TEST(BaseProp, MissingMeshWarnsAndLeavesNoGeometry) {
  ChannelScene s;
  DEBaseProp* base = static_cast<DEBaseProp*>(DEScene::CreateObject(DESceneObject::kBaseProp, &s.scene, nullptr));
  s.Adopt(base, "base");
  // The recorder has to exist before BuildGeom runs, or the warning would not be caught.
  detest::RecordingAlert alert;
  base->BuildGeom();
  EXPECT_EQ(base->Geom(), nullptr);
  EXPECT_EQ(alert.warnings.size(), 1u);
  EXPECT_FLOAT_EQ(base->EndPoint()[1], 0.1f);
}

TEST(BaseProp, BlockNamesItsDeformerProp) {
  ChannelScene s;
  DEBaseProp* base = static_cast<DEBaseProp*>(DEScene::CreateObject(DESceneObject::kBaseProp, &s.scene, nullptr));
  s.Adopt(base, "base");
  DEActor3D* deformer = s.AddActor("wave");
  base->SetDeformerProp(deformer);
  BSFile f;
  f.Open("w", 0);
  base->DoSave(&f);
  const std::string text = MemoryFileText(f);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("\nbaseProp base\n\t{\n", 0), 0u);
  EXPECT_NE(text.find("\tdeformerProp wave\n\t}\n"), std::string::npos);
}
