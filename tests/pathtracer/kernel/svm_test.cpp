/*
 * Builds small node programs word by word, runs them over a hand-set shading point and checks the
 * closures, weights and flags left in the record. A test notes the start with here(), appends
 * nodes, closes with the end word and points the two entry words of shader 0 at the start; the
 * interpreter finds the program through the record's shader word. Later groups feed the evaluated
 * closures to the sampler to bound the energy they return, fold equal closures together, and run
 * the validator on hand-made and random word arrays. Closures append to the record's list and
 * flags accumulate in it, so a record must start with a count of 0 and known flags.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/closures/bsdf.h"
#include "kernel/closures/svm_closure.h"
#include "kernel/svm/svm.h"

namespace zav {
namespace {

using namespace testing_kernel;

// Runs the program once on a front-lit triangle point whose normal and view both point along +z,
// with no path state. The caller's flags are the starting value that the closures then add to, so
// with the default of 0 a test can compare the resulting flags as a whole.
std::unique_ptr<ShaderData> shade(Program& p, int shader_word = 0, ShaderType type = SHADER_SURFACE,
                                  int path_flag = 0, uint flags = 0)
{
	auto sd = make_record();
	sd->shader_word = shader_word;
	sd->closure_count = 0;
	sd->flags = flags;
	sd->shading_normal = make_float3(0, 0, 1);
	sd->view_dir = make_float3(0, 0, 1);
	sd->prim_kind = PRIM_TRIANGLE;
	svm_eval_nodes(p.globals(), sd.get(), nullptr, type, path_flag);
	return sd;
}

/* Interpreter control */

TEST(SvmInterpreter, EndWordOnlyLeavesRecordUnchanged)
{
	Program p;
	const int prog = p.here();
	p.end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	auto before = make_record();
	before->shader_word = 0;
	before->closure_count = 0;
	auto sd = make_record();
	// A byte copy takes the padding along with the members. The comparison below is by bytes too,
	// so a member-wise copy could leave differing padding and fail although no field changed.
	memcpy(sd.get(), before.get(), sizeof(ShaderData));
	svm_eval_nodes(p.globals(), sd.get(), nullptr, SHADER_SURFACE, 0);
	EXPECT_EQ(memcmp(sd.get(), before.get(), sizeof(ShaderData)), 0);
	EXPECT_TRUE(p.valid());
}

TEST(SvmInterpreter, EntryWordSelectsProgramByType)
{
	// Each program adds one emission of a different strength; the bump
	// entry (index 1) has its own surface program.
	Program p;
	// Program i emits red i + 1, so the red channel of the single closure names the program that
	// ran: 4 means prog[3], which is reachable only as the surface program of entry 1.
	int prog[4];
	for (int i = 0; i < 4; i++) {
		prog[i] = p.here();
		p.weight((float)(i + 1), 0, 0).node(SVM_CLOSURE_EMISSION, NONE).end();
	}
	p.entry(0, prog[0], prog[1], prog[2]);
	p.entry(1, prog[3], prog[1], prog[2]);

	struct Case {
		int word;
		int type;
		int closures;
		float red;
	};
	// Entry 1 shares its volume and displacement programs with entry 0, so word 1 as a volume
	// still reads 2. Type 3 matches none of the three program types, so nothing runs and the
	// closure list stays empty.
	const Case cases[] = {
	    {0, SHADER_SURFACE, 1, 1.0f}, {0, SHADER_VOLUME, 1, 2.0f}, {0, SHADER_DISPLACEMENT, 1, 3.0f},
	    {1, SHADER_SURFACE, 1, 4.0f}, {1, SHADER_VOLUME, 1, 2.0f}, {0, 3, 0, 0.0f},
	    // Bits above the index (smooth, emitter) do not change the entry.
	    {(int)(0x80000000u | SHADERWORD_SHADOW_CASTER | 1u), SHADER_SURFACE, 1, 4.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.word);
		SCOPED_TRACE(c.type);
		auto sd = shade(p, c.word, (ShaderType)c.type);
		// Has to be an ASSERT: with an empty list the read of closures[0] below would look at a
		// closure the run never wrote.
		ASSERT_EQ(sd->closure_count, c.closures);
		if (c.closures) {
			EXPECT_EQ(sd->closures[0].colour_weight.x, c.red);
		}
	}
	EXPECT_TRUE(p.valid());
}

// A mix of an emission (first input) and a diffuse BSDF (second input)
// with a linked factor, laid out as the compiler lays out the branches.
Program mix_program(float fac)
{
	// The mix node reads the factor from slot 0 and writes the emission's weight to slot 1 and the
	// diffuse weight to slot 2, where each closure picks up its own. A factor of 1 jumps over the
	// first branch and a factor of 0 over the second; anything in between runs both.
	Program p;
	const int prog = p.here();
	p.value(0, fac);
	p.node(SVM_MIX_CLOSURE, pack(0, NONE, 1, 2));
	const int j1 = p.here();
	p.node(SVM_JUMP_IF_ONE, 0, 0);
	p.weight(1, 1, 1).node(SVM_CLOSURE_EMISSION, 1);
	// The jump is written with distance 0 and patched once its branch is in place. The distance
	// counts from the word after the jump, hence the - 1: with two words in the branch, here() is
	// j1 + 3 and y becomes 2, landing on the first word after the branch.
	p.words[(size_t)j1].y = (uint)(p.here() - j1 - 1);
	const int j2 = p.here();
	p.node(SVM_JUMP_IF_ZERO, 0, 0);
	p.weight(1, 1, 1).bsdf(KIND_DIFFUSE, 0.0f, 0.0f, 2);
	p.words[(size_t)j2].y = (uint)(p.here() - j2 - 1);
	p.end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	return p;
}

TEST(SvmInterpreter, MixFactorJumpsSkipBranches)
{
	struct Case {
		float fac;
		bool emission, diffuse;
	};
	// 0 and 1 take a jump, so the other branch never runs. 0.999999 and 1e-7 take none, which
	// tests the weight cutoff separately from the jumps.
	const Case cases[] = {{0.0f, true, false}, {1.0f, false, true}, {0.999999f, true, true}, {1e-7f, true, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.fac);
		Program p = mix_program(c.fac);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p);
		// Looked up by kind and not by index, since a skipped or dropped branch moves the other
		// closure to the front of the list.
		bool emission = false, diffuse = false;
		for (int i = 0; i < sd->closure_count; i++) {
			emission |= sd->closures[i].closure_type == KIND_EMISSION;
			diffuse |= sd->closures[i].closure_type == KIND_DIFFUSE;
		}
		EXPECT_EQ(emission, c.emission);
		EXPECT_EQ((sd->flags & POINT_EMISSION) != 0, c.emission);
		// At 1e-7 the diffuse branch runs but its weight is below the cutoff;
		// at 0.999999 the emission, which has no cutoff, keeps its sliver.
		EXPECT_EQ(diffuse, c.diffuse);
	}
}

TEST(SvmInterpreter, ZeroJumpParticleInfoAndEndOpcodes)
{
	// Each of these values in the opcode position has to stop the run. The holdout placed after it
	// is the witness: if the interpreter carried on, a second closure and POINT_HOLDOUT would
	// appear.
	for (uint ender : {13u, 73u, 100u, 0xffffffffu}) {
		SCOPED_TRACE(ender);
		Program p;
		const int prog = p.here();
		// Fives are put in slots 0-2 first so that the zeros read back later can only come from
		// the particle node. Slot 3 holds 1, so the jump is really taken and its distance of 0
		// lands on the very next word.
		p.value3(0, make_float3(5, 5, 5));
		p.value(3, 1.0f);
		p.node(SVM_JUMP_IF_ONE, 0, 3); /* y = 0: falls through */
		p.node(SVM_PARTICLE_INFO, 3, 0); /* location: three zeros */
		p.node(SVM_CLOSURE_WEIGHT, 0).node(SVM_CLOSURE_EMISSION, NONE);
		p.node(ender);
		p.weight(1, 1, 1).node(SVM_CLOSURE_HOLDOUT, NONE).end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		auto sd = shade(p);
		// The emission has a weight of zero and is listed all the same, because emissions have no
		// weight cutoff. That is what makes the zeros observable.
		ASSERT_EQ(sd->closure_count, 1);
		EXPECT_EQ(sd->closures[0].colour_weight, make_float3(0, 0, 0));
		EXPECT_FALSE(sd->flags & POINT_HOLDOUT);
	}
}

/* Closure opcodes */

TEST(SvmClosures, AnisotropicRoughness)
{
	struct Case {
		float anisotropy;
		float u, v;
	};
	// Roughness is 0.2 throughout. At 0.5 the pair is 0.2 * (1 - 0.5) = 0.1 and 0.2 / (1 - 0.5) =
	// 0.4; a negative value swaps the two. At 1 the expected 0.002 is 0.2 * 0.01, so the
	// anisotropy is held at 0.99, which avoids a division by zero, and 0.2 / 0.01 = 20 is clamped
	// to 1.
	const Case cases[] = {{0.5f, 0.1f, 0.4f}, {-0.5f, 0.4f, 0.1f}, {1.0f, 0.002f, 1.0f}, {0.0f, 0.2f, 0.2f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.anisotropy);
		Program p;
		const int prog = p.here();
		// The tangent fills slots 0-2 and the rotation slot 3, as a fraction of a full turn. The
		// operand word below names them in the order normal, tangent, rotation; with no normal
		// slot the shading normal is used.
		p.value3(0, make_float3(1, 0, 0)).value(3, 0.25f);
		p.weight(1, 1, 1).bsdf(KIND_GGX_ANISO, 0.2f, c.anisotropy, NONE, make_uint4(NONE, 0, 3, NONE));
		p.end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p);
		ASSERT_EQ(sd->closure_count, 1);
		const ShaderClosure& r = sd->closures[0];
		EXPECT_NEAR(r.param0, c.u, 1e-6f);
		EXPECT_NEAR(r.param1, c.v, 1e-6f);
		// A quarter turn about +z takes the tangent from +x to +y.
		EXPECT_NEAR(r.tangent.x, 0.0f, 1e-6f);
		EXPECT_NEAR(r.tangent.y, 1.0f, 1e-6f);
		EXPECT_EQ(sd->flags & (POINT_BSDF | POINT_BSDF_EVAL), (uint)(POINT_BSDF | POINT_BSDF_EVAL));
	}
}

TEST(SvmClosures, KindParametersAndFlags)
{
	// kind is what the node asks for and stored what ends up in the closure. They differ where a
	// node kind resolves to another model, such as diffuse with roughness 1 becoming Oren-Nayar.
	struct Case {
		const char* name;
		uint kind;
		float p1, p2;
		int stored;
		float param0, param1, param2;
		uint flags;
	};
	// Kinds expected without POINT_BSDF_EVAL are the perfectly sharp and the transparent ones,
	// which scatter into a single direction and so have no value to evaluate for another one.
	const uint eval = POINT_BSDF | POINT_BSDF_EVAL;
	// The expected parameters are in stored form. Velvet 0.5 becomes 1 / 0.5^2 = 4 and phong 0.5
	// becomes 1 / 0.5 = 2; toon clamps 2 and -1 to 1 and 0. Blinn's roll-off is held in [0, 1],
	// with a NaN read as 0. Sharp refraction keeps its IOR in param0, while GGX refraction needs
	// param0 and param1 for roughness and moves the IOR to param2.
	const Case cases[] = {
	    {"diffuse", KIND_DIFFUSE, 0.0f, 0.0f, KIND_DIFFUSE, 0, 0, 0, eval},
	    {"oren nayar", KIND_DIFFUSE, 1.0f, 0.0f, KIND_OREN_NAYAR, 1.0f / (float(M_PI) + 0.9041297f),
	     1.0f / (float(M_PI) + 0.9041297f), 0, eval},
	    {"sharp unclamped", KIND_SHARP_REFLECT, 2.0f, 0.0f, KIND_SHARP_REFLECT, 2.0f, 2.0f, 0, POINT_BSDF},
	    {"ggx clamped", KIND_GGX_REFLECT, 1.5f, 0.0f, KIND_GGX_REFLECT, 1.0f, 1.0f, 0, eval},
	    {"ashikhmin floor", KIND_ASHIKHMIN_SHIRLEY, 0.0f, 0.0f, KIND_ASHIKHMIN_SHIRLEY, 0.0001f, 0.0001f, 0, eval},
	    {"velvet", KIND_VELVET, 0.5f, 0.0f, KIND_VELVET, 4.0f, 0, 0, eval},
	    {"phong", KIND_PHONG, 0.5f, 0.0f, KIND_PHONG, 2.0f, 0, 0, eval},
	    {"toon", KIND_TOON_GLOSSY, 2.0f, -1.0f, KIND_TOON_GLOSSY, 1.0f, 0.0f, 0, eval},
	    {"blinn", KIND_BLINN, 0.3f, -2.0f, KIND_BLINN, 0.3f, 0.3f, 0.0f, eval},
	    {"blinn roll-off past one", KIND_BLINN, 0.3f, 5.0f, KIND_BLINN, 0.3f, 0.3f, 1.0f, eval},
	    {"blinn infinite roll-off", KIND_BLINN, 0.3f, INFINITY, KIND_BLINN, 0.3f, 0.3f, 1.0f, eval},
	    {"blinn roll-off not a number", KIND_BLINN, 0.3f, NAN, KIND_BLINN, 0.3f, 0.3f, 0.0f, eval},
	    {"sharp refraction", KIND_SHARP_REFRACT, 0.0f, 1.5f, KIND_SHARP_REFRACT, 1.5f, 0, 0, POINT_BSDF},
	    {"ggx refraction", KIND_GGX_REFRACT, 0.3f, 1.5f, KIND_GGX_REFRACT, 0.3f, 0.3f, 1.5f, eval},
	    {"translucent", KIND_TRANSLUCENT, 0.0f, 0.0f, KIND_TRANSLUCENT, 0, 0, 0, eval},
	    {"transparent", KIND_TRANSPARENT, 0.0f, 0.0f, KIND_TRANSPARENT, 0, 0, 0, POINT_BSDF | POINT_TRANSPARENT},
	    {"burley transparent", KIND_BURLEY_TRANSPARENT, 0.4f, 0.0f, KIND_TRANSPARENT, 0.4f, 0, 0,
	     POINT_BSDF | POINT_TRANSPARENT},
	    {"dravo aniso", KIND_DRAVO_ANISO, 0.3f, 0.0f, KIND_ASHIKHMIN_SHIRLEY_ANISO, 0.3f, 0.0001f, 0, eval},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Program p;
		const int prog = p.here();
		// Tangent and rotation are supplied for each case, though only the anisotropic kinds need
		// them, so that one program shape serves the whole table.
		p.value3(0, make_float3(1, 0, 0)).value(3, 0.0f);
		p.weight(0.5f, 0.5f, 0.5f).bsdf(c.kind, c.p1, c.p2, NONE, make_uint4(NONE, 0, 3, NONE)).end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		auto sd = shade(p);
		ASSERT_EQ(sd->closure_count, 1);
		const ShaderClosure& r = sd->closures[0];
		EXPECT_EQ(r.closure_type, c.stored);
		EXPECT_NEAR(r.param0, c.param0, 1e-6f);
		EXPECT_NEAR(r.param1, c.param1, 1e-6f);
		EXPECT_NEAR(r.param2, c.param2, 1e-6f);
		// Compared as a whole and not through a mask: a kind that sets one flag too many fails as
		// well.
		EXPECT_EQ(sd->flags, c.flags);
		EXPECT_FLOAT_EQ(r.pick_weight, 0.5f);
		EXPECT_EQ(r.normal, make_float3(0, 0, 1));
	}
}

TEST(SvmClosures, DravoSpecularCarriesItsLevel)
{
	Program p;
	const int prog = p.here();
	// The specular level of 1 sits in slots 0-2 and reaches the closure through the last bsdf
	// operand. The stored weight is the node's weight of 1 scaled down to 0.04.
	p.value3(0, make_float3(1, 1, 1));
	p.weight(1, 1, 1).bsdf(KIND_DRAVO_SPECULAR, 0.5f, 0.0f, NONE, make_uint4(NONE, NONE, NONE, NONE), NONE, 0).end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	auto sd = shade(p);
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_NEAR(sd->closures[0].colour_weight.x, 0.04f, 1e-6f);
	EXPECT_NEAR(sd->closures[0].param1, 25.0f, 1e-4f);
	EXPECT_NEAR(sd->closures[0].param0, 8.0f, 1e-5f);
	// The inverse of the head-on reflectance ((n - 1) / (n + 1))^2: q = 0.2 gives 1.2 / 0.8 = 1.5,
	// so param2 is the IOR that reflects the 0.04 checked above.
	const float q = sqrtf(0.04f);
	EXPECT_NEAR(sd->closures[0].param2, (1 + q) / (1 - q), 1e-5f);
}

// A shading point of a triangle facing +z with no closures yet, seen from a
// view of that cosine to its normal (below 0: from under the surface).
auto flat_record_seen_at(float cos_view)
{
	// The view is a unit vector in the xz plane: a cosine of 0.3 gives x = sqrt(0.91), about
	// 0.954. fmaxf keeps the root's argument from going below 0. Flags stay 0 even for a negative
	// cosine, so a view from below comes without POINT_BACKFACING.
	auto sd = make_record();
	sd->shader_word = 0;
	sd->closure_count = 0;
	sd->flags = 0;
	sd->prim_kind = PRIM_TRIANGLE;
	sd->shading_normal = sd->geometric_normal = make_float3(0, 0, 1);
	sd->view_dir = make_float3(sqrtf(fmaxf(0.0f, 1.0f - cos_view * cos_view)), 0, cos_view);
	sd->view_dir_dif.dx = make_float3(0.01f, 0, 0);
	sd->view_dir_dif.dy = make_float3(0, 0.01f, 0);
	return sd;
}

// The added shading models built from their nodes' parameters, hostile
// ones included: what the sampler carries (value over density, times the
// closure's weight), averaged over its two random numbers, is the share of
// the light arriving from the sampled directions that leaves toward the
// viewer. No sample carries a negative share or no number, and the average
// stays at or below 1 from head-on to grazing.
// Draws directions from closure sc over a regular grid of its two numbers
// and checks that every carried weight (value times colour weight over the
// density) is a finite number of at least 0 and that, per channel, their
// mean is at most 1 (plus slack, for the error of a coarse grid): the
// closure gives back no more light than reaches it.
void expect_gives_back_no_more_than_arrives(const KernelGlobals* kg, const ShaderData* sd, const ShaderClosure& sc,
                                            int grid, double slack = 0.0)
{
	double sum[3] = {0, 0, 0};
	int bad = 0;
	for (int i = 0; i < grid; i++)
		for (int j = 0; j < grid; j++) {
			// Value and density start at 0, so a sampler that returns without writing them counts
			// as having produced no sample.
			float3 ev = make_float3(0, 0, 0), wi;
			differential3 dwi;
			float pdf = 0.0f;
			// The numbers are cell midpoints, so neither reaches 0 or 1: with a grid of 48 they
			// run from about 0.0104 to 0.9896.
			bsdf_sample(kg, sd, &sc, (i + 0.5f) / grid, (j + 0.5f) / grid, &ev, &wi, &dwi, &pdf);
			// Written as a negation so that a NaN density is skipped along with 0 and below. A
			// skipped cell still counts in the divisor at the end, as light that was not given
			// back.
			if (!(pdf > 0.0f)) continue;
			const float w[3] = {ev.x * sc.colour_weight.x / pdf, ev.y * sc.colour_weight.y / pdf,
			                    ev.z * sc.colour_weight.z / pdf};
			for (int k = 0; k < 3; k++) {
				// Also a negated test, which a NaN fails; the upper bound catches infinity. Bad
				// values are counted and kept out of the sum, because a single NaN would spoil the
				// mean of its channel.
				if (!(w[k] >= 0.0f && w[k] < 1e30f)) bad++;
				else sum[k] += w[k];
			}
		}
	EXPECT_EQ(bad, 0);
	for (int k = 0; k < 3; k++) EXPECT_LE(sum[k] / (grid * grid), 1.0 + slack) << "channel " << k;
}

TEST(SvmClosures, AddedModelsGiveBackNoMoreThanArrives)
{
	struct Case {
		const char* name;
		uint kind;
		float p1, p2;
		float3 specular; /* the colour second parameter, where the kind has one */
	};
	const float3 white = make_float3(1, 1, 1);
	// Besides ordinary values the table holds inputs outside the valid range: a roughness of NaN,
	// a colour of (-5, 40, NaN), and roll-offs of 5 and infinity. The bound must hold for what the
	// node makes of them.
	const Case cases[] = {
	    {"dravo diffuse", KIND_DRAVO_DIFFUSE, 0.0f, 0.0f, white},
	    {"burley diffuse, smooth", KIND_BURLEY_DIFFUSE, 0.0f, 0.0f, make_float3(0, 0, 0)},
	    {"burley diffuse, rough", KIND_BURLEY_DIFFUSE, 1.0f, 0.0f, make_float3(0, 0, 0)},
	    {"burley diffuse, no number", KIND_BURLEY_DIFFUSE, NAN, 0.0f, make_float3(-5, 40, NAN)},
	    {"dravo specular, small highlight", KIND_DRAVO_SPECULAR, 0.2f, 0.0f, white},
	    {"dravo specular, highlight 5", KIND_DRAVO_SPECULAR, 5.0f, 0.0f, white},
	    {"dravo specular, highlight 1 in two colours", KIND_DRAVO_SPECULAR, 1.0f, 0.0f, make_float3(1, 0.2f, 0.5f)},
	    {"burley specular, sharp", KIND_BURLEY_SPECULAR, 0.0f, 0.0f, white},
	    {"burley specular, rough", KIND_BURLEY_SPECULAR, 1.0f, 0.0f, white},
	    {"blinn, full roll-off", KIND_BLINN, 0.3f, 1.0f, white},
	    {"blinn, roll-off 5", KIND_BLINN, 0.3f, 5.0f, white},
	    {"blinn, infinite roll-off", KIND_BLINN, 0.3f, INFINITY, white},
	    {"blinn, eccentricity 1", KIND_BLINN, 1.0f, 1.0f, white},
	};
	const float cos_views[] = {1.0f, 0.7f, 0.3f, 0.05f};
	for (const Case& c : cases) {
		// Blinn and the Dravo diffuse take no colour as second parameter, so they get NONE for
		// that slot and their specular column has no effect.
		const bool colour_p2 = c.kind != KIND_BLINN && c.kind != KIND_DRAVO_DIFFUSE;
		for (float cv : cos_views) {
			SCOPED_TRACE(std::string(c.name) + ", view cosine " + std::to_string(cv));
			Program p;
			const int prog = p.here();
			p.value3(0, c.specular);
			p.weight(1, 1, 1)
			    .bsdf(c.kind, c.p1, c.p2, NONE, make_uint4(NONE, NONE, NONE, NONE), NONE, colour_p2 ? 0 : NONE)
			    .end();
			p.entry(0, prog, prog, prog);
			p.entry(1, prog, prog, prog);
			// A new record for each view, since the closure count and flags of an earlier run
			// would carry over.
			auto sd = flat_record_seen_at(cv);
			KernelGlobals* kg = p.globals();
			svm_eval_nodes(kg, sd.get(), nullptr, SHADER_SURFACE, 0);
			ASSERT_EQ(sd->closure_count, 1);
			// 200 x 200 samples are fine enough to hold these lobes to a mean of 1 with no slack
			// at all.
			expect_gives_back_no_more_than_arrives(kg, sd.get(), sd->closures[0], 200);
		}
	}
}

// Every scattering kind made by its node at the ends of its parameters'
// ranges (0 and 1, so a perfectly smooth and a fully rough lobe), below
// them, infinite and not a number, seen head on, obliquely, at a grazing
// angle and from below: the parameters the node stores keep every sampled
// weight finite and the lobe from giving back more than reaches it.
TEST(SvmClosures, EveryKindAtTheEndsOfItsParametersKeepsItsEnergy)
{
	const uint kinds[] = {KIND_DIFFUSE,          KIND_DRAVO_DIFFUSE,  KIND_BURLEY_DIFFUSE, KIND_TOON_DIFFUSE,
	                      KIND_SHARP_REFLECT,    KIND_GGX_REFLECT,    KIND_BECKMANN_REFLECT, KIND_ASHIKHMIN_SHIRLEY,
	                      KIND_GGX_ANISO,        KIND_BECKMANN_ANISO, KIND_ASHIKHMIN_SHIRLEY_ANISO, KIND_VELVET,
	                      KIND_PHONG,            KIND_TOON_GLOSSY,    KIND_DRAVO_ANISO,    KIND_DRAVO_SPECULAR,
	                      KIND_BLINN,            KIND_BURLEY_SPECULAR, KIND_TRANSLUCENT,   KIND_SHARP_REFRACT,
	                      KIND_BECKMANN_REFRACT, KIND_GGX_REFRACT,    KIND_BECKMANN_GLASS, KIND_GGX_GLASS,
	                      KIND_SHARP_GLASS,      KIND_BURLEY_TRANSPARENT, KIND_TRANSPARENT};
	// The second list serves as IOR, anisotropy, roll-off or angle depending on the kind. 27
	// kinds, 5 first values, 5 second values and 4 views make 2,700 programs, which is why the
	// sampling grid below is much coarser than in the test above.
	const float firsts[] = {0.0f, 1.0f, -1.0f, INFINITY, NAN};
	const float seconds[] = {1.45f, 0.0f, 1.0f, -1.0f, NAN};
	const float cos_views[] = {1.0f, 0.3f, 0.01f, -0.5f};
	// A lookup table of zeros, shared by all the programs and declared outside the loops so that
	// it outlives each use.
	std::vector<float> table(256 * 256, 0.0f);
	for (uint kind : kinds)
		for (float p1 : firsts)
			for (float p2 : seconds)
				for (float cv : cos_views) {
					SCOPED_TRACE(testing::Message() << "kind " << kind << " p1 " << p1 << " p2 " << p2
					                                << " view cosine " << cv);
					// Only these three kinds take a colour as second parameter; slots 4-6 hold it,
					// after the tangent in 0-2 and the rotation in 3.
					const bool colour_p2 =
					    kind == KIND_BURLEY_DIFFUSE || kind == KIND_DRAVO_SPECULAR || kind == KIND_BURLEY_SPECULAR;
					Program p;
					const int prog = p.here();
					/* a tangent along x, no rotation, a grey specular colour */
					p.value3(0, make_float3(1, 0, 0)).value(3, 0.0f).value3(4, make_float3(0.5f, 0.5f, 0.5f));
					p.weight(1, 1, 1)
					    .bsdf(kind, p1, p2, NONE, make_uint4(NONE, 0, 3, NONE), NONE, colour_p2 ? 4 : NONE)
					    .end();
					p.entry(0, prog, prog, prog);
					p.entry(1, prog, prog, prog);
					auto sd = flat_record_seen_at(cv);
					sd->dpos_du = make_float3(1, 0, 0);
					sd->dpos_dv = make_float3(0, 1, 0);
					KernelGlobals* kg = p.globals();
					// The table and its offset have to be in place before evaluation and sampling,
					// both of which are handed these globals.
					bind_lookup_table(kg, table);
					kg->data.tables.beckmann_offset = 0;
					svm_eval_nodes(kg, sd.get(), nullptr, SHADER_SURFACE, 0);
					// The count is not asserted: glass may list two halves, and other combinations
					// may list none. Each closure is held to the bound by itself.
					for (int c = 0; c < sd->closure_count; c++)
						/* a 48 x 48 grid overshoots an exactly conserving lobe
						 * (a cosine lobe about the normal) by half a percent */
						expect_gives_back_no_more_than_arrives(kg, sd.get(), sd->closures[c], 48, 0.01);
				}
}

// One glass setup and the halves it should leave. reflective and refractive are the integrator's
// caustics switches, and kinds lists the expected closures in list order, reflection before
// refraction.
struct GlassCase {
	const char* name;
	float ior;
	bool backfacing;
	float cos_view;
	int path_flag;
	int reflective, refractive;
	std::vector<int> kinds;
};

TEST(SvmClosures, GlassHalves)
{
	// The sine that goes with a view cosine of 0.5, about 0.866.
	const float s = sqrtf(1.0f - 0.25f);
	// An IOR of 1 reflects nothing head on, so only the refraction half remains. Seen from inside
	// at cosine 0.5 the refracted sine would be 1.5 * 0.866 = 1.3, above 1, so all the light is
	// reflected. On a diffuse path the caustics switches decide which halves survive.
	const GlassCase cases[] = {
	    {"both halves", 1.5f, false, 1.0f, 0, 1, 1, {KIND_GGX_REFLECT, KIND_GGX_REFRACT}},
	    {"no fresnel", 1.0f, false, 1.0f, 0, 1, 1, {KIND_GGX_REFRACT}},
	    {"total internal reflection", 1.5f, true, 0.5f, 0, 1, 1, {KIND_GGX_REFLECT}},
	    {"diffuse path, refraction only", 1.5f, false, 1.0f, PATH_DIFFUSE, 0, 1, {KIND_GGX_REFRACT}},
	    {"diffuse path, no caustics", 1.5f, false, 1.0f, PATH_DIFFUSE, 0, 0, {}},
	};
	for (const GlassCase& c : cases) {
		SCOPED_TRACE(c.name);
		Program p;
		const int prog = p.here();
		p.weight(0.5f, 0.25f, 1.0f).bsdf(KIND_GGX_GLASS, 0.3f, c.ior).end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		KernelGlobals* kg = p.globals();
		// Set before the run, because the switches are read while the glass node decides which
		// halves to add.
		kg->data.integrator.caustics_reflective = c.reflective;
		kg->data.integrator.caustics_refractive = c.refractive;
		auto sd = make_record();
		sd->shader_word = 0;
		sd->closure_count = 0;
		sd->flags = c.backfacing ? (uint)POINT_BACKFACING : 0u;
		sd->shading_normal = make_float3(0, 0, 1);
		// Unit length only for the two cosines in the table: x is 0 for cosine 1 and s otherwise.
		// A case with another cosine needs its own sine here.
		sd->view_dir = make_float3(s * (c.cos_view == 1.0f ? 0.0f : 1.0f), 0, c.cos_view);
		sd->prim_kind = PRIM_TRIANGLE;
		svm_eval_nodes(kg, sd.get(), nullptr, SHADER_SURFACE, c.path_flag);
		ASSERT_EQ(sd->closure_count, (int)c.kinds.size());
		float3 total = make_float3(0, 0, 0);
		for (size_t i = 0; i < c.kinds.size(); i++) {
			EXPECT_EQ(sd->closures[i].closure_type, c.kinds[i]);
			total += sd->closures[i].colour_weight;
		}
		// The halves split the node's weight between them; a half left out
		// on a diffuse path takes its share with it.
		if (!c.kinds.empty() && c.path_flag == 0) {
			EXPECT_NEAR(total.x, 0.5f, 1e-5f);
			EXPECT_NEAR(total.z, 1.0f, 1e-5f);
		}
	}
}

TEST(SvmClosures, SubsurfaceChannels)
{
	struct Case {
		const char* name;
		float3 radius;
		float3 weight;
		int path_flag;
		std::vector<int> kinds;
	};
	// Equal radii share one closure. Otherwise each channel gets its own: (0.5, 0, 0.5) gives two,
	// as green has no weight. A channel of radius 0 has nothing to scatter through and becomes a
	// diffuse closure in its place in the order, and after a diffuse bounce the whole node falls
	// back to one.
	const Case cases[] = {
	    {"equal radii", make_float3(1, 1, 1), make_float3(0.5f, 0.5f, 0.5f), 0, {KIND_SUBSURFACE_BURLEY}},
	    {"per channel", make_float3(1, 2, 1), make_float3(0.5f, 0, 0.5f), 0,
	     {KIND_SUBSURFACE_BURLEY, KIND_SUBSURFACE_BURLEY}},
	    {"thin channel", make_float3(1, 0, 1), make_float3(0.5f, 0.5f, 0.5f), 0,
	     {KIND_SUBSURFACE_BURLEY, KIND_SUBSURFACE_DIFFUSE, KIND_SUBSURFACE_BURLEY}},
	    {"after a diffuse bounce", make_float3(1, 2, 3), make_float3(0.5f, 0.5f, 0.5f), PATH_HAD_DIFFUSE,
	     {KIND_SUBSURFACE_DIFFUSE}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Program p;
		const int prog = p.here();
		// The radius takes slots 0-2 and the sharpness slot 3. The sharpness is 2, above its
		// range, so that clamped and unclamped storage can be told apart.
		p.value3(0, c.radius).value(3, 2.0f);
		p.weight(c.weight.x, c.weight.y, c.weight.z)
		    .bsdf(KIND_SUBSURFACE_BURLEY, 1.0f, 0.5f, NONE, make_uint4(NONE, NONE, 0, 3))
		    .end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p, 0, SHADER_SURFACE, c.path_flag);
		ASSERT_EQ(sd->closure_count, (int)c.kinds.size());
		for (size_t i = 0; i < c.kinds.size(); i++) {
			const ShaderClosure& r = sd->closures[i];
			EXPECT_EQ(r.closure_type, c.kinds[i]);
			// Every closure of the node carries the mean of the node's full weight, not of its own
			// channel: in the per-channel case both closures have (0.5 + 0 + 0.5) / 3 = 0.333.
			EXPECT_FLOAT_EQ(r.pick_weight, fabsf((c.weight.x + c.weight.y + c.weight.z) / 3.0f));
			if (r.closure_type == KIND_SUBSURFACE_BURLEY) {
				EXPECT_EQ(r.tangent.x, 1.0f); /* sharpness clamped */
				// The stored width is the radius in param0 scaled by a function of a. For a = 0.5
				// the divisor would be 1.4 + 3.5 * 0.09 = 1.715.
				const float a = r.param2;
				EXPECT_NEAR(r.param3, r.param0 * 0.07957747f / (1.9f - a + 3.5f * (a - 0.8f) * (a - 0.8f)), 1e-6f);
			}
			else {
				EXPECT_EQ(r.tangent.x, 2.0f); /* unclamped */
				EXPECT_EQ(r.param0, 0.0f);
			}
		}
	}
}

TEST(SvmClosures, HairOnCurveSeenFromBehindIsTransparent)
{
	Program p;
	const int prog = p.here();
	p.value(3, 0.1f);
	// The small weight of 0.01 shows that the transparent closure expected from behind ignores the
	// node's weight and lets all the light through.
	p.weight(0.01f, 0.01f, 0.01f).bsdf(KIND_HAIR_REFLECT, 0.3f, 0.4f, NONE, make_uint4(NONE, NONE, 3, NONE)).end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	ASSERT_TRUE(p.valid());
	auto sd = make_record();
	sd->shader_word = 0;
	sd->closure_count = 0;
	sd->flags = POINT_BACKFACING;
	// The kind packs a segment number, 2 here, beside the curve bit, so code that compares the
	// whole value with PRIM_CURVE would miss it.
	sd->prim_kind = (int)prim_curve_type(PRIM_CURVE, 2);
	sd->shading_normal = make_float3(0, 0, 1);
	svm_eval_nodes(p.globals(), sd.get(), nullptr, SHADER_SURFACE, 0);
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_TRANSPARENT);
	EXPECT_EQ(sd->closures[0].colour_weight, make_float3(1, 1, 1));
	EXPECT_EQ(sd->flags, (uint)(POINT_BACKFACING | POINT_BSDF | POINT_TRANSPARENT));

	// From the front: a hair lobe along the curve's tangent.
	sd->closure_count = 0;
	// Clearing the flags removes POINT_BACKFACING, which is what makes the same program now take
	// the hair branch.
	sd->flags = 0;
	// Length 2 on purpose: the stored tangent is expected at length 1. The node names no tangent
	// slot, so the curve's own direction is used, and the offset of 0.1 is stored negated.
	sd->dpos_du = make_float3(0, 2, 0);
	svm_eval_nodes(p.globals(), sd.get(), nullptr, SHADER_SURFACE, 0);
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_HAIR_REFLECT);
	EXPECT_EQ(sd->closures[0].tangent, make_float3(0, 1, 0));
	EXPECT_FLOAT_EQ(sd->closures[0].param2, -0.1f);
}

TEST(SvmClosures, FullListDropsClosuresButKeepsFlags)
{
	Program p;
	const int prog = p.here();
	// The emission comes after more diffuse closures than the list can keep. It finds no room, yet
	// its flag must still be set.
	for (int i = 0; i < 65; i++) p.weight(1, 1, 1).bsdf(KIND_DIFFUSE, 0.0f, 0.0f);
	p.weight(1, 1, 1).node(SVM_CLOSURE_EMISSION, NONE);
	p.end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	auto sd = shade(p);
	EXPECT_EQ(sd->closure_count, MAX_POINT_CLOSURES);
	EXPECT_TRUE(sd->flags & POINT_EMISSION);

	Program q;
	const int prog2 = q.here();
	q.value3(0, make_float3(1, 1, 1)).value(3, 0.5f);
	// A subsurface node can need one closure per channel, so after 62 closures it might reach 62 +
	// 3 = 65. It is expected to add nothing at all and, unlike the emission above, to leave its
	// flag clear, so the flag never announces a closure that is not in the list.
	for (int i = 0; i < 62; i++) q.weight(1, 1, 1).bsdf(KIND_DIFFUSE, 0.0f, 0.0f);
	q.weight(1, 1, 1).bsdf(KIND_SUBSURFACE_CUBIC, 1.0f, 0.0f, NONE, make_uint4(NONE, NONE, 0, 3)).end();
	q.entry(0, prog2, prog2, prog2);
	q.entry(1, prog2, prog2, prog2);
	auto sd2 = shade(q);
	EXPECT_EQ(sd2->closure_count, 62);
	EXPECT_FALSE(sd2->flags & POINT_BSSRDF);
}

TEST(SvmClosures, PlainAndVolumeClosures)
{
	Program p;
	const int prog = p.here();
	// Slot 0 is a mix of 0, slot 1 a mix of a half, slots 2-4 the emission colour and slot 5 its
	// strength.
	p.value(0, 0.0f).value(1, 0.5f).value3(2, make_float3(0.2f, 0.4f, 0.6f)).value(5, 3.0f);
	p.weight(1, 1, 1).node(SVM_CLOSURE_HOLDOUT, 0);       /* mix exactly 0: nothing, no flag */
	p.weight(2, 2, 2).node(SVM_CLOSURE_BACKGROUND, 1);    /* half weight */
	// The emission weight node replaces the current weight with colour times strength, so blue is
	// 0.6 * 3 = 1.8.
	p.node(SVM_EMISSION_WEIGHT, 2, 5).node(SVM_CLOSURE_EMISSION, NONE);
	// The weight is colour times density, 0.5 * 2 = 1. The anisotropy of -1.5 is held at -0.999,
	// just short of -1.
	p.weight(0.5f, 0.5f, 0.5f).node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_SCATTER, NONE, NONE, NONE), fbits(2.0f),
	                                 fbits(-1.5f));
	// Absorption takes what the colour does not pass, times density and mix: red (1 - 0.25) * 4 *
	// 0.5 = 1.5, green 1, blue 0.
	p.weight(0.25f, 0.5f, 1.0f).node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_ABSORPTION, NONE, NONE, 1), fbits(4.0f), 0);
	p.end();
	p.entry(0, prog, prog, prog);
	p.entry(1, prog, prog, prog);
	ASSERT_TRUE(p.valid());
	auto sd = shade(p);
	ASSERT_EQ(sd->closure_count, 4);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_BACKGROUND);
	EXPECT_EQ(sd->closures[0].colour_weight, make_float3(1, 1, 1));
	EXPECT_EQ(sd->closures[1].closure_type, KIND_EMISSION);
	EXPECT_NEAR(sd->closures[1].colour_weight.z, 1.8f, 1e-6f);
	EXPECT_EQ(sd->closures[2].closure_type, KIND_VOLUME_SCATTER);
	EXPECT_EQ(sd->closures[2].colour_weight, make_float3(1, 1, 1));
	EXPECT_FLOAT_EQ(sd->closures[2].param0, -0.999f);
	EXPECT_EQ(sd->closures[3].closure_type, KIND_VOLUME_ABSORPTION);
	EXPECT_EQ(sd->closures[3].colour_weight, make_float3(1.5f, 1.0f, 0.0f));
	// The background closure is listed but adds no flag, and the holdout with mix 0 adds neither
	// closure nor flag.
	EXPECT_EQ(sd->flags, (uint)(POINT_EMISSION | POINT_SCATTER | POINT_ABSORPTION));
}

// An absorbing medium takes away the part of the light its colour does not
// let through; a colour channel above 1 takes away nothing rather than
// adding light, whatever the density.
TEST(SvmClosures, AbsorptionNeverAddsLight)
{
	// Expected absorption is (1 - colour) * density with the difference held at 0 or above: 0.25
	// at density 4 gives 3, while 1.5 at density 2 gives 0 and not -1. The dense last case would
	// magnify even a small negative difference.
	struct Case {
		const char* what;
		float3 colour;
		float density;
		float3 absorbed;
	} cases[] = {
	    {"in range", {0.25f, 0.5f, 1.0f, 0}, 4.0f, {3.0f, 2.0f, 0.0f, 0}},
	    {"one channel above 1", {1.5f, 0.5f, 0.0f, 0}, 2.0f, {0.0f, 1.0f, 2.0f, 0}},
	    {"every channel above 1, dense", {4.6f, 1.25f, 100.0f, 0}, 1e4f, {0.0f, 0.0f, 0.0f, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Program p;
		const int prog = p.here();
		p.weight(c.colour.x, c.colour.y, c.colour.z)
		    .node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_ABSORPTION, NONE, NONE, NONE), fbits(c.density), 0);
		p.end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p);
		// Summed so that an empty list gives zero: when nothing is absorbed it makes no difference
		// here whether a closure is listed, only that the flag agrees with the list.
		float3 sum = make_float3(0, 0, 0);
		for (int i = 0; i < sd->closure_count; i++) {
			EXPECT_EQ(sd->closures[i].closure_type, KIND_VOLUME_ABSORPTION);
			sum += sd->closures[i].colour_weight;
		}
		EXPECT_EQ(sum, c.absorbed);
		EXPECT_EQ((sd->flags & POINT_ABSORPTION) != 0, sd->closure_count > 0);
	}
}

// A scattering medium scatters the part of the light its colour names; a
// colour channel below 0 scatters nothing in that channel rather than
// taking a negative share, under which the light would grow along the ray.
TEST(SvmClosures, ScatteringNeverTakesANegativeShare)
{
	// Weights are colour times density, clamped per channel. In the third case the raw mean is
	// about -33 before density, so a node that judged the mean before clamping would drop the
	// closure and lose green and blue.
	struct Case {
		const char* what;
		float3 colour;
		float density;
		int count;
		float3 weight;
	} cases[] = {
	    {"in range", {0.25f, 0.5f, 1.0f, 0}, 2.0f, 1, {0.5f, 1.0f, 2.0f, 0}},
	    {"one channel below 0", {-0.5f, 0.75f, 0.5f, 0}, 2.0f, 1, {0.0f, 1.5f, 1.0f, 0}},
	    {"one channel far below, the mean below 0", {-100.0f, 0.5f, 0.25f, 0}, 4.0f, 1, {0.0f, 2.0f, 1.0f, 0}},
	    {"every channel below 0", {-1.0f, -0.5f, -2.0f, 0}, 2.0f, 0, {0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Program p;
		const int prog = p.here();
		p.weight(c.colour.x, c.colour.y, c.colour.z)
		    .node(SVM_CLOSURE_VOLUME, pack(KIND_VOLUME_SCATTER, NONE, NONE, NONE), fbits(c.density), 0);
		p.end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p);
		ASSERT_EQ(c.count, sd->closure_count);
		EXPECT_EQ(c.count > 0, (sd->flags & POINT_SCATTER) != 0);
		// With no closure expected there is no first entry to look at.
		if (c.count == 0) continue;
		EXPECT_EQ(KIND_VOLUME_SCATTER, sd->closures[0].closure_type);
		EXPECT_EQ(c.weight, sd->closures[0].colour_weight);
	}
}

// A density that has overflowed to infinity makes the medium opaque in
// every channel its colour reaches; the channels it leaves at 0 stay 0
// instead of turning the closure into no number, which would drop it.
TEST(SvmClosures, InfiniteDensityIsOpaqueWhereTheColourReaches)
{
	// Infinity times 0 is NaN, so channels at 0 need care: a scatter colour of 0, and an
	// absorption colour of 1 or more, whose remainder is 0. The comparison below tells these
	// apart, since infinity equals itself and NaN equals nothing.
	const float inf = INFINITY;
	struct Case {
		const char* what;
		int kind;
		float3 colour;
		int count;
		float3 weight;
	} cases[] = {
	    {"scatter, one channel 0", KIND_VOLUME_SCATTER, {1.0f, 0.5f, 0.0f, 0}, 1, {inf, inf, 0.0f, 0}},
	    {"scatter, grey", KIND_VOLUME_SCATTER, {0.5f, 0.5f, 0.5f, 0}, 1, {inf, inf, inf, 0}},
	    {"absorption, one channel passes", KIND_VOLUME_ABSORPTION, {0.25f, 1.0f, 0.0f, 0}, 1, {inf, 0.0f, inf, 0}},
	    {"absorption, every channel passes", KIND_VOLUME_ABSORPTION, {1.0f, 2.0f, 1.0f, 0}, 0, {0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Program p;
		const int prog = p.here();
		p.weight(c.colour.x, c.colour.y, c.colour.z)
		    .node(SVM_CLOSURE_VOLUME, pack((uint)c.kind, NONE, NONE, NONE), fbits(inf), 0);
		p.end();
		p.entry(0, prog, prog, prog);
		p.entry(1, prog, prog, prog);
		ASSERT_TRUE(p.valid());
		auto sd = shade(p);
		ASSERT_EQ(c.count, sd->closure_count);
		if (c.count == 0) continue;
		EXPECT_EQ(c.kind, sd->closures[0].closure_type);
		EXPECT_EQ(c.weight, sd->closures[0].colour_weight);
	}
}

TEST(SvmClosures, MergeFoldsEqualClosuresInOrder)
{
	auto sd = make_record();
	ShaderClosure a;
	// Zeroing gives the fields not set below the same value in every copy, so that no leftover
	// bytes can make equal closures differ.
	memset(&a, 0, sizeof(a));
	a.closure_type = KIND_GGX_REFLECT;
	a.normal = make_float3(0, 0, 1);
	a.param0 = a.param1 = 0.3f;
	a.colour_weight = make_float3(1, 2, 3);
	a.pick_weight = 2.0f;
	ShaderClosure b = a;
	b.closure_type = KIND_DIFFUSE;
	// The order is a, b, a, a, c. The two later copies of a fold into the first across b, giving
	// weight 3 * (1, 2, 3) and pick weight 3 * 2 = 6. The rest close up without changing order, so
	// b stays at 1 and c moves from 4 to 2.
	sd->closures[0] = a;
	sd->closures[1] = b;
	sd->closures[2] = a;
	sd->closures[3] = a;
	// Same parameters but another normal: stays apart.
	ShaderClosure c = a;
	c.normal = make_float3(0, 1, 0);
	sd->closures[4] = c;
	sd->closure_count = 5;
	shader_merge_closures(sd.get());
	ASSERT_EQ(sd->closure_count, 3);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_GGX_REFLECT);
	EXPECT_EQ(sd->closures[0].colour_weight, make_float3(3, 6, 9));
	EXPECT_EQ(sd->closures[0].pick_weight, 6.0f);
	EXPECT_EQ(sd->closures[1].closure_type, KIND_DIFFUSE);
	EXPECT_EQ(sd->closures[2].normal, make_float3(0, 1, 0));
}

/* Validation */

TEST(SvmValidate, RefusesUnsafePrograms)
{
	struct Case {
		const char* name;
		std::vector<uint4> program; /* after the two entry words */
		bool ok;
	};
	auto w = [](uint x, uint y = 0, uint z = 0, uint ww = 0) { return make_uint4(x, y, z, ww); };
	const uint none4 = NONE;
	// Slots run from 0 to 254, and a vector takes three, so one starting at 253 would reach 255.
	// The wrapping cases guard the 32-bit sum: 0xFFFFFFFF + 2 is 1, which would look like a valid
	// slot. Jump distances count from the word after the jump, and the target has to be the first
	// word of a node, not the second word of a two-word one.
	const Case cases[] = {
	    {"end only", {w(0)}, true},
	    {"value into last slot", {w(SVM_VALUE_F, 0, 254), w(0)}, true},
	    {"value out of stack", {w(SVM_VALUE_F, 0, 255), w(0)}, false},
	    {"vector past stack end", {w(SVM_VALUE_V, 253), w(SVM_VALUE_V), w(0)}, false},
	    {"weight past stack end", {w(SVM_CLOSURE_WEIGHT, 253), w(0)}, false},
	    // A vector slot near the top of the range once wrapped round to pass.
	    {"vector slot wrapping round", {w(SVM_GEOMETRY, 0, 0xFFFFFFFFu), w(0)}, false},
	    {"vector slot just below wrapping", {w(SVM_GEOMETRY, 0, 0xFFFFFFFEu), w(0)}, false},
	    {"value vector slot wrapping round", {w(SVM_VALUE_V, 0xFFFFFFFDu), w(SVM_VALUE_V), w(0)}, false},
	    {"closure normal slot wrapping round",
	     {w(SVM_CLOSURE_BSDF, pack(KIND_DIFFUSE, none4, none4, none4)), w(0xFFFFFFFEu, none4, none4, none4), w(0)},
	     false},
	    {"forward jump", {w(SVM_JUMP_IF_ZERO, 1, 0), w(SVM_CLOSURE_SET_WEIGHT), w(0)}, true},
	    {"jump past program", {w(SVM_JUMP_IF_ZERO, 5, 0), w(0)}, false},
	    {"jump into a node", {w(SVM_JUMP_IF_ZERO, 1, 0), w(SVM_VALUE_V, 0), w(SVM_VALUE_V), w(0)}, false},
	    {"unknown volume kind", {w(SVM_CLOSURE_VOLUME, pack(43, none4, none4, none4)), w(0)}, false},
	    {"aniso without tangent",
	     {w(SVM_CLOSURE_BSDF, pack(KIND_GGX_ANISO, none4, none4, none4)), w(none4, none4, 0, none4), w(0)}, false},
	    {"hair without offset",
	     {w(SVM_CLOSURE_BSDF, pack(KIND_HAIR_REFLECT, none4, none4, none4)), w(none4, none4, none4, none4), w(0)},
	     false},
	    {"bsdf cut short", {w(SVM_CLOSURE_BSDF, pack(KIND_DIFFUSE, none4, none4, none4))}, false},
	    {"no end word", {w(SVM_CLOSURE_SET_WEIGHT)}, false},
	    {"unhandled opcode", {w(SVM_TEX_NOISE), w(0)}, false},
	    {"shader jump inside", {w(SVM_SHADER_JUMP), w(0)}, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Both entry words send all three program types to word 2, where the case's own words
		// begin.
		std::vector<uint4> words = {w(SVM_SHADER_JUMP, 2, 2, 2), w(SVM_SHADER_JUMP, 2, 2, 2)};
		words.insert(words.end(), c.program.begin(), c.program.end());
		const char* error = nullptr;
		EXPECT_EQ(svm_validate_program(words.data(), words.size(), 1, &error), c.ok);
		if (!c.ok) {
			// A refusal has to come with a message. The checks further down pass a null pointer
			// for it, which is allowed too.
			EXPECT_NE(error, nullptr);
		}
	}
	// Entry words themselves.
	std::vector<uint4> bad_entry = {w(SVM_SHADER_JUMP, 9, 2, 2), w(SVM_SHADER_JUMP, 2, 2, 2), w(0)};
	EXPECT_FALSE(svm_validate_program(bad_entry.data(), bad_entry.size(), 1, nullptr));
	std::vector<uint4> self_entry = {w(SVM_SHADER_JUMP, 0, 2, 2), w(SVM_SHADER_JUMP, 2, 2, 2), w(0)};
	EXPECT_FALSE(svm_validate_program(self_entry.data(), self_entry.size(), 1, nullptr));
	EXPECT_FALSE(svm_validate_program(self_entry.data(), 1, 1, nullptr));
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// Random word arrays built from the opcodes this kernel runs, with operands
// drawn near the edges of their ranges: whatever the validator accepts must
// run to its end word without touching memory outside the stack, the
// record or the array (the sanitizers watch).
TEST(SvmValidate, AcceptedRandomProgramsRunCleanly)
{
	const uint ops[] = {SVM_END, SVM_CLOSURE_BSDF, SVM_CLOSURE_EMISSION, SVM_CLOSURE_BACKGROUND,
	                    SVM_CLOSURE_SET_WEIGHT, SVM_CLOSURE_WEIGHT, SVM_MIX_CLOSURE, SVM_JUMP_IF_ZERO,
	                    SVM_JUMP_IF_ONE, SVM_VALUE_F, SVM_VALUE_V, SVM_EMISSION_WEIGHT, SVM_CLOSURE_HOLDOUT,
	                    SVM_CLOSURE_VOLUME, SVM_PARTICLE_INFO, SVM_CLOSURE_AMBIENT_OCCLUSION};
	// A fixed seed, so the trials are repeatable. The generator relies on unsigned wrap-around,
	// and the lowest 8 bits are dropped because in a generator of this form they repeat after few
	// steps.
	uint state = 2024u;
	auto next = [&]() {
		state = state * 1103515245u + 12345u;
		return state >> 8;
	};
	// Mixes values of different meaning: 255 just past the last slot, 252-254 where a vector fits
	// only at 252, low slots, small numbers usable as kinds, four packed bytes with such a number
	// lowest, and the bits of floats from 0 to 1.
	auto operand = [&]() -> uint {
		switch (next() % 6) {
			case 0: return 255;
			case 1: return 252 + next() % 3;
			case 2: return next() % 8;
			case 3: return next() % 46;
			case 4: return (next() % 46) | ((next() % 256) << 8) | ((next() % 256) << 16) | ((next() % 256) << 24);
			default: return (uint)__float_as_int((float)(next() % 5) * 0.25f);
		}
	};
	int accepted = 0;
	for (int trial = 0; trial < 4000; trial++) {
		const size_t n = 3 + next() % 12;
		std::vector<uint4> words = {make_uint4(SVM_SHADER_JUMP, 2, 2, 2), make_uint4(SVM_SHADER_JUMP, 2, 2, 2)};
		for (size_t i = 0; i < n; i++) {
			const uint op = ops[next() % (sizeof(ops) / sizeof(ops[0]))];
			words.push_back(make_uint4(op, operand(), operand(), operand()));
		}
		// Half the programs get a sure end word. The others end only if the draw put one where it
		// counts, which exercises the refusal of programs that run off the array.
		if (next() % 2) words.push_back(make_uint4(SVM_END, 0, 0, 0));
		if (!svm_validate_program(words.data(), words.size(), 1, nullptr)) continue;
		accepted++;
		std::unique_ptr<KernelGlobals> kg = testing_kernel::make_globals();
		// The words are passed by address, and the vector lives until the end of the trial, past
		// the evaluation that reads them.
		kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)words.data(), words.size(), 0, 0);
		auto sd = testing_kernel::make_record();
		// Picks either entry word; both lead to word 2, so the same program runs.
		sd->shader_word = (int)(next() % 2);
		sd->closure_count = 0;
		sd->flags = 0;
		sd->prim_kind = PRIM_TRIANGLE;
		sd->shading_normal = sd->view_dir = make_float3(0, 0, 1);
		svm_eval_nodes(kg.get(), sd.get(), nullptr, (ShaderType)(next() % 3), (int)(next() & 0x1fff));
		EXPECT_LE(sd->closure_count, MAX_POINT_CLOSURES);
	}
	// Without this the test could pass by refusing every program and running none.
	EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace zav
