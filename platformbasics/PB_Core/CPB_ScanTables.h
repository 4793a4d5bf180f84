#pragma once

#include <cstdint>

// Reciprocal table of the scan converters: entry i is 32 / (i - 1024) in
// single precision (1 / (i - 1024) sub-scanline units of 1/32 pixel), entry
// 1024 is 0. scandivptr points at entry 1024 once the table is filled. The
// 2D exact-coverage scanner and the software 3D scanners share it.
extern float scandivtable[2048];
extern float* scandivptr;

// Rounded square roots: entry i is trunc(sqrt(i) + 0.5), the root in single
// precision. Read by radial colour ramps.
extern int gsqrts[8192];
extern bool ginitsqrts;

// Fill the tables on first call; later calls (from any thread) wait for the
// first and then return. The contents are never rewritten.
void PB_InitScanDivTable();
void PB_InitSqrtTable();
