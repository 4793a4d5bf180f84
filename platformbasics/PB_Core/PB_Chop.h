#pragma once

#include "CoverageBuffer.h"

// The named chop (blend) modes: a table of names whose index is the mode's
// id, the lookup from a name to its id and from an id and a destination
// depth to a procedure. Modes 4-9 (the logical ones) have no procedure.
struct PB_Chop {
  enum { kCount = 20, kNameLength = 12 };
  static const char ksChopNames[kCount][kNameLength];

  // Case-sensitive; null, "None" and unknown names give 0.
  static unsigned int PB_ChopNameToChopId(const char* name);
  // Depth 32 and 16 select their own procedures, any other depth the
  // fallback; null for ids without a procedure and above 19.
  static PB_ChopProc PB_ChopIDToProc(unsigned int id, unsigned int depth);
};

PB_ChopProc PB_ChopIDToProc(unsigned int id, unsigned int depth);

// The rasteriser's own procedures (s source, d destination). The 16-bit
// forms read fields through the current 16-bit layout and write them at the
// 5-5-5 positions.
unsigned int PB2d_ChopMultiply(unsigned int s, unsigned int d);
unsigned int PB2d_ChopMultiply16(unsigned int s, unsigned int d);
unsigned int PB2d_ChopGreyToAlpha(unsigned int s, unsigned int d);
unsigned int PB2d_ChopProcBlend(unsigned int s, unsigned int d);
unsigned int PB2d_ChopProcBlend16(unsigned int s, unsigned int d);
unsigned int PB2d_ChopDesat(unsigned int s, unsigned int d);
unsigned int PB2d_ChopDesat16(unsigned int s, unsigned int d);
