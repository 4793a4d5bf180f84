#pragma once

// Points of the platform layer's 2D and 3D drawing: plain floats, also used
// as two- and three-value vectors (texture coordinates, colours).
struct CPB_Point2d {
  float x;
  float y;
};

struct CPB_Point3d {
  float x;
  float y;
  float z;
};
