// Line and angle measurements: drawn as technical dimensions with
// extension lines, a dimension line or arc, two arrowheads and the value as
// a text mesh, all generated and moved into place on every update.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BFile.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "MAT.h"
#include "MEGeom.h"

namespace {

// Double-precision vector for the layout arithmetic; results are narrowed to VERTEX only when they
// are handed on. The constructor from VERTEX is explicit, so each change of precision shows in the
// code.
struct V3 {
  double x = 0, y = 0, z = 0;
  V3() {}
  V3(double a, double b, double c) : x(a), y(b), z(c) {}
  explicit V3(const VERTEX& v) : x(v.x), y(v.y), z(v.z) {}
  V3 operator+(const V3& o) const { return V3(x + o.x, y + o.y, z + o.z); }
  V3 operator-(const V3& o) const { return V3(x - o.x, y - o.y, z - o.z); }
  V3 operator*(double s) const { return V3(x * s, y * s, z * s); }
  V3 operator-() const { return V3(-x, -y, -z); }
  double Dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
  V3 Cross(const V3& o) const { return V3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
  double Length() const { return std::sqrt(Dot(*this)); }
  VERTEX Vertex() const { return VERTEX{float(x), float(y), float(z)}; }
};

const double kTiny = 1e-12;

// Returns false for a vector that is too short, infinite or NaN, and then leaves *out as it was.
// Callers rely on that to supply a fallback direction or keep the one they have.
bool Unit(const V3& v, V3* out) {
  const double l = v.Length();
  if (!(l > kTiny) || !std::isfinite(l)) return false;
  *out = v * (1.0 / l);
  return true;
}

// A fixed axis at right angles to d: the world axis least along d (y, then
// z, then x on a tie) with its part along d taken out; +y for a zero d.
V3 Perpendicular(const V3& d) {
  V3 u;
  if (!Unit(d, &u)) return V3(0, 1, 0);
  const V3 axes[3] = {V3(0, 1, 0), V3(0, 0, 1), V3(1, 0, 0)};
  // The strict comparison keeps the earlier axis on a tie. For d along z, y and x both score 0 and
  // y wins; for d along y the result is +z.
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(axes[k].Dot(u)) < std::fabs(axes[best].Dot(u))) best = k;
  V3 p;
  // The smallest component of a unit vector is at most about 0.577, so what remains after the
  // subtraction is at least about 0.816 long and Unit() cannot fail here.
  Unit(axes[best] - u * axes[best].Dot(u), &p);
  return p;
}

// v turned about the unit axis by degrees (right-handed).
V3 Turn(const V3& v, const V3& axis, double degrees) {
  float m[4][4];
  const VERTEX a = axis.Vertex();
  // This call takes degrees, while the circle code passes radians to MAT_ArbRot. The vector goes
  // through float on the way, so the result is only roughly of its old length.
  MAT_AxisRot(&a, m, static_cast<float>(degrees));
  const VERTEX in = v.Vertex();
  VERTEX out;
  MAT_VertTransform(&in, &out, 1, m);
  return V3(out);
}

// Rows -u (text direction), up and up x u (text normal), scaled by s, then
// moved to t.
void TextFrame(const V3& u, const V3& up, double s, const V3& t, float m[4][4]) {
  // Up x u equals -u x up, so the three rows form a right-handed frame and the text is not
  // mirrored. The translation sits in the fourth row, and a scale of 0 collapses the whole text
  // onto t.
  const V3 rows[3] = {-u, up, up.Cross(u)};
  for (int r = 0; r < 3; ++r) {
    m[r][0] = float(rows[r].x * s);
    m[r][1] = float(rows[r].y * s);
    m[r][2] = float(rows[r].z * s);
    m[r][3] = 0.0f;
  }
  m[3][0] = float(t.x);
  m[3][1] = float(t.y);
  m[3][2] = float(t.z);
  m[3][3] = 1.0f;
}

// Scales the text to half the span: a span of 2 and a width of 0.5 give 4 * 0.5 = 2, hence a
// scaled width of 1. Text without width gets scale 0 instead of a division by zero.
double TextScale(double span, float textWidth) { return textWidth > 0.0f ? 0.5 * span / textWidth : 0.0; }

// Plain line meshes of the dimension parts.
GEOM* LineMesh(long verts, const std::vector<std::pair<long, long>>& lines) {
  // Only the topology is set up here; WriteDimensionVerts() supplies the positions later. Each
  // line takes two sets of its own even where lines share a vertex: {0,1},{0,2} gives sets 0, 1,
  // 0, 2 and elements starting at 0 and 2. Returns null if allocation fails.
  GEOM* g = GEOM_Alloc();
  if (!g) return nullptr;
  g->numbVerts = verts;
  g->numbSets = static_cast<long>(2 * lines.size());
  g->numbElems = static_cast<long>(lines.size());
  if (GEOM_AllocMembers(g) != 0) {
    GEOM_Free(g);
    return nullptr;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    g->sets[2 * i] = lines[i].first;
    g->sets[2 * i + 1] = lines[i].second;
    ELEMENT* el = g->ElemAt(static_cast<long>(i));
    el->start = static_cast<long>(2 * i);
    el->numbSets = 2;
    el->type = GEOM_ELEM_LINE;
  }
  return g;
}

GEOM* BuildLineSegmentGeom() { return LineMesh(2, {{0, 1}}); }
// Vertex 0 is common to both lines. It is the tip of an arrowhead, or the corner K of the
// dimension line, so Place() must list that point first.
GEOM* BuildDoubleLineSegmentGeom() { return LineMesh(3, {{0, 1}, {0, 2}}); }
// An open chain of 360 points. The same 360 appears as the component's count in
// BuildDimensionComponents() and as the size of the arc in DEMeasurementAngle::Place(), and the
// three have to change together.
GEOM* BuildArcGeom() {
  std::vector<std::pair<long, long>> lines;
  for (long i = 0; i < 359; ++i) lines.emplace_back(i, i + 1);
  return LineMesh(360, lines);
}

// A two-sided panel behind the text, 0.008 larger on every side.
GEOM* BuildTextBGGeom(float x0, float x1, float y0, float y1) {
  GEOM* g = GEOM_Alloc();
  if (!g) return nullptr;
  g->numbVerts = 4;
  g->numbSets = 8;
  g->numbElems = 2;
  if (GEOM_AllocMembers(g) != 0) {
    GEOM_Free(g);
    return nullptr;
  }
  const float m = 0.008f;
  g->verts[0] = VERTEX{x0 - m, y1 + m, 0.0f};
  g->verts[1] = VERTEX{x1 + m, y1 + m, 0.0f};
  g->verts[2] = VERTEX{x1 + m, y0 - m, 0.0f};
  g->verts[3] = VERTEX{x0 - m, y0 - m, 0.0f};
  // The second polygon runs through the same four corners in the opposite order, so it faces the
  // other way.
  const long corners[8] = {0, 1, 2, 3, 1, 0, 3, 2};
  for (int i = 0; i < 8; ++i) g->sets[i] = corners[i];
  for (long e = 0; e < 2; ++e) {
    ELEMENT* el = g->ElemAt(e);
    el->start = 4 * e;
    el->numbSets = 4;
    el->type = GEOM_ELEM_POLY;
  }
  return g;
}


// Records the two handles in world space and where they appear on screen. The points are already
// in world space, hence the identity as object matrix. Without points or a scene, the earlier
// values stay.
void ProjectAdjustPoints(DEActor3D* a, const VERTEX* p, VERTEX* stored, float (*screen)[3]) {
  if (!p || !a->Scene()) return;
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int k = 0; k < 2; ++k) {
    stored[k] = p[k];
    VERTEX s;
    TransformVertexToScreen(&p[k], &s, 1, identity, a->Scene()->fWorldToScreen);
    screen[k][0] = s.x;
    screen[k][1] = s.y;
    screen[k][2] = s.z;
  }
}

// A handle is hit within 4 units either way in x and y: one at x = 100 accepts 96 to 104. If both
// are in reach the first wins; -1 means neither.
long AdjustHit(const float (*screen)[3], int x, int y) {
  for (long k = 0; k < 2; ++k)
    if (std::fabs(double(x) - screen[k][0]) <= 4.0 && std::fabs(double(y) - screen[k][1]) <= 4.0) return k;
  return -1;
}

}  // namespace

// --- shared dimension parts ---

void DEMeasurement::BuildDimensionComponents(GEOM* base, const char* middleMaterial, bool arc) {
  // Creates the parts in the order in which Place() lists their vertices: two extension lines, the
  // dimension line or arc, two arrowheads, then panel and text. WriteDimensionVerts() matches them
  // by index alone, so order and vertex counts must agree in all three places.
  DestroyComponentData();
  std::vector<GEOM*> parts;
  auto add = [&](GEOM* g, const char* material, int count) {
    if (!g) return;
    GEOM_AddMaterialName(g, material);
    SetupDefaultMaterial(g);
    parts.push_back(g);
    // No template vertices are stored for these parts, just a count, because their positions are
    // computed afresh on each update.
    fComponents.emplace_back(new DEMeasurementComponentData(nullptr, count));
  };
  add(BuildLineSegmentGeom(), "ExtensionLines", 2);
  add(BuildLineSegmentGeom(), "ExtensionLines", 2);
  add(arc ? BuildArcGeom() : BuildDoubleLineSegmentGeom(), middleMaterial, arc ? 360 : 3);
  add(BuildDoubleLineSegmentGeom(), "Arrow", 3);
  add(BuildDoubleLineSegmentGeom(), "Arrow", 3);

  fGlyphText = BuildGlyphString();
  MEGeom text;
  text.BuildStrGlyphs(fGlyphText.c_str(), DEMeasurementFontFace(), 0.1f, "Text", true, true);
  GEOM* glyph = text.mGeom;
  if (glyph && glyph->numbVerts > 0 && glyph->verts) {
    float mn[3], mx[3], c[3];
    GEOM_Stats(glyph, &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &c[0], &c[1], &c[2]);
    // Place() uses this unscaled width to size and centre the text.
    fTextWidth = mx[0] - mn[0];
    GEOM* panel = fCalloutStyle == 1 ? BuildTextBGGeom(mn[0], mx[0], mn[1], mx[1]) : nullptr;
    if (panel) {
      GEOM_AddMaterialName(panel, "TextBG");
      SetupTextBGMaterial(panel);
      parts.push_back(panel);
      fComponents.emplace_back(new DEMeasurementComponentData(panel->verts, 4));
    } else {
      // Without a panel an empty component holds its place, so the text keeps the same index. Its
      // count of 0 moves no vertex offset.
      fComponents.emplace_back(new DEMeasurementComponentData(nullptr, 0));
    }
    SetupDefaultMaterial(glyph);
    fComponents.emplace_back(new DEMeasurementComponentData(glyph->verts, static_cast<int>(glyph->numbVerts)));
    // The mesh is taken out of the local MEGeom so that it outlives this function; its bounds and
    // vertices have been read by then.
    parts.push_back(text.StealGeom());
  }
  MergeParts(base, parts);
  if (GEOM* g = Geom()) {
    GEOM_AddMaterialName(g, "Points");
    GEOM_AddMaterialName(g, "AdjustPoints");
    SetupPointMaterial(g);
    SetupAdjustPointMaterial(g);
  }
}

// Fills in the vertices that follow the base mesh. Components with an entry in fixed take those
// positions; the later ones, panel and text, are transformed from their stored templates, so
// repeated updates do not build up. The geometry's mutex is held while vertices change.
void DEMeasurement::WriteDimensionVerts(const std::vector<std::vector<VERTEX>>& fixed, const float textMatrix[4][4]) {
  GEOM* g = Geom();
  if (!g || !g->verts) return;
  g->mutex.Lock();
  // If the base has 2 vertices, a line's extension lines start at 2 and 4, the dimension line at
  // 6, the arrowheads at 9 and 12, and the panel or text at 15.
  long at = NumDisplayVerts();
  for (size_t c = 0; c < fComponents.size(); ++c) {
    const DEMeasurementComponentData* comp = fComponents[c].get();
    if (!comp) continue;
    if (c < fixed.size()) {
      for (size_t i = 0; i < fixed[c].size() && at + long(i) < g->numbVerts; ++i) g->verts[at + i] = fixed[c][i];
    } else if (!comp->verts.empty()) {
      for (size_t i = 0; i < comp->verts.size() && at + long(i) < g->numbVerts; ++i)
        MAT_VertTransform(&comp->verts[i], &g->verts[at + i], 1, textMatrix);
    }
    // Advances by the declared count, not by the number written, so a part given fewer positions
    // does not shift those behind it.
    at += comp->count;
  }
  g->mutex.Unlock();
}

// --- adjustment handles ---

VERTEX DEMeasurementDimension::AdjustmentPoint(long k) {
  // An index out of range yields the origin, not an error.
  return k >= 0 && k < NumAdjustmentPoints() ? fAdjustPoints[k] : VERTEX{0.0f, 0.0f, 0.0f};
}

long DEMeasurementDimension::AdjustmentPointForScreenPos(int x, int y) {
  return NumAdjustmentPoints() > 0 ? AdjustHit(fAdjustScreen, x, y) : -1;
}

void DEMeasurementDimension::UpdateAdjustmentPoints(const VERTEX* a, const VERTEX* b) {
  if (!a || !b) return;
  // The two points are gathered into one array because ProjectAdjustPoints() reads them as
  // consecutive elements.
  const VERTEX p[2] = {*a, *b};
  ProjectAdjustPoints(this, p, fAdjustPoints, fAdjustScreen);
}

// --- line ---

DEMeasurementLine::DEMeasurementLine(DEScene* scene, DESceneObjectHandler* handler)
    : DEMeasurementDimension(static_cast<ID>(34), scene, handler) {}

DEMeasurement* DEMeasurementLine::Clone() {
  DEMeasurement* m = NewOfSameKind(kMeasureLine);
  if (m) m->SetName(GetName(), false, true);
  return m;
}

int DEMeasurementLine::AddPoint(const DEGluePoint& p) { return CanAddMorePoints() ? DEMeasurement::AddPoint(p) : -1; }

BString DEMeasurementLine::DisplayInfoString(bool withUnits) {
  BString text(GetName());
  text += " (Line): ";
  if (NumPoints() <= 1 && InMeasuringMode2())
    text += "Click to add points.";
  else
    text += DravoDistInCurrentUnitsStr(Value(), withUnits);
  return text;
}


void DEMeasurementLine::BuildAndMergeComponents(GEOM* base) { BuildDimensionComponents(base, "DimensionLine", false); }

// Lays out the dimension without touching the mesh. A0 and A1 are the offset ends, K the far end
// of the dimension line. With p0 (0,0,0), p1 (4,0,0), normal (0,1,0), alignment 0 and scale 0.5,
// the offset is (0,2,0), giving A0 (0,2,0) and A1 = K = (4,2,0).
DEMeasurementLine::Layout DEMeasurementLine::Place(const VERTEX& p0, const VERTEX& p1, const VERTEX& normal,
                                                   int alignment, float scale, float textWidth) {
  Layout out;
  const V3 P0(p0), P1(p1), N(normal), O;
  const V3 D = P0 - P1;
  V3 U;
  bool placed = true;
  switch (alignment) {
    case 0:
      // The part of the normal across the segment; a normal along the
      // segment or none at all leaves it undefined.
      if (!Unit(D.Cross(N.Cross(D)), &U)) U = Perpendicular(D);
      break;
    case 1:
    case 3:
      U = V3(0, 1, 0);
      break;
    case 2:
      U = V3(1, 0, 0);
      break;
    default:
      placed = false;
      break;
  }
  if (!placed) {
    // Nothing to measure along: the parts collapse to the origin.
    out.A0 = p0;
    out.A1 = p1;
    out.K = O.Vertex();
    // The part sizes still match the component counts, so every line vertex is overwritten and
    // none keeps an old position.
    out.parts = {{p0, p0}, {p1, p1}, {O.Vertex(), O.Vertex(), O.Vertex()}, std::vector<VERTEX>(3, O.Vertex()),
                 std::vector<VERTEX>(3, O.Vertex())};
    TextFrame(V3(1, 0, 0), V3(0, 1, 0), 0.0, O, out.text);
    return out;
  }
  // The offset goes to the side the normal faces. A zero normal gives a dot product of 0 and keeps
  // U as it is. The distance is scale times the segment's length.
  const double sign = N.Dot(U) < 0 ? -1.0 : 1.0;
  const V3 e = U * (sign * scale * D.Length());
  V3 e0 = e, e1 = e;
  V3 A0 = P0 + e0, A1 = P1 + e1;
  V3 K = A1;
  if (alignment >= 1 && alignment <= 3) {
    // The offset coordinate (y, or x along y) of the farther end wins: the
    // other extension grows so both ends share it (a tie goes to point 1).
    double V3::*c = alignment == 2 ? &V3::x : &V3::y;
    if (std::fabs(A0.*c) > std::fabs(A1.*c)) {
      e1.*c += A0.*c - A1.*c;
      A1.*c = A0.*c;
    } else {
      e0.*c += A1.*c - A0.*c;
      A0.*c = A1.*c;
    }
    // K differs from A0 along one axis only: x for alignment 1, y for 2 and z for 3. For p0
    // (0,0,0), p1 (3,4,0), scale 0.2 and alignment 1, both ends rise to y = 5, K is (3,5,0) and
    // the dimension line is 3 long.
    K = alignment == 3 ? V3(A0.x, A1.y, A1.z) : V3(A1.x, A1.y, A0.z);
  }
  const V3 Dm = A0 - K;
  const double dm = Dm.Length();
  V3 eHat, uHat;
  const bool hasDirection = Unit(Dm, &uHat);
  // A zero extension leaves the offset direction undefined: an axis across
  // the measured segment stands in.
  if (!Unit(e, &eHat)) eHat = Perpendicular(hasDirection ? uHat : D);
  // With alignment 1 on a vertical segment, K falls on A0 and the dimension line has no direction,
  // so the segment's own is used.
  if (!hasDirection && !Unit(D, &uHat)) uHat = Perpendicular(eHat);
  // Parallel axes would make the third row of the text matrix zero, so another axis across uHat
  // replaces eHat.
  if (std::fabs(uHat.Dot(eHat)) > 1.0 - 1e-9) eHat = Perpendicular(uHat);
  // The shorter extension sets the overshoot and the text gap, so one stretched to reach the
  // common offset does not enlarge them.
  const V3 es = e0.Length() < e1.Length() ? e0 : e1;
  out.A0 = A0.Vertex();
  out.A1 = A1.Vertex();
  out.K = K.Vertex();
  out.parts.push_back({P0.Vertex(), (A0 + es * 0.2).Vertex()});
  out.parts.push_back({P1.Vertex(), (A1 + es * 0.2).Vertex()});
  out.parts.push_back({K.Vertex(), A0.Vertex(), A1.Vertex()});
  // Each barb ends a tenth of the dimension line inwards and a twentieth to the side: 0.4 and 0.2
  // for a length of 4. Dm points from K to A0, hence the opposite signs at the two tips.
  const V3 barb = eHat * (0.05 * dm);
  out.parts.push_back({A0.Vertex(), (A0 - Dm * 0.1 + barb).Vertex(), (A0 - Dm * 0.1 - barb).Vertex()});
  out.parts.push_back({K.Vertex(), (K + Dm * 0.1 + barb).Vertex(), (K + Dm * 0.1 - barb).Vertex()});
  const double s = TextScale(dm, textWidth);
  const V3 M = (A0 + K) * 0.5;
  // The text runs towards -uHat, so its origin is moved half the scaled width along +uHat to
  // centre it on M. The last term makes room for the panel's 0.008 margin, scaled like the text.
  const V3 at = M + uHat * (0.5 * textWidth * s) + es * 0.04 + eHat * (0.008 * s);
  TextFrame(uHat, eHat, s, at, out.text);
  return out;
}

void DEMeasurementLine::UpdateComponentVerts() {
  VERTEX p0, p1;
  if (NumPoints() < 2 || !PointPosition(0, &p0) || !PointPosition(1, &p1)) return;
  VERTEX n0, n1, n = {0.0f, 0.0f, 0.0f};
  // Both normals are needed; otherwise n stays zero and Place() picks an axis itself. The average
  // need not be normalized, as only its direction and side matter there.
  if (Point(0)->GetWSNormal(&n0) && Point(1)->GetWSNormal(&n1))
    n = VERTEX{0.5f * (n0.x + n1.x), 0.5f * (n0.y + n1.y), 0.5f * (n0.z + n1.z)};
  const Layout l = Place(p0, p1, n, fAlignment, ExtVectScale(), fTextWidth);
  UpdateAdjustmentPoints(&l.A0, &l.K);
  WriteDimensionVerts(l.parts, l.text);
}

void DEMeasurementLine::SaveOwnLines(BFile* file) { file->printf("\tcalloutStyle %d\n", static_cast<int>(fCalloutStyle)); }

// --- angle ---

DEMeasurementAngle::DEMeasurementAngle(DEScene* scene, DESceneObjectHandler* handler)
    : DEMeasurementDimension(static_cast<ID>(35), scene, handler) {}

DEMeasurement* DEMeasurementAngle::Clone() {
  DEMeasurementAngle* m = static_cast<DEMeasurementAngle*>(NewOfSameKind(kMeasureAngle));
  if (!m) return nullptr;
  for (int k = 0; k < 2; ++k) {
    // The copy's handles start where the original's are, and hold until its own first
    // UpdateComponentVerts().
    m->fAdjustPoints[k] = fAdjustPoints[k];
    for (int c = 0; c < 3; ++c) m->fAdjustScreen[k][c] = fAdjustScreen[k][c];
  }
  m->SetName(GetName(), false, true);
  return m;
}

int DEMeasurementAngle::AddPoint(const DEGluePoint& p) {
  if (!CanAddMorePoints()) return -1;
  VERTEX a, b;
  // The second point sets the arc radius to twice the length of the first ray, so a ray of 1.5
  // gives 3. It is skipped while a file is read, so that loading points does not replace the
  // scale. The test has to run before the base class adds the point.
  if (NumPoints() == 1 && PointPosition(0, &a) && p.GetWSVert(&b) && !DEIsReadingFile() && ExtLineScaleParm()) {
    const V3 d = V3(b) - V3(a);
    SetExtVectScale(static_cast<float>(2.0 * d.Length()));
  }
  return DEMeasurement::AddPoint(p);
}

// The angle in radians at the middle point, p1, between the rays to p0 and p2. Fewer than three
// points give 0.
float DEMeasurementAngle::Angle() {
  VERTEX p0, p1, p2;
  if (NumPoints() < 3 || !PointPosition(0, &p0) || !PointPosition(1, &p1) || !PointPosition(2, &p2)) return 0.0f;
  const V3 a = V3(p0) - V3(p1), b = V3(p2) - V3(p1);
  const double l = a.Length() * b.Length();
  // A ray of no length has no direction; rounding may push the cosine of a
  // straight or zero angle just past 1.
  if (!(l > 0.0)) return 0.0f;
  const double c = std::max(-1.0, std::min(1.0, a.Dot(b) / l));
  return static_cast<float>(std::acos(c));
}

BString DEMeasurementAngle::AngleInDegreesString() {
  char text[64];
  // The factor turns radians into degrees, and the two escaped bytes are the degree sign in UTF-8.
  snprintf(text, sizeof text, "%.2f \xC2\xB0", static_cast<double>(Angle() * 57.295776f));
  return BString(text);
}

BString DEMeasurementAngle::DisplayInfoString(bool) {
  BString text(GetName());
  text += " (Angle): ";
  if (NumPoints() <= 2 && InMeasuringMode2()) {
    text += "Click to add points.";
  } else {
    char value[64];
    snprintf(value, sizeof value, "%f degrees", static_cast<double>(Angle() * 57.295776f));
    text += value;
  }
  return text;
}

void DEMeasurementAngle::BuildAndMergeComponents(GEOM* base) { BuildDimensionComponents(base, "Arc", true); }

// Here the radius is an absolute length, unlike the line's scale, which multiplies the segment.
// With p1 at the origin, p0 (2,0,0), p2 (0,2,0) and radius 1, n is +z, theta 90, and the arc runs
// from (1,0,0) towards (0,1,0) in steps of 0.25 degrees.
DEMeasurementAngle::Layout DEMeasurementAngle::Place(const VERTEX& p0, const VERTEX& p1, const VERTEX& p2,
                                                     float radius, float textWidth) {
  Layout out;
  const V3 P0(p0), P1(p1), P2(p2);
  const V3 a = P0 - P1, b = P2 - P1;
  V3 aHat, bHat, n;
  const bool hasA = Unit(a, &aHat), hasB = Unit(b, &bHat);
  if (!hasA) aHat = hasB ? Perpendicular(bHat) : V3(1, 0, 0);
  if (!hasB) bHat = Perpendicular(aHat);
  // Collinear points leave the plane of the angle undefined: an axis
  // across the first ray stands in.
  if (!Unit(a.Cross(b), &n)) n = Perpendicular(aHat);
  const double c = (P0 - P2).Length();
  const V3 ra = aHat * radius, rb = bHat * radius;
  const double cosine = std::max(-1.0, std::min(1.0, aHat.Dot(bHat)));
  const double theta = hasA && hasB ? std::acos(cosine) * 57.295776 : 0.0;
  out.parts.push_back({P1.Vertex(), (P1 + ra * 1.2).Vertex()});
  out.parts.push_back({P1.Vertex(), (P1 + rb * 1.2).Vertex()});
  std::vector<VERTEX> arc(360);
  for (int i = 0; i < 360; ++i) arc[i] = (P1 + Turn(ra, n, i * theta / 360.0)).Vertex();
  out.parts.push_back(arc);
  const V3 T0 = P1 + ra, T1 = P1 + rb;
  // These vectors run along the arc's tangents, each towards the other ray, so the barbs trail
  // back over the arc. Arrow size follows c, the distance between the outer points, not the
  // radius.
  const V3 k0 = aHat.Cross(n) * (-0.1 * c), k1 = bHat.Cross(n) * (0.1 * c);
  out.parts.push_back({T0.Vertex(), (T0 + aHat * (0.05 * c) + k0).Vertex(), (T0 - aHat * (0.05 * c) + k0).Vertex()});
  out.parts.push_back({T1.Vertex(), (T1 + bHat * (0.05 * c) + k1).Vertex(), (T1 - bHat * (0.05 * c) + k1).Vertex()});
  const V3 w = Turn(ra, n, theta / 2.0);
  // A negative radius puts the arc on the far side of p1, so the up direction is turned round to
  // keep pointing outwards along w.
  V3 wHat = Turn(aHat, n, theta / 2.0) * (radius < 0 ? -1.0 : 1.0);
  Unit(wHat, &wHat);
  out.adjust[0] = T0.Vertex();
  out.adjust[1] = T1.Vertex();
  V3 uHat;
  // When both arc ends coincide there is no chord to run the text along, so a direction across
  // wHat is used. The chord length is then 0, and so is the text scale.
  if (!Unit(ra - rb, &uHat)) uHat = wHat.Cross(n);
  const double s = TextScale((ra - rb).Length(), textWidth);
  const V3 at = P1 + w + uHat * (0.5 * textWidth * s) + w * 0.02 + wHat * (0.008 * s);
  TextFrame(uHat, wHat, s, at, out.text);
  return out;
}

// Leaves the mesh alone until all three points have positions. The handles are placed at the two
// ends of the arc.
void DEMeasurementAngle::UpdateComponentVerts() {
  VERTEX p0, p1, p2;
  if (NumPoints() < 3 || !PointPosition(0, &p0) || !PointPosition(1, &p1) || !PointPosition(2, &p2)) return;
  const Layout l = Place(p0, p1, p2, ExtVectScale(), fTextWidth);
  UpdateAdjustmentPoints(&l.adjust[0], &l.adjust[1]);
  WriteDimensionVerts(l.parts, l.text);
}

void DEMeasurementAngle::SaveOwnLines(BFile* file) { file->printf("\tcalloutStyle %d\n", static_cast<int>(fCalloutStyle)); }
