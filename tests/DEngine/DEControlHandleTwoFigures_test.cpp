// Two figures whose parts share names, a control handle on each one's left
// foot: each handle follows its own figure's foot, also through a save read
// back and saved again, and a deleted figure lets its handle go while the
// other handle keeps its own foot.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DEControlProp.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The two figures' legs with a handle of a name of its own on each left foot.
std::string HandlesText() {
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/ik_legs_two.dv3");
  const size_t end = text.rfind('}');
  const std::string handles =
      "controlHandleProp near grip\n\t{\n\tname Near Grip\n\tactorToControl lFoot:1\n\t}\n"
      "controlHandleProp far grip\n\t{\n\tname Far Grip\n\tactorToControl lFoot:2\n\t}\n";
  return text.substr(0, end) + handles + text.substr(end);
}

DEControlHandleProp* Handle(DEScene& scene, const char* name) {
  return dynamic_cast<DEControlHandleProp*>(scene.GetActorByInternalName(name));
}

DEActor3D* LeftFoot(DEScene& scene, long figure) {
  DEFigure* f = scene.FigureAt(figure);
  if (!f) return nullptr;
  return f->FindBodyPartByInternalName(("lFoot:" + std::to_string(f->FigureNumber())).c_str());
}

void ExpectOwnFeet(DEScene& scene, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(scene.NumFigures(), 2);
  DEControlHandleProp* near = Handle(scene, "near grip");
  DEControlHandleProp* far = Handle(scene, "far grip");
  ASSERT_TRUE(near && far);
  ASSERT_NE(LeftFoot(scene, 0), nullptr);
  ASSERT_NE(LeftFoot(scene, 1), nullptr);
  EXPECT_EQ(near->ActorToControl(), LeftFoot(scene, 0));
  EXPECT_EQ(far->ActorToControl(), LeftFoot(scene, 1));
}

}  // namespace

TEST(ControlHandleTwoFigures, EachHandleFollowsItsOwnFiguresFoot) {
  FileScene first;
  ASSERT_EQ(first.Read(HandlesText()), 0);
  ExpectOwnFeet(first.scene, "as read");
  const std::string saved = first.Save("saved.dv3");
  EXPECT_NE(saved.find("\ncontrolHandleProp near grip\n\t{\n\tactorToControl lFoot:1\n"), std::string::npos);
  EXPECT_NE(saved.find("\ncontrolHandleProp far grip\n\t{\n\tactorToControl lFoot:2\n"), std::string::npos);
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  ExpectOwnFeet(again.scene, "read back");
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");
  // The second figure's foot takes another origin: only its handle moves,
  // as read and as read back.
  for (DEScene* scene : {&first.scene, &again.scene}) {
    DEControlHandleProp* near = Handle(*scene, "near grip");
    DEControlHandleProp* far = Handle(*scene, "far grip");
    near->CalcLocalMat();
    far->CalcLocalMat();
    const float nearBefore[3] = {near->fLocalMat[3][0], near->fLocalMat[3][1], near->fLocalMat[3][2]};
    const float farBefore[3] = {far->fLocalMat[3][0], far->fLocalMat[3][1], far->fLocalMat[3][2]};
    DEActor3D* foot = LeftFoot(*scene, 1);
    const float* o = foot->Origin();
    foot->SetOrigin(o[0] + 0.5f, o[1] - 0.25f, o[2] + 2.0f);
    near->CalcLocalMat();
    far->CalcLocalMat();
    for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(near->fLocalMat[3][axis], nearBefore[axis]) << axis;
    EXPECT_FLOAT_EQ(far->fLocalMat[3][0] - farBefore[0], 0.5f);
    EXPECT_FLOAT_EQ(far->fLocalMat[3][1] - farBefore[1], -0.25f);
    EXPECT_FLOAT_EQ(far->fLocalMat[3][2] - farBefore[2], 2.0f);
  }
}

TEST(ControlHandleTwoFigures, ADeletedFigureLetsOnlyItsOwnHandleGo) {
  for (long doomed : {0L, 1L}) {
    SCOPED_TRACE(doomed);
    FileScene s;
    ASSERT_EQ(s.Read(HandlesText()), 0);
    DEActor3D* other = LeftFoot(s.scene, 1 - doomed);
    s.scene.SelectFigure(s.scene.FigureAt(doomed), false);
    gSelectedActor = LeftFoot(s.scene, doomed);
    s.scene.DeleteFigure(0, 0, 0);
    gSelectedActor = nullptr;
    ASSERT_EQ(s.scene.NumFigures(), 1);
    DEControlHandleProp* lost = Handle(s.scene, doomed == 0 ? "near grip" : "far grip");
    DEControlHandleProp* kept = Handle(s.scene, doomed == 0 ? "far grip" : "near grip");
    ASSERT_TRUE(lost && kept);
    EXPECT_EQ(lost->ActorToControl(), nullptr);
    EXPECT_EQ(kept->ActorToControl(), other);
    const std::string saved = s.Save("after.dv3");
    EXPECT_EQ(saved.find(doomed == 0 ? "actorToControl lFoot:1" : "actorToControl lFoot:2"), std::string::npos);
    EXPECT_NE(saved.find(doomed == 0 ? "actorToControl lFoot:2" : "actorToControl lFoot:1"), std::string::npos);
  }
}
