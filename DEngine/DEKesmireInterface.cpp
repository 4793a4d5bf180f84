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
      {&DEKesmireShaderNode_Light::kDecl, "light", DEKesmireShaderNode_Light::Create, 0, 0},
      {&DEKesmireShaderNode_Background::kDecl, "background", DEKesmireShaderNode_Background::Create, 0, 0},
      {&DEDidoviShaderNode_PhysicalSurface::kDecl, "PhysicalSurface", DEDidoviShaderNode_PhysicalSurface::Create, 1, 0},
      {&DEDidoviShaderNode_DidoviSurface::kDecl, "DidoviSurface", DEDidoviShaderNode_DidoviSurface::Create, 1, 0},
      {&DEDidoviShaderNode_Volume::kDecl, "volume", DEDidoviShaderNode_Volume::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Image_Map::kDecl, "image_map", DEKesmireShaderNode_Image_Map::Create, 3, 0},
      {&DEKesmireShaderNode_AmbientOcclusion::kDecl, "ambient_occlusion", DEKesmireShaderNode_AmbientOcclusion::Create, 7, 0},
      {&DEKesmireShaderNode_Gather::kDecl, "gather", DEKesmireShaderNode_Gather::Create, 7, 0},
      {&DEKesmireShaderNode_CustomScatter::kDecl, "custom_scatter", DEKesmireShaderNode_CustomScatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Scatter::kDecl, "scatter", DEKesmireShaderNode_Scatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_FastScatter::kDecl, "fastscatter", DEKesmireShaderNode_FastScatter::Create, 4, 0x40003},
      {&DEKesmireShaderNode_Wave2D::kDecl, "wave2d", DEKesmireShaderNode_Wave2D::Create, 3, 0},
      {&DEKesmireShaderNode_Wave3D::kDecl, "wave3d", DEKesmireShaderNode_Wave3D::Create, 2, 0},
      {&DEKesmireShaderNode_Du::kDecl, "Du", DEKesmireShaderNode_Du::Create, 6, 0},
      {&DEKesmireShaderNode_Dv::kDecl, "Dv", DEKesmireShaderNode_Dv::Create, 6, 0},
      {&DEKesmireShaderNode_dPdu::kDecl, "dPdu", DEKesmireShaderNode_dPdu::Create, 6, 0},
      {&DEKesmireShaderNode_dPdv::kDecl, "dPdv", DEKesmireShaderNode_dPdv::Create, 6, 0},
      {&DEKesmireShaderNode_dNdu::kDecl, "dNdu", DEKesmireShaderNode_dNdu::Create, 6, 0},
      {&DEKesmireShaderNode_dNdv::kDecl, "dNdv", DEKesmireShaderNode_dNdv::Create, 6, 0},
      {&DEKesmireShaderNode_Gamma::kDecl, "gamma", DEKesmireShaderNode_Gamma::Create, 5, 0},
      {&DEKesmireShaderNode_Microfacet::kDecl, "ks_microfacet", DEKesmireShaderNode_Microfacet::Create, 4, 0x40002},
      {&DEKesmireShaderNode_Polygonhair::kDecl, "polygonhair", DEKesmireShaderNode_Polygonhair::Create, 0, 0x40003},
      {&DEKesmireShaderNode_Brick::kDecl, "brick", DEKesmireShaderNode_Brick::Create, 3, 0},
      {&DEKesmireShaderNode_Reflect::kDecl, "reflect", DEKesmireShaderNode_Reflect::Create, 7, 0},
      {&DEKesmireShaderNode_Refract::kDecl, "refract", DEKesmireShaderNode_Refract::Create, 7, 0},
      {&DEKesmireShaderNode_RaytraceFresnel::kDecl, "fresnel", DEKesmireShaderNode_RaytraceFresnel::Create, 7, 0},
      {&DEKesmireShaderNode_Sphere_Map::kDecl, "sphere_map", DEKesmireShaderNode_Sphere_Map::Create, 4, 0x40004},
      {&DEKesmireShaderNode_Weave::kDecl, "weave", DEKesmireShaderNode_Weave::Create, 3, 0},
      {&DEKesmireShaderNode_Simple_Color::kDecl, "simple_color", DEKesmireShaderNode_Simple_Color::Create, 5, 0},
      {&DEKesmireShaderNode_ColorRamp::kDecl, "colorramp", DEKesmireShaderNode_ColorRamp::Create, 5, 0},
      {&DEKesmireShaderNode_Cellular::kDecl, "cellular", DEKesmireShaderNode_Cellular::Create, 2, 0},
      {&DEKesmireShaderNode_Fresnel_Blend::kDecl, "fresnel_blend", DEKesmireShaderNode_Fresnel_Blend::Create, 5, 0},
      {&DEKesmireShaderNode_Blender::kDecl, "blender", DEKesmireShaderNode_Blender::Create, 5, 0},
      {&DEKesmireShaderNode_Edge_Blend::kDecl, "edge_blend", DEKesmireShaderNode_Edge_Blend::Create, 5, 0},
      {&DEKesmireShaderNode_N::kDecl, "N", DEKesmireShaderNode_N::Create, 6, 0},
      {&DEKesmireShaderNode_P::kDecl, "P", DEKesmireShaderNode_P::Create, 6, 0},
      {&DEKesmireShaderNode_Comp::kDecl, "comp", DEKesmireShaderNode_Comp::Create, 5, 0},
      {&DEKesmireShaderNode_Math_Functions::kDecl, "math_functions", DEKesmireShaderNode_Math_Functions::Create, 5, 0},
      {&DEKesmireShaderNode_Fractal_Sum::kDecl, "fractal_sum", DEKesmireShaderNode_Fractal_Sum::Create, 2, 0},
      {&DEKesmireShaderNode_fBm::kDecl, "fbm", DEKesmireShaderNode_fBm::Create, 2, 0},
      {&DEKesmireShaderNode_Turbulence::kDecl, "turbulence", DEKesmireShaderNode_Turbulence::Create, 2, 0},
      {&DEKesmireShaderNode_Noise::kDecl, "noise", DEKesmireShaderNode_Noise::Create, 2, 0},
      {&DEKesmireShaderNode_u_Texture_Coordinate::kDecl, "s", DEKesmireShaderNode_u_Texture_Coordinate::Create, 6, 0},
      {&DEKesmireShaderNode_v_Texture_Coordinate::kDecl, "t", DEKesmireShaderNode_v_Texture_Coordinate::Create, 6, 0},
      {&DEKesmireShaderNode_Color_Math::kDecl, "color_math", DEKesmireShaderNode_Color_Math::Create, 5, 0},
      {&DEKesmireShaderNode_HSV::kDecl, "hsv", DEKesmireShaderNode_HSV::Create, 5, 0},
      {&DEKesmireShaderNode_HSV2::kDecl, "hsv2", DEKesmireShaderNode_HSV2::Create, 5, 0},
      {&DEKesmireShaderNode_User_Defined::kDecl, "user_defined", DEKesmireShaderNode_User_Defined::Create, 5, 0},
      {&DEKesmireShaderNode_Clouds::kDecl, "clouds", DEKesmireShaderNode_Clouds::Create, 2, 0},
      {&DEKesmireShaderNode_Spots::kDecl, "spots", DEKesmireShaderNode_Spots::Create, 2, 0},
      {&DEKesmireShaderNode_Marble::kDecl, "marble", DEKesmireShaderNode_Marble::Create, 2, 0},
      {&DEKesmireShaderNode_Granite::kDecl, "granite", DEKesmireShaderNode_Granite::Create, 2, 0},
      {&DEKesmireShaderNode_Wood::kDecl, "wood", DEKesmireShaderNode_Wood::Create, 2, 0},
      {&DEKesmireShaderNode_Tile::kDecl, "tile", DEKesmireShaderNode_Tile::Create, 3, 0},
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
