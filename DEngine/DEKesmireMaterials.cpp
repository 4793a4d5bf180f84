// Materials for the scanline engine. Classic material values (colours,
// exponents, map files) become the first layer's shader tree with the root
// that fits the material's owner; before a frame every tree is brought up to
// date, its texture files are bound into render-world slots and it is
// flattened for the engine. Animated inputs get channels of their actor, and
// a light's node shares the light's own colour and intensity channels.

#include "DEKesmireMaterials.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "BFileSearch.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmirePixMaps.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DELight.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEScene.h"
#include "DETextureHandler.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_World.h"
#include "XMLStringRes.h"

// Converts classic material values into shader trees and back, and keeps those trees ready to
// render. UpdateMaterial builds a tree when the base layer has none, otherwise it walks the
// existing trees; either way it then flattens them. Texture paths from both routes pass through
// DravoKesmireTextureLoadProc, whose result, a world slot or -1, is stored as the colour of the
// node's image source input. For lights, SetInputAnimStatus has to run before HookupLightParms,
// which links the channels the first one makes. UpdateDravoTextures carries links from the tree
// back to the material, and ClearMaterial deletes trees so that the next update builds them again.
bool sForceBump = false;

namespace {

const uint64_t kPlainBump = 1ull << 27;
const int kPathSize = 2048;

DEKesmireShaderTree* LayerTree(MEMaterial* material, long layer) {
  MEMaterialLayer* l = material ? material->Layer(layer) : nullptr;
  return l ? static_cast<DEKesmireShaderTree*>(l->fShaderTree) : nullptr;
}

// A null node or an input the node kind lacks is skipped silently. SetFirst and Link keep the same
// rule, so callers can write to a node that could not be made, or name an input that only some
// kinds have, without checking first.
void SetTriple(DEKesmireShaderNode* node, const char* input, float a, float b, float c) {
  if (DEKesmireInput* in = node ? node->InputByInternalName(input) : nullptr) in->SetTheColor(a, b, c);
}

void SetFirst(DEKesmireShaderNode* node, const char* input, float v) {
  if (DEKesmireInput* in = node ? node->InputByInternalName(input) : nullptr) in->SetValue(v);
}

void Link(DEKesmireShaderNode* node, const char* input, DEKesmireShaderNode* feeder) {
  if (DEKesmireInput* in = node ? node->InputByInternalName(input) : nullptr) in->SetNodeOutputViaIncomingNode(feeder);
}

void SetChanged(DEKesmireShaderNode* node) {
  if (node) node->SetModified(true, 3, false);
}

// The record of a texture-handler index; null below 2 or without one.
DEMapInfo* Record(long index, bool bump) {
  // Indices 0 and 1 never yield a record here, so the classic map fields can hold them to mean
  // that no map is set. The code that assigns maps tests for 2 and above in the same way.
  if (index < 2 || !gTextureHandler) return nullptr;
  return bump ? gTextureHandler->GetBumpByIndex(static_cast<unsigned long>(index))
              : gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index));
}

// A record's file: its full path, or its name when it has none.
BString RecordPath(DEMapInfo* record) {
  if (!record) return BString();
  return BString(*record->FullPath() ? record->FullPath() : record->FileName());
}

// Map nodes are found by their shown name; without string resources each
// kind keeps a fixed name of its own so the kinds stay apart.
BString MapNodeName(int minor) {
  static const char* const kFallback[] = {"Texture_Map", "Reflection_Map", "Transparency_Map", "Bump_Map"};
  BString text;
  if (gXMLStringRes && gXMLStringRes->GetStringResNoAssert(83, minor, text, true, true) && !text.IsEmpty())
    return text;
  // The string number doubles as the table index: 22 gives entry 2, "Transparency_Map". Numbers
  // outside 20 to 23 have no fallback and give an empty name, so a new map kind needs its own
  // entry and a wider range here.
  return BString(minor >= 20 && minor <= 23 ? kFallback[minor - 20] : "");
}

bool IsLightOwner(DEActor3D* owner) { return owner && owner->IsA(DESceneObject::kLight); }

bool IsBumpFile(const char* path) {
  const char* dot = strrchr(path, '.');
  // The extension is read after the last dot, so "maps/bark.bum" counts as a bump file. sForceBump
  // makes any path count as one, which is how BindMapFile loads an ordinary image file as a bump
  // map.
  return sForceBump || (dot && (strcmp(dot + 1, "bum") == 0 || strcmp(dot + 1, "BUM") == 0));
}

// Writes up to 2047 characters and a terminator, so the target must have room for kPathSize bytes.
// Longer paths are cut off, and a null path gives an empty string.
void CopyPath(char* out, const char* path) { snprintf(out, kPathSize, "%.2047s", path ? path : ""); }

// The engine frees the maps in its slots after a frame, so a slot gets its
// own copy of a record's engine map. A map whose pixels the host lent (the
// scene SDK's loader) cannot be copied: null, as for no map.
TR_pixMap* WorldCopyOf(TR_World* world, const TR_pixMap* source) {
  if (!source || (source->flags & TR_PIXMAP_HOST_LOADED)) return nullptr;
  auto* copy = static_cast<TR_pixMap*>(TR_platform_calloc(world, 1, sizeof(TR_pixMap)));
  if (!copy) return nullptr;
  *copy = *source;
  // The struct assignment above also copied the source's pointers, which still belong to the
  // record. They are cleared at once so that destroying the copy cannot release the record's
  // pixels or run its unload hook.
  copy->data = nullptr;
  copy->unload = nullptr;
  copy->extra = nullptr;
  if (source->data) {
    // Rows are counted as doubles so that the subtraction cannot overflow. With top 0, bottom 256
    // and 1024 bytes a row the copy takes 262144 bytes. A negative row size or height counts as
    // zero, and then one byte is still allocated so that data is not null.
    const double rows = static_cast<double>(source->bounds.bottom) - source->bounds.top;
    const size_t bytes = static_cast<size_t>(source->rowBytes > 0 ? source->rowBytes : 0) *
                         static_cast<size_t>(rows > 0 ? rows : 0);
    // The engine releases pixels with free().
    copy->data = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
    if (!copy->data) {
      TR_platform_free(world, copy);
      return nullptr;
    }
    if (bytes) memcpy(copy->data, source->data, bytes);
  }
  return copy;
}

// Releases what the map holds first and then the struct itself, which came from the world's
// allocator in WorldCopyOf. Only maps made there, or already sitting in a slot, may be passed; a
// record's own engine map must not be.
void DestroyWorldMap(TR_World* world, TR_pixMap* map) {
  if (!map) return;
  TR_pixMap_destroyPixMap(map);
  TR_platform_free(world, map);
}

}  // namespace

// ---- classic values into trees -------------------------------------------------------

BString DEKesmireInterface::ActorToRootNodeType(DEActor3D* owner) {
  // The background and atmosphere holders are recognised by identity, so they are tested before
  // the object's kind. Without an owner the kind is empty, and the caller then falls through to
  // its ordinary surface branch, which names "dravo" itself.
  if (!owner) return BString();
  if (owner == mBackgroundHolder) return BString("background");
  if (owner == mAtmosphereHolder) return BString("atmosphere");
  if (owner->ObjectID() == DESceneObject::kLight) return BString("light");
  return BString("dravo");
}

namespace {

// Finds the node by internal name in an existing tree, else makes one.
DEKesmireShaderNode* FindOrCreate(DEKesmireShaderTree* tree, bool existed, const char* internalName,
                                  const char* kind, int x, int y, bool* created = nullptr) {
  if (created) *created = false;
  // The lookup is skipped for a tree made in this same call, since nothing from an earlier build
  // can be in it. In an existing tree the node is used again, so repeated updates change its
  // values instead of piling up duplicates.
  if (existed)
    if (DEKesmireShaderNode* found = tree->Node(internalName, false)) return found;
  DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode(kind);
  if (!node) return nullptr;
  node->SetInternalName(internalName);
  node->SetLoc(x, y);
  tree->AddNode(node);
  if (created) *created = true;
  return node;
}

// An "image_map" node of the shown name: found in an existing tree, else
// made with that name (and a unique internal one when asked).
DEKesmireShaderNode* MapNode(DEKesmireShaderTree* tree, bool existed, const BString& externalName,
                             const char* internalName, bool unique, int x, int y, bool* created) {
  *created = false;
  if (existed) {
    // Map nodes are matched by the name shown to the user, so a renamed node is not found and a
    // new one is made. A found node leaves created false, which callers use to decide whether they
    // may set up its links.
    const long i = tree->NodeIndexFromExternalName(externalName.c_str());
    if (i >= 0) return tree->Node(i);
  }
  DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode("image_map");
  if (!node) return nullptr;
  node->fDisplayName = externalName;
  if (internalName) node->SetInternalName(internalName);
  node->SetLoc(x, y);
  tree->AddNode(node);
  // The unique name is given after the node has been added, because it has to differ from the
  // names of the nodes in that tree.
  if (unique) tree->GiveNodeUniqueName(node, false);
  *created = true;
  return node;
}

}  // namespace

// Roughness is the reciprocal of the exponent: 50 gives 0.02 and 0.5 gives 2. Exponents of 0.01 or
// less, zero and negative ones included, take 0.02 instead, which avoids a division by zero and
// keeps results below the upper limit of 100 that callers set on the input.
float DEClassicRoughness(float exponent) { return exponent > 0.01f ? 1.0f / exponent : 0.02f; }

void DEKesmireInterface::BindMapFile(DEKesmireShaderNode* node, DEMapInfo* record, bool loadTextures, bool bump) {
  if (!node || !record) return;
  // A record not looked for yet holds its name joined to the content
  // folder: a name relative to the scene's own folder ("maps/wood.png")
  // names the file there only once the record has been looked for. It is
  // looked for now only when that file is there, so that a record of a
  // file still to come is not marked missing.
  BString beside;
  if (record->State() == DEMapInfo::kUnresolved && !record->Path().FileExists() &&
      DEFindBesideScene(record->OrigPathStr(), BFileSearch::kFileTypeImage, beside))
    record->ResolvePath(false, nullptr, false);
  const BString path = RecordPath(record);
  // The record's path goes in first, so the node still names its file when loading fails. On
  // success it is replaced below by the path the load procedure settled on, which may differ after
  // a content search.
  if (DEKesmireInput* source = node->InputByInternalName("Image_Source")) source->SetTheString(path.c_str());
  sKesmireInterface = this;
  char buffer[kPathSize] = {0};
  // The flag is a global read deep inside the load procedure, so its earlier value is saved and
  // put back. Left raised, it would make every later texture load count as a bump map.
  const bool savedBump = sForceBump;
  if (bump) sForceBump = true;
  const int r = DravoKesmireTextureLoadProc(mWorld, path.c_str(), loadTextures, buffer, false);
  sForceBump = savedBump;
  DEKesmireInput* source = static_cast<DEKesmireInput*>(node->ImageSourceInput());
  if (r >= 0) {
    if (DEKesmireInput* in = node->InputByInternalName("Image_Source")) in->SetTheString(buffer);
    // The slot number is written to all three components of the image source colour, and -1 in
    // them means no slot. When loadTextures is false the result may be 0 merely because a record
    // exists, without a map having been bound.
    if (source) source->SetTheColor(static_cast<float>(r), static_cast<float>(r), static_cast<float>(r));
  } else if (source) {
    source->SetTheColor(-1, -1, -1);
  }
}

// Writes the classic values into the base layer's tree only; further layers are left alone. It can
// run again on an existing tree: nodes are looked up before they are made, and the values set here
// overwrite what those nodes held.
void DEKesmireInterface::UpdateShaderTreeFromDravoMtl(MEMaterial* material, bool loadTextures, DEActor3D* owner) {
  if (!mWorld || !material) return;
  // The nodes are made by kind name: a scene read before anything filled
  // the creation table would otherwise get a tree without nodes.
  AddStdShaderNodes();
  // A material without layers gets its base layer, so its classic values
  // have a tree to go into.
  if (material->NumLayers() == 0) material->CreateNewLayer("Base", "Base");
  MEMaterialLayer* layer = material->Layer(0);
  if (!layer) return;
  auto* tree = static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
  const bool existed = tree != nullptr;
  if (!tree) {
    tree = DEKesmireShaderTree::CreateTree(layer);
    layer->fShaderTree = tree;
  }
  if (!tree) return;
  // The tree must know its actor before any input is animated: SetInputAnimStatus returns without
  // making channels when the root tree has none, and the light branch below would then have
  // nothing to link.
  if (owner) tree->fActor = owner;
  const BString rootKind = ActorToRootNodeType(owner);

  if (IsLightOwner(owner)) {
    DEKesmireShaderNode* node =
        FindOrCreate(tree, existed, "Light", rootKind.IsEmpty() ? "light" : rootKind.c_str(), 10, 10);
    auto* light = static_cast<DELight*>(owner);
    if (auto* lightNode = dynamic_cast<DEKesmireShaderNode_Light*>(node)) lightNode->fLightActor = owner;
    if (node) {
      float r = 1, g = 1, b = 1, intensity = 1;
      light->GetLightColor(&r, &g, &b, &intensity);
      if (DEKesmireInput* color = node->InputByInternalName("Color")) {
        color->SetTheColor(r, g, b);
        // Both inputs need their channels before HookupLightParms runs, since it skips an input
        // whose channel is null. The light's colour is written first so that new channels start
        // from the light's present values instead of the node's defaults.
        SetInputAnimStatus(true, color);
        SetInputAnimStatus(true, node->InputByInternalName("Intensity"));
        HookupLightParms(light, dynamic_cast<DEKesmireShaderNode_Light*>(node));
      }
      // For a single-value input the triple is the value, then its lower and upper limit, here -1
      // to 10. SetInputAnimStatus reads the second and third numbers as a channel's range.
      SetTriple(node, "Intensity", intensity, -1, 10);
    }
  } else if (owner && owner == mBackgroundHolder) {
    DEKesmireShaderNode* node = FindOrCreate(tree, existed, "Background", rootKind.c_str(), 10, 10);
    if (node) {
      node->SetIndex(0);
      node->SetLoc(10, 10);
      SetTriple(node, "Color", 1, 1, 1);
      SetTriple(node, "Diffuse_Color", 0, 0, 0);
      SetTriple(node, "Highlight_Color", 0, 0, 0);
      SetChanged(node);
      DEEnsureBGShaderTreeNodes(tree, node, this);
    }
  } else if (owner && owner == mAtmosphereHolder) {
    if (!(existed && tree->Node("Atmosphere", false))) {
      DEKesmireShaderNode* node = DEKesmireInterface::CreateShaderNode(rootKind.c_str());
      if (node) {
        node->SetIndex(0);
        node->SetLoc(10, 10);
        tree->AddNode(node);
      }
    }
  } else if (DEKesmireShaderNode* surface = FindOrCreate(tree, existed, "DravoSurface", "dravo", 10, 10)) {
    const float r = DEClassicRoughness(material->fNsExponent);
    const MEMaterialColor4& kd = material->fKdColor;
    const MEMaterialColor4& ks = material->fKsColor;
    if (owner && owner->ObjectID() == DESceneObject::kHairProp) {
      // Hair takes its colour from the hair node linked to AlternateDiffuse, so the surface's own
      // diffuse, highlight and ambient colours are set to black and add nothing of their own.
      SetTriple(surface, "Diffuse_Color", 0, 0, 0);
      SetTriple(surface, "Highlight_Color", 0, 0, 0);
      SetTriple(surface, "Ambient_Color", 0, 0, 0);
      DEKesmireShaderNode* hair = FindOrCreate(tree, existed, "Hair", "hair", 240, 10);
      if (hair) {
        // The root is darker than the tip by a fixed factor: a diffuse red of 0.5 gives 0.35 at
        // the root and 0.5 at the tip.
        SetTriple(hair, "Root_Color", static_cast<float>(0.7 * kd.r), static_cast<float>(0.7 * kd.g),
                  static_cast<float>(0.7 * kd.b));
        SetTriple(hair, "Tip_Color", kd.r, kd.g, kd.b);
        SetTriple(hair, "Specular_Color", ks.r, ks.g, ks.b);
        Link(surface, "AlternateDiffuse", hair);
      }
      SetTriple(surface, "Transparency_Min", 0, 0, 0);
      SetTriple(surface, "Transparency_Max", 0, 0, 0);
      SetTriple(surface, "Roughness", r, 0, 100);
      if (DEKesmireShaderNode* noise = FindOrCreate(tree, existed, "Noise", "noise", 460, 10)) {
        SetFirst(noise, "min", 0.5f);
        SetFirst(noise, "max", 1.0f);
        Link(hair, "Root_Color", noise);
        Link(hair, "Tip_Color", noise);
      }
    } else {
      ClassicValuesIntoSurface(material, surface, tree, existed, loadTextures);
    }
  }

  if (!existed && tree->NumNodes() == 0) {
    // No node could be made: an empty tree would render as nothing and stop
    // every later rebuild, so the layer stays without one.
    delete tree;
    layer->fShaderTree = nullptr;
  } else if (!tree->HasRootEntry(BRenderEngines::kScanline) || !tree->RootNode(BRenderEngines::kScanline, false)) {
    if (DEKesmireShaderNode* first = tree->FindFirstRootTypeNode()) tree->SetRootNode(BRenderEngines::kScanline, first);
  }
  material->fShaderDirty = 1;
}

// Fills a surface node from the material. Colours and numbers go in first, then each map whose
// index names a record gets an image node linked to its input. The order of the map blocks matters
// where two of them feed the same input, as the diffuse and specular maps do.
void DEKesmireInterface::ClassicValuesIntoSurface(MEMaterial* material, DEKesmireShaderNode* surface,
                                                  DEKesmireShaderTree* tree, bool existed, bool loadTextures) {
  const MEMaterialColor4& kd = material->fKdColor;
  const MEMaterialColor4& ks = material->fKsColor;
  const MEMaterialColor4& ka = material->fKaColor;
  SetTriple(surface, "Diffuse_Color", kd.r, kd.g, kd.b);
  // The fourth component of a classic colour is its strength and has an input of its own, so the
  // colour itself is not multiplied by it. The reflection colour further down is handled
  // differently and is scaled.
  SetFirst(surface, "Diffuse_Value", kd.a);
  SetTriple(surface, "Highlight_Color", ks.r, ks.g, ks.b);
  SetFirst(surface, "Highlight_Value", ks.a);
  SetTriple(surface, "Ambient_Color", ka.r, ka.g, ka.b);
  if (ProperAmbientColorHandling()) SetFirst(surface, "Ambient_Value", ka.a);
  SetTriple(surface, "Roughness", DEClassicRoughness(material->fNsExponent), 0, 100);
  SetFirst(surface, "Transparency_Min", material->fTMin);
  SetFirst(surface, "Transparency_Max", material->fTMax);
  SetFirst(surface, "Transparency_Falloff", material->fTExpo);
  const bool thruLights = (material->fFlags & MEMaterial::kReflectThruLights) != 0;
  const bool thruKd = (material->fFlags & MEMaterial::kReflectThruKd) != 0;
  SetTriple(surface, "ReflectionLiteMult", thruLights ? 1.0f : 0.0f, 0, 1);
  SetTriple(surface, "ReflectionKdMult", thruKd ? 1.0f : 0.0f, 0, 1);

  bool created = false;
  // The diffuse texture, and the highlight unless the material keeps its
  // highlight free of it.
  if (DEMapInfo* record = Record(material->fTextureMapIndex, false)) {
    if (DEKesmireShaderNode* map = MapNode(tree, existed, MapNodeName(20), nullptr, true, 300, 10, &created)) {
      BindMapFile(map, record, loadTextures, false);
      SetFirst(map, "Texture_Strength", material->fTextureColor.a);
      Link(surface, "Diffuse_Color", map);
      const char* highlight = surface->InputByInternalName("Highlight_Color") ? "Highlight_Color" : "Specular_Color";
      // A material that keeps its highlight free of the texture links null here, so a link left in
      // an existing tree by an earlier setting does not stay. The specular map block comes later
      // and puts its own map on Highlight_Color.
      Link(surface, highlight, (material->fFlags & MEMaterial::kKsIgnoreTexture) ? nullptr : map);
    }
  }
  if (DEMapInfo* record = Record(material->fSpecularMapIndex, false)) {
    if (DEKesmireShaderNode* map =
            MapNode(tree, existed, MapNodeName(20), "Specular_Map", false, 300, 50, &created)) {
      BindMapFile(map, record, loadTextures, false);
      SetFirst(map, "Texture_Strength", 1.0f);
      Link(surface, "Highlight_Color", map);
    }
  }
  if (DEMapInfo* record = Record(material->fReflectionMapIndex, false)) {
    if (DEKesmireShaderNode* map =
            MapNode(tree, existed, MapNodeName(21), "Image_Map_2", true, 240, 200, &created)) {
      BindMapFile(map, record, loadTextures, false);
      SetFirst(map, "Texture_Strength", 1.0f);
      // Reflection needs two nodes: the image feeds a sphere map, and the sphere map feeds the
      // surface. The sphere node is looked for in new trees too, and FindOrCreate is then told
      // that nothing existed so that it goes straight to making one.
      DEKesmireShaderNode* sphere = tree->Node("Sphere_Map", false);
      if (!sphere) sphere = FindOrCreate(tree, false, "Sphere_Map", "sphere_map", 280, 350);
      const MEMaterialColor4& rc = material->fReflectionColor;
      // The colour is scaled by its own fourth component, so (1, 0.5, 0) with 0.5 becomes (0.5,
      // 0.25, 0). The reflection strength is a separate number and goes to Reflection_Value.
      SetTriple(surface, "Reflection_Color", rc.r * rc.a, rc.g * rc.a, rc.b * rc.a);
      Link(surface, "Reflection_Color", sphere);
      SetFirst(surface, "Reflection_Value", material->fReflectionStrength);
      Link(sphere, "Color", map);
    }
  }
  if (DEMapInfo* record = Record(material->fTransparencyMapIndex, false)) {
    if (DEKesmireShaderNode* map =
            MapNode(tree, existed, MapNodeName(22), "Image_Map_3", true, 260, 300, &created)) {
      BindMapFile(map, record, loadTextures, false);
      SetFirst(map, "Texture_Strength", 1.0f);
      // One image drives both ends of the transparency range, so the edge and the facing parts of
      // the surface follow the same map.
      Link(surface, "Transparency_Min", map);
      Link(surface, "Transparency_Max", map);
    }
  }
  if (DEMapInfo* record = Record(material->fBumpMapIndex, true)) {
    if (DEKesmireShaderNode* map =
            MapNode(tree, existed, MapNodeName(23), "Image_Map_4", true, 300, 250, &created)) {
      BindMapFile(map, record, loadTextures, true);
      const char* target = created && !(material->fFlags & kPlainBump) ? "Gradient_Bump" : "Bump";
      SetFirst(surface, target, material->fBumpStrength);
      // Only a node made in this call is linked. In an existing tree the bump node may have been
      // wired elsewhere since, and linking it again would undo that.
      if (created) Link(surface, target, map);
    }
  }
  if (DEMapInfo* record = Record(material->fSixthMapIndex, false)) {
    if (DEKesmireShaderNode* map =
            MapNode(tree, existed, MapNodeName(23), "Image_Map_Normal", true, 300, 250, &created)) {
      BindMapFile(map, record, loadTextures, true);
      SetFirst(surface, "Gradient_Bump", material->fBumpStrength);
      if (created) Link(surface, "Gradient_Bump", map);
      SetFirst(surface, "Gradient_Mode", static_cast<float>(material->fBumpGradientMode));
    }
  }
  if (DEMapInfo* record = Record(material->fAmbientMapIndex, false)) {
    const BString name = XMLStringResGetLocStr(10015, 11, "Ambient_Texture");
    if (DEKesmireShaderNode* map = MapNode(tree, existed, name, "Image_Map_5", true, 300, 50, &created)) {
      BindMapFile(map, record, loadTextures, false);
      SetFirst(map, "Texture_Strength", material->fTextureColor.a);
      Link(surface, "Ambient_Color", map);
    }
  }
}

// Sets the diffuse texture and carries it into an existing base tree without rebuilding it. It
// returns -1 without a path, -2 without a material and -3 without a texture handler. Every other
// way out returns 0, so 0 means that the material has its new index, not that a node was changed.
int DESetMaterialTextureMap(MEMaterial* material, char* label, BPath* path, bool reset) {
  if (!path) return -1;
  if (!material) return -2;
  if (!gTextureHandler) return -3;
  // The old index is kept before it is overwritten, because the nodes to change are found by the
  // old texture's full path.
  const long oldIndex = material->fTextureMapIndex;
  const long index = gTextureHandler->AddTextureMap(path->GetFullPath(), nullptr);
  material->fTextureMapIndex = static_cast<int32_t>(index);
  material->fTextureLabel = label ? label : "";
  if (reset) {
    material->fKdColor = MEMaterialColor4{1, 1, 1, 1};
    material->fKaColor = MEMaterialColor4{0, 0, 0, 1};
    material->fKsColor = MEMaterialColor4{0, 0, 0, 1};
  }
  DEKesmireShaderTree* tree = LayerTree(material, 0);
  DEMapInfo* fresh = Record(index, false);
  if (oldIndex >= 2 && tree) {
    DEMapInfo* old = Record(oldIndex, false);
    if (!old) return 0;
    const BString oldPath(old->FullPath());
    if (oldPath.IsEmpty()) return 0;
    for (long i = 0; i < tree->NumNodes(); ++i) {
      DEKesmireShaderNode* node = tree->Node(i);
      // Every node that showed the old file is marked changed, but only plain image maps are given
      // the new path. Nodes with another picture, or with none, are passed over.
      if (!node || !node->ImageSourceInput() || node->ImageSourceTexture().Cmp(oldPath.c_str()) != 0) continue;
      if (strcmp(node->ComponentName(), "image_map") == 0 && fresh)
        node->ImageSourceInput()->SetTheString(fresh->FullPath());
      SetChanged(node);
    }
  } else if (index >= 2 && tree && fresh) {
    DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
    DEKesmireShaderNode* map = DEKesmireInterface::CreateShaderNode("image_map");
    if (!map) return 0;
    map->fDisplayName = MapNodeName(20);
    map->SetLoc(300, 10);
    tree->AddNode(map);
    tree->GiveNodeUniqueName(map, false);
    if (DEKesmireInput* source = map->InputByInternalName("Image_Source")) {
      source->SetTheString(RecordPath(fresh).c_str());
      // The new node has no world slot yet, which -1 records. The slot is filled when the texture
      // is bound during a later update.
      source->SetTheColor(-1, -1, -1);
    }
    SetChanged(map);
    Link(surface, "Diffuse_Color", map);
  }
  return 0;
}

// Copies only the diffuse colour to the base tree, for colour changes that need no rebuild. It
// finds surface nodes by internal name, so several matching nodes all get the colour. The strength
// in the fourth component is not written.
void DEKesmireInterface::UpdateColorFromDravo(MEMaterial* material) {
  DEKesmireShaderTree* tree = LayerTree(material, 0);
  if (!tree) return;
  const MEMaterialColor4& kd = material->fKdColor;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    if (strcmp(node->InternalName(), "DravoSurface") == 0) SetTriple(node, "Diffuse_Color", kd.r, kd.g, kd.b);
    else if (strcmp(node->InternalName(), "PhysicalSurface") == 0) SetTriple(node, "Color", kd.r, kd.g, kd.b);
  }
}

// Carries the state of a root node back to the classic material. The node's own values go first,
// then each listed input hands its feeding node to the matching write-back function. Roots other
// than the three kinds named here return early and leave the map indices as they are.
void UpdateDravoTextures(DEKesmireShaderNode* root) {
  if (!root) return;
  MEMaterial* material = root->Tree() ? root->DravoMaterial() : nullptr;
  root->UpdateDravoMaterial();
  typedef bool (*WriteBack)(MEMaterial*, DEKesmireShaderNode*);
  struct Pair {
    const char* input;
    WriteBack fn;
  };
  const auto run = [material, root](const Pair* pairs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      DEKesmireInput* in = root->InputByInternalName(pairs[i].input);
      // An unlinked input still calls its function, with whatever IncomingNode gives for no link,
      // so a map removed from the tree is reported too. Both transparency inputs share one
      // function, and the call for Transparency_Max comes last.
      if (in && material) pairs[i].fn(material, in->IncomingNode(false));
    }
  };
  const char* kind = root->ComponentName();
  if (strcmp(kind, "dravo") == 0) {
    const Pair pairs[] = {{"Diffuse_Color", UpdateDravoKdTexture},
                          {"Highlight_Color", UpdateDravoKsTexture},
                          {"Ambient_Color", UpdateDravoAmbientTexture},
                          {"Reflection_Color", UpdateDravoSceneReflection},
                          {"Transparency_Min", UpdateDravoSceneTransparency},
                          {"Transparency_Max", UpdateDravoSceneTransparency},
                          {"Bump", UpdateDravoSceneBump}};
    run(pairs, sizeof(pairs) / sizeof(pairs[0]));
  } else if (strcmp(kind, "PhysicalSurface") == 0) {
    const Pair pairs[] = {{"Color", UpdateDravoKdTexture},
                          {"Specular", UpdateDravoKsTexture},
                          {"Emission", UpdateDravoAmbientTexture},
                          {"Transparency", UpdateDravoSceneTransparency},
                          {"Bump", UpdateDravoSceneBump}};
    run(pairs, sizeof(pairs) / sizeof(pairs[0]));
  } else if (strcmp(kind, "background") == 0) {
    const Pair pairs[] = {{"Color", UpdateDravoKdTexture}, {"Bump", UpdateDravoSceneBump}};
    run(pairs, sizeof(pairs) / sizeof(pairs[0]));
    // The scene's background picture and movie follow the tree.
    DEUpdateSceneBackgroundFromTree(root, material);
  } else {
    return;
  }
  // A root kind without a Bump input cannot carry a bump map, so an index left from an earlier
  // root is cleared. Zero lies below 2 and so counts as no map.
  if (material && !root->InputByInternalName("Bump")) material->fBumpMapIndex = 0;
}

// ---- bringing trees up to date ------------------------------------------------------

void DEKesmireInterface::UpdateMaterial(MEMaterial* material, bool loadTextures, DEActor3D* owner) {
  if (!mWorld || !material) return;
  if (loadTextures) markUsedMaterialTextures(material, gTextureHandler, owner);
  // Only the base layer decides. With a tree there, the classic values are not written again and
  // edits made in the tree stay; without one, the tree is built from those values and its textures
  // are bound on the way.
  if (!LayerTree(material, 0)) {
    UpdateShaderTreeFromDravoMtl(material, loadTextures, owner);
  } else {
    for (long i = 0; i < material->NumLayers(); ++i) {
      DEKesmireShaderTree* tree = LayerTree(material, i);
      if (!tree) continue;
      if (owner) tree->fActor = owner;
      UpdateMaterialTreeRecursive(tree, loadTextures, owner);
    }
  }
  material->fShaderDirty = 1;
  DEKesmireOptions* options = KesmireOptionsPtr();
  // Without options, or with gamma switched off, 1 is passed, which stands for no correction.
  const float gamma = options && options->useGamma ? options->gamma : 1.0f;
  for (long i = 0; i < material->NumLayers(); ++i)
    if (DEKesmireShaderTree* tree = LayerTree(material, i)) tree->MakeTR_shaderTree(mWorld, gamma);
}

// Brings each node of a tree up to date: light channels, evaluator, displacement bound, image
// slot, and then the tree inside a compound node. Flattening comes afterwards in UpdateMaterial,
// so what is set here is what the engine gets.
void DEKesmireInterface::UpdateMaterialTreeRecursive(DEKesmireShaderTree* tree, bool loadTextures, DEActor3D* owner) {
  if (!tree || tree->NumNodes() == 0) return;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    if (IsLightOwner(owner) && (strcmp(node->InternalName(), "light") == 0 || strcmp(node->InternalName(), "Light") == 0)) {
      auto* lightNode = dynamic_cast<DEKesmireShaderNode_Light*>(node);
      if (lightNode) lightNode->fLightActor = owner;
      if (DEKesmireInput* color = node->InputByInternalName("Color")) {
        SetInputAnimStatus(true, color);
        SetInputAnimStatus(true, node->InputByInternalName("Intensity"));
        HookupLightParms(static_cast<DELight*>(owner), lightNode);
      }
    }
    if (mWorld && mWorld->components && mWorld->numComponents > 0) {
      for (int c = 0; c < mWorld->numComponents; ++c) {
        SMP_component* record = mWorld->components[c];
        if (record && strcmp(record->componentName, node->ComponentName()) == 0) {
          // Evaluators are taken from the current world's component table by name, and the first
          // match is used. A node whose kind is not in the table keeps the evaluator it had.
          node->fEvaluator = record->evaluator;
          break;
        }
      }
    }
    if (owner) {
      // Only a linked displacement moves the surface: an unlinked one leaves
      // the bound an earlier material of the owner raised.
      for (int k = 0; k < node->NumInputs(); ++k) {
        DEKesmireInput* in = node->Input(k);
        if (!in || strcmp(in->GetInternalName(), "Displacement") != 0 || !in->IncomingNode(false)) continue;
        float& bound = owner->RenderAttributes().displacementBounds;
        // The bound belongs to the actor and only grows here, since several materials of one actor
        // share it. With a bound of 0.1, a linked displacement of 0.3 raises it to 0.3, and a
        // later one of 0.2 leaves it there.
        if (in->fValues[0] > bound) bound = in->fValues[0];
      }
    }
    auto* source = dynamic_cast<DEKesmireInput*>(node->ImageSourceInput());
    // Only an image source whose path has changed is looked up, which spares a file search for
    // every node on every frame.
    if (source && source->fStringChanged) {
      if (strcmp(node->ComponentName(), "movie") == 0) node->UpdateDravoMaterial();
      const BString path = node->ImageSourceTexture();
      const bool isSource = strcmp(source->GetInternalName(), "Image_Source") == 0;
      if (!EmptyMapFilePath(path.c_str())) {
        sKesmireInterface = this;
        char buffer[kPathSize] = {0};
        const int r = DravoKesmireTextureLoadProc(mWorld, path.c_str(), loadTextures, buffer, false);
        if (r < 0) {
          // The changed mark is cleared on failure so that a missing file is not searched for
          // again at each update. The node is tried again once something marks its path as
          // changed.
          source->fStringChanged = 0;
          source->SetTheColor(-1, 0, 0);
        } else {
          if (isSource) {
            source->SetTheString(buffer);
          }
          source->SetTheColor(static_cast<float>(r), static_cast<float>(r), static_cast<float>(r));
        }
      } else if (isSource) {
        source->SetTheString("");
      }
    }
    if (auto* compound = dynamic_cast<DEKesmireShaderNode_Compound*>(node))
      UpdateMaterialTreeRecursive(compound->CompoundTree(), loadTextures, owner);
  }
}

// Binds changed image sources again with loading and force both on, so a record that already has a
// slot gets a fresh copy of its engine map instead of just returning the slot number. Sources
// whose path has not changed are skipped.
void DEKesmireInterface::ReloadMaterialTextures(MEMaterial* material, DEActor3D*) {
  if (!mWorld || !material) return;
  for (long l = 0; l < material->NumLayers(); ++l) {
    DEKesmireShaderTree* tree = LayerTree(material, l);
    if (!tree) continue;
    for (long i = 0; i < tree->NumNodes(); ++i) {
      DEKesmireShaderNode* node = tree->Node(i);
      auto* source = node ? dynamic_cast<DEKesmireInput*>(node->ImageSourceInput()) : nullptr;
      if (!source) continue;
      const BString path = node->ImageSourceTexture();
      if (!EmptyMapFilePath(path.c_str())) {
        sKesmireInterface = this;
        if (!source->fStringChanged) continue;
        char buffer[kPathSize] = {0};
        const int r = DravoKesmireTextureLoadProc(mWorld, path.c_str(), true, buffer, true);
        if (r < 0) {
          source->fStringChanged = 0;
          source->SetTheColor(-1, 0, 0);
        } else {
          if (strcmp(node->ComponentName(), "image_map") == 0) source->SetTheString(buffer);
          source->SetTheColor(static_cast<float>(r), static_cast<float>(r), static_cast<float>(r));
        }
      } else if (!path.IsEmpty()) {
        source->SetTheString("");
      }
    }
  }
}

// ---- texture files into world slots -----------------------------------------------------

int DravoKesmireTextureLoadProc(void* worldPtr, const char* path, bool loadNow, char* outPath, bool force) {
  if (!outPath || EmptyMapFilePath(path)) return -1;
  // The caller's buffer must hold kPathSize bytes. It starts as the path asked for and is replaced
  // when a content search or the record gives a better one, so the caller can store the path that
  // was really used.
  CopyPath(outPath, path);
  const bool bump = IsBumpFile(path);
  auto* world = static_cast<TR_World*>(worldPtr);
  if (!world || !gTextureHandler) return -1;

  DEMapInfo** holder = gTextureHandler->GetTextureByName(path);
  if (!holder || !*holder) {
    BString found;
    if (DEFindAllowedContentFile(path, found)) {
      holder = gTextureHandler->GetTextureByName(found.c_str());
      CopyPath(outPath, found.c_str());
    }
  }
  long index = 0;
  if (!holder || !*holder) {
    index = gTextureHandler->AddTextureMap(outPath, nullptr);
  } else {
    DEMapInfo* record = *holder;
    const int known = record->KesmireIndex();
    // A known slot is returned at once only if it lies inside this world, no reload is forced, and
    // the record has its engine map or none was asked for now. The index is kept on the record, so
    // it may come from a world with more textures than this one.
    if (known >= 0 && known < world->textureCount && !force && (!loadNow || record->KesmirePixMap())) return known;
    if ((record->PixMap() || record->KesmirePixMap()) && *record->FullPath()) CopyPath(outPath, record->FullPath());
    index = gTextureHandler->GetIndexByMapInfo(holder);
  }
  DEMapInfo* bound = Record(index, bump);
  if (!bound) return -1;
  // Without loading, 0 only says that a record exists; no slot has been filled. Callers tell
  // success from failure by the sign alone.
  if (!loadNow) return 0;
  // The record's engine map: loaded by the handler, or made from the
  // pixels it already holds.
  if (!bound->KesmirePixMap()) {
    bound->SetUsed(true);
    gTextureHandler->LoadTextureByIndex(static_cast<unsigned long>(index), false, false, false, true);
    if (!bound->KesmirePixMap() && bound->PixMap()) CreateKesmirePixMap(bound, 0);
  }
  // The new copy is made before the slot is touched, so when there are no pixels or no memory the
  // slot keeps the map it had.
  TR_pixMap* copy = WorldCopyOf(world, bound->KesmirePixMap());
  // Nothing to bind: no pixels were loaded and no engine map was made.
  if (!copy) return -1;
  // The record's slot in this world is used again, its old copy released.
  int slot = bound->KesmireIndex();
  // An index out of range counts as no slot: 5 in a world with 3 textures takes slot 3, and the
  // count becomes 4. When the table is full the copy just made is destroyed, since no slot will
  // own it.
  if (slot < 0 || slot >= world->textureCount) {
    if (world->textureCount >= TR_MAX_TEXTURES) {
      DestroyWorldMap(world, copy);
      return -1;
    }
    slot = world->textureCount++;
  }
  DestroyWorldMap(world, world->textures[slot]);
  world->textures[slot] = copy;
  if (*outPath) {
    TR_platform_free(world, world->texturePaths[slot]);
    const BString full(bound->FullPath());
    const size_t n = full.length() + 1;
    // The path is stored in memory from the world's allocator because it is released through the
    // same one. If that allocation fails the slot has a null path but keeps its map.
    auto* text = static_cast<char*>(TR_platform_calloc(world, 1, n));
    if (text) memcpy(text, full.c_str(), n);
    world->texturePaths[slot] = text;
  }
  // Storing the slot on the record is what lets the next request for the same file return early,
  // and what makes a forced reload use this slot again.
  bound->SetKesmireIndex(slot);
  return slot;
}

// ---- animated inputs and light channels --------------------------------------------------

int SetInputAnimStatus(bool animated, DEKesmireInput* input) {
  if (!input) return -1;
  input->SetAnimated(animated);
  DEKesmireShaderNode* node = input->Owner();
  DEKesmireShaderTree* tree = node ? node->Tree() : nullptr;
  DEKesmireShaderTree* root = tree ? tree->RootTree() : nullptr;
  // The input is already marked animated at this point; -1 means only that no channels could be
  // made or changed, because the root tree has no actor, layer or material.
  if (!root || !root->fActor || !root->fLayer || !root->fLayer->fMaterial) return -1;
  DEKesmireShaderNodeParm* channels[3] = {input->ParmR(), input->ParmG(), input->ParmB()};
  if (!animated) {
    for (DEKesmireShaderNodeParm* p : channels)
      if (p) {
        // Channels are hidden and flagged, not deleted, so their keys are still there when the
        // input is animated again. The branch below reverses exactly these two settings.
        p->SetFlags(p->Flags() | 0x400);
        p->SetHidden(true);
      }
    return 0;
  }
  // Existing channels are shown again and used as they are. That makes it harmless to call this at
  // every update, as the light code does: no second set is added to the actor.
  if (channels[0]) {
    for (DEKesmireShaderNodeParm* p : channels)
      if (p) {
        p->SetFlags(p->Flags() & ~0x400u);
        p->SetHidden(false);
      }
    return 0;
  }
  // A tree inside a compound may have no actor of its own, and then the root tree's actor, checked
  // above, gets the channels.
  DEActor3D* actor = tree->fActor ? tree->fActor : root->fActor;
  const bool colour = input->fType == 1 || input->fType == 2;
  for (int c = 0; c < (colour ? 3 : 1); ++c) {
    const BString name = input->MakeShaderNodeParmName(c);
    auto* parm = new DEKesmireShaderNodeParm();
    parm->IParm(name.c_str(), 1, 102, actor, 0);
    parm->SetInternalName(name.c_str());
    parm->SetName(name.c_str());
    parm->SetDependentInput(input, c);
    parm->SetValueAllKeys(input->fValues[c]);
    float lo, hi, scale;
    if (colour) {
      // Limits lie in groups of three for each component: low, high and tracking scale. Green,
      // component 1, reads entries 3, 4 and 5. An input that is not a colour keeps its limits in
      // its second and third values instead.
      lo = input->fChannelLimits[c * 3];
      hi = input->fChannelLimits[c * 3 + 1];
      scale = input->fChannelLimits[c * 3 + 2];
    } else {
      lo = input->fValues[1];
      hi = input->fValues[2];
      scale = input->fType == 5 ? 1.0f : strcmp(input->GetInternalName(), "Geometry_Edge_Dist") == 0 ? 0.0002f : 0.01f;
    }
    parm->SetMinValue(lo);
    parm->SetMaxValue(hi);
    parm->SetInitValue(input->fValues[c], false);
    parm->SetTrackingScale(scale);
    parm->SetInitTrackingScale(scale);
    if (parm->Interp()) parm->Interp()->SetRangeLinear(0, 0);
    if (actor) actor->AddParm(parm, false);
    if (c == 0) input->SetParmR(parm);
    if (c == 1) input->SetParmG(parm);
    if (c == 2) input->SetParmB(parm);
  }
  return 0;
}

// Links the node's intensity and colour channels with the light's own so that both show one value.
// It returns -1 when the light, the node or one of the two inputs is missing. A channel without a
// counterpart is skipped, and the result is still 0.
int HookupLightParms(DELight* light, DEKesmireShaderNode_Light* node) {
  if (!light || !node) return -1;
  DEKesmireInput* color = node->InputByInternalName("Color");
  DEKesmireInput* intensity = node->InputByInternalName("Intensity");
  if (!color || !intensity) return -1;
  struct Pairing {
    DEKesmireShaderNodeParm* channel;
    const char* internalName;
    int code;
    int entry;
  } pairings[] = {{intensity->ParmR(), "INTENSITY", 29, 54},
                  {color->ParmR(), "RED", 23, 51},
                  {color->ParmG(), "GREEN", 24, 52},
                  {color->ParmB(), "BLUE", 25, 53}};
  for (const Pairing& p : pairings) {
    if (!p.channel) continue;
    // The light's channel is looked up by its shown name, then by internal name, then by code, so
    // a renamed channel or an empty string table does not break the link.
    DEParm* lightChannel = gStrArray[p.entry][0] ? light->FindParmByName(gStrArray[p.entry]) : nullptr;
    if (!lightChannel) lightChannel = light->FindParmByInternalName(p.internalName);
    if (!lightChannel) lightChannel = light->FindParmByCode(p.code);
    if (!lightChannel) continue;
    // Only bit 4 is taken from the light's channel and the other flags stay: 5 on the node's side
    // and 0 on the light's give 1.
    p.channel->SetFlags((p.channel->Flags() & ~4u) | (lightChannel->Flags() & 4u));
    p.channel->SetMinValue(lightChannel->MinValue());
    p.channel->SetMaxValue(lightChannel->MaxValue());
    // Both directions are set together, and only when the pair is not linked yet, so the repeated
    // calls before frames do not link it anew.
    if (lightChannel->LinkedParm() != p.channel) {
      lightChannel->SetLinkedParm(p.channel);
      p.channel->SetLinkedParm(lightChannel);
      lightChannel->UpdateLinkedParm();
    }
    // The node shows the light's value at the current frame, colour as
    // intensity. The link alone copies the light channel's static value,
    // which a channel keyed in the scene text never set: the node would take
    // 0 for a red of 0.5.
    const float value = lightChannel->Value();
    if (p.channel->Value() != value) p.channel->SetValue(value);
  }
  return 0;
}

// ---- discarding trees ------------------------------------------------------------------

void DEKesmireInterface::ClearMaterial(MEMaterial* material) {
  if (!material) return;
  for (long i = 0; i < material->NumLayers(); ++i) {
    MEMaterialLayer* layer = material->Layer(i);
    if (!layer) continue;
    delete static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
    // The tree is owned by its layer, so the pointer must be cleared with the deletion. A base
    // layer with a null pointer is also what makes UpdateMaterial build a new tree from the
    // classic values, and edits made only in the old tree are lost.
    layer->fShaderTree = nullptr;
  }
}

// Both arguments are cast without a check, so they must really point to a DEActor3D and a
// DEKesmireInterface. Null for either does nothing, which lets callers pass list entries straight
// through.
void clearActorMtls(void* actorPtr, void* frontEnd) {
  auto* actor = static_cast<DEActor3D*>(actorPtr);
  auto* front = static_cast<DEKesmireInterface*>(frontEnd);
  if (!actor || !front) return;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i) front->ClearMaterial(actor->OwnMaterial(i));
}

// A figure has materials in two places: those its actors own, cleared actor by actor, and the
// figure's own linked list, followed through fNext. Clearing deletes only the shader trees, so the
// list stays intact while it is walked.
void clearFigureMtls(void* figurePtr, void* frontEnd) {
  auto* figure = static_cast<DEFigure*>(figurePtr);
  auto* front = static_cast<DEKesmireInterface*>(frontEnd);
  if (!figure || !front) return;
  for (long i = 0; i < figure->NumActors(); ++i) clearActorMtls(figure->ActorAt(i), front);
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) front->ClearMaterial(m);
}

void DEKesmireInterface::ClearActorMaterials(DEActor3D* actor) { clearActorMtls(actor, this); }
void DEKesmireInterface::ClearFigureMaterials(DEFigure* figure) { clearFigureMtls(figure, this); }

// Covers the scene's own actors and then each figure with its actors.
void DEKesmireInterface::ClearSceneMaterials() {
  if (!mScene) return;
  for (long i = 0; i < mScene->NumActors(); ++i) clearActorMtls(mScene->ActorList()->GetAt(static_cast<int>(i)), this);
  for (long i = 0; i < mScene->NumFigures(); ++i) clearFigureMtls(mScene->FigureList()->GetAt(static_cast<int>(i)), this);
}
