// Actor services seen from two actors at once: projected texture
// coordinates, world-space vertices under a moving parent.
#include <gtest/gtest.h>

#include <string>

#include "BFileSearch.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEGeomHandler.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_OBJ.h"
#include "MAT.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine";

class ActorServicesTest : public ::testing::Test {
 protected:
  ActorServicesTest() : saved(gGeomHandler), cs(30), scene(cs.scene) {
    gGeomHandler = &cache;
    rootIndex = BFileSearch::smRootPathStrList.GetCount();
    BFileSearch::AppendRootPathStr(BString(kData.c_str()));
  }
  ~ActorServicesTest() override {
    // The actors give their cached meshes back while the cache is in place.
    scene.Clear();
    BFileSearch::RemoveRootPathStr(rootIndex);
    gGeomHandler = saved;
  }

  DEActor3D* Prop(const char* name) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    cs.Adopt(a, name);
    a->AddStandardParms(nullptr);
    return a;
  }
  DECamera* Camera(const char* name, float z) {
    auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    cam->ICamera(2, 2);
    cam->SetInternalName(name, false, false);
    cam->AddStandardParms(nullptr);  // the channels that place it
    scene.AddActorToEnd(cam, true, false);
    cam->SetParmValue("ztran", z);
    cam->ApplyParms();
    EXPECT_EQ(cam->ComputePerspectiveMatrices(), 0);
    return cam;
  }

  DEGeomHandler cache;
  DEGeomHandler* saved;
  ChannelScene cs;
  DEScene& scene;
  long rootIndex;
};

}  // namespace

// Two props read from one file share the cached mesh; a projection onto
// one of them is that prop's own.
TEST_F(ActorServicesTest, ProjectionOntoOnePropLeavesTheOtherAlone) {
  const std::string file = kData + "/figure_hcb.obj";
  ASSERT_EQ(cache.LoadOneGeomFromObjFile(file.c_str(), true), 1);
  GEOM* mesh = cache.FindGeomByNameAndType(file.c_str(), 0, 0, false, false, file.c_str(), 0, 0);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->texture, nullptr);
  DEActor3D* left = Prop("left_statue");
  DEActor3D* right = Prop("right_statue");
  left->SetGeom(mesh, nullptr, false, nullptr);
  cache.IncrementUseOfGeom(mesh);
  right->SetGeom(mesh, nullptr, false, nullptr);
  left->ApplyParms();
  right->ApplyParms();
  DECamera* cam = Camera("front_cam", 5.0f);
  // A group the mesh does not have fails and keeps the sharing.
  EXPECT_EQ(left->GroupPerspectiveTex(cam, "tail"), -1);
  EXPECT_EQ(left->Geom(), mesh);
  ASSERT_EQ(left->GroupPerspectiveTex(cam, "chest"), 0);
  EXPECT_NE(left->Geom()->texture, nullptr);
  EXPECT_EQ(left->StorageKind(), 5);
  EXPECT_EQ(right->Geom(), mesh);
  EXPECT_EQ(right->Geom()->texture, nullptr);
  EXPECT_NE(right->StorageKind(), 5);
  EXPECT_EQ(mesh->texture, nullptr);  // the cache's copy too
  ASSERT_EQ(right->GroupPerspectiveTex(cam, "head"), 0);
  ASSERT_NE(right->Geom()->texture, nullptr);
  EXPECT_NE(right->Geom(), left->Geom());
  // Each has texture vertices for its own group only.
  EXPECT_EQ(left->Geom()->texture->tranges[1].count, 4);
  EXPECT_EQ(left->Geom()->texture->tranges[2].count, 0);
  EXPECT_EQ(right->Geom()->texture->tranges[1].count, 0);
  EXPECT_EQ(right->Geom()->texture->tranges[2].count, 4);
}

// A child's world-space vertices follow its parent's move.
TEST_F(ActorServicesTest, ChildWorldVerticesFollowTheParent) {
  DEActor3D* parent = Prop("parent_box");
  DEActor3D* child = Prop("child_quad");
  VERTEX zero = {0, 0, 0};
  child->SetGeom(GEOM_ReadWavefront((kData + "/prop_quad.obj").c_str(), nullptr), &zero, false, nullptr);
  child->SetParentByActor(parent);
  parent->ApplyParms();
  child->ApplyParms();
  ASSERT_NE(child->WorldSpaceVerts(), nullptr);
  const float x0 = child->WorldSpaceVerts()[0].x;
  parent->SetParmValue("xtran", 5.0f);
  parent->ApplyParms();
  EXPECT_NEAR(child->WorldSpaceVerts()[0].x, x0 + 5.0f, 1e-5f);
  DEActor3D* other = Prop("other_parent");
  other->SetParmValue("ytran", 3.0f);
  other->ApplyParms();
  child->SetParentByActor(other);
  child->ApplyParms();
  EXPECT_NEAR(child->WorldSpaceVerts()[0].y, child->Geom()->verts[0].y + 3.0f, 1e-5f);
}

// A corner at no finite place leaves the posed bounds of the other corners,
// wherever it stands in the mesh's list; the scene's box holds the card.
TEST_F(ActorServicesTest, PosedBoundsPassOverACornerAtNoFinitePlace) {
  for (const char* file : {"nan_first_corner.obj", "nan_last_corner.obj"}) {
    SCOPED_TRACE(file);
    DEActor3D* card = Prop(file);
    VERTEX zero = {0, 0, 0};
    card->SetGeom(GEOM_ReadWavefront((kData + "/" + file).c_str(), nullptr), &zero, false, nullptr);
    ASSERT_NE(card->Geom(), nullptr);
    ASSERT_EQ(card->Geom()->numbVerts, 5);
    card->SetParmValue("xtran", 2.0f);
    card->SetParmValue("ztran", -1.0f);
    card->ApplyParms();
    ASSERT_NE(card->WorldSpaceVerts(), nullptr);
    const float want[6] = {2, 0, -1, 3, 1, -1};
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(card->Bounds()[k], want[k]) << k;
    BOUNDING_BOX box;
    GEOM_InitBBox(&box);
    card->AddToBBox(&box);
    EXPECT_FLOAT_EQ(box.xmin, 2.0f);
    EXPECT_FLOAT_EQ(box.xmax, 3.0f);
    EXPECT_FLOAT_EQ(box.ymax, 1.0f);
    card->SetOnOff(false, false, false);
  }
}
