#pragma once

#include "BThread.h"

class MEGeom;

// Computes one geometry's tangents on a joinable worker thread with a 1 MiB
// stack. Whoever starts it joins and deletes it before returning, so it never
// outlives the call that started it.
class METangentThread : public BThread {
 public:
  explicit METangentThread(MEGeom* geometry);

  // Runs MEGeom::ComputeTangents on the geometry when there is one; the
  // default DoRepeatedly then ends the thread.
  void DoBegin() override;

 private:
  MEGeom* mGeom;
};
