// A render description as the queue edits it before a render: a scanline
// render state or a path-tracer scene, from this queue or (byte 0 bit 0)
// from another one, whose file values must all land in the queue's
// temporary folder.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BArray.h"
#include "BPath.h"
#include "CXML_Tree.h"
#include "FuzzSupport.h"
#include "QUFrameTaskRun.h"

namespace {

bool Inside(const char* value, const std::string& folder) {
  if (value == nullptr || *value == '\0' || std::strchr(value, '/') == nullptr) return true;
  return std::strncmp(value, (folder + "/").c_str(), folder.size() + 1) == 0 && std::strstr(value, "/../") == nullptr;
}

// In the edited description of a job from another queue every file value a
// renderer reads must name a place inside the queue's temporary folder: the
// display of a scanline render state (found as the loader finds it) and its
// "path" values, and the path tracer's companion file and "src" and
// "filename" attributes.
void CheckRemoteValues(const std::string& path, const std::string& queueTemp) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(path.c_str()));
  if (!tree || tree->Root() == nullptr) return;
  IXML_TreeNode* doc = tree->Root()->GetFirstChildNode();
  if (doc == nullptr) return;
  IXML_TreeNode* state = TR_XmlFindNamedNode(doc, "TindrelRender");
  if (state != nullptr)
    if (IXML_TreeNode* display = TR_XmlFindNamedNode(state, "displayName"))
      if (!Inside(display->GetAttr("val").GetText(), queueTemp)) std::abort();
  unsigned depth = 0;
  for (IXML_TreeNode* n = doc; n != nullptr; n = n->GetNextNode(doc, &depth)) {
    const char* tag = n->GetText().GetText();
    if (tag == nullptr) continue;
    if (state != nullptr && std::strcmp(tag, "path") == 0 && !Inside(n->GetAttr("val").GetText(), queueTemp)) std::abort();
    if (std::strcmp(tag, "didovi") == 0 && !Inside(n->GetAttr("binary").GetText(), queueTemp)) std::abort();
    if (!Inside(n->GetAttr("src").GetText(), queueTemp) || !Inside(n->GetAttr("filename").GetText(), queueTemp))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool remoted = data[0] & 1;
  const std::string queueTemp = fuzz::ScratchFolder() + "/temp";
  const std::string entryTemp = fuzz::ScratchFolder() + "/entrytemp";
  mkdir(queueTemp.c_str(), 0700);
  mkdir(entryTemp.c_str(), 0700);
  // The queue keeps a job's descriptions in its temporary folder.
  const std::string path = fuzz::WriteScratchFile("temp/desc.xml", data + 1, size - 1);

  QUDescriptionContext context;
  context.mQueueTempFolder = BPath(queueTemp.c_str(), BPath::kPosixPath);
  context.mEntryTempFolder = BPath(entryTemp.c_str(), BPath::kPosixPath);
  context.mRemoted = remoted;
  context.mRenderThreads = 2;
  BArray<BPath> tempFiles(8, 4);
  if (QUEditRenderDescription(BPath(path.c_str(), BPath::kPosixPath), context, tempFiles) && remoted)
    CheckRemoteValues(path, queueTemp);
  return 0;
}
