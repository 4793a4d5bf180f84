/*
 * Turns texture images into the scanline renderer's own pixel maps and ties the textures of shader
 * node trees to material map slots. For an image, the pixels are copied out of a reading bucket
 * into a new TR_pixMap, which is stored on the DEMapInfo, given its gamma and, if the settings ask
 * for it, converted to a summed area table. For a material, the node tree is walked upstream to
 * the first image source, its path is resolved to an index in gTextureHandler, and the node's
 * placement inputs are copied into the material. The handler, the renderer interface and the
 * display resolver are shared globals, and each is tested for null before use.
 */
#include "DEKesmirePixMaps.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "BFileNameUtils.h"
#include "BFilePicker.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "BPixMap.h"
#include "CPB_PixelBucket.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DEKesmireShaderNode.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DETextureHandler.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Threads.h"

// Last resort of FindDravoTextureIndex for an image that no lookup or search found. While it is
// null, such an image simply stays missing.
DELocateMissingTextureProc gDELocateMissingTextureProc = nullptr;

namespace {

const char kSource[] = "DEKesmirePixMaps.cpp";

void Identity(float m[16]) {
  // The multiples of 5, namely 0, 5, 10 and 15, are the diagonal of a 4 by 4 matrix.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

bool EffectiveSumAreaTables(const DEKesmireOptions& settings) {
  // Mode 1 takes the record's own flag and any other mode the preset's, which is on for levels 7
  // and 8 only. An autoValue outside 0 to 8 has no preset and falls back to the record's flag.
  if (settings.autoMode == 1) return settings.useSumAreaTables;
  const DEKesmireAutoData* preset = DEKesmireOptions::AutoData(settings.autoValue);
  return preset ? preset->useSumAreaTables : settings.useSumAreaTables;
}

// Index lookup of step 3: bump records first for a bump map.
int LookUp(DETextureHandler* handler, const char* name, bool bump) {
  // Only an index above 0 counts as a hit. A bump name missing from the bump records is still
  // looked for among the textures.
  if (bump) {
    const int index = handler->FindBumpIndex(name);
    if (index > 0) return index;
  }
  return handler->FindTextureIndex(name);
}

}  // namespace

// Returns a map with its own copy of the pixels, so the bucket may be closed afterwards; null on
// failure.
TR_pixMap* CreateKesmirePixMapFromBucket(CPB_PixelBucket* bucket) {
  if (!bucket) return nullptr;
  // The row copy below assumes four bytes per pixel, so any other depth is refused.
  if (!bucket->mValid || !bucket->mBaseAddr || bucket->mPixelBits != 32) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  // The zeroed block gives every member not set below a defined value. Bounds and flags are filled
  // in before the pixel storage is created from them.
  auto* map = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
  if (!map) return nullptr;
  Identity(map->worldToLocal);
  Identity(map->localToParam);
  const int width = bucket->mWidth, height = bucket->mHeight;
  map->bounds.left = map->bounds.top = 0.0f;
  map->bounds.right = static_cast<float>(width);
  map->bounds.bottom = static_cast<float>(height);
  map->flags = DEMapInfo::kEngineColor8;
  map->data = nullptr;
  if (TR_pixMap_createPixMap(nullptr, map, 0) != 0) {
    PB_CallAssert_(kSource, __LINE__);
    // Two steps, as the structure was allocated apart from its pixel storage: first what the map
    // holds, then the map itself.
    TR_pixMap_destroyPixMap(map);
    TR_platform_free(nullptr, map);
    return nullptr;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // Source and target rows may have different strides. The source step is applied as a signed
    // number, so rows stored bottom up work too, and only width times 4 bytes are copied: 400 for
    // a width of 100, whatever padding follows.
    const unsigned char* row = bucket->mRow0 + static_cast<intptr_t>(y) * bucket->mRowStep;
    memcpy(map->data + static_cast<size_t>(y) * static_cast<size_t>(map->rowBytes), row, rowBytes);
  }
  return map;
}

int CreateKesmirePixMap(DEMapInfo* record, int release) {
  if (!record || !record->PixMap()) return -1;
  BPixMap* pixMap = record->PixMap();
  // A caller may already have the image open for reading. Reading is ended here only if it was
  // begun here, on the failure path as well, or the caller would lose its bucket.
  const bool wasReading = pixMap->mReadingBucket != nullptr;
  if (!wasReading) pixMap->BeginReading();
  CPB_PixelBucket* bucket = pixMap->mReadingBucket;
  if (!bucket || !bucket->mValid) {
    if (!wasReading) pixMap->EndReading();
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  TR_pixMap* map = CreateKesmirePixMapFromBucket(bucket);
  record->SetKesmirePixMap(map);
  // Must come before the release below, after which the pixMap pointer may no longer be valid.
  if (!wasReading) pixMap->EndReading();
  if (!map) {
    if (release && gCustomRendered) record->SetPixMap(nullptr);
    return -1;
  }
  // Exponent 1.0 stands unless the settings use gamma. Then the record chooses between the scene's
  // value, 2.2 by default, and its own.
  map->gammaExponent = 1.0f;
  DEKesmireOptions* settings = sKesmireInterface ? sKesmireInterface->KesmireOptionsPtr() : nullptr;
  if (settings && settings->useGamma) map->gammaExponent = record->UseSceneGamma() ? settings->gamma : record->Gamma();
  if (release && gCustomRendered) record->SetPixMap(nullptr);
  // The summed area table is considered only while the handler's forced and preview resolutions
  // differ, and needs settings that ask for it. A display without a scanline renderer cancels it;
  // having no display at all does not.
  bool wanted = gTextureHandler && gTextureHandler->ForceRes() != gTextureHandler->PreviewRes() && settings &&
                EffectiveSumAreaTables(*settings);
  auto* display = static_cast<DEHidLineResolver*>(gHidLineResolver);
  if (wanted && display && !display->fScanlineRenderer) wanted = false;
  if (wanted) {
    const int code = TR_pixMap_convertToSummedAreaTable(nullptr, map);
    if (code != 0) {
      // A map whose conversion failed is taken off the record again, and the converter's code is
      // returned in place of -1.
      record->ClearKesmirePixMap();
      return code;
    }
  }
  return 0;
}

bool DravoKesmireLoadTextureViaHandler(unsigned long index, bool load, bool bump, BPixMap** pixMap,
                                       DEMapInfo** record) {
  // Index 0 means no texture. A true result says only that the handler was asked; the pointers it
  // delivers still have to be tested.
  if (index == 0 || !gTextureHandler) return false;
  if (load) {
    gTextureHandler->LoadTextureByIndex(index, false, false, false, true);
    // Written only when loading is asked for, so a caller that passes load as false must not count
    // on *pixMap being set.
    if (pixMap) *pixMap = gTextureHandler->GetMapPixMap(index);
  }
  if (record) *record = bump ? gTextureHandler->GetBumpByIndex(index) : gTextureHandler->GetTextureByIndex(index);
  return true;
}

// Tries the cheapest source first: the whole path in the index, the bare file name in the index, a
// search on disk, then the client's callback. The last two add the file to the handler as a new
// texture.
int FindDravoTextureIndex(const char* path, bool bump) {
  if (EmptyMapFilePath(path) || !gTextureHandler) return -1;
  char extension[1024] = {0};
  // A path too long for the buffer leaves the extension empty, and the bump argument alone decides
  // then.
  if (strlen(path) < sizeof(extension)) dravoGetExtension(path, extension);
  const bool bumpMap = bump || strcmp(extension, "bum") == 0 || strcmp(extension, "BUM") == 0;
  int result = LookUp(gTextureHandler, path, bumpMap);
  if (result > 0) return result;
  BString file;
  BPath(path, BPath::kDetectPath).GetFileName(&file, true);
  result = file.empty() ? 0 : LookUp(gTextureHandler, file.c_str(), bumpMap);
  if (result >= 1) return result;
  result = -1;
  BFilePicker picker;
  // Paired with RestoreDir at the end. There is no return between the two, and a new one would
  // skip the restoring.
  picker.SetRelativeAppFolder(nullptr);
  // A copy, since the search may replace it with the place where the file was found; that result
  // is what gets added.
  BString found(path);
  if (BFileSearch::FindFile(found, BFileSearch::kFileTypeImage, false, reinterpret_cast<void*>(1), true, true)) {
    result = static_cast<int>(gTextureHandler->AddTextureMap(found.c_str(), nullptr));
  } else if (gDELocateMissingTextureProc) {
    // The client is asked with the part after the last colon of the whole
    // path: of a path cut short, it would be another name.
    const char* colon = strrchr(path, ':');
    BString full, root;
    // For "Disk:Maps:wood.tif" the client is asked for "wood.tif"; a path without a colon is
    // passed whole. The answer counts only if the file it names exists.
    if (gDELocateMissingTextureProc(colon ? colon + 1 : path, &full, &root) && BPath(full.c_str(), BPath::kPosixPath).FileExists()) {
      result = static_cast<int>(gTextureHandler->AddTextureMap(full.c_str(), root.empty() ? nullptr : root.c_str()));
      // The folder becomes a search path, so that further images from it can be found by the
      // search without asking the client again.
      BString folder;
      BPath(full.c_str(), BPath::kPosixPath).GetFolderFullPath(&folder);
      BFileSearch::AddSearchPath(BPath(folder.c_str(), BPath::kPosixPath), BFileSearch::kFileTypeImage, true, false);
    }
  }
  picker.RestoreDir();
  return result;
}

void UpdateDravoMaterialTMapInfo(MEMaterial* material, long slot, DEKesmireShaderNode* node) {
  if (!material || slot < 0 || slot > 3) return;
  // The material owns its map info. The old one is replaced by one with default values, so a null
  // node resets the slot, and pointers to the earlier info become invalid.
  delete material->fMapInfo[slot];
  auto* info = new TMapUVInfo();
  material->fMapInfo[slot] = info;
  if (!node) return;
  float v = 0.0f;
  // v is shared by all the reads and means something only right after a read that returned true.
  // An input that is absent or gives no value leaves the default in place.
  auto read = [node, &v](const char* name) {
    DEKesmireInput* in = node->InputByInternalName(name);
    return in && in->GetValue(&v);
  };
  if (read("U_Scale")) info->uScale = v;
  if (read("V_Scale")) info->vScale = v;
  if (read("U_Offset")) info->uOffset = v;
  if (read("V_Offset")) info->vOffset = v;
  // The mode is read from a number input, which a scene file may leave at
  // an overflowed value or one of no number: such a value names no mode
  // and leaves the default, where converting it would be undefined.
  if (read("Image_Mapped") && std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f)
    info->imageMapped = static_cast<int32_t>(v);
  if (read("Mirror_U")) info->mirrorU = v != 0.0f;
  if (read("Mirror_V")) info->mirrorV = v != 0.0f;
  if (read("Texture_Strength")) info->textureStrength = v;
}

namespace {

enum Member { kKd, kKs, kAmbient, kReflection, kTransparency, kBump };

int32_t* Target(MEMaterial* m, Member member) {
  switch (member) {
    case kKd: return &m->fTextureMapIndex;
    case kKs: return &m->fSpecularMapIndex;
    case kAmbient: return &m->fAmbientMapIndex;
    case kReflection: return &m->fReflectionMapIndex;
    case kTransparency: return &m->fTransparencyMapIndex;
    case kBump: return &m->fBumpMapIndex;
  }
  return nullptr;
}

long Slot(Member member) {
  switch (member) {
    // Kd and Ks share slot 0, so whichever is updated later sets the placement for both. The
    // ambient map has no slot and gets an index only.
    case kKd:
    case kKs: return 0;
    case kReflection: return 1;
    case kTransparency: return 2;
    case kBump: return 3;
    default: return -1;
  }
}

// Nodes whose walk found no texture: walking one again finds none again.
// Without them, nodes that feed one another by several inputs would be
// walked once per path, and the paths grow exponentially with the nodes.
using Searched = std::unordered_set<const DEKesmireShaderNode*>;

// Walks depth first and stops at the first image source. True means that such a node was found,
// even if its texture could not be resolved and the index is 0.
bool UpdateFromNode(MEMaterial* material, DEKesmireShaderNode* node, Member member, int depth, Searched& searched) {
  if (!material) return false;
  // The index is cleared before the node is tested, so a null node or a tree without an image
  // leaves the material without this map.
  int32_t* target = Target(material, member);
  *target = 0;
  if (!node) return false;
  // A linkage loop (which the tree forbids) must not recurse for ever.
  if (depth > 256) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  // Marked on entry, before its inputs are walked, so a loop from A to B and back ends when A is
  // met again.
  if (!searched.insert(node).second) return false;
  if (node->ImageSourceInput()) {
    const BString path = node->ImageSourceTexture();
    int index = FindDravoTextureIndex(path.c_str(), member == kBump);
    // A bump image that was not resolved as one gets a second try as an ordinary texture.
    if (member == kBump && index < 1) index = FindDravoTextureIndex(path.c_str(), false);
    *target = index < 0 ? 0 : index;
    if (Slot(member) >= 0) UpdateDravoMaterialTMapInfo(material, Slot(member), node);
    return true;
  }
  // The order of the inputs decides: if two of them lead to an image, the one with the lower index
  // is used.
  for (int i = 0; i < node->NumInputs(); ++i) {
    DEKesmireInput* in = node->Input(i);
    if (!in) continue;
    DEKesmireShaderNode* upstream = in->IncomingNode(true);
    if (!upstream) continue;
    if (upstream == node) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (UpdateFromNode(material, upstream, member, depth + 1, searched)) return true;
  }
  return false;
}

bool Update(MEMaterial* material, DEKesmireShaderNode* node, Member member) {
  // A new set for each update, since the marks hold for one walk only; kept longer, they would
  // hide nodes from the next map's walk.
  Searched searched;
  return UpdateFromNode(material, node, member, 0, searched);
}

}  // namespace

bool UpdateDravoKdTexture(MEMaterial* m, DEKesmireShaderNode* n) { return Update(m, n, kKd); }
bool UpdateDravoKsTexture(MEMaterial* m, DEKesmireShaderNode* n) { return Update(m, n, kKs); }
bool UpdateDravoAmbientTexture(MEMaterial* m, DEKesmireShaderNode* n) { return Update(m, n, kAmbient); }
bool UpdateDravoSceneReflection(MEMaterial* m, DEKesmireShaderNode* n) { return Update(m, n, kReflection); }
bool UpdateDravoSceneTransparency(MEMaterial* m, DEKesmireShaderNode* n) {
  return Update(m, n, kTransparency);
}
// The one update that asks for bump records first; the others do so only for a file with the bum
// extension.
bool UpdateDravoSceneBump(MEMaterial* m, DEKesmireShaderNode* n) { return Update(m, n, kBump); }
