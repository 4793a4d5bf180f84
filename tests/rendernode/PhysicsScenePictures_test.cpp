// A scene's physics simulations, rendered by the real programs in both
// engines: a red and a blue card before a grey backdrop, the red one a
// rigid body of one simulation ("Falling"), the blue one a soft body of
// another ("Draping"), with constraints whose transform objects the file
// does not declare, and after them blocks a crafted file may hold (a
// thousand and more simulations of one name, masses that are no number or
// below zero, unknown roles, an item nested deep, constraints under one
// name, an actor the file lacks). Runs are not stepped in this program, and
// what the reader makes for the simulations (transform objects, soft-body
// and strength channels) is not drawn: every frame shows what the scene
// without its physics blocks shows.

#include <gtest/gtest.h>

#include <string>

#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::Prop;
using rendered::Material;

std::string Plain(const char* name, const char* rgb) {
  return Material(name, std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n");
}

std::string Item(const char* actor, const char* type, const char* mass, const std::string& constraints = "") {
  return std::string("\titem\n\t\t{\n\t\tactor   ") + actor + "\n\t\ttype    " + type + "\n\t\tactive  1\n\t\tmass " +
         mass + "\n" + constraints + "\t\t}\n";
}

// A constraint whose transform object the file does not declare: the
// reader makes one, placed by the base transform at (x, y, z), between the
// cards and the camera.
std::string Constraint(const char* id, int type, const char* transform, double x, double y, double z) {
  return std::string("\t\tconstraint ") + id + "\n\t\t\t{\n\t\t\ttype    " + std::to_string(type) +
         "\n\t\t\tname    " + id + "\n\t\t\ttransformActor " + transform +
         "\n\t\t\tbaseTransform\n\t\t\t\t1 0 0 0\n\t\t\t\t0 1 0 0\n\t\t\t\t0 0 1 0\n\t\t\t\t" + std::to_string(x) + " " +
         std::to_string(y) + " " + std::to_string(z) + " 1\n\t\t\t}\n";
}

std::string Physics() {
  std::string s = "physics Falling\n\t{\n\tname Falling\n\tframeRange    0    30\n\tgravity  0 -9.8 0\n" +
                  Item("redCard", "2", "2.5", Constraint("fallAnchor", 1, "fallGhost", -0.6, 0.3, 1)) + "\t}\n";
  s += "physics Draping\n\t{\n\tname Draping\n\tframeRange    0    30\n\tgravity  0 -2 0\n" +
       Item("blueCard", "3", "0.5", Constraint("drapeAnchor", 3, "drapeGhost", 0.6, 0.3, 1)) + "\t}\n";
  // What a crafted file may hold.
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep = "\t\t{\n" + deep + "\t\t}\n";
  s += "physics Odd\n\t{\n\tframeRange 5 2147483647\n\tstepsPerSec -3\n" + Item("redCard", "2", "nan") +
       Item("blueCard", "2", "-4") + Item("redCard", "99", "1") + Item("nowhere", "2", "1") +
       Item("blueCard", "1", "1", Constraint("twin", 1, "twinGhost", 0, 0, 1) + Constraint("twin", 2, "twinGhost", 0, 0, 1)) +
       "\titem\n" + deep + "\t}\n";
  for (int i = 0; i < 1100; ++i) s += "physics Sim_1\n\t{\n\tname Sim_1\n" + Item("redCard", "2", "1") + "\t}\n";
  return s;
}

class PhysicsScenePictures : public ::testing::TestWithParam<rendered::Engine> {
 protected:
  PhysicsScenePictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kCardObj);
  }
  // The cards' scene, with the physics blocks after the actors when asked.
  std::string Text(bool physics) const {
    const std::string props = Backdrop() + Prop("redCard", "card.obj", -0.6, 0.3, Plain("Preview", "0.9 0.1 0.1")) +
                              Prop("blueCard", "card.obj", 0.6, 0.3, Plain("Preview", "0.1 0.2 0.9"));
    std::string scene = cardscene::Scene(props, -20, "rayTraceShadows", GetParam().pathTracer);
    if (physics) scene.insert(scene.find("light SUN"), Physics());
    return scene;
  }
  std::string Render(bool physics, const std::string& name, int frame) {
    folder.WriteFile(name + ".dv3", Text(physics));
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), cardscene::kWidth,
                            cardscene::kHeight, nullptr, frame);
  }
  testsupport::TempFolder folder;
};

TEST_P(PhysicsScenePictures, EveryFrameShowsTheSceneWithoutItsSimulations) {
  rendered::Picture still(Render(false, "still", 1));
  rendered::Picture first(Render(true, "physics", 1));
  rendered::Picture later(Render(true, "physics", 12));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(still.Ok() && first.Ok() && later.Ok());
  // The cards are there to be seen.
  EXPECT_GT(still.Colour(70, 58, 98, 86)[0], still.Colour(70, 58, 98, 86)[2] + 40) << "the red card";
  EXPECT_GT(still.Colour(142, 58, 170, 86)[2], still.Colour(142, 58, 170, 86)[0] + 40) << "the blue card";
  rendered::ExpectSameBlocks(first, still, 0, cardscene::kWidth, 3, "frame 1");
  rendered::ExpectSameBlocks(later, still, 0, cardscene::kWidth, 3, "frame 12");
}

INSTANTIATE_TEST_SUITE_P(Engines, PhysicsScenePictures, ::testing::ValuesIn(rendered::kEngines),
                         [](const ::testing::TestParamInfo<rendered::Engine>& info) { return info.param.name; });

}  // namespace
