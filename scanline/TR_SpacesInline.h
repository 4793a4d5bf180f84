#pragma once

// The point transforms between the spaces of a camera, made inline for the
// loops that take every vertex through them (projection of a million
// polygons); TR_Geom.cpp's functions of the same names are these.

#include "TR_Records.h"

inline float const* TR_inlineSampleMatrix(TR_Transform const& t, int m) { return &t.mat[m == 1 ? 1 : 0][0][0]; }

inline TR_point3f TR_inlineMulAffine(float const* m, TR_point3f p) {
  return TR_point3f{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                    m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

inline TR_point3f TR_inlineScreenToFrame(TR_Camera const& c, TR_point3f p) {
  return TR_point3f{c.xOffset - p.x * c.rasterScale, p.y * c.rasterScale + c.yOffset, p.z};
}

inline TR_point3f TR_inlineWorldToCamera(TR_Camera const& camera, int m, TR_point3f p) {
  return TR_inlineMulAffine(TR_inlineSampleMatrix(camera.worldToCamera, m), p);
}

inline TR_point3f TR_inlineCameraToScreen(TR_Camera const& camera, int m, TR_point3f c) {
  float const* s = TR_inlineSampleMatrix(camera.cameraToScreen, m);
  TR_point3f screen;
  if (camera.projection == 2) {
    screen = TR_inlineMulAffine(s, c);
  } else {
    const float x = s[0] * c.x + s[1] * c.y + s[2] * c.z + s[3];
    const float y = s[4] * c.x + s[5] * c.y + s[6] * c.z + s[7];
    const float z = s[8] * c.x + s[9] * c.y + s[10] * c.z + s[11];
    const float w = s[12] * c.x + s[13] * c.y + s[14] * c.z + s[15];
    screen = w != 0.0f ? TR_point3f{x / w, y / w, z} : TR_point3f{x, y, z};
  }
  return TR_inlineScreenToFrame(camera, screen);
}
