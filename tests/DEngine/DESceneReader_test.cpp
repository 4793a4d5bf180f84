// Reading scene files: the figure fixture, block tables and damaged input.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "BAcmSpline.h"
#include "BFile.h"
#include "BStitchProperties.h"
#include "BVertGroupProperty.h"
#include "DEActor3D.h"
#include "DEMeasurement.h"
#include "DEActorBlock.h"
#include "DEChannelWriters.h"
#include "DEChannelsBlock.h"
#include "DECurveProp.h"
#include "DEDeformerParm.h"
#include "DEDeformerProp.h"
#include "DEMaterialParm.h"
#include "DESmoothScaleParm.h"
#include "DEMiscParms.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DESceneWriter.h"
#include "DEPath.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "FileScene.h"
#include "DESimpleFloatParm.h"
#include "DESkinWeights.h"
#include "DETargetParm.h"
#include "DETranParm.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNodeParm.h"
#include "DERenderOptions.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "DEInkyChain.h"
#include "DEParmHierarchy.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MATGimbal.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "LocalizedStrings.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct ReaderScene {
  ReaderScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~ReaderScene() {
    owned.reset();  // actors give their geometry back to the cache first
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

DEActor3D* Part(DEFigure* figure, const char* name) { return figure ? figure->FindBodyPartByInternalName(name) : nullptr; }

void Pose(DEFigure* figure) {
  figure->RootActor()->ApplyParms();
  for (long i = 0; i < figure->NumActors(); ++i) figure->ActorAt(i)->ComputeWorldSpaceVerts(false);
}

void ExpectVertex(const VERTEX& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-4) << what;
  EXPECT_NEAR(v.y, y, 1e-4) << what;
  EXPECT_NEAR(v.z, z, 1e-4) << what;
}

}  // namespace

TEST(SceneReaderFixture, FigureReadsPosesAndKeepsItsChannels) {
  ReaderScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = Part(figure, "hip:1");
  DEActor3D* chest = Part(figure, "chest:1");
  DEActor3D* head = Part(figure, "head:1");
  ASSERT_TRUE(hip && chest && head);
  EXPECT_EQ(figure->RootActor(), hip);
  EXPECT_EQ(chest->Parent(), hip);
  EXPECT_EQ(head->Parent(), chest);
  EXPECT_EQ(hip->DisplayStyleValue(), 5);
  EXPECT_TRUE(figure->FigureFlags() & DEFigure::kAllowsBending);
  float r, g, b;
  figure->GetKd(&r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_FLOAT_EQ(g, 0.3f);
  EXPECT_FLOAT_EQ(b, 0.4f);
  ASSERT_TRUE(hip->Geom() && chest->Geom() && head->Geom());
  EXPECT_EQ(hip->Geom()->numbVerts, 4);

  // The body parts' material names became the figure's materials.
  int materials = 0;
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) ++materials;
  EXPECT_EQ(materials, 2);
  EXPECT_NE(figure->FindMaterialByInternalName("skin"), nullptr);
  EXPECT_NE(figure->FindMaterialByInternalName("face"), nullptr);

  // The morph: the zero offset is dropped and the line past the count is
  // not stored.
  DETargetParm* lift = static_cast<DETargetParm*>(hip->FindParmByInternalName("Lift"));
  ASSERT_NE(lift, nullptr);
  ASSERT_TRUE(lift->IsA(DESceneObject::kTargetParm));
  ASSERT_NE(lift->Level(0), nullptr);
  EXPECT_EQ(lift->Level(0)->numDeltas, 2);
  EXPECT_EQ(lift->Level(0)->indexes[1], 3);

  // Joints and zones of the chest.
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->Code(), 30);
  EXPECT_EQ(joint->FirstOtherActor(), hip);
  EXPECT_FLOAT_EQ(joint->JointAngles()[0], 90.0f);
  ASSERT_EQ(joint->NumZoneRecords(), 2);
  EXPECT_TRUE(joint->ZoneAt(0)->IsKind("spherezone"));
  EXPECT_FLOAT_EQ(joint->ZoneAt(0)->outer[0][0], 2.0f);
  EXPECT_EQ(joint->ZoneAt(1)->mapName, "missingMap");
  DEJointParm* twist = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("twisty"));
  ASSERT_NE(twist, nullptr);
  EXPECT_FLOAT_EQ(twist->TwistRange()[0], 1.0f);
  EXPECT_FLOAT_EQ(twist->TwistRange()[1], 2.0f);

  // Posed (no origin channels, so the turn is about the world origin; a
  // turn of +90 about Y takes x to -z and z to x): the morph moves vertex 0
  // by (0,0,0.5) and vertex 3 by (0.25,0,0), then the turn, then the move
  // of 2 along X.
  Pose(figure);
  VERTEX* w = hip->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  ExpectVertex(w[0], 2.5f, 0.0f, 0.0f, "hip vertex 0: (0,0,0.5) -> (0.5,0,0) -> +2");
  ExpectVertex(w[1], 2.0f, 0.0f, -1.0f, "hip vertex 1: (1,0,0) -> (0,0,-1) -> +2");
  ExpectVertex(w[2], 2.0f, 1.0f, -1.0f, "hip vertex 2: (1,1,0) -> (0,1,-1) -> +2");
  ExpectVertex(w[3], 2.0f, 1.0f, -0.25f, "hip vertex 3: (0.25,1,0) -> (0,1,-0.25) -> +2");
}

namespace {

// The channels sections of the given actors, each inside its actor block.
std::string WriteActors(const std::string& path, std::initializer_list<DEActor3D*> actors) {
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(out);
    if (!out) return std::string();
    out->printf("{\n");
    for (DEActor3D* a : actors) {
      out->printf("actor %s\n\t{\n", a->GetInternalName());
      DEWriteChannelBlock(out.get(), a);
      out->printf("\t}\n");
    }
    out->printf("}\n");
    out->Close();
  }
  return testsupport::ReadBytes(path);
}

struct TextScene : ReaderScene {
  // Reads text as a scene file; the result of ReadScript.
  int Read(const std::string& text, const char* name = "scene.dv3") {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  DEActor3D* Actor(const char* name) { return scene.GetActorByInternalName(name); }
  // The three-part figure fixture's text, its geometry file put beside it.
  std::string FigureText() {
    EXPECT_TRUE(testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj",
                                        testsupport::ReadBytes(kData + "figure_hcb.obj")));
    return testsupport::ReadBytes(kData + "figure_hcb.dv3");
  }
  testsupport::TempFolder folder;
};

}  // namespace

TEST(SceneReaderFixture, ChannelsWriteAndReadBackUnchanged) {
  testsupport::TempFolder folder;
  std::string first, second;
  {
    ReaderScene s;
    ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    DEFigure* figure = s.scene.CurrentFigure();
    ASSERT_NE(figure, nullptr);
    first = WriteActors(folder.Path() + "/first.dv3",
                        {Part(figure, "hip:1"), Part(figure, "chest:1"), Part(figure, "head:1")});
  }
  ASSERT_NE(first.find("targetGeom Lift"), std::string::npos);
  ASSERT_NE(first.find("d 3 0.25 0 0"), std::string::npos);
  ASSERT_NE(first.find("otherActor hip:1"), std::string::npos);
  ASSERT_NE(first.find("weightmapzone"), std::string::npos);
  {
    ReaderScene s;
    ASSERT_EQ(s.scene.ReadScript((folder.Path() + "/first.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
    DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
    DEActor3D* head = s.scene.GetActorByInternalName("head:1");
    ASSERT_TRUE(hip && chest && head);
    second = WriteActors(folder.Path() + "/second.dv3", {hip, chest, head});
  }
  EXPECT_EQ(first, second);
}

TEST(SceneReaderFile, EmptyFileGivesMinusTwoAndGzipReadsAsPlain) {
  TextScene s;
  testsupport::Touch(s.folder.Path() + "/empty.dv3");
  EXPECT_EQ(s.scene.ReadScript((s.folder.Path() + "/empty.dv3").c_str(), 0, nullptr, 0, 0, 1), -2);
  EXPECT_EQ(s.scene.ReadScript((s.folder.Path() + "/absent.dv3").c_str(), 0, nullptr, 0, 0, 1), -1);

  const std::string text = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nprop Box\n\t{\n\tname Crate\n\t}\n}\n";
  const std::string packed = s.folder.Path() + "/packed.dv3";
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(packed.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out);
    out->printf("%s", text.c_str());
    out->Close();
  }
  EXPECT_NE(testsupport::ReadBytes(packed), text) << "written compressed";
  ASSERT_EQ(s.scene.ReadScript(packed.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* box = s.Actor("Box");
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->GetName(), "Crate");
  EXPECT_FLOAT_EQ(gFileVersion, 4.5f);
  EXPECT_EQ(box->ObjectID(), DESceneObject::ID(12));

  // The version of an earlier read does not carry over into the next one.
  ASSERT_EQ(s.Read("{\nprop Other\n\t{\n\t}\n}\n"), 0);
  EXPECT_FLOAT_EQ(gFileVersion, 0.0f);
}

// Scene text from other tools: a byte-order mark before the opening brace,
// CR LF line ends and no line end after the closing brace. Each is tried
// alone on the plain text too; every form reads as the plain one.
TEST(SceneReaderFile, ByteOrderMarkLineEndsAndNoFinalLineEndReadAsPlainText) {
  const std::string fixture = testsupport::ReadBytes(kData + "bom_crlf_two_props.dv3");
  ASSERT_EQ(fixture.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const std::vector<testsupport::TextForm> kCases = testsupport::TextFormsOf(fixture);
  std::string plainSaved;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TextScene s;
    gIOFlags = kIOAddLights;
    const int read = s.Read(c.text);
    gIOFlags = 0;
    ASSERT_EQ(read, 0);
    EXPECT_STREQ(DELastScriptReadProblem(), "");
    EXPECT_FLOAT_EQ(gFileVersion, 4.5f);
    const struct {
      const char* internal;
      const char* name;
    } kActors[] = {{"BoxA", "Crate"}, {"BoxB", "Chest"}, {"infLight", "Sun"}, {"spotLight", "Spot"}};
    ASSERT_EQ(s.scene.NumLights(), 2);
    for (const auto& a : kActors) {
      DEActor3D* actor = s.Actor(a.internal);
      for (long i = 0; !actor && i < s.scene.NumLights(); ++i)
        if (strcmp(s.scene.GetLight(i)->GetInternalName(), a.internal) == 0) actor = s.scene.GetLight(i);
      ASSERT_NE(actor, nullptr) << a.internal;
      EXPECT_STREQ(actor->GetName(), a.name);
    }
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, (s.folder.Path() + "/saved.dv3").c_str(), false, &error)) << error;
    const std::string saved = testsupport::ReadBytes(s.folder.Path() + "/saved.dv3");
    if (plainSaved.empty())
      plainSaved = saved;
    else
      EXPECT_EQ(saved, plainSaved);
  }
}

// Files of two top-level blocks (pose sets with their IK channels), plain
// and as two gzip members: the second block cut short is told as the first
// one would be, while the whole file reads both blocks without a problem.
TEST(SceneReaderFile, ASecondTopLevelBlockCutShortIsTold) {
  const std::string first = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n}\n";
  const std::string second = "{\nversion\n\t{\n\tnumber 6.25\n\t}\n}\n";
  const std::string cut = second.substr(0, second.size() - 3);
  TextScene s;
  const auto packed = [&](const std::string& text) {
    const std::string path = s.folder.Path() + "/member.gz";
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
    EXPECT_TRUE(out && out->printf("%s", text.c_str()) && out->Close());
    return testsupport::ReadBytes(path);
  };
  const struct {
    const char* what;
    std::string bytes;
    bool cutShort;
  } kCases[] = {
      {"plain, whole", first + second, false},
      {"plain, second block cut", first + cut, true},
      {"gzip members, whole", packed(first) + packed(second), false},
      {"gzip members, second block cut", packed(first) + packed(cut), true},
  };
  for (const auto& c : kCases) {
    const std::string path = s.folder.Path() + "/two.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, c.bytes));
    gIOFlags = kIOIKChannels;
    EXPECT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0) << c.what;
    gIOFlags = 0;
    EXPECT_FLOAT_EQ(gFileVersion, 6.25f) << c.what << ": the second block is read";
    EXPECT_EQ(std::string(DELastScriptReadProblem()).find("cut short") != std::string::npos, c.cutShort) << c.what;
  }
}

// A compressed scene whose data is cut short or damaged is told as damaged,
// whatever the text read before the damage makes of it: cut right after
// the first of two props, or only past the text's end. It used to read as a
// file that ends there, or as a whole one.
TEST(SceneReaderFile, ACompressedSceneCutShortIsToldAsDamaged) {
  const std::string first = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nprop Box\n\t{\n\tname Crate\n\t}\n";
  const std::string second = "prop Ball\n\t{\n\tname Sphere\n\t}\n}\n";
  std::string whole;
  size_t afterFirst = 0;
  {
    TextScene s;
    const std::string path = s.folder.Path() + "/two.dvz";
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out && out->printf("%s", first.c_str()));
    // Everything of the first prop is in the file from here on.
    ASSERT_EQ(0, out->flush());
    afterFirst = testsupport::ReadBytes(path).size();
    ASSERT_TRUE(out->printf("%s", second.c_str()) && out->Close());
    whole = testsupport::ReadBytes(path);
  }
  const struct {
    const char* what;
    std::string bytes;
    bool ball;
    bool damaged;
  } kCases[] = {
      {"whole", whole, true, false},
      {"cut after the first prop", whole.substr(0, afterFirst), false, true},
      {"cut after the text, before its check", whole.substr(0, whole.size() - 8), true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TextScene s;
    const std::string path = s.folder.Path() + "/two.dvz";
    ASSERT_TRUE(testsupport::WriteBytes(path, c.bytes));
    EXPECT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    ASSERT_NE(s.Actor("Box"), nullptr) << "what came before the damage is read";
    EXPECT_STREQ(s.Actor("Box")->GetName(), "Crate");
    EXPECT_EQ(s.Actor("Ball") != nullptr, c.ball);
    EXPECT_STREQ(DELastScriptReadProblem(), c.damaged ? "its compressed data is damaged" : "");
  }
}

// Compressed data that ends whole without any text is an empty scene, told
// as such; only data that stops at an error is told as damaged. An empty
// compressed file used to be told as damaged, sending the user to look for
// a fault in a file that has none. A file of only a byte-order mark, blanks
// or line ends holds no text either: it used to read as a whole scene.
TEST(SceneReaderFile, ACompressedSceneOfNoTextIsEmptyAndOnlyAHeaderIsDamaged) {
  std::string empty, twoEmpty, packedMark;
  {
    TextScene s;
    const std::string path = s.folder.Path() + "/nothing.dvz";
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out && out->Close());
    empty = testsupport::ReadBytes(path);
    std::unique_ptr<BFile> more(BFile::OpenFile(path.c_str(), BFile::kOpenAppend, true));
    ASSERT_TRUE(more && more->Close());
    twoEmpty = testsupport::ReadBytes(path);
    std::unique_ptr<BFile> mark(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(mark && mark->printf("\xEF\xBB\xBF\r\n") && mark->Close());
    packedMark = testsupport::ReadBytes(path);
  }
  ASSERT_GT(empty.size(), 10u) << "a gzip member of no text";
  ASSERT_GT(twoEmpty.size(), empty.size());
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } kCases[] = {
      {"a plain empty file", "", "it is empty"},
      {"only a byte-order mark", "\xEF\xBB\xBF", "it is empty"},
      {"a byte-order mark and line ends", "\xEF\xBB\xBF\r\n\n", "it is empty"},
      {"only blanks and line ends", " \t\n\r\n  \n", "it is empty"},
      {"a gzip member of a byte-order mark", packedMark, "it is empty"},
      {"a gzip member of no text", empty, "it is empty"},
      {"two gzip members of no text", twoEmpty, "it is empty"},
      {"only a gzip header", empty.substr(0, 10), "its compressed data is damaged"},
      {"only the gzip magic bytes", empty.substr(0, 2), "its compressed data is damaged"},
      {"a gzip member without its check", empty.substr(0, empty.size() - 8), "its compressed data is damaged"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TextScene s;
    const std::string path = s.folder.Path() + "/nothing.dvz";
    ASSERT_TRUE(testsupport::WriteBytes(path, c.bytes));
    EXPECT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), -2);
    EXPECT_STREQ(DELastScriptReadProblem(), c.problem);
  }
}

TEST(SceneReaderActor, KeywordTable) {
  TextScene s;
  ASSERT_EQ(s.Read("{\n"
                   "actor a1\n{\ndisplayMode SMOOTHSHADE\nhidden 1\n}\n"
                   "actor a2\n{\ndisplayMode SMOOTHSHADED\ncustomMaterial 1\n}\n"
                   "spheres2ZoneProp z1\n{\n}\n"
                   "sphereZoneProp z2\n{\n}\n"
                   "prop p1\n{\ncustomMaterial 0\n}\n"
                   "}\n"),
            0);
  DEActor3D* a1 = s.Actor("a1");
  DEActor3D* a2 = s.Actor("a2");
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(a1->DisplayStyleValue(), 5);
  EXPECT_EQ(a2->DisplayStyleValue(), 1);
  EXPECT_TRUE(a1->Flags() & DEActor3D::kFlagHidden);
  EXPECT_TRUE(a2->Flags() & DEActor3D::kFlagOwnMaterials);
  ASSERT_TRUE(s.Actor("z1") && s.Actor("z2"));
  EXPECT_EQ(s.Actor("z1")->ObjectID(), DESceneObject::kBodyPart);
  EXPECT_EQ(static_cast<int>(s.Actor("z2")->ObjectID()), 21);
}

TEST(SceneReaderChannels, NewChannelsStartFromTheirDefaults) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nscale S\n{\n}\ntranslateX T\n{\n}\nrotateX\n{\n}\n}\n}\n}\n"), 0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  DEParm* scale = a->FindParmByInternalName("S");
  DEParm* tran = a->FindParmByInternalName("T");
  DEParm* rot = a->FindParmByInternalName("chanWithNoName");
  ASSERT_TRUE(scale && tran && rot);
  EXPECT_FLOAT_EQ(scale->GetValueFrame(0), 1.0f);
  EXPECT_FLOAT_EQ(tran->GetValueFrame(0), 0.0f);
  EXPECT_EQ(rot->Code(), 1);
  EXPECT_EQ(gGimbalIndex, 1);
}

TEST(SceneReaderChannels, FactoryMakesEveryChannelKind) {
  const struct {
    const char* keyword;
    int objectId;
    long code;
    bool hidden;
  } kCases[] = {
      {"curve", 87, 45, false},          {"smoothScaleX", 78, 36, true},     {"smoothTran", 89, 121, true},
      {"geomChan", 48, 43, true},        {"deformerPropChan", 91, 49, false}, {"pointAtParm", 112, 66, false},
      {"constraintParm", 159, 111, false}, {"hairDynamicsParm", 136, 90, false}, {"clothDynamicsParm", 137, 91, false},
      {"softDynamicsParm", 138, 116, false}, {"dynamicParentParm", 145, 92, false}, {"springParm", 147, 99, false},
      {"dampingParm", 148, 100, false},  {"shaderNodeParm", 150, 102, false}, {"simpleFloat", 151, 103, false},
      {"forceAmplitude", 140, 103, false}, {"bulgeLeftPos", 160, 112, false}, {"bulgeLeftNeg", 160, 114, false},
      {"bulgeRightPos", 160, 113, false}, {"bulgeRightNeg", 160, 115, false}, {"physicsConstraint", 161, 117, false},
      {"massParm", 149, 101, false},     {"faceModuleParm", 146, 98, false},
  };
  ReaderScene s;
  DEActor3D* actor = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  ASSERT_NE(actor, nullptr);
  for (const auto& c : kCases) {
    DEParser namer;
    namer.SetItemName("n");
    namer.SetScene(&s.scene);
    DEParm* p = sCreateParmByTypeName(&namer, c.keyword, actor);
    ASSERT_NE(p, nullptr) << c.keyword;
    EXPECT_EQ(p->ObjectID(), c.objectId) << c.keyword;
    EXPECT_EQ(p->Code(), c.code) << c.keyword;
    EXPECT_EQ((p->Flags() & kParmHidden) != 0, c.hidden) << c.keyword;
    actor->AddParm(p, true);
  }
  EXPECT_NE(dynamic_cast<DECurveParm*>(actor->FindParmByCode(45)), nullptr);
  EXPECT_NE(dynamic_cast<DESmoothTranParm*>(actor->FindParmByCode(121)), nullptr);
  EXPECT_NE(dynamic_cast<DEKesmireShaderNodeParm*>(actor->FindParmByCode(102)), nullptr);
  DEParm* geomChan = actor->FindParmByCode(43);
  ASSERT_TRUE(geomChan && geomChan->Interp());
  EXPECT_TRUE(geomChan->Interp()->GetKeyFlags(0) & 4) << "a geometry channel starts with a constant key";
  EXPECT_EQ(actor->PointAtParm(), actor->FindParmByCode(66));
  // Type codes a pose read may look channels up by.
  EXPECT_EQ(DEParmStringToCode("curve"), 45);
  EXPECT_EQ(DEParmStringToCode("massParm"), 101);
  for (const char* k : {"constraintParm", "shaderNodeParm", "simpleFloat", "forceAmplitude", "bulgeLeftPos",
                        "bulgeRightNeg", "physicsConstraint", "noSuchKind"})
    EXPECT_EQ(DEParmStringToCode(k), -1) << k;
  gIOFlags = 0x10000000;
  EXPECT_EQ(sCreateParmByTypeName(nullptr, "geomChan", actor), nullptr) << "no geometry channels under this option";
  gIOFlags = 0;
  s.scene.AddActorToEnd(actor, false, false);
}

TEST(SceneReaderChannels, KindSpecificSettingsAreKept) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nsphereZoneProp zone\n{\n}\nprop aim\n{\n}\n"
                   "actor a\n{\nchannels\n{\n"
                   "smoothScaleY ssZ\n{\nsmoothZones 1 2 3 4\n}\n"
                   "pointAtParm PointAt\n{\npointAtTarget aim\nk 0 1\n}\n"
                   "constraintParm c1\n{\nconstraintTarget aim\n}\n"
                   "bulgeLeftPos bl\n{\njointParm jointX\nmin -1\n}\n"
                   "physicsConstraint hinge\n{\nconstraint hinge\n}\n"
                   "simpleFloat sf\n{\nsubType DistRange\n}\n"
                   "hairDynamicsParm hd\n{\nsolverType 1\n}\n"
                   "mtlKdRed kd\n{\nmtlName skin\n}\n"
                   "deformerPropChan wave_1\n{\naddZone 1 zone\naddZone 0 missing\ndeformerProp zone\n"
                   "deformWorldSpace 3\n}\n"
                   "deformerPropChan wave_2\n{\nmin 5\n}\n"
                   "shaderNodeParm node\n{\n}\n"
                   "shaderNodeParm node\n{\nname Shown\n}\n"
                   "}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  DESmoothScaleParm* ss = dynamic_cast<DESmoothScaleParm*>(a->FindParmByInternalName("ssZ"));
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(ss->Axis(), 2) << "the name's last letter picks the axis";
  EXPECT_FLOAT_EQ(ss->Zones()[3], 4.0f);
  DEParm* pointAt = a->FindParmByInternalName("PointAt");
  ASSERT_NE(pointAt, nullptr);
  EXPECT_EQ(a->PointAtParm(), pointAt);
  ASSERT_NE(dynamic_cast<DEPointAtParm*>(pointAt), nullptr);
  EXPECT_EQ(static_cast<DEPointAtParm*>(pointAt)->TargetActor(), s.Actor("aim"));
  DEConstraintParm* constraint = dynamic_cast<DEConstraintParm*>(a->FindParmByInternalName("c1"));
  ASSERT_NE(constraint, nullptr);
  EXPECT_EQ(constraint->TargetActor(), s.Actor("aim"));
  DEBulgeParm* bulge = dynamic_cast<DEBulgeParm*>(a->FindParmByInternalName("bl"));
  ASSERT_NE(bulge, nullptr);
  EXPECT_STREQ(bulge->JointParmName().c_str(), "jointX");
  EXPECT_STREQ(a->FindParmByInternalName("hinge")->KeptSetting("constraint"), "hinge");
  DESimpleFloatParm* simple = dynamic_cast<DESimpleFloatParm*>(a->FindParmByInternalName("sf"));
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->SubType(), 2);
  EXPECT_STREQ(a->FindParmByInternalName("hd")->KeptSetting("solverType"), "1");
  DEParm* kd = a->FindParmByInternalName("kd");
  ASSERT_NE(kd, nullptr);
  ASSERT_NE(dynamic_cast<DEMaterialParm*>(kd), nullptr);
  EXPECT_STREQ(static_cast<DEMaterialParm*>(kd)->MaterialName().c_str(), "skin");
  DEDeformerPropParm* wave = dynamic_cast<DEDeformerPropParm*>(a->FindParmByInternalName("wave_1"));
  ASSERT_NE(wave, nullptr);
  ASSERT_EQ(wave->NumZoneRecords(), 1) << "a zone prop that was not read is not added";
  EXPECT_EQ(wave->ZoneRecord(0)->combineStyle, 1);
  EXPECT_EQ(wave->Deformer(), nullptr) << "a zone prop is no deformer prop";
  EXPECT_TRUE(wave->WorldSpace());
  EXPECT_EQ(a->FindParmByInternalName("wave_2"), nullptr) << "a numbered variant of a deformer-prop channel is not made";
  // The shader-node channel's display name is recorded for the read; the
  // second entry of the name reads into the same channel.
  int nodes = 0;
  DEParm* node = nullptr;
  for (long i = 0; i < a->NumParms(); ++i)
    if (a->Parms().GetAt(static_cast<int>(i))->ObjectID() == 150) node = a->Parms().GetAt(static_cast<int>(i)), ++nodes;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(nodes, 1);
  EXPECT_STREQ(node->GetName(), "Shown");
}

namespace {

const char kKindsScene[] =
    "{\nprop aim\n{\n}\nsphereZoneProp zone\n{\n}\n"
    "actor a\n{\nchannels\n{\n"
    "smoothScaleY ssZ\n{\nsmoothZones 1 2 3 4\n}\n"
    "smoothTran st\n{\nflipped\n}\n"
    "translateX tx\n{\n}\n"
    "pointAtParm PointAt\n{\npointAtTarget aim\n}\n"
    "constraintParm c1\n{\nconstraintTarget aim\n}\n"
    "bulgeLeftPos bl\n{\njointParm jointX\n}\n"
    "physicsConstraint hinge\n{\nconstraint hinge\n}\n"
    "simpleFloat sf\n{\nsubType DistRange\n}\n"
    "hairDynamicsParm hd\n{\nsolverType 1\n}\n"
    "mtlKdRed kd\n{\nmtlName skin\n}\n"
    "geomChan gc\n{\n}\n"
    "deformerPropChan wave\n{\naddZone 1 zone\ndeformWorldSpace 1\n}\n"
    "}\n}\n}\n";

// The actor's channels section written into a scene text that also names
// the props it refers to.
std::string WriteKinds(const std::string& path, DEActor3D* a) {
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_TRUE(out);
    if (!out) return std::string();
    out->printf("{\nprop aim\n{\n}\nsphereZoneProp zone\n{\n}\nactor a\n\t{\n");
    DEWriteChannelBlock(out.get(), a);
    out->printf("\t}\n}\n");
    out->Close();
  }
  return testsupport::ReadBytes(path);
}

}  // namespace

TEST(SceneReaderChannels, KindLinesWriteAndReadBack) {
  std::string first, second;
  {
    TextScene s;
    ASSERT_EQ(s.Read(kKindsScene), 0);
    first = WriteKinds(s.folder.Path() + "/first.dv3", s.Actor("a"));
  }
  for (const char* line : {"smoothScaleZ ssZ", "smoothZones 1 2 3 4", "pointAtTarget aim", "constraintTarget aim",
                           "jointParm jointX", "constraint hinge", "DistRange", "solverType 1", "mtlName skin",
                           "uniqueInterp", "addZone 1 zone", "calcWeights"})
    EXPECT_NE(first.find(line), std::string::npos) << line;
  {
    TextScene s;
    ASSERT_EQ(s.Read(first), 0);
    second = WriteKinds(s.folder.Path() + "/second.dv3", s.Actor("a"));
  }
  EXPECT_EQ(first, second);
}

TEST(SceneReaderChannels, PartialWritesLeaveKindsOut) {
  TextScene s;
  ASSERT_EQ(s.Read(kKindsScene), 0);
  const struct {
    int64_t flags;
    const char* present;
    const char* absent;
  } kCases[] = {
      {kIOPoseWrite, "geomChan gc", "pointAtParm"},
      {kIOPoseWrite, "mtlKdRed kd", "hairDynamicsParm"},
      {kIOPoseWrite, "translateX", "smoothTran"},
      {kIOPoseWrite | kIOHandSetWrite, "smoothScaleZ ssZ", "smoothZones"},
      {kIOScaleSetWrite, "pointAtParm", "geomChan"},
      {kIOFaceSetWrite, "geomChan gc", "mtlKdRed"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    gIOFlags = c.flags;
    const std::string text = WriteKinds(s.folder.Path() + "/w" + std::to_string(n++) + ".dv3", s.Actor("a"));
    gIOFlags = 0;
    EXPECT_NE(text.find(c.present), std::string::npos) << c.present << " under " << c.flags;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.absent << " under " << c.flags;
  }
}

TEST(SceneReaderChannels, DeformerPropChannelNamesMatchUpToTheirNumber) {
  const struct {
    const char* a;
    const char* b;
    bool match;
  } kCases[] = {
      {"wave_1:2", "wave", true}, {"wave_1", "wave_22", true}, {"wave_", "wave", true},
      {"wave_ab", "wave", false}, {"wave:1", "wave:3", true},  {"wave", "wav", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(DeformParmInternalNameMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(SceneReaderFigure, BoneMapAndSkinWeights) {
  TextScene s;
  std::string text = s.FigureText();
  const size_t end = text.rfind("\t}\n}");
  ASSERT_NE(end, std::string::npos);
  text.insert(end,
              "\tboneIndexMap\n\t\t{\n\t\tnumBones 4\n\t\tbonemap\n\t\t\t{\n"
              "\t\t\t0 head:1\n\t\t\t0 hip:1\n\t\t\t7 chest:1\n\t\t\t1 nobody\n\t\t\t}\n\t\t}\n"
              "\tskinWeights\n\t\t{\n\t\tnumbVerts 2\n\t\tvertexWeights\n\t\t\t{\n"
              "\t\t\t2 0 0.25 1 0.75\n\t\t\t1 5 1\n\t\t\t}\n\t\t}\n");
  ASSERT_EQ(s.Read(text), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  std::vector<DEActor3D*>& bones = figure->BoneArray();
  ASSERT_EQ(bones.size(), 2u) << "an index beyond the bones inserted so far and an unknown name insert nothing";
  EXPECT_EQ(bones[0], Part(figure, "hip:1"));
  EXPECT_EQ(bones[1], Part(figure, "head:1"));
  Ostrand::SkinWeights* skin = figure->SimpleSkinWeights();
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->Weights().size(), 2u);
  ASSERT_EQ(skin->Weights()[0].size(), 2u);
  EXPECT_EQ(skin->Weights()[0][0].first, skin->FindBoneIndex(Part(figure, "hip:1")));
  EXPECT_EQ(skin->Weights()[0][1].first, skin->FindBoneIndex(Part(figure, "head:1")));
  EXPECT_FLOAT_EQ(skin->Weights()[0][1].second, 0.75f);
  EXPECT_EQ(skin->Weights()[1][0].first, 6) << "a bone index without a bone is stored plus one";
}

// A skin-weights block makes the figure's single skin while the file is
// read, before the parts' materials are bound to the figure's: the skin
// the scene ends with still shows each part in its own material, and keeps
// the weights the file gave.
// A bone index far past any bone, either way, names no bone: it does not
// wrap round onto one of the figure's parts.
TEST(SceneReaderFigure, SkinWeightBoneIndicesPastTheRangeNameNoBone) {
  const char* const kIndices[] = {"4294967296", "4294967297", "9223372036854775807", "-4294967295",
                                  "-9223372036854775808"};
  for (const char* index : kIndices) {
    TextScene s;
    std::string text = s.FigureText();
    const size_t end = text.rfind("\t}\n}");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, std::string("\tskinWeights\n\t\t{\n\t\tnumbVerts 2\n\t\tvertexWeights\n\t\t\t{\n"
                                 "\t\t\t1 ") +
                         index + " 1\n\t\t\t1 0 1\n\t\t\t}\n\t\t}\n");
    ASSERT_EQ(s.Read(text), 0) << index;
    DEFigure* figure = s.scene.CurrentFigure();
    ASSERT_NE(figure, nullptr);
    Ostrand::SkinWeights* skin = figure->SimpleSkinWeights();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->Weights().size(), 2u) << index;
    ASSERT_EQ(skin->Weights()[0].size(), 1u) << index;
    ASSERT_GE(skin->Bones().size(), 2u) << "the figure has bones to wrap onto";
    EXPECT_EQ(skin->GetBoneActor(skin->Weights()[0][0].first), nullptr)
        << index << " is stored as " << skin->Weights()[0][0].first;
    EXPECT_EQ(skin->Weights()[1][0].first, 1) << "an index without a bone is stored plus one";
  }
}

TEST(SceneReaderFigure, SkinMadeForReadWeightsKeepsEachPartsMaterial) {
  TextScene s;
  std::string text = s.FigureText();
  const size_t end = text.rfind("\t}\n}");
  ASSERT_NE(end, std::string::npos);
  text.insert(end, "\tskinType 1\n\tskinWeights\n\t\t{\n\t\tnumbVerts 2\n\t\tvertexWeights\n\t\t\t{\n"
                   "\t\t\t1 0 0.25\n\t\t\t1 1 0.5\n\t\t\t}\n\t\t}\n");
  ASSERT_EQ(s.Read(text), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  GEOM* skin = figure->SimpleSkinGeom();
  ASSERT_NE(skin, nullptr);
  long elem = 0;
  for (const char* name : {"hip:1", "chest:1", "head:1"}) {
    GEOM* part = Part(figure, name) ? Part(figure, name)->Geom() : nullptr;
    ASSERT_NE(part, nullptr) << name;
    for (long e = 0; e < part->numbElems; ++e, ++elem) {
      ASSERT_LT(elem, skin->numbElems);
      const BGeomMaterial* own = part->Material(part->ElemAt(e)->material);
      const BGeomMaterial* shown = skin->Material(skin->ElemAt(elem)->material);
      ASSERT_TRUE(own && shown) << name;
      EXPECT_STREQ(shown->Name(), own->Name()) << name << " element " << e;
      EXPECT_EQ(shown->fMtl, own->fMtl) << name << " element " << e;
    }
  }
  EXPECT_EQ(elem, skin->numbElems);
  Ostrand::SkinWeights* weights = figure->SimpleSkinWeights();
  ASSERT_NE(weights, nullptr);
  ASSERT_EQ(weights->Weights().size(), 2u) << "the file's weights stay";
  ASSERT_EQ(weights->Weights()[1].size(), 1u);
  EXPECT_FLOAT_EQ(weights->Weights()[1][0].second, 0.5f);
}

TEST(SceneReaderFigure, CanonTypeBuildsTheGuides) {
  const struct {
    const char* canon;
    float heads;
    long rectangles;
    float boxHeight;
    float halfWidth;
  } kCases[] = {
      {"8", 8.0f, 9, 0.7f, 1.16666f * 0.08495145f},
      {"7.5", 7.5f, 9, 7.5f * 0.0875f, 0.08225f},
      {"9", 9.0f, 10, 9.0f * 0.0875f, 1.3333f * 0.0875f},
      {"8.25", 8.25f, 10, 8.25f * 0.0875f, 1.16666f * 0.0875f},
      {"1e30", 1e30f, 65, 1e30f * 0.0875f, 1.16666f * 0.0875f},
      // Past the float range: refused, the figure keeps its eight heads
      // and no guides of infinite size are made.
      {"1e39", 8.0f, 0, 0.0f, 0.0f},
      {"-1e39", 8.0f, 0, 0.0f, 0.0f},
  };
  for (const auto& c : kCases) {
    TextScene s;
    std::string text = s.FigureText();
    text.insert(text.rfind("\tallowsBending"), std::string("\tcanonType ") + c.canon + "\n");
    ASSERT_EQ(s.Read(text), 0);
    DEFigure* figure = s.scene.CurrentFigure();
    ASSERT_NE(figure, nullptr);
    EXPECT_FLOAT_EQ(figure->CanonType(), c.heads) << c.canon;
    GEOM* heads = figure->HeadGuideGeom();
    GEOM* box = figure->GuideBoxGeom();
    if (c.rectangles == 0) {
      for (GEOM* g : {heads, box})
        for (long i = 0; g && i < g->numbVerts; ++i)
          EXPECT_TRUE(std::isfinite(g->verts[i].x) && std::isfinite(g->verts[i].y)) << c.canon;
      continue;
    }
    ASSERT_TRUE(heads && box && figure->GuideBoxEdges()) << c.canon;
    EXPECT_EQ(heads->numbVerts, 4 * c.rectangles) << "rectangles stop at a sane count: " << c.canon;
    EXPECT_FLOAT_EQ(heads->verts[1].x, c.halfWidth) << c.canon;
    EXPECT_EQ(box->numbVerts, 8);
    EXPECT_EQ(box->numbElems, 12);
    EXPECT_FLOAT_EQ(box->verts[2].y, c.boxHeight) << c.canon;
  }
}

// Two figures of their own canons keep them through a save and a read, and
// each gets guides of its own height.
TEST(SceneReaderFigure, TwoFiguresKeepTheirOwnCanonsThroughASave) {
  TextScene s;
  const std::string one = s.FigureText();
  // The fixture's body once more, as a second figure of its own names.
  const size_t from = one.find("actor hip:1"), to = one.rfind("}");
  std::string two = one.substr(from, to - from);
  for (size_t at = two.find(":1"); at != std::string::npos; at = two.find(":1", at)) two.replace(at, 2, ":2");
  two.replace(two.find("name Trio"), 9, "name Quartet");
  std::string text = one.substr(0, to) + two + "}\n";
  text.insert(text.find("\tallowsBending"), "\tcanonType 4\n");
  text.insert(text.rfind("\tallowsBending"), "\tcanonType 7.5\n");
  ASSERT_EQ(s.Read(text), 0);
  auto check = [](DEScene& scene) {
    ASSERT_EQ(scene.NumFigures(), 2);
    const struct {
      int64_t code;
      float boxHeight;
    } kWant[] = {{1152, 4.0f * 0.058333274f}, {1148, 7.5f * 0.0875f}};
    for (long i = 0; i < 2; ++i) {
      DEFigure* figure = scene.FigureAt(i);
      EXPECT_EQ(figure->GetCanon(), kWant[i].code) << figure->Name().c_str();
      ASSERT_NE(figure->GuideBoxGeom(), nullptr);
      EXPECT_FLOAT_EQ(figure->GuideBoxGeom()->verts[2].y, kWant[i].boxHeight) << figure->Name().c_str();
    }
  };
  check(s.scene);
  const std::string saved = SaveSceneText(s.scene, s.folder, "saved.dv3");
  TextScene back;
  back.FigureText();
  ASSERT_EQ(back.Read(saved), 0);
  check(back.scene);
}

TEST(SceneReaderFigure, GuidePlanesSitOnTheirBodyParts) {
  ReaderScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  Part(figure, "hip:1")->SetName("hip", false, false);
  ASSERT_TRUE(figure->MakeHipPlane());
  EXPECT_FLOAT_EQ(figure->HipPlaneGeom()->verts[0].y, 1.0f) << "the top of the hip's mesh";
  EXPECT_FLOAT_EQ(figure->HipPlaneGeom()->verts[0].z, 0.03f);
  Part(figure, "chest:1")->SetName("Chest", false, false);
  EXPECT_FALSE(figure->MakeShoulderPlane()) << "no body part shows the name";
  EXPECT_EQ(figure->ShoulderPlaneGeom(), nullptr);
}

TEST(SceneReaderFigure, DamagedSkinBlocksEndQuietly) {
  const char* const kBlocks[] = {
      "\tskinWeights\n\t\t{\n\t\tnumbVerts -4\n\t\t}\n",
      "\tskinWeights\n\t\t{\n\t\tnumbVerts 99999999999\n\t\tvertexWeights\n\t\t\t{\n\t\t\t1 0 1\n",
      "\tskinWeights\n\t\t{\n\t\tcount 3\n\t\t}\n",
      "\tboneIndexMap\n\t\t{\n\t\tnumBones 999999999\n\t\tbonemap\n\t\t\t{\n\t\t\t0 hip:1\n",
      "\tboneIndexMap\n\t\t{\n\t\tnumBones -1\n\t\t}\n",
  };
  for (const char* block : kBlocks) {
    TextScene s;
    std::string text = s.FigureText();
    text.insert(text.rfind("\tallowsBending"), block);
    s.Read(text);
    ASSERT_NE(s.scene.CurrentFigure(), nullptr) << block;
    if (Ostrand::SkinWeights* skin = s.scene.CurrentFigure()->SimpleSkinWeights()) {
      EXPECT_LE(skin->Weights().size(), 16u) << "storage follows what the file holds: " << block;
    }
  }
}

TEST(SceneReaderChannels, OldCameraFilesListRotationsTheOtherWay) {
  const struct {
    float version;
    int32_t first;
  } kCases[] = {{3.7f, 0}, {3.8f, 2}};
  for (const auto& c : kCases) {
    ReaderScene s;
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/cam.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, "{\nrotateZ z\n{\n}\nrotateY y\n{\n}\nrotateX x\n{\n}\n}\n"));
    DEActor3D* camera = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
    ASSERT_NE(camera, nullptr);
    s.scene.AddActorToEnd(camera, false, false);
    const float saved = gFileVersion;
    gFileVersion = c.version;
    std::unique_ptr<BFile> in(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    ASSERT_TRUE(in);
    DEParser parser;
    parser.SetScene(&s.scene);
    parser.SetData(camera);
    char keyword[] = "channels";
    actorBlockCmd_channelsBlock(in.get(), &parser, keyword, nullptr, nullptr);
    gFileVersion = saved;
    EXPECT_EQ(gGimbals[0], c.first) << c.version;
  }
}

TEST(SceneReaderChannels, PoseReadKeepsOnlyMorphsMadeForTheMesh) {
  TextScene s;
  const std::string quad = s.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(quad, testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_EQ(s.Read("{\nprop a\n{\nobjFileGeom 0 0 " + quad + "\n}\n}\n"), 0);
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(a && a->Geom());
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead;
  EXPECT_EQ(s.Read("{\nprop a\n{\nchannels\n{\n"
                   "targetGeom Fits\n{\nnumbDeltas 4\nindexes 1\ndeltas\n{\nd 0 1 0 0\n}\n}\n"
                   "targetGeom Other\n{\nnumbDeltas 7\nindexes 1\ndeltas\n{\nd 0 1 0 0\n}\n}\n"
                   "targetGeom None\n{\n}\n"
                   "}\n}\n}\n",
                   "pose.dv3"),
            0);
  gIOFlags = 0;
  EXPECT_NE(a->FindParmByInternalName("Fits"), nullptr);
  EXPECT_EQ(a->FindParmByInternalName("Other"), nullptr) << "recorded for another vertex count";
  EXPECT_EQ(a->FindParmByInternalName("None"), nullptr) << "no offsets recorded at all";
}

TEST(SceneReaderChannels, OffsetsOfFixedOriginsHideAndJointsFindTheirBulgeMaps) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nweightMap bulgeLeft_jx\n{\nnumbVerts 2\n}\n"
                   "channels\n{\nxOffsetA ox\n{\nhidden 0\n}\njointX jx\n{\n}\n}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  ASSERT_FALSE(a->AnimatableOrigin());
  DEParm* offset = a->FindParmByInternalName("ox");
  ASSERT_NE(offset, nullptr);
  EXPECT_TRUE(offset->Flags() & kParmHidden);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(a->FindParmByInternalName("jx"));
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->BulgeWeightMap(0), a->GetWeightMapByName("bulgeLeft_jx"));
  EXPECT_EQ(joint->BulgeWeightMap(1), nullptr);
}

TEST(SceneReaderChannels, KeyLinesAndModifiers) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nmovieInfo\n{\nnumFrames 30\n}\nactor a\n{\nchannels\n{\ntranslateX t\n{\nkeys\n{\n"
                   "k 10 0.5\nsl 0.2\nlin\nk 20 1\n}\n}\n}\n}\n}\n"),
            0);
  DEParm* t = s.Actor("a")->FindParmByInternalName("t");
  ASSERT_TRUE(t && t->Interp());
  DEInterp* curve = t->Interp();
  const int k10 = curve->FindKeyIndex(10);
  const int k20 = curve->FindKeyIndex(20);
  const int k0 = curve->FindKeyIndex(0);
  ASSERT_GE(k10, 0);
  ASSERT_GE(k20, 0);
  EXPECT_FLOAT_EQ(curve->GetKey(k10).value, 0.5f);
  EXPECT_FLOAT_EQ(curve->GetKey(k10).slack, 0.2f);
  EXPECT_TRUE(curve->GetKey(k10).flags & kKeyLinear);
  EXPECT_FLOAT_EQ(curve->GetKey(k20).value, 1.0f);
  if (k0 >= 0) {
    EXPECT_FLOAT_EQ(curve->GetKey(k20).slack, curve->GetKey(k0).slack);
    EXPECT_EQ(curve->GetKey(k20).flags, curve->GetKey(k0).flags);
  }
  EXPECT_FALSE(curve->GetKey(k20).flags & kKeyLinear);
}

// The modifier lines after a key that is not kept (past the timeline, before
// frame 0, or with a value refused) are that key's: they leave the key
// before it as it was read. Before, they turned it into the dropped key's
// kind and slack.
TEST(SceneReaderChannels, ModifiersOfAKeyNotKeptLeaveTheKeyBefore) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nmovieInfo\n{\nnumFrames 30\n}\n"
                   "actor crane\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\n"
                   "k 5 2\ncon\nsl 0.5\nsm\nk 40 9\nlin\nsl 3\nbr\n"
                   "k 8 1\nlin\nsl 0.25\nk 9 nan\ntcb\nsl 4\nbr\n"
                   "k 12 3\ntcb\nk -2 6\nspl\nsl 7\n}\n}\n}\n}\n"
                   "actor hoist\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\n"
                   "spl\nk 3 1\nlin\nsl 0.75\n}\n}\n}\n}\n}\n"),
            0);
  DEInterp* crane = s.Actor("crane")->FindParmByInternalName("lift")->Interp();
  DEInterp* hoist = s.Actor("hoist")->FindParmByInternalName("lift")->Interp();
  ASSERT_TRUE(crane && hoist);
  const struct {
    DEInterp* curve;
    int frame;
    uint32_t flags;
    float slack;
  } kKeys[] = {{crane, 5, kKeyConstant, 0.5f},
               {crane, 8, kKeyLinear, 0.25f},
               {crane, 12, kKeyTCB, 1.0f},
               {hoist, 3, kKeyLinear, 0.75f}};
  for (const auto& k : kKeys) {
    const int i = k.curve->FindKeyIndex(k.frame);
    ASSERT_GE(i, 0) << k.frame;
    EXPECT_EQ(k.curve->GetKey(i).flags, k.flags) << k.frame;
    EXPECT_FLOAT_EQ(k.curve->GetKey(i).slack, k.slack) << k.frame;
  }
  EXPECT_LT(crane->FindKeyIndex(9), 0);
  EXPECT_LT(crane->FindKeyIndex(29), 0);
}

TEST(SceneReaderChannels, ParmKeywords) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\n"
                   "translateY t\n{\nname Up\nhidden 1\nenabled 0\nforceLimits 1\nmin -3\nmax 4\n"
                   "trackingScale 0.5\ninterpStyleLocked 1\ntrackingScaleMult 2\n}\n"
                   "rotateY r\n{\ntrackingScaleMult 7\ninterpStyleLocked\n}\n"
                   "}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  DETranParm* t = static_cast<DETranParm*>(a->FindParmByInternalName("t"));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->GetName(), "Up");
  EXPECT_TRUE(t->Flags() & kParmHidden);
  EXPECT_TRUE(t->Flags() & kParmDisabled);
  EXPECT_TRUE(t->Flags() & kParmForceLimits);
  EXPECT_FLOAT_EQ(t->MinValue(), -3.0f);
  EXPECT_FLOAT_EQ(t->MaxValue(), 4.0f);
  EXPECT_FLOAT_EQ(t->GetTrackingScaleMultiplier(), 2.0f);
  // The line locks the interpolation style of the keys, not the keys: the
  // channel's keys stay editable.
  EXPECT_TRUE(t->Interp()->GetInterpFlags() & kInterpStyleLocked);
  EXPECT_FALSE(t->Interp()->IsLocked());
  unsigned char created = 0;
  EXPECT_GE(t->Interp()->SetKeyFrame(5, 1.0f, &created), 0);
  DEParm* r = a->FindParmByInternalName("r");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->Interp()->GetInterpFlags() & kInterpStyleLocked) << "a lock line without its number changes nothing";
  EXPECT_FALSE(r->Interp()->IsLocked());
}

// Values a channel cannot hold, words or a minus sign before a word, leave
// the channel's setting at what a channel without the line has; numbers
// beside them are taken.
TEST(SceneReaderChannels, ValuesThatAreNoNumbersAreRefused) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\n"
                   "translateY plain\n{\n}\n"
                   "translateY minusWords\n{\nmin -inf\nmax -nan\ninitValue -Infinity\n}\n"
                   "translateY words\n{\nmin inf\nmax nan\ninitValue 1e400\n}\n"
                   "translateY numbers\n{\nmin -0\nmax 9e9\ninitValue -2.5\n}\n"
                   "}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  DEParm* plain = a->FindParmByInternalName("plain");
  ASSERT_NE(plain, nullptr);
  for (const char* name : {"minusWords", "words"}) {
    DEParm* p = a->FindParmByInternalName(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->MinValue(), plain->MinValue()) << name;
    EXPECT_EQ(p->MaxValue(), plain->MaxValue()) << name;
    EXPECT_EQ(p->InitialValue(), plain->InitialValue()) << name;
  }
  DEParm* numbers = a->FindParmByInternalName("numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->MinValue(), 0.0f);
  EXPECT_EQ(numbers->MaxValue(), 9e9f);
  EXPECT_EQ(numbers->InitialValue(), -2.5f);
}

// A key's slack or a joint's centre that is no finite number ("1e400") is
// refused with a warning and keeps what it had: it was saved as "inf",
// which reads back as no number. The other actor's finite ones read as
// they always did.
TEST(SceneReaderChannels, SlackAndCentresThatAreNoFiniteNumbersAreRefused) {
  TextScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\njointX j\n{\ncenter 0.5 0.25 0\ncenter 1e400 0 0\n}\n"
                   "rotateX r\n{\nkeys\n{\nk 0 1\nsl 0.5\nsl 1e400\nk 10 2\nsl -1e39\n}\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\njointX j\n{\ncenter -3 3.4e38 1\n}\n"
                   "rotateX r\n{\nkeys\n{\nk 0 1\nsl 0.75\n}\n}\n}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* a = s.Actor("a");
  DEActor3D* b = s.Actor("b");
  ASSERT_TRUE(a && b);
  auto* aj = dynamic_cast<DEDeformerParm*>(a->FindParmByInternalName("j"));
  auto* bj = dynamic_cast<DEDeformerParm*>(b->FindParmByInternalName("j"));
  DEParm* ar = a->FindParmByInternalName("r");
  DEParm* br = b->FindParmByInternalName("r");
  ASSERT_TRUE(aj && bj && ar && br && ar->Interp() && br->Interp());
  EXPECT_FLOAT_EQ(aj->Center()[0], 0.5f);
  EXPECT_FLOAT_EQ(aj->Center()[1], 0.25f);
  EXPECT_FLOAT_EQ(ar->Interp()->GetFrameSlack(0), 0.5f);
  EXPECT_TRUE(std::isfinite(ar->Interp()->GetFrameSlack(10)));
  EXPECT_NE(told.find("\"center\" has a coordinate that is not a finite number"), std::string::npos) << told;
  EXPECT_NE(told.find("\"sl\" of the channel \"r\""), std::string::npos) << told;
  EXPECT_FLOAT_EQ(bj->Center()[0], -3.0f);
  EXPECT_FLOAT_EQ(bj->Center()[1], 3.4e38f);
  EXPECT_FLOAT_EQ(br->Interp()->GetFrameSlack(0), 0.75f);
  const std::string text = WriteActors(s.folder.Path() + "/out.dv3", {a, b});
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST(SceneReaderChannels, TrackingScaleMultiplierIsWrittenPerAxis) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ntranslateX x\n{\ntrackingScaleMult 1\n}\n"
                   "translateY y\n{\ntrackingScaleMult 1\n}\n}\n}\n}\n"),
            0);
  const std::string text = WriteActors(s.folder.Path() + "/out.dv3", {s.Actor("a")});
  EXPECT_NE(text.find("trackingScaleMult 1\n"), std::string::npos);
  EXPECT_NE(text.find("trackingScaleMult 1.000000\n"), std::string::npos);
}

namespace {

// The entry of one channel in a written text, up to its closing brace.
std::string Entry(const std::string& text, const std::string& opening) {
  const size_t at = text.find(opening);
  if (at == std::string::npos) return std::string();
  const size_t end = text.find("\t\t\t}\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// A mirror write stores the actor under its counterpart's name with the keyed
// Y and Z turns of the written frames negated, and leaves the channels as
// they were.
TEST(SceneReaderChannels, MirrorWriteNegatesKeyedTurnsOfTheWrittenFrames) {
  TextScene s;
  s.scene.fMovie->SetNumbFrames(30);
  ASSERT_EQ(s.Read("{\nactor lHand\n{\nchannels\n{\nrotateX rx\n{\nkeys\n{\nk 0 5\n}\n}\n"
                   "rotateY ry\n{\nkeys\n{\nk 0 30\nk 8 20\n}\n}\n"
                   "rotateZ rz\n{\nkeys\n{\nk 0 10\nk 2 -4\n}\n}\n}\n}\n}\n"),
            0);
  DEActor3D* hand = s.Actor("lHand");
  ASSERT_NE(hand, nullptr);
  const std::string path = s.folder.Path() + "/mirror.dv3";
  gIOFlags = kIORightHandNames;
  gIOStartFrame = 0;
  gIOEndFrame = 4;
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(out);
    hand->DoSave(out.get());
    out->Close();
  }
  gIOFlags = 0;
  gIOEndFrame = 0;
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_NE(text.find(" rHand\n"), std::string::npos) << text;
  const struct {
    const char* entry;
    const char* key;
  } cases[] = {
      {"rotateX rx", "k  0  5\n"},  {"rotateY ry", "k  0  -30\n"}, {"rotateY ry", "k  8  20\n"},
      {"rotateZ rz", "k  0  -10\n"}, {"rotateZ rz", "k  2  4\n"},
  };
  for (const auto& c : cases)
    EXPECT_NE(Entry(text, c.entry).find(c.key), std::string::npos) << c.entry << " " << c.key << "\n" << text;
  DEParm* ry = hand->FindParmByInternalName("ry");
  DEParm* rz = hand->FindParmByInternalName("rz");
  ASSERT_TRUE(ry && rz && ry->Interp() && rz->Interp());
  EXPECT_FLOAT_EQ(ry->Interp()->FrameValue(0.0f), 30.0f);
  EXPECT_FLOAT_EQ(rz->Interp()->FrameValue(2.0f), -4.0f);
}

TEST(SceneReaderFigure, ColoursKeepOpaqueAlpha) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nfigure\n{\nKdColor 0.2 0.3 0.4 0.5\nconforming 1\nscaleLogic 3\n}\n}\n"), 0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  float r, g, b;
  f->GetKd(&r, &g, &b);
  EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_FLOAT_EQ(g, 0.3f);
  EXPECT_FLOAT_EQ(b, 0.4f);
  EXPECT_FLOAT_EQ(f->FigureMaterial().fKdColor.a, 1.0f);
  EXPECT_TRUE(f->FigureFlags() & DEFigure::kConforming);
  EXPECT_EQ(f->ScaleLogic(), 3);
}

TEST(SceneReaderMorph, OffsetsStayInsideTheirCount) {
  struct Case {
    const char* body;
    long count;
  } cases[] = {
      {"indexes 2\nnumbDeltas 4\ndeltas\n{\nd 0 1 0 0\nd 1 0 1 0\nd 2 0 0 1\nd 3 1 1 1\n}\n", 2},
      {"indexes -5\ndeltas\n{\nd 0 1 0 0\n}\n", 0},
      {"indexes 99999999999\ndeltas\n{\nd 0 1 0 0\n}\n", 0},
      {"indexes 3\ndeltas\n{\nd 0 1e-7 0 0\nd 1 0 1 0\nd 2 0 0 1\n}\n", 2},
      {"indexes 1\ndeltas\n{\nd 0 1\n}\n", 0},
      {"indexes 4\nnumbDeltas 4\ndeltas\n{\nd 3 1 0 0\n}\n", 1},
      {"indexes 2\nnumbDeltas 4\ndeltas\n{\nd -1 1 0 0\nd 1 0 1 0\n}\n", 1},
  };
  for (const Case& c : cases) {
    TextScene s;
    ASSERT_EQ(s.Read(std::string("{\nactor a\n{\nchannels\n{\ntargetGeom m\n{\n") + c.body + "}\n}\n}\n}\n"), 0);
    DETargetParm* m = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m"));
    ASSERT_NE(m, nullptr) << c.body;
    const long count = m->Level(0) ? static_cast<long>(m->Level(0)->numDeltas) : 0;
    EXPECT_EQ(count, c.count) << c.body;
    if (m->Level(0)) {
      EXPECT_LE(m->Level(0)->numDeltas, static_cast<int64_t>(m->Level(0)->indexes.size()));
    }
  }
}

// Two actors with a morph of the same name, one declaring more offsets than
// its lines give: each morph holds its own offsets, and vertex 0's offset is
// the one its line gave, also when looked up through the vertex map (as a
// morph copied between figures is).
TEST(SceneReaderMorph, ACountBeyondTheLinesLeavesNoEntryInPlaceOfVertexZero) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ntargetGeom Lift\n{\nindexes 4\nnumbDeltas 4\ndeltas\n{\n"
                   "d 2 0 0 0.5\nd 0 1 0 0\n}\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\ntargetGeom Lift\n{\nindexes 2\nnumbDeltas 4\ndeltas\n{\n"
                   "d 0 0 2 0\nd 1 0 0 3\n}\n}\n}\n}\n}\n"),
            0);
  struct Want {
    const char* actor;
    int64_t count;
    VERTEX vertex0;
  } wants[] = {{"a", 2, {1, 0, 0}}, {"b", 2, {0, 2, 0}}};
  for (const Want& w : wants) {
    auto* m = static_cast<DETargetParm*>(s.Actor(w.actor)->FindParmByInternalName("Lift"));
    ASSERT_NE(m, nullptr) << w.actor;
    ASSERT_NE(m->Level(0), nullptr) << w.actor;
    EXPECT_EQ(m->Level(0)->numDeltas, w.count) << w.actor;
    ASSERT_TRUE(m->BuildMapFromTargetIndexToVertexIndex(0)) << w.actor;
    const VERTEX* d = m->GetDelta(0, 0, true);
    ASSERT_NE(d, nullptr) << w.actor;
    EXPECT_FLOAT_EQ(d->x, w.vertex0.x) << w.actor;
    EXPECT_FLOAT_EQ(d->y, w.vertex0.y) << w.actor;
    EXPECT_FLOAT_EQ(d->z, w.vertex0.z) << w.actor;
  }
}

// A morph offset with a component that is no finite number ("1e400",
// "-1e39") is told of and read as no offset: before, it threw its vertex to
// infinity and was saved as "inf", which reads back as no number. In the old
// dense form the offsets after it keep their vertices; the other morph's
// finite offsets read as they always did.
TEST(SceneReaderMorph, OffsetsThatAreNoFiniteNumbersAreNoOffsets) {
  TextScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\n"
                   "targetGeom sparse\n{\nindexes 3\nnumbDeltas 4\ndeltas\n{\nd 0 1e400 0 0\nd 1 0 0.5 0\n"
                   "d 2 0 -1e39 0\n}\n}\n"
                   "targetGeom dense\n{\nnumbDeltas 3\ndeltas\n{\nd 1 0 0\nd 1e400 0 0\nd 0 0 2\n}\n}\n"
                   "targetGeom plain\n{\nindexes 2\nnumbDeltas 4\ndeltas\n{\nd 0 0.25 0 0\nd 3 0 0 3.4e38\n}\n}\n"
                   "}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  auto* sparse = static_cast<DETargetParm*>(a->FindParmByInternalName("sparse"));
  auto* dense = static_cast<DETargetParm*>(a->FindParmByInternalName("dense"));
  auto* plain = static_cast<DETargetParm*>(a->FindParmByInternalName("plain"));
  ASSERT_TRUE(sparse && dense && plain && sparse->Level(0) && dense->Level(0) && plain->Level(0));
  const auto* l = sparse->Level(0);
  ASSERT_EQ(l->numDeltas, 1);
  EXPECT_EQ(l->indexes[0], 1);
  EXPECT_FLOAT_EQ(l->deltas[1], 0.5f);
  for (float v : l->deltas) EXPECT_TRUE(std::isfinite(v));
  const auto* o = dense->Level(0);
  ASSERT_EQ(o->numDeltas, 2);
  EXPECT_EQ(o->indexes[0], 0);
  EXPECT_EQ(o->indexes[1], 2);
  EXPECT_FLOAT_EQ(o->deltas[0], 1.0f);
  EXPECT_FLOAT_EQ(o->deltas[5], 2.0f);
  EXPECT_NE(told.find("\"d\" has an offset that is not a finite number"), std::string::npos) << told;
  const auto* p = plain->Level(0);
  ASSERT_EQ(p->numDeltas, 2);
  EXPECT_FLOAT_EQ(p->deltas[0], 0.25f);
  EXPECT_FLOAT_EQ(p->deltas[5], 3.4e38f);
  const std::string text = WriteActors(s.folder.Path() + "/out.dv3", {a});
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST(SceneReaderMorph, BlendTypeAndIdentifiers) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\n"
                   "targetGeom m1\n{\nblendType 1\nuuid 0123456789abcdef0123456789abcdef0123\n}\n"
                   "targetGeom m2\n{\nblendType 7\nuuid short\n}\n}\n}\n}\n"),
            0);
  DETargetParm* m1 = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m1"));
  DETargetParm* m2 = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m2"));
  ASSERT_TRUE(m1 && m2);
  EXPECT_FALSE(m1->BlendType()) << "a file never turns blended addition on";
  EXPECT_EQ(std::string(m1->Uuid().c_str()).size(), 36u);
  EXPECT_FALSE(m2->BlendType());
  EXPECT_TRUE(m2->Uuid().IsEmpty());
}

TEST(SceneReaderMorph, BlendTypeOneStillAddsItsFullOffset) {
  // Two morphs each lift vertex 2 by 0.5; the second says "blendType 1"
  // (as older writers put it), which must not fade it against the first.
  TextScene s;
  const std::string quad = s.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(quad, testsupport::ReadBytes(kData + "prop_quad.obj")));
  const std::string morph = "{\ninitValue 1\nindexes 1\nnumbDeltas 4\ndeltas\n{\nd 2 0 0 0.5\n}\n";
  ASSERT_EQ(s.Read("{\nprop a\n{\nobjFileGeom 0 0 " + quad + "\n}\nprop a\n{\nchannels\n{\n" +
                   "targetGeom first\n" + morph + "blendType 0\n}\n" +
                   "targetGeom second\n" + morph + "blendType 1\n}\n}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(a && a->Geom());
  for (const char* name : {"first", "second"}) {
    DETargetParm* m = static_cast<DETargetParm*>(a->FindParmByInternalName(name));
    ASSERT_NE(m, nullptr) << name;
    m->SetValue(1.0f);
  }
  a->ApplyParms();
  a->ComputeWorldSpaceVerts(false);
  VERTEX* w = a->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  ExpectVertex(w[2], 1.0f, 1.0f, 1.0f, "both lifts add up");
  ExpectVertex(w[0], 0.0f, 0.0f, 0.0f, "an unmoved corner");
}

TEST(SceneReaderDamage, DamagedFilesWarnAndDoNotCrash) {
  const char* const texts[] = {
      "{\nactor a\n{\nchannels\n{\ntranslateX t\n{\nkeys\n{\nk 1",     // truncated
      "{\nactor a\n{\nname A\nchannels\n{\nrotateX r\n{\n}\n}\n",         // missing brace
      "{\nactor a\n{\nchannels\n{\ntargetGeom m\n{\nindexes 2000000000\nnumbDeltas -1\n}\n}\n}\n}\n",
      "{\nfigureResFile ../../../../../../etc/passwd\nactor a\n{\ngeomHandlerGeom 13 hip\n}\n}\n",
      "{\nactor a\n{\nobjFileGeom 0 0 /etc/passwd\n}\n}\n",
      "{\nfigure\n{\naddChild a\na\nroot nobody\n}\n}\n",
      "{\nactor a\n{\nchannels\n{\njointX j\n{\nzones\n{\nspherezone\n{\nsphereMatsRaw 1 2 3\n}\n}\n}\n}\n}\n}\n",
  };
  for (const char* text : texts) {
    TextScene s;
    EXPECT_EQ(s.Read(text), 0) << text;
  }
  TextScene s;
  ASSERT_EQ(s.Read("{\nfigureResFile ../../../../../../etc/passwd\n}\n"), 0);
  EXPECT_STREQ(gFigureScriptName, "none") << "a file outside the allowed folders is refused";
}

// A figure's geometry file named by more than 1,023 characters (a scene
// saved deep in folders writes the full path): the name was cut there, and
// a file at the cut name was read as the figure's geometry.
TEST(SceneReaderDamage, ALongFigureGeometryNameReadsThatFileAndNoShorterOne) {
  TextScene s;
  std::string deep = s.folder.Path();
  for (char c : {'d', 'e', 'f', 'g', 'h'}) deep += "/" + std::string(200, c);
  std::filesystem::create_directories(deep);
  const std::string obj = deep + "/figure_bend.obj";
  ASSERT_GT(obj.size(), 1023u);
  ASSERT_TRUE(testsupport::WriteBytes(obj, testsupport::ReadBytes(kData + "figure_bend.obj")));
  // At the cut name: a hip of four corners, where the file's has three.
  ASSERT_TRUE(testsupport::WriteBytes(obj.substr(0, 1023), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\ng hip\nf 1 2 3 4\n"));
  ASSERT_EQ(s.Read("{\nfigureResFile " + obj + "\nactor hip:1\n{\ngeomHandlerGeom 13 hip\n}\n}\n"), 0);
  DEActor3D* hip = s.Actor("hip:1");
  ASSERT_NE(hip, nullptr);
  ASSERT_NE(hip->Geom(), nullptr);
  EXPECT_EQ(hip->Geom()->numbSets, 3) << "the three corners of the file's hip";
  EXPECT_STREQ(gFigureScriptName, obj.c_str());
}

TEST(SceneReaderRender, RenderDefaultsSetTheRecords) {
  TextScene s;
  ASSERT_NE(s.scene.fKesmire, nullptr) << "every scene has its scanline front end";
  DERenderOptions* o = s.scene.fRenderOptions;
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(s.Read("{\nversion\n{\nnumber 8\n}\nrenderDefaults\n{\n"
                   "useRenderer tindrel\ntransparencySort 7\nnewWinWidth 320\n"
                   "settings Mine\n{\ngiPassScale 5\nautoValue 12\ngiBounces 3\nuseGamma 1\n}\n"
                   "productionSettings\n{\npixelSamples 6\n}\n"
                   "HALORIFToptions\n{\nmaxBounce 12\ntransparentShadows 0\nfilterGlossy 0.5\ndeviceID GPU 0\n}\n"
                   "}\n}\n"),
            0);
  EXPECT_EQ(o->fRenderer, 4) << "an unknown renderer word changes nothing";
  EXPECT_EQ(o->fTransparencySort, 2);
  EXPECT_EQ(o->fWidth, 320);
  DEKesmireSettingsList& list = s.scene.fKesmire->Settings();
  const int mine = list.FindByName("Mine");
  ASSERT_GE(mine, 0);
  EXPECT_DOUBLE_EQ(list.Record(mine)->Get("giPassScale"), 1.0);
  EXPECT_DOUBLE_EQ(list.Record(mine)->Get("autoValue"), 12.0) << "a level past the presets is kept as written";
  EXPECT_DOUBLE_EQ(list.Record(mine)->Get("giBounces"), 3.0);
  EXPECT_EQ(list.SelectedIndex(), 0) << "the selection is restored";
  const int production = list.FindByName("Production");
  ASSERT_GE(production, 0);
  EXPECT_DOUBLE_EQ(list.Record(production)->Get("pixelSamples"), 6.0);
  EXPECT_DOUBLE_EQ(list.Record(production)->Get("autoValue"), 7.0);
  EXPECT_DOUBLE_EQ(o->fHalorift.Find("maxBounce")->value, 12.0);
  EXPECT_DOUBLE_EQ(o->fHalorift.Find("transparentShadows")->value, 0.0);
  EXPECT_DOUBLE_EQ(o->fHalorift.Find("filterGlossy")->value, 0.5);
  EXPECT_EQ(o->fHalorift.deviceID, "GPU 0");

  // An older file does not know the indirect-light keywords.
  ASSERT_EQ(s.Read("{\nversion\n{\nnumber 7\n}\nrenderDefaults\n{\nsettings Old\n{\ngiBounces 3\n}\n}\n}\n"), 0);
  const int old = list.FindByName("Old");
  ASSERT_GE(old, 0);
  EXPECT_DOUBLE_EQ(list.Record(old)->Get("giBounces"), 7.0);
}

TEST(SceneReaderDocument, VertexMatrixAndWeightMapBlocks) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nvertex V\n{\nxAdd 1\nyMult 5\nz 2\n}\n"
                   "matrix M\n{\nraw 1 2 3\nscale 2 2 2\n}\n"
                   "actor a\n{\nendPointVertex V\n"
                   "weightMap W\n{\nnumbVerts 3\nv 1 0.5\nv 3 9\nv -1 9\n}\n"
                   "weightMap Huge\n{\nnumbVerts 99999999999\n}\n"
                   "customData\n{\ndata key 1 0 a GetStringRes(1,2) value\n}\n"
                   "}\n"
                   "weightMap Other\n{\ntarget a\n{\nnumbValues 2\nv 0 1\n}\n}\n"
                   "}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->EndPoint()[0], 1.0f);
  EXPECT_FLOAT_EQ(a->EndPoint()[1], 0.0f);
  EXPECT_FLOAT_EQ(a->EndPoint()[2], 2.0f);
  DEWeightMap* w = a->GetWeightMapByName("W");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->NumValues(), 3);
  EXPECT_FLOAT_EQ(w->Values()[1], 0.5f);
  EXPECT_FLOAT_EQ(w->Values()[2], 0.0f) << "index 3 lies outside the map";
  DEWeightMap* huge = a->GetWeightMapByName("Huge");
  EXPECT_TRUE(!huge || huge->NumValues() == 0) << "an absurd count sizes nothing";
  EXPECT_STREQ(a->CustomData("key").c_str(), "a GetStringRes(1,2) value");
  EXPECT_EQ(a->GetWeightMapByName("Other"), nullptr) << "an actor without geometry takes no map";
}

// A named vertex whose coordinates leave the float range, written so or
// multiplied out of it, gives an actor no end point or origin: the actor
// keeps the point it had, which a save writes back as a number.
TEST(SceneReaderDocument, VerticesPastTheFloatRangeLeaveTheActorsPoints) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nvertex Far\n{\nx 1e30\nxMult 1e30\n}\nvertex Huge\n{\ny 1e39\n}\n"
                   "actor a\n{\norigin 1 2 3\nendPoint 4 5 6\nendPointVertex Far\nsetOffsetVertex Huge\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  const float* end = a->EndPoint();
  EXPECT_FLOAT_EQ(end[0], 4.0f);
  EXPECT_FLOAT_EQ(end[1], 5.0f);
  EXPECT_FLOAT_EQ(end[2], 6.0f);
  VERTEX origin;
  a->GetOrigin(&origin);
  EXPECT_FLOAT_EQ(origin.x, 1.0f);
  EXPECT_FLOAT_EQ(origin.y, 2.0f);
  EXPECT_FLOAT_EQ(origin.z, 3.0f);
}

TEST(SceneReaderDocument, WeightMapCountKeepsValuesAlreadyRead) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\n"
                   "weightMap W\n{\nnumbVerts 3\nv 0 1\nv 2 2\n}\n"
                   "weightMap W\n{\nnumbVerts 4\nv 1 5\n}\n"
                   "weightMap Early\n{\nv 0 7\nnumbValues 2\n}\n"
                   "}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  DEWeightMap* w = a->GetWeightMapByName("W");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->NumValues(), 4);
  const float expected[4] = {1.0f, 5.0f, 2.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(w->Values()[i], expected[i]) << "value " << i;
  DEWeightMap* early = a->GetWeightMapByName("Early");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->NumValues(), 2);
  EXPECT_FLOAT_EQ(early->Values()[0], 0.0f) << "a value before the count has no room yet";
}

// A weight past the float range is refused with the value left as it was,
// in an actor's own map and in a document-level map alike: taken, it bent
// its vertex to infinity and was saved as "inf", which reads back as no
// number.
TEST(SceneReaderDocument, WeightsPastTheFloatRangeLeaveTheValue) {
  TextScene s;
  const std::string quad = s.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(quad, testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_EQ(s.Read("{\nprop a\n{\nobjFileGeom 0 0 " + quad +
                   "\nweightMap Own\n{\nnumbVerts 4\nv 0 0.5\nv 1 1e39\nv 2 -1e39\nv 3 1e400\n}\n}\n"
                   "weightMap Doc\n{\ntarget a\n{\nnumbVerts 4\nv 0 1e39\nv 1 0.25\n}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(a && a->Geom());
  ASSERT_EQ(a->Geom()->numbVerts, 4);
  const struct {
    const char* map;
    float values[4];
  } cases[] = {{"Own", {0.5f, 0.0f, 0.0f, 0.0f}}, {"Doc", {0.0f, 0.25f, 0.0f, 0.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    DEWeightMap* w = a->GetWeightMapByName(c.map);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->NumValues(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w->Values()[i], c.values[i]) << "value " << i;
  }
  const std::string path = s.folder.Path() + "/saved.dv3";
  std::string error;
  ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  const std::string saved = testsupport::ReadBytes(path);
  EXPECT_NE(saved.find("weightMap"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("inf"), std::string::npos) << saved;
}

namespace {

// The pages of memory the process holds, as the system counts them.
long ResidentPages() {
  long size = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident;
}

}  // namespace

// A weight map lists only its values that are not 0, so its declared count
// may be far beyond its lines; two maps declaring 16 million values, a line
// or two each, hold what they declare but take memory only for the values
// the file gives (they took 64 MB each; the largest count the reader takes,
// 200 MB).
TEST(SceneReaderDocument, WeightMapsDeclaringHugeCountsTakeMemoryForTheirValuesOnly) {
  TextScene s;
  // A read that finds no memory marks it for every later read: the mark
  // goes with this test.
  struct ClearAllocMark {
    ~ClearAllocMark() { gMemAllocFailed = 0; }
  } clear;
  const long kCount = 16000000;
  std::string text = "{\nactor a\n{\n";
  for (int m = 0; m < 2; ++m)
    text += "weightMap W" + std::to_string(m) + "\n{\nnumbVerts " + std::to_string(kCount) + "\nv " +
            std::to_string(kCount - 1) + " 0.5\nv " + std::to_string(m) + " 0.25\n}\n";
  text += "}\n}\n";
  const long before = ResidentPages();
  ASSERT_EQ(s.Read(text), 0);
  const long grown = ResidentPages() - before;
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    DEWeightMap* w = a->GetWeightMapByName(("W" + std::to_string(m)).c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->NumValues(), kCount);
    EXPECT_FLOAT_EQ(w->Values()[kCount - 1], 0.5f);
    EXPECT_FLOAT_EQ(w->Values()[m], 0.25f);
    EXPECT_FLOAT_EQ(w->Values()[m + 1], 0.0f);
  }
  const long pageBytes = sysconf(_SC_PAGESIZE);
  EXPECT_LT(grown * pageBytes, 32L << 20) << "resident memory grew by " << grown * pageBytes << " bytes";
}

TEST(SceneReaderActor, VertexGroupsAndTheirClothSettings) {
  TextScene s;
  const std::string inside = s.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(inside, testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_EQ(s.Read("{\nprop a\n{\nobjFileGeom 0 0 " + inside +
                   "\nvertsGroup g\n{\nv 1\nv 9\nv -1\n}\n"
                   "vertsGroup g\n{\nv 3\nstitchVertsGroupProperties\n{\nDensity 0.01\nanisotropic 4\n"
                   "Use_Edge_Springs 3\n}\n}\n"
                   "vertsGroup\n{\nv 0\n}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(a && a->Geom());
  ASSERT_EQ(a->Geom()->numbVerts, 4);
  BVertGroupProperty* g = a->GetVertsGroupByName("g");
  ASSERT_NE(g, nullptr);
  BArray<long> verts;
  g->GetVertsArray(verts);
  ASSERT_EQ(verts.GetCount(), 2) << "both blocks fill one group; indices outside the mesh are ignored";
  EXPECT_EQ(verts[0], 1);
  EXPECT_EQ(verts[1], 3);
  ASSERT_NE(g->fClothSettings, nullptr);
  EXPECT_FLOAT_EQ(g->fClothSettings->density, 0.01f);
  EXPECT_FLOAT_EQ(g->fClothSettings->springResistance, 5000.0f) << "unnamed fields keep their defaults";
  EXPECT_EQ(g->fClothSettings->anisotropic, 1);
  EXPECT_EQ(g->fClothSettings->edgeSprings, 3);
  EXPECT_NE(a->GetVertsGroupByName("groupWithNoName"), nullptr);
}

// A prop whose mesh file is missing keeps its vertex groups' vertices over a
// save, and once the file is back the groups hold them on the mesh; a prop
// with its mesh still ignores vertices past it.
TEST(SceneReaderActor, VertexGroupsOfAPropWithoutItsMeshKeepTheirVertices) {
  const auto verts = [](DEActor3D* a, const char* name) {
    std::vector<long> out;
    BVertGroupProperty* g = a ? a->GetVertsGroupByName(name) : nullptr;
    if (!g) return std::vector<long>{-1};
    BArray<long> v;
    g->GetVertsArray(v);
    for (long i = 0; i < v.GetCount(); ++i) out.push_back(v[i]);
    return out;
  };
  const std::string groups = "vertsGroup hem\n{\nv 1\nv 2\n}\nvertsGroup cuff\n{\nv 3\nv 7\n}\n";
  std::string saved;
  {
    TextScene s;
    ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj")));
    ASSERT_EQ(s.Read("{\nprop gone\n{\nobjFileGeom 0 0 gone.obj\n" + groups + "}\nprop here\n{\nobjFileGeom 0 0 quad.obj\n" +
                     groups + "}\n}\n"),
              0);
    ASSERT_TRUE(s.Actor("gone") && !s.Actor("gone")->Geom());
    ASSERT_TRUE(s.Actor("here") && s.Actor("here")->Geom() && s.Actor("here")->Geom()->numbVerts == 4);
    EXPECT_EQ(verts(s.Actor("gone"), "hem"), (std::vector<long>{1, 2}));
    EXPECT_EQ(verts(s.Actor("gone"), "cuff"), (std::vector<long>{3, 7}));
    EXPECT_EQ(verts(s.Actor("here"), "hem"), (std::vector<long>{1, 2}));
    EXPECT_EQ(verts(s.Actor("here"), "cuff"), (std::vector<long>{3})) << "a vertex past the mesh is ignored";
    const std::string path = s.folder.Path() + "/saved.dv3";
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
    saved = testsupport::ReadBytes(path);
  }
  // The file is back beside the scene.
  TextScene again;
  ASSERT_TRUE(testsupport::WriteBytes(again.folder.Path() + "/gone.obj", testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_TRUE(testsupport::WriteBytes(again.folder.Path() + "/quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_EQ(again.Read(saved), 0);
  DEActor3D* gone = again.Actor("gone");
  ASSERT_TRUE(gone && gone->Geom() && gone->Geom()->numbVerts == 4) << saved;
  EXPECT_EQ(verts(gone, "hem"), (std::vector<long>{1, 2}));
  EXPECT_EQ(verts(gone, "cuff"), (std::vector<long>{3})) << "on the mesh, a vertex past it is dropped";
  EXPECT_EQ(gone->GetVertsGroupByName("cuff")->fVertBits.GetSize(), 4);
  EXPECT_EQ(verts(again.Actor("here"), "hem"), (std::vector<long>{1, 2}));
  EXPECT_EQ(verts(again.Actor("here"), "cuff"), (std::vector<long>{3}));
}

// Cloth settings past the float range are refused and the group keeps what
// it had; a save then writes only numbers, and the read of it gives each of
// the two groups its own settings back.
TEST(SceneReaderActor, ClothSettingsPastTheFloatRangeKeepTheirValues) {
  std::string saved;
  const auto expectGroups = [](DEActor3D* a) {
    ASSERT_NE(a, nullptr);
    BVertGroupProperty* hem = a->GetVertsGroupByName("hem");
    BVertGroupProperty* cuff = a->GetVertsGroupByName("cuff");
    ASSERT_TRUE(hem && cuff && hem->fClothSettings && cuff->fClothSettings);
    EXPECT_FLOAT_EQ(hem->fClothSettings->density, 0.005f) << "the default stays";
    EXPECT_FLOAT_EQ(hem->fClothSettings->thickness, 0.25f);
    EXPECT_FLOAT_EQ(hem->fClothSettings->uScale, 2.0f) << "a value read before stays";
    EXPECT_FLOAT_EQ(cuff->fClothSettings->density, 0.01f);
    EXPECT_FLOAT_EQ(cuff->fClothSettings->uScale, 1.0f);
    EXPECT_FLOAT_EQ(cuff->fClothSettings->vScale, 1.0f);
    EXPECT_FLOAT_EQ(cuff->fClothSettings->springResistance, 4000.0f);
    EXPECT_EQ(cuff->fClothSettings->edgeSprings, 2) << "the block reads on after a refused value";
  };
  std::string quad;
  {
    TextScene s;
    quad = s.folder.Path() + "/quad.obj";
    ASSERT_TRUE(testsupport::WriteBytes(quad, testsupport::ReadBytes(kData + "prop_quad.obj")));
    ASSERT_EQ(s.Read("{\nprop a\n{\nobjFileGeom 0 0 " + quad +
                     "\nvertsGroup hem\n{\nv 0\nstitchVertsGroupProperties\n{\nDensity 1e400\nThickness 0.25\n"
                     "U_Scale 2\nU_Scale 1e39\n}\n}\n"
                     "vertsGroup cuff\n{\nv 2\nstitchVertsGroupProperties\n{\nDensity 0.01\nU_Scale -1e39\n"
                     "V_Scale 1e39\nSpring_Resistance 4000\nUse_Edge_Springs 2\n}\n}\n}\n}\n"),
              0);
    expectGroups(s.Actor("a"));
    const std::string path = s.folder.Path() + "/saved.dv3";
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
    saved = testsupport::ReadBytes(path);
    EXPECT_EQ(saved.find("inf"), std::string::npos) << saved;
    EXPECT_NE(saved.find("stitchVertsGroupProperties"), std::string::npos) << saved;
  }
  // The saved file names the mesh beside the first scene; the second reads
  // its own copy.
  TextScene again;
  const std::string copy = again.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(copy, testsupport::ReadBytes(kData + "prop_quad.obj")));
  for (size_t at; (at = saved.find(quad)) != std::string::npos;) saved.replace(at, quad.size(), copy);
  ASSERT_EQ(again.Read(saved), 0);
  expectGroups(again.Actor("a"));
}

TEST(SceneReaderActor, PropDeformerAndMeasurementSettingsAreKept) {
  TextScene s;
  ASSERT_EQ(s.Read("{\n"
                   "curveProp c\n{\nnumControlPts 7\npt 0 0 0\npt 1 0 0\npt 1 1 0\ncalcCurve\n}\n"
                   "baseProp b\n{\n}\n"
                   "sphereZoneProp z\n{\nzoneGroups one  two\tthree two one\nnewFalloffCurve\nfalloffCpt 0 1\n"
                   "falloffCpt 1 0\nendFalloffCurve\nzoneMap map1\nusesWeightMap 1\n}\n"
                   "waveDeformerProp w\n{\nwaveType 3\nalongNormals 1\naddZone z\naddZone nobody\n"
                   "deformTarget Shown Name\ntransformPerVertex 257\n}\n"
                   "prop t\n{\nname Shown Name\n}\n"
                   "waveDeformerProp w2\n{\ndeformTarget Shown Name\n}\n"
                   "magnetDeformerProp m\n{\nbaseProp b\n}\n"
                   "measurementPolyline p\n{\nalignment 2\nsplineType 1\nclosed 5\nslack 0.5\n"
                   "anthroInfo_fig Jo\nanthroInfo_dbMeasurement 4 5\n"
                   "points\n{\ngluePoint\n{\nactor c\nvertex 3\n}\ngluePoint\n{\n}\n}\n}\n"
                   "prop plain\n{\nwaveType 4\nzoneGroups a b\n}\n"
                   "}\n"),
            0);
  // The count line empties the default curve; the three points are the
  // curve, too few for samples, so "calcCurve" leaves no geometry.
  DECurveProp* c = dynamic_cast<DECurveProp*>(s.Actor("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->NumCtlPoints(), 3);
  VERTEX third{0, 0, 0};
  c->GetCtlPoint(2, &third);
  EXPECT_EQ(third.y, 1.0f);
  EXPECT_EQ(c->Geom(), nullptr);
  // Zone, wave and magnet settings go into their props.
  DEZoneProp* zoneProp = dynamic_cast<DEZoneProp*>(s.Actor("z"));
  ASSERT_NE(zoneProp, nullptr);
  DEActor3D* z = zoneProp;
  // A name given twice is one group.
  ASSERT_EQ(zoneProp->ZoneGroups().size(), 3u);
  EXPECT_EQ(zoneProp->ZoneGroups()[1], "two");
  EXPECT_EQ(zoneProp->ZoneGroups()[2], "three");
  EXPECT_TRUE(zoneProp->UsingGroups());
  ASSERT_NE(zoneProp->FalloffCurve(), nullptr);
  EXPECT_EQ(zoneProp->FalloffCurve()->GetNumberOfSplinePoints(), 2);
  EXPECT_NEAR(zoneProp->GetFalloffValue(0.25f), 0.75f, 1e-5) << "a straight falloff read from the file";
  EXPECT_STREQ(zoneProp->WeightMapName().c_str(), "map1");
  EXPECT_TRUE(zoneProp->UsesWeightMap());
  auto* w = dynamic_cast<DEWaveDeformerProp*>(s.Actor("w"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->WaveType(), 3);
  EXPECT_EQ(w->AlongNormals(), 1);
  DEDeformerProp* wave = dynamic_cast<DEDeformerProp*>(w);
  ASSERT_NE(wave, nullptr);
  ASSERT_EQ(wave->Zones().size(), 1u) << "a zone prop read earlier is added, an unknown name is not";
  EXPECT_EQ(wave->Zones()[0], z);
  EXPECT_EQ(wave->Channels().size(), 0u) << "the target is read only later in the file";
  DEDeformerProp* wave2 = dynamic_cast<DEDeformerProp*>(s.Actor("w2"));
  ASSERT_NE(wave2, nullptr);
  EXPECT_NE(wave2->ParmForAttachedToActor(s.Actor("t")), nullptr) << "a target known by its display name";
  DEDeformerProp* magnet = dynamic_cast<DEDeformerProp*>(s.Actor("m"));
  ASSERT_NE(magnet, nullptr);
  EXPECT_EQ(magnet->Base(), s.Actor("b"));
  auto* line = dynamic_cast<DEMeasurementPolyline*>(s.Actor("p"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Alignment(), 2);
  EXPECT_EQ(line->fSplineType, 1);
  EXPECT_TRUE(line->fClosed);
  EXPECT_FLOAT_EQ(line->Slack(), 0.5f);
  EXPECT_STREQ(line->AnthroInfo().figureName.c_str(), "Jo");
  EXPECT_EQ(line->AnthroInfo().database[1], 5);
  ASSERT_EQ(line->NumPoints(), 2);
  EXPECT_EQ(line->Point(0)->Actor(), c) << "a glue point names an actor read earlier";
  EXPECT_EQ(line->Point(1)->Actor(), nullptr);
}

TEST(SceneReaderActor, AttributesMorphFileAndGeometryBundles) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nprop a\n{\nattribute first thing\nmorphDmdFile one.dmd\nmorphDmdFile two.dmd\n"
                   "geomGroupFromFile 0 0 /etc/passwd\nhip\nname Shown\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  const std::vector<BString>& attributes = a->Attributes();
  ASSERT_EQ(attributes.size(), 2u) << "a second morph file replaces the first";
  EXPECT_STREQ(attributes[0].c_str(), "first thing");
  EXPECT_STREQ(attributes[1].c_str(), "cmdMorphDmdFile:two.dmd");
  EXPECT_EQ(a->Geom(), nullptr) << "a bundle outside the allowed folders is refused";
  EXPECT_STREQ(a->GetName(), "Shown") << "the geometry name's line is not taken for a keyword";
}

// The geometry keywords that take a mesh of the cache: each actor holds
// exactly one use of the mesh it shows, however often its block names a
// mesh, and destroying the scene gives every use back.
TEST(SceneReaderActor, CachedMeshesNamedAgainKeepOneUsePerActor) {
  struct Case {
    const char* what;
    const char* lines;  // the actor block's geometry lines; FILE: the geometry file's path
    int flags;
    const char* shown;  // the group the actor shows at the end
  };
  const Case cases[] = {
      {"the figure file's mesh twice", "geomHandlerGeom 13 chest\ngeomHandlerGeom 13 chest\n", 0, "chest"},
      {"the figure file's mesh, another, the first again",
       "geomHandlerGeom 13 chest\ngeomHandlerGeom 13 head\ngeomHandlerGeom 13 chest\n", 0, "chest"},
      {"a bundle's mesh twice", "geomGroupFromFile 0 0 FILE\nchest\ngeomGroupFromFile 0 0 FILE\nchest\n", 0,
       "chest"},
      {"the figure file's mesh, then the same from the bundle",
       "geomHandlerGeom 13 chest\ngeomGroupFromFile 0 0 FILE\nchest\n", 0, "chest"},
      {"a bundle's mesh read for the script name", "geomGroupFromFile 0 0 FILE\nchest\n", kIOScriptNameFromRead,
       "chest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextScene s;
    ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/figure_hcb.obj",
                                        testsupport::ReadBytes(kData + "figure_hcb.obj")));
    std::string lines = c.lines;
    const std::string file = s.folder.Path() + "/figure_hcb.obj";
    for (size_t at; (at = lines.find("FILE")) != std::string::npos;) lines.replace(at, 4, file);
    // A second actor shows the same mesh, so that a use dropped shows too.
    const std::string text = "{\nfigureResFile figure_hcb.obj\nprop other\n{\ngeomHandlerGeom 13 " +
                             std::string(c.shown) + "\n}\nprop p\n{\n" + lines + "}\n}\n";
    const std::string path = s.folder.Path() + "/scene.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    gIOFlags = c.flags;
    s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    gIOFlags = 0;
    DEActor3D* p = s.Actor("p");
    DEActor3D* other = s.Actor("other");
    ASSERT_TRUE(p && other);
    ASSERT_NE(p->Geom(), nullptr);
    EXPECT_EQ(p->Geom(), other->Geom()) << "both actors show the cached mesh " << c.shown;
    const DEGeomItem* item = s.handler.FindItemByGeom(p->Geom());
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name.c_str(), c.shown);
    EXPECT_EQ(item->useCount, 2) << "one use for each actor showing it";
    s.owned.reset();
    for (long i = 0; i < s.handler.ItemCount(); ++i) {
      const DEGeomItem* left = s.handler.ItemAt(i);
      ASSERT_NE(left, nullptr);
      EXPECT_LE(left->useCount, 0) << "the cached mesh \"" << left->name << "\" keeps a use";
    }
  }
}

TEST(SceneReaderActor, MotionPathBlocks) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nprop a\n{\npath3DData\n{\n"
                   "path one\n{\nname first\nstartframe 10\nendframe 40\ncolor 1 2 3 4\nactive 1\n"
                   "moveBy 1 2\nnode 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\nnode 5\n}\n"
                   "path two\n{\nname second\nstartframe 10\nendframe 5\njumpStart 1\n}\n"
                   "}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(a && a->PathsIfAny());
  DEPaths& paths = *a->PathsIfAny();
  ASSERT_EQ(paths.PathCount(), 2);
  EXPECT_STREQ(paths[0].name.c_str(), "first");
  EXPECT_EQ(int(paths[0].startframe), 10);
  EXPECT_EQ(int(paths[0].endframe), 40);
  EXPECT_EQ(int(paths[0].frameCount), 31);
  EXPECT_EQ(paths[0].color[3], 4);
  EXPECT_TRUE(paths[0].active);
  EXPECT_DOUBLE_EQ(paths[0].moveBy[1], 2.0);
  EXPECT_DOUBLE_EQ(paths[0].moveBy[2], 0.0) << "a missing number counts as 0";
  ASSERT_EQ(paths[0].NodeCount(), 2);
  EXPECT_DOUBLE_EQ(paths[0].nodes[0].offset[0], 4.0);
  EXPECT_DOUBLE_EQ(paths[0].nodes[0].inHandle.spare, 13.0);
  EXPECT_DOUBLE_EQ(paths[0].nodes[0].outHandle.length, 20.0);
  EXPECT_DOUBLE_EQ(paths[0].nodes[1].position[0], 5.0);
  EXPECT_DOUBLE_EQ(paths[0].nodes[1].scale[0], 0.0) << "numbers missing from a node line read as 0";
  EXPECT_EQ(int(paths[1].startframe), 5);
  EXPECT_EQ(int(paths[1].endframe), 10);
  EXPECT_TRUE(paths[1].jumpStart);
}

namespace {
int sHookedBlocks = 0;
void* CountingBlockReader(BFile* file, DEParser*, char* keyword, char* name, void*) {
  EXPECT_TRUE(strcmp(keyword, "light") == 0 || strcmp(keyword, "mtlCollection") == 0) << keyword;
  if (strcmp(keyword, "light") == 0) {
    EXPECT_STREQ(name, "Sun");
  }
  ++sHookedBlocks;
  DEParser::IgnoreNextBlock(file);
  return nullptr;
}
}  // namespace

TEST(SceneReaderDocument, BlocksOfOtherSubsystemsGoToTheirReaders) {
  EXPECT_FALSE(DESetDocBlockReader("actor", CountingBlockReader)) << "only the hooked keywords";
  ASSERT_TRUE(DESetDocBlockReader("light", CountingBlockReader));
  ASSERT_TRUE(DESetDocBlockReader("mtlCollection", CountingBlockReader));
  sHookedBlocks = 0;
  {
    TextScene s;
    EXPECT_EQ(s.Read("{\nlight Sun\n{\non\n}\nmtlCollection\n{\n}\ncamera C\n{\n}\nprop after\n{\n}\n}\n"),
              0);
    EXPECT_NE(s.Actor("after"), nullptr) << "the reading goes on after the hooked blocks";
  }
  EXPECT_EQ(sHookedBlocks, 2);
  DESetDocBlockReader("light", nullptr);
  DESetDocBlockReader("mtlCollection", nullptr);
  EXPECT_EQ(DEGetDocBlockReader("light"), nullptr);
}

TEST(SceneReaderDocument, TimelineAndFlashSettings) {
  TextScene s;
  ASSERT_NE(gMovie, nullptr);
  ASSERT_EQ(s.Read("{\nmovieInfo\n{\nnumFrames 45\nloopStart 2\nantiAlias yes\nmotionBlur true\n"
                   "flashInfo\n{\nnumColors 2\ncolor 1 0 0\ncolor 0 1 0\ncolor 0 0 1\nquantOptions all\n"
                   "lineWidth 2\nlineWidth 1e39\n}\n}\n"
                   "clearFigureKeys 30\n}\n"),
            0);
  EXPECT_EQ(gMovie->GetNumbFrames(), 45);
  EXPECT_EQ(gMovie->LoopStart(), 2);
  DEFlashExportParms flash;
  gMovie->GetFlashParms(&flash);
  EXPECT_EQ(flash.numColors, 2);
  EXPECT_EQ(flash.quantOptions, 2);
  EXPECT_EQ(flash.colors[1], 0x00FF00u);
  EXPECT_FLOAT_EQ(flash.lineWidth, 2.0f) << "a width past the float range is refused";
}

TEST(SceneReaderFigure, InkyChainBlocks) {
  TextScene s;
  const std::string text =
      "{\nactor a\n{\n}\nactor b\n{\n}\nactor c\n{\n}\nactor g\n{\n}\n"
      "figure\n{\nroot a\naddChild b\na\naddChild c\nb\naddChild g\nc\n"
      "inkyChain Arm\n{\noff\nname Right Arm\naddLink a\naddLink b\naddLink b\naddLink c\ngoal g\n"
      "linkWeight 1 -2\nlinkWeight 7 3\n}\n"
      "inkyChain Arm\n{\non\nlinkWeight 2 1e39\n}\n"
      "inkyChain\n{\n}\n"
      "}\n}\n";
  ASSERT_EQ(s.Read(text), 0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  DEInkyChain* arm = f->GetInkyChainByInternalName("Arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetNumberLinks(), 3) << "a repeated link is kept once";
  EXPECT_TRUE(arm->GetOnOff()) << "the second block switched the same chain on";
  EXPECT_STREQ(arm->Name(), "Right Arm");
  EXPECT_FLOAT_EQ(arm->Link(1)->weight, 2.0f);
  DEActor3D* g = f->FindBodyPartByInternalName("g:1");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(arm->GetGoalData(), g);
  EXPECT_EQ(g->GoalChain(), arm);
  EXPECT_EQ(f->FindBodyPartByInternalName("b:1")->IKChain(), arm) << "figure actors carry the figure's number";
  EXPECT_NE(f->GetInkyChainByInternalName("inkyWithNoName"), nullptr);

  const std::string path = s.folder.Path() + "/chain.txt";
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(out);
    DEWriteInkyBlock(out.get(), arm);
    out->Close();
  }
  EXPECT_EQ(testsupport::ReadBytes(path),
            "\tinkyChain     Arm  \n\t\t{\n\t\ton\n\t\tname Right Arm\n\t\taddLink a:1\n\t\taddLink b:1\n\t\taddLink c:1\n"
            "\t\tgoal g:1\n\t\tlinkWeight 0 1\n\t\tlinkWeight 1 2\n\t\tlinkWeight 2 1\n\t\t}\n")
      << "a weight past the float range leaves the link's own";
}

// Two chains of one figure, one named with a leading quote, the other with
// a line break, linking body parts renamed with line breaks: the saved scene
// read again has both chains under their names (line breaks as blanks), each
// with its own links and goal.
TEST(SceneReaderFigure, InkyChainNamesAndLinksReadBack) {
  std::string saved, firstFolder;
  {
    TextScene s;
    firstFolder = s.folder.Path();
    std::string text = s.FigureText();
    text.replace(text.find("\tinkyChain Reach\n"), 0,
                 "\tinkyChain Lift\n\t\t{\n\t\ton\n\t\taddLink hip:1\n\t\taddLink chest:1\n\t\tgoal head:1\n\t\t}\n");
    ASSERT_EQ(s.Read(text), 0);
    DEFigure* f = s.scene.CurrentFigure();
    ASSERT_NE(f, nullptr);
    DEInkyChain* lift = f->GetInkyChainByInternalName("Lift");
    DEInkyChain* reach = f->GetInkyChainByInternalName("Reach");
    ASSERT_TRUE(lift && reach && lift->GetNumberLinks() == 2 && reach->GetNumberLinks() == 1);
    lift->SetName("\"Lift\" both");
    reach->SetName("reach\nout");
    f->FindBodyPartByInternalName("chest:1")->SetInternalName("chest\nupper:1", false, false);
    f->FindBodyPartByInternalName("head:1")->SetInternalName("head\ntop:1", false, false);
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, (s.folder.Path() + "/saved.dv3").c_str(), false, &error)) << error;
    saved = testsupport::ReadBytes(s.folder.Path() + "/saved.dv3");
  }
  TextScene s;
  s.FigureText();
  // The figure's geometry file as it lies beside the second scene.
  for (size_t at; (at = saved.find(firstFolder)) != std::string::npos;) saved.replace(at, firstFolder.size(), s.folder.Path());
  ASSERT_EQ(s.Read(saved, "second.dv3"), 0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  DEActor3D* hip = f->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = f->FindBodyPartByInternalName("chest upper:1");
  DEActor3D* head = f->FindBodyPartByInternalName("head top:1");
  ASSERT_TRUE(hip && chest && head);
  DEInkyChain* lift = f->GetInkyChainByInternalName("Lift");
  DEInkyChain* reach = f->GetInkyChainByInternalName("Reach");
  ASSERT_TRUE(lift && reach);
  EXPECT_STREQ(lift->Name(), "\"Lift\" both");
  EXPECT_STREQ(reach->Name(), "reach out");
  ASSERT_EQ(lift->GetNumberLinks(), 2);
  EXPECT_EQ(lift->GetLinkData(0), hip);
  EXPECT_EQ(lift->GetLinkData(1), chest);
  EXPECT_EQ(lift->GetGoalData(), head);
  ASSERT_EQ(reach->GetNumberLinks(), 1);
  EXPECT_EQ(reach->GetLinkData(0), hip);
}

TEST(SceneReaderChannels, ChannelGroupTree) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ngroups\n{\n"
                   "groupNode Transform\n{\ncollapsed 1\nparmNode r\ngroupNode Move\n{\nparmNode t\n}\n}\n"
                   "parmNode t\nparmNode m\ngroupNode Transform\n{\nparmNode m\n}\n"
                   "}\nrotateX r\n{\n}\ntranslateX t\n{\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\nrotateX r\n{\n}\n}\n}\n}\n"),
            0);
  BSimpleTreeNode* root = s.Actor("a")->ParmHierarchy();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->fChildren.GetCount(), 1) << "the second Transform block reuses the group";
  BSimpleTreeNode* transform = root->fChildren[0];
  EXPECT_STREQ(transform->fName, "Transform");
  EXPECT_TRUE(static_cast<DEParmHierNodeInfo*>(transform->fData)->collapsed);
  ASSERT_EQ(transform->fChildren.GetCount(), 3);
  EXPECT_STREQ(transform->fChildren[2]->fName, "m") << "m moved into the group it was named in last";
  EXPECT_NE(findParmNodeFromRoot(transform->fChildren[1], "t"), nullptr) << "t stays in its group";
  const std::string text = WriteActors(s.folder.Path() + "/groups.dv3", {s.Actor("a")});
  EXPECT_NE(text.find("\t\tgroups\n\t\t\t{\n\t\t\tgroupNode Transform\n\t\t\t\t{\n\t\t\t\tcollapsed 1\n"
                      "\t\t\t\tparmNode r\n\t\t\t\tgroupNode Move\n\t\t\t\t\t{\n\t\t\t\t\tparmNode t\n"
                      "\t\t\t\t\t}\n\t\t\t\tparmNode m\n\t\t\t\t}\n\t\t\t}\n"),
            std::string::npos)
      << text;
  // Without a groups entry the actor gets the basic tree.
  BSimpleTreeNode* basic = s.Actor("b")->ParmHierarchy();
  ASSERT_NE(basic, nullptr);
  EXPECT_NE(findParmNodeFromRoot(basic, "r"), nullptr);
}

// A pose-style read of a groups entry merges into the tree the actor has:
// a group of a name already under the same parent takes the entry's
// channels, a group of that name under another parent stays a group of its
// own, a channel already inside the group named (deeper down) stays where
// it is, one elsewhere moves to the group named, and a new one joins it.
TEST(SceneReaderChannels, ChannelGroupTreeMergesIntoTheTreeOfAPoseRead) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ngroups\n{\n"
                   "groupNode Arm\n{\ngroupNode Hand\n{\nparmNode grip\n}\nparmNode bend\n}\n"
                   "groupNode Leg\n{\ngroupNode Hand\n{\nparmNode kick\n}\nparmNode stride\n}\n"
                   "parmNode loose\n}\n}\n}\n}\n"),
            0);
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ngroups\n{\n"
                   "groupNode Arm\n{\nparmNode grip\nparmNode loose\nparmNode twist\n"
                   "groupNode Hand\n{\nparmNode stride\n}\n}\n}\n}\n}\n}\n",
                   "pose.dv3"),
            0);
  gIOFlags = 0;
  BSimpleTreeNode* root = s.Actor("a")->ParmHierarchy();
  ASSERT_NE(root, nullptr);
  auto names = [](BSimpleTreeNode* node) {
    std::string out;
    for (long i = 0; node && i < node->fChildren.GetCount(); ++i) out += std::string(out.empty() ? "" : " ") + node->fChildren[i]->fName;
    return out;
  };
  ASSERT_EQ(names(root), "Arm Leg");
  BSimpleTreeNode* arm = root->fChildren[0];
  BSimpleTreeNode* leg = root->fChildren[1];
  EXPECT_EQ(names(arm), "Hand bend loose twist");
  EXPECT_EQ(names(arm->fChildren[0]), "grip stride");
  EXPECT_EQ(names(leg), "Hand");
  EXPECT_EQ(names(leg->fChildren[0]), "kick");
}

// In a translated session a group shows its name in the session's language
// and the file keeps the native name, so that a scene saved in one language
// reads back with the groups of the other: two actors, each with a group
// of a translated name and one of a name with no translation.
TEST(SceneReaderChannels, GroupNamesAreReadLocalisedAndWrittenNative) {
  testsupport::LocalizedStrings strings;
  strings.BuildAll();
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ngroups\n{\n"
                   "groupNode Twist\n{\nparmNode r\n}\ngroupNode Keep\n{\nparmNode t\n}\n}\n"
                   "rotateX r\n{\n}\ntranslateX t\n{\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\ngroups\n{\n"
                   "groupNode Drehung\n{\nparmNode r\n}\ngroupNode Twist2\n{\ngroupNode Twist\n{\nparmNode t\n}\n}\n}\n"
                   "rotateX r\n{\n}\ntranslateX t\n{\n}\n}\n}\n}\n"),
            0);
  auto names = [](BSimpleTreeNode* node) {
    std::string out;
    for (long i = 0; node && i < node->fChildren.GetCount(); ++i)
      out += std::string(out.empty() ? "" : " ") + node->fChildren[i]->fName;
    return out;
  };
  BSimpleTreeNode* a = s.Actor("a")->ParmHierarchy();
  BSimpleTreeNode* b = s.Actor("b")->ParmHierarchy();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(names(a), "Verdrehen Keep");
  EXPECT_EQ(names(b), "Drehung Verdrehen2") << "a name already local stays as it is";
  ASSERT_EQ(b->fChildren.GetCount(), 2);
  EXPECT_EQ(names(b->fChildren[1]), "Verdrehen");
  // Read again, a group of the native name is the same group.
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ngroups\n{\ngroupNode Twist\n{\nparmNode t\n}\n}\n}\n}\n}\n", "pose.dv3"), 0);
  gIOFlags = 0;
  EXPECT_EQ(names(a), "Verdrehen Keep");
  EXPECT_EQ(names(a->fChildren[0]), "r t");
  const std::string text = WriteActors(s.folder.Path() + "/groups.dv3", {s.Actor("a"), s.Actor("b")});
  EXPECT_NE(text.find("\t\t\tgroupNode Twist\n\t\t\t\t{\n\t\t\t\tparmNode r\n\t\t\t\tparmNode t\n\t\t\t\t}\n"
                      "\t\t\tgroupNode Keep\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t\t\tgroupNode Twist\n\t\t\t\t{\n\t\t\t\tparmNode r\n\t\t\t\t}\n"
                      "\t\t\tgroupNode Twist2\n\t\t\t\t{\n\t\t\t\tgroupNode Twist\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Verdrehen"), std::string::npos) << text;
  EXPECT_EQ(text.find("Drehung"), std::string::npos) << text;
}

// Likewise a channel's display name: read in the session's language, written
// native, so that saving a scene in a translated session leaves the names of
// the file as they were. The same channel name on two actors keeps each
// actor's own display name.
TEST(SceneReaderChannels, ChannelNamesAreReadLocalisedAndWrittenNative) {
  testsupport::LocalizedStrings strings;
  strings.BuildAll();
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nvalueParm dial\n{\nname Twist\n}\nvalueParm other\n{\nname Keep\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\nvalueParm dial\n{\nname Twist2\n}\nvalueParm other\n{\nname Verdrehen\n}\n}\n}\n}\n"),
            0);
  const struct {
    const char* actor;
    const char* channel;
    const char* shown;
  } cases[] = {{"a", "dial", "Verdrehen"}, {"a", "other", "Keep"}, {"b", "dial", "Verdrehen2"}, {"b", "other", "Verdrehen"}};
  for (const auto& c : cases) {
    DEParm* p = s.Actor(c.actor) ? s.Actor(c.actor)->FindParmByInternalName(c.channel) : nullptr;
    ASSERT_NE(p, nullptr) << c.actor << " " << c.channel;
    EXPECT_STREQ(p->GetName(), c.shown) << c.actor << " " << c.channel;
  }
  const std::string text = WriteActors(s.folder.Path() + "/names.dv3", {s.Actor("a"), s.Actor("b")});
  const size_t split = text.find("actor b");
  ASSERT_NE(split, std::string::npos) << text;
  const std::string a = text.substr(0, split), b = text.substr(split);
  EXPECT_NE(Entry(a, "valueParm dial").find("\t\t\tname Twist\n"), std::string::npos) << text;
  EXPECT_NE(Entry(a, "valueParm other").find("\t\t\tname Keep\n"), std::string::npos) << text;
  EXPECT_NE(Entry(b, "valueParm dial").find("\t\t\tname Twist2\n"), std::string::npos) << text;
  EXPECT_NE(Entry(b, "valueParm other").find("\t\t\tname Twist\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Verdrehen"), std::string::npos) << text;
}

// Groups nested thousands deep (a forged file) are read down to the depth
// the reader takes, the rest of the scene after them still read; the tree
// read writes and reads back as it was.
TEST(SceneReaderChannels, ChannelGroupTreeNestedThousandsDeep) {
  std::string text = "{\nactor a\n{\nchannels\n{\ngroups\n{\n";
  for (int i = 0; i < 5000; ++i) text += "groupNode g" + std::to_string(i) + "\n{\n";
  text += "parmNode r\n";
  for (int i = 0; i < 5000; ++i) text += "}\n";
  text += "}\nrotateX r\n{\ninitValue 3\n}\n}\n}\nactor b\n{\nchannels\n{\nrotateX r\n{\ninitValue 4\n}\n}\n}\n}\n";
  TextScene s;
  s.Read(text);
  ASSERT_TRUE(s.Actor("a") && s.Actor("b"));
  ASSERT_TRUE(s.Actor("a")->FindParmByInternalName("r") && s.Actor("b")->FindParmByInternalName("r"));
  EXPECT_FLOAT_EQ(s.Actor("a")->FindParmByInternalName("r")->InitialValue(), 3.0f);
  EXPECT_FLOAT_EQ(s.Actor("b")->FindParmByInternalName("r")->InitialValue(), 4.0f);
  int depth = 0;
  for (BSimpleTreeNode* n = s.Actor("a")->ParmHierarchy(); n && n->fChildren.GetCount() > 0; n = n->fChildren[0]) ++depth;
  EXPECT_GT(depth, 10);
  EXPECT_LT(depth, DEParser::kMaxBlockDepth);
  const std::string first = WriteActors(s.folder.Path() + "/first.dv3", {s.Actor("a"), s.Actor("b")});
  TextScene again;
  again.Read(first);
  ASSERT_TRUE(again.Actor("a") && again.Actor("b"));
  EXPECT_EQ(WriteActors(again.folder.Path() + "/second.dv3", {again.Actor("a"), again.Actor("b")}), first);
}

TEST(SceneReaderChannels, PoseReadKeepsTheOrientationOfAnotherRotationOrder) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nrotateX rx\n{\n}\nrotateY ry\n{\n}\nrotateZ rz\n{\n}\n}\n}\n}\n"), 0);
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nrotateZ rz\n{\nkeys\n{\nk 0 30\n}\n}\n"
                   "rotateX rx\n{\nkeys\n{\nk 0 20\n}\n}\nrotateY ry\n{\nkeys\n{\nk 0 10\n}\n}\n}\n}\n}\n",
                   "pose.dv3"),
            0);
  gIOFlags = 0;
  DEActor3D* a = s.Actor("a");
  const long fileOrder[3] = {2, 0, 1};
  long own[3];
  DEParm* axes[3];
  a->GetGimbal(own, &axes[0], &axes[1], &axes[2]);
  ASSERT_TRUE(axes[0] && axes[1] && axes[2]);
  float want[4][4], got[4][4];
  MAT_RotateGimbal(fileOrder, want, 20 * 0.01745329f, 10 * 0.01745329f, 30 * 0.01745329f);
  MAT_RotateGimbal(own, got, axes[0]->GetValueFrame(0) * 0.01745329f, axes[1]->GetValueFrame(0) * 0.01745329f,
                   axes[2]->GetValueFrame(0) * 0.01745329f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[r][c], want[r][c], 1e-4f) << r << "," << c;
  EXPECT_GT(std::fabs(axes[0]->GetValueFrame(0) - 20.0f), 1e-3f) << "the values were converted";
}

// Parent lines and a figure's addChild lines that would put an actor under
// one below it are passed over; each actor keeps the parent it had, and the
// lines that close no cycle are taken.
TEST(SceneReaderActor, ParentLinesClosingACycleAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<const char*, const char*>> parents;  // actor, parent after reading ("-": none)
  };
  const std::string props = "prop a\n{\n}\nprop b\n{\nparent a\n}\nprop c\n{\nparent b\n}\n";
  const std::string parts =
      "actor hip:1\n{\n}\nactor chest:1\n{\nparent hip:1\n}\nactor head:1\n{\nparent chest:1\n}\n";
  const Case cases[] = {
      {"a prop under its own child", "{\n" + props + "prop b\n{\nparent c\n}\n}\n", {{"b", "a"}, {"c", "b"}}},
      {"a prop under the end of its line", "{\n" + props + "prop a\n{\nparent c\n}\n}\n",
       {{"a", "-"}, {"b", "a"}, {"c", "b"}}},
      {"a prop under a new prop of its line's end", "{\n" + props + "prop d\n{\nparent c\n}\nprop a\n{\nparent d\n}\n}\n",
       {{"a", "-"}, {"d", "c"}}},
      {"a body part under the part below it",
       "{\n" + parts + "figure\n{\nroot hip:1\naddChild chest:1\nhip:1\naddChild hip:1\nhead:1\n}\n}\n",
       {{"hip:1", "-"}, {"chest:1", "hip:1"}, {"head:1", "chest:1"}}},
      {"a prop on a body part, the root under it",
       "{\n" + parts + "prop ball\n{\nparent head:1\n}\nactor hip:1\n{\nparent ball\n}\n}\n",
       {{"hip:1", "-"}, {"ball", "head:1"}}},
      {"parts re-attached to their own parents", "{\n" + parts +
       "figure\n{\nroot hip:1\naddChild chest:1\nhip:1\naddChild head:1\nchest:1\n}\n}\n",
       {{"hip:1", "-"}, {"chest:1", "hip:1"}, {"head:1", "chest:1"}}},
  };
  for (const Case& c : cases) {
    TextScene s;
    ASSERT_EQ(s.Read(c.text), 0) << c.name;
    for (const auto& [actor, parent] : c.parents) {
      DEActor3D* a = s.Actor(actor);
      ASSERT_NE(a, nullptr) << c.name << ": " << actor;
      EXPECT_STREQ(a->Parent() ? a->Parent()->GetInternalName() : "-", parent) << c.name << ": " << actor;
    }
  }
}

TEST(SceneReaderActor, RenderAndParentKeywords) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor p\n{\n}\nactor a\n{\nvisibleInRender 0\nvisibleInCamera 1\nshadingRate 3\n"
                   "createValueParm Dial\ncreateValueParm Dial\nparent nobody\nanimatableOrigin 1\n"
                   "KdColor 1 2 3 4\nsubdivLevels 99\n}\nactor b\n{\nparent p\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->RenderAttributes().visibility & 0x1, 0u);
  EXPECT_NE(a->RenderAttributes().visibility & 0x8, 0u);
  EXPECT_FLOAT_EQ(a->RenderAttributes().shadingRate, 3.0f);
  ASSERT_NE(a->FindParmByInternalName("Dial"), nullptr);
  EXPECT_EQ(a->FindParmByInternalName("Dial")->Code(), 65);
  long dials = 0;
  for (long i = 0; i < a->NumParms(); ++i)
    if (strcmp(a->Parms().GetAt(static_cast<int>(i))->GetInternalName(), "Dial") == 0) ++dials;
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(a->Parent(), nullptr) << "a parent the file did not read changes nothing";
  EXPECT_EQ(s.Actor("b")->Parent(), s.Actor("p"));
  EXPECT_TRUE(a->AnimatableOrigin());
  // A pose read does not switch an animatable origin off.
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead;
  ASSERT_EQ(s.Read("{\nactor a\n{\nanimatableOrigin 0\n}\n}\n", "pose.dv3"), 0);
  gIOFlags = 0;
  EXPECT_TRUE(a->AnimatableOrigin());
}

TEST(SceneReaderActor, CustomGeometryBlock) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nprop box\n{\ngeomCustom \n\t\t{ \n\t\tnumbVerts    4\n\t\tv 0 0 0\n\t\tv 1 0 0\n"
                   "\t\tv 1 1 0\n\t\tv 0 1 0\n\t\tusemtl Wood\n\t\tg\tlid\n\t\tf 1 2 3 4\n\t\t} \nhidden 1\n}\n}\n"),
            0);
  DEActor3D* box = s.Actor("box");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->Geom(), nullptr);
  EXPECT_EQ(box->Geom()->numbVerts, 4);
  EXPECT_EQ(box->Geom()->numbElems, 1);
  EXPECT_EQ(box->StorageKind(), 5);
  EXPECT_TRUE(box->Flags() & DEActor3D::kFlagHidden) << "reading goes on after the block";
}

TEST(SceneReaderFigure, EndPointsMeetTheOnlyChild) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor thigh:1\n{\norigin 0 2 0\nendPoint 0 1.5 0\n}\nactor shin:1\n{\norigin 0 1 0\n}\n"
                   "actor hip:1\n{\nendPoint 0 9 0\n}\n"
                   "figure\n{\nroot hip:1\naddChild thigh:1\nhip:1\naddChild shin:1\nthigh:1\n}\n}\n"),
            0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  DEActor3D* thigh = f->FindBodyPartByInternalName("thigh:1");
  ASSERT_NE(thigh, nullptr);
  EXPECT_FLOAT_EQ(thigh->EndPoint()[1], 1.0f);
  EXPECT_FLOAT_EQ(f->FindBodyPartByInternalName("hip:1")->EndPoint()[1], 9.0f) << "the hip keeps its own";
}

TEST(SceneReaderFigure, MoreFigureKeywords) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nvalueParm v1\n{\n}\n}\n}\nactor b\n{\nchannels\n{\nvalueParm v2\n{\n}\n}\n}\n"
                   "figure\n{\nroot a\naddChild b\na\nlocked 1\nNsExponent 12\n"
                   "pythonStartupScript 0 0 :scripts:start.py\nlinkParms\na\nv1\nb\nv2\nskinWeights\n{\nx { y }\n}\n"
                   "displayMode FLATLINED\n}\n}\n"),
            0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->FigureFlags() & DEFigure::kLocked);
  EXPECT_FLOAT_EQ(f->GetNs(), 12.0f);
  DEParm* v1 = f->FindBodyPartByInternalName("a:1")->FindParmByInternalName("v1");
  DEParm* v2 = f->FindBodyPartByInternalName("b:1")->FindParmByInternalName("v2");
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ(v1->LinkedParm(), v2);
  EXPECT_EQ(v2->LinkedParm(), v1);
}

TEST(SceneReaderChannels, FactoryTableAndPoseWrites) {
  struct Row {
    const char* keyword;
    int objectId;
    int code;
  } rows[] = {{"focal", 47, 12},           {"liteAttenuation", 107, 61}, {"liteAttenStart", 107, 61},
              {"xOffsetB", 61, 18},        {"mtlTExpo", 135, 89},        {"orientationY", 163, 119},
              {"propagatingScaleZ", 66, 9}, {"twistZ", 81, 35}};
  for (const Row& r : rows) {
    EXPECT_EQ(DEParmStringToCode(r.keyword), r.code) << r.keyword;
    TextScene s;
    ASSERT_EQ(s.Read(std::string("{\nactor a\n{\nchannels\n{\n") + r.keyword + " c\n{\n}\n}\n}\n}\n"), 0);
    DEParm* p = s.Actor("a")->FindParmByInternalName("c");
    ASSERT_NE(p, nullptr) << r.keyword;
    EXPECT_EQ(static_cast<int>(p->ObjectID()), r.objectId) << r.keyword;
    EXPECT_EQ(p->Code(), r.code) << r.keyword;
  }
  EXPECT_EQ(DEParmStringToCode("noSuchChannel"), -1);

  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\nrotateX r\n{\n}\ntranslateY t\n{\n}\nscale s\n{\n}\n"
                   "xOffsetA o\n{\n}\njointX j\n{\n}\nkdRed k\n{\n}\n}\n}\n}\n"),
            0);
  gIOFlags = kIOPoseWrite;
  const std::string pose = WriteActors(s.folder.Path() + "/pose.dv3", {s.Actor("a")});
  gIOFlags = 0;
  for (const char* kept : {"rotateX r", "translateY t", "kdRed k"}) EXPECT_NE(pose.find(kept), std::string::npos) << kept;
  for (const char* left : {"scale s", "xOffsetA o", "jointX j", "interpStyleLocked", "name "})
    EXPECT_EQ(pose.find(left), std::string::npos) << left;
}

TEST(SceneReaderMorph, SubdivisionLevels) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ntargetGeom m\n{\nindexes 1\nnumbDeltas 4\ndeltas\n{\nd 2 1 0 0\n}\n"
                   "targetExtendedInfo\n{\nsubdivDeltas 3\n{\nlevel 3\n{\nindexes 2\nnumbDeltas 40\nd 7 0 1 0\nd 9 0 0 1\n"
                   "d 11 1 1 1\n}\nlevel -4\n{\nindexes 5\n}\nlevel 99999\n{\n}\n}\n"
                   "subdivPositions 1\n{\nlevel 1\n{\nnumVerts 16\nv 1 2 3\n}\n}\n}\n}\n}\n}\n}\n"),
            0);
  DETargetParm* m = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumLevels(), 4);
  EXPECT_EQ(m->Level(1)->numVerts, 16);
  EXPECT_EQ(m->Level(3)->numDeltas, 2);
  EXPECT_EQ(m->Level(3)->indexes[1], 9);
  EXPECT_EQ(m->Level(3)->numVerts, 40);
  const std::string first = WriteActors(s.folder.Path() + "/m1.dv3", {s.Actor("a")});
  EXPECT_NE(first.find("subdivDeltas 3"), std::string::npos);
  TextScene back;
  ASSERT_EQ(back.scene.ReadScript((s.folder.Path() + "/m1.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(WriteActors(back.folder.Path() + "/m2.dv3", {back.Actor("a")}), first);
}

// A morph may declare far more offsets than it lists: the arrays take the
// entries its lines fill, not the count declared, at level 0 and at the
// subdivision levels, and every offset listed is kept in its place.
TEST(SceneReaderMorph, ACountDeclaredFarBeyondTheLinesTakesNoMoreThanTheLines) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\ntargetGeom m\n{\nindexes 5000000\nnumbDeltas 4\ndeltas\n{\n"
                   "d 2 1 0 0\nd 3 0 0.5 0\n}\n"
                   "targetExtendedInfo\n{\nsubdivDeltas 1\n{\nlevel 1\n{\nindexes 5000000\nnumbDeltas 16\n"
                   "d 7 0 1 0\nd 9 0 0 1\n}\n}\n}\n}\n"
                   "targetGeom n\n{\nindexes 5000000\nnumbDeltas 4\n}\n}\n}\n}\n"),
            0);
  DETargetParm* m = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumLevels(), 2);
  const struct {
    int level;
    int64_t index[2];
    float y[2];
  } levels[] = {{0, {2, 3}, {0, 0.5f}}, {1, {7, 9}, {1, 0}}};
  for (const auto& l : levels) {
    const DETargetParm::SubdivLevelMorphInfo* info = m->Level(l.level);
    ASSERT_NE(info, nullptr) << l.level;
    EXPECT_LT(info->indexes.size(), 1000u) << "level " << l.level;
    EXPECT_LT(info->deltas.size(), 3000u) << "level " << l.level;
    EXPECT_LE(info->numDeltas, static_cast<int64_t>(info->indexes.size())) << "level " << l.level;
    ASSERT_GE(info->indexes.size(), 2u) << "level " << l.level;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(info->indexes[static_cast<size_t>(k)], l.index[k]) << "level " << l.level << " entry " << k;
      EXPECT_FLOAT_EQ(info->deltas[static_cast<size_t>(3 * k + 1)], l.y[k]) << "level " << l.level << " entry " << k;
    }
  }
  // A morph that declares a count and lists nothing holds no more either.
  DETargetParm* n = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("n"));
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->Level(0), nullptr);
  EXPECT_LT(n->Level(0)->indexes.size(), 1000u);
  EXPECT_LE(n->Level(0)->numDeltas, static_cast<int64_t>(n->Level(0)->indexes.size()));
}

TEST(SceneReaderActor, PropLinesOfKindsNotKeptAreReadPast) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nmagnetDeformerProp mag\n{\ndeformTarget hidden 1\nbaseProp on\naddZone off\n"
                   "points\n{\ngluePoint\n{\n}\n}\nname Magnet\n}\n"
                   "actor a\n{\nchannels\n{\ntargetGeom m\n{\nuseBinaryMorph 2\n}\n}\n}\n}\n"),
            0);
  DEActor3D* mag = s.Actor("mag");
  ASSERT_NE(mag, nullptr);
  EXPECT_FALSE(mag->Flags() & DEActor3D::kFlagHidden);
  EXPECT_TRUE(mag->GetOnOff());
  EXPECT_STREQ(mag->GetName(), "Magnet");
  DETargetParm* m = static_cast<DETargetParm*>(s.Actor("a")->FindParmByInternalName("m"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->BinaryMorphKind(), 2);
  EXPECT_EQ(m->TargetVertCount(), 0) << "binary morph data is not available";
}

TEST(SceneReaderFixes, SplitStringNumberSuffix) {
  struct Case {
    const char* text;
    bool ok;
    const char* prefix;
    const char* separator;
    long number;
  } cases[] = {{"Light 3", true, "Light", " ", 3}, {"Light_12", true, "Light", "_", 12}, {"Light3", true, "Light", "", 3},
               {"Light", false, "", "", 0},        {"42", false, "", "", 0},           {"", false, "", "", 0}};
  for (const Case& c : cases) {
    BString prefix, separator;
    long number = 0;
    EXPECT_EQ(DESplitStringNumberSuffix(c.text, prefix, separator, number), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_STREQ(prefix.c_str(), c.prefix) << c.text;
    EXPECT_STREQ(separator.c_str(), c.separator) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

TEST(SceneReaderFixes, PrimaryDeformersAreLinkedByName) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\njointX j\n{\n}\nrotateX r\n{\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\njointX j\n{\notherActor a\nflipped\nprimaryParm j\n}\n"
                   "jointX k\n{\notherActor a\nflipped\nprimaryParm r\n}\n}\n}\n"
                   "figure\n{\nroot a\naddChild b\na\n}\n}\n"),
            0);
  DEFigure* f = s.scene.CurrentFigure();
  DEActor3D* a = f->FindBodyPartByInternalName("a:1");
  DEActor3D* b = f->FindBodyPartByInternalName("b:1");
  ASSERT_TRUE(a && b);
  DEDeformerParm* j = dynamic_cast<DEDeformerParm*>(b->FindParmByInternalName("j"));
  DEDeformerParm* k = dynamic_cast<DEDeformerParm*>(b->FindParmByInternalName("k"));
  ASSERT_TRUE(j && k);
  EXPECT_EQ(j->PrimaryDeformer(), a->FindParmByInternalName("j"));
  EXPECT_EQ(k->PrimaryDeformer(), nullptr) << "a channel of another kind is not a primary";
}

TEST(SceneReaderFixes, ConformingFigureFollowsItsTarget) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor hip:1\n{\n}\nfigure\n{\nroot hip:1\n}\n"
                   "actor shirt:2\n{\nconformingTarget hip:1\n}\nfigure\n{\nroot shirt:2\nconforming 1\n}\n}\n"),
            0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* body = s.scene.FigureAt(0);
  DEFigure* shirt = s.scene.FigureAt(1);
  EXPECT_EQ(shirt->ConformingTarget(), body);
  EXPECT_EQ(body->ConformingTarget(), nullptr);
  // The shirt depends on the body it follows: once the body is deleted the
  // shirt follows nothing, and holds no pointer to a figure that is gone.
  s.scene.SelectFigure(body, false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(shirt->ConformingTarget(), nullptr);
  EXPECT_EQ(shirt->CompoundBaseFigure(), shirt);
}

TEST(SceneReaderChannels, ValueOperations) {
  TextScene s;
  const std::string text =
      "{\nactor d\n{\nchannels\n{\nvalueParm Dial\n{\n}\n}\n}\nactor a\n{\nchannels\n{\n"
      "targetGeom m\n{\nvalueOpDeltaAdd\n_NO_FIG_\nd\nDial\ndeltaAddDelta 0.5\n"
      "valueOpDeltaAdd\n_NO_FIG_\nd\nDial\n}\n"
      "targetGeom n\n{\nvalueOpKey\nFigure 2\nb\nDial\nbeginValueKeys\nvalueKey 0 0\nvalueKey 1 2\nendValueKeys\n}\n"
      "}\n}\n}\n";
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* a = s.Actor("a");
  DEParm* m = a->FindParmByInternalName("m");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumValueOperations(), 1) << "the repeated operation is dropped";
  DEValueOperation* op = m->ValueOperations()->GetAt(0);
  EXPECT_EQ(static_cast<int>(op->ObjectID()), 174);
  EXPECT_FLOAT_EQ(op->Strength(), 0.5f);
  EXPECT_EQ(op->OtherParm(), s.Actor("d")->FindParmByInternalName("Dial"));
  DEParm* n = a->FindParmByInternalName("n");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->NumValueOperations(), 1);
  EXPECT_TRUE(n->ValueOperations()->GetAt(0)->NoFigure()) << "its actor is not in the file";
  const std::string written = WriteActors(s.folder.Path() + "/ops.dv3", {a});
  EXPECT_NE(written.find("\t\t\tvalueOpDeltaAdd\n\t\t\t\t_NO_FIG_\n\t\t\t\td\n\t\t\t\tDial\n"), std::string::npos) << written;
}

// A small file of 40 levels of diamonds (each node read by two dials that
// both read the node below), written top down so that every operation names
// a channel read after it: it reads, and its top evaluates, at once.
TEST(SceneReaderChannels, DeepDiamondsOfValueOperationsEvaluate) {
  constexpr int kLevels = 40;
  auto op = [](const std::string& parm, const char* strength) {
    return "valueOpPlus\n_NO_FIG_\nlinks\n" + parm + "\nstrength " + strength + "\n";
  };
  std::string text = "{\nactor links\n{\nchannels\n{\n";
  for (int i = 0; i < kLevels; ++i) {
    const std::string n = std::to_string(i), below = "n" + std::to_string(i + 1);
    text += "valueParm n" + n + "\n{\nkeys\n{\nk 0 1\n}\n" + op("b" + n, "1") + op("c" + n, "1") + "}\n";
    text += "valueParm b" + n + "\n{\n" + op(below, "0.25") + "}\n";
    text += "valueParm c" + n + "\n{\n" + op(below, "0.75") + "}\n";
  }
  text += "valueParm n" + std::to_string(kLevels) + "\n{\nkeys\n{\nk 0 3\n}\n}\n}\n}\n}\n";
  TextScene s;
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* links = s.Actor("links");
  DEParm* top = links->FindParmByInternalName("n0");
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->NumValueOperations(), 2);
  EXPECT_FLOAT_EQ(top->Value(), 3.0f + kLevels);
  EXPECT_FLOAT_EQ(links->FindParmByInternalName("c20")->Value(), 0.75f * (3.0f + kLevels - 21));
}

TEST(SceneReaderChannels, FocalAliasesAndMirrorReads) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor lHand\n{\nchannels\n{\nfocal f\n{\nforceLimits 0\nmin 5\n}\n"
                   "targetGeom Blink Left\n{\n}\nrotateX x\n{\n}\nrotateY y\n{\n}\n}\n}\n}\n"),
            0);
  DEActor3D* a = s.Actor("lHand");
  DEParm* f = a->FindParmByInternalName("f");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Flags() & kParmForceLimits);
  EXPECT_FLOAT_EQ(f->MinValue(), 0.0f);
  // A mirrored read names the right side's part and reads into the left.
  gIOFlags = kIOMergeIntoExisting | kIOPoseRead | kIOMirrorRead;
  ASSERT_EQ(s.Read("{\nactor rHand\n{\nchannels\n{\ntargetGeom Blink_l\n{\ntrackingScale 0.5\n}\n"
                   "rotateX x\n{\nkeys\n{\nk 0 10\n}\n}\nrotateY y\n{\nkeys\n{\nk 0 20\n}\n}\n}\n}\n}\n",
                   "mirror.dv3"),
            0);
  gIOFlags = 0;
  float tracking = 0.0f;
  a->FindParmByInternalName("Blink Left")->GetTrackingScale(&tracking);
  EXPECT_FLOAT_EQ(tracking, 0.5f) << "the old face name reads into the channel";
  EXPECT_EQ(a->FindParmByInternalName("Blink_l"), nullptr);
  EXPECT_FLOAT_EQ(a->FindParmByInternalName("x")->GetValueFrame(0), 10.0f);
  EXPECT_FLOAT_EQ(a->FindParmByInternalName("y")->GetValueFrame(0), -20.0f);
}

TEST(SceneReaderActor, AlternateGeometryRecords) {
  TextScene s;
  const char* block = "{\nprop p\n{\nalternateGeom Alt1\n{\nname Second Shape\nobjFile -7 :Runtime:Geometries:x.obj\n}\n"
                      "alternateGeom\n{\n}\n}\n}\n";
  ASSERT_EQ(s.Read(block), 0);
  DEActor3D* p = s.Actor("p");
  ASSERT_NE(p, nullptr);
  ALTERNATE_ACTOR_GEOM* alt = p->FindAltGeomByInternalName("Alt1");
  ASSERT_NE(alt, nullptr);
  EXPECT_STREQ(alt->name, "Second Shape");
  EXPECT_EQ(alt->objFileNumber, -7);
  EXPECT_STREQ(alt->objFile, ":Runtime:Geometries:x.obj");
  EXPECT_NE(p->FindAltGeomByInternalName("altBlkWithNoName"), nullptr);
  // Read again into the same actor: the record is updated, not doubled.
  gIOFlags = kIOMergeIntoExisting;
  ASSERT_EQ(s.Read("{\nprop p\n{\nalternateGeom Alt1\n{\nname Renamed\n}\n}\n}\n", "again.dv3"), 0);
  gIOFlags = 0;
  EXPECT_STREQ(p->FindAltGeomByInternalName("Alt1")->name, "Renamed");
  EXPECT_EQ(p->NumAltGeoms(), 2);
}

TEST(SceneReaderFixes, ParsedParmRenames) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\n}\n}\n"), 0);
  DEActor3D* a = s.Actor("a");
  BString out;
  EXPECT_FALSE(s.scene.LookupParsedParmRename(a, "x", out));
  s.scene.AddParsedParmRename(a, "x", "y");
  s.scene.AddParsedParmRename(a, "x", "z");
  ASSERT_TRUE(s.scene.LookupParsedParmRename(a, "x", out));
  EXPECT_STREQ(out.c_str(), "z");
  EXPECT_FALSE(s.scene.LookupParsedParmRename(nullptr, "x", out));
  s.scene.ClearParsedParmRenames();
  EXPECT_FALSE(s.scene.LookupParsedParmRename(a, "x", out));
}

TEST(SceneReaderActor, GeometryFilesStayInsideTheAllowedFolders) {
  TextScene s;
  const std::string inside = s.folder.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(inside, testsupport::ReadBytes(kData + "prop_quad.obj")));
  testsupport::TempFolder outside;
  const std::string escaped = outside.Path() + "/quad.obj";
  ASSERT_TRUE(testsupport::WriteBytes(escaped, testsupport::ReadBytes(kData + "prop_quad.obj")));
  ASSERT_EQ(s.Read("{\nprop in\n{\nobjFileGeom 0 0 " + inside + "\n}\nprop out\n{\nobjFileGeom 0 0 " + escaped +
                   "\n}\n}\n"),
            0);
  ASSERT_TRUE(s.Actor("in") && s.Actor("out"));
  EXPECT_NE(s.Actor("in")->Geom(), nullptr) << "a file beside the scene is read";
  EXPECT_EQ(s.Actor("out")->Geom(), nullptr) << "a file outside the scene's, content and application folders is refused";
}

// A file or geometry name longer than the reader keeps is cut; the rest of
// its line is dropped with it, never read as the actor's next entries.
TEST(SceneReaderActor, TheRestOfAnOverlongNameLineIsNoEntry) {
  const struct {
    const char* keyword;
    size_t length;
  } cases[] = {{"objFileGeom 0 0 ", 1100}, {"geomHandlerGeom 3 ", 300}, {"morphDmdFile ", 1100},
               {"defaultGeomName ", 300}};
  for (const auto& c : cases) {
    TextScene s;
    ASSERT_EQ(s.Read(std::string("{\nprop lamp\n{\n") + c.keyword + std::string(c.length, 'n') +
                     " off\n}\n}\n"),
              0)
        << c.keyword;
    ASSERT_TRUE(s.Actor("lamp")) << c.keyword;
    EXPECT_TRUE(s.Actor("lamp")->GetOnOff()) << c.keyword;
  }
}

TEST(SceneReaderActor, IKReadsSkipActorsOutsideSwitchedOnChains) {
  TextScene s;
  gIOFlags = kIOIKChannels;
  ASSERT_EQ(s.Read("{\nactor z\n{\nhidden 1\n}\n}\n{\nactor y\n{\n}\n}\n"), 0);
  gIOFlags = 0;
  EXPECT_EQ(s.Actor("z"), nullptr) << "no actor is made for a block the gate skips";
  EXPECT_EQ(s.Actor("y"), nullptr) << "the second top-level block is read under the same gate";
}

namespace {

// Reads one fuzz input of the scene-text target (an OBJ text, its length in
// the first two bytes, then the scene text) into a scene and destroys it;
// the geometry cache then holds no uses. However damaged the scene, a body
// part is listed by one figure at most (the figure that lists it deletes
// it). With kept the figures are deleted first, one by one: an actor left
// outside them keeps its cached mesh, the figures having given back only
// their own uses (*kept counts the actors so checked).
void ReadSceneTextInput(const std::string& name, int* kept = nullptr) {
  const std::string folder = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/scene_text/";
  const std::string bytes = testsupport::ReadBytes(folder + name);
  ASSERT_GE(bytes.size(), 2u) << name;
  size_t objLength = size_t(uint8_t(bytes[0])) | (size_t(uint8_t(bytes[1])) << 8);
  if (objLength > bytes.size() - 2) objLength = bytes.size() - 2;
  testsupport::TempFolder temp;
  ASSERT_TRUE(testsupport::WriteBytes(temp.Path() + "/part.obj", bytes.substr(2, objLength))) << name;
  const std::string scenePath = temp.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(scenePath, bytes.substr(2 + objLength))) << name;
  ReaderScene s;
  s.scene.ReadScript(scenePath.c_str(), 0, nullptr, 0, 0, 1);

  std::vector<void*> listed;
  for (long f = 0; f < s.scene.NumFigures(); ++f)
    if (DEFigure* figure = s.scene.FigureAt(f))
      for (long i = 0; i < figure->Actors()->GetCount(); ++i) listed.push_back(figure->Actors()->GetAt(int(i)));
  std::sort(listed.begin(), listed.end());
  EXPECT_TRUE(std::adjacent_find(listed.begin(), listed.end()) == listed.end())
      << name << ": a body part listed by two figures";

  if (kept) {
    // The actors outside every figure that hold a cached mesh.
    std::vector<std::pair<DEActor3D*, GEOM*>> outside;
    for (long i = 0; i < s.scene.NumActors(); ++i) {
      DEActor3D* actor = s.scene.ActorAt(i);
      if (actor && !std::binary_search(listed.begin(), listed.end(), static_cast<void*>(actor)) &&
          s.handler.IsManagedGeom(actor->Geom()))
        outside.emplace_back(actor, actor->Geom());
    }
    for (long n = s.scene.NumFigures(); n > 0 && s.scene.FigureAt(0); --n) {
      DEScene::SetCurrentFigure(s.scene.FigureAt(0));
      s.scene.DeleteFigure(0, 0, 0);
    }
    EXPECT_EQ(s.scene.NumFigures(), 0) << name;
    // Only actors still in the scene are looked at (deleting a figure may
    // take actors that name it along).
    for (long i = 0; i < s.scene.NumActors(); ++i)
      for (const auto& actor : outside)
        if (actor.first == s.scene.ActorAt(i)) {
          EXPECT_TRUE(s.handler.IsManagedGeom(actor.second)) << name << ": the mesh of " << actor.first->GetInternalName();
          ++*kept;
        }
  }

  // Every use an actor or figure took of a cached mesh is given back with
  // the scene; a use left over keeps the mesh for good.
  s.owned.reset();
  for (long i = 0; i < s.handler.ItemCount(); ++i) {
    const DEGeomItem* item = s.handler.ItemAt(i);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_LE(item->useCount, 0) << name << ": the cached mesh \"" << item->name << "\" keeps a use";
  }
}

}  // namespace

// Damaged scene files that left a body part outside its figure holding the
// same cached mesh as one of the figure's parts. The figure once gave back
// its parts' uses wholesale on top of each part's own, so destroying the
// scene freed the mesh under the other actor. Each input is an OBJ text
// (its length in the first two bytes, little-endian) and the scene text.
TEST(SceneReaderDamaged, SharedBodyPartMeshesOutliveTheFigure) {
  // Destroying the scene must give every mesh back exactly once.
  int kept = 0;
  for (int i : {1, 2, 3, 4, 5, 6}) {
    ReadSceneTextInput("shared-geometry-" + std::to_string(i) + ".bin");
    ReadSceneTextInput("shared-geometry-" + std::to_string(i) + ".bin", &kept);
  }
  EXPECT_GT(kept, 0) << "actors outside the figures, holding a mesh a figure's part holds too";
}

// A light read without being added to the scene, complete or cut off
// after its name: the scene keeps it and frees it when it goes.
TEST(SceneReaderDamaged, LightsLeftOutOfTheSceneAreFreedWithIt) {
  ReadSceneTextInput("light-left-out.bin");
  TextScene s;
  ASSERT_EQ(s.Read("{\nlight L\n{\non\n}\nlight M\n"), 0);
  EXPECT_EQ(s.scene.NumUnplacedActors(), 2);
}

// A damaged scene that reads the same body parts into a figure twice: each
// body part must be destroyed exactly once when the scene goes.
TEST(SceneReaderDamaged, FigureBodyPartsAreDestroyedOnce) {
  ReadSceneTextInput("actor-deleted-twice.bin");
}

// Two figure blocks whose parts carry the same names ("hip:1" in both, not
// "hip:1" and "hip:2"): the second file's actor blocks reach the first
// figure's parts, but its figure block does not take them. The first figure
// keeps all its parts; the second gets a root of its own (a copy of the
// placing channels, the value it was given last) and no part is in two
// figures. With parts named apart, each figure has its own.
TEST(SceneReaderFigure, TwoFiguresNamingTheirPartsAlikeDoNotTakeEachOthersParts) {
  auto figure = [](const char* n, const char* name, double x) {
    const std::string i(n);
    return "figureResFile figure_hcb.obj\nactor hip:" + i + "\n{\ngeomHandlerGeom 13 hip\nchannels\n{\n" +
           "translateX xTran\n{\nkeys\n{\nk 0 " + std::to_string(x) + "\n}\n}\n}\n}\nactor chest:" + i +
           "\n{\ngeomHandlerGeom 13 chest\nparent hip:" + i + "\n}\nfigure\n{\nname " + name + "\nroot hip:" + i +
           "\naddChild chest:" + i + "\nhip:" + i + "\n}\n";
  };
  struct Case {
    const char* what;
    const char* secondNumber;
    bool alike;
  };
  for (const Case& c : {Case{"parts named apart", "2", false}, Case{"parts named alike", "1", true}}) {
    SCOPED_TRACE(c.what);
    TextScene s;
    s.FigureText();  // puts the geometry file beside the scene
    ASSERT_EQ(s.Read("{\n" + figure("1", "Red", -1.0) + figure(c.secondNumber, "Blue", 2.0) + "}\n"), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    DEFigure* red = s.scene.FigureAt(0);
    DEFigure* blue = s.scene.FigureAt(1);
    ASSERT_TRUE(red && blue);
    EXPECT_STREQ(red->GetName(), "Red");
    EXPECT_STREQ(blue->GetName(), "Blue");
    // The first figure is whole: its root and its chest, each with a mesh.
    ASSERT_EQ(red->NumActors(), 2);
    ASSERT_NE(red->RootActor(), nullptr);
    EXPECT_STREQ(red->RootActor()->GetInternalName(), "hip:1");
    EXPECT_NE(red->RootActor()->Geom(), nullptr);
    EXPECT_EQ(red->ActorAt(1)->Parent(), red->RootActor());
    // No part is in both figures, and each names the figure it is in.
    for (long i = 0; i < red->NumActors(); ++i) {
      EXPECT_EQ(red->ActorAt(i)->Figure(), red);
      for (long j = 0; j < blue->NumActors(); ++j) EXPECT_NE(red->ActorAt(i), blue->ActorAt(j));
    }
    for (long j = 0; j < blue->NumActors(); ++j) EXPECT_EQ(blue->ActorAt(j)->Figure(), blue);
    ASSERT_NE(blue->RootActor(), nullptr);
    EXPECT_STREQ(blue->RootActor()->GetInternalName(), "hip:2");
    DEParm* xTran = blue->RootActor()->FindParmByInternalName("xTran");
    ASSERT_NE(xTran, nullptr);
    EXPECT_FLOAT_EQ(xTran->GetValueFrame(0), 2.0f);
    if (c.alike) {
      // The second blocks moved the first figure's hip; the copy has no mesh.
      EXPECT_EQ(blue->NumActors(), 1);
      EXPECT_EQ(blue->RootActor()->Geom(), nullptr);
      EXPECT_FLOAT_EQ(red->RootActor()->FindParmByInternalName("xTran")->GetValueFrame(0), 2.0f);
    } else {
      EXPECT_EQ(blue->NumActors(), 2);
      EXPECT_NE(blue->RootActor()->Geom(), nullptr);
      EXPECT_FLOAT_EQ(red->RootActor()->FindParmByInternalName("xTran")->GetValueFrame(0), -1.0f);
    }
  }
}

// A pose that keeps only the value channels that drive more than morphs
// (gIOFlags 0x2000000 with 0x4): the dials of morphs alone and free dials
// are left out, and so are the morphs themselves, except those of a prop
// attached to a figure, which such a pose keeps whole with 0x1000.
TEST(SceneReaderChannels, ValueChannelsThatDriveMoreThanMorphs) {
  TextScene s;
  const std::string text =
      "{\nactor d\n{\nchannels\n{\nvalueParm morphDial\n{\n}\nvalueParm bothDial\n{\n}\n"
      "valueParm freeDial\n{\n}\n}\n}\nprop a\n{\nchannels\n{\n"
      "targetGeom m\n{\nindexes 1\nnumbDeltas 4\ndeltas\n{\nd 2 0 0 0.5\n}\n"
      "valueOpDeltaAdd\n_NO_FIG_\nd\nmorphDial\ndeltaAddDelta 1\n"
      "valueOpDeltaAdd\n_NO_FIG_\nd\nbothDial\ndeltaAddDelta 1\n}\n"
      "translateX xt\n{\nvalueOpDeltaAdd\n_NO_FIG_\nd\nbothDial\ndeltaAddDelta 1\n}\n}\n}\n}\n";
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* d = s.Actor("d");
  DEActor3D* a = s.Actor("a");
  ASSERT_TRUE(d && a);
  auto* morphDial = dynamic_cast<DEValueParm*>(d->FindParmByInternalName("morphDial"));
  auto* bothDial = dynamic_cast<DEValueParm*>(d->FindParmByInternalName("bothDial"));
  auto* freeDial = dynamic_cast<DEValueParm*>(d->FindParmByInternalName("freeDial"));
  ASSERT_TRUE(morphDial && bothDial && freeDial);
  EXPECT_FALSE(morphDial->HasNonTargetDependents()) << "it drives a morph alone";
  EXPECT_TRUE(bothDial->HasNonTargetDependents()) << "it drives a translation too";
  EXPECT_FALSE(freeDial->HasNonTargetDependents());
  DEFigure figure(&s.scene, nullptr);
  const struct {
    const char* what;
    int64_t flags;
    bool attached;
    bool morphDial, bothDial, freeDial, morph, offsets;
  } cases[] = {
      {"whole scene", 0, false, true, true, true, true, true},
      {"pose", kIOPoseWrite, false, true, true, true, true, false},
      {"pose of driving dials", kIOPoseWrite | kIOValueChannelsDriving, false, false, true, false, false, false},
      {"driving dials without a pose", kIOValueChannelsDriving, false, true, true, true, false, false},
      {"attached prop, not in full", kIOPoseWrite | kIOValueChannelsDriving, true, false, true, false, false, false},
      {"attached prop in full", kIOPoseWrite | kIOValueChannelsDriving | kIOFigurePropsFull, true, false, true, false,
       true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a->SetFigure(c.attached ? &figure : nullptr);
    gIOFlags = c.flags;
    const std::string written = WriteActors(s.folder.Path() + "/w" + std::to_string(n++) + ".dv3", {d, a});
    gIOFlags = 0;
    EXPECT_EQ(written.find("valueParm morphDial\n") != std::string::npos, c.morphDial);
    EXPECT_EQ(written.find("valueParm bothDial\n") != std::string::npos, c.bothDial);
    EXPECT_EQ(written.find("valueParm freeDial\n") != std::string::npos, c.freeDial);
    EXPECT_EQ(written.find("targetGeom m\n") != std::string::npos, c.morph);
    EXPECT_EQ(written.find("\t\t\t\td 2 0 0 0.5 \n") != std::string::npos, c.offsets) << written;
  }
  a->SetFigure(nullptr);
}

// Custom data as the writer puts it out: keys of any length, two actors
// with the same keys keep their own values.
TEST(SceneReaderDocument, CustomDataKeysOfAnyLengthReadBack) {
  TextScene s;
  const std::string longKey = "rig." + std::string(400, 'k') + ".end";
  ASSERT_EQ(s.Read("{\nactor left_lamp\n{\n"
                   "\tcustomData\n\t\t{\n"
                   "\t\tdata " + longKey + " 1 0 long 0 1 value\n"
                   "\t\tdata same 0 1 left value\n"
                   "\t\t}\n"
                   "\tname    Left Lamp\n"
                   "}\n"
                   "actor right_lamp\n{\n"
                   "\tcustomData\n\t\t{\n"
                   "\t\tdata same 1 1 right value\n"
                   "\t\tdata " + longKey + " 0 1 other\n"
                   "\t\t}\n"
                   "}\n"
                   "}\n"),
            0);
  DEActor3D* left = s.Actor("left_lamp");
  DEActor3D* right = s.Actor("right_lamp");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->AllCustomData().size(), 2u);
  EXPECT_EQ(right->AllCustomData().size(), 2u);
  ASSERT_TRUE(left->HasCustomData(longKey.c_str()));
  EXPECT_STREQ(left->CustomData(longKey.c_str()).c_str(), "long 0 1 value");
  EXPECT_STREQ(right->CustomData(longKey.c_str()).c_str(), "other");
  EXPECT_STREQ(left->CustomData("same").c_str(), "left value");
  EXPECT_STREQ(right->CustomData("same").c_str(), "right value");
  EXPECT_STREQ(left->GetName(), "Left Lamp");
  EXPECT_FALSE(left->HasCustomData(std::string(255, 'k').c_str()));
}

// Joint, twist, smooth-scale, zone and value-operation numbers that are no
// finite number ("1e400", "-1e39") are refused with a warning and the
// channel keeps what it had: they were saved as "inf", which reads back as
// no number. The second actor's finite ones read as they always did.
TEST(SceneReaderChannels, DeformerNumbersThatAreNoFiniteNumbersAreRefused) {
  TextScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nactor d\n{\nchannels\n{\nvalueParm Dial\n{\n}\n}\n}\n"
                   "actor a\n{\nchannels\n{\njointX j\n{\nangles 10 20 30 0\nangles 1e39 20 30 0\nposBulgeLeft 0.5\nposBulgeLeft 1e400\n"
                   "negBulgeRight -1e39\njointMult 2\njointMult 1e39\n"
                   "sphereMatsRaw\n1 0 0 0\n0 1e39 0 0\n0 0 1 0\n0 0 0 1\n\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n}\n"
                   "twistX t\n{\nstartPt 0.25\nstartPt 1e400\nendPt -1e39\n}\n"
                   "smoothScaleX sm\n{\nsmoothZones 1 2 3 4\nsmoothZones 1 2 3 1e39\n}\n"
                   "targetGeom m\n{\nvalueOpDeltaAdd\n_NO_FIG_\nd\nDial\nstrength 0.5\nstrength 1e39\n}\n"
                   "targetGeom n\n{\nvalueOpKey\n_NO_FIG_\nd\nDial\nbeginValueKeys\nvalueKey 0 0\n"
                   "valueKey 1 1e39\nvalueKey 1e400 3\nendValueKeys\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\njointX j\n{\nposBulgeLeft -3.4e38\njointMult 0.125\n}\n"
                   "twistX t\n{\nendPt 3.4e38\n}\n}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* a = s.Actor("a");
  DEActor3D* b = s.Actor("b");
  ASSERT_TRUE(a && b);
  auto* aj = dynamic_cast<DEJointParm*>(a->FindParmByInternalName("j"));
  auto* at = dynamic_cast<DEJointParm*>(a->FindParmByInternalName("t"));
  auto* bj = dynamic_cast<DEJointParm*>(b->FindParmByInternalName("j"));
  auto* bt = dynamic_cast<DEJointParm*>(b->FindParmByInternalName("t"));
  DEParm* m = a->FindParmByInternalName("m");
  ASSERT_TRUE(aj && at && bj && bt && m);
  EXPECT_FLOAT_EQ(aj->BulgeValue(0), 0.5f);
  EXPECT_TRUE(std::isfinite(aj->BulgeValue(3)));
  EXPECT_FLOAT_EQ(aj->JointMult(), 2.0f);
  float angles[4] = {};
  aj->GetJointAngles(&angles[0], &angles[1], &angles[2], &angles[3]);
  EXPECT_FLOAT_EQ(angles[0], 10.0f);
  EXPECT_FLOAT_EQ(at->TwistRange()[0], 0.25f);
  EXPECT_TRUE(std::isfinite(at->TwistRange()[1]));
  auto* sm = dynamic_cast<DESmoothScaleParm*>(a->FindParmByInternalName("sm"));
  ASSERT_NE(sm, nullptr);
  EXPECT_FLOAT_EQ(sm->Zones()[3], 4.0f);
  ASSERT_EQ(m->NumValueOperations(), 1);
  EXPECT_FLOAT_EQ(m->ValueOperations()->GetAt(0)->Strength(), 0.5f);
  EXPECT_NE(told.find("\"jointMult\""), std::string::npos) << told;
  EXPECT_NE(told.find("\"startPt\""), std::string::npos) << told;
  EXPECT_FLOAT_EQ(bj->BulgeValue(0), -3.4e38f);
  EXPECT_FLOAT_EQ(bj->JointMult(), 0.125f);
  EXPECT_FLOAT_EQ(bt->TwistRange()[1], 3.4e38f);
  const std::string text = WriteActors(s.folder.Path() + "/out.dv3", {a, b});
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

// Zone matrices and capsule shape values of a joint's "zones" block that are
// no finite number are refused with a warning, and the zone keeps what it
// had; they were saved as "inf", which reads back as no number.
TEST(SceneReaderChannels, ZoneNumbersThatAreNoFiniteNumbersAreRefused) {
  TextScene s;
  const std::string identity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  const std::string forged = "1 0 0 0\n0 1e39 0 0\n0 0 1 0\n0 0 0 1\n";
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read("{\nactor a\n{\nchannels\n{\njointX j\n{\nzones\n{\n"
                   "capsulezone\n{\nactive 1\nmath 0\nmatrices\n" + identity + identity + "matrices\n" + forged +
                   identity + "inLenR 0.75\ninLenR 1e400\noutLenL -1e39\n}\n"
                   "nullzone\n{\nactive 1\nmatrix\n" + identity + "matrix\n" + forged + "}\n}\n}\n}\n}\n}\n}\n"),
            0);
  const std::string told = testing::internal::GetCapturedStdout();
  DEActor3D* a = s.Actor("a");
  ASSERT_NE(a, nullptr);
  auto* j = dynamic_cast<DEDeformerParm*>(a->FindParmByInternalName("j"));
  ASSERT_NE(j, nullptr);
  ASSERT_EQ(j->NumZoneRecords(), 2);
  EXPECT_FLOAT_EQ(j->ZoneAt(0)->inner[1][1], 1.0f);
  EXPECT_FLOAT_EQ(j->ZoneAt(0)->shape[4], 0.75f);
  EXPECT_TRUE(std::isfinite(j->ZoneAt(0)->shape[11]));
  EXPECT_FLOAT_EQ(j->ZoneAt(1)->inner[1][1], 1.0f);
  EXPECT_NE(told.find("\"matrices\""), std::string::npos) << told;
  EXPECT_NE(told.find("\"inLenR\""), std::string::npos) << told;
  const std::string text = WriteActors(s.folder.Path() + "/out.dv3", {a});
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

// Two joints of their own names on two actors: an unknown zone kind (with a
// nested block) is read past, a zone of zero and one of huge size are kept
// as given, "math" of an unknown style stays, and the zones of each joint
// are written and read back the same, each on its own joint; a zones block
// cut short at the end of the file ends the read with the zones before it.
TEST(SceneReaderChannels, HostileZonesBlocksKeepEachJointsOwnZones) {
  const std::string zero = "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n";
  const std::string huge = "3e38 0 0 0\n0 3e38 0 0\n0 0 3e38 0\n0 0 0 1\n";
  const std::string unit = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  const std::string text =
      "{\nactor a\n{\nchannels\n{\njointX bendA\n{\nzones\n{\nboxzone\n{\nactive 1\n{\nmath 2\n}\n}\n"
      "spherezone\n{\nactive 0\nmath 7\nsphereMatsRaw\n" + zero + huge + "}\n"
      "nullzone\n{\nmatrix\n" + huge + "}\n}\ncalcWeights\n}\n}\n}\n"
      "actor b\n{\nchannels\n{\njointY bendB\n{\nzones\n{\ncapsulezone\n{\nmath 1\nmatrices\n" + unit + unit +
      "inLenR -2\n}\n}\n}\n}\n}\n"
      "actor c\n{\nchannels\n{\njointZ bendC\n{\nzones\n{\nspherezone\n{\nactive 1\n";
  TextScene s;
  s.Read(text);
  struct Want {
    const char* actor;
    const char* joint;
    std::vector<std::string> kinds;
  } wants[] = {{"a", "bendA", {"spherezone", "nullzone"}}, {"b", "bendB", {"capsulezone"}}, {"c", "bendC", {"spherezone"}}};
  TextScene again;
  for (int pass = 0; pass < 2; ++pass) {
    TextScene& r = pass == 0 ? s : again;
    if (pass == 1) {
      ASSERT_NE(s.Actor("a"), nullptr);
      ASSERT_NE(s.Actor("b"), nullptr);
      ASSERT_EQ(again.Read(WriteActors(s.folder.Path() + "/out.dv3", {s.Actor("a"), s.Actor("b")})), 0);
    }
    for (const Want& w : wants) {
      if (pass == 1 && w.actor[0] == 'c') continue;
      DEActor3D* actor = r.Actor(w.actor);
      ASSERT_NE(actor, nullptr) << w.actor << " pass " << pass;
      auto* j = dynamic_cast<DEDeformerParm*>(actor->FindParmByInternalName(w.joint));
      ASSERT_NE(j, nullptr) << w.joint << " pass " << pass;
      ASSERT_EQ(j->NumZoneRecords(), static_cast<int>(w.kinds.size())) << w.joint << " pass " << pass;
      for (int k = 0; k < j->NumZoneRecords(); ++k) EXPECT_EQ(j->ZoneAt(k)->kindName, w.kinds[k]) << w.joint;
      if (w.actor[0] == 'a') {
        EXPECT_EQ(j->ZoneAt(0)->active, 0);
        EXPECT_EQ(j->ZoneAt(0)->math, 7);
        EXPECT_FLOAT_EQ(j->ZoneAt(0)->inner[0][0], 0.0f);
        EXPECT_FLOAT_EQ(j->ZoneAt(0)->outer[1][1], 3e38f);
        EXPECT_FLOAT_EQ(j->ZoneAt(1)->inner[2][2], 3e38f);
      }
      if (w.actor[0] == 'b') {
        EXPECT_EQ(j->ZoneAt(0)->math, 1);
        EXPECT_FLOAT_EQ(j->ZoneAt(0)->shape[4], -2.0f);
      }
    }
  }
}

namespace {

// The frames of the key lines in the keys block of the named channel.
std::vector<int> KeyLineFrames(const std::string& text, const std::string& channel) {
  std::vector<int> frames;
  const size_t at = text.find(channel);
  if (at == std::string::npos) return frames;
  const size_t keys = text.find("keys\n", at);
  const size_t end = text.find("\t\t\t\t}\n", keys);
  for (size_t p = text.find("\t\t\t\tk  ", keys); p < end; p = text.find("\t\t\t\tk  ", p + 1))
    frames.push_back(std::atoi(text.c_str() + p + 7));
  return frames;
}

}  // namespace

// A ranged write (a set saved over frames A to B) keeps only the keys inside
// the range, counted from A, led by the value at A with the modifier lines
// of the key at or before it; read at a frame, the keys land from that
// frame on with the values they had. Two actors of a channel of the same
// name, only one written: the other keeps its own keys. Before, every key
// was written at its own frame, and a read placed keys from outside the
// range past the frame it read at.
TEST(SceneReaderChannels, ARangedWriteKeepsTheKeysOfTheRangeCountedFromItsStart) {
  const std::string scene =
      "{\nmovieInfo\n{\nnumFrames 60\n}\n"
      "actor crane\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\n"
      "k 2 1\nlin\nk 12 3\ncon\nk 18 5\nk 25 7\ntcb\n}\n}\n}\n}\n"
      "actor hoist\n{\nchannels\n{\ntranslateX lift\n{\nkeys\n{\n"
      "k 2 -1\nk 12 -3\nk 18 -5\nk 25 -7\n}\n}\n}\n}\n}\n";
  const struct {
    int first, last;
    std::vector<int> frames;
    const char* lead;  // the interpolation word of the leading line's key
  } cases[] = {
      {10, 20, {0, 2, 8}, "lin"},      // keys on either side left out
      {12, 18, {0, 6}, "con"},         // a key at the start leads
      {4, 8, {0}, "lin"},              // no key inside: the value at the start alone
      {0, 1, {0}, "spl"},              // the channel's own key at 0 leads
      {26, 40, {0}, "tcb"},            // after the last key
      {0, 59, {0, 2, 12, 18, 25}, "spl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.first) + " to " + std::to_string(c.last));
    TextScene source;
    ASSERT_EQ(source.Read(scene), 0);
    DEParm* lift = source.Actor("crane")->FindParmByInternalName("lift");
    ASSERT_TRUE(lift && lift->Interp());
    gIOFlags = 0x425;
    gIOStartFrame = c.first;
    gIOEndFrame = c.last;
    const std::string text = WriteActors(source.folder.Path() + "/set.dv3", {source.Actor("crane")});
    gIOFlags = 0;
    gIOStartFrame = 0;
    gIOEndFrame = 0;
    EXPECT_EQ(KeyLineFrames(text, "translateX lift"), c.frames) << text;
    const size_t lead = text.find("\t\t\t\tk  0  ", text.find("translateX lift"));
    ASSERT_NE(lead, std::string::npos);
    const std::string afterLead = text.substr(lead, text.find("\t\t\t\tk  ", lead + 1) - lead);
    EXPECT_NE(afterLead.find(std::string("\t\t\t\t") + c.lead + "\n"), std::string::npos) << afterLead;

    TextScene target;
    ASSERT_EQ(target.Read(scene), 0);
    const int now = 30;
    target.scene.fMovie->SetCurrentFrame(static_cast<float>(now), false, false, false);
    gIOFlags = 0x425;
    EXPECT_EQ(target.scene.ReadScript((source.folder.Path() + "/set.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
    gIOFlags = 0;
    DEInterp* crane = target.Actor("crane")->FindParmByInternalName("lift")->Interp();
    DEInterp* hoist = target.Actor("hoist")->FindParmByInternalName("lift")->Interp();
    for (int f : c.frames) {
      EXPECT_GE(crane->FindKeyIndex(now + f), 0) << f;
      EXPECT_FLOAT_EQ(crane->FrameValue(static_cast<float>(now + f)),
                      lift->Interp()->FrameValue(static_cast<float>(c.first + f)))
          << f;
    }
    // Only the crane's own keys before the frame read at, and the keys read.
    EXPECT_EQ(crane->GetNumbKeys(), lift->Interp()->GetNumbKeys() + static_cast<int>(c.frames.size()));
    DEInterp* hoistBefore = source.Actor("hoist")->FindParmByInternalName("lift")->Interp();
    ASSERT_EQ(hoist->GetNumbKeys(), hoistBefore->GetNumbKeys());
    for (int i = 0; i < hoist->GetNumbKeys(); ++i) {
      EXPECT_EQ(hoist->GetKey(i).frame, hoistBefore->GetKey(i).frame);
      EXPECT_FLOAT_EQ(hoist->GetKey(i).value, hoistBefore->GetKey(i).value);
    }
  }
}
