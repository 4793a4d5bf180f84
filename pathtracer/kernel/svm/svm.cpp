/*
 * Runs shader programs made of node words, and checks a program array beforehand so that the run
 * loop can go without checks. svm_eval_nodes fetches a node, dispatches on its opcode and lets the
 * handler read and write a local float stack and the shading record; the handler of a multi-word
 * node moves the shared offset past its extra words. svm_validate_program walks the programs
 * behind the entry words node by node, without following jumps. The word count a check returns
 * must equal the distance its handler moves, or the walk and the run lose step.
 */
#include "kernel/svm/svm.h"

#include <vector>

#include "kernel/closures/svm_closure.h"
#include "kernel/svm/svm_dravo.h"
#include "kernel/svm/svm_dravo_utility.h"
#include "kernel/svm/svm_geometry.h"
#include "kernel/svm/svm_image.h"
#include "kernel/svm/svm_texture.h"
#include "kernel/svm/svm_volume.h"
#include "kernel/svm/svm_value.h"

namespace zav {

namespace {

// Opcodes that end a program: the end word and values no compiler makes.
bool svm_ends_program(uint op)
{
	// Just the validator's walk asks this. The run loop stops when no handler claims an opcode, so
	// a new opcode of 100 or more would end the walk here although a handler might still run it.
	return op == SVM_END || op == 13 || op == 73 || op >= 100;
}

void svm_node_value_f(float* stack, uint4 node)
{
	stack_store_float(stack, node.z, __uint_as_float(node.y));
}

void svm_node_value_v(const KernelGlobals* kg, float* stack, uint4 node, int* offset)
{
	const uint4 v = svm_node_at(kg, *offset);
	*offset += 1;
	// The offset has moved already, so an absent output still skips the value word.
	if (node.y != SVM_SLOT_NONE)
		stack_store_float3(stack, node.y, make_float3(__uint_as_float(v.y), __uint_as_float(v.z), __uint_as_float(v.w)));
}

// Particle data are not kept for the kernel: the outputs read as zero
// rather than as whatever the stack held.
void svm_node_particle_info(float* stack, uint4 node)
{
	if (node.z == SVM_SLOT_NONE) return;
	const uint type = node.y;
	// The same three types must count as vectors in svm_node_check, or a type checked for one slot
	// could store three and run past slot 254.
	const bool vector = type == 3 || type == 6 || type == 7;
	if (vector) stack_store_float3(stack, node.z, make_float3(0, 0, 0));
	else stack_store_float(stack, node.z, 0.0f);
}

}  // namespace

void svm_eval_nodes(const KernelGlobals* kg, ShaderData* sd, const PathState* state, ShaderType type, int path_flag)
{
	// Left uninitialised: a slot has a value once some node of this run has stored to it.
	float stack[SVM_STACK_SIZE];
	int offset = (int)((uint)sd->shader_word & SHADERWORD_INDEX_MASK);

	for (;;) {
		const uint4 node = svm_node_at(kg, offset);
		// Stepped before dispatch, so handlers find their extra words at offset and conditional
		// jumps count from the word after the jump.
		offset++;

		switch (node.x) {
			case SVM_SHADER_JUMP:
				if (type == SHADER_SURFACE) offset = (int)node.y;
				else if (type == SHADER_VOLUME) offset = (int)node.z;
				else if (type == SHADER_DISPLACEMENT) offset = (int)node.w;
				else return;
				break;
			case SVM_JUMP_IF_ZERO:
				// A jump at word 10 with y = 2 goes on at word 13. A NaN compares unequal and
				// falls through.
				if (stack_load_float(stack, node.z) == 0.0f) offset += (int)node.y;
				break;
			case SVM_JUMP_IF_ONE:
				if (stack_load_float(stack, node.z) == 1.0f) offset += (int)node.y;
				break;
			case SVM_CLOSURE_BSDF:
				svm_node_closure_bsdf(kg, sd, stack, node, path_flag, &offset);
				break;
			case SVM_CLOSURE_EMISSION:
				svm_node_closure_plain(sd, stack, node, KIND_EMISSION);
				break;
			case SVM_CLOSURE_BACKGROUND:
				svm_node_closure_plain(sd, stack, node, KIND_BACKGROUND);
				break;
			case SVM_CLOSURE_HOLDOUT:
				svm_node_closure_plain(sd, stack, node, KIND_HOLDOUT);
				break;
			case SVM_CLOSURE_AMBIENT_OCCLUSION:
				svm_node_closure_plain(sd, stack, node, KIND_AMBIENT_OCCLUSION);
				break;
			case SVM_CLOSURE_SET_WEIGHT:
				svm_node_closure_set_weight(sd, node);
				break;
			case SVM_CLOSURE_WEIGHT:
				svm_node_closure_weight(sd, stack, node);
				break;
			case SVM_EMISSION_WEIGHT:
				svm_node_emission_weight(sd, stack, node);
				break;
			case SVM_MIX_CLOSURE:
				svm_node_mix_closure(stack, node);
				break;
			case SVM_CLOSURE_VOLUME:
				svm_node_closure_volume(sd, stack, node);
				break;
			case SVM_VALUE_F:
				svm_node_value_f(stack, node);
				break;
			case SVM_VALUE_V:
				svm_node_value_v(kg, stack, node, &offset);
				break;
			case SVM_PARTICLE_INFO:
				svm_node_particle_info(stack, node);
				break;
			default:
				// A family returns false for an opcode it does not own, which passes the node on
				// to the next one.
				if (svm_value_node(kg, sd, stack, node, &offset)) break;
				if (svm_geometry_node(kg, sd, state, stack, node, path_flag, &offset)) break;
				if (svm_texture_node(kg, sd, stack, node, &offset)) break;
				if (svm_dravo_node(kg, stack, node, &offset)) break;
				if (svm_dravo_utility_node(kg, sd, stack, node, &offset)) break;
				if (svm_image_node(kg, sd, stack, node)) break;
				if (svm_volume_node(kg, sd, stack, node, &offset)) break;
				/* The end word, values no compiler makes, and opcodes whose
				 * handlers this kernel lacks (the validator refuses those
				 * before rendering). */
				return;
		}
	}
}

/* Program validation */

namespace {

bool fail(const char** error, const char* message)
{
	if (error) *error = message;
	return false;
}

// Word count of the node at words[0] (avail words left in the array), or -1
// with a message.
int svm_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	// In this chain 0 hands the node to the next family; a word count or -1 settles it at once.
	const int closure = svm_closure_node_check(w, avail, error);
	if (closure != 0) return closure;
	const int value = svm_value_node_check(w, avail, error);
	if (value != 0) return value;
	const int geometry = svm_geometry_node_check(w, avail, error);
	if (geometry != 0) return geometry;
	const int texture = svm_texture_node_check(w, avail, error);
	if (texture != 0) return texture;
	const int dravo = svm_dravo_node_check(w, avail, error);
	if (dravo != 0) return dravo;
	const int utility = svm_dravo_utility_node_check(w, avail, error);
	if (utility != 0) return utility;
	const int image = svm_image_node_check(w, avail, error);
	if (image != 0) return image;
	const int volume = svm_volume_node_check(w, avail, error);
	if (volume != 0) return volume;
	switch (n.x) {
		case SVM_JUMP_IF_ZERO:
		case SVM_JUMP_IF_ONE:
			if (n.z >= SVM_STACK_SIZE) {
				fail(error, "jump reads a stack slot out of range");
				return -1;
			}
			return 1;
		case SVM_VALUE_F:
			if (n.z >= SVM_STACK_SIZE) {
				fail(error, "value node writes a stack slot out of range");
				return -1;
			}
			return 1;
		case SVM_VALUE_V:
			if (avail < 2) {
				fail(error, "value node runs past the end of the program array");
				return -1;
			}
			if (n.y != SVM_SLOT_NONE && !svm_slot3_ok(n.y)) {
				fail(error, "value node writes a stack slot out of range");
				return -1;
			}
			return 2;
		case SVM_PARTICLE_INFO: {
			const bool vector = n.y == 3 || n.y == 6 || n.y == 7;
			if (n.y > 7 || n.y == 4) {
				fail(error, "particle info node has an unknown output type");
				return -1;
			}
			// A vector at slot 252 fills 252 to 254 and passes; at 253 it would need slot 255 and
			// is refused.
			if (n.z != SVM_SLOT_NONE && (vector ? !svm_slot3_ok(n.z) : n.z >= SVM_STACK_SIZE)) {
				fail(error, "particle info node writes a stack slot out of range");
				return -1;
			}
			return 1;
		}
		default:
			fail(error, "program uses an opcode this kernel cannot run");
			return -1;
	}
}

bool svm_validate_one(const uint4* nodes, size_t count, size_t start, const char** error)
{
	if (start >= count) return fail(error, "entry word points outside the program array");
	/* Walk every word of the program once, noting node boundaries, then
	 * check that every jump lands on one of them inside the program. */
	std::vector<size_t> boundaries;
	std::vector<std::pair<size_t, size_t>> jumps; /* (word after jump, target) */
	size_t pc = start;
	for (;;) {
		if (pc >= count) return fail(error, "program runs past the end of the program array");
		const uint4 n = nodes[pc];
		boundaries.push_back(pc);
		// Refused because the loop would take it as an absolute jump, which could lead backwards
		// and never end.
		if (n.x == SVM_SHADER_JUMP) return fail(error, "shader jump inside a program");
		if (svm_ends_program(n.x)) break;
		const int words = svm_node_check(&nodes[pc], count - pc, error);
		if (words < 0) return false;
		if (n.x == SVM_JUMP_IF_ZERO || n.x == SVM_JUMP_IF_ONE) jumps.emplace_back(pc + 1, pc + 1 + (size_t)n.y);
		pc += (size_t)words;
	}
	const size_t end = pc;
	// Covers the end word too, so a jump straight to the end is allowed. With a jump at 10 and a
	// two-word node at 11, y = 1 aims at 12, inside that node, and fails; y = 2 aims at 13 and
	// passes.
	std::vector<char> is_boundary(end - start + 1, 0);
	for (size_t b : boundaries) is_boundary[b - start] = 1;
	for (const auto& j : jumps) {
		// Must come before the lookup below, which indexes by the target. A target cannot lie
		// before start because y is unsigned.
		if (j.second > end) return fail(error, "jump leaves its program");
		if (!is_boundary[j.second - start]) return fail(error, "jump lands inside a node");
	}
	return true;
}

}  // namespace

bool svm_validate_program(const uint4* nodes, size_t count, int shader_count, const char** error)
{
	// The sign is tested before the cast, which would turn a negative count into a huge one. The
	// table holds two entries per shader.
	if (shader_count < 0 || (size_t)shader_count * 2 > count)
		return fail(error, "program array is shorter than its entry table");
	for (size_t e = 0; e < (size_t)shader_count * 2; e++) {
		const uint4 entry = nodes[e];
		if (entry.x != SVM_SHADER_JUMP) return fail(error, "entry word is not a shader jump");
		for (uint start : {entry.y, entry.z, entry.w}) {
			if ((size_t)start < (size_t)shader_count * 2)
				return fail(error, "entry word points into the entry table");
			if (!svm_validate_one(nodes, count, start, error)) return false;
		}
	}
	return true;
}

}  // namespace zav
