#include "GEOM_OBJ.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BError.h"
#include "BFileTestHelpers.h"
#include "BTriMesh.h"
#include "BTriangulate.h"
#include "GEOM_Elements.h"
#include "GeomTestMeshes.h"
#include "MEM.h"
#include "ObjIndexForms.h"
#include "WarningCatcher.h"

using bfiletest::TempDir;

namespace {

using geomtest::Corners;
using geomtest::GeomPtr;

std::string DataFile(const std::string& name) { return std::string(DRAVO_TEST_DATA_DIR) + "/obj/" + name; }

using testsupport::WarningCatcher;

// Reads through an opened file, without the material settling of a read by path.
GeomPtr ReadOpened(const std::string& path, GEOM_ProgressProc progress = nullptr) {
  BFile* f = BFile::OpenFile(path.c_str(), BFile::kOpenRead, false);
  if (!f) return nullptr;
  GeomPtr g(GEOM_ReadObjFile(f, progress));
  delete f;
  return g;
}

using geomtest::NormalIndexes;
using geomtest::TexIndexes;

bool InGroup(GEOM* g, long i, const char* name) {
  long word = 0;
  const unsigned long mask = GEOM_GetGroupBit(g, name, &word);
  return mask != 0 && (g->ElemAt(i)->groups[word] & mask) != 0;
}

const char* MaterialName(GEOM* g, long i) {
  const long m = g->ElemAt(i)->material;
  return m < g->NumMaterials() ? g->Material(m)->Name() : "";
}

// Every index of the mesh points inside its array.
void ExpectIndexesInRange(const GEOM* g) {
  for (long i = 0; i < g->numbSets; ++i) {
    EXPECT_GE(g->sets[i], 0);
    EXPECT_LT(g->sets[i], g->numbVerts);
    EXPECT_GE(g->normalSets[i], 0);
    EXPECT_LT(g->normalSets[i], g->numbVNormals);
  }
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    EXPECT_GE(e->start, 0);
    EXPECT_LE(e->start + e->numbSets, g->numbSets);
  }
  if (const GEOM_TEXTURE* t = g->texture) {
    EXPECT_EQ(t->numbTRanges, g->numbElems);
    for (long i = 0; i < t->numbTSets; ++i) {
      EXPECT_GE(t->tsets[i], 0);
      EXPECT_LT(t->tsets[i], t->numbTVerts);
    }
    for (long i = 0; i < t->numbTRanges; ++i) EXPECT_LE(t->tranges[i].start + t->tranges[i].count, t->numbTSets);
  }
}

void ExpectVertex(const VERTEX& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// ---- reading the fixtures ---------------------------------------------------

struct ElemCase {
  const char* file;
  long verts;
  long elems;
  long elem;
  char type;
  std::vector<long> corners;
};

TEST(GEOM_OBJ_Read, ElementKindsCornersAndLineForms) {
  const ElemCase cases[] = {
      {"triangles.obj", 4, 2, 0, GEOM_ELEM_POLY, {0, 1, 2}},
      {"triangles.obj", 4, 2, 1, GEOM_ELEM_POLY_O, {1, 3, 2}},
      {"quads_ngons.obj", 5, 4, 0, GEOM_ELEM_POLY, {0, 1, 2, 3}},
      {"quads_ngons.obj", 5, 4, 1, GEOM_ELEM_POLY, {0, 1, 2, 4, 3}},
      {"quads_ngons.obj", 5, 4, 2, GEOM_ELEM_LINE, {0, 1, 2}},
      {"quads_ngons.obj", 5, 4, 3, GEOM_ELEM_POINTS, {3, 4}},
      {"negative.obj", 4, 2, 0, GEOM_ELEM_POLY, {0, 1, 2}},
      {"negative.obj", 4, 2, 1, GEOM_ELEM_POLY, {0, 3, 2}},  // counted from the vertices read so far
      {"no_final_eol.obj", 3, 1, 0, GEOM_ELEM_POLY, {0, 1, 2}},
      {"crlf_continued.obj", 4, 2, 0, GEOM_ELEM_POLY, {0, 1, 2, 3}},
      {"crlf_continued.obj", 4, 2, 1, GEOM_ELEM_LINE, {0, 1, 2}},
      // A "#" word ends the corners: what follows is a comment, not corners.
      {"trailing_comments.obj", 4, 5, 0, GEOM_ELEM_POLY, {0, 1, 2}},
      {"trailing_comments.obj", 4, 5, 1, GEOM_ELEM_POLY, {1, 3, 2}},
      {"trailing_comments.obj", 4, 5, 2, GEOM_ELEM_LINE, {0, 3}},
      {"trailing_comments.obj", 4, 5, 3, GEOM_ELEM_POINTS, {3, 2}},
      {"trailing_comments.obj", 4, 5, 4, GEOM_ELEM_POLY_O, {3, 2, 1}},
  };
  for (const ElemCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " element " + std::to_string(c.elem));
    GeomPtr g = ReadOpened(DataFile(c.file));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numbVerts, c.verts);
    ASSERT_EQ(g->numbElems, c.elems);
    EXPECT_EQ(g->ElemAt(c.elem)->type, c.type);
    EXPECT_EQ(Corners(g.get(), c.elem), c.corners);
    EXPECT_EQ(NormalIndexes(g.get(), c.elem), std::vector<long>(c.corners.size(), 0));
    EXPECT_EQ(g->texture, nullptr);
    EXPECT_EQ(g->numbVNormals, 1);
    EXPECT_EQ(g->numbGroups, 32);
    ExpectIndexesInRange(g.get());
  }
}

TEST(GEOM_OBJ_Read, VertexCoordinates) {
  GeomPtr g = ReadOpened(DataFile("quads_ngons.obj"));
  ASSERT_TRUE(g);
  ExpectVertex(g->verts[4], 0.5f, 1.5f, 0.0f);
  GeomPtr n = ReadOpened(DataFile("negative.obj"));
  ASSERT_TRUE(n);
  ExpectVertex(n->verts[3], 5, 5, 5);
}

TEST(GEOM_OBJ_Read, NormalsWithAndWithoutUVs) {
  GeomPtr g = ReadOpened(DataFile("normals_uvs.obj"));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbElems, 3);
  // The default normal stays at index 0; "vn" line k is normal k.
  ASSERT_EQ(g->numbVNormals, 4);
  ExpectVertex(g->vnormals[1], 0, 0, 1);
  ExpectVertex(g->vnormals[2], 0, 0, -1);
  ExpectVertex(g->vnormals[3], 1, 0, 0);
  EXPECT_EQ(NormalIndexes(g.get(), 0), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(NormalIndexes(g.get(), 1), (std::vector<long>{3, 2, 1, 1}));
  EXPECT_EQ(NormalIndexes(g.get(), 2), (std::vector<long>{0, 0, 0}));

  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(g->texture->numbTVerts, 4);
  EXPECT_EQ(g->texture->numbTSets, 7);
  ASSERT_EQ(g->texture->numbTRanges, 3);
  EXPECT_EQ(g->texture->tranges[0].count, 0);  // v//n has no texture number
  EXPECT_EQ(TexIndexes(g.get(), 1), (std::vector<long>{0, 1, 2, 3}));
  EXPECT_EQ(TexIndexes(g.get(), 2), (std::vector<long>{3, 2, 1}));
  EXPECT_FLOAT_EQ(g->texture->tverts[2].u, 1.0f);
  EXPECT_FLOAT_EQ(g->texture->tverts[2].v, 1.0f);
  ExpectIndexesInRange(g.get());
}

TEST(GEOM_OBJ_Read, FacesBeforeTheFirstTextureVertexKeepTheirRanges) {
  GeomPtr g = ReadOpened(DataFile("uv_after_faces.obj"));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbElems, 3);
  ASSERT_NE(g->texture, nullptr);
  ASSERT_EQ(g->texture->numbTRanges, 3);
  EXPECT_EQ(TexIndexes(g.get(), 0), (std::vector<long>{2, 1, 0}));
  EXPECT_EQ(g->texture->tranges[1].count, 0);
  EXPECT_EQ(TexIndexes(g.get(), 2), (std::vector<long>{2, 1, 0}));
  EXPECT_FLOAT_EQ(g->texture->tverts[0].u, 0.25f);
  EXPECT_FLOAT_EQ(g->texture->tverts[1].v, 0.75f);
  ExpectIndexesInRange(g.get());
}

TEST(GEOM_OBJ_Read, GroupsMaterialsAndSmoothing) {
  GeomPtr g(GEOM_ReadWavefront(DataFile("groups_materials.obj").c_str(), nullptr));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbElems, 5);
  EXPECT_EQ(g->numbVerts, 4);  // the "vp" line is not a vertex
  ASSERT_EQ(g->NumMaterials(), 2);

  struct Expect {
    const char* material;
    unsigned long smooth;
    bool left, right;
  };
  const Expect expected[] = {
      {"skin", 0, false, false},  {"skin", 4, true, true},  {"cloth", 0, true, true},
      {"skin", 0, false, false},  // "s banana" leaves the smoothing group as it was
      {"skin", 7, false, true},
  };
  for (long i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(MaterialName(g.get(), i), expected[i].material);
    EXPECT_EQ(g->ElemAt(i)->smooth, expected[i].smooth);
    EXPECT_EQ(InGroup(g.get(), i, "left"), expected[i].left);
    EXPECT_EQ(InGroup(g.get(), i, "right"), expected[i].right);
    // Group bits stay in the low half of each word.
    EXPECT_EQ(g->ElemAt(i)->groups[0] >> 32, 0ul);
  }
  EXPECT_EQ(g->ElemAt(0)->material, g->ElemAt(3)->material);
}

// Text from other tools: a byte-order mark before the first vertex, CR LF
// line ends and a last face line continued by a backslash with no line end.
// The fixture holds all three; each alone is tried on its plain text too.
TEST(GEOM_OBJ_Read, ByteOrderMarkLineEndsAndAContinuedLastLineReadAsPlainText) {
  const std::string plain =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\ng left\nusemtl red\nf 1 2 3\n"
      "g right\nusemtl blue\nf 2 5 3\n";
  std::string crlf;
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string continuedEnd = plain.substr(0, plain.size() - 1) + " \\";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", plain},
      {"byte-order mark", "\xEF\xBB\xBF" + plain},
      {"CR LF", crlf},
      {"continued last line", continuedEnd},
      {"all three", bfiletest::ReadBytes(DataFile("bom_crlf_continued_end.obj"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bfiletest::WriteBytes(dir.File("t.obj"), c.text);
    GeomPtr g = ReadOpened(dir.File("t.obj"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numbVerts, 5);
    ExpectVertex(g->verts[0], 0, 0, 0);
    ExpectVertex(g->verts[4], 2, 0, 0);
    ASSERT_EQ(g->numbElems, 2);
    EXPECT_EQ(Corners(g.get(), 0), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(Corners(g.get(), 1), (std::vector<long>{1, 4, 2}));
    EXPECT_STREQ(MaterialName(g.get(), 0), "red");
    EXPECT_STREQ(MaterialName(g.get(), 1), "blue");
    EXPECT_TRUE(InGroup(g.get(), 0, "left"));
    EXPECT_FALSE(InGroup(g.get(), 0, "right"));
    EXPECT_TRUE(InGroup(g.get(), 1, "right"));
    EXPECT_FALSE(InGroup(g.get(), 1, "left"));
    int verts = 0, sets = 0, elems = 0, vnormals = 0, tverts = 0;
    std::unique_ptr<BFile> f(BFile::OpenFile(dir.File("t.obj").c_str(), BFile::kOpenRead, false));
    ASSERT_TRUE(f);
    GEOM_FileStats(f.get(), &verts, &sets, &elems, &vnormals, &tverts);
    EXPECT_EQ(verts, 5);
    EXPECT_EQ(sets, 6);
    EXPECT_EQ(elems, 2);
  }
}

TEST(GEOM_OBJ_Read, FileWithoutMaterialsReadByPathGetsPreview) {
  GeomPtr g(GEOM_ReadWavefront(DataFile("triangles.obj").c_str(), nullptr));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->NumMaterials(), 1);
  EXPECT_STREQ(g->Material(0)->Name(), "Preview");
  EXPECT_EQ(g->ElemAt(1)->material, 0);
  EXPECT_EQ(GEOM_ReadWavefront((DataFile("none-such.obj")).c_str(), nullptr), nullptr);
  EXPECT_EQ(GEOM_ReadWavefront(nullptr, nullptr), nullptr);
  EXPECT_EQ(GEOM_ReadObjFile(nullptr, nullptr), nullptr);
}

TEST(GEOM_OBJ_Read, DamagedFileReadsWithoutStrayIndexes) {
  WarningCatcher warnings;
  GeomPtr g = ReadOpened(DataFile("damaged.obj"));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbVerts, 4);
  ExpectVertex(g->verts[0], 0, 0, 0);  // "v 1 2": missing coordinate
  ExpectVertex(g->verts[1], 1, 2, 3);
  ExpectVertex(g->verts[2], 0, 0, 0);  // "v abc"
  ASSERT_EQ(g->numbVNormals, 2);
  ExpectVertex(g->vnormals[1], 0, 1, 0);  // "vn 1 2"
  ASSERT_NE(g->texture, nullptr);
  ASSERT_EQ(g->texture->numbTVerts, 2);
  EXPECT_FLOAT_EQ(g->texture->tverts[0].u, 0.0f);  // "vt 0.5"
  // The nine-corner face (numbers 0, -7, unreadable and too large) and the
  // face with an unreadable corner name vertices the file does not have:
  // they are left out, and the warning counts them.
  ASSERT_EQ(g->numbElems, 3);
  EXPECT_EQ(Corners(g.get(), 0), (std::vector<long>{1, 2}));  // "2/1 3/5"
  EXPECT_EQ(Corners(g.get(), 1), (std::vector<long>{2, 1, 0}));
  EXPECT_EQ(Corners(g.get(), 2), (std::vector<long>{3, 0, 1}));
  EXPECT_EQ(g->numbSets, 8);
  ExpectIndexesInRange(g.get());
  EXPECT_EQ(warnings.texts, std::vector<std::string>{
                                "OBJ file: left out 2 elements with corners that name no vertex of the file"});
}

// Faces whose corners cannot name a real vertex are left out whole (counted
// in one warning), never kept with corners pointed at vertex 0 or at nothing.
TEST(GEOM_OBJ_Read, ElementsNamingNoVertexAreLeftOut) {
  const struct {
    const char* text;
    long verts, elems, dropped;
  } cases[] = {
      {"f 1 2 3\n", 0, 0, 1},
      {"f 1 2 3\nl 1 2\np 1\n", 0, 0, 3},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\nf 0 1 2\nf -4 1 2\nf 1 x 3\n", 3, 1, 4},
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", 3, 1, 0},  // vertices may follow their faces
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", 3, 1, 0},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bfiletest::WriteBytes(dir.File("f.obj"), c.text);
    WarningCatcher warnings;
    GeomPtr g = ReadOpened(dir.File("f.obj"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numbVerts, c.verts);
    ASSERT_EQ(g->numbElems, c.elems);
    ExpectIndexesInRange(g.get());
    if (c.elems > 0) {
      EXPECT_EQ(Corners(g.get(), 0), (std::vector<long>{0, 1, 2}));
    }
    if (c.dropped == 0) {
      EXPECT_TRUE(warnings.texts.empty());
    } else {
      ASSERT_EQ(warnings.texts.size(), 1u);
      EXPECT_NE(warnings.texts[0].find("left out " + std::to_string(c.dropped) + " element"), std::string::npos)
          << warnings.texts[0];
    }

    // What the reader hands on is safe to triangulate and to measure.
    BTri* tris = nullptr;
    long count = -1;
    ASSERT_TRUE(BTriangulate(g.get()).Triangulate(&tris, &count));
    EXPECT_EQ(count, c.elems);
    BTriMesh mesh(0, g->verts, g->verts, tris, 0, count);
    mesh.CalcNormals();
    delete[] tris;
  }
}

// Corner numbers counted back from the last vertex, texture vertex or normal
// read so far name what the same numbers counted from the first do.
TEST(GEOM_OBJ_Read, NegativeCornerNumbersCountBackFromTheLinesReadSoFar) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const objforms::IndexForms& c : objforms::Cases()) {
    SCOPED_TRACE(c.what);
    bfiletest::WriteBytes(dir.File("positive.obj"), c.positive);
    bfiletest::WriteBytes(dir.File("negative.obj"), c.negative);
    WarningCatcher warnings;
    GeomPtr positive(GEOM_ReadWavefront(dir.File("positive.obj").c_str(), nullptr));
    GeomPtr negative(GEOM_ReadWavefront(dir.File("negative.obj").c_str(), nullptr));
    ASSERT_TRUE(positive);
    ASSERT_TRUE(negative);
    const objforms::MeshFacts p = objforms::FactsOf(positive.get()), n = objforms::FactsOf(negative.get());
    EXPECT_EQ(p.textureCount, c.textureCorners);
    EXPECT_GT(p.corners.size(), 0u);
    EXPECT_TRUE(p == n);
    EXPECT_EQ(n.corners, p.corners);
    EXPECT_EQ(n.textureCorners, p.textureCorners);
    EXPECT_EQ(n.normalCorners, p.normalCorners);
    if (c.normals) {
      EXPECT_FALSE(p.normals.empty());
    }
    EXPECT_TRUE(warnings.texts.empty());
    ExpectIndexesInRange(negative.get());
  }
}

TEST(GEOM_OBJ_Read, StatisticsPassCountsCapacities) {
  BFile* f = BFile::OpenFile(DataFile("groups_materials.obj").c_str(), BFile::kOpenRead, false);
  ASSERT_NE(f, nullptr);
  int v = -1, s = -1, e = -1, n = -1, t = -1;
  GEOM_FileStats(f, &v, &s, &e, &n, &t);
  EXPECT_EQ(v, 5);  // "vp" counts as a vertex here
  EXPECT_EQ(s, 15);
  EXPECT_EQ(e, 5);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t, 0);
  delete f;

  f = BFile::OpenFile(DataFile("normals_uvs.obj").c_str(), BFile::kOpenRead, false);
  ASSERT_NE(f, nullptr);
  GEOM_FileStats(f, &v, &s, &e, &n, &t);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(t, 4);
  delete f;

  GEOM_FileStats(nullptr, &v, &s, &e, &n, &t);
  EXPECT_EQ(v + s + e + n + t, 0);
}

// ---- lines beyond any fixed buffer ------------------------------------------------

TEST(GEOM_OBJ_Read, LongLinesNamesAndKeywordsReadWhole) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const int kCorners = 3000;
  const std::string group(5000, 'g');
  const std::string material = std::string(3000, 'm') + "X";
  std::string text;
  for (int i = 0; i < kCorners; ++i) text += "v " + std::to_string(i) + " 0 0\n";
  text += std::string(300, 'k') + " 1 2 3\n";  // an unknown keyword of 300 characters
  text += "g " + group + "\nusemtl " + material + "\nf";
  for (int i = 1; i <= kCorners; ++i) text += " " + std::to_string(i) + "/" + std::to_string(i) + "/1";
  text += "\nvt 0.5 0.5\nvn 0 0 1\nf " + std::string(400, '0') + "1 2 3\n";
  const std::string path = dir.File("long.obj");
  bfiletest::WriteBytes(path, text);

  GeomPtr g = ReadOpened(path);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbElems, 2);
  ASSERT_EQ(g->ElemAt(0)->numbSets, kCorners);
  std::vector<long> c = Corners(g.get(), 0);
  for (int i = 0; i < kCorners; ++i) ASSERT_EQ(c[i], i);
  EXPECT_EQ(NormalIndexes(g.get(), 0)[kCorners - 1], 1);
  EXPECT_EQ(g->texture->tranges[0].count, kCorners);
  EXPECT_TRUE(InGroup(g.get(), 0, group.c_str()));
  EXPECT_STREQ(MaterialName(g.get(), 0), material.c_str());
  EXPECT_EQ(Corners(g.get(), 1), (std::vector<long>{0, 1, 2}));  // leading zeros
  ExpectIndexesInRange(g.get());
}

// Plain decimal numbers are read by a fast path; every other form must read
// as the C library's "%f" reads it, and an index number as strtol reads it.
TEST(GEOM_OBJ_Read, NumberFormsReadAsTheCLibraryReadsThem) {
  struct Case {
    const char* line;
    float x, y, z;
  };
  const Case cases[] = {
      {"v 1.5 -2 3e2", 1.5f, -2, 300},
      {"v +1 .5 -.25E+1", 1, 0.5f, -2.5f},
      {"v 0x1p3 1 2", 8, 1, 2},           // hexadecimal
      {"v 1 2 3abc", 1, 2, 3},            // text after the last number is ignored
      {"v 1abc 2 3", 0, 0, 0},            // text glued to a number ends the reading
      {"v 1,5 2 3", 0, 0, 0},             // a comma is no decimal mark
      {"v 1e-60 1e60 2", 0, INFINITY, 2},  // out of range, as strtof rounds it
      {"v 1\t\t2   3", 1, 2, 3},
      {"v 1 2", 0, 0, 0},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::string text;
  for (const Case& c : cases) text += std::string(c.line) + "\n";
  text += "f +1 0002 -7\nf 99999999999999999999 1 1\n";
  const std::string path = dir.File("numbers.obj");
  ASSERT_TRUE(bfiletest::WriteBytes(path, text));
  GeomPtr g = ReadOpened(path);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->numbVerts, static_cast<long>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    ExpectVertex(g->verts[i], cases[i].x, cases[i].y, cases[i].z);
  }
  // A number too large to read names no vertex: its element is left out.
  ASSERT_EQ(g->numbElems, 1);
  EXPECT_EQ(Corners(g.get(), 0), (std::vector<long>{0, 1, 2}));
}

// Names are found through a map: many distinct names keep their order, and
// a name used again finds its first entry.
TEST(GEOM_OBJ_Read, ManyMaterialNamesKeepTheirEntries) {
  const int kNames = 3000;
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < kNames; ++i) text += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  for (int i = 0; i < kNames; i += 7) text += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  const std::string path = dir.File("materials.obj");
  ASSERT_TRUE(bfiletest::WriteBytes(path, text));
  GeomPtr g(GEOM_ReadWavefront(path.c_str(), nullptr));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->NumMaterials(), kNames);
  long e = 0;
  for (int i = 0; i < kNames; ++i, ++e) {
    ASSERT_EQ(g->ElemAt(e)->material, i);
    ASSERT_EQ(std::string(g->Material(i)->Name()), "m" + std::to_string(i));
  }
  for (int i = 0; i < kNames; i += 7, ++e) ASSERT_EQ(g->ElemAt(e)->material, i);
  EXPECT_EQ(e, g->numbElems);
}

// An element names its material in 16 bits: a file whose faces use more
// materials than that cannot be read (its later faces would take the
// materials 65,536 places before their own), while names no face uses
// cost nothing.
TEST(GEOM_OBJ_Read, FacesPastTheMaterialsAnElementCanNameFailTheRead) {
  const struct {
    long names;      // distinct "usemtl" names, each followed by a face
    bool lastBare;   // the last name has no face
    bool reads;
  } cases[] = {
      {65536, false, true},
      {65537, false, false},
      {65537, true, true},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.names) + (c.lastBare ? " names, the last bare" : " names"));
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (long i = 0; i < c.names; ++i) {
      text += "usemtl m" + std::to_string(i) + "\n";
      if (!(c.lastBare && i == c.names - 1)) text += i % 2 ? "f 1 2 3\n" : "f 3 2 1\n";
    }
    const std::string path = dir.File("materials.obj");
    ASSERT_TRUE(bfiletest::WriteBytes(path, text));
    GeomPtr opened = ReadOpened(path);
    GeomPtr byPath(GEOM_ReadWavefront(path.c_str(), nullptr));
    if (!c.reads) {
      EXPECT_FALSE(opened);
      EXPECT_FALSE(byPath);
      continue;
    }
    ASSERT_TRUE(opened);
    ASSERT_TRUE(byPath);
    EXPECT_EQ(opened->NumMaterials(), c.names);
    const long faces = c.lastBare ? c.names - 1 : c.names;
    ASSERT_EQ(byPath->NumMaterials(), faces);
    ASSERT_EQ(byPath->numbElems, faces);
    for (long e = 0; e < faces; e += faces - 1) {
      EXPECT_EQ(byPath->ElemAt(e)->material, e);
      EXPECT_EQ(std::string(MaterialName(byPath.get(), e)), "m" + std::to_string(e));
    }
  }
}

TEST(GEOM_OBJ_Read, ContinuationAtAPieceBoundaryJoinsTheLines) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // The backslash falls on the last byte the line reader hands over at once.
  for (size_t at : {4093, 4094, 4095, 4096}) {
    SCOPED_TRACE(at);
    std::string f = "f 1 2";
    f += std::string(at - f.size(), ' ') + "\\\n 3\n";
    bfiletest::WriteBytes(dir.File("c.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + f);
    GeomPtr g = ReadOpened(dir.File("c.obj"));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->numbElems, 1);
    EXPECT_EQ(Corners(g.get(), 0), (std::vector<long>{0, 1, 2}));
  }
}

TEST(GEOM_OBJ_Read, ManyGroupsWidenTheElements) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng";
  for (int i = 0; i < 40; ++i) text += " n" + std::to_string(i);
  text += "\nf 1 2 3\ng n39\nf 3 2 1\n";
  bfiletest::WriteBytes(dir.File("groups.obj"), text);
  GeomPtr g = ReadOpened(dir.File("groups.obj"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->numbGroups, 64);
  EXPECT_TRUE(InGroup(g.get(), 0, "n0"));
  EXPECT_TRUE(InGroup(g.get(), 0, "n39"));
  EXPECT_FALSE(InGroup(g.get(), 1, "n0"));
  EXPECT_TRUE(InGroup(g.get(), 1, "n39"));
}

// Adds up the bytes the counted-block allocator is asked for.
struct RequestedBytes {
  static size_t total;
  static void* Malloc(size_t n) {
    total += n;
    return std::malloc(n);
  }
  static void* Calloc(size_t n, size_t s) {
    total += n * s;
    return std::calloc(n, s);
  }
  static void* Realloc(void* p, size_t n) {
    total += n;
    return std::realloc(p, n);
  }
  static void Free(void* p) { std::free(p); }
};
size_t RequestedBytes::total = 0;

// Each element holds a bit for every group slot, so a file of many groups
// makes wide elements; but the element array is laid out once at its final
// width, not again for every 32 names (which asked for room, and took time,
// in the square of the names).
TEST(GEOM_OBJ_Read, ManyGroupsLayTheElementsOutOnce) {
  const int kGroups = 2000;
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < kGroups; ++i) text += "g n" + std::to_string(i) + (i % 3 ? "" : " shared") + "\nf 1 2 3\n";
  text += "g n1 n1\nf 3 2 1\n";  // names already read take no new slot
  bfiletest::WriteBytes(dir.File("groups.obj"), text);

  MEM_MallocFuncs saved;
  const MEM_MallocFuncs counting = {RequestedBytes::Free, RequestedBytes::Malloc, RequestedBytes::Calloc,
                                    RequestedBytes::Realloc};
  RequestedBytes::total = 0;
  ASSERT_EQ(0, MEM_SetMallocFuncs(&counting, &saved));
  GeomPtr g = ReadOpened(dir.File("groups.obj"));
  MEM_SetMallocFuncs(&saved, nullptr);
  ASSERT_TRUE(g);

  // Slots as widening by 32 at each full capacity gives them.
  EXPECT_EQ(g->numbGroups, 2016);
  ASSERT_EQ(g->numbElems, kGroups + 1);
  // The element array is some 1 MB; laid out anew every 32 names it
  // asked for some 37 MB.
  const size_t elements = static_cast<size_t>(g->numbElems) * static_cast<size_t>(g->ElemRecordSize());
  EXPECT_LT(RequestedBytes::total, 3 * elements);
  for (int i : {0, 1, 31, 32, 1999}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(InGroup(g.get(), i, ("n" + std::to_string(i)).c_str()));
    EXPECT_EQ(g->FindGroupByName(("n" + std::to_string(i)).c_str()), i == 0 ? 0 : i + 1);  // "shared" is slot 1
    EXPECT_EQ(InGroup(g.get(), i, "shared"), i % 3 == 0);
    EXPECT_FALSE(InGroup(g.get(), i, ("n" + std::to_string(i + 1)).c_str()));
  }
  EXPECT_TRUE(InGroup(g.get(), kGroups, "n1"));
  EXPECT_FALSE(InGroup(g.get(), kGroups, "n0"));
  EXPECT_FALSE(InGroup(g.get(), kGroups, "shared"));
}

// ---- progress ----------------------------------------------------------------------

std::vector<float> gFractions;
int gCancelOn = 0;
int RecordProgress(float f) {
  gFractions.push_back(f);
  return static_cast<int>(gFractions.size()) == gCancelOn ? 1 : 0;
}

TEST(GEOM_OBJ_Read, ProgressStaysBetweenZeroAndOneForPlainAndGzipFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::string text;
  for (int i = 0; i < 300; ++i) text += "v " + std::to_string(i) + " 1 2\n";
  for (int i = 1; i < 300; i += 3) text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
  bfiletest::WriteBytes(dir.File("p.obj"), text);
  ASSERT_TRUE(bfiletest::WriteGzip(dir.File("p.obz"), {text}));

  for (const char* name : {"p.obj", "p.obz"}) {
    SCOPED_TRACE(name);
    gFractions.clear();
    gCancelOn = 0;
    GeomPtr g = ReadOpened(dir.File(name), RecordProgress);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numbElems, 100);
    ASSERT_GE(gFractions.size(), 5u);
    EXPECT_LE(gFractions.size(), 10u);
    float last = 0;
    for (float f : gFractions) {
      EXPECT_GT(f, last + 0.1f);
      EXPECT_LE(f, 1.0f);
      last = f;
    }
  }

  gFractions.clear();
  gCancelOn = 1;
  EXPECT_FALSE(ReadOpened(dir.File("p.obz"), RecordProgress));
  EXPECT_EQ(gFractions.size(), 1u);
}

// A compressed OBJ file whose data is cut short or damaged gives no mesh,
// as an unreadable file does, while a whole one beside it reads in full.
// Cut short, the faces before the cut read as the whole mesh: the object
// showed with part of its faces missing and nothing told.
TEST(GEOM_OBJ_Read, CompressedFileCutShortOrDamagedGivesNoMesh) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // A mesh of n triangles over 3n vertices: text enough for several of the
  // reader's blocks, so that a cut in the middle leaves faces before it.
  const auto meshText = [](int n) {
    std::string text;
    for (int i = 0; i < 3 * n; ++i) text += "v " + std::to_string(i) + ".25 " + std::to_string(i % 7) + " 1\n";
    for (int i = 1; i < 3 * n; i += 3)
      text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    return text;
  };
  const std::string crate = dir.File("crate.obz");
  ASSERT_TRUE(bfiletest::WriteGzip(crate, {meshText(2000)}));
  const std::string ballText = meshText(3000);
  ASSERT_TRUE(bfiletest::WriteGzip(dir.File("whole-ball.obz"), {ballText}));
  const std::string raw = bfiletest::ReadBytes(dir.File("whole-ball.obz"));
  for (const auto& c : testsupport::GzipFormsOf(raw, ballText)) {
    SCOPED_TRACE(c.what);
    const std::string ball = dir.File("ball.obz");
    bfiletest::WriteBytes(ball, c.bytes);
    GeomPtr opened = ReadOpened(ball);
    GeomPtr byPath(GEOM_ReadWavefront(ball.c_str(), nullptr));
    EXPECT_EQ(static_cast<bool>(opened), !c.damaged);
    EXPECT_EQ(static_cast<bool>(byPath), !c.damaged);
    if (opened) {
      EXPECT_EQ(opened->numbElems, 3000);
    }
    if (byPath) {
      EXPECT_EQ(byPath->numbElems, 3000);
    }
    GeomPtr other(GEOM_ReadWavefront(crate.c_str(), nullptr));
    ASSERT_TRUE(other) << "the whole file beside it";
    EXPECT_EQ(other->numbElems, 2000);
  }
}

// ---- locale ------------------------------------------------------------------------

TEST(GEOM_OBJ_Locale, NumbersUseTheDecimalPointUnderACommaLocale) {
  locale_t comma = bfiletest::LoadCommaLocale();
  if (!comma) GTEST_SKIP() << "no decimal-comma locale available";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  bfiletest::WriteBytes(dir.File("l.obj"), "v 1.5 2.25 -3.125\nv 0 0 0\nv 1 1 1\nvt 0.5 0.75\nf 1/1 2/1 3/1\n");
  locale_t previous = uselocale(comma);
  GeomPtr g = ReadOpened(dir.File("l.obj"));
  const bool wrote = g && GEOM_WriteWavefrontObjFile((dir.File("w.obj")).c_str(), g.get());
  uselocale(previous);
  freelocale(comma);
  ASSERT_TRUE(g);
  ExpectVertex(g->verts[0], 1.5f, 2.25f, -3.125f);
  EXPECT_FLOAT_EQ(g->texture->tverts[0].v, 0.75f);
  ASSERT_TRUE(wrote);
  const std::string text = bfiletest::ReadBytes(dir.File("w.obj"));
  EXPECT_NE(text.find("v 1.500000 2.250000 -3.125000\n"), std::string::npos);
  EXPECT_NE(text.find("vt 0.500000 0.750000\n"), std::string::npos);
}

// ---- writing -----------------------------------------------------------------------

void AddElem(GEOM* g, std::vector<long> corners, std::vector<long> tex, char type, unsigned long groups,
             short material, std::vector<long> normals, unsigned long smooth) {
  GEOM_AddElemAsSets(g, corners.data(), static_cast<long>(corners.size()), tex.data(), static_cast<long>(tex.size()),
                     type, &groups, material, normals.empty() ? nullptr : normals.data(), smooth);
}

TEST(GEOM_OBJ_Write, TextLayoutStateLinesAndDeletedElements) {
  GEOM* g = GEOM_Alloc();
  const VERTEX v[3] = {{0, 0, 0}, {1.5f, 0, 0}, {0, -2.25f, 0}};
  geomtest::AddVerts(g, v, 3);
  g->AddMaterialName("m");
  g->AddMaterialName("n");
  long word = 0;
  BString cleaned;
  const unsigned long a = static_cast<unsigned long>(g->AddGroupName("a", &word, cleaned)) & 0xffffffffu;
  AddElem(g, {0, 1, 2}, {}, GEOM_ELEM_POLY, 0, 0, {}, 0);
  AddElem(g, {0, 2, 1}, {}, GEOM_ELEM_POLY_O, 0, 1, {}, 5);
  GEOM_ElemDelete(g, 1);
  AddElem(g, {2, 1}, {}, GEOM_ELEM_LINE, a, 1, {}, 5);
  AddElem(g, {0}, {}, GEOM_ELEM_POINTS, 0, 1, {}, 0);
  AddElem(g, {1, 0, 2}, {}, GEOM_ELEM_POLY_O, 0, 1, {}, 0);

  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(GEOM_WriteWavefrontObjFile((dir.File("t.obj")).c_str(), g));
  const std::string expected =
      "#\t\tnumbVerts    3\n"
      "#\t\tnumbTVerts    0\n"
      "#\t\tnumbTSets     0\n"
      "#\t\tnumbElems   5\n"
      "#\t\tnumbSets    12\n"
      "v 0.000000 0.000000 0.000000\n"
      "v 1.500000 0.000000 0.000000\n"
      "v 0.000000 -2.250000 0.000000\n"
      "usemtl m\n"
      "f 1 2 3\n"
      "usemtl n\n"
      "s 5\n"
      "g a\n"
      "l 3 2\n"
      "s 0\n"
      "g\n"
      "p 1\n"
      "f 2 1 3\n";
  EXPECT_EQ(bfiletest::ReadBytes(dir.File("t.obj")), expected);
  GEOM_Free(g);
  EXPECT_FALSE(GEOM_WriteWavefrontObjFile((dir.File("null.obj")).c_str(), nullptr));
}

// A material name is the rest of its "usemtl" line, as the writer puts it
// there: two names that share their first word stay two materials, written
// and read again.
TEST(GEOM_OBJ_Write, MaterialNamesWithBlanksReadBackWhole) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream(dir.File("in.obj"), std::ios::binary)
        << "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red Paint \t\r\nf 1 2 3\nusemtl   Red Trim\nf 1 3 2\n"
           "usemtl Blue\nf 2 1 3\n";
  }
  for (const char* name : {"in.obj", "out.obj"}) {
    SCOPED_TRACE(name);
    GeomPtr g = ReadOpened(dir.File(name));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->numbElems, 3);
    EXPECT_STREQ(MaterialName(g.get(), 0), "Red Paint");
    EXPECT_STREQ(MaterialName(g.get(), 1), "Red Trim");
    EXPECT_STREQ(MaterialName(g.get(), 2), "Blue");
    if (strcmp(name, "in.obj") == 0) {
      ASSERT_TRUE(GEOM_WriteWavefrontObjFile(dir.File("out.obj").c_str(), g.get()));
    }
  }
}

// A backslash at the end of a line joins the next line onto it when read, so
// a material or a last group name that ends in one must not end its line:
// the face after it would be read as part of the name and lost.
TEST(GEOM_OBJ_Write, NamesEndingInABackslashKeepTheFacesAfterThem) {
  GeomPtr g(GEOM_Alloc());
  const VERTEX v[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  geomtest::AddVerts(g.get(), v, 4);
  geomtest::AddElem(g.get(), {0, 1, 2});
  geomtest::AddElem(g.get(), {0, 2, 3});
  geomtest::AddElem(g.get(), {1, 2, 3});
  g->AddMaterialName("metal\\");
  g->AddMaterialName("cloth");
  g->ElemAt(1)->material = 1;
  GEOM_GroupAddElem(g.get(), "arm\\", 0, nullptr);
  GEOM_GroupAddElem(g.get(), "arm\\", 2, nullptr);
  GEOM_GroupAddElem(g.get(), "leg", 1, nullptr);
  GEOM_GroupAddElem(g.get(), "leg", 2, nullptr);
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const std::string path = dir.File(compressed ? "out.obz" : "out.obj");
    const bool saved = BFile::msUseCompression;
    BFile::msUseCompression = compressed;
    ASSERT_TRUE(GEOM_WriteWavefrontObjFile(path.c_str(), g.get()));
    GeomPtr r(GEOM_ReadWavefront(path.c_str(), nullptr));
    BFile::msUseCompression = saved;
    ASSERT_TRUE(r);
    ASSERT_EQ(r->numbElems, 3);
    const struct {
      std::vector<long> corners;
      const char* material;
      bool arm, leg;
    } expected[] = {{{0, 1, 2}, "metal\\", true, false},
                    {{0, 2, 3}, "cloth", false, true},
                    {{1, 2, 3}, "metal\\", true, true}};
    for (long i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Corners(r.get(), i), expected[i].corners);
      EXPECT_STREQ(MaterialName(r.get(), i), expected[i].material);
      EXPECT_EQ(InGroup(r.get(), i, "arm\\"), expected[i].arm);
      EXPECT_EQ(InGroup(r.get(), i, "leg"), expected[i].leg);
    }
    EXPECT_EQ(r->NumMaterials(), 2);
  }
}

TEST(GEOM_OBJ_Write, CornerFormsFollowTexturesAndNormals) {
  struct Case {
    bool texture;
    int extraNormals;
    const char* line;
  };
  const Case cases[] = {
      {false, 0, "f 1 2 3\n"},
      {false, 1, "f 1//2 2//1 3//2\n"},
      {true, 0, "f 1/3 2/2 3/1\n"},
      {true, 2, "f 1/3/2 2/2/1 3/1/2\n"},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    GEOM* g = GEOM_Alloc();
    const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    geomtest::AddVerts(g, v, 3);
    g->numbVNormals += c.extraNormals;
    g->AllocMembers(true);
    if (c.texture) {
      GEOM_TEXTURE* t = g->TexAlloc();
      t->numbTVerts = 3;
      g->AllocMembers(true);
    }
    AddElem(g, {0, 1, 2}, {2, 1, 0}, GEOM_ELEM_POLY, 0, 0, {1, 0, 1}, 0);
    ASSERT_TRUE(GEOM_WriteWavefrontObjFile((dir.File("c.obj")).c_str(), g));
    const std::string text = bfiletest::ReadBytes(dir.File("c.obj"));
    EXPECT_EQ(text.substr(text.rfind("\nf ") + 1), c.line);
    EXPECT_EQ(text.find("vn ") != std::string::npos, c.extraNormals >= 1);
    GEOM_Free(g);
  }
}

// A mesh with every kind of data the format carries.
GEOM* BuildRichMesh() {
  GEOM* g = GEOM_Alloc();
  const VERTEX v[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.25f}, {0, 1, -0.5f}, {0.5f, 2, 0}};
  geomtest::AddVerts(g, v, 5);
  g->numbVNormals = 3;
  g->AllocMembers(true);
  g->vnormals[1] = VERTEX{0, 0, 1};
  g->vnormals[2] = VERTEX{1, 0, 0};
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = 5;
  g->AllocMembers(true);
  for (int i = 0; i < 5; ++i) t->tverts[i] = T_VERTEX{0.125f * i, 1 - 0.25f * i};
  g->AddMaterialName("red");
  g->AddMaterialName("blue");
  long word = 0;
  BString cleaned;
  const unsigned long left = static_cast<unsigned long>(g->AddGroupName("left", &word, cleaned)) & 0xffffffffu;
  const unsigned long right = static_cast<unsigned long>(g->AddGroupName("right", &word, cleaned)) & 0xffffffffu;
  AddElem(g, {0, 1, 2, 3}, {0, 1, 2, 3}, GEOM_ELEM_POLY, left, 0, {1, 1, 1, 1}, 1);
  AddElem(g, {1, 4, 2}, {1, 4, 2}, GEOM_ELEM_POLY, left | right, 1, {2, 2, 0}, 0);
  AddElem(g, {0, 4}, {0, 4}, GEOM_ELEM_LINE, 0, 1, {0, 0}, 3);
  AddElem(g, {3}, {3}, GEOM_ELEM_POINTS, right, 0, {1}, 3);
  return g;
}

class GEOM_OBJ_RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(GEOM_OBJ_RoundTrip, WrittenMeshReadsBackTheSame) {
  const bool compress = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string path = dir.File((compress ? "r.obz" : "r.obj"));
  GeomPtr a(BuildRichMesh());
  BFile::SetCompressOutputFiles(compress);
  const bool wrote = GEOM_WriteWavefrontObjFile(path.c_str(), a.get());
  BFile::SetCompressOutputFiles(false);
  ASSERT_TRUE(wrote);
  const std::string bytes = bfiletest::ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b, compress);

  GeomPtr b(GEOM_ReadWavefront(path.c_str(), nullptr));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->numbVerts, a->numbVerts);
  for (long i = 0; i < a->numbVerts; ++i) ExpectVertex(b->verts[i], a->verts[i].x, a->verts[i].y, a->verts[i].z);
  ASSERT_EQ(b->numbElems, a->numbElems);
  ASSERT_NE(b->texture, nullptr);
  for (long i = 0; i < a->numbElems; ++i) {
    SCOPED_TRACE(i);
    const ELEMENT* ea = a->ElemAt(i);
    const ELEMENT* eb = b->ElemAt(i);
    EXPECT_EQ(eb->type, ea->type);
    EXPECT_EQ(Corners(b.get(), i), Corners(a.get(), i));
    EXPECT_EQ(eb->smooth, ea->smooth);
    EXPECT_STREQ(MaterialName(b.get(), i), MaterialName(a.get(), i));
    for (const char* group : {"left", "right"}) EXPECT_EQ(InGroup(b.get(), i, group), InGroup(a.get(), i, group));
    // Normals and texture coordinates compare by value: the reread mesh
    // keeps its own default normal in front of the written ones.
    const std::vector<long> na = NormalIndexes(a.get(), i), nb = NormalIndexes(b.get(), i);
    const std::vector<long> ta = TexIndexes(a.get(), i), tb = TexIndexes(b.get(), i);
    ASSERT_EQ(tb.size(), ta.size());
    for (size_t k = 0; k < na.size(); ++k) {
      const VERTEX& x = a->vnormals[na[k]];
      ExpectVertex(b->vnormals[nb[k]], x.x, x.y, x.z);
      EXPECT_FLOAT_EQ(b->texture->tverts[tb[k]].u, a->texture->tverts[ta[k]].u);
      EXPECT_FLOAT_EQ(b->texture->tverts[tb[k]].v, a->texture->tverts[ta[k]].v);
    }
  }
  ExpectIndexesInRange(b.get());

  // Writing the reread mesh gives the same text again, apart from the extra normal.
  const std::string again = dir.File("again.obj");
  ASSERT_TRUE(GEOM_WriteWavefrontObjFile(again.c_str(), b.get()));
  GeomPtr c(GEOM_ReadWavefront(again.c_str(), nullptr));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->numbElems, a->numbElems);
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, GEOM_OBJ_RoundTrip, ::testing::Values(false, true));

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(GEOM_OBJ_Write, FailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  GeomPtr g(GEOM_Alloc());
  for (int i = 0; i < 2000; ++i) {
    VERTEX v = {float(i), 1, 2};
    geomtest::AddVerts(g.get(), &v, 1);
  }
  const std::string target = dir.File("keep.obj");
  bfiletest::WriteBytes(target, "old contents\n");

  // A file size limit makes the writes fail part-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool plain = GEOM_WriteWavefrontObjFile(target.c_str(), g.get());
  BFile::SetCompressOutputFiles(true);
  const bool gz = GEOM_WriteWavefrontObjFile(target.c_str(), g.get());
  BFile::SetCompressOutputFiles(false);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(plain);
  EXPECT_FALSE(gz);
  EXPECT_EQ(bfiletest::ReadBytes(target), "old contents\n");
  EXPECT_EQ(FolderEntries(dir.File("")), std::vector<std::string>{"keep.obj"});

  // A folder in the way cannot be replaced.
  std::filesystem::create_directory(dir.File("folder.obj"));
  EXPECT_FALSE(GEOM_WriteWavefrontObjFile((dir.File("folder.obj")).c_str(), g.get()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.obj")));
  EXPECT_EQ(FolderEntries(dir.File("")).size(), 2u);

  // And a good write replaces the old text whole.
  ASSERT_TRUE(GEOM_WriteWavefrontObjFile(target.c_str(), g.get()));
  GeomPtr back(GEOM_ReadWavefront(target.c_str(), nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->numbVerts, 2000);
}

TEST(GEOM_OBJ_Twins, WritingDeletesTheOtherVersionAndReadingFindsIt) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  GeomPtr g(BuildRichMesh());
  bfiletest::WriteBytes(dir.File("m.obz"), "stale");
  ASSERT_TRUE(GEOM_WriteWavefrontObjFile((dir.File("m.obj")).c_str(), g.get()));
  EXPECT_FALSE(std::filesystem::exists(dir.File("m.obz")));

  // Asked for by its other name, the file is still found.
  GeomPtr b(GEOM_ReadWavefront((dir.File("m.obz")).c_str(), nullptr));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->numbElems, g->numbElems);
}

}  // namespace
