// Channel-level key editing: which curve an edit goes to (the current
// layer's or the channel's own), adding and deleting keys, neighbouring keys,
// key reduction, interval keys, moving keys, the static switch and undo.
#include <algorithm>
#include <cmath>
#include <vector>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEParm";

// Guards of the calls repeated on the linked channel.
bool sInLayerDeleteKey = false;
bool sInReduce = false;
bool sInOffset = false;

int Now() { return gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0; }
int Frames() { return gMovie ? gMovie->GetNumbFrames() : 0; }

// Moves the timeline without the side effects of a user's frame change.
void Visit(float frame) {
  if (gMovie) gMovie->SetCurrentFrame(frame, false, false, false);
}

DEKeyFrameLayer* AsKeyFrameLayer(DEAnimationLayer* layer) {
  return layer && layer->IsKeyFrameLayer() ? static_cast<DEKeyFrameLayer*>(layer) : nullptr;
}

}  // namespace

DEAnimationLayer* DEParm::CurrentAnimationLayer() const {
  DEScene* scene = fScene ? fScene : (actor ? actor->Scene() : nullptr);
  DEAnimationLayerManager* m = scene ? scene->AnimationLayerManager() : nullptr;
  return m ? m->CurrentLayer() : nullptr;
}

DEInterp* DEParm::ListRuleCurve(long* offset) {
  *offset = 0;
  DEAnimationLayer* layer = CurrentAnimationLayer();
  if (layer)
    if (DELayerInterp* curve = FindLayerInterp(layer)) {
      *offset = static_cast<long>(layer->StartFrame());
      return curve;
    }
  return interp;
}

void parmAddKey(void* channel) {
  if (channel) static_cast<DEParm*>(channel)->AddKey(-1);
}

void DEParm::AddKey(int frame) {
  if (frame == -1) frame = Now();
  DEAnimationLayer* layer = CurrentAnimationLayer();
  if (layer && DEInterp::mDisAllowCreateLayerKeys) return;
  DEKeyFrameLayer* kf = AsKeyFrameLayer(layer);
  DEInterp* curve = nullptr;
  long start = 0;
  if (kf) {
    start = static_cast<long>(kf->StartFrame());
    if (kf->IsObjectIncluded(this)) {
      curve = kf->FindInterp(this);
    } else {
      const float was = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
      // The value below the layer where the key goes, at its absolute frame.
      Visit(static_cast<float>(frame));
      const float below = GetValueBelowLayer(kf);
      Visit(was);
      DELayerInterp* made = kf->AddObject(this);
      // A key before the layer's start first grows the layer back to it (the
      // other curves keep their keys' frames): a curve holds no key at a
      // negative frame, and the new curve would otherwise get no key of the
      // value below and no ends, so the key added later took the channel's
      // initial value and changed what the channel showed there. An empty
      // layer first becomes the key's frame alone: it takes its start from
      // the first frame it includes without moving keys, which would leave
      // the new curve's keys that many frames later.
      if (made && (frame < start || kf->Length() == 0) && kf->IncludeFrame(static_cast<float>(frame)))
        start = static_cast<long>(kf->StartFrame());
      if (made) {
        bool boundaries = true;
        const int relative = static_cast<int>(frame - start);
        const int type = kf->GetEditType();
        if (type == DEAnimationLayer::kReplace || type == DEAnimationLayer::kAdd) {
          const int index = made->SetKeyFrame(relative, type == DEAnimationLayer::kReplace ? below : 0.0f, nullptr);
          if (index >= 0) {
            made->SetKeyFullValue(index, below);
            made->SetKeyDeltaValue(index, 0.0f);
            made->SetKeySlack(index, 1.0f);
          }
          boundaries = index == 0;
        } else {
          PB_CallAssert_(kSource, __LINE__);
          made->SetKeyFrame(relative, initValue, nullptr);
        }
        if (boundaries && !gReDrawOff) {
          if (kf->Length() != 0 && kf->StartFrame() + kf->Length() != kf->EndFrame() + 1)
            PB_CallAssert_(kSource, __LINE__);
          const float back = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
          const int64_t ends[2] = {kf->StartFrame(), kf->EndFrame()};
          for (int e = 0; e < 2; ++e) {
            Visit(static_cast<float>(ends[e]));
            const float b = GetValueBelowLayer(kf);
            const int index = made->SetKeyFrame(static_cast<int>(ends[e] - start),
                                                type == DEAnimationLayer::kAdd ? 0.0f : b, nullptr);
            if (index >= 0) {
              made->SetKeyFullValue(index, b);
              made->SetKeyDeltaValue(index, 0.0f);
              made->SetKeySlack(index, 1.0f);
            }
          }
          Visit(back);
        }
      }
      curve = made;
    }
  }
  if (!curve) {
    curve = interp;
    start = 0;
    kf = nullptr;
  }
  if (curve) {
    if (kf) kf->IncludeFrame(static_cast<float>(frame));
    start = kf ? static_cast<long>(kf->StartFrame()) : 0;
    const int relative = static_cast<int>(frame - start);
    // The key takes the curve's own value there: adding a key never changes
    // the curve's shape.
    float v = curve->GetNumbKeys() > 0 ? curve->FrameValue(static_cast<float>(relative)) : initValue;
    // Outside its keys a layer's curve does not act, and its own value there
    // (none before a spline's first key, the last key's past its end) is not
    // what the channel shows: the key takes what leaves the value below.
    if (kf && curve->GetNumbKeys() > 0 && !curve->IsFrameIncluded(static_cast<float>(relative))) {
      const float was = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
      Visit(static_cast<float>(frame));
      v = kf->KeepingKeyValue(GetValueBelowLayer(kf));
      Visit(was);
    }
    curve->SetKeyFrame(relative, v, nullptr);
  }
  if (actor) actor->KeysChanged();
}

void DEParm::AddKeyRange(int from, int to) {
  for (int f = from; f <= to; ++f) AddKey(f);
}

void DEParm::DeleteKeyRange(int from, int to) {
  for (int f = to; f >= from; --f) DeleteKey(f);
}

namespace {

// Deletes the key at the frame of the layer's curve (or of the main curve);
// the last key of a layer curve takes the channel out of the layer. True
// when something was looked at (false: the layer does not hold the channel).
bool DeleteOneKey(DEParm* p, DEInterp* main, DEKeyFrameLayer* kf, int frame, bool resetCategory) {
  DEInterp* curve = main;
  int at = frame;
  if (kf) {
    if (!kf->IsObjectIncluded(p)) return false;
    if (DELayerInterp* c = kf->FindInterp(p)) {
      at = frame - static_cast<int>(kf->StartFrame());
      if (c->GetNumbKeys() == 1 && c->GetKey(0).frame == at) {
        kf->RemoveObject(p);
        return true;
      }
      curve = c;
    }
  }
  if (!curve) return true;
  if (resetCategory) curve->SetKeyCategoryByFrame(at, 0);
  curve->DeleteKey(at);
  return true;
}

}  // namespace

void DEParm::DeleteKey(int frame) {
  if (frame == -1) frame = Now();
  if (!DeleteOneKey(this, interp, AsKeyFrameLayer(CurrentAnimationLayer()), frame, true)) return;
  if (actor) actor->KeysChanged();
  if (linkedParm && !sInLayerDeleteKey) {
    sInLayerDeleteKey = true;
    linkedParm->DeleteKey(frame);
    sInLayerDeleteKey = false;
  }
}

void DEParm::DeleteLayerKey(DEAnimationLayer* layer, int frame) {
  if (frame == -1) frame = Now();
  if (!DeleteOneKey(this, interp, AsKeyFrameLayer(layer), frame, false)) return;
  if (actor) actor->KeysChanged();
  if (linkedParm && !sInLayerDeleteKey) {
    sInLayerDeleteKey = true;
    linkedParm->DeleteLayerKey(layer, frame);
    sInLayerDeleteKey = false;
  }
}

void DEParm::DeleteLayerKeyRange(DEAnimationLayer* layer, int from, int to) {
  for (int f = to; f >= from; --f) DeleteLayerKey(layer, f);
}

bool DEParm::SetKeyFrameFlag(int frame, int flag) {
  DEKeyFrameLayer* kf = AsKeyFrameLayer(CurrentAnimationLayer());
  DEInterp* curve = interp;
  int at = frame;
  if (kf) {
    if (!kf->IsObjectIncluded(this)) return false;
    if (DELayerInterp* c = kf->FindInterp(this)) {
      curve = c;
      at = frame - static_cast<int>(kf->StartFrame());
    }
  }
  if (!curve) return false;
  const int index = curve->FindKeyIndex(at);
  if (index < 0) return false;
  curve->SetKeyFlag(index, flag);
  return true;
}

bool DEParm::HasKeyAtFrame(float frame, bool useLayer) {
  DEInterp* curve = interp;
  int at = static_cast<int>(frame);
  if (useLayer) {
    DEKeyFrameLayer* kf = AsKeyFrameLayer(CurrentAnimationLayer());
    if (!kf || !kf->IsObjectIncluded(this)) return false;
    curve = kf->FindInterp(this);
    at -= static_cast<int>(kf->StartFrame());
  }
  return curve && curve->FindKeyIndex(at) >= 0;
}

void DEParm::FindNextKey(void* boundAddress) {
  int* bound = static_cast<int*>(boundAddress);
  long offset = 0;
  DEInterp* curve = ListRuleCurve(&offset);
  if (!curve || !bound) return;
  const int t = Now() - static_cast<int>(offset);
  const int k = curve->NextKey(t);
  if (k > t && k < *bound - offset) *bound = static_cast<int>(k + offset);
}

void DEParm::FindPrevKey(void* boundAddress) {
  int* bound = static_cast<int*>(boundAddress);
  long offset = 0;
  DEInterp* curve = ListRuleCurve(&offset);
  if (!curve || !bound) return;
  const int t = Now() - static_cast<int>(offset);
  const int k = curve->PrevKey(t);
  if (k > *bound - offset) *bound = static_cast<int>(k + offset);
}

float DEParm::Vertex2ToLineSquareDistance(const float p[2], const float a[2], const float b[2]) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len = dx * dx + dy * dy;
  if (len == 0.0) return 0.0f;
  const double cross = (p[1] - a[1]) * dx - (p[0] - a[0]) * dy;
  return static_cast<float>(cross * cross / len);
}

void DEParm::AutoReduceKeys(int from, int to) {
  if (!interp || interp->GetNumbKeys() <= 2) return;
  long offset = 0;
  DEInterp* curve = ListRuleCurve(&offset);
  if (!curve) return;
  const int n = curve->GetNumbKeys();
  const long lo = from - offset, hi = to - offset;
  int first = -1, last = -1;
  for (int i = 0; i <= n - 2 && first < 0; ++i)
    if (curve->GetKey(i + 1).frame > lo) first = i;
  for (int i = 0; i <= n - 2 && last < 0; ++i)
    if (curve->GetKey(i + 1).frame > hi) last = i;
  if (first < 0) first = 0;
  if (last < 0) last = n - 1;
  if (last >= n) PB_CallAssert_(kSource, __LINE__);
  const int end = (last == -1 || last >= n) ? n - 1 : last;
  if (end - first < 2) return;
  auto point = [curve](int i, float out[2]) {
    out[0] = static_cast<float>(curve->GetKey(i).frame);
    out[1] = curve->GetKey(i).value;
  };
  float a[2], b[2], p[2];
  point(first, a);
  point(first + 1, b);
  std::vector<bool> marked(static_cast<size_t>(end - first + 1), false);
  const float error = ReductionError();
  for (int j = first + 2; j <= end; ++j) {
    point(j, p);
    if (Vertex2ToLineSquareDistance(p, a, b) <= error) {
      marked[static_cast<size_t>(j - 1 - first)] = true;
    } else {
      point(j - 1, a);
      point(j, b);
    }
  }
  std::vector<int> frames;
  for (int i = first + 1; i < end; ++i)
    if (marked[static_cast<size_t>(i - first)]) frames.push_back(curve->GetKey(i).frame);
  for (int f : frames) curve->DeleteKey(f);
  const int m = curve->GetNumbKeys();
  for (int i = 0; i + 1 < m; ++i) {
    const DEInterpKey& k0 = curve->GetKey(i);
    const DEInterpKey& k1 = curve->GetKey(i + 1);
    if (k1.frame == k0.frame) continue;
    const float slope = std::fabs((k1.value - k0.value) / static_cast<float>(k1.frame - k0.frame));
    if (slope > 50.0f * error && (k0.flags & kKeySpline)) curve->SetKeyFlag(i, kKeySpline | kKeyBreak);
  }
  if (linkedParm && !sInReduce) {
    sInReduce = true;
    linkedParm->AutoReduceKeys(from, to);
    sInReduce = false;
  }
  if (actor) {
    actor->KeysChanged();
    actor->ValuesChanged();
  }
}

void DEParm::CreateIntervalKeys(int from, int to, int interval) {
  if (!interp) return;
  long offset = 0;
  DEInterp* curve = ListRuleCurve(&offset);
  if (!curve) return;
  int phase = 0;
  for (int f = from; f < to; ++f) {
    const int at = f - static_cast<int>(offset);
    if (phase == 0) {
      if (curve->GetNumbKeys() > 0 && at < curve->GetKey(0).frame) {
        const DEInterpKey old = curve->GetKey(0);
        const int index = curve->SetKeyFrame(at, old.value, nullptr);
        if (index >= 0) {
          DEInterpKey& k = curve->GetKey(index);
          k.flags = old.flags;
          k.fullValue = old.fullValue;
          k.deltaValue = old.deltaValue;
        }
      } else {
        const float v = curve->GetNumbKeys() > 0 ? curve->FrameValue(static_cast<float>(at)) : initValue;
        curve->SetKeyFrame(at, v, nullptr);
      }
    } else if (curve->FindKeyIndex(at) >= 0) {
      curve->DeleteKey(at);
    }
    if (++phase >= interval) phase = 0;
  }
  if (actor) {
    actor->KeysChanged();
    actor->ValuesChanged();
  }
}

void DEParm::OffsetKeys(int from, int to, int delta, unsigned char flag) {
  if (delta == 0) return;
  const float was = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
  long offset = 0;
  DEAnimationLayer* layer = CurrentAnimationLayer();
  DEInterp* curve = interp;
  if (layer)
    if (DELayerInterp* c = FindLayerInterp(layer)) {
      // The layer grows no further back than the timeline's first frame: a
      // layer is read back starting at frame 0 at the earliest, which would
      // move all its keys later. Keys moved before frame 0 are dropped, as
      // they are from the channel's own curve.
      const int64_t edge = delta > 0 ? static_cast<int64_t>(delta) + to : static_cast<int64_t>(delta) + from;
      layer->IncludeFrame(static_cast<float>(std::max<int64_t>(edge, 0)));
      offset = static_cast<long>(layer->StartFrame());
      curve = c;
    }
  DEParm* link = linkedParm;
  linkedParm = nullptr;
  if (curve) {
    if (from - offset < 0) PB_CallAssert_(kSource, __LINE__);
    curve->OffsetKeys(static_cast<int>(from - offset), static_cast<int>(to - offset), delta, flag);
  }
  linkedParm = link;
  if (actor) actor->KeysChanged();
  if (linkedParm && !sInOffset) {
    sInOffset = true;
    linkedParm->OffsetKeys(from, to, delta, flag);
    sInOffset = false;
  }
  if (gMovie) gMovie->SetCurrentFrame(was, false, true, false);
}

void DEParm::SetStatic(unsigned char on) {
  if (interp) interp->SetStatic(on);
  for (long i = 0; i < NumLayerInterps(); ++i) {
    DELayerInterp* c = LayerInterpAt(i);
    if (!c) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    c->SetStatic(on);
  }
}

// ---------------------------------------------------------------------------
// Undo

DEInterp* DEParm::UndoInterp(DEAnimationLayer* layer, float frame) {
  DEKeyFrameLayer* kf = AsKeyFrameLayer(layer);
  if (!kf || !kf->IsFrameIncluded(frame)) return interp;
  DELayerInterp* curve = kf->IsObjectIncluded(this) ? kf->FindInterp(this) : nullptr;
  if ((FindLayerInterp(kf) != nullptr) != (curve != nullptr)) PB_CallAssert_(kSource, __LINE__);
  return curve;
}

void DEParm::RememberForUndo() {
  undoFrameCount = Frames();
  undoStaticValue = staticValue;
  undoInitValue = initValue;
  if (DEInterp* c = UndoInterp(CurrentAnimationLayer(), static_cast<float>(Now()))) c->RememberForUndo();
}

void DEParm::RememberAllLayersForUndo() {
  undoFrameCount = Frames();
  undoStaticValue = staticValue;
  undoInitValue = initValue;
  if (interp) interp->RememberForUndo();
  for (long i = 0; i < NumLayerInterps(); ++i)
    if (DELayerInterp* c = LayerInterpAt(i)) c->RememberForUndo();
}

void DEParm::Undo(unsigned char swap) {
  const int framesBefore = Frames();
  if (interp) interp->Undo(swap);
  if (gMovie && undoFrameCount > 0) gMovie->SetNumbFrames(undoFrameCount, true, false);
  if (swap) {
    std::swap(staticValue, undoStaticValue);
    std::swap(initValue, undoInitValue);
  } else {
    staticValue = undoStaticValue;
    initValue = undoInitValue;
  }
  undoFrameCount = framesBefore;
  if (actor) actor->ValuesChanged();
}

void DEParm::AllLayersUndo() {
  if (interp) interp->Undo(false);
  for (long i = 0; i < NumLayerInterps(); ++i)
    if (DELayerInterp* c = LayerInterpAt(i)) c->Undo(false);
  staticValue = undoStaticValue;
  initValue = undoInitValue;
  if (actor) actor->ValuesChanged();
}

bool DEParm::TempUndoSameAsMainData() {
  if (undoFrameCount != Frames() || !(undoStaticValue == staticValue) || !(undoInitValue == initValue)) return false;
  DEInterp* c = UndoInterp(CurrentAnimationLayer(), static_cast<float>(Now()));
  return c ? c->TempUndoSameAsMainData() : true;
}
