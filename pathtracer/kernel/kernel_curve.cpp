/*
 * Tests a ray against one curve segment, either as a straight cone between two keys or as a cubic
 * shaped by four. Both tests fetch keys blended for motion and report a hit by overwriting the
 * Intersection, whose t is the distance limit on entry. The cubic test moves the keys into a frame
 * along the ray, bounds the curve per axis and halves it into pieces, the smallest of which get a
 * flat or a round test. A non-zero difl widens thin curves with distance, and a random draw then
 * drops hits to make up for it.
 */
#include "kernel/kernel_curve.h"

#include <algorithm>
#include <cmath>

#include "kernel/kernel_triangle.h"

namespace zav {

namespace {

inline float3 xyz(const float4& a)
{
	return make_float3(a.x, a.y, a.z);
}

inline float4 blend4(const float4& a, const float4& b, float f)
{
	return a * (1.0f - f) + b * f;
}

// Key key of a curve at a motion step (the centre step is "__curve_keys").
inline float4 motion_key_at_step(const KernelGlobals* kg, int offset, int step, int steps, int numkeys, int key)
{
	if (step == steps) return kg->curve_keys[(size_t)key];
	return kg->attributes_float3[motion_step_index(offset, step, steps, numkeys, key)];
}

// Position of a point relative to the ray origin in a frame whose z axis is
// the ray direction.
struct RayFrame {
	// Orthonormal for a unit D. In this frame the ray is the z axis, so a point's z is its
	// distance t along the ray and x * x + y * y its squared distance from the ray. D = (0, 0, 1)
	// gives ex = (1, 0, 0) and ey = (0, 1, 0).
	float3 ex, ey, ez;

	explicit RayFrame(const float3& D)
	{
		ez = D;
		const float d = sqrtf(D.x * D.x + D.z * D.z);
		if (d > 0.0f) {
			ex = make_float3(D.z / d, 0.0f, -D.x / d);
			ey = make_float3(-D.y * D.x / d, d, -D.y * D.z / d);
		}
		else {
			/* A ray along y: the guarded x and z components square to
			 * zero, so take any frame around the ray. */
			ex = make_float3(1.0f, 0.0f, 0.0f);
			// The sign follows D.y so that ex cross ey stays equal to ez, as in the general case.
			ey = make_float3(0.0f, 0.0f, D.y < 0.0f ? 1.0f : -1.0f);
		}
	}

	float3 operator()(const float3& q) const { return make_float3(dot(q, ex), dot(q, ey), dot(q, ez)); }
};

// Power coefficients of c0 + c1 s + c2 s^2 + c3 s^3, evaluated by Horner's scheme.
struct Cubic {
	float3 c0, c1, c2, c3;

	float3 at(float s) const { return ((c3 * s + c2) * s + c1) * s + c0; }
	float3 derivative(float s) const { return (c3 * (3.0f * s) + c2 * 2.0f) * s + c1; }
};

inline float3 fmin3(const float3& a, const float3& b)
{
	return make_float3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

inline float3 fmax3(const float3& a, const float3& b)
{
	return make_float3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

// Keeps object as the caller passed it, -1 included. u is the position along the segment and v the
// slope of the radius, 0 for ribbons. Writing t shortens the limit for later tests on the same
// record.
inline void record_curve_hit(const KernelGlobals* kg, Intersection* isect, int prim, int object, float t, float u,
                             float v)
{
	isect->t = t;
	isect->u = u;
	isect->v = v;
	isect->prim = prim;
	isect->object = object;
	isect->type = (int)kg->prim_type[prim];
}

}  // namespace

// Range of p0 + p1 s + p2 s^2 + p3 s^3 over s in [0, 1]: the two end values, widened by extremes
// strictly inside. Those are kept in ext_t and ext_v, with ext_t = -1 for none. For p = (0, 1, -1,
// 0) both ends are 0 and the extreme at s = 0.5 is 0.25, giving the range 0 to 0.25.
CurveAxisBounds curve_axis_bounds(float p0, float p1, float p2, float p3)
{
	CurveAxisBounds b;
	b.upper = p0;
	b.lower = p0 + p1 + p2 + p3;
	b.ext_t[0] = -1.0f;
	b.ext_v[0] = p0;
	b.ext_t[1] = -1.0f;
	b.ext_v[1] = b.lower;
	if (b.lower >= b.upper) std::swap(b.lower, b.upper);

	float ta = -1.0f, tb = -1.0f;
	// A quarter of the discriminant of the derivative 3 p3 s^2 + 2 p2 s + p1. Below zero the
	// derivative has no real root, so the ends alone bound the curve.
	const float h = p2 * p2 - 3.0f * p3 * p1;
	if (p3 == 0.0f) {
		/* A quadratic has its one extreme where 2 p2 s + p1 = 0; the
		 * cubic's formula would divide by zero and lose it. */
		if (p2 != 0.0f) ta = -p1 / (2.0f * p2);
	}
	else if (h >= 0.0f) {
		/* (-p2 -+ sh) / (3 p3), the root nearer 0 taken as p1 / q: with a
		 * p3 of rounding size the difference of two nearly equal terms
		 * divided by it would lose the quadratic's extreme. */
		const float inv = (1.0f / 3.0f) / p3;
		const float sh = sqrtf(h);
		const float q = (p2 >= 0.0f) ? -(p2 + sh) : sh - p2;
		const float far = q * inv;
		// With p1 and p2 both 0 this is 0 / 0; the range test below drops a value that is not a
		// number, just as it drops the -1 marks.
		const float nearer = p1 / q;
		ta = (p2 >= 0.0f) ? far : nearer;
		tb = (p2 >= 0.0f) ? nearer : far;
	}
	const float ts[2] = {ta, tb};
	for (int i = 0; i < 2; i++) {
		const float t = ts[i];
		if (t > 0.0f && t < 1.0f) {
			const float v = ((p3 * t + p2) * t + p1) * t + p0;
			b.ext_t[i] = t;
			b.ext_v[i] = v;
			b.lower = std::min(b.lower, v);
			b.upper = std::max(b.upper, v);
		}
		else {
			b.ext_t[i] = -1.0f;
		}
	}
	return b;
}

void motion_curve_keys_at_time(const KernelGlobals* kg, int object, int k0, int k1, float time, float4* key0,
                               float4* key1)
{
	const ObjectMotionCounts c = object_motion_counts(kg, object);
	// An object without motion steps or without motion positions falls back to the static keys.
	// Otherwise position and radius (w) are blended together between two neighbouring steps.
	const int offset = (c.steps > 0) ? motion_position_offset(kg, object, 1) : -1;
	if (offset == -1) {
		*key0 = kg->curve_keys[(size_t)k0];
		*key1 = kg->curve_keys[(size_t)k1];
		return;
	}
	int step;
	float f;
	motion_step_blend(time, c.steps, &step, &f);
	*key0 = blend4(motion_key_at_step(kg, offset, step, c.steps, c.numkeys, k0),
	               motion_key_at_step(kg, offset, step + 1, c.steps, c.numkeys, k0), f);
	*key1 = blend4(motion_key_at_step(kg, offset, step, c.steps, c.numkeys, k1),
	               motion_key_at_step(kg, offset, step + 1, c.steps, c.numkeys, k1), f);
}

// Gives the segment's two keys in keys[1] and keys[2] and their outer neighbours in keys[0] and
// keys[3]. At the curve's ends the missing neighbour repeats the end key: with keys 10 to 13,
// segment 0 reads 10, 10, 11, 12 and segment 2 reads 11, 12, 13, 13.
void curve_segment_keys(const KernelGlobals* kg, int object, int prim, float time, float4 keys[4])
{
	const uint type = kg->prim_type[prim];
	const int segment = (int)(type >> PRIM_SEGMENT_SHIFT);
	const int4 curve = kernel_float4_as_int4(kg->curves[kg->prim_index[prim]]);
	const int first = curve.x;
	const int k0 = first + segment;
	const int k1 = k0 + 1;
	const int ka = std::max(k0 - 1, first);
	const int kb = std::min(k0 + 2, first + curve.y - 1);

	if (type & PRIM_MOTION_CURVE) {
		// An object of -1 means the primitive names its own owner, which is needed here to find
		// the motion data.
		const int owner = (object == -1) ? (int)kg->prim_object[prim] : object;
		motion_curve_keys_at_time(kg, owner, ka, kb, time, &keys[0], &keys[3]);
		motion_curve_keys_at_time(kg, owner, k0, k1, time, &keys[1], &keys[2]);
	}
	else {
		keys[0] = kg->curve_keys[(size_t)ka];
		keys[1] = kg->curve_keys[(size_t)k0];
		keys[2] = kg->curve_keys[(size_t)k1];
		keys[3] = kg->curve_keys[(size_t)kb];
	}
}

bool intersect_curve_segment(const KernelGlobals* kg, Intersection* isect, float3 P, float3 D, uint visibility,
                             int object, int prim, float time, uint* lcg_state, float difl, float extmax)
{
	const int flags = kernel_data(kg).curve.curveflags;
	float4 keys[4];
	curve_segment_keys(kg, object, prim, time, keys);
	const float t_max = isect->t;

	const float or1 = keys[1].w, or2 = keys[2].w;
	const float3 p1 = xyz(keys[1]), p2 = xyz(keys[2]);
	const float3 dif = P - p1;
	const float3 dif2 = P - p2;

	// Widens each end to at least its distance times difl, but by this rule to no more than
	// extmax. A key of radius 0.002 at distance 10 with difl 0.001 becomes 0.01 wide; the fade
	// below then keeps about one hit in five.
	float r1 = or1, r2 = or2;
	if (difl != 0.0f) {
		r1 = std::max(or1, std::min(len(dif) * difl, extmax));
		r2 = std::max(or2, std::min(len(dif2) * difl, extmax));
	}

	const float mr = std::max(r1, r2);
	const float3 p21 = p2 - p1;
	const float l = len(p21);
	/* A segment of zero length has no axis to test against. */
	if (!(l > 0.0f)) return false;
	const float invl = 1.0f / l;
	const float sp_r = mr + 0.5f * l;

	/* Bounding sphere. */
	const float3 m = (dif + dif2) * 0.5f;
	// The part of m across the ray, so its length is the ray's distance from the segment's
	// midpoint. The negated test also rejects when the value is not a number.
	const float3 m2 = m - dot(D, m) * D;
	const float b = dot(D, m2);
	if (!(b * b - dot(m2, m2) + sp_r * sp_r >= 0.0f)) return false;

	const float3 tg = p21 * invl;
	const float gd = (r2 - r1) * invl;
	const float dirz = dot(D, tg);
	const float difz = dot(dif, tg);
	// Leading coefficient of the quadratic for the ray meeting a cone whose radius is r1 + gd * z
	// at axial position z. It relies on D having unit length.
	const float a = 1.0f - dirz * dirz * (1.0f + gd * gd);

	// Midway between the quadratic's two roots, and zcentre is the axial position there. Without
	// the accurate or correction flags the hit is taken here instead of on the surface, which is
	// why the next two tests may reject early.
	const float tcentre = (dirz * (difz + gd * (difz * gd + r1)) - dot(dif, D)) / a;
	const float zcentre = difz + dirz * tcentre;

	if (!(flags & CURVE_ACCURATE) && tcentre > t_max) return false;
	if (!(flags & (CURVE_ACCURATE | CURVE_INTERSECT_CORRECTION)) && (zcentre < 0.0f || zcentre > l)) return false;

	/* Minimum separation of the two lines. */
	const float3 c = cross(tg, D);
	const float cc = dot(c, c);
	// Squared distance between the ray's line and the axis. Parallel lines have a zero cross
	// product, so their distance is measured from the origin's offset instead.
	float sep;
	if (cc != 0.0f) {
		const float cd = dot(c, dif);
		sep = cd * cd / cc;
	}
	else {
		const float3 e = cross(tg, dif);
		sep = dot(e, e);
	}
	if (sep > mr * mr) return false;

	// The quadratic is set up again from the point at tcentre. Its roots are then small
	// corrections, which lose less precision than roots measured from a distant ray origin.
	const float3 tdif = dif + tcentre * D;
	const float tdifz = dot(tdif, tg);
	const float tdifma = tdifz * gd + r1;
	const float tb = 2.0f * (dot(D, tdif) - dirz * (tdifz + gd * tdifma));
	const float tc = dot(tdif, tdif) - tdifz * tdifz - tdifma * tdifma;
	const float td = tb * tb - 4.0f * a * tc;
	if (!(td >= 0.0f)) return false;

	float rootd = 0.0f, correction = 0.0f;
	if (flags & CURVE_ACCURATE) {
		rootd = sqrtf(td);
		correction = (-tb - rootd) / (2.0f * a);
	}
	float t = tcentre + correction;
	if (t >= t_max) return false;

	// This root is found after the distance test above, which in this mode may have seen only
	// tcentre; the final range test checks the corrected t again.
	if (flags & CURVE_INTERSECT_CORRECTION) {
		rootd = sqrtf(td);
		correction = (-tb - rootd) / (2.0f * a);
		t = tcentre + correction;
	}
	float z = zcentre + dirz * correction;

	// When the near root is behind the origin or off the segment's ends, the far side of the cone
	// gets its chance.
	if ((flags & CURVE_BACKFACING) && (t < 0.0f || z < 0.0f || z > l)) {
		correction = (-tb + rootd) / (2.0f * a);
		t = tcentre + correction;
		z = zcentre + dirz * correction;
	}

	/* Stochastic fade of a widened segment. */
	const float adjradius = (or1 + z * invl * (or2 - or1)) / (r1 + z * gd);
	if (lcg_state && adjradius != 1.0f) {
		if (curve_random_step(lcg_state) > adjradius) return false;
	}

	if (!(t > 0.0f && t < t_max && z >= 0.0f && z <= l)) return false;

	// Rejects the hit when the origin lies within the segment's length and inside a cone about 1%
	// wider. Opposite signs of a2 and c2 mean that the widened cone's two roots lie on either side
	// of the origin.
	if (flags & CURVE_ENCLOSE_FILTER) {
		if (difz > -r1 * 1.01f && dot(dif2, tg) < r2 * 1.01f) {
			const float a2 = 1.0f - dirz * dirz * (1.0f + gd * gd * 1.0201f);
			const float c2 = dot(dif, dif) - difz * difz * (1.0f + gd * gd * 1.0201f) - r1 * r1 * 1.0201f -
			                 2.02f * r1 * difz * gd;
			if (a2 * c2 < 0.0f) return false;
		}
	}

	if (!(kg->prim_visibility[prim] & visibility)) return false;

	record_curve_hit(kg, isect, prim, object, t, z * invl, gd);
	return true;
}

namespace {

// What stays the same for all pieces of one segment. isect is shared, so a hit in one piece limits
// the ones tested after it. r_st and r_en are the key radii before widening.
struct PieceContext {
	const KernelGlobals* kg;
	Intersection* isect;
	const Cubic* curve;
	uint visibility;
	int object;
	int prim;
	uint* lcg_state;
	float difl, extmax;
	float r_st, r_en;
	float epsilon;
};

// Outcome of one piece: whether it recorded a hit and whether a stochastic
// rejection ends the whole segment.
struct PieceResult {
	bool hit;
	bool stop;
};

// Orients the curve's direction at an end of the piece along the chord.
inline float3 piece_end_direction(const Cubic& c, float s, const float3& tg)
{
	float3 dp = c.derivative(s);
	if (dot(dp, tg) < 0.0f) dp = -dp;
	return dp;
}

PieceResult ribbon_piece(const PieceContext& ctx, float s_st, float s_en, const float3& p_st, const float3& p_en,
                         float box_max_z)
{
	PieceResult res = {false, false};
	const float3 tg = p_en - p_st;
	float w = tg.x * tg.x + tg.y * tg.y;
	if (!(w > 0.0f)) return res;
	// Nearest point of the chord to the ray, seen along the ray. A chord from (-1, 1) to (3, 1)
	// gives w = 4 / 16 = 0.25; for s from 0.5 to 0.75 that is u = 0.5625. The hit then uses the
	// curve's own point at u, not the chord's.
	w = -(p_st.x * tg.x + p_st.y * tg.y) / w;
	w = std::min(std::max(w, 0.0f), 1.0f);

	const float u = s_st * (1.0f - w) + s_en * w;
	const float r_curr = ctx.r_st + (ctx.r_en - ctx.r_st) * u;
	const float3 p = ctx.curve->at(u);

	// The ray's point at depth p.z must lie between the planes across the curve at the piece's
	// ends. They use the curve's tangent, not the chord, so two pieces share the plane at their
	// joint.
	const float3 dp_st = piece_end_direction(*ctx.curve, s_st, tg);
	if (dot(dp_st, -p_st) + p.z * dp_st.z < 0.0f) return res;
	const float3 dp_en = piece_end_direction(*ctx.curve, s_en, tg);
	if (dot(dp_en, p_en) - p.z * dp_en.z < 0.0f) return res;

	float r_ext, coverage;
	if (ctx.difl != 0.0f) {
		// Coverage is the share of a window from -mw to mw around the ray that the ribbon fills.
		// With mw 0.04, radius 0.01 and distance 0.02 the ribbon spans 0.01 to 0.03, so coverage
		// is (0.75 - 0.25) * 0.5 = 0.25.
		const float mw = std::min(ctx.difl * fabsf(box_max_z), ctx.extmax);
		r_ext = mw + r_curr;
		const float dist = sqrtf(p.x * p.x + p.y * p.y);
		const float d0 = dist - r_curr;
		const float d1 = dist + r_curr;
		if (d0 >= 0.0f) coverage = (std::min(d1 / mw, 1.0f) - std::min(d0 / mw, 1.0f)) * 0.5f;
		else coverage = (std::min(d1 / mw, 1.0f) + std::min(-d0 / mw, 1.0f)) * 0.5f;
	}
	else {
		r_ext = r_curr;
		coverage = 1.0f;
	}

	/* Written to hold only for a width that is a number: a radius that is
	 * not one has no width to hit. */
	if (!(p.x * p.x + p.y * p.y < r_ext * r_ext) || p.z <= ctx.epsilon || ctx.isect->t < p.z) return res;
	const float t = p.z;

	if (ctx.difl != 0.0f && ctx.lcg_state && coverage != 1.0f) {
		if (curve_random_step(ctx.lcg_state) > coverage) {
			// Ends the whole segment, since a neighbouring piece would otherwise draw again and
			// raise the chance of a hit.
			res.stop = true;
			return res;
		}
	}

	if (ctx.kg->prim_visibility[ctx.prim] & ctx.visibility) {
		record_curve_hit(ctx.kg, ctx.isect, ctx.prim, ctx.object, t, u, 0.0f);
		res.hit = true;
	}
	return res;
}

// The cone test of intersect_curve_segment in the ray's frame, where the origin is 0 and the
// direction is z, so tg.z stands for dirz and -p_st for dif.
PieceResult thick_piece(const PieceContext& ctx, float s_st, float s_en, const float3& p_st, const float3& p_en,
                        float r1, float r2)
{
	PieceResult res = {false, false};
	float3 tg = p_en - p_st;
	const float l = len(tg);

	float or1 = r1, or2 = r2;
	if (ctx.difl != 0.0f) {
		or1 = std::max(r1, std::min(len(p_st) * ctx.difl, ctx.extmax));
		or2 = std::max(r2, std::min(len(p_en) * ctx.difl, ctx.extmax));
	}

	const float invl = 1.0f / l;
	tg = tg * invl;
	const float gd = (or2 - or1) * invl;
	const float difz = -dot(p_st, tg);
	const float cyla = 1.0f - tg.z * tg.z * (1.0f + gd * gd);
	const float invcyla = 1.0f / cyla;
	const float halfb = -p_st.z - tg.z * (difz + gd * (difz * gd + or1));
	const float tcentre = -halfb * invcyla;
	const float zcentre = difz + tg.z * tcentre;

	float3 tdif = -p_st;
	tdif.z += tcentre;
	const float tdifz = dot(tdif, tg);
	const float tb = 2.0f * (tdif.z - tg.z * (tdifz + gd * (tdifz * gd + or1)));
	const float tc = dot(tdif, tdif) - tdifz * tdifz * (1.0f + gd * gd) - or1 * or1 - 2.0f * or1 * tdifz * gd;
	const float td = tb * tb - 4.0f * cyla * tc;
	if (!(td >= 0.0f)) return res;

	const float rootd = sqrtf(td);
	float correction = (-tb - rootd) * 0.5f * invcyla;
	float t = tcentre + correction;

	const float3 dp_st = piece_end_direction(*ctx.curve, s_st, tg);
	const float3 dp_en = piece_end_direction(*ctx.curve, s_en, tg);
	const float t_max = ctx.isect->t;
	// A root counts when it lies between the planes across the curve at both ends and in front of
	// the origin, no farther than the current hit.
	auto end_fails = [&](float tt) {
		return dot(dp_st, -p_st) + tt * dp_st.z < 0.0f || dot(dp_en, p_en) - tt * dp_en.z < 0.0f ||
		       !(tt <= t_max) || !(tt > 0.0f);
	};

	if ((kernel_data(ctx.kg).curve.curveflags & CURVE_BACKFACING) && end_fails(t)) {
		correction = (-tb + rootd) * 0.5f * invcyla;
		t = tcentre + correction;
	}
	if (end_fails(t)) return res;

	float w = (zcentre + tg.z * correction) * invl;
	// The end planes may tilt against the chord, so an accepted hit can lie slightly past the
	// chord's ends; the clamp keeps u within the piece.
	w = std::min(std::max(w, 0.0f), 1.0f);
	const float u = s_st * (1.0f - w) + s_en * w;

	if (ctx.difl != 0.0f && ctx.lcg_state) {
		const float coverage = (r1 + (r2 - r1) * w) / (or1 + (or2 - or1) * w);
		if (coverage != 1.0f && curve_random_step(ctx.lcg_state) > coverage) {
			res.stop = true;
			return res;
		}
	}

	if (ctx.kg->prim_visibility[ctx.prim] & ctx.visibility) {
		record_curve_hit(ctx.kg, ctx.isect, ctx.prim, ctx.object, t, u, gd);
		res.hit = true;
	}
	return res;
}

}  // namespace

bool intersect_curve_interpolated(const KernelGlobals* kg, Intersection* isect, float3 P, float3 D,
                                  uint visibility, int object, int prim, float time, uint* lcg_state, float difl,
                                  float extmax)
{
	const int flags = kernel_data(kg).curve.curveflags;
	float4 keys[4];
	curve_segment_keys(kg, object, prim, time, keys);

	const float r_st = keys[1].w, r_en = keys[2].w;
	const RayFrame frame(D);
	const float3 p0 = frame(xyz(keys[0]) - P);
	const float3 p1 = frame(xyz(keys[1]) - P);
	const float3 p2 = frame(xyz(keys[2]) - P);
	const float3 p3 = frame(xyz(keys[3]) - P);

	// The cubic runs from p1 at s = 0 to p2 at s = 1, with slopes 0.71 * (p2 - p0) and 0.71 * (p3
	// - p1). The next segment starts with the slope this one ends with, so the joint is smooth;
	// changing one coefficient alone breaks this.
	Cubic curve;
	curve.c0 = p1;
	curve.c1 = (p2 - p0) * 0.71f;
	curve.c2 = p0 * 1.42f - p1 * 2.29f + p2 * 1.58f - p3 * 0.71f;
	curve.c3 = (p2 - p1) * -1.29f - p0 * 0.71f + p3 * 0.71f;

	float r_curr = std::max(r_st, r_en);
	// Least depth along the ray. Ribbons compare the hit itself with it, while the thick test
	// leaves it to the box tests here and in the loop.
	const float epsilon = ((flags & CURVE_BACKFACING) && !(flags & CURVE_RIBBONS)) ? 0.0f : 2.0f * r_curr;

	/* Whole segment against the ray's distance and radius. */
	CurveAxisBounds bounds[3];
	for (int a = 0; a < 3; a++) bounds[a] = curve_axis_bounds(curve.c0[a], curve.c1[a], curve.c2[a], curve.c3[a]);
	if (bounds[2].lower - r_curr > isect->t || bounds[2].upper + r_curr < epsilon) return false;
	{
		// The largest depth gives the largest widening, so this test cannot cut off a piece that
		// its own widening would let through.
		const float mw = std::min(difl * fabsf(bounds[2].upper), extmax);
		const float r_ext = mw + r_curr;
		for (int a = 0; a < 2; a++) {
			if (bounds[a].lower > r_ext || bounds[a].upper < -r_ext) return false;
		}
	}

	PieceContext ctx;
	ctx.kg = kg;
	ctx.isect = isect;
	ctx.curve = &curve;
	ctx.visibility = visibility;
	ctx.object = object;
	ctx.prim = prim;
	ctx.lcg_state = lcg_state;
	ctx.difl = difl;
	ctx.extmax = extmax;
	ctx.r_st = r_st;
	ctx.r_en = r_en;
	ctx.epsilon = epsilon;

	/* Walk the pieces from s = 0 to 1 as the leaves of a binary tree, with
	 * tree the position in units of the smallest piece and level the size
	 * of the current piece. */
	const int depth = std::min(std::max(kernel_data(kg).curve.subdivisions, 0), (int)CURVE_MAX_SUBDIVISIONS);
	// With depth 2, level starts at 4 for the whole segment. A box that passes is halved to 2,
	// then 1; after leaf 0 come leaf 1 and then tree = 2, whose lowest set bit makes level 2, the
	// second half. If that is culled, tree becomes 4 and the loop ends.
	int level = 1 << depth;
	int tree = 0;
	const float resol = 1.0f / (float)level;
	bool hit = false;

	while (!(tree >> depth)) {
		const float s_st = (float)tree * resol;
		const float s_en = s_st + (float)level * resol;
		const float3 p_st = curve.at(s_st);
		const float3 p_en = curve.at(s_en);

		float3 bmin = fmin3(p_st, p_en);
		float3 bmax = fmax3(p_st, p_en);
		for (int a = 0; a < 3; a++) {
			for (int e = 0; e < 2; e++) {
				// The ends and the extremes inside the piece give its bounds on this axis. An
				// unused extreme has et = -1 and never falls in the range, as s_st is at least 0.
				const float et = bounds[a].ext_t[e];
				if (et >= s_st && et <= s_en) {
					bmin[a] = std::min(bmin[a], bounds[a].ext_v[e]);
					bmax[a] = std::max(bmax[a], bounds[a].ext_v[e]);
				}
			}
		}

		const float r1 = r_st + (r_en - r_st) * s_st;
		const float r2 = r_st + (r_en - r_st) * s_en;
		r_curr = std::max(r1, r2);
		const float mw = std::min(difl * fabsf(bmax.z), extmax);
		const float r_ext = mw + r_curr;

		if (bmin.z - r_curr > isect->t || bmax.z + r_curr < epsilon || bmin.x > r_ext || bmax.x < -r_ext ||
		    bmin.y > r_ext || bmax.y < -r_ext) {
			tree += level;
			level = tree & -tree;
			continue;
		}

		if (level == 1) {
			const PieceResult res = (flags & CURVE_RIBBONS)
			                            ? ribbon_piece(ctx, s_st, s_en, p_st, p_en, bmax.z)
			                            : thick_piece(ctx, s_st, s_en, p_st, p_en, r1, r2);
			// A hit recorded by an earlier piece still stands.
			if (res.stop) return hit;
			hit |= res.hit;
			tree += 1;
			level = tree & -tree;
		}
		else {
			level >>= 1;
		}
	}
	return hit;
}

}  // namespace zav
