#include "device/device_kernel.h"

namespace zav {

namespace {

struct KernelTable {
	KernelFunctions functions[KERNEL_BUILD_NUM] = {};
	bool present[KERNEL_BUILD_NUM] = {};
};

KernelTable& kernel_table()
{
	static KernelTable table;
	return table;
}

}  // namespace

void kernel_functions_register(KernelBuild build, const KernelFunctions& functions)
{
	if (build < 0 || build >= KERNEL_BUILD_NUM) return;
	KernelTable& table = kernel_table();
	table.functions[build] = functions;
	table.present[build] = functions.path_trace && functions.convert_to_byte && functions.convert_to_half_float &&
	                       functions.shader;
}

const KernelFunctions* kernel_functions_get(KernelBuild build)
{
	if (build < 0 || build >= KERNEL_BUILD_NUM) return nullptr;
	KernelTable& table = kernel_table();
	return table.present[build] ? &table.functions[build] : nullptr;
}

const char* kernel_build_name(KernelBuild build)
{
	switch (build) {
		case KERNEL_BUILD_PORTABLE: return "portable";
		case KERNEL_BUILD_SSE2: return "SSE2";
		case KERNEL_BUILD_SSE3: return "SSE3";
		case KERNEL_BUILD_SSE41: return "SSE41";
		case KERNEL_BUILD_AVX: return "AVX";
		case KERNEL_BUILD_AVX2: return "AVX2";
		default: return "";
	}
}

}  // namespace zav
