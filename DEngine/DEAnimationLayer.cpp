// Animation layers: their frame ranges, their curves per channel and how a
// curve composites its value over the value below it.
#include "DEAnimationLayer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "BFile.h"
#include "DEAnimationLayerManager.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "PB_Assert.h"

namespace {
const char* const kSource = "DEngine/DEAnimationLayer";
}

// One switch for all layers: while it is false, IncludeFrame refuses to widen any of them.
bool DEAnimationLayer::msIncludeFrames = true;

DEAnimationLayer::DEAnimationLayer(const char* name, DEScene* scene) : fObjects(8, 32), fScene(scene) {
  fName[0] = '\0';
  SetName(name);
}

void DEAnimationLayer::SetName(const char* name) {
  if (!name) name = "";
  // A longer name is cut to fit. strncpy puts no terminator after a cut name, so the next line
  // does.
  strncpy(fName, name, sizeof fName - 1);
  fName[sizeof fName - 1] = '\0';
}

// Takes the scene's movie, then the global one, and counts 1 frame if there is neither. The result
// is at least 1, so callers can use n - 1 as a valid last frame.
int DEAnimationLayer::MovieFrames() const {
  DEMovie* movie = fScene && fScene->fMovie ? fScene->fMovie : gMovie;
  const int n = movie ? movie->GetNumbFrames() : 1;
  return n > 0 ? n : 1;
}

// Moves the layer with its length and shortens it at the movie's end. With 100 frames and a length
// of 30, a start of 90 would end at 119, so the end becomes 99 and the length 10. The cut is
// lasting: moving the start back doesn't restore the 30.
void DEAnimationLayer::SetStartFrame(int start) {
  const int n = MovieFrames();
  fStartFrame = std::max(start, 0);
  if (fStartFrame >= n) fStartFrame = n - 1;
  // An empty layer that is given a start other than 0 becomes one frame long.
  if (start != 0 && fLength == 0) {
    fEndFrame = fStartFrame;
    fLength = 1;
    return;
  }
  fEndFrame = fStartFrame + fLength - 1;
  if (fStartFrame + fLength > n) {
    fEndFrame = n - 1;
    fLength = n - fStartFrame;
  }
}

void DEAnimationLayer::SetEndFrame(int end) {
  // An end before the start is raised to the start, so the length is at least 1.
  fEndFrame = std::max<int64_t>(end, fStartFrame);
  fLength = fEndFrame - fStartFrame + 1;
}

void DEAnimationLayer::SetLength(int length) {
  // A layer ends at the movie's last frame at the latest, as it does when
  // its start is set after its length: a length read from a file counts
  // for nothing past the timeline, and baking the layer down keys each of
  // its frames. A negative number of frames is no length: the layer is
  // left empty.
  if (length <= 0) {
    fLength = 0;
    fStartFrame = 0;
    fEndFrame = 0;
    return;
  }
  const int n = MovieFrames();
  fLength = length;
  // With 100 frames and a start of 95, a length of 20 is cut to 5. The lower bound of 1 matters
  // when the start lies at or past the movie's end, which IncludeFrame allows.
  if (fStartFrame + fLength > n) fLength = std::max<int64_t>(n - fStartFrame, 1);
  fEndFrame = fStartFrame + fLength - 1;
}

bool DEAnimationLayer::IncludeFrame(float frame) {
  if (!msIncludeFrames) return false;
  const int64_t f = static_cast<int64_t>(frame);
  // An empty layer begins at the frame itself. Without this, including frame 40 in a layer resting
  // at 0..0 would give 0..40 instead of 40..40.
  if (fLength == 0) fStartFrame = fEndFrame = f;
  if (frame < static_cast<float>(fStartFrame)) fStartFrame = f;
  if (frame > static_cast<float>(fEndFrame)) fEndFrame = f;
  fLength = fEndFrame - fStartFrame + 1;
  return true;
}

bool DEAnimationLayer::IsFrameIncluded(float frame) const {
  return static_cast<float>(fStartFrame) <= frame && frame <= static_cast<float>(fEndFrame);
}

bool DEAnimationLayer::IsObjectIncluded(DESceneObject* object) const {
  for (long i = 0; i < fObjects.GetCount(); ++i)
    if (fObjects[i] == object) return true;
  return false;
}

// Appends without looking for the object first, and makes no curve for it.
bool DEAnimationLayer::AddObect(DESceneObject* object) {
  fObjects.Append(object);
  return true;
}

bool DEAnimationLayer::WriteLayerInfo(BFile* file) {
  if (!file) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  // A range grown past the int numbers of the file (a frame included far
  // out) is written as the largest the reader takes, not wrapped round into
  // a negative start or length.
  const auto written = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  // The print stands before "&& ok" in the lines that follow, so they are still attempted after
  // one has failed. A failure is reported through gSaveDiskProblem; the return value is false only
  // for a null file.
  bool ok = file->printf("\ton  %d\n", fOn ? 1 : 0);
  ok = file->printf("\tstartFrame  %d\n", written(fStartFrame)) && ok;
  ok = file->printf("\tlength %d\n", written(fLength)) && ok;
  // Weighted add has no keyword here and would end in the assertion; DEKeyFrameLayer::DoSave turns
  // such a layer away before it gets this far.
  switch (fEditType) {
    case kReplace: ok = file->printf("\tcombine replace\n") && ok; break;
    case kAdd: ok = file->printf("\tcombine add\n") && ok; break;
    case kMultiply: ok = file->printf("\tcombine multiply\n") && ok; break;
    default: PB_CallAssert_(kSource, __LINE__); break;
  }
  ok = file->printf("\tpreBlendFrames %d\n", fPreBlendFrames) && ok;
  ok = file->printf("\tpostBlendFrames %d\n", fPostBlendFrames) && ok;
  if (fPreBlendType == kLinearBlend)
    ok = file->printf("\tpreBlendType linear\n") && ok;
  else
    PB_CallAssert_(kSource, __LINE__);
  if (fPostBlendType == kLinearBlend)
    ok = file->printf("\tpostBlendType linear\n") && ok;
  else
    PB_CallAssert_(kSource, __LINE__);
  if (!ok) gSaveDiskProblem = 1;
  return true;
}

bool DEAnimationLayer::DoSave(BFile* file) {
  // Only key-frame layers are meant to be saved.
  PB_CallAssert_(kSource, __LINE__);
  if (!file) return false;
  if (!file->printf("\nlayer %s\n\t{\n", fName)) gSaveDiskProblem = 1;
  WriteLayerInfo(file);
  if (!file->printf("\t}\n")) gSaveDiskProblem = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Layer curves

DELayerInterp::DELayerInterp(DEKeyFrameLayer* layer, DEParm* channel)
    : DEInterp(true), fChannel(channel), fChannelProvider(channel), fChannelObject(channel), fLayer(layer) {
  if (!channel) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // The channel drops the curve from its list when the curve goes, and the
  // curve leaves its layer when the channel goes.
  AddDependent(channel);
  channel->AddDependent(this);
}

// The channel, a dependent of the curve, drops it from its list when the
// base class unlinks the two.
DELayerInterp::~DELayerInterp() {}

void DELayerInterp::DeletingProvider(BDependentProvider* p) {
  if (!fChannel) PB_CallAssert_(kSource, __LINE__);
  // Compares addresses only, through the base pointer stored when the curve was made, because the
  // channel is already being taken apart.
  const bool channelGoes = p && p == fChannelProvider;
  // The base class must finish its part first, since RemoveCurve below deletes this object.
  DEInterp::DeletingProvider(p);
  if (!channelGoes) return;
  // The channel is being destroyed: only its address is used from here on.
  fChannel = nullptr;
  // Only these two pointers are cleared: RemoveCurve still asks the curve for ChannelObject() to
  // find the channel in the layer's object list.
  fChannelProvider = nullptr;
  // The layer destroys this curve; nothing of it is touched afterwards.
  if (fLayer && fLayer->IsKeyFrameLayer()) fLayer->RemoveCurve(this);
}

// Takes a frame counted from the layer's start, as the keys are. Keys at 5 and 20 cover 5..20,
// both ends included; a curve without keys covers nothing.
bool DELayerInterp::IsFrameIncluded(float frame) {
  const int n = GetNumbKeys();
  if (n == 0) return false;
  return frame >= static_cast<float>(GetKey(0).frame) && frame <= static_cast<float>(GetKey(n - 1).frame);
}

// On entry *running is the value from below this layer, and on return it is the value with this
// layer applied. It stays untouched where the layer is off or doesn't reach, or where the curve
// has no keys, so lower layers show through.
void DELayerInterp::CompositeValue(float frame, float* running) {
  if (!running) return;
  if (!fLayer) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (!fLayer->IsFrameIncluded(frame) || !fLayer->IsOn() || GetNumbKeys() == 0) return;
  const float start = static_cast<float>(fLayer->StartFrame());
  const float end = static_cast<float>(fLayer->EndFrame());
  // Keys count from the layer's start: with a start of 100, frame 110 is looked up at 10. A frame
  // outside the span of the keys has no effect, even inside the layer.
  const float r = frame - start;
  if (r < 0.0f || !IsFrameIncluded(r)) return;
  float v = FrameValue(r);
  // The switch works out the value at full strength; the ramps below then blend it with what came
  // in.
  switch (fLayer->GetEditType()) {
    case DEAnimationLayer::kReplace: break;
    case DEAnimationLayer::kAdd: v += *running; break;
    case DEAnimationLayer::kWeightedAdd: v = v * fLayer->Weight() + *running; break;
    // A multiply layer scales what lies below it by its own value.
    case DEAnimationLayer::kMultiply: v *= *running; break;
    default:
      PB_CallAssert_(kSource, __LINE__);
      v = 0.0f;
      break;
  }
  bool ramped = false;
  const int32_t pre = fLayer->PreBlendFrames();
  // Fades in from the value below. With start 100, 10 blend frames and frame 103, f is 0.3, so 2
  // below and 10 here give 0.3 * 10 + 0.7 * 2 = 4.4. At the start frame f is 0, and from frame 110
  // on the layer counts in full.
  if (fLayer->PreBlendType() == DEAnimationLayer::kLinearBlend && pre != 0 && frame < start + pre) {
    const float f = (frame - start) / static_cast<float>(pre);
    *running = f * v + (1.0f - f) * *running;
    ramped = true;
  }
  const int32_t post = fLayer->PostBlendFrames();
  // Fades out in the same way: with end 200 and 10 blend frames, g is 0.5 at frame 195 and 0 at
  // frame 200. Where both ramps overlap, this one blends over the result of the first.
  if (fLayer->PostBlendType() == DEAnimationLayer::kLinearBlend && post != 0 && frame > end - post) {
    const float g = (end - frame) / static_cast<float>(post);
    *running = g * v + (1.0f - g) * *running;
    ramped = true;
  }
  // A ramp has already stored its blend, which v at full strength would overwrite.
  if (!ramped) *running = v;
}

// ---------------------------------------------------------------------------
// Key-frame layers

DEKeyFrameLayer::DEKeyFrameLayer(const char* name, DEScene* scene) : DEAnimationLayer(name, scene), fInterps(8, 32) {
  fKind = kKeyFrameLayerKind;
}

// The layer owns its curves. Each is taken off the list before it is deleted, so the list holds no
// pointer to a destroyed curve.
DEKeyFrameLayer::~DEKeyFrameLayer() {
  while (fInterps.GetCount() > 0) {
    DELayerInterp* curve = fInterps[fInterps.GetCount() - 1];
    fInterps.Remove(fInterps.GetCount() - 1);
    delete curve;
  }
}

// Makes an empty curve for a channel and enters it in three places: the object list, the curve
// list and the channel's own list of layered curves. RemoveCurve relies on the first two matching.
// It doesn't look for an existing curve, so LayerFindOrCreateInterp tests IsObjectIncluded before
// calling. An object that is no channel gives null.
DELayerInterp* DEKeyFrameLayer::AddObject(DESceneObject* object) {
  DEParm* channel = dynamic_cast<DEParm*>(object);
  if (!channel) return nullptr;
  DELayerInterp* curve = new DELayerInterp(this, channel);
  // The new curve behaves like the channel's own one, with the layered flag added. A channel
  // without a curve of its own leaves the flags as constructed.
  if (DEInterp* own = channel->Interp()) curve->SetInterpFlags(own->GetInterpFlags() | kInterpLayered);
  fObjects.Append(channel);
  fInterps.Append(curve);
  channel->AddLayeredInterpolator(curve);
  return curve;
}

bool DEKeyFrameLayer::RemoveObject(DESceneObject* object) {
  // Searches from the end, so of several curves for one object the one added last goes, and only
  // that one.
  for (long i = fInterps.GetCount() - 1; i >= 0; --i) {
    DELayerInterp* curve = fInterps[i];
    if (!curve) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (curve->ChannelObject() != object) continue;
    if (!IsObjectIncluded(object)) PB_CallAssert_(kSource, __LINE__);
    RemoveCurve(curve);
    break;
  }
  return false;
}

// Drops the curve and one mention of its channel from the lists, then deletes it, so the caller
// must not use the pointer afterwards. ChannelObject() has to be read before the delete. A curve
// that isn't in this layer is left alone.
void DEKeyFrameLayer::RemoveCurve(DELayerInterp* curve) {
  for (long i = fInterps.GetCount() - 1; i >= 0; --i) {
    if (fInterps[i] != curve) continue;
    fInterps.Remove(i);
    for (long j = 0; j < fObjects.GetCount(); ++j)
      if (fObjects[j] == curve->ChannelObject()) {
        fObjects.Remove(j);
        break;
      }
    delete curve;
    return;
  }
}

DELayerInterp* DEKeyFrameLayer::FindInterp(DEParm* channel) const {
  for (long i = 0; i < fInterps.GetCount(); ++i)
    if (fInterps[i] && fInterps[i]->Channel() == channel) return fInterps[i];
  return nullptr;
}

// Searches from the end, whereas FindInterp searches from the front; the two differ only if a
// channel has more than one curve here.
DELayerInterp* DEKeyFrameLayer::FindLayerInterp(DEParm* channel) const {
  for (long i = fInterps.GetCount() - 1; i >= 0; --i) {
    if (!fInterps[i]) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (fInterps[i]->Channel() == channel) return fInterps[i];
  }
  return nullptr;
}

void DEKeyFrameLayer::Clear() {
  while (fObjects.GetCount() > 0) {
    const long before = fObjects.GetCount();
    RemoveObject(fObjects[before - 1]);
    // An object without a curve, such as one added by AddObect, isn't dropped by RemoveObject. It
    // is taken out here, or the loop would never end.
    if (fObjects.GetCount() == before) fObjects.Remove(before - 1);
  }
}

// Builds a layer curve from the channel's own keys between from and to, both included. A channel
// without a curve of its own gives -1 and changes nothing.
int DEKeyFrameLayer::AddParmObject(DEParm* channel, long from, long to) {
  if (!channel) PB_CallAssert_(kSource, __LINE__);
  if (!channel || !channel->Interp()) return -1;
  DEInterp* own = channel->Interp();
  DELayerInterp* curve = new DELayerInterp(this, channel);
  for (int i = 0; i < own->GetNumbKeys(); ++i) {
    const DEInterpKey k = own->GetKey(i);
    if (k.frame < from || k.frame > to) continue;
    unsigned char created = 0;
    // A key at 30 with from at 20 is stored at 10. Other methods read keys as counted from the
    // layer's start, so from has to agree with that start.
    const int index = curve->SetKeyFrame(static_cast<int>(k.frame - from), k.value, &created);
    if (index < 0) continue;
    DEInterpKey& nk = curve->GetKey(index);
    nk.flags = k.flags;
    nk.slack = k.slack;
    // Each key carries its value in both forms, the full one and the difference from what lies
    // below, so that SetEditType can switch between them.
    nk.fullValue = k.value;
    nk.deltaValue = k.value - channel->GetValueBelowLayer(this);
  }
  fObjects.Append(channel);
  fInterps.Append(curve);
  channel->AddLayeredInterpolator(curve);
  return 0;
}

bool DEKeyFrameLayer::IncludeFrame(float frame) {
  if (!msIncludeFrames) return false;
  // Keys count from the layer's start, so an earlier start must push them back by the same amount.
  // With start 50 and a key at 5, including frame 40 moves the key to 15, and it still falls on
  // frame 55. This has to come before the base call, which changes fStartFrame. An empty layer has
  // no old start to keep to.
  if (frame < static_cast<float>(fStartFrame) && fLength != 0) {
    const int delta = static_cast<int>(static_cast<float>(fStartFrame) - frame);
    const int frames = MovieFrames();
    for (long i = 0; i < fInterps.GetCount(); ++i)
      if (fInterps[i]) fInterps[i]->OffsetKeys(0, frames, delta, 0);
  }
  return DEAnimationLayer::IncludeFrame(frame);
}

// Widens the layer until it covers its keys; a layer that has a length is not shortened. With a
// range of 10..20, a key at 25 moves the end to 35.
void DEKeyFrameLayer::AutoAdjustLength() {
  for (long i = 0; i < fInterps.GetCount(); ++i) {
    DELayerInterp* curve = fInterps[i];
    if (!curve) continue;
    std::vector<int> frames;
    for (int k = 0; k < curve->GetNumbKeys(); ++k) frames.push_back(curve->GetKey(k).frame);
    for (int f : frames) IncludeFrame(static_cast<float>(fStartFrame + f));
  }
}

// Swaps each key's value for the form the new type needs. Only changes between replace and add
// convert; other changes keep the values as they are. The stored forms are as good as their last
// refresh by UpdateKeysForAllEditTypes.
void DEKeyFrameLayer::SetEditType(EditType type) {
  if (type == fEditType) return;
  for (long i = 0; i < fInterps.GetCount(); ++i) {
    DELayerInterp* curve = fInterps[i];
    if (!curve) continue;
    for (int k = 0; k < curve->GetNumbKeys(); ++k) {
      DEInterpKey& key = curve->GetKey(k);
      if (fEditType == kReplace && type == kAdd) key.value = key.deltaValue;
      else if (fEditType == kAdd && type == kReplace) key.value = key.fullValue;
    }
    // The values were changed through references, without the curve's setters, so its splines and
    // cached values must be discarded.
    curve->MarkSplinesDirty();
    curve->ClearCachedValues();
  }
  fEditType = type;
}

// Refreshes the form that isn't in use from the one that is. With 3 below, a replace key of 10
// gets a difference of 7; after a change to add, 3 + 7 gives 10 again. For other edit types
// nothing is done.
void DEKeyFrameLayer::UpdateKeysForAllEditTypes() {
  if (fEditType != kReplace && fEditType != kAdd) return;
  DEMovie* movie = fScene && fScene->fMovie ? fScene->fMovie : gMovie;
  const int was = movie ? static_cast<int>(movie->GetCurrentFrame()) : 0;
  for (long i = 0; i < fInterps.GetCount(); ++i) {
    DELayerInterp* curve = fInterps[i];
    if (!curve) continue;
    for (int k = 0; k < curve->GetNumbKeys(); ++k) {
      DEInterpKey& key = curve->GetKey(k);
      // GetValueBelowLayer takes no frame, so the movie itself is moved to each key's frame. The
      // frame it was on is put back at the end.
      if (movie) movie->GoToFrame(static_cast<int>(fStartFrame + key.frame));
      const float below = curve->Channel() ? curve->Channel()->GetValueBelowLayer(this) : 0.0f;
      if (fEditType == kReplace)
        key.deltaValue = key.value - below;
      else
        key.fullValue = below + key.value;
    }
  }
  if (movie) movie->GoToFrame(was);
}

bool DEKeyFrameLayer::DoSave(BFile* file) {
  // A weighted add layer is not written at all. For the others, a failed print is reported through
  // gSaveDiskProblem and the result is still true.
  if (fEditType == kWeightedAdd || !file) return false;
  // The header's name is read as the rest of its line with one pair of
  // quotes taken off, while the channels' "layer" lines keep theirs: a name
  // beginning with a quote goes inside one more pair, and line breaks are
  // blanks here as there, so the keys find their layer again.
  if (!file->printf("\nkeyLayer %s\n\t{\n", DEWriteSafeLineName(fName).c_str())) gSaveDiskProblem = 1;
  WriteLayerInfo(file);
  if (!file->printf("\t}\n")) gSaveDiskProblem = 1;
  return true;
}

// Takes the source's curves into this layer and leaves the source as it was. A replace source
// overwrites the keys here, while an add source has its values summed with them, scaled by its
// weight if it is weighted. Any other type returns false before anything is changed.
bool DEKeyFrameLayer::AbsorbLayer(DEKeyFrameLayer* source, bool addEndKeys) {
  if (!source) return false;
  float w = 1.0f;
  bool copy = false;
  switch (source->GetEditType()) {
    case kReplace: copy = true; break;
    case kAdd: break;
    case kWeightedAdd: w = source->Weight(); break;
    default: PB_CallAssert_(kSource, __LINE__); return false;
  }
  const long sStart = static_cast<long>(source->StartFrame()), sEnd = static_cast<long>(source->EndFrame());
  const long oStart = static_cast<long>(fStartFrame), oEnd = static_cast<long>(fEndFrame);
  for (long i = 0; i < source->NumInterps(); ++i) {
    DELayerInterp* curve = source->InterpAt(i);
    DEParm* channel = curve ? curve->Channel() : nullptr;
    if (!channel) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DELayerInterp* own = IsObjectIncluded(channel) ? FindInterp(channel) : nullptr;
    if (copy) {
      if (own) {
        // Keys here that lie within the span of the source's keys go; those outside it stay.
        ReplaceInterpKeys(curve, own, 1.0f, sStart, sEnd, oStart, oEnd);
      } else if (DELayerInterp* made = AddObject(channel)) {
        CopyInterpKeys(curve, made, 1.0f, sStart, sEnd, oStart, oEnd);
      }
    } else if (IsObjectIncluded(channel)) {
      if (!own) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      MergeInterpKeys(curve, own, w, sStart, sEnd, oStart, oEnd);
    } else {
      // With no curve here to add to, the source's keys are copied, scaled by w: with a weight of
      // 0.5, a key of 8 becomes 4.
      DELayerInterp* made = new DELayerInterp(this, channel);
      fObjects.Append(channel);
      fInterps.Append(made);
      channel->AddLayeredInterpolator(made);
      CopyInterpKeys(curve, made, w, sStart, sEnd, oStart, oEnd);
    }
  }
  // Runs after the loop above, when the source's channels have their curves in this layer.
  if (addEndKeys) {
    const float ew = source->GetEditType() == kWeightedAdd ? source->Weight() : 1.0f;
    for (long i = 0; i < source->NumInterps(); ++i) {
      DELayerInterp* curve = source->InterpAt(i);
      if (!curve || !curve->Channel() || curve->GetNumbKeys() == 0) continue;
      const DEInterpKey last = curve->GetKey(curve->GetNumbKeys() - 1);
      for (long j = 0; j < fInterps.GetCount(); ++j) {
        DELayerInterp* own = fInterps[j];
        if (!own || own->Channel() != curve->Channel()) continue;
        // Keys count from the start, so in a layer of 100..150 the last frame is 50.
        const int at = static_cast<int>(fEndFrame - fStartFrame);
        own->AddKey(at);
        const int index = own->FindKeyIndex(at);
        if (index < 0) continue;
        DEInterpKey& k = own->GetKey(index);
        k.flags = last.flags;
        k.slack = last.slack;
        k.reserved = last.reserved;
        k.category = last.category;
        k.value += ew * last.value;
        k.fullValue = ew * last.fullValue;
        k.deltaValue = ew * last.deltaValue;
        own->MarkSplinesDirty();
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Plain functions

DELayerInterp* LayerFindOrCreateInterp(DEScene* scene, DEParm* channel) {
  if (!scene) return nullptr;
  DEAnimationLayerManager* m = scene->AnimationLayerManager();
  DEAnimationLayer* layer = m ? m->CurrentLayer() : nullptr;
  if (!layer) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  // The cast below is valid only for a key-frame layer, so this test must come first.
  if (!layer->IsKeyFrameLayer()) return nullptr;
  DEKeyFrameLayer* kf = static_cast<DEKeyFrameLayer*>(layer);
  // A channel gets a curve only if it isn't in the layer yet, so repeated calls return the same
  // one.
  if (!kf->IsObjectIncluded(channel) && !kf->AddObject(channel)) return nullptr;
  return kf->FindLayerInterp(channel);
}

// Copies keys so that they stay on the same movie frames. With a source start of 100 and a
// destination start of 90, a key at 5 stands on frame 105 and is stored at 15. Keys outside the
// destination's range are dropped, and nothing is cleared first.
void CopyInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long,
                    long destinationStart, long destinationEnd) {
  if (!source || !destination) return;
  for (int i = 0; i < source->GetNumbKeys(); ++i) {
    const DEInterpKey k = source->GetKey(i);
    const long abs = k.frame + sourceStart;
    if (abs < destinationStart || abs > destinationEnd) continue;
    unsigned char created = 0;
    const int index = destination->SetKeyFrame(static_cast<int>(abs - destinationStart), k.value * scale, &created);
    if (index < 0 || index >= destination->GetNumbKeys()) continue;
    DEInterpKey& nk = destination->GetKey(index);
    // All three forms of the value are scaled alike, so a later change of edit type still fits;
    // flags and slack are taken over unscaled.
    nk.fullValue = k.fullValue * scale;
    nk.deltaValue = k.deltaValue * scale;
    destination->SetKeyFlag(index, static_cast<int>(k.flags));
    destination->SetKeySlack(index, k.slack);
  }
}

void ReplaceInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long sourceEnd,
                       long destinationStart, long destinationEnd) {
  if (!source) return;
  if (!destination) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  const int n = source->GetNumbKeys();
  if (n > 0) {
    const long first = source->GetKey(0).frame, last = source->GetKey(n - 1).frame;
    // Runs backwards, because deleting a key moves the later ones down.
    for (int i = destination->GetNumbKeys() - 1; i >= 0; --i) {
      // Expresses the destination's key in the source's count. With starts of 90 and 100, a key at
      // 15 becomes 5, and one at 5 becomes -5, before the source's start. Only keys between the
      // source's first and last one are deleted.
      const long seen = destination->GetKey(i).frame + destinationStart - sourceStart;
      if (seen >= first && seen <= last) destination->DeleteKey(destination->GetKey(i).frame);
    }
  }
  CopyInterpKeys(source, destination, scale, sourceStart, sourceEnd, destinationStart, destinationEnd);
}

void MergeInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long sourceEnd,
                     long destinationStart, long destinationEnd) {
  if (!source) return;
  if (!destination) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  if (destinationStart > destinationEnd) return;
  // The source adds to what lies below it only where it composites: inside
  // its layer and between its first and last key. Elsewhere its curve holds
  // or draws on its end values, which never showed.
  const int n = source->GetNumbKeys();
  // Without keys, first is 0 and last is -1, so no frame passes the test below.
  const long first = n > 0 ? source->GetKey(0).frame : 0, last = n > 0 ? source->GetKey(n - 1).frame : -1;
  struct Pending {
    int frame;
    float value;
  };
  // All sums are worked out before any is stored: a new key changes the destination's curve, and
  // later frames would then be read from the altered one.
  std::vector<Pending> pending;
  for (long i = 0; i <= destinationEnd - destinationStart; ++i) {
    const long abs = destinationStart + i;
    const long s = abs - sourceStart;
    if (s < first || s > last || abs > sourceEnd) continue;
    // A key is made only where one of the two curves has one; the frames between are left to
    // interpolation.
    if (source->FindKeyIndex(static_cast<int>(s)) < 0 && destination->FindKeyIndex(static_cast<int>(i)) < 0) continue;
    // With starts of 100 and 90, i = 15 is frame 105 and s = 5. A source value of 4 at scale 0.5
    // over a destination value of 10 gives 12.
    pending.push_back({static_cast<int>(i), source->FrameValue(static_cast<float>(s)) * scale +
                                                destination->FrameValue(static_cast<float>(i))});
  }
  for (const Pending& p : pending) {
    unsigned char created = 0;
    destination->SetKeyFrame(p.frame, p.value, &created);
  }
}
