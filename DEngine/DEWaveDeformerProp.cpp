// The wave deformer prop: a periodic profile of triangular, sinusoidal and
// square shapes along a wave coordinate measured from the prop, with cell
// jitter, end noise, stretch and turbulence, and its eleven channels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEDeformerProp.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEZValues.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

const char kSource[] = "DEngine/DEWaveDeformerProp";

// The wave channels: object id, internal name, code, value, limits, force
// limits, tracking scales, distance display.
struct WaveRow {
  int id;
  const char* name;
  int code;
  float value, minimum, maximum;
  bool force;
  float tracking, initTracking;
  bool distance;
};
const WaveRow kWaveRows[11] = {
    {109, "Phase", 62, 0.0f, -100000.0f, 100000.0f, false, 0.004f, 0.004f, false},
    {110, "Amplitude", 50, 0.05f, 0.001f, 100000.0f, true, 0.002f, 0.004f, true},
    {95, "Wavelength", 52, 0.25f, 0.0001f, 100000.0f, true, 0.004f, 0.004f, true},
    {97, "Stretch", 53, 0.0f, -1.0f, 1.0f, true, 0.004f, 0.004f, true},
    {96, "Amp Noise", 63, 0.0f, 0.0f, 1000.0f, true, 0.003f, 0.003f, false},
    {98, "Freq Noise", 51, 0.0f, 0.0f, 1000.0f, true, 0.003f, 0.003f, false},
    {99, "Sinusoidal", 54, 1.0f, 0.0f, 1.0f, true, 0.001f, 0.001f, false},
    {100, "Square", 55, 0.0f, 0.0f, 1.0f, true, 0.001f, 0.001f, false},
    {101, "Triangular", 56, 0.0f, 0.0f, 1.0f, true, 0.001f, 0.001f, false},
    {102, "Turbulence", 57, 0.0f, 0.0f, 100000.0f, true, 0.002f, 0.002f, false},
    {103, "Offset", 64, 0.5f, -1.0f, 1.0f, false, 0.004f, 0.004f, true},
};

const WaveRow* RowOf(int id) {
  for (const WaveRow& r : kWaveRows)
    if (r.id == id) return &r;
  return nullptr;
}

inline uint32_t Mul32(uint32_t a, uint32_t b) { return static_cast<uint32_t>(static_cast<uint64_t>(a) * b); }

// Offset of the lower boundary of cell j.
double Boundary(int32_t j, double frequencyNoise) {
  return (DEWaveNoise(static_cast<int32_t>(Mul32(17u, static_cast<uint32_t>(j)))) - 0.5) * frequencyNoise;
}

double EndNoise(int32_t e) { return DEWaveNoise(static_cast<int32_t>(Mul32(97u, static_cast<uint32_t>(e)))); }

// Position in a cell of the given width; a width at or below 0 (crossed
// boundaries) gives 0.
double InCell(double along, double width) { return width > 0.0 ? along / width : 0.0; }

double Stretch(double u, double s) {
  if (s < 0.0) {
    // At the stretch's lower limit of -1 the end of a cell (u = 1) is 0 / 0;
    // it keeps its place there as it does for every other stretch.
    const double d = 1.0 + s * u;
    return d != 0.0 ? u * (1.0 + s) / d : u;
  }
  if (s > 0.0) {
    const double d = s * u + 1.0 - s;
    return d != 0.0 ? u / d : 0.0;
  }
  return u;
}

double WithEndNoise(double value, double x, int32_t e0, int32_t e1) {
  if (x == 0.0) return value;
  const double alpha = x * EndNoise(e0) * 0.5;
  const double beta = EndNoise(e1) * alpha * 0.5;
  return alpha + (1.0 - alpha - beta) * value;
}

bool Odd(int32_t v) { return (v % 2) != 0; }

int32_t Truncate32(double v) { return zvalue::ToInt32(v); }

void Transform(const VERTEX& v, const float m[4][4], VERTEX& out) { MAT_VertTransform(&v, &out, 1, m); }

float RowLength(const float m[4][4], int r) {
  return std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
}

}  // namespace

double DEWaveNoise(int32_t j) {
  const uint32_t u = static_cast<uint32_t>(j);
  const uint32_t h = (u << 13) ^ u;
  const uint32_t v = (Mul32(h, Mul32(Mul32(h, h), 15731u) + 789221u) + 1376312589u) & 0x7FFFFFFFu;
  return static_cast<double>(v) / 2147483648.0;
}

bool DEIsWaveParmId(int id) { return RowOf(id) != nullptr; }

void DEWaveParm::DoFunction(float) {
  auto* wave = dynamic_cast<DEWaveDeformerProp*>(Actor());
  if (!wave) return;
  float v = 0.0f;
  GetValue(&v);
  switch (static_cast<int>(ObjectID())) {
    case 109: wave->phase = 2.0f * v; break;
    case 110: wave->amplitude = v; break;
    case 95: wave->waveLength = v; break;
    case 97: wave->stretch = v; break;
    case 96: wave->amplitudeNoise = v; break;
    case 98: wave->frequencyNoise = v; break;
    case 99: wave->sinusoidalWeight = v; break;
    case 100: wave->rectangularWeight = v; break;
    case 101: wave->triangularWeight = v; break;
    case 102: wave->turbulence = v; break;
    case 103: wave->offset = v; break;
    default: break;
  }
}

// The distance channels show the preferences' distance scale, which is the
// translations' (1); the others show their values as they are.
float DEWaveParm::DisplayScale() { return 1.0f; }

void DEWaveDeformerProp::IWaveDeformerProp() {
  IDeformerProp();
  IncludeInDepthCalc(false);
  fWaveType = 0;
  frequencyNoise = 0.0f;
  amplitudeNoise = 0.0f;
  amplitude = 0.1f;
  stretch = 0.0f;
  waveLength = 0.1f;
  turbulence = 0.0f;
  offset = 0.5f;
  fAlongNormals = 0;
}

void DEWaveDeformerProp::AddDeformerParms() {
  for (short i = 0; i < 11; ++i) {
    const WaveRow& r = kWaveRows[i];
    DEParm* p = dynamic_cast<DEParm*>(DEScene::CreateObject(r.id, Scene(), nullptr));
    if (!p) continue;
    const BString shown = XMLStringResGetLocStr(3019, static_cast<short>(i + 1), r.name);
    p->IParm(shown.c_str(), 1, r.code, this, 0);
    p->SetInternalName(r.name);
    p->SetValueAllKeys(r.value);
    p->SetMinValue(r.minimum);
    p->SetMaxValue(r.maximum);
    if (r.force) p->SetFlags(p->Flags() | kParmForceLimits);
    p->SetInitValue(r.value, false);
    p->SetTrackingScale(r.tracking);
    p->SetInitTrackingScale(r.initTracking);
    AddParm(p, false);
  }
  // The placing channels: no X and Y scale; Z scale hidden and fixed.
  struct Row {
    int id, code, entry;
    float value, tracking;
  };
  static const Row kRows[8] = {{55, 10, 5, 0.8f, 0.004f}, {66, 9, 8, 0.6f, 0.004f}, {68, 2, 10, 0, 1},
                               {67, 1, 9, 0, 1},          {69, 3, 11, 0, 1},        {73, 4, 12, 0, 0.002f},
                               {74, 5, 13, 0, 0.002f},    {75, 6, 14, 0, 0.002f}};
  static const char* const kFallback[15] = {"", "", "", "", "", "Scale", "xScale", "yScale", "zScale",
                                            "xRotate", "yRotate", "zRotate", "xTran", "yTran", "zTran"};
  for (const Row& r : kRows) {
    DEParm* p = dynamic_cast<DEParm*>(DEScene::CreateObject(r.id, Scene(), nullptr));
    if (!p) continue;
    const BString name = XMLStringResGetLocStr(1028, static_cast<short>(r.entry), kFallback[r.entry]);
    p->IParm(name.c_str(), 1, r.code, this, 0);
    if (r.code == 9) p->SetHidden(true);
    p->SetValueAllKeys(r.value);
    if (r.code == 10) p->SetMinValue(0.001f);
    if (r.code == 9) {
      p->SetMinValue(0.6f);
      p->SetMaxValue(0.6f);
    }
    if (r.code >= 4 && r.code <= 6) {
      p->SetMinValue(-100000.0f);
      p->SetMaxValue(100000.0f);
    }
    p->SetInitValue(r.value, false);
    p->SetTrackingScale(r.tracking);
    p->SetInitTrackingScale(r.tracking);
    if (r.code == 9) p->SetFlags(p->Flags() | kParmForceLimits);
    AddParm(p, false);
  }
}

void DEWaveDeformerProp::BuildGeom() {
  DELoadHelperGeometry(this, ":Runtime:geometries:deform:wave2Sided.obj", false);
  SetEndPoint(0.0f, 0.1f, 0.0f);
  SetConformEndPoint(0.0f, 0.1f, 0.0f);
  static const DEPreviewColour kColours[] = {
      {"waveTop", {0.309804f, 0.807843f, 0.02f, 1.0f}, {0.152627f, 0.155592f, 0.104382f, 1.0f}},
      {"waveBottom", {1.0f, 0.403f, 0.341f, 1.0f}, {0.237f, 0.2f, 0.065f, 1.0f}}};
  DEColourPreviewMaterials(this, kColours, 2);
}

void DEWaveDeformerProp::PositionToParent() {
  DEActor3D* parent = Parent();
  if (!parent) return;
  // Measured in the parent's own frame, where the prop's channels place it.
  float box[6];
  DEOwnMeshBox(parent, box);
  const double e = std::max(box[3] - box[0], std::max(box[4] - box[1], box[5] - box[2]));
  const auto set = [this](int code, double value) {
    if (DEParm* p = FindParmByCode(code)) {
      p->SetValueAllKeys(static_cast<float>(value));
      p->SetInitValue(static_cast<float>(value), false);
    }
  };
  set(10, 1.25 * e);
  set(4, static_cast<double>(box[0]) - 0.2 * e);
  set(5, (static_cast<double>(box[1]) + box[4]) * 0.5);
  set(6, (static_cast<double>(box[2]) + box[5]) * 0.5);
  Interpolate();
}

void DEWaveDeformerProp::SetAlongNormals(unsigned char on) {
  fAlongNormals = on;
  SetChanged(true);
}

void DEWaveDeformerProp::EnsureParmNormals() {
  for (DEDeformerPropParm* c : Channels()) {
    if (!c) continue;
    const bool uses = c->Normals() != nullptr;
    if (fAlongNormals && !uses) c->SetUsesNormals(1);
    if (!fAlongNormals && uses) c->SetUsesNormals(0);
  }
}

void DEWaveDeformerProp::MungeVerts(VERTEX* verts, long n, float strength, const VERTEX*, const float* weights,
                                    DEActor3D* actor, const VERTEX* normals, bool) {
  if (!actor) return;
  EnsureParmNormals();
  // A channel that has only now been told to use normals built them just
  // above, after its caller had passed it the empty array it had before:
  // its new normals are taken, so that the first pass after normal use is
  // switched on (a scene just read, say) bends along them as later ones do.
  if (fAlongNormals && !normals)
    if (DEDeformerPropParm* channel = ParmForAttachedToActor(actor))
      if (channel->Normals() && actor->Geom() && actor->Geom()->numbVerts == n) normals = channel->Normals();
  VERTEX dir{0.0f, 1.0f, 0.0f};
  if (!fAlongNormals) {
    // The prop's Y axis in the actor's own frame.
    float m[4][4];
    MAT_Concat4x4(fVertexWorldMat, actor->fInverseVertexWorldMat, m);
    VERTEX a, b;
    Transform(VERTEX{0, 0, 0}, m, a);
    Transform(VERTEX{0, 1, 0}, m, b);
    dir = VERTEX{b.x - a.x, b.y - a.y, b.z - a.z};
    const float len2 = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    if (len2 > 0.0f) {
      const float inv = 1.0f / std::sqrt(len2);
      dir = VERTEX{dir.x * inv, dir.y * inv, dir.z * inv};
    }
  }
  // Only the distance from the origin (0) and from the YZ plane (2) are
  // wave coordinates; other types move nothing.
  if (fWaveType != 0 && fWaveType != 2) {
    if (fWaveType == 1) PB_CallAssert_(kSource, 801);
    return;
  }
  float toPlane[4][4];
  if (fWaveType == 2 && MAT_Inverse(4, fWorldMat, toPlane) != 0) return;
  const float sx = RowLength(actor->fInverseVertexWorldMat, 0);
  const float sy = RowLength(actor->fInverseVertexWorldMat, 1);
  const float sz = RowLength(actor->fInverseVertexWorldMat, 2);
  if (!(waveLength != 0.0f) || !std::isfinite(waveLength)) return;
  const double k = 2.0 / static_cast<double>(waveLength);
  if (n <= 0 || !verts || !weights) return;
  const double fn = frequencyNoise;
  for (long i = 0; i < n; ++i) {
    const VERTEX vin = verts[i];
    const double w = weights[i];
    if (fAlongNormals && normals) dir = normals[i];
    // The vertex where it stands in the world, so that the waves are
    // measured from where the prop stands, not from the actor's own origin.
    VERTEX p;
    Transform(vin, actor->fVertexWorldMat, p);
    float d = 0.0f;
    if (fWaveType == 0) {
      VERTEX o;
      Transform(VERTEX{0, 0, 0}, fVertexWorldMat, o);
      const float dx = p.x - o.x, dy = p.y - o.y, dz = p.z - o.z;
      d = std::sqrt(dx * dx + dy * dy + dz * dz);
    } else {
      VERTEX q;
      Transform(p, toPlane, q);
      d = std::fabs(q.x);
    }
    double t = static_cast<double>(d) * k;
    if (turbulence != 0.0f) {
      const float x = static_cast<float>(vin.x * k), y = static_cast<float>(vin.y * k),
                  z = static_cast<float>(vin.z * k);
      float acc = 0.0f;
      for (int s = 32; s >= 1; s /= 2) {
        const float fs = static_cast<float>(s);
        const float m = 17.0f * (fs * x) + 23.0f * (fs * y) + 29.0f * (fs * z);
        int64_t whole = 0;
        if (std::isfinite(m) && std::fabs(m) < 9.2e18f) whole = static_cast<int64_t>(m);
        const int32_t j = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
        acc = static_cast<float>(acc + DEWaveNoise(j) * (1.0 / s));
      }
      t += static_cast<float>(turbulence * acc);
    }
    t -= phase;
    // Far beyond any cell number a 32-bit cell can count: left where it is.
    if (!(std::fabs(t) < 2.0e9)) continue;
    const int32_t cell = Truncate32(t < 0.0 ? t - 1.0 : t);
    const double f = t - cell;
    // The triangular and sinusoidal shapes.
    int32_t g = cell;
    double u = f, x = amplitudeNoise;
    if (fn != 0.0) {
      const double bn = Boundary(cell, fn), bn1 = Boundary(cell + 1, fn);
      if (bn > f) {
        const double bm = Boundary(cell - 1, fn);
        g = cell - 1;
        u = InCell(f + 1.0 - bm, 1.0 + bn - bm);
      } else if (f > 1.0 + bn1) {
        g = cell + 1;
        u = InCell(f - 1.0 - bn1, 1.0 + Boundary(cell + 2, fn) - bn1);
      } else {
        u = InCell(f - bn, 1.0 + bn1 - bn);
      }
      x = Boundary(g, fn);
    }
    int32_t e0 = g, e1 = g + 1;
    if (Odd(g)) {
      u = 1.0 - u;
      e0 = g + 1;
      e1 = g;
    }
    u = Stretch(u, stretch);
    const double tri = WithEndNoise(u, x, e0, e1);
    const double sine = WithEndNoise((3.0 - 2.0 * u) * u * u, x, e0, e1);
    // The square shape.
    double us = f, xs = amplitudeNoise;
    if (fn != 0.0) {
      const double bn = Boundary(cell, fn);
      us = InCell(f - bn, 1.0 + Boundary(cell + 1, fn) - bn);
      xs = bn;
    }
    if (Odd(cell)) us = 1.0 - us;
    us = Stretch(us, stretch);
    const double square = WithEndNoise(us < 0.5 ? 0.0 : 1.0, xs, Odd(cell) ? cell + 1 : cell,
                                       Odd(cell) ? cell : cell + 1);
    const double delta =
        amplitude * (triangularWeight * 2.0 * w * (tri - offset) +
                     (sinusoidalWeight * 2.0 * w * (sine - offset) + rectangularWeight * 2.0 * w * (square - offset)));
    const VERTEX moved{static_cast<float>(static_cast<float>(dir.x * sx) * delta + vin.x),
                       static_cast<float>(static_cast<float>(dir.y * sy) * delta + vin.y),
                       static_cast<float>(static_cast<float>(dir.z * sz) * delta + vin.z)};
    verts[i].x = vin.x + (moved.x - vin.x) * strength;
    verts[i].y = vin.y + (moved.y - vin.y) * strength;
    verts[i].z = vin.z + (moved.z - vin.z) * strength;
  }
}

bool DEWaveDeformerProp::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\nwaveDeformerProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  if (SaveDeformerLines(file)) {
    file->printf("\twaveType %ld\n", static_cast<long>(static_cast<uint32_t>(fWaveType)));
    file->printf("\talongNormals %d\n", fAlongNormals ? 1 : 0);
  }
  return file->printf("\t}\n") && ok;
}
