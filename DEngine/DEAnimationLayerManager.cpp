// The scene's animation layers: order, current layer, names, deleting,
// collapsing, and the layer commands of the scene text format.
#include "DEAnimationLayerManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEChannelsBlock.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {
// Keeps a scene's animation layers in one bottom-to-top list, fLayers, in which a layer's index is
// its rank. Creating, moving and collapsing layers all work on that list and on fCurrentLayer,
// which is borrowed from it and must be cleared or replaced before its layer is destroyed.
// Collapsing hands a layer's keys to a lower layer or to the channels' own curves, then deletes
// the layer. The text handlers further down find or make the layer a scene file names and fill in
// its settings. Each channel's curves must follow the layer order, so a move ends by re-sorting
// them.
const char* const kSource = "DEngine/DEAnimationLayerManager";

// Falls back to the global movie when the scene has none. The result is at least 1, so a caller's
// last frame, count minus one, can't drop below 0.
int SceneFrames(DEScene* scene) {
  DEMovie* movie = scene && scene->fMovie ? scene->fMovie : gMovie;
  const int n = movie ? movie->GetNumbFrames() : 1;
  return n > 0 ? n : 1;
}

// Null actors and empty channel slots are skipped here, so fn can use its argument unchecked. The
// count is read again on each pass.
template <class Fn>
void ForEachChannel(DEActor3D* actor, Fn fn) {
  if (!actor) return;
  for (long i = 0; i < actor->NumParms(); ++i)
    if (DEParm* p = actor->Parms().GetAt(static_cast<int>(i))) fn(p);
}
}  // namespace

DEAnimationLayerManager::DEAnimationLayerManager(DEScene* scene)
    : fScene(scene),
      fLayers(8, 4),
      fDuplicateNames(6, 17),
      fCurrentLayer(nullptr),
      fWriteBaseKeys(1),
      fUseDuplicateNames(0),
      fLayerRelativePoseKeys(1),
      fSaving(false) {
  if (!scene) PB_CallAssert_(kSource, __LINE__);
  fMergeLayerName[0] = '\0';
}

// Destroys the layers from the top down. Each leaves the list before its delete, so a lookup made
// while it is being destroyed can't return it.
DEAnimationLayerManager::~DEAnimationLayerManager() {
  fCurrentLayer = nullptr;
  while (fLayers.GetCount() > 0) {
    DEAnimationLayer* layer = fLayers[fLayers.GetCount() - 1];
    fLayers.Remove(fLayers.GetCount() - 1);
    delete layer;
  }
}

// Exact, case-sensitive match. Should two layers share a name, the lower one wins and the upper
// can't be reached by name, which is why new layers go through ForceUniqueName.
DEAnimationLayer* DEAnimationLayerManager::FindLayer(const char* name) const {
  if (!name) return nullptr;
  for (long i = 0; i < fLayers.GetCount(); ++i)
    if (fLayers[i] && strcmp(fLayers[i]->Name(), name) == 0) return fLayers[i];
  return nullptr;
}

long DEAnimationLayerManager::GetLayerIndex(DEAnimationLayer* layer) const {
  if (!layer) return -1;
  for (long i = 0; i < fLayers.GetCount(); ++i)
    if (fLayers[i] == layer) return i;
  return -1;
}

// A layer counts as preceding itself. Both must be in the list, as -1 stands for a layer that
// isn't there and has no place in the order.
bool DEAnimationLayerManager::IsLayerPrecede(DEAnimationLayer* a, DEAnimationLayer* b) const {
  const long ia = GetLayerIndex(a), ib = GetLayerIndex(b);
  if (ia < 0 || ib < 0) PB_CallAssert_(kSource, __LINE__);
  return ia <= ib;
}

// The search begins at the layer itself, so a visible layer is returned unchanged. A hidden one
// gives the nearest visible layer higher up, or itself when there is none; null means the layer
// isn't in the list.
DEAnimationLayer* DEAnimationLayerManager::GetLayerAbove(DEAnimationLayer* layer) const {
  const long index = GetLayerIndex(layer);
  if (index < 0) return nullptr;
  for (long i = index; i < fLayers.GetCount(); ++i)
    if (fLayers[i]->IsVisible()) return fLayers[i];
  return layer;
}

// Prefers the nearest visible layer below, then the nearest above. The downward search stops at
// index 1: with all layers visible, 3 gives 2, while 1 finds nothing below and gives 2. The result
// is -1 when neither search finds one.
long DEAnimationLayerManager::NextVisibleLayer(long index) const {
  if (index >= fLayers.GetCount()) return -1;
  for (long i = index - 1; i >= 1; --i)
    if (fLayers[i]->IsVisible()) return i;
  for (long i = index + 1; i < fLayers.GetCount(); ++i)
    if (fLayers[i]->IsVisible()) return i;
  return -1;
}

long DEAnimationLayerManager::NumbHiddenLayers() const {
  long n = 0;
  for (long i = 0; i < fLayers.GetCount(); ++i)
    if (!fLayers[i]->IsVisible()) ++n;
  return n;
}

// Turns a row counted from the top, hidden layers left out, into a list index. With layers 0 to 3
// and layer 2 hidden, row 0 gives 3, row 1 gives 1, row 2 gives 0 and row 3 gives -1.
long DEAnimationLayerManager::IndexFromTopVisibleRows(long row) const {
  long seen = 0;
  for (long i = fLayers.GetCount() - 1; i >= 0; --i) {
    if (!fLayers[i]->IsVisible()) continue;
    if (seen == row) return i;
    ++seen;
  }
  return -1;
}

// Null clears the current layer and counts as success. An unknown name returns false and leaves
// the current layer as it was.
bool DEAnimationLayerManager::SetCurrentLayer(const char* name) {
  if (!name) {
    fCurrentLayer = nullptr;
    return true;
  }
  DEAnimationLayer* layer = FindLayer(name);
  if (!layer) return false;
  fCurrentLayer = layer;
  return true;
}

void DEAnimationLayerManager::SetMergeLayerName(const char* name) {
  fMergeLayerName[0] = '\0';
  if (name) {
    strncpy(fMergeLayerName, name, sizeof fMergeLayerName - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand.
    fMergeLayerName[sizeof fMergeLayerName - 1] = '\0';
  }
}

// Returns true when the layer had to be renamed. The layer need not be in the list yet; if it is,
// it isn't compared with itself.
bool DEAnimationLayerManager::ForceUniqueName(DEAnimationLayer* layer) {
  if (!layer) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  BString candidate = layer->Name();
  bool clash = true;
  while (clash) {
    // A changed candidate may match a layer already passed, so passes repeat until one finds no
    // clash. The loop ends only if FixSameName keeps giving new names.
    clash = false;
    for (long i = 0; i < fLayers.GetCount(); ++i) {
      if (fLayers[i] == layer || strcmp(fLayers[i]->Name(), candidate.c_str()) != 0) continue;
      BString next;
      FixSameName(candidate.c_str(), next, -1);
      candidate = next;
      clash = true;
    }
  }
  if (strcmp(candidate.c_str(), layer->Name()) == 0) return false;
  layer->SetName(candidate.c_str());
  return true;
}

// The new layer goes on top of the list but doesn't become current; that is left to the caller.
// The name is settled before the append.
DEKeyFrameLayer* DEAnimationLayerManager::CreateNewLayer() {
  BString name;
  if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(142, 0, name, true, true) || name.empty())
    name = "Layer_1";
  DEKeyFrameLayer* layer = new DEKeyFrameLayer(name.c_str(), fScene);
  ForceUniqueName(layer);
  layer->SetPreBlendType(DEAnimationLayer::kLinearBlend);
  layer->SetPreBlendFrames(0);
  fLayers.Append(layer);
  return layer;
}

// An index equal to the count puts the layer on top. Once in the list the layer is deleted by this
// manager, so the same layer must not be entered twice; that is refused here.
bool DEAnimationLayerManager::InsertLayer(DEAnimationLayer* layer, long index) {
  if (!layer || GetLayerIndex(layer) >= 0) return false;
  if (index < 0 || index > fLayers.GetCount()) return false;
  return fLayers.Insert(index, layer);
}

// Makes a new layer for each name found, without copying keys, range or settings from the
// original. The original still holds the name, so the copy is renamed, and the map from old to new
// name lets a later read find the copy. The map of an earlier call is dropped.
void DEAnimationLayerManager::DuplicateLayers(BArrayString& names) {
  fDuplicateNames.RemoveAll();
  for (size_t i = 0; i < static_cast<size_t>(names.GetSize()); ++i) {
    const char* name = names[i].c_str();
    if (!FindLayer(name)) continue;
    DEKeyFrameLayer* copy = new DEKeyFrameLayer(name, fScene);
    copy->SetPreBlendType(DEAnimationLayer::kLinearBlend);
    copy->SetPreBlendFrames(0);
    ForceUniqueName(copy);
    fLayers.Append(copy);
    fDuplicateNames.SetAt(name, copy->Name());
  }
}

// The map holds names, not pointers. A name that was not duplicated gives a plain null, but a
// mapped copy that was since renamed or deleted trips the assert.
DEAnimationLayer* DEAnimationLayerManager::FindDuplicatedLayer(const char* name) const {
  if (!name) return nullptr;
  BString mapped;
  if (!fDuplicateNames.Lookup(name, mapped)) return nullptr;
  DEAnimationLayer* layer = FindLayer(mapped.c_str());
  if (!layer) PB_CallAssert_(kSource, __LINE__);
  return layer;
}

void DEAnimationLayerManager::DeleteCurLayer() {
  const long index = GetLayerIndex(fCurrentLayer);
  if (!fCurrentLayer || index < 0) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // The replacement is kept as a pointer because removal shifts the indexes. Deleting layer 1 of
  // four visible ones picks layer 2, which then sits at index 1.
  const long next = NextVisibleLayer(index);
  DEAnimationLayer* replacement = next >= 0 ? fLayers[next] : nullptr;
  DEAnimationLayer* gone = fLayers[index];
  fLayers.Remove(index);
  // Cleared across the delete, so code run by the layer's destructor doesn't find a dying layer as
  // the current one.
  fCurrentLayer = nullptr;
  delete gone;
  fCurrentLayer = replacement;
}

// Without a target the layer goes into the channels' own curves, and addEndKeys plays no part.
// Otherwise both must be key-frame layers in the list with the target strictly lower, which also
// rules out collapsing a layer into itself. On false nothing has changed.
bool DEAnimationLayerManager::CollapseLayer(DEAnimationLayer* layer, DEAnimationLayer* into, bool addEndKeys) {
  if (!layer || !layer->IsKeyFrameLayer()) return false;
  if (!into) return GetLayerIndex(layer) >= 0 && CollapseLayerToBase(layer, true, false);
  const long to = GetLayerIndex(into), from = GetLayerIndex(layer);
  if (to < 0 || from < 0 || !into->IsKeyFrameLayer() || to >= from) return false;
  static_cast<DEKeyFrameLayer*>(into)->AbsorbLayer(static_cast<DEKeyFrameLayer*>(layer), addEndKeys);
  // DeleteCurLayer acts on the current layer, so the absorbed one is made current first. The
  // replacement it picks is then overridden with the target.
  fCurrentLayer = layer;
  DeleteCurLayer();
  fCurrentLayer = into;
  return true;
}

// Makes the given layer current while keys are added, then restores the former one. A layer is
// keyed from its start to its end frame, both included; null means the whole movie, so frames 0 to
// 29 for 30 frames. Control props and reposing figures are passed over.
void DEAnimationLayerManager::AddKeyToAllFramesInLayer(DEAnimationLayer* layer) {
  if (!fScene) return;
  DEAnimationLayer* was = fCurrentLayer;
  fCurrentLayer = layer;
  const int first = layer ? static_cast<int>(layer->StartFrame()) : 0;
  const int last = layer ? static_cast<int>(layer->EndFrame()) : SceneFrames(fScene) - 1;
  auto keyActor = [first, last](DEActor3D* a) {
    if (!a || a->IsA(DESceneObject::kControlProp)) return;
    ForEachChannel(a, [first, last](DEParm* p) { p->AddKeyRange(first, last); });
  };
  for (long i = 0; i < fScene->NumActors(); ++i) keyActor(fScene->ActorAt(i));
  for (long f = 0; f < fScene->NumFigures(); ++f) {
    DEFigure* figure = fScene->FigureAt(f);
    if (!figure || figure->IsReposingFigure()) continue;
    for (long i = 0; i < figure->NumActors(); ++i) keyActor(figure->ActorAt(i));
  }
  fCurrentLayer = was;
}

void DEAnimationLayerManager::AddKeyFramesForMerge(DEKeyFrameLayer* layer, long curveIndex) {
  DELayerInterp* curve = layer && curveIndex >= 0 && curveIndex < layer->NumInterps() ? layer->InterpAt(curveIndex) : nullptr;
  DEParm* channel = curve ? curve->Channel() : nullptr;
  DEInterp* own = channel ? channel->Interp() : nullptr;
  if (!own) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // Keys just outside the layer hold the own curve there during a merge.
  const long n = SceneFrames(fScene);
  // In a 30-frame movie a layer covering 10 to 20 gets keys at 9 and 21. One starting at 0 has no
  // frame before it, and one ending at 29 has none after; an end of 28 still gets its key at 29.
  if (layer->StartFrame() > 0) {
    const int at = static_cast<int>(layer->StartFrame() - 1);
    own->AddKey(at);
    own->BreakKeyFrame(at);
  }
  if (layer->EndFrame() <= n - 2) {
    const int at = static_cast<int>(layer->EndFrame() + 1);
    own->AddKey(at);
    own->BreakKeyFrame(at);
  }
}

// Writes each layer curve into its channel's own curve. No layer is current afterwards, and with
// deleteAfter the passed pointer is dead on return. False means the layer is null, not a key-frame
// layer or not in the list.
bool DEAnimationLayerManager::CollapseLayerToBase(DEAnimationLayer* layer, bool deleteAfter, bool addKeysFirst) {
  if (!layer || !layer->IsKeyFrameLayer() || GetLayerIndex(layer) < 0) return false;
  // Keys the own curves over the whole movie first, then the layer over its range, so the copy
  // below works from keys at each frame.
  if (addKeysFirst) {
    AddKeyToAllFramesInLayer(nullptr);
    AddKeyToAllFramesInLayer(layer);
  }
  DEKeyFrameLayer* kf = static_cast<DEKeyFrameLayer*>(layer);
  const long last = SceneFrames(fScene) - 1;
  const long start = static_cast<long>(kf->StartFrame()), end = static_cast<long>(kf->EndFrame());
  const int type = kf->GetEditType();
  // Weight counts for weighted-add layers alone; a weight set on a plain add layer is ignored.
  const float w = type == DEAnimationLayer::kWeightedAdd ? kf->Weight() : 1.0f;
  for (long i = 0; i < kf->NumInterps(); ++i) {
    DELayerInterp* curve = kf->InterpAt(i);
    DEParm* channel = curve ? curve->Channel() : nullptr;
    if (!channel) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DEInterp* own = channel->Interp();
    if (!own) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // Layer curves count from the layer's start and own curves from 0. With a start of 10, a layer
    // key at 3 belongs at frame 13 of the own curve.
    if (type == DEAnimationLayer::kReplace)
      ReplaceInterpKeys(curve, own, 1.0f, start, end, 0, last);
    else if (type == DEAnimationLayer::kAdd || type == DEAnimationLayer::kWeightedAdd)
      MergeInterpKeys(curve, own, w, start, end, 0, last);
  }
  if (deleteAfter) {
    fCurrentLayer = layer;
    DeleteCurLayer();
  }
  fCurrentLayer = nullptr;
  return true;
}

void DEAnimationLayerManager::CollapseAllLayersToBase() {
  // Going from the top down means a removal doesn't shift the layers still to come. The count is
  // checked again because each collapse may shorten the list. A layer that isn't a key-frame layer
  // is refused and stays.
  for (long i = fLayers.GetCount() - 1; i >= 0; --i)
    if (i < fLayers.GetCount()) CollapseLayerToBase(fLayers[i], true, false);
}

// Adds to whatever names already holds, each name once. The order follows the channels as they are
// met, not the layer order.
void DEAnimationLayerManager::FigureLayers(DEFigure* figure, BArrayString& names) const {
  if (!figure) return;
  for (long a = 0; a < figure->NumActors(); ++a)
    ForEachChannel(figure->ActorAt(a), [&](DEParm* p) {
      for (long i = 0; i < fLayers.GetCount(); ++i)
        if (fLayers[i]->IsObjectIncluded(p) && names.Index(fLayers[i]->Name()) < 0) names.Add(fLayers[i]->Name());
    });
}

void DEAnimationLayerManager::FigureSelectedLayers(DEFigure* figure, BArrayString& names) const {
  BArrayString all;
  FigureLayers(figure, all);
  for (size_t i = 0; i < static_cast<size_t>(all.GetSize()); ++i) {
    DEAnimationLayer* layer = FindLayer(all[i].c_str());
    if (!layer) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    // Layers marked as unsaved are left out of the selection.
    if (!layer->Unsaved()) names.Add(all[i]);
  }
}

// The list counts from 1 and runs from the lowest layer up. The result is the curve's position, or
// 0 when nothing was inserted.
long DEAnimationLayerManager::InsertLayerInterp(BDynamicArray<DELayerInterp*>* list, DELayerInterp* curve) const {
  if (!list || !curve) return 0;
  long own = GetLayerIndex(curve->Layer());
  if (own < 0) PB_CallAssert_(kSource, __LINE__);
  for (long n = 1; n <= list->GetCount(); ++n) {
    DELayerInterp* other = list->NthItem(n);
    if (!other) continue;
    const long index = GetLayerIndex(other->Layer());
    // Stops at the first curve of the same or a higher layer. In a list with layers 0, 2 and 3, a
    // curve of layer 1 goes in at position 2.
    if (other->Layer() == curve->Layer() || index > own) {
      list->InsertAt(curve, n);
      return n;
    }
  }
  list->Append(curve);
  return list->GetCount();
}

// Sorts by layer index and writes the result back into the same slots. Empty slots and curves
// whose layer isn't in the list count as -1 and come first; the stable sort keeps ties in their
// old order.
void DEAnimationLayerManager::ReorderLayerInterps(BDynamicArray<DELayerInterp*>* list) const {
  if (!list) return;
  std::vector<std::pair<long, DELayerInterp*>> pairs;
  for (long n = 1; n <= list->GetCount(); ++n) {
    DELayerInterp* c = list->NthItem(n);
    pairs.push_back({c ? GetLayerIndex(c->Layer()) : -1, c});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const std::pair<long, DELayerInterp*>& a, const std::pair<long, DELayerInterp*>& b) {
                     return a.first < b.first;
                   });
  for (size_t i = 0; i < pairs.size(); ++i) list->SetArrayItem(pairs[i].second, static_cast<long>(i + 1));
}

void DEAnimationLayerManager::ReoderActorParmInterps(DEActor3D* actor) {
  ForEachChannel(actor, [](DEParm* p) { p->ReorderLayerInterps(); });
}

void DEAnimationLayerManager::ReoderFigureParmInterps(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) ReoderActorParmInterps(figure->ActorAt(i));
}

// The target index is where the layer ends up once it has been taken out: moving A in A B C D from
// 0 to 2 gives B C A D. The channels are re-sorted even if nothing moved, and the result tells
// only whether both indexes were in range.
bool DEAnimationLayerManager::MoveLayer(long to, long from) {
  const long n = fLayers.GetCount();
  const bool valid = from >= 0 && from < n && to >= 0 && to < n;
  if (valid && to != from) {
    DEAnimationLayer* layer = fLayers[from];
    fLayers.Remove(from);
    fLayers.Insert(to, layer);
  }
  if (fScene) {
    for (long f = 0; f < fScene->NumFigures(); ++f) ReoderFigureParmInterps(fScene->FigureAt(f));
    for (long a = 0; a < fScene->NumActors(); ++a) ReoderActorParmInterps(fScene->ActorAt(a));
    for (long l = 0; l < fScene->NumLights(); ++l)
      ReoderActorParmInterps(reinterpret_cast<DEActor3D*>(fScene->GetLight(l)));
  }
  return valid;
}

// fSaving is still set on return. Clears the lowest flag bit of each layer, keeping the others,
// and brings the stored key halves of weighted-add layers up to date before they are written.
void DEAnimationLayerManager::PrepareForSave() {
  fSaving = true;
  for (long i = 0; i < fLayers.GetCount(); ++i) {
    DEAnimationLayer* layer = fLayers[i];
    layer->SetFlagByte(layer->FlagByte() & ~1u);
    if (layer->GetEditType() == DEAnimationLayer::kWeightedAdd && layer->IsKeyFrameLayer())
      static_cast<DEKeyFrameLayer*>(layer)->UpdateKeysForAllEditTypes();
  }
}

// ---------------------------------------------------------------------------
// Scene text commands

void* varnikDocCmd_setAnimationLayer(BFile* file, DEParser* parser, char*, char* itemName, void*) {
  // Room for the kind, the blanks after it and the longest name a layer
  // keeps: a line cut shorter would name no layer there is, and its keys
  // would go to a new layer of the shortened name.
  char line[DEAnimationLayer::kMaxNameLength + 128];
  // Leaves an empty string to parse should the read put nothing in the buffer.
  line[0] = '\0';
  // Registered as a named command, the parser has taken the rest of the
  // line as the item name already; reading another line would eat the next
  // command.
  if (itemName) {
    strncpy(line, itemName, sizeof line - 1);
    line[sizeof line - 1] = '\0';
  } else {
    file->readUntilEOL(line, sizeof line, true);
  }
  // The first word is the kind and the rest of the line the name, which may hold blanks of its
  // own. "kfrm  Walk cycle " gives "kfrm" and "Walk cycle".
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  char kind[64];
  size_t k = 0;
  while (*p && *p != ' ' && *p != '\t' && k < sizeof kind - 1) kind[k++] = *p++;
  kind[k] = '\0';
  while (*p == ' ' || *p == '\t') ++p;
  std::string name = p;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
  // A longer name is kept cut, as the layer made from its block was.
  if (name.size() > DEAnimationLayer::kMaxNameLength) name.resize(DEAnimationLayer::kMaxNameLength);
  if (!*kind || name.empty()) PB_CallAssert_(kSource, __LINE__);
  if (name.empty()) name = "Layer_1";
  // Comes before any lookup, so a block dropped under this flag neither makes a layer nor changes
  // the current one.
  if (gIOFlags2 & kIOHighBit) {
    parser->AbortCurrentBlock(file);
    parser->SetContinue(false);
    return nullptr;
  }
  DEScene* scene = parser->Scene();
  DEAnimationLayerManager* m = scene ? scene->AnimationLayerManager() : nullptr;
  if (!m) return nullptr;
  // While duplicates are in use, the name in the text still means the original, so the mapped copy
  // is tried first and receives what follows.
  DEAnimationLayer* layer = m->UseDuplicateNames() ? m->FindDuplicatedLayer(name.c_str()) : nullptr;
  if (!layer) layer = m->FindLayer(name.c_str());
  if (layer) {
    // When the command stands inside a channel, old keys in the range to clear go first. That
    // range is in scene frames and the curve counts from the layer's start: clearing 12 to 18 in a
    // layer starting at 10 deletes curve keys 2 to 8.
    if (DEParm* channel = dynamic_cast<DEParm*>(static_cast<DESceneObject*>(parser->Data())))
      if (layer->IsKeyFrameLayer() && gClearKeysEnd >= gClearKeysStart && gClearKeysEnd > 0)
        if (DELayerInterp* curve = static_cast<DEKeyFrameLayer*>(layer)->FindInterp(channel))
          curve->DeleteKeyRange(static_cast<int>(gClearKeysStart - layer->StartFrame()),
                                static_cast<int>(gClearKeysEnd - layer->StartFrame()));
    m->SetCurrentLayer(layer);
    return layer;
  }
  // "kfrm" is the one kind that creates a layer. The name is free at this point, as the lookups
  // above failed, so it is used without ForceUniqueName.
  if (strcmp(kind, "kfrm") == 0) {
    DEKeyFrameLayer* made = new DEKeyFrameLayer(name.c_str(), scene);
    m->AppendLayer(made);
    m->SetCurrentLayer(made);
    return made;
  }
  PB_CallAssert_(kSource, __LINE__);
  // Clearing the current layer keeps what follows from landing in the layer an earlier command
  // chose.
  m->SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
  return nullptr;
}

namespace {

// Holds the layer DEReadKeyLayerBlock gave its sub-parser. It may be null, so each handler reads
// its value first and then checks, which takes the value out of the stream either way.
DEAnimationLayer* ParsedLayer(DEParser* parser) { return static_cast<DEAnimationLayer*>(parser->Data()); }

// A word missing from its keyword's line leaves the next keyword and the
// block's closing brace to the block.
void* LayerCombine(BFile* file, DEParser* parser, char*, char*, void*) {
  char word[64];
  if (!DEValueFollows(file) || !file->getword(word, sizeof word)) return nullptr;
  DEAnimationLayer* layer = ParsedLayer(parser);
  if (!layer) return nullptr;
  // Any other word leaves the edit type alone. Weighted add has no word here, and such layers
  // write no block.
  if (strcmp(word, "replace") == 0)
    layer->SetEditType(DEAnimationLayer::kReplace);
  else if (strcmp(word, "add") == 0)
    layer->SetEditType(DEAnimationLayer::kAdd);
  else if (strcmp(word, "multiply") == 0)
    layer->SetEditType(DEAnimationLayer::kMultiply);
  return nullptr;
}

void* LayerBlendType(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  char word[64];
  if (!DEValueFollows(file) || !file->getword(word, sizeof word)) return nullptr;
  DEAnimationLayer* layer = ParsedLayer(parser);
  if (!layer) return nullptr;
  // Any word other than "linear" is stored as type 0.
  const int type = strcmp(word, "linear") == 0 ? DEAnimationLayer::kLinearBlend : 0;
  if (strcmp(keyword, "preBlendType") == 0)
    layer->SetPreBlendType(type);
  else
    layer->SetPostBlendType(type);
  return nullptr;
}

// Shared by five keywords and told apart by the keyword text, so a new one needs both a branch
// here and an AddCommand entry. Without a number the setting keeps its value.
void* LayerInt(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!file->getlong(&v)) return nullptr;
  DEAnimationLayer* layer = ParsedLayer(parser);
  if (!layer) return nullptr;
  const int n = static_cast<int>(v);
  if (strcmp(keyword, "on") == 0) layer->SetOn(n != 0);
  else if (strcmp(keyword, "startFrame") == 0) layer->SetStartFrame(n);
  else if (strcmp(keyword, "length") == 0) layer->SetLength(n);
  else if (strcmp(keyword, "preBlendFrames") == 0) layer->SetPreBlendFrames(n);
  else if (strcmp(keyword, "postBlendFrames") == 0) layer->SetPostBlendFrames(n);
  return nullptr;
}

}  // namespace

// Uses the layer passed as data if there is one, then a duplicate's copy, then a layer of that
// name. Only "layer" and "keyLayer" blocks may create one.
void* DEReadKeyLayerBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data) {
  const char* layerName = name ? name : "";
  DEScene* scene = parser->Scene();
  DEAnimationLayer* layer = static_cast<DEAnimationLayer*>(data);
  DEAnimationLayerManager* m = scene ? scene->AnimationLayerManager() : nullptr;
  if (!layer && m) {
    if (m->UseDuplicateNames()) layer = m->FindDuplicatedLayer(layerName);
    if (!layer) layer = m->FindLayer(layerName);
    if (!layer && keyword && (strcmp(keyword, "layer") == 0 || strcmp(keyword, "keyLayer") == 0)) {
      layer = m->CreateNewLayer();
      // The lookups found no layer of this name, so it replaces the generated one. A block without
      // a name keeps the generated name.
      if (*layerName) layer->SetName(layerName);
    }
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetItemName(*layerName ? layerName : "layerWithNoName");
  // The layer may be null here. The block is parsed all the same, so the stream moves past it and
  // its values are dropped.
  sub.SetData(layer);
  sub.AddCommand("combine", LayerCombine, false);
  for (const char* k : {"preBlendType", "postBlendType"}) sub.AddCommand(k, LayerBlendType, false);
  for (const char* k : {"on", "preBlendFrames", "postBlendFrames", "startFrame", "length"})
    sub.AddCommand(k, LayerInt, false);
  sub.ParseAsciiStream(file);
  return layer;
}

// Leaves no layer current while the scope lives, and remembers the one that was. A null manager
// makes both ends do nothing.
DEOwnCurvesScope::DEOwnCurvesScope(DEAnimationLayerManager* layers)
    : fLayers(layers), fLayer(layers ? layers->CurrentLayer() : nullptr) {
  if (fLayers) fLayers->SetCurrentLayer(nullptr);
}

DEOwnCurvesScope::~DEOwnCurvesScope() {
  if (!fLayers) return;
  // What ran may have made layers current as it went, or removed the one
  // that was.
  fLayers->SetCurrentLayer(fLayer && fLayers->GetLayerIndex(fLayer) >= 0 ? fLayer : nullptr);
}
