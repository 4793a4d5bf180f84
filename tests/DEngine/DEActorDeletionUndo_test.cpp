// Deleting props and lights and undoing it: undo files in the private undo
// folder, positions, children, constraints aiming at the deleted prop and
// deformer helpers come back; the files go with their records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DECamera.h"
#include "DEControlProp.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEngineTestSupport.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DELibraryUndoData.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEMiscParms.h"
#include "DEProp.h"
#include "DEScene.h"
#include "GEOM.h"
#include "TempFolder.h"
#include "DEValueOperation.h"
#include "FileScene.h"
#include "MEMaterial.h"
#include "TestFiles.h"

namespace {

// Deletes props, lights and cameras through undo records, restores them and compares the scene
// with what it was. A record follows a fixed path: Remember writes the actor to a file in the undo
// folder and notes its places and links, DeleteActor removes it, and RestoreDeletedActor reads the
// file and ties the links again. The actor that comes back is a new object, so the tests look it
// up by name after each restore. Most go round at least twice, because a redo deletes the restored
// actor and not the first one. The library tests do the reverse: they load a file, remove what it
// added and load it again.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Reads the three lights of lights.dv3 into the scene, as lights are added.
bool ReadLights(detest::ReadingScene& s) {
  // The read takes its options from this global, so it is set just before the call and changed
  // straight afterwards, whether or not the read succeeded.
  gIOFlags = kIOAddLights;
  const bool read = s.scene.ReadScript((kData + "lights.dv3").c_str(), 0, nullptr, 0, 0, 1) == 0;
  gIOFlags = 0x21;
  return read;
}

// The scene's light of that internal name, or null.
DELight* LightNamed(DEScene& scene, const char* name) {
  // Goes through the scene's lights anew on each call. An undo replaces the lights, so a pointer
  // from an earlier call must not be kept across one.
  for (long i = 0; i < scene.NumLights(); ++i)
    if (strcmp(scene.GetLight(i)->GetInternalName(), name) == 0) return scene.GetLight(i);
  return nullptr;
}

// The user's temporary folder is pointed at a folder of the test.
using PrivateTemp = testsupport::TempFolderAsTmpdir;

// A scene with its globals, undo folder and geometry handler. The order of the members matters:
// temp comes first, so the private folder is in place before the scene is built and is still there
// while the scene is torn down. The globals are installed in the constructor's body, when scene
// and handler exist, and restored in the destructor's body, while both are still alive.
struct DeletionScene {
  DeletionScene() : scene(nullptr, DEScene::NewMovie, nullptr) { universe = globals.Install(scene, handler); }
  ~DeletionScene() { globals.Restore(); }
  // Makes a prop from the quad mesh. The internal name is set as well, since Find goes by it.
  // Without a parent argument the prop keeps the parent that creation gave it; a failed creation
  // returns null.
  DEProp* Quad(const char* name, DEActor3D* parent = nullptr) {
    DEProp* p = dynamic_cast<DEProp*>(
        scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), name));
    if (!p) return nullptr;
    p->SetInternalName(name, false, false);
    if (parent) p->SetParentByActor(parent);
    return p;
  }
  long ScenePos(DEActor3D* a) { return scene.ActorList()->FindIndex(a); }
  DEActor3D* Find(const char* name) { return scene.GetActorByInternalName(name); }

  PrivateTemp temp;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  DEScene scene;
  DEActor3D* universe;
};

std::string UndoFolder() { return UndoCacheDir(); }

// A value operation of the given kind on `owner` that reads `source`.
DEValueOperation* Link(int kind, DEParm* owner, DEParm* source, float strength, const char* name) {
  // Parameter, source, strength and name are all set before the operation is handed to its
  // channel. If the channel refuses it, nobody else holds it, so it is deleted here. Callers see
  // null both for a kind that cannot be made and for a refusal.
  auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(kind, nullptr, nullptr));
  if (!op) return nullptr;
  op->SetParm(owner);
  op->SetOtherParm(source);
  op->SetStrength(strength);
  op->SetInternalName(name);
  if (!owner->AddValueOperation(op, false)) {
    DESceneObjectDeleter(op);
    return nullptr;
  }
  return op;
}

// The directory check comes first because is_empty throws for a path that does not exist. A
// missing folder therefore counts as a failure, not as empty.
bool FolderEmpty(const std::string& dir) {
  return std::filesystem::is_directory(dir) && std::filesystem::is_empty(dir);
}

}  // namespace

TEST(ActorDeletionUndo, FileNamesTypeCodesAndTheUndoFolder) {
  PrivateTemp temp;
  struct Case {
    bool light, compressed;
    const char* extension;
  } cases[] = {{false, true, "prz"}, {false, false, "pr2"}, {true, true, "liz"}, {true, false, "li2"}};
  for (const Case& c : cases) EXPECT_STREQ(DEActorDeletionUndoData::FileExtension(c.light, c.compressed), c.extension);
  EXPECT_EQ(DEActorDeletionUndoData::PropFileType(true), 0x7072325Au);
  EXPECT_EQ(DEActorDeletionUndoData::PropFileType(false), 0x70723254u);

  const std::string dir = UndoFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir, temp.fFolder.Path() + "/dravo-" + std::to_string(geteuid()) + "/undo");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The folder must be open to its owner alone. The mask 07777 keeps the set-id and sticky bits in
  // the comparison, so these have to be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A name that is taken gets a counter.
  int record = 0;
  const std::string first = UndoCacheFilePath(&record, "pr2");
  ASSERT_FALSE(first.empty());
  { std::FILE* f = std::fopen(first.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // The empty file made just above is what makes the name taken: asked again with the same record
  // and extension, the function must step aside to a name ending in -1. That second file is never
  // created, so only the first one is removed.
  const std::string second = UndoCacheFilePath(&record, "pr2");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(second.size() - 6), "-1.pr2");
  std::remove(first.c_str());
}

TEST(ActorDeletionUndo, PropWithChildComesBackAtItsPlacesTwice) {
  DeletionScene s;
  DEProp* first = s.Quad("First");
  DEProp* box = s.Quad("Box");
  DEProp* last = s.Quad("Last");
  ASSERT_TRUE(first && box && last);
  DEProp* lid = s.Quad("Lid", box);
  ASSERT_NE(lid, nullptr);
  // Box is the second child of the universe and the third actor of the scene.
  const long boxChild = s.universe->Children().FindIndex(box);
  const long boxScene = s.ScenePos(box);
  const long lidScene = s.ScenePos(lid);
  // A constraint of another prop aims at the box.
  DEConstraintParm* constraint = last->AddConstraintTarget(box);
  ASSERT_NE(constraint, nullptr);
  // A name of the test's own, which shows that the name comes back and is not made up again for
  // the new channel.
  constraint->SetName("Follow Box");
  // Kept as a string of its own, because the channel goes when the box is deleted and would take
  // its characters along.
  const std::string constraintName = constraint->GetInternalName();
  const std::string undoDir = UndoFolder();
  {
    // The record lives in an inner block, so its destructor has run by the time the folder is
    // checked for leftover files.
    DEActorDeletionUndoData record(box);
    // With true the children are remembered too: the lid gets a record of its own inside the box's
    // record.
    record.Remember(true);
    EXPECT_TRUE(record.FileWritten());
    EXPECT_EQ(record.FilePath().substr(record.FilePath().size() - 4), ".pr2");
    EXPECT_EQ(record.FilePath().rfind(undoDir, 0), 0u);
    ASSERT_EQ(record.ChildRecords().GetCount(), 1);
    EXPECT_EQ(record.ConstraintRecords().GetCount(), 1);

    // In the second round the record must delete the actor it restored in the first. The pointers
    // box and lid are dead after the first deletion, which is why the loop works with names.
    for (int round = 0; round < 2; ++round) {
      record.DeleteActor(true, true);
      EXPECT_EQ(s.Find("Box"), nullptr);
      EXPECT_EQ(s.Find("Lid"), nullptr);
      record.RestoreDeletedActor();
      DEActor3D* again = s.Find("Box");
      DEActor3D* lidAgain = s.Find("Lid");
      ASSERT_NE(again, nullptr) << round;
      ASSERT_NE(lidAgain, nullptr) << round;
      // Two places have to be right: the one among the parent's children, which sets the order in
      // the hierarchy, and the one in the scene's own list of actors.
      EXPECT_EQ(s.universe->Children().FindIndex(again), boxChild) << round;
      EXPECT_EQ(s.ScenePos(again), boxScene) << round;
      EXPECT_EQ(lidAgain->Parent(), again) << round;
      EXPECT_EQ(s.ScenePos(lidAgain), lidScene) << round;
      DEParm* rebuilt = last->FindParmByInternalName(constraintName.c_str());
      ASSERT_NE(rebuilt, nullptr) << round;
      // The type is checked before the static_cast below, which would not notice a channel of
      // another kind.
      ASSERT_TRUE(rebuilt->IsA(159));
      EXPECT_EQ(static_cast<DEConstraintParm*>(rebuilt)->TargetActor(), again);
      EXPECT_STREQ(rebuilt->GetName(), "Follow Box");
    }
  }
  EXPECT_TRUE(FolderEmpty(undoDir)) << "no undo file outlives its record";
}

TEST(ActorDeletionUndo, RestoredPropsKeepHowTheyAreParented) {
  // The undo file keeps every parented prop under its parent; that must not
  // turn a plainly parented prop into a smart one (nor the other way), on
  // the live prop when it is remembered or on the one read back.
  DeletionScene s;
  DEProp* shelf = s.Quad("Shelf");
  DEProp* rack = s.Quad("Rack");
  ASSERT_TRUE(shelf && rack);
  // The jar is parented plainly and the cup as a smart prop, so a restore that forced either state
  // on both would fail one of them. The last prop is given no parent of its own.
  const struct {
    const char* name;
    DEActor3D* parent;
    bool smart;
  } cases[] = {{"Jar", shelf, false}, {"Cup", rack, true}, {"Loose", nullptr, false}};
  for (const auto& c : cases) {
    DEProp* p = s.Quad(c.name, c.parent);
    ASSERT_NE(p, nullptr);
    // Set after the parenting and for the false cases as well, so the starting state does not
    // depend on what parenting does to the mark.
    p->SetSmartProp(c.smart);
    DEActorDeletionUndoData record(p);
    record.Remember(false);
    ASSERT_TRUE(record.FileWritten()) << c.name;
    // Checked on the live prop before anything is deleted: writing the file must not leave a mark
    // behind on it.
    EXPECT_EQ(p->IsSmartProp(), c.smart) << c.name << " as remembered";
    for (int round = 0; round < 2; ++round) {
      record.DeleteActor(true, false);
      record.RestoreDeletedActor();
      auto* again = dynamic_cast<DEProp*>(s.Find(c.name));
      ASSERT_NE(again, nullptr) << c.name;
      EXPECT_EQ(again->IsSmartProp(), c.smart) << c.name << " round " << round;
      if (c.parent) {
        EXPECT_EQ(again->Parent(), c.parent) << c.name;
      }
    }
  }
}

TEST(ActorDeletionUndo, RebuiltConstraintChannelsKeepTheirLimits) {
  // Two props follow the deleted one, each channel with limits of its own;
  // the rebuilt channels get them back, not a new channel's 0 .. 1.
  DeletionScene s;
  DEProp* box = s.Quad("Box");
  DEProp* near = s.Quad("Near");
  DEProp* far = s.Quad("Far");
  ASSERT_TRUE(box && near && far);
  // The two sets of limits differ in every field, so a value that crossed over from one channel to
  // the other would show, and so would a channel left at its defaults.
  const struct {
    DEProp* follower;
    float min, max;
    bool useMin, useMax, force;
  } cases[] = {{near, -2.0f, 3.0f, true, false, false}, {far, 0.25f, 0.75f, false, true, true}};
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    DEConstraintParm* c = cases[i].follower->AddConstraintTarget(box);
    ASSERT_NE(c, nullptr);
    c->SetMinValue(cases[i].min);
    c->SetMaxValue(cases[i].max);
    c->UseMinValue(cases[i].useMin);
    c->UseMaxValue(cases[i].useMax);
    // The bit is cleared explicitly where it is not wanted, so the case holds whatever a new
    // constraint channel starts with.
    c->SetFlags(cases[i].force ? (c->Flags() | kParmForceLimits) : (c->Flags() & ~kParmForceLimits));
    names[i] = c->GetInternalName();
  }
  DEActorDeletionUndoData record(box);
  record.Remember(false);
  // Both followers stay in the scene, so their channels are not in the deleted prop's file. The
  // record has to keep one entry for each.
  ASSERT_EQ(record.ConstraintRecords().GetCount(), 2);
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, false);
    record.RestoreDeletedActor();
    for (int i = 0; i < 2; ++i) {
      DEParm* p = cases[i].follower->FindParmByInternalName(names[i].c_str());
      ASSERT_NE(p, nullptr) << i;
      ASSERT_TRUE(p->IsA(159));
      // The channel must aim at the box now in the scene. The pointer taken before the deletion no
      // longer leads anywhere.
      EXPECT_EQ(static_cast<DEConstraintParm*>(p)->TargetActor(), s.Find("Box"));
      EXPECT_EQ(p->MinValue(), cases[i].min) << i << " round " << round;
      EXPECT_EQ(p->MaxValue(), cases[i].max) << i << " round " << round;
      EXPECT_EQ(p->UsesMin(), cases[i].useMin) << i << " round " << round;
      EXPECT_EQ(p->UsesMax(), cases[i].useMax) << i << " round " << round;
      EXPECT_EQ((p->Flags() & kParmForceLimits) != 0, cases[i].force) << i << " round " << round;
    }
  }
}

TEST(ActorDeletionUndo, OperationsOfTheRestoredPropKeepTheirNames) {
  // The file does not hold the names of a channel's operations; records
  // that find an operation by its name (a dependency edit's undo) must find
  // the restored ones again. Two channels of the deleted prop, one with two
  // operations, read two props that stay.
  DeletionScene s;
  DEProp* dial = s.Quad("Dial");
  DEProp* knob = s.Quad("Knob");
  DEProp* lever = s.Quad("Lever");
  ASSERT_TRUE(dial && knob && lever);
  DEParm* xSrc = knob->FindParmByInternalName("xTran");
  DEParm* ySrc = lever->FindParmByInternalName("yTran");
  DEParm* xOwn = dial->FindParmByInternalName("xTran");
  DEParm* zOwn = dial->FindParmByInternalName("zTran");
  ASSERT_TRUE(xSrc && ySrc && xOwn && zOwn);
  // The channels that read belong to the prop being deleted, and their sources stay. Two
  // operations on xTran make the order matter: the names have to return to the right operation and
  // not just to the right channel.
  ASSERT_NE(Link(169, xOwn, xSrc, 1.0f, "dial x from knob"), nullptr);
  ASSERT_NE(Link(171, xOwn, ySrc, 2.0f, "dial x times lever"), nullptr);
  ASSERT_NE(Link(169, zOwn, ySrc, 0.5f, "dial z from lever"), nullptr);
  DEActorDeletionUndoData record(dial);
  record.Remember(false);
  ASSERT_TRUE(record.FileWritten());
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, false);
    ASSERT_EQ(s.Find("Dial"), nullptr);
    record.RestoreDeletedActor();
    DEActor3D* again = s.Find("Dial");
    ASSERT_NE(again, nullptr) << round;
    const struct {
      const char* channel;
      std::vector<std::string> names;
    } expected[] = {{"xTran", {"dial x from knob", "dial x times lever"}}, {"zTran", {"dial z from lever"}}};
    for (const auto& e : expected) {
      DEParm* p = again->FindParmByInternalName(e.channel);
      ASSERT_NE(p, nullptr);
      BDynamicArray<DEValueOperation*>* ops = p->ValueOperations();
      ASSERT_NE(ops, nullptr) << e.channel;
      // The count is checked before the names, so that the loop below cannot index past the end of
      // the list.
      ASSERT_EQ(ops->GetCount(), static_cast<long>(e.names.size())) << e.channel;
      for (size_t i = 0; i < e.names.size(); ++i)
        EXPECT_STREQ(ops->GetAt(static_cast<int>(i))->GetInternalName(), e.names[i].c_str())
            << e.channel << " round " << round;
    }
  }
}

TEST(ActorDeletionUndo, CompressedOutputWritesAPrzFile) {
  DeletionScene s;
  DEProp* box = s.Quad("Box");
  ASSERT_NE(box, nullptr);
  // The setting is shared by the whole process, so its old value is kept and put back.
  const bool compress = BFile::CompressOutputFiles();
  BFile::SetCompressOutputFiles(true);
  DEActorDeletionUndoData record(box);
  record.Remember(false);
  // Put back right after the file is written. The restore further down therefore reads the .prz
  // file while the setting has its old value again, and must not choose its way of reading by that
  // setting.
  BFile::SetCompressOutputFiles(compress);
  EXPECT_EQ(record.FilePath().substr(record.FilePath().size() - 4), ".prz");
  EXPECT_TRUE(record.FileWritten());
  record.DeleteActor(true, false);
  record.RestoreDeletedActor();
  EXPECT_NE(s.Find("Box"), nullptr);
  // Writing and reading change the options for a while; afterwards the global must be back at the
  // 0 it has in this scene.
  EXPECT_EQ(gIOFlags, 0) << "the I/O options are put back";
  EXPECT_FALSE(gUndoingDelete);
}

TEST(ActorDeletionUndo, MissingSceneActorOrFileNeverCrash) {
  // A record made without an actor has no scene, no file and no name, so each call has to return
  // without doing anything.
  DEActorDeletionUndoData empty;
  empty.Remember(true);
  empty.DeleteActor(true, true);
  empty.RestoreDeletedActor();
  EXPECT_EQ(empty.FindActor(), nullptr);
  EXPECT_EQ(empty.ObjectID(), DESceneObject::kActor);

  DeletionScene s;
  DEProp* box = s.Quad("Box");
  ASSERT_NE(box, nullptr);
  DEActorDeletionUndoData record(box);
  record.Remember(false);
  ASSERT_TRUE(record.FileWritten());
  // The file disappears after it was written without error, so the record still believes in it.
  // The deletion must go through as usual, and the restore has to cope with a read that fails.
  std::remove(record.FilePath().c_str());
  record.DeleteActor(true, false);
  record.RestoreDeletedActor();  // the read fails: nothing comes back
  EXPECT_EQ(s.Find("Box"), nullptr);
}


TEST(ActorDeletionUndo, LightWithShadowCameraComesBack) {
  PrivateTemp temp;
  detest::ReadingScene s;
  ASSERT_TRUE(ReadLights(s));
  // A lambda rather than a pointer: the light is another object after each restore, so every use
  // has to look it up again.
  auto light = [&] { return LightNamed(s.scene, "spotLight"); };
  ASSERT_NE(light(), nullptr);
  ASSERT_NE(light()->DepthCamera(), nullptr);
  const long lights = s.scene.NumLights();
  // The light is remembered with its children, yet its shadow camera gets no child record: it has
  // to come back together with the light from the light's own file.
  DEActorDeletionUndoData record(light());
  record.Remember(true);
  EXPECT_EQ(record.FilePath().substr(record.FilePath().size() - 4), ".li2");
  EXPECT_EQ(record.ChildRecords().GetCount(), 0) << "the shadow camera has no record of its own";
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, true);
    EXPECT_EQ(light(), nullptr);
    record.RestoreDeletedActor();
    ASSERT_NE(light(), nullptr) << round;
    // The total must match as well. A light read back in addition to one that was still there
    // would leave too many.
    EXPECT_EQ(s.scene.NumLights(), lights);
    ASSERT_NE(light()->DepthCamera(), nullptr);
    // A camera that came back but hangs elsewhere would not follow the light, so its parent is
    // compared with the new light.
    EXPECT_EQ(light()->DepthCamera()->Parent(), light());
  }
  // This is the value ReadLights left behind, and the two rounds of deleting and restoring must
  // not have changed it.
  EXPECT_EQ(gIOFlags, 0x21);
}

TEST(ActorDeletionUndo, MagnetDeformerHelpersReturnToTheirPlaces) {
  DeletionScene s;
  DEProp* quad = s.Quad("Quad");
  ASSERT_NE(quad, nullptr);
  char name[] = "Magnet";
  s.scene.AddDeformer(quad, name, DESceneObject::kMagnetDeformerProp, DESceneObject::kSphereZoneProp);
  // AddDeformer leaves the new magnet as the current actor, and the test picks it up from there.
  auto* magnet = dynamic_cast<DEDeformerProp*>(s.scene.ItsCurrentActor());
  ASSERT_NE(magnet, nullptr);
  ASSERT_NE(magnet->Base(), nullptr);
  const std::string magnetName = magnet->GetInternalName();
  DEActorDeletionUndoData record(magnet);
  record.Remember(true);
  ASSERT_TRUE(record.FileWritten());
  // One helper for the base and one for each zone: with a single zone that makes 2.
  EXPECT_EQ(record.DeformerHelpers().fHelpers.GetCount(), 1 + static_cast<long>(magnet->Zones().size()));
  // The first helper is the base. Its place in the scene's list is taken before the deletion and
  // compared with the place of the new base at the end.
  const unsigned long basePlace = record.DeformerHelpers().fHelpers[0].fSceneActor;
  record.DeleteActor(true, true);
  EXPECT_EQ(s.Find(magnetName.c_str()), nullptr);
  record.RestoreDeletedActor();
  auto* again = dynamic_cast<DEDeformerProp*>(s.Find(magnetName.c_str()));
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->Base(), nullptr);
  EXPECT_EQ(static_cast<unsigned long>(s.ScenePos(again->Base())), basePlace);
}

TEST(LibraryActorUndo, AddedPropsAreRemovedAndReadAgain) {
  PrivateTemp temp;
  const std::string path = temp.fFolder.Path() + "/pair.pr2";
  {
    // A scene of its own writes the file and is gone before the next one is built. The file lies
    // in the outer temporary folder, which outlives the folder inside this scene.
    DeletionScene s;
    DEProp* quad = s.Quad("Quad");
    ASSERT_NE(quad, nullptr);
    ASSERT_TRUE(quad->WritePropSet(path.c_str(), nullptr, nullptr, 0x70723254u, false, true, false));
  }
  DeletionScene s;
  DELibraryActorUndoData record(&s.scene, path.c_str());
  // The first call reads the file and notes a tag for each actor that appears. It does this
  // through a creation hook shared by all scene objects, so the hook has to be null again
  // afterwards.
  record.AddActors();
  ASSERT_EQ(record.ActorTags().GetCount(), 1);
  EXPECT_EQ(record.FigureTags().GetCount(), 0);
  EXPECT_STREQ(record.ActorTags()[0].fName.c_str(), "Quad");
  EXPECT_EQ(DESceneObject::msObjectCreatedFunc, nullptr) << "the hook is put back";
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(s.Find("Quad"), nullptr) << round;
    EXPECT_EQ(record.FindActorAdded(0), s.Find("Quad"));
    // Removal goes by the tags, not by pointers. That is why it still works in the second round,
    // on an actor that a later read created.
    record.RemoveAddedActors();
    EXPECT_EQ(s.Find("Quad"), nullptr) << round;
    record.AddActors();  // redo: a plain read that the tags find again
  }
  // The redo reads must find the tags already there and add none, or the list would grow with each
  // round.
  EXPECT_EQ(record.ActorTags().GetCount(), 1);

  // Index checks and a file that cannot be opened.
  record.SetActorNameTag(1, DEActorNameTag());
  // Index 1 lies just past the single tag, so the call above must be ignored and tag 0 must keep
  // its name.
  EXPECT_STREQ(record.ActorTags()[0].fName.c_str(), "Quad");
  DELibraryActorUndoData missing(&s.scene, (temp.fFolder.Path() + "/absent.pr2").c_str());
  EXPECT_EQ(missing.ReadLibraryFile(nullptr), -1);
  missing.AddActors();
  EXPECT_EQ(missing.ActorTags().GetCount(), 0);
  // A record with neither scene nor path takes the same calls: reading reports -1, while adding
  // and removing do nothing.
  DELibraryActorUndoData none;
  EXPECT_EQ(none.ReadLibraryFile(nullptr), -1);
  none.AddActors();
  none.RemoveAddedActors();
}

TEST(LibraryLightUndo, LoadIsUndoneAndRedoneAtItsFrame) {
  PrivateTemp temp;
  const std::string studio = temp.fFolder.Path() + "/studio.li2";
  {
    detest::ReadingScene s;
    // The source scene is read with the lights option and then written out as a light set. The
    // second scene, further down, starts without these lights.
    gIOFlags = kIOAddLights;
    ASSERT_EQ(s.scene.ReadScript((kData + "lights.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
    ASSERT_TRUE(WriteLightSet(&s.scene, studio.c_str(), nullptr, false, true, true, true));
  }
  // A set saved without animation counts as one frame; a file that cannot be opened counts as
  // none.
  EXPECT_EQ(GetDravoFileFrameCount(studio.c_str()), 1);
  EXPECT_EQ(GetDravoFileFrameCount((temp.fFolder.Path() + "/absent.li2").c_str()), 0);

  detest::ReadingScene s;
  s.scene.fMovie->SetNumbFrames(30);
  const long before = s.scene.NumLights();
  const std::string undoDir = UndoCacheDir();
  {
    // The record holds frame 12 and a file of one frame, so it does not count as animated. The
    // inner block ends its life before the folder is checked.
    DELibraryLightUndoData record(&s.scene, 12.0f, studio.c_str(), 1);
    EXPECT_FALSE(record.Animated());
    record.AddActors();
    EXPECT_EQ(record.RememberedFile().substr(record.RememberedFile().size() - 4), ".li2");
    EXPECT_EQ(s.scene.NumLights(), 4);
    for (int round = 0; round < 2; ++round) {
      // The movie is moved to frame 3 on purpose before each undo and each redo. Only then does
      // arriving at 12 prove that the record went to its own frame.
      s.scene.fMovie->SetCurrentFrame(3, false, false, true);
      record.RemoveAddedActors();
      EXPECT_EQ(s.scene.NumLights(), before) << round;
      EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 12.0f);
      s.scene.fMovie->SetCurrentFrame(3, false, false, true);
      record.AddActors();
      EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 12.0f) << "redo loads at the record's frame";
      EXPECT_EQ(s.scene.NumLights(), 4) << round;
    }
    // Loading the one-frame set must not change the length of the movie.
    EXPECT_EQ(s.scene.fMovie->GetNumbFrames(), 30);
  }
  EXPECT_TRUE(FolderEmpty(undoDir));

  // A camera record with neither scene nor path must survive the same calls. Its suffix is checked
  // with compression on, and the shared setting is put back afterwards.
  DELibraryCameraUndoData cameras(nullptr, 0.0f, nullptr);
  EXPECT_EQ(cameras.ReadLibraryFile(nullptr), -1);
  cameras.AddActors();
  cameras.RemoveAddedActors();
  const bool compress = BFile::CompressOutputFiles();
  BFile::SetCompressOutputFiles(true);
  EXPECT_STREQ(cameras.FileSuffix(), "caz");
  BFile::SetCompressOutputFiles(compress);
}

// Channels of props that stay read channels of the deleted prop and of its
// child: the deletion takes those operations along, and the undo gives them
// back, bound to the channels that came back, in their places, with their
// strengths and keys.
TEST(ActorDeletionUndo, OperationsReadingTheDeletedPropComeBackTwice) {
  DeletionScene s;
  DEProp* stay = s.Quad("Stay");
  DEProp* dial = s.Quad("Dial");
  DEProp* box = s.Quad("Box");
  ASSERT_TRUE(stay && dial && box);
  DEProp* lid = s.Quad("Lid", box);
  ASSERT_NE(lid, nullptr);
  DEParm* x = dial->FindParmByInternalName("xTran");
  DEParm* y = dial->FindParmByInternalName("yTran");
  ASSERT_TRUE(x && y);
  // The channel y reads first a prop that stays and then the box. After the deletion only fromStay
  // is left, and the undo has to put fromBox back behind it in second place.
  ASSERT_NE(Link(174, y, stay->FindParmByInternalName("zTran"), 0.5f, "fromStay"), nullptr);
  ASSERT_NE(Link(174, y, box->FindParmByInternalName("yTran"), 2.0f, "fromBox"), nullptr);
  // The source here is a channel of the child, not of the deleted prop itself. The operation
  // carries two keys, so that more than its strength has to come back.
  auto* curve = static_cast<DEValueOpKey*>(Link(175, x, lid->FindParmByInternalName("zTran"), 1.0f, "fromLid"));
  ASSERT_NE(curve, nullptr);
  curve->AddKey(0.0f, 0.0f);
  curve->AddKey(1.0f, 5.0f);
  curve->UpdateKeys();
  // The lid reads the box: its own file holds that one.
  ASSERT_NE(Link(174, lid->FindParmByInternalName("xTran"), box->FindParmByInternalName("xTran"), 3.0f, "lidFromBox"),
            nullptr);

  DEActorDeletionUndoData record(box);
  record.Remember(true);
  ASSERT_TRUE(record.FileWritten());
  // The two are fromBox and fromLid. The operation fromStay is untouched because its source stays,
  // and lidFromBox goes with its owner, so the lid's file has to hold it.
  EXPECT_EQ(record.ReadingValueOps().Count(), 2) << "the operations of the props that stay";
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, true);
    ASSERT_EQ(s.Find("Box"), nullptr);
    EXPECT_EQ(y->NumValueOperations(), 1) << "an operation never outlives its source";
    EXPECT_EQ(x->NumValueOperations(), 0);
    record.RestoreDeletedActor();
    DEActor3D* boxAgain = s.Find("Box");
    DEActor3D* lidAgain = s.Find("Lid");
    ASSERT_TRUE(boxAgain && lidAgain) << round;
    // Places count from 1, as NthItem does. The sources are looked up on the restored actors, so
    // an operation still bound to an old channel fails the comparison.
    struct Expected {
      DEParm* owner;
      long place;
      const char* name;
      DEParm* source;
      float strength;
    } expected[] = {
        {y, 1, "fromStay", stay->FindParmByInternalName("zTran"), 0.5f},
        {y, 2, "fromBox", boxAgain->FindParmByInternalName("yTran"), 2.0f},
        {x, 1, "fromLid", lidAgain->FindParmByInternalName("zTran"), 1.0f},
        // The file carries this one; it does not carry operation names.
        {lidAgain->FindParmByInternalName("xTran"), 1, nullptr, boxAgain->FindParmByInternalName("xTran"), 3.0f},
    };
    for (const Expected& e : expected) {
      ASSERT_NE(e.owner, nullptr);
      const std::string what = std::string(e.name ? e.name : "the lid's") + " round " + std::to_string(round);
      // Checked before NthItem, so that a missing operation ends the test with its name and not
      // with a bad access.
      ASSERT_GE(e.owner->NumValueOperations(), e.place) << what;
      DEValueOperation* op = e.owner->ValueOperations()->NthItem(e.place);
      if (e.name) {
        EXPECT_STREQ(op->GetInternalName(), e.name) << what;
      }
      EXPECT_EQ(op->OtherParm(), e.source) << what;
      EXPECT_EQ(op->Parm(), e.owner) << what;
      EXPECT_FLOAT_EQ(op->Strength(), e.strength) << what;
    }
    EXPECT_EQ(y->NumValueOperations(), 2) << "nothing is added twice";
    EXPECT_EQ(x->NumValueOperations(), 1);
    EXPECT_EQ(lidAgain->FindParmByInternalName("xTran")->NumValueOperations(), 1);
    auto* keys = dynamic_cast<DEValueOpKey*>(x->ValueOperations()->NthItem(1));
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->NumKeys(), 2);
    // Keys count from 0, unlike places, so index 1 is the second key: x 1 with y 5.
    EXPECT_FLOAT_EQ(keys->KeyX(1), 1.0f);
    EXPECT_FLOAT_EQ(keys->KeyY(1), 5.0f);
    record.Remember(true);  // redo deletes again from fresh links
  }
}

// Two handles each follow a prop of their own. Undoing the deletion of a
// controlled prop, or of a handle, leaves every handle following its own
// prop again, twice.
TEST(ActorDeletionUndo, HandlesFollowTheirPropsAgainAfterUndo) {
  DeletionScene s;
  DEProp* crate = s.Quad("Crate");
  DEProp* barrel = s.Quad("Barrel");
  ASSERT_TRUE(crate && barrel);
  // Builds a handle by hand, step by step. It gets its geometry, channels and names before it
  // enters the scene, and the actor it controls is set last, once the handle has its place and its
  // parent.
  const auto handle = [&](const char* name, DEActor3D* controlled) {
    auto* h = static_cast<DEControlHandleProp*>(DEScene::CreateObject(DESceneObject::kControlHandleProp, &s.scene, nullptr));
    h->IControlHandleProp();
    h->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), nullptr, false, nullptr);
    h->AddStandardParms(nullptr);
    h->SetInternalName(name, false, false);
    h->SetName(name, false, false);
    s.scene.AddActorToEnd(h, true, false);
    h->SetParentByActor(s.universe);
    h->SetActorToControl(controlled);
    return h;
  };
  handle("CrateHandle", crate);
  handle("BarrelHandle", barrel);
  // Answers with a name, or with "gone" for a missing handle and "none" for one that controls
  // nothing, so a failed check tells these apart.
  const auto controlled = [&](const char* name) -> std::string {
    auto* h = dynamic_cast<DEControlHandleProp*>(s.Find(name));
    if (!h) return "gone";
    return h->ActorToControl() ? h->ActorToControl()->GetInternalName() : "none";
  };
  // The order mixes props and handles in one scene, so each deletion starts from actors that
  // earlier ones have already replaced. They are looked up by name for that reason.
  for (const char* deleted : {"Crate", "CrateHandle", "Barrel", "BarrelHandle"}) {
    SCOPED_TRACE(deleted);
    DEActorDeletionUndoData record(s.Find(deleted));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      ASSERT_EQ(s.Find(deleted), nullptr);
      record.RestoreDeletedActor();
      ASSERT_NE(s.Find(deleted), nullptr);
      EXPECT_EQ(controlled("CrateHandle"), "Crate");
      EXPECT_EQ(controlled("BarrelHandle"), "Barrel");
      // A matching name is not enough: the handle must hold the crate that is in the scene now, so
      // the pointers are compared as well.
      EXPECT_EQ(dynamic_cast<DEControlHandleProp*>(s.Find("CrateHandle"))->ActorToControl(), s.Find("Crate"));
      // Remembers again after the restore, so that the next deletion starts from links to the
      // actors that are there now.
      record.Remember(true);
    }
  }
}

// The undo read replaces every light of the scene; what hangs under, points
// at, is constrained to or reads the lights that stay is linked to them again,
// while the lights' own links (a light under a prop, aimed at a prop) come
// back from the file.
TEST(ActorDeletionUndo, OtherLightsKeepWhatHangsUnderAndAimsAtThem) {
  PrivateTemp temp;
  detest::ReadingScene s;
  ASSERT_TRUE(ReadLights(s));
  auto light = [&](const char* name) { return LightNamed(s.scene, name); };
  auto quad = [&](const char* name) {
    auto* p = dynamic_cast<DEProp*>(
        s.scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), name));
    if (p) p->SetInternalName(name, false, false);
    return p;
  };
  DEProp* stand = quad("Stand");
  DEProp* shade = quad("Shade");
  ASSERT_TRUE(stand && shade);
  // The links run in both directions. A light under a prop and a light aimed at a prop are the
  // lights' own business and come from the file. The shade under a light and the stand aimed at
  // one belong to props that stay, so these have to be tied to the new lights.
  light("pointLight")->SetParentByActor(stand);
  light("infLight")->SetPointAtTarget(stand);
  shade->SetParentByActor(light("infLight"));
  stand->SetPointAtTarget(light("pointLight"));
  ASSERT_NE(shade->AddConstraintTarget(light("pointLight")), nullptr);
  DEParm* lift = stand->FindParmByInternalName("yTran");
  ASSERT_NE(lift, nullptr);
  ASSERT_NE(Link(174, lift, light("infLight")->FindParmByInternalName("xTran"), 0.5f, "fromSun"), nullptr);
  // The same in reverse: here a light's channel reads a prop. The first channel in the list is
  // used, whichever it is, and the checks below use the same position.
  ASSERT_NE(Link(174, light("pointLight")->Parms().GetAt(0), stand->FindParmByInternalName("zTran"), 2.0f, "fromStand"), nullptr);
  DEActorDeletionUndoData record(light("spotLight"));
  record.Remember(true);
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, true);
    record.RestoreDeletedActor();
    ASSERT_TRUE(light("spotLight") && light("pointLight") && light("infLight")) << round;
    EXPECT_EQ(light("pointLight")->Parent(), static_cast<DEActor3D*>(stand)) << round;
    EXPECT_EQ(light("infLight")->PointAtTarget(), static_cast<DEActor3D*>(stand)) << round;
    EXPECT_EQ(shade->Parent(), static_cast<DEActor3D*>(light("infLight"))) << round;
    EXPECT_GE(light("infLight")->Children().FindIndex(shade), 0) << round;
    EXPECT_EQ(stand->PointAtTarget(), static_cast<DEActor3D*>(light("pointLight"))) << round;
    // Counting finds a second constraint added next to the old one, which the lookup by target
    // after it would not notice.
    int constraints = 0;
    for (long k = 0; k < shade->NumParms(); ++k)
      constraints += dynamic_cast<DEConstraintParm*>(shade->GetParmList().GetAt(static_cast<int>(k))) != nullptr;
    EXPECT_EQ(constraints, 1) << round;
    EXPECT_NE(shade->ConstraintParmForTarget(light("pointLight")), nullptr) << round;
    ASSERT_EQ(lift->NumValueOperations(), 1) << round;
    // The source must be the channel of the light now in the scene, found again by name, since the
    // light that was read before is gone.
    EXPECT_EQ(lift->ValueOperations()->NthItem(1)->OtherParm(), light("infLight")->FindParmByInternalName("xTran")) << round;
    ASSERT_EQ(light("pointLight")->Parms().GetAt(0)->NumValueOperations(), 1) << round;
    EXPECT_EQ(light("pointLight")->Parms().GetAt(0)->ValueOperations()->NthItem(1)->OtherParm(), stand->FindParmByInternalName("zTran")) << round;
  }
}

// A deleted camera comes back alone: the other camera keeps its parent and
// aim, and what hung under, pointed at (with its point-at strength)
// or was constrained to the deleted one is linked to it again.
TEST(ActorDeletionUndo, CameraComesBackWithWhatAimsAtIt) {
  PrivateTemp temp;
  detest::ReadingScene s;
  // The path goes through TMPDIR, which the private folder above has already redirected, so the
  // script lands in the test's own folder.
  const std::string path = std::string(std::getenv("TMPDIR")) + "/cams.dv3";
  {
    // A small script with just two cameras. The file is closed before the read, since text still
    // in the buffer would otherwise be missing from it.
    FILE* f = fopen(path.c_str(), "w");
    fputs("{\nversion\n\t{\n\tnumber 4.0\n\t}\ncamera MAIN_CAMERA\n\t{\n\tname Main\n\t}\ncamera SIDE_CAMERA\n\t{\n\tname Side\n\t}\n}\n", f);
    fclose(f);
  }
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* mainCam = s.scene.GetActorByInternalName("MAIN_CAMERA");
  DEActor3D* side = s.scene.GetActorByInternalName("SIDE_CAMERA");
  ASSERT_TRUE(mainCam && side);
  DEProp* stand = dynamic_cast<DEProp*>(
      s.scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), "Stand"));
  stand->SetInternalName("Stand", false, false);
  DEProp* shade = dynamic_cast<DEProp*>(
      s.scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), "Shade"));
  shade->SetInternalName("Shade", false, false);
  side->SetParentByActor(stand);
  side->SetPointAtTarget(stand);
  shade->SetParentByActor(mainCam);
  stand->SetPointAtTarget(mainCam);
  ASSERT_NE(stand->PointAtParm(), nullptr);
  // The strength is given a value of its own, so that a point-at channel made anew with its
  // default would be noticed.
  stand->PointAtParm()->SetValueFrame(0.25f, 0);
  ASSERT_NE(shade->AddConstraintTarget(mainCam), nullptr);
  DEActorDeletionUndoData record(mainCam);
  record.Remember(true);
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, true);
    EXPECT_EQ(s.scene.GetActorByInternalName("MAIN_CAMERA"), nullptr);
    record.RestoreDeletedActor();
    // The variable is set to the new camera, and the checks below compare with that one.
    mainCam = s.scene.GetActorByInternalName("MAIN_CAMERA");
    ASSERT_NE(mainCam, nullptr) << round;
    // The other camera must be the very same object: undoing a camera, unlike undoing a light,
    // does not replace its fellows.
    EXPECT_EQ(s.scene.GetActorByInternalName("SIDE_CAMERA"), side) << round;
    EXPECT_EQ(side->Parent(), static_cast<DEActor3D*>(stand)) << round;
    EXPECT_EQ(side->PointAtTarget(), static_cast<DEActor3D*>(stand)) << round;
    // The shade hung under the camera and was deleted and restored with it, so it needs a fresh
    // lookup. The stand stayed in the scene, and its pointer still holds.
    shade = dynamic_cast<DEProp*>(s.scene.GetActorByInternalName("Shade"));
    ASSERT_NE(shade, nullptr) << round;
    EXPECT_EQ(shade->Parent(), mainCam) << round;
    EXPECT_EQ(stand->PointAtTarget(), mainCam) << round;
    ASSERT_NE(stand->PointAtParm(), nullptr) << round;
    EXPECT_FLOAT_EQ(stand->PointAtParm()->GetValueFrame(0), 0.25f) << round;
    EXPECT_NE(shade->ConstraintParmForTarget(mainCam), nullptr) << round;
  }
}

TEST(ActorDeletionUndo, PropsComeBackKeepingTheirOwnMaterialsOrNot) {
  // A prop that keeps its own materials and one that does not, each with
  // two materials of its own: deleting and restoring one, once and again,
  // leaves both as they were read, in the scene and in the saved file.
  PrivateTemp temp;
  FileScene f;
  ASSERT_EQ(f.Read(f.Fixture("own_and_plain_props.dv3")), 0);
  const struct {
    const char* name;
    bool owns;
  } cases[] = {{"lantern", true}, {"crate", false}};
  // The text saved before any deletion is the yardstick for every later save.
  const std::string before = f.Save("before.dv3");
  for (const auto& c : cases) {
    DEActor3D* prop = f.scene.GetActorByInternalName(c.name);
    ASSERT_NE(prop, nullptr) << c.name;
    // The marks and the saved blocks are checked first, because the test means something only if
    // the fixture really holds one prop of each kind.
    ASSERT_EQ((prop->Flags() & DEActor3D::kFlagOwnMaterials) != 0, c.owns) << c.name << " as read";
    ASSERT_NE(PropActorBlock(before, c.name).find(c.owns ? "\tcustomMaterial\t1\n\tmaterial Glass\n"
                                                         : "\tcustomMaterial\t0\n\tmaterial Glass\n"),
              std::string::npos)
        << before;
  }
  for (const auto& c : cases) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      // Each round makes a new record from the prop restored in the round before, so a small
      // change in each pass would add up and show by the third.
      DEActorDeletionUndoData record(f.scene.GetActorByInternalName(c.name));
      record.Remember(false);
      ASSERT_TRUE(record.FileWritten());
      // Writing the undo file changes no live prop.
      for (const auto& other : cases)
        EXPECT_EQ((f.scene.GetActorByInternalName(other.name)->Flags() & DEActor3D::kFlagOwnMaterials) != 0,
                  other.owns)
            << other.name << " once remembered";
      record.DeleteActor(true, false);
      ASSERT_EQ(f.scene.GetActorByInternalName(c.name), nullptr);
      record.RestoreDeletedActor();
      for (const auto& other : cases) {
        DEActor3D* prop = f.scene.GetActorByInternalName(other.name);
        ASSERT_NE(prop, nullptr) << other.name;
        EXPECT_EQ((prop->Flags() & DEActor3D::kFlagOwnMaterials) != 0, other.owns) << other.name;
        EXPECT_NE(prop->Geom(), nullptr) << other.name;
      }
      const std::string after = f.Save("after.dv3");
      // Both props are compared, not just the deleted one, since the read could also disturb the
      // prop that stayed. An empty result means that the blocks are the same.
      for (const auto& other : cases)
        EXPECT_EQ(FirstDifference(PropActorBlock(after, other.name), PropActorBlock(before, other.name)), "")
            << other.name;
    }
  }
}

TEST(ActorDeletionUndo, AFiguresPropComesBackShowingItsFiguresMaterials) {
  // A prop the figure took in that keeps no materials of its own shows the
  // figure's "Glass" and "Brass", not its own of those names: it does so
  // again after each restore, in the scene and in the saved file.
  PrivateTemp temp;
  FileScene f;
  ASSERT_EQ(f.Read(f.Fixture("figure_prop_materials.dv3")), 0);
  DEActor3D* vase = f.scene.GetActorByInternalName("vase");
  ASSERT_NE(vase, nullptr);
  DEFigure* keeper = vase->Figure();
  ASSERT_NE(keeper, nullptr);
  ASSERT_EQ(vase->Flags() & DEActor3D::kFlagOwnMaterials, 0u);
  const std::string before = f.Save("before.dv3");
  ASSERT_NE(before.find("\tcustomMaterial\t0\n\tmaterial Glass\n"), std::string::npos);
  // The figure's block, with its materials.
  const auto figureBlock = [](const std::string& text) {
    // Cuts from the line that starts the figure to the first closing brace indented by one tab. A
    // text without a figure gives an empty string, and the check on the saved text below rules
    // that out for the first save.
    const size_t at = text.find("\nfigure");
    return at == std::string::npos ? std::string() : text.substr(at, text.find("\n\t}\n", at) - at);
  };
  ASSERT_NE(figureBlock(before).find("\tmaterial Glass\n\t\t{\n\t\tKdColor 0.9 0.1 0.1 1"), std::string::npos);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DEActorDeletionUndoData record(vase);
    record.Remember(false);
    EXPECT_EQ(vase->Flags() & DEActor3D::kFlagOwnMaterials, 0u) << "once remembered";
    record.DeleteActor(true, false);
    record.RestoreDeletedActor();
    // The record is asked for the actor it read back, and the next round starts from that one.
    vase = record.FindReadBackActor();
    ASSERT_NE(vase, nullptr);
    EXPECT_EQ(vase->Figure(), keeper);
    EXPECT_EQ(vase->Flags() & DEActor3D::kFlagOwnMaterials, 0u);
    const std::string after = f.Save("after.dv3");
    EXPECT_NE(after.find("\tcustomMaterial\t0\n\tmaterial Glass\n"), std::string::npos);
    // The whole text is searched: no prop may have come back marked as keeping its own materials.
    EXPECT_EQ(after.find("\tcustomMaterial\t1\n"), std::string::npos);
    EXPECT_EQ(FirstDifference(figureBlock(after), figureBlock(before)), "");
  }
}

TEST(ActorDeletionUndo, PropsWithMeshesBesideTheSceneComeBackWithThem) {
  // Two props whose OBJ files lie beside the scene, in no content folder:
  // the undo file lies in the temporary folder, and its read takes the
  // meshes from the scene's folder, each prop its own, once and again.
  PrivateTemp temp;
  FileScene f;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
  // The meshes differ in vertex count and in bounds, 5 against 8 vertices, so props that swapped
  // meshes would be found out. The decoys written below have 3 vertices and reach to 9, which
  // matches neither.
  const struct {
    const char* name;
    const char* mesh;
    MeshShape shape;
  } cases[] = {{"kettle", "beside_kettle_mesh.obj", {5, {-1, 0, -0.5f}, {1, 1, 0.5f}}},
               {"stool", "beside_stool_mesh.obj", {8, {3, 0, 0}, {7, 3, 0.5f}}}};
  for (const auto& c : cases)
    ASSERT_TRUE(testsupport::WriteBytes(f.folder.Path() + "/" + c.mesh, testsupport::ReadBytes(data + c.mesh)));
  ASSERT_EQ(f.Read(testsupport::ReadBytes(data + "beside_scene_props.dv3")), 0);
  // Meshes of the same names beside the undo files, a triangle each, are not
  // the props' meshes: nothing may take them for those.
  ASSERT_FALSE(UndoFolder().empty());
  for (const auto& c : cases)
    ASSERT_TRUE(testsupport::WriteBytes(UndoFolder() + "/" + c.mesh, "v 0 0 0\nv 9 0 0\nv 0 9 0\nf 1 2 3\n"));
  // Looks both props up again and compares vertex count and bounds, so the prop that was not
  // deleted is covered as well.
  const auto expectShapes = [&](const std::string& when) {
    for (const auto& c : cases) {
      const MeshShape got = ShapeOf(f.scene.GetActorByInternalName(c.name));
      EXPECT_EQ(got.verts, c.shape.verts) << c.name << " " << when;
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(got.lo[k], c.shape.lo[k]) << c.name << " " << when << " axis " << k;
        EXPECT_FLOAT_EQ(got.hi[k], c.shape.hi[k]) << c.name << " " << when << " axis " << k;
      }
    }
  };
  expectShapes("as read");
  const std::string before = f.Save("before.dv3");
  for (const auto& c : cases)
    ASSERT_NE(before.find(std::string("objFileGeom 0 0 ") + c.mesh + "\n"), std::string::npos) << before;
  for (const auto& c : cases) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      DEActorDeletionUndoData record(f.scene.GetActorByInternalName(c.name));
      record.Remember(false);
      ASSERT_TRUE(record.FileWritten());
      record.DeleteActor(true, false);
      ASSERT_EQ(f.scene.GetActorByInternalName(c.name), nullptr);
      record.RestoreDeletedActor();
      expectShapes("restored");
      // The saved scene must still name the mesh by its bare file name. A path into the undo
      // folder would point to a file that does not last.
      const std::string after = f.Save("after.dv3");
      for (const auto& other : cases)
        EXPECT_NE(after.find(std::string("objFileGeom 0 0 ") + other.mesh + "\n"), std::string::npos)
            << other.name << "\n" << after;
    }
  }
}

TEST(ActorDeletionUndo, PropsDeletedWithOrWithoutChildrenComeBackWithTheirMaterials) {
  // A prop with two children, one that keeps its own materials and one
  // that does not, among the scene's props and among a figure's (which takes
  // them in under names of its number and lends them its materials):
  // deleting the prop with its children and restoring it, twice, and then
  // each child alone, gives each of the three the mark it had and leaves its
  // saved block, materials and all, as it was.
  struct Member {
    const char* name;
    const char* parent;
    bool owns;
  };
  // The same family twice, once loose in the scene and once inside a figure. The first member is
  // the parent of the other two, and exactly one child keeps its own materials.
  const struct {
    const char* fixture;
    bool inFigure;
    Member members[3];
  } scenes[] = {{"rack_children.dv3", false,
                 {{"rack", "UNIVERSE", false}, {"bottle", "rack", true}, {"bowl", "rack", false}}},
                {"figure_shelf_children.dv3", true,
                 {{"shelf:1", "hip:1", false}, {"jar:1", "shelf:1", true}, {"cup:1", "shelf:1", false}}}};
  for (const auto& sc : scenes) {
    SCOPED_TRACE(sc.fixture);
    PrivateTemp temp;
    FileScene f;
    ASSERT_EQ(f.Read(f.Fixture(sc.fixture)), 0);
    const Member& top = sc.members[0];
    ASSERT_NE(f.scene.GetActorByInternalName(top.name), nullptr);
    DEFigure* figure = f.scene.GetActorByInternalName(top.name)->Figure();
    ASSERT_EQ(figure != nullptr, sc.inFigure);
    // Checks mark, figure and parent of all three members. An ASSERT in here leaves the lambda
    // only; the test itself goes on.
    const auto expectMarks = [&](const std::string& when) {
      for (const Member& m : sc.members) {
        DEActor3D* prop = f.scene.GetActorByInternalName(m.name);
        ASSERT_NE(prop, nullptr) << m.name << " " << when;
        EXPECT_EQ((prop->Flags() & DEActor3D::kFlagOwnMaterials) != 0, m.owns) << m.name << " " << when;
        EXPECT_EQ(prop->Figure(), figure) << m.name << " " << when;
        ASSERT_NE(prop->Parent(), nullptr) << m.name << " " << when;
        EXPECT_STREQ(prop->Parent()->GetInternalName(), m.parent) << m.name << " " << when;
      }
    };
    expectMarks("as read");
    const std::string before = f.Save("before.dv3");
    for (const Member& m : sc.members)
      ASSERT_NE(PropActorBlock(before, m.name).find(m.owns ? "\tcustomMaterial\t1\n" : "\tcustomMaterial\t0\n"),
                std::string::npos)
          << m.name << "\n" << before;
    // The parent goes twice with its children and then each child goes alone. The later steps
    // therefore work on actors that have been restored, in a parent that has been restored too.
    const struct {
      const Member& deleted;
      bool withChildren;
    } deletions[] = {{top, true}, {top, true}, {sc.members[1], false}, {sc.members[2], false}};
    for (const auto& d : deletions) {
      SCOPED_TRACE(std::string(d.deleted.name) + (d.withChildren ? " with its children" : " alone"));
      DEActorDeletionUndoData record(f.scene.GetActorByInternalName(d.deleted.name));
      // Remember and DeleteActor get the same flag: children that are deleted must have been
      // remembered, or they could not come back.
      record.Remember(d.withChildren);
      ASSERT_TRUE(record.FileWritten());
      expectMarks("once remembered");
      record.DeleteActor(true, d.withChildren);
      ASSERT_EQ(f.scene.GetActorByInternalName(d.deleted.name), nullptr);
      record.RestoreDeletedActor();
      expectMarks("restored");
      const std::string after = f.Save("after.dv3");
      // All three saved blocks are compared after each deletion, including those of members that
      // were not deleted this time.
      for (const Member& m : sc.members)
        EXPECT_EQ(FirstDifference(PropActorBlock(after, m.name), PropActorBlock(before, m.name)), "") << m.name;
    }
  }
}
