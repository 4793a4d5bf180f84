#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "BMediaHelper.h"
#include "BMediaPluginManager.h"
#include "PluginTestSupport.h"
#include "XMLStringRes.h"

using plugintest::Cwd;
using plugintest::MakeDirs;
using plugintest::ModuleFunction;
using plugintest::StateOf;
using plugintest::PluginFolderTest;
using plugintest::RealPath;
using plugintest::WriteBytes;

namespace {

using Manager = BMediaPluginManager;

class MediaPluginManagerTest : public PluginFolderTest {
 protected:
  static std::vector<std::string> ModulePaths() {
    std::vector<std::string> paths;
    for (long i = 0; i < Manager::smMediaLibModules.fCount; ++i) paths.push_back(Manager::smMediaLibModules[i]->fPath);
    return paths;
  }
  static TestPluginState* Media(long module, long index) {
    TestPluginState* state = StateOf(Manager::smMediaLibModules[module], index);
    EXPECT_NE(nullptr, state);
    return state;
  }
  static BMediaPlugin* Plugin(long module, long index) {
    return dynamic_cast<BMediaPlugin*>(Manager::smMediaLibModules[module]->Plugin(index));
  }
  static int32_t Load(const char* folder = nullptr, XMLStringRes* table = nullptr,
                      BMediaPlugin::LocalizationProc proc = nullptr, uint64_t flags = 0) {
    testing::internal::CaptureStderr();
    const int32_t n = Manager::LoadPlugins(table, folder, flags, proc);
    sErr = testing::internal::GetCapturedStderr();
    return n;
  }
  static std::string sErr;
};
std::string MediaPluginManagerTest::sErr;

TEST_F(MediaPluginManagerTest, LoadsGoodModulesSortedAndDropsTheRest) {
  MakeModule(plugins_, "b");
  MakeModule(plugins_, "a");
  ASSERT_TRUE(MakeDirs(plugins_ + "/c.dmp"));  // not a module
  MakeModule(plugins_, "zero");                 // second module number 0
  MakeModule(plugins_, "fail");                 // entry function fails
  MakeModule(plugins_, "noentry", DRAVO_TEST_NOENTRY_PLUGIN);
  MakeModule(plugins_, "other");
  std::filesystem::rename(plugins_ + "/other.dmp", plugins_ + "/other.bundle");  // wrong extension
  WriteBytes(plugins_ + "/notes.txt", "x");

  // Each good module offers one plug-in: "second" has offer 0 and the
  // shader plug-in is not a media plug-in.
  EXPECT_EQ(2, Load(nullptr, nullptr, nullptr, 0x5));
  EXPECT_EQ((std::vector<std::string>{plugins_ + "/a.dmp", plugins_ + "/b.dmp"}), ModulePaths());
  EXPECT_STREQ(plugins_.c_str(), Manager::smPluginPath.c_str());
  EXPECT_EQ(0x5u, BMediaHelper::smPluginFlags);
  EXPECT_NE(std::string::npos, sErr.find("Error -1 loading " + plugins_ + "/c.dmp")) << sErr;
  EXPECT_EQ(std::string::npos, sErr.find("zero.dmp")) << sErr;

  // The modules started in the plug-in folder; the working folder is back.
  EXPECT_STREQ(RealPath(plugins_).c_str(), Manager::smMediaLibModules[0]->fModuleText3);
  EXPECT_EQ(start_, Cwd());

  // A second call loads the folder again; equal paths keep their order.
  EXPECT_EQ(2, Load());
  EXPECT_EQ((std::vector<std::string>{plugins_ + "/a.dmp", plugins_ + "/a.dmp", plugins_ + "/b.dmp",
                                      plugins_ + "/b.dmp"}),
            ModulePaths());
}

TEST_F(MediaPluginManagerTest, FolderChoice) {
  const std::string inner = plugins_ + "/extra";
  ASSERT_TRUE(MakeDirs(inner));
  MakeModule(inner, "inner");
  MakeModule(plugins_, "top");
  const std::string outside = app_ + "/outside";
  ASSERT_TRUE(MakeDirs(outside));
  MakeModule(outside, "outer");

  // A folder inside the plug-in folder is used as given.
  EXPECT_EQ(1, Load(inner.c_str()));
  EXPECT_EQ(std::vector<std::string>{inner + "/inner.dmp"}, ModulePaths());
  EXPECT_STREQ(inner.c_str(), Manager::smPluginPath.c_str());
  ResetManager();

  // A folder elsewhere is refused; nothing loads and the path stays.
  Manager::smPluginPath = "before";
  EXPECT_EQ(0, Load(outside.c_str(), nullptr, nullptr, 9));
  EXPECT_NE(std::string::npos, sErr.find("Refusing to load plug-ins from " + outside)) << sErr;
  EXPECT_TRUE(ModulePaths().empty());
  EXPECT_STREQ("before", Manager::smPluginPath.c_str());
  EXPECT_EQ(9u, BMediaHelper::smPluginFlags);
  EXPECT_EQ(start_, Cwd());

  // A link inside the plug-in folder that leads out of it is refused too.
  ASSERT_EQ(0, symlink(outside.c_str(), (plugins_ + "/link").c_str()));
  EXPECT_EQ(0, Load((plugins_ + "/link").c_str()));
  EXPECT_TRUE(ModulePaths().empty());

  // A folder that does not exist falls back to the plug-in folder.
  EXPECT_EQ(1, Load((app_ + "/missing").c_str()));
  EXPECT_EQ(std::vector<std::string>{plugins_ + "/top.dmp"}, ModulePaths());
}

TEST_F(MediaPluginManagerTest, MissingPluginFolderLoadsNothing) {
  std::filesystem::remove_all(plugins_);
  EXPECT_EQ(0, Load());
  EXPECT_TRUE(ModulePaths().empty());
  EXPECT_STREQ(plugins_.c_str(), Manager::smPluginPath.c_str());
  EXPECT_EQ(start_, Cwd());
  EXPECT_EQ(nullptr, Manager::OpenMediaFile("/x/first.wav", BMediaPlugin::eOpenForReading, 0));
  EXPECT_EQ(0, Manager::AvailableOutputPresets().fCount);
}

TEST_F(MediaPluginManagerTest, OpenMediaFileAsksEveryMediaPluginInOrder) {
  MakeModule(plugins_, "a");
  ASSERT_EQ(1, Load());
  TestPluginState* first = Media(0, 0);
  TestPluginState* second = Media(0, 2);
  ASSERT_TRUE(first && second);
  TestMediaFileOpenedByProc openedBy =
      ModuleFunction<TestMediaFileOpenedByProc>(Manager::smMediaLibModules[0], "testMediaFileOpenedBy");
  ASSERT_NE(nullptr, openedBy);

  struct Case {
    const char* path;
    const char* openedBy;  // null: nobody opens it
    long firstCalls;
    long secondCalls;
  };
  const Case cases[] = {
      {"/media/first-take.wav", "first", 1, 0},
      {"/media/second-take.mov", "second", 2, 1},  // offered or not, it is asked
      {"/media/other.mp3", nullptr, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<BMediaFile> file(Manager::OpenMediaFile(c.path, BMediaPlugin::eOpenForWriting, 42));
    if (c.openedBy) {
      ASSERT_NE(nullptr, file);
      EXPECT_STREQ(c.openedBy, openedBy(file.get()));
    } else {
      EXPECT_EQ(nullptr, file);
    }
    EXPECT_EQ(c.firstCalls, first->openCalls);
    EXPECT_EQ(c.secondCalls, second->openCalls);
  }
  EXPECT_EQ(BMediaPlugin::eOpenForWriting, second->lastMode);
  EXPECT_EQ(42u, second->lastFlags);
  EXPECT_EQ(nullptr, second->lastReserved);
  EXPECT_EQ(nullptr, Manager::OpenMediaFile(nullptr, BMediaPlugin::eOpenForReading, 0));
}

TEST_F(MediaPluginManagerTest, TableAndLocalizationReachEveryModule) {
  MakeModule(plugins_, "a");
  ASSERT_EQ(1, Load());
  EXPECT_EQ(nullptr, Media(0, 0)->proc);

  const std::string more = plugins_ + "/more";
  ASSERT_TRUE(MakeDirs(more));
  MakeModule(more, "b");
  XMLStringRes table;
  ASSERT_EQ(1, Load(more.c_str(), &table, &Manager::DefaultLocalizationProc));
  ASSERT_EQ(2, Manager::smMediaLibModules.fCount);
  EXPECT_STREQ("without table", Manager::smMediaLibModules[0]->fModuleText2);
  EXPECT_STREQ("with table", Manager::smMediaLibModules[1]->fModuleText2);
  EXPECT_EQ(&table, Manager::smMediaLibModules[1]->fStringTable);
  // Earlier modules get the callback as well.
  for (long m = 0; m < 2; ++m) {
    for (long i : {0L, 2L}) {
      EXPECT_EQ(&Manager::DefaultLocalizationProc, Media(m, i)->proc);
      EXPECT_EQ(&table, Media(m, i)->procTable);
    }
  }
}

// Records what the report callback is told.
std::vector<std::tuple<std::string, int32_t, bool>> gReports;
void RecordReport(const char* path, int32_t count, bool loaded) { gReports.emplace_back(path, count, loaded); }

const char kTwoPresets[] = "<?xml version=\"1.0\"?>\n<presets><preset name=\"p1\"/><preset name=\"p2\"/></presets>\n";
const char kOnePreset[] = "<presets><preset name=\"r1\"/></presets>";

TEST_F(MediaPluginManagerTest, PresetsAreCollectedOnceFromEveryPresetFolder) {
  MakeModule(plugins_, "a");
  ASSERT_EQ(1, Load());
  ASSERT_TRUE(MakeDirs(app_ + "/presets/a"));
  WriteBytes(app_ + "/presets/a/one.xml", kTwoPresets);
  ASSERT_TRUE(MakeDirs(plugins_ + "/a.dmp/Contents/Resources"));
  WriteBytes(plugins_ + "/a.dmp/Contents/Resources/two.xml", kOnePreset);
  WriteBytes(plugins_ + "/a.dmp/Contents/Resources/notes.txt", kOnePreset);
  Manager::AddPresetPath("presets");
  EXPECT_STREQ((app_ + "/presets").c_str(), Manager::smPresetPaths[0].c_str());
  gReports.clear();
  Manager::smReportProc = &RecordReport;

  BArray<BMediaPreset*> presets = Manager::AvailableOutputPresets();
  const std::string one = app_ + "/presets/a/one.xml";
  const std::string two = plugins_ + "/a.dmp/Contents/Resources/two.xml";
  const std::vector<std::tuple<std::string, int32_t, bool>> expected = {
      {one, 2, true}, {two, 3, true}, {one, 2, true}, {two, 3, true}};
  EXPECT_EQ(expected, gReports);
  ASSERT_EQ(6, presets.fCount);
  const char* names[] = {"p1", "p2", "r1", "p1", "p2", "r1"};
  TestPresetNameProc nameOf = ModuleFunction<TestPresetNameProc>(Manager::smMediaLibModules[0], "testPresetName");
  ASSERT_NE(nullptr, nameOf);
  for (long i = 0; i < 6; ++i) EXPECT_STREQ(names[i], nameOf(presets[i])) << i;
  EXPECT_EQ(Plugin(0, 0)->PresetAt(0), presets[0]);
  EXPECT_EQ(Plugin(0, 2)->PresetAt(0), presets[3]);

  // Later calls hand out the same presets without reading anything.
  Manager::AddPresetPath("presets");
  BArray<BMediaPreset*> again = Manager::AvailableOutputPresets();
  EXPECT_EQ(4u, gReports.size());
  ASSERT_EQ(6, again.fCount);
  for (long i = 0; i < 6; ++i) EXPECT_EQ(presets[i], again[i]);
}

TEST_F(MediaPluginManagerTest, LoadPresetsPrefersTheFolderNamedAfterTheModule) {
  const std::string bundle = MakeModule(plugins_, "a");
  ASSERT_EQ(1, Load());
  BMediaPlugin* plugin = Plugin(0, 0);
  ASSERT_NE(nullptr, plugin);
  ASSERT_TRUE(MakeDirs(plugins_ + "/a"));
  WriteBytes(plugins_ + "/a/beside.xml", kTwoPresets);
  ASSERT_TRUE(MakeDirs(bundle + "/Contents/Resources"));
  WriteBytes(bundle + "/Contents/Resources/inside.xml", kOnePreset);
  WriteBytes(bundle + "/Contents/Resources/broken.xml", "<presets><preset name=");
  gReports.clear();
  Manager::smReportProc = &RecordReport;

  Manager::LoadPresets(plugin, plugins_.c_str(), bundle.c_str());
  EXPECT_EQ((std::vector<std::tuple<std::string, int32_t, bool>>{{plugins_ + "/a/beside.xml", 2, true}}), gReports);

  std::filesystem::remove_all(plugins_ + "/a");
  gReports.clear();
  Manager::LoadPresets(plugin, plugins_.c_str(), bundle.c_str());
  std::sort(gReports.begin(), gReports.end());
  ASSERT_EQ(2u, gReports.size());
  EXPECT_EQ(bundle + "/Contents/Resources/broken.xml", std::get<0>(gReports[0]));
  EXPECT_FALSE(std::get<2>(gReports[0]));
  EXPECT_EQ(bundle + "/Contents/Resources/inside.xml", std::get<0>(gReports[1]));
  EXPECT_TRUE(std::get<2>(gReports[1]));
  EXPECT_EQ(3, plugin->PresetCount());
}

// --- option names ----------------------------------------------------------

class MediaOptionNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = gXMLStringRes; }
  void TearDown() override { gXMLStringRes = saved_; }
  static const char* Name(int id) {
    return Manager::DefaultLocalizationProc(nullptr, static_cast<BMediaPresetOption::ePresetOptionId>(id),
                                            BMediaPlugin::eLanguageGerman);
  }
  XMLStringRes* saved_ = nullptr;
};

TEST_F(MediaOptionNamesTest, EnglishNamesWithoutATable) {
  gXMLStringRes = nullptr;
  const std::pair<int, const char*> cases[] = {{0, "BadTrans"},  {43, "BadTrans"}, {-1, "BadTrans"},
                                               {1, "Constraint"}, {10, "High"},     {15, "High"},
                                               {24, "44100"},     {42, "88x60"},    {17, "Low (2000 kbit)"}};
  for (const auto& c : cases) EXPECT_STREQ(c.second, Name(c.first)) << c.first;
}

TEST_F(MediaOptionNamesTest, TableTextsOutliveTheTable) {
  const std::string file = std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/languages.xml";
  // The resource file holds the English name of every option.
  {
    XMLStringRes table;
    ASSERT_TRUE(table.OpenResFile(file.c_str()));
    for (int id = 1; id <= 42; ++id) {
      gXMLStringRes = nullptr;
      const std::string fallback = Name(id);
      gXMLStringRes = &table;
      BString text;
      EXPECT_TRUE(table.GetStringRes(300, id, text, true, true)) << id;
      EXPECT_EQ(fallback, Name(id)) << id;
    }
  }

  char path[] = "/tmp/bplugin_strings_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  WriteBytes(path,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><strings><row><major>300</major><minor>24</minor>"
            "<item><language>English</language><content>44.1 kHz</content></item></row></strings>");
  const char* answer = nullptr;
  {
    XMLStringRes table;
    ASSERT_TRUE(table.OpenResFile(path));
    gXMLStringRes = &table;
    answer = Name(24);
    EXPECT_STREQ("48000", Name(25));
  }
  gXMLStringRes = nullptr;
  unlink(path);
  EXPECT_STREQ("44.1 kHz", answer);  // still readable with the table gone
}

}  // namespace
