#pragma once

// Meshes crossed by a ray straight down from above (0.5, 0.5): a plate at a
// height, wound so that the ray meets its front (facing up) or its back,
// and a box of volume between two heights as far as such a ray sees it (it
// enters at the top, a front face, and leaves at the bottom, a back face).

#include "TraversalScene.h"

namespace zav {
namespace testing_kernel {

inline TestMesh plate_mesh(float z, uint shader, bool facing_up = true)
{
	TestMesh m;
	m.verts = {make_float3(-1, -1, z), make_float3(5, -1, z), make_float3(-1, 5, z)};
	m.tris = {facing_up ? TestTriangle{{0, 1, 2}} : TestTriangle{{0, 2, 1}}};
	m.shader = shader;
	return m;
}

inline TestMesh box_mesh(float lo, float hi, uint shader)
{
	TestMesh m;
	m.verts = {make_float3(-1, -1, hi), make_float3(5, -1, hi), make_float3(-1, 5, hi),
	           make_float3(-1, -1, lo), make_float3(5, -1, lo), make_float3(-1, 5, lo)};
	m.tris = {TestTriangle{{0, 1, 2}}, TestTriangle{{3, 5, 4}}};
	m.shader = shader;
	return m;
}

}  // namespace testing_kernel
}  // namespace zav
