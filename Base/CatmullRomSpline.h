#pragma once

#include <cstdint>

#include "BArray.h"

// Records of the Catmull-Rom curve, in double precision.
struct Point3Struct {
  double x, y, z;
};

// In a sample record w is the segment parameter at which the sample was taken
// until UpdateArcLength replaces it by the length from the first sample; in a
// tangent record w is the parameter at which the tangent was taken.
struct Point4Struct {
  double x, y, z, w;
};

void LerpPoint3(const Point3Struct& a, const Point3Struct& b, double t, Point3Struct& out);
void V3Sub(const Point3Struct& a, const Point3Struct& b, Point3Struct& out);
void V3SubII(const Point4Struct& a, const Point4Struct& b, Point3Struct& out);
double V3Length(const Point3Struct& a);
// Squared distance of p from the line through a and b (x, y, z only).
double Point4ToLineSquareDistance(const Point4Struct& p, const Point4Struct& a, const Point4Struct& b);

// A uniform Catmull-Rom curve through 3D key points with three ways of
// treating the ends, sampled into points with unit tangents, curvatures and
// segment indices for arc-length lookups and hit tests.
//
// Callers read the key points and the samples directly, so the members keep
// their order. Segment s lies between key points s + 1 and s + 2 and is shaped
// by key points s to s + 3; K key points make K - 3 segments.
// One thread at a time per object; adaptive sampling draws from rand().
class CatmullRomSpline {
 public:
  // Any other value treats the ends as ControlEnds.
  enum Type : int32_t { ExtrapolatedEnds = 0, Closed = 1, ControlEnds = 2 };

  CatmullRomSpline(BArray<Point3Struct>& keys, Type type);
  ~CatmullRomSpline();
  CatmullRomSpline(const CatmullRomSpline&) = delete;
  CatmullRomSpline& operator=(const CatmullRomSpline&) = delete;

  // Rebuilds the key list from keys by the type; fewer than two keys change
  // nothing. The old samples stay until the next sampling.
  void SetKeyPoints(BArray<Point3Struct>& keys, Type type);
  // Inserts the point after position index (-1: at the front). Returns the
  // new point's position, 0 when index lies beyond the last position, and a
  // negative number when index lies before -1 (nothing inserted either way).
  int InsertKeyPoint(int index, float x, float y, float z);

  // Curve point of segment s at t = p.w into p.x, p.y, p.z.
  void CurvePoint(int s, Point4Struct& p) const;
  // First derivative dC/dt of segment s at t = p.w into p.x, p.y, p.z.
  void CurveTangent(int s, Point4Struct& p) const;
  // Curvature of segment s at t = d.w with d.x, d.y, d.z the first derivative
  // there (as CurveTangent leaves it); 0 where that derivative is zero.
  double CurveCurvature(int s, const Point4Struct& d) const;

  // n samples spaced evenly along the key polyline.
  void UniformSampling(int n);
  // Samples refined until every interval's midpoint lies within the
  // tolerance (a squared distance) of its chord.
  void AdaptiveSampling(double tolerance);
  void IntervalAdaptiveSampling(int s, Point4Struct& a, Point4Struct& b);

  void UpdateArcLength();
  // After UpdateArcLength: the point at fraction (0..1) of the length
  // (fractions outside give the end samples).
  void SamplePoint(double fraction, Point3Struct& out) const;
  // After UpdateArcLength: point and unit tangent at a length along the curve
  // (clamped to the curve's ends); returns the curvature there.
  double GetPointAndTangent(double length, Point3Struct& point, Point3Struct& tangent);
  // Segment of the nearest sample when it lies closer than radius, else -1.
  int PointIsOnCurve(float x, float y, float z, float radius) const;

  void StoreCpts();
  void RecoverCpts();
  void RedoCpts();

  BArray<Point3Struct>* keyPoints;
  BArray<Point4Struct>* samples;
  BArray<Point4Struct>* tangents;
  BArray<double>* curvatures;
  BArray<int>* segments;
  BArray<Point3Struct>* storedCpts;
  BArray<Point3Struct>* redoCpts;
  double tolerance;
  double totalLength;
  int currentInterval;
  Type type;

 private:
  bool ValidSegment(int s) const;
  void Derivatives(int s, double t, Point3Struct& first, Point3Struct& second) const;
  void ClearSamples();
  // Appends one sample of segment s at t with its unit tangent and curvature.
  void AppendSample(int s, const Point4Struct& position, double t);
  void Refine(int s, const Point4Struct& a, const Point4Struct& b);
};
