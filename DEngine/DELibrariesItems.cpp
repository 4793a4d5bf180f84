// Deleting library items and walking a runtime folder tree.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BDir.h"
#include "BStringUtils.h"
#include "DELibraries.h"
#include "DEUniverse.h"

namespace {

// The canonical form of an existing path, empty when it cannot be resolved.
std::string Resolved(const char* path) {
  char buffer[PATH_MAX];
  if (!path || !*path || !realpath(path, buffer)) return std::string();
  return buffer;
}

bool Inside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

// Removes a regular file (never a link, never a folder); false when there
// was nothing of that kind to remove.
bool RemoveRegularFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

class DELibraryDirTreeTraverser : public BDirRefTraverser {
 public:
  explicit DELibraryDirTreeTraverser(BSimpleTreeNode* root) : mDepth(0), mParent(root), mLast(nullptr) {}

  int OnRef(const BFSRef&, const BString& name, int flags) override {
    if (!(flags & kBDirFolders)) return -1;
    auto* node = new BSimpleTreeNode(mParent);
    node->SetName(name.c_str());
    node->SetData(new DELibraryDirData(mDepth), true);
    mLast = node;
    return 1;
  }
  void OnPush() override {
    ++mDepth;
    mParent = mLast;
    mLast = nullptr;
  }
  void OnPop() override {
    --mDepth;
    if (mParent) mParent = mParent->fParent;
    mLast = nullptr;
  }

 private:
  int mDepth;
  BSimpleTreeNode* mParent;
  BSimpleTreeNode* mLast;
};

void VisitNames(const BSimpleTreeNode* node, size_t* count) {
  for (long i = 0; i < node->fChildren.GetCount(); ++i) {
    *count += node->fChildren[i]->fName[0] != '\0';
    VisitNames(node->fChildren[i], count);
  }
}

}  // namespace

bool DELibraries::DeleteItem(const BPath& item, bool) {
  // Only files that lie inside a content folder, named by their resolved
  // folder, are removed: a crafted item path cannot reach anything else.
  // The folder is that of the item's own path: the full path of an item that
  // is a link names the link's target, whose folder holds other items.
  const char* text = item.GetPath();
  const char* own = text && *text == '/' ? text : item.GetFullPath();
  BString folderText;
  bsSplitPath(own, &folderText, nullptr, nullptr);
  const std::string folder = Resolved(folderText.c_str());
  // The name exactly as written: one ending in a dot ("walk.") is not the
  // item without it ("walk").
  const char* slash = own ? strrchr(own, '/') : nullptr;
  const BString name(slash ? slash + 1 : "");
  if (folder.empty() || name.empty() || name.IsSameAs(".") || name.IsSameAs("..")) return false;
  bool inside = false;
  const BArrayString folders = GetContentFolders();
  for (size_t i = 0; i < folders.GetSize() && !inside; ++i) {
    const BPath content(folders[i].c_str(), BPath::kPosixPath, DravoContentRootPath());
    const std::string root = Resolved(content.GetFullPath());
    inside = folder == root || Inside(folder, root);
  }
  if (!inside) return false;
  const std::string base = folder + "/" + name.c_str();
  const bool deleted = RemoveRegularFile(base);
  // An item that stays (a folder, a link, a file that could not be removed)
  // keeps its thumbnail and companions: the user still has the item.
  struct stat st;
  if (!deleted && lstat(base.c_str(), &st) == 0) return false;
  const size_t dot = base.rfind('.');
  const std::string stem = dot != std::string::npos && dot > folder.size() + 1 ? base.substr(0, dot) : base;
  for (const char* extension : {".png", ".dmd", ".xmp"}) RemoveRegularFile(stem + extension);
  return deleted;
}

BSimpleTreeNode* DELibraryBuildDirTree(const char* folder) {
  auto* root = new BSimpleTreeNode(nullptr);
  DELibraryDirTreeTraverser traverser(root);
  BDir dir;
  BFSRef start(nullptr, folder);
  if (folder && *folder) dir.RefTraverse(traverser, &start, 7, true, false);
  return root;
}

void DELibraryCreateDirTree() {
  BSimpleTreeNode* root = DELibraryBuildDirTree("/Users/Shared/Dravo Altis Content/Runtime");
  size_t named = 0;
  VisitNames(root, &named);
  delete root;
}
