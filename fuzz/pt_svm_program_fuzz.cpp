// A shader program array as the host would upload it: the input's bytes are
// read as node words (four 32-bit words each; the first word of the input
// gives the number of shaders). Whatever the program check accepts must run
// every entry's surface, volume and displacement program without reading
// outside the stack, the program or the bound images and tables.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/kernel_globals.h"
#include "kernel/svm/svm.h"

using namespace zav;

namespace {

// A kernel globals record with small images in one slot of every kind and
// both noise tables bound, as a scene upload leaves them.
struct FuzzGlobals {
	std::unique_ptr<KernelGlobals> kg;
	std::vector<float4> f4 = std::vector<float4>(4, make_float4(0.5f, 0.25f, 0.125f, 0.5f));
	std::vector<uchar4> b4 = std::vector<uchar4>(8, make_uchar4(200, 100, 50, 128));
	std::vector<float> f1 = std::vector<float>(8, 0.75f);
	std::vector<uchar> b1 = std::vector<uchar>(4, 17);
	std::vector<int> perm = std::vector<int>(512, 0);
	std::vector<float> noise1d = std::vector<float>(65536, 0.5f);

	FuzzGlobals() : kg(new KernelGlobals)
	{
		memset(kg.get(), 0, sizeof(KernelGlobals));
		for (int i = 0; i < 512; i++) perm[(size_t)i] = (i * 37) & 255;
		auto slot = [](auto& s, const auto& data, uint w, uint h, uint d, InterpolationType interp) {
			s.data = data.data();
			s.interpolation = interp;
			s.extension = EXTENSION_CLIP;
			s.width = w;
			s.height = h;
			s.depth = d;
		};
		slot(kg->texture_float4_images[0], f4, 2, 2, 1, INTERPOLATION_LINEAR);
		slot(kg->texture_byte4_images[0], b4, 2, 2, 2, INTERPOLATION_CUBIC);
		slot(kg->texture_float_images[0], f1, 2, 2, 2, INTERPOLATION_CLOSEST);
		slot(kg->texture_byte_images[0], b1, 4, 1, 1, INTERPOLATION_LINEAR);
		kernel_tex_copy(kg.get(), "__tr_noise", (uint64_t)(uintptr_t)perm.data(), perm.size(), 0, 0);
		kernel_tex_copy(kg.get(), "__tr_noise1d", (uint64_t)(uintptr_t)noise1d.data(), noise1d.size(), 0, 0);
		kg->data.cam.width = 640;
		kg->data.cam.height = 480;
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static FuzzGlobals g;
	if (size < 16) return 0;
	uint32_t shaders;
	memcpy(&shaders, data, 4);
	shaders = shaders % 4 + 1;
	std::vector<uint4> nodes((size - 16) / 16);
	if (nodes.empty()) return 0;
	memcpy(nodes.data(), data + 16, nodes.size() * 16);
	if (!svm_validate_program(nodes.data(), nodes.size(), (int)shaders, nullptr)) return 0;

	KernelGlobals* kg = g.kg.get();
	std::vector<uint> flags((size_t)shaders * 4, 0);
	kernel_tex_copy(kg, "__shader_flag", (uint64_t)(uintptr_t)flags.data(), flags.size(), 0, 0);
	kernel_tex_copy(kg, "__svm_nodes", (uint64_t)(uintptr_t)nodes.data(), nodes.size(), 0, 0);
	std::unique_ptr<ShaderData> sd(new ShaderData);
	for (uint s = 0; s < shaders * 2; s++) {
		for (ShaderType type : {SHADER_SURFACE, SHADER_VOLUME, SHADER_DISPLACEMENT}) {
			memset(sd.get(), 0, sizeof(ShaderData));
			sd->shader_word = (int)s;
			sd->prim_index = -1;
			sd->object_index = -1;
			sd->shading_normal = sd->geometric_normal = sd->view_dir = make_float3(0, 0, 1);
			sd->object_to_world = sd->world_to_object = transform_identity();
			svm_eval_nodes(kg, sd.get(), nullptr, type, 0);
		}
	}
	return 0;
}
