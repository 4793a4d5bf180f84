// Weight painting: the brush with its map, the host delegate and the
// clipboard of painted values.
#include "DEWeightPaintModeData.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "PB_Assert.h"

namespace {
const char kSource[] = "DEWeightPaintModeData.cpp";
}

// ---- delegate -----------------------------------------------------------------------

bool DEWeightPaintModeDataDelegate::ActorIsAcceptable(DEWeightPaintModeData*, DEActor3D* a) { return a != nullptr; }

BDynamicArray<DEActor3D*>* DEWeightPaintModeDataDelegate::MakeAcceptableActorList(DEWeightPaintModeData*) {
  // The scene's brush is asked, whichever mode data called.
  DEWeightPaintModeData& scene = DEScene::smWeightPaintModeData;
  if (scene.Figure()) return nullptr;
  auto* list = new BDynamicArray<DEActor3D*>();
  list->Append(scene.Actor());
  return list;
}

DEWeightMap* DEWeightPaintModeDataDelegate::GetMatchingWeightMap(DEWeightPaintModeData* mode, DEActor3D*) {
  return mode ? mode->CurrentMap() : nullptr;
}

BArray<DEWeightMapOwnerData>* DEWeightPaintModeDataDelegate::ActiveWeightMaps(DEWeightPaintModeData* mode) {
  auto* records = new BArray<DEWeightMapOwnerData>(8, 4);
  std::unique_ptr<BDynamicArray<DEActor3D*>> list(MakeAcceptableActorList(mode));
  for (long i = 0; list && i < list->GetCount(); ++i)
    if (DEActor3D* a = list->GetAt(static_cast<int>(i))) {
      DEWeightMapOwnerData r;
      r.actor = a;
      r.map = GetMatchingWeightMap(mode, a);
      records->Append(r);
    }
  return records;
}

// ---- clipboard ----------------------------------------------------------------------

DEWeightPaintClipboardData::~DEWeightPaintClipboardData() {
  if (!fTree) return;
  std::free(fTree->items);
  delete fTree;
}

void DEWeightPaintClipboardData::Set(const BArray<DEWeightMapOwnerData>& records) {
  long capacity = 0;
  for (long i = 0; i < records.GetCount(); ++i)
    if (records[i].map) capacity += records[i].map->NumValues();
  fTree = new BKdTree<float>();
  fTree->items = static_cast<Item<float>*>(std::calloc(static_cast<size_t>(capacity) + 1, sizeof(Item<float>)));
  fTree->maxCount = fTree->items ? static_cast<unsigned long>(capacity) : 0;
  for (long i = 0; i < records.GetCount(); ++i) {
    const DEWeightMapOwnerData& r = records[i];
    GEOM* g = r.bendable ? r.bendable->BendGeom() : (r.actor ? r.actor->Geom() : nullptr);
    if (!g) continue;
    g->mutex.Lock();
    if (!g->verts) {
      PB_CallAssert_(kSource, __LINE__);
    } else if (r.map) {
      // A map longer than its mesh carries only the existing vertices.
      const long n = std::min(r.map->NumValues(), g->numbVerts);
      for (long j = 0; j < n; ++j) fTree->Store(g->verts[j], r.map->Value(j));
    }
    g->mutex.Unlock();
  }
  fTree->Balance();
}

// ---- the mode data ------------------------------------------------------------------

namespace {

// The brushes alive, so that a map deleted by its last user (a zone letting
// go, its actor deleted) is dropped by the brush painting it instead of
// being read freed. Never destroyed: maps may go at the program's end.
std::vector<DEWeightPaintModeData*>& LiveBrushes() {
  static auto* live = new std::vector<DEWeightPaintModeData*>();
  return *live;
}

}  // namespace

DEWeightPaintModeData::DEWeightPaintModeData() {
  InitMembers();
  LiveBrushes().push_back(this);
}

DEWeightPaintModeData::DEWeightPaintModeData(DEScene* scene) : DEVertexPaintModeData(scene) {
  InitMembers();
  LiveBrushes().push_back(this);
}

DEWeightPaintModeData::~DEWeightPaintModeData() {
  std::vector<DEWeightPaintModeData*>& live = LiveBrushes();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  delete fClipboard;
}

void DEWeightPaintModeData::ForgetMap(const DEWeightMap* map) {
  if (!map) return;
  for (DEWeightPaintModeData* brush : LiveBrushes())
    if (brush->fCurrentMap == map) brush->fCurrentMap = nullptr;
}

void DEWeightPaintModeData::InitMembers() {
  for (int a = 0; a < kNumActions; ++a) {
    fRadius[a] = 0.03f;
    fStrength[a] = 0.2f;
  }
  fRadiusSq = 0.03f * 0.03f;
  fAction = 6;
  delete fClipboard;
  fClipboard = nullptr;
  fTargetKind = 0;
  fCurrentMap = nullptr;
  fDelegate = nullptr;
}

void DEWeightPaintModeData::DeletingProvider(BDependentProvider* p) {
  if (p && fActor && p == static_cast<BDependentProvider*>(fActor)) fCurrentMap = nullptr;
  DEVertexPaintModeData::DeletingProvider(p);
}

bool DEWeightPaintModeData::ActorIsAcceptable(DEActor3D* a) {
  return fDelegate ? fDelegate->ActorIsAcceptable(this, a) : DEVertexPaintModeData::ActorIsAcceptable(a);
}

BDynamicArray<DEActor3D*>* DEWeightPaintModeData::MakeAcceptableActorList() {
  return fDelegate ? fDelegate->MakeAcceptableActorList(this) : DEVertexPaintModeData::MakeAcceptableActorList();
}

DEWeightMap* DEWeightPaintModeData::GetMatchingWeightMap(DEActor3D* a) {
  if (fDelegate) return fDelegate->GetMatchingWeightMap(this, a);
  return a && a == Actor() ? fCurrentMap : nullptr;
}

// The map being painted is one of the brush actor's own, so it stays behind
// when the brush moves to another actor: kept, it was offered as the new
// actor's map, its values were copied onto the new actor's vertices, and
// once its own actor was deleted (which the brush no longer hears of) it was
// held freed. A delegate is asked for the new actor's map afterwards.
void DEWeightPaintModeData::ForgetMapIfMoved(const DEActor3D* from, const DEActor3D* to) {
  if (from != to) fCurrentMap = nullptr;
}

void DEWeightPaintModeData::SetMagicAndClosestVert(DEActor3D* a, const VERTEX& p, long v) {
  DEActor3D* before = Actor();
  if (fDelegate) {
    if (!fDelegate->ActorIsAcceptable(this, a)) return;
    ForgetMapIfMoved(before, a);
    fCurrentMap = fDelegate->GetMatchingWeightMap(this, a);
    SetActor(a);
    DEVertexPaintModeData::SetMagicAndClosestVert(a, p, v);
    return;
  }
  DEVertexPaintModeData::SetMagicAndClosestVert(a, p, v);
  ForgetMapIfMoved(before, Actor());
}

void DEWeightPaintModeData::SetMagicAndClosestVert(const char* name, const VERTEX& p, long v) {
  DEActor3D* before = Actor();
  DEActor3D* A = FindActor(name);
  if (fTargetKind == 3) {
    SetActor(A);
    DEVertexPaintModeData::SetMagicAndClosestVert(A, p, v);
  }
  if (!fDelegate) {
    DEVertexPaintModeData::SetMagicAndClosestVert(name, p, v);
    ForgetMapIfMoved(before, Actor());
    return;
  }
  if (!fDelegate->ActorIsAcceptable(this, A)) {
    ForgetMapIfMoved(before, Actor());
    return;
  }
  ForgetMapIfMoved(before, A);
  fCurrentMap = fDelegate->GetMatchingWeightMap(this, A);
  SetActor(A);
  DEVertexPaintModeData::SetMagicAndClosestVert(A, p, v);
}

BArray<DEWeightMapOwnerData>* DEWeightPaintModeData::ActiveWeightMaps() {
  if (fDelegate) return fDelegate->ActiveWeightMaps(this);
  BArray<DEWeightMapOwnerData> found(8, 4);
  std::unique_ptr<BDynamicArray<DEActor3D*>> list(MakeAcceptableActorList());
  DEActor3D* brush = Actor();
  for (long i = 0; list && i < list->GetCount(); ++i) {
    DEActor3D* a = list->GetAt(static_cast<int>(i));
    if (!a || !a->Geom() || a->Geom()->numbVerts <= 0) continue;
    DEWeightMapOwnerData r;
    r.actor = a;
    r.map = a == brush ? fCurrentMap : nullptr;
    found.Append(r);
  }
  auto* records = new BArray<DEWeightMapOwnerData>(found.GetCount() > 0 ? found.GetCount() : 1, 4);
  for (long i = 0; i < found.GetCount(); ++i) records->Append(found[i]);
  return records;
}

void DEWeightPaintModeData::CopyToClipboard() {
  std::unique_ptr<BArray<DEWeightMapOwnerData>> records(ActiveWeightMaps());
  delete fClipboard;
  fClipboard = new DEWeightPaintClipboardData();
  if (records) fClipboard->Set(*records);
}
