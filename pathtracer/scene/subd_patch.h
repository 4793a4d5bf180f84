#pragma once

// Parametric patches that the adaptive dicer evaluates: a bilinear quad, a
// linear triangle and a bicubic Bezier patch. A patch lives only while it is
// split and diced.

#include "util/util_boundbox.h"
#include "util/util_types.h"

namespace zav {

class Patch {
public:
	virtual ~Patch() {}

	// Position at (u, v); the tangents when both pointers are given; the
	// unit normal when N is given. A patch whose corner normals cancel out
	// gives the normal of its tangents, a fully degenerate one (1, 0, 0):
	// never a normal that is not a number.
	virtual void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) = 0;
	virtual bool is_triangle() { return false; }
	virtual BoundBox bound() = 0;
	virtual int ptex_face_id() { return -1; }
};

// Corners at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1).
class LinearQuadPatch : public Patch {
public:
	float3 corners[4];
	float3 corner_normals[4];

	~LinearQuadPatch() override {}
	void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) override;
	bool is_triangle() override { return false; }
	BoundBox bound() override;
};

// Corners at barycentric (u, v) = (1, 0), (0, 1), (0, 0).
class LinearTrianglePatch : public Patch {
public:
	float3 corners[3];
	float3 corner_normals[3];

	~LinearTrianglePatch() override {}
	void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) override;
	bool is_triangle() override { return true; }
	BoundBox bound() override;
};

// A 4 x 4 grid of control points, row by row: point (i, j) is element
// 4 j + i, i running along u and j along v. Both tangents are written when
// their pointers are given, each on its own.
class BicubicPatch : public Patch {
public:
	float3 control_points[16];

	~BicubicPatch() override {}
	void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) override;
	bool is_triangle() override { return false; }
	BoundBox bound() override;
};

}  // namespace zav
