#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ShadingFixture.h"
#include "kernel/closures/bsdf.h"

namespace zav {
namespace {

using namespace testing_kernel;

const float kPi = 3.14159265358979f;

std::unique_ptr<ShaderData> point(float3 view)
{
	auto sd = make_record();
	sd->geometric_normal = make_float3(0, 0, 1);
	sd->shading_normal = make_float3(0, 0, 1);
	sd->view_dir = view;
	sd->view_dir_dif.dx = make_float3(0.01f, 0, 0);
	sd->view_dir_dif.dy = make_float3(0, 0.02f, 0);
	return sd;
}

// The visible-slope table of unit-roughness Beckmann facets: row r for the
// stretched view cosine r / 255, column c for the cumulative share c / 255.
std::vector<float> beckmann_table()
{
	std::vector<float> table(256 * 256);
	const int n = 512;
	std::vector<double> cdf(n + 1);
	for (int r = 0; r < 256; r++) {
		const double c = r / 255.0, s = sqrt(fmax(0.0, 1.0 - c * c));
		cdf[0] = 0.0;
		for (int i = 0; i < n; i++) {
			const double x = -6.0 + 12.0 * (i + 0.5) / n;
			cdf[i + 1] = cdf[i] + exp(-x * x) * fmax(0.0, c - x * s);
		}
		for (int col = 0; col < 256; col++) {
			const double target = cdf[n] * col / 255.0;
			int i = 0;
			while (i < n - 1 && cdf[i + 1] < target) i++;
			const double span = cdf[i + 1] - cdf[i];
			const double f = span > 0 ? (target - cdf[i]) / span : 0.0;
			table[(size_t)r * 256 + col] = (float)(-6.0 + 12.0 * (i + f) / n);
		}
	}
	return table;
}

struct SampleFixture : ::testing::Test {
	std::unique_ptr<KernelGlobals> kg = make_globals();
	std::vector<float> table = beckmann_table();
	void SetUp() override
	{
		bind_lookup_table(kg.get(), table);
		kg->data.tables.beckmann_offset = 0;
	}
	int sample(const ShaderData& sd, const ShaderClosure& sc, float u, float v, float3* eval, float3* wi,
	           differential3* dwi, float* pdf)
	{
		*pdf = 0.0f;
		*eval = make_float3(0, 0, 0);
		return bsdf_sample(kg.get(), &sd, &sc, u, v, eval, wi, dwi, pdf);
	}

	// A mean with its standard error.
	struct Estimate {
		double mean, err;
	};
	static Estimate estimate(double sum, double sum_sq, double n)
	{
		const double mean = sum / n;
		return {mean, sqrt(fmax(sum_sq / n - mean * mean, 0.0) / n)};
	}

	// What the sampler carries: weight(eval, wi, pdf) averaged over a
	// regular grid of its two random numbers (a draw it refuses counts 0).
	template <class Weight>
	Estimate sampled(const ShaderData& sd, const ShaderClosure& sc, int grid, Weight weight)
	{
		double s1 = 0.0, s2 = 0.0;
		for (int i = 0; i < grid; i++)
			for (int j = 0; j < grid; j++) {
				float3 eval, wi;
				differential3 dwi;
				float pdf;
				sample(sd, sc, (i + 0.5f) / grid, (j + 0.5f) / grid, &eval, &wi, &dwi, &pdf);
				const double w = pdf > 0.0f ? weight(eval, wi, pdf) : 0.0;
				s1 += w;
				s2 += w * w;
			}
		return estimate(s1, s2, (double)grid * grid);
	}

	// What the evaluator gives, integrated over the band of directions whose
	// z runs from z0 over dz, each times factor(wi): directions even over the
	// band, drawn from a fixed seed.
	template <class Factor>
	Estimate evaluated(ShaderData* sd, const ShaderClosure& sc, uint seed, float z0, float dz, Factor factor)
	{
		uint state = seed;
		auto rnd = [&]() {
			state = state * 1103515245u + 12345u;
			return (float)(state >> 8) * (1.0f / 16777216.0f);
		};
		const double solid_angle = 2.0 * kPi * fabs(dz);
		const int n = 400000;
		double e1 = 0.0, e2 = 0.0;
		for (int k = 0; k < n; k++) {
			const float z = z0 + dz * rnd(), r = sqrtf(fmaxf(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * rnd();
			float pdf = 0.0f;
			const float3 wi = make_float3(r * cosf(phi), r * sinf(phi), z);
			const double v = solid_angle * bsdf_eval(kg.get(), sd, &sc, wi, &pdf).x * factor(wi);
			e1 += v;
			e2 += v * v;
		}
		return estimate(e1, e2, n);
	}

	// The two estimates agree within four of their combined standard errors.
	static void expect_agree(const Estimate& evaluated, const Estimate& sampled)
	{
		EXPECT_NEAR(evaluated.mean, sampled.mean, 4.0 * sqrt(sampled.err * sampled.err + evaluated.err * evaluated.err))
		    << "sampled " << sampled.mean;
	}
};

TEST_F(SampleFixture, SampledValueAndDensityMatchEvaluation)
{
	struct Case {
		const char* name;
		ShaderClosure sc;
		float3 view;
		float tolerance; /* relative */
	};
	const float3 oblique = normalize(make_float3(0.4f, 0.2f, 1.0f));
	const Case cases[] = {
	    {"lambert", lobe(KIND_DIFFUSE), oblique, 1e-4f},
	    {"subsurface exit", lobe(KIND_SUBSURFACE_DIFFUSE), oblique, 1e-4f},
	    {"oren nayar", lobe(KIND_OREN_NAYAR, 0.25f, 0.1f), oblique, 1e-4f},
	    {"dravo diffuse", lobe(KIND_DRAVO_DIFFUSE), oblique, 1e-4f},
	    {"burley diffuse", lobe(KIND_BURLEY_DIFFUSE, 0.3f, 1.5f, 1.4f, 1.3f), oblique, 1e-4f},
	    {"toon diffuse", lobe(KIND_TOON_DIFFUSE, 0.5f, 0.2f), oblique, 1e-3f},
	    {"ggx", lobe(KIND_GGX_REFLECT, 0.3f, 0.3f), oblique, 1e-3f},
	    {"ggx anisotropic", lobe(KIND_GGX_ANISO, 0.2f, 0.5f), oblique, 1e-3f},
	    {"beckmann", lobe(KIND_BECKMANN_REFLECT, 0.3f, 0.3f), oblique, 0.02f},
	    {"beckmann anisotropic", lobe(KIND_BECKMANN_ANISO, 0.2f, 0.4f), oblique, 0.02f},
	    {"ashikhmin shirley", lobe(KIND_ASHIKHMIN_SHIRLEY, 0.3f, 0.3f), oblique, 1e-3f},
	    {"ashikhmin shirley anisotropic", lobe(KIND_ASHIKHMIN_SHIRLEY_ANISO, 0.2f, 0.5f), oblique, 1e-3f},
	    {"velvet", lobe(KIND_VELVET, 4.0f), oblique, 1e-4f},
	    {"phong", lobe(KIND_PHONG, 30.0f), oblique, 1e-3f},
	    {"toon glossy", lobe(KIND_TOON_GLOSSY, 0.3f, 0.2f), oblique, 1e-3f},
	    {"dravo specular", lobe(KIND_DRAVO_SPECULAR, 40.0f, 2.0f, 1.5f, 1.5f, 1.5f), oblique, 1e-3f},
	    {"blinn", lobe(KIND_BLINN, 0.3f, 0.3f, 0.5f), oblique, 1e-3f},
	    {"burley specular", lobe(KIND_BURLEY_SPECULAR, 0.3f, 2.0f, 1.5f, 1.4f, 1.3f), oblique, 1e-3f},
	    {"translucent", lobe(KIND_TRANSLUCENT), oblique, 1e-4f},
	    {"ggx refraction", lobe(KIND_GGX_REFRACT, 0.3f, 0.3f, 1.0f / 1.5f), oblique, 2e-3f},
	    {"beckmann refraction", lobe(KIND_BECKMANN_REFRACT, 0.3f, 0.3f, 1.0f / 1.5f), oblique, 0.02f},
	    {"henyey greenstein", lobe(KIND_VOLUME_SCATTER, 0.6f), oblique, 1e-3f},
	    {"henyey greenstein, most forward", lobe(KIND_VOLUME_SCATTER, 0.999f), oblique, 2e-3f},
	    {"henyey greenstein, most backward", lobe(KIND_VOLUME_SCATTER, -0.999f), oblique, 2e-3f},
	    {"hair reflection", lobe(KIND_HAIR_REFLECT, 0.3f, 0.4f, 0.05f), oblique, 0.02f},
	    {"hair transmission", lobe(KIND_HAIR_TRANSMIT, 0.3f, 0.4f, 0.05f), oblique, 0.02f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(c.view);
		int used = 0;
		for (int i = 0; i < 16; i++) {
			for (int j = 0; j < 16; j++) {
				const float u = (i + 0.37f) / 16.0f, v = (j + 0.61f) / 16.0f;
				float3 eval, wi;
				differential3 dwi;
				float pdf;
				const int label = sample(*sd, c.sc, u, v, &eval, &wi, &dwi, &pdf);
				ASSERT_NE(label, 0);
				if (pdf == 0.0f || pdf == BSDF_SINGULAR_PDF) continue;
				EXPECT_NEAR(len(wi), 1.0f, 1e-4f);
				float pdf_e = 0.0f;
				const float3 ev = bsdf_eval(kg.get(), sd.get(), &c.sc, wi, &pdf_e);
				const float tol = c.tolerance * fmaxf(pdf, 1e-3f);
				EXPECT_NEAR(pdf_e, pdf, tol) << u << " " << v;
				EXPECT_NEAR(ev.x, eval.x, c.tolerance * fmaxf(eval.x, 1e-3f)) << u << " " << v;
				EXPECT_NEAR(ev.z, eval.z, c.tolerance * fmaxf(eval.z, 1e-3f)) << u << " " << v;
				used++;
			}
		}
		EXPECT_GT(used, 64);
	}
}

// Near-sharp refraction (a squared roughness just above the singular
// limit) into and out of glass: the density the sampler reports for each
// direction is the one the evaluator gives it, as the light sampled through
// the glass is weighed against the bounces by the evaluator's density.
TEST_F(SampleFixture, NearSharpRefractionDensitiesAgree)
{
	struct Case {
		const char* name;
		ShaderClosure sc;
		float3 view;
	};
	const Case cases[] = {
	    {"ggx into glass head-on", lobe(KIND_GGX_REFRACT, 0.001f, 0.001f, 1.5f), make_float3(0, 0, 1)},
	    {"ggx into glass oblique", lobe(KIND_GGX_REFRACT, 0.001f, 0.001f, 1.5f), normalize(make_float3(0.5f, 0, 1))},
	    {"ggx out of glass", lobe(KIND_GGX_REFRACT, 0.0008f, 0.0008f, 1.0f / 1.5f), normalize(make_float3(0.1f, 0.2f, 1))},
	    {"beckmann into glass", lobe(KIND_BECKMANN_REFRACT, 0.001f, 0.001f, 1.5f), make_float3(0, 0, 1)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(c.view);
		int used = 0, off = 0;
		for (int i = 0; i < 16; i++)
			for (int j = 0; j < 16; j++) {
				float3 eval, wi;
				differential3 dwi;
				float pdf;
				sample(*sd, c.sc, (i + 0.37f) / 16.0f, (j + 0.61f) / 16.0f, &eval, &wi, &dwi, &pdf);
				if (pdf == 0.0f) continue;
				float pdf_e = 0.0f;
				bsdf_eval(kg.get(), sd.get(), &c.sc, wi, &pdf_e);
				used++;
				if (fabsf(pdf_e - pdf) > 0.01f * pdf) off++;
			}
		EXPECT_GT(used, 200);
		EXPECT_EQ(off, 0);
	}
}

// Rough refraction into and out of glass, head-on and at grazing views:
// the value the evaluator gives, integrated over the sphere, is the light
// the sampler carries through (its mean value over density, counting the
// samples that go below the surface, where the evaluator works). Neither
// may pass on more than arrives. The tolerances come from the standard
// errors of the two estimates.
TEST_F(SampleFixture, RoughRefractionEvaluatesWhatItSamples)
{
	struct Case {
		const char* name;
		int kind;
		float alpha, eta, cos_view;
	};
	const Case cases[] = {
	    {"ggx into glass head-on", KIND_GGX_REFRACT, 0.3f, 1.5f, 1.0f},
	    {"ggx into glass grazing", KIND_GGX_REFRACT, 0.3f, 1.5f, 0.05f},
	    {"ggx rougher into glass grazing", KIND_GGX_REFRACT, 0.6f, 1.5f, 0.1f},
	    {"ggx out of glass oblique", KIND_GGX_REFRACT, 0.6f, 1.0f / 1.5f, 0.5f},
	    {"beckmann into glass grazing", KIND_BECKMANN_REFRACT, 0.3f, 1.5f, 0.05f},
	    {"beckmann out of glass oblique", KIND_BECKMANN_REFRACT, 0.6f, 1.0f / 1.5f, 0.5f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(make_float3(sqrtf(1.0f - c.cos_view * c.cos_view), 0, c.cos_view));
		const ShaderClosure sc = lobe(c.kind, c.alpha, c.alpha, c.eta);
		const Estimate through = sampled(*sd, sc, 384, [](float3 eval, float3 wi, float pdf) {
			return wi.z < 0.0f ? eval.x / pdf : 0.0;
		});
		const Estimate value = evaluated(sd.get(), sc, 4711u, 0.0f, -1.0f, [](float3) { return 1.0; });
		EXPECT_LT(value.mean, 1.0 + 4.0 * value.err);
		expect_agree(value, through);
	}
}

// Toon lobes, sharp and smoothed: light from above (weighted by the cosine
// to the normal, so that where in the cone the directions fall matters) as
// the sampler carries it, its value over density averaged over its draws,
// and as the evaluator gives it, integrated over the hemisphere. The
// tolerances come from the standard errors of the two estimates.
TEST_F(SampleFixture, ToonSamplesCarryWhatTheirLobesReflect)
{
	struct Case {
		const char* name;
		int kind;
		float size, smooth;
	};
	const Case cases[] = {
	    {"toon diffuse sharp", KIND_TOON_DIFFUSE, 0.5f, 0.0f},
	    {"toon diffuse smoothed", KIND_TOON_DIFFUSE, 0.5f, 0.2f},
	    {"toon diffuse all smooth", KIND_TOON_DIFFUSE, 0.0f, 0.5f},
	    {"toon glossy sharp", KIND_TOON_GLOSSY, 0.3f, 0.0f},
	    {"toon glossy smoothed", KIND_TOON_GLOSSY, 0.2f, 0.2f},
	};
	const float3 N = make_float3(0, 0, 1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(normalize(make_float3(0.3f, 0.1f, 1.0f)));
		const ShaderClosure sc = lobe(c.kind, c.size, c.smooth);
		const Estimate carried = sampled(*sd, sc, 384, [&](float3 eval, float3 wi, float pdf) {
			return eval.x / pdf * dot(N, wi);
		});
		expect_agree(evaluated(sd.get(), sc, 977u, 0.0f, 1.0f, [](float3 wi) { return (double)wi.z; }), carried);
	}
}

TEST_F(SampleFixture, SingularAndEdgeCases)
{
	float3 eval, wi;
	differential3 dwi;
	float pdf;
	const float3 view = normalize(make_float3(0.6f, 0, 0.8f));
	auto sd = point(view);

	// GGX with roughness 0 is a mirror reported as singular, labelled glossy.
	int label = sample(*sd, lobe(KIND_GGX_REFLECT, 0, 0), 0.3f, 0.7f, &eval, &wi, &dwi, &pdf);
	EXPECT_EQ(label, 0xa);
	EXPECT_EQ(pdf, 1000000.0f);
	EXPECT_EQ(eval, make_float3(1000000.0f, 1000000.0f, 1000000.0f));
	EXPECT_NEAR(wi.x, -0.6f, 1e-5f);
	EXPECT_NEAR(wi.z, 0.8f, 1e-5f);

	// Refraction with an index of almost 1 is singular too.
	label = sample(*sd, lobe(KIND_GGX_REFRACT, 0.3f, 0.3f, 1.00005f), 0.3f, 0.7f, &eval, &wi, &dwi, &pdf);
	EXPECT_EQ(label, 0x9);
	EXPECT_EQ(pdf, 1000000.0f);

	// Viewed along the normal, sample_u = 0 gives the facet normal N.
	auto normal_view = point(make_float3(0, 0, 1));
	sample(*normal_view, lobe(KIND_GGX_REFLECT, 0.5f, 0.5f), 0.0f, 0.3f, &eval, &wi, &dwi, &pdf);
	EXPECT_NEAR(wi.z, 1.0f, 1e-6f);

	// Sharp refraction from inside beyond the critical angle: nothing.
	auto inside = point(normalize(make_float3(0.9f, 0, -0.3f)));
	wi = make_float3(7, 7, 7);
	label = sample(*inside, lobe(KIND_SHARP_REFRACT, 1.5f), 0.5f, 0.5f, &eval, &wi, &dwi, &pdf);
	EXPECT_EQ(label, 0x11);
	EXPECT_EQ(pdf, 0.0f);
	EXPECT_EQ(wi, make_float3(7, 7, 7));

	// Lambert differentials: the mirror differentials scaled by 125.
	sample(*sd, lobe(KIND_DIFFUSE), 0.2f, 0.4f, &eval, &wi, &dwi, &pdf);
	const float3 N = make_float3(0, 0, 1);
	const float3 m = 2.0f * dot(N, sd->view_dir_dif.dx) * N - sd->view_dir_dif.dx;
	EXPECT_NEAR(dwi.dx.x, 125.0f * m.x, 1e-4f);

	// Empty toon cones write nothing.
	EXPECT_EQ(sample(*sd, lobe(KIND_TOON_DIFFUSE, 0, 0), 0.5f, 0.5f, &eval, &wi, &dwi, &pdf), 0x6);
	EXPECT_EQ(pdf, 0.0f);
	EXPECT_EQ(sample(*sd, lobe(KIND_TOON_GLOSSY, 0, 0), 0.5f, 0.5f, &eval, &wi, &dwi, &pdf), 0xa);
	EXPECT_EQ(pdf, 0.0f);

	// Henyey-Greenstein: g = 0 is uniform; g = 0.999 at sample_u = 1 goes
	// straight on.
	EXPECT_EQ(sample(*sd, lobe(KIND_VOLUME_SCATTER, 0.0f), 0.3f, 0.3f, &eval, &wi, &dwi, &pdf), 0x40);
	EXPECT_EQ(pdf, 0.0795774683f);
	sample(*sd, lobe(KIND_VOLUME_SCATTER, 0.999f), 1.0f, 0.3f, &eval, &wi, &dwi, &pdf);
	EXPECT_NEAR(dot(wi, -view), 1.0f, 1e-4f);

	// Transparent goes straight through.
	EXPECT_EQ(sample(*sd, lobe(KIND_TRANSPARENT), 0.3f, 0.3f, &eval, &wi, &dwi, &pdf), 0x21);
	EXPECT_EQ(wi, -view);
	EXPECT_EQ(pdf, 1.0f);

	// Unknown kinds: no label.
	EXPECT_EQ(sample(*sd, lobe(KIND_EMISSION), 0.3f, 0.3f, &eval, &wi, &dwi, &pdf), 0);
}

TEST_F(SampleFixture, HairLabelsAndAnisotropicQuarters)
{
	float3 eval, wi;
	differential3 dwi;
	float pdf;
	auto sd = point(normalize(make_float3(0.2f, 0.3f, 1.0f)));
	// Transmission is labelled a reflection when it leaves on the viewer's
	// side of the fibre, a transmission otherwise (its azimuths lie around
	// the far side, so that is the common case).
	ShaderClosure hair = lobe(KIND_HAIR_TRANSMIT, 0.3f, 0.4f, 0.0f);
	bool seen_transmit = false;
	for (int i = 0; i < 32; i++) {
		const int label = sample(*sd, hair, 0.5f, (i + 0.5f) / 32.0f, &eval, &wi, &dwi, &pdf);
		const float3 I = sd->view_dir, T = hair.tangent;
		const float3 locy = normalize(I - T * dot(T, I));
		EXPECT_EQ(label, dot(locy, wi) >= 0.0f ? 0xa : 0x9);
		seen_transmit |= label == 0x9;
	}
	EXPECT_TRUE(seen_transmit);

	// Anisotropic Ashikhmin-Shirley: sample_u = 0.3 lies in the second
	// quarter, so the half vector's azimuth is pi - atan(k tan(0.4 pi)).
	ShaderClosure as = lobe(KIND_ASHIKHMIN_SHIRLEY_ANISO, 0.2f, 0.5f);
	auto straight = point(make_float3(0, 0, 1));
	sample(*straight, as, 0.3f, 0.5f, &eval, &wi, &dwi, &pdf);
	const float nx = 2.0f / 0.04f - 2.0f, ny = 2.0f / 0.25f - 2.0f;
	const float a = atanf(sqrtf((nx + 1.0f) / (ny + 1.0f)) * tanf(kPi - 0.6f * kPi));
	const float3 h = normalize(wi + straight->view_dir);
	// Frame: Y = N x T = +y, X = Y x N = +x.
	EXPECT_NEAR(atan2f(h.y, h.x), kPi - a, 1e-4f);
}

// Hair lobes on a ribbon (whose geometric normal faces the viewer across
// the fibre), rough and smooth around the fibre: every direction the sampler
// keeps is one the evaluator gives the same density, and the light the
// sampler carries is the evaluated integral (tolerance from the standard
// errors of the two estimates).
TEST_F(SampleFixture, HairSamplesStayWhereTheEvaluatorReaches)
{
	struct Case {
		const char* name;
		int kind;
		float r1, r2;
	};
	const Case cases[] = {
	    {"reflection narrow", KIND_HAIR_REFLECT, 0.2f, 0.3f},
	    {"reflection wide", KIND_HAIR_REFLECT, 0.3f, 0.7f},
	    {"reflection widest", KIND_HAIR_REFLECT, 0.4f, 1.0f},
	    {"transmission wide", KIND_HAIR_TRANSMIT, 0.3f, 0.7f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = point(normalize(make_float3(0.2f, 0.3f, 1.0f)));
		const ShaderClosure sc = lobe(c.kind, c.r1, c.r2, 0.05f);
		const float3 T = sc.tangent, I = sd->view_dir;
		sd->geometric_normal = sd->shading_normal = normalize(I - T * dot(T, I));

		int refused = 0;
		const Estimate carried = sampled(*sd, sc, 256, [&](float3 eval, float3 wi, float pdf) {
			float pdf_e = 0.0f;
			bsdf_eval(kg.get(), sd.get(), &sc, wi, &pdf_e);
			if (!(fabsf(pdf_e - pdf) <= 0.02f * pdf)) refused++;
			return eval.x / pdf;
		});
		EXPECT_EQ(refused, 0);
		expect_agree(evaluated(sd.get(), sc, 31337u, 1.0f, -2.0f, [](float3) { return 1.0; }), carried);
	}
}

TEST(FresnelDielectric, NormalIncidence)
{
	float3 R, T, dRdx, dRdy, dTdx, dTdy;
	bool inside = true;
	const float3 N = make_float3(0, 0, 1), zero = make_float3(0, 0, 0);
	const float F = fresnel_dielectric(1.5f, N, N, &R, &T, zero, zero, &dRdx, &dRdy, &dTdx, &dTdy, &inside);
	EXPECT_NEAR(F, 0.04f, 1e-6f);
	EXPECT_FALSE(inside);
	EXPECT_NEAR(T.z, -1.0f, 1e-6f);
	EXPECT_EQ(R, N);
}

TEST(ErrorFunctionApproximations, MatchTheLibrary)
{
	for (float x : {-2.0f, -0.7f, 0.0f, 0.3f, 1.1f, 3.0f}) EXPECT_NEAR(approx_erff(x), erff(x), 5e-6f) << x;
	for (float y : {-0.999f, -0.5f, 0.0f, 0.25f, 0.9f, 0.99999f}) {
		const float x = approx_erfinvf(y);
		EXPECT_NEAR(erff(x), y, 2e-6f) << y;
	}
}

}  // namespace
}  // namespace zav
