// Vertex groups: adding, removing, renumbering, drawing as points, and the
// deletion of a polygon group with what follows its renumbering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BPixMap.h"
#include "BVertGroupProperty.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "ChannelScene.h"
#include "DETargetParm.h"
#include "DEWeightMap.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"
#include "TestFiles.h"

namespace {

// The tests rely on this mesh having six vertices, 0 to 5, and a polygon group "cut". Deleting
// that group takes vertices 3 and 4 away, so old vertex 5 becomes vertex 3 and four remain.
const std::string kMesh = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_groups.obj";

// Lists the set bits in ascending order, so a group can be compared with a plain vector of vertex
// numbers. Unset bits do not show, which is why the tests check the size of the bit array
// separately.
std::vector<int> Bits(const BVertGroupProperty* g) {
  std::vector<int> out;
  for (int i = 0; i < g->fVertBits.GetSize(); ++i)
    if (g->fVertBits.GetBit(i)) out.push_back(i);
  return out;
}

// Bits are only added here: if the actor already has a group of that name, AddVertsGroupByName
// hands the same one back and its earlier bits stay set.
BVertGroupProperty* Group(DEActor3D* a, const char* name, std::initializer_list<int> bits) {
  BVertGroupProperty* g = a->AddVertsGroupByName(name);
  for (int b : bits) g->fVertBits.SetBit(b);
  return g;
}

// A failed read is reported with EXPECT because the ASSERT macros of gtest need a function
// returning void, and this one returns the actor.
DEActor3D* MeshActor(ChannelScene& s, const char* name = "mesh") {
  DEActor3D* a = s.AddActor(name);
  GEOM* geom = GEOM_ReadWavefront(kMesh.c_str(), nullptr);
  EXPECT_NE(geom, nullptr);
  a->SetGeom(geom, nullptr, false, nullptr);
  return a;
}

}  // namespace

TEST(DEActorVertsGroups, AddFindAndRemove) {
  ChannelScene s;
  DEActor3D* a = MeshActor(s);
  BVertGroupProperty* g = a->AddVertsGroupByName("pins");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->fVertBits.GetSize(), 6) << "one bit per vertex";
  // Adding a name twice must yield the same object, not a second group; the count of 2 below
  // depends on it.
  EXPECT_EQ(a->AddVertsGroupByName("pins"), g);
  a->AddVertsGroupByName("other");
  EXPECT_EQ(a->NumVertsGroups(), 2);
  EXPECT_EQ(a->GetVertsGroupByName("Pins"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(a->RemoveVertsGroupByName("pins"), 1);
  EXPECT_EQ(a->RemoveVertsGroupByName("pins"), 0);
  // Fatal on a wrong count, since the next line reads the group at index 0.
  ASSERT_EQ(a->NumVertsGroups(), 1);
  EXPECT_STREQ(a->VertsGroupAt(0)->fName.c_str(), "other");
}

// The table is indexed by old vertex number and holds the new one, with -1 for a vertex that is
// gone. In the first case bits 0, 3 and 5 look up 0, -1 and 3, so 0 and 3 remain, and the four
// entries that are not -1 give the new size. In the last case three entries remain but one of them
// is 9, so the whole group must keep its old bits and its size of 6; applying the table anyway
// would have turned bit 2 into bit 1.
TEST(DEActorVertsGroups, ReindexFollowsTheTable) {
  const struct {
    const char* what;
    std::vector<long> table;
    std::vector<int> before, after;
    int size;
  } cases[] = {
      {"two removed", {0, 1, 2, -1, -1, 3}, {0, 3, 5}, {0, 3}, 4},
      {"order kept", {0, 1, 2, 3, 4, 5}, {1, 4}, {1, 4}, 6},
      {"an entry beyond the new count leaves the group", {0, 9, 1, -1, -1, -1}, {0, 2}, {0, 2}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s;
    DEActor3D* a = MeshActor(s);
    BVertGroupProperty* g = a->AddVertsGroupByName("g");
    for (int b : c.before) g->fVertBits.SetBit(b);
    BArray<long> table;
    for (long t : c.table) table.Append(t);
    a->ReindexVertsGroups(table);
    EXPECT_EQ(Bits(g), c.after);
    EXPECT_EQ(g->fVertBits.GetSize(), c.size);
  }
}

// The mesh shrinks to four vertices in both modes, but the group and the weight map are renumbered
// only outside setup mode. In setup mode they keep the old numbering, six entries long.
TEST(DEActorVertsGroups, DeletingAPolygonGroupRenumbersWhatFollowsTheVertices) {
  for (bool setup : {false, true}) {
    SCOPED_TRACE(setup ? "setup mode" : "normal");
    ChannelScene s;
    DEActor3D* a = MeshActor(s);
    BVertGroupProperty* g = Group(a, "g", {0, 3, 5});
    DEWeightMap* map = a->AddWeightMap("w");
    map->Allocate(6, 0.0f);
    // Only the last vertex gets a weight, so finding 0.5 at index 3 afterwards proves that the
    // value moved with its vertex and the array was not merely cut short.
    map->Values()[5] = 0.5f;
    s.scene.SetSetupModeFlag(setup);
    // A null name has to be harmless: the count of 4 below is what removing "cut" alone leaves.
    a->DeletePolygonGroup(nullptr);
    a->DeletePolygonGroup("cut");
    ASSERT_NE(a->Geom(), nullptr);
    EXPECT_EQ(a->Geom()->numbVerts, 4);
    if (setup) {
      EXPECT_EQ(Bits(g), (std::vector<int>{0, 3, 5}));
      EXPECT_EQ(map->NumValues(), 6);
    } else {
      EXPECT_EQ(Bits(g), (std::vector<int>{0, 3}));
      ASSERT_EQ(map->NumValues(), 4);
      EXPECT_FLOAT_EQ(map->Value(3), 0.5f) << "old vertex 5 is new vertex 3";
      EXPECT_TRUE(a->CheckMtlModified());
    }
    // The flag is cleared again before the scene goes out of scope at the end of each pass.
    s.scene.SetSetupModeFlag(false);
  }
}

TEST(DEActorVertsGroups, DrawingPutsRedPointsAtTheGroupsVertices) {
  ChannelScene s;
  DEActor3D* a = MeshActor(s);
  DEActor3D* other = MeshActor(s, "other");
  // InitDList may return false as long as a list is there already; the line after insists on the
  // list itself.
  ASSERT_TRUE(a->InitDList() || a->DList());
  ASSERT_NE(a->DList(), nullptr);
  const GEOM* geom = a->Geom();
  // The draw list gets the plain mesh positions and the view matrix becomes the identity, so that
  // the points land on pixels known in advance: (4, 4) and (12, 12) for the group, (12, 4) for
  // vertex 1.
  for (long i = 0; i < geom->numbVerts; ++i) a->DList()->verts[i] = geom->verts[i];
  memset(s.scene.fViewMatrix, 0, sizeof s.scene.fViewMatrix);
  for (int i = 0; i < 4; ++i) s.scene.fViewMatrix[i][i] = 1.0f;
  BVertGroupProperty* g = Group(a, "g", {0, 2});
  BVertGroupProperty* foreign = Group(other, "f", {1});

  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ctx.AllocInternalZBuffer();
  ctx.SetRenderMode(3);
  // Black as the clear colour lets a pixel value of 0 mean that nothing was drawn there.
  ctx.SetClearColor(CPB_Point3d{0, 0, 0});
  ctx.ClearColorAndZ(nullptr);
  // Reads one pixel of four bytes and masks off the top byte, leaving a 24-bit colour. The row
  // offset is computed in a signed, pointer-wide type, so a negative row step works too. For (12,
  // 4) it reads 48 bytes into the row four steps from mRow0.
  auto at = [&img](int x, int y) {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v & 0xFFFFFFu;
  };
  // The context is a global shared with other code, so the old pointer is kept and put back at the
  // end; otherwise it would be left pointing at a local object.
  CPB_Context3d* saved = gSreeDContext;
  gSreeDContext = nullptr;
  a->DrawVertsGroup(g);  // no context: nothing, no crash
  gSreeDContext = &ctx;
  // This has to come before the actor's own group is drawn, while the image is still blank. The
  // foreign group holds vertex 1, so a wrongly drawn point would show at (12, 4).
  a->DrawVertsGroup(foreign);
  EXPECT_EQ(at(12, 4), 0u) << "a group of another actor draws nothing";
  a->DrawVertsGroup(g);
  EXPECT_EQ(at(4, 4), 0xFF0000u);
  EXPECT_EQ(at(12, 12), 0xFF0000u);
  EXPECT_EQ(at(12, 4), 0u) << "vertex 1 is not in the group";
  gSreeDContext = saved;
}

// Morph offsets are kept per vertex number, so they must follow the
// renumbering as well: two morphs under names of their own, one of which
// also moves a vertex that goes away with the group.
TEST(DEActorVertsGroups, DeletingAPolygonGroupRenumbersTheMorphs) {
  ChannelScene s;
  DEActor3D* a = MeshActor(s);
  // Builds a morph from a moved clone of the current mesh. The clone is freed before the morph is
  // used, and a value of 1 applies the offsets at full strength, so the differences measured later
  // equal the moves given here.
  auto morph = [&](const char* name, std::initializer_list<std::pair<int, VERTEX>> moves) {
    GEOM* moved = GEOM_Clone(a->Geom());
    for (const auto& m : moves) {
      moved->verts[m.first].x += m.second.x;
      moved->verts[m.first].y += m.second.y;
      moved->verts[m.first].z += m.second.z;
    }
    auto* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    a->AddParm(t, false);
    t->ITargetParm(name, 1, 42, a, 0, moved);
    GEOM_Free(moved);
    t->SetValue(1.0f);
    return t;
  };
  // Vertex 5 must carry its offset to number 3, while the 7 in z belongs to vertex 4 and must
  // vanish with it. The second morph moves vertex 0, whose number does not change.
  DETargetParm* lift = morph("lift", {{5, {0, 2, 0}}, {4, {0, 0, 7}}});
  DETargetParm* push = morph("push", {{0, {3, 0, 0}}});
  a->DeletePolygonGroup("cut");
  ASSERT_EQ(a->Geom()->numbVerts, 4);

  struct Case {
    DETargetParm* morph;
    int vertex;
    VERTEX moved;
  } cases[] = {{lift, 3, {0, 2, 0}}, {push, 0, {3, 0, 0}}};
  for (const Case& c : cases) {
    // Each morph works in place on a fresh copy of the mesh positions, so the offsets of one never
    // add to those of the other.
    std::vector<VERTEX> v(a->Geom()->verts, a->Geom()->verts + 4);
    const std::vector<VERTEX> rest = v;
    c.morph->DoVertMunge(v.data(), 4, nullptr);
    for (int i = 0; i < 4; ++i) {
      // The other vertices must stay exactly at rest, which would expose an offset left under its
      // old number or moved to a wrong one.
      const VERTEX want = i == c.vertex ? c.moved : VERTEX{0, 0, 0};
      EXPECT_FLOAT_EQ(v[i].x - rest[i].x, want.x) << c.morph->Name().c_str() << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].y - rest[i].y, want.y) << c.morph->Name().c_str() << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].z - rest[i].z, want.z) << c.morph->Name().c_str() << " vertex " << i;
    }
    EXPECT_EQ(c.morph->TargetVertCount(), 4) << c.morph->Name().c_str();
  }
}

// Two props of one mesh file, each with a vertex group of its own name: a
// polygon group deleted from one renumbers only that prop's group, and a
// save and a read give each prop its own mesh and its own group back.
TEST(DEActorVertsGroups, APolygonGroupDeletedFromOneOfTwoPropsKeepsBothThroughASave) {
  FileScene s;
  testsupport::WriteBytes(s.folder.Path() + "/two groups.obj", testsupport::ReadBytes(kMesh));
  std::string text =
      "{\nversion\n\t{\n\tnumber 4.5\n\t}\n"
      "prop tile_red\n\t{\n\tobjFileGeom 0 0 @F@/two groups.obj\n\tname Red Tile\n\ton\n\t}\n"
      "prop tile_green\n\t{\n\tobjFileGeom 0 0 @F@/two groups.obj\n\tname Green Tile\n\ton\n\t}\n}\n";
  // The folder is known only at run time, so the marks are replaced here. Each search starts from
  // the beginning of the text, so the loop ends only if the path does not contain the mark itself.
  for (size_t at; (at = text.find("@F@")) != std::string::npos;) text.replace(at, 3, s.folder.Path());
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* red = s.scene.GetActorByInternalName("tile_red");
  DEActor3D* green = s.scene.GetActorByInternalName("tile_green");
  ASSERT_TRUE(red && green && red->Geom() && green->Geom());
  Group(red, "red pins", {0, 5});
  Group(green, "green pins", {3, 4});
  red->DeletePolygonGroup("cut");
  // Red loses vertices 3 and 4, so its bits 0 and 5 become 0 and 3; green's bits are the very
  // vertices removed from red and must survive with all six.
  const struct {
    const char* prop;
    const char* group;
    long verts;
    std::vector<int> bits;
  } expected[] = {{"tile_red", "red pins", 4, {0, 3}}, {"tile_green", "green pins", 6, {3, 4}}};
  // An ASSERT that fails in here leaves only the lambda, so the save and the second check still
  // run.
  auto check = [&](DEScene& scene, const char* when) {
    SCOPED_TRACE(when);
    for (const auto& e : expected) {
      SCOPED_TRACE(e.prop);
      DEActor3D* a = scene.GetActorByInternalName(e.prop);
      ASSERT_TRUE(a && a->Geom());
      EXPECT_EQ(a->Geom()->numbVerts, e.verts);
      EXPECT_EQ(a->NumVertsGroups(), 1);
      const BVertGroupProperty* g = a->GetVertsGroupByName(e.group);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(Bits(g), e.bits);
      EXPECT_EQ(g->fVertBits.GetSize(), e.verts);
    }
  };
  check(s.scene, "deleted");
  const std::string saved = s.Save("saved.dv3");
  FileScene again;
  // The text is read into a second scene but against the first one's folder, where the mesh file
  // was written.
  ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "again.dv3"), 0);
  check(again.scene, "read again");
}
