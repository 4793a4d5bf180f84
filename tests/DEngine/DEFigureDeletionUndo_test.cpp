// Deleting figures and undoing it: the figure comes back from its undo file
// with its geometry, skin weights, names and place in the figure list; the
// figures attached to it and conforming to it come back linked again; a
// figure parented under a deleted prop comes back with the prop. Palettes of
// a host's scene that refer to deleted objects are taken out and put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEActorUndoData.h"
#include "DEBulletSimulation.h"
#include "DECamera.h"
#include "DECameraBlock.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEFigureChangeUndoData.h"
#include "DEFigureDeletionUndoData.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEHairProp.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "DELibraryUndoData.h"
#include "DELibraryFigureAddUndoData.h"
#include "DEMiscParms.h"
#include "DEMorphReaderManager.h"
#include "DEPaletteBlocks.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DEReparentActorUndoData.h"
#include "DERepose.h"
#include "DEScene.h"
#include "GEOM.h"
#include "SkinWeights.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "DEValueOperation.h"

namespace {

// Ends in a slash, so a test appends a bare file name: kData + "figure_bend.dv3". The folder
// itself comes from a macro set by the build.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// The user's temporary folder is pointed at a folder of the test.
using PrivateTemp = testsupport::TempFolderAsTmpdir;

// A host's scene that keeps palettes; a palette refers to the actor whose
// internal name it bears.
class PaletteScene : public DEScene {
 public:
  PaletteScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  using DEScene::NewCustomDialPalette;
  using DEScene::NewGraphPalette;

  int NumCustomDialPalettes() override { return static_cast<int>(dials.size()); }
  // The index counts from 0. It is range-checked before the cast to size_t, so -1 returns 0
  // instead of turning into a huge index, and out is left untouched on a refusal.
  int GetCustomDialPaletteData(long i, CustomDialPaletteData& out) override {
    if (i < 0 || i >= static_cast<long>(dials.size())) return 0;
    out = dials[static_cast<size_t>(i)];
    return 1;
  }
  int NumGraphPalettes() override { return static_cast<int>(graphs.size()); }
  int GetGraphPaletteData(long i, int& id, GraphPaletteData& out) override {
    if (i < 0 || i >= static_cast<long>(graphs.size())) return 0;
    id = graphs[static_cast<size_t>(i)].fId;
    out = graphs[static_cast<size_t>(i)].fData;
    return 1;
  }
  // Appends the palettes whose name equals the internal name of an actor in the list, without
  // clearing out first. The result is 1 even when nothing matches, so a caller has to look at the
  // size of the array to learn whether palettes were found.
  int GetDialPaletteDataArray(BArray<CustomDialPaletteData>& out, BDynamicArray<DEActor3D*>* actors) override {
    for (const CustomDialPaletteData& d : dials)
      if (Names(actors, d.PaletteName().c_str())) out.Append(d);
    return 1;
  }
  // Works as the dial version does, with the perspective string of a graph palette in the part of
  // the name. The id is copied along with the data, so the graph can later be made again under the
  // id it had.
  int GetGraphPaletteDataArray(BArray<GraphPaletteIdAndData>& out, BDynamicArray<DEActor3D*>* actors) override {
    for (const GraphPaletteIdAndData& g : graphs)
      if (Names(actors, g.fData.Perspective().c_str())) out.Append(g);
    return 1;
  }
  // Takes out the first palette of that name and returns straight after the erase, because the
  // erase shifts the later entries and the loop index would no longer fit them. With two palettes
  // of one name, a call removes one. The result is 0 when none bears the name.
  int DeleteCustomDialPalette(const CustomDialPaletteData& d) override {
    for (size_t i = 0; i < dials.size(); ++i)
      if (strcmp(dials[i].PaletteName().c_str(), d.PaletteName().c_str()) == 0) {
        dials.erase(dials.begin() + static_cast<long>(i));
        return 1;
      }
    return 0;
  }
  // Graphs are found by id and not by name, so two graphs on one actor can be deleted separately.
  int DeleteGraphPalette(int id) override {
    for (size_t i = 0; i < graphs.size(); ++i)
      if (graphs[i].fId == id) {
        graphs.erase(graphs.begin() + static_cast<long>(i));
        return 1;
      }
    return 0;
  }
  // A palette put back goes to the end of the list: with the body's dial and "elsewhere" present,
  // deletion and undo leave "elsewhere" first. The tests therefore compare sizes and not
  // positions. The using declarations above keep base overloads of this name from being hidden by
  // the override.
  int NewCustomDialPalette(CustomDialPaletteData& d) override {
    dials.push_back(d);
    return 1;
  }
  // The id comes from the caller and is stored as it is; no new one is handed out. That lets a
  // graph added as 7 return as 7.
  int NewGraphPalette(GraphPaletteData& d, int id) override {
    GraphPaletteIdAndData g;
    g.fId = id;
    g.fData = d;
    graphs.push_back(g);
    return 1;
  }
  // Fills the list directly, as the starting state of a test. To be taken out with an object the
  // palette must bear the internal name of one of its actors; a name such as "elsewhere" matches
  // none and has to survive the deletion.
  void AddDial(const char* name) {
    CustomDialPaletteData d;
    d.SetPaletteName(name);
    dials.push_back(d);
  }
  void AddGraph(int id, const char* name) {
    GraphPaletteIdAndData g;
    g.fId = id;
    g.fData.SetPerspective(name);
    graphs.push_back(g);
  }

  std::vector<CustomDialPaletteData> dials;
  std::vector<GraphPaletteIdAndData> graphs;

 private:
  // A null list matches nothing and null entries are passed over. The comparison is exact and
  // case-sensitive.
  static bool Names(BDynamicArray<DEActor3D*>* actors, const char* name) {
    for (long i = 0; actors && i < actors->GetCount(); ++i)
      if (DEActor3D* a = actors->GetAt(static_cast<int>(i)))
        if (strcmp(a->GetInternalName(), name) == 0) return true;
    return false;
  }
};

// The world most tests run in: a private temporary folder, the globals, a geometry handler and a
// scene. Records made by a test are declared after this object, so they are destroyed before the
// scene they refer to. The order of the members matters as well, since they are built in that
// order and destroyed in reverse.
struct FigureScene {
  // The reference scene binds to *owned, which works because owned is declared before it and is
  // therefore built first. universe is what Install returns; the tests compare it with the parent
  // of unparented roots.
  FigureScene() : owned(new PaletteScene()), scene(*owned) { universe = globals.Install(scene, handler); }
  // The scene has to go while the test's globals are still installed and the handler is alive;
  // leaving it to the member destructors would run it after Restore. gIOFlags2 is cleared by hand
  // so that the next test starts from 0.
  ~FigureScene() {
    owned.reset();  // actors give their geometry back to the cache first
    globals.Restore();
    gIOFlags2 = 0;
  }
  // ReadScript answers 0 on success, which is turned into true here. The flags are cleared before
  // the read so that nothing left over steers it, and after it so that later checks for gIOFlags
  // == 0 speak about the undo code and not about this read.
  bool Read(const char* file) {
    gIOFlags = 0;
    const bool ok = scene.ReadScript((kData + file).c_str(), 0, nullptr, 1, 0, 1) == 0;
    gIOFlags = 0;
    return ok;
  }
  // Finds the first figure of that display name, or null. When one file is read several times the
  // names are equal, and such tests go by FigureAt instead. Tests call this again after each
  // restore, because a pointer taken before a deletion must not be used afterwards.
  DEFigure* Figure(const char* name) {
    for (long i = 0; i < scene.NumFigures(); ++i)
      if (DEFigure* f = scene.FigureAt(i))
        if (strcmp(f->Name().c_str(), name) == 0) return f;
    return nullptr;
  }
  long Place(DEFigure* f) { return scene.FigureList()->FindIndex(f); }
  // Makes a prop from a small mesh and gives it the same internal name as its display name, so
  // that GetActorByInternalName and the palettes can find it by the name the test wrote. The
  // result is null when no prop was made; most callers assert on it.
  DEProp* Quad(const char* name) {
    DEProp* p = dynamic_cast<DEProp*>(
        scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), name));
    if (p) p->SetInternalName(name, false, false);
    return p;
  }

  // Declared first and therefore destroyed last: the folder outlives the scene and the handler.
  PrivateTemp temp;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  // Held by pointer, not by value, so that the destructor can end the scene's life at a moment it
  // chooses.
  std::unique_ptr<PaletteScene> owned;
  PaletteScene& scene;
  DEActor3D* universe;
};

// is_directory comes first because is_empty throws on a folder that does not exist. A missing
// folder thus gives false, so a test that expects an empty folder also proves that the folder is
// there.
bool FolderEmpty(const std::string& dir) {
  return std::filesystem::is_directory(dir) && std::filesystem::is_empty(dir);
}

// Finds the part by its external name, since internal names carry the figure's number ("chest:1",
// "hip:2") and would differ from figure to figure. -1000 stands for a missing figure, part or
// channel, so a comparison with a real rotation fails instead of following a null pointer.
float ChestRotation(DEFigure* f) {
  DEActor3D* chest = f ? f->FindBodyPartByExternalName("Chest") : nullptr;
  DEParm* p = chest ? chest->FindParmByInternalName("xRotate") : nullptr;
  return p ? ChannelScene::Value(p) : -1000.0f;
}

}  // namespace

TEST(FigureDeletionUndo, FileNamesFollowTheCompressionSetting) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* figure = s.Figure("Bender");
  ASSERT_NE(figure, nullptr);
  // The compression setting is shared by the whole process. It is kept here and put back after the
  // loop, as other tests expect extensions that may depend on it.
  const bool compress = BFile::CompressOutputFiles();
  struct Case {
    bool compressed;
    const char* extension;
  } cases[] = {{true, ".fgz"}, {false, ".fg2"}};
  for (const Case& c : cases) {
    BFile::SetCompressOutputFiles(c.compressed);
    // The record lives for one pass of the loop. Its destructor removes the undo file, which is
    // why the folder can be expected to be empty after both passes.
    DEFigureDeletionUndoData record(figure);
    record.RememberFigure(false);
    EXPECT_EQ(BFile::CompressOutputFiles(), c.compressed) << "the setting is put back";
    char name[64];
    // The file name contains the address of the record, so two records alive at once cannot write
    // to the same file. The test prints the address with the same kind of format to look for it in
    // the path.
    snprintf(name, sizeof name, "%p", static_cast<void*>(&record));
    const std::string& path = record.FilePath();
    // An assertion and not an expectation, because substr(size - 4) on a shorter path would wrap
    // the unsigned subtraction and throw.
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), c.extension);
    // rfind with position 0 can match at the very start alone, so this asks whether the path
    // begins with the undo folder.
    EXPECT_EQ(path.rfind(UndoCacheDir(), 0), 0u);
    EXPECT_NE(path.find(name), std::string::npos);
    EXPECT_TRUE(record.FileWritten());
  }
  BFile::SetCompressOutputFiles(compress);
  // Writing a figure for undo works through global switches. Both must be off again afterwards, or
  // the next ordinary save would be written as if it were for undo.
  EXPECT_EQ(gIOFlags, 0);
  EXPECT_FALSE(DEMorphWriter::msSaveFigForUndo);
  EXPECT_TRUE(FolderEmpty(UndoCacheDir())) << "no undo file outlives its record";
}

// The fixture: "Body", a skin-type-1 figure with skin weights, and "Shirt"
// conforming to it. Deleting Body takes Shirt along; both come back, linked
// as before, twice over.
TEST(FigureDeletionUndo, SkinnedFigureAndItsConformerComeBackTwice) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  DEFigure* body = s.Figure("Body");
  DEFigure* shirt = s.Figure("Shirt");
  ASSERT_TRUE(body && shirt);
  ASSERT_EQ(body->SkinType(), kSkinLinearBlend);
  ASSERT_NE(body->SimpleSkinWeights(), nullptr);
  ASSERT_EQ(shirt->ConformingTarget(), body);
  s.scene.fMovie->SetNumbFrames(10);
  // What is compared later is copied by value now: a count, a std::string, an index, a float. The
  // figure these come from is destroyed by the deletion, so a kept pointer or c_str() would
  // dangle.
  const size_t weightLists = body->SimpleSkinWeights()->Weights().size();
  const std::string bodyInternal = body->InternalName().c_str();
  const long bodyPlace = s.Place(body);
  const float shirtChest = ChestRotation(shirt);
  // One dial palette on the body's first part, one graph on its second, and one dial that belongs
  // to neither. The expected sizes follow: dials go 2, 1, 2 and graphs 1, 0, 1 in each round.
  s.scene.AddDial(body->ActorAt(0)->GetInternalName());
  s.scene.AddGraph(7, body->ActorAt(1)->GetInternalName());
  s.scene.AddDial("elsewhere");
  const std::string undoDir = UndoCacheDir();
  {
    // The inner block ends the record's life before the undo folder is examined below it.
    DEFigureDeletionUndoData record(body);
    record.RememberFigure(true);
    ASSERT_TRUE(record.FileWritten());
    // Shirt counts as attached because it conforms to Body. The same link is also kept as a
    // conformee record, which is what carries the conforming and the conformer's values back once
    // both figures exist again.
    ASSERT_EQ(record.AttachedRecords().GetCount(), 1);
    EXPECT_EQ(record.ConformeeRecords().GetCount(), 1);
    EXPECT_EQ(record.DialPalettes().GetCount(), 1);
    EXPECT_EQ(record.GraphPalettes().GetCount(), 1);
    EXPECT_NE(record.ReparentRecord(), nullptr);
    EXPECT_FALSE(record.ReparentRecord()->AdjustTransform());
    // The first round is a deletion and its undo, the second a redo and its undo. A link left
    // pointing at the first incarnation of a figure would show up in the second round.
    for (int round = 0; round < 2; ++round) {
      record.DeleteFigure(true);
      EXPECT_EQ(s.Figure("Body"), nullptr) << round;
      EXPECT_EQ(s.Figure("Shirt"), nullptr) << round;
      EXPECT_EQ(s.scene.dials.size(), 1u) << "the body's palettes go with it";
      EXPECT_TRUE(s.scene.graphs.empty());
      record.RestoreDeletedFigure();
      body = s.Figure("Body");
      shirt = s.Figure("Shirt");
      ASSERT_TRUE(body && shirt) << round;
      EXPECT_EQ(s.scene.NumFigures(), 2) << round;
      // Restoring has to insert the figure at its old place and not append it: Shirt returns too,
      // so a matching count alone would not reveal swapped places.
      EXPECT_EQ(s.Place(body), bodyPlace) << round;
      EXPECT_STREQ(body->InternalName().c_str(), bodyInternal.c_str());
      EXPECT_EQ(body->SkinType(), kSkinLinearBlend);
      ASSERT_NE(body->SimpleSkinWeights(), nullptr);
      EXPECT_EQ(body->SimpleSkinWeights()->Weights().size(), weightLists);
      ASSERT_NE(body->ActorAt(0), nullptr);
      EXPECT_NE(body->ActorAt(0)->Geom(), nullptr) << "the geometry file is read again";
      EXPECT_EQ(body->RootActor()->Parent(), s.universe);
      EXPECT_EQ(shirt->ConformingTarget(), body) << round;
      EXPECT_FLOAT_EQ(ChestRotation(shirt), shirtChest) << "the conformer's values are swapped back";
      EXPECT_EQ(s.scene.dials.size(), 2u);
      EXPECT_EQ(s.scene.graphs.size(), 1u);
      // Shirt is read back as well, but the figure the record was made for ends up as the current
      // one.
      EXPECT_EQ(s.scene.CurrentFigure(), body);
      EXPECT_EQ(gIOFlags, 0);
      EXPECT_EQ(gIOFlags2, 0);
      record.RememberFigure(true);  // redo deletes again from fresh links
    }
  }
  EXPECT_TRUE(FolderEmpty(undoDir)) << "no undo file outlives its record";
}

TEST(FigureDeletionUndo, ConformerComesBackToItsTargetOnlyWhileTheTargetLives) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  // This time the conformer is the one deleted. Attachment runs in one direction, from Shirt to
  // Body, so the record has no attached figures and Body stays in the scene.
  DEFigureDeletionUndoData record(s.Figure("Shirt"));
  record.RememberFigure(true);
  EXPECT_EQ(record.AttachedRecords().GetCount(), 0);
  // The target is kept as a name tag and looked up at restore time. That is what allows the figure
  // to come back unconformed when no figure answers to the tag.
  EXPECT_STREQ(record.ConformTargetTag().fName.c_str(), s.Figure("Body")->InternalName().c_str());
  record.DeleteFigure(true);
  ASSERT_NE(s.Figure("Body"), nullptr) << "a conformer's target is not attached to it";
  record.RestoreDeletedFigure();
  ASSERT_NE(s.Figure("Shirt"), nullptr);
  EXPECT_EQ(s.Figure("Shirt")->ConformingTarget(), s.Figure("Body"));

  // The target goes meanwhile: the conformer stays unconformed.
  record.RememberFigure(true);
  record.DeleteFigure(true);
  // DeleteFigure takes no figure argument and works on the selected one, so Body must be selected
  // first. Shirt has already been deleted at this point, and Body therefore goes alone.
  s.scene.SelectFigure(s.Figure("Body"), false);
  s.scene.DeleteFigure(1, 0, 1);
  record.RestoreDeletedFigure();
  ASSERT_NE(s.Figure("Shirt"), nullptr);
  EXPECT_EQ(s.Figure("Shirt")->ConformingTarget(), nullptr);
}

// One record remembered again for each deletion of the shirt: each time it
// comes back conforming as it did when it was deleted, to the body or to
// nothing, not to the target it had the first time.
TEST(FigureDeletionUndo, ConformerRememberedAgainComesBackAsItWasDeleted) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  DEFigureDeletionUndoData record(s.Figure("Shirt"));
  // The alternation covers both changes of state with one record: from conforming to not, where a
  // stale target must be forgotten, and from not conforming to conforming, where a new one must be
  // picked up.
  for (const bool conforms : {true, false, true, false}) {
    DEFigure* shirt = s.Figure("Shirt");
    ASSERT_NE(shirt, nullptr);
    // The link is set before RememberFigure, since the record takes down the state it finds at
    // that call. Setting it later would have the restored shirt follow the previous state.
    shirt->SetFigureToConformTo(conforms ? s.Figure("Body") : nullptr, false);
    record.RememberFigure(true);
    record.DeleteFigure(true);
    ASSERT_EQ(s.Figure("Shirt"), nullptr);
    record.RestoreDeletedFigure();
    shirt = s.Figure("Shirt");
    ASSERT_NE(shirt, nullptr);
    EXPECT_EQ(shirt->ConformingTarget(), conforms ? s.Figure("Body") : nullptr) << conforms;
    EXPECT_EQ((shirt->FigureFlags() & DEFigure::kConforming) != 0, conforms);
    // Conforming is held in three places: the figure's target, a flag, and a target actor in each
    // body part. The parts are checked one by one, because a restored figure whose parts still
    // aimed at nothing, or at an old target, would pass the first two checks.
    for (long i = 0; i < shirt->NumActors(); ++i) {
      DEActor3D* t = shirt->ActorAt(i)->ConformingTargetActor();
      EXPECT_EQ(t ? t->Figure() : nullptr, conforms ? s.Figure("Body") : nullptr)
          << shirt->ActorAt(i)->GetInternalName();
    }
  }
}

TEST(FigureDeletionUndo, LongNamesComeBackWholeAndPlacesAreKept) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  ASSERT_EQ(s.scene.NumFigures(), 3);
  // All three figures come from one file and share a display name, so they are told apart by
  // position. The middle one is used because a figure wrongly appended or put in front would then
  // land at a different index.
  DEFigure* middle = s.scene.FigureAt(1);
  const std::string longName = "A figure name of forty characters, whole";
  ASSERT_EQ(longName.size(), 40u);
  middle->SetName(longName.c_str(), false);
  DEFigureDeletionUndoData record(middle);
  record.RememberFigure(true);
  // The record counts from 1 while FigureAt counts from 0: the figure at FigureAt(1) has the index
  // 2.
  EXPECT_EQ(record.FigureIndex(), 2);
  record.DeleteFigure(true);
  EXPECT_EQ(s.scene.NumFigures(), 2);
  record.RestoreDeletedFigure();
  ASSERT_EQ(s.scene.NumFigures(), 3);
  EXPECT_STREQ(s.scene.FigureAt(1)->Name().c_str(), longName.c_str());
}

// The figure file holds the operations of the parts' channels but not their
// names: they come back under the names they had, for the records that find
// an operation by name.
TEST(FigureDeletionUndo, OperationsOfTheRestoredPartsKeepTheirNames) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* figure = s.scene.FigureAt(0);
  ASSERT_NE(figure, nullptr);
  DEProp* knob = s.Quad("Knob");
  DEProp* lever = s.Quad("Lever");
  ASSERT_TRUE(knob && lever);
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest);
  const struct {
    DEActor3D* part;
    DEProp* source;
    // The chest gets two operations on one channel and the hip gets one. With two on a channel,
    // their order is tested along with their names. The sources sit on props outside the figure,
    // so they stay in the scene while the figure is gone.
    const char* name;
  } links[] = {{hip, knob, "hip from knob"}, {chest, lever, "chest from lever"}, {chest, knob, "chest from knob"}};
  for (const auto& l : links) {
    // The number selects the kind of object to create, and the static_cast relies on that kind
    // being a value operation. A different number here would need a different cast.
    auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(169, nullptr, nullptr));
    ASSERT_NE(op, nullptr);
    DEParm* owner = l.part->FindParmByInternalName("xRotate");
    DEParm* source = l.source->FindParmByInternalName(l.source == knob ? "xTran" : "yTran");
    ASSERT_TRUE(owner && source);
    // The operation gets its owner, its source and its name before it is added to the channel, so
    // the channel never holds a half-filled one. AddValueOperation can refuse, hence the
    // assertion.
    op->SetParm(owner);
    op->SetOtherParm(source);
    op->SetInternalName(l.name);
    ASSERT_TRUE(owner->AddValueOperation(op, false));
  }
  DEFigureDeletionUndoData record(figure);
  record.RememberFigure(true);
  // The figure is remembered once and then deleted and restored twice. The record's file and its
  // list of names therefore have to survive the first restore unchanged.
  for (int round = 0; round < 2; ++round) {
    record.DeleteFigure(true);
    ASSERT_EQ(s.scene.NumFigures(), 0);
    record.RestoreDeletedFigure();
    ASSERT_EQ(s.scene.NumFigures(), 1);
    DEFigure* again = s.scene.FigureAt(0);
    // The names are listed in the order in which the operations were added above: for the chest
    // first the lever's, then the knob's.
    const struct {
      const char* part;
      std::vector<std::string> names;
    } expected[] = {{"hip:1", {"hip from knob"}}, {"chest:1", {"chest from lever", "chest from knob"}}};
    for (const auto& e : expected) {
      DEActor3D* part = again->FindBodyPartByInternalName(e.part);
      ASSERT_NE(part, nullptr);
      BDynamicArray<DEValueOperation*>* ops = part->FindParmByInternalName("xRotate")->ValueOperations();
      ASSERT_NE(ops, nullptr) << e.part;
      ASSERT_EQ(ops->GetCount(), static_cast<long>(e.names.size())) << e.part;
      for (size_t i = 0; i < e.names.size(); ++i)
        EXPECT_STREQ(ops->GetAt(static_cast<int>(i))->GetInternalName(), e.names[i].c_str()) << e.part << " " << round;
    }
  }
}

// Hat's root hangs under Shirt's chest, and Shirt conforms to Body: Hat is
// attached to Body by two routes and is remembered and read back once.
TEST(FigureDeletionUndo, FigureAttachedByTwoRoutesComesBackOnce) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  // The figure in this file is called "Bender"; it is renamed so that the expectations below read
  // as a hat. Its root is then hung under a part of Shirt, which makes the chain Hat, Shirt, Body.
  DEFigure* hat = s.Figure("Bender");
  ASSERT_NE(hat, nullptr);
  hat->SetName("Hat", false);
  hat->RootActor()->SetParentByActor(s.Figure("Shirt")->FindBodyPartByExternalName("Chest"));
  ASSERT_TRUE(hat->IsAttachedTo(s.Figure("Shirt")));
  ASSERT_TRUE(hat->IsAttachedTo(s.Figure("Body")));

  DEFigureDeletionUndoData record(s.Figure("Body"));
  record.RememberFigure(true);
  // The nesting follows the chain: Body's record holds Shirt's, and Shirt's holds Hat's. Were Hat
  // also listed directly under Body, the first count would be 2 and the restore would bring back
  // four figures instead of three.
  ASSERT_EQ(record.AttachedRecords().GetCount(), 1);
  EXPECT_EQ(record.AttachedRecords()[0]->AttachedRecords().GetCount(), 1);
  record.DeleteFigure(true);
  EXPECT_EQ(s.scene.NumFigures(), 0);
  record.RestoreDeletedFigure();
  EXPECT_EQ(s.scene.NumFigures(), 3);
  ASSERT_NE(s.Figure("Hat"), nullptr);
  EXPECT_EQ(s.Figure("Hat")->RootActor()->Parent(), s.Figure("Shirt")->FindBodyPartByExternalName("Chest"));
}

TEST(FigureDeletionUndo, DeleteAttachedFiguresTakesEveryAttachedFigure) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* base = s.scene.FigureAt(0);
  // Both other figures hang directly under the base. The figure list shrinks while they are
  // deleted, so a loop that stepped its index past each deletion would skip the second one and
  // leave two figures instead of one.
  for (long i = 1; i < 3; ++i) s.scene.FigureAt(i)->RootActor()->SetParentByActor(base->RootActor());
  DeleteAttachedFigures(&s.scene, base);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(s.scene.FigureAt(0), base);
  // A null scene or a null figure must be accepted without a crash.
  DeleteAttachedFigures(nullptr, base);
  DeleteAttachedFigures(&s.scene, nullptr);
}

// A prop with a child prop and a figure parented under it: the prop's
// deletion record holds one child record and one figure record, and all
// three come back.
TEST(FigureDeletionUndo, FigureUnderADeletedPropComesBackWithIt) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEProp* stand = s.Quad("Stand");
  DEProp* lamp = s.Quad("Lamp");
  ASSERT_TRUE(stand && lamp);
  // The lamp and the figure both hang under the stand, but they are recorded differently: the prop
  // as a child actor record, the figure as a figure record. The dial named "Stand" follows the
  // prop's own internal name.
  lamp->SetParentByActor(stand);
  DEFigure* figure = s.Figure("Bender");
  figure->RootActor()->SetParentByActor(stand);
  s.scene.AddDial("Stand");
  DEActorDeletionUndoData record(stand);
  record.Remember(true);
  EXPECT_EQ(record.ChildRecords().GetCount(), 1);
  ASSERT_EQ(record.FigureRecords().GetCount(), 1);
  EXPECT_EQ(record.DialPalettes().GetCount(), 1);
  // Remember is not called again between the rounds, so the redo works from what was remembered at
  // the start, even though the stand has been made anew in the meantime.
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(true, true);
    EXPECT_EQ(s.scene.GetActorByInternalName("Stand"), nullptr);
    EXPECT_EQ(s.scene.GetActorByInternalName("Lamp"), nullptr);
    EXPECT_EQ(s.scene.NumFigures(), 0);
    EXPECT_TRUE(s.scene.dials.empty());
    record.RestoreDeletedActor();
    // Looked up afresh in each round, so that the parents of the lamp and of the figure are
    // compared with the stand now in the scene and not with the deleted one.
    DEActor3D* back = s.scene.GetActorByInternalName("Stand");
    ASSERT_NE(back, nullptr) << round;
    ASSERT_NE(s.scene.GetActorByInternalName("Lamp"), nullptr);
    EXPECT_EQ(s.scene.GetActorByInternalName("Lamp")->Parent(), back);
    ASSERT_EQ(s.scene.NumFigures(), 1) << round;
    EXPECT_EQ(s.scene.FigureAt(0)->RootActor()->Parent(), back) << round;
    EXPECT_EQ(s.scene.dials.size(), 1u);
  }
}

TEST(FigureDeletionUndo, MissingSceneFigureOrFileNeverCrash) {
  // Created before the fixture and given no figure. Each operation on it has to return quietly,
  // and the search for its figure has to give null.
  DEFigureDeletionUndoData empty;
  empty.RememberFigure(true);
  empty.DeleteFigure(true);
  empty.RestoreDeletedFigure();
  EXPECT_EQ(empty.FindFigure(), nullptr);

  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigureDeletionUndoData record(s.Figure("Bender"));
  record.RememberFigure(false);
  ASSERT_TRUE(record.FileWritten());
  // The undo file is removed behind the record's back after it was reported as written. The
  // deletion still goes ahead, and the restore then meets a file that cannot be opened.
  std::remove(record.FilePath().c_str());
  record.DeleteFigure(false);
  record.RestoreDeletedFigure();  // the read fails: nothing comes back
  EXPECT_EQ(s.scene.NumFigures(), 0);
  // The input flags set for the undo read must be cleared on the failing path too; otherwise the
  // next scene read would run with them.
  EXPECT_EQ(gIOFlags, 0);
}

// ---------------------------------------------------------------------------
// Conforming and figure replacement

TEST(ConformFigureUndo, SwapGoesBackAndForthAndFilesFollowTheSetting) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  DEFigure* body = s.Figure("Body");
  const bool compress = BFile::CompressOutputFiles();
  struct Case {
    bool compressed;
    const char* extension;
  } cases[] = {{true, ".d2v"}, {false, ".dv2"}};
  for (const Case& c : cases) {
    BFile::SetCompressOutputFiles(c.compressed);
    // Both paths are settled by the constructor: nothing has been written when they are compared.
    // For a record at address A the names are A.d2v and ASS.d2v with compression on, and A.dv2 and
    // ASS.dv2 with it off.
    DEConformFigureUndoData record(s.Figure("Shirt"), nullptr);
    char name[64];
    snprintf(name, sizeof name, "%p", static_cast<void*>(&record));
    EXPECT_EQ(record.PoseFilePath(), UndoCacheDir() + "/" + name + c.extension);
    EXPECT_EQ(record.ScaleFilePath(), UndoCacheDir() + "/" + name + "SS" + c.extension);
  }
  BFile::SetCompressOutputFiles(compress);

  DEConformFigureUndoData record(s.Figure("Shirt"), nullptr);
  // The record was made with no target, and the shirt conforms to Body. One swap exchanges the
  // two: the shirt has no target and the record holds Body's tag. The second swap reverses this,
  // so the same call serves for undo and for redo.
  record.SwapConformTo();
  EXPECT_EQ(s.Figure("Shirt")->ConformingTarget(), nullptr);
  EXPECT_STREQ(record.TargetTag().fName.c_str(), body->InternalName().c_str());
  record.SwapConformTo();
  EXPECT_EQ(s.Figure("Shirt")->ConformingTarget(), body);
  EXPECT_TRUE(record.TargetTag().fName.IsEmpty());

  // The figure is gone: nothing changes.
  s.scene.SelectFigure(s.Figure("Shirt"), false);
  s.scene.DeleteFigure(1, 0, 1);
  // The shirt can no longer be found, so there is nothing to exchange. The tag is empty from the
  // second swap and has to stay so.
  record.SwapConformTo();
  EXPECT_TRUE(record.TargetTag().fName.IsEmpty());
  // A record without a figure has to accept all three operations without a crash.
  DEConformFigureUndoData none(nullptr, nullptr);
  none.SwapConformTo();
  none.RememberSelectedFigurePose();
  none.RestoreSelectedFigurePose();
}

TEST(ConformFigureUndo, PoseAndScalesAreSavedAndReadAtFrameZero) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  s.scene.fMovie->SetNumbFrames(20);
  // The movie stands at frame 12 so that a save or a read made at frame 0 has to move it and move
  // it back. Starting at frame 0 would hide a frame that was not put back.
  s.scene.fMovie->SetCurrentFrame(12, false, false, true);
  const std::string undoDir = UndoCacheDir();
  {
    DEConformFigureUndoData record(s.Figure("Shirt"), s.Figure("Body"));
    const float before = ChestRotation(s.Figure("Shirt"));
    record.RememberSelectedFigurePose();
    // With the pose not written and the scales written, the restore has one file to read and must
    // get along without the other.
    EXPECT_FALSE(record.PoseWritten()) << "the figure writer writes no poses";
    EXPECT_TRUE(record.ScalesWritten());
    EXPECT_FLOAT_EQ(ChestRotation(s.Figure("Shirt")), before) << "the writes leave the figure as it was";
    EXPECT_EQ(s.scene.CurrentFigure(), s.Figure("Shirt"));
    record.RestoreSelectedFigurePose();
    EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 12.0f);
    EXPECT_EQ(gIOFlags, 0);
  }
  EXPECT_TRUE(FolderEmpty(undoDir));
}

namespace {
// A figure that notes the repose tool's setting while its pose and scales are
// written, writes a pose file where it is told to, and notes the pose reads.
class PoseSpyFigure : public DEFigure {
 public:
  explicit PoseSpyFigure(DEScene* scene) : DEFigure(scene, nullptr) {}
  // Notes the tool's state first, then writes a minimal file if a path was given. The result is 1
  // when that write worked and 0 otherwise, including when posePath is empty.
  int WritePoseSet() override {
    reposeAtPoseWrite = DERepose::Inst()->Enabled();
    return !posePath.empty() && testsupport::WriteBytes(posePath, "{\nversion\n{\nnumber 4.0\n}\n}\n") ? 1 : 0;
  }
  // Notes the state and reports failure, so the record has no scales file and the restore is left
  // with the pose alone.
  bool WriteScaleSet(const char*, const char*, bool, int64_t, bool, bool) override {
    reposeAtScaleWrite = DERepose::Inst()->Enabled();
    return false;
  }
  // Reads nothing; it collects the paths it is asked for, with a null name kept as an empty string
  // so that it shows up as a wrong path in the comparison.
  bool ReadPoseSet(const char* name, const char*, bool, bool, int64_t, bool, int) override {
    readPaths.push_back(name ? name : "");
    return true;
  }
  std::string posePath;
  // -1 means the write was never called. That keeps a missing call apart from the tool being off
  // (0) or on (1), so the expectation of 0 also proves that the write took place.
  int reposeAtPoseWrite = -1;
  int reposeAtScaleWrite = -1;
  std::vector<std::string> readPaths;
};
}  // namespace

TEST(ConformFigureUndo, ReposeToolIsOffWhileThePoseIsWrittenAndThePoseIsReadByTheScene) {
  FigureScene s;
  auto* spy = new PoseSpyFigure(&s.scene);
  spy->IFigure("Spy");
  spy->SetInternalName("Spy Figure", false);
  spy->SetFigureNumber(7);
  // The figure is appended to the scene's own list because the record looks its figure up in the
  // scene when it works; a figure outside the list would not be found.
  s.scene.FigureList()->Append(spy);
  const bool reposeBefore = DERepose::Inst()->Enabled();
  const std::string undoDir = UndoCacheDir();
  // Both settings are tried since the record must put back the value it found. Simply switching
  // the tool on after the write would pass the first case and fail the second.
  for (bool on : {true, false}) {
    DERepose::Inst()->SetEnabled(on);
    spy->readPaths.clear();
    {
      DEConformFigureUndoData record(spy, nullptr);
      // The spy has to write where the record will look, and that path is known only once the
      // record exists, because it is built from the record's address.
      spy->posePath = record.PoseFilePath();
      record.RememberSelectedFigurePose();
      EXPECT_EQ(spy->reposeAtPoseWrite, 0) << on;
      EXPECT_EQ(spy->reposeAtScaleWrite, 0) << on;
      EXPECT_EQ(DERepose::Inst()->Enabled(), on) << "the setting comes back";
      ASSERT_TRUE(record.PoseWritten());
      record.RestoreSelectedFigurePose();
      // Without this assertion the loop over the paths would pass on an empty list, and a restore
      // that read nothing would go unnoticed.
      ASSERT_FALSE(spy->readPaths.empty()) << on;
      for (const std::string& path : spy->readPaths) EXPECT_EQ(path, record.PoseFilePath()) << on;
      EXPECT_EQ(DERepose::Inst()->Enabled(), on) << "the figure's own pose is not reposed";
    }
  }
  // The repose tool is one instance shared by the process, so its setting is put back for the
  // tests that follow.
  DERepose::Inst()->SetEnabled(reposeBefore);
  EXPECT_TRUE(FolderEmpty(undoDir));
}

namespace {
// A host's scene whose figure change succeeds without changing anything.
class ChangingScene : public PaletteScene {
 public:
  // 0 is the answer for success. With it the record believes that the figure was replaced, and its
  // revert goes through the deletion and the read of the old figure.
  int ChangeCurrentFigureViaLibraryFile(const char*, bool, bool, bool, bool, bool) override { return 0; }
};
}  // namespace

TEST(LibraryFigureChangeUndo, RevertFollowsOnlyAChangeTheSceneMade) {
  FigureScene s;
  ASSERT_TRUE(s.Read("undo_figures.dv3"));
  s.scene.SelectFigure(s.Figure("Body"), false);
  // The five flags are the record's options 0 to 4. Option 3 is off here, which makes the
  // remembered figure take its attached figures along, and Shirt is therefore in the record.
  DELibraryFigureChangeUndoData record(&s.scene, "other.cr2", false, false, false, false, false);
  EXPECT_EQ(record.FindFigureChanged(), s.Figure("Body"));
  EXPECT_EQ(record.ChangeFigure(), -1) << "this program's scene changes no figure";
  EXPECT_EQ(record.ReplacedFigure().AttachedRecords().GetCount(), 1) << "the fourth option off takes attached figures";
  record.RevertFigure();
  // The change was refused with -1, so there is no new figure to remove. A revert that deleted the
  // current figure anyway would leave fewer than the two figures.
  EXPECT_EQ(s.scene.NumFigures(), 2) << "nothing is deleted after a refused change";
  DELibraryFigureChangeUndoData empty;
  EXPECT_FALSE(empty.Option(0));
  // A record made without arguments has option 3 on, unlike option 0. ChangeFigure on it has no
  // scene to work in and answers -1.
  EXPECT_TRUE(empty.Option(3));
  EXPECT_EQ(empty.ChangeFigure(), -1);
  empty.RevertFigure();
}

TEST(LibraryFigureChangeUndo, RevertReadsTheReplacedFigureBack) {
  // FigureScene always builds a PaletteScene, so this test sets up its own globals around a
  // ChangingScene. The handler is declared before the inner block and outlives the scene, whose
  // actors give their geometry back on destruction.
  PrivateTemp temp;
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  {
    ChangingScene scene;
    DEScene* previous = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &scene;
    gIOFlags = 0;
    ASSERT_EQ(scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    gIOFlags = 0;
    DELibraryFigureChangeUndoData record(&scene, "other.cr2", false, false, false, true, false);
    // The scene reports success but leaves Bender in place. The revert then treats that figure as
    // the new one, deletes it and reads the remembered one back, so the count stays at 1.
    EXPECT_EQ(record.ChangeFigure(), 0);
    record.RevertFigure();
    ASSERT_EQ(scene.NumFigures(), 1);
    EXPECT_STREQ(scene.FigureAt(0)->Name().c_str(), "Bender");
    EXPECT_NE(scene.FigureAt(0), nullptr);
    // Put back while the scene still exists, so the global never points at a destroyed one. The
    // geometry handler stays installed until the block has ended and the scene is gone.
    DEScene::msCurrentScene = previous;
  }
  gGeomHandler = saved;
  gIOFlags = 0;
}

// ---------------------------------------------------------------------------
// Figures added from a library file

TEST(LibraryFigureAddUndo, AddedFiguresAreRemovedAndReadAgainWithTheirNumbers) {
  FigureScene s;
  DELibraryFigureAddUndoData record(&s.scene, (kData + "undo_figures.dv3").c_str(), false);
  EXPECT_EQ(record.AddFigures(false), 0);
  // The record learns what the read made through the object-created hook and keeps one tag per
  // figure, in the order of reading: Body is 0, Shirt is 1.
  ASSERT_EQ(record.FigureTags().GetCount(), 2);
  EXPECT_EQ(record.FindFigureAdded(0), s.Figure("Body"));
  EXPECT_EQ(record.FindFigureAdded(1), s.Figure("Shirt"));
  EXPECT_EQ(s.scene.CurrentFigure(), s.Figure("Body")) << "the root of the conforming chain is selected";
  EXPECT_EQ(DESceneObject::msObjectCreatedFunc, nullptr) << "the hook is put back";
  const long bodyNumber = s.Figure("Body")->FigureNumber();
  const long shirtNumber = s.Figure("Shirt")->FigureNumber();
  // Taken after the first add, when both figures have drawn a number. Undoing gives both back,
  // hence counter - 2, and the next add hands out the same two numbers again.
  const long counter = s.scene.fNewFigureCounter;
  for (int round = 0; round < 2; ++round) {
    record.RemoveAddedFigures();
    EXPECT_EQ(s.scene.NumFigures(), 0) << round;
    EXPECT_EQ(s.scene.fNewFigureCounter, counter - 2);
    EXPECT_EQ(record.AddFigures(false), 0);
    ASSERT_TRUE(s.Figure("Body") && s.Figure("Shirt")) << round;
    EXPECT_EQ(s.Figure("Body")->FigureNumber(), bodyNumber);
    EXPECT_EQ(s.Figure("Shirt")->FigureNumber(), shirtNumber);
    EXPECT_EQ(s.Figure("Shirt")->ConformingTarget(), s.Figure("Body"));
  }
  // The file made two figures, so index 2 is one past the end: the search gives null and setting a
  // tag there must not write outside the array.
  EXPECT_EQ(record.FindFigureAdded(2), nullptr);
  record.SetFigureNameTag(2, DEFigureNameTag());

  // A file that cannot be read records nothing and puts the hook back.
  DELibraryFigureAddUndoData missing(&s.scene, (kData + "absent.cr2").c_str(), false);
  EXPECT_NE(missing.AddFigures(false), 0);
  EXPECT_EQ(missing.FigureTags().GetCount(), 0);
  EXPECT_EQ(DESceneObject::msObjectCreatedFunc, nullptr);
  DELibraryFigureAddUndoData none;
  // A record without a scene finds nothing, and its add and its undo must do no harm.
  EXPECT_EQ(none.FindFigureAdded(0), nullptr);
  none.AddFigures(false);
  none.RemoveAddedFigures();
}

TEST(LibraryFigureAddUndo, SetupModeAddReplacesTheSetupFigure) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* old = s.Figure("Bender");
  s.scene.SelectFigure(old, false);
  // Setup mode takes the selected figure as its setup figure, so the selection has to come first.
  // The assertion after it makes sure of that before the record is built.
  s.scene.BeginSetupMode(1, true);
  ASSERT_EQ(s.scene.fSetupFigure, old);
  const std::string internal = old->InternalName().c_str();
  const long number = old->FigureNumber();
  DELibraryFigureAddUndoData record(&s.scene, (kData + "figure_bend.dv3").c_str(), true);
  EXPECT_EQ(record.AddFigures(false), 0);
  // The count stays at 1 because the read figure takes the place of the old one. It also takes
  // over the internal name and the number, so whatever refers to the setup figure by name still
  // finds it.
  ASSERT_EQ(s.scene.NumFigures(), 1);
  DEFigure* added = s.scene.FigureAt(0);
  EXPECT_STREQ(added->InternalName().c_str(), internal.c_str());
  EXPECT_EQ(added->FigureNumber(), number);
  ASSERT_EQ(record.FigureTags().GetCount(), 1);
  EXPECT_TRUE(record.ReplacedFigure().FileWritten());
  // Removing the added figure does not bring the old one back by itself: the scene is empty in
  // between, and the replaced figure's own deletion record restores it in a second step.
  record.RemoveAddedFigures();
  EXPECT_EQ(s.scene.NumFigures(), 0);
  record.ReplacedFigure().RestoreDeletedFigure();
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_STREQ(s.scene.FigureAt(0)->InternalName().c_str(), internal.c_str());
  s.scene.EndSetupMode(1);
}

// ---------------------------------------------------------------------------
// Camera sets, hair files, hair and shared actor records

namespace {
// Creates a camera, hands it to the scene under the given name and gives it an xRotate channel
// with a value. The rotation is what the camera test watches to see whether a set was loaded or
// undone.
DECamera* AddCamera(ChannelScene& s, const char* name, float rotation) {
  auto* cam = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  s.Adopt(cam, name);
  s.AddParm(cam, 67, "xRotate", 1)->SetValue(rotation);
  return cam;
}
// Looks the camera up by name on each call, as it may have been removed and made again in between.
// -1000 stands for a missing camera or channel.
float Rotation(DEScene& scene, const char* camera) {
  DEActor3D* cam = scene.GetActorByInternalName(camera);
  DEParm* p = cam ? cam->FindParmByInternalName("xRotate") : nullptr;
  return p ? ChannelScene::Value(p) : -1000.0f;
}
}  // namespace

TEST(LibraryCameraUndo, LoadIsUndoneAndRedone) {
  PrivateTemp temp;
  const std::string set = temp.fFolder.Path() + "/studio.cm2";
  {
    // The camera set is written from a scene of its own, which is gone before the scene under test
    // is made.
    ChannelScene s(1);
    AddCamera(s, "MAIN_CAM", 45.0f);
    AddCamera(s, "EXTRA_CAM", 10.0f);
    ASSERT_TRUE(WriteCameraSet(&s.scene, set.c_str(), nullptr, false, false, true));
  }
  ChannelScene s(30);
  // MAIN_CAM exists in both scenes with different rotations, EXTRA_CAM in the file alone. Loading
  // therefore changes the first from 5 to 45 and creates the second, and the undo has to treat the
  // two differently.
  AddCamera(s, "MAIN_CAM", 5.0f);
  const std::string undoDir = UndoCacheDir();
  {
    DELibraryCameraUndoData record(&s.scene, 12.0f, set.c_str());
    record.AddActors();
    EXPECT_EQ(record.RememberedFile().substr(record.RememberedFile().size() - 4), ".ca2");
    EXPECT_FLOAT_EQ(Rotation(s.scene, "MAIN_CAM"), 45.0f);
    ASSERT_NE(s.scene.GetActorByInternalName("EXTRA_CAM"), nullptr);
    // One tag and not two: MAIN_CAM was already there and was overwritten, so it must be set back
    // from the remembered file and not deleted. EXTRA_CAM is new and is removed.
    EXPECT_EQ(record.ActorTags().GetCount(), 1) << "the read made one camera";
    for (int round = 0; round < 2; ++round) {
      record.RemoveAddedActors();
      EXPECT_FLOAT_EQ(Rotation(s.scene, "MAIN_CAM"), 5.0f) << round;
      EXPECT_EQ(s.scene.GetActorByInternalName("EXTRA_CAM"), nullptr) << round;
      // The frame given to the constructor, 12, is where the movie stands after the undo.
      EXPECT_FLOAT_EQ(s.scene.fMovie->GetCurrentFrame(), 12.0f);
      record.AddActors();
      EXPECT_FLOAT_EQ(Rotation(s.scene, "MAIN_CAM"), 45.0f) << round;
      EXPECT_NE(s.scene.GetActorByInternalName("EXTRA_CAM"), nullptr) << round;
    }
  }
  EXPECT_TRUE(FolderEmpty(undoDir));
  gIOFlags = 0;
}

TEST(LibraryHairAddUndo, HairThatKeepsTheOldOneIsOnlyRemoved) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* figure = s.Figure("Bender");
  const std::string hairFile = s.temp.fFolder.Path() + "/hair.pr2";
  {
    // A plain prop is written as the hair file and then deleted from the scene, so the count taken
    // after this block does not include it and the file is the one source of the hair.
    DEProp* hair = s.Quad("Curls");
    ASSERT_TRUE(hair->WritePropSet(hairFile.c_str(), nullptr, nullptr, 0x70723254u, false, true, false));
    s.scene.SelectActor(hair, false, false);
    s.scene.DeleteProp(true, false);
  }
  const long actors = s.scene.NumActors();
  DELibraryHairAddUndoData record(&s.scene, figure, hairFile.c_str());
  EXPECT_EQ(record.FindFigure(), figure);
  record.AddActors();
  // The figure had no hair that could be replaced, so there is nothing to bring back: the undo
  // just removes the added actor and the redo reads the file again.
  EXPECT_FALSE(record.HairReplaced());
  ASSERT_EQ(record.ActorTags().GetCount(), 1);
  EXPECT_EQ(s.scene.NumActors(), actors + 1);
  record.RemoveAddedActors();
  EXPECT_EQ(s.scene.NumActors(), actors);
  record.AddActors();
  EXPECT_EQ(s.scene.NumActors(), actors + 1);

  // A missing file and a record without a scene both answer -1, and the actions on the empty
  // record must do nothing.
  DELibraryHairAddUndoData missing(&s.scene, figure, (s.temp.fFolder.Path() + "/absent.hr2").c_str());
  EXPECT_EQ(missing.ReadLibraryFile(nullptr), -1);
  DELibraryHairAddUndoData none;
  EXPECT_EQ(none.ReadLibraryFile(nullptr), -1);
  EXPECT_EQ(none.FindFigure(), nullptr);
  none.AddActors();
  none.RemoveAddedActors();
}

TEST(LibraryHairAddUndo, ReplacedHairComesBackOnUndoAndGoesAgainOnRedo) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_hcb.dv3"));
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  const std::string shortFile = s.temp.fFolder.Path() + "/short.dv3";
  const std::string longFile = s.temp.fFolder.Path() + "/long.dv3";
  // Two minimal hair files made on the spot, each with one prop. They differ in name, so the name
  // of the figure's hair tells which of the two is on the head.
  ASSERT_TRUE(testsupport::WriteBytes(shortFile, "{\nversion\n{\nnumber 4.0\n}\nprop shortHair\n{\nname Short\n}\n}\n"));
  ASSERT_TRUE(testsupport::WriteBytes(longFile, "{\nversion\n{\nnumber 4.0\n}\nprop longHair\n{\nname Long\n}\n}\n"));
  // This reader answers 1 for success, where ReadScript answers 0. Its first parameter is a
  // non-const char pointer, hence the cast.
  ASSERT_EQ(s.scene.ReadHairSet(const_cast<char*>(shortFile.c_str()), nullptr, 1), 1);
  ASSERT_NE(figure->FindReplaceableHairActor(), nullptr);
  ASSERT_STREQ(figure->FindReplaceableHairActor()->GetName(), "Short");
  const long actors = s.scene.NumActors();
  // Asks the figure again on each call, since the hair actor is a different object after each undo
  // and redo and a kept pointer would be stale.
  auto hairName = [&]() -> std::string {
    DEActor3D* hair = figure->FindReplaceableHairActor();
    return hair ? hair->GetName() : "";
  };

  DELibraryHairAddUndoData record(&s.scene, figure, longFile.c_str());
  record.AddActors();
  EXPECT_TRUE(record.HairReplaced());
  EXPECT_EQ(record.ActorTags().GetCount(), 1);
  EXPECT_EQ(hairName(), "Long");
  // One hair left and one came, so the number of actors is unchanged. A replacement that merely
  // added the new hair would show as actors + 1.
  EXPECT_EQ(s.scene.NumActors(), actors);
  for (int round = 0; round < 2; ++round) {
    record.RemoveAddedActors();  // undo
    EXPECT_EQ(hairName(), "Short") << round;
    EXPECT_EQ(s.scene.NumActors(), actors) << round;
    DEActor3D* back = figure->FindReplaceableHairActor();
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->Parent() ? back->Parent()->GetInternalName() : "", "head:1") << "back on the head";
    record.AddActors();  // redo
    EXPECT_TRUE(record.HairReplaced()) << round;
    EXPECT_EQ(hairName(), "Long") << round;
    EXPECT_EQ(s.scene.NumActors(), actors) << round;
  }
}

TEST(HairPropUndo, VertexPositionsSwapBackAndForth) {
  FigureScene s;
  auto* hair = static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &s.scene, nullptr));
  hair->SetInternalName("Strands", false, false);
  s.scene.AddActorToEnd(hair, false, false);
  ASSERT_NE(hair->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), nullptr, true, nullptr), -1);
  ASSERT_NE(hair->Geom(), nullptr);
  DEActorUndoData* record = hair->CreateUndoData(false, false);
  // CreateUndoData returns a base pointer. The cast checks that a hair prop makes its own kind of
  // record, the one that holds the vertex positions.
  auto* hairRecord = dynamic_cast<DEHairPropUndoData*>(record);
  ASSERT_NE(hairRecord, nullptr);
  const float x = hair->Geom()->verts[0].x;
  // The record was made while the vertex was at x, and the mesh is moved to x + 3 afterwards. The
  // first swap puts x into the mesh and x + 3 into the record; the second exchanges them again.
  hair->Geom()->verts[0].x = x + 3.0f;
  record->SwapValues();
  EXPECT_FLOAT_EQ(hair->Geom()->verts[0].x, x);
  record->SwapValues();
  EXPECT_FLOAT_EQ(hair->Geom()->verts[0].x, x + 3.0f);
  // The record goes back through the prop that created it, and not through a plain delete in the
  // test.
  hair->DestroyUndoData(record);
}

TEST(SharedActorUndo, TheLastReleaseDeletes) {
  auto* record = new DERefCountedActorUndoData();
  EXPECT_EQ(record->RefCount(), 1);
  DERefCountedActorUndoData* second = record;
  // Two pointers now share the record and the count is 2. Releasing through second lowers it to 1
  // and sets that pointer to null, while record stays valid. Releasing through record then reaches
  // 0 and deletes the object. A release through a null pointer does nothing.
  record->AddRef();
  DERefCountedActorUndoData::Release(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(record->RefCount(), 1);
  DERefCountedActorUndoData::Release(record);  // deleted: the sanitizer sees any leak
  EXPECT_EQ(record, nullptr);
  DERefCountedActorUndoData::Release(record);
}

TEST(SharedActorUndo, ConstraintCopiesKeepAndShareTheTransformObjectState) {
  ChannelScene s;
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = &s.scene;
  DEActor3D* handle = s.AddActor("handle");
  DEParm* turn = s.AddParm(handle, 67, "xRotate", 1);
  turn->SetValue(30.0f);
  {
    // The live constraint acts on the actor itself. A copy made from it takes a snapshot of that
    // actor's state, while a copy made from a copy adds a reference to the same snapshot, so the
    // count goes 1, 2 and, when the inner block ends, 1 again.
    DEBulletConstraint live(DEBulletConstraint::kObject);
    live.SetTransformActor(handle);
    DEBulletConstraint copy(live);
    ASSERT_NE(copy.fTransformState, nullptr) << "a copy of a live constraint keeps the object's state";
    EXPECT_EQ(copy.fTransformState->RefCount(), 1);
    {
      DEBulletConstraint copyOfCopy(copy);
      EXPECT_EQ(copyOfCopy.fTransformState, copy.fTransformState) << "copies of a copy share it";
      EXPECT_EQ(copy.fTransformState->RefCount(), 2);
    }
    EXPECT_EQ(copy.fTransformState->RefCount(), 1);
    // The channel was at 30 when the copy was made and is moved to -5 now. Absorbing writes the
    // snapshot back, which gives 30 again and shows that the state was taken at the time of the
    // copy.
    turn->SetValue(-5.0f);
    copy.AbsorbUndoData();
    EXPECT_EQ(copy.fTransformActor, handle);
    EXPECT_FLOAT_EQ(ChannelScene::Value(turn), 30.0f) << "absorbing puts the object's state back";
  }
  DEScene::msCurrentScene = previous;
}

// Rigging a prop: the prop is the setup actor and the new figure takes it
// in; undoing the add gives the prop back to the scene, unharmed.
TEST(LibraryFigureAddUndo, SetupActorLeavesTheUndoneFigure) {
  FigureScene s;
  DEProp* prop = s.Quad("Rigged");
  ASSERT_NE(prop, nullptr);
  s.scene.SelectActor(prop, false, false);
  s.scene.BeginSetupMode(1, true);
  ASSERT_EQ(s.scene.fSetupActor, prop);
  ASSERT_NE(s.scene.fSetupFigure, nullptr) << "a prop's setup starts from a figure of its own";
  DELibraryFigureAddUndoData record(&s.scene, (kData + "figure_bend.dv3").c_str(), true);
  EXPECT_EQ(record.AddFigures(false), 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  // The added figure has taken the prop in as one of its parts. Removing the figure must therefore
  // detach the prop first, or it would be deleted along with the body parts.
  EXPECT_EQ(prop->Figure(), s.scene.FigureAt(0));
  record.RemoveAddedFigures();
  EXPECT_EQ(s.scene.NumFigures(), 0);
  ASSERT_TRUE(s.scene.ActorList()->Includes(prop)) << "the rigged prop is back among the scene's actors";
  EXPECT_EQ(prop->Figure(), nullptr);
  EXPECT_EQ(prop->Parent(), s.universe);
  EXPECT_EQ(s.scene.fSetupActor, prop);
  s.scene.EndSetupMode(1);
}

namespace {

// Everything a deletion and its undo may touch, in scene order: each actor
// (the scene's, then every figure's body parts) with its names, parent and place among its children, figure, vertex
// count, shadow camera, a deformer's helpers and targets, and its
// constraint channels in order with their targets and values; each
// figure with its place, skin weights and conform target.
std::vector<std::string> SceneRows(DEScene& scene) {
  // The scene is turned into text, one row per object, so that two states can be compared with a
  // single EXPECT_EQ and a failure prints the rows that differ. No pointers go into a row, since
  // restored objects have new addresses.
  std::vector<std::string> rows;
  std::vector<DEActor3D*> actors;
  for (long i = 0; i < scene.NumActors(); ++i) actors.push_back(scene.ActorAt(i));
  for (long f = 0; f < scene.NumFigures(); ++f)
    for (long i = 0; scene.FigureAt(f) && i < scene.FigureAt(f)->NumActors(); ++i)
      actors.push_back(scene.FigureAt(f)->ActorAt(i));
  for (DEActor3D* a : actors) {
    if (!a) continue;
    std::string row = std::string(a->GetInternalName()) + " | " + a->GetName();
    row += " | parent " + std::string(a->Parent() ? a->Parent()->GetInternalName() : "-");
    // The place among the parent's children is part of the row, so a child that comes back at the
    // end of its parent's list is noticed even though its parent is right.
    if (a->Parent()) row += " #" + std::to_string(a->Parent()->Children().FindIndex(a));
    row += " | figure " + std::string(a->Figure() ? a->Figure()->Name().c_str() : "-");
    // -1 stands for an actor without geometry, which keeps it apart from one with an empty mesh.
    row += " | verts " + std::to_string(a->Geom() ? a->Geom()->numbVerts : -1);
    {
      // Every channel's value at the current frame, by name.
      std::string values;
      // Values are printed with three decimals, so rounding from a trip through a text file does
      // not count as a difference while a lost or reordered channel does.
      for (long k = 0; k < a->NumParms(); ++k) {
        DEParm* parm = a->GetParmList().GetAt(static_cast<int>(k));
        if (!parm) continue;
        char text[96];
        snprintf(text, sizeof text, " %s=%.3f", parm->GetInternalName(), ChannelScene::Value(parm));
        values += text;
      }
      row += " | channels" + values;
    }
    if (a->IsA(DESceneObject::kCamera))
      if (DEParm* focal = a->FindParmByInternalName("focal")) {
        char text[64];
        // The number of keys is shown next to the value, because a keyed channel that came back
        // with a constant could agree at the current frame. -1 means that the channel has no
        // interpolator.
        snprintf(text, sizeof text, " | focal %.2f keys %d", ChannelScene::Value(focal),
                 focal->Interp() ? focal->Interp()->GetNumbKeys() : -1);
        row += text;
      }
    if (auto* light = dynamic_cast<DELight*>(a))
      row += " | shadow " + std::string(light->DepthCamera() ? light->DepthCamera()->GetInternalName() : "-");
    if (auto* deformer = dynamic_cast<DEDeformerProp*>(a)) {
      row += " | base " + std::string(deformer->Base() ? deformer->Base()->GetInternalName() : "-");
      row += " | zones " + std::to_string(deformer->Zones().size());
      for (auto* channel : deformer->Channels())
        row += " | deforms " + std::string(channel && channel->Actor() ? channel->Actor()->GetInternalName() : "-") +
               " in " + std::to_string(channel ? channel->NumZoneRecords() : -1) + " zones";
    }
    // The constraints are listed in channel order with target and value. A constraint that was
    // rebuilt but put at the end of the list, or that lost its target and shows "-", makes the row
    // differ.
    for (long k = 0; k < a->NumParms(); ++k) {
      auto* constraint = dynamic_cast<DEConstraintParm*>(a->GetParmList().GetAt(static_cast<int>(k)));
      if (!constraint) continue;
      char value[32];
      snprintf(value, sizeof value, "%.3f", ChannelScene::Value(constraint));
      row += " | constraint " + std::string(constraint->GetInternalName()) + " '" + constraint->GetName() + "' -> " +
             (constraint->TargetActor() ? constraint->TargetActor()->GetInternalName() : "-") + " = " + value;
    }
    rows.push_back(row);
  }
  for (long i = 0; i < scene.NumFigures(); ++i) {
    DEFigure* f = scene.FigureAt(i);
    if (!f) continue;
    std::string row = "figure " + std::string(f->Name().c_str()) + " | " + f->InternalName().c_str();
    row += " | skin " + std::to_string(static_cast<int>(f->SkinType()));
    row += " | weights " +
           std::to_string(f->SimpleSkinWeights() ? static_cast<long>(f->SimpleSkinWeights()->Weights().size()) : -1L);
    row += " | conforms to " + std::string(f->ConformingTarget() ? f->ConformingTarget()->Name().c_str() : "-");
    if (Ostrand::SkinWeights* weights = f->SimpleSkinWeights()) {
      // Each vertex's weights by bone name, so a renumbered or lost bone shows.
      for (size_t v = 0; v < weights->Weights().size(); ++v)
        for (const auto& w : weights->Weights()[v]) {
          // A weight refers to its bone by index. The index is checked against the bone list at
          // both ends before use, and an index that fits no bone is printed as "?".
          DEActor3D* bone = w.first >= 0 && static_cast<size_t>(w.first) < weights->Bones().size()
                                ? weights->Bones()[static_cast<size_t>(w.first)]
                                : nullptr;
          char entry[96];
          snprintf(entry, sizeof entry, " | v%zu %s %.3f", v, bone ? bone->GetInternalName() : "?", w.second);
          row += entry;
        }
    }
    rows.push_back(row);
  }
  // The scene also keeps pointers to particular cameras outside the actor list. They are printed
  // by name, so a restored main camera that was not put back into its slot, or is no longer
  // current, is caught.
  DECamera* main = scene.fStandardCams[DEScene::kCamMain];
  rows.push_back(std::string("main camera ") + (main ? main->GetInternalName() : "-") + " | current camera " +
                 (scene.fCurrentCamera ? scene.fCurrentCamera->GetInternalName() : "-"));
  return rows;
}

}  // namespace

// One scene of every kind of object: a skin-type-1 figure and a figure
// conforming to it, a prop with two child props, a magnet with its base and
// zone, a light with its shadow camera, the main camera (keyed, current),
// and a prop whose constraints aim at a body part, a child prop, the light
// and the magnet. Each object is deleted, restored, deleted again (redo) and
// restored again: the whole scene comes back as it was, names, parents,
// places among the scene's actors and among each parent's children,
// geometry, weights, keys, camera slots, constraints (place, value) and links
// included, and the undo folder is empty once the record is gone.
TEST(DeletionUndoScene, EveryKindOfObjectComesBackTwice) {
  // Each entry is run in a scene read afresh, so one deletion cannot influence the next.
  struct Case {
    const char* name;     // internal name of the actor, or a figure's name
    bool figure;
    const char* goneToo;  // an object deleted along with it
  } cases[] = {
      {"Body", true, "Shirt"}, {"badge", false, nullptr}, {"Shirt", true, nullptr},   {"box", false, "lid"},
      {"hook", false, nullptr}, {"lid", false, nullptr},    {"magnet", false, nullptr},
      {"spotLight", false, "SPOT_SHADOW_CAM"}, {"MAIN_CAM", false, nullptr}, {"watcher", false, nullptr},
      {"magnetBase", false, "magnet"}, {"magnetZone", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FigureScene s;
    // FigureScene::Read clears the flags and could not pass this one, so the scene is read
    // directly. The flag asks the read to add the lights of the file, which the cases need.
    gIOFlags = kIOAddLights;
    ASSERT_EQ(s.scene.ReadScript((kData + "undo_scene.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    gIOFlags = 0;
    s.scene.fMovie->SetNumbFrames(10);
    // The frame is moved off 0 so that a restore which reads or sets values at frame 0 gives other
    // values for a keyed channel.
    s.scene.fMovie->SetCurrentFrame(3, false, false, true);
    ASSERT_TRUE(s.Figure("Body") && s.Figure("Shirt"));
    ASSERT_EQ(s.Figure("Body")->SkinType(), kSkinLinearBlend);
    ASSERT_EQ(s.Figure("Shirt")->ConformingTarget(), s.Figure("Body"));
    auto* magnet = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("magnet"));
    ASSERT_NE(magnet, nullptr);
    ASSERT_NE(magnet->Base(), nullptr);
    ASSERT_EQ(magnet->Channels().size(), 1u);
    ASSERT_NE(s.scene.GetActorByInternalName("MAIN_CAM"), nullptr);
    ASSERT_EQ(s.scene.fStandardCams[DEScene::kCamMain], s.scene.GetActorByInternalName("MAIN_CAM"));
    auto* light = dynamic_cast<DELight*>(s.scene.GetActorByInternalName("spotLight"));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(light->DepthCamera(), nullptr);
    ASSERT_NE(s.scene.GetActorByInternalName("lid"), nullptr);
    DEActor3D* box = s.scene.GetActorByInternalName("box");
    ASSERT_EQ(s.scene.GetActorByInternalName("lid")->Parent(), box);
    // The lid is checked to be the second child, not the first or a lone one, so that its place
    // among the children is something the restore can get wrong.
    ASSERT_EQ(box->Children().FindIndex(s.scene.GetActorByInternalName("lid")), 2) << "the lid is the second child (1-based)";
    // The watcher's constraints aim at a body part, the lid, the light and
    // the magnet: each is rebuilt when its target comes back.
    DEActor3D* watcher = s.scene.GetActorByInternalName("watcher");
    ASSERT_NE(watcher, nullptr);
    for (const char* target : {"chest:1", "lid", "spotLight", "magnet"}) {
      DEActor3D* aim = s.scene.GetActorByExtactInternalName(target);
      // These checks guard the fixture: if a constraint were not aimed as expected before the
      // deletion, the comparison of rows would pass without testing it.
      ASSERT_NE(aim, nullptr) << target;
      bool aimed = false;
      for (long k = 0; k < watcher->NumParms() && !aimed; ++k) {
        auto* constraint = dynamic_cast<DEConstraintParm*>(watcher->GetParmList().GetAt(static_cast<int>(k)));
        aimed = constraint && constraint->TargetActor() == aim;
      }
      ASSERT_TRUE(aimed) << target;
    }
    const std::vector<std::string> before = SceneRows(s.scene);
    // A figure is looked for by its display name and an actor by its internal name. goneToo is
    // looked for in the same way, so it has to be of the same kind as the case.
    auto present = [&](const char* name) {
      return c.figure ? s.Figure(name) != nullptr : s.scene.GetActorByInternalName(name) != nullptr;
    };
    const std::string undoDir = UndoCacheDir();
    {
      // One of the two records is filled, depending on the case. Both live in this block, so their
      // files are removed before the folder is checked.
      std::unique_ptr<DEFigureDeletionUndoData> figureRecord;
      std::unique_ptr<DEActorDeletionUndoData> actorRecord;
      if (c.figure) {
        figureRecord.reset(new DEFigureDeletionUndoData(s.Figure(c.name)));
        figureRecord->RememberFigure(true);
        ASSERT_TRUE(figureRecord->FileWritten());
      } else {
        actorRecord.reset(new DEActorDeletionUndoData(s.scene.GetActorByInternalName(c.name)));
        actorRecord->Remember(true);
        ASSERT_TRUE(actorRecord->FileWritten());
        if (strcmp(c.name, "MAIN_CAM") == 0) {
          EXPECT_EQ(actorRecord->FilePath().substr(actorRecord->FilePath().size() - 4), ".ca2");
        }
      }
      // The figure record is remembered again for the redo, the actor record is not and has to
      // serve both rounds from its first Remember.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (c.figure) {
          if (round > 0) figureRecord->RememberFigure(true);  // redo from fresh links
          figureRecord->DeleteFigure(true);
        } else {
          actorRecord->DeleteActor(true, true);
        }
        EXPECT_FALSE(present(c.name));
        if (c.goneToo) {
          EXPECT_FALSE(present(c.goneToo));
        }
        if (strcmp(c.name, "MAIN_CAM") != 0) {
          EXPECT_NE(s.scene.GetActorByInternalName("MAIN_CAM"), nullptr) << "the camera stays";
        }
        if (c.figure)
          figureRecord->RestoreDeletedFigure();
        else
          actorRecord->RestoreDeletedActor();
        // Compared in both rounds with the rows taken before any record existed, so small changes
        // cannot add up from round to round.
        EXPECT_EQ(SceneRows(s.scene), before);
        EXPECT_EQ(gIOFlags, 0);
        EXPECT_EQ(gIOFlags2, 0);
      }
    }
    EXPECT_TRUE(FolderEmpty(undoDir)) << "no undo file outlives its record";
  }
}

// A prop's channels read channels of a figure that is deleted: the deletion
// takes those operations along, and the undo binds them again to the body
// parts that come back, in their places and with their strengths.
TEST(FigureDeletionUndo, PropOperationsReadingTheFigureComeBackTwice) {
  FigureScene s;
  ASSERT_TRUE(s.Read("figure_bend.dv3"));
  DEFigure* bender = s.Figure("Bender");
  DEProp* dial = s.Quad("Dial");
  ASSERT_TRUE(bender && dial);
  DEParm* x = dial->FindParmByInternalName("xTran");
  ASSERT_NE(x, nullptr);
  struct Link {
    const char* part;
    float strength;
    const char* name;
  } links[] = {{"Chest", 2.0f, "fromChest"}, {"Hip", -0.5f, "fromHip"}};
  // Two operations on one channel of the prop, from two parts and with different strengths, one of
  // them negative. Swapped places or mixed-up strengths would thus be seen.
  for (const Link& l : links) {
    DEActor3D* part = bender->FindBodyPartByExternalName(l.part);
    ASSERT_NE(part, nullptr) << l.part;
    auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(174, nullptr, nullptr));
    ASSERT_NE(op, nullptr);
    op->SetParm(x);
    op->SetOtherParm(part->FindParmByInternalName("xRotate"));
    op->SetStrength(l.strength);
    op->SetInternalName(l.name);
    ASSERT_TRUE(x->AddValueOperation(op, false)) << l.part;
  }
  DEFigureDeletionUndoData record(bender);
  record.RememberFigure(true);
  ASSERT_TRUE(record.FileWritten());
  // These operations sit on the prop, outside the figure, so the figure's own file does not carry
  // them. The record keeps them separately.
  EXPECT_EQ(record.ReadingValueOps().Count(), 2);
  for (int round = 0; round < 2; ++round) {
    record.DeleteFigure(true);
    ASSERT_EQ(s.Figure("Bender"), nullptr);
    EXPECT_EQ(x->NumValueOperations(), 0) << "an operation never outlives its source";
    record.RestoreDeletedFigure();
    bender = s.Figure("Bender");
    ASSERT_NE(bender, nullptr) << round;
    ASSERT_EQ(x->NumValueOperations(), 2) << round;
    for (long i = 0; i < 2; ++i) {
      const Link& l = links[i];
      // NthItem counts from 1, links from 0, hence i + 1. The source is compared with the channel
      // of the new body part, so an operation bound to the deleted part fails.
      DEValueOperation* op = x->ValueOperations()->NthItem(i + 1);
      EXPECT_STREQ(op->GetInternalName(), l.name) << round;
      EXPECT_EQ(op->OtherParm(), bender->FindBodyPartByExternalName(l.part)->FindParmByInternalName("xRotate"))
          << l.part << " round " << round;
      EXPECT_FLOAT_EQ(op->Strength(), l.strength) << l.part;
    }
    record.RememberFigure(true);  // redo deletes again from fresh links
  }
}

namespace {

// The lines of a saved scene that name a mesh file, in the order written.
std::vector<std::string> MeshFileLines(const std::string& text) {
  // Splits the text at line ends. For a last line without one, find gives npos and min turns that
  // into the text's size, which ends the loop. Leading blanks are dropped, so indentation plays no
  // part; 12 and 14 are the lengths of the two keywords with their trailing space.
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    const size_t word = line.find_first_not_of(" \t");
    if (word != std::string::npos &&
        (line.compare(word, 12, "objFileGeom ") == 0 || line.compare(word, 14, "figureResFile ") == 0))
      lines.push_back(line.substr(word));
    start = end + 1;
  }
  return lines;
}

// Does for a bare scene what FigureScene::Figure does for the fixture, as the next test works with
// a FileScene.
DEFigure* FigureNamed(DEScene& scene, const char* name) {
  for (long i = 0; i < scene.NumFigures(); ++i)
    if (DEFigure* f = scene.FigureAt(i))
      if (strcmp(f->Name().c_str(), name) == 0) return f;
  return nullptr;
}

}  // namespace

TEST(FigureDeletionUndo, FiguresWithMeshesBesideTheSceneComeBackWithThem) {
  // Two figures whose body files, and whose props' OBJ files, lie beside
  // the scene in no content folder: the undo file lies in the temporary
  // folder, and its read takes each mesh from the scene's folder, every
  // figure and prop its own, once and again.
  PrivateTemp temp;
  FileScene f;
  // The vertex counts and the corners of the bounding boxes differ for all four meshes, so a mesh
  // given to the wrong figure or prop cannot pass for the right one.
  const struct {
    const char* figure;
    const char* body;
    MeshShape bodyShape;
    const char* prop;
    const char* mesh;
    MeshShape propShape;
  } cases[] = {{"Rowan", "beside_rowan_body.obj", {3, {0, 0, 0}, {2, 2, 0}}, "lamp", "beside_lamp_mesh.obj",
                {6, {-1, 0, -0.75f}, {1, 4, 0.75f}}},
               {"Tamsin", "beside_tamsin_body.obj", {4, {10, 0, 0}, {11, 3, 0}}, "satchel", "beside_satchel_mesh.obj",
                {7, {-5, 0, 0}, {-3, 2.5f, 1}}}};
  for (const auto& c : cases)
    for (const char* file : {c.body, c.mesh})
      ASSERT_TRUE(testsupport::WriteBytes(f.folder.Path() + "/" + file, testsupport::ReadBytes(kData + file)));
  ASSERT_EQ(f.Read(testsupport::ReadBytes(kData + "beside_scene_figures.dv3")), 0);
  // Files of the same names beside the undo files, a triangle each, are not
  // the figures' meshes: nothing may take them for those.
  ASSERT_FALSE(UndoCacheDir().empty());
  // The decoy triangle has three vertices, as Rowan's body has, but reaches 9 along x and y where
  // the body ends at 2. The bounding box tells them apart where the count would not.
  for (const auto& c : cases)
    for (const char* file : {c.body, c.mesh})
      ASSERT_TRUE(testsupport::WriteBytes(UndoCacheDir() + "/" + file, "v 0 0 0\nv 9 0 0\nv 0 9 0\ng hip\nf 1 2 3\n"));
  const auto expectShape = [](DEActor3D* actor, const MeshShape& want, const std::string& what) {
    const MeshShape got = ShapeOf(actor);
    EXPECT_EQ(got.verts, want.verts) << what;
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(got.lo[k], want.lo[k]) << what << " axis " << k;
      EXPECT_FLOAT_EQ(got.hi[k], want.hi[k]) << what << " axis " << k;
    }
  };
  // Looks at both figures and both props each time, not just at the one being restored: the other
  // figure must keep its own mesh while its neighbour is deleted and read back.
  const auto expectShapes = [&](const std::string& when) {
    for (const auto& c : cases) {
      DEFigure* figure = FigureNamed(f.scene, c.figure);
      ASSERT_NE(figure, nullptr) << c.figure << " " << when;
      expectShape(figure->RootActor(), c.bodyShape, std::string(c.figure) + " " + when);
      DEActor3D* prop = f.scene.GetActorByInternalName(c.prop);
      ASSERT_NE(prop, nullptr) << c.prop << " " << when;
      EXPECT_EQ(prop->Figure(), figure) << c.prop << " " << when;
      expectShape(prop, c.propShape, std::string(c.prop) + " " + when);
    }
  };
  expectShapes("as read");
  // The saved text is compared as well as the shapes. After an undo the scene must still name the
  // meshes as it did before, and not by a path that the undo read may have gone through.
  const std::vector<std::string> before = MeshFileLines(f.Save("before.dv3"));
  for (const auto& c : cases)
    ASSERT_NE(std::find(before.begin(), before.end(), std::string("objFileGeom 0 0 ") + c.mesh), before.end())
        << c.prop;
  for (const auto& c : cases) {
    // A new record is made for each round, so its file is written from the figure that the
    // previous round restored. A mesh reference spoiled by the first restore would break the
    // second.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(c.figure) + " round " + std::to_string(round));
      DEFigureDeletionUndoData record(FigureNamed(f.scene, c.figure));
      record.RememberFigure(true);
      ASSERT_TRUE(record.FileWritten());
      record.DeleteFigure(true);
      ASSERT_EQ(FigureNamed(f.scene, c.figure), nullptr);
      ASSERT_EQ(f.scene.GetActorByInternalName(c.prop), nullptr);
      record.RestoreDeletedFigure();
      expectShapes("restored");
      EXPECT_EQ(MeshFileLines(f.Save("after.dv3")), before);
    }
  }
}

namespace {
// The numbers of the scene's figures and the internal names of their body
// parts, each of which one figure alone holds.
void ExpectNumbersOfTheirOwn(FigureScene& s) {
  std::vector<long> numbers;
  std::vector<std::string> parts;
  for (long i = 0; i < s.scene.NumFigures(); ++i)
    if (DEFigure* f = s.scene.FigureAt(i)) {
      numbers.push_back(f->FigureNumber());
      for (long k = 0; k < f->NumActors(); ++k)
        if (f->ActorAt(k)) parts.push_back(f->ActorAt(k)->GetInternalName());
    }
  // Sorting brings equal values next to each other, which is what adjacent_find looks for. With no
  // figures both lists are empty and the checks pass.
  std::sort(numbers.begin(), numbers.end());
  std::sort(parts.begin(), parts.end());
  EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) << "two figures share a number";
  EXPECT_TRUE(std::adjacent_find(parts.begin(), parts.end()) == parts.end()) << "two body parts share a name";
}
}  // namespace

// Two figures added from two files, through the figure record and through
// the prop-file record, the first add undone out of turn (while the second
// figure is in the scene) and done again. Before, the undo lowered the
// figure counter below the second figure's number, so the first figure came
// back with the second one's number and its body parts with the second
// one's names.
TEST(LibraryFigureAddUndo, AFigureUndoneOutOfTurnLeavesTheNumbersOfTheOthers) {
  struct Records {
    const char* what;
    // The figure record names what each read made; the prop-file record
    // what its first read made, so it cannot find a figure that a redo out
    // of turn numbered anew, and its part ends there.
    bool namesEveryRead;
    // Gives a pair of actions for a scene and a file: the first adds, the second undoes the add.
    // The test can then run the same steps over two record classes with different method names.
    std::function<std::pair<std::function<void()>, std::function<void()>>(DEScene*, const std::string&)> make;
  };
  const auto figureRecord = [](DEScene* scene, const std::string& path) {
    // Both actions hold the record through a shared pointer, so it lives as long as either of
    // them, and the add and the undo work on the same record.
    auto r = std::make_shared<DELibraryFigureAddUndoData>(scene, path.c_str(), false);
    return std::make_pair(std::function<void()>([r] { EXPECT_EQ(r->AddFigures(false), 0); }),
                          std::function<void()>([r] { r->RemoveAddedFigures(); }));
  };
  const auto propRecord = [](DEScene* scene, const std::string& path) {
    auto r = std::make_shared<DELibraryActorUndoData>(scene, path.c_str());
    return std::make_pair(std::function<void()>([r] {
                            r->AddActors();
                            EXPECT_EQ(r->FigureTags().GetCount(), 1);
                          }),
                          std::function<void()>([r] { r->RemoveAddedActors(); }));
  };
  const Records kinds[] = {{"figure record", true, figureRecord}, {"prop-file record", false, propRecord}};
  for (const Records& kind : kinds) {
    SCOPED_TRACE(kind.what);
    FigureScene s;
    s.Quad("Shelf");
    // The two adds are declared after the scene, so their records are destroyed before it.
    auto trio = kind.make(&s.scene, kData + "figure_hcb.dv3");
    auto bender = kind.make(&s.scene, kData + "figure_bend.dv3");
    trio.first();
    bender.first();
    ASSERT_TRUE(s.Figure("Trio") && s.Figure("Bender"));
    // Trio was added first and Bender second, so undoing Trio now gives back a number lower than
    // one still in use. The redo after it must draw a number that Bender does not hold.
    trio.second();  // out of turn
    EXPECT_EQ(s.Figure("Trio"), nullptr);
    ASSERT_NE(s.Figure("Bender"), nullptr);
    trio.first();
    ASSERT_TRUE(s.Figure("Trio") && s.Figure("Bender"));
    ExpectNumbersOfTheirOwn(s);
    if (!kind.namesEveryRead) continue;
    bender.second();
    EXPECT_EQ(s.Figure("Bender"), nullptr);
    ASSERT_NE(s.Figure("Trio"), nullptr) << "the later add's undo takes its own figure";
    trio.second();
    EXPECT_EQ(s.scene.NumFigures(), 0);
    EXPECT_NE(s.scene.GetActorByInternalName("Shelf"), nullptr);
    // In turn again: numbers of their own, every one given back.
    const long counter = s.scene.fNewFigureCounter;
    trio.first();
    bender.first();
    ASSERT_TRUE(s.Figure("Trio") && s.Figure("Bender"));
    ExpectNumbersOfTheirOwn(s);
    bender.second();
    trio.second();
    EXPECT_EQ(s.scene.NumFigures(), 0);
    EXPECT_EQ(s.scene.fNewFigureCounter, counter) << "undone in turn, every number goes back";
  }
}

// A magnet of the scene deforms a prop and a part of each of two figures
// (the Shirt conforms to the Body): deleting the Body, with the Shirt, and
// undoing it gives the parts back their magnet channels bound to the magnet,
// within its zone and with the strength they had, and nothing more.
TEST(FigureDeletionUndo, PartsComeBackDeformedByTheSceneMagnet) {
  FigureScene s;
  std::string text = testsupport::ReadBytes(kData + "undo_scene.dv3");
  const std::string target = "\tdeformTarget box\n";
  const size_t at = text.find(target);
  ASSERT_NE(at, std::string::npos);
  // The extra targets are inserted right after the one for the box, so the magnet's list becomes
  // box, chest:1, hip:2. The suffixes tell the parts of the two figures apart.
  text.insert(at + target.size(), "\tdeformTarget chest:1\n\tdeformTarget hip:2\n");
  // The edited scene is written to a temporary folder where the bare file name would not lead to
  // the mesh, so each mention gets the full path of the data folder. The search resumes at p + 1,
  // past the start of the entry just replaced, so the loop moves on and ends.
  for (size_t p = text.find("figureResFile figure_bend.obj"); p != std::string::npos;
       p = text.find("figureResFile figure_bend.obj", p + 1))
    text.replace(p, strlen("figureResFile figure_bend.obj"), "figureResFile " + kData + "figure_bend.obj");
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/magnet_figures.dv3";
  testsupport::WriteBytes(path, text);
  gIOFlags = 0;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
  auto* magnet = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("magnet"));
  DEActor3D* zone = s.scene.GetActorByInternalName("magnetZone");
  DEFigure* body = s.Figure("Body");
  ASSERT_TRUE(magnet && zone && body);
  ASSERT_EQ(magnet->Channels().size(), 3u);
  const struct {
    const char* figure;
    const char* part;
    // The strengths differ from each other, so the test can tell whether each part got its own
    // back.
    float strength;
  } parts[] = {{"Body", "chest:1", 0.5f}, {"Shirt", "hip:2", 0.25f}};
  // Searches within one named figure, so the part found belongs to that figure and is not merely
  // an actor of the same name elsewhere in the scene.
  auto partOf = [&s](const char* figure, const char* part) -> DEActor3D* {
    DEFigure* f = s.Figure(figure);
    for (long i = 0; f && i < f->NumActors(); ++i)
      if (DEActor3D* a = f->ActorAt(i))
        if (strcmp(a->GetInternalName(), part) == 0) return a;
    return nullptr;
  };
  for (const auto& p : parts) {
    DEActor3D* a = partOf(p.figure, p.part);
    ASSERT_NE(a, nullptr) << p.part;
    ASSERT_NE(magnet->ParmForAttachedToActor(a), nullptr) << p.part;
    magnet->ParmForAttachedToActor(a)->SetValueAllKeys(p.strength);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DEFigureDeletionUndoData record(s.Figure("Body"));
    record.RememberFigure(true);
    ASSERT_TRUE(record.FileWritten());
    record.DeleteFigure(true);
    ASSERT_EQ(s.Figure("Body"), nullptr);
    // Of the three channels the box's remains: the chest's goes with Body and the hip's with
    // Shirt, which is deleted along with it.
    EXPECT_EQ(magnet->Channels().size(), 1u);
    record.RestoreDeletedFigure();
    EXPECT_EQ(magnet->Channels().size(), 3u);
    for (const auto& p : parts) {
      SCOPED_TRACE(p.part);
      DEActor3D* a = partOf(p.figure, p.part);
      ASSERT_NE(a, nullptr);
      // Counts the magnet channels on the part itself. One that came back from the figure file and
      // another made by the undo would give 2, although the magnet's own lookup would still find a
      // channel.
      int channels = 0;
      for (long k = 0; k < a->NumParms(); ++k)
        if (dynamic_cast<DEDeformerPropParm*>(a->Parms().GetAt(static_cast<int>(k)))) ++channels;
      EXPECT_EQ(channels, 1);
      DEDeformerPropParm* c = magnet->ParmForAttachedToActor(a);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->Deformer(), magnet);
      // The channel must be limited by one zone, and that zone must be the actor which stayed in
      // the scene throughout, so comparing with the pointer taken at the start is valid.
      ASSERT_EQ(c->NumZoneRecords(), 1);
      EXPECT_EQ(c->ZoneRecord(0)->zone, zone);
      float v = 0.0f;
      c->GetValue(&v);
      EXPECT_FLOAT_EQ(v, p.strength);
    }
  }
}
