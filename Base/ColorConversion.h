#pragma once

// Colour conversions: red-green-blue floats in [0, 1] to and from hue
// (degrees in [0, 360), -1 when undefined), saturation and value in [0, 1],
// and to and from packed 0xRRGGBB integers (top byte 0).

extern "C" {

void rgbToHsv(float r, float g, float b, float* h, float* s, float* v);
// 0 on success. With s = 0 only an undefined hue (-1) is accepted: any other
// hue writes nothing and gives -1.
int hsvToRgb(float h, float s, float v, float* r, float* g, float* b);
// Writes nothing unless all three pointers are given.
void uint32ToRgb(unsigned packed, float* r, float* g, float* b);
// Each component times 255, truncated towards zero.
void rgbToUint32(float r, float g, float b, unsigned* packed);

}  // extern "C"
