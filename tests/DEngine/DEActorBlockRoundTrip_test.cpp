// The actor block's settings of two props and two cameras, each set its own
// way under names of their own: a save and a second read give every value
// back as the first read took it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

namespace {

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string NameOf(const DEActor3D* a) { return a ? a->GetInternalName() : "-"; }

// One line a setting of every actor of the scene.
std::vector<std::string> Settings(DEScene& scene) {
  std::vector<std::string> lines;
  for (long i = 0; i < scene.NumActors(); ++i) {
    DEActor3D* a = scene.ActorAt(i);
    const std::string id = NameOf(a) + ": ";
    lines.push_back(id + "name " + a->GetName());
    lines.push_back(id + "parent " + NameOf(a->Parent()) + " ik " + NameOf(a->IKParent()) + " non-ik " +
                    NameOf(a->NonInkyParent()) + " conforming " + NameOf(a->ConformingTargetActor()));
    lines.push_back(id + Format("flags %.0f on %.0f style %.0f", a->Flags(), a->GetOnOff(), a->DisplayStyleValue()));
    lines.push_back(id + Format("dynamics lock %.0f dynamic parent %.0f collision %.0f", a->DynamicsLock(),
                                a->DynamicParentOn(), a->fCollisionDetection));
    lines.push_back(id + Format("z-buffer %.0f depth cue %.0f origin shown %.0f", a->UseZBuffer(), a->InDepthCalc(),
                                a->DrawOrigin()));
    lines.push_back(id + Format("subdivision %.0f render %.0f with figure %.0f", a->CurSubdivLevel(),
                                a->SubdivRenderLevel(), a->SubdivideWithFigureFlag()));
    lines.push_back(id + Format("backface %.0f crease %g", a->BackfaceBehavior(), a->CreaseAngle()));
    const DEActorRenderAttributes& r = a->RenderAttributes();
    lines.push_back(id + Format("visibility %.0f smooth %.0f cull %.0f", r.visibility, r.smoothPolys, r.backfaceCull));
    lines.push_back(id + Format("shading rate %g displacement %g", r.shadingRate, r.displacementBounds));
    lines.push_back(id + Format("origin %g %g %g", a->Origin()[0], a->Origin()[1], a->Origin()[2]));
    lines.push_back(id + Format("end point %g %g %g", a->EndPoint()[0], a->EndPoint()[1], a->EndPoint()[2]));
    lines.push_back(id + Format("orientation %g %g %g", a->OrientationAngles()[0], a->OrientationAngles()[1],
                                a->OrientationAngles()[2]));
    lines.push_back(id + Format("storage %.0f ", a->StorageKind()) + a->StorageName().c_str() + " | " +
                    a->StorageExtraName().c_str());
    lines.push_back(id + Format("offset %g %g %g", a->GeomOffset().x, a->GeomOffset().y, a->GeomOffset().z));
    lines.push_back(id + "default geometry " + a->DefaultGeomName().c_str());
    for (long g = 1; g <= a->NumAltGeoms(); ++g) {
      const ALTERNATE_ACTOR_GEOM* alt = a->AltGeomAt(g);
      lines.push_back(id + "alternate " + alt->internalName + " / " + alt->name + " / " + alt->objFile +
                      Format(" %.0f", alt->objFileNumber));
    }
    for (const BString& attribute : a->Attributes()) lines.push_back(id + "attribute " + attribute.c_str());
    if (const DECamera* c = dynamic_cast<DECamera*>(a)) lines.push_back(id + Format("camera model %.0f", c->CameraModel()));
  }
  return lines;
}

// Every setting is off on one actor and on (or another value) on the
// other; the geometry file's name has a blank and an accent.
const char kScene[] = R"({
version
	{
	number 4.5
	}
prop lamp_brass
	{
	storageOffset 0.5 -0.25 2
	objFileGeom 0 0 @FOLDER@/lamp quad é.obj
	name Brass Lamp é
	on
	bend 1
	animatableOrigin 1
	dynamicsLock 1
	dynamicParent 1
	collisionDetection 1
	hidden 1
	castsShadow 0
	includeInDepthCue 0
	useZBuffer 0
	alternateGeom lamp_tall
		{
		name Tall Lamp
		objFile -7 :Runtime:Geometries:tall lamp.obj
		}
	alternateGeom lamp_short
		{
		name Short Lamp
		}
	defaultGeomName lamp_short
	creaseAngle 12.5
	subdivLevels 2
	subdivRenderLevels 3
	backfaceBehavior 2
	endPoint 1 2 3
	origin 0.25 0.5 0.75
	orientation 10 20 30
	alwaysDisplayOrigin 1
	displayMode FLATLINED
	locked 1
	backfaceCull 1
	visibleInReflections 0
	visibleInRender 1
	visibleInCamera 0
	visibleInIDL 1
	displacementBounds 0.125
	shadingRate 0.3
	smoothPolys 0
	attribute shade: "green" glass
	}
prop vase_blue
	{
	storageOffset -1 0 0.5
	objFileGeom 0 0 @FOLDER@/lamp quad é.obj
	name Blue Vase
	off
	smartparent lamp_brass
	inkyParent lamp_brass
	nonInkyParent lamp_brass
	conformingTarget lamp_brass
	alternateGeom vase_round
		{
		name Round Vase
		objFile 4 :Runtime:Geometries:round vase.obj
		}
	defaultGeomName vase_round
	subdivLevels 1
	displayMode CARTOONNOLINE
	}
camera CAM_LEFT
	{
	name Left Camera
	cameraModel real
	}
camera CAM_RIGHT
	{
	name Right Camera
	cameraModel depth
	}
}
)";

TEST(ActorBlockRoundTrip, TwoPropsAndTwoCamerasKeepEverySetting) {
  FileScene s;
  testsupport::WriteBytes(s.folder.Path() + "/lamp quad \xc3\xa9.obj",
                          testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj"));
  std::string text = kScene;
  for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, s.folder.Path());
  ASSERT_EQ(s.Read(text), 0);
  const std::vector<std::string> first = Settings(s.scene);
  const std::string saved = s.Save("saved.dv3");
  // Read from the same folder, which the geometry file lies in.
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "again.dv3"), 0);
  const std::vector<std::string> second = Settings(again.scene);
  EXPECT_EQ(first.size(), second.size());
  for (size_t i = 0; i < std::min(first.size(), second.size()); ++i)
    EXPECT_EQ(first[i], second[i]);

  // What the file said, on the first read already.
  DEActor3D* lamp = s.scene.GetActorByInternalName("lamp_brass");
  DEActor3D* vase = s.scene.GetActorByInternalName("vase_blue");
  ASSERT_NE(lamp, nullptr);
  ASSERT_NE(vase, nullptr);
  EXPECT_STREQ(lamp->DefaultGeomName().c_str(), "lamp_short");
  EXPECT_STREQ(vase->DefaultGeomName().c_str(), "vase_round");
  EXPECT_EQ(lamp->NumAltGeoms(), 2);
  EXPECT_EQ(vase->NumAltGeoms(), 1);
  EXPECT_EQ(vase->Parent(), lamp);
  EXPECT_EQ(vase->IKParent(), lamp);
  EXPECT_TRUE(lamp->Geom() && vase->Geom());
  EXPECT_EQ(lamp->RenderAttributes().visibility, 0x5u);
  EXPECT_EQ(vase->RenderAttributes().visibility, 0xFu);
  EXPECT_TRUE(lamp->DynamicsLock() && !vase->DynamicsLock());
  EXPECT_EQ(lamp->DisplayStyleValue(), 15);
  EXPECT_EQ(vase->DisplayStyleValue(), 16);
  const DECamera* left = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("CAM_LEFT"));
  const DECamera* right = dynamic_cast<DECamera*>(s.scene.GetActorByInternalName("CAM_RIGHT"));
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->CameraModel() & 0xF, DECamera::kModelRealLens);
  EXPECT_EQ(right->CameraModel() & 0xF, DECamera::kModelDepth);
}

// Two props, one of whose geometry file is missing when the scene is read
// and saved: the saved scene still names that file and its offset, so once
// the file is back a read of the saved scene gives the prop its mesh again
// where it was; the other prop keeps its own file and offset throughout.
TEST(ActorBlockRoundTrip, PropWhoseGeometryFileIsMissingKeepsItsFileThroughASave) {
  const std::string quad = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj");
  FileScene s;
  const std::string missing = s.folder.Path() + "/away lamp.obj";
  const std::string present = s.folder.Path() + "/desk.obj";
  ASSERT_TRUE(testsupport::WriteBytes(present, quad));
  ASSERT_EQ(s.Read("{\nprop away_lamp\n\t{\n\tstorageOffset 0.5 -0.25 2\n\tobjFileGeom 0 0 " + missing +
                   "\n\tname Away Lamp\n\t}\n"
                   "prop desk\n\t{\n\tstorageOffset -1 0.75 0\n\tobjFileGeom 0 0 " + present +
                   "\n\tname Desk\n\t}\n}\n"),
            0);
  DEActor3D* lamp = s.scene.GetActorByInternalName("away_lamp");
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->Geom(), nullptr);
  const std::string saved = s.Save("saved.dv3");
  EXPECT_NE(saved.find("\tstorageOffset 0.5 -0.25 2\n\tobjFileGeom 0 0 " + missing), std::string::npos) << saved;
  EXPECT_NE(saved.find("\tstorageOffset -1 0.75 0\n\tobjFileGeom 0 0 " + present), std::string::npos) << saved;

  ASSERT_TRUE(testsupport::WriteBytes(missing, quad));
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "again.dv3"), 0);
  for (const char* name : {"away_lamp", "desk"}) {
    DEActor3D* a = again.scene.GetActorByInternalName(name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(a->Geom(), nullptr) << name;
    EXPECT_EQ(a->Geom()->numbVerts, 4) << name;
  }
  EXPECT_STREQ(again.scene.GetActorByInternalName("away_lamp")->StorageExtraName().c_str(), missing.c_str());
  EXPECT_STREQ(again.scene.GetActorByInternalName("desk")->StorageExtraName().c_str(), present.c_str());
  const VERTEX& lampOffset = again.scene.GetActorByInternalName("away_lamp")->GeomOffset();
  const VERTEX& deskOffset = again.scene.GetActorByInternalName("desk")->GeomOffset();
  EXPECT_EQ(Format("%g %g %g", lampOffset.x, lampOffset.y, lampOffset.z), "0.5 -0.25 2");
  EXPECT_EQ(Format("%g %g %g", deskOffset.x, deskOffset.y, deskOffset.z), "-1 0.75 0");
}

// Two props whose OBJ names are relative to the folder of the scene read:
// saved in place the names stay as they were; saved into the folder above,
// they are named from there and read back to the same meshes, though that
// folder holds another "desk.obj"; saved into a folder beside, they keep
// the names as read (a full path there would be refused on reading), so
// the meshes copied along are found.
TEST(ActorBlockRoundTrip, RelativeGeometryNamesFollowTheSceneIntoAnotherFolder) {
  const std::string quad = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj");
  const std::string decoy = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  FileScene s;
  const std::string home = s.folder.Path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/meshes").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::WriteBytes(home + "/desk.obj", quad));
  ASSERT_TRUE(testsupport::WriteBytes(home + "/meshes/wall lamp.obj", quad));
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/desk.obj", decoy));
  ASSERT_EQ(ReadSceneText(s.scene, s.folder,
                          "{\nprop desk\n\t{\n\tobjFileGeom 0 0 desk.obj\n\t}\n"
                          "prop wall_lamp\n\t{\n\tobjFileGeom 0 0 meshes/wall lamp.obj\n\t}\n}\n",
                          "home/scene.dv3"),
            0);
  ASSERT_NE(s.scene.GetActorByInternalName("desk")->Geom(), nullptr);

  std::string error;
  ASSERT_TRUE(DESaveSceneFile(&s.scene, (home + "/again.dv3").c_str(), false, &error)) << error;
  const std::string inPlace = testsupport::ReadBytes(home + "/again.dv3");
  EXPECT_NE(inPlace.find("\tobjFileGeom 0 0 desk.obj"), std::string::npos) << inPlace;
  EXPECT_NE(inPlace.find("\tobjFileGeom 0 0 meshes/wall lamp.obj"), std::string::npos) << inPlace;

  const std::string above = s.Save("above.dv3");
  EXPECT_NE(above.find("\tobjFileGeom 0 0 home/desk.obj"), std::string::npos) << above;
  EXPECT_NE(above.find("\tobjFileGeom 0 0 home/meshes/wall lamp.obj"), std::string::npos) << above;
  {
    FileScene again;
    ASSERT_EQ(ReadSceneText(again.scene, s.folder, above, "above.dv3"), 0);
    for (const char* name : {"desk", "wall_lamp"}) {
      DEActor3D* a = again.scene.GetActorByInternalName(name);
      ASSERT_TRUE(a && a->Geom()) << name;
      EXPECT_EQ(a->Geom()->numbVerts, 4) << name << ": the mesh of the scene read, not the decoy";
    }
  }

  testsupport::TempFolder beside;
  const std::string away = SaveSceneText(s.scene, beside, "away.dv3");
  EXPECT_NE(away.find("\tobjFileGeom 0 0 desk.obj"), std::string::npos) << away;
  EXPECT_NE(away.find("\tobjFileGeom 0 0 meshes/wall lamp.obj"), std::string::npos) << away;
}

}  // namespace

// The names on an actor's geometry lines, each just past the room it had
// (255 or 1,023 characters) and with a file or a group at the cut name: each
// prop takes what its line names, and a save writes every name whole.
TEST(ActorBlockRoundTrip, LongGeometryNamesReadTheirOwnFileAndSaveWhole) {
  FileScene s;
  const std::string quad = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj");
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  // Names cut at 255: a file and a group at the cut name, of four corners.
  const std::string figure = s.folder.Path() + "/" + std::string(200, 'm') + "/" + std::string(100, 'n') + ".obj";
  const std::string group = "shade" + std::string(295, 'x');
  std::filesystem::create_directories(s.folder.Path() + "/" + std::string(200, 'm'));
  ASSERT_TRUE(testsupport::WriteBytes(figure, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\ng " + group + "\nf 1 2 3\ng " +
                                                  group.substr(0, 255) + "\nf 1 2 3 4\n"));
  ASSERT_TRUE(testsupport::WriteBytes(figure.substr(0, 255), quad));
  // Names cut at 1,023: a file of three corners at the cut name.
  std::string deep = s.folder.Path();
  for (char c : {'d', 'e', 'f', 'g', 'h'}) deep += "/" + std::string(200, c);
  std::filesystem::create_directories(deep);
  const std::string desk = deep + "/desk.obj";
  const std::string morphs = deep + "/vase.dmd";
  ASSERT_TRUE(testsupport::WriteBytes(desk, quad));
  ASSERT_TRUE(testsupport::WriteBytes(desk.substr(0, 1023), triangle));

  ASSERT_EQ(s.Read("{\nfigureResFile " + figure + "\n" +
                   "prop desk\n{\n\tobjFileGeom 0 0 " + desk + "\n}\n" +
                   "prop lamp\n{\n\tgeomHandlerGeom 13 " + group + "\n}\n" +
                   "prop shade\n{\n\tgeomGroupFromFile 0 0 " + figure + "\n\t\t" + group + "\n}\n" +
                   "prop vase\n{\n\tmorphDmdFile " + morphs + "\n\talternateGeom vase_tall\n\t{\n\tname Tall Vase\n" +
                   "\tobjFile 3 " + figure + "\n\t}\n}\n}\n"),
            0);
  struct Case {
    const char* prop;
    long corners;  // of the mesh named; the one at the cut name has another count
    std::string storage, extra;
  } cases[] = {
      {"desk", 4, "", desk},
      {"lamp", 3, group, figure},
      {"shade", 3, group, figure},
  };
  for (const Case& c : cases) {
    DEActor3D* a = s.scene.GetActorByInternalName(c.prop);
    ASSERT_NE(a, nullptr) << c.prop;
    if (!a->Geom()) {
      ADD_FAILURE() << c.prop << " has no mesh";
      continue;
    }
    EXPECT_EQ(c.prop == std::string("desk") ? a->Geom()->numbVerts : a->Geom()->numbSets, c.corners) << c.prop;
    if (!c.storage.empty()) {
      EXPECT_STREQ(a->StorageName().c_str(), c.storage.c_str()) << c.prop;
    }
    EXPECT_STREQ(a->StorageExtraName().c_str(), c.extra.c_str()) << c.prop;
  }
  DEActor3D* vase = s.scene.GetActorByInternalName("vase");
  ASSERT_NE(vase, nullptr);
  ASSERT_NE(vase->FindAltGeomByInternalName("vase_tall"), nullptr);
  EXPECT_STREQ(vase->FindAltGeomByInternalName("vase_tall")->objFile, figure.c_str());

  const std::string saved = s.Save("saved.dv3");
  for (const std::string& line :
       {"objFileGeom 0 0 " + desk, "geomHandlerGeom 13 " + group + " ", "geomGroupFromFile 0 0 " + figure + "\n\t\t" +
        group + "\n", "morphDmdFile " + morphs + "\n", "objFile 3 " + figure + "\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line.substr(0, 40);
}
