#include "TDRenderNode.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DEKesmireInterface.h"
#include "DvrUniverse.h"
#include "FakeTDInterface.h"
#include "RenderNodeTestSupport.h"
#include "TDRenderNodeState.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using namespace rnsupport;
using testsupport::TempFolder;
using XmlRpc::XmlRpcValue;

// An argv for the mode functions.
class Args {
 public:
  Args(std::initializer_list<std::string> args) : fStore(args) {
    fStore.insert(fStore.begin(), "TDRender");
    for (std::string& a : fStore) fPointers.push_back(&a[0]);
    fPointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(fStore.size()); }
  char** argv() { return fPointers.data(); }

 private:
  std::vector<std::string> fStore;
  std::vector<char*> fPointers;
};

class RenderNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDResetRenderNodeState();
    fakenode::ResetConfig();
    fSaved = TDRenderNodeConfig();
    // A mode given an output folder makes it the universe's temporary
    // folder, which outlives the test: it goes back afterwards.
    fSavedTemp = DvrUniverse::DravoTempPath();
    fakenode::InstallFakes();
    TDRenderNodeConfig().parsePollMs = 10;
    TDRenderNodeConfig().renderPollMs = 10;
    TDRenderNodeConfig().parsePort = FreePort();
    fPort = TDRenderNodeConfig().parsePort;
  }
  void TearDown() override {
    if (fNode.joinable()) fNode.join();
    TDRenderNodeConfig() = fSaved;
    DvrUniverse::SetDravoTempPath(fSavedTemp.c_str());
    TDResetRenderNodeState();
    fakenode::ResetConfig();
  }
  std::string F(const std::string& name) const { return fFolder.File(name); }
  std::string Description(int width, int height) {
    fFolder.WriteFile("frame.xml", fakenode::ScanlineDescription(width, height, {}, 0));
    return F("frame.xml");
  }

  // Runs a mode on its own thread, as the program's main thread would.
  void StartParse(Args* args) {
    fNode = std::thread([this, args] { fResult = GenerateXMLFromDravoFile(&fInterface, args->argc(), args->argv()); });
  }
  void StartRender(Args* args) {
    fNode = std::thread([this, args] { fResult = RenderFromXMLFile(&fInterface, args->argc(), args->argv()); });
  }
  // Calls until the node answers (its server starts with the mode).
  XmlRpcValue CallWhenUp(const char* method, const XmlRpcValue& params = XmlRpcValue()) {
    XmlRpcValue result;
    bool ok = false;
    WaitUntil([&] {
      result = Call(fPort, method, params, &ok);
      return ok;
    }, 5000);
    EXPECT_TRUE(ok) << method;
    return result;
  }
  // Asks for a frame and waits for its files; the answer of "AssetsReady".
  XmlRpcValue RequestFrame(int frame, int waitMs = 5000) {
    XmlRpcValue answer = CallWhenUp("SetRequestedFrame", IntParam(frame));
    EXPECT_EQ(int(answer[0]), frame);
    XmlRpcValue ready;
    WaitUntil([&] {
      bool ok = false;
      ready = Call(fPort, "AssetsReady", &ok);
      return ok && int(ready[0]) == 1;
    }, waitMs);
    return ready;
  }
  int EndParse() {
    CallWhenUp("SetQueueEntryDone");
    fNode.join();
    return fResult;
  }

  TempFolder fFolder{"rendernode"};
  fakenode::FakeTDInterface fInterface;
  TDRenderNodeSettings fSaved;
  std::string fSavedTemp;
  std::thread fNode;
  int fResult = 1000;
  int fPort = 0;
};

// --- mode choice and names ----------------------------------------------------------

TEST(RenderNodeArguments, FirstArgumentChoosesTheMode) {
  struct Case {
    const char* argument;
    bool render;
  } cases[] = {{"", true},   {"-12", true}, {"+3", true},  {"4415", true},
               {"abc", false}, {"12a", false}, {"/Applications", false}, {" 1", false}};
  for (const Case& c : cases) EXPECT_EQ(TDSelectsRenderMode(c.argument), c.render) << '"' << c.argument << '"';
  EXPECT_FALSE(TDSelectsRenderMode(nullptr));
}

TEST(RenderNodeArguments, CameraNamesBecomeFileNames) {
  EXPECT_STREQ(TDCameraFileName("Cam:1/2").c_str(), "Cam_1_2");
  EXPECT_STREQ(TDCameraFileName("a\\b:c/d").c_str(), "a_b_c_d");
  // The name the node looks for is the one the scanline engine writes under.
  const std::string longName(300, 'c');
  EXPECT_STREQ(TDCameraFileName(longName.c_str()).c_str(), DEKesmireCameraFileName(longName.c_str()).c_str());
}

TEST(RenderNodeArguments, PathTracerDescriptionsAreToldApart) {
  TempFolder folder("rnkind");
  struct Case {
    const char* text;
    bool pathTracer;
  } cases[] = {{"<?xml version=\"1.0\"?>\n<didovi binary=\"a.objs\"/>", true},
               {"<?xml version=\"1.0\"?><didovi>", true},
               {"<?xml version=\"1.0\"?>\n<TindrelRender/>", false},
               {"<didovi/>", true},
               {"<?xml version=\"1.0\"?>\xff<didovi/>", false},
               {"", false}};
  for (const Case& c : cases) {
    folder.WriteFile("d.xml", c.text);
    EXPECT_EQ(TDIsPathTracerDescription(folder.File("d.xml").c_str()), c.pathTracer) << c.text;
  }
  EXPECT_FALSE(TDIsPathTracerDescription(folder.File("missing.xml").c_str()));
}

// Each kind is told by its root element whatever XML lets stand before it,
// a mention of the other kind's root in a comment, an instruction or a
// document type included.
TEST(RenderNodeArguments, EitherKindIsToldByItsRootWhateverComesBeforeIt) {
  TempFolder folder("rnprolog");
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  struct Start {
    const char* what;
    std::string text;
  } starts[] = {
      {"no declaration", ""},
      {"the declaration", declaration},
      {"a byte-order mark and the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"},
      {"a byte-order mark alone", "\xEF\xBB\xBF"},
      {"a comment", declaration + "<!-- by hand: not <didovi> nor <TindrelRender> -->\n"},
      {"a comment without a declaration", "<!-- <didovi binary=\"x.objs\"> --><!---->"},
      {"blank lines", declaration + "\n\r\n \t\n\n"},
      {"a processing instruction", declaration + "<?editor note=\"a > b\" root=\"<didovi>\"?>\n"},
      {"a document type", declaration + "<!DOCTYPE scene>\n"},
      {"a document type with a subset",
       declaration + "<!DOCTYPE scene SYSTEM \"scene>.dtd\" [\n <!ENTITY close '>'>\n <!-- ]> <didovi> -->\n"
                     " <?note ]> ?>\n <!ATTLIST didovi binary CDATA \"a]b>\">\n]>\n"},
      {"all of them run together",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- a --><?b?><!DOCTYPE c [<!-- d -->]><!-- e -->"},
      {"a comment of a megabyte", declaration + "<!--" + std::string(1 << 20, '<') + "-->\n"},
  };
  struct Root {
    const char* text;
    bool pathTracer;
  } roots[] = {{"<didovi binary=\"blue.objs\"><session threads=\"2\"/></didovi>\n", true},
               {"<didovi\n/>", true},
               {"<didovi>", true},
               {"<TindrelRender width=\"64\" height=\"32\"><didovi/></TindrelRender>\n", false},
               {"<TindrelRender>", false}};
  for (const Start& start : starts)
    for (const Root& root : roots) {
      folder.WriteFile("d.xml", start.text + root.text);
      EXPECT_EQ(TDIsPathTracerDescription(folder.File("d.xml").c_str()), root.pathTracer)
          << start.what << " before " << root.text;
    }
}

// A description that is not a path-tracer one, cut short or damaged before
// its root included, goes on to the scanline engine, which refuses it.
TEST(RenderNodeArguments, DamagedStartsAreNoPathTracerDescriptions) {
  TempFolder folder("rnhostile");
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"an unterminated comment", declaration + "<!-- never closed <didovi/>"},
      {"an unterminated comment of a megabyte", declaration + "<!--" + std::string(1 << 20, '-') + "<didovi/>"},
      {"a comment closed as \"->\"", declaration + "<!-- a -><didovi/>"},
      {"no root, a comment", declaration + "<!-- <didovi/> -->\n"},
      {"no root, the declaration", declaration},
      {"nothing", ""},
      {"a lone \"<\"", "<"},
      {"a lone \"<!\"", "<!"},
      {"an unterminated declaration", "<?xml version=\"1.0\"<didovi/>"},
      {"an unterminated document type", declaration + "<!DOCTYPE didovi [ <!ENTITY a '<didovi/>'>"},
      {"an unterminated quote in the document type", declaration + "<!DOCTYPE didovi \"a.dtd>\n<didovi/>"},
      {"an unterminated comment in the subset", declaration + "<!DOCTYPE didovi [ <!-- ]> <didovi/>"},
      {"a lower-case document type", "<!doctype didovi><didovi/>"},
      {"character data before the root", declaration + "scene<didovi/>"},
      {"a byte of 255 before the root", declaration + "\xff<didovi/>"},
      {"a cut byte-order mark", "\xEF\xBB<didovi/>"},
      {"a byte-order mark after the declaration", declaration + "\xEF\xBB\xBF<didovi/>"},
      {"a character-data section before the root", "<![CDATA[x]]><didovi/>"},
      {"a longer name", declaration + "<didovis/>"},
      {"a shorter name", declaration + "<didov/>"},
      {"another case", declaration + "<Didovi/>"},
      {"a prefixed name", declaration + "<x:didovi/>"},
      {"a space before the name", declaration + "< didovi/>"},
      {"the scanline root with a path-tracer child", "<TindrelRender><didovi/></TindrelRender>"},
  };
  for (const Case& c : cases) {
    folder.WriteFile("d.xml", c.text);
    EXPECT_FALSE(TDIsPathTracerDescription(folder.File("d.xml").c_str())) << c.what;
  }
}

// The name of the copy in "DravoTextureCache" that the first attribute of
// that name in a gathered description names, "" when none does; a copy of
// an image ends in the image's file name.
std::string CopyNamed(const std::string& scene, const std::string& attribute, const std::string& file = "skin.png") {
  const std::string start = attribute + "=\"";
  const size_t at = scene.find(start);
  if (at == std::string::npos) return "";
  const std::string value = scene.substr(at + start.size(), scene.find('"', at + start.size()) - at - start.size());
  const std::string folder = "/DravoTextureCache/", tail = file;
  const size_t in = value.rfind(folder);
  if (in == std::string::npos || value.size() < tail.size() ||
      value.compare(value.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  return value.substr(in + folder.size());
}

// Two images named skin.png in the folder, "pixels" in it and the given
// ones in its folder "other", and the folder "job"; the path of the job's
// texture cache.
std::string TwoSkins(TempFolder& folder, const std::string& otherPixels) {
  folder.WriteFile("skin.png", "pixels");
  mkdir(folder.File("other").c_str(), 0700);
  folder.WriteFile("other/skin.png", otherPixels);
  mkdir(folder.File("job").c_str(), 0700);
  return folder.File("job/DravoTextureCache");
}

// The images a path-tracer description names are copied into the job's
// texture cache and named there (the render node reads only there, the
// content folders and its temporary folder); the description is still a
// path-tracer description afterwards.
TEST(RenderNodeArguments, PathTracerImagesGoIntoTheTextureCache) {
  TempFolder folder("rnimages");
  const std::string cache = TwoSkins(folder, "other pixels");
  folder.WriteFile("job/p.xml",
                   "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><session threads=\"6\"/>"
                   "<shader><image_texture src=\"" + folder.File("skin.png") + "\"/>"
                   "<environment_texture filename=\"" + folder.File("other/skin.png") + "\"/>"
                   "<image_texture src=\"" + folder.File("skin.png") + "\"/>"
                   "<dravo_image_texture filename=\"/content/gone.png\"/></shader></didovi>\n");
  // Only files the node may hand out are gathered: not this one.
  TempFolder outside("rnoutside");
  outside.WriteFile("secret.png", "secret");
  const std::string text = folder.ReadFile("job/p.xml");
  folder.WriteFile("job/p.xml", text.substr(0, text.find("</shader>")) + "<image_texture src=\"" +
                                    outside.File("secret.png") + "\"/></shader></didovi>\n");
  const std::vector<std::string> allowed = {folder.Path()};
  ASSERT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
  const std::string scene = folder.ReadFile("job/p.xml");
  const std::string skin = CopyNamed(scene, "src"), other = CopyNamed(scene, "filename");
  EXPECT_NE(skin, other);
  EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + skin), "pixels");
  EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + other), "other pixels");
  for (const std::string& expected :
       {std::string("filename=\"/content/gone.png\""), std::string("binary=\"p.objs\"")})
    EXPECT_NE(scene.find(expected), std::string::npos) << expected << "\n" << scene;
  EXPECT_EQ(scene.find("src=\"" + folder.File("skin.png")), std::string::npos) << scene;
  EXPECT_TRUE(TDIsPathTracerDescription(folder.File("job/p.xml").c_str())) << scene;
  EXPECT_NE(scene.find("src=\"" + outside.File("secret.png") + "\""), std::string::npos) << scene;
  EXPECT_NE(access((cache + "/secret.png").c_str(), F_OK), 0);
  // Gathered again, the copies stay as they are.
  ASSERT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
  EXPECT_EQ(folder.ReadFile("job/p.xml"), scene);
  EXPECT_FALSE(TDGatherPathTracerImages(folder.File("job/missing.xml").c_str(), cache.c_str(), allowed));
}

// An image whose folder and name hold an "&" (a reference in the
// description) is gathered like any other: the copy holds its pixels.
TEST(RenderNodeArguments, PathTracerImagesNamedWithAnAmpersandAreGathered) {
  TempFolder folder("rnampersand");
  ASSERT_EQ(mkdir(folder.File("R&D").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.File("job").c_str(), 0700), 0);
  folder.WriteFile("R&D/skin & hair.png", "pixels");
  folder.WriteFile("job/p.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><shader><image_texture src=\"" +
                                    folder.File("R&amp;D/skin &amp; hair.png") + "\"/></shader></didovi>\n");
  const std::vector<std::string> allowed = {folder.Path()};
  ASSERT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), folder.File("job/DravoTextureCache").c_str(),
                                       allowed));
  const std::string scene = folder.ReadFile("job/p.xml");
  const std::string copy = CopyNamed(scene, "src", "skin &amp; hair.png");
  ASSERT_FALSE(copy.empty()) << scene;
  const std::string tag = copy.substr(0, copy.size() - std::string("skin &amp; hair.png").size());
  EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + tag + "skin & hair.png"), "pixels");
}

// Images whose names take (nearly) all the room a folder gives a name are
// gathered: each copy's name fits with the tag before it, keeps the image's
// extension, is cut before it and never inside a character, and holds its
// own image; two images whose names differ only past the cut get copies of
// their own, and a name that fits with the tag is kept whole.
TEST(RenderNodeArguments, PathTracerImagesOfTheLongestNamesAreGathered) {
  TempFolder folder("rnlong");
  ASSERT_EQ(mkdir(folder.File("job").c_str(), 0700), 0);
  std::string umlauts;
  for (int i = 0; i < 122; ++i) umlauts += "\xc3\xa4";
  const struct {
    std::string name;
    const char* pixels;
    bool whole;
  } images[] = {
      {umlauts + "\xc3\xa4.png", "red", false},
      {umlauts + "\xc3\xb6.png", "blue", false},
      {std::string(242, 'w') + ".png", "whole", true},  // 255 bytes with the tag
      {std::string(251, 'w') + ".tif", "tiff", false},
  };
  std::string shader;
  for (const auto& image : images) {
    folder.WriteFile(image.name, image.pixels);
    shader += "<image_texture src=\"" + folder.File(image.name) + "\"/>";
  }
  folder.WriteFile("job/p.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><shader>" + shader +
                                    "</shader></didovi>\n");
  const std::string cache = folder.File("job/DravoTextureCache");
  ASSERT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), {folder.Path()}));
  const std::string scene = folder.ReadFile("job/p.xml");
  std::set<std::string> copies;
  size_t at = 0;
  for (const auto& image : images) {
    SCOPED_TRACE(image.pixels);
    at = scene.find("src=\"" + cache + "/", at);
    ASSERT_NE(at, std::string::npos) << scene;
    at += 5 + cache.size() + 1;
    const std::string copy = scene.substr(at, scene.find('"', at) - at);
    copies.insert(copy);
    const size_t dot = image.name.rfind('.');
    const std::string stem = image.name.substr(0, dot), extension = image.name.substr(dot);
    ASSERT_GT(copy.size(), 9 + extension.size());
    EXPECT_LE(copy.size(), 255u);
    EXPECT_EQ(copy.substr(copy.size() - extension.size()), extension);
    const std::string kept = copy.substr(9, copy.size() - 9 - extension.size());
    EXPECT_EQ(stem.compare(0, kept.size(), kept), 0) << kept;
    if (image.whole) {
      EXPECT_EQ(kept, stem);
    } else {
      ASSERT_LT(kept.size(), stem.size());
      EXPECT_NE(static_cast<unsigned char>(stem[kept.size()]) & 0xC0, 0x80) << "whole characters only";
    }
    EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + copy), image.pixels);
  }
  EXPECT_EQ(copies.size(), 4u);
}

// Each image of one file name keeps its copy's name from frame to frame,
// whichever others a frame names: a frame naming only the second skin.png
// does not hand its copy the name the first one gets in the next frame
// (a queue holding a file of that name and size would not take the other).
TEST(RenderNodeArguments, PathTracerImagesOfOneFileNameKeepTheirNamesAcrossFrames) {
  TempFolder folder("rnframes");
  const std::string cache = TwoSkins(folder, "PIXELS");
  const std::vector<std::string> allowed = {folder.Path()};
  auto gather = [&](const std::string& images) {
    folder.WriteFile("job/p.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><shader>" + images +
                                      "</shader></didovi>\n");
    EXPECT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
    return folder.ReadFile("job/p.xml");
  };
  const std::string first = CopyNamed(gather("<image_texture src=\"" + folder.File("other/skin.png") + "\"/>"), "src");
  const std::string scene = gather("<image_texture src=\"" + folder.File("skin.png") + "\"/><image_texture filename=\"" +
                                   folder.File("other/skin.png") + "\"/>");
  const std::string mine = CopyNamed(scene, "src"), other = CopyNamed(scene, "filename");
  ASSERT_NE(first, "");
  EXPECT_EQ(other, first);
  EXPECT_NE(mine, first);
  EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + mine), "pixels");
  EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + other), "PIXELS");
}

// The images a path-tracer frame names are copied whole: an empty one too,
// past a stale ".partial" left by an older node; one that cannot be copied
// (its copy's name is taken by a folder) fails the frame.
TEST(RenderNodeFiles, PathTracerImagesAreCopiedWholeOrFailTheFrame) {
  TempFolder folder("rncopy");
  mkdir(folder.File("job").c_str(), 0700);
  const std::string cache = folder.File("job/DravoTextureCache");
  mkdir(cache.c_str(), 0700);
  folder.WriteFile("empty.png", "");
  folder.WriteFile("full.png", "pixels");
  auto scene = [&](const std::string& image) {
    folder.WriteFile("job/p.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"p.objs\"><shader><image_texture src=\"" +
                                      folder.File(image) + "\"/></shader></didovi>\n");
  };
  const std::vector<std::string> allowed = {folder.Path()};
  // The name each image's copy gets, from a first gathering.
  auto copyName = [&](const std::string& image) {
    scene(image);
    EXPECT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
    const std::string name = CopyNamed(folder.ReadFile("job/p.xml"), "src", image);
    EXPECT_NE(name, "");
    unlink((cache + "/" + name).c_str());
    return name;
  };
  for (const char* image : {"empty.png", "full.png"}) {
    SCOPED_TRACE(image);
    const std::string name = copyName(image);
    if (std::string(image) == "full.png") mkdir((cache + "/" + name + ".partial").c_str(), 0700);
    scene(image);
    ASSERT_TRUE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
    EXPECT_EQ(folder.ReadFile("job/DravoTextureCache/" + name), folder.ReadFile(image));
    EXPECT_NE(folder.ReadFile("job/p.xml").find("src=\"" + cache + "/" + name + "\""), std::string::npos);
  }
  folder.WriteFile("blocked.png", "pixels");
  mkdir((cache + "/" + copyName("blocked.png")).c_str(), 0700);
  scene("blocked.png");
  const std::string before = folder.ReadFile("job/p.xml");
  EXPECT_FALSE(TDGatherPathTracerImages(folder.File("job/p.xml").c_str(), cache.c_str(), allowed));
  EXPECT_EQ(folder.ReadFile("job/p.xml"), before);
}

TEST(RenderNodeProgram, NoRenderInterfaceEndsWithMinusOne) {
  char name[] = "TDRender";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(TDRenderMain(1, argv, [] { return static_cast<TDInterface*>(nullptr); }, nullptr), -1);
}

// --- render mode ----------------------------------------------------------------------

TEST_F(RenderNodeTest, RenderModeWithoutDescriptionSaysSo) {
  Args args{"0", F("missing.xml")};
  testing::internal::CaptureStdout();
  int result = RenderFromXMLFile(&fInterface, args.argc(), args.argv());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open file " + F("missing.xml") + "\n.");
  EXPECT_EQ(result, kTDMissingDescription);
}

TEST_F(RenderNodeTest, RenderModeWithPortZeroRendersAtOnce) {
  Args args{"0", Description(64, 32), F("tile.exr"), F("")};
  EXPECT_EQ(RenderFromXMLFile(&fInterface, args.argc(), args.argv()), kTDRenderOk);
  EXPECT_EQ(fFolder.ReadFile("tile.exr"), "tile");
  EXPECT_STREQ(tileFileName, F("tile.exr").c_str());
  EXPECT_EQ(sPctDone.load(), 100.0f);
  EXPECT_EQ(sBucketNum.load(), 3);
  EXPECT_EQ(sNumbBuckets.load(), 4);
  EXPECT_EQ(sBucketSize.load(), 32);
  EXPECT_TRUE(sIsFinished);
  EXPECT_EQ(fInterface.Calls(),
            (std::vector<std::string>{"UseDravoScene", "LoadFromXML", "SetBucketDrawCallback", "RenderFrame"}));
  EXPECT_STREQ(DvrUniverse::DravoTempPath(), fFolder.Path().c_str());
}

TEST_F(RenderNodeTest, RenderModeFailuresEndAtOnceWithTheirResult) {
  int busy = FreePort();
  int holder = HoldPort(busy);
  ASSERT_GE(holder, 0);
  std::string description = Description(64, 32);
  fFolder.WriteFile("empty.xml", fakenode::ScanlineDescription(0, 32, {}, 0));
  fFolder.WriteFile("pt.xml", "<?xml version=\"1.0\"?>\n<didovi/>\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int renderResult;
    int expected;
  } cases[] = {
      {"no image size", {"0", F("empty.xml"), F("tile.exr")}, 0, kTDNoImageSize},
      {"failed render", {"0", description, F("tile.exr")}, -3, kTDRenderFailed},
      {"busy port", {std::to_string(busy), description, F("tile.exr")}, 0, kTDServerFailed},
      {"no such port", {"70000", description, F("tile.exr")}, 0, kTDServerFailed},
      {"negative port", {"-12", description, F("tile.exr")}, 0, kTDServerFailed},
      {"tile path too long", {"0", description, "/" + std::string(1100, 't')}, 0, kTDBadArguments},
  };
  for (const Case& c : cases) {
    TDResetRenderNodeState();
    fakenode::Config().renderResult = c.renderResult;
    std::vector<std::string> store = c.args;
    store.insert(store.begin(), "TDRender");
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(RenderFromXMLFile(&fInterface, static_cast<int>(store.size()), argv.data()), c.expected) << c.what;
  }
  close(holder);
  // A path tracer that fails fails the node.
  TDRenderNodeConfig().renderPathTracer = [](const char*, const char*, int (*)(float, const char*, int), bool (*)()) {
    return -1;
  };
  Args pt{"0", F("pt.xml"), F("tile.exr")};
  EXPECT_EQ(RenderFromXMLFile(&fInterface, pt.argc(), pt.argv()), kTDRenderFailed);
}

// A render (either engine) that runs out of memory fails with that reason,
// in "PercentDone"'s status and the node's failure result, instead of
// ending the process.
TEST_F(RenderNodeTest, ARenderThatRunsOutOfMemoryFailsWithThatReason) {
  fFolder.WriteFile("pt.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"pt.objs\"/>\n");
  const std::string scanline = Description(64, 32);
  for (const std::string& description : {scanline, F("pt.xml")}) {
    TDResetRenderNodeState();
    fakenode::Config().outOfMemory = true;
    Args args{"0", description, F("tile.exr")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(RenderFromXMLFile(&fInterface, args.argc(), args.argv()), kTDRenderFailed) << description;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("failed (result -1): out of memory"), std::string::npos) << errors;
    EXPECT_STREQ(TDStatusString().c_str(), "Render failed: out of memory") << description;
    EXPECT_TRUE(sRenderFailed) << description;
  }
}

TEST_F(RenderNodeTest, PathTracerDescriptionRendersThroughThePathTracer) {
  fFolder.WriteFile("pt.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"pt.objs\"/>\n");
  Args args{"0", F("pt.xml"), F("tile.exr")};
  EXPECT_EQ(RenderFromXMLFile(&fInterface, args.argc(), args.argv()), kTDRenderOk);
  EXPECT_EQ(fFolder.ReadFile("tile.exr"), "tile");
  EXPECT_STREQ(TDStatusString().c_str(), "Done");
  EXPECT_EQ(sBucketNum.load(), 7);
  EXPECT_EQ(sBucketSize.load(), 0);
  EXPECT_EQ(sPctDone.load(), 100.0f);
  EXPECT_EQ(fInterface.Calls(), (std::vector<std::string>{"UseDravoScene"}));
}

// Descriptions written by hand, with a byte-order mark, comments naming the
// other kind's root, instructions and a document type before their roots,
// each go to their own engine; one with no root goes to the scanline engine,
// which refuses it as before.
TEST_F(RenderNodeTest, HandWrittenDescriptionsRenderInTheirOwnEngine) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/hand_written/";
  fFolder.WriteFile("blue_room.xml", testsupport::ReadBytes(data + "blue_room.xml"));
  fFolder.WriteFile("red_hall.xml", testsupport::ReadBytes(data + "red_hall.xml"));
  fFolder.WriteFile("no_root.xml", "<?xml version=\"1.0\"?>\n<!-- <didovi binary=\"x.objs\"/> -->\n");
  struct Case {
    const char* file;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      {"blue_room.xml", kTDRenderOk, {"UseDravoScene"}},
      {"red_hall.xml", kTDRenderOk, {"UseDravoScene", "LoadFromXML", "SetBucketDrawCallback", "RenderFrame"}},
      {"no_root.xml", kTDRenderFailed, {"UseDravoScene", "LoadFromXML"}},
  };
  for (const Case& c : cases) {
    TDResetRenderNodeState();
    fakenode::FakeTDInterface iface;
    unlink(F("tile.exr").c_str());
    Args args{"0", F(c.file), F("tile.exr")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(RenderFromXMLFile(&iface, args.argc(), args.argv()), c.result) << c.file;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(iface.Calls(), c.calls) << c.file;
    if (c.result == kTDRenderOk) {
      EXPECT_EQ(fFolder.ReadFile("tile.exr"), "tile") << c.file;
      EXPECT_EQ(errors, "") << c.file;
    } else {
      EXPECT_EQ(errors, "TDRender: cannot load the render description " + F(c.file) + ".\n") << c.file;
    }
  }
}

TEST_F(RenderNodeTest, RenderModeWaitsForGoForItAndForTheFinishToBeSeen) {
  fPort = FreePort();
  Args args{std::to_string(fPort), Description(64, 32), F("tile.exr")};
  StartRender(&args);
  XmlRpcValue before = CallWhenUp("PercentDone");
  EXPECT_EQ(double(before[0]), 0.0);
  EXPECT_EQ(int(before[2]), -1);
  EXPECT_EQ(int(before[4]), 0);
  // The node answers, so it waits for its go-ahead, looking for it every
  // renderPollMs (10 ms here): ten of its looks pass without one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fInterface.Calls().size() < 4) << "rendered before GoForIt";
  CallWhenUp("GoForIt");
  XmlRpcValue last;
  EXPECT_TRUE(WaitUntil([&] {
    bool ok = false;
    last = Call(fPort, "PercentDone", &ok);
    return ok && int(last[4]) == 1;
  }, 5000));
  EXPECT_EQ(double(last[0]), 100.0);
  fNode.join();
  EXPECT_EQ(fResult, kTDRenderOk);
  EXPECT_LT(Connect(fPort), 0);
}

TEST_F(RenderNodeTest, RenderModeGoesOnWithoutCallers) {
  TDRenderNodeConfig().goForItPolls = 3;
  TDRenderNodeConfig().completionPolls = 3;
  Args args{std::to_string(FreePort()), Description(64, 32), F("tile.exr")};
  EXPECT_EQ(RenderFromXMLFile(&fInterface, args.argc(), args.argv()), kTDRenderOk);
  EXPECT_EQ(fFolder.ReadFile("tile.exr"), "tile");
}

TEST_F(RenderNodeTest, CancelledRenderEndsWithoutWaiting) {
  fakenode::Config().waitForCancel = true;
  fPort = FreePort();
  Args args{std::to_string(fPort), Description(64, 32), F("tile.exr")};
  StartRender(&args);
  CallWhenUp("GoForIt");
  CallWhenUp("CancelRendering");
  CallWhenUp("CancelRendering");
  fNode.join();
  EXPECT_EQ(fResult, kTDRenderCancelled);
  EXPECT_EQ(fInterface.CancelCount(), 1);
  EXPECT_FALSE(sIsFinished && !cancelledRender);
}

// --- parse mode -----------------------------------------------------------------------

class ParseModeTest : public RenderNodeTest {
 protected:
  void SetUp() override {
    RenderNodeTest::SetUp();
    fFolder.WriteFile("Walk.dv3", "scene");
    mkdir(F("out").c_str(), 0700);
  }
  std::string Out(const std::string& name) const { return F("out/" + name); }
  bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(ParseModeTest, RequestedFrameIsExportedRenamedAndListed) {
  fakenode::Config().cameraName = "Cam:1/2";
  fakenode::Config().textures = {F("skin.png"), "/etc/shadow"};
  Args args{fFolder.Path(), F("Walk.dv3"), F("out"), "640", "480"};
  StartParse(&args);
  EXPECT_EQ(int(CallWhenUp("AssetsReady")[0]), 0);

  XmlRpcValue ready = RequestFrame(0);
  ASSERT_EQ(ready.size(), 3);
  EXPECT_EQ(std::string(ready[1]), Out("Walk 1.bom"));
  EXPECT_EQ(std::string(ready[2]), Out("Walk 1.xml"));
  EXPECT_TRUE(Exists(Out("Walk 1.xml")));
  EXPECT_TRUE(Exists(Out("Walk 1.objs")));
  EXPECT_FALSE(Exists(Out("Cam_1_2.xml")));
  EXPECT_EQ(fFolder.ReadFile("out/Walk 1.bom"),
            Out("Walk 1.xml") + "\n" + Out("Walk 1.objs") + "\n" + F("skin.png") + "\n");
  EXPECT_EQ(fInterface.BeginWidth(), 640);
  EXPECT_EQ(fInterface.BeginHeight(), 480);
  EXPECT_EQ(fInterface.LastFrame(), 0);
  EXPECT_TRUE(fInterface.HasTextureCallbacks());
  EXPECT_EQ(fInterface.Calls(),
            (std::vector<std::string>{"SetTextureCallbacks", "SetCheckCancelCallback", "SetErrorMessageCallback",
                                      "SetMessageCallback", "UseDravoScene", "WriteXMLToFolder", "BeginScene",
                                      "RenderFrame", "EndScene"}));

  // Frame 5 carries the number 6.
  ready = RequestFrame(5);
  ASSERT_EQ(ready.size(), 3);
  EXPECT_EQ(std::string(ready[2]), Out("Walk 6.xml"));
  EXPECT_EQ(fInterface.LastFrame(), 5);

  EXPECT_EQ(EndParse(), kTDRenderOk);
  EXPECT_LT(Connect(fPort), 0);
}

TEST_F(ParseModeTest, PrepassesTakeFrameNamesOnlyForRendererOne) {
  for (int renderer : {1, 0}) {
    TDResetRenderNodeState();
    fakenode::Config().renderer = renderer;
    fakenode::Config().writeSubsurfacePrepass = true;
    fakenode::Config().writeIndirectPrepass = true;
    Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
    StartParse(&args);
    XmlRpcValue ready = RequestFrame(2);
    ASSERT_EQ(ready.size(), 3) << renderer;
    std::string list = fFolder.ReadFile("out/Walk 3.bom");
    if (renderer == 1) {
      EXPECT_EQ(list, Out("Walk 3.xml") + "\n" + Out("Walk 3.objs") + "\n" + Out("Walk 3 subsurfacePrepass.xml") +
                          "\n" + Out("Walk 3 subsurfacePrepass.objs") + "\n" +
                          Out("Walk 3 indirectLightPrepass.xml") + "\n" + Out("Walk 3 indirectLightPrepass.objs") +
                          "\n");
      EXPECT_FALSE(Exists(Out("Main Camera subsurfacePrepass.xml")));
      // The pre-passes' objects are the frame's bytes: one file under the
      // three names.
      struct stat frame, prepass;
      ASSERT_EQ(stat(Out("Walk 3.objs").c_str(), &frame), 0);
      for (const char* name : {"Walk 3 subsurfacePrepass.objs", "Walk 3 indirectLightPrepass.objs"}) {
        ASSERT_EQ(stat(Out(name).c_str(), &prepass), 0) << name;
        EXPECT_EQ(prepass.st_ino, frame.st_ino) << name;
        EXPECT_EQ(fFolder.ReadFile(std::string("out/") + name), "objects");
      }
      EXPECT_EQ(frame.st_nlink, 3u);
    } else {
      EXPECT_EQ(list, Out("Walk 3.xml") + "\n" + Out("Walk 3.objs") + "\n");
      EXPECT_TRUE(Exists(Out("Main Camera subsurfacePrepass.xml")));
      EXPECT_TRUE(Exists(Out("Main Camera indirectLightPrepass.objs")));
    }
    EXPECT_EQ(EndParse(), kTDRenderOk);
    for (const char* name : {"Walk 3 subsurfacePrepass.xml", "Walk 3 subsurfacePrepass.objs",
                             "Walk 3 indirectLightPrepass.xml", "Walk 3 indirectLightPrepass.objs"})
      unlink(Out(name).c_str());
  }
}

// A frame whose files cannot be made is reported as failed, with why.
TEST_F(ParseModeTest, MissingOrFailedExportReportsTheFailure) {
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  StartParse(&args);
  struct Case {
    const char* what;
    bool writeXml, writeObjs;
    int exportResult;
    const char* reason;
  } cases[] = {{"no files", false, false, 0, "cannot rename"},
               {"no objects file", true, false, 0, "cannot rename"},
               {"export failed", true, true, -1, "frame 1 was not exported (result -1)"}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    fakenode::Config().writeXml = c.writeXml;
    fakenode::Config().writeObjs = c.writeObjs;
    fakenode::Config().exportResult = c.exportResult;
    XmlRpcValue ready = RequestFrame(0, 400);
    ASSERT_EQ(ready.size(), 2) << c.what;
    EXPECT_EQ(int(ready[0]), -1) << c.what;
    EXPECT_NE(std::string(ready[1]).find(c.reason), std::string::npos) << c.what << ": " << std::string(ready[1]);
    EXPECT_FALSE(Exists(Out("Walk 1.bom"))) << c.what;
    // What was written of the frame is gone.
    EXPECT_FALSE(Exists(Out("Walk 1.xml"))) << c.what;
  }
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("cannot rename"), std::string::npos) << errors;
  EXPECT_NE(errors.find("was not exported"), std::string::npos) << errors;

  // Files left from a failed frame do not pass for the next one; a complete
  // export does.
  fakenode::Config() = fakenode::FakeConfig();
  EXPECT_EQ(int(RequestFrame(0)[0]), 1);
  EXPECT_EQ(EndParse(), kTDRenderOk);
}

// A frame whose export (either engine) runs out of memory fails with that
// reason, leaves no files, and the node goes on to export the next one.
TEST_F(ParseModeTest, AFrameThatRunsOutOfMemoryFailsAndTheNodeGoesOn) {
  for (int renderer : {0, 4}) {
    TDResetRenderNodeState();
    for (const char* name : {"Walk 2.xml", "Walk 2.objs", "Walk 2.bom"}) unlink(Out(name).c_str());
    fakenode::Config().renderer = renderer;
    Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
    StartParse(&args);
    fakenode::Config().outOfMemory = true;
    testing::internal::CaptureStderr();
    XmlRpcValue failed = RequestFrame(1, 400);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(failed.size(), 2) << renderer;
    EXPECT_EQ(int(failed[0]), -1) << renderer;
    EXPECT_EQ(std::string(failed[1]), "frame 2 was not exported: out of memory") << renderer;
    EXPECT_NE(errors.find("frame 2 was not exported: out of memory"), std::string::npos) << errors;
    EXPECT_FALSE(Exists(Out("Walk 2.xml"))) << renderer;
    EXPECT_FALSE(Exists(Out("Walk 2.bom"))) << renderer;
    EXPECT_FALSE(Exists(Out("Main Camera.xml"))) << renderer;
    fakenode::Config().outOfMemory = false;
    XmlRpcValue ready = RequestFrame(1);
    ASSERT_EQ(ready.size(), 3) << renderer;
    EXPECT_EQ(std::string(ready[2]), Out("Walk 2.xml")) << renderer;
    EXPECT_EQ(EndParse(), kTDRenderOk) << renderer;
  }
}

// A frame whose asset list cannot be written fails with the system's
// reason, and leaves none of its files.
TEST_F(ParseModeTest, AnAssetListThatCannotBeWrittenSaysWhy) {
  ASSERT_EQ(mkdir(Out("Walk 1.bom").c_str(), 0700), 0);
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  StartParse(&args);
  testing::internal::CaptureStderr();
  XmlRpcValue failed = RequestFrame(0, 400);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(failed.size(), 2);
  EXPECT_EQ(int(failed[0]), -1);
  EXPECT_EQ(std::string(failed[1]), "cannot write the asset list " + Out("Walk 1.bom") + ": renaming " +
                                        Out("Walk 1.bom.partial") + ": Is a directory");
  EXPECT_FALSE(Exists(Out("Walk 1.xml")));
  EXPECT_EQ(EndParse(), kTDRenderOk);
}

// The output folder is the queue's temporary folder, which holds files of
// the queue's own (its job file, received files): a camera or scene whose
// names would take one of them leaves it as it was and the frame is
// exported all the same, under names beside it.
TEST_F(ParseModeTest, NamesOfTheQueuesOwnFilesAreLeftToTheQueue) {
  fFolder.WriteFile("quJob 3 1 Walk.dv3", "scene");
  struct Case {
    const char* camera;
    const char* scene;
    int renderer;
    const char* frameFile;  // the frame's description as "AssetsReady" gives it
  } cases[] = {{"NewJob", "Walk.dv3", 0, "Walk 1.xml"},
               {"NewJob", "Walk.dv3", 1, "Walk 1.xml"},
               {"NewJob", "Walk.dv3", 4, "Walk 1.xml"},
               {"quJob 3 1 Cam", "Walk.dv3", 0, "Walk 1.xml"},
               {"Main Camera", "quJob 3 1 Walk.dv3", 0, "_quJob 3 1 Walk 1.xml"},
               {"Main Camera", "Walk.dv3", 0, "Walk 1.xml"}};
  const std::vector<std::string> queueFiles = {"NewJob.xml", "NewJob.objs", "quJob 3 1 Cam.xml",
                                               "quJob 3 1 Walk 1.xml", "quJob 3 1 Walk 1.bom"};
  for (const Case& c : cases) {
    const std::string what = std::string(c.camera) + " / " + c.scene + " / " + std::to_string(c.renderer);
    TDResetRenderNodeState();
    for (const std::string& name : queueFiles) fFolder.WriteFile("out/" + name, "the queue's " + name);
    fakenode::Config() = fakenode::FakeConfig();
    fakenode::Config().cameraName = c.camera;
    fakenode::Config().renderer = c.renderer;
    fakenode::Config().writeSubsurfacePrepass = true;
    Args args{fFolder.Path(), F(c.scene), F("out")};
    StartParse(&args);
    XmlRpcValue ready = RequestFrame(0);
    ASSERT_EQ(ready.size(), 3) << what;
    EXPECT_EQ(std::string(ready[2]), Out(c.frameFile)) << what;
    EXPECT_TRUE(Exists(Out(c.frameFile))) << what;
    EXPECT_EQ(EndParse(), kTDRenderOk) << what;
    for (const std::string& name : queueFiles)
      EXPECT_EQ(fFolder.ReadFile("out/" + name), "the queue's " + name) << what << ": " << name;
    // Nothing of the node's is left in a folder of its own.
    if (DIR* d = opendir(Out("").c_str())) {
      while (struct dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find(".tdexport"), std::string::npos) << what;
      closedir(d);
    }
  }
}

// A camera named like the files of another frame of the scene exports
// beside them: the files of the frame made first are left as they were.
TEST_F(ParseModeTest, ACameraNamedLikeAFrameLeavesThatFramesFiles) {
  struct Case {
    const char* camera;
    int renderer;
    int first, second;              // the frames asked for, in order
    std::vector<std::string> kept;  // the first frame's files that the second's export must leave
  } cases[] = {{"Walk 1", 0, 0, 1, {"Walk 1.xml", "Walk 1.objs"}},
               {"Walk 1", 4, 0, 1, {"Walk 1.xml", "Walk 1.objs"}},
               {"Walk 1 subsurfacePrepass", 1, 0, 1, {"Walk 1 subsurfacePrepass.xml", "Walk 1 subsurfacePrepass.objs"}},
               {"Walk 2", 0, 1, 0, {"Walk 2.xml", "Walk 2.objs"}}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.camera) + " / " + std::to_string(c.renderer);
    TDResetRenderNodeState();
    fakenode::Config() = fakenode::FakeConfig();
    fakenode::Config().cameraName = c.camera;
    fakenode::Config().renderer = c.renderer;
    fakenode::Config().writeSubsurfacePrepass = c.renderer == 1;
    Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
    StartParse(&args);
    // Checked without returning: the run must still be ended.
    EXPECT_EQ(int(RequestFrame(c.first)[0]), 1) << what;
    // Marked, so that a file written over shows as well as one removed.
    for (const std::string& name : c.kept) {
      unlink(Out(name).c_str());
      fFolder.WriteFile("out/" + name, "the first frame's " + name);
    }
    XmlRpcValue ready = RequestFrame(c.second);
    const std::string second = "Walk " + std::to_string(c.second + 1);
    EXPECT_EQ(ready.size(), 3) << what;
    if (ready.size() == 3) {
      EXPECT_EQ(std::string(ready[2]), Out(second + ".xml")) << what;
    }
    EXPECT_TRUE(Exists(Out(second + ".objs"))) << what;
    EXPECT_EQ(EndParse(), kTDRenderOk) << what;
    for (const std::string& name : c.kept) {
      ASSERT_TRUE(Exists(Out(name))) << what << ": " << name;
      EXPECT_EQ(fFolder.ReadFile("out/" + name), "the first frame's " + name) << what << ": " << name;
      unlink(Out(name).c_str());
    }
  }
}

// A camera whose name is longer than a file name can be exports all the
// same, with either engine and with pre-passes.
TEST_F(ParseModeTest, ACameraWithAVeryLongNameExports) {
  for (int renderer : {0, 1, 4}) {
    TDResetRenderNodeState();
    fakenode::Config() = fakenode::FakeConfig();
    fakenode::Config().cameraName = std::string(400, 'C') + ":long";
    fakenode::Config().renderer = renderer;
    fakenode::Config().writeSubsurfacePrepass = renderer == 1;
    fakenode::Config().writeIndirectPrepass = renderer == 1;
    Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
    StartParse(&args);
    // Checked without returning: the run must still be ended.
    XmlRpcValue ready = RequestFrame(0);
    EXPECT_EQ(ready.size(), 3) << renderer << ": " << (ready.size() == 2 ? std::string(ready[1]) : std::string());
    if (ready.size() == 3) {
      EXPECT_EQ(std::string(ready[2]), Out("Walk 1.xml")) << renderer;
    }
    EXPECT_TRUE(Exists(Out("Walk 1.objs"))) << renderer;
    if (renderer == 1) {
      EXPECT_TRUE(Exists(Out("Walk 1 indirectLightPrepass.objs")));
    }
    EXPECT_EQ(EndParse(), kTDRenderOk) << renderer;
  }
}

TEST_F(ParseModeTest, ReexportedFrameReplacesTheOldFiles) {
  fFolder.WriteFile("out/Walk 1.xml", "old");
  fFolder.WriteFile("out/Walk 1.objs", "old");
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  StartParse(&args);
  EXPECT_EQ(int(RequestFrame(0)[0]), 1);
  EXPECT_NE(fFolder.ReadFile("out/Walk 1.xml"), "old");
  EXPECT_EQ(fFolder.ReadFile("out/Walk 1.objs"), "objects");
  EXPECT_EQ(EndParse(), kTDRenderOk);
}

TEST_F(ParseModeTest, PathTracerSceneKeepsItsCompanionAfterTheRename) {
  fakenode::Config().renderer = 4;
  fakenode::Config().textures = {F("wood.png")};
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  StartParse(&args);
  XmlRpcValue ready = RequestFrame(0);
  ASSERT_EQ(ready.size(), 3);
  std::string description = fFolder.ReadFile("out/Walk 1.xml");
  EXPECT_NE(description.find("binary=\"" + Out("Walk 1.objs") + "\""), std::string::npos) << description;
  EXPECT_EQ(fFolder.ReadFile("out/Walk 1.objs"), "mesh");
  EXPECT_EQ(fFolder.ReadFile("out/Walk 1.bom"),
            Out("Walk 1.xml") + "\n" + Out("Walk 1.objs") + "\n" + F("wood.png") + "\n");
  EXPECT_TRUE(fInterface.Calls().size() == 2) << "the render interface exported a path-tracer frame";
  EXPECT_EQ(EndParse(), kTDRenderOk);
}

TEST_F(ParseModeTest, CompanionRenameRewritesOnlyTheMatchingValue) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<didovi  binary = 'dir/Cam.objs' x=\"1\">\n<shader binary=\"Cam.objs\"/></didovi>",
       "<?xml version=\"1.0\"?>\n<didovi  binary = 'dir/W &amp; 1.objs' x=\"1\">\n<shader binary=\"Cam.objs\"/></didovi>"},
      {"<?xml version=\"1.0\"?>\n<didovi binary=\"Other.objs\"/>", "<?xml version=\"1.0\"?>\n<didovi binary=\"Other.objs\"/>"},
      {"<?xml version=\"1.0\"?>\n<didovi/>", "<?xml version=\"1.0\"?>\n<didovi/>"},
      // Values of other attributes before it that look like a tag's end or
      // like the attribute itself stay as they are.
      {"<?xml version=\"1.0\"?>\n<didovi title=\"a>b\" name=\" binary='Cam.objs'\" binary=\"Cam.objs\"/>",
       "<?xml version=\"1.0\"?>\n<didovi title=\"a>b\" name=\" binary='Cam.objs'\" binary=\"W &amp; 1.objs\"/>"},
  };
  for (const Case& c : cases) {
    fFolder.WriteFile("d.xml", c.text);
    EXPECT_TRUE(TDRenamePathTracerCompanion(F("d.xml").c_str(), "Cam.objs", "W & 1.objs"));
    EXPECT_EQ(fFolder.ReadFile("d.xml"), c.expected);
  }
  // A camera whose name holds an "&" has its companion named with a
  // reference in the description: it is still the one renamed.
  fFolder.WriteFile("d.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"dir/R&amp;D.objs\"/>");
  EXPECT_TRUE(TDRenamePathTracerCompanion(F("d.xml").c_str(), "R&D.objs", "W 1.objs"));
  EXPECT_EQ(fFolder.ReadFile("d.xml"), "<?xml version=\"1.0\"?>\n<didovi binary=\"dir/W 1.objs\"/>");
  EXPECT_FALSE(TDRenamePathTracerCompanion(F("missing.xml").c_str(), "Cam.objs", "W.objs"));
  // A rewrite that would leave the element naming the old companion (the
  // text of a comment before it looks like its tag) is a failure, and the
  // description stays as it was.
  const std::string decoy = "<?xml version=\"1.0\"?>\n<!-- <didovi binary=\"Cam.objs\"> -->\n<didovi binary=\"Cam.objs\"/>";
  fFolder.WriteFile("d.xml", decoy);
  EXPECT_FALSE(TDRenamePathTracerCompanion(F("d.xml").c_str(), "Cam.objs", "W 1.objs"));
  EXPECT_EQ(fFolder.ReadFile("d.xml"), decoy);
  // A scene named in Latin-1 gives a companion name that a description (a
  // UTF-8 document) cannot hold: the description stays as it was, and the
  // reason is the name.
  const std::string kept = "<?xml version=\"1.0\"?>\n<didovi binary=\"Cam.objs\"/>";
  fFolder.WriteFile("d.xml", kept);
  std::string why;
  EXPECT_FALSE(TDRenamePathTracerCompanion(F("d.xml").c_str(), "Cam.objs", "Sc\xe8ne 1.objs", &why));
  EXPECT_EQ(fFolder.ReadFile("d.xml"), kept);
  EXPECT_NE(why.find("not UTF-8"), std::string::npos) << why;
  EXPECT_TRUE(TDRenamePathTracerCompanion(F("d.xml").c_str(), "Cam.objs", "Sc\xc3\xa8ne 1.objs", &why));
  EXPECT_EQ(fFolder.ReadFile("d.xml"), "<?xml version=\"1.0\"?>\n<didovi binary=\"Sc\xc3\xa8ne 1.objs\"/>");
}

TEST_F(ParseModeTest, NoSceneEndsAtOnceAndFreesThePort) {
  Args args{fFolder.Path(), F("Missing.dv3"), F("out")};
  testing::internal::CaptureStderr();
  EXPECT_EQ(GenerateXMLFromDravoFile(&fInterface, args.argc(), args.argv()), kTDNoScene);
  testing::internal::GetCapturedStderr();
  int holder = HoldPort(fPort);
  EXPECT_GE(holder, 0);
  if (holder >= 0) close(holder);
  EXPECT_EQ(GenerateXMLFromDravoFile(nullptr, args.argc(), args.argv()), kTDNoInterface);
}

TEST_F(ParseModeTest, PendingRequestIsDroppedWhenTheEntryIsDone) {
  TDRequestFrame(3);
  sQueueEntryDone = true;
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  EXPECT_EQ(GenerateXMLFromDravoFile(&fInterface, args.argc(), args.argv()), kTDRenderOk);
  EXPECT_EQ(fInterface.Calls(), (std::vector<std::string>{"SetTextureCallbacks"}));
}

TEST_F(ParseModeTest, BusyPortEndsParseModeAtOnce) {
  int holder = HoldPort(fPort);
  ASSERT_GE(holder, 0);
  Args args{fFolder.Path(), F("Walk.dv3"), F("out")};
  testing::internal::CaptureStderr();
  EXPECT_EQ(GenerateXMLFromDravoFile(&fInterface, args.argc(), args.argv()), kTDParseServerFailed);
  testing::internal::GetCapturedStderr();
  close(holder);
}

}  // namespace
