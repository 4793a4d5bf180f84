/*
 * Holds the descriptor of one shader node kind and turns its numeric categories into display
 * names. Construction copies the texts into fixed buffers and leaves the string table null. The
 * category name methods read that table through Lookup, so it has to be set before a localised
 * name is asked for; custom categories read the object's own buffers instead.
 */
#include "DEPluginShaderNode.h"

#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

BString Lookup(XMLStringRes* table, int minor) {
  BString text;
  // A null table and a failed lookup both reach the assert; after it, whatever text holds is
  // returned.
  if (!table || !table->GetStringRes(83, minor, text, true, true))
    PB_CallAssert_("DEngine/DEPluginShaderNode", __LINE__);
  return text;
}

}  // namespace

DEPluginShaderNode::DEPluginShaderNode(const char* internalName, const char* pluginName, const char* description,
                                       long flags, long mainCategory, long subCategory, DEKesmireCreateFunc create,
                                       SMP_evaluator evaluator)
    : BPlugin(kPluginShaderNode, 1, static_cast<uint32_t>(flags)), fCreate(create), fEvaluator(evaluator),
      fMainCategory(mainCategory), fSubCategory(subCategory), fStringRes(nullptr) {
  DEBoundedCopy(fPluginName, sizeof(fPluginName), pluginName);
  DEBoundedCopy(fInternalName, sizeof(fInternalName), internalName);
  DEBoundedCopy(fDescription, sizeof(fDescription), description);
  // Until these buffers are filled, a custom category has an empty name.
  fCustomMainCategoryName[0] = '\0';
  fCustomSubCategoryName[0] = '\0';
}

DEPluginShaderNode::~DEPluginShaderNode() {
  // The pointers are only cleared; the string table is not deleted here.
  fStringRes = nullptr;
  fEvaluator = nullptr;
  fCreate = nullptr;
}

void DEPluginShaderNode::SetExternalPluginName(const char* name) {
  DEBoundedCopy(fPluginName, sizeof(fPluginName), name);
}

BString DEPluginShaderNode::MainCategoryName() {
  if (fMainCategory < 0) return BString();
  switch (fMainCategory) {
    // Entries are not consecutive: category 6 uses 10 but 7 uses 14, as 11 to 13 name
    // subcategories. Unlisted numbers share entry 5.
    case 1: return Lookup(fStringRes, 52);
    case 2: return Lookup(fStringRes, 6);
    case 3: return Lookup(fStringRes, 7);
    case 4: return Lookup(fStringRes, 8);
    case 5: return Lookup(fStringRes, 9);
    case 6: return Lookup(fStringRes, 10);
    case 7: return Lookup(fStringRes, 14);
    case kCustomMainCategory: return BString(fCustomMainCategoryName);
    default: return Lookup(fStringRes, 5);
  }
}

BString DEPluginShaderNode::SubCategoryName() {
  if (fSubCategory < 0) return BString();
  switch (fSubCategory) {
    case 0x40001: return Lookup(fStringRes, 11);
    case 0x40002: return Lookup(fStringRes, 12);
    case 0x40003: return Lookup(fStringRes, 13);
    case 0x40004: return Lookup(fStringRes, 15);
    case kCustomSubCategory: return BString(fCustomSubCategoryName);
    default: return Lookup(fStringRes, 5);
  }
}
