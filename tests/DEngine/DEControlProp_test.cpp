// Control, control-handle and grouping props: their settings, the handle
// following its actor, channel order, blocks written and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActorDeletionUndoData.h"
#include "DEControlProp.h"
#include "DEIOFlags.h"
#include "BDravoPath.h"
#include "DEParm.h"
#include "MEMaterial.h"
#include "DEParser.h"
#include "DEGeomHandler.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "FreeTypeScope.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

template <class T>
T* Make(ChannelScene& s, int id, const char* name) {
  T* p = static_cast<T*>(DEScene::CreateObject(id, &s.scene, nullptr));
  s.Adopt(p, name);
  return p;
}

std::string Saved(DEActor3D* a) {
  BSFile f;
  f.Open("w", 0);
  a->DoSave(&f);
  return MemoryFileText(f);
}

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A scene read from and written to files of a scratch folder.
struct HelperScene {
  HelperScene() : scene(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    universe = new DEActor3D(DESceneObject::kActor, scene.get(), nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene->AddActorToEnd(universe, false, false);
    scene->fUniverseActor = universe;
  }
  ~HelperScene() {
    scene.reset();
    gGeomHandler = saved;
  }
  int Read(const std::string& text) {
    const std::string path = folder.Path() + "/scene.dv3";
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  std::string Fixture(const char* name) {
    testsupport::WriteBytes(folder.Path() + "/prop_quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj"));
    std::string text = testsupport::ReadBytes(kData + name);
    for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
    return text;
  }
  // A scene `from` saved, read here: its folder named as this one's, beside
  // the geometry of the fixture it came from.
  int ReadSavedIn(const HelperScene& from, std::string saved, const char* fixture) {
    for (size_t at; (at = saved.find(from.folder.Path())) != std::string::npos;)
      saved.replace(at, from.folder.Path().size(), folder.Path());
    Fixture(fixture);
    return Read(saved);
  }
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(scene.get(), path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
  DEGeomHandler handler;
  DEGeomHandler* saved;
  std::unique_ptr<DEScene> scene;
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

std::vector<std::string> ChannelNames(DEActor3D* a) {
  std::vector<std::string> out;
  for (long i = 0; i < a->NumParms(); ++i) out.push_back(a->Parms().GetAt(static_cast<int>(i))->InternalName().c_str());
  return out;
}

}  // namespace

TEST(DEControlProp, SettingsOfEachKind) {
  ChannelScene s;
  auto* control = Make<DEControlProp>(s, 26, "ctrl");
  control->IControlProp();
  EXPECT_FALSE(control->Flags() & DEActor3D::kFlagCastsShadows);
  EXPECT_EQ(control->RenderAttributes().visibility & 0x2u, 0u);
  EXPECT_FALSE(control->InDepthCalc());
  EXPECT_FALSE(control->UseZBuffer());
  auto* handle = Make<DEControlHandleProp>(s, 28, "handle");
  handle->IControlHandleProp();
  EXPECT_TRUE(handle->Flags() & DEActor3D::kFlagOwnMaterials);
  EXPECT_FALSE(handle->Flags() & DEActor3D::kFlagCastsShadows);
  EXPECT_NE(handle->RenderAttributes().visibility & 0x2u, 0u);  // not the control prop's settings
  auto* group = Make<DEGroupingObject>(s, 29, "group");
  group->IGroupingObject();
  EXPECT_EQ(group->DisplayStyleValue(), 1);
  EXPECT_TRUE(group->Flags() & DEActor3D::kFlagOwnMaterials);
}

TEST(DEControlProp, GroupingChannelsInRotationOrder) {
  struct Case {
    const char* order;
    std::vector<std::string> rotations;
  };
  const Case cases[] = {{nullptr, {"yrot", "zrot", "xrot"}},
                        {"yxz", {"yrot", "xrot", "zrot"}},
                        {"xq", {"xrot"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order ? c.order : "null");
    ChannelScene s;
    auto* group = Make<DEGroupingObject>(s, 29, "group");
    group->IGroupingObject();
    group->AddStandardParms(c.order);
    std::vector<std::string> expect = {"scale", "xScale", "yScale", "zScale"};
    expect.insert(expect.end(), c.rotations.begin(), c.rotations.end());
    for (const char* t : {"xtran", "ytran", "ztran"}) expect.push_back(t);
    EXPECT_EQ(ChannelNames(group), expect);
    DEParm* scale = group->Parms().GetAt(0);
    EXPECT_FLOAT_EQ(scale->MinValue(), 0.001f);
    EXPECT_FLOAT_EQ(scale->GetTrackingScale(nullptr), 0.004f);
  }
}

TEST(DEControlProp, HandleFollowsTheControlledOrigin) {
  ChannelScene s;
  auto* handle = Make<DEControlHandleProp>(s, 28, "handle");
  handle->IControlHandleProp();
  DEActor3D* first = s.AddActor("first");
  // Outside the scene's lists, so that the test may delete it.
  DEActor3D* target = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  target->SetInternalName("target", false, false);
  handle->SetActorToControl(first);
  handle->SetActorToControl(target);
  EXPECT_EQ(handle->ActorToControl(), target);
  handle->CalcLocalMat();
  float before[3] = {handle->fLocalMat[3][0], handle->fLocalMat[3][1], handle->fLocalMat[3][2]};
  const float* o = target->Origin();
  target->SetOrigin(o[0] + 1, o[1] + 2, o[2] + 3);
  handle->CalcLocalMat();
  EXPECT_FLOAT_EQ(handle->fLocalMat[3][0] - before[0], 1.0f);
  EXPECT_FLOAT_EQ(handle->fLocalMat[3][1] - before[1], 2.0f);
  EXPECT_FLOAT_EQ(handle->fLocalMat[3][2] - before[2], 3.0f);
  EXPECT_NE(Saved(handle).find("\tactorToControl target\n"), std::string::npos);
  delete target;
  EXPECT_EQ(handle->ActorToControl(), nullptr);
  EXPECT_EQ(Saved(handle).find("actorToControl"), std::string::npos);
}

TEST(DEControlProp, SelectionAndReposeRules) {
  ChannelScene s;
  DEActor3D* props[] = {Make<DEControlProp>(s, 26, "c"), Make<DEControlHandleProp>(s, 28, "h"),
                        Make<DEGroupingObject>(s, 29, "g")};
  const char* heads[] = {"\ncontrolProp c\n\t{\n", "\ncontrolHandleProp h\n\t{\n", "\ngroupingObject g\n\t{\n"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Saved(props[i]).rfind(heads[i], 0), 0u) << i;
  gIOFlags = kIOSelectedOnly;
  for (DEActor3D* p : props) EXPECT_EQ(Saved(p), "");
  gIOFlags = 0;
  gIOFlags2 = kIO2WriteReposing;
  EXPECT_EQ(Saved(props[0]), "");
  EXPECT_NE(Saved(props[1]), "");
  gIOFlags2 = 0;
}

// A scene with a control handle prop, a grouping object and measurements
// of each kind reads, writes and reads again to the same text.
TEST(DEControlProp, HelperPropSceneWritesTheSameTextTwice) {
  testsupport::FreeTypeScope text;
  HelperScene s;
  ASSERT_EQ(s.Read(s.Fixture("helper_props.dv3")), 0);
  auto* handle = dynamic_cast<DEControlHandleProp*>(s.scene->GetActorByInternalName("handle"));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->ActorToControl(), s.scene->GetActorByInternalName("box"));
  auto* group = dynamic_cast<DEGroupingObject*>(s.scene->GetActorByInternalName("grouper"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->DisplayStyleValue(), 1);
  // The measurements are read with their points and settings, and build
  // their geometry (with its materials) before the scene is written.
  DEMeasuringModeData* measurements = s.scene->MeasuringModeData();
  ASSERT_EQ(measurements->NumMeasurements(), 4);
  auto* poly = dynamic_cast<DEMeasurementPolyline*>(measurements->Measurement(3));
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(poly->NumPoints(), 3);
  EXPECT_TRUE(poly->fClosed);
  EXPECT_EQ(poly->Point(2)->Actor(), s.scene->GetActorByInternalName("box"));
  s.scene->ComputeMeasurements();
  EXPECT_NE(measurements->Measurement(1)->Geom(), nullptr);
  const std::string first = s.Save("first.dv3");
  EXPECT_NE(first.find("\tcalloutStyle 1\n"), std::string::npos);
  EXPECT_NE(first.find("\tslack 0.250000\n"), std::string::npos);
  EXPECT_NE(first.find("\tanthroInfo_dbMeasurement 4 5\n"), std::string::npos);
  EXPECT_NE(first.find("\ncontrolHandleProp handle\n\t{\n\tactorToControl box\n"), std::string::npos);
  HelperScene t;
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  t.Fixture("helper_props.dv3");  // its geometry beside the copy
  ASSERT_EQ(t.Read(moved), 0);
  t.scene->ComputeMeasurements();
  EXPECT_EQ(t.Save("second.dv3"), moved);
}

TEST(DEControlProp, GroupingGeometryAndAxisColours) {
  testsupport::TempFolder app("app");
  const std::string savedRoot = BDravoPath::DravoRootPathStr().c_str();
  BDravoPath::SetAppFolder(app.Path().c_str());
  {
    HelperScene s;
    auto* group = static_cast<DEGroupingObject*>(DEScene::CreateObject(29, s.scene.get(), nullptr));
    s.scene->AddActorToEnd(group, false, false);
    group->IGroupingObject();
    // Without the file: no geometry.
    group->BuildGeom();
    EXPECT_EQ(group->Geom(), nullptr);
    for (const char* sub : {"/Runtime", "/Runtime/geometries", "/Runtime/geometries/props"})
      mkdir((app.Path() + sub).c_str(), 0755);
    testsupport::WriteBytes(app.Path() + "/Runtime/geometries/props/grouping.obj",
                            testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                   "/../../resources/Runtime/geometries/props/grouping.obj"));
    group->BuildGeom();
    ASSERT_NE(group->Geom(), nullptr);
    EXPECT_NE(group->TrackingGeom(), group->Geom());
    MEMaterial* x = group->FindMaterial("x");
    ASSERT_NE(x, nullptr);
    EXPECT_FLOAT_EQ(x->fKdColor.r, 1.0f);
    EXPECT_FLOAT_EQ(x->fKdColor.g, 0.0f);
    ASSERT_NE(group->FindMaterial("Preview"), nullptr);
    EXPECT_FLOAT_EQ(group->FindMaterial("Preview")->fKsColor.r, 0.1f);
  }
  BDravoPath::SetAppFolder(savedRoot.c_str());
}

// Two props under two grouping objects, a line measured from one to the
// other: moving one group moves only its member, and each glue point stays
// on its own prop and corner through a write and a second read, also when
// the prop's name holds a blank or a line break.
TEST(DEControlProp, TwoGroupsAndPointsGluedToEachMember) {
  testsupport::FreeTypeScope text;
  auto check = [](HelperScene& s) {
    DEActor3D* box = s.scene->GetActorByInternalName("box");
    DEActor3D* crate = s.scene->GetActorByInternalName("crate two");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(box->Parent(), s.scene->GetActorByInternalName("g1"));
    EXPECT_EQ(crate->Parent(), s.scene->GetActorByInternalName("g2"));
    s.scene->RecomputeSceneTransforms();
    s.scene->ComputeSceneGeometries(false);
    EXPECT_FLOAT_EQ(box->fWorldMat[3][0], 0.0f);
    EXPECT_FLOAT_EQ(crate->fWorldMat[3][0], 5.0f);
    DEMeasurement* line = s.scene->MeasuringModeData()->Measurement(0);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->NumPoints(), 2);
    EXPECT_EQ(line->Point(0)->Actor(), crate);
    EXPECT_EQ(line->Point(1)->Actor(), box);
    VERTEX a = {0, 0, 0}, b = {0, 0, 0};
    ASSERT_TRUE(line->Point(0)->GetWSVert(&a));
    ASSERT_TRUE(line->Point(1)->GetWSVert(&b));
    // Crate corner 1 (1, 0, 0) moved by its group; box corner 2 (1, 1, 0) in place.
    EXPECT_FLOAT_EQ(a.x, 6.0f);
    EXPECT_FLOAT_EQ(a.y, 0.0f);
    EXPECT_FLOAT_EQ(b.x, 1.0f);
    EXPECT_FLOAT_EQ(b.y, 1.0f);
  };
  HelperScene s;
  ASSERT_EQ(s.Read(s.Fixture("two_groups_glued.dv3")), 0);
  check(s);
  // A line break in a name is written as a blank, in the prop's own block
  // and in the point glued to it alike.
  s.scene->GetActorByInternalName("crate two")->SetInternalName("crate\ntwo", false, false);
  const std::string first = s.Save("first.dv3");
  HelperScene t;
  ASSERT_EQ(t.ReadSavedIn(s, first, "two_groups_glued.dv3"), 0);
  check(t);
}

// A copy of the measured line, set to measure along y, is its own
// measurement through a write and a second read: neither is folded into the
// other, and each keeps its own alignment and both points.
TEST(DEControlProp, ACopiedMeasurementIsReadBackAsItsOwn) {
  testsupport::FreeTypeScope text;
  HelperScene s;
  ASSERT_EQ(s.Read(s.Fixture("two_groups_glued.dv3")), 0);
  DEMeasuringModeData* data = s.scene->MeasuringModeData();
  ASSERT_EQ(data->NumMeasurements(), 1);
  DEMeasurement* line = data->Measurement(0);
  DEScene::msCurrentScene = s.scene.get();
  DEMeasurement* copy = line->Clone();
  DEScene::msCurrentScene = nullptr;
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->NumPoints(), 2);
  copy->SetAlignment(2);
  EXPECT_STRNE(copy->GetInternalName(), line->GetInternalName());
  const std::string copyName = copy->GetInternalName();
  const std::string first = s.Save("first.dv3");
  HelperScene t;
  ASSERT_EQ(t.ReadSavedIn(s, first, "two_groups_glued.dv3"), 0);
  DEMeasuringModeData* read = t.scene->MeasuringModeData();
  ASSERT_EQ(read->NumMeasurements(), 2);
  DEMeasurement* source = read->MeasurementByInternalName("line");
  DEMeasurement* again = read->MeasurementByInternalName(copyName.c_str());
  ASSERT_NE(source, nullptr);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(source, again);
  EXPECT_EQ(source->Alignment(), 0);
  EXPECT_EQ(again->Alignment(), 2);
  for (DEMeasurement* m : {source, again}) {
    ASSERT_EQ(m->NumPoints(), 2);
    EXPECT_EQ(m->Point(0)->Actor(), t.scene->GetActorByInternalName("crate two"));
    EXPECT_EQ(m->Point(1)->Actor(), t.scene->GetActorByInternalName("box"));
  }
}

// A file read with the scene's own actors in reach (as a light set is)
// finds the actor a handle controls, and the parent of a prop, among the
// scene's actors by internal name and then by display name.
TEST(DEControlProp, ActorToControlFoundInTheSceneByEitherName) {
  HelperScene s;
  ASSERT_EQ(s.Read(s.Fixture("two_groups_glued.dv3")), 0);
  DEActor3D* box = s.scene->GetActorByInternalName("box");
  DEActor3D* crate = s.scene->GetActorByInternalName("crate two");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(crate, nullptr);
  ASSERT_EQ(s.scene->GetActorByName("Crate"), crate);
  struct Case {
    const char* line;
    DEActor3D* target;
  } cases[] = {{"box", box}, {"Crate", crate}};
  int round = 0;
  for (const Case& c : cases) {
    const std::string handle = "hand" + std::to_string(round), prop = "lid" + std::to_string(round);
    ++round;
    gIOFlags = kIOAddLights;
    const int read = s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\ncontrolHandleProp " + handle + "\n\t{\n\tobjFileGeom 0 0 " +
                            s.folder.Path() + "/prop_quad.obj\n\t}\nprop " + prop + "\n\t{\n\tobjFileGeom 0 0 " +
                            s.folder.Path() + "/prop_quad.obj\n\t}\ncontrolHandleProp " + handle +
                            "\n\t{\n\tactorToControl " + c.line + "\n\t}\nprop " + prop + "\n\t{\n\tparent " + c.line +
                            "\n\t}\n}\n");
    gIOFlags = 0;
    ASSERT_EQ(read, 0) << c.line;
    auto* h = dynamic_cast<DEControlHandleProp*>(s.scene->GetActorByInternalName(handle.c_str()));
    ASSERT_NE(h, nullptr) << c.line;
    EXPECT_EQ(h->ActorToControl(), c.target) << c.line;
    DEActor3D* p = s.scene->GetActorByInternalName(prop.c_str());
    ASSERT_NE(p, nullptr) << c.line;
    EXPECT_EQ(p->Parent(), c.target) << c.line;
  }
}

namespace {

struct Placed {
  const char* name;
  float x, y, z;
};

// The world position of each named actor at a frame.
void ExpectPlaced(HelperScene& s, float frame, const std::vector<Placed>& places) {
  s.scene->fMovie->SetCurrentFrame(frame, false, false, false);
  s.scene->RecomputeSceneTransforms();
  for (const Placed& p : places) {
    SCOPED_TRACE(std::string(p.name) + " at frame " + std::to_string(frame));
    DEActor3D* a = s.scene->GetActorByInternalName(p.name);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->fWorldMat[3][0], p.x, 1e-4f);
    EXPECT_NEAR(a->fWorldMat[3][1], p.y, 1e-4f);
    EXPECT_NEAR(a->fWorldMat[3][2], p.z, 1e-4f);
  }
}

// Two groups, the back one a member of the front one, each holding two
// props, and a handle driving one of the back group's props.
void ExpectNestedGroups(HelperScene& s) {
  DEActor3D* front = s.scene->GetActorByInternalName("rig front");
  DEActor3D* back = s.scene->GetActorByInternalName("rig back");
  ASSERT_TRUE(dynamic_cast<DEGroupingObject*>(front) && dynamic_cast<DEGroupingObject*>(back));
  EXPECT_EQ(back->Parent(), front);
  for (const char* member : {"lamp", "vase"}) EXPECT_EQ(s.scene->GetActorByInternalName(member)->Parent(), front);
  for (const char* member : {"chair", "stool"}) EXPECT_EQ(s.scene->GetActorByInternalName(member)->Parent(), back);
  auto* grip = dynamic_cast<DEControlHandleProp*>(s.scene->GetActorByInternalName("grip"));
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip->ActorToControl(), s.scene->GetActorByInternalName("stool"));
  // The back group's keys move its own two props only; the front group's
  // move all four, the back group's among them.
  ExpectPlaced(s, 0, {{"rig front", 0, 0, 0}, {"rig back", 5, 0, 0}, {"lamp", 1, 0, 0}, {"vase", 0, 0, -3},
                      {"chair", 5, 0, 4}, {"stool", 5, -1, 0}});
  ExpectPlaced(s, 10, {{"rig front", 0, 2, 0}, {"rig back", 7, 2, 0}, {"lamp", 1, 2, 0}, {"vase", 0, 2, -3},
                       {"chair", 7, 2, 4}, {"stool", 7, 1, 0}});
}

// The fixture, with more blocks read after its own, into a timeline long
// enough for its keys.
int ReadNested(HelperScene& s, const std::string& blocks = "") {
  s.scene->fMovie->SetNumbFrames(30);
  std::string text = s.Fixture("two_groups_nested.dv3");
  const size_t end = text.rfind('}');
  return s.Read(text.substr(0, end) + blocks + text.substr(end));
}

}  // namespace

// Two nested groups of two props each: keying one group moves only its own
// members, and a write, a second read and a second write give the same text
// and the same worked places.
TEST(DEGroupingObject, NestedGroupsMoveTheirOwnMembersThroughASave) {
  HelperScene s;
  ASSERT_EQ(ReadNested(s), 0);
  ExpectNestedGroups(s);
  const std::string first = s.Save("first.dv3");
  for (const char* head : {"\ngroupingObject rig front\n\t{\n", "\ngroupingObject rig back\n\t{\n",
                           "\ncontrolHandleProp grip\n\t{\n\tactorToControl stool\n"})
    EXPECT_NE(first.find(head), std::string::npos) << head;
  HelperScene t;
  ASSERT_EQ(t.ReadSavedIn(s, first, "two_groups_nested.dv3"), 0);
  ExpectNestedGroups(t);
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  EXPECT_EQ(t.Save("second.dv3"), moved);
}

// Lines that would make a group its own member, close a cycle through the
// two groups, or name a group that does not exist are passed over: the
// groups keep their members and places, and nothing hangs.
TEST(DEGroupingObject, HostileParentLinesLeaveTheGroupsAsTheyWere) {
  struct Case {
    const char* what;
    const char* blocks;
  } cases[] = {
      {"a group its own member", "groupingObject rig front\n\t{\n\tparent rig front\n\t}\n"},
      {"a cycle through the two groups", "groupingObject rig front\n\t{\n\tparent rig back\n\t}\n"},
      {"a cycle through a member", "groupingObject rig back\n\t{\n\tparent chair\n\t}\n"},
      {"an unknown group", "prop vase\n\t{\n\tparent rig nowhere\n\t}\nprop chair\n\t{\n\tparent \n\t}\n"},
      {"a handle of an unknown actor", "controlHandleProp grip\n\t{\n\tactorToControl nobody\n\t}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HelperScene s;
    ASSERT_EQ(ReadNested(s, c.blocks), 0);
    ExpectNestedGroups(s);
  }
}

// Deleting the back group hands its two props to the front group where they
// stand; the front group's own props do not move.
TEST(DEGroupingObject, DeletedGroupLeavesItsMembersWhereTheyStand) {
  HelperScene s;
  ASSERT_EQ(ReadNested(s), 0);
  ExpectPlaced(s, 10, {{"chair", 7, 2, 4}});
  DEActor3D* front = s.scene->GetActorByInternalName("rig front");
  gSelectedActor = s.scene->GetActorByInternalName("rig back");
  s.scene->DeleteProp(0, false);
  gSelectedActor = nullptr;
  EXPECT_EQ(s.scene->GetActorByInternalName("rig back"), nullptr);
  for (const char* member : {"lamp", "vase", "chair", "stool"})
    EXPECT_EQ(s.scene->GetActorByInternalName(member)->Parent(), front) << member;
  ExpectPlaced(s, 10, {{"lamp", 1, 2, 0}, {"vase", 0, 2, -3}, {"chair", 7, 2, 4}, {"stool", 7, 1, 0}});
  // A save of the scene names no deleted group.
  EXPECT_EQ(s.Save("after.dv3").find("rig back"), std::string::npos);
  // A later file read with the scene's actors in reach that puts a prop in
  // the deleted group, or drives a handle by it, is passed over.
  gIOFlags = kIOAddLights;
  const int read = s.Read("{\nversion\n\t{\n\tnumber 6\n\t}\nprop chair\n\t{\n\tparent rig back\n\t}\n"
                          "controlHandleProp grip\n\t{\n\tactorToControl rig back\n\t}\n}\n");
  gIOFlags = 0;
  EXPECT_EQ(read, 0);
  EXPECT_EQ(s.scene->GetActorByInternalName("chair")->Parent(), front);
  auto* grip = dynamic_cast<DEControlHandleProp*>(s.scene->GetActorByInternalName("grip"));
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip->ActorToControl(), s.scene->GetActorByInternalName("stool"));
  ExpectPlaced(s, 10, {{"lamp", 1, 2, 0}, {"vase", 0, 2, -3}, {"chair", 7, 2, 4}, {"stool", 7, 1, 0}});
}

// Deleting a group, or one of its members, and undoing brings back the
// group with its own two members at their places, twice; the other group's
// members never move.
TEST(DEGroupingObject, DeletedGroupOrMemberComesBackWithItsMembers) {
  testsupport::TempFolderAsTmpdir temp;
  for (const char* deleted : {"rig back", "chair", "vase"}) {
    SCOPED_TRACE(deleted);
    HelperScene s;
    ASSERT_EQ(ReadNested(s), 0);
    DEScene::msCurrentScene = s.scene.get();
    s.scene->fMovie->SetCurrentFrame(10, false, false, false);
    s.scene->RecomputeSceneTransforms();
    {
      DEActorDeletionUndoData record(s.scene->GetActorByInternalName(deleted));
      record.Remember(true);
      ASSERT_TRUE(record.FileWritten());
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        record.DeleteActor(true, true);
        ASSERT_EQ(s.scene->GetActorByInternalName(deleted), nullptr);
        record.RestoreDeletedActor();
        ASSERT_NE(s.scene->GetActorByInternalName(deleted), nullptr);
        ExpectNestedGroups(s);
        record.Remember(true);
      }
    }
    DEScene::msCurrentScene = nullptr;
  }
}

// Two of each kind under names of their own: control props, one parented
// to the other; control handles that control each other and one that
// controls itself; grouping objects holding nothing, holding a box, and one
// whose file names it as its own parent (the line is ignored). The scene
// reads, writes and reads again to the same text; deleting one handle of
// the pair lets the other go of it, and the self-controlled handle and the
// grouping objects go without taking anything else.
TEST(DEControlProp, TwoOfEachKindWithSelfAndMutualLinksWriteTheSameTextTwice) {
  HelperScene s;
  s.Fixture("helper_props.dv3");  // the quad beside the scene
  const std::string quad = s.folder.Path() + "/prop_quad.obj";
  std::string text = "{\nversion\n\t{\n\tnumber 6\n\t}\n";
  const struct Block {
    const char* keyword;
    const char* name;
    const char* body;
  } blocks[] = {
      {"prop", "boxA", "\tname BoxA\n\tparent groupA\n"},
      {"prop", "boxB", "\tname BoxB\n"},
      {"controlProp", "ctlA", "\tname CtlA\n"},
      {"controlProp", "ctlB", "\tname CtlB\n\tparent ctlA\n"},
      {"controlHandleProp", "handleA", "\tactorToControl handleB\n\tname HandleA\n"},
      {"controlHandleProp", "handleB", "\tactorToControl handleA\n\tname HandleB\n"},
      {"controlHandleProp", "handleSelf", "\tactorToControl handleSelf\n\tname HandleSelf\n"},
      {"groupingObject", "groupEmpty", "\tname GroupEmpty\n"},
      {"groupingObject", "groupSelf", "\tname GroupSelf\n\tparent groupSelf\n"},
      {"groupingObject", "groupA", "\tname GroupA\n\tparent groupSelf\n"},
  };
  for (const Block& b : blocks)
    text += std::string(b.keyword) + " " + b.name + "\n\t{\n\tobjFileGeom 0 0 " + quad + "\n\t}\n";
  for (const Block& b : blocks) text += std::string(b.keyword) + " " + b.name + "\n\t{\n" + b.body + "\t}\n";
  text += "}\n";
  ASSERT_EQ(s.Read(text), 0);
  auto actor = [](HelperScene& h, const char* name) { return h.scene->GetActorByInternalName(name); };
  auto handle = [&](HelperScene& h, const char* name) {
    return dynamic_cast<DEControlHandleProp*>(actor(h, name));
  };
  ASSERT_TRUE(handle(s, "handleA") && handle(s, "handleB") && handle(s, "handleSelf"));
  EXPECT_EQ(handle(s, "handleA")->ActorToControl(), actor(s, "handleB"));
  EXPECT_EQ(handle(s, "handleB")->ActorToControl(), actor(s, "handleA"));
  EXPECT_EQ(handle(s, "handleSelf")->ActorToControl(), actor(s, "handleSelf"));
  EXPECT_EQ(actor(s, "groupSelf")->Parent(), s.universe);
  EXPECT_EQ(actor(s, "groupA")->Parent(), actor(s, "groupSelf"));
  EXPECT_EQ(actor(s, "boxA")->Parent(), actor(s, "groupA"));
  EXPECT_EQ(actor(s, "ctlB")->Parent(), actor(s, "ctlA"));
  const std::string first = s.Save("first.dv3");
  EXPECT_NE(first.find("\ncontrolHandleProp handleSelf\n\t{\n\tactorToControl handleSelf\n"), std::string::npos);
  HelperScene t;
  ASSERT_EQ(t.ReadSavedIn(s, first, "helper_props.dv3"), 0);
  const std::string second = t.Save("second.dv3");
  std::string moved = first;
  for (size_t at; (at = moved.find(s.folder.Path())) != std::string::npos;)
    moved.replace(at, s.folder.Path().size(), t.folder.Path());
  EXPECT_EQ(second, moved);
  for (const char* name : {"handleA", "handleSelf", "groupSelf", "groupEmpty"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(actor(t, name), nullptr);
    t.scene->SelectActor(actor(t, name), false, false);
    t.scene->DeleteProp(true, false);
    EXPECT_EQ(actor(t, name), nullptr);
  }
  ASSERT_NE(handle(t, "handleB"), nullptr);
  EXPECT_EQ(handle(t, "handleB")->ActorToControl(), nullptr);
  handle(t, "handleB")->CalcLocalMat();
  EXPECT_EQ(actor(t, "groupA")->Parent(), t.universe);
  EXPECT_EQ(actor(t, "boxA")->Parent(), actor(t, "groupA"));
  const std::string third = t.Save("third.dv3");
  EXPECT_EQ(third.find("actorToControl"), std::string::npos);
  EXPECT_NE(third.find("\ncontrolHandleProp handleB\n"), std::string::npos);
}
