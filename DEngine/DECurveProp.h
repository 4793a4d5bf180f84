#pragma once

#include "DEProp.h"

class CatmullRomSpline;

// A prop whose shape is a Catmull-Rom curve through key points instead of a
// loaded mesh; the scene uses it as a walk path. Its geometry is generated:
// a polyline through the curve's samples and a point set of the key points.
// Written as a "curveProp" block whose "numControlPts", "pt" and "calcCurve"
// lines the actor-block reader turns back into the same curve.
class DECurveProp : public DEProp {
 public:
  // Every sampling of either curve takes this many samples.
  static constexpr int kSamples = 300;

  DECurveProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEProp(id, scene, handler) {}
  ~DECurveProp() override;

  // The prop initialisation, the default curve of six key points (the first
  // and last only shape the ends) and its geometry; display style 3.
  virtual void ICurveProp();
  // Regenerates the geometry from the curve; without a curve or samples the
  // prop is left without geometry.
  void BuildGeomFromSpline();
  void Resample();
  // Appends a key point without resampling; without a curve a new one with
  // extrapolated ends starts from it.
  void AddPoint(const VERTEX* p);
  // Deletes the curve and the geometry drawn from it.
  void EmptyCurve();
  // Key point i; indexes outside the key list leave out (or the curve) as
  // it is. Neither resamples.
  void GetCtlPoint(int i, VERTEX* out) const;
  void SetCtlPoint(int i, const VERTEX* p);
  long NumCtlPoints() const;
  CatmullRomSpline* Curve() const { return fCurve; }
  // The curve in world space: the key points moved by the prop's world
  // matrix, controlled ends, sampled and measured. Kept and reused by the
  // prop; null without a curve.
  CatmullRomSpline* GetTransformedSpline();
  // Regenerates a missing geometry; then nothing (0) when there is still
  // none, while a custom render runs or while the scene suppresses helper
  // display, else the actor's display-list update.
  int UpdateDlist(float (*matrix)[4]) override;
  // The walk-path channels: y rotation, uniform, x and z scale, x and z
  // translation.
  void AddCurveParms();
  bool DoSave(BFile* file) override;
  int DoRead(BFile*) override { return 0; }

 private:
  CatmullRomSpline* fCurve = nullptr;
  CatmullRomSpline* fTransformed = nullptr;
};
