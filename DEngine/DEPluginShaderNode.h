#pragma once

#include <cstdint>

#include "BLibraryModule.h"
#include "BString.h"
#include "DEKesmireShaderNode.h"

class XMLStringRes;

// Describes one node kind for menus and the node creation table: names,
// categories, the function that creates a node and the scanline evaluator.
class DEPluginShaderNode : public BPlugin {
 public:
  enum { kCustomMainCategory = 4096, kCustomSubCategory = 0x10000000 };

  DEPluginShaderNode(const char* internalName, const char* pluginName, const char* description, long flags,
                     long mainCategory, long subCategory, DEKesmireCreateFunc create, SMP_evaluator evaluator);
  ~DEPluginShaderNode() override;

  // The name shown for the kind.
  void SetExternalPluginName(const char* name);
  BString MainCategoryName();
  BString SubCategoryName();

  char fPluginName[256];
  char fInternalName[256];
  char fDescription[1024];
  DEKesmireCreateFunc fCreate;
  SMP_evaluator fEvaluator;
  int64_t fMainCategory;
  int64_t fSubCategory;
  char fCustomMainCategoryName[64];
  char fCustomSubCategoryName[64];
  XMLStringRes* fStringRes;
};
