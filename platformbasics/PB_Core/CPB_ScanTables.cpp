/*
 * Fills two lookup tables once per process under std::call_once; scandivptr makes the reciprocals
 * addressable by signed offsets from -1024 to 1023, so a caller needs no bias of its own.
 */
#include "CPB_ScanTables.h"

#include <cmath>
#include <mutex>

float scandivtable[2048];
float* scandivptr = nullptr;
int gsqrts[8192];
bool ginitsqrts = false;

void PB_InitScanDivTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 2048; ++i)
      scandivtable[i] = i == 1024 ? 0.0f : 1.0f / (static_cast<float>(i - 1024) * 0.03125f);
    scandivptr = scandivtable + 1024;
  });
}

void PB_InitSqrtTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 8192; ++i) gsqrts[i] = static_cast<int>(std::sqrt(static_cast<float>(i)) + 0.5f);
    ginitsqrts = true;
  });
}
