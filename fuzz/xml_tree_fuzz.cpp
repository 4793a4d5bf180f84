// XML text parsed into the document tree, found through and written back.
// The first byte chooses whether white-space pieces are stripped (bit 0) and
// the format the tree is written back in (the bits above).

#include <cstdint>
#include <string>

#include "CXML_Tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned stripMode = data[0] & 1;
  // The parser takes an unsigned length: inputs stay far below its range.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CXML_Tree tree;
  tree.ParseXML(text.data(), static_cast<unsigned>(text.size()), "fuzz", stripMode);
  CPB_FindNamedXMLNode(tree.Root(), "string");

  pb::TAry<char> out;
  tree.Save(tree.Root(), (data[0] >> 1) & 7, out);
  return 0;
}
