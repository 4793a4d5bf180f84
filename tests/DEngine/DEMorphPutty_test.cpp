// The morph putty block of an actor: pins and left-out groups and targets,
// read and written back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BFile.h"
#include "BPropertyRegistery.h"
#include "BSimpleTreeNode.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEMorphPuttyProperty.h"
#include "DEParmHierarchy.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Reads a prop with a putty block from text and writes the block back, so that a test can compare
// the two. Read builds a scene file in the temporary folder and returns the actor; Written runs
// the property's Write into a file and returns its text. While a fixture lives, the global
// geometry handler points at its own handler, and the destructor puts the earlier one back.
// Fixtures may therefore nest, as long as the inner one goes first.
struct PuttyScene {
  PuttyScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~PuttyScene() {
    // The scene is destroyed while this fixture's handler is still installed; only then does the
    // global go back to the earlier handler.
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  // A prop with the morph targets Smile and Frown (grouped under Face) and
  // the given putty block text.
  DEActor3D* Read(const std::string& putty) {
    testsupport::WriteBytes(folder.Path() + "/quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    // One delta moves vertex 0 by 1 in z. "indexes 1" matches the single "d" line and "numbDeltas
    // 4" the quad's four vertices.
    const std::string target = "\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\t}\n\t\t\tindexes 1\n\t\t\tnumbDeltas 4\n"
                               "\t\t\tdeltas\n\t\t\t\t{\n\t\t\t\td 0 0 0 1\n\t\t\t\t}\n\t\t\t}\n";
    // The prop is given twice: first with its geometry, then with channels and putty. The putty
    // text follows the channels, so the targets it names have already been read.
    const std::string text = "{\nprop p\n\t{\n\tobjFileGeom 0 0 " + folder.Path() +
                             "/quad.obj\n\t}\nprop p\n\t{\n\tchannels\n\t\t{\n\t\ttargetGeom Smile\n" + target +
                             "\t\ttargetGeom Frown\n" + target + "\t\t}\n" + putty + "\t}\n}\n";
    const std::string path = folder.Path() + "/putty.dv3";
    testsupport::WriteBytes(path, text);
    // Expected rather than asserted, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. Callers assert the returned actor instead.
    EXPECT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    return scene.GetActorByInternalName("p");
  }
  std::string Written(DEActor3D* actor) {
    const std::string path = folder.Path() + "/block.txt";
    {
      // The inner scope closes and releases the file before it is read back below, so no buffered
      // text is missing.
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
      DEMorphPuttyProperty* p = DEMorphPutty(actor);
      EXPECT_NE(p, nullptr);
      if (p) p->Write(out.get(), actor);
      out->Close();
    }
    return testsupport::ReadBytes(path);
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  // Must stay declared before the reference below, which is bound to *owned; members are
  // initialised in order of declaration.
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  testsupport::TempFolder folder;
};

}  // namespace

TEST(MorphPutty, PinsAndAnInactiveTargetRoundTrip) {
  PuttyScene s;
  DEActor3D* a = s.Read("\tmorphPutty \n\t\t{\n\t\tpin\t12\n\t\tpin\t57\n\t\tinactiveTarget\tSmile\n\t\t}\n");
  ASSERT_NE(a, nullptr);
  DEMorphPuttyProperty* p = DEMorphPutty(a);
  ASSERT_NE(p, nullptr);
  // Two pins give a count of 3, because entry 0 is a placeholder. Real pins start at index 1.
  ASSERT_EQ(p->fPins.GetCount(), 3);
  EXPECT_EQ(p->fPins[1].vertex, 12);
  EXPECT_EQ(p->fPins[2].vertex, 57);
  EXPECT_TRUE(p->fPins[2].enabled);
  // The written form is fixed: a space after the keyword, tabs between the fields, and the pins
  // before the left-out names.
  const std::string expected = "\tmorphPutty \n\t\t{\n\t\tpin\t12\n\t\tpin\t57\n\t\tinactiveTarget\tSmile\n\t\t}\n";
  EXPECT_EQ(s.Written(a), expected);
  // The mark survives a rebuilt tree, and whole scenes carry the block.
  a->BuildMorphParmHierarchy();
  EXPECT_EQ(s.Written(a), expected);
  const std::string path = s.folder.Path() + "/saved.dv3";
  std::string error;
  ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  const std::string saved = testsupport::ReadBytes(path);
  EXPECT_NE(saved.find(expected), std::string::npos);
  // The second fixture stays inside the lifetime of the first. It is destroyed first and hands the
  // geometry handler back to it.
  PuttyScene t;
  ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* b = t.scene.GetActorByInternalName("p");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(t.Written(b), expected);
}

TEST(MorphPutty, ReadingCases) {
  // Each block is read and then compared with its written form, which can differ in spacing,
  // quotes and keyword. Repeated and negative pins are kept as given: 3, 3, -4. Entries that
  // cannot be used vanish, but the block itself is still written.
  struct Case {
    const char* block;
    const char* written;
  } cases[] = {
      // Two blocks: one placeholder, all pins in reading order.
      {"\tmorphPutty\n\t\t{\n\t\tpin 3\n\t\t}\n\tmorphPutty\n\t\t{\n\t\tpin 3\n\t\tpin -4\n\t\t}\n",
       "\tmorphPutty \n\t\t{\n\t\tpin\t3\n\t\tpin\t3\n\t\tpin\t-4\n\t\t}\n"},
      // A quoted name, and a group keyword naming a target.
      {"\tmorphPutty\n\t\t{\n\t\tinactiveGroup \"Frown\"\n\t\t}\n",
       "\tmorphPutty \n\t\t{\n\t\tinactiveTarget\tFrown\n\t\t}\n"},
      // A pin without a number, a name that matches nothing.
      {"\tmorphPutty\n\t\t{\n\t\tpin x\n\t\tinactiveTarget Nobody\n\t\t}\n", "\tmorphPutty \n\t\t{\n\t\t}\n"},
      // The root group left out.
      {"\tmorphPutty\n\t\t{\n\t\tinactiveGroup MorphRoot\n\t\t}\n",
       "\tmorphPutty \n\t\t{\n\t\tinactiveGroup\tMorphRoot\n\t\t}\n"},
  };
  for (const Case& c : cases) {
    PuttyScene s;
    DEActor3D* a = s.Read(c.block);
    ASSERT_NE(a, nullptr) << c.block;
    EXPECT_EQ(s.Written(a), c.written) << c.block;
  }
  // No putty block: no property and nothing written.
  PuttyScene s;
  DEActor3D* a = s.Read("");
  ASSERT_NE(a, nullptr);
  // Written is not used here, since it expects the property to exist.
  EXPECT_EQ(DEMorphPutty(a), nullptr);
  DEMorphPuttyProperty lone;
  // The null file makes this a check that Write reaches no output for an actor without a putty
  // block.
  lone.Write(nullptr, a);
  // A block outside an actor is skipped whole.
  PuttyScene t;
  const std::string path = t.folder.Path() + "/top.dv3";
  testsupport::WriteBytes(path, "{\nmorphPutty\n{\npin 1\n}\n}\n");
  // The result 0 shows that the stray block is no error and that its "pin" line is not taken for a
  // scene keyword.
  EXPECT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
}

TEST(MorphPutty, FindNodeByNameVisitsParentsFirst) {
  BSimpleTreeNode root(nullptr);
  root.SetName("MorphRoot");
  BSimpleTreeNode* a = new BSimpleTreeNode(&root);
  a->SetName("A");
  BSimpleTreeNode* inner = new BSimpleTreeNode(a);
  inner->SetName("B");
  BSimpleTreeNode* b = new BSimpleTreeNode(&root);
  b->SetName("B");
  // Both nodes named "B" match. The search goes down through A before it reaches the root's second
  // child, so it returns the inner one; a search level by level would return b.
  EXPECT_EQ(ParmHierFindNodeByName(&root, "B"), inner);
  // Names are compared with case. The next two checks cover a null root, which finds nothing, and
  // the root itself, which can be a match.
  EXPECT_EQ(ParmHierFindNodeByName(&root, "b"), nullptr);
  EXPECT_EQ(ParmHierFindNodeByName(nullptr, "B"), nullptr);
  EXPECT_EQ(ParmHierFindNodeByName(&root, "MorphRoot"), &root);
}

// Two props with morph targets of the same names, each with a putty block
// of its own: each writes back its own pins and its own left-out target,
// through a saved scene read again, and the second save is the first.
TEST(MorphPutty, TwoPropsKeepTheirOwnBlocksThroughASavedScene) {
  PuttyScene s;
  testsupport::WriteBytes(s.folder.Path() + "/quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  const std::string target = "\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0\n\t\t\t\t}\n\t\t\tindexes 1\n\t\t\tnumbDeltas 4\n"
                             "\t\t\tdeltas\n\t\t\t\t{\n\t\t\t\td 0 0 0 1\n\t\t\t\t}\n\t\t\t}\n";
  const struct {
    const char* name;
    const char* putty;
    // Pins 2 and 0 are deliberately out of order, so sorting them on the way would show. The two
    // props leave out different targets, so a block that reached the wrong prop would show as
    // well.
    const char* written;
  } props[] = {{"Brow", "\tmorphPutty\n\t\t{\n\t\tpin 2\n\t\tpin 0\n\t\tinactiveTarget Smile\n\t\t}\n",
                "\tmorphPutty \n\t\t{\n\t\tpin\t2\n\t\tpin\t0\n\t\tinactiveTarget\tSmile\n\t\t}\n"},
               {"Jaw", "\tmorphPutty\n\t\t{\n\t\tpin 3\n\t\tinactiveTarget Frown\n\t\t}\n",
                "\tmorphPutty \n\t\t{\n\t\tpin\t3\n\t\tinactiveTarget\tFrown\n\t\t}\n"}};
  std::string text = "{\n";
  // Both props get their geometry before either gets channels, so the second loop goes back to a
  // prop that is no longer the last one read.
  for (const auto& p : props)
    text += std::string("prop ") + p.name + "\n\t{\n\tobjFileGeom 0 0 " + s.folder.Path() + "/quad.obj\n\t}\n";
  for (const auto& p : props)
    text += std::string("prop ") + p.name + "\n\t{\n\tchannels\n\t\t{\n\t\ttargetGeom Smile\n" + target +
            "\t\ttargetGeom Frown\n" + target + "\t\t}\n" + p.putty + "\t}\n";
  text += "}\n";
  const std::string path = s.folder.Path() + "/two.dv3";
  testsupport::WriteBytes(path, text);
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  // Checked before saving, so that a later mismatch points to the save or the second read and not
  // to the first read.
  for (const auto& p : props) {
    DEActor3D* a = s.scene.GetActorByInternalName(p.name);
    ASSERT_NE(a, nullptr) << p.name;
    EXPECT_EQ(s.Written(a), p.written) << p.name;
  }
  std::string error;
  const std::string first = s.folder.Path() + "/first.dv3";
  ASSERT_TRUE(DESaveSceneFile(&s.scene, first.c_str(), false, &error)) << error;
  PuttyScene t;
  ASSERT_EQ(t.scene.ReadScript(first.c_str(), 0, nullptr, 0, 0, 1), 0);
  for (const auto& p : props) {
    DEActor3D* a = t.scene.GetActorByInternalName(p.name);
    ASSERT_NE(a, nullptr) << p.name;
    EXPECT_EQ(t.Written(a), p.written) << p.name << " read back";
    ASSERT_NE(a->Geom(), nullptr);
    EXPECT_EQ(a->Geom()->numbVerts, 4) << p.name;
  }
  const std::string second = t.folder.Path() + "/second.dv3";
  ASSERT_TRUE(DESaveSceneFile(&t.scene, second.c_str(), false, &error)) << error;
  // The whole files are compared byte for byte, so anything that changes in reading and saving
  // again fails here, not only the putty blocks.
  EXPECT_EQ(testsupport::ReadBytes(second), testsupport::ReadBytes(first));
}
