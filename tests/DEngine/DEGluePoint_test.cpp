// Glue points: positions from the actor's world-space mesh, index checks,
// detaching, screen hits and the "gluePoint" block written and read back.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEGluePoint.h"
#include "DEParser.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Primitives.h"

namespace {

// Does nothing; it only gives the "prop" command a handler, so that an item can be registered
// under that command.
void* Ignore(BFile*, DEParser*, char*, char*, void*) { return nullptr; }

// A cube prop of side 1 at the origin, not in the scene's lists (so the test
// may delete it).
DEActor3D* Cube(ChannelScene& s, const char* name) {
  // The cast is unchecked, so type number 11 has to create a DEActor3D.
  DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  a->SetInternalName(name, false, false);
  VERTEX centre = {0.0f, 0.0f, 0.0f};
  a->SetGeom(GEOM_Cube(centre, 1.0f), nullptr, false, nullptr);
  return a;
}

// Goes through two tables: the polygon's start plus k picks an entry of sets, and that entry is
// the index into verts. Nothing is range-checked, so poly and k must exist. The result is a copy
// of the mesh's own coordinates; the tests compare it with world positions, which holds only while
// the cube stays unmoved.
VERTEX Corner(DEActor3D* a, int poly, int k) {
  GEOM* g = a->Geom();
  return g->verts[g->sets[g->ElemAt(poly)->start + k]];
}

std::string Saved(DEGluePoint& p) {
  BSFile f;
  f.Open("w", 0);
  p.DoSave(&f, 3);
  return MemoryFileText(f);
}

// Reads a "gluePoint" block body (with braces) into a fresh point.
void Read(DEScene& scene, const std::string& body, DEGluePoint& into) {
  // The text starts at the opening brace, without the "gluePoint" keyword, because the block
  // handler is called directly. The body must end in a newline, or the closing brace would join
  // its last line.
  BSFile f;
  f.Open("w", 0);
  f.printf("\t\t\t{\n%s\t\t\t}\n", body.c_str());
  f.rewind();
  DEParser parser;
  parser.SetScene(&scene);
  // The handler gets its target through the parser, so the point has to be set before the call.
  parser.SetData(&into);
  varnikDocCmd_gluePointBlock(&f, &parser, nullptr, nullptr, nullptr);
}

// 4294967295 is -1 printed as an unsigned 32-bit number (2^32 - 1), the unset index. The space
// after "actor" stays although no name follows.
const char kDefaultBody[] =
    "\t\t\tactor \n\t\t\tpolyInd 4294967295\n\t\t\tbaryPolyInd 4294967295 4294967295 4294967295\n"
    "\t\t\tbaryCoords 0.000000 0.000000 0.000000\n";

}  // namespace

TEST(DEGluePoint, DefaultPointWritesAndReadsBackUnset) {
  ChannelScene s;
  DEGluePoint p;
  EXPECT_EQ(Saved(p), kDefaultBody);
  // Starts with index 5 and weights of 1, so the unset values checked below can only come from the
  // block read.
  DEGluePoint q(nullptr, 5, nullptr, VERTEX{1, 1, 1});
  Read(s.scene, kDefaultBody, q);
  int corners[3] = {0, 0, 0};
  q.GetBaryPolyInd(corners);
  EXPECT_EQ(q.PolyInd(), -1);
  EXPECT_EQ(corners[0], -1);
  EXPECT_EQ(corners[2], -1);
  EXPECT_EQ(q.BaryCoords().x, 0.0f);
  EXPECT_EQ(q.Actor(), nullptr);
  // "-1" reads as well; a line with too few numbers changes nothing.
  Read(s.scene, "polyInd -1\nbaryCoords 0.5 0.25 0.25\nbaryPolyInd 1 2\n", q);
  EXPECT_EQ(q.PolyInd(), -1);
  q.GetBaryPolyInd(corners);
  // Two of three numbers were given: the corners stay -1 and do not become 1, 2, -1.
  EXPECT_EQ(corners[0], -1);
  EXPECT_FLOAT_EQ(q.BaryCoords().y, 0.25f);
}

TEST(DEGluePoint, PositionsAreWeightedCornersUnnormalised) {
  ChannelScene s;
  DEActor3D* a = Cube(s, "box");
  int corners[3] = {0, 1, 2};
  const VERTEX p0 = Corner(a, 2, 0), p1 = Corner(a, 2, 1), p2 = Corner(a, 2, 2);
  struct Case {
    VERTEX weights;
    VERTEX expect;
  };
  // The last case has weights that sum to 2 and expects p0 + p1, not their midpoint.
  const Case cases[] = {
      {{1, 0, 0}, p0},
      {{0, 0, 1}, p2},
      {{1, 1, 0}, {p0.x + p1.x, p0.y + p1.y, p0.z + p1.z}},
  };
  for (const Case& c : cases) {
    DEGluePoint g(a, 2, corners, c.weights);
    VERTEX out = {9, 9, 9};
    ASSERT_TRUE(g.GetWSVert(&out));
    EXPECT_FLOAT_EQ(out.x, c.expect.x);
    EXPECT_FLOAT_EQ(out.y, c.expect.y);
    EXPECT_FLOAT_EQ(out.z, c.expect.z);
  }
  DEGluePoint g(a, 2, corners, VERTEX{1, 0, 0});
  // A null output is accepted and the call still reports success.
  EXPECT_TRUE(g.GetWSNormal(nullptr));
  delete a;
}

TEST(DEGluePoint, IndicesOutOfRangeNeverRead) {
  ChannelScene s;
  DEActor3D* a = Cube(s, "box");
  const long polys = a->Geom()->numbElems;
  struct Case {
    int poly;
    int corners[3];
  };
  // The polygon count is one past the last valid index, and -2 is negative without being the unset
  // value -1. The other cases have a valid polygon and one bad corner.
  const Case cases[] = {
      {static_cast<int>(polys), {0, 1, 2}},
      {-2, {0, 1, 2}},
      {0, {0, 1, -2}},
      {0, {0, 1, -1}},
      {static_cast<int>(polys - 1), {0, 1, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poly);
    int corners[3] = {c.corners[0], c.corners[1], c.corners[2]};
    DEGluePoint g(a, c.poly, corners, VERTEX{1, 0, 0});
    VERTEX out = {7, 7, 7};
    EXPECT_FALSE(g.GetWSVert(&out));
    EXPECT_FALSE(g.GetWSNormal(&out));
    // A failed call must leave the caller's vertex as it was.
    EXPECT_EQ(out.x, 7.0f);
  }
  delete a;
}

TEST(DEGluePoint, DeletedActorDetachesCopiesToo) {
  ChannelScene s;
  DEActor3D* a = Cube(s, "box");
  int corners[3] = {0, 1, 2};
  DEGluePoint g(a, 1, corners, VERTEX{1, 0, 0});
  // The copy constructor and the assignment must each tie the new point to the actor, or deleting
  // it would leave that point with a dangling pointer.
  DEGluePoint copy(g);
  DEGluePoint assigned;
  assigned = g;
  EXPECT_EQ(copy.Actor(), a);
  delete a;
  for (DEGluePoint* p : {&g, &copy, &assigned}) {
    EXPECT_EQ(p->Actor(), nullptr);
    VERTEX out;
    EXPECT_FALSE(p->GetWSVert(&out));
    // Only the actor is dropped; the indices and weights outlive it and are still written.
    EXPECT_EQ(Saved(*p),
              "\t\t\tactor \n\t\t\tpolyInd 1\n\t\t\tbaryPolyInd 0 1 2\n\t\t\tbaryCoords 1.000000 0.000000 0.000000\n");
  }
}

TEST(DEGluePoint, ScreenHitWithinFourPixels) {
  ChannelScene s;
  DEActor3D* a = Cube(s, "box");
  int corners[3] = {0, 1, 2};
  DEGluePoint g(a, 0, corners, VERTEX{1, 0, 0});
  const VERTEX p0 = Corner(a, 0, 0);
  // Screen = world x 100 plus (10, 20).
  s.scene.fWorldToScreen[0][0] = s.scene.fWorldToScreen[1][1] = 100.0f;
  s.scene.fWorldToScreen[3][0] = 10.0f;
  s.scene.fWorldToScreen[3][1] = 20.0f;
  // Has to follow the matrix setup, since the screen position is worked out from it. The offsets
  // sit in row 3, so a corner at x = 0.5 lands at 0.5 * 100 + 10 = 60.
  g.UpdateScreenVert();
  const float x = p0.x * 100 + 10, y = p0.y * 100 + 20;
  EXPECT_FLOAT_EQ(g.ScreenPos()[0], x);
  EXPECT_FLOAT_EQ(g.ScreenPos()[1], y);
  // The tolerance applies to each axis by itself: 4 pixels off in both is about 5.7 away in a
  // straight line and still hits.
  EXPECT_TRUE(g.ScreenPosIsOver(static_cast<int>(x) + 4, static_cast<int>(y) - 4));
  EXPECT_FALSE(g.ScreenPosIsOver(static_cast<int>(x) + 5, static_cast<int>(y)));
  delete a;
}

TEST(DEGluePoint, ActorLineNamesRegisteredItemsOnly) {
  ChannelScene s;
  DEActor3D* a = Cube(s, "my box");
  DEParser top;
  top.AddCommand("prop", Ignore, true);
  top.AddNamedItem(top.FindCommand("prop"), "my box", a);
  s.scene.fParser = &top;
  DEGluePoint g;
  // The name holds a space, so the actor line must be taken to its end and not as one word.
  Read(s.scene, "actor my box\npolyInd 3\n", g);
  EXPECT_EQ(g.Actor(), a);
  EXPECT_EQ(g.PolyInd(), 3);
  // An unregistered name clears the actor set by the read before; it does not keep it.
  Read(s.scene, "actor later prop\n", g);
  EXPECT_EQ(g.Actor(), nullptr);
  // The parser is a local destroyed before the scene, so the scene must let go of it first.
  s.scene.fParser = nullptr;
  delete a;
}

// An index missing from its line takes neither the next line's keyword nor
// the block's closing brace: what follows the block is read where it stands.
TEST(DEGluePoint, AMissingIndexLeavesTheNextKeywordAndTheClosingBrace) {
  // The three bodies put the gap before another keyword, before the brace with two of three
  // corners given, and before the brace with no number at all.
  for (const char* body : {"\t\t\tpolyInd\n\t\t\tbaryCoords 0.25 0.25 0.5\n",
                           "\t\t\tbaryCoords 0.25 0.25 0.5\n\t\t\tbaryPolyInd 1 2\n",
                           "\t\t\tbaryCoords 0.25 0.25 0.5\n\t\t\tpolyInd\n"}) {
    SCOPED_TRACE(body);
    ChannelScene s;
    BSFile f;
    f.Open("w", 0);
    f.printf("\t\t\t{\n%s\t\t\t}\nafterTheBlock\n", body);
    f.rewind();
    DEParser parser;
    parser.SetScene(&s.scene);
    DEGluePoint p;
    parser.SetData(&p);
    varnikDocCmd_gluePointBlock(&f, &parser, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(p.BaryCoords().z, 0.5f);
    EXPECT_EQ(p.PolyInd(), -1);
    char word[64] = "";
    // The next word read shows where the handler stopped: had it taken the brace for a number, it
    // would have run on past the block.
    ASSERT_TRUE(f.getword(word, sizeof word));
    EXPECT_STREQ(word, "afterTheBlock");
  }
}

// Weights beyond the float range read as infinite; such a line is refused
// and the weights read before it stay, so the point keeps a place and is
// written back as numbers.
TEST(DEGluePoint, WeightsOutOfTheFloatRangeAreRefused) {
  // 1e400 is too large even for a double, while 1e39 and 1e40 fit a double but exceed a float's
  // limit of about 3.4e38. The bad number stands in a different place each time.
  for (const char* line : {"baryCoords 1e400 0 0\n", "baryCoords 0 -1e39 0\n", "baryCoords 0.5 0.5 1e40\n"}) {
    SCOPED_TRACE(line);
    ChannelScene s;
    DEGluePoint p;
    Read(s.scene, std::string("baryCoords 0.25 0.25 0.5\n") + line, p);
    EXPECT_FLOAT_EQ(p.BaryCoords().x, 0.25f);
    EXPECT_FLOAT_EQ(p.BaryCoords().y, 0.25f);
    EXPECT_FLOAT_EQ(p.BaryCoords().z, 0.5f);
    EXPECT_NE(Saved(p).find("\t\t\tbaryCoords 0.250000 0.250000 0.500000\n"), std::string::npos);
  }
}
