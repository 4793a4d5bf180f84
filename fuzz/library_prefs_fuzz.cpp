// The content-library manager built from a fuzzed library string table
// ("libraries.xml") and fuzzed library preferences ("LibraryPrefs.xml"),
// then its search paths, a load, the preference edits and the item arrays.
//
// A preferences file may name any folder as a content folder, and the
// manager makes library folders in the ones it keeps; here every folder
// creation outside the scratch folder is refused (mkdir below), so a run
// never touches the rest of the file system.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BDravoPath.h"
#include "BFileSearch.h"
#include "CXML_Tree.h"
#include "DELibraries.h"
#include "DEUniverse.h"
#include "FuzzSupport.h"

extern "C" int mkdir(const char* path, mode_t mode) {
  const std::string& scratch = fuzz::ScratchFolderName();
  if (!path || scratch.empty() || std::strncmp(path, scratch.c_str(), scratch.size()) != 0 ||
      path[scratch.size()] != '/' || std::strstr(path, "/..")) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

namespace {

void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0700); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& scratch = fuzz::ScratchFolder();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
    const std::string folder = scratch + "/" + name;
    MakeFolder(folder);
    setenv(name, folder.c_str(), 1);
  }
  DEUniverse::mDravoFlavorString = "Dravo";
  DEUniverse::mDravoVersionString = "8.0";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& scratch = fuzz::ScratchFolder();
  const std::string app = scratch + "/app", content = scratch + "/content";
  const std::string prefs = scratch + "/XDG_CONFIG_HOME/Dravo/8.0";
  fuzz::RemoveTree(app);
  fuzz::RemoveTree(content);
  for (const std::string& folder :
       {app, app + "/Runtime", app + "/Runtime/ui", content, scratch + "/XDG_CONFIG_HOME/Dravo", prefs})
    MakeFolder(folder);
  BDravoPath::SetAppFolder(app.c_str());
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", content.c_str());

  size_t tableSize = size >= 2 ? static_cast<size_t>(data[0] | (data[1] << 8)) : 0;
  const uint8_t* rest = data + (size >= 2 ? 2 : size);
  size_t restSize = size >= 2 ? size - 2 : 0;
  if (tableSize > restSize) tableSize = restSize;
  fuzz::WriteScratchFile("app/Runtime/ui/libraries.xml", rest, tableSize);
  fuzz::WriteScratchFile("XDG_CONFIG_HOME/Dravo/8.0/LibraryPrefs.xml", rest + tableSize, restSize - tableSize);

  {
    DELibraries libraries;
    libraries.BuildBFileSearchPaths();
    libraries.PrepareForLoad(BPath((content + "/Runtime/libraries/Pose/a.dv2").c_str(), BPath::kPosixPath));
    libraries.UnprepareForLoad();
    libraries.LibraryPrefsNode();
    libraries.ChangeContentCollectionRoot(0);
    if (libraries.NumFolderItems() > 0) {
      const BString first = libraries.FolderItem(0);
      libraries.RemovePrefsFileContentFolder(BPath(first.c_str(), BPath::kPosixPath));
      libraries.IsChildOfContentFolder(BPath(first.c_str(), BPath::kPosixPath));
    }
    libraries.RemovePrefsFileCollectionFolder(0);
    libraries.SetupLibraryArrays(content.c_str());
    libraries.CheckLibraryType(BPath((content + "/Runtime/Libraries/Pose/a.dv2").c_str(), BPath::kPosixPath), false);
  }
  BFileSearch::EmptySearchPaths();
  BFileSearch::EmptyRememberItems();
  while (BFileSearch::smRootPathStrList.GetCount() > 0) BFileSearch::RemoveRootPathStr(0);
  return 0;
}
