// Actor-block keywords that carry render and scene settings: read from a
// scene text, kept on the actor and written back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDynamicParentsManager.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DESceneWriter.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A scene that records what a read hands to the host: the actor menu and
// the dynamic parents.
class HostScene : public DEScene {
 public:
  HostScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  void AddActorToMenu(const char* name, DEActor3D* actor) override { menu.push_back({name ? name : "", actor}); }
  std::vector<std::pair<std::string, DEActor3D*>> menu;
};

class RecordingParents : public DEDynamicParentsManager {
 public:
  explicit RecordingParents(DEScene* scene) : DEDynamicParentsManager(scene) {}
  void AddDynamicParentActor(DEActor3D* actor) override { added.push_back(actor); }
  std::vector<DEActor3D*> added;
};

struct KeywordScene {
  KeywordScene() : savedMovie(gMovie), owned(new HostScene()), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    universe = AddUniverse(scene);
    delete scene.fDynamicParents;
    parents = new RecordingParents(&scene);
    scene.fDynamicParents = parents;
  }
  ~KeywordScene() {
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
    gMovie = savedMovie;
    gReadingPoseForFigureChange = false;
  }
  int Read(const std::string& text, const char* name = "scene.dv3") { return ReadSceneText(scene, folder, text, name); }
  std::string Save(const char* name) { return SaveSceneText(scene, folder, name); }
  DEActor3D* Actor(const char* name) { return scene.GetActorByInternalName(name); }
  DEGeomHandler* saved;
  DEMovie* savedMovie;
  DEActor3D* universe;
  RecordingParents* parents;
  DEGeomHandler handler;
  std::unique_ptr<HostScene> owned;
  HostScene& scene;
  testsupport::TempFolder folder;
};

std::string PropText(const std::string& lines) { return "{\nprop box\n{\n" + lines + "}\n}\n"; }

TEST(ActorBlockKeywords, RenderAndSceneSettingsAreReadAndWrittenBack) {
  struct Case {
    const char* line;
    int renderLevels;
    int backface;
    bool collision;
    bool dynamicParent;
    const char* written;  // the line the writer gives back, or null
  } cases[] = {
      {"subdivRenderLevels 2\n", 2, 1, false, false, "\tsubdivRenderLevels 2 \n"},
      // A damaged level is not taken: it would multiply the rendered faces.
      {"subdivRenderLevels 40\n", 0, 1, false, false, "\tsubdivRenderLevels 0 \n"},
      {"backfaceBehavior 2\n", 0, 2, false, false, "\tbackfaceBehavior 2 \n"},
      {"collisionDetection 1\n", 0, 1, true, false, "\tcollisionDetection\t\t1\n"},
      {"dynamicParent 1\n", 0, 1, false, true, "\tdynamicParent\t\t1\n"},
      {"dynamicParent 1\ndynamicParent 0\n", 0, 1, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KeywordScene s;
    ASSERT_EQ(s.Read(PropText(c.line)), 0);
    DEActor3D* box = s.Actor("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->SubdivRenderLevel(), c.renderLevels);
    EXPECT_EQ(box->BackfaceBehavior(), c.backface);
    EXPECT_EQ(box->fCollisionDetection != 0, c.collision);
    EXPECT_EQ(box->DynamicParentOn(), c.dynamicParent);
    const std::string text = s.Save("out.dv3");
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }

    // What was written reads back the same.
    KeywordScene back;
    ASSERT_EQ(back.Read(text), 0);
    DEActor3D* again = back.Actor("box");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->SubdivRenderLevel(), c.renderLevels);
    EXPECT_EQ(again->BackfaceBehavior(), c.backface);
    EXPECT_EQ(again->fCollisionDetection != 0, c.collision);
    EXPECT_EQ(again->DynamicParentOn(), c.dynamicParent);
  }
}

// Two props, each with alternate geometries and a default one of its own
// (one named past the 31 characters the name keeps): each keeps its own
// default through a save and a second read, and the saved text says it.
TEST(ActorBlockKeywords, DefaultGeometryNameOfEachActorIsKeptThroughASave) {
  const std::string text =
      "{\nprop lamp\n{\n"
      "alternateGeom lamp_tall\n{\nname Tall Lamp\nobjFile 3 :Runtime:Geometries:tall lamp.obj\n}\n"
      "alternateGeom lamp_short\n{\nname Short Lamp\n}\n"
      "defaultGeomName  lamp_short\n\n"
      "}\nprop vase\n{\n"
      "alternateGeom vase_round\n{\nname Round Vase\n}\n"
      "defaultGeomName  vase_round_with_a_name_longer_than_kept\n\n"
      "}\n}\n";
  struct Case {
    const char* actor;
    const char* defaultName;
    const char* written;
  };
  const Case cases[] = {
      {"lamp", "lamp_short", "defaultGeomName  lamp_short\n"},
      {"vase", "vase_round_with_a_name_longer_t", "defaultGeomName  vase_round_with_a_name_longer_t\n"},
  };
  KeywordScene s;
  ASSERT_EQ(s.Read(text), 0);
  const std::string saved = s.Save("out.dv3");
  KeywordScene back;
  ASSERT_EQ(back.Read(saved), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actor);
    for (KeywordScene* read : {&s, &back}) {
      DEActor3D* a = read->Actor(c.actor);
      ASSERT_NE(a, nullptr);
      EXPECT_STREQ(a->DefaultGeomName().c_str(), c.defaultName);
    }
    EXPECT_NE(saved.find(c.written), std::string::npos) << saved;
  }
  EXPECT_EQ(back.Actor("lamp")->NumAltGeoms(), 2);
  EXPECT_EQ(back.Actor("vase")->NumAltGeoms(), 1);
}

// Two props and a figure's body part, each with render settings of its own
// (every one off on some actor and on on another): each keeps its own
// through a save and a second read, and the saved text says them.
TEST(ActorBlockKeywords, RenderVisibilityOfEachActorIsKeptThroughASave) {
  struct Expect {
    const char* actor;
    uint32_t visibility;
    bool castsShadow, hidden, backfaceCull, smoothPolys;
  } const want[] = {
      {"redCard", 0x1 | 0x4, false, true, false, false},
      {"blueCard", 0x2 | 0x8, true, false, true, true},
      {"forearm:1", 0x1 | 0x2 | 0x8, false, false, false, true},
  };
  auto check = [&](KeywordScene& s, const char* when) {
    for (const Expect& e : want) {
      SCOPED_TRACE(std::string(when) + ", " + e.actor);
      DEActor3D* a = s.Actor(e.actor);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->RenderAttributes().visibility, e.visibility);
      EXPECT_EQ((a->Flags() & DEActor3D::kFlagCastsShadows) != 0, e.castsShadow);
      EXPECT_EQ((a->Flags() & DEActor3D::kFlagHidden) != 0, e.hidden);
      EXPECT_EQ(a->RenderAttributes().backfaceCull != 0, e.backfaceCull);
      EXPECT_EQ(a->RenderAttributes().smoothPolys != 0, e.smoothPolys);
    }
  };
  KeywordScene s;
  ASSERT_EQ(s.Read("{\nprop redCard\n{\nvisibleInReflections 0\nvisibleInCamera 0\ncastsShadow 0\nhidden 1\n"
                   "smoothPolys 0\n}\nprop blueCard\n{\nvisibleInRender 0\nvisibleInIDL 0\nbackfaceCull 1\n}\n"
                   "actor hip:1\n{\n}\nactor forearm:1\n{\nvisibleInIDL 0\ncastsShadow 0\n}\n"
                   "figure\n{\nroot hip:1\naddChild forearm:1\nhip:1\n}\n}\n"),
            0);
  check(s, "as read");
  const std::string text = s.Save("saved.dv3");
  for (const char* line : {"\tvisibleInRender 0\n", "\tvisibleInCamera 0\n", "\tcastsShadow\t\t0\n", "\thidden\t\t1\n",
                           "\tbackfaceCull 1\n", "\tsmoothPolys 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  KeywordScene back;
  ASSERT_EQ(back.Read(text), 0);
  check(back, "saved and read again");
}

TEST(ActorBlockKeywords, DynamicParentRegistersTheActorWhateverTheValue) {
  KeywordScene s;
  ASSERT_EQ(s.Read("{\nprop a\n{\ndynamicParent 1\n}\nprop b\n{\ndynamicParent 0\n}\nprop c\n{\n}\n}\n"), 0);
  EXPECT_EQ(s.parents->added, (std::vector<DEActor3D*>{s.Actor("a"), s.Actor("b")}));
  // Without a manager the setting is still kept.
  delete s.scene.fDynamicParents;
  s.scene.fDynamicParents = nullptr;
  s.parents = nullptr;
  ASSERT_EQ(s.Read("{\nprop d\n{\ndynamicParent 1\n}\n}\n", "more.dv3"), 0);
  ASSERT_NE(s.Actor("d"), nullptr);
  EXPECT_TRUE(s.Actor("d")->DynamicParentOn());
}

TEST(ActorBlockKeywords, AddToMenuHandsTheActorToTheScene) {
  KeywordScene s;
  ASSERT_EQ(s.Read("{\nprop a\n{\nname Lamp\naddToMenu 1\n}\nprop b\n{\naddToMenu 0\n}\n}\n"), 0);
  ASSERT_EQ(s.scene.menu.size(), 1u);
  EXPECT_EQ(s.scene.menu[0].first, "Lamp");
  EXPECT_EQ(s.scene.menu[0].second, s.Actor("a"));
}

TEST(ActorBlockKeywords, ControlPropBlockFindsTheSceneControlPropAgain) {
  KeywordScene s;
  ASSERT_EQ(s.Read("{\ncontrolProp ctrl\n{\n}\n}\n"), 0);
  DEActor3D* ctrl = s.Actor("ctrl");
  ASSERT_NE(ctrl, nullptr);
  const long actors = s.scene.ActorList()->GetCount();
  // A second file (a fresh read, not an update) that names the control
  // prop changes the one the scene has instead of making another.
  ASSERT_EQ(s.Read("{\ncontrolProp ctrl\n{\nhidden 1\n}\n}\n", "again.dv3"), 0);
  EXPECT_EQ(s.scene.ActorList()->GetCount(), actors);
  EXPECT_TRUE(ctrl->Flags() & DEActor3D::kFlagHidden);
  // A plain prop of a name the scene has is still made anew.
  ASSERT_EQ(s.Read("{\nprop box\n{\n}\n}\n", "p1.dv3"), 0);
  ASSERT_EQ(s.Read("{\nprop box\n{\n}\n}\n", "p2.dv3"), 0);
  EXPECT_EQ(s.scene.ActorList()->GetCount(), actors + 2);
}

TEST(ActorBlockKeywords, PoseForAFigureChangeFindsTheFiguresControlProp) {
  for (bool figureChange : {true, false}) {
    SCOPED_TRACE(figureChange);
    KeywordScene s;
    ASSERT_EQ(s.Read("{\nactor hip:1\n{\n}\nactor thigh:1\n{\n}\ncontrolProp ctrl:1\n{\n}\n"
                     "figure\n{\nroot hip:1\naddChild thigh:1\nhip:1\naddChild ctrl:1\nhip:1\n}\n}\n"),
              0);
    DEFigure* figure = s.scene.CurrentFigure();
    ASSERT_NE(figure, nullptr);
    DEActor3D* ctrl = FindActorInChildrenRecursive(figure->RootActor(), "ctrl:1");
    ASSERT_NE(ctrl, nullptr);
    const long actors = s.scene.ActorList()->GetCount();
    gReadingPoseForFigureChange = figureChange;
    ASSERT_EQ(s.Read("{\ncontrolProp ctrl:1\n{\nhidden 1\n}\n}\n", "pose.dv3"), 0);
    gReadingPoseForFigureChange = false;
    EXPECT_EQ((ctrl->Flags() & DEActor3D::kFlagHidden) != 0, figureChange);
    EXPECT_EQ(s.scene.ActorList()->GetCount(), figureChange ? actors : actors + 1);
  }
}

}  // namespace

// A point with a coordinate that is no finite number ("1e400", "-1e39") is
// refused with a warning and the actor keeps the point it had; it had bent
// the figure out of shape and was saved as "inf", which reads back as no
// number. Another prop's finite points read as they always did.
TEST(ActorBlockKeywords, PointsThatAreNoFiniteNumbersAreRefused) {
  KeywordScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nprop box\n{\norigin 0.5 0.25 0.125\norigin 1e400 0 0\nendPoint 1 2 3\nendPoint 0 -1e39 0\n"
                   "orientation 10 20 30\norientation 0 0 1e400\n}\n"
                   "prop crate\n{\norigin 3.4e38 1 2\nendPoint -0.5 0 4\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* box = s.Actor("box");
  DEActor3D* crate = s.Actor("crate");
  ASSERT_TRUE(box && crate);
  VERTEX o;
  box->GetOrigin(&o);
  EXPECT_FLOAT_EQ(o.x, 0.5f);
  EXPECT_FLOAT_EQ(o.z, 0.125f);
  EXPECT_FLOAT_EQ(box->EndPoint()[1], 2.0f);
  for (const char* keyword : {"origin", "endPoint", "orientation"})
    EXPECT_NE(told.find("\"" + std::string(keyword) + "\" has a coordinate that is not a finite number"),
              std::string::npos)
        << keyword << "\n" << told;
  crate->GetOrigin(&o);
  EXPECT_FLOAT_EQ(o.x, 3.4e38f);
  EXPECT_FLOAT_EQ(o.y, 1.0f);
  EXPECT_FLOAT_EQ(crate->EndPoint()[0], -0.5f);
  EXPECT_FLOAT_EQ(crate->EndPoint()[2], 4.0f);
  const std::string text = s.Save("out.dv3");
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

// A crease angle, displacement bound or shading rate that is no finite
// number ("1e400", "-1e39") is refused with a warning and the actor keeps
// the value it had: it was saved as "inf", which reads back as no number.
// Another prop's finite ones read as they always did.
TEST(ActorBlockKeywords, RenderNumbersThatAreNoFiniteNumbersAreRefused) {
  KeywordScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nprop box\n{\ncreaseAngle 45\ncreaseAngle 1e400\ndisplacementBounds 0.5\n"
                   "displacementBounds -1e39\nshadingRate 0.75\nshadingRate 1e39\n}\n"
                   "prop crate\n{\ncreaseAngle 3.4e38\nshadingRate 2\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* box = s.Actor("box");
  DEActor3D* crate = s.Actor("crate");
  ASSERT_TRUE(box && crate);
  EXPECT_FLOAT_EQ(box->CreaseAngle(), 45.0f);
  EXPECT_FLOAT_EQ(box->RenderAttributes().displacementBounds, 0.5f);
  EXPECT_FLOAT_EQ(box->RenderAttributes().shadingRate, 0.75f);
  for (const char* keyword : {"creaseAngle", "displacementBounds", "shadingRate"})
    EXPECT_NE(told.find("\"" + std::string(keyword) + "\""), std::string::npos) << keyword << "\n" << told;
  EXPECT_FLOAT_EQ(crate->CreaseAngle(), 3.4e38f);
  EXPECT_FLOAT_EQ(crate->RenderAttributes().shadingRate, 2.0f);
  const std::string text = s.Save("out.dv3");
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

// A curve prop's control point with a coordinate that is no finite number
// is refused with a warning; it was saved as "inf", which reads back as no
// number. The finite points before and after it are kept in order.
TEST(ActorBlockKeywords, CurvePointsThatAreNoFiniteNumbersAreRefused) {
  KeywordScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\ncurveProp c\n{\nnumControlPts 3\npt 0 0 0\npt 1e39 0 0\npt 0 -1e400 0\npt 1 1 0\n"
                   "pt 2 0.5 0\ncalcCurve\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_NE(told.find("\"pt\""), std::string::npos) << told;
  const std::string text = s.Save("out.dv3");
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_NE(text.find("\tnumControlPts\t\t3\n\tpt\t0.000000 0.000000 0.000000\n\tpt\t1.000000 1.000000 0.000000\n"
                      "\tpt\t2.000000 0.500000 0.000000\n"),
            std::string::npos)
      << text;
}
