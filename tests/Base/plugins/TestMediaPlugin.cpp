// A media plug-in module for the tests. What it does depends on the name of
// the module it was loaded as:
//   fail*  registers a plug-in, then reports failure (status 7)
//   zero*  succeeds but gives 0 as its second module number
//   other  registers the media plug-ins "first" (offered) and "second" (not
//          offered) and a shader plug-in, and records the working folder
//          as its third module text
// A media plug-in opens the files whose name begins with its own name and
// makes a preset of every <preset name="..."/> element of a preset file.

#include "TestMediaPlugin.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "BLibraryModule.h"
#include "CXML_Tree.h"

namespace {

class TestMediaFile : public BMediaFile {
 public:
  explicit TestMediaFile(const char* openedBy) : fOpenedBy(openedBy) {}
  std::string fOpenedBy;
};

class TestPreset : public BMediaPreset {
 public:
  explicit TestPreset(const char* name) : fName(name) {}
  std::string fName;
};

class TestMediaPlugin : public BMediaPlugin {
 public:
  TestMediaPlugin(const char* name, int64_t offer) : BMediaPlugin(BPlugin::kPluginDeletedByModule) {
    fOffer = offer;
    fState.name = name;
  }
  ~TestMediaPlugin() override {
    for (TestPreset* preset : fPresets) delete preset;
  }

  BMediaFile* OpenFile(const char* path, E_OPENMODE mode, uint64_t flags, void* reserved) override {
    ++fState.openCalls;
    fState.lastMode = mode;
    fState.lastFlags = flags;
    fState.lastReserved = reserved;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (strncmp(name, fState.name.c_str(), fState.name.size()) != 0) return nullptr;
    return new TestMediaFile(fState.name.c_str());
  }

  long PresetCount() override { return static_cast<long>(fPresets.size()); }

  BMediaPreset* PresetAt(long index) override {
    return index >= 0 && index < PresetCount() ? fPresets[static_cast<size_t>(index)] : nullptr;
  }

  bool LoadPresetFile(const char* path) override {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    CXML_Tree tree;
    if (!tree.ParseXML(xml.c_str(), static_cast<unsigned>(xml.size()), path, 1)) return false;
    bool any = false;
    IXML_TreeNode* document = tree.Root()->GetFirstChildNode();
    unsigned depth = 0;
    for (IXML_TreeNode* node = document; node; node = node->GetNextNode(document, &depth)) {
      if (node->GetHandlerType() != kXMLElementNode || strcmp(node->GetText().GetText(), "preset") != 0) continue;
      fPresets.push_back(new TestPreset(node->GetAttr("name").GetText()));
      any = true;
    }
    return any;
  }

  void SetLocalizationProc(LocalizationProc proc, XMLStringRes* table) override {
    fState.proc = proc;
    fState.procTable = table;
  }

  TestPluginState fState;
  std::vector<TestPreset*> fPresets;
};

BPlugin sShaderPlugin(BPlugin::kPluginShaderNode, 1, 0);  // stays the module's own

bool NameStartsWith(const char* path, const char* prefix) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

}  // namespace

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

TEST_MODULE_EXPORT int64_t initLibModule(BLibraryModule* module) {
  if (NameStartsWith(module->fPath, "fail")) {
    module->AddPlugin(new TestMediaPlugin("first", 1));
    module->SetModuleInfo("Failing module", "", "", 1, 1);
    return 7;
  }
  if (NameStartsWith(module->fPath, "zero")) {
    module->AddPlugin(new TestMediaPlugin("first", 1));
    module->SetModuleInfo("Zero module", "", "", 1, 0);
    return 0;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  module->AddPlugin(new TestMediaPlugin("first", 1));
  module->AddPlugin(&sShaderPlugin);
  module->AddPlugin(new TestMediaPlugin("second", 0));
  module->SetModuleInfo("Test media module", module->fStringTable ? "with table" : "without table", cwd, 1, 1);
  return 0;
}

TEST_MODULE_EXPORT TestPluginState* testPluginState(BPlugin* plugin) {
  TestMediaPlugin* media = dynamic_cast<TestMediaPlugin*>(plugin);
  return media ? &media->fState : nullptr;
}

TEST_MODULE_EXPORT const char* testMediaFileOpenedBy(BMediaFile* file) {
  TestMediaFile* test = dynamic_cast<TestMediaFile*>(file);
  return test ? test->fOpenedBy.c_str() : nullptr;
}

TEST_MODULE_EXPORT const char* testPresetName(BMediaPreset* preset) {
  TestPreset* test = dynamic_cast<TestPreset*>(preset);
  return test ? test->fName.c_str() : nullptr;
}
