#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MEFTFace.h"
#include "MEGeom.h"
#include "MEGlyphOutline.h"
#include "MEM.h"

namespace {

const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu";
const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The face list, search folders and FreeType are class-wide: every test
// starts and ends without them.
class TextMeshes : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    MEGeom::TearDownFreeType();
    MEFTFace::smFaces.Resize(0, false);
    MEFTFace::smFontSearchPaths.Resize(0, false);
  }
  MEFTFace* DejaVu() {
    if (access(kFontFile, R_OK) != 0) {
      ADD_FAILURE() << kFontFile << " is missing (package fonts-dejavu-core)";
      return nullptr;
    }
    MEFTFace::AddFontSearchPath(BPath(kFontFolder, BPath::kPosixPath));
    MEGeom::SetupFreeType();
    MEFTFace* face = MEFTFace::GetFaceByName("DejaVuSans");
    EXPECT_NE(face, nullptr);
    return face;
  }
};

struct Box {
  float minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ;
};

Box Bounds(MEGeom& g) {
  Box b{};
  g.GetBounds(&b.minX, &b.minY, &b.minZ, &b.maxX, &b.maxY, &b.maxZ, &b.cX, &b.cY, &b.cZ);
  return b;
}

double TriangleZ(GEOM* m, long e) {
  const ELEMENT* el = m->ElemAt(e);
  const VERTEX& a = m->verts[m->sets[el->start]];
  const VERTEX& b = m->verts[m->sets[el->start + 1]];
  const VERTEX& c = m->verts[m->sets[el->start + 2]];
  return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Winding number of p about the contours (non-zero: inside the glyph).
int Winding(const std::vector<std::vector<MEGlyphOutline::Point>>& contours, double x, double y) {
  int w = 0;
  for (const auto& c : contours) {
    if (c.size() < 3) continue;
    for (size_t i = 0; i < c.size(); ++i) {
      const auto& a = c[i];
      const auto& b = c[(i + 1) % c.size()];
      const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
      if (a.y <= y && b.y > y && side > 0) ++w;
      if (a.y > y && b.y <= y && side < 0) --w;
    }
  }
  return w;
}

double SignedArea(const std::vector<MEGlyphOutline::Point>& c) {
  double a = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const auto& p = c[i];
    const auto& q = c[(i + 1) % c.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

TEST_F(TextMeshes, FacesAreListedFromTheSearchFoldersByExtension) {
  EXPECT_EQ(MEFTFace::GetFaceByName("A"), nullptr);  // nothing listed yet

  char folder[] = "/tmp/dravo-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const char* name : {"A.TTF", "b.otf", "c.pfb"}) {
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  EXPECT_TRUE(MEFTFace::AddFontSearchPath(BPath(folder, BPath::kPosixPath)));
  MEFTFace::SetupFaces();
  std::set<std::string> names;
  for (long i = 0; i < MEFTFace::smFaces.GetCount(); ++i) names.insert(MEFTFace::smFaces[i]->Name().c_str());
  EXPECT_EQ(names, (std::set<std::string>{"A", "b"}));
  EXPECT_NE(MEFTFace::GetFaceByName("A"), nullptr);
  EXPECT_EQ(MEFTFace::GetFaceByName("a"), nullptr);  // names compare exactly

  // An empty file is no font: FreeType refuses it and nothing is built.
  MEGeom::SetupFreeType();
  MEGeom geom;
  geom.BuildStrGlyphs("A", MEFTFace::GetFaceByName("A"), 0.5f, "Text", false, false);
  EXPECT_EQ(geom.mGeom, nullptr);

  // A face whose file went away is remembered as missing.
  MEFTFace* b = MEFTFace::GetFaceByName("b");
  ASSERT_NE(b, nullptr);
  unlink((std::string(folder) + "/b.otf").c_str());
  EXPECT_EQ(b->GetFTFace(), nullptr);
  EXPECT_EQ(b->fOpenState, 0);

  // Tearing down nulls the entries and keeps the count.
  const long count = MEFTFace::smFaces.GetCount();
  MEGeom::TearDownFreeType();
  EXPECT_EQ(MEFTFace::smFaces.GetCount(), count);
  EXPECT_EQ(MEFTFace::smFaces[0], nullptr);
  EXPECT_EQ(MEGeom::smFTLibrary, nullptr);
  unlink((std::string(folder) + "/A.TTF").c_str());
  unlink((std::string(folder) + "/c.pfb").c_str());
  rmdir(folder);
}

TEST_F(TextMeshes, ANullFaceBuildsNothing) {
  MEGeom geom;
  geom.BuildStrGlyphs("A", nullptr, 0.5f, "Text", true, true);
  geom.BuildCharGlyph('A', nullptr, 0.5f, nullptr, "Text");
  EXPECT_EQ(geom.mGeom, nullptr);
}

// Every glyph's triangles cover its flattened outline exactly: the same
// area, no triangle outside the fill (holes included), all facing +z, and
// n + 2h - 2 triangles for a filled contour of n points with h holes.
TEST_F(TextMeshes, GlyphTrianglesCoverTheOutline) {
  MEFTFace* face = DejaVu();
  ASSERT_NE(face, nullptr);
  FT_Face ft = face->GetFTFace();
  ASSERT_NE(ft, nullptr);
  struct Case {
    unsigned int code;
    int filled, holes;
  };
  const Case cases[] = {{'O', 1, 1}, {'B', 1, 2}, {'i', 2, 0}, {'8', 1, 2}, {'%', 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.code)));
    ASSERT_EQ(FT_Load_Char(ft, c.code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
    MEGlyphOutline outline;
    ASSERT_TRUE(outline.Build(&ft->glyph->outline, ft->units_per_EM / 400.0));

    double total = 0;
    for (const auto& k : outline.contours) total += SignedArea(k);
    int filled = 0, holes = 0;
    long expected = 0;
    for (const auto& k : outline.contours) {
      const bool isFilled = (SignedArea(k) > 0) == (total > 0);
      filled += isFilled;
      holes += !isFilled;
      expected += isFilled ? long(k.size()) - 2 : long(k.size()) + 2;
    }
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(holes, c.holes);
    EXPECT_EQ(long(outline.triangles.size()), expected);

    double covered = 0;
    for (const auto& t : outline.triangles) {
      const auto& a = outline.points[t.v[0]];
      const auto& b = outline.points[t.v[1]];
      const auto& d = outline.points[t.v[2]];
      const double z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
      EXPECT_GE(z, 0.0);
      covered += z / 2;
      EXPECT_NE(Winding(outline.contours, (a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3), 0);
    }
    EXPECT_NEAR(covered, std::fabs(total), 1e-6 * std::fabs(total));

    // The mesh of the same glyph: one vertex per point, scaled by size / 4608.
    MEGeom geom;
    geom.BuildCharGlyph(c.code, face, 0.5f, nullptr, "Text");
    ASSERT_NE(geom.mGeom, nullptr);
    EXPECT_EQ(geom.mGeom->numbElems, long(outline.triangles.size()));
    ASSERT_EQ(geom.mGeom->numbVerts, long(outline.points.size()));
    for (long v = 0; v < geom.mGeom->numbVerts; ++v) {
      EXPECT_NEAR(geom.mGeom->verts[v].x, outline.points[v].x * 0.5 / 4608, 1e-6);
      EXPECT_EQ(geom.mGeom->verts[v].z, 0.0f);
    }
    for (long e = 0; e < geom.mGeom->numbElems; ++e) {
      EXPECT_EQ(geom.mGeom->ElemAt(e)->type, GEOM_ELEM_POLY);
      EXPECT_EQ(geom.mGeom->ElemAt(e)->material, 0);
      EXPECT_GT(geom.PolyNormal(int(e))->z, 0.0f);
    }
    ASSERT_EQ(geom.NumGeomMaterials(), 1);
    EXPECT_STREQ(geom.MaterialName(0), "Text");
  }
}

TEST_F(TextMeshes, FontUnitsScaleBySizeOver4608) {
  MEFTFace* face = DejaVu();
  ASSERT_NE(face, nullptr);
  FT_Face ft = face->GetFTFace();
  ASSERT_EQ(ft->units_per_EM, 2048);
  ASSERT_EQ(FT_Load_Char(ft, 'l', FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
  FT_BBox box;
  FT_Outline_Get_CBox(&ft->glyph->outline, &box);  // 'l' is straight lines: its box is its points'
  MEGeom geom;
  geom.BuildCharGlyph('l', face, 0.5f, nullptr, "Text");
  const Box b = Bounds(geom);
  EXPECT_NEAR(b.maxY, box.yMax * 0.5 / 4608, 1e-6);
  EXPECT_NEAR(b.minX, box.xMin * 0.5 / 4608, 1e-6);
  EXPECT_NEAR(2048 * 0.5 / 4608, 0.2222, 1e-4);
}

TEST_F(TextMeshes, StringLayout) {
  MEFTFace* face = DejaVu();
  ASSERT_NE(face, nullptr);
  FT_Face ft = face->GetFTFace();
  const double unit = 0.5 / 4608;
  auto build = [&](const char* text) {
    MEGeom geom;
    geom.BuildStrGlyphs(text, face, 0.5f, "Text", false, false);
    EXPECT_NE(geom.mGeom, nullptr);
    Box b = Bounds(geom);
    return std::make_pair(geom.mGeom ? geom.mGeom->numbElems : -1, b);
  };
  auto advance = [&](unsigned int code) {
    FT_Load_Char(ft, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP);
    return double(ft->glyph->advance.x);
  };

  // An empty string leaves an empty mesh; a space adds no triangles.
  EXPECT_EQ(build("").first, 0);
  EXPECT_EQ(build(" ").first, 0);
  const auto b = build("B");
  const auto spaced = build(" B");
  EXPECT_EQ(spaced.first, b.first);
  EXPECT_NEAR(spaced.second.minX - b.second.minX, advance(' ') * unit, 1e-5);

  // Line breaks: B one or two line heights below, back at the line start.
  struct Break {
    const char* text;
    int lines;
  };
  const Break breaks[] = {{"A\r\nB", 1}, {"A\nB", 1}, {"A\rB", 1}, {"A\r\rB", 2}, {"A\n\r\nB", 2}};
  const auto a = build("A");
  for (const Break& k : breaks) {
    SCOPED_TRACE(k.text);
    const auto r = build(k.text);
    EXPECT_EQ(r.first, a.first + b.first);
    EXPECT_NEAR(r.second.minY, b.second.minY - k.lines * ft->height * unit, 1e-5);
    EXPECT_NEAR(r.second.minX, std::min(a.second.minX, b.second.minX), 1e-5);
  }

  // Kerning moves the second glyph by the pair's kerning in font units.
  if (FT_HAS_KERNING(ft)) {
    FT_Vector kern{0, 0};
    FT_Get_Kerning(ft, FT_Get_Char_Index(ft, 'A'), FT_Get_Char_Index(ft, 'V'), FT_KERNING_UNSCALED, &kern);
    const auto v = build("V");
    const auto av = build("AV");
    EXPECT_NEAR(av.second.maxX, v.second.maxX + (advance('A') + kern.x) * unit, 1e-5);
  }

  // Invalid UTF-8 leaves the mesh cleared.
  MEGeom geom;
  geom.BuildStrGlyphs("AB", face, 0.5f, "Text", false, false);
  ASSERT_GT(geom.mGeom->numbElems, 0);
  geom.BuildStrGlyphs("A\xC3(B", face, 0.5f, "Text", false, false);
  EXPECT_EQ(geom.mGeom->numbElems, 0);
  EXPECT_EQ(geom.mGeom->numbVerts, 0);

  // Non-ASCII text goes through its code points.
  EXPECT_GT(build("\xC3\xA9").first, 0);  // e with acute accent
}

TEST_F(TextMeshes, AlignLeftAndTwoSided) {
  MEFTFace* face = DejaVu();
  ASSERT_NE(face, nullptr);
  MEGeom one;
  one.BuildStrGlyphs("Ab", face, 0.5f, "Text", false, false);
  const Box oneBox = Bounds(one);
  ASSERT_GT(oneBox.minX, 0.0f);  // the left side bearing of A

  MEGeom left;
  left.BuildStrGlyphs("Ab", face, 0.5f, "Text", false, true);
  EXPECT_EQ(Bounds(left).minX, 0.0f);

  MEGeom two;
  two.BuildStrGlyphs("Ab", face, 0.5f, "Text", true, false);
  GEOM* m = two.mGeom;
  ASSERT_NE(m, nullptr);
  const long n = one.mGeom->numbElems;
  ASSERT_EQ(m->numbElems, 2 * n);
  long front = 0, back = 0;
  for (long e = 0; e < m->numbElems; ++e) {
    const ELEMENT* el = m->ElemAt(e);
    const float z = m->verts[m->sets[el->start]].z;
    if (TriangleZ(m, e) > 0) {
      ++front;
      EXPECT_FLOAT_EQ(z, 0.0001f);
    } else {
      ++back;
      EXPECT_FLOAT_EQ(z, -0.0001f);
    }
  }
  EXPECT_EQ(front, n);
  EXPECT_EQ(back, n);
  // The back copy mirrors x about the centre: the bounds stay the same.
  const Box twoBox = Bounds(two);
  EXPECT_NEAR(twoBox.minX, oneBox.minX, 1e-6);
  EXPECT_NEAR(twoBox.maxX, oneBox.maxX, 1e-6);
  ASSERT_EQ(two.NumGeomMaterials(), 1);
  EXPECT_STREQ(two.MaterialName(0), "Text");

  // Both flags: the turn is about the centre measured before the shift, so
  // the back copy lies 2 * min x further along.
  MEGeom both;
  both.BuildStrGlyphs("Ab", face, 0.5f, "Text", true, true);
  const Box bothBox = Bounds(both);
  EXPECT_NEAR(bothBox.minX, 0.0f, 1e-6);
  EXPECT_NEAR(bothBox.maxX, oneBox.maxX + oneBox.minX, 1e-5);

  GEOM* stolen = two.StealGeom();
  EXPECT_EQ(stolen, m);
  EXPECT_EQ(two.mGeom, nullptr);
  GEOM_Free(stolen);
}

// An outline of straight contours (on-curve points only), in font units.
struct HandOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  FT_Outline outline{};
  explicit HandOutline(const std::vector<std::vector<FT_Vector>>& contours) {
    for (const auto& c : contours) {
      for (const FT_Vector& v : c) {
        points.push_back(v);
        tags.push_back(FT_CURVE_TAG_ON);
      }
      ends.push_back(static_cast<short>(points.size() - 1));
    }
    outline.n_contours = static_cast<short>(ends.size());
    outline.n_points = static_cast<short>(points.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
  }
};

// The triangles of outline cover the inked ground (non-zero winding) and
// nothing else: each faces +z, together they cover inkedArea, no two overlap
// and none reaches a hole or the outside, checked on a grid of sample points
// over the outline's box (off the grid of the outline's own coordinates, so
// that no sample lies on a side).
void ExpectCoverOfInkArea(const MEGlyphOutline& o, double inkedArea) {
  ASSERT_FALSE(o.triangles.empty());
  double covered = 0;
  for (const auto& t : o.triangles) {
    const auto& a = o.points[t.v[0]];
    const auto& b = o.points[t.v[1]];
    const auto& d = o.points[t.v[2]];
    const double z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
    EXPECT_GE(z, -1e-6);  // slivers along straight sides come out at rounding size
    covered += z / 2;
  }
  EXPECT_NEAR(covered, inkedArea, 1e-6 * inkedArea);

  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const auto& p : o.points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  const int kSteps = 97;
  int wrong = 0;
  for (int iy = 0; iy < kSteps; ++iy) {
    for (int ix = 0; ix < kSteps; ++ix) {
      const double x = x0 + (x1 - x0) * (ix + 0.4142) / kSteps;
      const double y = y0 + (y1 - y0) * (iy + 0.7321) / kSteps;
      int layers = 0;
      for (const auto& t : o.triangles) {
        const auto& a = o.points[t.v[0]];
        const auto& b = o.points[t.v[1]];
        const auto& d = o.points[t.v[2]];
        const double s1 = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        const double s2 = (d.x - b.x) * (y - b.y) - (d.y - b.y) * (x - b.x);
        const double s3 = (a.x - d.x) * (y - d.y) - (a.y - d.y) * (x - d.x);
        if ((s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0)) ++layers;
      }
      const int inked = Winding(o.contours, x, y) != 0 ? 1 : 0;
      if (layers != inked && ++wrong <= 3)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << layers << " triangles over ground inked " << inked;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// As above, for contours that do not overlap: the inked area is what their
// signed areas add up to. A contour repeated point for point (a component
// the font places twice) lies over itself and counts once.
void ExpectCoverOfInk(const MEGlyphOutline& o) {
  double total = 0;
  std::set<std::vector<std::pair<double, double>>> seen;
  for (const auto& k : o.contours) {
    std::vector<std::pair<double, double>> key;
    for (const auto& p : k) key.emplace_back(p.x, p.y);
    if (seen.insert(key).second) total += SignedArea(k);
  }
  ExpectCoverOfInkArea(o, std::fabs(total));
}

// A glyph of an installed face, unscaled, its outline built as text builds
// it. A face that is missing, a glyph that does not load or an outline that
// does not build is a failure (naming the package that brings the face);
// ok() says whether the outline is there to check.
class InstalledGlyph {
 public:
  InstalledGlyph(const std::string& file, unsigned int code, const char* package) {
    if (FT_Init_FreeType(&fLibrary) != 0) {
      fLibrary = nullptr;
      ADD_FAILURE() << "FreeType did not start";
      return;
    }
    const std::string path = std::string(kFontFolder) + "/" + file;
    if (FT_New_Face(fLibrary, path.c_str(), 0, &fFace) != 0) {
      fFace = nullptr;
      ADD_FAILURE() << path << " is missing (package " << package << ")";
      return;
    }
    if (FT_Load_Char(fFace, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) {
      ADD_FAILURE() << "glyph " << code << " of " << path << " did not load";
      return;
    }
    fBuilt = fOutline.Build(&fFace->glyph->outline, fFace->units_per_EM / 400.0);
    if (!fBuilt) ADD_FAILURE() << "the outline of glyph " << code << " of " << path << " was not built";
  }
  ~InstalledGlyph() {
    if (fFace) FT_Done_Face(fFace);
    if (fLibrary) FT_Done_FreeType(fLibrary);
  }
  InstalledGlyph(const InstalledGlyph&) = delete;
  InstalledGlyph& operator=(const InstalledGlyph&) = delete;

  bool ok() const { return fBuilt; }
  const MEGlyphOutline& outline() const { return fOutline; }

 private:
  FT_Library fLibrary = nullptr;
  FT_Face fFace = nullptr;
  MEGlyphOutline fOutline;
  bool fBuilt = false;
};

// Contours that touch at a corner, and holes bridged to one corner of their
// outline: the triangles stay on the ink.
TEST_F(TextMeshes, TouchingContoursAreCoveredOnlyWhereInked) {
  // A square whose hole, a diamond, touches it at the middle of each side:
  // four corner triangles meeting at points (an outlined shape).
  const HandOutline touching({{{0, 0}, {400, 0}, {800, 0}, {800, 400}, {800, 800}, {400, 800}, {0, 800}, {0, 400}},
                              {{400, 0}, {0, 400}, {400, 800}, {800, 400}}});
  // Two holes whose rightmost points both bridge to the corner (1000, 600)
  // of the outline, the lower one first.
  const HandOutline sharedBridge({{{0, 0}, {1000, 0}, {1000, 600}, {500, 1000}, {0, 1000}},
                                  {{800, 300}, {600, 200}, {600, 400}},
                                  {{800, 600}, {600, 500}, {600, 700}}});
  // A pinwheel: eight holes meeting at the middle of a square, four of
  // them with their rightmost point there.
  const HandOutline pinwheel({{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                              {{500, 500}, {855, 685}, {898, 535}},
                              {{500, 500}, {620, 881}, {757, 806}},
                              {{500, 500}, {315, 855}, {465, 898}},
                              {{500, 500}, {119, 620}, {194, 757}},
                              {{500, 500}, {145, 315}, {102, 465}},
                              {{500, 500}, {380, 119}, {243, 194}},
                              {{500, 500}, {685, 145}, {535, 102}},
                              {{500, 500}, {881, 380}, {806, 243}}});
  struct Case {
    const char* what;
    const FT_Outline* outline;
  };
  const Case cases[] = {{"touching at corners", &touching.outline},
                        {"bridged to one corner", &sharedBridge.outline},
                        {"holes meeting at one point", &pinwheel.outline}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(c.outline, 1.0));
    ExpectCoverOfInk(o);
  }

  // The same in real glyphs: outlined stars whose inner star touches the
  // outer one at its points, a draughts man whose two holes bridge to one
  // corner, pinwheel stars whose holes meet in the middle, and an e with
  // two accents whose e the font places twice, hole and all.
  struct Glyph {
    const char* file;
    unsigned int code;
  };
  const Glyph glyphs[] = {{"DejaVuSansMono.ttf", 0x2729},  {"DejaVuSansMono.ttf", 0x2732},
                          {"DejaVuSans.ttf", 0x26C0},      {"DejaVuSans.ttf", 0x2620},
                          {"DejaVuSansMono.ttf", 0x2735},  {"DejaVuSansMono.ttf", 0x272F},
                          {"DejaVuSans-Bold.ttf", 0x272F}, {"DejaVuSans-Bold.ttf", 0x2735},
                          {"DejaVuSans-Bold.ttf", 0x1E15}};
  for (const Glyph& g : glyphs) {
    SCOPED_TRACE(std::string(g.file) + " " + std::to_string(g.code));
    const InstalledGlyph glyph(g.file, g.code, "fonts-dejavu-core");
    if (glyph.ok()) ExpectCoverOfInk(glyph.outline());
  }
}

// A contour the outline repeats point for point inks its ground once: a
// component placed twice over itself keeps its hole, while a hole repeated
// less often than its outline does not cancel it (the non-zero rule).
TEST_F(TextMeshes, RepeatedContoursInkTheirGroundOnce) {
  const std::vector<FT_Vector> outer{{0, 0}, {300, 0}, {300, 300}, {0, 300}};
  const std::vector<FT_Vector> hole{{100, 100}, {100, 200}, {200, 200}, {200, 100}};
  const std::vector<FT_Vector> dot{{500, 0}, {600, 0}, {600, 100}, {500, 100}};
  // The second copy starts at another corner.
  const std::vector<FT_Vector> outerAgain{{300, 300}, {0, 300}, {0, 0}, {300, 0}};
  const HandOutline twice({outer, hole, outerAgain, hole, dot});
  const HandOutline outlineTwice({outer, outerAgain, hole, dot});
  const HandOutline dotTwice({dot, outer, hole, dot});
  struct Case {
    const char* what;
    const FT_Outline* outline;
    double inked;
  };
  const Case cases[] = {{"component placed twice", &twice.outline, 300.0 * 300 - 100.0 * 100 + 100.0 * 100},
                        {"outline twice, hole once", &outlineTwice.outline, 300.0 * 300 + 100.0 * 100},
                        {"dot twice", &dotTwice.outline, 300.0 * 300 - 100.0 * 100 + 100.0 * 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(c.outline, 1.0));
    ExpectCoverOfInkArea(o, c.inked);
  }
}

// A hole bridges to the nearest of ring points that lie in one line from
// its rightmost point: a bridge to a farther one runs through the nearer and
// along a side of another hole, and the triangulation falls back to a fan
// that covers holes and the outside. Cosines of equal angles differ in their
// last bit, so the choice must not rest on them.
TEST_F(TextMeshes, HolesBridgeToTheNearestOfPointsInLine) {
  // A square with two holes: from the rightmost point (1004, 534) of the
  // left one, the corners (1084, 614) and (1113, 643) of the right one lie
  // on one line at 45 degrees.
  const HandOutline inLine({{{6, -78}, {6, 1142}, {1227, 1142}, {1227, -78}},
                            {{853, 533}, {928, 458}, {1004, 534}, {929, 609}},
                            {{1010, 690}, {1084, 614}, {1113, 643}, {1113, 725}, {1079, 759}}});
  {
    SCOPED_TRACE("hand-made");
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(&inLine.outline, 1.0));
    ExpectCoverOfInk(o);
  }
  // The same in a real glyph: a square of crosshatch whose diamond holes
  // lie in rows and columns.
  for (const char* file : {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    SCOPED_TRACE(file);
    const InstalledGlyph glyph(file, 0x25A9, "fonts-dejavu-core");
    if (glyph.ok()) ExpectCoverOfInk(glyph.outline());
  }
}

// Contours wound against the outline's orientation that lie inside no
// filled contour are ink, not holes: the non-zero rule fills every contour
// whatever its turn, and fonts whose squares or dots alternate their winding
// (checkerboard shades) show every one of them. So is such a contour inside
// a hole, and a contour inside it of the filled turn is its hole.
TEST_F(TextMeshes, ContoursWoundTheOtherWayOutsideAnyOutlineAreInked) {
  // Two squares apart, the second wound the other way.
  const HandOutline apart({{{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {{300, 0}, {400, 0}, {400, 100}, {300, 100}}});
  // A checkerboard of four squares meeting at one corner, alternately
  // wound, and a lone square of the filled turn beside it.
  const HandOutline checker({{{0, 0}, {0, 100}, {100, 100}, {100, 0}},
                             {{100, 0}, {200, 0}, {200, 100}, {100, 100}},
                             {{0, 100}, {100, 100}, {100, 200}, {0, 200}},
                             {{100, 100}, {100, 200}, {200, 200}, {200, 100}},
                             {{500, 0}, {500, 50}, {550, 50}, {550, 0}}});
  // A filled square with a true hole, beside a square wound the other way:
  // the hole stays a hole.
  const HandOutline holed({{{0, 0}, {0, 300}, {300, 300}, {300, 0}},
                           {{100, 100}, {200, 100}, {200, 200}, {100, 200}},
                           {{500, 0}, {600, 0}, {600, 100}, {500, 100}}});
  struct Case {
    const char* what;
    const FT_Outline* outline;
    double inked;
  };
  // A ring with a letter inside its counter, the letter and its own
  // counter wound backwards: the letter is ink, its counter is not.
  const HandOutline backwards({{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                               {{100, 100}, {100, 900}, {900, 900}, {900, 100}},
                               {{300, 300}, {300, 700}, {700, 700}, {700, 300}},
                               {{400, 400}, {600, 400}, {600, 600}, {400, 600}}});
  const Case cases[] = {{"two squares apart", &apart.outline, 2 * 100.0 * 100.0},
                        {"checkerboard", &checker.outline, 4 * 100.0 * 100.0 + 50.0 * 50.0},
                        {"true hole beside", &holed.outline, 300.0 * 300.0 - 100.0 * 100.0 + 100.0 * 100.0},
                        {"backwards letter in a ring", &backwards.outline,
                         1000.0 * 1000 - 800.0 * 800 + 400.0 * 400 - 200.0 * 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(c.outline, 1.0));
    ExpectCoverOfInkArea(o, c.inked);
  }

  // The same in a real glyph: a sound recording sign whose P and its
  // counter the font winds backwards; the ink is the ring less its counter
  // and the P less its own.
  const InstalledGlyph glyph("DejaVuSansMono-BoldOblique.ttf", 0x2117, "fonts-dejavu-extra");
  if (!glyph.ok()) return;
  const MEGlyphOutline& o = glyph.outline();
  ASSERT_EQ(o.contours.size(), 4u);
  const double inked = std::fabs(SignedArea(o.contours[0])) - std::fabs(SignedArea(o.contours[1])) +
                       std::fabs(SignedArea(o.contours[2])) - std::fabs(SignedArea(o.contours[3]));
  ExpectCoverOfInkArea(o, inked);
}


// A contour that crosses itself is ink wherever it turns around a place (the
// non-zero rule), and only there: the twisted lobes of a bow tie, and the
// small loops a font's corner makes where a side runs past the next one.
// Taken for a simple ring, it was cut into triangles reaching outside the
// ink (and one turned over).
TEST_F(TextMeshes, ContoursCrossingThemselvesAreCoveredOnlyWhereInked) {
  const HandOutline bowTie({{{0, 0}, {200, 200}, {200, 0}, {0, 200}}});
  // A square whose left side runs on below the bottom and back across it.
  const HandOutline oneCorner({{{0, 400}, {0, -20}, {-20, 0}, {400, 0}, {400, 400}}});
  // Both bottom corners so, crossing at (0, 0) and (400, 0).
  const HandOutline twoCorners({{{0, 400}, {0, -20}, {-20, 0}, {420, 0}, {400, -20}, {400, 400}}});
  // The bow tie beside a square with a hole, which keep their own ink.
  const HandOutline beside({{{0, 0}, {200, 200}, {200, 0}, {0, 200}},
                            {{300, 0}, {600, 0}, {600, 300}, {300, 300}},
                            {{400, 100}, {400, 200}, {500, 200}, {500, 100}}});
  struct Case {
    const char* what;
    const FT_Outline* outline;
    double inked;
  };
  const Case cases[] = {{"bow tie", &bowTie.outline, 2 * 200.0 * 100 / 2},
                        {"one corner looped", &oneCorner.outline, 400.0 * 400 + 20.0 * 20 / 2},
                        {"two corners looped", &twoCorners.outline, 400.0 * 400 + 2 * 20.0 * 20 / 2},
                        {"bow tie beside a holed square", &beside.outline,
                         2 * 200.0 * 100 / 2 + 300.0 * 300 - 100.0 * 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(c.outline, 1.0));
    ExpectCoverOfInkArea(o, c.inked);
  }

  // The same in a real glyph, whose contour loops at a corner.
  const InstalledGlyph glyph("DejaVuSerif-BoldItalic.ttf", 0x2D02, "fonts-dejavu-extra");
  if (!glyph.ok()) return;
  const MEGlyphOutline& o = glyph.outline();
  ASSERT_EQ(o.contours.size(), 1u);
  // The loop is too small to measure by hand: the grid of samples judges
  // the cover, the area is taken from the triangles themselves.
  double covered = 0;
  for (const auto& t : o.triangles) {
    const auto& a = o.points[t.v[0]];
    const auto& b = o.points[t.v[1]];
    const auto& d = o.points[t.v[2]];
    covered += ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
  }
  ExpectCoverOfInkArea(o, covered);
}


// Components that overlap (a cedilla on its letter, a bar through a ring)
// ink their overlap once: covered twice, a letter of a partly transparent
// material showed the overlap denser, the two layers composited one over
// the other. Where a component wound the other way overlaps, the turns
// cancel and the overlap is no ink (the non-zero rule).
TEST_F(TextMeshes, OverlappingComponentsAreCoveredOnce) {
  const HandOutline squares({{{0, 0}, {200, 0}, {200, 200}, {0, 200}},
                             {{100, 100}, {300, 100}, {300, 300}, {100, 300}}});
  const HandOutline barredRing({{{0, 0}, {300, 0}, {300, 300}, {0, 300}},
                                {{100, 100}, {100, 200}, {200, 200}, {200, 100}},
                                {{-50, 140}, {350, 140}, {350, 160}, {-50, 160}}});
  const HandOutline cancelling({{{0, 0}, {200, 0}, {200, 200}, {0, 200}},
                                {{100, 100}, {100, 300}, {300, 300}, {300, 100}}});
  // Three squares over one another at a corner, and one beside them.
  const HandOutline stacked({{{0, 0}, {200, 0}, {200, 200}, {0, 200}},
                             {{100, 100}, {300, 100}, {300, 300}, {100, 300}},
                             {{150, 50}, {250, 50}, {250, 150}, {150, 150}},
                             {{500, 0}, {600, 0}, {600, 100}, {500, 100}}});
  struct Case {
    const char* what;
    const FT_Outline* outline;
    double inked;
  };
  const Case cases[] = {
      {"two squares", &squares.outline, 2 * 200.0 * 200 - 100.0 * 100},
      {"a bar through a ring", &barredRing.outline, 300.0 * 300 - 100.0 * 100 + 100.0 * 20 + 2 * 50.0 * 20},
      {"a square wound the other way", &cancelling.outline, 2 * (200.0 * 200 - 100.0 * 100)},
      {"three stacked and one beside", &stacked.outline,
       2 * 200.0 * 200 - 100.0 * 100 + (100.0 * 100 - 50.0 * 100 - 50.0 * 50) + 100.0 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGlyphOutline o;
    ASSERT_TRUE(o.Build(c.outline, 1.0));
    ExpectCoverOfInkArea(o, c.inked);
  }
}


// A fingerprint of what a text mesh hands on: its positions (the crease
// copies after the mesh vertices), faces, crease vertices with their corner
// indices, origins and texture coordinates, normals, and every edge's
// polygons, corners, flags and crease record.
struct MeshPrint {
  long verts, faces, creaseVerts, edges;
  uint64_t hash;
  bool operator==(const MeshPrint& o) const {
    return verts == o.verts && faces == o.faces && creaseVerts == o.creaseVerts && edges == o.edges &&
           hash == o.hash;
  }
};

std::ostream& operator<<(std::ostream& out, const MeshPrint& p) {
  return out << "{" << p.verts << ", " << p.faces << ", " << p.creaseVerts << ", " << p.edges << ", 0x" << std::hex
             << p.hash << std::dec << "ull}";
}

class Fnv {
 public:
  void Add(const void* data, size_t size) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) mHash = (mHash ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T& v) {
    Add(&v, sizeof v);
  }
  template <class T>
  void AddBlock(const T* block, long n) {
    Add(n);
    if (block && n > 0) Add(block, sizeof(T) * static_cast<size_t>(n));
  }
  uint64_t Value() const { return mHash; }

 private:
  uint64_t mHash = 1469598103934665603ull;
};

template <class T>
long BlockCount(const T* block) {
  return block && MEM_IsMemBlock(block) ? MEM_NumbBlocks(block) : 0;
}

MeshPrint PrintOf(MEGeom& g) {
  MeshPrint p{-1, -1, -1, -1, 0};
  GEOM* m = g.mGeom;
  if (!m) return p;
  Fnv h;
  p.verts = m->numbVerts;
  p.faces = m->numbElems;
  p.creaseVerts = g.mNumCreaseVerts;
  p.edges = g.mEdgeList.NumEdges();
  h.AddBlock(m->verts, std::min(BlockCount(m->verts), m->numbVerts + std::max(0L, p.creaseVerts)));
  for (long e = 0; e < m->numbElems; ++e) {
    const ELEMENT* el = m->ElemAt(e);
    h.Add(el->start);
    h.Add(el->numbSets);
    h.Add(el->smooth);
  }
  h.AddBlock(m->sets, m->numbSets);
  h.AddBlock(g.mCreaseSets, g.mCreaseSets ? m->numbSets : 0);
  h.AddBlock(g.mCreaseVertOrigins, BlockCount(g.mCreaseVertOrigins));
  h.AddBlock(g.mCreaseTVerts, BlockCount(g.mCreaseTVerts));
  h.AddBlock(g.mVertNormals, BlockCount(g.mVertNormals));
  for (long i = 0; i < p.edges; ++i) {
    const MEEdge& e = *g.mEdgeList.Edge(i);
    const int32_t fields[] = {e.mPoly1, e.mPoly2, static_cast<int32_t>(e.mV1), static_cast<int32_t>(e.mV2),
                              e.mP1V1Corner, e.mP1V2Corner, e.mP2V1Corner, e.mP2V2Corner,
                              static_cast<int32_t>(e.mFlags), e.mIndex};
    h.Add(fields);
    if (e.mCreaseData) {
      const MECreaseVertexData& c = *e.mCreaseData;
      const int32_t crease[] = {c.mP1V1, c.mP1V2, c.mP2V1, c.mP2V2};
      h.Add(crease);
    }
  }
  p.hash = h.Value();
  return p;
}

// Glyphs whose outline crosses itself into thousands of loops, with a vertex
// that many of them pass through, are meshed as any other: the crease walk
// round each vertex and the sorting of loops into outlines and holes are
// fast for them, and what they make is what they made when every walk
// scanned every edge at its vertex and every loop was tested against every
// other.
TEST_F(TextMeshes, MeshesOfGlyphsAndCrossingOutlinesKeepTheirVerticesFacesAndCreases) {
  MEFTFace* dejaVu = DejaVu();
  ASSERT_NE(dejaVu, nullptr);
  // The fuzz inputs: a flag byte, then the font file.
  struct FontFile {
    std::string name;
    std::unique_ptr<MEFTFace> face;
  };
  std::vector<FontFile> crafted;
  for (const char* name : {"self_crossing_jagged_glyph_slow.bin", "edge_walk_of_a_crossing_glyph_slow.bin"}) {
    const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/mesh_text/" + name;
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr) << path;
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
    std::fclose(in);
    ASSERT_GT(bytes.size(), 1u);
    char out[] = "/tmp/dravo-crossing-XXXXXX.ttf";
    const int fd = mkstemps(out, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data() + 1, bytes.size() - 1), static_cast<ssize_t>(bytes.size() - 1));
    close(fd);
    crafted.push_back({out, std::make_unique<MEFTFace>(BPath(out, BPath::kPosixPath))});
  }
  struct Case {
    const char* what;
    MEFTFace* face;
    const char* text;  // null: the glyph alone
    unsigned int glyph;
    bool twoSided, alignLeft;
    MeshPrint expected;
  };
  const Case cases[] = {
      {"DejaVu text", dejaVu, "AgVA\r\ngA\xC3\xA9 B@", 0, false, false, {414, 412, 0, 825, 0x617d5e58499a7ffdull}},
      {"DejaVu text, two-sided from the left", dejaVu, "g&8%", 0, true, true, {642, 642, 0, 1284, 0x134f0d1f035e1783ull}},
      {"DejaVu glyph", dejaVu, nullptr, 'g', false, false, {69, 69, 0, 138, 0x89b309e86435ba36ull}},
      {"crossing glyph, two-sided text", crafted[0].face.get(), "AgVA\r\ngA", 0, true, false, {94112, 71886, 1283, 152794, 0xffde65d51039238eull}},
      {"crossing glyph A", crafted[0].face.get(), nullptr, 'A', false, false, {15670, 11967, 225, 25437, 0x63debcbeaa45ece6ull}},
      {"crossing glyph through one vertex, text from the left", crafted[1].face.get(), "AgVA\r\ngA", 0, false, true, {47029, 37197, 15586, 76640, 0x2ba01d3253fb6d56ull}},
      {"crossing glyph through one vertex A", crafted[1].face.get(), nullptr, 'A', false, false, {15661, 12386, 5161, 25519, 0xf8d7d8cdc98ca88bull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEGeom g;
    if (c.text) {
      g.BuildStrGlyphs(c.text, c.face, 0.5f, "Text", c.twoSided, c.alignLeft);
    } else {
      g.BuildCharGlyph(c.glyph, c.face, 2.0f, nullptr, "Glyph");
    }
    const MeshPrint p = PrintOf(g);
    EXPECT_GT(p.faces, 0);
    EXPECT_EQ(p, c.expected);
  }
  for (FontFile& f : crafted) {
    f.face.reset();
    unlink(f.name.c_str());
  }
}

}  // namespace
