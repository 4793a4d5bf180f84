// Curve props: a Catmull-Rom curve through key points, its generated
// polyline geometry, its world-space copy, the walk-path channels and the
// "curveProp" block.
#include "DECurveProp.h"

#include <cmath>
#include <new>
#include <vector>

#include "BFile.h"
#include "CatmullRomSpline.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MAT.h"

namespace {

// The default walk path; the first and last points only shape the ends.
const Point3Struct kDefaultKeys[6] = {{-0.04, 0, -0.2}, {0, 0, 0}, {0.2, 0, 1},
                                      {-0.2, 0, 2},     {0, 0, 3}, {0.04, 0, 3.2}};

}  // namespace

DECurveProp::~DECurveProp() {
  delete fCurve;
  delete fTransformed;
}

void DECurveProp::ICurveProp() {
  IProp();
  BArray<Point3Struct> keys(6, 4);
  for (const Point3Struct& k : kDefaultKeys) keys.Append(k);
  delete fCurve;
  fCurve = new CatmullRomSpline(keys, CatmullRomSpline::ControlEnds);
  if (Geom())
    fCurve->UniformSampling(kSamples);
  else
    BuildGeomFromSpline();
  SetDisplayStyleValue(3);
}

void DECurveProp::BuildGeomFromSpline() {
  // Without a curve there is nothing to show: a geometry left from the
  // curve before would draw a path the prop no longer has.
  SetGeom(nullptr, nullptr, false, nullptr);
  if (!fCurve) return;
  fCurve->UniformSampling(kSamples);
  const long samples = fCurve->samples->fCount;
  const long keys = fCurve->keyPoints->fCount;
  if (samples <= 0) return;
  GEOM* g = new (std::nothrow) GEOM(32);
  if (!g) return;
  g->numbVerts = samples + keys;
  if (g->AllocMembers(true) != 0) {
    g->Destroy();
    return;
  }
  std::vector<long> line(static_cast<size_t>(samples)), points(static_cast<size_t>(keys));
  bool finite = true;
  for (long i = 0; i < samples; ++i) {
    const Point4Struct& s = fCurve->samples->fItems[i];
    g->verts[i] = VERTEX{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z)};
    finite = finite && std::isfinite(g->verts[i].x) && std::isfinite(g->verts[i].y) && std::isfinite(g->verts[i].z);
    line[static_cast<size_t>(i)] = i;
  }
  // A curve through points near the end of the number range overshoots it
  // between them; a path of infinite vertices has no box, centre or
  // picture, so the prop is left without geometry.
  if (!finite) {
    g->Destroy();
    return;
  }
  for (long i = 0; i < keys; ++i) {
    const Point3Struct& k = fCurve->keyPoints->fItems[i];
    g->verts[samples + i] = VERTEX{static_cast<float>(k.x), static_cast<float>(k.y), static_cast<float>(k.z)};
    points[static_cast<size_t>(i)] = samples + i;
  }
  bool ok = GEOM_AddElemAsSets(g, line.data(), samples, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0) == 1;
  if (ok && keys > 0)
    ok = GEOM_AddElemAsSets(g, points.data(), keys, nullptr, 0, GEOM_ELEM_POINTS, nullptr, 0, nullptr, 0) == 1;
  if (!ok) {
    g->Destroy();
    return;
  }
  GEOM_MakeDefaultMaterial(g);
  GEOM_VerifyAndFix(g);
  // Setting the geometry measures it: its box centre becomes the actor's
  // geometry centre.
  SetGeom(g, nullptr, false, nullptr);
}

void DECurveProp::Resample() {
  if (fCurve) fCurve->UniformSampling(kSamples);
}

void DECurveProp::AddPoint(const VERTEX* p) {
  if (!p) return;
  const Point3Struct key{p->x, p->y, p->z};
  if (!fCurve) {
    BArray<Point3Struct> none(4, 4);
    fCurve = new CatmullRomSpline(none, CatmullRomSpline::ExtrapolatedEnds);
  }
  fCurve->keyPoints->Append(key);
}

void DECurveProp::EmptyCurve() {
  delete fCurve;
  fCurve = nullptr;
  // The geometry drew the curve now gone; a block cut short before its
  // "calcCurve" would otherwise go on showing it. Drawing regenerates it.
  SetGeom(nullptr, nullptr, false, nullptr);
}

long DECurveProp::NumCtlPoints() const { return fCurve ? fCurve->keyPoints->fCount : 0; }

void DECurveProp::GetCtlPoint(int i, VERTEX* out) const {
  if (!out || i < 0 || i >= NumCtlPoints()) return;
  const Point3Struct& k = fCurve->keyPoints->fItems[i];
  *out = VERTEX{static_cast<float>(k.x), static_cast<float>(k.y), static_cast<float>(k.z)};
}

void DECurveProp::SetCtlPoint(int i, const VERTEX* p) {
  if (!p || i < 0 || i >= NumCtlPoints()) return;
  fCurve->keyPoints->fItems[i] = Point3Struct{p->x, p->y, p->z};
}

CatmullRomSpline* DECurveProp::GetTransformedSpline() {
  if (!fCurve) return nullptr;
  const long n = fCurve->keyPoints->fCount;
  std::vector<VERTEX> points(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) GetCtlPoint(static_cast<int>(i), &points[static_cast<size_t>(i)]);
  float world[4][4];
  GetWorldMatrix(world);
  if (n > 0) MAT_VertTransform(points.data(), points.data(), n, world);
  BArray<Point3Struct> keys(n > 0 ? n : 4, 4);
  for (const VERTEX& v : points) keys.Append(Point3Struct{v.x, v.y, v.z});
  if (fTransformed)
    fTransformed->SetKeyPoints(keys, CatmullRomSpline::ControlEnds);
  else
    fTransformed = new CatmullRomSpline(keys, CatmullRomSpline::ControlEnds);
  // Fewer than two key points are not taken and leave the ones before: the
  // copy is made empty, as a new one of so few points is, so that it does
  // not run along a path the prop no longer has.
  if (n < 2) fTransformed->keyPoints->fCount = 0;
  fTransformed->UniformSampling(kSamples);
  fTransformed->UpdateArcLength();
  // Measuring needs two samples and otherwise keeps the length before.
  if (fTransformed->samples->fCount < 2) fTransformed->totalLength = 0.0;
  return fTransformed;
}

int DECurveProp::UpdateDlist(float (*matrix)[4]) {
  if (!Geom()) BuildGeomFromSpline();
  if (!Geom() || DEScene::HelperDisplayOff(Scene())) return 0;
  return DEActor3D::UpdateDlist(matrix);
}

void DECurveProp::AddCurveParms() {
  // A walk path turns only about y, scales, and moves only in x and z.
  static const DEPlacingParmRow kRows[6] = {{68, 2, 10, 0, 1, 0},           {56, 10, 5, 1, 0.004f, 0.001f},
                                            {70, 7, 6, 1, 0.004f, 0.001f},  {72, 9, 8, 1, 0.004f, 0.001f},
                                            {73, 4, 12, 0, 0.002f, 0},      {75, 6, 14, 0, 0.002f, 0}};
  DEAddPlacingParms(this, kRows, 6);
}

bool DECurveProp::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\ncurveProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  // An emptied curve is written as a count of none: the prop is read as the
  // default path and only this line empties it.
  {
    const long n = fCurve ? fCurve->keyPoints->fCount : 0;
    ok = file->printf("\tnumControlPts\t\t%ld\n", n) && ok;
    for (long i = 0; i < n; ++i) {
      const Point3Struct& k = fCurve->keyPoints->fItems[i];
      ok = file->printf("\tpt\t%f %f %f\n", static_cast<double>(static_cast<float>(k.x)),
                        static_cast<double>(static_cast<float>(k.y)), static_cast<double>(static_cast<float>(k.z))) &&
           ok;
    }
    ok = file->printf("\tcalcCurve\t\t\n") && ok;
  }
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}
