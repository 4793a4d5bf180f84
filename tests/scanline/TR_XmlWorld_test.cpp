// A described world written as a render state, loaded into a fresh world
// and rendered; damaged descriptions and objects files are refused.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CXML_Tree.h"
#include "DravoMaterial.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Threads.h"
#include "TR_Xml.h"
#include "TestFiles.h"
#include "TempFolder.h"

using scanlinetest::DravoMaterial;
using scanlinetest::WorldTest;

namespace {

// Both tables hold four corners as x, y, z triples. kP goes round the unit square in the plane z =
// 0: (0,0), (1,0), (1,1), (0,1). kN gives each of those corners the normal (0,0,1).
const float kP[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const float kN[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

// A patch-mesh object of one nu x nv grid, kept whole (the geometry call
// would cut it into single Bezier patches).
void Patch(TR_World* world, int nu, int nv) {
  // The object takes the world's current attribute record, so the call belongs inside the
  // attribute block whose record the patch should carry. A failed assertion here leaves this
  // helper but not the calling test, which is why callers check the object count afterwards.
  // boundFunc stays as TR_objects_add sets it.
  TR_Object* object = nullptr;
  ASSERT_EQ(TR_objects_add(world, &object), 0);
  object->attributeIndex = uint32_t(world->currentAttribute);
  object->objectId = world->objectCounter++;
  object->flags = TR_OBJ_ALREADY_BEZIER;
  object->motionSamples = 1;
  object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
  object->grids[0] = TR_Grid{nu, nv, static_cast<TR_CV*>(calloc(size_t(nu * nv), sizeof(TR_CV)))};
  // The counter runs over single coordinates: i / 3 is the vertex and i % 3 its axis. For i = 100
  // that is vertex 33, axis 1, with the value (100 % 97) * 0.25 = 0.75. Quarters are exact in a
  // float, and the cycle of 97 keeps neighbouring vertices different.
  for (int i = 0; i < nu * nv * 3; ++i) {
    TR_CV& cv = object->grids[0].cvs[i / 3];
    cv.P[i % 3] = cv.PRef[i % 3] = float(i % 97) * 0.25f;
  }
}

// A 2 x 2 image file to load as a texture.
void WritePng(std::string const& path) {
  // No pixel is given a colour, because the tests using this image look at its size, its path and
  // its texture slot. The 2 x 2 size is what they later expect as a right bound of 2. The bitmap
  // is released here, so the file alone remains.
  FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 32);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
  FreeImage_Unload(bitmap);
}

// A fresh world with its own host table; ended when it goes away.
struct FreshWorld {
  // The member initializer sets world to nullptr before this body runs, so TR_RiBegin starts from
  // a null pointer. The table has a print function and nothing else; the lit-frame tests fill
  // tables of their own because they also need drawBucket and loadShaderComponents.
  FreshWorld() {
    TR_HostFuncs host{};
    host.print = scanlinetest::CollectPrint;
    TR_RiBegin(&world, &host);
  }
  // Ending the world in the destructor covers a test that returns early from a failed assertion.
  // The struct owns its world, so it is declared in place and not copied: a copy would end the
  // same world a second time.
  ~FreshWorld() { TR_RiEnd(world); }
  TR_World* world = nullptr;
};

// Fixture for the round trips: Describe fills the inherited world, Write ends its frame into a
// pair of files, and Load reads such a pair into another world. All paths lie in the fixture's
// temporary folder, which Load also names as the one folder for output and for reading, so a path
// elsewhere is refused.
class XmlWorld : public WorldTest {
 protected:
  // Options, camera, a light with all its parameters, two attribute
  // records, a texture, two extra outputs and objects; every value one
  // that the five-decimal float text keeps.
  void Describe() {
    // The options come first, then the world block, then the light, the objects and the texture.
    // The method can be called again after a frame end, as the failed-write test does to fill the
    // world for a second frame.
    TR_RiFrameBegin(world, 7);
    TR_RiFormat(world, 64, 48, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiExposure(world, 1.5f, 2.5f);
    TR_RiClipping(world, 0.5f, 3.0f);
    TR_RiShutter(world, 0.0f, 0.5f);
    TR_RiCropWindow(world, 0.25f, 0.75f, 0.0f, 1.0f);
    // Parameters are passed as name and address pairs closed by a nullptr, so the value needs a
    // variable of its own, and the closing null must stay: without it the call would read past its
    // arguments.
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    // The first display names the picture file. The two names that begin with "+" add outputs to
    // it: after a load, "Z" is found in slot 0 and "UV" in slot 4, so the slot does not follow the
    // order of these calls.
    TR_RiDisplay(world, folder.File("out.exr").c_str(), "OpenEXR", "rgba", nullptr);
    TR_RiDisplay(world, "+Z", "", "", nullptr);
    TR_RiDisplay(world, "+UV", "", "", nullptr);
    world->numThreads = 4;
    world->gridSize = 64;
    world->relativeDetail = 0.75f;
    world->brushColor[0] = 200;
    // The cache path lies in the temporary folder because a load refuses one that leads out of it;
    // the damaged case "cache file climbing out" changes exactly this path. snprintf cuts the text
    // to the size of the array and ends it with a zero.
    snprintf(world->irradianceCacheFile, sizeof(world->irradianceCacheFile), "%s", folder.File("cache.irr").c_str());
    // A transform given before the world begins belongs to the camera, so this one shows up in
    // worldToCamera. The translation by 5, 6, 7 inside the attribute block further down goes to
    // the objects' objectToWorld instead, which gives the two comparisons different matrices to
    // check.
    TR_RiTranslate(world, 1, 2, 3);
    TR_RiWorldBegin(world);

    const int light = TR_RiLightSource(world, "pointlight", nullptr);
    ASSERT_GE(light, 0);
    // A reference into the light array, used while no further light is added. The parameters
    // become 0.5, 1.5 up to 17.5, so a value read back into the wrong position is noticed; the
    // positions test looks for 13.5 and 10.5 among them.
    TR_Light& l = world->lights->lights[light];
    for (int i = 0; i < 18; ++i) l.params_f[i] = float(i) + 0.5f;
    l.AO = 1;
    l.ao_bias = 0.25f;
    l.ao_samples = 16;
    l.intensity = 2;
    l.from[0] = -4;
    l.params_p[1][2] = 6;
    l.ibl_coefficients[8][1] = 0.125f;

    TR_RiAttributeBegin(world);
    TR_RiShadingRate(world, 4.0f);
    TR_RiTranslate(world, 5, 6, 7);
    // The polygon must come before the patch. The objects file then has the polygon's record at
    // byte 8 and the patch's at byte 8 + 236 = 244, and the damaged cases change bytes at those
    // offsets. Both objects share the attribute record opened above, the second of two.
    TR_RiPolygon(world, 4, "P", kP, "N", kN, nullptr);
    Patch(world, 4, 4);
    TR_RiAttributeEnd(world);

    const std::string png = folder.File("tex.png");
    WritePng(png);
    // The map is put into slot 0 by hand, without pixels: the written state names the image by its
    // path, and the load opens that file. The matrix holds 0 to 15, so each element can be told
    // from the others, such as element 5 being 5 after the load.
    TR_pixMap* map = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
    map->bounds = TR_Rect{0, 0, 2, 2};
    map->flags = TR_PIXMAP_COLOR8;
    map->gammaExponent = 1;
    for (int i = 0; i < 16; ++i) map->worldToLocal[i] = float(i);
    world->textures[0] = map;
    // The world gets a heap copy of the path, since png is a local string that ends with this
    // method.
    world->texturePaths[0] = strdup(png.c_str());
    world->textureCount = 1;
  }

  // Writes the world as the render state name (".xml" and ".objs").
  void Write(TR_World* w, std::string const& name) {
    // The tree has to be on the world before TR_RiFrameEnd, which then writes the description and
    // the objects file. The name may come with or without ".xml": "scene.xml" gives scene.objs,
    // and "empty" gives empty.xml and empty.objs. The frame end uses up the described world, so a
    // second write needs a new description or a new load.
    TR_XmlInitTree(w, folder.File(name).c_str());
    ASSERT_NE(w->xmlTree, nullptr);
    EXPECT_EQ(TR_RiFrameEnd(w), 0);
    TR_XmlFreeTree(w);
  }

  // Returns what TR_XmlLoadRenderState returns: 0 for a loaded world and -1 for a refused one. A
  // caller that does not ask for the error text still gets a string passed on its behalf, so the
  // loader has somewhere to put it.
  int Load(TR_World* w, std::string const& name, std::string* error = nullptr) {
    std::string ignored;
    return TR_XmlLoadRenderState(w, folder.File(name).c_str(), folder.Path().c_str(), {folder.Path()},
                                 error ? error : &ignored);
  }

  testsupport::TempFolder folder{"scanxml"};
};

// The tolerance fits the text form: five decimals round a value by at most 0.000005, which is
// under 0.00001. Both time samples are compared even when samples is 1. Elements are counted row
// by row, so element 6 is row 1, column 2, and a failure prints the label followed by that number.
void ExpectTransformsEqual(TR_Transform const& a, TR_Transform const& b, char const* what) {
  EXPECT_EQ(a.samples, b.samples) << what;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.mat[k][i / 4][i % 4], b.mat[k][i / 4][i % 4], 1e-5) << what << i;
}

}  // namespace

// The trip runs both ways: the values loaded are compared with copies taken before the write, and
// then the loaded world is written again and its objects file compared byte by byte with the first
// one.
TEST_F(XmlWorld, WrittenWorldLoadsBackTheSameAndWritesTheSameObjectsFile) {
  Describe();
  // What the frame end frees, kept for the comparison.
  auto options = std::make_unique<TR_WorldData>(static_cast<TR_WorldData const&>(*world));
  // These are plain copies of the structs, so a pointer inside them may not be followed once the
  // frame has ended. The comparisons below read their plain values, and the corners and vertices
  // get vectors of their own.
  const TR_Camera camera = *world->camera;
  const TR_Light light = world->lights->lights[0];
  const int attributeCount = world->attributes->count;
  std::vector<TR_Attribute> attributes;
  for (int i = 0; i < attributeCount; ++i) attributes.push_back(*world->attributes->array[i]);
  ASSERT_EQ(world->objects->count, 2);
  std::vector<TR_polyCV> corners(static_cast<TR_polyCV*>(world->objects->array[0]->primData),
                                 static_cast<TR_polyCV*>(world->objects->array[0]->primData) + 4);
  // The copied grid still points at the world's own vertices. They are moved into cvs on the next
  // line, before Write ends the frame that holds them; after that only cvs may be read.
  const TR_Grid grid = world->objects->array[1]->grids[0];
  std::vector<TR_CV> cvs(grid.cvs, grid.cvs + grid.nu * grid.nv);

  Write(world, "scene.xml");
  ASSERT_TRUE(testsupport::PathExists(folder.File("scene.objs")));
  // An 8-byte header, a polygon (12 + 224) and a 4 x 4 patch (12 + 8 + 16 * 108).
  EXPECT_EQ(folder.ReadFile("scene.objs").size(), 8u + 236u + 1748u);

  FreshWorld fresh;
  TR_World* b = fresh.world;
  std::string error;
  ASSERT_EQ(Load(b, "scene.xml", &error), 0) << error;
  // The load leaves no tree on the world, so the Write at the end of this test can set up its own.
  EXPECT_EQ(b->xmlTree, nullptr);

  EXPECT_EQ(b->frameNumber, 7);
  EXPECT_EQ(b->numThreads, 4);
  EXPECT_EQ(b->gridSize, 64);
  EXPECT_EQ(b->relativeDetail, 0.75f);
  EXPECT_EQ(b->brushColor[0], 200);
  EXPECT_EQ(b->gain, 1.5f);
  EXPECT_EQ(b->gamma, 2.5f);
  EXPECT_EQ(b->samplingRate[0], 2.0f);
  EXPECT_EQ(b->bucketSize[1], 16.0f);
  EXPECT_EQ(b->filter, options->filter);
  EXPECT_EQ(b->filterWidth[0], options->filterWidth[0]);
  EXPECT_EQ(b->displayType, 2);
  EXPECT_EQ(b->displayFormat, 1);
  EXPECT_EQ(b->displayMode, options->displayMode);
  EXPECT_STREQ(b->displayName, options->displayName);
  EXPECT_STREQ(b->irradianceCacheFile, options->irradianceCacheFile);
  // A 64 x 48 raster in buckets of 16 makes 4 columns and 3 rows, 12 buckets in all.
  EXPECT_EQ(b->bucketsTotal, 12);

  const TR_Camera& c = *b->camera;
  EXPECT_EQ(c.rasterResolution[0], 64.0f);
  EXPECT_EQ(c.rasterResolution[1], 48.0f);
  EXPECT_EQ(c.projection, 1);
  EXPECT_EQ(c.fov, 90.0f);
  EXPECT_EQ(c.nearClipping, 0.5f);
  EXPECT_EQ(c.farClipping, 3.0f);
  EXPECT_EQ(c.shutterClose, 0.5f);
  // The crop window's 0.25 and 0.75 come through five decimals unchanged, so its bytes can be
  // compared. The matrices below are calculated and are rounded on file, so they get a tolerance.
  EXPECT_EQ(memcmp(&c.cropWindow, &camera.cropWindow, sizeof(TR_Rect)), 0);
  EXPECT_EQ(memcmp(&c.screenWindow, &camera.screenWindow, sizeof(camera.screenWindow)), 0);
  ExpectTransformsEqual(c.worldToCamera, camera.worldToCamera, "worldToCamera");
  ExpectTransformsEqual(c.cameraToScreen, camera.cameraToScreen, "cameraToScreen");
  ExpectTransformsEqual(c.screenToWorld, camera.screenToWorld, "screenToWorld");
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.frustrum[p].N[i], camera.frustrum[p].N[i], 1e-5);

  ASSERT_EQ(b->lights->count, 1);
  const TR_Light& l = b->lights->lights[0];
  EXPECT_EQ(l.type, light.type);
  EXPECT_EQ(memcmp(l.params_f, light.params_f, sizeof(l.params_f)), 0);
  EXPECT_EQ(memcmp(l.params_p, light.params_p, sizeof(l.params_p)), 0);
  EXPECT_EQ(memcmp(l.ibl_coefficients, light.ibl_coefficients, sizeof(l.ibl_coefficients)), 0);
  EXPECT_EQ(memcmp(l.from, light.from, sizeof(l.from)), 0);
  EXPECT_EQ(memcmp(l.theColor, light.theColor, sizeof(l.theColor)), 0);
  EXPECT_EQ(l.intensity, 2.0f);
  EXPECT_EQ(l.AO, 1);
  EXPECT_EQ(l.ao_bias, 0.25f);
  EXPECT_EQ(l.ao_samples, 16.0f);
  EXPECT_EQ(l.shadowmap, light.shadowmap);
  ExpectTransformsEqual(l.worldToLight, light.worldToLight, "worldToLight");
  ExpectTransformsEqual(l.shadowToParam, light.shadowToParam, "shadowToParam");

  ASSERT_EQ(b->attributes->count, attributeCount);
  for (int i = 0; i < attributeCount; ++i) {
    const TR_Attribute& a = *b->attributes->array[i];
    const TR_Attribute& e = attributes[size_t(i)];
    EXPECT_EQ(a.shadingRate, e.shadingRate) << i;
    EXPECT_EQ(a.flags, e.flags) << i;
    EXPECT_EQ(a.gridFlags, e.gridFlags) << i;
    EXPECT_EQ(a.uBasis, e.uBasis) << i;
    EXPECT_EQ(a.orientation, e.orientation) << i;
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(a.cbMat_u[k], e.cbMat_u[k], 1e-5) << i;
    ExpectTransformsEqual(a.objectToWorld, e.objectToWorld, "objectToWorld");
    // Each record names the one before it as its parent, and the first names itself. With the two
    // records of this world, both parents are 0.
    EXPECT_EQ(a.parent, i == 0 ? 0 : i - 1);
  }

  ASSERT_EQ(b->textureCount, 1);
  EXPECT_EQ(std::string(b->texturePaths[0]), folder.File("tex.png"));
  ASSERT_NE(b->textures[0], nullptr);
  EXPECT_EQ(b->textures[0]->bounds.right, 2.0f);
  EXPECT_EQ(b->textures[0]->worldToLocal[5], 5.0f);

  // Slots belong to the kind of output and are not filled one after another: of the two outputs
  // asked for, the second lands in slot 4 and slot 1 between them stays empty.
  EXPECT_STREQ(b->extraOutputs[0].name, "Z");
  EXPECT_STREQ(b->extraOutputs[4].name, "UV");
  EXPECT_STREQ(b->extraOutputs[1].name, "");

  ASSERT_EQ(b->objects->count, 2);
  TR_Object* polygon = b->objects->array[0];
  // A function's address means nothing in a file, so the load has to choose boundFunc from the
  // kind number in the record. Comparing it shows that the polygon was taken for a polygon, and
  // the same check below does so for the patch.
  EXPECT_EQ(polygon->boundFunc, &TR_polygon_bound);
  EXPECT_EQ(polygon->motionSamples, 1);
  TR_polyCV const* read = static_cast<TR_polyCV const*>(polygon->primData);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(memcmp(&read[i], &corners[size_t(i)], sizeof(TR_polyCV)), 0) << i;
  TR_Object* patch = b->objects->array[1];
  EXPECT_EQ(patch->boundFunc, &TR_patchMesh_bound);
  EXPECT_EQ(int(patch->attributeIndex), int(world->objects->count == 0 ? 1 : 1));
  ASSERT_NE(patch->grids, nullptr);
  ASSERT_EQ(patch->grids[0].nu, 4);
  for (int i = 0; i < 16; ++i) {
    // Twelve bytes are the three floats of a point or normal.
    EXPECT_EQ(memcmp(patch->grids[0].cvs[i].P, cvs[size_t(i)].P, 12), 0);
    EXPECT_EQ(memcmp(patch->grids[0].cvs[i].N, cvs[size_t(i)].N, 12), 0);
    EXPECT_EQ(patch->grids[0].cvs[i].s, cvs[size_t(i)].s);
  }

  // The objects files can be compared whole. The two descriptions cannot, because each names the
  // objects file written beside it.
  Write(b, "again.xml");
  EXPECT_EQ(folder.ReadFile("again.objs"), folder.ReadFile("scene.objs"));
}

TEST_F(XmlWorld, WorldWithoutObjectsOrLightsWritesTheLeastDocument) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiDisplay(world, folder.File("out.exr").c_str(), "OpenEXR", "rgba", nullptr);
  TR_RiWorldBegin(world);
  Write(world, "empty");
  // With no objects the file is its 8-byte header. The length is given to the string because the
  // literal contains zero bytes; without it the string would end after the first byte.
  EXPECT_EQ(folder.ReadFile("empty.objs"), std::string("\x01\0\0\0\0\0\0\0", 8));
  const std::string text = folder.ReadFile("empty.xml");
  // Searching backwards from position 0 can match at position 0 and nowhere else, so this checks
  // that the text begins with the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_NE(text.find("\r\n\t<Options>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<numObjects val=\"0\""), std::string::npos);
  // A world without lights leaves the whole section out, and the load below has to accept that and
  // end with a light count of 0.
  EXPECT_EQ(text.find("<Lights>"), std::string::npos);

  FreshWorld fresh;
  std::string error;
  ASSERT_EQ(Load(fresh.world, "empty.xml", &error), 0) << error;
  EXPECT_EQ(fresh.world->lights->count, 0);
  EXPECT_EQ(fresh.world->objects->count, 0);
}

TEST_F(XmlWorld, PolygonWithTwoSamplesAndALargePatchRoundTrip) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiDisplay(world, folder.File("out.exr").c_str(), "OpenEXR", "rgba", nullptr);
  TR_RiWorldBegin(world);
  const float P1[12] = {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
  // Inside the motion block each polygon call supplies the next time sample of one object, not an
  // object of its own. That is why the loaded world has two objects in all: this moving polygon
  // and the bare one added by hand.
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiPolygon(world, 4, "P", kP, "N", kN, nullptr);
  TR_RiPolygon(world, 4, "P", P1, "N", kN, nullptr);
  TR_RiMotionEnd(world);
  // A polygon without vertex blocks writes its record header alone.
  TR_Object* bare = nullptr;
  ASSERT_EQ(TR_objects_add(world, &bare), 0);
  bare->boundFunc = TR_polygon_bound;
  bare->motionSamples = 1;
  Write(world, "moving");
  // A two-sample polygon carries its sample count: 12 + 4 + 2 * 224.
  EXPECT_EQ(folder.ReadFile("moving.objs").size(), 8u + 464u + 12u);
  {
    // The inner block ends this world before the second half of the test loads another one.
    FreshWorld fresh;
    std::string error;
    ASSERT_EQ(Load(fresh.world, "moving.xml", &error), 0) << error;
    ASSERT_EQ(fresh.world->objects->count, 2);
    EXPECT_EQ(fresh.world->objects->array[0]->motionSamples, 2);
    EXPECT_EQ(fresh.world->objects->array[1]->primData, nullptr);
  }

  // A patch larger than the write buffer is split across write calls.
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiDisplay(world, folder.File("out.exr").c_str(), "OpenEXR", "rgba", nullptr);
  TR_RiWorldBegin(world);
  // 100 x 100 vertices of 108 bytes make 1,080,000 bytes. The record adds 20 in front, its 12-byte
  // header and two 4-byte vertex counts, and the file header adds 8, so the file has 1,080,028
  // bytes.
  Patch(world, 100, 100);
  ASSERT_EQ(world->objects->count, 1);
  Write(world, "large");
  EXPECT_EQ(folder.ReadFile("large.objs").size(), 8u + 20u + 10000u * 108u);
  FreshWorld fresh;
  std::string error;
  ASSERT_EQ(Load(fresh.world, "large.xml", &error), 0) << error;
  ASSERT_EQ(fresh.world->objects->count, 1);
  // Writing the loaded patch again and comparing the files checks all 10,000 vertices at once,
  // including those where one write call ends and the next begins.
  Write(fresh.world, "large again");
  EXPECT_EQ(folder.ReadFile("large again.objs"), folder.ReadFile("large.objs"));
}

// A moving sphere whose motion block ended before its second sample is
// left out of the written state: the render node would refuse the whole
// state for the sample it lacks. The still sphere beside it is kept.
TEST_F(XmlWorld, AnUnfinishedMovingPrimitiveIsLeftOutOfTheWrittenState) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 24, 1.0f);
  TR_RiDisplay(world, folder.File("out.exr").c_str(), "OpenEXR", "rgba", nullptr);
  TR_RiWorldBegin(world);
  TR_RiAttributeBegin(world);
  TR_RiTranslate(world, -1.5f, 0, 5);
  TR_RiSphereV(world, 0.7f, -1, 1, 360, 0, nullptr, nullptr);
  TR_RiAttributeEnd(world);
  // Counts what the still sphere put into the world, before the moving one is begun. Culled
  // objects are skipped here and again after the load, so the two counts measure the same thing.
  int whole = 0;
  for (int i = 0; i < world->objects->count; ++i)
    if (!(world->objects->array[i]->flags & TR_OBJ_CULLED)) ++whole;
  ASSERT_GT(whole, 0);
  TR_RiAttributeBegin(world);
  TR_RiTranslate(world, 1.5f, 0, 5);
  // The block announces two samples and closes after one sphere call, which leaves the sphere
  // without its second sample.
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiSphereV(world, 0.7f, -1, 1, 360, 0, nullptr, nullptr);
  TR_RiMotionEnd(world);
  TR_RiAttributeEnd(world);
  Write(world, "unfinished");
  FreshWorld fresh;
  std::string error;
  ASSERT_EQ(Load(fresh.world, "unfinished.xml", &error), 0) << error;
  int loaded = 0;
  for (int i = 0; i < fresh.world->objects->count; ++i) {
    TR_Object const* object = fresh.world->objects->array[i];
    if (object->flags & TR_OBJ_CULLED) continue;
    ++loaded;
    // A part of the moving sphere that slipped into the file would either raise the count or show
    // a sample number other than 1.
    EXPECT_EQ(object->motionSamples, 1) << "object " << i << " is of the still sphere";
  }
  EXPECT_EQ(loaded, whole);
}

TEST_F(XmlWorld, RenderStateThatCannotBeSavedFailsTheFrame) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiWorldBegin(world);
  // The folder "missing" is never made, so the description cannot be saved. The steps of Write are
  // spelled out here because that helper expects the frame end to return 0, and this one has to
  // return 1. The tree is freed after a failed frame too.
  TR_XmlInitTree(world, folder.File("missing/scene.xml").c_str());
  EXPECT_EQ(TR_RiFrameEnd(world), 1);
  TR_XmlFreeTree(world);
  EXPECT_FALSE(testsupport::PathExists(folder.File("missing/scene.xml")));
}

// A frame written again under the name of an earlier one replaces its
// objects file as it goes: when the writing fails (here on a full disk),
// the earlier render-state file is not left to load with another frame's
// objects, or a part of them.
TEST_F(XmlWorld, AFailedWriteLeavesNoEarlierRenderStateOfItsName) {
  Describe();
  Write(world, "again");
  ASSERT_TRUE(testsupport::PathExists(folder.File("again.xml")));
  // The objects file has to go first, since symlink does not replace an existing name. /dev/full
  // is a Linux device that can be opened but answers every write with "No space left on device",
  // so the write fails after the file was opened.
  ASSERT_EQ(unlink(folder.File("again.objs").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", folder.File("again.objs").c_str()), 0);
  Describe();
  // Clearing the stored failure text first makes sure that the message looked for below comes from
  // this frame.
  TR_XmlClearWriteFailure();
  TR_XmlInitTree(world, folder.File("again.xml").c_str());
  EXPECT_EQ(TR_RiFrameEnd(world), 1);
  TR_XmlFreeTree(world);
  EXPECT_NE(TR_XmlWriteFailure().find("No space left on device"), std::string::npos) << TR_XmlWriteFailure();
  EXPECT_FALSE(testsupport::PathExists(folder.File("again.xml")));
}

// A ray-traced description refused after its world began (here for a
// shading rate below the least) leaves no picture buffer behind, which the
// world's end, without a frame end, would not free.
TEST_F(XmlWorld, ARefusedRayTracedDescriptionKeepsNoPictureBuffer) {
  folder.WriteFile("rt.xml",
                   "<?xml version=\"1.0\"?><TindrelRender><Options><hider val=\"1\"/><Camera>"
                   "<rasterResolution x=\"64\" y=\"32\"/></Camera></Options><AttributeStack><stackSize val=\"1\"/>"
                   "<attribute><shading><shadingRate val=\"0\"/></shading></attribute></AttributeStack>"
                   "<Objects><numObjects val=\"0\"/><objectsFile val=\"\"/></Objects></TindrelRender>");
  folder.WriteFile("rt.objs", std::string("\x01\0\0\0\0\0\0\0", 8));
  FreshWorld fresh;
  // The same world is used twice, so the second round also checks that a refused load does not
  // stand in the way of the next. The hider of 1 shows that the options had been read before the
  // shading rate was refused; the null data shows that no picture buffer was left at that point.
  for (int round = 0; round < 2; ++round) {
    std::string error;
    EXPECT_EQ(Load(fresh.world, "rt.xml", &error), -1) << round;
    EXPECT_NE(error.find("shadingRate"), std::string::npos) << error;
    EXPECT_EQ(fresh.world->hider, 1) << round;
    EXPECT_EQ(fresh.world->rayTracePixMap.data, nullptr) << round;
  }
}

// A render state whose camera has a lens no render can draw through (no
// opening, or focused at its own focal length) loads as a pinhole camera
// with a warning; a lens that can blur loads as written.
TEST_F(XmlWorld, ACameraLensNoRenderCanDrawThroughLoadsAsAPinhole) {
  // The focal length is 1 in all cases. The first three have an f-stop that gives no opening; the
  // fourth is focused at distance 1, its own focal length. Those four are expected to load with an
  // f-stop of 100000, while 2.8 focused at 3 keeps its 2.8.
  const struct {
    const char* fStop;
    const char* focalDistance;
    float want;
  } cases[] = {{"0", "3", 100000.0f}, {"-4", "3", 100000.0f}, {"nan", "3", 100000.0f},
               {"2.8", "1", 100000.0f}, {"2.8", "3", 2.8f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "f-stop " << c.fStop << ", focal distance " << c.focalDistance);
    folder.WriteFile("lens.xml", std::string("<?xml version=\"1.0\"?><TindrelRender><Options><Camera>"
                                             "<rasterResolution x=\"64\" y=\"32\"/><fStop val=\"") +
                                     c.fStop + "\"/><focalLength val=\"1\"/><focalDistance val=\"" +
                                     c.focalDistance + "\"/></Camera></Options></TindrelRender>");
    FreshWorld fresh;
    // Printed text collects across loads, so it is cleared for each case; otherwise the warning of
    // an earlier case would be found again in the last one, which must not print it.
    scanlinetest::Printed().clear();
    TR_XmlInitTree(fresh.world, folder.File("lens.xml").c_str());
    EXPECT_EQ(TR_XmlLoadFromFile(fresh.world, fresh.world->xmlTree), 0) << TR_XmlLastLoadError();
    TR_XmlFreeTree(fresh.world);
    EXPECT_FLOAT_EQ(fresh.world->camera->fStop, c.want);
    // An equality of two truths, so it checks both directions: the warning must be there for a
    // lens turned into a pinhole and must be absent for the lens that loads as written.
    EXPECT_EQ(scanlinetest::Printed().find("Depth of field no lens can give is ignored") != std::string::npos,
              c.want == 100000.0f)
        << scanlinetest::Printed();
    // In the usual lens formula a zero f-stop, or a focus at the focal length, leads to a division
    // by zero. The blur at depth 5 has to be a finite number for each lens as loaded.
    EXPECT_TRUE(std::isfinite(TR_render_calculateCoC(fresh.world, 5.0f)));
  }
}

// Without folders given, a load writes and reads only beside the description.
TEST_F(XmlWorld, PlainLoadKeepsToTheDescriptionsFolder) {
  testsupport::TempFolder elsewhere{"scanxml_other"};
  // The two rounds differ in the folder of displayName and nothing else. The file inside the
  // description's folder loads with 0 and an empty error text; the one in the other temporary
  // folder gives -1 and a message.
  for (bool inside : {true, false}) {
    const std::string output = inside ? folder.File("o.exr") : elsewhere.File("o.exr");
    folder.WriteFile("p.xml", "<?xml version=\"1.0\"?><TindrelRender><Options><Display><bucketSize x=\"16\" y=\"16\"/>"
                              "<displayName val=\"" + output + "\"/></Display></Options></TindrelRender>");
    FreshWorld fresh;
    TR_XmlInitTree(fresh.world, folder.File("p.xml").c_str());
    EXPECT_EQ(TR_XmlLoadFromFile(fresh.world, fresh.world->xmlTree), inside ? 0 : -1) << output;
    EXPECT_EQ(TR_XmlLastLoadError().empty(), inside) << TR_XmlLastLoadError();
    TR_XmlFreeTree(fresh.world);
  }
}

// These descriptions are odd but must load. The number of lights is the smaller of numLights and
// the Light elements present: 2 of 3, 0 of 1, 1 of 5. Thread counts are brought into range, 99 to
// 32 and 0 to 1, a gamma of 0 becomes 1, and attributes without a stackSize are not read.
TEST_F(XmlWorld, SectionsFollowTheirReadingRules) {
  struct Case {
    char const* body;
    char const* what;
  } const cases[] = {
      {"<Lights><numLights val=\"2\"/><Light/><Light/><Light/></Lights>", "two of three lights"},
      {"<Lights><numLights val=\"0\"/><Light/></Lights>", "no lights"},
      {"<Options><Display><bucketSize x=\"16\" y=\"16\"/><exposure gamma=\"0\"/></Display></Options>", "gamma 0"},
      {"<AttributeStack><attribute/></AttributeStack>", "no stack size"},
      {"<Lights><numLights val=\"5\"/><Light/></Lights>", "one of five lights"},
      {"<Options><numThreads val=\"99\"/></Options>", "99 threads"},
      {"<Options><numThreads val=\"0\"/></Options>", "no threads"},
      {"<ExtraOutputs><Output><ID val=\"9\"/><name val=\"nine\"/></Output>"
       "<Output ID=\"3\"><name val=\"P\"/></Output></ExtraOutputs>",
       "output ids"},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<?xml version=\"1.0\"?><TindrelRender>") + c.body +
                            "<Objects><numObjects val=\"0\"/><objectsFile val=\"\"/></Objects></TindrelRender>";
    folder.WriteFile("s.xml", xml);
    folder.WriteFile("s.objs", std::string("\x01\0\0\0\0\0\0\0", 8));
    FreshWorld fresh;
    TR_World* b = fresh.world;
    std::string error;
    ASSERT_EQ(Load(b, "s.xml", &error), 0) << c.what << ": " << error;
    // Made a std::string so that == compares the words and not two addresses. The words also pick
    // the check: a case whose text matches none of the blocks below is tested for loading and
    // nothing more, so a new case needs a block of its own.
    const std::string what = c.what;
    if (what == "two of three lights") {
      EXPECT_EQ(b->lights->count, 2);
    }
    if (what == "one of five lights") {
      EXPECT_EQ(b->lights->count, 1);
    }
    if (what == "99 threads") {
      EXPECT_EQ(b->numThreads, 32);
    }
    if (what == "no threads") {
      EXPECT_EQ(b->numThreads, 1);
    }
    if (what == "no lights") {
      EXPECT_EQ(b->lights->count, 0);
    }
    if (what == "gamma 0") {
      EXPECT_EQ(b->gamma, 1.0f);
    }
    if (what == "no stack size") {
      EXPECT_EQ(b->attributes->count, 0);
    }
    // The slot comes from the ID written as an attribute of Output, here 3. The first Output gives
    // its ID as a child element, which is not taken as a slot, so its name "nine" must not appear
    // anywhere.
    if (what == "output ids") {
      EXPECT_STREQ(b->extraOutputs[3].name, "P");
      for (int slot = 0; slot < TR_EXTRA_OUTPUTS; ++slot)
        if (slot != 3) {
          EXPECT_STREQ(b->extraOutputs[slot].name, "") << slot;
        }
    }
  }
}

TEST_F(XmlWorld, LightParametersKeepTheirPositions) {
  Describe();
  TR_XmlInitTree(world, folder.File("lights.xml").c_str());
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  TR_XmlFreeTree(world);
  const std::string text = folder.ReadFile("lights.xml");
  // "f10" holds position 13, "f12" position 10.
  EXPECT_NE(text.find("<f10 val=\"13.5\""), std::string::npos);
  EXPECT_NE(text.find("<f12 val=\"10.5\""), std::string::npos);
  // The element names leave out f11, so the number in a name is not the position in params_f.
  // Changing a name on the writing side alone would put values into other positions on loading.
  EXPECT_EQ(text.find("<f11"), std::string::npos);
}

// Two lights of their own kinds and values and two textures of their own
// paths and matrices: each loads back as itself, in its own place; the
// occlusion values of the light that has them are not taken by the other.
TEST_F(XmlWorld, TwoLightsAndTwoTexturesLoadBackEachAsItself) {
  TR_RiFrameBegin(world, 3);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiWorldBegin(world);
  const int first = TR_RiLightSource(world, "pointlight", nullptr);
  const int second = TR_RiLightSource(world, "distantlight", nullptr);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(world->lights->count, 2);
  // The second light differs from the first in every field, so a value taken from the wrong light
  // is noticed. Its ao and aoBias are 0 on purpose: they would show 1 and 0.75 if the first
  // light's values carried over.
  struct Values {
    float intensity, red, fromX, toZ, param, point, ibl;
    uint8_t ao;
    float aoBias;
    int rays;
  } const want[2] = {{2.5f, 0.25f, -4.0f, 1.5f, 0.5f, 6.0f, 0.125f, 1, 0.75f, 3},
                     {7.0f, 0.875f, 9.0f, -2.0f, 40.5f, -3.0f, 0.625f, 0, 0.0f, 11}};
  for (int i = 0; i < 2; ++i) {
    TR_Light& l = world->lights->lights[i];
    const Values& v = want[i];
    l.intensity = v.intensity;
    l.theColor[0] = v.red;
    l.from[0] = v.fromX;
    l.to[2] = v.toZ;
    // The first light gets 0.5 to 17.5 and the second 40.5 to 57.5. The ranges do not overlap, so
    // a wrong light and a wrong position both fail the comparison.
    for (int k = 0; k < 18; ++k) l.params_f[k] = v.param + float(k);
    l.params_p[1][2] = v.point;
    l.ibl_coefficients[8][1] = v.ibl;
    l.AO = v.ao;
    l.ao_bias = v.aoBias;
    l.numShadowRays = v.rays;
  }
  // The space, the ampersand and the angle brackets have a purpose: the last three have a meaning
  // of their own in XML, so the path has to be escaped when written and restored when read to name
  // the same file again.
  char const* const names[2] = {"left tex.png", "right&<tex>.png"};
  for (int t = 0; t < 2; ++t) {
    const std::string png = folder.File(names[t]);
    WritePng(png);
    TR_pixMap* map = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
    map->bounds = TR_Rect{0, 0, 2, 2};
    map->flags = TR_PIXMAP_COLOR8;
    map->gammaExponent = 1;
    for (int i = 0; i < 16; ++i) {
      // The offsets keep the matrices apart: worldToLocal runs from 0 to 15 for the first texture
      // and from 100 to 115 for the second, localToParam from 0 to 15 and from -50 to -35.
      map->worldToLocal[i] = float(i + 100 * t);
      map->localToParam[i] = float(i - 50 * t);
    }
    world->textures[t] = map;
    world->texturePaths[t] = strdup(png.c_str());
  }
  world->textureCount = 2;
  const int kinds[2] = {1, 2};
  // The types are set directly after the lights were made, so that the loaded types can be
  // compared with known numbers.
  for (int i = 0; i < 2; ++i) world->lights->lights[i].type = kinds[i];
  Write(world, "two.xml");

  FreshWorld fresh;
  TR_World* b = fresh.world;
  std::string error;
  ASSERT_EQ(Load(b, "two.xml", &error), 0) << error;
  ASSERT_EQ(b->lights->count, 2);
  for (int i = 0; i < 2; ++i) {
    TR_Light const& l = b->lights->lights[i];
    const Values& v = want[i];
    EXPECT_EQ(l.type, kinds[i]) << i;
    EXPECT_EQ(l.intensity, v.intensity) << i;
    EXPECT_EQ(l.theColor[0], v.red) << i;
    EXPECT_EQ(l.from[0], v.fromX) << i;
    EXPECT_EQ(l.to[2], v.toZ) << i;
    for (int k = 0; k < 18; ++k) EXPECT_EQ(l.params_f[k], v.param + float(k)) << i << " " << k;
    EXPECT_EQ(l.params_p[1][2], v.point) << i;
    EXPECT_EQ(l.ibl_coefficients[8][1], v.ibl) << i;
    EXPECT_EQ(l.AO, v.ao) << i;
    EXPECT_EQ(l.ao_bias, v.aoBias) << i;
    EXPECT_EQ(l.numShadowRays, v.rays) << i;
  }
  ASSERT_EQ(b->textureCount, 2);
  for (int t = 0; t < 2; ++t) {
    ASSERT_NE(b->textures[t], nullptr) << t;
    ASSERT_NE(b->texturePaths[t], nullptr) << t;
    EXPECT_EQ(std::string(b->texturePaths[t]), folder.File(names[t])) << t;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(b->textures[t]->worldToLocal[i], float(i + 100 * t)) << t << " " << i;
      EXPECT_EQ(b->textures[t]->localToParam[i], float(i - 50 * t)) << t << " " << i;
    }
  }
}

TEST_F(XmlWorld, ShadowMapKeepsItsSlotWhenAnImageBeforeItDoesNotLoad) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiWorldBegin(world);
  const int light = TR_RiLightSource(world, "pointlight", nullptr);
  ASSERT_GE(light, 0);
  const std::string png = folder.File("wall.png");
  WritePng(png);
  TR_pixMap* image = static_cast<TR_pixMap*>(calloc(1, sizeof(TR_pixMap)));
  image->bounds = TR_Rect{0, 0, 2, 2};
  image->flags = TR_PIXMAP_COLOR8;
  image->gammaExponent = 1;
  world->textures[0] = image;
  world->texturePaths[0] = strdup(png.c_str());
  // With one slot taken by the image, the depth map read below gets slot 1, and the light refers
  // to its map by that number. The image has to come first, or its absence could not shift
  // anything.
  world->textureCount = 1;
  // The light's depth map, as its depth render leaves it.
  TR_pixMap depth{};
  depth.bounds = TR_Rect{0, 0, 2, 2};
  depth.flags = TR_PIXMAP_DEPTH;
  ASSERT_EQ(TR_pixMap_createPixMap(world, &depth, 0), 0);
  const std::string shm = folder.File("key light.shm");
  FILE* out = fopen(shm.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  TR_pixMap_write(&depth, out);
  fclose(out);
  // The map built here has served its purpose once it is on disk. The world reads its own from the
  // file below, and that one is registered in the texture list with its path.
  TR_pixMap_destroyPixMap(&depth);
  int slot = -1;
  ASSERT_EQ(TR_pixMap_readTexture(world, shm.c_str(), &slot, 1), 0);
  ASSERT_EQ(slot, 1);
  world->lights->lights[light].shadowmap = slot;
  Write(world, "shadowed");

  // A render machine without the image still shadows with the light's
  // map; the image's slot stays empty.
  for (bool imageThere : {true, false}) {
    SCOPED_TRACE(imageThere ? "image there" : "image missing");
    if (!imageThere) {
      ASSERT_EQ(unlink(png.c_str()), 0);
    }
    FreshWorld fresh;
    std::string error;
    ASSERT_EQ(Load(fresh.world, "shadowed.xml", &error), 0) << error;
    ASSERT_EQ(fresh.world->lights->count, 1);
    EXPECT_EQ(fresh.world->lights->lights[0].shadowmap, 1);
    // The list keeps both entries in both rounds. If the entry that did not load were dropped, the
    // depth map would move to slot 0 and the light's number 1 would point past the end.
    ASSERT_EQ(fresh.world->textureCount, 2);
    ASSERT_NE(TR_pixMap_getTexturePixMap(fresh.world, 1), nullptr);
    ASSERT_NE(fresh.world->texturePaths[1], nullptr);
    EXPECT_EQ(std::string(fresh.world->texturePaths[1]), shm);
    EXPECT_EQ(fresh.world->textures[0] != nullptr, imageThere);
  }
}

TEST_F(XmlWorld, TexturesOutsideTheReadFoldersAreNotOpened) {
  testsupport::TempFolder elsewhere{"scanxml_other"};
  const std::string png = elsewhere.File("outside.png");
  WritePng(png);
  // Three entries in a row: an image outside the read folders, an entry without a path, and an
  // image inside. The third must land in slot 2, so the two before it keep their places while
  // staying empty, and the load as a whole still returns 0.
  const std::string xml = "<?xml version=\"1.0\"?><TindrelRender><TextureList>"
                          "<file><path val=\"" + png + "\"/></file><file/>"
                          "<file><path val=\"" + folder.File("inside.png") + "\"/></file>"
                          "<numTextures val=\"3\"/></TextureList></TindrelRender>";
  WritePng(folder.File("inside.png"));
  folder.WriteFile("t.xml", xml);
  FreshWorld fresh;
  TR_World* b = fresh.world;
  ASSERT_EQ(Load(b, "t.xml"), 0);
  ASSERT_EQ(b->textureCount, 3);
  EXPECT_EQ(b->textures[0], nullptr);
  EXPECT_EQ(b->texturePaths[0], nullptr);
  EXPECT_EQ(b->textures[1], nullptr);  // a "file" without "path" stays empty
  ASSERT_NE(b->textures[2], nullptr);
  EXPECT_EQ(b->textures[2]->bounds.right, 2.0f);
  EXPECT_NE(scanlinetest::Printed().find("outside the folders a render may read"), std::string::npos);
}

// A float picture in the texture list is sampled texel for texel as it was
// written: four texels of four colours of their own, a row of two over a
// row of two.
TEST_F(XmlWorld, FloatPictureTexturesKeepEveryTexel) {
  const std::string exr = folder.File("four.exr");
  const Imf::Rgba colours[4] = {Imf::Rgba(1, 0, 0, 1), Imf::Rgba(0, 0, 1, 1), Imf::Rgba(0, 1, 0, 1),
                                Imf::Rgba(0.5f, 0.25f, 0.75f, 1)};
  {
    // The file object lives in a block of its own because its destructor finishes and closes the
    // file; the load further down needs it complete.
    Imf::RgbaOutputFile file(exr.c_str(), Imf::Header(2, 2), Imf::WRITE_RGBA);
    // The strides are counted in pixels: 1 from one texel to the next and 2 from one row to the
    // next. colours[2], green, is therefore the first texel of the second row.
    file.setFrameBuffer(colours, 1, 2);
    file.writePixels(2);
  }
  folder.WriteFile("t.xml", "<?xml version=\"1.0\"?><TindrelRender><TextureList><file><path val=\"" + exr +
                                "\"/></file><numTextures val=\"1\"/></TextureList></TindrelRender>");
  FreshWorld fresh;
  ASSERT_EQ(Load(fresh.world, "t.xml"), 0);
  TR_pixMap* map = TR_pixMap_getTexturePixMap(fresh.world, 0);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->flags & TR_PIXMAP_FLOAT_COLOR, 0u);
  for (int texel = 0; texel < 4; ++texel) {
    const int x = texel % 2, y = texel / 2;
    // The start values of -1 occur in none of the four colours, so a sample call that wrote
    // nothing would fail. Texel 2 is read at x = 0, y = 1. The colour parts, such as 0.25 and
    // 0.75, are exact in the half floats of the file, so they come back unrounded.
    TR_rgbColor c{-1, -1, -1};
    float alpha = -1;
    TR_pixMap_samplePixel(&c, &alpha, 0, 0, float(x), float(y), x, y, map);
    EXPECT_FLOAT_EQ(c.r, float(colours[texel].r)) << "texel " << texel;
    EXPECT_FLOAT_EQ(c.g, float(colours[texel].g)) << "texel " << texel;
    EXPECT_FLOAT_EQ(c.b, float(colours[texel].b)) << "texel " << texel;
  }
}

TEST_F(XmlWorld, ShaderTextsNamingFilesOutsideTheReadFoldersStayEmpty) {
  // One shader node has three text inputs: a path outside the read folders, words that are no
  // path, and a path inside, for which the description itself serves. The first alone is emptied,
  // with a printed notice, and the load still succeeds.
  const std::string tree = "<shader><numNodes val=\"1\"/><shaderNode><componentName val=\"image_map\"/>"
                           "<inputSize val=\"3\"/>"
                           "<input><inputType val=\"3\"/><theString val=\"/etc/passwd\"/></input>"
                           "<input><inputType val=\"3\"/><theString val=\"plain text\"/></input>"
                           "<input><inputType val=\"3\"/><theString val=\"" + folder.File("s.xml") + "\"/></input>"
                           "</shaderNode></shader>";
  folder.WriteFile("s.xml", "<?xml version=\"1.0\"?><TindrelRender><Lights><numLights val=\"1\"/><Light>" + tree +
                                "</Light></Lights></TindrelRender>");
  FreshWorld fresh;
  std::string error;
  ASSERT_EQ(Load(fresh.world, "s.xml", &error), 0) << error;
  ASSERT_EQ(fresh.world->lights->count, 1);
  const TR_shaderTree_& shader = fresh.world->lights->lights[0].shader;
  ASSERT_EQ(shader.numNodes, 1);
  EXPECT_EQ(shader.nodes[0].inputs[0].theString, nullptr);
  EXPECT_STREQ(shader.nodes[0].inputs[1].theString, "plain text");
  EXPECT_STREQ(shader.nodes[0].inputs[2].theString, folder.File("s.xml").c_str());
  EXPECT_NE(scanlinetest::Printed().find("\"theString\" names a file outside"), std::string::npos);
}

// ---- Damaged descriptions ----

namespace {

// The text comes in by value, so the good description stays intact for the other cases. The first
// match alone is replaced. A text that is not found fails the test by itself, since the case would
// otherwise load an undamaged description.
std::string Replaced(std::string text, std::string const& from, std::string const& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Overwrites four bytes in the machine's own byte order; offset + 4 must lie within the string.
// memcpy is used because a position inside a string need not be aligned for an integer. Calls can
// be nested to change two numbers, as the huge patch does.
std::string Patched(std::string bytes, size_t offset, int32_t value) {
  memcpy(&bytes[offset], &value, 4);
  return bytes;
}

// The record's flags at offset with flags added.
std::string WithFlags(const std::string& bytes, size_t offset, int32_t flags) {
  // The new flags are added with |, so those the record was written with stay and the added one is
  // the sole change.
  int32_t value;
  memcpy(&value, &bytes[offset], 4);
  return Patched(bytes, offset, value | flags);
}

// The objects file with its patch record (the second, after the polygon's
// 236 bytes) given two time samples: the patch as its first sample and, as
// its second, a patch of nu x nv holding the first one's leading vertices.
std::string WithSecondSample(const std::string& bytes, int32_t nu, int32_t nv) {
  // The 12-byte record header is copied with flag 0x400 added, then comes the sample count, then
  // the first sample: its two vertex counts and its vertices, from record + 12 on. With this flag
  // the reader expects a count right after the header; a one-sample record has none.
  const size_t record = 8 + 236;
  std::string out = WithFlags(bytes.substr(0, record + 12), record, 0x400);
  const int32_t samples = 2;
  out.append(reinterpret_cast<const char*>(&samples), 4);
  out += bytes.substr(record + 12);
  out.append(reinterpret_cast<const char*>(&nu), 4);
  out.append(reinterpret_cast<const char*>(&nv), 4);
  // The vertices begin at record + 20 and take 108 bytes each. A 2 x 1 sample copies 216 bytes, a
  // 4 x 4 one all 1728, and 0 x 0 adds two zero counts and no vertices. nu * nv must not exceed
  // 16, since the patch has no more to copy.
  if (nu > 0 && nv > 0) out += bytes.substr(record + 20, size_t(nu) * size_t(nv) * 108);
  return out;
}

}  // namespace

TEST_F(XmlWorld, DamagedDescriptionsAreRefusedWithAClearError) {
  Describe();
  Write(world, "good.xml");
  const std::string xml = folder.ReadFile("good.xml");
  const std::string objs = folder.ReadFile("good.objs");
  // The offsets in the cases below hold for exactly this layout, so the size is checked before
  // they are used.
  ASSERT_EQ(objs.size(), 8u + 236u + 1748u);
  const std::string longName(1500, 'a');

  struct Case {
    char const* what;
    std::string xml;
    std::string objs;
    char const* message;
  };
  // In the objects file, the polygon's flags are at byte 8, its kind at 12 and its attribute index
  // at 16. The patch's record starts at 244, with its vertex counts at 256 and 260. The cut after
  // 8 + 30 bytes leaves the polygon's header and 18 bytes of its corners; the cut after 244 + 14
  // ends inside the patch's first vertex count.
  std::vector<Case> cases = {
      {"not XML", "this is not XML", objs, "not well-formed XML"},
      {"empty", "", objs, "empty"},
      {"wrong root", "<?xml version=\"1.0\"?><Other><Options/></Other>", objs, "no \"TindrelRender\""},
      {"cut XML", xml.substr(0, xml.size() / 2), objs, "not well-formed XML"},
      {"objects file header only", xml, objs.substr(0, 8), "exceeds"},
      {"cut at a record boundary", xml, objs.substr(0, 8 + 236), "object 1"},
      {"cut mid-record", xml, objs.substr(0, 8 + 30), "object 0"},
      {"cut in a patch header", xml, objs.substr(0, 8 + 236 + 14), "object 1"},
      {"bad header", xml, Patched(objs, 0, 2), "header"},
      {"bad kind", xml, Patched(objs, 12, 9), "kind"},
      {"bad attribute index", xml, Patched(objs, 16, 999), "attribute index"},
      {"negative attribute index", xml, Patched(objs, 16, -1), "attribute index"},
      {"huge patch", xml, Patched(Patched(objs, 8 + 236 + 12, 100000), 8 + 236 + 16, 100000), "vertex counts"},
      {"polygon marked released", xml, WithFlags(objs, 8, TR_OBJ_RELEASED), "released"},
      {"patch marked released", xml, WithFlags(objs, 8 + 236, TR_OBJ_RELEASED), "released"},
      // Points-polygons keep their polygons in a block no record carries;
      // corners read in its place were taken for counts and pointers.
      {"points-polygons with corners", xml, Patched(objs, 12, 3), "holds no polygon vertex blocks"},
      // Every sample is bounded with the first one's vertex count.
      {"moving patch whose second sample is smaller", xml, WithSecondSample(objs, 2, 1), "differ in size"},
      {"moving patch whose second sample is missing", xml, WithSecondSample(objs, 0, 0), "differ in size"},
      {"huge numObjects", Replaced(xml, "<numObjects val=\"2\"", "<numObjects val=\"2000000000\""), objs,
       "numObjects"},
      {"negative numObjects", Replaced(xml, "<numObjects val=\"2\"", "<numObjects val=\"-5\""), objs,
       "numObjects"},
      {"huge numLights", Replaced(xml, "<numLights val=\"1\"", "<numLights val=\"99999999\""), objs, "numLights"},
      {"huge stackSize", Replaced(xml, "<stackSize val=\"2\"", "<stackSize val=\"999999999\""), objs,
       "stackSize"},
      {"huge numTextures", Replaced(xml, "<numTextures val=\"1\"", "<numTextures val=\"5000\""), objs,
       "numTextures"},
      {"over-long displayName", Replaced(xml, "out.exr\"", longName + "\""), objs, "displayName"},
      // Objects are split while larger than the shading rate squared times
      // the grid size: with either at zero the splitting never ends.
      {"gridSize zero", Replaced(xml, "<gridSize val=\"64\"", "<gridSize val=\"0\""), objs, "gridSize"},
      {"negative gridSize", Replaced(xml, "<gridSize val=\"64\"", "<gridSize val=\"-5\""), objs, "gridSize"},
      {"shadingRate zero", Replaced(xml, "<shadingRate val=\"2\"", "<shadingRate val=\"0\""), objs, "shadingRate"},
      {"shadingRate below the least", Replaced(xml, "<shadingRate val=\"2\"", "<shadingRate val=\"1e-20\""), objs,
       "shadingRate"},
      {"huge samplingRate", Replaced(xml, "<samplingRate x=\"2\"", "<samplingRate x=\"1e30\""), objs,
       "samplingRate"},
      {"NaN filterWidth", Replaced(xml, "<filterWidth x=\"2\"", "<filterWidth x=\"nan\""), objs, "filterWidth"},
      // Counts of samples and pixels are whole: a fraction renders an empty
      // or shifted picture.
      {"samplingRate below one", Replaced(xml, "<samplingRate x=\"2\"", "<samplingRate x=\"0.5\""), objs,
       "samplingRate"},
      {"fractional samplingRate", Replaced(xml, "<samplingRate x=\"2\"", "<samplingRate x=\"2.5\""), objs,
       "samplingRate"},
      {"fractional filterWidth", Replaced(xml, "<filterWidth x=\"2\"", "<filterWidth x=\"0.5\""), objs,
       "filterWidth"},
      {"fractional bucketSize", Replaced(xml, "<bucketSize x=\"16\"  y=\"16\"", "<bucketSize x=\"16\"  y=\"7.5\""),
       objs, "bucketSize"},
      {"bucket too large to sample", Replaced(xml, "<bucketSize x=\"16\"  y=\"16\"", "<bucketSize x=\"4096\"  y=\"4096\""),
       objs, "Display"},
      {"huge raster", Replaced(xml, "<rasterResolution x=\"64\"", "<rasterResolution x=\"1000000\""), objs,
       "a picture of 1000000 x 48 pixels cannot be rendered"},
      {"fewer attributes than stackSize", Replaced(xml, "<stackSize val=\"2\"", "<stackSize val=\"3\""), objs,
       "fewer \"attribute\""},
      {"displayName elsewhere", Replaced(xml, folder.File("out.exr"), "/tmp/../etc/out.exr"), objs, "displayName"},
      {"cache file climbing out", Replaced(xml, folder.File("cache.irr"), folder.Path() + "/../cache.irr"), objs,
       "irradianceCacheFile"},
  };
  // Each case overwrites the same two files and loads them into a new world. Besides the error
  // text, the world itself is checked: it holds no objects, not even those read before the damaged
  // one, and cannotContinue is set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.WriteFile("bad.xml", c.xml);
    folder.WriteFile("bad.objs", c.objs);
    FreshWorld fresh;
    std::string error;
    EXPECT_EQ(Load(fresh.world, "bad.xml", &error), -1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(fresh.world->objects->count, 0);
    EXPECT_EQ(fresh.world->cannotContinue, 1);
  }

  // The least shading rate the render API sets loads.
  {
    folder.WriteFile("least.xml", Replaced(xml, "<shadingRate val=\"2\"", "<shadingRate val=\"0.1\""));
    folder.WriteFile("least.objs", objs);
    FreshWorld fresh;
    std::string error;
    ASSERT_EQ(Load(fresh.world, "least.xml", &error), 0) << error;
  }

  // A moving patch whose samples match loads with both.
  {
    folder.WriteFile("moving.xml", xml);
    // The counterpart to the two refused moving patches: built by the same helper, but with a
    // second sample of 4 x 4 like the first.
    folder.WriteFile("moving.objs", WithSecondSample(objs, 4, 4));
    FreshWorld fresh;
    std::string error;
    ASSERT_EQ(Load(fresh.world, "moving.xml", &error), 0) << error;
    ASSERT_EQ(fresh.world->objects->count, 2);
    TR_Object const* patch = fresh.world->objects->array[1];
    ASSERT_EQ(patch->motionSamples, 2);
    ASSERT_NE(patch->grids, nullptr);
    // The second sample has the first one's 4 x 4 = 16 vertices.
    EXPECT_EQ(patch->grids[1].nu * patch->grids[1].nv, 16);
  }

  // A missing objects file and a missing description: errors, and the
  // missing description is not made.
  folder.WriteFile("noobjs.xml", xml);
  // The text of noobjs.xml is that of good.xml, and good.objs is still in the folder, yet the load
  // must fail. So the objects file is looked for under the description's own name, as the pairs
  // bad.xml and bad.objs above rely on too.
  FreshWorld fresh;
  std::string error;
  EXPECT_EQ(Load(fresh.world, "noobjs.xml", &error), -1);
  EXPECT_NE(error.find("objects file cannot be opened"), std::string::npos) << error;
  EXPECT_EQ(Load(fresh.world, "missing.xml", &error), -1);
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
  EXPECT_FALSE(testsupport::PathExists(folder.File("missing.xml")));
}

// ---- The render node's path: load, render, write the tile file ----

TEST(XmlRenderState, FixtureLoadsAndRendersIntoATileFile) {
  // The description and its objects are read from the test data, while output is allowed in the
  // temporary folder alone, so a run leaves the data as it was.
  testsupport::TempFolder folder{"scanxml_tile"};
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = scanlinetest::CollectPrint;
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scanline";
  std::string error;
  ASSERT_EQ(TR_XmlLoadRenderState(world, (data + "/scene.xml").c_str(), folder.Path().c_str(), {data}, &error), 0)
      << error;
  EXPECT_EQ(world->numThreads, 2);
  EXPECT_EQ(world->objects->count, 1);
  const std::string tile = folder.File("tile.exr");
  // The display is set after the load, which replaces the output of the description by the tile
  // file. The frame end then renders into it.
  TR_RiDisplay(world, tile.c_str(), "OpenEXR", "rgba", nullptr);
  EXPECT_EQ(TR_RiFrameEnd(world), 0);
  // The description asked for 2 threads; after the frame end the world is back at 1.
  EXPECT_EQ(world->numThreads, 1);

  EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Width(), 64u);
  EXPECT_EQ(reader->Height(), 48u);
  EXPECT_EQ(reader->TileWidth(), 16u);
  EXPECT_FLOAT_EQ(reader->Gamma(), 1.0f);
  // The bitmap and the depth buffer have the size of one tile, 16 x 16, because ReadTile fills
  // them tile by tile. The entries of buffers match those of channels by position, so the "Z"
  // values arrive in depth.
  EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
  std::vector<EFIChannel> channels{EFIChannel("Z", EFIChannel::kFloat)};
  std::vector<float> depth(16 * 16, -1.0f);
  std::vector<void*> buffers{depth.data()};
  // The fixture's quad faces away from the camera and is culled at binning:
  // every pixel is the empty background, black with alpha 0, at the far
  // clipping depth (100 in the fixture).
  const float expected = 0.0f;
  // 64 x 48 pixels in tiles of 16 give 4 across and 3 down. Each tile has 16 * 16 * 4 = 1024
  // colour values to compare.
  for (unsigned ty = 0; ty < 3; ++ty)
    for (unsigned tx = 0; tx < 4; ++tx) {
      ASSERT_EQ(reader->ReadTile(tx, ty, *bitmap, &channels, &buffers), 0);
      const float* pixels = static_cast<float*>(bitmap->RawData());
      for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_FLOAT_EQ(pixels[i], expected);
      EXPECT_EQ(depth[0], 100.0f);
    }
  delete bitmap;
  delete reader;
  // Opened a second time through OpenEXR itself, to see that the depth channel stands in the
  // header under the plain name "Z".
  Imf::TiledInputFile file(tile.c_str());
  EXPECT_NE(file.header().channels().findChannel("Z"), nullptr);
  TR_RiEnd(world);
}

// ---- A lit frame renders the same from its render state ----

namespace {

// The frame is a whole number of buckets in both directions, 4 by 3. The loops that compare bucket
// by bucket rely on that: they read full rows of 16 pixels with no check against the edge.
const int kFrameWidth = 64, kFrameHeight = 48, kBucket = 16;

// The frame as the host receives it, bucket by bucket (bytes b, g, r, a).
std::vector<uint8_t>& Received() {
  // The drawBucket callback is a plain function that receives nothing but the world, so the image
  // it fills has to be reachable from outside. It must be given its full size, 64 * 48 * 4 bytes,
  // before a frame is rendered, because ReceiveBucket writes into it without making it larger.
  static std::vector<uint8_t> image;
  return image;
}

void ReceiveBucket(TR_World* world) {
  // Bucket and frame buffer are both addressed in picture coordinates, so pixel (8, 24) goes to
  // byte (24 * 64 + 8) * 4 = 6176 of the image. The source steps by rowBytes and pixelStride,
  // which need not match the tight rows of the target.
  TR_pixMap& frame = world->frameBuffer;
  for (int y = world->bucketY; y < world->bucketY + kBucket && y < kFrameHeight; ++y)
    for (int x = world->bucketX; x < world->bucketX + kBucket && x < kFrameWidth; ++x)
      memcpy(&Received()[size_t(y * kFrameWidth + x) * 4], frame.data + y * frame.rowBytes + x * frame.pixelStride, 4);
}

// Two lights of their own colours and places, and two overlapping squares,
// each with a material of its own.
void DescribeLitFrame(TR_World* world, DravoMaterial& left, DravoMaterial& right) {
  // This gives the whole description up to but not including the frame end, so that a caller can
  // either render the world or write it as a render state.
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, kFrameWidth, kFrameHeight, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = float(kBucket);
  TR_RiPixelSamples(world, 2, 2);
  TR_RiPixelFilter(world, 1, 1, 1);
  float fov = 90.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_RiWorldBegin(world);
  float warmFrom[3] = {-3, 0, 0}, warmIntensity = 1.0f, warm[3] = {1, 0.2f, 0.2f};
  TR_RiLightSource(world, "pointlight", "from", warmFrom, "intensity", &warmIntensity, "lightcolor", warm, nullptr);
  float coolFrom[3] = {3, 2, 0}, coolIntensity = 0.7f, cool[3] = {0.2f, 0.3f, 1};
  TR_RiLightSource(world, "pointlight", "from", coolFrom, "intensity", &coolIntensity, "lightcolor", cool, nullptr);
  // The normals point along -z, from the squares back towards the camera.
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &left.tree, 0);
  const float far[12] = {-4, -3, 5, 0.5f, -3, 5, 0.5f, 3, 5, -4, 3, 5};
  TR_RiPolygon(world, 4, "P", far, "N", N, nullptr);
  TR_RiAttributeEnd(world);
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &right.tree, 0);
  // This square lies at z = 4, in front of the other at z = 5, and both span x from -0.5 to 0.5.
  // The picture therefore also depends on which object hides the other.
  const float near[12] = {-0.5f, -2, 4, 4, -2, 4, 4, 2, 4, -0.5f, 2, 4};
  TR_RiPolygon(world, 4, "P", near, "N", N, nullptr);
  TR_RiAttributeEnd(world);
}

// The render-state text without the objects file's path, which names the
// file it was written beside.
std::string WithoutObjectsPath(std::string text, std::string const& path) {
  // Removes the first place where the path stands. A text without the path is returned as it is,
  // so the comparison it is used for then shows the difference.
  const size_t at = text.find(path);
  if (at != std::string::npos) text.replace(at, path.size(), "");
  return text;
}

}  // namespace

TEST_F(XmlWorld, LitFrameRendersTheSameFromItsRenderStateWithOneThreadOrMany) {
  world->hostFuncs.drawBucket = ReceiveBucket;
  DravoMaterial yellow(0.9f, 0.8f, 0.1f), cyan(0.1f, 0.7f, 0.9f);
  // The fill of 0xEE marks pixels that no bucket has delivered; it is checked after the frame at
  // one pixel. The image is filled anew before every frame, so an earlier picture cannot pass for
  // a later one.
  Received().assign(size_t(kFrameWidth * kFrameHeight * 4), 0xEE);
  DescribeLitFrame(world, yellow, cyan);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // A copy, because the renders of the loaded worlds write into the same image.
  const std::vector<uint8_t> direct = Received();
  // Both lights and both materials are in the picture: the squares differ.
  auto at = [&direct](int x, int y) { return &direct[size_t(y * kFrameWidth + x) * 4]; };
  ASSERT_NE(memcmp(at(8, 24), at(56, 24), 3), 0);
  ASSERT_NE(at(8, 24)[2], 0xEE);

  // The render above used up the first description, so the same frame is described once more to be
  // written.
  DescribeLitFrame(world, yellow, cyan);
  Write(world, "lit");

  for (int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TR_HostFuncs host{};
    host.print = scanlinetest::CollectPrint;
    host.drawBucket = ReceiveBucket;
    // The squares' shader trees are built from components that the loading world has to know, so
    // this table also carries the function that registers them.
    host.loadShaderComponents = SMP_registerStdComponents;
    TR_World* loaded = nullptr;
    TR_RiBegin(&loaded, &host);
    ASSERT_NE(loaded, nullptr);
    std::string error;
    ASSERT_EQ(Load(loaded, "lit.xml", &error), 0) << error;
    // Written again, the render state is the same.
    Write(loaded, "lit again");
    EXPECT_EQ(folder.ReadFile("lit again.objs"), folder.ReadFile("lit.objs"));
    EXPECT_EQ(WithoutObjectsPath(folder.ReadFile("lit again.xml"), folder.File("lit again.objs")),
              WithoutObjectsPath(folder.ReadFile("lit.xml"), folder.File("lit.objs")));
    // Writing the world again ended its frame, so it is loaded a second time before rendering.
    ASSERT_EQ(Load(loaded, "lit.xml", &error), 0) << error;
    // Set after the load, which would otherwise put the number from the description in its place.
    loaded->numThreads = threads;
    Received().assign(size_t(kFrameWidth * kFrameHeight * 4), 0xEE);
    EXPECT_EQ(TR_RiFrameEnd(loaded), 0);
    TR_RiEnd(loaded);
    // The pictures must match to the byte, whatever the number of threads. The comparison goes by
    // rows of one bucket, 16 * 4 = 64 bytes, so that a failure names the bucket and the row.
    for (int by = 0; by < kFrameHeight; by += kBucket)
      for (int bx = 0; bx < kFrameWidth; bx += kBucket)
        for (int y = by; y < by + kBucket; ++y)
          ASSERT_EQ(memcmp(&direct[size_t(y * kFrameWidth + bx) * 4], &Received()[size_t(y * kFrameWidth + bx) * 4],
                           size_t(kBucket) * 4),
                    0)
              << "bucket " << bx << "," << by << " row " << y;
  }
}

namespace {

// A red spot aimed at a square on the left and a blue point light on the
// right; the square and a wide strand on the right in materials of their own.
void DescribeSquareAndStrand(TR_World* world, DravoMaterial& square, DravoMaterial& strand) {
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, kFrameWidth, kFrameHeight, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = float(kBucket);
  TR_RiPixelSamples(world, 2, 2);
  TR_RiPixelFilter(world, 1, 1, 1);
  float fov = 90.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_RiWorldBegin(world);
  // The spot shines straight along +z from x = -2, towards the middle of the left square, while
  // the point light stands at x = 3 on the strand's side. Red and blue then tell in the picture
  // which light reached which object.
  float spotFrom[3] = {-2, 0, 0}, spotTo[3] = {-2, 0, 5}, spotIntensity = 1.2f, red[3] = {1, 0.1f, 0.1f};
  float cone = 0.8f;
  TR_RiLightSource(world, "spotlight", "from", spotFrom, "to", spotTo, "intensity", &spotIntensity, "lightcolor", red,
                   "coneangle", &cone, nullptr);
  float pointFrom[3] = {3, 1, 1}, pointIntensity = 0.8f, blue[3] = {0.1f, 0.2f, 1};
  TR_RiLightSource(world, "pointlight", "from", pointFrom, "intensity", &pointIntensity, "lightcolor", blue, nullptr);
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &square.tree, 0);
  // The shift moves the square from x between -3.5 and 0 to x between -4 and -0.5, and the scale
  // below stretches the strand from y between -2 and 2 to y between -3 and 3. A transform lost on
  // the way through the file would move or shrink its object.
  TR_RiTranslate(world, -0.5f, 0, 0);
  const float P[12] = {-3.5f, -3, 5, 0, -3, 5, 0, 3, 5, -3.5f, 3, 5};
  TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
  TR_RiAttributeEnd(world);
  TR_RiAttributeBegin(world);
  TR_RiSurfaceShader(world, &strand.tree, 0);
  TR_RiScale(world, 1, 1.5f, 1);
  // One curve of four control points, which is a single cubic piece.
  const int counts[1] = {4};
  const float C[12] = {2, -2, 4.5f, 2.2f, -0.7f, 4.5f, 1.8f, 0.7f, 4.5f, 2, 2, 4.5f};
  float width = 4.0f;
  TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", C, "width", &width, nullptr);
  TR_RiAttributeEnd(world);
}

}  // namespace

// The render node renders what the front end wrote: a square and a strand,
// each in its own material under its own light, come back from the render
// state each in its place, and written again give the same files.
TEST_F(XmlWorld, SquareAndStrandUnderTwoLightsRenderTheSameFromTheirRenderState) {
  world->hostFuncs.drawBucket = ReceiveBucket;
  DravoMaterial orange(0.9f, 0.6f, 0.2f), white(0.9f, 0.9f, 0.9f);
  Received().assign(size_t(kFrameWidth * kFrameHeight * 4), 0xEE);
  DescribeSquareAndStrand(world, orange, white);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  const std::vector<uint8_t> direct = Received();
  auto at = [](std::vector<uint8_t> const& image, int x, int y) { return &image[size_t(y * kFrameWidth + x) * 4]; };
  // Bytes are b, g, r: the square is lit red, the strand blue, the rest
  // is background.
  ASSERT_GT(at(direct, 12, 24)[2], at(direct, 12, 24)[0] + 20);
  ASSERT_GT(at(direct, 48, 24)[0], at(direct, 48, 24)[2] + 20);
  ASSERT_EQ(at(direct, 62, 2)[2], 0);

  DescribeSquareAndStrand(world, orange, white);
  Write(world, "pair");

  TR_HostFuncs host{};
  host.print = scanlinetest::CollectPrint;
  host.drawBucket = ReceiveBucket;
  host.loadShaderComponents = SMP_registerStdComponents;
  TR_World* loaded = nullptr;
  TR_RiBegin(&loaded, &host);
  ASSERT_NE(loaded, nullptr);
  std::string error;
  ASSERT_EQ(Load(loaded, "pair.xml", &error), 0) << error;
  Write(loaded, "pair again");
  EXPECT_EQ(folder.ReadFile("pair again.objs"), folder.ReadFile("pair.objs"));
  // A value a hair below zero is written "-0" and reads back as zero.
  auto signless = [](std::string text) {
    // Drops the minus of every value that is exactly "-0": at is the equals sign, at + 1 the quote
    // and at + 2 the minus. A value like "-0.5" does not match, because the closing quote belongs
    // to the pattern. The first text alone needs this, since the loaded world already holds plain
    // zeros.
    for (size_t at = text.find("=\"-0\""); at != std::string::npos; at = text.find("=\"-0\"", at)) text.erase(at + 2, 1);
    return text;
  };
  EXPECT_EQ(WithoutObjectsPath(folder.ReadFile("pair again.xml"), folder.File("pair again.objs")),
            signless(WithoutObjectsPath(folder.ReadFile("pair.xml"), folder.File("pair.objs"))));
  ASSERT_EQ(Load(loaded, "pair.xml", &error), 0) << error;
  Received().assign(size_t(kFrameWidth * kFrameHeight * 4), 0xEE);
  EXPECT_EQ(TR_RiFrameEnd(loaded), 0);
  TR_RiEnd(loaded);
  // The square and the strand keep their lights in the loaded frame too.
  const std::vector<uint8_t>& again = Received();
  EXPECT_GT(at(again, 12, 24)[2], at(again, 12, 24)[0] + 20);
  EXPECT_GT(at(again, 48, 24)[0], at(again, 48, 24)[2] + 20);
  // Transforms keep five decimals on file, so an edge pixel of the strand
  // may come out a shade apart; every bucket stays the same on average.
  for (int by = 0; by < kFrameHeight; by += kBucket)
    for (int bx = 0; bx < kFrameWidth; bx += kBucket)
      for (int c = 0; c < 4; ++c) {
        int sum = 0, worst = 0;
        for (int y = by; y < by + kBucket; ++y)
          for (int x = bx; x < bx + kBucket; ++x) {
            const int d = std::abs(int(at(direct, x, y)[c]) - int(at(again, x, y)[c]));
            sum += d;
            worst = std::max(worst, d);
          }
        // A bucket has 256 pixels, so the sum may reach 64, an average of a quarter step per pixel
        // and channel. Single pixels may be up to 32 steps apart, which leaves room for an edge
        // that moved slightly but not for a missing or misplaced object.
        EXPECT_LE(sum, kBucket * kBucket / 4) << "bucket " << bx << "," << by << " channel " << c;
        EXPECT_LE(worst, 32) << "bucket " << bx << "," << by << " channel " << c;
      }
}

// A strand segment is drawn from its segment record alone: a vertex grid in
// its record is never used, only held (as large as the file allows) and
// lost when the segment is diced.
TEST_F(XmlWorld, AStrandRecordHoldingAVertexGridIsRefused) {
  DravoMaterial orange(0.9f, 0.6f, 0.2f), white(0.9f, 0.9f, 0.9f);
  DescribeSquareAndStrand(world, orange, white);
  Write(world, "pair");
  // The scene's six objects are reduced to one in the description, because the objects file made
  // below holds a single record. The rest stays, in particular the attribute records, of which the
  // strand uses number 2.
  const std::string xml = Replaced(folder.ReadFile("pair.xml"), "<numObjects val=\"6\"", "<numObjects val=\"1\"");
  ASSERT_NE(xml, folder.ReadFile("pair.xml"));
  // One strand record of attribute 2: flags, kind, attribute, the vertex
  // counts of its one sample, their vertices and its segment record.
  auto strand = [](int32_t nu, int32_t nv) {
    std::string bytes("\x01\0\0\0\0\0\0\0", 8);
    for (int32_t v : {int32_t(TR_OBJ_ALREADY_BEZIER), 4, 2, nu, nv}) bytes.append(reinterpret_cast<char const*>(&v), 4);
    const float one = 1.0f;
    // A vertex is 27 floats of 4 bytes, the 108 bytes of a patch vertex. The grid is therefore
    // complete in the file, 648 bytes for 3 x 2, and the refusal has to come from the record's
    // kind and not from a file that is too short.
    for (int i = 0; i < nu * nv * 27; ++i) bytes.append(reinterpret_cast<char const*>(&one), 4);
    // The segment record is 30 floats, starting with four points of three floats each. It follows
    // the grid's vertices, so with the counts 0 and 0 it stands directly after them.
    float segment[30] = {2, -2, 4.5f, 2, -1, 4.5f, 2, 1, 4.5f, 2, 2, 4.5f};
    segment[28] = segment[29] = 0.5f;
    bytes.append(reinterpret_cast<char const*>(segment), sizeof(segment));
    return bytes;
  };
  struct Case {
    char const* what;
    int32_t nu, nv;
    bool loads;
  } const cases[] = {
      {"segment record alone", 0, 0, true},
      {"a 1 x 1 grid", 1, 1, false},
      {"a 3 x 2 grid", 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.WriteFile("strand.xml", xml);
    folder.WriteFile("strand.objs", strand(c.nu, c.nv));
    FreshWorld fresh;
    std::string error;
    if (c.loads) {
      ASSERT_EQ(Load(fresh.world, "strand.xml", &error), 0) << error;
      ASSERT_EQ(fresh.world->objects->count, 1);
      EXPECT_EQ(fresh.world->objects->array[0]->boundFunc, &TR_curves_bound);
      // The strand loads without a grid; the zero counts in its record do not lead to an empty one
      // being made.
      EXPECT_EQ(fresh.world->objects->array[0]->grids, nullptr);
      continue;
    }
    EXPECT_EQ(Load(fresh.world, "strand.xml", &error), -1);
    EXPECT_NE(error.find("object 0 of the objects file is refused: its kind holds no vertex grid"), std::string::npos)
        << error;
    EXPECT_EQ(fresh.world->objects->count, 0);
  }
}
