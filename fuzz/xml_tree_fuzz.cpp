// XML text parsed into the document tree, found through, changed and
// written back. The first byte chooses whether white-space pieces are
// stripped (bit 0), the format the tree is written back in (bits 1-3) and a
// change made to one parsed node before the tree goes (bits 4-7, 0 for
// none), so that freeing changed and unchanged documents is exercised too.

#include <cstdint>
#include <string>
#include <vector>

#include "CXML_Tree.h"

namespace {

// Reads every node below start, as a user of a kept node would.
void Walk(IXML_TreeNode* start) {
  unsigned depth = 0;
  for (IXML_TreeNode* n = start->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(start, &depth)) {
    (void)n->GetText().GetLength();
    for (unsigned i = 0; i < n->GetNumOfAtts(); ++i) (void)n->GetAttValue(i).GetLength();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned stripMode = data[0] & 1;
  const unsigned change = data[0] >> 4;
  // The parser takes an unsigned length: inputs stay far below its range.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CXML_Tree other;
  IXML_TreeNode* kept = nullptr;
  {
    CXML_Tree tree;
    tree.ParseXML(text.data(), static_cast<unsigned>(text.size()), "fuzz", stripMode);
    CPB_FindNamedXMLNode(tree.Root(), "string");

    std::vector<IXML_TreeNode*> nodes;
    unsigned depth = 0;
    for (IXML_TreeNode* n = tree.Root()->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(tree.Root(), &depth))
      nodes.push_back(n);
    if (change != 0 && !nodes.empty()) {
      IXML_TreeNode* n = nodes[size % nodes.size()];
      switch (change % 7) {
        case 1:
          if (n->RemoveNode()) kept = n;
          break;
        case 2:
          n->SetText("a longer text than any name in the document", CXPString::kWhole);
          break;
        case 3:
          n->SetAtt("added", "a & b");
          break;
        case 4:
          CXML_Tree::AddXMLChildNode(n, "added", kXMLElementNode);
          break;
        case 5:
          n->DestroyNode();
          break;
        case 6:
          n->CutPasteNode(other.Root());
          break;
        default:
          n->SwapWithSibling(n->GetFirstSiblingNode());
          break;
      }
    }

    pb::TAry<char> out;
    tree.Save(tree.Root(), (data[0] >> 1) & 7, out);
  }
  if (kept != nullptr) {
    Walk(kept);
    delete kept;
  }
  Walk(other.Root());
  return 0;
}
