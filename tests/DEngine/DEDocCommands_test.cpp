// Blocks of the doc commands read from scene text: vertices taken from a
// mesh already read.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "DEDocCommands.h"
#include "DEGeomHandler.h"
#include "DEParser.h"
#include "GEOM.h"
#include "GEOM_Primitives.h"

namespace {

// A cube mesh of the given side, centred on the origin.
GEOM* Cube(float side) {
  VERTEX centre = {0.0f, 0.0f, 0.0f};
  return GEOM_Cube(centre, side);
}

// Reads a "vertex" block body (with braces) into a point.
void ReadVertex(const std::string& body, float (&into)[3]) {
  BSFile f;
  f.Open("w", 0);
  f.printf("\t{\n%s\t}\n", body.c_str());
  f.rewind();
  DEParser parser;
  varnikDocCmd_vertexBlock(&f, &parser, nullptr, nullptr, into);
}

class VertexFromFileTest : public ::testing::Test {
 protected:
  VertexFromFileTest() : saved(gGeomHandler) { gGeomHandler = &cache; }
  ~VertexFromFileTest() override { gGeomHandler = saved; }

  DEGeomHandler cache;
  DEGeomHandler* saved;
};

}  // namespace

// A mesh named by a long file or part name, and another at the name's first
// 255 characters: the vertex comes from the mesh named, not from the other.
TEST_F(VertexFromFileTest, LongFileAndPartNamesTakeTheVertexOfTheMeshNamed) {
  const std::string longFile = "/scenes/" + std::string(300, 'f') + "/figure.obj";
  const std::string longPart = "arm" + std::string(297, 'x');
  struct Case {
    const char* what;
    std::string file, part;
  } cases[] = {
      {"long file name", longFile, "hip"},
      {"long part name", "/scenes/figure.obj", longPart},
      {"both long", longFile, longPart},
      {"both short", "/scenes/figure.obj", "hip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEGeomHandler fresh;
    gGeomHandler = &fresh;
    GEOM* named = Cube(2.0f);
    const std::string cutFile = c.file.substr(0, 255), cutPart = c.part.substr(0, 255);
    if (cutFile != c.file || cutPart != c.part)
      fresh.AddFileGeom(Cube(1.0f), cutPart.c_str(), gDefaultVolumeRefNum, gDefaultDirID, cutFile.c_str(), 0);
    fresh.AddFileGeom(named, c.part.c_str(), gDefaultVolumeRefNum, gDefaultDirID, c.file.c_str(), 0);
    float p[3] = {9.0f, 9.0f, 9.0f};
    ReadVertex("\t\tgeomVertFromFile 0 0 " + c.file + "\n\t\t0 " + c.part + "\n", p);
    EXPECT_FLOAT_EQ(p[0], named->verts[0].x);
    EXPECT_FLOAT_EQ(p[1], named->verts[0].y);
    EXPECT_FLOAT_EQ(p[2], named->verts[0].z);
    gGeomHandler = &cache;
  }
}
