#pragma once

#include "BArray.h"
#include "BVertex.h"

// Interpolating splines with local tension, continuity and bias, their
// tangents scaled for uneven key spacing. Each segment is a cubic in its
// local parameter s in 0..1, evaluated in single precision.

// Single-valued y(x) through n samples with strictly increasing x. One extra
// point beyond each end (given, or a copy of the end sample) stands in for
// the missing neighbour. The owner chains pieces through `next` and reads the
// x range directly, so the members keep their order.
class BTCBSpline {
 public:
  BTCBSpline* next;  // the owner's chain of pieces
  float xLast;       // x of the last sample
  float xFirst;      // x of the first sample
  int count;         // samples + 2
  float* tension;    // per point, count entries
  float* continuity;
  float* bias;
  // Segment from sample k to k + 1 at index k (the extra start point is 0):
  // y = ((a·s + b)·s + c)·s + d.
  float* d;
  float* c;
  float* b;
  float* a;
  float* Y;  // sample values, the extra end values at 0 and n + 1
  float* X;  // sample abscissas likewise
  bool startGiven;
  bool endGiven;
  float startX, startY;
  float endX, endY;

  BTCBSpline();
  BTCBSpline(float* x, float* y, int n, float tension, float continuity, float bias, bool startGiven,
             float startX, float startY, bool endGiven, float endX, float endY);
  virtual ~BTCBSpline();
  BTCBSpline(const BTCBSpline&) = delete;
  BTCBSpline& operator=(const BTCBSpline&) = delete;

  // Takes n samples with the stored end points and one tension, continuity
  // and bias for every point; fewer than one sample leaves the spline empty.
  void SetUp(float* x, float* y, float tension, float continuity, float bias, int n);
  // Coefficients of every segment (none with fewer than two samples).
  void ComputeCPs();
  // Segment from sample j to j + 1, counting samples from 0.
  void ComputeSegment(int j);
  void SetUniformParameters(float tension, float continuity, float bias);

  // The value at x; 0 outside the samples' x range.
  float SplineValue(float x) const;
  // Index i with X[i] <= x < X[i + 1] inside X[1] .. X[n + 1] and the offset
  // x - X[i]; -1 outside (offset 0 below, unchanged at or beyond the end).
  int SegmentInfo(float x, float& offset) const;
  // Three values per segment: y_k, y_k + TD_k / 3, y_k+1 - TS_k+1 / 3.
  void ToBezier(float* out) const;

 private:
  int Samples() const { return count - 2; }
  void Release();
  // Outgoing tangent at point k and incoming tangent at point k + 1.
  void Tangents(int k, float& outgoing, float& incoming) const;
};

// A curve through 3D key positions at strictly increasing key times with
// per-key tension, continuity and bias, open or closed (a closed curve's last
// key repeats its first). Segment j runs from key j to key j + 1.
// Evaluation only reads and may run on several threads at once.
class BTCBSpline3D {
 public:
  BTCBSpline3D(int m, float* times, VERTEX* keys, float* tensions, float* continuities, float* biases,
               bool closed);
  virtual ~BTCBSpline3D();
  BTCBSpline3D(const BTCBSpline3D&) = delete;
  BTCBSpline3D& operator=(const BTCBSpline3D&) = delete;

  void ComputePolys();
  // Segment j from key j to key k = j + 1 with the neighbour keys prev and next.
  void ComputePoly(int prev, int j, int k, int next);
  // Segments are not recomputed: call ComputePolys.
  void SetUniformParameters(float tension, float continuity, float bias);

  VERTEX GetPosition(float t) const;
  void GetKeyInfo(float t, int& key, float& offset) const;
  // Length of the polyline through `samples` points at t = 0 ... 1.
  float ComputeLength(int samples) const;

  VERTEX* GetPoints() { return keys->fItems; }
  float* GetTensions() { return tensions->fItems; }
  float* GetContinuities() { return continuities->fItems; }
  float* GetBiases() { return biases->fItems; }

  float timeFirst;
  float timeLast;
  int segmentCount;  // m: there are m + 1 keys
  BArray<float>* times;
  BArray<VERTEX>* keys;
  BArray<float>* tensions;
  BArray<float>* continuities;
  BArray<float>* biases;
  BArray<VERTEX>* d;
  BArray<VERTEX>* c;
  BArray<VERTEX>* b;
  BArray<VERTEX>* a;
  bool closed;

 private:
  VERTEX Evaluate(int j, float s) const;
};
