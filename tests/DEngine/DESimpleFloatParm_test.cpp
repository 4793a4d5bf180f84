// The simple float channel: its block, its sub-type line and its lookup.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelFactory.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESimpleFloatParm.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The members are initialised in the order they are declared, so the scene exists before the prop
// that is given its address.
struct SimpleScene {
  SimpleScene() : scene(nullptr, DEScene::NewMovie, nullptr), prop(new DEActor3D(DESceneObject::kProp, &scene, nullptr)) {
    prop->SetInternalName("box", false, false);
    scene.AddActorToEnd(prop, false, false);
  }
  // gIOFlags is global, so it is put back here, which also covers a test that returns early from
  // an ASSERT. Otherwise one test's filter would carry over to the next.
  ~SimpleScene() { gIOFlags = 0x21; }
  DESimpleFloatParm* Add(const char* name, int subType) {
    auto* p = static_cast<DESimpleFloatParm*>(DEMakeChannel(151, prop, name, 103, 0.5f, 0.01f, 0));
    p->SetSubType(subType);
    prop->AddParm(p, true);
    return p;
  }
  // DoSave applies the filters of a whole write, while WriteParmBlock is called directly for a
  // pose write. An empty string means the channel wrote nothing.
  std::string Write(DEParm* p, bool whole) {
    const std::string path = folder.Path() + "/out.txt";
    {
      // The inner scope closes and destroys the file before it is read back. The same path is
      // opened anew on each call.
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
      if (whole)
        p->DoSave(out.get());
      else
        static_cast<DESimpleFloatParm*>(p)->WriteParmBlock(out.get());
      out->Close();
    }
    return testsupport::ReadBytes(path);
  }
  testsupport::TempFolder folder;
  DEScene scene;
  DEActor3D* prop;
};

TEST(SimpleFloat, BlockWithAndWithoutSubType) {
  SimpleScene s;
  gIOFlags = 0x21;
  DESimpleFloatParm* range = s.Add("range", 2);
  DESimpleFloatParm* plain = s.Add("plain", 0);
  const std::string withType = s.Write(range, true);
  // rfind at position 0 is a prefix test: the block has to start the output.
  EXPECT_EQ(withType.rfind("\t\tsimpleFloat range\n\t\t\t{\n", 0), 0u);
  EXPECT_NE(withType.find("\t\t\tsubType\tDistRange\n\t\t\t}\n"), std::string::npos);
  const std::string without = s.Write(plain, true);
  EXPECT_EQ(without.find("subType"), std::string::npos);
  EXPECT_NE(without.find("\t\t\tname plain\n"), std::string::npos);
  // The lookup goes by sub-type, not by name, and gives null when no channel has it.
  EXPECT_EQ(s.prop->FindSimpleParmByType(2), range);
  EXPECT_EQ(s.prop->FindSimpleParmByType(5), nullptr);
}

TEST(SimpleFloat, WriteFilters) {
  SimpleScene s;
  DESimpleFloatParm* p = s.Add("spread", 1);
  gIOFlags = 0x4;
  EXPECT_EQ(s.Write(p, true), "");
  gIOFlags = 0x21 | kIOSelectedOnly;
  EXPECT_EQ(s.Write(p, true), "");
  // Under kIOSelectedOnly the same call changes from no output to a block once the channel is
  // selected.
  p->SetInSelection(true);
  EXPECT_NE(s.Write(p, true), "");

  // A pose write with props in full: a prop of a figure writes its block,
  // a scene prop nothing.
  gIOFlags = 0x4 | 0x1000;
  EXPECT_EQ(s.Write(p, false), "");
  s.scene.NewFigure();
  s.prop->SetFigure(s.scene.CurrentFigure());
  EXPECT_NE(s.Write(p, false).find("subType\tSpreadAngle"), std::string::npos);
  // The figure was set on the prop by hand, without appending the prop to it, so the link is
  // undone before the scene is destroyed.
  s.prop->SetFigure(nullptr);
}

TEST(SimpleFloat, SubTypeReadsBackFromTheChannelsBlock) {
  SimpleScene s;
  gIOFlags = 0x21;
  s.Add("stiff", 5);
  const std::string path = s.folder.Path() + "/scene.dv3";
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    // The channel block is only part of a file, so the enclosing scene and prop braces are written
    // by hand to give ReadScript a complete script.
    out->printf("{\nprop box\n\t{\n");
    DEWriteChannelBlock(out.get(), s.prop);
    out->printf("\t}\n}\n");
    out->Close();
  }
  DEScene other(nullptr, DEScene::NewMovie, nullptr);
  gIOFlags = 0;
  ASSERT_EQ(other.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* box = other.GetActorByInternalName("box");
  ASSERT_NE(box, nullptr);
  // dynamic_cast gives null both when no channel was found and when it is of another class, so one
  // check covers both.
  DESimpleFloatParm* p = dynamic_cast<DESimpleFloatParm*>(box->FindSimpleParmByType(5));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetInternalName(), "stiff");
  EXPECT_EQ(p->SubType(), 5);
}

}  // namespace
