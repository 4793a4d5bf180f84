#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ShadingFixture.h"
#include "kernel/closures/bsdf.h"

namespace zav {
namespace {

using namespace testing_kernel;

const float kPi = 3.14159265358979f;

std::unique_ptr<ShaderData> point(float3 view = make_float3(0, 0, 1))
{
	auto sd = make_record();
	sd->geometric_normal = make_float3(0, 0, 1);
	sd->shading_normal = make_float3(0, 0, 1);
	sd->view_dir = view;
	return sd;
}

float3 eval(const ShaderData& sd, const ShaderClosure& sc, float3 wi, float* pdf)
{
	*pdf = 0.0f;
	return bsdf_eval(nullptr, &sd, &sc, wi, pdf);
}

TEST(BsdfEval, LambertAtNormalAndBelow)
{
	auto sd = point();
	const ShaderClosure sc = lobe(KIND_DIFFUSE);
	float pdf;
	const float3 v = eval(*sd, sc, make_float3(0, 0, 1), &pdf);
	EXPECT_NEAR(v.x, 1.0f / kPi, 1e-6f);
	EXPECT_NEAR(v.z, 1.0f / kPi, 1e-6f);
	EXPECT_NEAR(pdf, 1.0f / kPi, 1e-6f);
	const float3 below = eval(*sd, sc, make_float3(0, 0.6f, -0.8f), &pdf);
	EXPECT_EQ(below, make_float3(0, 0, 0));
	EXPECT_EQ(pdf, 0.0f);
}

TEST(BsdfEval, WorkedValues)
{
	const float3 I = normalize(make_float3(0.3f, 0.1f, 1.0f));
	const float3 wi = normalize(make_float3(-0.4f, 0.2f, 1.0f));
	auto sd = point(I);
	float pdf, pdf2;

	// GGX with vanishing roughness has nothing to evaluate.
	EXPECT_EQ(eval(*sd, lobe(KIND_GGX_REFLECT, 0.0f, 0.0f), wi, &pdf), make_float3(0, 0, 0));
	EXPECT_EQ(pdf, 0.0f);

	// An anisotropic record with equal roughness takes the isotropic path.
	const float3 iso = eval(*sd, lobe(KIND_GGX_REFLECT, 0.3f, 0.3f), wi, &pdf);
	const float3 aniso = eval(*sd, lobe(KIND_GGX_ANISO, 0.3f, 0.3f), wi, &pdf2);
	EXPECT_EQ(iso, aniso);
	EXPECT_EQ(pdf, pdf2);
	EXPECT_GT(pdf, 0.0f);

	// Blinn: roll-off 1 is plain GGX, roll-off 0 is GGX times (1 - H.I)^3.
	const float3 blinn1 = eval(*sd, lobe(KIND_BLINN, 0.3f, 0.3f, 1.0f), wi, &pdf2);
	EXPECT_NEAR(blinn1.x, iso.x, 1e-6f);
	const float x = 1.0f - dot(normalize(I + wi), I);
	const float3 blinn0 = eval(*sd, lobe(KIND_BLINN, 0.3f, 0.3f, 0.0f), wi, &pdf2);
	EXPECT_NEAR(blinn0.x, iso.x * x * x * x, 1e-6f);

	// Burley specular evaluates isotropically with alpha = param0.
	const float3 bs = eval(*sd, lobe(KIND_BURLEY_SPECULAR, 0.3f, 2.0f, 1.5f, 1.5f, 1.5f), wi, &pdf2);
	const float F = fresnel_dielectric_cos(dot(normalize(I + wi), wi), 1.5f);
	EXPECT_NEAR(bs.y, iso.y * F * 2.0f, 1e-6f);
	EXPECT_NEAR(pdf2, pdf, 1e-6f);

	// Henyey-Greenstein nearly isotropic: exactly 1/(4 pi).
	eval(*sd, lobe(KIND_VOLUME_SCATTER, 0.0005f), wi, &pdf);
	EXPECT_EQ(pdf, 0.0795774683f);

	// Dravo specular evaluates with only the incoming cosine positive.
	auto grazing = point(normalize(make_float3(1, 0, -0.1f)));
	const float3 ds = eval(*grazing, lobe(KIND_DRAVO_SPECULAR, 10.0f, 1.0f, 1.5f, 1.5f, 1.5f),
	                       normalize(make_float3(-0.2f, 0, 1)), &pdf);
	EXPECT_GT(pdf, 0.0f);
	EXPECT_GT(ds.x, 0.0f);
}

// Strongly forward and backward phases have the density of the formula
// at their peak and just beside it, where the cosine is within a few float
// steps of the peak's.
TEST(BsdfEval, HenyeyGreensteinHasItsWorkedDensityAtAndBesideItsPeak)
{
	const float3 I = normalize(make_float3(0.3f, 0.1f, 1.0f));
	const float3 side = normalize(cross(I, make_float3(1, 0, 0)));
	auto sd = point(I);
	struct Case {
		float g;
		double angle; /* from the peak */
	} cases[] = {
	    {0.999f, 0.0}, {-0.999f, 0.0}, {0.999f, 0.0005}, {-0.999f, 0.0005}, {0.999f, 0.003},
	    {0.99f, 0.0}, {-0.9f, 0.02}, {0.5f, 1.0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "g " << c.g << ", " << c.angle << " from the peak");
		/* the peak lies along the ray for a forward phase, back along it for a backward one */
		const float3 peak = c.g > 0.0f ? -I : I;
		const float3 wi = (float)std::cos(c.angle) * peak + (float)std::sin(c.angle) * side;
		const double cos_theta = (c.g > 0.0f ? 1.0 : -1.0) * std::cos(c.angle);
		const double g = c.g;
		const double d = 1.0 + g * g - 2.0 * g * cos_theta;
		const double worked = (1.0 - g * g) / (d * std::sqrt(d)) / (4.0 * 3.14159265358979);
		float pdf;
		const float3 v = eval(*sd, lobe(KIND_VOLUME_SCATTER, c.g), wi, &pdf);
		EXPECT_NEAR(pdf, worked, 2e-3 * worked);
		EXPECT_EQ(v.x, pdf);
	}
}

TEST(BsdfEval, BurleyDiffuseRetroReflection)
{
	const float3 wi = make_float3(0, 0, 1);
	float pdf;
	// Roughness 1 seen and lit along the normal: f90 clamps to 1.
	auto sd = point(wi);
	const float3 v = eval(*sd, lobe(KIND_BURLEY_DIFFUSE, 1.0f, 1.5f, 1.5f, 1.5f), wi, &pdf);
	EXPECT_NEAR(v.x, (1.0f / kPi) * (1.0f - fresnel_dielectric_cos(1.0f, 1.5f)), 1e-6f);
	EXPECT_NEAR(pdf, 1.0f / kPi, 1e-6f);
	// Roughness 0, grazing view: f90 = 0.5 damps the value.
	auto graze = point(normalize(make_float3(1, 0, 0.01f)));
	const float3 r0 = eval(*graze, lobe(KIND_BURLEY_DIFFUSE, 0.0f, 1.0f, 1.0f, 1.0f), wi, &pdf);
	EXPECT_LT(r0.x, 0.55f / kPi);
	EXPECT_GT(r0.x, 0.45f / kPi);
}

TEST(BsdfEval, HairRejectsBackwardAzimuth)
{
	// Tangent along x; view and light on opposite azimuths (cphi < 0).
	ShaderClosure sc = lobe(KIND_HAIR_REFLECT, 0.3f, 0.3f, 0.0f);
	auto sd = point(normalize(make_float3(0.1f, 0, 1)));
	float pdf = 5.0f;
	const float3 wi = normalize(make_float3(0.1f, -0.1f, -1));
	sd->geometric_normal = make_float3(0, 0, -1); /* evaluate on the reflection side */
	const float3 v = bsdf_eval(nullptr, sd.get(), &sc, wi, &pdf);
	EXPECT_EQ(v, make_float3(0, 0, 0));
	EXPECT_EQ(pdf, 0.0f);
}

TEST(BsdfEval, SingularAndTransparentKindsGiveNothing)
{
	auto sd = point();
	for (int kind : {(int)KIND_SHARP_REFLECT, (int)KIND_SHARP_REFRACT, (int)KIND_TRANSPARENT, (int)KIND_EMISSION, 4, 44}) {
		SCOPED_TRACE(kind);
		float pdf;
		EXPECT_EQ(eval(*sd, lobe(kind, 1.5f), make_float3(0, 0, 1), &pdf), make_float3(0, 0, 0));
		EXPECT_EQ(eval(*sd, lobe(kind, 1.5f), make_float3(0, 0, -1), &pdf), make_float3(0, 0, 0));
		EXPECT_EQ(pdf, 0.0f);
	}
}

TEST(BsdfEval, AccumulatorSplitsByKind)
{
	const float3 v = make_float3(1, 2, 3);
	BsdfEval joint;
	bsdf_eval_init(&joint, 0, make_float3(0, 0, 0));
	bsdf_eval_accum(&joint, KIND_BURLEY_SPECULAR, v);
	bsdf_eval_accum(&joint, KIND_TRANSPARENT, v);
	EXPECT_EQ(joint.diffuse_part, make_float3(2, 4, 6));

	BsdfEval split;
	bsdf_eval_init(&split, 1, make_float3(0, 0, 0));
	bsdf_eval_accum(&split, KIND_BURLEY_SPECULAR, v);
	bsdf_eval_accum(&split, KIND_TRANSPARENT, v);
	bsdf_eval_accum(&split, KIND_SUBSURFACE_DIFFUSE, v);
	bsdf_eval_accum(&split, KIND_VOLUME_SCATTER, v);
	bsdf_eval_accum(&split, KIND_GGX_REFRACT, v);
	EXPECT_EQ(split.diffuse_part, make_float3(0, 0, 0));
	EXPECT_EQ(split.glossy_part, v);
	EXPECT_EQ(split.transparent_part, make_float3(0, 0, 0));
	EXPECT_EQ(split.subsurface_part, v);
	EXPECT_EQ(split.scatter_part, v);
	EXPECT_EQ(split.transmission_part, v);
	bsdf_eval_mul(&split, 2.0f);
	EXPECT_EQ(split.glossy_part, make_float3(2, 4, 6));
}

// The density of each lobe that loses no energy, integrated over the sphere
// by uniform directions from a fixed sequence. GGX seen along its normal
// loses the microfacets steeper than 45 degrees, whose mirror directions
// point below the surface: 1 - 1 / (1 + a^2) of its density.
TEST(BsdfEval, LosslessDensitiesIntegrateToOne)
{
	struct Case {
		const char* name;
		ShaderClosure sc;
		float3 view;
		float tolerance;
		double expected = 1.0;
	};
	const Case cases[] = {
	    {"lambert", lobe(KIND_DIFFUSE), make_float3(0, 0, 1), 0.02f},
	    {"oren nayar", lobe(KIND_OREN_NAYAR, 0.3f, 0.1f), normalize(make_float3(0.5f, 0, 1)), 0.02f},
	    {"translucent", lobe(KIND_TRANSLUCENT), make_float3(0, 0, 1), 0.02f},
	    {"phong", lobe(KIND_PHONG, 20.0f), make_float3(0, 0, 1), 0.03f},
	    {"ggx", lobe(KIND_GGX_REFLECT, 0.4f, 0.4f), make_float3(0, 0, 1), 0.02f, 1.0 / 1.16},
	    {"henyey greenstein", lobe(KIND_VOLUME_SCATTER, 0.5f), make_float3(0, 0, 1), 0.03f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(c.view);
		uint state = 12345u;
		auto rnd = [&]() {
			state = state * 1103515245u + 12345u;
			return (float)(state >> 8) * (1.0f / 16777216.0f);
		};
		const int n = 200000;
		double sum = 0.0;
		for (int i = 0; i < n; i++) {
			const float z = 1.0f - 2.0f * rnd();
			const float r = sqrtf(fmaxf(0.0f, 1.0f - z * z));
			const float phi = 2.0f * kPi * rnd();
			const float3 wi = make_float3(r * cosf(phi), r * sinf(phi), z);
			float pdf = 0.0f;
			bsdf_eval(nullptr, sd.get(), &c.sc, wi, &pdf);
			sum += pdf;
		}
		EXPECT_NEAR(sum * 4.0 * kPi / n, c.expected, c.tolerance);
	}
}

// Near-mirror lobes (a squared roughness just above the singular limit) seen
// head-on and obliquely: the value integrated over the directions around
// the mirror direction is the lobe's albedo, just below 1, however narrow
// the peak. A point lamp's highlight on such a surface is this integral.
TEST(BsdfEval, NearMirrorLobesReflectWhatTheyReceive)
{
	struct Case {
		const char* name;
		int kind;
		float alpha;
		float cos_view;
	};
	const Case cases[] = {
	    {"ggx 0.0004 head-on", KIND_GGX_REFLECT, 0.0004f, 1.0f},
	    {"ggx 0.0004 oblique", KIND_GGX_REFLECT, 0.0004f, 0.6f},
	    {"ggx 0.001 head-on", KIND_GGX_REFLECT, 0.001f, 1.0f},
	    {"beckmann 0.0004 head-on", KIND_BECKMANN_REFLECT, 0.0004f, 1.0f},
	    {"beckmann 0.001 oblique", KIND_BECKMANN_REFLECT, 0.001f, 0.6f},
	    {"blinn 0.0006 head-on", KIND_BLINN, 0.0006f, 1.0f},
	    {"ashikhmin shirley 0.0003 head-on", KIND_ASHIKHMIN_SHIRLEY, 0.0003f, 1.0f},
	    {"ashikhmin shirley 0.0002 oblique", KIND_ASHIKHMIN_SHIRLEY, 0.0002f, 0.6f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const float sv = sqrtf(1.0f - c.cos_view * c.cos_view);
		auto sd = point(make_float3(sv, 0, c.cos_view));
		ShaderClosure sc = lobe(c.kind, c.alpha, c.alpha, 1.0f);
		/* wi = normalize(R + x t1 + y t2) over a square of the tangent plane
		 * of the mirror direction R, whose solid angle element is
		 * dx dy / (1 + x^2 + y^2)^(3/2). */
		const double R[3] = {-sv, 0, c.cos_view}, t1[3] = {c.cos_view, 0, sv}, t2[3] = {0, 1, 0};
		const int n = 600;
		const double half = 100.0 * c.alpha, step = 2.0 * half / n;
		double sum = 0.0;
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) {
				const double x = -half + (i + 0.5) * step, y = -half + (j + 0.5) * step;
				double w[3];
				for (int k = 0; k < 3; k++) w[k] = R[k] + x * t1[k] + y * t2[k];
				const double l = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
				float pdf;
				const float3 v = eval(*sd, sc, make_float3((float)(w[0] / l), (float)(w[1] / l), (float)(w[2] / l)), &pdf);
				sum += v.x * step * step / (l * l * l);
			}
		EXPECT_NEAR(sum, 0.995, 0.015);
	}
}

}  // namespace
}  // namespace zav
