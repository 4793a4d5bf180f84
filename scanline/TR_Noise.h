#pragma once

// Reproducible noise of the scanline engine: classic and improved gradient
// noise, the fractal sums built on them and the jitter tables. Every table
// is drawn from the engine's generator seeded with 1, so two renders give
// the same patterns.

#include "TR_Pipeline.h"

// ---- Gradient noise ----
float TR_noise_noise1(float x);
float TR_noise_noise2(TR_point2f p);
float TR_noise_noise3(TR_point3f p);
// Improved noise at (p.x, 0.5, 0.5): the second component is not used.
float TR_noise_noise1_improved(TR_point2f p);
float TR_noise_noise2_improved(TR_point2f p);
float TR_noise_noise3_improved(TR_point3f p);

// ---- Fractal sums (each "_improved" twin sums improved noise) ----
// Octaves are clamped to 1 … 27; a fractional count adds that fraction of
// one more octave.
float TR_noise_fBm(TR_point3f p, float H, float lacunarity, float octaves);
float TR_noise_fBm_improved(TR_point3f p, float H, float lacunarity, float octaves);
float TR_noise_multiFractal(TR_point3f p, float H, float lacunarity, float octaves, float offset);
float TR_noise_multiFractal_improved(TR_point3f p, float H, float lacunarity, float octaves, float offset);
float TR_noise_filteredfBm(TR_point3f p, float width, float octaves, float lacunarity, float gain);
float TR_noise_filteredfBm_improved(TR_point3f p, float width, float octaves, float lacunarity, float gain);
// In [0.05, 0.95].
float TR_noise_turbulence(TR_point3f p, float frequency);
float TR_noise_turbulence_improved(TR_point3f p, float frequency);
// In [0.5, 0.95].
float TR_noise_filteredturbulence(TR_point3f p, float width, float octaves, float lacunarity, float gain);
float TR_noise_filteredturbulence_improved(TR_point3f p, float width, float octaves, float lacunarity, float gain);
float TR_noise_fractalsum(TR_point3f p, float frequency);
float TR_noise_fractalsum_improved(TR_point3f p, float frequency);
float TR_noise_filteredfractalsum(TR_point3f p, float width, float frequency);
float TR_noise_filteredfractalsum_improved(TR_point3f p, float width, float frequency);

// ---- Jitter tables (TR_noise_jitter1D and TR_noise_jitter2D: TR_Pipeline.h) ----
// The pair of the 64 × 64 × 64 table at (|a|, |b|, |c|) modulo 64.
void TR_noise_jitter3D(int a, int b, int c, float out[2]);
