// Editing aids around the deformers: curve props and walk paths, the zone
// display actors, the vertex- and weight-paint brushes, and a scene with a
// walk path and a cloth simulator read, written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BPixMap.h"
#include "BSFile.h"
#include "CatmullRomSpline.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEClothSimulator.h"
#include "DEClothSimulatorManager.h"
#include "DECurveProp.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEJointZoneActor.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEVertexPaintModeData.h"
#include "DEWeightMap.h"
#include "DEWeightPaintModeData.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEGeom.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The cloth fixture: a two-part figure with a joint, two props and two
// simulators.
struct FixtureScene : FileScene {
  // The derived member hides the base one of the same name, so the base call is qualified; an
  // unqualified call with an argument would find this parameterless member alone and not compile.
  std::string Fixture() { return FileScene::Fixture("cloth_scene.dv3"); }
};

// EXPECT is used because ASSERT expands to a bare return, which does not compile in a function
// with a result. A failed creation is recorded and comes back as null, and a good one still has to
// be adopted by the scene and named by the caller.
DECurveProp* NewCurveProp(DEScene& scene) {
  auto* c = dynamic_cast<DECurveProp*>(DEScene::CreateObject(DESceneObject::kCurvePropKind, &scene, nullptr));
  EXPECT_NE(c, nullptr);
  if (c) c->ICurveProp();
  return c;
}

// The file is opened for writing without a name and its contents are taken back as text, so no
// file on disk is involved here. An actor that declines to be written yields an empty string,
// which is what the selection and zone actor checks look for.
std::string Saved(DEActor3D* a) {
  BSFile f;
  f.Open("w", 0);
  a->DoSave(&f);
  return MemoryFileText(f);
}

// A mesh of one quad over the given corners.
GEOM* QuadMesh(const VERTEX (&v)[4]) {
  // The vertex count is set before AllocMembers, which is given no count of its own. The single
  // polygon visits the corners in the order given, so vertex i of the mesh is corner i of the
  // argument, and tests can address vertices by that index.
  GEOM* g = new GEOM(32);
  g->numbVerts = 4;
  EXPECT_EQ(g->AllocMembers(true), 0);
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  long quad[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  return g;
}

}  // namespace

// ---- curve props ----------------------------------------------------------------------

TEST(CurveProp, NewPropHasTheDefaultCurveAndItsGeometry) {
  ChannelScene s;
  DECurveProp* c = NewCurveProp(s.scene);
  ASSERT_NE(c, nullptr);
  s.Adopt(c, "path");
  ASSERT_EQ(c->NumCtlPoints(), 6);
  ASSERT_NE(c->Curve(), nullptr);
  EXPECT_EQ(c->Curve()->type, CatmullRomSpline::ControlEnds);
  GEOM* g = c->Geom();
  ASSERT_NE(g, nullptr);
  // 306 is the 300 curve samples plus the 6 key points. One line element joins the samples and one
  // point element shows the key points; since each set entry equals its own index, vertex 300 is
  // key point 0 and vertex 305 is key point 5.
  EXPECT_EQ(g->numbVerts, 306);
  ASSERT_EQ(g->numbElems, 2);
  EXPECT_EQ(g->ElemAt(0)->type, GEOM_ELEM_LINE);
  EXPECT_EQ(g->ElemAt(0)->numbSets, 300);
  EXPECT_EQ(g->ElemAt(1)->type, GEOM_ELEM_POINTS);
  EXPECT_EQ(g->ElemAt(1)->numbSets, 6);
  for (long i = 0; i < g->numbSets; ++i) ASSERT_EQ(g->sets[i], i);
  // The key points follow the samples; the curve runs from the second key
  // point to the fifth.
  EXPECT_FLOAT_EQ(g->verts[300].z, -0.2f);
  // With control ends the outer key points shape the curve but are not on it: the first key point
  // lies at z -0.2 and the last at 3.2, while the samples run from 0 to 3.
  EXPECT_NEAR(g->verts[0].z, 0.0f, 1e-5f);
  EXPECT_NEAR(g->verts[299].z, 3.0f, 1e-5f);
  EXPECT_EQ(c->DisplayStyleValue(), 3);
  EXPECT_EQ(c->UpdateDlist(nullptr), 0);
}

// Reads and writes are tried on both sides of the valid range 0 to 5. A bad index has to leave the
// caller's vertex and the list as they were, and must not add a point.
TEST(CurveProp, KeyPointsOutsideTheListAreLeftAlone) {
  ChannelScene s;
  DECurveProp* c = NewCurveProp(s.scene);
  s.Adopt(c, "path");
  struct Case {
    int index;
    bool reads;
  } cases[] = {{-1, false}, {0, true}, {5, true}, {6, false}, {1000, false}};
  for (const Case& k : cases) {
    // The vertex starts at 7 in each coordinate, so a change in one of them shows that a key point
    // was copied out. For -1, 6 and 1000 it has to stay 7, 7, 7.
    VERTEX out{7, 7, 7};
    c->GetCtlPoint(k.index, &out);
    EXPECT_EQ(out.x != 7.0f || out.y != 7.0f || out.z != 7.0f, k.reads) << k.index;
    const VERTEX moved{9, 9, 9};
    c->SetCtlPoint(k.index, &moved);
    VERTEX back{0, 0, 0};
    c->GetCtlPoint(k.index, &back);
    // Only indexes in the list are read back as 9. That the writes at -1, 6 and 1000 did not
    // extend the list is shown by the count after the loop.
    if (k.reads) {
      EXPECT_EQ(back.x, 9.0f) << k.index;
    }
  }
  EXPECT_EQ(c->NumCtlPoints(), 6);
  // After emptying, even index 0 is out of range, so the vertex passed in keeps its 1, 2, 3.
  c->EmptyCurve();
  VERTEX untouched{1, 2, 3};
  c->GetCtlPoint(0, &untouched);
  EXPECT_EQ(untouched.y, 2.0f);
  // A first added point starts a curve with extrapolated ends; too few
  // points give no samples and so no geometry.
  const VERTEX p{1, 0, 0};
  c->AddPoint(&p);
  EXPECT_EQ(c->Curve()->type, CatmullRomSpline::ExtrapolatedEnds);
  c->BuildGeomFromSpline();
  EXPECT_EQ(c->Geom(), nullptr);
  // A prop without geometry is a valid state, so the display list update still reports 0.
  EXPECT_EQ(c->UpdateDlist(nullptr), 0);
}

TEST(CurveProp, TransformedCurveFollowsTheProp) {
  ChannelScene s;
  DECurveProp* c = NewCurveProp(s.scene);
  s.Adopt(c, "path");
  c->AddCurveParms();
  c->SetParmValue("xtran", 2.0f);
  c->ApplyParms();
  CatmullRomSpline* t = c->GetTransformedSpline();
  ASSERT_NE(t, nullptr);
  // Asking twice gives the same pointer: the prop owns the transformed curve, so a caller must not
  // free it. Once the prop's own curve is emptied the answer is null.
  EXPECT_EQ(t, c->GetTransformedSpline()) << "the prop keeps one transformed curve";
  EXPECT_EQ(t->type, CatmullRomSpline::ControlEnds);
  ASSERT_EQ(t->samples->fCount, DECurveProp::kSamples);
  // The prop is moved by 2 along x, so key point 1, which lies at x 0 in the prop's own space,
  // comes out at 2. The first sample falls on that key point, because the curve starts at the
  // second one, and so must be at 2 as well.
  EXPECT_NEAR(t->keyPoints->fItems[1].x, 2.0, 1e-5);
  EXPECT_NEAR(t->samples->fItems[0].x, 2.0, 1e-4);
  // The curve's ends are 3 apart in z and it bends between them, so its length has to be more than
  // the straight distance of 3.
  EXPECT_GT(t->totalLength, 3.0);
  c->EmptyCurve();
  EXPECT_EQ(c->GetTransformedSpline(), nullptr);
}

// The channels are checked by position, so their order counts as well as their kinds. A minimum of
// 0 in a row means that no lower limit is compared for that channel.
TEST(CurveProp, WalkPathChannels) {
  ChannelScene s;
  DECurveProp* c = NewCurveProp(s.scene);
  s.Adopt(c, "path");
  c->AddCurveParms();
  struct Row {
    int id, code;
    float value, tracking, minimum;
  } rows[] = {{68, 2, 0, 1, 0}, {56, 10, 1, 0.004f, 0.001f}, {70, 7, 1, 0.004f, 0.001f},
              {72, 9, 1, 0.004f, 0.001f}, {73, 4, 0, 0.002f, 0}, {75, 6, 0, 0.002f, 0}};
  ASSERT_EQ(c->NumParms(), 6);
  for (int i = 0; i < 6; ++i) {
    DEParm* p = c->Parms().GetAt(i);
    EXPECT_EQ(p->ObjectID(), rows[i].id) << i;
    EXPECT_EQ(p->TypeCode(), rows[i].code) << i;
    EXPECT_FLOAT_EQ(ChannelScene::Value(p), rows[i].value) << i;
    EXPECT_FLOAT_EQ(p->GetTrackingScale(nullptr), rows[i].tracking) << i;
    if (rows[i].minimum > 0) {
      EXPECT_FLOAT_EQ(p->MinValue(), rows[i].minimum) << i;
    }
  }
}

TEST(CurveProp, BlockIsWrittenAndReadBack) {
  ChannelScene s;
  DECurveProp* c = NewCurveProp(s.scene);
  s.Adopt(c, "path");
  const VERTEX moved{0.5f, 0.25f, 1.0f};
  // The third key point is moved off its default so that the text and the scene read back can be
  // told from a freshly made curve.
  c->SetCtlPoint(2, &moved);
  const std::string text = Saved(c);
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // text begins with the block's header.
  EXPECT_EQ(text.rfind("\ncurveProp path\n\t{\n", 0), 0u) << text;
  EXPECT_NE(text.find("\tnumControlPts\t\t6\n\tpt\t-0.040000 0.000000 -0.200000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tpt\t0.500000 0.250000 1.000000\n"), std::string::npos);
  EXPECT_NE(text.find("\tpt\t0.040000 0.000000 3.200000\n\tcalcCurve\t\t\n\t}\n"), std::string::npos);
  // Selection-only writing skips a prop outside the selection.
  gIOFlags = kIOSelectedOnly;
  // The selection flag is a global that outlives this test. It is put back to 0 right after the
  // check, or later saves in the same process would leave out unselected actors.
  c->IncludeInSelection(false);
  EXPECT_EQ(Saved(c), "");
  gIOFlags = 0;
  // Read back: exactly the written points, extrapolated ends.
  FixtureScene r;
  // The saved text is one actor's block, so it is put in a pair of braces to make a scene file
  // that the reader accepts.
  ASSERT_EQ(r.Read("{\n" + text + "}\n"), 0);
  auto* back = dynamic_cast<DECurveProp*>(r.scene.GetActorByInternalName("path"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->NumCtlPoints(), 6);
  EXPECT_EQ(back->Curve()->type, CatmullRomSpline::ExtrapolatedEnds);
  VERTEX p{0, 0, 0};
  back->GetCtlPoint(2, &p);
  EXPECT_FLOAT_EQ(p.y, 0.25f);
  ASSERT_NE(back->Geom(), nullptr);
  EXPECT_EQ(back->Geom()->numbVerts, 306);
}

// Besides making the prop, the call selects it through the global selection and gives it its six
// channels and its default curve. The first path in a scene is named Path_1, the name by which the
// read and write test below finds it again.
TEST(CurveProp, CreateWalkPath) {
  FixtureScene s;
  DECurveProp* path = s.scene.CreateWalkPath();
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path->GetInternalName(), "Path_1");
  EXPECT_EQ(path->Parent(), s.universe);
  EXPECT_EQ(gSelectedActor, path);
  EXPECT_EQ(path->NumParms(), 6);
  EXPECT_EQ(path->NumCtlPoints(), 6);
  EXPECT_TRUE(path->DynamicsLock());
  EXPECT_FALSE(path->InDepthCalc());
  EXPECT_FLOAT_EQ(path->EndPoint()[2], 1.0f);
}

// The second call has to find the zones of the first by itself, as the actor count must not grow.
// Each zone hangs under the universe, is hidden and switched off, and carries the flag that keeps
// it out of scene files.
TEST(ZoneActors, MaterialPreviewZonesAreMadeOnce) {
  FileScene s;
  s.scene.AddSphereZoneActors();
  const long count = s.scene.NumActors();
  s.scene.AddSphereZoneActors();
  EXPECT_EQ(s.scene.NumActors(), count);
  struct Row {
    const char* name;
    bool capsule;
    float transparency;
  } rows[] = {{"innerMatSphere", false, 0.6f}, {"outerMatSphere", false, 0.75f}, {"nullMatSphere", false, -1},
              {"innerMatCapsule", true, 0.6f}, {"outerMatCapsule", true, 0.75f}};
  for (const Row& r : rows) {
    DEActor3D* a = s.scene.GetActorByInternalName(r.name);
    ASSERT_NE(a, nullptr) << r.name;
    // A capsule zone is also a joint zone actor, so the second cast must succeed for each row,
    // while the first tells capsules from spheres.
    EXPECT_EQ(dynamic_cast<DECapsuleZoneActor*>(a) != nullptr, r.capsule) << r.name;
    EXPECT_NE(dynamic_cast<DEJointZoneActor*>(a), nullptr);
    EXPECT_TRUE(a->Flags() & DEActor3D::kFlagNotWritten);
    EXPECT_TRUE(a->Flags() & DEActor3D::kFlagHidden);
    EXPECT_FALSE(a->GetOnOff());
    EXPECT_EQ(a->Parent(), s.universe);
    ASSERT_NE(a->Geom(), nullptr);
    // The -1 of the null sphere stands for no expected transparency, so its material is not looked
    // at.
    if (r.transparency > 0) {
      ASSERT_GT(a->NumOwnMaterials(), 0);
      EXPECT_FLOAT_EQ(a->OwnMaterial(0)->fTMin, r.transparency) << r.name;
    }
  }
  // The search text is part of all three sphere names, so one look covers them. The capsules are
  // checked through their not-written flag in the loop.
  EXPECT_EQ(s.Save("zones.dv3").find("MatSphere"), std::string::npos);
}

// ---- a scene with a walk path and a cloth simulator ------------------------------------

TEST(WalkPathAndCloth, ReadWriteReadBackIsTheSame) {
  // Scene files name geometry by full path: the texts keep "@FOLDER@" in
  // its place, and each scene reads from a folder of its own.
  auto portable = [](FixtureScene& s, std::string text) {
    // Each turn searches from the start again. The loop ends because the marker put in does not
    // contain the folder's path; a marker that did would be found for ever.
    for (size_t at; (at = text.find(s.folder.Path())) != std::string::npos;)
      text.replace(at, s.folder.Path().size(), "@FOLDER@");
    return text;
  };
  // The scene file: the cloth fixture with a walk path added.
  std::string made;
  {
    // The scene and its folder live in this block only. They are gone before the text is read
    // again, so the later scenes cannot lean on paths into this folder.
    FixtureScene s;
    ASSERT_EQ(s.Read(s.Fixture()), 0);
    DECurveProp* path = s.scene.CreateWalkPath();
    ASSERT_NE(path, nullptr);
    const VERTEX moved{0.3f, 0.0f, 1.5f};
    path->SetCtlPoint(2, &moved);
    // The mesh is built anew after the key point moves, so that the curve and the geometry that
    // are saved belong together.
    path->BuildGeomFromSpline();
    path->SetParmValue("ztran", 0.5f);
    path->ApplyParms();
    made = portable(s, s.Save("made.dv3"));
  }
  // ASSERT needs a function without a result, so the written text goes out through a reference. If
  // a check fails halfway, that string stays empty.
  auto readAndWrite = [&](const std::string& text, std::string& written) {
    FixtureScene s;
    // The returned text is dropped: the scene to read is the one passed in, and the call is made
    // for its effect on this scene.
    s.Fixture();
    std::string local = text;
    // The 8 is the length of the marker. This undoes the earlier replacement with the new scene's
    // own folder, and it ends because that path does not contain the marker.
    for (size_t at; (at = local.find("@FOLDER@")) != std::string::npos;) local.replace(at, 8, s.folder.Path());
    ASSERT_EQ(s.Read(local), 0);
    auto* back = dynamic_cast<DECurveProp*>(s.scene.GetActorByInternalName("Path_1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->NumCtlPoints(), 6);
    ASSERT_NE(back->Geom(), nullptr);
    ASSERT_EQ(s.scene.ClothSimulatorManager()->Simulators().size(), 2u);
    EXPECT_EQ(s.scene.ClothSimulatorManager()->Simulators()[0]->ClothActors().size(), 1u);
    written = portable(s, s.Save("written.dv3"));
  };
  // The comparison is between two texts that were both written from a scene read from a file. The
  // made text is left out of it, since a new path has control ends while one read back has
  // extrapolated ends.
  std::string first, second;
  readAndWrite(made, first);
  // These searches check that the moved point, the lock and the simulator survive. They also keep
  // the comparison at the end from passing on two empty strings.
  EXPECT_NE(first.find("\tpt\t0.300000 0.000000 1.500000\n"), std::string::npos);
  EXPECT_NE(first.find("\tdynamicsLock\t\t1\n"), std::string::npos);
  EXPECT_NE(first.find("\nclothSimulator Sim_1\n"), std::string::npos);
  readAndWrite(first, second);
  EXPECT_TRUE(second == first) << second;
}

TEST(WalkPathAndCloth, DeletingAnActorOrFigureReleasesTheSimulators) {
  FixtureScene s;
  ASSERT_EQ(s.Read(s.Fixture()), 0);
  DEClothSimulatorManager& m = *s.scene.ClothSimulatorManager();
  // The simulator is held by reference and read after its cloth and its collision actor are
  // deleted, so it has to outlive them: a deletion takes the actor off its lists, not the
  // simulator off the manager.
  DEClothSimulator& sim = *m.Simulators()[0];
  ASSERT_EQ(sim.CollisionActors().size(), 1u);
  // DeleteProp takes no actor; it deletes the one in the global selection, which is why the
  // selection is set before each call.
  gSelectedActor = s.scene.GetActorByInternalName("floor");
  s.scene.DeleteProp(0, false);
  EXPECT_TRUE(sim.CollisionActors().empty());
  gSelectedActor = s.scene.GetActorByInternalName("cape");
  s.scene.DeleteProp(0, false);
  EXPECT_TRUE(sim.ClothActors().empty());
  DEFigure* figure = s.scene.GetFigureByName("Bender");
  ASSERT_NE(figure, nullptr);
  BArrayString none;
  // An entry for the figure is made on purpose, with no group names. Without it the check that the
  // list is empty after the figure's deletion would prove nothing.
  ASSERT_NE(m.FindOrCreateSubUnimesh(figure, none), nullptr);
  s.scene.SelectFigure(figure, false);
  s.scene.DeleteFigure(0, 0, 0);
  EXPECT_TRUE(sim.ClothFigures().empty());
  EXPECT_TRUE(m.SubUnimeshes().empty());
  std::string written = s.Save("after.dv3");
  EXPECT_EQ(written.find("bodyProp"), std::string::npos);
}

// ---- zone display actors --------------------------------------------------------------

namespace {

// A deformer channel that counts its zone recomputations.
class CountingDeformer : public DEDeformerParm {
 public:
  CountingDeformer() : DEDeformerParm(static_cast<ID>(76)) {}
  // The base computation is not called, so these tests see zone data and the number of requests
  // but no recomputed weights.
  void RecalcZones() override { ++recalcs; }
  int recalcs = 0;
};

// The actor is adopted and named first and initialised last. The cyan test goes through the same
// steps by hand because it must add a material between the two. No mesh is made here; tests that
// need one call CreateZoneGeom.
template <class T>
T* NewZoneActor(ChannelScene& s, DESceneObject::ID id, const char* name) {
  auto* a = dynamic_cast<T*>(DEScene::CreateObject(id, &s.scene, nullptr));
  EXPECT_NE(a, nullptr);
  s.Adopt(a, name);
  a->IJointZoneActor();
  return a;
}

}  // namespace

TEST(ZoneActors, DefaultCapsuleMeshAndChannels) {
  ChannelScene s;
  auto* cap = NewZoneActor<DECapsuleZoneActor>(s, DESceneObject::kCapsuleZoneActor, "capsule");
  cap->CreateZoneGeom();
  GEOM* g = cap->Geom();
  ASSERT_NE(g, nullptr);
  float mn[3], mx[3], c[3];
  GEOM_Stats(g, &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &c[0], &c[1], &c[2]);
  EXPECT_NEAR(mn[0], -0.75f, 1e-5f);
  EXPECT_NEAR(mx[0], 0.75f, 1e-5f);
  float radius = 0;
  // The capsule lies along x, so its radius is the greatest distance of a vertex from that axis,
  // taken from y and z.
  for (long i = 0; i < g->numbVerts; ++i)
    radius = std::max(radius, std::sqrt(g->verts[i].y * g->verts[i].y + g->verts[i].z * g->verts[i].z));
  EXPECT_NEAR(radius, 0.45f, 1e-5f);
  EXPECT_FLOAT_EQ(cap->EndPoint()[2], -0.3f);
  EXPECT_EQ(cap->EndPoint()[0], 0.0f);
  EXPECT_EQ(cap->DisplayStyleValue(), 2);
  struct Row {
    const char* name;
    int kind;
    bool minimum;
  } rows[] = {{"Right Length", 1, false}, {"Right Radius", 5, true}, {"Right Cap", 3, true},
              {"Left Length", 2, false},  {"Left Radius", 6, true},  {"Left Cap", 4, true}};
  // The order of the channels is fixed here together with their names. Radii and caps have a lower
  // limit, the two lengths do not.
  ASSERT_EQ(cap->NumParms(), 6);
  for (int i = 0; i < 6; ++i) {
    auto* p = dynamic_cast<DECapsuleZoneModifierParm*>(cap->Parms().GetAt(i));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_STREQ(p->GetInternalName(), rows[i].name);
    EXPECT_EQ(p->SubType(), rows[i].kind);
    EXPECT_EQ(p->TypeCode(), 110);
    EXPECT_FLOAT_EQ(p->GetTrackingScale(nullptr), 0.01f);
    EXPECT_EQ(p->UsesMin(), rows[i].minimum) << rows[i].name;
    // Channel kinds count from 1 and Dimension from 0, hence the minus 1. The zone's shape array
    // has another order again: the right length is kind 1, so Dimension 0, but slot 4 in the
    // setters' test below.
    EXPECT_FLOAT_EQ(ChannelScene::Value(p), cap->Dimension(rows[i].kind - 1));
  }
  // A dial turn reshapes the mesh.
  cap->Parms().GetAt(0)->SetValue(0.5f);
  // The right end lies at length plus cap: 0.3 + 0.45 = 0.75 by default, and 0.5 + 0.45 = 0.95
  // after the dial is turned. The mesh has to be fetched again, as the turn may have replaced it.
  GEOM_Stats(cap->Geom(), &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &c[0], &c[1], &c[2]);
  EXPECT_NEAR(mx[0], 0.95f, 1e-5f);
}

TEST(ZoneActors, CapsuleSettersReachTheChannelsZone) {
  ChannelScene s;
  DEActor3D* arm = s.AddActor("arm");
  auto* channel = new CountingDeformer();
  arm->AddParm(channel, false);
  channel->IParm("zoned", 1, 30, arm, 0);
  DEDeformerZone* zone = channel->AddZone("capsulezone");
  auto* cap = NewZoneActor<DECapsuleZoneActor>(s, DESceneObject::kCapsuleZoneActor, "capsule");
  // Binding the channel also puts the zone actor under the channel's own actor and switches it on,
  // since the channel's current zone is a capsule.
  cap->SetItsParm(channel);
  EXPECT_EQ(cap->Parent(), arm);
  EXPECT_TRUE(cap->IsOn());
  struct Case {
    void (DECapsuleZoneActor::*set)(float, bool);
    // The shape array holds six values for the inner capsule, then six for the outer one. The
    // setters write the outer shape until SetEditsInner is called, so slot 4 here is element 6 + 4
    // = 10.
    int slot;  // in the zone's outer shape
  } cases[] = {{&DECapsuleZoneActor::SetCylRadiusRight, 0}, {&DECapsuleZoneActor::SetCylRadiusLeft, 1},
               {&DECapsuleZoneActor::SetCapRadiusRight, 2}, {&DECapsuleZoneActor::SetCapRadiusLeft, 3},
               {&DECapsuleZoneActor::SetCylLengthRight, 4}, {&DECapsuleZoneActor::SetCylLengthLeft, 5}};
  // Each row asks for one recomputation with true and none with false, so the count is 1 after the
  // first row and 6 after the last. Starting from 0 also requires that adding the zone and binding
  // the actor ask for none.
  int expected = 0;
  for (const Case& k : cases) {
    (cap->*k.set)(0.6f, true);
    EXPECT_FLOAT_EQ(zone->shape[6 + k.slot], 0.6f) << k.slot;
    EXPECT_EQ(channel->recalcs, ++expected);
    (cap->*k.set)(0.7f, false);  // the zone changes, nothing is recomputed
    EXPECT_FLOAT_EQ(zone->shape[6 + k.slot], 0.7f);
    EXPECT_EQ(channel->recalcs, expected);
  }
  cap->SetEditsInner(true);
  // Now the inner shape is edited, so the same right radius that went to element 6 above lands in
  // element 0.
  cap->SetCylRadiusRight(0.2f, false);
  EXPECT_FLOAT_EQ(zone->shape[0], 0.2f);
  // The channel's current zone a sphere zone: a capsule actor is not shown.
  channel->AddZone("spherezone");
  EXPECT_FALSE(cap->IsOn());
}

TEST(ZoneActors, MatricesOfTheZone) {
  ChannelScene s;
  auto* sphere = NewZoneActor<DESphereZoneActor>(s, DESceneObject::kSphereZoneActor, "sphere");
  sphere->AddStandardParms("yxz");
  // Without a channel nothing is written back.
  float target[4][4] = {{-2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}};
  sphere->SetMatrix(&target);
  float sx = ChannelScene::Value(sphere->FindParmByInternalName("xScale"));
  float sy = ChannelScene::Value(sphere->FindParmByInternalName("yScale"));
  float sz = ChannelScene::Value(sphere->FindParmByInternalName("zScale"));
  EXPECT_GT(sx, 0.0f);
  EXPECT_GT(sy, 0.0f);
  EXPECT_GT(sz, 0.0f);
  // The matrix mirrors x, with -2 on its diagonal. The scale channels must all come out positive,
  // so the mirroring is not kept as a negative scale; their product is the size of the
  // determinant, 2 * 1 * 1 = 2.
  EXPECT_NEAR(sx * sy * sz, 2.0f, 1e-4f);
  EXPECT_NEAR(ChannelScene::Value(sphere->FindParmByInternalName("xtran")), 0.5f, 1e-5f);
  sphere->SetParmValue("ytran", 3.0f);
  sphere->ApplyParms();
  sphere->ApplyCurrentMatrix();
  // The move to y 3 reached the actor but not the matrix: with no channel bound, the array that
  // SetMatrix was given is a source to read from and never a place to write to.
  EXPECT_EQ(target[3][1], 0.0f);
  // Bound to a channel, the actor's transform goes into the zone matrix.
  DEActor3D* arm = s.AddActor("arm");
  auto* channel = new CountingDeformer();
  arm->AddParm(channel, false);
  channel->IParm("zoned", 1, 30, arm, 0);
  DEDeformerZone* zone = channel->AddZone("spherezone");
  sphere->SetItsParm(channel);
  EXPECT_TRUE(sphere->IsOn());
  // The channel is bound first and the matrix aimed at second. From here on ApplyCurrentMatrix
  // writes through this pointer into the zone itself.
  sphere->SetMatrix(&zone->outer);
  sphere->SetParmValue("ytran", 3.0f);
  sphere->ApplyParms();
  sphere->ApplyCurrentMatrix();
  EXPECT_NEAR(zone->outer[3][1], 3.0f, 1e-5f);
  // The stored inverse has to follow the matrix: moving by 3 along y gives -3 there. If it were
  // left behind, the zone would be shown in one place and evaluated in another.
  EXPECT_NEAR(zone->outerInverse[3][1], -3.0f, 1e-5f);
  zone->active = 0;
  EXPECT_FALSE(sphere->IsOn());
}

TEST(ZoneActors, ADeletedChannelOrItsActorIsShownNoLonger) {
  // Two props, each with a deformer channel of its own zone kind, each
  // shown by its own zone actor.
  ChannelScene s;
  DEActor3D* arm = s.AddActor("arm");
  DEActor3D* leg = s.AddActor("leg");
  auto* armChannel = new CountingDeformer();
  arm->AddParm(armChannel, false);
  armChannel->IParm("armZoned", 1, 30, arm, 0);
  DEDeformerZone* armZone = armChannel->AddZone("spherezone");
  auto* legChannel = new CountingDeformer();
  leg->AddParm(legChannel, false);
  legChannel->IParm("legZoned", 1, 30, leg, 0);
  DEDeformerZone* legZone = legChannel->AddZone("capsulezone");
  auto* sphere = NewZoneActor<DESphereZoneActor>(s, DESceneObject::kSphereZoneActor, "sphere");
  sphere->AddStandardParms("yxz");
  auto* cap = NewZoneActor<DECapsuleZoneActor>(s, DESceneObject::kCapsuleZoneActor, "capsule");
  cap->AddStandardParms("yxz");
  sphere->SetItsParm(armChannel);
  // The sphere is aimed at an outer matrix and the capsule at an inner one, so each zone actor
  // holds a pointer into memory that its channel owns. Those pointers must be dropped when the
  // channel goes.
  sphere->SetMatrix(&armZone->outer);
  cap->SetItsParm(legChannel);
  cap->SetMatrix(&legZone->inner);
  ASSERT_TRUE(sphere->IsOn());
  ASSERT_TRUE(cap->IsOn());

  // The arm's channel deleted while shown: its zone actor lets go of it and
  // of its zone's matrix; the leg's stays bound.
  arm->DeleteParm(armChannel, true);
  EXPECT_EQ(sphere->ItsParm(), nullptr);
  EXPECT_EQ(sphere->TargetMatrix(), nullptr);
  EXPECT_FALSE(sphere->IsOn());
  // The actor is moved once more with nothing bound. Had it kept the old pointer, this would write
  // into the freed zone.
  sphere->SetParmValue("ytran", 2.0f);
  sphere->ApplyParms();
  sphere->ApplyCurrentMatrix();
  EXPECT_EQ(cap->ItsParm(), legChannel);
  EXPECT_TRUE(cap->IsOn());
  cap->SetCylRadiusRight(0.2f, true);
  // The radius goes to element 6, the outer shape, although the capsule is aimed at the inner
  // matrix. Which shape the setters write depends on SetEditsInner and not on SetMatrix.
  EXPECT_FLOAT_EQ(legZone->shape[6], 0.2f);

  // The leg deleted, its channel with it: the capsule shows nothing.
  gSelectedActor = leg;
  s.scene.DeleteProp(0, false);
  ASSERT_EQ(s.scene.GetActorByInternalName("leg"), nullptr);
  EXPECT_EQ(cap->ItsParm(), nullptr);
  EXPECT_EQ(cap->TargetMatrix(), nullptr);
  EXPECT_FALSE(cap->IsOn());
  // With no channel the setter still keeps the value in the actor's own dimensions, even when
  // asked to recompute, and the move after it has no matrix to write to.
  cap->SetCylRadiusLeft(0.3f, true);
  cap->SetParmValue("ytran", 1.0f);
  cap->ApplyParms();
  cap->ApplyCurrentMatrix();
  EXPECT_FLOAT_EQ(cap->Dimension(DECapsuleZoneActor::kCylRadiusLeft), 0.3f);
}

TEST(ZoneActors, AMatrixWhoseZoneIsReplacedIsNotWritten) {
  // Two channels of their own; the arm's outer sphere matrix is shown, the
  // leg has no zone yet.
  ChannelScene s;
  DEActor3D* arm = s.AddActor("arm");
  DEActor3D* leg = s.AddActor("leg");
  auto* armChannel = new CountingDeformer();
  arm->AddParm(armChannel, false);
  armChannel->IParm("armZoned", 1, 30, arm, 0);
  armChannel->AddZone("spherezone");
  auto* legChannel = new CountingDeformer();
  leg->AddParm(legChannel, false);
  legChannel->IParm("legZoned", 1, 30, leg, 0);
  auto* sphere = NewZoneActor<DESphereZoneActor>(s, DESceneObject::kSphereZoneActor, "sphere");
  sphere->AddStandardParms("yxz");
  sphere->SetItsParm(armChannel);
  sphere->SetMatrix(&armChannel->ZoneAt(0)->outer);

  // The leg's zones (none) copied over the arm's: the shown matrix is gone
  // and moving the actor writes nothing.
  legChannel->CopyZonesTo(armChannel, false, false, false, false);
  ASSERT_EQ(armChannel->NumZoneRecords(), 0);
  sphere->SetParmValue("ytran", 3.0f);
  sphere->ApplyParms();
  sphere->ApplyCurrentMatrix();
  EXPECT_EQ(sphere->TargetMatrix(), nullptr);
  EXPECT_FALSE(sphere->IsOn());

  // A zone of the leg's copied over and aimed at: moving the actor writes
  // the arm's new zone and leaves the leg's alone.
  DEDeformerZone* legZone = legChannel->AddZone("spherezone");
  // 5 on the leg and 3 on the moved actor differ, so a write that went to the source zone instead
  // of its copy would show.
  legZone->outer[3][1] = 5.0f;
  legChannel->CopyZonesTo(armChannel, false, false, false, false);
  ASSERT_EQ(armChannel->NumZoneRecords(), 1);
  // The copy is a new zone, so the actor has to be aimed again; the earlier pointer does not carry
  // over to it.
  sphere->SetMatrix(&armChannel->ZoneAt(0)->outer);
  sphere->SetParmValue("ytran", 3.0f);
  sphere->ApplyParms();
  sphere->ApplyCurrentMatrix();
  EXPECT_NEAR(armChannel->ZoneAt(0)->outer[3][1], 3.0f, 1e-5f);
  EXPECT_FLOAT_EQ(legZone->outer[3][1], 5.0f);
  EXPECT_TRUE(sphere->IsOn());
}

TEST(ZoneActors, ZonesShowInCyanAndMovingOneReposesItsFigure) {
  // A material the actor already has when it is initialised turns cyan.
  ChannelScene s;
  auto* sphere = dynamic_cast<DESphereZoneActor*>(DEScene::CreateObject(DESceneObject::kSphereZoneActor, &s.scene, nullptr));
  ASSERT_NE(sphere, nullptr);
  s.Adopt(sphere, "sphere");
  MEMaterial* m = sphere->AddMaterial("Preview");
  ASSERT_NE(m, nullptr);
  // Red shares no channel value with cyan except alpha, so the colours below can only come from
  // the initialisation.
  m->fKdColor = MEMaterialColor4(1, 0, 0, 1);
  sphere->IJointZoneActor();
  for (const MEMaterialColor4* c : {&m->fKdColor, &m->fKsColor, &m->fKaColor}) {
    EXPECT_EQ(c->r, 0.0f);
    EXPECT_EQ(c->g, 1.0f);
    EXPECT_EQ(c->b, 1.0f);
    EXPECT_EQ(c->a, 1.0f);
  }
  EXPECT_EQ(sphere->DisplayStyleValue(), 2);

  // A zone actor of a figure: its move marks the figure's body parts
  // changed, so the next pass bends them with the moved zone.
  FixtureScene f;
  ASSERT_EQ(f.Read(f.Fixture()), 0);
  DEFigure* figure = f.scene.GetFigureByName("Bender");
  ASSERT_NE(figure, nullptr);
  // This zone actor is not adopted, so it belongs to no scene list while the marks are checked. It
  // is handed to the scene in the last line.
  auto* zone = dynamic_cast<DESphereZoneActor*>(DEScene::CreateObject(DESceneObject::kSphereZoneActor, &f.scene, nullptr));
  ASSERT_NE(zone, nullptr);
  zone->IJointZoneActor();
  zone->SetParentByActor(figure->RootActor());
  zone->CalcWorldMat();
  for (long i = 0; i < figure->NumActors(); ++i) {
    // Marks are cleared after a first world matrix pass, so that whatever that pass changed does
    // not count. The assertion makes sure each part starts unmarked.
    figure->ActorAt(i)->SetClean();
    figure->ActorAt(i)->SetChanged(false);
    ASSERT_FALSE(figure->ActorAt(i)->Changed()) << i;
  }
  zone->CalcWorldMat();
  // Being a child of the figure's root is not enough; the parts are marked only once the zone
  // actor has the figure set.
  for (long i = 0; i < figure->NumActors(); ++i) EXPECT_FALSE(figure->ActorAt(i)->Changed()) << "no figure, no mark";
  zone->SetFigure(figure);
  zone->CalcWorldMat();
  EXPECT_TRUE(zone->Changed());
  for (long i = 0; i < figure->NumActors(); ++i) EXPECT_TRUE(figure->ActorAt(i)->Changed()) << i;
  zone->SetFigure(nullptr);
  f.scene.AddActorToEnd(zone, false, false);
}

// The scene's helper-display states: while a custom render runs, while
// either custom render pass draws the scene, or while the screen-space
// display is on, curve props and zone actors keep their display lists.
TEST(HelperDisplay, SceneStatesSuppressHelperProps) {
  ChannelScene s;
  DECurveProp* curve = NewCurveProp(s.scene);
  ASSERT_NE(curve, nullptr);
  s.Adopt(curve, "path");
  auto* sphere = NewZoneActor<DESphereZoneActor>(s, DESceneObject::kSphereZoneActor, "sphere");
  sphere->CreateZoneGeom();
  sphere->SetOnOff(true, true, false);
  DEActor3D* helpers[2] = {curve, sphere};
  for (DEActor3D* a : helpers) {
    // Both a mesh and a display list must exist before the states are tried, or an update would
    // have nothing to write and the suppressed case would pass for the wrong reason.
    if (!a->DList()) a->InitDList();
    ASSERT_TRUE(a->Geom() && a->DList()) << a->GetInternalName();
  }
  // A display-list update writes the actor's world points into its list:
  // a marked first point shows whether one ran.
  const VERTEX mark{-99.0f, -99.0f, -99.0f};
  auto markList = [&](DEActor3D* a) {
    if (a->DList()->worldVerts) a->DList()->worldVerts[0] = mark;
  };
  auto drawn = [&](DEActor3D* a) {
    const VERTEX* w = a->DList()->worldVerts;
    // One coordinate is enough: -99 lies far outside both meshes, so a rewritten first point
    // cannot match it by chance.
    return w && w[0].x != mark.x;
  };
  EXPECT_FALSE(s.scene.SuppressesHelperDisplay()) << "all clear after construction";
  struct Case {
    const char* state;
    // The lambdas capture nothing and so convert to a plain function pointer. The first row sets a
    // global, the others a state of the given scene, and each must be able to undo what it set.
    void (*set)(DEScene&, bool);
  } cases[] = {
      {"custom render", [](DEScene&, bool on) { gCustomRendered = on ? 1 : 0; }},
      {"render pass 0", [](DEScene& sc, bool on) { sc.fDrawState.customRenderPass[0] = on ? 1 : 0; }},
      {"render pass 1", [](DEScene& sc, bool on) { sc.fDrawState.customRenderPass[1] = on ? 1 : 0; }},
      {"screen-space display",
       [](DEScene& sc, bool on) {
         if (on)
           sc.SetChangeFlag(DEScene::kScreenSpaceDisplay);
         else
           sc.ClearChangeFlag(DEScene::kScreenSpaceDisplay);
       }},
  };
  for (const Case& c : cases) {
    c.set(s.scene, true);
    EXPECT_TRUE(DEScene::HelperDisplayOff(&s.scene)) << c.state;
    for (DEActor3D* a : helpers) {
      // The actor is marked changed before each update. An unchanged one could skip the work by
      // itself, and the check would not show that the scene's state held it back.
      a->SetChanged(true);
      markList(a);
      EXPECT_EQ(a->UpdateDlist(nullptr), 0) << c.state;
      EXPECT_FALSE(drawn(a)) << a->GetInternalName() << " drawn during " << c.state;
    }
    // Each state is cleared before the next row, so every row shows that its state is enough
    // alone. The first one, being global, would otherwise reach later tests.
    c.set(s.scene, false);
  }
  EXPECT_FALSE(s.scene.SuppressesHelperDisplay());
  EXPECT_FALSE(DEScene::HelperDisplayOff(&s.scene));
  // A null scene suppresses nothing.
  EXPECT_FALSE(DEScene::HelperDisplayOff(nullptr));
  for (DEActor3D* a : helpers) {
    a->SetChanged(true);
    // The same steps with no state set must draw. This shows that the mark does detect an update,
    // which the checks in the loop above rely on.
    markList(a);
    EXPECT_EQ(a->UpdateDlist(nullptr), 0);
    EXPECT_TRUE(drawn(a)) << a->GetInternalName() << " with every state clear";
  }
}

TEST(ZoneActors, SphereMeshIsTheUnitSphere) {
  ChannelScene s;
  DEActor3D* ball = s.AddActor("ball");
  ASSERT_TRUE(ball->GetGeomFromResource(4));
  float mn[3], mx[3], c[3];
  GEOM_Stats(ball->Geom(), &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &c[0], &c[1], &c[2]);
  // The ball from the resource stands on the origin and is 0.1 high, with a radius of 0.05. The
  // zone mesh must instead be centred on the origin with radius 1, so that the zone's matrix alone
  // gives its place and size.
  EXPECT_NEAR(mn[1], 0.0f, 1e-6f);
  EXPECT_NEAR(mx[1], 0.1f, 1e-6f);
  EXPECT_NEAR(mx[0], 0.05f, 1e-6f);
  auto* sphere = NewZoneActor<DESphereZoneActor>(s, DESceneObject::kSphereZoneActor, "sphere");
  sphere->CreateZoneGeom();
  ASSERT_NE(sphere->Geom(), nullptr);
  for (long i = 0; i < sphere->Geom()->numbVerts; ++i) {
    const VERTEX& v = sphere->Geom()->verts[i];
    ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-5f) << i;
  }
  EXPECT_FLOAT_EQ(sphere->EndPoint()[1], 0.5f);
  EXPECT_TRUE(sphere->MakeTrackingGeom());
  // The mesh for tracking is one of its own, not a second pointer to the shown mesh.
  EXPECT_NE(sphere->TrackingGeom(), sphere->Geom());
  // Zone display actors are never written.
  EXPECT_EQ(Saved(sphere), "");
}

// ---- vertex and weight painting -------------------------------------------------------

namespace {

// A prop with vertices at distances 0, R/2, R and 1.5 R from the origin.
struct PaintScene {
  static constexpr float R = 0.1f;
  PaintScene() {
    prop = s.AddActor("paintme");
    const VERTEX v[4] = {{0, 0, 0}, {R / 2, 0, 0}, {0, R, 0}, {0, 0, 1.5f * R}};
    prop->SetGeom(QuadMesh(v), nullptr, false, nullptr);
    prop->ApplyParms();
    // World-space vertices are computed here because no display pass runs in these tests. The
    // brush is then placed on vertex 0 and given radius R for its current action only.
    prop->ComputeWorldSpaceVerts(false);
    brush.SetScene(&s.scene);
    brush.SetMagicAndClosestVert(prop, VERTEX{0, 0, 0}, 0);
    brush.SetRadius(brush.Action(), R);
  }
  // The sample mode is static and shared by all scenes. Clearing it in the destructor puts it back
  // even when an assertion leaves the test early.
  ~PaintScene() { DEScene::smVertexWeightSampleModeOn = false; }
  // The scene is declared before the brush that points to it. Members are destroyed in reverse
  // order, so the brush goes first.
  ChannelScene s;
  DEActor3D* prop;
  DEVertexPaintModeData brush;
};

}  // namespace

TEST(VertexPaint, StrengthByFalloff) {
  PaintScene p;
  // The distance is mapped to a quarter turn at the radius, so R/2 is 45 degrees with cosine
  // 0.7071. Falloff 1 squares it to 0.5, 2 takes it as it is and 3 takes its root, 0.8409. Falloff
  // 4 gives full strength up to and including R, 0 reaches the centre vertex alone, and the
  // unknown 7 gives nothing.
  const float half = std::cos(0.7854f);
  struct Case {
    int falloff;
    float expected[4];
  } cases[] = {{1, {1, half * half, 0, 0}}, {2, {1, half, 0, 0}},      {3, {1, std::sqrt(half), 0, 0}},
               {4, {1, 1, 1, 0}},           {0, {1, 0, 0, 0}},          {7, {0, 0, 0, 0}}};
  for (const Case& k : cases) {
    p.brush.SetFalloff(p.brush.Action(), k.falloff);
    for (long v = 0; v < 4; ++v) {
      const float got = p.brush.VertActionStrength(v);
      // The vertex at 1.5 R would have the cosine of 135 degrees, about -0.707, whose root is not
      // a number. Strength must be cut off at the radius before such a value is used.
      EXPECT_FALSE(std::isnan(got)) << k.falloff << " " << v;
      EXPECT_NEAR(got, k.expected[v], 1e-4f) << "falloff " << k.falloff << " vertex " << v;
      EXPECT_GE(got, 0.0f);
    }
  }
  EXPECT_NEAR(half * half, 0.5f, 1e-4f);
  // The sample mode gives 1 to the closest vertex whatever the falloff.
  DEScene::smVertexWeightSampleModeOn = true;
  p.brush.SetFalloff(p.brush.Action(), 4);
  EXPECT_EQ(p.brush.VertActionStrength(0), 1.0f);
  // Falloff 4 alone would give vertex 1 full strength, so the 0 shows that the sample mode takes
  // over.
  EXPECT_EQ(p.brush.VertActionStrength(1), 0.0f);
}

TEST(VertexPaint, RadiusActionsAndBrushActor) {
  PaintScene p;
  // Each action has its own radius and RadiusSq answers for the current one. Setting the next
  // action's radius changes nothing until that action is chosen; then it is 0.5 * 0.5 = 0.25.
  const float before = p.brush.RadiusSq();
  p.brush.SetRadius(p.brush.Action() + 1, 0.5f);
  EXPECT_EQ(p.brush.RadiusSq(), before);
  p.brush.SetAction(p.brush.Action() + 1);
  EXPECT_FLOAT_EQ(p.brush.RadiusSq(), 0.25f);
  // Without the follow flag another actor's call changes nothing.
  DEActor3D* other = p.s.AddActor("other");
  p.brush.SetFollow(false);
  p.brush.SetMagicAndClosestVert(other, VERTEX{1, 1, 1}, 3);
  EXPECT_EQ(p.brush.Actor(), p.prop);
  EXPECT_EQ(p.brush.ClosestVert(), 0);
  p.brush.SetFollow(true);
  // This overload looks the actor up by name. With the follow flag set, both the actor and the
  // closest vertex move on.
  p.brush.SetMagicAndClosestVert("other", VERTEX{1, 1, 1}, 2);
  EXPECT_EQ(p.brush.Actor(), other);
  EXPECT_EQ(p.brush.ClosestVert(), 2);
  p.brush.SetModeOn(true);
  EXPECT_EQ(p.s.scene.fInteractionMode, 4);
  p.brush.SetModeOn(false);
  EXPECT_EQ(p.s.scene.fInteractionMode, 1);
}

TEST(VertexPaint, AffectedVertsAndRestrictions) {
  PaintScene p;
  p.brush.SetFalloff(p.brush.Action(), 1);
  BArray<DEVertexPaintModeVertData> out;
  p.brush.GetAffectedVerts(out, true);
  // The result has one entry for each vertex of the mesh, at the vertex's own index. An entry
  // whose vertex is -1 is not painted; vertex 2, exactly at the radius, has strength 0 and so is
  // one of them. The actor's name is stored in the first entry only.
  ASSERT_EQ(out.GetCount(), 4);
  EXPECT_STREQ(out[0].actorName.c_str(), "paintme");
  EXPECT_STREQ(out[1].actorName.c_str(), "");
  EXPECT_EQ(out[0].vertex, 0);
  EXPECT_EQ(out[1].vertex, 1);
  EXPECT_NEAR(out[1].value, 0.5f, 1e-4f);
  EXPECT_EQ(out[2].vertex, -1);
  EXPECT_EQ(out[3].vertex, -1);
  EXPECT_EQ(p.brush.Actor(), p.prop);
  // A brush farther than its radius from the actor's box reaches nothing.
  p.brush.SetMagicAndClosestVert(p.prop, VERTEX{5, 5, 5}, -1);
  p.brush.GetAffectedVerts(out, true);
  // A brush out of reach gives an empty list, not four entries of -1, so a caller must look at the
  // count before it indexes.
  EXPECT_EQ(out.GetCount(), 0);
  p.brush.SetMagicAndClosestVert(p.prop, VERTEX{0, 0, 0}, 0);
  // A restriction to a material the mesh lacks leaves no vertex paintable.
  MEMaterial* elsewhere = p.prop->AddMaterial("elsewhere");
  p.brush.SetRestrictOn(true);
  p.brush.SetRestrictToMaterial(elsewhere);
  EXPECT_EQ(p.brush.RestrictToMaterial(), elsewhere);
  p.brush.GetAffectedVerts(out, true);
  ASSERT_EQ(out.GetCount(), 4);
  for (long i = 0; i < 4; ++i) EXPECT_EQ(out[i].vertex, -1) << i;
  for (int v = 0; v < 4; ++v) EXPECT_FALSE(p.brush.RestrictVerts().GetBit(v));
  // A group restriction naming another actor: deleting that actor removes
  // the entry, which has no material.
  DEActor3D* other = p.s.AddActor("other");
  // Passing a group and no material replaces the material restriction set above, so the entry for
  // the prop now has a null material.
  p.brush.SetRestrictToGroupOrMaterial(p.prop, "g", nullptr);
  EXPECT_EQ(p.brush.RestrictToMaterial(), nullptr);
  p.brush.SetRestrictToGroup(other, "g");
  EXPECT_EQ(p.brush.RestrictToGroupActor(), other);
  DEVertexPaintModeData::RestrictToData* entry = nullptr;
  ASSERT_TRUE(p.brush.GetObjRestrictToMapEntry(p.prop, &entry));
  gSelectedActor = other;
  p.s.scene.DeleteProp(0, false);
  EXPECT_FALSE(p.brush.GetObjRestrictToMapEntry(p.prop, &entry));
  // The lookup must also clear the pointer it was given. It still held the entry found before the
  // deletion, which no longer exists.
  EXPECT_EQ(entry, nullptr);
}

// Painting a subdivided level: each fine polygon is restricted as the base
// polygon it was made from.
TEST(VertexPaint, SubdividedLevelIsRestrictedByItsBasePolygons) {
  ChannelScene s;
  DEActor3D* prop = s.AddActor("strip");
  GEOM* g = GEOM_Alloc();
  g->numbVerts = 6;
  ASSERT_EQ(GEOM_AllocMembers(g), 0);
  const VERTEX corners[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  for (int i = 0; i < 6; ++i) g->verts[i] = corners[i];
  // The two quads share the edge between vertices 1 and 4. Each gets a material of its own, so
  // restricting the brush to one material picks one base polygon.
  long left[4] = {0, 1, 4, 3}, right[4] = {1, 2, 5, 4};
  GEOM_AddElemAsSets(g, left, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, right, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  const long a = GEOM_AddMaterialName(g, "a");
  const long b = GEOM_AddMaterialName(g, "b");
  g->ElemAt(0)->material = static_cast<unsigned short>(a);
  g->ElemAt(1)->material = static_cast<unsigned short>(b);
  prop->SetGeom(g, nullptr, false, nullptr);
  prop->ValidateGeomMaterials();
  prop->ApplyParms();
  prop->InitDList();
  prop->ComputeWorldSpaceVerts(false);
  MEObject* object = prop->MeObject();
  ASSERT_NE(object, nullptr);
  // The fine mesh has to exist before it is asked for: the level is set on the mesh object, the
  // object is rebuilt, and then the prop is told to use that level.
  object->SetCurSubDivLevel(1);
  object->RebuildSubDiv();
  prop->SetCurSubdivLevel(1);
  MEGeom* fine = prop->SubdivGeom(1, false);
  ASSERT_TRUE(fine && fine->mGeom);
  GEOM* fg = fine->mGeom;
  // One level splits each quad into four, so 2 quads give 8 fine polygons, and the origin map
  // names the base polygon of each.
  ASSERT_EQ(fg->numbElems, 8);
  ASSERT_EQ(fine->mFaceOriginMap.GetCount(), 8);

  DEVertexPaintModeData brush;
  brush.SetScene(&s.scene);
  // The brush sits in the middle of the shared edge with a radius of 5 and the flat falloff, so it
  // reaches the whole strip at full strength. What is left out is then left out by the restriction
  // alone.
  brush.SetMagicAndClosestVert(prop, VERTEX{1, 0.5f, 0}, -1);
  brush.SetRadius(brush.Action(), 5.0f);
  brush.SetFalloff(brush.Action(), 4);
  brush.SetRestrictOn(true);
  brush.SetRestrictToMaterial(prop->FindMaterial("b"));
  BArray<DEVertexPaintModeVertData> out;
  brush.GetAffectedVerts(out, false);
  ASSERT_EQ(out.GetCount(), fg->numbVerts);
  // The fine vertices of the fine polygons of base polygon 1 are the
  // paintable ones; the others are not.
  std::vector<bool> expected(static_cast<size_t>(fg->numbVerts), false);
  for (long i = 0; i < fg->numbElems; ++i) {
    // A vertex is expected as soon as one of its polygons comes from the right quad. The three
    // fine vertices on the shared edge therefore count, although they belong to the left quad too:
    // 3 across and 3 up make 9.
    if (fine->mFaceOriginMap[i] != 1) continue;
    const ELEMENT* e = fg->ElemAt(i);
    for (long c = 0; c < e->numbSets; ++c) expected[static_cast<size_t>(fg->sets[e->start + c])] = true;
  }
  long paintable = 0;
  for (long v = 0; v < fg->numbVerts; ++v) {
    EXPECT_EQ(brush.RestrictVerts().GetBit(static_cast<int>(v)), expected[static_cast<size_t>(v)]) << v;
    EXPECT_EQ(out[v].vertex >= 0, expected[static_cast<size_t>(v)]) << v;
    if (expected[static_cast<size_t>(v)]) ++paintable;
  }
  EXPECT_EQ(paintable, 9) << "the 3 x 3 fine vertices of the right quad";
  EXPECT_EQ(prop->CurSubdivLevel(), 1) << "the level is given back";
}

TEST(VertexPaint, StrokeActorLists) {
  FixtureScene s;
  ASSERT_EQ(s.Read(s.Fixture()), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  DEActor3D* cape = s.scene.GetActorByInternalName("cape");
  ASSERT_TRUE(chest && cape && chest->Figure());
  // The list is set only when one was made for the call; when it stays null, the iterator runs
  // over the figure's own list. The caller frees both, and the iterator goes first because it
  // refers to the list.
  auto walk = [](DEActor3D* a, bool all, bool anyLevel, bool& ownList) {
    BDynamicArray<DEActor3D*>* list = nullptr;
    BVoidPtrArrayIterator* it = nullptr;
    DEVertexPaintModeData::CreateActorListAndIterActors(a, list, it, all, anyLevel);
    ownList = list != nullptr;
    std::vector<std::string> names;
    for (void* item = nullptr; it && it->Next(item);) names.push_back(static_cast<DEActor3D*>(item)->GetInternalName());
    delete it;
    delete list;
    return names;
  };
  bool own = false;
  EXPECT_EQ(walk(cape, false, false, own), std::vector<std::string>{"cape"});
  EXPECT_TRUE(own);
  EXPECT_EQ(walk(chest, false, false, own).size(), static_cast<size_t>(chest->Figure()->NumActors()));
  EXPECT_FALSE(own) << "the figure's own list";
  // A subdivided single skin: the root and the parts outside it.
  chest->Figure()->SetSkinTypeValue(kSkinSubdivUnimesh);
  chest->Figure()->SetSubdivLevels(1);
  // The chest is taken out of the subdivided skin, so it must be listed beside the root, which
  // comes first. Asking for all parts instead goes back to the figure's own list.
  chest->SetSubdivideWithFigure(false);
  const std::vector<std::string> names = walk(chest, false, false, own);
  EXPECT_TRUE(own);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "hip:1");
  EXPECT_NE(std::find(names.begin(), names.end(), "chest:1"), names.end());
  EXPECT_FALSE(walk(chest, true, false, own).empty());
  EXPECT_FALSE(own);
  BDynamicArray<DEActor3D*>* list = nullptr;
  BVoidPtrArrayIterator* it = nullptr;
  DEVertexPaintModeData::CreateActorListAndIterActors(nullptr, list, it, false, false);
  // A null actor leaves both results null, so a caller has to test the iterator before it steps.
  EXPECT_TRUE(list == nullptr && it == nullptr);
}

// The box reaches from -1 to 1 on each axis. A sphere at x 2 with radius 1 just touches a face and
// counts. One at 2, 2, 0 is nearest to the edge at 1, 1, about 1.414 away, so 1.5 reaches it and
// 1.4 does not; a test of each axis alone would accept both.
TEST(VertexPaint, SphereAndBoxTest) {
  struct Case {
    VERTEX c;
    float r;
    bool inside;
  } cases[] = {{{0, 0, 0}, 0.1f, true}, {{2, 0, 0}, 1.0f, true}, {{2, 0, 0}, 0.99f, false}, {{2, 2, 0}, 1.5f, true},
               {{2, 2, 0}, 1.4f, false}};
  for (const Case& k : cases)
    EXPECT_EQ(SphereInAxisAlignedBBox(k.c, k.r, -1, 1, -1, 1, -1, 1), k.inside) << k.c.x << " " << k.c.y << " " << k.r;
}

namespace {

struct RefusingDelegate : DEWeightPaintModeDataDelegate {
  bool ActorIsAcceptable(DEWeightPaintModeData*, DEActor3D*) override { return false; }
};

}  // namespace

TEST(WeightPaint, NewObjectDelegateAndClipboard) {
  DEWeightPaintModeData fresh;
  EXPECT_EQ(fresh.Action(), 6);
  // The squared radius matches the default radius: 0.03 * 0.03 = 0.0009.
  EXPECT_FLOAT_EQ(fresh.RadiusSq(), 0.0009f);
  EXPECT_FLOAT_EQ(fresh.Radius(0), 0.03f);
  EXPECT_FLOAT_EQ(fresh.Strength(11), 0.2f);

  PaintScene p;
  DEWeightPaintModeData w(&p.s.scene);
  RefusingDelegate refusing;
  w.SetDelegate(&refusing);
  // Both overloads have to ask the delegate. A refusal leaves the brush as it was made, with no
  // actor and closest vertex -1.
  w.SetMagicAndClosestVert(p.prop, VERTEX{1, 2, 3}, 2);
  w.SetMagicAndClosestVert("paintme", VERTEX{1, 2, 3}, 2);
  EXPECT_EQ(w.Actor(), nullptr);
  EXPECT_EQ(w.ClosestVert(), -1);
  w.SetDelegate(nullptr);

  DEWeightMap map("w");
  // The map has 10 values and the mesh 4 vertices. The clipboard must hold one entry for each
  // vertex, 4, and not follow the map past the end of the mesh.
  map.Allocate(10, 0.5f);  // longer than the mesh
  w.SetMagicAndClosestVert(p.prop, VERTEX{0, 0, 0}, 0);
  w.SetCurrentMap(&map);
  EXPECT_EQ(w.GetMatchingWeightMap(p.prop), &map);
  // The array of records is made for the caller, who has to free it; the map that a record points
  // to is not part of that.
  std::unique_ptr<BArray<DEWeightMapOwnerData>> records(w.ActiveWeightMaps());
  ASSERT_EQ(records->GetCount(), 1);
  EXPECT_EQ((*records)[0].map, &map);
  w.CopyToClipboard();
  ASSERT_NE(w.Clipboard(), nullptr);
  ASSERT_NE(w.Clipboard()->Tree(), nullptr);
  EXPECT_EQ(w.Clipboard()->Tree()->storedCount, 4u);

  // No acceptable actors: an empty clipboard.
  DEWeightPaintModeData none(&p.s.scene);
  none.CopyToClipboard();
  ASSERT_NE(none.Clipboard(), nullptr);
  // Copying with no actor still makes a clipboard with a tree, so a paste can test for zero
  // entries and needs no null check.
  EXPECT_EQ(none.Clipboard()->Tree()->storedCount, 0u);
}

TEST(WeightPaint, TheMapBeingPaintedGoesWithItsActor) {
  // The brush's map is one of the brush actor's own. Once that actor is
  // deleted its map is freed with it: the brush forgets the map, so a brush
  // moved on to another actor neither answers nor copies the freed one.
  struct Case {
    const char* what;
    bool delegate;
  };
  for (const Case c : {Case{"without a delegate", false}, Case{"with the plain delegate", true}}) {
    SCOPED_TRACE(c.what);
    PaintScene p;
    DEActor3D* other = p.s.AddActor("keepme");
    // This mesh lies around x 1, well away from the one that is deleted, and its actor has a map
    // of its own that must survive.
    const VERTEX v[4] = {{1, 0, 0}, {1.05f, 0, 0}, {1, 0.1f, 0}, {1, 0, 0.15f}};
    other->SetGeom(QuadMesh(v), nullptr, false, nullptr);
    DEWeightMap* kept = other->AddWeightMap("kept");
    kept->Allocate(4, 0.25f);
    DEWeightMap* painted = p.prop->AddWeightMap("painted");
    painted->Allocate(4, 0.75f);

    DEWeightPaintModeData w(&p.s.scene);
    DEWeightPaintModeDataDelegate plain;
    // The plain delegate keeps the default answers and accepts the prop, as the assertion on the
    // actor shows. Both ways of deciding which actors count must forget the freed map.
    if (c.delegate) w.SetDelegate(&plain);
    w.SetMagicAndClosestVert(p.prop, VERTEX{0, 0, 0}, 0);
    w.SetCurrentMap(painted);
    ASSERT_EQ(w.Actor(), p.prop);
    ASSERT_EQ(w.GetMatchingWeightMap(p.prop), painted);

    gSelectedActor = p.prop;
    p.s.scene.DeleteProp(true, false);
    ASSERT_EQ(p.s.scene.GetActorByInternalName("paintme"), nullptr);
    EXPECT_EQ(w.Actor(), nullptr);
    EXPECT_EQ(w.CurrentMap(), nullptr);

    w.SetMagicAndClosestVert(other, VERTEX{1, 0, 0}, 0);
    // The brush is on a new actor but no map has been chosen for it, so the answer is null.
    // Neither the freed map nor the new actor's own map may be picked by itself.
    EXPECT_EQ(w.GetMatchingWeightMap(other), nullptr);
    w.CopyToClipboard();
    ASSERT_NE(w.Clipboard(), nullptr);
    EXPECT_EQ(w.Clipboard()->Tree()->storedCount, 0u);
    // A map set for the new actor is painted as before.
    w.SetCurrentMap(kept);
    EXPECT_EQ(w.GetMatchingWeightMap(other), kept);
  }
}

TEST(WeightPaint, FigurePartsOtherThanTheBrushHaveNoMap) {
  FixtureScene s;
  ASSERT_EQ(s.Read(s.Fixture()), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEWeightPaintModeData w(&s.scene);
  DEWeightMap map("w");
  w.SetMagicAndClosestVert(chest, VERTEX{0, 0, 0}, -1);
  w.SetCurrentMap(&map);
  std::unique_ptr<BArray<DEWeightMapOwnerData>> records(w.ActiveWeightMaps());
  // The figure has two parts, and each gets a record. The current map belongs to the brush's part
  // alone; the other record has a null map, so code that walks the records must allow for that.
  ASSERT_EQ(records->GetCount(), 2);
  for (long i = 0; i < records->GetCount(); ++i)
    EXPECT_EQ((*records)[i].map, (*records)[i].actor == chest ? &map : nullptr) << i;
  // The scene's own brush paints in the newest scene and follows the
  // selection when the mode is switched on.
  EXPECT_EQ(DEScene::smWeightPaintModeData.Scene(), &s.scene);
  // The selection is set before the mode is switched on, because the brush takes its actor from
  // it. Switching the mode off gives no actor again.
  gSelectedActor = chest;
  s.scene.SetWeightPaintModeOn(true);
  EXPECT_EQ(s.scene.WeightPaintModeActor(), chest);
  EXPECT_TRUE(DEScene::smWeightPaintModeData.ModeOn());
  s.scene.SetWeightPaintModeOn(false);
  EXPECT_EQ(s.scene.WeightPaintModeActor(), nullptr);
}

// Whether a vertex may be painted: on a figure's subdivided skin the skin's
// vertex numbers are turned into the part's own before its restriction
// bits are read; numbers outside the part are never paintable.
TEST(VertexPaint, AcceptableVertsOnTheSkinAndOnAnActor) {
  figtest::FigureScene s;
  s.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  s.head->SetSubdivideWithFigure(false);
  // The skin is made by the bending step. Its type, and the head's place outside it, are therefore
  // set first; changed later, the offsets read below would not match.
  s.Pose();
  s.figure->BendUnimesh();
  DEBendable* skin = s.figure->GetSubdivBendable();
  ASSERT_NE(skin, nullptr);
  // The offset is the chest's first vertex number in the skin. Skin vertex at + k is the chest's
  // own vertex k, so the chest covers at to at + n - 1, and a part outside the skin has offset -1.
  const long at = skin->ActorOffset(s.chest);
  ASSERT_GT(at, 0) << "the chest follows the hip in the skin";
  ASSERT_EQ(skin->ActorOffset(s.head), -1);
  const long n = s.chest->Geom()->numbVerts;

  DEVertexPaintModeData brush;
  brush.SetScene(&s.scene);
  // No entry: every polygon passes and each chest vertex has its bit.
  brush.BuildRestrictToVertArray(s.chest->Geom(), s.chest->Geom(), nullptr);
  ASSERT_EQ(brush.RestrictVerts().CountBits(), n);
  struct Case {
    const char* what;
    bool restrict;
    DEActor3D* actor;
    bool onSkin;
    long vertex;
    bool acceptable;
  } cases[] = {
      {"restriction off", false, s.chest, true, -5, true},
      {"first chest vertex of the skin", true, s.chest, true, at, true},
      {"last chest vertex of the skin", true, s.chest, true, at + n - 1, true},
      {"a skin vertex before the chest", true, s.chest, true, at - 1, false},
      {"a skin vertex after the chest", true, s.chest, true, at + n, false},
      {"a part not in the skin", true, s.head, true, 0, true},
      {"no skin, no actor", true, nullptr, false, 99, true},
      {"the actor's own vertex", true, s.chest, false, n - 1, true},
      {"past the actor's bits", true, s.chest, false, n, false},
  };
  for (const Case& c : cases) {
    brush.SetRestrictOn(c.restrict);
    // With a skin the offset is taken off first: at becomes 0 and passes, at - 1 becomes -1 and at
    // + n becomes n, and both of these fall outside the chest's bits. Without a skin the number is
    // used as it stands.
    EXPECT_EQ(brush.VertIsAcceptable(c.actor, c.onSkin ? skin : nullptr, static_cast<int>(c.vertex)), c.acceptable)
        << c.what;
  }
  // A restriction to a material the chest lacks clears every bit.
  brush.SetRestrictOn(true);
  brush.SetActor(s.chest);
  brush.SetRestrictToMaterial(s.chest->AddMaterial("nowhere"));
  // The same call that gave every vertex its bit now gives none, since no polygon of the chest
  // uses this material.
  brush.BuildRestrictToVertArray(s.chest->Geom(), s.chest->Geom(), nullptr);
  EXPECT_EQ(brush.RestrictVerts().CountBits(), 0);
  EXPECT_FALSE(brush.VertIsAcceptable(s.chest, skin, static_cast<int>(at)));
  EXPECT_TRUE(brush.VertIsAcceptable(s.head, skin, 0)) << "the head is not painted through the skin";
}

// The distance to the nearest neighbour, where a neighbour standing on the
// vertex gives way to the next candidate.
TEST(VertexPaint, ClosestAdjacentDistance) {
  GEOM* g = new GEOM(32);
  g->numbVerts = 5;
  ASSERT_EQ(g->AllocMembers(true), 0);
  // Vertex 3 stands on the same point as vertex 0, while vertices 1, 2 and 4 lie 3, 2 and 5 away
  // from it. That makes each distance in the table easy to follow.
  const VERTEX v[5] = {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 5}};
  for (int i = 0; i < 5; ++i) g->verts[i] = v[i];
  long a[3] = {0, 1, 2}, b[3] = {3, 4, 1};
  GEOM_AddElemAsSets(g, a, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, b, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  MEGeom mesh(g);
  // The caller's hold on g ends here, while the mesh made from it is used to the end of the test.
  GEOM_Free(g);
  ASSERT_EQ(mesh.NumVerts(true), 5);
  // The order of neighbours matters. In {3, 4, 1} the first gives 0 and is replaced by the next,
  // 5, and then by the smaller 3. In {1, 3} the distance starts at 3 and the coincident vertex
  // lowers it to 0, which stays. Numbers outside the mesh, such as neighbour 7 or vertex 9, and an
  // empty list give 0.
  struct Case {
    int vertex;
    std::vector<unsigned> neighbours;
    float distance;
  } cases[] = {
      {0, {}, 0.0f},         {0, {1}, 3.0f},          {0, {1, 2}, 2.0f},      {0, {4, 1, 2}, 2.0f},
      {0, {3, 1}, 3.0f},     {0, {3, 4, 1}, 3.0f},    {0, {1, 3}, 0.0f},      {1, {0, 2, 4}, 3.0f},
      {0, {7}, 0.0f},        {9, {1}, 0.0f},
  };
  for (const Case& c : cases) {
    BArray<unsigned> adj;
    for (unsigned k : c.neighbours) adj.Append(k);
    EXPECT_NEAR(DEVertexPaintModeData::ClosestAdjacentDist(&mesh, c.vertex, adj), c.distance, 1e-5f)
        << "vertex " << c.vertex << ", " << c.neighbours.size() << " neighbours";
  }
  BArray<unsigned> one;
  one.Append(1u);
  EXPECT_EQ(DEVertexPaintModeData::ClosestAdjacentDist(nullptr, 0, one), 0.0f);
}
