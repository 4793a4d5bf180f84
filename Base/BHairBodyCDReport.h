#pragma once

#include "BArray.h"
#include "BVertex.h"

// One hit of a hair segment on a body mesh.
struct BHairBodyCollisionPair {
  long strand;   // strand number, given by the caller
  long segment;  // segment number, given by the caller
  long elem;     // element (polygon) of the body mesh whose triangle was hit
  int body;      // body object number, given by the caller
  int hair;      // hair number, given by the caller
  VERTEX hit;    // hit point
  float t;       // segment parameter of the hit: 0 at the first end, 1 at the second
};

// The hits of hair-segment tests against body meshes. The hair collision
// creates one per hair collision object, empties and reads it; the segment
// tests append to it.
class BHairBodyCDReport {
 public:
  enum HairReportType {
    kFirstHitOnly = 0,  // keep only the first hit of each segment
    kAllHits = 1        // keep every hit (any value but 0 does)
  };

  explicit BHairBodyCDReport(HairReportType type) : fType(type), fPairs(0, 1024) {}

  HairReportType fType;
  BArray<BHairBodyCollisionPair> fPairs;
};
