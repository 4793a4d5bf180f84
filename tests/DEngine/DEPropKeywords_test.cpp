// Actor-block keywords of base, deformer and zone props and of morph
// editing: read into the classes that use them and written back.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEDeformerProp.h"
#include "DEMorphCreationModeData.h"
#include "DEParm.h"
#include "FileScene.h"

namespace {

// The link is made only when the named actor is a deformer: "mag" resolves, while "box" names a
// plain prop and "nobody" names no actor, and both of these leave the pointer null without failing
// the read.
TEST(PropKeywords, BasePropNamesItsDeformerProp) {
  struct Case {
    const char* named;  // the "deformerProp" line's actor
    bool linked;
  } cases[] = {{"mag", true}, {"box", false}, {"nobody", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nmagnetDeformerProp mag\n{\n}\nprop box\n{\n}\nbaseProp plate\n{\ndeformerProp ") +
                     c.named + "\nhidden 1\n}\n}\n"),
              0);
    auto* plate = dynamic_cast<DEBaseProp*>(s.scene.GetActorByInternalName("plate"));
    ASSERT_NE(plate, nullptr);
    // The hidden line comes after the deformerProp line, so the flag shows that the block is read
    // on even when the name before it was not accepted.
    EXPECT_TRUE(plate->Flags() & DEActor3D::kFlagHidden);
    EXPECT_EQ(plate->DeformerProp(), c.linked ? s.scene.GetActorByInternalName("mag") : nullptr);
    if (!c.linked) continue;
    // The base writes the link and reads it back.
    const std::string text = s.Save("out.dv3");
    EXPECT_NE(text.find("\tdeformerProp mag\n"), std::string::npos) << text;
    FileScene back;
    ASSERT_EQ(back.Read(text), 0);
    auto* again = dynamic_cast<DEBaseProp*>(back.scene.GetActorByInternalName("plate"));
    ASSERT_NE(again, nullptr);
    // The link is compared with the second scene's own "mag"; both scenes are alive here, so a
    // pointer into the first one would not match.
    EXPECT_EQ(again->DeformerProp(), back.scene.GetActorByInternalName("mag"));
  }
}

// The line takes effect only for a channel the actor has: "smile" is declared in the channels
// block above it, "frown" is not, so it leaves no entry and nothing to write.
TEST(PropKeywords, MorphEditingChannelIsKeptPerActorAndWritten) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {{"morphEditingParm smile\n", true}, {"morphEditingParm frown\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nprop face\n{\nchannels\n{\nvalueParm smile\n{\n}\n}\n") + c.line + "}\n}\n"), 0);
    DEActor3D* face = s.scene.GetActorByInternalName("face");
    ASSERT_NE(face, nullptr);
    DEParm* channel = nullptr;
    // The map is a static member of DEScene, shared by the scenes of the process and looked up by
    // actor pointer.
    EXPECT_EQ(DEScene::smMorphCreationModeData.GetObjParmMapEntry(face, &channel), c.kept);
    if (!c.kept) {
      EXPECT_EQ(s.Save("out.dv3").find("morphEditingParm"), std::string::npos);
      continue;
    }
    EXPECT_EQ(channel, face->FindParmByInternalName("smile"));
    const std::string text = s.Save("out.dv3");
    EXPECT_NE(text.find("\tmorphEditingParm smile\n"), std::string::npos) << text;
    FileScene back;
    ASSERT_EQ(back.Read(text), 0);
    DEActor3D* again = back.scene.GetActorByInternalName("face");
    ASSERT_NE(again, nullptr);
    DEParm* read = nullptr;
    // The first scene still exists, so its face has another address and its entry cannot answer
    // for the face just read.
    ASSERT_TRUE(DEScene::smMorphCreationModeData.GetObjParmMapEntry(again, &read));
    EXPECT_EQ(read, again->FindParmByInternalName("smile"));
  }
}

TEST(PropKeywords, MorphEditingEntryGoesWithItsChannelAndActor) {
  FileScene s;
  ASSERT_EQ(s.Read("{\nprop face\n{\nchannels\n{\nvalueParm smile\n{\n}\n}\nmorphEditingParm smile\n}\n}\n"), 0);
  DEActor3D* face = s.scene.GetActorByInternalName("face");
  ASSERT_NE(face, nullptr);
  DEParm* smile = face->FindParmByInternalName("smile");
  ASSERT_NE(smile, nullptr);
  face->DeleteParm(smile, true);
  // Passing null for the channel asks only whether an entry exists; the actor itself is still in
  // the scene.
  EXPECT_FALSE(DEScene::smMorphCreationModeData.GetObjParmMapEntry(face, nullptr)) << "a deleted channel is not named";
  EXPECT_EQ(s.Save("out.dv3").find("morphEditingParm"), std::string::npos);
}

TEST(PropKeywords, BuildSphereRebuildsEveryPropThatMakesItsMesh) {
  // Deformer props place their end point when they build their mesh.
  struct Case {
    const char* keyword;
    float endY;
  } cases[] = {{"magnetDeformerProp", 0.9f}, {"waveDeformerProp", 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    FileScene s;
    // The endPoint line comes first with a y of 5, which neither case expects, so the check fails
    // if buildSphere leaves the end point as read.
    ASSERT_EQ(s.Read(std::string("{\n") + c.keyword + " d\n{\nendPoint 0 5 0\nbuildSphere\n}\n}\n"), 0);
    DEActor3D* d = s.scene.GetActorByInternalName("d");
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(d->EndPoint()[1], c.endY);
  }
}

}  // namespace
