// Quaternion interpolation of an actor's rotations: the three rotation
// curves are joined key to key as one rotation, and every frame in between
// is turned back into three angles near the per-axis interpolation, kept in
// the rotation channels' frame caches.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "BQuaternion.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEActorQuaternion.cpp";

int MovieFrames() { return gMovie ? gMovie->GetNumbFrames() : 0; }

bool HasKeyAt(DEInterp& c, int frame) {
  for (int i = 0; i < c.GetNumbKeys(); ++i)
    if (c.GetKey(i).frame == frame) return true;
  return false;
}

// The flags of the last key before frame, or none.
bool FlagsBefore(DEInterp& c, int frame, uint32_t* flags) {
  bool found = false;
  for (int i = 0; i < c.GetNumbKeys() && c.GetKey(i).frame < frame; ++i) {
    *flags = c.GetKey(i).flags;
    found = true;
  }
  return found;
}

// Adds a key at frame holding the curve's own value there; its flags are
// those of the key before it, else fallback (when given).
void AddKeyKeepingValue(DEInterp& c, int frame, const uint32_t* fallback) {
  const float v = c.FrameValue(static_cast<float>(frame));
  uint32_t flags = 0;
  const bool before = FlagsBefore(c, frame, &flags);
  c.SetKeyFrame(frame, v, nullptr);
  const int i = c.FindKeyIndex(frame);
  if (i < 0) return;
  if (before)
    c.GetKey(i).flags = flags;
  else if (fallback)
    c.GetKey(i).flags = *fallback;
}

float Dot4(const BQuaternion& a, const BQuaternion& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

// The rotation of three angles (degrees, by axis) in the rotation order.
BQuaternion KeyRotation(const long order[3], const float angles[3]) {
  float m[4][4];
  MAT_Identity(m);
  MAT_RotateGimbal(order, m, angles[0] * 0.017453292f, angles[1] * 0.017453292f, angles[2] * 0.017453292f);
  BQuaternion q;
  q.SetByMatrix(m);
  return q;
}

}  // namespace

void DEActor3D::QuaternionEnable(bool on) {
  DEParm* rots[3] = {FindParmByCode(1), FindParmByCode(2), FindParmByCode(3)};
  if (!rots[0] || !rots[1] || !rots[2]) {
    fFlags &= ~kFlagQuaternion;
    return;
  }
  bool keyed = false;
  for (DEParm* r : rots)
    if (r->Interp() && r->Interp()->GetNumbKeys() != 1) keyed = true;
  const bool set = on && MovieFrames() >= 2 && keyed;
  for (DEParm* r : rots)
    if (DEInterp* c = r->Interp())
      c->SetInterpFlags(set ? (c->GetInterpFlags() | kInterpQuaternion) : (c->GetInterpFlags() & ~kInterpQuaternion));
  SetFlag(kFlagQuaternion, set);
  for (DEParm* r : rots)
    if (r->quatCache) r->DropQuatCache();
}

void DEActor3D::QuaternionInterpolateAll() {
  const int frames = MovieFrames();
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i)))
      if (p->Interp()) p->Interp()->TotalFrames(frames);
  DEParm* rots[3] = {FindParmByCode(1), FindParmByCode(2), FindParmByCode(3)};
  if (!rots[0] || !rots[1] || !rots[2]) return;
  if (rots[0]->Interp() == rots[1]->Interp() || rots[1]->Interp() == rots[2]->Interp() ||
      rots[0]->Interp() == rots[2]->Interp())
    return;
  QuaternionEnable(true);
}

void DEActor3D::QuatLinearInterp(DEInterpKey*, int, int) {}
void DEActor3D::QuatSplineInterp(DEInterpKey*, int, int) {}

bool DEActor3D::QuaternioncacheInterpolation(int startFrame, int count) {
  long order[3];
  DEParm* ch[3] = {nullptr, nullptr, nullptr};
  GetGimbal(order, &ch[0], &ch[1], &ch[2]);
  if (!ch[0] || !ch[1] || !ch[2] || !ch[0]->Interp() || !ch[1]->Interp() || !ch[2]->Interp()) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  if (count < 1) return false;

  // Working copies of the three curves with one set of key frames.
  std::unique_ptr<DEInterp> c[3];
  for (int a = 0; a < 3; ++a) {
    c[a].reset(new DEInterp(false));
    ch[a]->Interp()->CopyTo(c[a].get());
  }
  for (int a = 1; a < 3; ++a)
    for (int i = 0; i < c[a]->GetNumbKeys(); ++i) {
      const DEInterpKey k = c[a]->GetKey(i);
      if (!HasKeyAt(*c[0], k.frame)) AddKeyKeepingValue(*c[0], k.frame, &k.flags);
    }
  for (int i = 0; i < c[0]->GetNumbKeys(); ++i) {
    const int frame = c[0]->GetKey(i).frame;
    for (int a = 1; a < 3; ++a)
      if (!HasKeyAt(*c[a], frame)) AddKeyKeepingValue(*c[a], frame, nullptr);
  }
  const int keys = c[0]->GetNumbKeys();
  if (keys < 1) return false;

  const int frames = MovieFrames();
  const int o = startFrame == 1 ? 0 : startFrame;
  const int t = std::min(o + count, frames);
  for (DEParm* p : ch) {
    if (p->quatCache && p->quatCacheSize == count) continue;
    p->DropQuatCache();
    p->quatCache = new (std::nothrow) float[static_cast<size_t>(count)];
    if (!p->quatCache) return false;
    p->quatCacheSize = count;
  }

  auto keyAngles = [&c](int k, float out[3]) {
    for (int a = 0; a < 3; ++a) out[a] = c[a]->GetKey(k).value;
  };
  auto store = [&ch, o](int frame, const float byAxis[3]) {
    for (int a = 0; a < 3; ++a) ch[a]->quatCache[frame - o] = byAxis[a];
  };

  int k = 0;
  for (int lo = 0, hi = keys - 1; lo <= hi;) {
    const int mid = (lo + hi) / 2;
    if (c[0]->GetKey(mid).frame <= o) {
      k = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  int segment = -1;
  BQuaternion q0, q1, q2, q3;
  float l = 1.0f;
  int spins = 0;
  bool spline = false;
  bool wholeTurns = false;
  for (int i = o; i < t; ++i) {
    while (k + 1 < keys && c[0]->GetKey(k + 1).frame <= i) ++k;
    const DEInterpKey& key = c[0]->GetKey(k);
    float a[3], b[3];
    keyAngles(k, a);
    if (key.frame >= i) {
      store(i, a);
      continue;
    }
    const uint32_t flags = key.flags;
    if ((flags & kKeyConstant) && !(flags & (kKeySpline | kKeyLinear))) {
      store(i, a);
      continue;
    }
    const bool last = k + 1 >= keys;
    if (!last)
      keyAngles(k + 1, b);
    else if (gLoopInterp)
      keyAngles(0, b);
    else
      for (int x = 0; x < 3; ++x) b[x] = a[x];
    if (k != segment) {
      segment = k;
      spline = (flags & kKeySpline) != 0;
      q1 = KeyRotation(order, a);
      q2 = KeyRotation(order, b);
      l = static_cast<float>(last ? frames - 1 - key.frame : c[0]->GetKey(k + 1).frame - key.frame);
      if (l <= 0.0f) l = 1.0f;
      if (spline) {
        if (k > 0) {
          float p[3];
          keyAngles(k - 1, p);
          q0 = KeyRotation(order, p);
        } else {
          q0 = 2.0f * Dot4(q1, q2) * q1 - q2;
        }
        if (!last && k + 2 < keys) {
          float n[3];
          keyAngles(k + 2, n);
          q3 = KeyRotation(order, n);
        } else {
          q3 = 2.0f * q2 - q1;
        }
      }
      // Whole extra turns of the segment, from the axis that turns most.
      float biggest = 0.0f;
      for (int x = 0; x < 3; ++x)
        if (std::fabs(b[x] - a[x]) > std::fabs(biggest)) biggest = b[x] - a[x];
      spins = static_cast<int>(biggest / 360.0f);
      // Keys a whole number of turns apart give the same rotation at both
      // ends (or its opposite quaternion): the arc between them has no
      // direction, and the interpolation would stand still. Such a segment
      // turns by the keyed angles themselves.
      wholeTurns = spins != 0 && std::fabs(Dot4(q1, q2)) >= 1.0f - 1e-6f;
    }
    if (wholeTurns) {
      float byAxis[3];
      for (int x = 0; x < 3; ++x) byAxis[x] = c[x]->FrameValue(static_cast<float>(i));
      store(i, byAxis);
      continue;
    }
    const float s = static_cast<float>(i - key.frame) / l;
    BQuaternion q;
    if (spline) {
      q.Spline(q0, q1, q2, q3, s, spins);
      q.Normalize();
    } else {
      q.Slerp(q1, q2, s, spins);
    }
    float m[4][4];
    q.Matrix(m);
    float hint[3], angles[3] = {0, 0, 0};
    for (int x = 0; x < 3; ++x) hint[x] = a[x] + (b[x] - a[x]) * s;
    MAT_FindGimbalRotsSmart(m, angles, order, hint[0], hint[1], hint[2]);
    float byAxis[3] = {0, 0, 0};
    for (int slot = 0; slot < 3; ++slot)
      if (order[slot] >= 0 && order[slot] <= 2) byAxis[order[slot]] = angles[slot];
    store(i, byAxis);
  }
  for (DEParm* p : ch) {
    p->quatCacheFirst = o;
    p->quatCacheLast = t - 1;
  }
  return true;
}

void DEFigure::QuaternionEnable(bool on) {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a && a->IsA(DESceneObject::kBodyPart)) a->QuaternionEnable(on);
  }
}
