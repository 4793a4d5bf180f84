#pragma once

// Shader programs written by hand for the kernel tests: a "__svm_nodes"
// array of entry words followed by programs, built node by node.

#include <memory>
#include <vector>

#include "KernelFixture.h"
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

}  // namespace testing_kernel
}  // namespace zav
