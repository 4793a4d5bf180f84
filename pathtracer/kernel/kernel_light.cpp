#include "kernel/kernel_light.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/kernel_instance.h"
#include "kernel/kernel_layout.h"
#include "kernel/kernel_math.h"
#include "kernel/kernel_triangle.h"
#include "kernel/svm/svm_types.h"
#include "util/util_transform.h"

namespace zav {

namespace {

const float PI_F = 3.1415927f;
const float TWO_PI = 6.2831855f;
const float INV_2PI = 0.15915494f;
const float INV_4PI = 0.07957747f;
const float TWO_PI_SQ = 19.73921f;

float4 light_slot(const KernelGlobals* kg, int record, int slot)
{
	return kg->light_data[(size_t)record * LIGHT_RECORD_SIZE + (size_t)slot];
}

float3 xyz(const float4& f)
{
	return make_float3(f.y, f.z, f.w);
}

float3 direction_to(const float3& d, float* distance)
{
	*distance = len(d);
	return d / *distance;
}

// Two unit vectors completing N to an orthonormal basis.
void axis_basis(const float3& N, float3* a, float3* b)
{
	float3 t;
	if (N.x != N.y || N.x != N.z) t = make_float3(N.z - N.y, N.x - N.z, N.y - N.x);
	else t = make_float3(N.z - N.y, N.x + N.z, -N.y - N.x);
	*a = normalize(t);
	*b = cross(N, *a);
}

float3 disk_offset(const float3& N, float r, float sample_u, float sample_v)
{
	float3 a, b;
	axis_basis(N, &a, &b);
	const float rho = sqrtf(sample_v), phi = TWO_PI * sample_u;
	return r * rho * (cosf(phi) * a + sinf(phi) * b);
}

// The last entry of a cumulative array whose start (lane y) is below u.
int cdf_row(const float2* cdf, int res, float u)
{
	int first = 0, count = res;
	while (count > 0) {
		const int half = count >> 1, mid = first + half;
		if (cdf[mid].y >= u) count = half;
		else {
			first = mid + 1;
			count -= half + 1;
		}
	}
	return first - 1 > 0 ? first - 1 : 0;
}

bool portal_in_front(const KernelGlobals* kg, int k, const float3& P)
{
	const int rec = kernel_data(kg).integrator.portal_offset + k;
	return dot(xyz(light_slot(kg, rec, 3)), P - xyz(light_slot(kg, rec, 0))) > 1e-4f;
}

// Map sampling: a direction and its density under the importance map.
float3 sample_background_map(const KernelGlobals* kg, float sample_u, float sample_v, float* pdf)
{
	const int res = kernel_data(kg).integrator.pdf_background_res;
	*pdf = 0.0f;
	if (res <= 0 || kg->light_background_marginal_cdf.width < (uint)res + 1 ||
	    kg->light_background_conditional_cdf.width < (uint)(res * (res + 1)))
		return make_float3(0, 0, 1);
	/* The way through the chosen cell. A sample of exactly 0 where the
	 * first rows (or columns) have no weight picks the first of them, whose
	 * span is empty: it starts there, at density 0, instead of dividing 0
	 * by 0 into a direction and density that are no numbers. */
	auto within = [](float s, float lo, float hi) { return hi > lo ? (s - lo) / (hi - lo) : 0.0f; };
	const float2* marginal = kg->light_background_marginal_cdf.data;
	const int i = cdf_row(marginal, res, sample_v);
	const float v = ((float)i + within(sample_v, marginal[i].y, marginal[i + 1].y)) / (float)res;
	const float2* cond = kg->light_background_conditional_cdf.data + (size_t)i * (size_t)(res + 1);
	const int j = cdf_row(cond, res, sample_u);
	const float u = ((float)j + within(sample_u, cond[j].y, cond[j + 1].y)) / (float)res;
	const float theta = PI_F * v;
	const float sin_theta = sinf(theta);
	const float denom = marginal[res].x * cond[res].x;
	*pdf = (sin_theta == 0.0f || denom == 0.0f) ? 0.0f : marginal[i].x * cond[j].x / (TWO_PI_SQ * sin_theta * denom);
	const float t2 = PI_F - theta, phi = PI_F - TWO_PI * u;
	return make_float3(sinf(t2) * cosf(phi), sinf(t2) * sinf(phi), cosf(t2));
}

float3 background_light_sample(const KernelGlobals* kg, float3 P, float sample_u, float sample_v, float* pdf)
{
	const IntegratorConstants& ic = kernel_data(kg).integrator;
	float pp = ic.portal_pdf;
	int in_front = 0;
	if (pp > 0.0f && ic.num_portals > 0) {
		for (int k = 0; k < ic.num_portals; k++) in_front += portal_in_front(kg, k, P) ? 1 : 0;
	}
	bool portals = false;
	if (pp > 0.0f && in_front > 0) {
		if (pp != 1.0f && sample_u >= pp) sample_u = (sample_u - pp) / (1.0f - pp);
		else portals = true;
	}
	else if (pp > 0.0f) {
		if (pp == 1.0f) {
			const float z = 1.0f - 2.0f * sample_u;
			const float rho = sqrtf(fmaxf(0.0f, 1.0f - z * z)), phi = TWO_PI * sample_v;
			*pdf = INV_4PI;
			return make_float3(rho * cosf(phi), rho * sinf(phi), z);
		}
		pp = 0.0f;
	}

	if (!portals) {
		const float3 D = sample_background_map(kg, sample_u, sample_v, pdf);
		if (pp > 0.0f) *pdf = (1.0f - pp) * *pdf + pp * background_portal_pdf(kg, P, D, -1, nullptr);
		return D;
	}

	if (pp < 1.0f) sample_u /= pp;
	const float n = (float)in_front;
	int k = float_to_int_sat(n * sample_v);
	sample_v = n * sample_v - (float)k;
	/* A number so close to 1 that it names portal n takes the last one. */
	if (k >= in_front) k = in_front - 1;
	int chosen = -1;
	for (int m = 0, seen = 0; m < ic.num_portals; m++) {
		if (!portal_in_front(kg, m, P)) continue;
		if (seen++ == k) {
			chosen = m;
			break;
		}
	}
	const int rec = ic.portal_offset + chosen;
	float3 q = xyz(light_slot(kg, rec, 0));
	const float pdf_m = area_light_sample(P, &q, xyz(light_slot(kg, rec, 1)), xyz(light_slot(kg, rec, 2)), sample_u,
	                                      sample_v, true);
	float p = pdf_m / n;
	const float3 D = normalize(q - P);
	if (in_front >= 2) p += background_portal_pdf(kg, P, D, chosen, nullptr);
	if (pp < 1.0f) p = pp * p + (1.0f - pp) * background_map_density(kg, D);
	*pdf = p;
	return D;
}

void triangle_light_sample(const KernelGlobals* kg, int prim, int object, uint flags, float sample_u, float sample_v,
                           float time, float3 P, LightSample* ls)
{
	const int4 vi = kernel_float4_as_int4(kg->tri_vindex[(size_t)prim]);
	const float3 V0 = float4_to_float3(kg->tri_verts[(size_t)vi.x]);
	const float3 V1 = float4_to_float3(kg->tri_verts[(size_t)vi.y]);
	const float3 V2 = float4_to_float3(kg->tri_verts[(size_t)vi.z]);
	const float t = sqrtf(sample_u);
	ls->position = (1.0f - t) * V0 + (t * sample_v) * V1 + (t - t * sample_v) * V2;
	ls->u = 1.0f - t;
	ls->v = t * sample_v;
	const int o = object >= 0 ? object : ~object;
	const uint oflags = kg->object_flag[(size_t)o];
	/* A mesh modelled tiny and instanced at a huge scale has edges whose
	 * cross product is too short for a plain normalisation. */
	ls->normal = normalize_any_size((oflags & POINT_NEGATIVE_SCALE) ? cross(V2 - V0, V1 - V0) : cross(V1 - V0, V2 - V0));
	ls->shader_word = (int)(kg->tri_shader[(size_t)prim] | SHADERWORD_MIS);
	ls->object_index = object;
	ls->prim_index = prim;
	ls->lamp_index = -1;
	ls->light_type = LIGHT_TYPE_TRIANGLE;
	ls->eval_scale = 1.0f;

	if (object >= 0) {
		Transform tfm, itfm;
		const size_t row = (size_t)object * OBJECT_SIZE;
		if (oflags & POINT_OBJECT_MOTION) {
			DecompMotionTransform motion;
			memcpy(&motion, &kg->objects[row], sizeof(motion));
			transform_motion_interpolate(&tfm, &motion, motion_time_or_centre(time));
			itfm = transform_fast_inverse(tfm);
		}
		else {
			tfm.x = kg->objects[row + 0];
			tfm.y = kg->objects[row + 1];
			tfm.z = kg->objects[row + 2];
			tfm.w = make_float4(0, 0, 0, 1);
			itfm = object_fetch_inverse_transform(kg, object);
		}
		ls->position = transform_point(&tfm, ls->position);
		/* Normals go through the inverse transpose, so that they stay
		 * perpendicular to the surface under non-uniform scale. */
		const float3 n = ls->normal;
		ls->normal = normalize_or_zero(make_float3(itfm.x.x * n.x + itfm.y.x * n.y + itfm.z.x * n.z,
		                                           itfm.x.y * n.x + itfm.y.y * n.y + itfm.z.y * n.z,
		                                           itfm.x.z * n.x + itfm.y.z * n.y + itfm.z.z * n.z));
	}

	ls->direction = direction_to(ls->position - P, &ls->distance);
	const float cos_l = -dot(ls->direction, ls->normal);
	ls->pdf = (cos_l != 0.0f) ? ls->distance * ls->distance * kernel_data(kg).integrator.pdf_triangles / fabsf(cos_l)
	                          : 0.0f;
	ls->shader_word |= (int)flags;
}

}  // namespace

// A spot's cone, as the scene describes it and the scanline engine draws it:
// full strength inside the inner cone, nothing outside the outer one, and
// between them the cube of the linear ramp in the cosine from the outer edge
// (c0) over the band w to the inner edge. A cone whose edge is no number
// (an angle that is not finite) lights nothing and a band that is no number
// is none: either would make the light no number, and with it the whole
// sample that picked this lamp, taking the other lights' share along.
float spot_falloff(const float3& S, float c0, float w, const float3& N)
{
	const float x = dot(S, N);
	if (!(x > c0)) return 0.0f;
	if (!(x - c0 < w)) return 1.0f;
	const float s = (x - c0) / w;
	return s * s * s;
}

void lamp_light_sample(const KernelGlobals* kg, int lamp, float sample_u, float sample_v, float3 P, LightSample* ls)
{
	const float4 s0 = light_slot(kg, lamp, 0), s1 = light_slot(kg, lamp, 1);
	const int type = __float_as_int(s0.x);
	const float inv_lamp = kernel_data(kg).integrator.inv_pdf_lights;
	ls->light_type = type;
	ls->shader_word = __float_as_int(s1.x);
	ls->object_index = ls->prim_index = -1;
	ls->lamp_index = lamp;
	ls->u = sample_u;
	ls->v = sample_v;

	if (type == LIGHT_TYPE_DISTANT) {
		const float3 L = xyz(s0);
		const float r = s1.y, A = s1.w;
		const float3 D = r > 0.0f ? normalize(L + disk_offset(L, r, sample_u, sample_v)) : L;
		ls->position = ls->normal = D;
		ls->direction = -D;
		ls->distance = FLT_MAX;
		const float k = dot(L, D);
		ls->pdf = A / (k * k * k);
		ls->eval_scale = ls->pdf * inv_lamp;
	}
	else if (type == LIGHT_TYPE_BACKGROUND) {
		float p;
		const float3 D = background_light_sample(kg, P, sample_u, sample_v, &p);
		ls->position = ls->normal = -D;
		ls->direction = D;
		ls->distance = FLT_MAX;
		ls->eval_scale = 1.0f;
		ls->pdf = p * kernel_data(kg).integrator.pdf_lights;
	}
	else if (type == LIGHT_TYPE_AREA) {
		const float4 s2 = light_slot(kg, lamp, 2), s3 = light_slot(kg, lamp, 3);
		const float3 C = xyz(s0), U = xyz(s1), V = xyz(s2), F = xyz(s3);
		ls->position = C;
		ls->pdf = area_light_sample(P, &ls->position, U, V, sample_u, sample_v, true);
		ls->direction = direction_to(ls->position - P, &ls->distance);
		ls->normal = F;
		ls->eval_scale = 0.25f * s2.x;
		/* Behind the lamp there is no light, nor anywhere when the lamp
		 * faces no finite direction (the test would never hold). */
		const float facing = dot(ls->direction, F);
		if (facing > 0.0f || !std::isfinite(facing)) ls->pdf = 0.0f;
		ls->u = dot(ls->position - C, U) / dot(U, U) + 0.5f;
		ls->v = dot(ls->position - C, V) / dot(V, V) + 0.5f;
		ls->eval_scale *= inv_lamp;
	}
	else {
		/* Point and spot. */
		const float3 C = xyz(s0);
		const float r = s1.y, A = s1.z;
		ls->position = r > 0.0f ? C + disk_offset(normalize(P - C), r, sample_u, sample_v) : C;
		ls->direction = direction_to(ls->position - P, &ls->distance);
		ls->normal = -ls->direction;
		ls->eval_scale = A * INV_4PI;
		ls->pdf = A;
		if (type == LIGHT_TYPE_POINT) {
			const float3 n = ls->normal;
			const float l = len(n);
			if (l > 0.0f) {
				ls->u = (n.x == 0.0f && n.y == 0.0f) ? 0.0f : 0.5f - atan2f(n.x, n.y) * INV_2PI;
				ls->v = 1.0f - acosf(clamp_f(n.z / l, -1.0f, 1.0f)) / PI_F;
			}
			else ls->u = ls->v = 0.0f;
		}
		else {
			const float4 s2 = light_slot(kg, lamp, 2);
			ls->eval_scale *= spot_falloff(xyz(s2), s1.w, s2.x, ls->normal);
		}
		const float k = dot(ls->normal, -ls->direction);
		ls->pdf = k > 0.0f ? A * ls->distance * ls->distance / k : 0.0f;
		ls->eval_scale *= inv_lamp;
	}
}

void light_sample(const KernelGlobals* kg, float light_pick_rand, float sample_u, float sample_v, float time, float3 P,
                  int depth, LightSample* ls)
{
	const int size = kernel_data(kg).integrator.num_distribution;
	int first = 0, count = size + 1;
	while (count > 0) {
		const int half = count >> 1, mid = first + half;
		if (kg->light_distribution[(size_t)mid].x > light_pick_rand) count = half;
		else {
			first = mid + 1;
			count -= half + 1;
		}
	}
	int index = first - 1;
	if (index > size - 1) index = size - 1;
	if (index < 0) index = 0;
	const float4 entry = kg->light_distribution[(size_t)index];
	const int prim = __float_as_int(entry.y);
	if (prim < 0) {
		const int lamp = ~prim;
		if (__float_as_int(light_slot(kg, lamp, 4).x) < depth) {
			ls->pdf = 0.0f;
			return;
		}
		lamp_light_sample(kg, lamp, sample_u, sample_v, P, ls);
		return;
	}
	triangle_light_sample(kg, prim, __float_as_int(entry.w), (uint)__float_as_int(entry.z), sample_u, sample_v, time, P,
	                      ls);
}

float area_light_sample(float3 P, float3* point, float3 eu, float3 ev, float sample_u, float sample_v, bool draw_point)
{
	/* The solid angle is the small difference of angle sums near 2 pi; in
	 * single precision it is lost (even negative) for a rectangle that is
	 * small against its distance, say 0.1 across seen from 1000 away, and the
	 * drawn points collapse onto one edge. The same construction is carried
	 * out in double precision. */
	struct D3 {
		double x, y, z;
	};
	auto d3 = [](const float3& v) { return D3{v.x, v.y, v.z}; };
	auto dot3 = [](const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
	auto unit = [&](const D3& a) {
		const double l = sqrt(dot3(a, a));
		return D3{a.x / l, a.y / l, a.z / l};
	};
	auto clamp_d = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
	const D3 U = d3(eu), V = d3(ev), C = d3(*point), Pd = d3(P);
	const double lu = sqrt(dot3(U, U)), lv = sqrt(dot3(V, V));
	const D3 ex = {U.x / lu, U.y / lu, U.z / lu}, ey = {V.x / lv, V.y / lv, V.z / lv};
	D3 ez = {ex.y * ey.z - ex.z * ey.y, ex.z * ey.x - ex.x * ey.z, ex.x * ey.y - ex.y * ey.x};
	const D3 d = {C.x - 0.5 * U.x - 0.5 * V.x - Pd.x, C.y - 0.5 * U.y - 0.5 * V.y - Pd.y,
	              C.z - 0.5 * U.z - 0.5 * V.z - Pd.z};
	const double x0 = dot3(d, ex), y0 = dot3(d, ey);
	double z0 = dot3(d, ez);
	if (z0 > 0.0) {
		ez = D3{-ez.x, -ez.y, -ez.z};
		z0 = -z0;
	}
	const double x1 = x0 + lu, y1 = y0 + lv;
	const D3 N0 = unit(D3{0, z0, -y0}), N1 = unit(D3{-z0, 0, x1});
	const D3 N2 = unit(D3{0, -z0, y1}), N3 = unit(D3{z0, 0, -x0});
	const double g0 = acos(clamp_d(-N0.z * N1.z, -1.0, 1.0)), g1 = acos(clamp_d(-N1.z * N2.z, -1.0, 1.0));
	const double g2 = acos(clamp_d(-N2.z * N3.z, -1.0, 1.0)), g3 = acos(clamp_d(-N3.z * N0.z, -1.0, 1.0));
	const double b0 = N0.z, b1 = N2.z, k = 2.0 * M_PI - g2 - g3;
	const double S = g0 + g1 - k;
	if (draw_point) {
		const double au = (double)sample_u * S + k;
		const double fu = (cos(au) * b0 - b1) / sin(au);
		const double sigma = fu > 0.0 ? 1.0 : -1.0;
		const double cu = clamp_d(sigma / sqrt(fu * fu + b0 * b0), -0.999, 0.999);
		const double xu = clamp_d(-cu * z0 / sqrt(1.0 - cu * cu), x0, x1);
		const double dd = sqrt(xu * xu + z0 * z0);
		const double h0 = y0 / sqrt(dd * dd + y0 * y0), h1 = y1 / sqrt(dd * dd + y1 * y1);
		const double hv = h0 + (double)sample_v * (h1 - h0);
		const double yv = (hv * hv < 0.999999) ? hv * dd / sqrt(1.0 - hv * hv) : y1;
		*point = make_float3((float)(Pd.x + xu * ex.x + yv * ey.x + z0 * ez.x),
		                     (float)(Pd.y + xu * ex.y + yv * ey.y + z0 * ez.y),
		                     (float)(Pd.z + xu * ex.z + yv * ey.z + z0 * ez.z));
	}
	return S != 0.0 ? (float)(1.0 / S) : 0.0f;
}

float background_portal_pdf(const KernelGlobals* kg, float3 P, float3 direction, int ignore_portal, bool* is_possible)
{
	const IntegratorConstants& ic = kernel_data(kg).integrator;
	float sum = 0.0f;
	int n = 0;
	for (int k = 0; k < ic.num_portals; k++) {
		if (k == ignore_portal) continue;
		const int rec = ic.portal_offset + k;
		float3 C = xyz(light_slot(kg, rec, 0));
		const float3 U = xyz(light_slot(kg, rec, 1)), V = xyz(light_slot(kg, rec, 2)), F = xyz(light_slot(kg, rec, 3));
		if (dot(F, P - C) <= 1e-4f) continue;
		if (is_possible) *is_possible = true;
		n++;
		const float t = (dot(F, C) - dot(F, P)) / dot(F, direction);
		if (!(t > 1e-4f)) continue;
		const float3 h = P + t * direction - C;
		if (fabsf(dot(h, U)) / dot(U, U) > 0.5f || fabsf(dot(h, V)) / dot(V, V) > 0.5f) continue;
		sum += area_light_sample(P, &C, U, V, 0.0f, 0.0f, false);
	}
	if (ignore_portal >= 0) n++;
	return n > 0 ? sum / (float)n : 0.0f;
}

float background_map_density(const KernelGlobals* kg, float3 D)
{
	const int res = kernel_data(kg).integrator.pdf_background_res;
	if (res <= 0 || kg->light_background_marginal_cdf.width < (uint)res + 1 ||
	    kg->light_background_conditional_cdf.width < (uint)(res * (res + 1)))
		return 0.0f;
	const float v = 1.0f - acosf(clamp_f(D.z / len(D), -1.0f, 1.0f)) / PI_F;
	const float u = 0.5f - atan2f(D.y, D.x) * INV_2PI;
	const float sin_theta = sinf(PI_F * v);
	/* At a pole sin(pi v) is 0, but the single-precision pi lies above pi
	 * and its sine is a tiny negative number: a pole has density 0. */
	if (!(sin_theta > 0.0f)) return 0.0f;
	auto cell = [res](float x) {
		const int i = float_to_int_sat(x * (float)res);
		return i < 0 ? 0 : (i > res - 1 ? res - 1 : i);
	};
	const int i = cell(v), j = cell(u);
	const float2* marginal = kg->light_background_marginal_cdf.data;
	const float2* cond = kg->light_background_conditional_cdf.data + (size_t)i * (size_t)(res + 1);
	const float denom = cond[res].x * marginal[res].x;
	if (denom == 0.0f) return 0.0f;
	return marginal[i].x * cond[j].x / (TWO_PI_SQ * sin_theta * denom);
}

}  // namespace zav
