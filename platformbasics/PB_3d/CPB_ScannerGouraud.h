#pragma once

#include "CPB_Scanner3d.h"

// Gouraud-shaded polygons: z and three colour planes interpolated across the
// polygon, filled by an instance of the edge-scanner template.
class CPB_ScannerGouraud : public CPB_Scanner {
 public:
  // The factory of the destination depth; nothing for other depths.
  void UpdateScanner() override;
  using CPB_Scanner::ScanPlane;
  // Colours as floats (1.0 = 256 steps); vertex k takes the colour at
  // colourIndices[k] (null: indices[k]).
  virtual void ScanPlane(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                         unsigned const* colourIndices, unsigned count);
  // Polygons that need not be planar, as a fan of triangles.
  virtual void ScanPlane_NP(CPB_Point3d* points, CPB_Point3d* colours, unsigned const* indices,
                            unsigned const* colourIndices, unsigned count);
  // Packed 0x00RRGGBB colours.
  virtual void ScanPlane(CPB_Point3d* points, unsigned* colours, unsigned const* indices, unsigned count);

  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* c0, CPB_Point3d* c1,
                             CPB_Point3d* c2);
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, unsigned c0, unsigned c1,
                             unsigned c2);

 private:
  void WalkWithProc(unsigned n);
};
