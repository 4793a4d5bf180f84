/*
 * Runs one geometry's tangent computation in the thread's begin step; null is skipped.
 */
#include "METangentThread.h"

#include "MEGeom.h"

METangentThread::METangentThread(MEGeom* geometry)
    : BThread(false, 0x100000, false), mGeom(geometry) {}

void METangentThread::DoBegin() {
  if (mGeom) mGeom->ComputeTangents();
}
