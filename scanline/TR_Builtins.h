#pragma once

// The shading library's small functions on colours, points and scalars, and
// its geometric helpers: Fresnel fractions, reflection and refraction
// directions, latitude-longitude coordinates, a projective point transform
// and the normal of a bumped or displaced surface.

#include "TR_Pipeline.h"
#include "TR_Records.h"

class TR_World;

struct TR_hslColor {
  float h, s, l;  // h as a fraction of a turn
};
struct TR_hsvColor {
  float h, s, v;  // h as a fraction of a turn
};

// ---- Colours and scalars ----
TR_rgbColor mixColor(TR_rgbColor a, TR_rgbColor b, float t);
float mixfloat(float a, float b, float t);
TR_rgbColor promoteFloat_color(float f);
// True when every channel differs by at most 0.001.
bool compareColors(TR_rgbColor a, TR_rgbColor b);
void copyColor(TR_rgbColor* from, TR_rgbColor* to);
float dot_color(TR_rgbColor a, TR_rgbColor b);
float deltaE_rgb(TR_rgbColor c);
float absf(float x);
float step(float edge, float x);
float filterstep(float edge, float x, float width);
float linearstep(float min, float max, float x);
float smoothstep(float min, float max, float x);
// Cubic Bezier through four control values.
float cubic(float t, float p0, float p1, float p2, float p3);
// Trilinear interpolation of corner values, u varying fastest.
float trilerp(float u, float v, float w, float c0, float c1, float c2, float c3, float c4, float c5, float c6,
              float c7);
float comp(TR_rgbColor c, float i);
void setcomp(TR_rgbColor* c, float i, float value);
float xcomp(TR_point3f p);
float ycomp(TR_point3f p);
float zcomp(TR_point3f p);
void setxcomp(TR_point3f* p, float value);
void setycomp(TR_point3f* p, float value);
void setzcomp(TR_point3f* p, float value);
float area(TR_point3f p);
float atan_yoverxf(float y, float x);
float log_basef(float x, float base);

// Perlin's bias and gain, and a plain power.
float bias(float t, float b);
float gain(float t, float g);
float gammacorrect(float e, float x);
TR_rgbColor sRGB_decode(TR_rgbColor c);

TR_point3f rotatePoint(TR_point3f p, float ax, float ay, float az);

TR_hslColor rgb2hsl(TR_rgbColor c);
TR_rgbColor hsl2rgb(TR_hslColor c);
TR_hsvColor rgb2hsv(TR_rgbColor c);
TR_rgbColor hsv2rgb(TR_hsvColor c);

// Catmull-Rom splines through n knots; x in [0, 1] runs from knot 1 to
// knot n - 2. Fewer than four knots give the first knot (or black / zero).
float float_spline(float x, int n, float const* knots);
TR_rgbColor color_spline(float x, int n, TR_rgbColor const* knots);
TR_point3f point_spline(float x, int n, TR_point3f const* knots);

// ---- Directions and coordinates ----
// I points towards the surface; N has unit length. Kr + Kt = 1.
void fresnel(TR_point3f const& I, TR_point3f const& N, float eta, float* Kr, float* Kt, bool fast);
void fresnel_RT(TR_point3f I, TR_point3f N, float eta, float* Kr, float* Kt, TR_point3f* R, TR_point3f* T);
void reflection(TR_point3f I, TR_point3f N, double* s, double* t);
void spheremap(TR_point3f D, double* s, double* t);
TR_point3f NonUniformTransform(TR_point3f p, float const* M);
// Normal of the surface the root node produces around P, from P and two
// points one grid step away along u and v.
TR_point3f calculatenormal(TR_World* world, SMP_node* root, TR_Globals* globals, TR_point3f P);
float depth(TR_point3f p);
