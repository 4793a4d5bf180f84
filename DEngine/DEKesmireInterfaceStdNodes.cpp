// The standard node kinds of the scanline engine in the node creation table:
// one row per kind binding its component name to the function that makes the
// scene-side node and to the evaluator the engine shades it with.

#include <algorithm>
#include <cstring>
#include <vector>

#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEPluginShaderNode.h"
#include "DEScene.h"
#include "DEVideoShaderNode.h"
#include "PB_Assert.h"
#include "SMP_Nodes.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "XMLStringRes.h"

namespace {

// Callers pass their own __LINE__, so the report points at the failed check and not at this
// helper.
void Assert(int line) { PB_CallAssert_("DEngine/DEKesmireInterfaceStdNodes", line); }

// How a row's external name is found.
enum NameRule {
  kText,      // the text (82, key); empty when it has none
  kFixed,     // always the fallback; the key is still looked up
  kQuiet,     // the fallback unless loaded resources say otherwise
  kLocalised  // the localised text, else the fallback
};

// A row holds plain constants and pointers to literals. AppendRows turns it into a descriptor and
// a table item on the heap, so the rows themselves never change.
struct StdRow {
  // The component name is the lookup key for ItemByName, so it must match what a node returns from
  // ComponentName.
  const char* name;
  // The value 4 marks the kinds that IsLightingNode accepts.
  long category;
  // Either 0 or 0x40001 to 0x40004. It does not settle the main category: polygonhair has 0x40003
  // here but main category 0.
  long subCategory;
  // Number of the text within string group 82. A row without a text uses 0, which only the kFixed
  // rule checks for.
  int key;
  NameRule rule;
  // May be null only under kText, which never reads it; the other rules build a string from it or
  // hand it on.
  const char* fallback;
  DEKesmireCreateFunc create;
  SMP_evaluator evaluator;
};

// Kinds whose evaluators the engine does not have yet carry none: their
// rows still create scene nodes, and the engine reads a node without an
// evaluator as black.
const StdRow kStdRows[] = {
    {"object", 0, 0, 20, kText, nullptr, DEKesmireShaderNode_Object::Create, SMP_shadernode_object},
    {"dravo", 1, 0, 21, kFixed, "DravoSurface", DEKesmireShaderNode_DravoSurface::Create, SMP_shadernode_dravo},
    {"blender", 5, 0, 22, kText, nullptr, DEKesmireShaderNode_Blender::Create, SMP_shadernode_blender},
    {"fresnel_blend", 5, 0, 622, kQuiet, "fresnel_blend", DEKesmireShaderNode_Fresnel_Blend::Create,
     SMP_shadernode_fresnel_blend},
    {"edge_blend", 5, 0, 23, kText, nullptr, DEKesmireShaderNode_Edge_Blend::Create, SMP_shadernode_edgeblend},
    {"aniso", 4, 0x40002, 24, kText, nullptr, DEKesmireShaderNode_Anisotropic::Create, SMP_shadernode_aniso},
    {"phong", 4, 0x40002, 25, kText, nullptr, DEKesmireShaderNode_Phong::Create, SMP_shadernode_phong},
    {"glossy", 4, 0x40002, 26, kText, nullptr, DEKesmireShaderNode_Glossy::Create, SMP_shadernode_glossy},
    {"blinn", 4, 0x40002, 27, kText, nullptr, DEKesmireShaderNode_Blinn::Create, SMP_shadernode_blinn},
    {"specular", 4, 0x40002, 28, kText, nullptr, DEKesmireShaderNode_Specular::Create, SMP_shadernode_specular},
    {"N", 6, 0, 29, kText, nullptr, DEKesmireShaderNode_N::Create, SMP_shadernode_N},
    {"P", 6, 0, 30, kText, nullptr, DEKesmireShaderNode_P::Create, SMP_shadernode_P},
    {"comp", 5, 0, 31, kText, nullptr, DEKesmireShaderNode_Comp::Create, SMP_shadernode_comp},
    {"math_functions", 5, 0, 32, kText, nullptr, DEKesmireShaderNode_Math_Functions::Create,
     SMP_shadernode_mathfunctions},
    {"fractal_sum", 2, 0, 33, kText, nullptr, DEKesmireShaderNode_Fractal_Sum::Create, SMP_shadernode_fractalsum},
    {"fbm", 2, 0, 34, kText, nullptr, DEKesmireShaderNode_fBm::Create, SMP_shadernode_fbm},
    {"turbulence", 2, 0, 35, kText, nullptr, DEKesmireShaderNode_Turbulence::Create, SMP_shadernode_turbulence},
    {"noise", 2, 0, 36, kText, nullptr, DEKesmireShaderNode_Noise::Create, SMP_shadernode_noise},
    {"frame_number", 6, 0, 37, kText, nullptr, DEKesmireShaderNode_Frame_Number::Create, SMP_shadernode_framenumber},
    {"s", 6, 0, 38, kText, nullptr, DEKesmireShaderNode_u_Texture_Coordinate::Create, SMP_shadernode_s},
    {"t", 6, 0, 39, kText, nullptr, DEKesmireShaderNode_v_Texture_Coordinate::Create, SMP_shadernode_t},
    {"clay", 4, 0x40001, 42, kText, nullptr, DEKesmireShaderNode_Clay::Create, SMP_shadernode_clay},
    {"diffuse", 4, 0x40001, 43, kText, nullptr, DEKesmireShaderNode_Diffuse::Create, SMP_shadernode_diffuse},
    {"probeLight", 4, 0x40001, 44, kText, nullptr, DEKesmireShaderNode_ProbeLight::Create, SMP_shadernode_probelight},
    {"color_math", 5, 0, 45, kText, nullptr, DEKesmireShaderNode_Color_Math::Create,
     SMP_shadernode_mathfunctions_color},
    {"user_defined", 5, 0, 46, kText, nullptr, DEKesmireShaderNode_User_Defined::Create, SMP_shadernode_usercolor},
    {"simple_color", 5, 0, 47, kText, nullptr, DEKesmireShaderNode_Simple_Color::Create, SMP_shadernode_simplecolor},
    {"colorramp", 5, 0, 48, kText, nullptr, DEKesmireShaderNode_ColorRamp::Create, SMP_shadernode_colorramp},
    {"cellular", 2, 0, 49, kText, nullptr, DEKesmireShaderNode_Cellular::Create, SMP_shadernode_cellular},
    {"atmosphere", 0, 0, 50, kText, nullptr, DEKesmireShaderNode_Atmosphere::Create, SMP_shadernode_atmosphere},
    {"surface", 0, 0, 51, kText, nullptr, DEKesmireShaderNode_Surface::Create, SMP_shadernode_surface},
    {"sm3surface", 0, 0, 52, kText, nullptr, DEKesmireShaderNode_SM3_Surface::Create, SMP_shadernode_sm3surface},
    {"skin", 4, 0x40003, 53, kText, nullptr, DEKesmireShaderNode_Skin::Create, SMP_shadernode_skin},
    {"skin2", 4, 0x40003, 605, kQuiet, "Subsurface Skin", DEKesmireShaderNode_Skin2::Create, SMP_shadernode_skin2},
    {"velvet", 4, 0x40003, 54, kText, nullptr, DEKesmireShaderNode_Velvet::Create, SMP_shadernode_velvet},
    {"clouds", 2, 0, 55, kText, nullptr, DEKesmireShaderNode_Clouds::Create, SMP_shadernode_clouds},
    {"spots", 2, 0, 56, kText, nullptr, DEKesmireShaderNode_Spots::Create, SMP_shadernode_spots},
    {"marble", 2, 0, 57, kText, nullptr, DEKesmireShaderNode_Marble::Create, SMP_shadernode_marble},
    {"hair", 4, 0x40003, 58, kText, nullptr, DEKesmireShaderNode_Hair::Create, SMP_shadernode_hair},
    {"granite", 2, 0, 59, kText, nullptr, DEKesmireShaderNode_Granite::Create, SMP_shadernode_granite},
    {"wood", 2, 0, 60, kText, nullptr, DEKesmireShaderNode_Wood::Create, SMP_shadernode_wood},
    {"reflect", 7, 0, 61, kText, nullptr, DEKesmireShaderNode_Reflect::Create, SMP_shadernode_raytrace_reflect},
    {"refract", 7, 0, 62, kText, nullptr, DEKesmireShaderNode_Refract::Create, SMP_shadernode_raytrace_refract},
    {"ambient_occlusion", 7, 0, 535, kText, nullptr, DEKesmireShaderNode_AmbientOcclusion::Create,
     SMP_shadernode_ambient_occlusion},
    {"gather", 7, 0, 536, kText, nullptr, DEKesmireShaderNode_Gather::Create, SMP_shadernode_gather},
    {"scatter", 4, 0x40003, 537, kText, nullptr, DEKesmireShaderNode_Scatter::Create, SMP_shadernode_scatter},
    {"custom_scatter", 4, 0x40003, 626, kText, nullptr, DEKesmireShaderNode_CustomScatter::Create,
     SMP_shadernode_customScatter},
    {"fastscatter", 4, 0x40003, 538, kText, nullptr, DEKesmireShaderNode_FastScatter::Create,
     SMP_shadernode_fastscatter},
    {"wave3d", 2, 0, 539, kText, nullptr, DEKesmireShaderNode_Wave3D::Create, SMP_shadernode_wave3d},
    {"wave2d", 3, 0, 540, kText, nullptr, DEKesmireShaderNode_Wave2D::Create, SMP_shadernode_wave2d},
    {"Du", 6, 0, 544, kText, nullptr, DEKesmireShaderNode_Du::Create, SMP_shadernode_du},
    {"Dv", 6, 0, 545, kText, nullptr, DEKesmireShaderNode_Dv::Create, SMP_shadernode_dv},
    {"dPdv", 6, 0, 546, kText, nullptr, DEKesmireShaderNode_dPdv::Create, SMP_shadernode_dPdv},
    {"dPdu", 6, 0, 547, kText, nullptr, DEKesmireShaderNode_dPdu::Create, SMP_shadernode_dPdu},
    {"dNdv", 6, 0, 548, kText, nullptr, DEKesmireShaderNode_dNdv::Create, SMP_shadernode_dNdv},
    {"dNdu", 6, 0, 549, kText, nullptr, DEKesmireShaderNode_dNdu::Create, SMP_shadernode_dNdu},
    {"sphere_map", 4, 0x40004, 63, kText, nullptr, DEKesmireShaderNode_Sphere_Map::Create,
     SMP_shadernode_reflect_spheremap},
    {"toon", 4, 0x40001, 64, kText, nullptr, DEKesmireShaderNode_Toon::Create, SMP_shadernode_toon},
    {"image_map", 3, 0, 65, kText, nullptr, DEKesmireShaderNode_Image_Map::Create, SMP_shadernode_image},
    {"background", 0, 0, 66, kText, nullptr, DEKesmireShaderNode_Background::Create, SMP_shadernode_background},
    {"brick", 3, 0, 67, kText, nullptr, DEKesmireShaderNode_Brick::Create, SMP_shadernode_brick},
    {"tile", 3, 0, 68, kText, nullptr, DEKesmireShaderNode_Tile::Create, SMP_shadernode_tile},
    {"weave", 3, 0, 69, kText, nullptr, DEKesmireShaderNode_Weave::Create, SMP_shadernode_weave},
    {"light", 0, 0, 70, kText, nullptr, DEKesmireShaderNode_Light::Create, SMP_shadernode_light},
    {"movie", 3, 0, 74, kText, nullptr, DEVideoShaderNode::Create, SMP_shadernode_image},
    {"hsv", 5, 0, 678, kText, nullptr, DEKesmireShaderNode_HSV::Create, SMP_shadernode_hsv},
    {"hsv2", 5, 0, 561, kText, nullptr, DEKesmireShaderNode_HSV2::Create, SMP_shadernode_hsv2},
    {"fresnel", 7, 0, 562, kText, nullptr, DEKesmireShaderNode_RaytraceFresnel::Create,
     SMP_shadernode_raytrace_fresnel},
    {"gamma", 5, 0, 643, kText, nullptr, DEKesmireShaderNode_Gamma::Create, SMP_shadernode_gamma},
    {"ks_microfacet", 4, 0x40002, 638, kText, nullptr, DEKesmireShaderNode_Microfacet::Create,
     SMP_shadernode_microfacet},
    {"polygonhair", 0, 0x40003, 651, kLocalised, "polygonhair", DEKesmireShaderNode_Polygonhair::Create,
     SMP_shadernode_polygonhair},
    {"volume", 4, 0x40003, 679, kLocalised, "volume", DEDidoviShaderNode_Volume::Create, SMP_shadernode_volume},
    {"PhysicalSurface", 1, 0, 683, kLocalised, "PhysicalSurface", DEDidoviShaderNode_PhysicalSurface::Create,
     SMP_shadernode_burley2012},
    {"compound", 0, 0, 652, kLocalised, "Compound", DEKesmireShaderNode_Compound::Create, SMP_shadernode_compound},
    {"compoundOutput", 0, 0, 653, kLocalised, "CompoundOutput", DEKesmireShaderNode_CompoundOutput::Create,
     SMP_shadernode_compoundOutput},
};

// Adding or removing a row stops the build until this number is changed too, which catches a row
// lost or doubled by accident.
static_assert(sizeof(kStdRows) / sizeof(kStdRows[0]) == 75, "the standard table has 75 kinds");

// Kinds the path tracer's front end adds after the standard ones.
const StdRow kPathTracerRows[] = {
    {"DidoviSurface", 1, 0, 0, kFixed, "DidoviSurface", DEDidoviShaderNode_DidoviSurface::Create, nullptr},
};

// Each row's text starts empty: a text of an earlier row never carries over.
BString ExternalName(const StdRow& row) {
  // Names are looked up once, when a row is appended. With no resources loaded at that time, kText
  // rows get an empty name, while kFixed and kQuiet rows get their fallback. Nothing here renames
  // a row later, so load the strings before adding the nodes.
  XMLStringRes* table = gXMLStringRes;
  BString text;
  switch (row.rule) {
    case kText:
      // A missing table passes silently; only a loaded table that lacks the text raises the
      // assertion, and the row is still made.
      if (table && !table->GetStringRes(82, row.key, text, true, true)) Assert(__LINE__);
      return text;
    case kFixed:
      // The text found is thrown away, so this lookup serves only to report a key missing from the
      // resources. DidoviSurface has key 0 and skips it.
      if (table && row.key > 0 && !table->GetStringRes(82, row.key, text, true, true)) Assert(__LINE__);
      return BString(row.fallback);
    case kQuiet:
      // The fallback goes in before the lookup, so it stands when no table is loaded. A failed
      // lookup raises no assertion under this rule.
      text = row.fallback;
      if (table) table->GetStringResNoAssert(82, row.key, text, true, true);
      return text;
    case kLocalised:
      return XMLStringResGetLocStr(82, row.key, row.fallback);
  }
  // Reached only by a rule value outside the four cases; it gives every path a return value.
  return text;
}

// The rows this file made (plug-in rows belong to their modules).
// They live until they are removed or the program ends.
struct OwnedRows {
  // Each pointer here owns both the item and the descriptor it refers to.
  std::vector<DEKesmireNodeCreationTableItem*> rows;
  // Frees what is still listed at program end. RemoveStdShaderNodes erases the rows it deletes
  // from the list, so none is freed twice. The descriptor goes first because it is reached through
  // the row.
  ~OwnedRows() {
    for (DEKesmireNodeCreationTableItem* row : rows) {
      delete row->fDescriptor;
      delete row;
    }
  }
};

// The function-local static is built on first use, so it is ready even for a call made during the
// start-up of other statics. The reference lets callers add and erase in place.
std::vector<DEKesmireNodeCreationTableItem*>& OwnRows() {
  static OwnedRows owned;
  return owned.rows;
}

// Appends without looking for duplicates; both callers check the table before they call.
void AppendRows(const StdRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const StdRow& row = rows[i];
    auto* descriptor = new DEPluginShaderNode(row.name, "", "ToDo Description", 0, row.category, row.subCategory,
                                              row.create, row.evaluator);
    descriptor->fStringRes = gXMLStringRes;
    // The temporary string lives until the end of this statement, so the pointer from c_str stays
    // valid during the call but must not be kept after it.
    descriptor->SetExternalPluginName(ExternalName(row).c_str());
    auto* item = new DEKesmireNodeCreationTableItem(descriptor);
    // The same pointer goes into two lists: this one records ownership, and the shared table
    // serves lookups. Removal later compares these pointers to tell the rows made here from those
    // of plug-ins.
    OwnRows().push_back(item);
    DEKesmireInterface::msNodeCreationTable.AddItem(item);
  }
}

}  // namespace

// Fills the shared table once and returns true in either case.
bool DEKesmireInterface::AddStdShaderNodes() {
  // More than one item counts as already filled, so a repeated call adds nothing. A table holding
  // a single row still gets the 75 kinds and ends with 76, but one with two rows from elsewhere
  // gets none, so call this before other rows gather.
  if (msNodeCreationTable.NumItems() > 1) return true;
  AppendRows(kStdRows, sizeof(kStdRows) / sizeof(kStdRows[0]));
  return true;
}

void DEKesmireInterface::AddPathTracerShaderNodes() {
  // The standard kinds must go in first, because rows added before them count towards the check
  // that skips the filling.
  AddStdShaderNodes();
  // Each name is looked up before it is appended, so repeated calls add no second row, and a row
  // of the same name from elsewhere is kept.
  for (const StdRow& row : kPathTracerRows)
    if (!msNodeCreationTable.ItemByName(row.name)) AppendRows(&row, 1);
}

// Empties the whole table, not only the standard kinds, and frees just the rows made here. An
// empty table counts as success. Afterwards AddStdShaderNodes can fill it again.
bool DEKesmireInterface::RemoveStdShaderNodes() {
  if (msNodeCreationTable.NumItems() == 0) return true;
  // Runs from the end so that removing a row leaves the indices still to be visited unchanged. The
  // index is signed, so the loop can end at -1.
  for (long i = msNodeCreationTable.NumItems() - 1; i >= 0; --i) {
    DEKesmireNodeCreationTableItem* row = msNodeCreationTable.Item(i);
    // A null entry is passed over without being removed, so it still counts in the final check,
    // which then reports it.
    if (!row) continue;
    // Rows of shader plug-ins leave the table too, but their module owns
    // them and their descriptors.
    auto& own = OwnRows();
    // Ownership is decided by the pointer and not by the name, so a plug-in row that shares a
    // standard name is not deleted.
    auto mine = std::find(own.begin(), own.end(), row);
    if (mine != own.end()) {
      // The pointer leaves the ownership list before the row is deleted; otherwise the list's
      // destructor would free it again at program end.
      own.erase(mine);
      delete row->fDescriptor;
      // Cleared before the row goes, so that nothing done while the row is destroyed can reach the
      // freed descriptor.
      row->fDescriptor = nullptr;
      delete row;
    }
    msNodeCreationTable.RemoveItem(static_cast<int>(i));
  }
  if (msNodeCreationTable.NumItems() == 0) return true;
  Assert(__LINE__);
  return false;
}

// The answer belongs to the node's kind, not to the single node: its component name selects a
// table row, and that row's main category decides. So "phong" (4) gives true, while "image_map"
// (3) and even "light" (0) give false.
bool DEKesmireInterface::IsLightingNode(DEKesmireShaderNode* node) {
  // A current scene with a render interface is required, although the lookup below uses neither.
  // Failure also returns false, so only the assertion tells it from a node that is not a lighting
  // kind.
  if (!node || !DEScene::msCurrentScene || !DEScene::msCurrentScene->fKesmire) {
    Assert(__LINE__);
    return false;
  }
  DEKesmireNodeCreationTableItem* row = msNodeCreationTable.ItemByName(node->ComponentName());
  // An unknown kind ends here, for example any node asked about before the table is filled or
  // after it has been emptied.
  if (!row || !row->fDescriptor) {
    Assert(__LINE__);
    return false;
  }
  // Only the main category is compared, so polygonhair with its 0 is not a lighting node despite
  // its subcategory.
  return row->fDescriptor->fMainCategory == 4;
}
