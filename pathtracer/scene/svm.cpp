#include "scene/svm.h"

#include <cstdio>
#include <cstring>

#include "scene/shader.h"

namespace zav {

namespace {

int float_bits(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

}  // namespace

SVMCompiler::SVMCompiler(ShaderManager* shader_manager_, ImageManager* image_manager_)
    : image_manager(image_manager_),
      shader_manager(shader_manager_),
      is_background(false),
      current_type(SHADER_SURFACE),
      current_shader(nullptr),
      current_graph(nullptr),
      peak_stack_usage(0),
      mix_weight_offset(SVM_SLOT_NONE),
      out_of_stack_space(false)
{
	std::memset(stack_users, 0, sizeof(stack_users));
}

void SVMCompiler::add_node(ShaderNodeType type, int a, int b, int c)
{
	pass_nodes.push_back(int4{(int)type, a, b, c});
}

void SVMCompiler::add_node(ShaderNodeType type, const float3& f)
{
	pass_nodes.push_back(int4{(int)type, float_bits(f.x), float_bits(f.y), float_bits(f.z)});
}

void SVMCompiler::add_node(int a, int b, int c, int d)
{
	pass_nodes.push_back(int4{a, b, c, d});
}

void SVMCompiler::add_node(const float4& f)
{
	pass_nodes.push_back(int4{float_bits(f.x), float_bits(f.y), float_bits(f.z), float_bits(f.w)});
}

uint SVMCompiler::encode_uchar4(uint x, uint y, uint z, uint w)
{
	return x | (y << 8) | (z << 16) | (w << 24);
}

int SVMCompiler::stack_size(ShaderSocketType type)
{
	switch (type) {
		case SOCKET_FLOAT:
		case SOCKET_INT:
			return 1;
		case SOCKET_COLOR:
		case SOCKET_VECTOR:
		case SOCKET_POINT:
		case SOCKET_NORMAL:
			return 3;
		default:
			return 0;
	}
}

int SVMCompiler::stack_find_offset(ShaderSocketType type)
{
	int size = stack_size(type);
	/* closures and strings hold no stack words */
	if (size == 0) return 0;
	int num_unused = 0;

	for (int i = 0; i < SVM_STACK_SIZE; i++) {
		if (stack_users[i]) {
			num_unused = 0;
			continue;
		}
		num_unused++;
		if (num_unused == size) {
			int offset = i + 1 - size;
			if (i + 1 > peak_stack_usage) peak_stack_usage = i + 1;
			for (int j = offset; j <= i; j++) stack_users[j] = 1;
			return offset;
		}
	}

	if (!out_of_stack_space) {
		out_of_stack_space = true;
		const char* shader_name = (current_shader && current_shader->name.c_str()) ? current_shader->name.c_str() : "";
		fprintf(stderr, "Didovi: out of SVM stack space, shader \"%s\" too big.\n", shader_name);
	}
	return 0;
}

void SVMCompiler::stack_clear_offset(ShaderSocketType type, int offset)
{
	int size = stack_size(type);
	for (int i = 0; i < size && offset + i < SVM_STACK_SIZE; i++) stack_users[offset + i]--;
}

int SVMCompiler::stack_assign(ShaderInput* input)
{
	if (input->stack_slot != SVM_SLOT_NONE) return input->stack_slot;

	if (input->link) {
		input->stack_slot = input->link->stack_slot;
		return input->stack_slot;
	}

	int offset = stack_find_offset(input->type);
	input->stack_slot = offset;
	switch (input->type) {
		case SOCKET_FLOAT:
			add_node(SVM_VALUE_F, float_bits(input->value.x), offset, 0);
			break;
		case SOCKET_INT:
			add_node(SVM_VALUE_F, svm_int_constant(input->value.x), offset, 0);
			break;
		case SOCKET_COLOR:
		case SOCKET_VECTOR:
		case SOCKET_POINT:
		case SOCKET_NORMAL:
			add_node(SVM_VALUE_V, offset, 0, 0);
			add_node(SVM_VALUE_V, input->value);
			break;
		default:
			break;
	}
	return offset;
}

int SVMCompiler::stack_assign(ShaderOutput* output)
{
	if (output->stack_slot == SVM_SLOT_NONE) output->stack_slot = stack_find_offset(output->type);
	return output->stack_slot;
}

int SVMCompiler::stack_assign_if_linked(ShaderInput* input)
{
	return input->link ? stack_assign(input) : SVM_SLOT_NONE;
}

int SVMCompiler::stack_assign_if_linked(ShaderOutput* output)
{
	return output->links.empty() ? SVM_SLOT_NONE : stack_assign(output);
}

void SVMCompiler::stack_link(ShaderInput* input, ShaderOutput* output)
{
	if (output->stack_slot != SVM_SLOT_NONE || input->link == nullptr) return;
	output->stack_slot = input->link->stack_slot;
	if (output->stack_slot == SVM_SLOT_NONE) return;
	int size = stack_size(output->type);
	for (int i = 0; i < size && output->stack_slot + i < SVM_STACK_SIZE; i++) stack_users[output->stack_slot + i]++;
}

uint SVMCompiler::attribute(ustring name)
{
	/* without a manager no named attribute has an id */
	return shader_manager ? shader_manager->get_attribute_id(name) : 0u;
}

uint SVMCompiler::attribute(AttributeStandard std)
{
	return shader_manager ? shader_manager->get_attribute_id(std) : (uint)std;
}

}  // namespace zav
