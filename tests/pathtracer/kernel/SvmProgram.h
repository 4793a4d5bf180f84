#pragma once

// Shader programs written by hand for the kernel tests: a "__svm_nodes"
// array of entry words followed by programs, built node by node.

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "KernelFixture.h"
#include "ShadingFixture.h"
#include "kernel/svm/svm.h"

namespace zav {
namespace testing_kernel {

inline uint fbits(float f)
{
	return (uint)__float_as_int(f);
}

inline uint pack(uint a, uint b, uint c, uint d)
{
	return a | (b << 8) | (c << 16) | (d << 24);
}

constexpr uint NONE = SVM_SLOT_NONE;

// A hand-written "__svm_nodes" array: entry words first, then programs.
struct Program {
	std::vector<uint4> words;
	std::unique_ptr<KernelGlobals> kg = make_globals();

	explicit Program(int entries = 1) { words.assign((size_t)entries * 2, make_uint4(SVM_SHADER_JUMP, 0, 0, 0)); }

	int here() const { return (int)words.size(); }
	Program& node(uint x, uint y = 0, uint z = 0, uint w = 0)
	{
		words.push_back(make_uint4(x, y, z, w));
		return *this;
	}
	Program& value(uint slot, float f) { return node(SVM_VALUE_F, fbits(f), slot); }
	Program& value3(uint slot, float3 v) { return node(SVM_VALUE_V, slot).node(SVM_VALUE_V, fbits(v.x), fbits(v.y), fbits(v.z)); }
	Program& weight(float r, float g, float b) { return node(SVM_CLOSURE_SET_WEIGHT, fbits(r), fbits(g), fbits(b)); }
	Program& bsdf(uint kind, float p1, float p2, uint mix = NONE, uint4 data = make_uint4(NONE, NONE, NONE, NONE),
	              uint p1_slot = NONE, uint p2_slot = NONE)
	{
		node(SVM_CLOSURE_BSDF, pack(kind, p1_slot, p2_slot, mix), fbits(p1), fbits(p2));
		words.push_back(data);
		return *this;
	}
	Program& end() { return node(SVM_END); }
	// Points all three programs of entry e at the given offsets.
	void entry(int e, int surface, int volume, int displacement)
	{
		words[(size_t)e] = make_uint4(SVM_SHADER_JUMP, (uint)surface, (uint)volume, (uint)displacement);
	}

	KernelGlobals* globals() { return bind(kg.get()); }

	// Binds the words as "__svm_nodes" of other globals (a packed scene's).
	KernelGlobals* bind(KernelGlobals* target)
	{
		kernel_tex_copy(target, "__svm_nodes", (uint64_t)(uintptr_t)words.data(), words.size(), 0, 0);
		return target;
	}

	bool valid(const char** error = nullptr) const
	{
		return svm_validate_program(words.data(), words.size(), 1, error);
	}
};

// Runs body as the surface program of shader 0 (over a copy of sd_in when
// given, with the program bound into `into` when given), then reads the float3 at each probe slot.
inline std::vector<float3> run(const std::function<void(Program&)>& body, const std::vector<uint>& probes,
                        ShaderData* sd_in = nullptr, KernelGlobals* into = nullptr)
{
	Program p;
	const int start = p.here();
	body(p);
	for (uint s : probes) p.node(SVM_CLOSURE_WEIGHT, s).node(SVM_CLOSURE_EMISSION, NONE);
	p.end();
	p.entry(0, start, start, start);
	p.entry(1, start, start, start);
	const char* error = nullptr;
	EXPECT_TRUE(p.valid(&error)) << (error ? error : "");
	auto sd = make_record();
	if (sd_in) *sd = *sd_in;
	sd->shader_word = 0;
	sd->closure_count = 0;
	sd->flags = 0;
	KernelGlobals* kg = into ? p.bind(into) : p.globals();
	svm_eval_nodes(kg, sd.get(), nullptr, SHADER_SURFACE, 0);
	std::vector<float3> out;
	for (int i = 0; i < sd->closure_count; i++) out.push_back(sd->closures[i].colour_weight);
	EXPECT_EQ(probes.size(), out.size());
	out.resize(probes.size(), make_float3(NAN, NAN, NAN));
	return out;
}

}  // namespace testing_kernel
}  // namespace zav
