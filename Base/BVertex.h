#pragma once

// The point and vector record of every geometric interface: three floats.
struct VERTEX {
  float x, y, z;
};

// Four floats; as a plane (a, b, c, d) the points with a·x + b·y + c·z + d = 0.
struct VECT4D {
  float a, b, c, d;
};

// Three doubles, for computations that need more than single precision.
struct VERTEXD {
  double x, y, z;
};

// A local frame: three vectors in a row, the first usually a surface normal.
struct BASIS3D {
  VERTEX v[3];
};
