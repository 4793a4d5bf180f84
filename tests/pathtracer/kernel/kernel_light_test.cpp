// Light sampling and direct emission: irradiance estimated through
// light_sample and direct_emission against the closed form (or a fine
// quadrature) for a point lamp, a spot, an area lamp, a mesh-light triangle
// and a uniform background; the worked values of the lamp types, the
// distribution search, portals and the shadow ray.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/kernel_emission.h"
#include "kernel/kernel_light.h"

namespace zav {
namespace {

using namespace testing_kernel;

const float PI_F = 3.1415927f;

// A scene of lights: lamp records and distribution entries written by hand,
// an emission program for every shader, and (optionally) emitting triangles.
struct LightScene {
	ShadingScene shading;
	std::vector<float4> light_data, distribution;
	std::vector<float2> marginal, conditional;
	Program program{4};
	KernelGlobals* kg = nullptr;
	float emission = 2.0f;

	// A lamp record of five slots; returns its index.
	int lamp(int type, float3 a, float4 s1, float4 s2 = {}, float4 s3 = {}, int max_bounce = 1024)
	{
		const int index = (int)(light_data.size() / LIGHT_RECORD_SIZE);
		light_data.push_back(make_float4(__int_as_float(type), a.x, a.y, a.z));
		light_data.push_back(s1);
		light_data.push_back(s2);
		light_data.push_back(s3);
		light_data.push_back(make_float4(__int_as_float(max_bounce), 0, 0, 0));
		return index;
	}

	KernelGlobals* pack(float pdf_triangles = 0, float pdf_lights = 1)
	{
		/* Shader 0 emits (surface lights), shader 1 is a background. */
		const int surface = program.here();
		program.weight(emission, emission, emission).node(SVM_CLOSURE_EMISSION, NONE).end();
		const int background = program.here();
		program.weight(emission, emission, emission).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		program.entry(0, surface, surface, surface);
		program.entry(1, background, background, background);
		if (shading.object_flag.empty()) shading.add_object(transform_identity());
		shading.set_shader_flags(1, 0);
		kg = shading.pack();
		program.bind(kg);
		auto bind = [&](const char* name, const auto& v) {
			if (!v.empty()) kernel_tex_copy(kg, name, (uint64_t)(uintptr_t)v.data(), v.size(), 0, 0);
		};
		bind("__light_data", light_data);
		bind("__light_distribution", distribution);
		bind("__light_background_marginal_cdf", marginal);
		bind("__light_background_conditional_cdf", conditional);
		IntegratorConstants& ic = kg->data.integrator;
		ic.num_distribution = (int)distribution.size() - 1;
		ic.pdf_triangles = pdf_triangles;
		ic.pdf_lights = pdf_lights;
		ic.inv_pdf_lights = pdf_lights > 0 ? 1.0f / pdf_lights : 0;
		kg->data.background.surface_shader = 1;
		return kg;
	}
};

// The lit point: a diffuse surface at P facing +z.
std::unique_ptr<ShaderData> lit_point(float3 P)
{
	auto sd = make_record();
	sd->position = P;
	sd->geometric_normal = sd->shading_normal = make_float3(0, 0, 1);
	sd->view_dir = make_float3(0, 0, 1);
	sd->prim_index = 0;
	sd->time = 0.5f;
	sd->position_dif.dx = sd->position_dif.dy = make_float3(0, 0, 0);
	sd->closures[0] = lobe(KIND_DIFFUSE);
	sd->closures[0].pick_weight = 1.0f;
	sd->closure_count = 1;
	sd->flags = 0;
	return sd;
}

PathState zero_state()
{
	PathState s;
	memset(&s, 0, sizeof(s));
	return s;
}

// Mean reflected radiance of the diffuse point over an n x n stratified
// grid of (u, v) samples, with the light picked by pick.
float estimate(LightScene& s, float3 P, float pick = 0.5f, int n = 96)
{
	auto sd = lit_point(P);
	auto ep = make_record();
	PathState state = zero_state();
	double sum = 0;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			LightSample ls;
			memset(&ls, 0, sizeof(ls));
			light_sample(s.kg, pick, ((float)i + 0.5f) / (float)n, ((float)j + 0.5f) / (float)n, 0.5f, P, 0, &ls);
			Ray ray;
			BsdfEval eval;
			bool lamp_hit;
			if (direct_emission(s.kg, sd.get(), ep.get(), &ls, &state, &ray, &eval, &lamp_hit))
				sum += eval.diffuse_part.x;
		}
	EXPECT_EQ(0, state.bounce);
	return (float)(sum / (n * n));
}

// Reflected radiance of a diffuse point at the origin facing +z from a
// Lambertian emitter of radiance Le over a surface: the integral of
// cos_s cos_l / r^2 by a fine midpoint rule, times Le / pi.
// mis_pdf_factor, when not 0, weighs each point by the power heuristic of
// the light's density (distance^2 mis_pdf_factor / cos_l) against the
// diffuse lobe's (cos_s / pi), as mesh lights are always weighed.
template<typename Point>
float quadrature(Point point_at, float3 emitter_normal, float area, float Le, int n = 400, float mis_pdf_factor = 0)
{
	double sum = 0;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			float3 q;
			if (!point_at(((float)i + 0.5f) / (float)n, ((float)j + 0.5f) / (float)n, &q)) continue;
			const float r2 = dot(q, q);
			const float3 w = q / sqrtf(r2);
			const float cs = fmaxf(w.z, 0.0f), cl = fmaxf(-dot(w, emitter_normal), 0.0f);
			float w_mis = 1.0f;
			if (mis_pdf_factor != 0.0f && cl > 0.0f) {
				const float pl = r2 * mis_pdf_factor / cl, pb = cs / PI_F;
				w_mis = pl * pl / (pl * pl + pb * pb);
			}
			sum += cs * cl / r2 * w_mis;
		}
	return (float)(sum * area / (n * n)) * Le / PI_F;
}

void lamp_entry(LightScene& s, int lamp)
{
	s.distribution = {make_float4(0, __int_as_float(~lamp), 1, 0), make_float4(1, 0, 0, 0)};
}

TEST(LightSampling, PointLampIrradiance)
{
	LightScene s;
	const float d = 3.0f;
	const float3 C = make_float3(1, 0, d);
	lamp_entry(s, s.lamp(LIGHT_TYPE_POINT, C, make_float4(__int_as_float(SHADERWORD_SHADOW_CASTER), 0, 1, 0)));
	s.pack();
	/* An isotropic emitter of intensity Le / (4 pi): E = I cos / r^2, times 1 / pi. */
	const float r2 = dot(C, C), cosv = d / sqrtf(r2);
	const float expected = s.emission / (4 * PI_F) * cosv / r2 / PI_F;
	EXPECT_NEAR(expected, estimate(s, make_float3(0, 0, 0)), expected * 1e-4f);

	/* Radius 0: pdf = distance^2, eval_scale = inv_lamp_pdf_factor / (4 pi). */
	s.kg->data.integrator.inv_pdf_lights = 2.0f;
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.3f, 0.7f, make_float3(0, 0, 0), &ls);
	EXPECT_FLOAT_EQ(r2, ls.pdf);
	EXPECT_FLOAT_EQ(2.0f / (4 * PI_F), ls.eval_scale);
	EXPECT_EQ(C.x, ls.position.x);
	EXPECT_EQ(-1, ls.prim_index);
	EXPECT_EQ(0, ls.lamp_index);

	/* A lamp of radius 0.5 seen from afar is close to the point lamp. */
	LightScene big;
	lamp_entry(big, big.lamp(LIGHT_TYPE_POINT, C, make_float4(0, 0.05f, 1.0f / (PI_F * 0.0025f), 0)));
	big.pack();
	EXPECT_NEAR(expected, estimate(big, make_float3(0, 0, 0)), expected * 1e-2f);
}

TEST(LightSampling, SpotCone)
{
	LightScene s;
	/* A spot at height 2 pointing down with a half angle of 30 degrees and a
	 * smoothing band of 0.05 in cosine. */
	const float c0 = cosf(PI_F / 6), w = 0.05f;
	lamp_entry(s, s.lamp(LIGHT_TYPE_SPOT, make_float3(0, 0, 2), make_float4(0, 0, 1, c0),
	                     make_float4(w, 0, 0, -1)));
	s.pack();
	const float on_axis = estimate(s, make_float3(0, 0, 0), 0.5f, 4);
	EXPECT_NEAR(s.emission / (4 * PI_F) / 4 / PI_F, on_axis, 1e-6f); /* falloff 1 on the axis */
	EXPECT_EQ(0.0f, estimate(s, make_float3(3, 0, 0), 0.5f, 4));   /* outside the cone */
	/* Inside the band: the cube of the ramp ((x - c0) / w), as the scanline
	 * engine shapes its spots. */
	LightSample ls;
	const float3 P = make_float3(tanf(acosf(c0 + 0.025f)) * 2, 0, 0);
	lamp_light_sample(s.kg, 0, 0.3f, 0.6f, P, &ls);
	const float t = 0.5f;
	EXPECT_NEAR(1.0f / (4 * PI_F) * t * t * t, ls.eval_scale, 1e-5f);
	EXPECT_EQ(0.3f, ls.u); /* a spot keeps the numbers */
	EXPECT_EQ(0.6f, ls.v);
	/* Off the axis but inside the inner cone: full strength, no cosine. */
	const float3 Q = make_float3(tanf(acosf(c0 + 2 * w)) * 2, 0, 0);
	lamp_light_sample(s.kg, 0, 0.3f, 0.6f, Q, &ls);
	EXPECT_NEAR(1.0f / (4 * PI_F), ls.eval_scale, 1e-5f);
}

// A spot whose cone edge or band is no number (an angle or smoothing that
// is not finite) gives a number: nothing for the edge, a hard cone for the
// band. No number there made the sample that picked it no number, which
// the film drops whole, the other lights' share with it.
TEST(LightSampling, SpotConeOfNoNumberGivesANumber)
{
	const float nan = std::nanf("");
	const float c0 = cosf(PI_F / 6);
	struct Case {
		const char* what;
		float edge, band;
		float3 at;
		float falloff;
	} cases[] = {
	    {"edge of no number, on the axis", nan, 0.05f, make_float3(0, 0, 0), 0.0f},
	    {"band of no number, on the axis", c0, nan, make_float3(0, 0, 0), 1.0f},
	    {"band of no number, near the edge", c0, nan, make_float3(tanf(acosf(c0 + 0.01f)) * 2, 0, 0), 1.0f},
	    {"band of no number, outside", c0, nan, make_float3(3, 0, 0), 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LightScene s;
		lamp_entry(s, s.lamp(LIGHT_TYPE_SPOT, make_float3(0, 0, 2), make_float4(0, 0, 1, c.edge),
		                     make_float4(c.band, 0, 0, -1)));
		s.pack();
		LightSample ls;
		lamp_light_sample(s.kg, 0, 0.3f, 0.6f, c.at, &ls);
		EXPECT_EQ(c.falloff / (4 * PI_F), ls.eval_scale);
	}
}

TEST(LightSampling, AreaLampIrradiance)
{
	LightScene s;
	const float3 C = make_float3(0.3f, 0.2f, 2.0f), U = make_float3(1, 0, 0), V = make_float3(0, 0.5f, 0);
	const float area = 0.5f;
	lamp_entry(s, s.lamp(LIGHT_TYPE_AREA, C, make_float4(0, U.x, U.y, U.z), make_float4(1 / area, V.x, V.y, V.z),
	                     make_float4(0, 0, 0, -1)));
	s.pack();
	/* eval_scale 0.25 / area: the radiance is emission / (4 area). */
	const float Le = s.emission * 0.25f / area;
	const float expected = quadrature(
	    [&](float a, float b, float3* q) {
		    *q = C + (a - 0.5f) * U + (b - 0.5f) * V;
		    return true;
	    },
	    make_float3(0, 0, -1), area, Le);
	EXPECT_NEAR(expected, estimate(s, make_float3(0, 0, 0)), expected * 2e-3f);
	/* Behind the lamp: pdf 0. */
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.5f, 0.5f, make_float3(0, 0, 5), &ls);
	EXPECT_EQ(0.0f, ls.pdf);
}

// An area lamp that faces no finite direction lights nothing, in front of it
// or behind, as a spot or a sun of no direction does. (Its back-face test
// compared with NaN and never held: the lamp lit both of its sides.)
TEST(LightSampling, AnAreaLampFacingNoNumberLightsNothing)
{
	const float3 C = make_float3(0.3f, 0.2f, 2.0f), U = make_float3(1, 0, 0), V = make_float3(0, 0.5f, 0);
	for (float bad : {NAN, INFINITY, -INFINITY}) {
		SCOPED_TRACE(bad);
		LightScene s;
		lamp_entry(s, s.lamp(LIGHT_TYPE_AREA, C, make_float4(0, U.x, U.y, U.z), make_float4(2, V.x, V.y, V.z),
		                     make_float4(0, 0, bad, -1)));
		s.pack();
		for (float3 P : {make_float3(0, 0, 0), make_float3(0, 0, 5)}) {
			LightSample ls;
			lamp_light_sample(s.kg, 0, 0.5f, 0.5f, P, &ls);
			EXPECT_EQ(0.0f, ls.pdf) << P.z;
		}
	}
}

TEST(LightSampling, MeshTriangleIrradiance)
{
	for (bool pretransformed : {false, true}) {
		SCOPED_TRACE(pretransformed);
		LightScene s;
		/* Object 0 lifts its triangle by 2 unless the mesh is pre-transformed. */
		const int o = s.shading.add_object(pretransformed ? transform_identity() : transform_translate(0, 0, 2));
		const float h = pretransformed ? 2.0f : 0.0f;
		const float3 A = make_float3(-1, -1, h), B = make_float3(1.5f, -0.5f, h), Cc = make_float3(0, 1, h);
		/* Wound to face down toward the lit point. */
		const int prim = s.shading.add_triangle(o, A, Cc, B, 0);
		const float area = 0.5f * len(cross(B - A, Cc - A));
		s.distribution = {make_float4(0, __int_as_float(prim), __int_as_float((int)SHADERWORD_SHADOW_CASTER),
		                              __int_as_float(pretransformed ? ~o : o)),
		                  make_float4(1, 0, 0, 0)};
		s.pack(1.0f / area, 0.0f);
		const float3 lift = make_float3(0, 0, 2 - h);
		const float expected = quadrature(
		    [&](float a, float b, float3* q) {
			    if (a + b > 1.0f) return false;
			    *q = A + lift + a * (B - A) + b * (Cc - A);
			    return true;
		    },
		    make_float3(0, 0, -1), 2 * area, s.emission, 400, 1.0f / area);
		EXPECT_NEAR(expected, estimate(s, make_float3(0, 0, 0)), expected * 3e-3f);
		LightSample ls;
		light_sample(s.kg, 0.5f, 0.3f, 0.3f, 0.5f, make_float3(0, 0, 0), 100, &ls); /* no bounce limit */
		EXPECT_GT(ls.pdf, 0.0f);
		EXPECT_EQ(LIGHT_TYPE_TRIANGLE, ls.light_type);
		EXPECT_NEAR(-1.0f, ls.normal.z, 1e-6f);
		EXPECT_TRUE((uint)ls.shader_word & SHADERWORD_MIS);
		EXPECT_TRUE((uint)ls.shader_word & SHADERWORD_SHADOW_CASTER);
	}
}

TEST(LightSampling, MeshNormalUsesTheInverseTranspose)
{
	/* Scaling x by 4 tilts a slanted triangle's true normal differently
	 * from the scaled normal. */
	LightScene s;
	const int o = s.shading.add_object(transform_scale(4, 1, 1));
	const int prim = s.shading.add_triangle(o, make_float3(0, 0, 0), make_float3(0, 1, 0), make_float3(1, 0, 1), 0);
	s.distribution = {make_float4(0, __int_as_float(prim), 0, __int_as_float(o)), make_float4(1, 0, 0, 0)};
	s.pack(1.0f, 0.0f);
	LightSample ls;
	light_sample(s.kg, 0.2f, 0.4f, 0.4f, 0.5f, make_float3(0, 0, 5), 0, &ls);
	const float3 e1 = make_float3(0, 1, 0), e2 = make_float3(4, 0, 1); /* world edges */
	EXPECT_NEAR(0.0f, dot(ls.normal, e1), 1e-6f);
	EXPECT_NEAR(0.0f, dot(ls.normal, e2), 1e-6f);
	EXPECT_NEAR(1.0f, len(ls.normal), 1e-6f);
}

// An emitting mesh modelled a ten-thousandth of a billionth of a unit wide
// and instanced at a scale of 1e13, still and moving: the light's normal is
// the unit normal of its plane and its density a number, as on a plain
// triangle (the edges' cross product once normalised to no number).
TEST(LightSampling, ATinyMeshScaledUpKeepsItsLightNormal)
{
	const float tiny = 1e-13f, k = 1.0f / tiny;
	for (bool moving : {false, true}) {
		SCOPED_TRACE(moving ? "moving" : "still");
		LightScene s;
		const Transform grow = transform_scale(k, k, k);
		int o;
		if (moving) {
			MotionTransform motion;
			motion.pre = transform_translate(0, -1, 0) * grow;
			motion.mid = grow;
			motion.post = transform_translate(0, 1, 0) * grow;
			DecompMotionTransform decomp;
			transform_motion_decompose(&decomp, &motion, &motion.mid);
			o = s.shading.add_moving_object(decomp);
		}
		else {
			o = s.shading.add_object(grow);
		}
		const int prim = s.shading.add_triangle(o, make_float3(0, 0, 0), make_float3(0, 1, 0) * tiny,
		                                        make_float3(1, 0, 1) * tiny, 0);
		s.distribution = {make_float4(0, __int_as_float(prim), 0, __int_as_float(o)), make_float4(1, 0, 0, 0)};
		s.pack(1.0f, 0.0f);
		LightSample ls;
		light_sample(s.kg, 0.2f, 0.4f, 0.4f, 0.5f, make_float3(0, 0, 5), 0, &ls);
		EXPECT_NEAR(ls.normal.x, 0.70710678f, 1e-5f);
		EXPECT_NEAR(ls.normal.y, 0.0f, 1e-5f);
		EXPECT_NEAR(ls.normal.z, -0.70710678f, 1e-5f);
		EXPECT_TRUE(std::isfinite(ls.pdf) && ls.pdf > 0.0f) << ls.pdf;
	}
}

TEST(LightSampling, UniformBackgroundIrradiance)
{
	LightScene s;
	lamp_entry(s, s.lamp(LIGHT_TYPE_BACKGROUND, make_float3(0, 0, 0), make_float4(0, 0, 0, 0)));
	s.pack();
	s.kg->data.integrator.portal_pdf = 1.0f; /* no portals: the whole sphere */
	/* A constant background of radiance W reflects W from a white diffuse
	 * surface. */
	EXPECT_NEAR(s.emission, estimate(s, make_float3(0, 0, 0), 0.5f, 128), s.emission * 2e-3f);
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.3f, 0.4f, make_float3(0, 0, 0), &ls);
	EXPECT_FLOAT_EQ(1.0f / (4 * PI_F), ls.pdf);
	EXPECT_EQ(FLT_MAX, ls.distance);
}

/* The sampling tables of a 4 x 4 background map of the weights w, as the
 * host builds them (running sums of each row normalised to end at 1, a row
 * of no weight left at 0), packed with res 4. */
void background_map(LightScene& s, const float (&w)[4][4])
{
	const int res = 4;
	float row_sum[4], total = 0;
	for (int i = 0; i < res; i++) {
		float c = 0;
		for (int j = 0; j < res; j++) {
			s.conditional.push_back(make_float2(w[i][j], c));
			c += w[i][j] / 4.0f;
		}
		row_sum[i] = c;
		for (int j = 0; j < res; j++)
			if (c > 0) s.conditional[(size_t)i * (res + 1) + j].y /= c;
		s.conditional.push_back(make_float2(c, 1.0f));
		total += c;
	}
	float cm = 0;
	for (int i = 0; i < res; i++) {
		s.marginal.push_back(make_float2(row_sum[i], cm / total));
		cm += row_sum[i];
	}
	s.marginal.push_back(make_float2(total / 4.0f, 1.0f));
	s.pack();
	s.kg->data.integrator.pdf_background_res = res;
}

TEST(LightSampling, BackgroundMapIsItsOwnDensity)
{
	/* A 4 x 4 map with uneven weights: the density of each sampled
	 * direction equals what background_map_density gives back for it. */
	LightScene s;
	lamp_entry(s, s.lamp(LIGHT_TYPE_BACKGROUND, make_float3(0, 0, 0), make_float4(0, 0, 0, 0)));
	const float w[4][4] = {{1, 2, 3, 4}, {2, 2, 2, 2}, {5, 1, 1, 1}, {1, 1, 1, 7}};
	background_map(s, w);
	/* (Numbers that land on a cell edge may round into either cell.) */
	for (float u : {0.13f, 0.47f, 0.83f})
		for (float v : {0.21f, 0.57f, 0.88f}) {
			LightSample ls;
			lamp_light_sample(s.kg, 0, u, v, make_float3(0, 0, 0), &ls);
			EXPECT_NEAR(background_map_density(s.kg, ls.direction), ls.pdf, ls.pdf * 1e-4f) << u << " " << v;
		}
	/* The poles (a ray straight up or down) have density 0, never a
	 * negative one. */
	for (float z : {1.0f, -1.0f}) EXPECT_EQ(0.0f, background_map_density(s.kg, make_float3(0, 0, z))) << z;
}

TEST(LightSampling, BackgroundMapSamplesAtTheEdgesAreNumbers)
{
	/* A 4 x 4 map whose first row, and the first column of the next, have
	 * no weight (a sky black below the horizon): samples of exactly 0 and 1
	 * give a direction and a density that are numbers, and a density that
	 * is not 0 is the map's own for that direction. */
	LightScene s;
	lamp_entry(s, s.lamp(LIGHT_TYPE_BACKGROUND, make_float3(0, 0, 0), make_float4(0, 0, 0, 0)));
	const float w[4][4] = {{0, 0, 0, 0}, {0, 2, 1, 1}, {1, 1, 1, 1}, {3, 1, 1, 1}};
	background_map(s, w);
	for (float u : {0.0f, 0.5f, 1.0f})
		for (float v : {0.0f, 0.3f, 1.0f}) {
			LightSample ls;
			lamp_light_sample(s.kg, 0, u, v, make_float3(0, 0, 0), &ls);
			EXPECT_TRUE(std::isfinite(ls.pdf)) << u << " " << v;
			EXPECT_TRUE(std::isfinite(ls.direction.x) && std::isfinite(ls.direction.y) && std::isfinite(ls.direction.z))
			    << u << " " << v;
			if (ls.pdf > 0.0f) {
				EXPECT_NEAR(background_map_density(s.kg, ls.direction), ls.pdf, ls.pdf * 1e-3f) << u << " " << v;
			}
		}
}

TEST(LightSampling, PickingAndBounceLimits)
{
	LightScene s;
	const int a = s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 1), make_float4(0, 0, 1, 0), {}, {}, 2);
	const int b = s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 2), make_float4(0, 0, 1, 0));
	s.distribution = {make_float4(0, __int_as_float(~a), 1, 0), make_float4(0.5f, __int_as_float(~b), 1, 0),
	                  make_float4(1, 0, 0, 0)};
	s.pack();
	struct {
		float pick;
		int depth;
		int lamp; /* -1: pdf 0 */
	} cases[] = {{0.0f, 0, a}, {0.4999f, 2, a}, {0.4999f, 3, -1}, {0.5f, 3, b}, {1.0f, 0, b}, {0.99f, 9, b}};
	for (const auto& c : cases) {
		LightSample ls;
		memset(&ls, 0, sizeof(ls));
		ls.lamp_index = -5;
		light_sample(s.kg, c.pick, 0.5f, 0.5f, 0.5f, make_float3(0, 0, 0), c.depth, &ls);
		if (c.lamp < 0) EXPECT_EQ(0.0f, ls.pdf) << c.pick;
		else EXPECT_EQ(c.lamp, ls.lamp_index) << c.pick << " " << c.depth;
	}
}

TEST(LightSampling, DistantLamp)
{
	LightScene s;
	const float3 L = normalize(make_float3(0.3f, 0, -1));
	lamp_entry(s, s.lamp(LIGHT_TYPE_DISTANT, L, make_float4(0, 0, 1, 3.0f)));
	s.pack();
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.2f, 0.9f, make_float3(0, 0, 0), &ls);
	EXPECT_EQ(-L.x, ls.direction.x);
	EXPECT_EQ(-L.z, ls.direction.z);
	EXPECT_FLOAT_EQ(3.0f, ls.pdf);
	EXPECT_EQ(FLT_MAX, ls.distance);
}

TEST(LightSampling, PortalsAndTheirDensity)
{
	LightScene s;
	lamp_entry(s, s.lamp(LIGHT_TYPE_BACKGROUND, make_float3(0, 0, 0), make_float4(0, 0, 0, 0)));
	/* One portal above the origin facing down, 2 x 2 at height 1. */
	const int portal = s.lamp(LIGHT_TYPE_AREA, make_float3(0, 0, 1), make_float4(4, 2, 0, 0),
	                          make_float4(0.25f, 0, 2, 0), make_float4(-1, 0, 0, -1), -1);
	s.pack();
	IntegratorConstants& ic = s.kg->data.integrator;
	ic.portal_pdf = 1.0f;
	ic.num_portals = 1;
	ic.portal_offset = portal;
	/* A direction through the portal has its solid-angle density; one that
	 * misses it has 0 but still reports the portal as possible. */
	bool possible = false;
	const float up = background_portal_pdf(s.kg, make_float3(0, 0, 0), make_float3(0, 0, 1), -1, &possible);
	EXPECT_TRUE(possible);
	float3 c = make_float3(0, 0, 1);
	EXPECT_FLOAT_EQ(area_light_sample(make_float3(0, 0, 0), &c, make_float3(2, 0, 0), make_float3(0, 2, 0), 0, 0, false),
	                up);
	possible = false;
	EXPECT_EQ(0.0f, background_portal_pdf(s.kg, make_float3(0, 0, 0), normalize(make_float3(5, 0, 1)), -1, &possible));
	EXPECT_TRUE(possible);
	/* Sampled through the portal: the direction passes it; a sample_v at 1
	 * still picks the one portal in front. */
	for (float v : {0.3f, 0.9999999f}) {
		LightSample ls;
		lamp_light_sample(s.kg, 0, 0.4f, v, make_float3(0, 0, 0), &ls);
		EXPECT_GT(ls.direction.z, 0.0f);
		EXPECT_NEAR(up > 0 ? background_portal_pdf(s.kg, make_float3(0, 0, 0), ls.direction, -1, nullptr) : 0, ls.pdf,
		            ls.pdf * 1e-4f);
	}
	/* Behind the portal with probability 1: the whole sphere. */
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.4f, 0.3f, make_float3(0, 0, 2), &ls);
	EXPECT_FLOAT_EQ(1.0f / (4 * PI_F), ls.pdf);
}

TEST(LightSampling, AreaSampleIsUniformInSolidAngle)
{
	/* A 1 x 1 square centred 2 above subtends 4 asin(1 / 17); points drawn
	 * land on the square. */
	const float3 P = make_float3(0, 0, 0);
	float3 c = make_float3(0, 0, 2);
	const float inv = area_light_sample(P, &c, make_float3(1, 0, 0), make_float3(0, 1, 0), 0, 0, false);
	EXPECT_NEAR(1.0 / (4.0 * asin(1.0 / 17.0)), inv, inv * 1e-4f);
	for (float u : {0.0f, 0.3f, 0.99f}) {
		float3 q = make_float3(0, 0, 2);
		area_light_sample(P, &q, make_float3(1, 0, 0), make_float3(0, 1, 0), u, 0.7f, true);
		EXPECT_NEAR(2.0f, q.z, 1e-5f);
		EXPECT_LE(fabsf(q.x), 0.5001f);
		EXPECT_LE(fabsf(q.y), 0.5001f);
	}
}

// A rectangle small against its distance (a lamp across a large set, a
// window seen from far off) subtends a solid angle that is the small
// difference of angle sums near 2 pi: it keeps its size, its sign and the
// spread of its drawn points.
TEST(LightSampling, AreaSampleHoldsForSmallFarRectangles)
{
	struct Case {
		float size, distance, off_x, off_y;
	};
	const Case cases[] = {
	    {1.0f, 100.0f, 0, 0},     {1.0f, 1000.0f, 0, 0},    {0.1f, 1000.0f, 5, 3},
	    {0.01f, 10.0f, 5, 3},     {0.01f, 100.0f, 0, 0},    {0.5f, 300.0f, -40, 25},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.size << " at " << c.distance << " off " << c.off_x << "," << c.off_y);
		const float3 P = make_float3(0, 0, 0), U = make_float3(c.size, 0, 0), V = make_float3(0, c.size, 0);
		const float3 centre = make_float3(c.off_x, c.off_y, c.distance);
		/* The solid angle by a midpoint rule over the rectangle. */
		const int n = 64;
		double omega = 0;
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) {
				const double x = c.off_x + c.size * ((i + 0.5) / n - 0.5), y = c.off_y + c.size * ((j + 0.5) / n - 0.5);
				const double z = c.distance, r2 = x * x + y * y + z * z;
				omega += z / (r2 * sqrt(r2)) * c.size * c.size / (n * n);
			}
		float3 q = centre;
		const float inv = area_light_sample(P, &q, U, V, 0, 0, false);
		EXPECT_NEAR(1.0, inv * omega, 1e-4);
		/* Drawn points lie on the rectangle and sweep across it with u (a far
		 * rectangle is nearly uniform in area). */
		for (float u : {0.0f, 0.25f, 0.5f, 0.75f, 0.999f}) {
			q = centre;
			EXPECT_NEAR(inv, area_light_sample(P, &q, U, V, u, 0.5f, true), inv * 1e-4f);
			EXPECT_NEAR(c.distance, q.z, c.distance * 1e-6f);
			EXPECT_NEAR(c.off_x + (u - 0.5f) * c.size, q.x, 0.02f * c.size) << u;
			EXPECT_NEAR(c.off_y, q.y, 0.02f * c.size) << u;
		}
	}

	/* The lamp lights a point as its size and distance say. */
	LightScene s;
	const float3 C = make_float3(0, 0, 200), U = make_float3(0.1f, 0, 0), V = make_float3(0, 0.1f, 0);
	const float area = 0.01f;
	lamp_entry(s, s.lamp(LIGHT_TYPE_AREA, C, make_float4(0, U.x, U.y, U.z), make_float4(1 / area, V.x, V.y, V.z),
	                     make_float4(0, 0, 0, -1)));
	s.pack();
	const float Le = s.emission * 0.25f / area;
	const float expected = quadrature(
	    [&](float a, float b, float3* q) {
		    *q = C + (a - 0.5f) * U + (b - 0.5f) * V;
		    return true;
	    },
	    make_float3(0, 0, -1), area, Le, 40);
	EXPECT_NEAR(expected, estimate(s, make_float3(0, 0, 0), 0.5f, 16), expected * 1e-3f);
}

/* Direct emission */

TEST(DirectEmission, ShadowRayAndFlags)
{
	LightScene s;
	const uint caster = SHADERWORD_SHADOW_CASTER;
	s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 2), make_float4(__uint_as_float(caster), 0, 1, 0));
	s.lamp(LIGHT_TYPE_DISTANT, make_float3(0, 0, -1), make_float4(__uint_as_float(caster), 0, 1, 1));
	s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 2), make_float4(0, 0, 1, 0));
	s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 2),
	       make_float4(__uint_as_float(caster | SHADERWORD_SKIP_DIFFUSE), 0, 1, 0));
	s.distribution = {make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0)};
	s.pack();
	auto sd = lit_point(make_float3(0.25f, 0, 0));
	auto ep = make_record();
	PathState state = zero_state();
	auto run = [&](int lamp, Ray* ray, BsdfEval* eval, bool* hit) {
		LightSample ls;
		lamp_light_sample(s.kg, lamp, 0.5f, 0.5f, sd->position, &ls);
		return direct_emission(s.kg, sd.get(), ep.get(), &ls, &state, ray, eval, hit);
	};
	Ray ray;
	BsdfEval eval;
	bool hit = false;
	/* Point lamp: 1e-5 off each end near the origin; f cos W / (4 pi) / d^2. */
	ASSERT_TRUE(run(0, &ray, &eval, &hit));
	EXPECT_TRUE(hit);
	EXPECT_NEAR(1e-5f, ray.P.z, 1e-9f);
	const float d = sqrtf(0.0625f + 4.0f);
	const float cosv = 2.0f / d;
	EXPECT_NEAR(cosv / PI_F * s.emission / (4 * PI_F) / (d * d), eval.diffuse_part.x, 1e-6f);
	EXPECT_NEAR(d - 2e-5f, ray.t, 1e-4f);
	/* A distant lamp: a ray without end along the sample's direction. */
	ASSERT_TRUE(run(1, &ray, &eval, &hit));
	EXPECT_EQ(FLT_MAX, ray.t);
	EXPECT_EQ(1.0f, ray.D.z);
	/* No shadow caster: length 0. */
	ASSERT_TRUE(run(2, &ray, &eval, &hit));
	EXPECT_EQ(0.0f, ray.t);
	/* Diffuse excluded without split parts: nothing left. */
	EXPECT_FALSE(run(3, &ray, &eval, &hit));
	/* With split parts the glossy exclusion keeps the diffuse part. */
	s.kg->data.film.use_light_pass = 1;
	s.light_data[3 * LIGHT_RECORD_SIZE + 1].x = __uint_as_float(caster | SHADERWORD_SKIP_GLOSSY);
	ASSERT_TRUE(run(3, &ray, &eval, &hit));
	EXPECT_GT(eval.diffuse_part.x, 0.0f);
	EXPECT_EQ(0.0f, eval.glossy_part.x);
	/* A pdf of 0 and an emission-only surface give nothing. */
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.5f, 0.5f, sd->position, &ls);
	ls.pdf = 0.0f;
	EXPECT_FALSE(direct_emission(s.kg, sd.get(), ep.get(), &ls, &state, &ray, &eval, &hit));
	sd->closures[0].closure_type = KIND_EMISSION;
	lamp_light_sample(s.kg, 0, 0.5f, 0.5f, sd->position, &ls);
	EXPECT_FALSE(direct_emission(s.kg, sd.get(), ep.get(), &ls, &state, &ray, &eval, &hit));
	EXPECT_EQ(0, state.bounce);
}

TEST(DirectEmission, VolumeScatterPhase)
{
	LightScene s;
	s.lamp(LIGHT_TYPE_POINT, make_float3(0, 0, 2), make_float4(0, 0, 1, 0));
	s.distribution = {make_float4(0, 0, 0, 0), make_float4(1, 0, 0, 0)};
	s.pack();
	auto sd = lit_point(make_float3(0, 0, 0));
	sd->prim_index = -1;
	sd->closures[0] = lobe(KIND_VOLUME_SCATTER);
	sd->closures[0].colour_weight = make_float3(5, 5, 5); /* not applied */
	sd->closures[0].pick_weight = 1;
	auto ep = make_record();
	PathState state = zero_state();
	LightSample ls;
	lamp_light_sample(s.kg, 0, 0.5f, 0.5f, sd->position, &ls);
	Ray ray;
	BsdfEval eval;
	bool hit;
	ASSERT_TRUE(direct_emission(s.kg, sd.get(), ep.get(), &ls, &state, &ray, &eval, &hit));
	EXPECT_NEAR(1.0f / (4 * PI_F) * s.emission / (4 * PI_F) / 4.0f, eval.diffuse_part.x, 1e-7f);
}

TEST(DirectEmission, OffsetRayOrigin)
{
	const float3 p = offset_ray_origin(make_float3(0.5f, 2.0f, -3.0f), make_float3(1, 1, 1));
	EXPECT_FLOAT_EQ(0.5f + 1e-5f, p.x);
	EXPECT_EQ(__float_as_int(2.0f) + 32, __float_as_int(p.y));
	/* -3 with a positive normal: the magnitude shrinks by 32 units. */
	EXPECT_EQ(__float_as_int(-3.0f) - 32, __float_as_int(p.z));
	EXPECT_GT(p.z, -3.0f);
}

}  // namespace
}  // namespace zav
