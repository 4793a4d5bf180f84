#include "MESubdiv.h"

MESubdiv::MESubdiv(int scheme) : mNumVerts(0), mNumPolys(0), mLevel(-1), mScheme(scheme) {}

MESubdiv::~MESubdiv() { Clear(); }

void MESubdiv::Clear() {
  mLevel = -1;
  mNumVerts = 0;
}
