// An actor's effective visibility and the edge marks of the line drawing
// modes.
#include <gtest/gtest.h>

#include "BSFile.h"
#include "ChannelScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"

TEST(ActorVisibility, GroupingObjectsHideWhatLiesBelowThem) {
  ChannelScene s;
  DEActor3D* group = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kGroupingObject, &s.scene, nullptr));
  s.Adopt(group, "group");
  DEActor3D* child = s.AddActor("child", group);
  EXPECT_TRUE(child->IsActuallyVisible());
  group->SetOnOff(false, false, false);
  EXPECT_TRUE(child->GetOnOff());
  EXPECT_FALSE(child->IsActuallyVisible());
  EXPECT_FALSE(group->IsActuallyVisible());
  // Rays: the group's own reflection bit decides, not its on/off state.
  EXPECT_TRUE(child->IsActuallyVisibleInReflections());
  group->RenderAttributes().visibility &= ~0x2u;
  EXPECT_FALSE(child->IsActuallyVisibleInReflections());
  group->RenderAttributes().visibility |= 0x2u;
  child->RenderAttributes().visibility &= ~0x2u;
  EXPECT_FALSE(child->IsActuallyVisibleInReflections());
}

TEST(ActorVisibility, SwitchingToTheSameStateChangesNothing) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  a->SetChanged(false);
  a->SetOnOff(true, true, true);
  EXPECT_FALSE(a->Changed());
  a->SetOnOff(false, true, true);
  EXPECT_FALSE(a->GetOnOff());
  EXPECT_TRUE(a->Changed());
}

TEST(ActorVisibility, SelectionFlagReachesTheGeometry) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  BSFile obj;
  obj.Open("w", 0);
  obj.printf("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  obj.rewind();
  a->SetGeom(GEOM_ReadObjFile(&obj, nullptr), nullptr, false, nullptr);
  a->IncludeInSelection(true);
  EXPECT_TRUE(a->InSelection());
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagInSelection);
  EXPECT_TRUE(a->Geom()->flags & GEOM_SELECTABLE);
  a->IncludeInSelection(false);
  EXPECT_FALSE(a->Geom()->flags & GEOM_SELECTABLE);
}

namespace {

// Two triangles sharing the edge 2-3, the second back-facing, and an open
// line.
struct EdgeMesh {
  EdgeMesh() {
    BSFile obj;
    obj.Open("w", 0);
    obj.printf("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\nl 1 4\n");
    obj.rewind();
    geom = GEOM_ReadObjFile(&obj, nullptr);
    list = geom ? EDGE_BuildEdgeList(geom) : nullptr;
  }
  ~EdgeMesh() {
    EDGE_FreeEdgeList(list);
    if (geom) geom->Destroy();
  }
  // The mark of the edge from a to b.
  int Mark(int a, int b) const {
    for (int32_t i = 0; i < list->numbEdges; ++i)
      if (list->edges[i].a == a && list->edges[i].b == b) return static_cast<int>(list->edges[i].flags & 1u);
    return -1;
  }
  GEOM* geom;
  EDGELIST* list;
};

}  // namespace

TEST(ActorEdgeMarks, SilhouetteEdgesOnlyAndBackFaceCull) {
  EdgeMesh m;
  ASSERT_NE(m.list, nullptr);
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  for (long e = 0; e < m.geom->numbElems; ++e) m.geom->ElemAt(e)->flags &= ~GEOM_ELEM_BACKFACING;
  m.geom->ElemAt(1)->flags |= GEOM_ELEM_BACKFACING;
  a->MarkEdgeListSilhouette(m.geom, m.list);
  EXPECT_EQ(m.Mark(1, 2), 0);  // front element whose twin faces away
  EXPECT_EQ(m.Mark(2, 1), 1);  // the back-facing element marks its own edges
  EXPECT_EQ(m.Mark(0, 1), 1);  // border edge of a face
  EXPECT_EQ(m.Mark(3, 2), 1);
  EXPECT_EQ(m.Mark(0, 3), 0);  // border of the line element

  m.list->elemFlags[0] = 1;
  m.list->elemFlags[1] = 0;
  a->MarkEdgeListEdgesOnly(m.geom, m.list);
  EXPECT_EQ(m.Mark(1, 2), 1);  // the element faces the viewer
  EXPECT_EQ(m.Mark(2, 1), 0);  // hidden element whose twin shows
  EXPECT_EQ(m.Mark(1, 3), 0);  // hidden element, no twin
  m.list->elemFlags[0] = 0;
  a->MarkEdgeListEdgesOnly(m.geom, m.list);
  EXPECT_EQ(m.Mark(2, 1), 1);  // both hidden: the shared edge shows
  m.list->elemFlags[0] = 1;
  a->MarkEdgeListBackFaceCull(m.geom, m.list);
  EXPECT_EQ(m.Mark(0, 1), 1);
  EXPECT_EQ(m.Mark(2, 1), 0);
  a->MarkEdgeListNotDone(m.geom, m.list);
  EXPECT_EQ(m.Mark(0, 1), 0);
}
