#include "MakeBOM.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "BPath.h"
#include "CXML_Tree.h"

namespace {

// "." and ".." resolved and repeated slashes dropped; "/" for the root.
std::string LexicallyNormal(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool Inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string Resolved(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// True when the path names something, a link that leads nowhere included.
bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Child elements of node with the given name, in document order.
std::vector<IXML_TreeNode*> ChildElements(IXML_TreeNode* node, const char* name) {
  std::vector<IXML_TreeNode*> out;
  if (!node) return out;
  for (IXML_TreeNode* child = node->GetFirstChildNode(); child; child = child->GetNextSiblingNode()) {
    if (child->GetHandlerType() != kXMLElementNode) continue;
    const char* text = child->GetText().GetText();
    if (!name || (text && strcmp(text, name) == 0)) out.push_back(child);
  }
  return out;
}

// The attribute's value as the description gives it (an "&" written as a
// reference is an "&"); false when the element does not have it.
bool Attribute(IXML_TreeNode* node, const char* name, std::string* value) {
  char* text = nullptr;
  if (!node->GetAttValue(name, &text)) return false;
  *value = text ? text : "";
  return true;
}

// Collects the lines of the list; texture paths are checked first.
class AssetLines {
 public:
  explicit AssetLines(const std::vector<std::string>& folders) : fFolders(folders) {}
  void Add(const std::string& line) { fLines.push_back(line); }
  void AddTexture(const std::string& path) {
    if (path.empty()) return;
    if (TDAssetPathAllowed(path, fFolders)) {
      fLines.push_back(path);
      return;
    }
    std::string shown = path;
    for (char& c : shown)
      if (c == '\n' || c == '\r') c = ' ';
    fprintf(stderr, "Asset list: left out %s (not a file in a folder the render node may hand out).\n", shown.c_str());
  }
  const std::vector<std::string>& Lines() const { return fLines; }

 private:
  const std::vector<std::string>& fFolders;
  std::vector<std::string> fLines;
};

void ListScanlineAssets(IXML_TreeNode* start, const std::string& base, AssetLines* lines) {
  lines->Add(base + ".objs");
  for (const char* prepass : {" subsurfacePrepass", " indirectLightPrepass"}) {
    std::string xml = base + prepass + ".xml";
    if (!FileExists(xml)) continue;
    lines->Add(xml);
    lines->Add(base + prepass + ".objs");
  }
  IXML_TreeNode* textureList = TR_XmlFindNamedNode(start, "TextureList");
  if (!textureList) return;
  int count = 0;
  std::vector<IXML_TreeNode*> counts = ChildElements(textureList, "numTextures");
  if (counts.empty() || !counts.front()->GetAttValue("val", &count)) count = 0;
  // The count only tells whether any texture is listed at all.
  if (count < 1) return;
  for (IXML_TreeNode* file : ChildElements(textureList, "file")) {
    std::vector<IXML_TreeNode*> paths = ChildElements(file, "path");
    std::string value;
    if (!paths.empty() && Attribute(paths.front(), "val", &value)) lines->AddTexture(value);
  }
}

void ListPathTracerAssets(IXML_TreeNode* didovi, const std::string& base, AssetLines* lines) {
  lines->Add(base + ".objs");
  std::set<std::string> listed;
  for (IXML_TreeNode* child : ChildElements(didovi, nullptr)) {
    const char* name = child->GetText().GetText();
    IXML_TreeNode* shader = nullptr;
    if (strcmp(name, "shader") == 0) {
      shader = child;
    } else if (strcmp(name, "background") == 0) {
      std::vector<IXML_TreeNode*> shaders = ChildElements(child, "shader");
      if (!shaders.empty()) shader = shaders.front();
    }
    if (!shader) continue;
    for (IXML_TreeNode* node : ChildElements(shader, nullptr)) {
      for (const char* attribute : {"src", "Image"}) {
        std::string value;
        if (!Attribute(node, attribute, &value) || value.empty()) continue;
        if (listed.insert(value).second) lines->AddTexture(value);
      }
    }
  }
}

}  // namespace

bool TDAssetPathAllowed(const std::string& path, const std::vector<std::string>& folders) {
  if (path.empty() || path[0] != '/' || path.find_first_of("\r\n") != std::string::npos) return false;
  // The system opens no path of PATH_MAX bytes or more, so such a path names
  // no file to hand out; and a reader taking the list's lines in PATH_MAX
  // pieces would take its tail for a path of its own.
  if (path.size() >= PATH_MAX) return false;
  std::string normal = LexicallyNormal(path);
  bool inside = false;
  for (const std::string& folder : folders) {
    if (!folder.empty() && folder[0] == '/' && Inside(normal, LexicallyNormal(folder))) {
      inside = true;
      break;
    }
  }
  if (!inside) return false;
  // A link must not lead out of the folders either. The system follows a
  // link before a ".." after it, so the path is resolved as given; of a
  // file that is not there yet, the nearest folder on its way that is. A
  // link that leads nowhere yet counts as there: it cannot be resolved, so
  // it is left out rather than judged by the folder it lies in.
  std::string there = path;
  while (!EntryExists(there)) {
    const size_t slash = there.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    there.resize(slash);
  }
  std::string real = Resolved(there);
  if (real.empty()) return false;
  // Only a regular file is handed out: a folder names no picture, and a
  // pipe or a device would hold whoever opens it to send it.
  struct stat st;
  if (there == path && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return false;
  for (const std::string& folder : folders) {
    std::string realFolder = folder.empty() ? std::string() : Resolved(folder);
    if (!realFolder.empty() && Inside(real, realFolder)) return true;
  }
  return false;
}

int MakeBOM(char* descriptionPath, const char* bomPath, const std::vector<std::string>* allowedFolders,
            std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (!descriptionPath || !bomPath) {
    *why = "no description or list is named";
    return -1;
  }
  // The list names one file a line, so it cannot name a description whose
  // name holds a line break: its pieces would be read as other files.
  if (strchr(descriptionPath, '\n')) {
    fprintf(stderr, "Asset list: the description's name holds a line break; no list is made.\n");
    *why = "the description's name holds a line break";
    return -1;
  }
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(descriptionPath));
  if (!tree || !tree->Root() || !tree->Root()->GetFirstChildNode()) {
    *why = std::string("the description ") + descriptionPath + " cannot be read as XML";
    return -1;
  }
  IXML_TreeNode* start = tree->Root()->GetFirstChildNode();

  std::vector<std::string> defaultFolders;
  if (!allowedFolders) {
    BString folder;
    BPath(descriptionPath, BPath::kPosixPath, nullptr).GetFolderFullPath(&folder);
    defaultFolders.push_back(folder.c_str());
    defaultFolders.push_back(BPath::SpecialPathString(BPath::kTempFolder).c_str());
    allowedFolders = &defaultFolders;
  }

  std::string description(descriptionPath);
  size_t dot = description.rfind('.');
  std::string base = dot == std::string::npos ? std::string() : description.substr(0, dot);

  AssetLines lines(*allowedFolders);
  lines.Add(description);
  // Elements only: a comment or a text that reads like one of these names
  // would take the description for the other kind and lose its textures.
  if (TR_XmlFindNamedNode(start, "TindrelRender"))
    ListScanlineAssets(start, base, &lines);
  else if (IXML_TreeNode* didovi = TR_XmlFindNamedNode(start, "didovi"))
    ListPathTracerAssets(didovi, base, &lines);

  // Written beside the list and moved into place whole, so that nobody ever
  // reads half a list and a failure leaves no list behind.
  const std::string partial = std::string(bomPath) + ".partial";
  FILE* list = Bfopen(partial.c_str(), "w");
  if (!list) {
    *why = "writing " + partial + ": " + strerror(errno);
    return -1;
  }
  int error = 0;
  for (const std::string& line : lines.Lines())
    if (fprintf(list, "%s\n", line.c_str()) < 0 && error == 0) error = errno;
  if (fclose(list) != 0 && error == 0) error = errno;
  if (error != 0) {
    *why = "writing " + partial + ": " + strerror(error);
    unlink(partial.c_str());
    return -1;
  }
  if (rename(partial.c_str(), bomPath) != 0) {
    *why = "renaming " + partial + ": " + strerror(errno);
    unlink(partial.c_str());
    return -1;
  }
  return 0;
}
