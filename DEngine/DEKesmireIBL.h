#pragma once

// Image-based light coefficients, the contrast curve shared by the image
// functions, auto exposure and the background image's placement.

class CPB_PixelBucket;
class DELight;

// Renders an image-based light's image, adjusts its contrast and stores its
// nine spherical-harmonic coefficients per channel on the light, once with
// gamma handling off and once with it on. Only lights marked out of date
// are computed unless force is set. Every render setting changed on the way
// is given back before it returns.
void ComputeIBLCoefficients(DELight* light, bool force);

// The auto-exposure curve's value at x (not clamped).
float GetAutoExposureValue(float x);

// Applies the contrast curve of power p and gain g, in place, to a * b RGB
// float triples.
void ApplyContrastToFloatArray(float* rgb, float p, float g, int a, int b);

// A new zeroed-then-filled RGB float image (three floats a pixel) from a
// 32-bit bucket, each byte / 256, with the contrast curve applied; null for
// an empty bucket or no memory. Free it with TR_platform_free.
float* CreateFloatArrayFromBucket(CPB_PixelBucket* bucket, float p, float g);

// The placement of the image map that feeds the current scene's background;
// outputs are written only when the chain to that map is complete.
void GetBGImageScaleAndOffset(float* uScale, float* vScale, float* uOffset, float* vOffset, bool* autoFit);

// The contrast curve for one colour (HSV value v): 0.5 (2v)^p below 0.5,
// 0.5 + 0.5 (2 (v - 0.5))^(1/p) above, times g; hue and saturation kept.
void DEApplyContrastCurve(float* rgb, float p, float g);
