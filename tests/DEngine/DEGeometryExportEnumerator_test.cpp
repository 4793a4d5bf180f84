// The export wrapper around a client's geometry enumerator: hidden meshes,
// texture coordinates and the merged meshes of figures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeometryExportEnumerator.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

using bonetest::BoneFigure;

// Stands in for the receiving end of an export: each call is recorded by value, with entry i of
// calls, elems, firstVertex and hadNormals describing the same call, so checks can run after the
// wrapper has returned.
struct Client : DvrGeometryEnumerator {
  struct Call {
    std::string name, figure;
    long verts;
    long tverts;
  };
  int32_t Geometry(const char* internalName, const char*, const char*, const char*, const char* figureName,
                   const DvrGeom* geom, const DvrVertex* normals, const DvrVertex*) override {
    GEOM* g = geom->PrivateGeom();
    // A mesh without a texture is recorded as -1 texture vertices, which keeps it apart from one
    // whose texture holds none.
    calls.push_back({internalName ? internalName : "", figureName ? figureName : "", g->numbVerts,
                     g->texture ? g->texture->numbTVerts : -1});
    elems.push_back(g->numbElems);
    // An empty mesh has no first vertex to read, so a zero one is pushed and the vectors stay in
    // step.
    firstVertex.push_back(g->numbVerts > 0 ? g->verts[0] : VERTEX{0, 0, 0});
    hadNormals.push_back(normals != nullptr);
    return result;
  }
  std::vector<Call> calls;
  std::vector<long> elems;
  std::vector<VERTEX> firstVertex;
  std::vector<bool> hadNormals;
  // Returned from every call; a test sets it to -1 to play a client that refuses the mesh.
  int32_t result = 0;
};

// Two figures cut from one file: hip and chest in Fig1, head in Fig2.
struct Figures : BoneFigure {
  Figures() : BoneFigure("figure_hcb.obj") {
    figure->SetInternalName("Fig1");
    hip = Part("hip", nullptr, {}, {});
    chest = Part("chest", hip, {}, {});
    scene.NewFigure();
    second = scene.CurrentFigure();
    second->SetInternalName("Fig2");
    DEFigure* keep = figure;
    // Part adds to whichever figure this member points at, so it is switched for the head and put
    // back afterwards.
    figure = second;
    head = Part("head", nullptr, {}, {});
    figure = keep;
    // Bit 0 of the mesh flags marks a mesh as shown; without it the wrapper would skip the part.
    for (DEActor3D* a : {hip, chest, head}) a->Geom()->flags |= 1;
  }
  // Passes an actor's own mesh to the wrapper under the given figure name; null stands for an
  // actor outside any figure.
  int32_t Report(DEGeometryExportEnumerator& e, DEActor3D* a, const char* fig) {
    DvrGeom view(a->Geom(), false, 100.0f);
    return e.Geometry(a->GetInternalName(), a->GetName(), "", "", fig, &view, nullptr, nullptr);
  }
  DEFigure* second;
  DEActor3D *hip, *chest, *head;
};

TEST(GeometryExport, HiddenMeshesAndTextureCoordinates) {
  Figures f;
  Client client;
  DEGeometryExportEnumerator e(nullptr, &f.scene, &client, DEGeometryExportEnumerator::kTessellate, 4);
  f.chest->Geom()->flags &= ~1UL;
  EXPECT_EQ(f.Report(e, f.chest, nullptr), 0);
  EXPECT_TRUE(client.calls.empty()) << "a hidden actor is not handed on";
  // The mesh starts without a texture, so the count of 1 seen by the client can only come from the
  // wrapper, and a mesh passed on unchanged would show -1.
  ASSERT_EQ(f.hip->Geom()->texture, nullptr);
  EXPECT_EQ(f.Report(e, f.hip, nullptr), 0);
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].tverts, 1) << "one texture vertex for every corner";
  EXPECT_EQ(f.hip->Geom()->texture, nullptr) << "the actor's own mesh is untouched";
  client.result = -1;
  EXPECT_EQ(f.Report(e, f.hip, nullptr), -1);
}

TEST(GeometryExport, FiguresMergeOneAfterTheOther) {
  Figures f;
  Client client;
  DEGeometryExportEnumerator e(nullptr, &f.scene, &client, DEGeometryExportEnumerator::kCombineFigures, 0);
  EXPECT_EQ(f.Report(e, f.hip, "Fig1"), 0);
  EXPECT_EQ(f.Report(e, f.chest, "Fig1"), 0);
  EXPECT_TRUE(client.calls.empty()) << "collected, not handed on";
  // A merge is set off by a change of figure name, so this report of Fig2 sends out Fig1 first,
  // with the 4 vertices of hip and the 4 of chest making 8.
  EXPECT_EQ(f.Report(e, f.head, "Fig2"), 0);
  ASSERT_EQ(client.calls.size(), 1u) << "the first figure is merged when the second begins";
  EXPECT_EQ(client.calls[0].name, "hip");
  EXPECT_EQ(client.calls[0].figure, "Fig1");
  EXPECT_EQ(client.calls[0].verts, 8);
  // No further figure follows to set off the merge of the last one, so it has to be asked for
  // explicitly.
  EXPECT_EQ(e.DoUniMesh(), 0);
  ASSERT_EQ(client.calls.size(), 2u);
  EXPECT_EQ(client.calls[1].name, "head");
  e.UpdateUnimeshVertsOffsets();
  EXPECT_EQ(f.hip->UnimeshVertOffset(), 0);
  EXPECT_EQ(f.chest->UnimeshVertOffset(), 4);
  EXPECT_EQ(e.DoUniMesh(), 0) << "nothing pending";
}

TEST(GeometryExport, RefusedMergeIsReported) {
  Figures f;
  Client client;
  client.result = -1;
  DEGeometryExportEnumerator e(nullptr, &f.scene, &client, DEGeometryExportEnumerator::kCombineFigures, 0);
  f.Report(e, f.hip, "Fig1");
  // The client's -1 comes back as -3 from the merge, whereas a mesh handed straight on returns the
  // client's own value.
  EXPECT_EQ(e.DoUniMesh(), -3);
}

// With flag 0x20 a hair prop's strands reach the client as three-sided
// tubes narrowing from root to tip, sized by the growth group, with normals
// of their own; a hair prop drawn with its tracking mesh stays as it is.
TEST(GeometryExport, HairPropsBecomeTubes) {
  // The strands have 8 points in 2 elements. Three sides give 8 * 3 = 24 vertices, and the 8 - 2 =
  // 6 segments give 6 * 3 = 18 faces, with no caps at the ends. A radius of 0 skips the radius and
  // normals checks.
  const struct {
    const char* what;
    bool group, tracking;
    uint64_t flags;
    long verts, elems;
    float radius;  // of the first ring
  } cases[] = {{"no growth group", false, false, DEGeometryExportEnumerator::kHairTubes, 24, 18, 0.0025f},
               {"growth group widths", true, false, DEGeometryExportEnumerator::kHairTubes, 24, 18, 0.00035f},
               {"tracking mesh wanted", false, true, DEGeometryExportEnumerator::kHairTubes, 8, 2, 0.0f},
               {"flag clear", false, false, DEGeometryExportEnumerator::kTessellate, 8, 2, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoneFigure f;
    auto* hair = static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &f.scene, nullptr));
    hair->SetInternalName("hair", false, false);
    hair->SetGeom(GEOM_ReadWavefront(bonetest::Fixture("frontend_hair.obj").c_str(), nullptr));
    ASSERT_NE(hair->Geom(), nullptr);
    hair->Geom()->flags |= 1;
    f.scene.AddActorToEnd(hair, true, false);
    DEHairGrowthGroup group;
    // Equal maximum and minimum leave a single possible width, 0.0007, whose half is the expected
    // radius 0.00035.
    group.SetHairWidthMaxScale(0.0007f);
    group.SetHairWidthMinScale(0.0007f);
    if (c.group) hair->SetGrowthGroup(&group);
    // Boxes always shown: the prop wants its tracking mesh.
    const bool boxes = gBoxesAlways;
    gBoxesAlways = c.tracking;
    Client client;
    DEGeometryExportEnumerator e(nullptr, &f.scene, &client, c.flags, 1000);
    DvrGeom view(hair->Geom(), false, 100.0f);
    const long result = e.Geometry("hair", "Hair", "", "", nullptr, &view, nullptr, nullptr);
    // The global is restored before the assertions, since a failing ASSERT leaves the test at once
    // and would carry the setting into later tests.
    gBoxesAlways = boxes;
    ASSERT_EQ(result, 0);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].verts, c.verts);
    EXPECT_EQ(client.elems[0], c.elems);
    EXPECT_EQ(hair->Geom()->numbVerts, 8) << "the prop's own strands are untouched";
    if (c.radius > 0.0f) {
      const VERTEX v = client.firstVertex[0];
      // The distance is measured from the y axis, as the first vertex lies on the ring around the
      // root.
      EXPECT_NEAR(std::sqrt(v.x * v.x + v.z * v.z), c.radius, 1e-6f) << "about the strand's root";
      EXPECT_TRUE(client.hadNormals[0]) << "normals of the tube";
    }
    // The group is a local that is destroyed before the scene, so the prop must let go of it
    // first.
    hair->SetGrowthGroup(nullptr);
  }
}

}  // namespace

// Two figures whose body parts carry the same names: each figure is merged
// once, under its own root, from its own parts alone, and each part's
// offset into its figure's merged mesh lands on that part, not on its
// namesake in the other figure. A hidden part in between takes no room.
TEST(GeometryExport, NamesakePartsOfTwoFiguresMergeApart) {
  BoneFigure f("figure_hcb.obj");
  f.figure->SetInternalName("Fig1");
  DEActor3D* hip1 = f.Part("hip", nullptr, {}, {});
  DEActor3D* head1 = f.Part("head", hip1, {}, {});
  DEActor3D* chest1 = f.Part("chest", hip1, {}, {});
  f.scene.NewFigure();
  DEFigure* second = f.scene.CurrentFigure();
  second->SetInternalName("Fig2");
  // From here on Part fills the second figure.
  f.figure = second;
  DEActor3D* hip2 = f.Part("hip", nullptr, {}, {});
  DEActor3D* chest2 = f.Part("chest", hip2, {}, {});
  for (DEActor3D* a : {hip1, head1, chest1, hip2, chest2}) {
    ASSERT_NE(a->Geom(), nullptr);
    a->Geom()->flags |= 1;
  }
  // Were the hidden head counted, the chest's offset would be hip plus head instead of hip alone.
  head1->Geom()->flags &= ~1UL;
  // A value no merge yields, so an offset that is never written, or is written to the first
  // figure's chest instead, shows up below.
  chest2->SetUnimeshVertOffset(-7);
  Client client;
  DEGeometryExportEnumerator e(nullptr, &f.scene, &client, DEGeometryExportEnumerator::kCombineFigures, 0);
  const auto report = [&](DEActor3D* a, const char* fig) {
    DvrGeom view(a->Geom(), false, 100.0f);
    return e.Geometry(a->GetInternalName(), a->GetName(), "", "", fig, &view, nullptr, nullptr);
  };
  EXPECT_EQ(report(hip1, "Fig1"), 0);
  EXPECT_EQ(report(head1, "Fig1"), 0);
  EXPECT_EQ(report(chest1, "Fig1"), 0);
  EXPECT_EQ(report(hip2, "Fig2"), 0);
  EXPECT_EQ(report(chest2, "Fig2"), 0);
  EXPECT_EQ(e.DoUniMesh(), 0);
  // Runs after the last merge, so that the offsets of both figures are known.
  e.UpdateUnimeshVertsOffsets();
  ASSERT_EQ(client.calls.size(), 2u);
  // Both figures are cut from the same file, so the first one's counts serve for the second as
  // well.
  const long hipVerts = hip1->Geom()->numbVerts;
  const long chestVerts = chest1->Geom()->numbVerts;
  EXPECT_EQ(client.calls[0].figure, "Fig1");
  EXPECT_EQ(client.calls[1].figure, "Fig2");
  EXPECT_EQ(client.calls[0].name, "hip");
  EXPECT_EQ(client.calls[1].name, "hip");
  EXPECT_EQ(client.calls[0].verts, hipVerts + chestVerts) << "the hidden head is left out";
  EXPECT_EQ(client.calls[1].verts, hipVerts + chestVerts);
  EXPECT_EQ(hip1->UnimeshVertOffset(), 0);
  EXPECT_EQ(chest1->UnimeshVertOffset(), hipVerts);
  EXPECT_EQ(hip2->UnimeshVertOffset(), 0);
  EXPECT_EQ(chest2->UnimeshVertOffset(), hipVerts);
}
