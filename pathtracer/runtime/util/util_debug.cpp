/*
 * Fills the developer switches from environment variables and prints them as text. Each
 * constructor reads its own group, so the record behind DebugFlags::get() is complete on first
 * use. DebugFlags::reset() then reads the CPU and OpenCL groups again. For the on/off switches the
 * presence of a variable counts, not its value, so setting one to 0 or to nothing still triggers
 * it.
 */
#include "util/util_debug.h"

#include <cstdlib>
#include <cstring>

#include "util/util_logging.h"
#include "util/util_string.h"

namespace zav {

DebugFlags::CPU::CPU() : avx2(true), avx(true), sse41(true), sse3(true), sse2(true)
{
	reset();
}

// Every flag is worked out anew from the environment, so one cleared earlier comes back once its
// variable is gone. The flags are independent: clearing avx leaves avx2 as it is.
void DebugFlags::CPU::reset()
{
// The macro needs the flag's own name, both to assign it and, through #flag, to put it in the log
// text. The do/while (0) makes each use a single statement.
#define CHECK_CPU_FLAGS(flag, env)                                           \
	do {                                                                     \
		flag = (getenv(env) == nullptr);                                     \
		if (!flag) verbose_log() << "Disabling " << #flag << " instruction set."; \
	} while (0)

	CHECK_CPU_FLAGS(avx2, "DIDOVI_CPU_NO_AVX2");
	CHECK_CPU_FLAGS(avx, "DIDOVI_CPU_NO_AVX");
	CHECK_CPU_FLAGS(sse41, "DIDOVI_CPU_NO_SSE41");
	CHECK_CPU_FLAGS(sse3, "DIDOVI_CPU_NO_SSE3");
	CHECK_CPU_FLAGS(sse2, "DIDOVI_CPU_NO_SSE2");

#undef CHECK_CPU_FLAGS
}

DebugFlags::CUDA::CUDA() : adaptive_compile(getenv("DIDOVI_CUDA_ADAPTIVE_COMPILE") != nullptr) {}

// Can turn the switch on but not off: a value of true survives the removal of the variable.
void DebugFlags::CUDA::reset()
{
	if (getenv("DIDOVI_CUDA_ADAPTIVE_COMPILE") != nullptr) adaptive_compile = true;
}

DebugFlags::OpenCL::OpenCL() : device_type(DEVICE_ALL), kernel_type(KERNEL_DEFAULT), debug(false)
{
	reset();
}

// Starts from the defaults, so a variable removed since the last call no longer has an effect.
void DebugFlags::OpenCL::reset()
{
	device_type = DEVICE_ALL;
	const char* device = getenv("DIDOVI_OPENCL_TEST");
	if (device != nullptr) {
		static const struct {
			const char* name;
			DeviceType type;
		} names[] = {{"NONE", DEVICE_NONE}, {"ALL", DEVICE_ALL}, {"DEFAULT", DEVICE_DEFAULT},
		             {"CPU", DEVICE_CPU},   {"GPU", DEVICE_GPU}, {"ACCELERATOR", DEVICE_ACCELERATOR}};
		// The match is exact and case-sensitive. "GPU" selects DEVICE_GPU, while "gpu" or an
		// unknown name matches nothing and leaves DEVICE_ALL.
		for (const auto& n : names) {
			if (strcmp(device, n.name) == 0) {
				device_type = n.type;
				break;
			}
		}
	}

	kernel_type = KERNEL_DEFAULT;
	// The mega kernel is tested first and wins when both variables are set.
	if (getenv("DIDOVI_OPENCL_MEGA_KERNEL_TEST") != nullptr)
		kernel_type = KERNEL_MEGA;
	else if (getenv("DIDOVI_OPENCL_SPLIT_KERNEL_TEST") != nullptr)
		kernel_type = KERNEL_SPLIT;

	debug = (getenv("DIDOVI_OPENCL_DEBUG") != nullptr);
}

DebugFlags::DebugFlags() {}

void DebugFlags::reset()
{
	cpu.reset();
	opencl.reset();
}

std::ostream& operator<<(std::ostream& os, const DebugFlags& debug_flags)
{
	os << "CPU flags:\n"
	   << "  AVX2   : " << string_from_bool(debug_flags.cpu.avx2) << "\n"
	   << "  AVX    : " << string_from_bool(debug_flags.cpu.avx) << "\n"
	   << "  SSE4.1 : " << string_from_bool(debug_flags.cpu.sse41) << "\n"
	   << "  SSE3   : " << string_from_bool(debug_flags.cpu.sse3) << "\n"
	   << "  SSE2   : " << string_from_bool(debug_flags.cpu.sse2) << "\n";

	os << "CUDA flags:\n"
	   << " Adaptive Compile: " << string_from_bool(debug_flags.cuda.adaptive_compile) << "\n";

	const char* device_type;
	// DEVICE_NONE has no case of its own and is printed through the default branch, as
	// KERNEL_DEFAULT is below.
	switch (debug_flags.opencl.device_type) {
		case DebugFlags::OpenCL::DEVICE_ALL: device_type = "ALL"; break;
		case DebugFlags::OpenCL::DEVICE_DEFAULT: device_type = "DEFAULT"; break;
		case DebugFlags::OpenCL::DEVICE_CPU: device_type = "CPU"; break;
		case DebugFlags::OpenCL::DEVICE_GPU: device_type = "GPU"; break;
		case DebugFlags::OpenCL::DEVICE_ACCELERATOR: device_type = "ACCELERATOR"; break;
		default: device_type = "NONE"; break;
	}
	const char* kernel_type;
	switch (debug_flags.opencl.kernel_type) {
		case DebugFlags::OpenCL::KERNEL_SPLIT: kernel_type = "SPLIT"; break;
		case DebugFlags::OpenCL::KERNEL_MEGA: kernel_type = "MEGA"; break;
		default: kernel_type = "DEFAULT"; break;
	}
	os << "OpenCL flags:\n"
	   << "  Device type : " << device_type << "\n"
	   << "  Kernel type : " << kernel_type << "\n"
	   << "  Debug       : " << string_from_bool(debug_flags.opencl.debug) << "\n";
	return os;
}

}  // namespace zav
