// The render node's own readers of a frame's render description, in the
// order a frame is served: the check for a path-tracer scene (which must
// agree with the root element the XML reader finds), the companion rename,
// the check of converted textures, the gathering of a path-tracer scene's
// images into the job's texture cache and the asset list the queue
// sends on (every file it names travels to a peer). The description holds
// names of the scene the node was handed, and in render mode it is the
// file the queue (or a peer through it) gave.
//
// The description sits in a job folder, the one folder the node may hand
// files out from; it holds two pictures (one of the same file name in a
// folder below) and an objects file, and beside the job folder lies a file
// outside it. "$J" in the input stands for the job folder's path and "$O"
// for the outside folder's. Whatever the description says, no file of the
// outside folder may reach the texture cache or the asset list; a companion
// rename that succeeds leaves a description that still reads, now naming
// the new companion.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CXML_Tree.h"
#include "FuzzSupport.h"
#include "MakeBOM.h"
#include "TDRenderNode.h"

namespace {

const char kOutsideBytes[] = "outside bytes";

struct Folders {
  std::string job, outside, cache;
};

void Put(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fputs(text, f);
  std::fclose(f);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Folders& Made() {
  static const Folders folders = [] {
    Folders f;
    f.job = fuzz::ScratchFolder() + "/job";
    f.outside = fuzz::ScratchFolder() + "/outside";
    f.cache = f.job + "/DravoTextureCache";
    for (const std::string& d : {f.job, f.outside, f.job + "/sub"}) mkdir(d.c_str(), 0700);
    Put(f.job + "/a.png", "first picture");
    Put(f.job + "/sub/a.png", "second picture");
    Put(f.job + "/b b&c.png", "third picture");
    Put(f.job + "/frame.objs", "objects");
    Put(f.outside + "/secret.png", kOutsideBytes);
    symlink((f.outside + "/secret.png").c_str(), (f.job + "/link.png").c_str());
    return f;
  }();
  return folders;
}

std::string Substituted(const uint8_t* data, size_t size, const Folders& f) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '$' && i + 1 < size && (data[i + 1] == 'J' || data[i + 1] == 'O')) {
      text += data[i + 1] == 'J' ? f.job : f.outside;
      ++i;
    } else {
      text += static_cast<char>(data[i]);
    }
  }
  return text;
}

// The decoded "binary" value of the description's "didovi" element; false
// when the file does not read or has none.
bool Companion(const std::string& path, std::string* value) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(path.c_str()));
  if (!tree || !tree->Root()) return false;
  IXML_TreeNode* didovi = CPB_FindNamedXMLNode(tree->Root()->GetFirstChildNode(), "didovi");
  char* decoded = nullptr;
  if (!didovi || !didovi->GetAttValue("binary", &decoded)) return false;
  *value = decoded ? decoded : "";
  return true;
}

// The name of the document's root element as the XML reader takes it; ""
// when the file is no well-formed document.
std::string RootName(const std::string& path) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(path.c_str()));
  IXML_TreeNode* document = tree && tree->Root() ? tree->Root()->GetFirstChildNode() : nullptr;
  if (!document) return "";
  for (IXML_TreeNode* n = document->GetFirstChildNode(); n != nullptr; n = n->GetNextSiblingNode())
    if (n->GetHandlerType() == kXMLElementNode) return n->GetText().GetText();
  return "";
}

// Whether the text is in a byte encoding: the XML reader also takes UTF-16,
// in which no description is written.
bool ByteEncoded(const std::string& text) {
  if (!text.empty() && (static_cast<unsigned char>(text[0]) == 0xFE || static_cast<unsigned char>(text[0]) == 0xFF))
    return false;
  return text.substr(0, 4).find('\0') == std::string::npos;
}

std::string LastComponent(const std::string& value) {
  const size_t slash = value.rfind('/');
  return slash == std::string::npos ? value : value.substr(slash + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& f = Made();
  fuzz::RemoveTree(f.cache);
  const std::string description = f.job + "/frame.xml";
  const std::string list = f.job + "/frame.bom";
  unlink(list.c_str());
  const std::string text = Substituted(data, size, f);
  fuzz::WriteScratchFile("job/frame.xml", text.data(), text.size());
  const std::vector<std::string> allowed = {f.job};

  // A well-formed description is taken for a path-tracer one exactly when
  // its root element is "didovi", whatever stands before the root.
  const std::string root = ByteEncoded(text) ? RootName(description) : std::string();
  if (TDIsPathTracerDescription(description.c_str()) != (root == "didovi") && !root.empty()) std::abort();

  std::string before;
  const bool hadCompanion = Companion(description, &before);
  std::string why;
  if (TDRenamePathTracerCompanion(description.c_str(), "cam.objs", "frame 1.objs", &why) && hadCompanion &&
      LastComponent(before) == "cam.objs") {
    std::string after;
    if (!Companion(description, &after) || LastComponent(after) != "frame 1.objs") std::abort();
  }

  std::string missing;
  TDConvertedTexturesPresent(description.c_str(), f.cache.c_str(), &missing);

  TDGatherPathTracerImages(description.c_str(), f.cache.c_str(), allowed);
  if (DIR* dir = opendir(f.cache.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (Read(f.cache + "/" + e->d_name) == kOutsideBytes) std::abort();
    }
    closedir(dir);
  }

  std::vector<char> name(description.c_str(), description.c_str() + description.size() + 1);
  if (MakeBOM(name.data(), list.c_str(), &allowed, &why) == 0) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (!TDAssetPathAllowed(line, allowed)) std::abort();
      if (Read(line) == kOutsideBytes) std::abort();
    }
  }
  if (Read(f.outside + "/secret.png") != kOutsideBytes) std::abort();
  return 0;
}
