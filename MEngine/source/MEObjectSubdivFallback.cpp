#include "MEObject.h"

// Stand-in for the level rebuild until the subdivision code is linked in:
// the rebuild proper, where present, replaces this weak definition. It
// reports the cases that need no subdivision and fails the others.
__attribute__((weak)) int MEObject::RebuildSubDiv() {
  if (!fGeom) return -2;
  if (fSubdivLevel == 0) return 0;
  return -1;
}
