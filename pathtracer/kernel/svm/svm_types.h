#pragma once

// The contract between the shading kernel and the code that compiles and
// uploads shaders: the flag bits of a shading point, the bits of a shader
// word and the closure kinds. The shader compiler, the scene upload and
// every shading routine read these values; keep them in one place.

#include "kernel/kernel_intersect.h"

namespace zav {

// Bits of ShaderData::flags. Bits 0-9 are set by the kernel while a point is
// set up and shaded, bits 10-19 come from the shader's word in
// "__shader_flag", bits 20-26 from the object's word in "__object_flag".
enum PointFlag : uint {
	POINT_BACKFACING = 0x1,
	POINT_EMISSION = 0x2,
	POINT_BSDF = 0x4,
	POINT_BSDF_EVAL = 0x8,
	POINT_BSSRDF = 0x10,
	POINT_HOLDOUT = 0x20,
	POINT_ABSORPTION = 0x40,
	POINT_SCATTER = 0x80,
	POINT_AO = 0x100,
	POINT_TRANSPARENT = 0x200,

	POINT_USE_MIS = 0x400,
	POINT_TRANSPARENT_SHADOW = SD_HAS_TRANSPARENT_SHADOW,
	POINT_HAS_VOLUME = 0x1000,
	POINT_VOLUME_ONLY = 0x2000,
	POINT_HETEROGENEOUS_VOLUME = 0x4000,
	POINT_BSSRDF_BUMP = 0x8000,
	POINT_VOLUME_EQUIANGULAR = 0x10000,
	POINT_VOLUME_MIS = 0x20000,
	POINT_VOLUME_CUBIC = 0x40000,
	POINT_HAS_BUMP = 0x80000,

	POINT_OBJECT_HOLDOUT = 0x100000,
	POINT_OBJECT_MOTION = SD_OBJECT_MOTION,
	POINT_TRANSFORM_APPLIED = 0x400000,
	POINT_NEGATIVE_SCALE = 0x800000,
	POINT_OBJECT_VOLUME = SD_OBJECT_VOLUME_MESH,
	POINT_INTERSECTS_VOLUME = 0x2000000,
	POINT_VERTEX_MOTION = 0x4000000,

	/* Groups. */
	POINT_CLOSURE_FLAGS = 0x3fe,
	POINT_SHADER_FLAGS = 0xffc00,
	POINT_OBJECT_FLAGS = 0x7f00000,
};

// Bits of a shader word (a shading point's, a triangle's in "__tri_shader",
// a curve's and a light sample's). The low bits are the kernel shader index:
// pair number index of "__shader_flag" and entry index of "__svm_nodes".
enum ShaderWordBits : uint {
	SHADERWORD_INDEX_MASK = SHADER_FLAG_INDEX_MASK,
	SHADERWORD_SKIP_SCATTER = 0x800000,
	SHADERWORD_SKIP_TRANSMIT = 0x2000000,
	SHADERWORD_SKIP_GLOSSY = 0x4000000,
	SHADERWORD_SKIP_DIFFUSE = 0x8000000,
	SHADERWORD_SKIP_ANY = 0xf800000,
	SHADERWORD_MIS = 0x10000000,
	SHADERWORD_AREA_EMITTER = 0x20000000,
	SHADERWORD_SHADOW_CASTER = 0x40000000,
	SHADERWORD_SMOOTH = 0x80000000u,
};

// No primitive at the point (background, volume, a sample off any triangle).
enum { PRIM_EMPTY = PRIM_NONE };

// Closure kinds. The node-side numbers are the values of the shader nodes'
// enums, so compiled programs carry them unchanged; 19 and 29-32 are made
// by nodes but stored in a closure list under other kinds.
enum ClosureKind : int {
	KIND_DIFFUSE = 2,
	KIND_OREN_NAYAR = 3,
	KIND_DRAVO_DIFFUSE = 5,
	KIND_BURLEY_DIFFUSE = 6,
	KIND_TOON_DIFFUSE = 7,
	KIND_SHARP_REFLECT = 9,
	KIND_GGX_REFLECT = 10,
	KIND_BECKMANN_REFLECT = 11,
	KIND_ASHIKHMIN_SHIRLEY = 12,
	KIND_GGX_ANISO = 13,
	KIND_BECKMANN_ANISO = 14,
	KIND_ASHIKHMIN_SHIRLEY_ANISO = 15,
	KIND_VELVET = 16,
	KIND_PHONG = 17,
	KIND_TOON_GLOSSY = 18,
	KIND_DRAVO_ANISO = 19,
	KIND_DRAVO_SPECULAR = 20,
	KIND_BLINN = 21,
	KIND_BURLEY_SPECULAR = 22,
	KIND_HAIR_REFLECT = 23,
	KIND_TRANSLUCENT = 25,
	KIND_SHARP_REFRACT = 26,
	KIND_BECKMANN_REFRACT = 27,
	KIND_GGX_REFRACT = 28,
	KIND_BECKMANN_GLASS = 29,
	KIND_GGX_GLASS = 30,
	KIND_SHARP_GLASS = 31,
	KIND_BURLEY_TRANSPARENT = 32,
	KIND_HAIR_TRANSMIT = 33,
	KIND_SUBSURFACE_DIFFUSE = 34,
	KIND_TRANSPARENT = 35,
	KIND_SUBSURFACE_CUBIC = 36,
	KIND_SUBSURFACE_GAUSSIAN = 37,
	KIND_SUBSURFACE_BURLEY = 38,
	KIND_EMISSION = 39,
	KIND_BACKGROUND = 40,
	KIND_HOLDOUT = 41,
	KIND_AMBIENT_OCCLUSION = 42,
	KIND_VOLUME_ABSORPTION = 44,
	KIND_VOLUME_SCATTER = 45,
};

// Closure records a shading point can hold.
enum { MAX_POINT_CLOSURES = 64 };

/* Classification of closure kinds, the tests every shading routine uses. */

inline bool closure_is_diffuse(int k)
{
	return k >= 2 && k <= 7;
}
inline bool closure_is_glossy(int k)
{
	return k >= 8 && k <= 23;
}
inline bool closure_is_transmission(int k)
{
	return k >= 24 && k <= 33;
}
// The diffuse lobe that stands for a subsurface closure at its exit.
inline bool closure_is_bssrdf_bsdf(int k)
{
	return k == KIND_SUBSURFACE_DIFFUSE;
}
// Evaluated and sampled toward lights.
inline bool closure_is_bsdf(int k)
{
	return k <= KIND_TRANSPARENT;
}
inline bool closure_is_transparent(int k)
{
	return k == KIND_TRANSPARENT;
}
inline bool closure_is_bssrdf(int k)
{
	return k >= KIND_SUBSURFACE_CUBIC && k <= KIND_SUBSURFACE_BURLEY;
}
inline bool closure_has_normal(int k)
{
	return k <= KIND_SUBSURFACE_BURLEY;
}
inline bool closure_has_tangent(int k)
{
	return k >= KIND_GGX_ANISO && k <= KIND_ASHIKHMIN_SHIRLEY_ANISO;
}
inline bool closure_is_emission(int k)
{
	return k == KIND_EMISSION;
}
inline bool closure_is_background(int k)
{
	return k == KIND_BACKGROUND;
}
inline bool closure_is_holdout(int k)
{
	return k == KIND_HOLDOUT;
}
inline bool closure_is_ambient_occlusion(int k)
{
	return k == KIND_AMBIENT_OCCLUSION;
}
inline bool closure_is_volume(int k)
{
	return k >= 43 && k <= KIND_VOLUME_SCATTER;
}
inline bool closure_is_volume_scatter(int k)
{
	return k == 43 || k == KIND_VOLUME_SCATTER;
}
inline bool closure_is_volume_absorption(int k)
{
	return k == KIND_VOLUME_ABSORPTION;
}

}  // namespace zav
