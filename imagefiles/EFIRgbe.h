#pragma once

// Radiance HDR (RGBE) files: a short text header, then pixels of three 8-bit
// mantissas sharing one 8-bit exponent, normally with the per-scan-line
// run-length encoding. Pixel data on the program's side is three floats per
// pixel (red, green, blue), rows from the top. Every routine works on an open
// stream, never closes it, and answers 0 on success or -1 on failure after
// printing the reason on the standard error stream.

#include <cstdio>

enum {
  RGBE_VALID_PROGRAMTYPE = 0x01,
  RGBE_VALID_GAMMA = 0x02,
  RGBE_VALID_EXPOSURE = 0x04
};

struct RGBE_HeaderInfo {
  int valid;              // which of the fields below were present
  char programtype[16];   // the word after "#?" on the first line
  float gamma;
  float exposure;
};

int RGBE_WriteHeader(FILE* file, int width, int height, RGBE_HeaderInfo* info);
int RGBE_ReadHeader(FILE* file, int* width, int* height, RGBE_HeaderInfo* info);
int RGBE_WritePixels(FILE* file, float* data, int count);
int RGBE_ReadPixels(FILE* file, float* data, int count);
int RGBE_WritePixels_RLE(FILE* file, float* data, int width, int lines);
int RGBE_ReadPixels_RLE(FILE* file, float* data, int width, int lines);

// One byte plane of n bytes as run and literal packets; false on a failed
// write.
bool RGBE_WriteBytes_RLE(FILE* file, unsigned char const* data, int n);

// One pixel's conversion, both ways.
void RGBE_FloatToRgbe(unsigned char rgbe[4], float red, float green, float blue);
void RGBE_RgbeToFloat(float* red, float* green, float* blue, unsigned char const rgbe[4]);
