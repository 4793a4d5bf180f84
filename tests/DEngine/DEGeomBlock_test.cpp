// The inline mesh block of scene files ("geomCustom"): reading it into an
// actor and writing its body back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEGeomBlock.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MEM.h"
#include "ObjIndexForms.h"

namespace {

std::string PropWithMesh(const char* name, const std::string& body) {
  return "prop " + std::string(name) + "\n{\ngeomCustom \n\t\t{ \n" + body + "\t\t} \nhidden 1\n}\n";
}

GEOM* MeshOf(FileScene& s, const char* name) {
  DEActor3D* a = s.scene.GetActorByInternalName(name);
  return a ? a->Geom() : nullptr;
}

const char* const kSquare = "\t\tv 0 0 0\n\t\tv 1 0 0\n\t\tv 1 1 0\n\t\tv 0 1 0\n";

TEST(CustomGeometryBlock, TextureCoordinatesFollowTheBlockRules) {
  struct Case {
    const char* what;
    std::string body;
    bool textured;   // the mesh keeps texture data
    bool warned;     // warning (1031, 62) was shown
    long textureCorners;  // texture corners of the first element
  } cases[] = {
      {"all corners textured", std::string(kSquare) + "\t\tvt 0 0\n\t\tvt 1 0\n\t\tvt 1 1\n\t\tf 1/1 2/2 3/3\n",
       true, false, 3},
      {"a face names a texture vertex the block does not give",
       std::string(kSquare) + "\t\tvt 0 0\n\t\tvt 1 0\n\t\tf 1/1 2/2 3/3\n", false, true, 0},
      {"a texture number below 1", std::string(kSquare) + "\t\tvt 0 0\n\t\tf 1/0 2/1 3/1\n", false, true, 0},
      {"empty texture fields", std::string(kSquare) + "\t\tvt 0 0\n\t\tf 1//1 2//1 3//1\n", true, false, 0},
      {"a count of texture vertices and none given", std::string(kSquare) + "\t\tnumbTVerts    3\n\t\tf 1 2 3\n",
       false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detest::RecordingAlert alert;
    FileScene s;
    ASSERT_EQ(s.Read("{\n" + PropWithMesh("box", c.body) + "}\n"), 0);
    GEOM* g = MeshOf(s, "box");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->numbElems, 1);
    EXPECT_EQ(g->ElemAt(0)->numbSets, 3);
    EXPECT_EQ(g->texture != nullptr, c.textured);
    EXPECT_EQ(!alert.warnings.empty(), c.warned);
    if (g->texture) {
      ASSERT_GE(g->texture->numbTRanges, 1);
      EXPECT_EQ(g->texture->tranges[0].count, c.textureCorners);
    }
    EXPECT_TRUE(s.scene.GetActorByInternalName("box")->Flags() & DEActor3D::kFlagHidden) << "reading goes on";
  }
}

// The block's corner numbers may count back from the last vertex or texture
// vertex read so far, as an OBJ file's do; its normal numbers are not kept.
TEST(CustomGeometryBlock, NegativeCornerNumbersCountBackFromTheLinesReadSoFar) {
  const auto block = [](const std::string& obj) {
    std::string lines;
    for (size_t at = 0; at < obj.size();) {
      const size_t end = obj.find('\n', at);
      const std::string line = obj.substr(at, end - at);
      at = end + 1;
      if (line.compare(0, 3, "vn ") != 0) lines += "\t\t" + line + "\n";
    }
    return lines;
  };
  for (const objforms::IndexForms& c : objforms::Cases()) {
    SCOPED_TRACE(c.what);
    detest::RecordingAlert alert;
    FileScene s;
    ASSERT_EQ(s.Read("{\n" + PropWithMesh("counted", block(c.positive)) + PropWithMesh("back", block(c.negative)) +
                     "}\n"),
              0);
    GEOM* positive = MeshOf(s, "counted");
    GEOM* negative = MeshOf(s, "back");
    ASSERT_NE(positive, nullptr);
    ASSERT_NE(negative, nullptr);
    const objforms::MeshFacts p = objforms::FactsOf(positive), n = objforms::FactsOf(negative);
    EXPECT_EQ(p.textureCount, c.textureCorners);
    EXPECT_GT(p.corners.size(), 0u);
    EXPECT_EQ(n.corners, p.corners);
    EXPECT_EQ(n.textureCorners, p.textureCorners);
    EXPECT_EQ(n.uvs, p.uvs);
    EXPECT_TRUE(alert.warnings.empty());
  }
}

TEST(CustomGeometryBlock, ElementsMaterialsGroupsAndSmoothingAreRead) {
  FileScene s;
  ASSERT_EQ(s.Read("{\n" +
                   PropWithMesh("a", std::string(kSquare) +
                                         "\t\tvt 0.1234567 0.5\n\t\tusemtl Wood\n\t\ts 3\n\t\tg\t\tlid\t\tside\n"
                                         "\t\tfo 1 2 3 4\n\t\tg\n\t\tl 1 2\n\t\tp 3\n") +
                   PropWithMesh("b", std::string(kSquare) + "\t\tf 1 2 3\n") + "}\n"),
            0);
  GEOM* a = MeshOf(s, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->numbElems, 3);
  EXPECT_EQ(a->ElemAt(0)->type, GEOM_ELEM_POLY_O) << "a face outline stays one";
  EXPECT_EQ(a->ElemAt(1)->type, GEOM_ELEM_LINE);
  EXPECT_EQ(a->ElemAt(2)->type, GEOM_ELEM_POINTS);
  ASSERT_NE(a->texture, nullptr);
  EXPECT_FLOAT_EQ(a->texture->tverts[0].u, 0.123457f) << "kept to 6 decimals";
  const long wood = a->ElemAt(0)->material;
  ASSERT_LT(wood, a->NumMaterials());
  EXPECT_STREQ(a->Material(wood)->Name(), "Wood");
  EXPECT_EQ(a->ElemAt(0)->smooth, 3ul);
  const long lid = a->FindGroupByName("lid"), side = a->FindGroupByName("side");
  ASSERT_GE(lid, 0);
  ASSERT_GE(side, 0);
  EXPECT_TRUE((a->ElemAt(0)->groups[lid / 32] >> (lid % 32)) & 1ul);
  EXPECT_TRUE((a->ElemAt(0)->groups[side / 32] >> (side % 32)) & 1ul);
  EXPECT_FALSE((a->ElemAt(1)->groups[lid / 32] >> (lid % 32)) & 1ul) << "an empty group line clears the groups";
  // A block without an "s" line goes on with the smoothing group the
  // block before left.
  GEOM* b = MeshOf(s, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ElemAt(0)->smooth, 3ul);
}

TEST(CustomGeometryBlock, BodyIsWrittenInItsOwnLinesAndReadsBack) {
  FileScene s;
  ASSERT_EQ(s.Read("{\n" +
                   PropWithMesh("a", std::string(kSquare) +
                                         "\t\tvt 0.25 0.5\n\t\tvt 1 0\n\t\tvt 1 1\n\t\tvt 0 1\n\t\tusemtl Wood\n"
                                         "\t\ts 2\n\t\tg\t\tlid\n\t\tf 1/1 2/2 3/3 4/4\n\t\tfo 1 2 3\n") +
                   "}\n"),
            0);
  const std::string text = s.Save("out.dv3");
  for (const char* line :
       {"\tgeomCustom \n\t\t{ \n\t\tnumbVerts    4\n\t\tnumbTVerts    4\n\t\tnumbTSets     4\n\t\tnumbElems   2\n"
        "\t\tnumbSets    7\n\t\tv 0.000000 0.000000 0.000000\n",
        "\t\tvt 0.250000 0.500000\n", "\t\tusemtl Wood\n\t\ts 2\n\t\tg\t\tlid\n\t\tf 1/1 2/2 3/3 4/4\n\t\tf 1 2 3\n\t\t} \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n----\n" << text;
  EXPECT_EQ(text.find("#\t\tnumbVerts"), std::string::npos) << "count lines are not comments";

  FileScene back;
  ASSERT_EQ(back.Read(text), 0);
  GEOM* g = MeshOf(back, "a");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbVerts, 4);
  EXPECT_EQ(g->numbElems, 2);
  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(g->texture->numbTVerts, 4);
  EXPECT_FLOAT_EQ(g->texture->tverts[0].u, 0.25f);
  EXPECT_STREQ(g->Material(g->ElemAt(0)->material)->Name(), "Wood");
  EXPECT_EQ(g->ElemAt(1)->smooth, 2ul);
}

TEST(CustomGeometryBlock, AnUnnamedGroupIsWrittenAsAnEmptyGroupLine) {
  BSFile in;
  in.Open("w", 0);
  in.printf("{\n v 0 0 0\n v 1 0 0\n v 0 1 0\n s off\n f 1 2 3\n}\n");
  in.rewind();
  GEOM* g = ParseGeom(&in, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->numbElems, 1);
  // Group slot 0 without a name holds the element.
  g->ElemAt(0)->groups[0] = 1;
  BSFile out;
  out.Open("w", 0);
  EXPECT_TRUE(WriteCustomGeomBlock(&out, g));
  const std::string text = MemoryFileText(out);
  EXPECT_NE(text.find("\t\ts 0\n\t\tg\n\t\tf 1 2 3\n"), std::string::npos) << text;
  g->Destroy();
  DE_ClearParserGroupBits();
}

TEST(CustomGeometryBlock, DamagedCountsReserveNoMoreThanTheFileHolds) {
  for (const char* count : {"numbVerts    99999999999999", "numbSets    4611686018427387903", "numbElems   -5",
                            "numbTVerts    9223372036854775807", "numbTSets     99999999999"}) {
    SCOPED_TRACE(count);
    BSFile in;
    in.Open("w", 0);
    in.printf("{\n %s\n v 0 0 0\n v 1 0 0\n v 0 1 0\n vt 0 0\n f 1/1 2/1 3/1\n}\n", count);
    in.rewind();
    GEOM* g = ParseGeom(&in, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gMemAllocFailed, 0);
    EXPECT_EQ(g->numbVerts, 3);
    EXPECT_EQ(g->numbElems, 1);
    EXPECT_LT(MEM_GetTotalNumbBlocks(g->verts), 1000);
    g->Destroy();
  }
}

// Reads one block body given as text, as a scene file's reader hands it
// over (from its opening brace on).
GEOM* ParseText(const std::string& body) {
  BSFile in;
  in.Open("w", 0);
  in.printf("%s", ("{\n" + body + "}\n").c_str());
  in.rewind();
  return ParseGeom(&in, nullptr);
}

// An element keeps its material in 16 bits: every index up to the last one
// it can hold is read as written, and a face of a later material fails the
// mesh instead of taking a material 65,536 places before its own. Names no
// face uses cost nothing.
TEST(CustomGeometryBlock, FacesKeepTheirMaterialsUpToTheLastAnElementCanName) {
  const struct {
    long lastMaterial;  // index of the last "usemtl" name ("Preview" is 0)
    bool lastBare;      // the last name has no face
    bool reads;
  } cases[] = {
      {32768, false, true},
      {65535, false, true},
      {65536, false, false},
      {65536, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lastMaterial) + (c.lastBare ? ", the last bare" : ""));
    std::string body = " v 0 0 0\n v 1 0 0\n v 0 1 0\n";
    for (long i = 1; i <= c.lastMaterial; ++i) {
      body += " usemtl m" + std::to_string(i) + "\n";
      if (!(c.lastBare && i == c.lastMaterial)) body += i % 2 ? " f 1 2 3\n" : " f 3 2 1\n";
    }
    testing::internal::CaptureStdout();
    GEOM* g = ParseText(body);
    const std::string told = testing::internal::GetCapturedStdout();
    if (!c.reads) {
      EXPECT_EQ(g, nullptr);
      if (g) g->Destroy();
      EXPECT_NE(told.find("\"f\" uses material 65537 of its mesh, past the 65536"), std::string::npos) << told;
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(told, "");
    const long faces = c.lastBare ? c.lastMaterial - 1 : c.lastMaterial;
    ASSERT_EQ(g->numbElems, faces);
    for (long e : {0L, faces / 2, faces - 1}) {
      const long m = g->ElemAt(e)->material;
      EXPECT_EQ(m, e + 1);
      ASSERT_LT(m, g->NumMaterials());
      EXPECT_EQ(std::string(g->Material(m)->Name()), "m" + std::to_string(e + 1));
    }
    g->Destroy();
  }
  DE_ClearParserGroupBits();
}

// A mesh that fails for its materials leaves the rest of the file to be
// read: the prop after it keeps its own mesh and materials.
TEST(CustomGeometryBlock, AMeshOfTooManyMaterialsLeavesTheRestOfTheFile) {
  std::string body = std::string(kSquare);
  for (long i = 1; i <= 65536; ++i) body += "\t\tusemtl m" + std::to_string(i) + "\n";
  body += "\t\tf 1 2 3\n";
  FileScene s;
  testing::internal::CaptureStdout();
  const int result = s.Read("{\n" + PropWithMesh("crowded", body) +
                            PropWithMesh("plain", std::string(kSquare) + "\t\tusemtl Stone\n\t\tf 1 2 3\n") + "}\n");
  const std::string told = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);
  EXPECT_NE(told.find("past the 65536 an element can name; the mesh is not read"), std::string::npos) << told;
  DEActor3D* crowded = s.scene.GetActorByInternalName("crowded");
  EXPECT_TRUE(!crowded || !crowded->Geom() || crowded->Geom()->numbElems == 0) << "no face under a wrong material";
  GEOM* plain = MeshOf(s, "plain");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->numbElems, 1);
  EXPECT_STREQ(plain->Material(plain->ElemAt(0)->material)->Name(), "Stone");
  EXPECT_TRUE(s.scene.GetActorByInternalName("plain")->Flags() & DEActor3D::kFlagHidden) << "read to its end";
}

// A word that begins with "#" on an element line starts a comment: the
// corners end before it, and nothing in the comment is read as a corner.
TEST(CustomGeometryBlock, ACommentEndsTheCornersOfAnElementLine) {
  const struct {
    const char* line;
    long corners;  // 0: no element
    bool textured;
  } cases[] = {
      {" f 1 2 3 # lid\n", 3, false},
      {" f 3 2 1 #4 5\n", 3, false},
      {" f 1/1 2/2 3/2 # 9/9 too far\n", 3, true},
      {" l 1 2\t#edge\n", 2, false},
      {" p 3 ###\n", 1, false},
      {" f # nothing but a note\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    detest::RecordingAlert alert;
    GEOM* g = ParseText(std::string(" v 0 0 0\n v 1 0 0\n v 0 1 0\n vt 0 0\n vt 1 1\n") + c.line + " f 1 3 2\n");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(alert.warnings.empty()) << "no texture vertex is read from the comment";
    ASSERT_EQ(g->numbElems, c.corners ? 2 : 1);
    if (c.corners) {
      EXPECT_EQ(g->ElemAt(0)->numbSets, c.corners);
      ASSERT_NE(g->texture, nullptr);
      EXPECT_EQ(g->texture->tranges[0].count, c.textured ? c.corners : 0);
    }
    EXPECT_EQ(g->ElemAt(g->numbElems - 1)->numbSets, 3) << "the next line is read as before";
    g->Destroy();
  }
  DE_ClearParserGroupBits();
}

// The writer puts all corners of a face, and all groups of an element, on
// one line, however long; the reader takes the whole line back, so a
// many-sided face and a face in many groups read back as they were written
// (and two faces keep their own groups).
TEST(CustomGeometryBlock, LongFaceAndGroupLinesReadBackWhole) {
  const long sides = 1500;
  const int groupsEach = 600;
  std::string body;
  for (long i = 0; i < sides; ++i) body += " v " + std::to_string(i) + " " + std::to_string(i % 7) + " 0\n";
  for (long i = 0; i < sides; ++i) body += " vt 0." + std::to_string(i % 10) + " 0.5\n";
  body += " f 1/1 2/2 3/3\n";
  GEOM* g = ParseText(body);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->texture, nullptr);
  std::vector<long> corners, textureCorners;
  for (long i = 0; i < sides; ++i) {
    corners.push_back((i * 7) % sides);  // every vertex once, out of order
    textureCorners.push_back(sides - 1 - i);
  }
  ASSERT_EQ(GEOM_AddElemAsSets(g, corners.data(), sides, textureCorners.data(), sides, GEOM_ELEM_POLY, nullptr, 0,
                               nullptr, 0),
            1);
  auto join = [g](long element, const std::string& name) {
    long word = 0;
    BString cleaned;
    const long mask = GEOM_AddGroupName(g, name.c_str(), &word, &cleaned);
    ASSERT_NE(mask, 0) << name;
    g->ElemAt(element)->groups[word] |= static_cast<unsigned long>(mask) & 0xFFFFFFFFul;
  };
  for (int i = 0; i < groupsEach; ++i) {
    join(0, "lid" + std::to_string(i));
    join(1, "rim" + std::to_string(i));
  }
  BSFile out;
  out.Open("w", 0);
  ASSERT_TRUE(WriteCustomGeomBlock(&out, g));
  const std::string text = MemoryFileText(out);
  g->Destroy();

  GEOM* back = ParseText(text);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->numbElems, 2);
  const ELEMENT* face = back->ElemAt(1);
  ASSERT_EQ(face->numbSets, sides);
  ASSERT_NE(back->texture, nullptr);
  ASSERT_EQ(back->texture->tranges[1].count, sides);
  for (long i = 0; i < sides; ++i) {
    ASSERT_EQ(back->sets[face->start + i], corners[static_cast<size_t>(i)]) << "corner " << i;
    ASSERT_EQ(back->texture->tsets[back->texture->tranges[1].start + i], textureCorners[static_cast<size_t>(i)])
        << "texture corner " << i;
  }
  auto inGroup = [back](long element, const std::string& name) {
    const long k = back->FindGroupByName(name.c_str());
    return k >= 0 && ((back->ElemAt(element)->groups[k / 32] >> (k % 32)) & 1ul) != 0;
  };
  for (int i = 0; i < groupsEach; ++i) {
    const std::string lid = "lid" + std::to_string(i), rim = "rim" + std::to_string(i);
    ASSERT_TRUE(inGroup(0, lid)) << lid;
    ASSERT_FALSE(inGroup(1, lid)) << lid;
    ASSERT_TRUE(inGroup(1, rim)) << rim;
    ASSERT_FALSE(inGroup(0, rim)) << rim;
  }
  back->Destroy();
  DE_ClearParserGroupBits();
}

}  // namespace
