/*
 * Holds an animation curve as a list of keys in strictly ascending frame order and evaluates it in
 * two ways. FrameValue works on demand from the values stored in the keys, building spline lists
 * when they are missing or marked dirty. InterpolateValues instead takes the key values from a
 * per-frame array and fills the frames between them in place. The editing methods look keys up by
 * binary search, so each has to keep the order, and edits that change the shape mark the splines
 * dirty. The global movie supplies timeline length and current frame, and even stepping between
 * keys can trim the curve to that length.
 */
#include "DEInterp.h"

#include <algorithm>
#include <new>
#include <utility>

#include "BAcmSpline.h"
#include "BFile.h"
#include "BSpline.h"
#include "BTCBSpline.h"
#include "PB_Assert.h"
#include "DEGlobals.h"
#include "DEMovie.h"

// When nonzero, the stretch after the last key runs towards the first key instead of holding.
// BuildSplines works this choice into the splines it makes, so a change shows in existing spline
// lists only after they are marked dirty.
unsigned char gLoopInterp = 0;
// DoSave raises this on a failed write and nothing here lowers it, so a caller that wants the
// outcome of one save has to clear it beforehand.
unsigned char gSaveDiskProblem = 0;

bool DEInterp::mDisAllowCreateLayerKeys = false;
// These three are shared by all curves: while the switch is on, each FrameValue call confines its
// segment search to keys between the start and end frames.
bool DEInterp::mInterpLimitedRange = false;
int DEInterp::mInterpStartFrame = 0;
int DEInterp::mInterpEndFrame = 0;

namespace {

const char kSource[] = "DEngine/DEInterp";

// The segment the last evaluation found, shared by every curve so that
// frame-by-frame playback finds its segment without a search.
int sLastSegment = -1;

// Depth of nested single-frame spline fills; neighbouring runs fill each
// other's end frames, and a malformed curve must not recurse without end.
int sSplineFillDepth = 0;

// The interpolation a key's segment uses, tested in the order spline, TCB,
// linear, constant.
uint32_t KindOf(uint32_t flags) {
  // A key may carry several of these bits and the first match wins. A result of 0 means no
  // interpolation, and the array path then leaves the frames after that key as they are.
  if (flags & kKeySpline) return kKeySpline;
  if (flags & kKeyTCB) return kKeyTCB;
  if (flags & kKeyLinear) return kKeyLinear;
  if (flags & kKeyConstant) return kKeyConstant;
  return 0;
}

// Maps a frame linearly from the source range to the target range; the caller must rule out
// srcStart == srcEnd, which would divide by zero. Adding 0.49 before truncation sends exact halves
// down: frame 5 of 0..10 mapped to 0..5 gives 2.5 + 0.49 = 2.99, so 2. A reversed target works
// too: frame 2 of 0..10 mapped to 10..0 gives 8.
int RetimeTarget(int f, int srcStart, int srcEnd, int dstStart, int dstEnd) {
  double ratio = static_cast<double>(f - srcStart) / static_cast<double>(srcEnd - srcStart);
  return static_cast<int>(ratio * (dstEnd - dstStart) + dstStart + 0.49);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

DEInterp::DEInterp(bool layered)
    : hasUndoCopy(false),
      useCount(0),
      interpFlags(layered ? kInterpLayered : 0u),
      frameCount(0),
      splines(nullptr),
      tcbSplines(nullptr),
      splinesDirty(0),
      tcbSplinesDirty(0),
      cacheCount(0),
      cachedValues(nullptr),
      cacheValid(0) {
  // A plain curve starts with one default key at frame 0, which TotalFrames adds when it finds the
  // list empty. A layered curve may stay without keys.
  if (!layered) TotalFrames(1);
}

DEInterp::~DEInterp() {
  ClearCachedValues();
  ClearBSplines();
  ClearTCBSplines();
}

DEInterpKey DEInterp::DefaultKey() {
  DEInterpKey k{};
  k.frame = 0;
  k.flags = kKeySpline;
  k.slack = 1.0f;
  return k;
}

void DEInterp::IncrementUse() { ++useCount; }

// The count starts at 0, so each owner must call IncrementUse first. The curve has to come from
// new, and nothing may touch it after the call that brings the count to 0.
void DEInterp::DecrementUse() {
  --useCount;
  if (useCount <= 0) delete this;
}

void DEInterp::SetStatic(unsigned char on) {
  if (on)
    interpFlags |= kInterpStatic;
  else
    interpFlags &= ~kInterpStatic;
}

unsigned char DEInterp::GetStaticStatus() { return (interpFlags & kInterpStatic) ? 1 : 0; }

// The curve owns this linked list, so the next pointer is read before its node is deleted. The
// head ends up null, which makes FrameValue rebuild the list when a spline segment is next
// evaluated.
void DEInterp::ClearBSplines() {
  while (splines) {
    BSpline* next = splines->next;
    delete splines;
    splines = next;
  }
}

void DEInterp::ClearTCBSplines() {
  while (tcbSplines) {
    BTCBSpline* next = tcbSplines->next;
    delete tcbSplines;
    tcbSplines = next;
  }
}

int DEInterp::SplineCount() const {
  int count = 0;
  for (BSpline* s = splines; s; s = s->next) ++count;
  return count;
}

// Without a movie the timeline ends at the last key: a last key at frame 20 gives 21 frames, and a
// curve without keys gives 1.
int DEInterp::TimelineFrames() {
  if (gMovie) return gMovie->GetNumbFrames();
  return keys.empty() ? 1 : keys.back().frame + 1;
}

// The caller picks the index that keeps frames ascending and unique; nothing is checked here.
// Insertion shifts later indices and can move the storage, so indices and references taken earlier
// are stale afterwards.
void DEInterp::InsertKeyAt(int i, const DEInterpKey& k) {
  keys.insert(keys.begin() + i, k);
  MarkSplinesDirty();
}

void DEInterp::RemoveKeyAt(int i) {
  keys.erase(keys.begin() + i);
  MarkSplinesDirty();
}

// ---------------------------------------------------------------------------
// Value cache

void DEInterp::CacheAllValues() {
  // The old cache has to go first, because FrameValue would otherwise answer from it and copy old
  // values into the new array. If there is no movie or the allocation fails, the curve simply
  // stays uncached and is evaluated each time.
  ClearCachedValues();
  if (!gMovie) return;
  int n = gMovie->GetNumbFrames();
  if (n <= 0) return;
  cachedValues = new (std::nothrow) float[static_cast<size_t>(n)];
  if (!cachedValues) return;
  for (int f = 0; f < n; ++f) cachedValues[f] = FrameValue(static_cast<float>(f));
  cacheCount = n;
  // Set last, so that the FrameValue calls in the loop compute their results instead of reading a
  // half-filled array.
  cacheValid = 1;
}

void DEInterp::ClearCachedValues() {
  delete[] cachedValues;
  cachedValues = nullptr;
  cacheCount = 0;
  cacheValid = 0;
}

// ---------------------------------------------------------------------------
// Undo copy

void DEInterp::RememberForUndo() {
  if (keys.empty()) {
    undoKeys.clear();
    undoKeys.shrink_to_fit();
    hasUndoCopy = false;
    return;
  }
  try {
    undoKeys = keys;
    hasUndoCopy = true;
  } catch (const std::bad_alloc&) {
    // The previous copy stays.
  }
}

// With swap, the current keys become the undo copy, so a second call brings them back and acts as
// redo. Without swap the undo copy stays as it was and can be restored again.
void DEInterp::Undo(unsigned char swap) {
  if (!swap) {
    keys = undoKeys;
  } else {
    if (undoKeys.empty()) return;
    std::swap(keys, undoKeys);
  }
  MarkSplinesDirty();
}

bool DEInterp::TempUndoSameAsMainData() {
  if (keys.size() != undoKeys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const DEInterpKey& a = keys[i];
    const DEInterpKey& b = undoKeys[i];
    // Floats are compared exactly, so a slack that differs in its last bit counts as a change, and
    // a NaN never matches, not even itself.
    if (a.frame != b.frame || a.flags != b.flags || !(a.slack == b.slack) || !(a.value == b.value) ||
        a.reserved != b.reserved || a.category != b.category)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Copying and merging

void DEInterp::CopyTo(DEInterp* destination) {
  if (!destination) return;
  if (destination == this) return;
  if (!destination->IsLocked()) destination->ClearKeys();
  destination->keys = keys;
  if (!keys.empty()) destination->MarkSplinesDirty();
}

// Takes over where the source has keys and how they interpolate, but not their values: AddKey
// samples this curve at each new frame. A style lock on the source limits the merge to adding
// keys.
void DEInterp::MergeInterpKeys(DEInterp* source) {
  if (!source) return;
  const bool styleLocked = (source->interpFlags & kInterpStyleLocked) != 0;
  if (!styleLocked && !IsLocked() && !keys.empty() && !source->keys.empty()) {
    // The loop below looks for keys after frame 0 and so never visits a key there; the first key's
    // style is therefore copied separately.
    keys[0].flags = source->keys[0].flags;
    keys[0].slack = source->GetFrameSlack(0);
    MarkSplinesDirty();
  }
  int frame = 0;
  for (;;) {
    // NextKey returns its argument when no later key exists, which ends the loop. It can also trim
    // the source to the movie's length, so the source may change during the merge.
    int k = source->NextKey(frame);
    if (k <= frame) break;
    int idx = AddKey(k);
    if (idx >= 0 && !styleLocked) {
      int si = source->FindKeyIndex(k);
      if (si >= 0) {
        keys[static_cast<size_t>(idx)].flags = source->keys[static_cast<size_t>(si)].flags;
        keys[static_cast<size_t>(idx)].slack = source->GetFrameSlack(k);
        MarkSplinesDirty();
      }
    }
    frame = k;
  }
}

// ---------------------------------------------------------------------------
// Old text form

void DEInterp::DoSave(BFile* file) {
  // Writes the key count and then three blocks, all frames, all flags and all slacks, in the order
  // DoRead expects. The key values are not part of this form. The first failed write ends the
  // save.
  if (!file) return;
  auto fail = [] { gSaveDiskProblem = 1; };
  if (!file->printf("INTERPINFO \n")) return fail();
  if (!file->printf("NUMKEYS %ld\n", static_cast<long>(keys.size()))) return fail();
  for (const DEInterpKey& k : keys)
    if (!file->printf("%ld \n", static_cast<long>(k.frame))) return fail();
  // Going through int32_t writes a flag word with its top bit set as a negative number; DoRead
  // casts it back to the same 32 bits.
  for (const DEInterpKey& k : keys)
    if (!file->printf("%ld \n", static_cast<long>(static_cast<int32_t>(k.flags)))) return fail();
  for (const DEInterpKey& k : keys)
    if (!file->printf("%f \n", static_cast<double>(k.slack))) return fail();
}

// Starts at the count's label, so the leading INTERPINFO word must already have been consumed; the
// label is skipped without being compared. Keys are collected in a local list and swapped in at
// the end, so a failed read returns -1 and leaves the curve as it was.
int DEInterp::DoRead(BFile* file) {
  if (!file) return -1;
  char word[64];
  if (!file->getword(word, sizeof word)) return -1;
  int count = 0;
  if (!file->getint(&count)) return -1;
  if (count < 0) return -1;
  // Every key needs at least a frame and a flag word in the file.
  long size = file->size();
  long pos = file->tell();
  if (size >= 0 && pos >= 0 && count > size - pos) return -1;
  if (count == 0) {
    keys.clear();
    MarkSplinesDirty();
    return 0;
  }
  std::vector<DEInterpKey> read;
  // The count comes from the file, so the advance reservation is capped; a longer list grows as
  // its frames are actually read.
  read.reserve(static_cast<size_t>(std::min(count, 4096)));
  for (int i = 0; i < count; ++i) {
    int frame = 0;
    if (!file->getint(&frame)) return -1;
    // Keys stay sorted and unique; anything else is not a curve.
    if (frame < 0 || (!read.empty() && frame <= read.back().frame)) return -1;
    DEInterpKey k{};
    k.frame = frame;
    // This default stands when the file carries no slack block. The key's value stays 0, since the
    // text form has none.
    k.slack = 1.0f;
    read.push_back(k);
  }
  for (int i = 0; i < count; ++i) {
    int flags = 0;
    if (!file->getint(&flags)) return -1;
    read[static_cast<size_t>(i)].flags = static_cast<uint32_t>(flags);
  }
  // The slack block is read only for versions above 1.3; a version of exactly 1.3 fails the test
  // and its keys keep slack 1.
  if (static_cast<double>(gFileVersion) > 1.3) {
    for (int i = 0; i < count; ++i) {
      float slack = 0.0f;
      if (!file->getfloat(&slack)) return -1;
      read[static_cast<size_t>(i)].slack = slack;
    }
  }
  keys.swap(read);
  MarkSplinesDirty();
  return 0;
}

// ---------------------------------------------------------------------------
// On-demand evaluation

float DEInterp::FrameValue(float t) {
  const int n = GetNumbKeys();
  if (n == 0) return 0.0f;
  if (n == 1) return keys[0].value;
  // The cache has one entry per whole frame and the time is truncated to find it, so t = 3.7 reads
  // entry 3.
  if (cacheValid && cachedValues && t >= 0.0f && t < static_cast<float>(cacheCount))
    return cachedValues[static_cast<int>(t)];

  int lo = 0;
  int hi = n - 1;
  // Narrows the search to the first key at or after the start and the last key at or before the
  // end. With keys at 0, 10, 20 and 30 and the range 5..25, lo is 1 and hi is 2. For 12..18 no key
  // lies inside, lo would be 2 and hi 1, so lo is pulled back to 1.
  if (mInterpLimitedRange) {
    lo = 0;
    for (int i = 0; i < n; ++i)
      if (keys[static_cast<size_t>(i)].frame >= mInterpStartFrame) {
        lo = i;
        break;
      }
    hi = FindValidKeyIndex(mInterpEndFrame);
    if (hi < 0) hi = n - 1;
    if (lo > hi) lo = hi;
  }

  int i;
  // The remembered index may come from another curve or from before an edit, so it is used only if
  // it fits this curve's bounds and its segment really contains t.
  const int s = sLastSegment;
  if (s >= lo && s < hi && s + 1 < n && static_cast<float>(keys[static_cast<size_t>(s)].frame) <= t &&
      t < static_cast<float>(keys[static_cast<size_t>(s) + 1].frame)) {
    i = s;
  } else {
    int a = lo, b = hi;
    // Finds the key that starts the segment holding t. With keys at 0, 10, 20 and 30 and t = 25,
    // mid is first 1, where 25 is past 20, so a becomes 2; then mid is 2 and 20 <= 25 < 30 ends
    // the search. Because mid is always below b, reading the key after it stays in bounds. A time
    // outside the keys ends at lo or hi.
    for (;;) {
      if (a >= b) {
        i = a;
        break;
      }
      int mid = (a + b) / 2;
      float fm = static_cast<float>(keys[static_cast<size_t>(mid)].frame);
      if (fm <= t && t < static_cast<float>(keys[static_cast<size_t>(mid) + 1].frame)) {
        i = mid;
        break;
      }
      if (t <= fm)
        b = mid;
      else
        a = mid + 1;
    }
  }
  sLastSegment = i;

  const DEInterpKey& k = keys[static_cast<size_t>(i)];
  const float kf = static_cast<float>(k.frame);
  // On a key's own frame the stored value is returned exactly, without going through any
  // interpolation.
  if (t == kf) return k.value;

  bool wrap = false;
  // There is no next key to run to here, so the value holds; with looping on, the spline or linear
  // code below carries it towards the first key.
  if (t > kf && (i == n - 1 || (mInterpLimitedRange && i == hi))) {
    if (!gLoopInterp) return k.value;
    wrap = true;
  }

  if (k.flags & kKeySpline) {
    if (!splines || splinesDirty) {
      // Splines are built only when a spline segment is asked for, so a series of edits costs one
      // rebuild at the next evaluation.
      SetUpSpline();
      splinesDirty = 0;
    }
    return SplineValue(t);
  }
  if (k.flags & kKeyTCB) {
    if (!tcbSplines || tcbSplinesDirty) {
      SetUpTCBSpline();
      tcbSplinesDirty = 0;
    }
    return TCBSplineValue(t);
  }
  if (k.flags & kKeyLinear) {
    if (wrap) {
      // The wrapped line reaches the first key's value on the last frame of the timeline. With the
      // last key at frame 20, value 10, a first value of 0 and 31 frames, the span is 10 and t =
      // 25 gives 10 + 5 * -10 / 10 = 5.
      float span = static_cast<float>(TimelineFrames() - 1) - kf;
      if (span <= 0.0f) return k.value;
      return k.value + (t - kf) * (keys[0].value - k.value) / span;
    }
    if (i + 1 >= n) return k.value;
    const DEInterpKey& k1 = keys[static_cast<size_t>(i) + 1];
    return k.value + (t - kf) * (k1.value - k.value) / (static_cast<float>(k1.frame) - kf);
  }
  if (k.flags & kKeyConstant) return k.value;
  return 0.0f;
}

// Uses the first spline in the list whose range covers t and passes it the position as a fraction
// from 0 to 1. A time that no spline covers gives 0.
float DEInterp::SplineValue(float t) {
  for (BSpline* s = splines; s; s = s->next) {
    if (s->xFirst <= t && t <= s->xLast) {
      float span = s->xLast - s->xFirst;
      if (span <= 0.0f) return 0.0f;
      return s->SplineValue((t - s->xFirst) / span);
    }
  }
  return 0.0f;
}

// Unlike the BSpline case, the frame itself is passed on rather than a fraction of the span.
float DEInterp::TCBSplineValue(float t) {
  for (BTCBSpline* s = tcbSplines; s; s = s->next)
    if (s->xFirst <= t && t <= s->xLast) return s->SplineValue(t);
  return 0.0f;
}

void DEInterp::SetUpSpline() { BuildSplines(false); }
void DEInterp::SetUpTCBSpline() { BuildSplines(true); }

// Rebuilds one of the two lists from the current keys, with one spline per run of keys that carry
// the wanted bit. The new splines are pushed on the front, so the list runs from late frames to
// early ones; the lookups test ranges and do not depend on the order.
void DEInterp::BuildSplines(bool tcb) {
  if (tcb)
    ClearTCBSplines();
  else
    ClearBSplines();
  const int n = GetNumbKeys();
  const int frames = TimelineFrames();
  const float N = static_cast<float>(frames);
  const uint32_t bit = tcb ? kKeyTCB : kKeySpline;
  const uint32_t brokenMask = bit | kKeyBreak;
  // True for a key that a run may pass through: it has the wanted bit and no break.
  auto unbroken = [&](int k) { return (keys[static_cast<size_t>(k)].flags & brokenMask) == bit; };
  auto add = [&](std::vector<float>& xs, std::vector<float>& ys, bool hasStart, float sx, float sy, bool hasEnd,
                 float ex, float ey) {
    int count = static_cast<int>(xs.size());
    if (tcb) {
      BTCBSpline* s = new BTCBSpline(xs.data(), ys.data(), count, 1.0f, 0.0f, 0.0f, hasStart, sx, sy, hasEnd, ex, ey);
      s->next = tcbSplines;
      tcbSplines = s;
    } else {
      BSpline* s = new BSpline(xs.data(), ys.data(), count, hasStart, sx, sy, hasEnd, ex, ey);
      s->next = splines;
      splines = s;
    }
  };

  std::vector<float> xs, ys;
  int i = 0;
  while (i < n) {
    const DEInterpKey& ki = keys[static_cast<size_t>(i)];
    if (!(ki.flags & bit)) {
      ++i;
      continue;
    }
    bool hasStart = false;
    float sx = 0.0f, sy = 0.0f;
    // When the segment before this run is linear or constant and the key is not broken, the
    // previous key is handed to the spline as an extra point outside the run.
    if (i > 0 && !(ki.flags & kKeyBreak) && (keys[static_cast<size_t>(i) - 1].flags & (kKeyLinear | kKeyConstant))) {
      hasStart = true;
      sx = static_cast<float>(keys[static_cast<size_t>(i) - 1].frame);
      sy = keys[static_cast<size_t>(i) - 1].value;
    }
    xs.clear();
    ys.clear();
    if (i == n - 1) {
      // The last key holds its value (or runs towards the first key's value
      // when looping) to the end of the timeline.
      float endY = ki.value;
      if (gLoopInterp && static_cast<float>(ki.frame) < N) endY = keys[0].value;
      if (static_cast<float>(ki.frame) < N - 1.0f) {
        xs = {static_cast<float>(ki.frame), N - 1.0f};
        ys = {ki.value, endY};
        add(xs, ys, hasStart, sx, sy, false, 0.0f, 0.0f);
      }
      break;
    }
    // The run extends through unbroken keys and includes the key that stops it. With five spline
    // keys of which the third is broken, the runs are keys 0 to 2 and 2 to 4, so both splines meet
    // at the broken key.
    int j = i + 1;
    while (j < n - 1 && unbroken(j)) ++j;
    for (int k = i; k <= j; ++k) {
      xs.push_back(static_cast<float>(keys[static_cast<size_t>(k)].frame));
      ys.push_back(keys[static_cast<size_t>(k)].value);
    }
    const DEInterpKey& kj = keys[static_cast<size_t>(j)];
    bool hasEnd = false;
    float ex = 0.0f, ey = 0.0f;
    if (j < n - 1) {
      const DEInterpKey& kn = keys[static_cast<size_t>(j) + 1];
      // The following key serves as the outside point only when it is at least three frames away:
      // after a key at 10, one at 13 qualifies and one at 12 does not.
      if ((kn.flags & (kKeyLinear | kKeyConstant)) && static_cast<float>(kn.frame - kj.frame) >= 3.0f) {
        hasEnd = true;
        ex = static_cast<float>(kn.frame);
        ey = kn.value;
      }
    } else if (gLoopInterp && static_cast<float>(kj.frame) < N - 1.0f) {
      // With looping, the first key's value is repeated at frame N, one past the last frame, and
      // the second key follows as the outside point. For 100 frames and a second key at frame 12
      // these lie at 100 and 112.
      xs.push_back(N);
      ys.push_back(keys[0].value);
      if (n >= 2 && (keys[0].flags & brokenMask) != brokenMask) {
        hasEnd = true;
        ex = N + static_cast<float>(keys[1].frame);
        ey = keys[1].value;
      }
    } else if (static_cast<float>(kj.frame) < N - 1.0f && !(kj.flags & kKeyBreak)) {
      // Without looping the curve holds after its last key, so that same value at the final frame
      // is given as the outside point.
      hasEnd = true;
      ex = N - 1.0f;
      ey = kj.value;
    }
    add(xs, ys, hasStart, sx, sy, hasEnd, ex, ey);
    // The closing key is also the start of the next run. Once i reaches the last key, the branch
    // above handles the tail and leaves the loop.
    i = j;
  }
}

bool DEInterp::IsFrameIncluded(float t) {
  if (keys.empty()) return false;
  return static_cast<float>(keys.front().frame) <= t && t <= static_cast<float>(keys.back().frame);
}

// Evaluates the curve as if each key held its delta or full value, by swapping those in, calling
// FrameValue and putting the plain values back. The splines are marked dirty before the call
// because they were built from plain values, and again after it because they may now be built from
// layer values.
float DEInterp::FrameLayerValue(float t, bool useDelta) {
  std::vector<float> saved;
  saved.reserve(keys.size());
  for (DEInterpKey& k : keys) {
    saved.push_back(k.value);
    k.value = useDelta ? k.deltaValue : k.fullValue;
  }
  MarkSplinesDirty();
  // The value cache holds the plain values; it must not answer here.
  unsigned char cacheWas = cacheValid;
  cacheValid = 0;
  float v = FrameValue(t);
  cacheValid = cacheWas;
  for (size_t i = 0; i < keys.size(); ++i) keys[i].value = saved[i];
  MarkSplinesDirty();
  return v;
}

// ---------------------------------------------------------------------------
// Per-frame array path

void DEInterp::InterpolateValues(float* values, int count, float min, float max, unsigned char useMin,
                                 unsigned char useMax) {
  if (!values) return;
  frameCount = count;
  // On entry the array must already hold the right values at the key frames, since the
  // interpolation reads them there and not from the keys. Limits are applied afterwards, so they
  // also clamp the key frames themselves.
  IterateInterpolate(values);
  if (useMin || useMax) {
    for (int i = 0; i < count; ++i) {
      if (useMin && values[i] < min)
        values[i] = min;
      else if (useMax && values[i] > max)
        values[i] = max;
    }
  }
}

// Returns the key that closes the run starting at i: the first one that does not continue it, or
// else the last key. For the kinds spline, spline, linear, linear, a run from 0 ends at 2, because
// the second spline key's segment reaches that far. A break ends spline and TCB runs but not
// linear or constant ones.
int DEInterp::RunEnd(int i, uint32_t kind) {
  const int n = GetNumbKeys();
  int j = i + 1;
  for (; j < n; ++j) {
    uint32_t f = keys[static_cast<size_t>(j)].flags;
    bool continues;
    if (kind == kKeySpline)
      continues = (f & (kKeySpline | kKeyBreak)) == kKeySpline;
    else if (kind == kKeyTCB)
      continues = (f & (kKeyTCB | kKeyBreak)) == kKeyTCB;
    else
      continues = KindOf(f) == kind;
    if (!continues) return j;
  }
  return n - 1;
}

void DEInterp::IterateInterpolate(float* values) {
  if (!values || frameCount <= 1) return;
  // Trims the keys to the array's length so that their frames are valid indices. A locked curve is
  // not trimmed, which is why the fill methods check frame bounds again.
  TotalFrames(frameCount);

  // Goes through the runs in key order, each starting at the key that closed the one before.
  // Segments of other kinds are stepped over and keep what the array holds. For the last key
  // RunEnd returns the same index, so i is advanced by hand to end the loop.
  auto walk = [this](float* v) {
    FillEndFrames(v);
    const int n = GetNumbKeys();
    int i = 0;
    while (i < n) {
      uint32_t kind = KindOf(keys[static_cast<size_t>(i)].flags);
      int j = i + 1;
      if (kind == kKeySpline) {
        j = RunEnd(i, kind);
        DoSplineInterp(i, j, v, -1);
      } else if (kind == kKeyLinear) {
        j = RunEnd(i, kind);
        DoLinearInterp(i, j, v, -1);
      } else if (kind == kKeyConstant) {
        j = RunEnd(i, kind);
        DoStepInterp(i, j, v, -1);
      }
      i = j > i ? j : i + 1;
    }
  };

  if (gLoopInterp && GetNumbKeys() >= 2) {
    // Runs at the ends see their wrapped neighbours through three copies of
    // the keys and values; the middle copy is the answer.
    const int F = frameCount;
    std::vector<DEInterpKey> original = keys;
    std::vector<DEInterpKey> tripled;
    tripled.reserve(original.size() * 3);
    for (int s = 0; s < 3; ++s)
      for (DEInterpKey k : original) {
        // With 100 frames, a key at frame 10 appears at 10, 110 and 210, and the result is taken
        // from frames 100 to 199.
        k.frame += s * F;
        tripled.push_back(k);
      }
    std::vector<float> work(static_cast<size_t>(F) * 3);
    for (int s = 0; s < 3; ++s) std::copy(values, values + F, work.begin() + static_cast<long>(s) * F);
    // The fill methods read the keys and frameCount members, so both are replaced for the walk and
    // must be put back together afterwards. The second swap returns the original keys.
    keys.swap(tripled);
    frameCount = 3 * F;
    walk(work.data());
    keys.swap(tripled);
    frameCount = F;
    std::copy(work.begin() + F, work.begin() + 2L * F, values);
  } else {
    walk(values);
  }
}

// Holds the last key's value to the end of the array; without keys, the entry at frame 0 fills
// everything.
void DEInterp::FillEndFrames(float* values) {
  if (!values || frameCount <= 0) return;
  if (keys.empty()) {
    for (int i = 1; i < frameCount; ++i) values[i] = values[0];
    return;
  }
  int last = keys.back().frame;
  if (last < 0 || last >= frameCount) return;
  for (int i = last + 1; i < frameCount; ++i) values[i] = values[last];
}

// A frame of -1 fills every gap between the given keys; any other number fills just that frame.
// With 0 at frame 10 and 8 at frame 14 the slope is 2, so frames 11 to 13 become 2, 4 and 6.
void DEInterp::DoLinearInterp(int first, int last, float* values, int frame) {
  if (!values) return;
  for (int k = first; k < last; ++k) {
    int f0 = keys[static_cast<size_t>(k)].frame;
    int f1 = keys[static_cast<size_t>(k) + 1].frame;
    // Skips segments that reach outside the array, and also those without width, which would
    // divide by zero.
    if (f0 < 0 || f1 >= frameCount || f1 <= f0) continue;
    float slope = (values[f1] - values[f0]) / static_cast<float>(f1 - f0);
    if (frame == -1) {
      float v = values[f0];
      for (int x = f0 + 1; x < f1; ++x) {
        v += slope;
        values[x] = v;
      }
    } else if (f0 < frame && frame < f1) {
      values[frame] = values[f0] + static_cast<float>(frame - f0) * slope;
      return;
    }
  }
}

void DEInterp::DoStepInterp(int first, int last, float* values, int frame) {
  if (!values) return;
  for (int k = first; k < last; ++k) {
    int f0 = keys[static_cast<size_t>(k)].frame;
    int f1 = keys[static_cast<size_t>(k) + 1].frame;
    if (f0 < 0 || f1 >= frameCount || f1 <= f0) continue;
    if (frame == -1) {
      for (int x = f0 + 1; x < f1; ++x) values[x] = values[f0];
    } else if (f0 < frame && frame < f1) {
      values[frame] = values[f0];
      return;
    }
  }
}

void DEInterp::DoStaticInterp(int, int, float* values, int frame) {
  if (!values || frameCount <= 0) return;
  int cur = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  if (cur < 0 || cur >= frameCount) return;
  if (frame == -1) {
    float v = values[cur];
    for (int i = 0; i < frameCount; ++i) values[i] = v;
  } else if (frame >= 0 && frame < frameCount) {
    values[frame] = values[cur];
  }
}

void DEInterp::DoTCBSplineInterp(int, int, float*, int) {
  // The per-frame form has no TCB interpolation.
  PB_CallAssert_(kSource, __LINE__);
}

// Fills one spline run, or a single frame of it, from the array's values at the key frames. A run
// that reaches outside the array is left alone.
void DEInterp::DoSplineInterp(int first, int last, float* values, int frame) {
  if (!values || first >= last) return;
  const int fA = keys[static_cast<size_t>(first)].frame;
  const int fB = keys[static_cast<size_t>(last)].frame;
  if (fA < 0 || fB >= frameCount) return;
  if (frame == fA || frame == fB) return;
  const bool firstBroken = (keys[static_cast<size_t>(first)].flags & kKeyBreak) != 0;
  const bool lastBroken = (keys[static_cast<size_t>(last)].flags & kKeyBreak) != 0;
  // Unless the end key is broken or at the edge of the array, one frame beyond each end is taken
  // in, so that the spline follows the direction of its neighbours. A run from 10 to 20 then spans
  // 9 to 21; a break at 10 makes it start at 10.
  const int pre = (fA > 0 && !firstBroken) ? fA - 1 : fA;
  const int post = (fB != frameCount - 1 && !lastBroken) ? fB + 1 : fB;
  // Two keys with nothing beyond either end give the spline only two points, so a straight line is
  // used.
  if (last - first == 1 && pre == fA && post == fB) {
    DoLinearInterp(first, last, values, frame);
    return;
  }
  // The return comes before the increment, so the depth counter stays balanced.
  if (sSplineFillDepth > 8) return;
  ++sSplineFillDepth;
  // The neighbouring frames may not be filled yet at this point, so they are computed now by the
  // run they belong to and written into the array.
  if (pre != fA) InterpolateFrame(values, pre);
  if (post != fB) InterpolateFrame(values, post);
  --sSplineFillDepth;

  // The two outermost points go to the constructor and the rest are added in ascending frame
  // order. The coefficients are created only once all points are in, and before the first value is
  // read.
  BAcmSpline spline(static_cast<float>(pre), values[pre], static_cast<float>(post), values[post], 0.0f);
  if (pre != fA) spline.AddSplinePoint(static_cast<float>(fA), values[fA], 0);
  for (int k = first + 1; k < last; ++k) {
    int f = keys[static_cast<size_t>(k)].frame;
    spline.AddSplinePoint(static_cast<float>(f), values[f], 0);
  }
  if (post != fB) spline.AddSplinePoint(static_cast<float>(fB), values[fB], 0);
  spline.CreateCoefficients();

  // Frames with a key keep their exact value. The others use a slack blended between the keys on
  // either side.
  auto fill = [&](int x) {
    if (FindKeyIndex(x) >= 0) return;
    values[x] = spline.GetYValueWithSlack(static_cast<float>(x), GetFrameSlack(x));
  };
  if (frame == -1) {
    for (int x = fA + 1; x < fB; ++x) fill(x);
  } else if (fA < frame && frame < fB) {
    fill(frame);
  }
}

// Computes one frame in place by finding the run around it, so a spline run can get the value next
// to its end. Frames on a key are already right, frames after the last key take its value, and
// frames before the first key stay untouched.
void DEInterp::InterpolateFrame(float* values, int frame) {
  if (!values || frameCount <= 1 || frame < 0 || frame >= frameCount) return;
  const int n = GetNumbKeys();
  if (n == 0 || FindKeyIndex(frame) >= 0) return;
  int last = keys.back().frame;
  if (frame > last) {
    if (last >= 0 && last < frameCount) values[frame] = values[last];
    return;
  }
  int i = 0;
  while (i < n) {
    uint32_t kind = KindOf(keys[static_cast<size_t>(i)].flags);
    int j = (kind != 0) ? RunEnd(i, kind) : i + 1;
    if (j <= i) j = i + 1;
    if (j < n && keys[static_cast<size_t>(i)].frame < frame && frame < keys[static_cast<size_t>(j)].frame) {
      switch (kind) {
        case kKeySpline:
          DoSplineInterp(i, j, values, frame);
          break;
        case kKeyTCB:
          DoTCBSplineInterp(i, j, values, frame);
          break;
        case kKeyLinear:
          DoLinearInterp(i, j, values, frame);
          break;
        case kKeyConstant:
          DoStepInterp(i, j, values, frame);
          break;
        default:
          break;
      }
      return;
    }
    i = j;
  }
}

// ---------------------------------------------------------------------------
// Keys

int DEInterp::FindKeyIndex(int frame) {
  // The search relies on ascending frames. It gives -1 when no key sits exactly on the frame, and
  // the index-based setters ignore that value.
  auto it = std::lower_bound(keys.begin(), keys.end(), frame,
                             [](const DEInterpKey& k, int f) { return k.frame < f; });
  if (it != keys.end() && it->frame == frame) return static_cast<int>(it - keys.begin());
  return -1;
}

// Gives the last key at or before the frame, which is the key whose segment the frame lies in.
// With keys at 0, 10 and 20, frame 15 gives 1, and a frame before the first key gives -1.
int DEInterp::FindValidKeyIndex(int frame) {
  auto it = std::upper_bound(keys.begin(), keys.end(), frame,
                             [](int f, const DEInterpKey& k) { return f < k.frame; });
  return static_cast<int>(it - keys.begin()) - 1;
}

// Sets the value at a frame, adding a key if none is there, and returns its index, or -1 if the
// curve is locked or static or the frame is negative. An existing key keeps its flags and slack.
int DEInterp::SetKeyFrame(int frame, float value, unsigned char* created) {
  if (created) *created = 0;
  if (interpFlags & (kInterpLocked | kInterpStatic)) return -1;
  if (frame < 0) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const int n = GetNumbKeys();
  auto it = std::lower_bound(keys.begin(), keys.end(), frame,
                             [](const DEInterpKey& k, int f) { return k.frame < f; });
  int i = static_cast<int>(it - keys.begin());
  if (i < n && keys[static_cast<size_t>(i)].frame == frame) {
    keys[static_cast<size_t>(i)].value = value;
    MarkSplinesDirty();
  } else {
    DEInterpKey k{};
    k.frame = frame;
    k.value = value;
    k.fullValue = value;
    if (n == 0) {
      k.flags = kKeySpline;
      k.slack = 0.0f;
    } else if (i == 0) {
      k.flags = keys[0].flags & ~kKeyBreak;
      k.slack = 1.0f;
    } else {
      // The new key splits the previous key's segment, so it takes over that style; a break
      // belongs to the one key and is not passed on.
      k.flags = keys[static_cast<size_t>(i) - 1].flags & ~kKeyBreak;
      k.slack = keys[static_cast<size_t>(i) - 1].slack;
    }
    InsertKeyAt(i, k);
    if (created) *created = 1;
  }
  if (cacheValid && cachedValues) {
    if (frame < cacheCount)
      cachedValues[frame] = value;
    else if (i == GetNumbKeys() - 1)
      PB_CallAssert_(kSource, __LINE__);
  }
  return i;
}

// Adds a key without moving the curve at that frame, or returns the index of the key already
// there. A negative frame becomes 0, whereas SetKeyFrame refuses it.
int DEInterp::AddKey(int frame) {
  if (interpFlags & (kInterpLocked | kInterpStatic)) return -1;
  if (frame < 0) frame = 0;
  if (keys.empty()) {
    if (IsLayered()) {
      DEInterpKey k{};
      k.frame = frame;
      k.flags = kKeySpline;
      k.slack = 1.0f;
      InsertKeyAt(0, k);
      return 0;
    }
    TotalFrames(1);
  }
  int existing = FindKeyIndex(frame);
  if (existing >= 0) return existing;
  // Sampled before the insertion, while the surrounding segment is still whole, so that the new
  // key lies on the existing curve.
  const float v = FrameValue(static_cast<float>(frame));
  auto it = std::upper_bound(keys.begin(), keys.end(), frame,
                             [](int f, const DEInterpKey& k) { return f < k.frame; });
  int i = static_cast<int>(it - keys.begin());
  DEInterpKey k{};
  k.frame = frame;
  k.value = v;
  k.fullValue = v;
  if (i == 0) {
    k.slack = 1.0f;
    k.flags = keys[0].flags & ~kKeyBreak;
  } else {
    k.slack = keys[static_cast<size_t>(i) - 1].slack;
    k.flags = keys[static_cast<size_t>(i) - 1].flags & ~kKeyBreak;
  }
  InsertKeyAt(i, k);
  return i;
}

// The only remaining key is never removed, and one at frame 0 goes only if AllowDeleteZeroFrameKey
// permits it. A plain curve found without keys gets its default key back.
void DEInterp::DeleteKey(int frame) {
  if (IsLocked()) return;
  const int n = GetNumbKeys();
  if (n == 0) {
    if (!IsLayered()) TotalFrames(1);
    return;
  }
  if (n == 1) return;
  if (frame == 0 && !AllowDeleteZeroFrameKey()) return;
  int i = FindKeyIndex(frame);
  if (i >= 0) RemoveKeyAt(i);
}

// A plain curve falls back to the single default key instead of becoming empty; a layered one is
// left without keys.
void DEInterp::ClearKeys() {
  if (IsLocked()) return;
  keys.clear();
  if (!IsLayered()) keys.push_back(DefaultKey());
  MarkSplinesDirty();
}

void DEInterp::AddKeyRange(int from, int to) {
  for (int f = from; f <= to; ++f) AddKey(f);
}

void DEInterp::DeleteKeyRange(int from, int to) {
  for (int f = from; f <= to; ++f) DeleteKey(f);
}

// Shortens the curve to n frames, or gives an empty plain curve its default key. Keys that already
// fit are not changed, and a longer timeline adds none.
void DEInterp::TotalFrames(int n) {
  if (n < 1) n = 1;
  if (IsLocked()) return;
  if (keys.empty()) {
    if (!IsLayered()) {
      keys.push_back(DefaultKey());
      MarkSplinesDirty();
    }
    return;
  }
  if (keys.back().frame < n) return;
  int firstTrailing = FindValidKeyIndex(n - 1) + 1;
  if (firstTrailing == 0) {
    // Every key lies past the end: the last key is never deleted.
    while (GetNumbKeys() > 1) RemoveKeyAt(GetNumbKeys() - 1);
    return;
  }
  // The curve keeps the shape it had up to the new end.
  const float endValue = FrameValue(static_cast<float>(n - 1));
  while (GetNumbKeys() > firstTrailing + 1) RemoveKeyAt(GetNumbKeys() - 1);
  // The first key past the end is reused as the new end key. With linear keys of 0 at frame 0 and
  // 10 at frame 10, cutting to 6 frames moves the second to frame 5 with value 5, sampled before
  // any key was removed. If a key already sits on the last frame, the surplus one is dropped
  // instead.
  DEInterpKey& k = keys[static_cast<size_t>(firstTrailing)];
  if (keys[static_cast<size_t>(firstTrailing) - 1].frame < n - 1) {
    k.frame = n - 1;
    k.value = endValue;
  } else {
    RemoveKeyAt(firstTrailing);
  }
}

// Returns the argument itself when no later key exists, so callers compare the two to notice the
// end. With a movie loaded, an unlocked curve is trimmed to its length first, which can remove
// keys and shift indices.
int DEInterp::NextKey(int frame) {
  if (gMovie) TotalFrames(gMovie->GetNumbFrames());
  auto it = std::upper_bound(keys.begin(), keys.end(), frame,
                             [](int f, const DEInterpKey& k) { return f < k.frame; });
  return it != keys.end() ? it->frame : frame;
}

int DEInterp::PrevKey(int frame) {
  if (gMovie) TotalFrames(gMovie->GetNumbFrames());
  auto it = std::lower_bound(keys.begin(), keys.end(), frame,
                             [](const DEInterpKey& k, int f) { return k.frame < f; });
  if (it == keys.begin()) return frame;
  return (it - 1)->frame;
}

// Only ever lowers the bound, so one variable can be passed through several curves to find the
// nearest next key. At frame 5 with a bound of 40, a key at 12 makes it 12, and another curve's
// key at 30 then changes nothing.
void DEInterp::FindNextKey(int* bound) {
  if (!bound) return;
  int t = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  int k = NextKey(t);
  if (k > t && k < *bound) *bound = k;
}

void DEInterp::FindPrevKey(int* bound) {
  if (!bound) return;
  int t = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  int k = PrevKey(t);
  if (k > *bound) *bound = k;
}

// ---------------------------------------------------------------------------
// Flags, break and blend

void DEInterp::SetKeyFlag(int i, int bits) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  DEInterpKey& k = keys[static_cast<size_t>(i)];
  // Only the interpolation bits are replaced; whatever else the flag word holds survives.
  k.flags = (k.flags & ~kKeyInterpBits) | static_cast<uint32_t>(bits);
  MarkSplinesDirty();
}

void DEInterp::SetFrameFlag(int frame, int bits) { SetKeyFlag(FindKeyIndex(frame), bits); }

void DEInterp::ClearFlags(int i) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  keys[static_cast<size_t>(i)].flags = 0;
  MarkSplinesDirty();
}

void DEInterp::ClearSplineFlags(int i) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  keys[static_cast<size_t>(i)].flags &= ~kKeyInterpBits;
  MarkSplinesDirty();
}

uint32_t DEInterp::GetKeyFlags(int i) {
  if (i < 0 || i >= GetNumbKeys()) return 0;
  return keys[static_cast<size_t>(i)].flags;
}

// Reports the style of the segment the frame lies in, so the frame needs no key of its own. Before
// the first key the result is 0.
uint32_t DEInterp::GetFrameFlags(int frame) { return GetKeyFlags(FindValidKeyIndex(frame)); }

// Only the spline list of the key's own kind is marked for rebuilding, unlike MarkSplinesDirty,
// which the other flag setters use.
void DEInterp::BreakKey(int i) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  DEInterpKey& k = keys[static_cast<size_t>(i)];
  k.flags |= kKeyBreak;
  if (k.flags & kKeySpline)
    splinesDirty = 1;
  else if (k.flags & kKeyTCB)
    tcbSplinesDirty = 1;
}

void DEInterp::BlendKey(int i) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  DEInterpKey& k = keys[static_cast<size_t>(i)];
  k.flags &= ~kKeyBreak;
  if (k.flags & kKeySpline)
    splinesDirty = 1;
  else if (k.flags & kKeyTCB)
    tcbSplinesDirty = 1;
}

void DEInterp::BreakKeyFrame(int frame) { BreakKey(FindKeyIndex(frame)); }
void DEInterp::BlendKeyFrame(int frame) { BlendKey(FindKeyIndex(frame)); }

void DEInterp::ToggleBreakKeyFrame(int frame) {
  int i = FindKeyIndex(frame);
  if (i < 0) return;
  if (keys[static_cast<size_t>(i)].flags & kKeyBreak)
    BlendKey(i);
  else
    BreakKey(i);
}

bool DEInterp::IsLinearFrame(int frame) {
  if (keys.empty() || frame > keys.back().frame) return false;
  return (GetFrameFlags(frame) & kKeyLinear) != 0;
}

bool DEInterp::IsSplineFrame(int frame) {
  if (keys.empty() || frame > keys.back().frame) return false;
  // Also true for TCB segments; IsTCBSplineFrame tells the two apart.
  return (GetFrameFlags(frame) & (kKeySpline | kKeyTCB)) != 0;
}

bool DEInterp::IsTCBSplineFrame(int frame) {
  if (keys.empty() || frame > keys.back().frame) return false;
  return (GetFrameFlags(frame) & kKeyTCB) != 0;
}

bool DEInterp::IsConstantFrame(int frame) {
  if (keys.empty()) return false;
  // The curve holds after its last key, so these frames count as constant whatever that key's
  // flags say; the linear and spline tests answer false there.
  if (frame > keys.back().frame) return true;
  return (GetFrameFlags(frame) & kKeyConstant) != 0;
}

bool DEInterp::IsBrokenFrame(int frame) {
  if (keys.empty()) return false;
  return (GetFrameFlags(frame) & kKeyBreak) != 0;
}

namespace {
void SetRange(DEInterp* c, int from, int to, int bits, bool styleLocked) {
  if (c->IsLocked()) return;
  // Both end keys are added before either index is looked up, since an insertion shifts the
  // indices behind it.
  c->AddKey(from);
  c->AddKey(to);
  int a = c->FindKeyIndex(from);
  int b = c->FindKeyIndex(to);
  if (a < 0 || b < 0 || a > b) return;
  for (int i = a; i <= b; ++i) {
    // The key at the end of the range gets the style as well, so the segment after the range
    // changes with it.
    if (!styleLocked) c->SetKeyFlag(i, bits);
    // Breaks are cleared on every key but the first, whose join with the curve before the range
    // stays as it was. This happens even when the style is locked.
    if (i > a) c->BlendKey(i);
  }
  c->MarkSplinesDirty();
}
}  // namespace

void DEInterp::SetRangeSpline(int from, int to) {
  SetRange(this, from, to, kKeySpline, (interpFlags & kInterpStyleLocked) != 0);
}
void DEInterp::SetRangeTCBSpline(int from, int to) {
  SetRange(this, from, to, kKeyTCB, (interpFlags & kInterpStyleLocked) != 0);
}
void DEInterp::SetRangeLinear(int from, int to) {
  SetRange(this, from, to, kKeyLinear, (interpFlags & kInterpStyleLocked) != 0);
}
void DEInterp::SetRangeStep(int from, int to) {
  SetRange(this, from, to, kKeyConstant, (interpFlags & kInterpStyleLocked) != 0);
}

void DEInterp::SetRangeInterpType(int from, int to, int type) {
  switch (type) {
    case 1:
      SetRangeSpline(from, to);
      break;
    case 2:
      SetRangeLinear(from, to);
      break;
    case 4:
      SetRangeStep(from, to);
      break;
    case 16:
      SetRangeTCBSpline(from, to);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Slack, categories, layer values

void DEInterp::SetKeySlack(int i, float slack) {
  if (IsLocked() || i < 0 || i >= GetNumbKeys()) return;
  // No spline is marked dirty, because BuildSplines does not use slack; DoSplineInterp asks
  // GetFrameSlack for it while filling.
  keys[static_cast<size_t>(i)].slack = slack;
}

void DEInterp::SetFrameSlack(int frame, float slack) { SetKeySlack(FindKeyIndex(frame), slack); }

// Blends slack linearly between neighbouring keys: with 0 at frame 10 and 1 at frame 20, frame 15
// gives 0.5. Frames before the first key use its slack, and frames after the last key get 1.
float DEInterp::GetFrameSlack(int frame) {
  if (keys.empty() || frame > keys.back().frame) return 1.0f;
  int i = FindValidKeyIndex(frame);
  if (i < 0) return keys[0].slack;
  const DEInterpKey& k0 = keys[static_cast<size_t>(i)];
  if (k0.frame == frame || i + 1 >= GetNumbKeys()) return k0.slack;
  const DEInterpKey& k1 = keys[static_cast<size_t>(i) + 1];
  if (k0.slack == k1.slack) return k0.slack;
  return k0.slack + static_cast<float>(frame - k0.frame) * (k1.slack - k0.slack) / static_cast<float>(k1.frame - k0.frame);
}

void DEInterp::SetKeyCategory(int i, int category) {
  if (i < 0 || i >= GetNumbKeys()) return;
  keys[static_cast<size_t>(i)].category = (category == 9832) ? 0 : category;
}

void DEInterp::SetKeyCategoryByFrame(int frame, int category) { SetKeyCategory(FindKeyIndex(frame), category); }

int DEInterp::GetKeyCategory(int i) {
  if (i < 0 || i >= GetNumbKeys()) return 0;
  return keys[static_cast<size_t>(i)].category;
}

int DEInterp::GetKeyCategoryByFrame(int frame) { return GetKeyCategory(FindKeyIndex(frame)); }

bool DEInterp::SetKeyFullValue(int i, float v) {
  if (interpFlags & (kInterpLocked | kInterpStatic)) return false;
  if (i < 0 || i >= GetNumbKeys()) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  // The plain value is not touched, so this has no effect on FrameValue; FrameLayerValue picks it
  // up when asked for full values.
  keys[static_cast<size_t>(i)].fullValue = v;
  return true;
}

bool DEInterp::SetKeyDeltaValue(int i, float v) {
  if (interpFlags & (kInterpLocked | kInterpStatic)) return false;
  if (i < 0 || i >= GetNumbKeys()) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  keys[static_cast<size_t>(i)].deltaValue = v;
  return true;
}

// Copies a whole key, value included, onto the key at the movie's current frame, so the caller has
// to put the movie there first. Both keys must exist.
void DEInterp::CopyKeyInfoFromFrame(int frame) {
  if (IsLocked() || !gMovie) return;
  int cur = FindKeyIndex(static_cast<int>(gMovie->GetCurrentFrame()));
  int src = FindKeyIndex(frame);
  if (cur < 0 || src < 0 || cur == src) return;
  DEInterpKey k = keys[static_cast<size_t>(src)];
  // The target keeps its own frame; taking the source's would put two keys on one frame and break
  // the order.
  k.frame = keys[static_cast<size_t>(cur)].frame;
  keys[static_cast<size_t>(cur)] = k;
  MarkSplinesDirty();
}

// ---------------------------------------------------------------------------
// Moving and retiming

void DEInterp::OffsetKeys(int from, int to, int delta, unsigned char keepSource) {
  // Shifts the keys in a range by delta, or copies them when keepSource is set. The movie's
  // current frame is moved about during the work and restored at the end.
  if (delta == 0 || !gMovie || IsLocked()) return;
  const float remembered = gMovie->GetCurrentFrame();
  const int N = gMovie->GetNumbFrames();
  auto visit = [&](int f) {
    const int g = f + delta;
    if (g < 0 || g >= N) {
      // A key that would leave the timeline is deleted, except at frame 0 or when the source is
      // kept.
      if (f < N && f > 0 && !keepSource) DeleteKey(f);
      return;
    }
    bool holdsKey;
    if (delta > 0) {
      gMovie->SetCurrentFrame(static_cast<float>(f + 1), false, false, false);
      // PrevKey finds the last key before f + 1, so it answers f exactly when a key sits on f. The
      // other direction does the same with NextKey from f - 1.
      holdsKey = PrevKey(f + 1) == f;
    } else if (f == 0) {
      holdsKey = true;
    } else {
      gMovie->SetCurrentFrame(static_cast<float>(f - 1), false, false, false);
      holdsKey = NextKey(f - 1) == f;
    }
    gMovie->SetCurrentFrame(static_cast<float>(g), false, false, false);
    if (!holdsKey) {
      // The moved range overwrites the target.
      DeleteKey(g);
      return;
    }
    // This makes sure a key exists on the target frame; its value is provisional, since the next
    // call copies the source key over the one at the movie's current frame, set to g above.
    SetKeyFrame(g, FrameValue(static_cast<float>(g)), nullptr);
    CopyKeyInfoFromFrame(f);
    if (!keepSource) {
      gMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
      DeleteKey(f);
    }
  };
  if (delta > 0) {
    // Moving later, the range is walked from its end, so each key lands on a frame already dealt
    // with. Shifting 10..12 by 1 moves 12, 11, then 10; starting at 10 would overwrite the key at
    // 11 before it was moved.
    for (int f = to; f >= from; --f) visit(f);
  } else {
    for (int f = from; f <= to; ++f) visit(f);
  }
  gMovie->SetCurrentFrame(remembered, false, true, false);
}

// Must run before each new retime. RetimeKeys sets the flag when it finishes and refuses to run
// while it is set, so a curve reached twice in one pass moves only once.
void DEInterp::PrepareRetime() { interpFlags &= ~kInterpRetimed; }

void DEInterp::RetimeKeys(int srcStart, int srcEnd, int dstStart, int dstEnd) {
  if (interpFlags & (kInterpRetimed | kInterpStatic | kInterpLocked)) return;
  if (srcEnd >= 0 && (GetNumbKeys() < 2 || srcEnd <= keys[1].frame)) AddKey(srcEnd);
  const int M = std::max(dstEnd, srcEnd);
  if (M < 0) return;
  std::vector<int> source;
  std::vector<unsigned char> doomed;
  std::vector<DEInterpKey> copy;
  try {
    // Both arrays are indexed by frame, from 0 to M. One names the key, by its index in the copy,
    // that moves to a frame, with -1 for none; the other marks frames whose key is to be deleted.
    // The copy is needed because the live list changes while keys are being placed.
    source.assign(static_cast<size_t>(M) + 1, -1);
    doomed.assign(static_cast<size_t>(M) + 1, 0);
    copy = keys;
  } catch (const std::bad_alloc&) {
    return;
  }
  const int n = GetNumbKeys();
  // Keys inside the target range are overwritten, unless a moved key lands
  // on their frame.
  for (int k = 0; k < n; ++k) {
    int f = copy[static_cast<size_t>(k)].frame;
    if (f <= M && dstStart <= f && f <= dstEnd) doomed[static_cast<size_t>(f)] = 1;
  }
  for (int k = 0; k < n; ++k) {
    int f = copy[static_cast<size_t>(k)].frame;
    if (f > M) continue;
    int g;
    if (srcStart == srcEnd) {
      if (f != srcEnd) continue;
      g = static_cast<int>(dstStart + 0.49);
    } else if (srcStart <= f && f <= srcEnd) {
      g = RetimeTarget(f, srcStart, srcEnd, dstStart, dstEnd);
    } else {
      continue;
    }
    g = std::min(std::max(g, 0), M);
    // Keys are visited in ascending order, so if two land on one frame the later wins: retiming
    // 0..10 to 0..5 sends both 4 and 5 to frame 2, and the key from 5 stays.
    source[static_cast<size_t>(g)] = k;
    doomed[static_cast<size_t>(g)] = 0;
  }
  // Frame 0 keeps the first key; a curve without keys has none to keep.
  if (source[0] < 0 && n > 0) {
    source[0] = 0;
    doomed[0] = 0;
  }
  for (int f = 0; f <= M; ++f) {
    int k = source[static_cast<size_t>(f)];
    if (k < 0) continue;
    // AddKey provides a slot in the right place, which is then overwritten with the saved key
    // under its new frame number.
    AddKey(f);
    int idx = FindKeyIndex(f);
    if (idx < 0) continue;
    DEInterpKey moved = copy[static_cast<size_t>(k)];
    moved.frame = f;
    keys[static_cast<size_t>(idx)] = moved;
  }
  // The frames the range gave up are cleared, but not those a moved key has
  // just gone to: a range retimed onto itself reversed puts keys there.
  if (dstEnd < srcEnd)
    for (int f = std::max(dstEnd + 1, 0); f <= srcEnd; ++f)
      if (source[static_cast<size_t>(f)] < 0) doomed[static_cast<size_t>(f)] = 1;
  // Deletion waits until the moved keys are in place and starts at 1, so the key at frame 0 is
  // never removed here.
  for (int f = 1; f <= M; ++f)
    if (doomed[static_cast<size_t>(f)]) DeleteKey(f);
  MarkSplinesDirty();
  interpFlags |= kInterpRetimed;
}

// Moves per-frame values to match RetimeKeys, using the same rounding so that values and keys meet
// on the same frames. It reads the keys' source frames, so it has to run before RetimeKeys moves
// them, and the array needs an entry for every frame up to the larger end frame.
void DEInterp::RetimeKeyValues(float* values, int srcStart, int srcEnd, int dstStart, int dstEnd) {
  if (!values || IsLocked()) return;
  if (NextKey(srcStart) != srcStart) AddKey(srcStart);
  if (NextKey(srcEnd) != srcEnd) AddKey(srcEnd);
  const int M = std::max(dstEnd, srcEnd);
  if (M < 0) return;
  std::vector<float> work;
  try {
    // Results go into a copy while the originals are read, so a value written early cannot spoil
    // one still to be moved. Frames that receive nothing keep what they had.
    work.assign(values, values + M + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const DEInterpKey& k : keys) {
    int f = k.frame;
    if (f > M || f < srcStart || f > srcEnd) continue;
    int g = (srcStart == srcEnd) ? static_cast<int>(dstStart + 0.49) : RetimeTarget(f, srcStart, srcEnd, dstStart, dstEnd);
    g = std::min(std::max(g, 0), M);
    work[static_cast<size_t>(g)] = values[f];
  }
  std::copy(work.begin(), work.end(), values);
}
