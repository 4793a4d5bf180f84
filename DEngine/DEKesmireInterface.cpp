#include "DEKesmireInterface.h"

#include <memory>
#include <vector>

#include "DEKesmireCompoundNodes.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEPluginShaderNode.h"
#include "XMLStringRes.h"

DEKesmireNodeCreationTable DEKesmireInterface::msNodeCreationTable;

namespace {

// The standard rows and their descriptors, kept until the program ends.
std::vector<std::unique_ptr<DEPluginShaderNode>> sStdDescriptors;
std::vector<std::unique_ptr<DEKesmireNodeCreationTableItem>> sStdRows;

struct StdRow {
  const DEKesmireKindDecl* decl;  // null for kinds declared elsewhere
  const char* name;
  DEKesmireCreateFunc create;
  long mainCategory;
  long subCategory;
};

}  // namespace

void DEKesmireInterface::AddStdShaderNodes() {
  if (msNodeCreationTable.NumItems() > 1) return;
  static const StdRow kRows[] = {
      {&DEKesmireShaderNode_Object::kDecl, "object", DEKesmireShaderNode_Object::Create, 0, 0},
      {&DEKesmireShaderNode_Surface::kDecl, "surface", DEKesmireShaderNode_Surface::Create, 0, 0},
      {&DEKesmireShaderNode_SM3_Surface::kDecl, "sm3surface", DEKesmireShaderNode_SM3_Surface::Create, 0, 0},
      {&DEKesmireShaderNode_Atmosphere::kDecl, "atmosphere", DEKesmireShaderNode_Atmosphere::Create, 0, 0},
      {nullptr, "compound", DEKesmireShaderNode_Compound::Create, 0, 0},
      {nullptr, "compoundOutput", DEKesmireShaderNode_CompoundOutput::Create, 0, 0},
      {&DEKesmireShaderNode_DravoSurface::kDecl, "dravo", DEKesmireShaderNode_DravoSurface::Create, 1, 0},
      {&DEKesmireShaderNode_Clay::kDecl, "clay", DEKesmireShaderNode_Clay::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Diffuse::kDecl, "diffuse", DEKesmireShaderNode_Diffuse::Create, 4, 0x40001},
      {&DEKesmireShaderNode_ProbeLight::kDecl, "probeLight", DEKesmireShaderNode_ProbeLight::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Toon::kDecl, "toon", DEKesmireShaderNode_Toon::Create, 4, 0x40001},
      {&DEKesmireShaderNode_Anisotropic::kDecl, "aniso", DEKesmireShaderNode_Anisotropic::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Phong::kDecl, "phong", DEKesmireShaderNode_Phong::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Glossy::kDecl, "glossy", DEKesmireShaderNode_Glossy::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Blinn::kDecl, "blinn", DEKesmireShaderNode_Blinn::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Specular::kDecl, "specular", DEKesmireShaderNode_Specular::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Skin::kDecl, "skin", DEKesmireShaderNode_Skin::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Skin2::kDecl, "skin2", DEKesmireShaderNode_Skin2::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Velvet::kDecl, "velvet", DEKesmireShaderNode_Velvet::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Hair::kDecl, "hair", DEKesmireShaderNode_Hair::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Frame_Number::kDecl, "frame_number", DEKesmireShaderNode_Frame_Number::Create, 6, 0},
  };
  for (const StdRow& row : kRows) {
    BString display(row.name);
    if (row.decl) {
      const DEKesmireKindDecl& d = *row.decl;
      display = DEKesmireLookupName(gXMLStringRes, d.major, d.minor, d.fallback ? 1 : 0, d.fallback, d.internalName,
                                    false);
    }
    auto* descriptor = new DEPluginShaderNode(row.name, display.c_str(), "", 0, row.mainCategory, row.subCategory,
                                              row.create, nullptr);
    descriptor->fStringRes = gXMLStringRes;
    descriptor->SetExternalPluginName(display.c_str());
    sStdDescriptors.emplace_back(descriptor);
    sStdRows.emplace_back(new DEKesmireNodeCreationTableItem(descriptor));
    msNodeCreationTable.AddItem(sStdRows.back().get());
  }
}
