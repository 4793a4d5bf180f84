#include "MakeBOM.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeTDInterface.h"
#include "TempFolder.h"

namespace {

using testsupport::TempFolder;

class MakeBOMTest : public ::testing::Test {
 protected:
  // Writes the description, lists it with the folder as the one allowed
  // folder, and returns the list (empty when none was made).
  std::string List(const std::string& name, const std::string& text, int* result = nullptr) {
    fFolder.WriteFile(name, text);
    std::string description = fFolder.File(name);
    std::vector<char> path(description.begin(), description.end());
    path.push_back('\0');
    std::vector<std::string> allowed = {fFolder.Path()};
    int r = MakeBOM(path.data(), fFolder.File("list.bom").c_str(), &allowed);
    if (result) *result = r;
    return fFolder.ReadFile("list.bom");
  }
  std::string F(const std::string& name) const { return fFolder.File(name); }

  TempFolder fFolder{"makebom"};
};

TEST_F(MakeBOMTest, ScanlineDescriptionListsObjectsPrepassesAndTextures) {
  fFolder.WriteFile("Walk 3 subsurfacePrepass.xml", "<x/>");
  int result = -5;
  std::string list = List("Walk 3.xml", fakenode::ScanlineDescription(8, 8, {F("skin.png"), F("eyes.png")}, 2),
                          &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list, F("Walk 3.xml") + "\n" + F("Walk 3.objs") + "\n" + F("Walk 3 subsurfacePrepass.xml") + "\n" +
                      F("Walk 3 subsurfacePrepass.objs") + "\n" + F("skin.png") + "\n" + F("eyes.png") + "\n");
}

TEST_F(MakeBOMTest, RelativeDescriptionKeepsItsSpelling) {
  // The worked value: "out/Walk 3.xml" gives "out/Walk 3.objs" second.
  ASSERT_EQ(mkdir(F("out").c_str(), 0700), 0);
  fFolder.WriteFile("out/Walk 3.xml", fakenode::ScanlineDescription(8, 8, {}, 0));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(fFolder.Path().c_str()), 0);
  char description[] = "out/Walk 3.xml";
  int result = MakeBOM(description, "out/Walk 3.bom");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fFolder.ReadFile("out/Walk 3.bom"), "out/Walk 3.xml\nout/Walk 3.objs\n");
}

TEST_F(MakeBOMTest, TextureCountOnlyGatesTheListing) {
  std::vector<std::string> three = {F("a.png"), F("b.png"), F("c.png")};
  struct Case {
    int numTextures;
    std::string textures;
  } cases[] = {{0, ""}, {1, F("a.png") + "\n" + F("b.png") + "\n" + F("c.png") + "\n"}, {-7, ""}};
  for (const Case& c : cases) {
    std::string list = List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, three, c.numTextures));
    EXPECT_EQ(list, F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n" + c.textures) << c.numTextures;
  }
}

TEST_F(MakeBOMTest, TexturesOutsideTheAllowedFoldersAreLeftOut) {
  std::vector<std::string> textures = {F("ok.png"), "/etc/passwd", F("../escape.png"), "relative.png",
                                       F("sub/../ok2.png"), F("a&#10;b.png"), ""};
  // A link inside the folder that leads out of it.
  ASSERT_EQ(symlink("/etc/hostname", F("link.png").c_str()), 0);
  textures.push_back(F("link.png"));
  // Shadow maps do not exist yet when the list is written.
  textures.push_back(F("Main_shadow_0001.shm"));
  std::string list = List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, textures, -1));
  EXPECT_EQ(list, F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n" + F("ok.png") + "\n" + F("sub/../ok2.png") +
                      "\n" + F("Main_shadow_0001.shm") + "\n");
}

// A ".." after a link to a folder steps out of the folder the link leads
// to, not back to the link's own folder: such a path names the file the
// system opens there, and one outside the allowed folders is left out
// whether or not it exists; so is a path through a link that leads out to
// nothing yet.
TEST_F(MakeBOMTest, PathsThatStepBackThroughALinkAreJudgedByTheFileTheyName) {
  TempFolder outside("makebom_outside");
  ASSERT_EQ(mkdir(outside.File("inner").c_str(), 0700), 0);
  outside.WriteFile("secret.png", "not for the farm");
  ASSERT_EQ(symlink(outside.File("inner").c_str(), F("up").c_str()), 0);
  fFolder.WriteFile("kept.png", "a texture");
  ASSERT_EQ(mkdir(F("maps").c_str(), 0700), 0);
  const struct {
    std::string path;
    bool listed;
  } cases[] = {
      {F("up/../secret.png"), false},     // the file outside
      {F("up/../nothing.png"), false},    // not there yet, but outside
      {F("up/../inner/../secret.png"), false},
      {F("maps/../kept.png"), true},      // a real folder of its own
      {F("up/x.png"), false},             // inside the link's target
      {F("kept.png"), true},
      // Links that lead nowhere yet: the file they would name once it is
      // there lies outside, so they name nothing to hand out.
      {F("later.png"), false},
      {F("later.png/x.png"), false},
      {F("laterdir/x.png"), false},
      {F("loop.png"), false},
  };
  ASSERT_EQ(symlink(outside.File("later.png").c_str(), F("later.png").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("later").c_str(), F("laterdir").c_str()), 0);
  ASSERT_EQ(symlink(F("loop.png").c_str(), F("loop.png").c_str()), 0);
  for (const auto& c : cases) {
    const std::string list = List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, {c.path}, 1));
    EXPECT_EQ(list, F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n" + (c.listed ? c.path + "\n" : ""))
        << c.path;
  }
  // What a reader of a list made before would find there now.
  outside.WriteFile("later.png", "not for the farm either");
  EXPECT_EQ(fFolder.ReadFile("later.png"), "not for the farm either");
}

// A path the system cannot open names no file, however it lies: one padded
// with slashes past the longest openable path, its tail naming a file
// outside, is left out (a list reader taking lines in pieces of that length
// would take the tail for a path of its own), in either kind of description.
// A path one byte shorter is still listed.
TEST_F(MakeBOMTest, PathsTooLongToOpenAreLeftOut) {
  const std::string folder = F("");
  const std::string tooLong = folder + std::string(PATH_MAX - 1 - folder.size(), '/') + "/etc/passwd";
  const std::string longest = folder + std::string(PATH_MAX - 1 - folder.size() - 5, '/') + "x.png";
  ASSERT_EQ(longest.size(), size_t(PATH_MAX - 1));
  const std::string objects = F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n";
  EXPECT_EQ(List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, {tooLong, longest}, 1)),
            objects + longest + "\n");
  const std::string text = "<?xml version=\"1.0\"?>\n<didovi binary=\"x.objs\">\n <shader><image_texture src=\"" +
                           tooLong + "\" Image=\"" + longest + "\"/></shader>\n</didovi>\n";
  EXPECT_EQ(List("Walk 2.xml", text), F("Walk 2.xml") + "\n" + F("Walk 2.objs") + "\n" + longest + "\n");
}

// Only a regular file (or one not there yet, as a shadow map) is listed:
// a folder names no picture, and a pipe or a device would hold whoever
// opens it to send it; so would a link to one.
TEST_F(MakeBOMTest, OnlyRegularFilesAreListed) {
  fFolder.WriteFile("wood.png", "a texture");
  ASSERT_EQ(mkfifo(F("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(F("folder.png").c_str(), 0700), 0);
  ASSERT_EQ(symlink(F("pipe.png").c_str(), F("to_pipe.png").c_str()), 0);
  ASSERT_EQ(symlink(F("wood.png").c_str(), F("to_wood.png").c_str()), 0);
  const struct {
    std::string path;
    bool listed;
  } cases[] = {{F("wood.png"), true},       {F("to_wood.png"), true}, {F("later_shadow.shm"), true},
               {F("pipe.png"), false},      {F("to_pipe.png"), false}, {F("folder.png"), false},
               {F("folder.png/"), false}};
  for (const auto& c : cases) {
    const std::string listed = c.listed ? c.path + "\n" : "";
    EXPECT_EQ(List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, {c.path}, 1)),
              F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n" + listed)
        << c.path;
    EXPECT_EQ(List("Walk 2.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"x.objs\">\n <shader><image_texture src=\"" +
                                     c.path + "\"/></shader>\n</didovi>\n"),
              F("Walk 2.xml") + "\n" + F("Walk 2.objs") + "\n" + listed)
        << c.path;
  }
}

TEST_F(MakeBOMTest, PathTracerDescriptionListsEachTextureOnceSrcFirst) {
  std::string text = "<?xml version=\"1.0\"?>\n<didovi binary=\"elsewhere.objs\">\n"
                     " <shader><image_texture src=\"" + F("wood.png") + "\" Image=\"" + F("bump.png") + "\"/></shader>\n"
                     " <shader><image_texture src=\"" + F("wood.png") + "\"/></shader>\n"
                     " <background><shader><env Image=\"" + F("sky.exr") + "\"/></shader></background>\n"
                     " <mesh src=\"" + F("ignored.png") + "\"/>\n</didovi>\n";
  std::string list = List("Walk 2.xml", text);
  EXPECT_EQ(list, F("Walk 2.xml") + "\n" + F("Walk 2.objs") + "\n" + F("wood.png") + "\n" + F("bump.png") + "\n" +
                      F("sky.exr") + "\n");
}

// A texture's path is listed as the description spells it: a character
// written as a reference (an "&" above all, which the XML tree keeps escaped
// in its stored form) is listed as that character, so that the list names
// the file itself, in either kind of description.
TEST_F(MakeBOMTest, TexturePathsWithReferencesAreListedAsTheFilesTheyName) {
  const struct {
    const char* written;  // in the description
    const char* file;     // the file it names
  } names[] = {{"r&amp;d.png", "r&d.png"},
               {"maps &amp; more/w\xc3\xb6od 1.png", "maps & more/w\xc3\xb6od 1.png"},
               {"a&lt;b&gt;&quot;c&apos;.png", "a<b>\"c'.png"},
               {"lit&amp;amp;eral.png", "lit&amp;eral.png"},
               {"plain.png", "plain.png"}};
  std::vector<std::string> written;
  std::string files, shaders;
  for (const auto& n : names) {
    written.push_back(F(n.written));
    files += F(n.file) + "\n";
    shaders += " <shader><image_texture src=\"" + F(n.written) + "\"/></shader>\n";
  }
  EXPECT_EQ(List("Walk 1.xml", fakenode::ScanlineDescription(8, 8, written, 1)),
            F("Walk 1.xml") + "\n" + F("Walk 1.objs") + "\n" + files)
      << "scanline description";
  EXPECT_EQ(List("Walk 2.xml", "<?xml version=\"1.0\"?>\n<didovi binary=\"x.objs\">\n" + shaders + "</didovi>\n"),
            F("Walk 2.xml") + "\n" + F("Walk 2.objs") + "\n" + files)
      << "path-tracer description";
}

// The kind of description is told by its elements alone: a path-tracer
// description whose comment or text reads "TindrelRender" still lists its
// textures.
TEST_F(MakeBOMTest, TextsThatReadLikeElementNamesAreNotTakenForElements) {
  const std::string pathTracer =
      "<?xml version=\"1.0\"?>\n<didovi binary=\"x.objs\">\n"
      " <!--TindrelRender-->\n"
      " <note>TindrelRender</note>\n"
      " <shader><image_texture src=\"" + F("wood.png") + "\"/></shader>\n"
      " <shader><image_texture Image=\"" + F("skin.png") + "\"/></shader>\n</didovi>\n";
  EXPECT_EQ(List("Walk 2.xml", pathTracer),
            F("Walk 2.xml") + "\n" + F("Walk 2.objs") + "\n" + F("wood.png") + "\n" + F("skin.png") + "\n");
}

TEST_F(MakeBOMTest, OtherDescriptionGivesOneLine) {
  EXPECT_EQ(List("Other.xml", "<?xml version=\"1.0\"?>\n<something/>\n"), F("Other.xml") + "\n");
}

TEST_F(MakeBOMTest, UnreadableDescriptionsGiveMinusOneAndNoList) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"empty.xml", ""}, {"broken.xml", "<?xml version=\"1.0\"?>\n<TindrelRender><open>"}};
  for (const Case& c : cases) {
    int result = 0;
    EXPECT_EQ(List(c.name, c.text, &result), "") << c.name;
    EXPECT_EQ(result, -1) << c.name;
  }
  char missing[] = "/nonexistent/Walk 1.xml";
  EXPECT_EQ(MakeBOM(missing, F("list.bom").c_str()), -1);
}

// A list names one file a line: a description whose name holds a line
// break cannot be named in it (its lines would be read as other files, the
// ones after the break relative to wherever the reader runs), so no list is
// made. A carriage return inside a name is no line break and is kept.
TEST_F(MakeBOMTest, DescriptionNamedWithALineBreakGivesMinusOneAndNoList) {
  const struct {
    const char* name;
    int result;
  } cases[] = {{"Walk\nid_rsa\n 1.xml", -1}, {"Walk\n1.xml", -1}, {"Walk\r1.xml", 0}};
  for (const auto& c : cases) {
    unlink(F("list.bom").c_str());
    int result = 5;
    const std::string list = List(c.name, fakenode::ScanlineDescription(8, 8, {}, 0), &result);
    EXPECT_EQ(result, c.result) << c.name;
    const std::string base = std::string(c.name).substr(0, strlen(c.name) - 4);
    EXPECT_EQ(list, c.result == 0 ? F(c.name) + "\n" + F(base + ".objs") + "\n" : "") << c.name;
    EXPECT_EQ(access(F("list.bom.partial").c_str(), F_OK), -1);
  }
}

// A list that cannot be written whole gives -1, leaves no list and says
// why, with the system's reason.
TEST_F(MakeBOMTest, ListThatCannotBeWrittenGivesMinusOneAndTheReason) {
  fFolder.WriteFile("Walk 1.xml", fakenode::ScanlineDescription(8, 8, {}, 0));
  std::string description = F("Walk 1.xml");
  std::vector<char> path(description.begin(), description.end());
  path.push_back('\0');
  // A file size limit: the list cannot be written whole, and none is left.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string limitedWhy;
  int limited = MakeBOM(path.data(), F("limited.bom").c_str(), nullptr, &limitedWhy);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(limited, -1);
  EXPECT_EQ(limitedWhy, "writing " + F("limited.bom.partial") + ": File too large");
  EXPECT_EQ(access(F("limited.bom").c_str(), F_OK), -1);
  EXPECT_EQ(access(F("limited.bom.partial").c_str(), F_OK), -1);

  ASSERT_EQ(mkdir(F("dir.bom").c_str(), 0700), 0);
  fFolder.WriteFile("plain", "a file");
  ASSERT_EQ(symlink("/dev/full", F("full.bom.partial").c_str()), 0);
  const struct {
    const char* what;
    std::string list, why;
  } cases[] = {
      {"a folder where the list should be", F("dir.bom"), "renaming " + F("dir.bom.partial") + ": Is a directory"},
      {"a file where its folder should be", F("plain/list.bom"),
       "writing " + F("plain/list.bom.partial") + ": Not a directory"},
      {"a full disk", F("full.bom"), "writing " + F("full.bom.partial") + ": No space left on device"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(MakeBOM(path.data(), c.list.c_str(), nullptr, &why), -1) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
  EXPECT_EQ(access(F("full.bom").c_str(), F_OK), -1);
  std::string why;
  char missing[] = "/nonexistent/Walk 1.xml";
  EXPECT_EQ(MakeBOM(missing, F("list.bom").c_str(), nullptr, &why), -1);
  EXPECT_EQ(why, "the description /nonexistent/Walk 1.xml cannot be read as XML");
}

}  // namespace
