#pragma once

#include <functional>

// Per-corner tangent frames of a triangle mesh by the standard tangent-space
// method: each corner's tangent comes from its triangle's texture
// derivatives, projected into the plane of the corner's normal; corners
// that share position, normal, texture coordinate and handedness are
// averaged with the corner angles as weights; the result is orthogonalised
// against the normal. The sign tells the handedness of the texture mapping
// (+1 when the bitangent is normal x tangent, else -1).
struct DETangentSpaceMesh {
  int numFaces = 0;
  // Corner c (0 to 2) of face f.
  std::function<void(int f, int c, float out[3])> position;
  std::function<void(int f, int c, float out[3])> normal;
  std::function<void(int f, int c, float out[2])> texCoord;
  std::function<void(int f, int c, const float tangent[3], float sign)> setTangent;
};

// Fills every corner through setTangent; false when the mesh has no faces.
bool DEGenerateTangentSpace(const DETangentSpaceMesh& mesh);
