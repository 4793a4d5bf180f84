// Writing actor blocks and an actor's RIB text: the lines that carry the
// actor's state, what a pose or selection write leaves out, the display
// style words, weld goals and the write filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BFileSearch.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "DEngineTestSupport.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEInkyChain.h"
#include "DEIOFlags.h"
#include "DELibraries.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Ends in a slash, so file names are appended to it directly.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Runs one writer against an in-memory BSFile and returns the text it produced. The callback is a
// plain function pointer, so the lambdas passed in cannot capture; the actor travels through data
// and is cast back inside them.
std::string Written(void (*write)(BFile*, void*), void* data) {
  BSFile f;
  f.Open("w", 0);
  write(&f, data);
  return MemoryFileText(f);
}

std::string ActorText(DEActor3D* a) {
  return Written([](BFile* f, void* d) { static_cast<DEActor3D*>(d)->DoSave(f); }, a);
}

// Writes the geometry lines alone, without the block around them, so a test can check exactly
// where the text ends.
std::string GeomText(DEActor3D* a) {
  return Written([](BFile* f, void* d) { static_cast<DEActor3D*>(d)->WriteGeomInfoBlock(f); }, a);
}

// Loads writer_actor.dv3 from a temporary folder while gGeomHandler points at the fixture's own
// handler. The folder and the handler are declared before the scene, so both outlive it when
// members are destroyed in reverse order.
struct ActorFixture : ::testing::Test {
  ActorFixture() : scene(nullptr, DEScene::NewMovie, nullptr) {
    // Reading and writing consult these globals, so bits left by an earlier test would change what
    // the script read below does.
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    for (const char* file : {"rib_quads.obj", "prop_quad.obj"})
      testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file));
    std::string text = testsupport::ReadBytes(kData + "writer_actor.dv3");
    // The 8 is the length of the marker. Each pass searches from the start again, and the loop
    // ends once no marker is left, so the script's geometry paths point into this run's folder.
    for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
    testsupport::WriteBytes(folder.Path() + "/writer_actor.dv3", text);
    // Must exist before ReadScript to collect its warnings. A script that reads with a warning
    // fails the fixture even when the return code is 0.
    detest::RecordingAlert alert;
    EXPECT_EQ(scene.ReadScript((folder.Path() + "/writer_actor.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    EXPECT_TRUE(alert.warnings.empty());
    quads = scene.GetActorByInternalName("quads");
    child = scene.GetActorByInternalName("child");
  }
  // Runs after a failed ASSERT too, so tests may return early or finish with write flags set
  // without affecting the next test.
  ~ActorFixture() override {
    gIOFlags = 0;
    gIOFlags2 = 0;
    gGeomHandler = saved;
  }
  testsupport::TempFolder folder;
  DEGeomHandler handler;
  DEGeomHandler* saved;
  DEScene scene;
  DEActor3D* quads = nullptr;
  DEActor3D* child = nullptr;
};

// Plain substring search: the leading tabs and the line end in the expected text are what tie a
// match to a whole line.
bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

}  // namespace

TEST_F(ActorFixture, BlockCarriesTheActorsState) {
  ASSERT_NE(quads, nullptr);
  ASSERT_NE(child, nullptr);
  const std::string text = ActorText(quads);
  // rfind with position 0 can match only at the very start, so this is a "starts with" check. The
  // display name keeps its inner quotes unescaped here.
  EXPECT_EQ(text.rfind("\nprop quads\n\t{\n\tname    Two \"Quads\"\n\ton\n", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "\tcustomMaterial\t1\n\tmaterial Skin\n\t\t{\n"));
  EXPECT_TRUE(Has(text, "\tattribute\t_morphDmdFilemorphs/quads.dmd\n"));
  EXPECT_TRUE(Has(text, "\tattribute\tnote: kept as written\n"));
  EXPECT_EQ(text.substr(text.size() - 3), "\t}\n");
  // The prop read from "smartparent" writes "parent": its parent-keyword
  // option belongs to prop-set writes.
  const std::string childText = ActorText(child);
  // Either keyword passes. What is pinned is that the parent is given by its internal name, quads,
  // and not by its display name.
  EXPECT_TRUE(Has(childText, "\tsmartparent quads\n") || Has(childText, "\tparent quads\n"));
  EXPECT_TRUE(Has(childText, "\tdisplayMode SILHOUETTE\n"));
}

TEST_F(ActorFixture, GeometryLinesHaveNoLineEndAndKeepTheMorphFile) {
  const std::string text = GeomText(quads);
  EXPECT_TRUE(Has(text, "\tmorphDmdFile morphs/quads.dmd\n"));
  // The tail stops at the file name. A line end written after it would shift the compared
  // characters and fail the check.
  const std::string tail = "\tobjFileGeom 0 0 " + folder.Path() + "/rib_quads.obj";
  // Guards the subtraction below: sizes are unsigned, so a text shorter than the tail would wrap
  // around and make substr throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // Writing does not consume the attribute: the next save names the file too.
  EXPECT_EQ(GeomText(quads), text);
}

// A geometry file inside a content runtime is written below the runtime
// and found again under another machine's content folder; a file outside
// every runtime, or any file when full paths are asked for, keeps its path.
TEST_F(ActorFixture, GeometryFileInsideARuntimeIsWrittenBelowIt) {
  ASSERT_NE(quads, nullptr);
  // Two content folders with the same layout stand for two machines: the path is written under the
  // first and looked up under the second.
  const std::string here = folder.Path() + "/here", there = folder.Path() + "/there";
  for (const std::string& content : {here, there}) {
    // Parents come before children because mkdir creates one level at a time.
    for (const std::string& dir :
         {content, content + "/Runtime", content + "/Runtime/Libraries", content + "/Runtime/Geometries"})
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    // The blank in the file name checks that such a name survives both the writing and the later
    // lookup.
    testsupport::WriteBytes(content + "/Runtime/Geometries/Quad Two.obj",
                            testsupport::ReadBytes(kData + "prop_quad.obj"));
  }
  DELibraries libraries;
  libraries.AddToContentFolders_MT((here + "/Runtime/Libraries").c_str());
  // The global will point at a local object, so the old pointer is kept to be put back before that
  // object goes away.
  DELibraries* savedLibraries = DEUniverse::msLibraries;
  const std::string savedRoot = gDravoPrefs.contentRootPath;
  DEUniverse::msLibraries = &libraries;
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", here.c_str());
  const std::string inRuntime = here + "/Runtime/Geometries/Quad Two.obj";
  // Kind 6 writes an objFileGeom line; kind 4 writes geomGroupFromFile with the group name on a
  // second line. Inside the runtime, the part up to the content folder is dropped and the
  // separators become colons: here + "/Runtime/Geometries/Quad Two.obj" becomes
  // ":Runtime:Geometries:Quad Two.obj".
  const struct {
    int kind;
    std::string file;
    unsigned flags2;
    std::string tail;
  } cases[] = {
      {6, inRuntime, 0, "\tobjFileGeom 0 0 :Runtime:Geometries:Quad Two.obj"},
      {4, inRuntime, 0, "\tgeomGroupFromFile 0 0 :Runtime:Geometries:Quad Two.obj\n\t\tquads"},
      {6, inRuntime, kIO2FullPaths, "\tobjFileGeom 0 0 " + inRuntime},
      {6, folder.Path() + "/rib_quads.obj", 0, "\tobjFileGeom 0 0 " + folder.Path() + "/rib_quads.obj"},
  };
  for (const auto& c : cases) {
    gIOFlags2 = c.flags2;
    // The name "quads" shows up only in the kind 4 text; the kind 6 tails end at the file.
    quads->SetStorageInfo(c.kind, 0, "quads", c.file.c_str());
    const std::string text = GeomText(quads);
    ASSERT_GE(text.size(), c.tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
  }
  gIOFlags2 = 0;
  // The scene moved with its content: the written name is found there.
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", there.c_str());
  BFileSearch::InsertRootPathStr(0, BString(there.c_str()));
  BString found;
  // Both folders hold the file, so the full path returned in found is what proves the lookup went
  // to the second one.
  GEOM* geom = Dravo_FindAndReadWavefront(":Runtime:Geometries:Quad Two.obj", nullptr, &found);
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(there.c_str())));
  EXPECT_NE(geom, nullptr);
  // The caller owns the geometry that was read.
  if (geom) GEOM_Free(geom);
  EXPECT_STREQ(found.c_str(), (there + "/Runtime/Geometries/Quad Two.obj").c_str());
  DEUniverse::msLibraries = savedLibraries;
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", savedRoot.c_str());
}

TEST_F(ActorFixture, PoseWriteKeepsToTheChannels) {
  gIOFlags = kIOPoseWrite;
  const std::string text = ActorText(quads);
  EXPECT_FALSE(Has(text, "\tname"));
  EXPECT_FALSE(Has(text, "\torigin"));
  EXPECT_TRUE(Has(text, "\tchannels\n"));
  // Assigned, not or-ed, so the pose bit is gone and only the selection decides. An unselected
  // actor writes nothing at all, not even an empty block.
  gIOFlags = kIOSelectedOnly;
  quads->IncludeInSelection(false);
  EXPECT_EQ(ActorText(quads), "");
}

TEST(ActorDisplayStyle, WordsAndStylesWithoutAWord) {
  // Runs one past the last style that has a word, 17, so 18 covers the out-of-range side. Styles
  // 0, 11, 12 and 13 are gaps inside the range and must write nothing either.
  for (int style = 0; style <= 18; ++style) {
    BSFile f;
    f.Open("w", 0);
    DEWriteDisplayStyle(&f, style);
    const std::string text = MemoryFileText(f);
    const bool none = style == 0 || style == 11 || style == 12 || style == 13 || style > 17;
    EXPECT_EQ(text.empty(), none) << style;
  }
  EXPECT_STREQ(DEDisplayStyleWord(9), "USEPARENT");
  EXPECT_STREQ(DEDisplayStyleWord(17), "TEXTURELINED");
}

TEST(ActorBlockWriter, WeightMapsSkipZerosAndUnusedMaps) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("box");
  DEWeightMap* used = a->AddWeightMap("used");
  used->Allocate(4, 0.0f);
  // One value of four is not zero, so a single "v 2" line is expected, while numbVerts still gives
  // the full size of 4.
  used->Values()[2] = 0.5f;
  DEWeightMap* unused = a->AddWeightMap("unused");
  // Filled with ones, so its absence from the text can come only from the release below and not
  // from the skipping of zeros.
  unused->Allocate(2, 1.0f);
  a->WeightMapRelease("unused");
  const std::string text = ActorText(a);
  EXPECT_TRUE(Has(text, "\tweightMap\tused\n\t\t{ \n\t\t\tnumbVerts 4\n\t\t\tv 2 0.500000\n\t\t} \n")) << text;
  EXPECT_FALSE(Has(text, "unused"));
}

TEST(ActorBlockWriter, NamesWithLineBreaksStayOnOneLine) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("box");
  // The format is line based: a raw line break would end the name early and leave "lines" to be
  // read as a keyword. It is written as a blank.
  a->SetName("two\nlines", false, false);
  // The two numbers are written between the key and the value, giving "data key 0 1 a b".
  a->SetCustomData("key", "a\nb", 0, 1);
  const std::string text = ActorText(a);
  EXPECT_TRUE(Has(text, "\tname    two lines\n"));
  EXPECT_TRUE(Has(text, "\t\tdata key 0 1 a b\n"));
}

TEST(ActorBlockWriter, CustomGeometryIsWrittenWeldedWithoutMovingTheActor) {
  ChannelScene s;
  GEOM* g1 = new GEOM();
  GEOM* g2 = new GEOM();
  // Builds two separate triangles from the same text, so that changing a vertex of one leaves the
  // other alone.
  for (GEOM* g : {g1, g2}) {
    BSFile obj;
    obj.Open("w", 0);
    obj.printf("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // Without this, the reader would start at the end of the text just written.
    obj.rewind();
    GEOM* read = GEOM_ReadObjFile(&obj, nullptr);
    ASSERT_NE(read, nullptr);
    (g == g1 ? g1 : g2)->Destroy();
    // The loop variable is a copy of the pointer, so the result has to be stored in g1 or g2 by
    // name.
    if (g == g1)
      g1 = read;
    else
      g2 = read;
  }
  // Moves the goal vertex to a position no vertex of the other triangle has, so finding it in the
  // text proves the weld.
  g2->verts[1] = {5.0f, 6.0f, 7.0f};
  DEActor3D* own = s.AddActor("own");
  DEActor3D* goal = s.AddActor("goal");
  own->SetGeom(g1, nullptr, false, nullptr);
  goal->SetGeom(g2, nullptr, false, nullptr);
  // Kind 5 writes the vertices into the text itself instead of naming a file.
  own->SetStorageInfo(5, 0, nullptr, nullptr);
  // Pairs vertex 0 of own with vertex 1 of goal: own's corner at 0 0 0 is written as 5 6 7.
  own->SetWeldGoalPairs(goal, {{0, 1}});
  const std::string text = GeomText(own);
  EXPECT_TRUE(Has(text, "\tgeomCustom \n\t\t{ \n")) << text;
  EXPECT_TRUE(Has(text, "v 5.000000 6.000000 7.000000\n")) << text;
  // The weld affects the written vertices only; the actor's own geometry stays where it was.
  EXPECT_FLOAT_EQ(own->Geom()->verts[0].x, 0.0f);
  EXPECT_TRUE(Has(text, "\t\t} \n"));
}

TEST(ActorBlockWriter, BodyActorOfAPoseWritesOnlyValueChannels) {
  ChannelScene s;
  DEActor3D* body = s.AddActor("BODY");
  s.AddParm(body, 67, "xRotate", 1);
  gIOFlags = kIONoBodyActor;
  // With a rotation as its only added channel the body has nothing to write, so even its block is
  // left out. Adding the value channel below brings the block back, still without the rotation.
  EXPECT_EQ(ActorText(body), "");
  s.AddParm(body, 111, "smile", 65);
  const std::string text = ActorText(body);
  EXPECT_TRUE(Has(text, "smile"));
  EXPECT_FALSE(Has(text, "xRotate"));
  // The bit must not stay set after the write, or actors written later would lose their other
  // channels.
  EXPECT_EQ(gIOFlags2 & kIO2ValueChannelsOnly, 0);
  gIOFlags = 0;
}

TEST(ActorWriteFilter, IKWritesKeepToActorsOfChainsThatAreOn) {
  ChannelScene s;
  DEActor3D* plain = s.AddActor("plain");
  DEActor3D* goal = s.AddActor("goal");
  DEInkyChain chain;
  chain.NewLink();  // a chain is on only with a link
  goal->SetGoalChain(&chain);
  // Baseline: without write flags an actor outside any chain passes, so the refusal that follows
  // comes from the IK flag.
  EXPECT_TRUE(DEActorWriteFilter(plain));
  gIOFlags = kIOIKChannels;
  EXPECT_FALSE(DEActorWriteFilter(plain));
  chain.SetOnOff(false);
  EXPECT_FALSE(DEActorWriteFilter(goal));
  chain.SetOnOff(true);
  EXPECT_TRUE(DEActorWriteFilter(goal));
  gIOFlags = 0;
  // The chain is declared after the scene and is destroyed first, so the actor must let go of it
  // before the test ends.
  goal->SetGoalChain(nullptr);
  // With the write flags back at 0, this actor flag alone is enough to refuse it.
  plain->SetFlag(DEActor3D::kFlagNotWritten, true);
  EXPECT_FALSE(DEActorWriteFilter(plain));
}

TEST_F(ActorFixture, RibTextWritesAMaterialOnceForARunOfElements) {
  ASSERT_NE(quads, nullptr);
  if (!quads->DList()) quads->InitDList();
  ASSERT_NE(quads->DList(), nullptr);
  quads->ApplyParms();
  const std::string path = folder.Path() + "/quads.rib";
  // WriteRIB takes a stdio FILE, not a BFile, so the text goes through a real file and is read
  // back after closing.
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  quads->WriteRIB(f);
  fclose(f);
  const std::string text = testsupport::ReadBytes(path);
  // Unlike in the actor block, quotes inside the name are escaped with backslashes here.
  EXPECT_EQ(text.rfind("AttributeBegin\nAttribute \"identifier\" \"shadinggroup\" [\"Two \\\"Quads\\\"\"]\n", 0), 0u)
      << text;
  size_t colours = 0;
  for (size_t at = text.find("Color ["); at != std::string::npos; at = text.find("Color [", at + 1)) ++colours;
  EXPECT_EQ(colours, 2u);  // Skin once for both quads, then Other
  EXPECT_TRUE(Has(text, "Color [0.800000 0.600000 0.400000]\nOpacity [1.000000 1.000000 1.000000]\n"));
  // Kd 0.8 x 0.5; Ka the larger of red and green of the second colour; an
  // exponent of 0 gives roughness 1.
  EXPECT_TRUE(Has(text, "Surface \"plastic\" \"Ka\" [0.300000] \"Kd\" [0.400000] \"Ks\" [0.300000] \"roughness\" [1.000000]\n"));
  EXPECT_TRUE(Has(text, "\"roughness\" [0.250000]\n"));
  size_t polygons = 0;
  for (size_t at = text.find("Polygon "); at != std::string::npos; at = text.find("Polygon ", at + 1)) ++polygons;
  EXPECT_EQ(polygons, 5u);  // two per quad, one triangle
  EXPECT_TRUE(Has(text, "\"st\" [\n"));
  EXPECT_EQ(text.substr(text.size() - 13), "AttributeEnd\n");

  long triangles = 0, polys = 0, verts = 0, tverts = 0, largest = 0;
  quads->IncludeInSelection(true);
  // The counts agree with the RIB text: two quads and a triangle are 3 polygons, and 2 + 2 + 1 = 5
  // triangles.
  EXPECT_EQ(quads->PrepareForExport(&triangles, &polys, &verts, &tverts, &largest), 0);
  EXPECT_EQ(triangles, 5);
  EXPECT_EQ(polys, 3);
  EXPECT_EQ(verts, 6);
  EXPECT_EQ(tverts, 4);
  EXPECT_EQ(largest, 4);
}
