#include "kernel/kernel_build.h"

#include "kernel/kernel_cpu.h"

namespace {

// The instruction sets this build was compiled with, recorded from the
// compiler's predefined macros, so the record always matches the options
// of the build. Extensions the compiler only emits for intrinsics (AES,
// GFNI, ...) are not recorded: the kernel uses none.
constexpr unsigned int build_instruction_sets()
{
	unsigned int sets = 0;
#if defined(__x86_64__) || defined(__i386__)
#ifdef __SSE2__
	sets |= KERNEL_ISA_SSE2;
#endif
#ifdef __SSE3__
	sets |= KERNEL_ISA_SSE3;
#endif
#ifdef __SSSE3__
	sets |= KERNEL_ISA_SSSE3;
#endif
#ifdef __SSE4_1__
	sets |= KERNEL_ISA_SSE41;
#endif
#ifdef __SSE4_2__
	sets |= KERNEL_ISA_SSE42;
#endif
#ifdef __POPCNT__
	sets |= KERNEL_ISA_POPCNT;
#endif
#ifdef __AVX__
	sets |= KERNEL_ISA_AVX;
#endif
#ifdef __AVX2__
	sets |= KERNEL_ISA_AVX2;
#endif
#ifdef __FMA__
	sets |= KERNEL_ISA_FMA;
#endif
#ifdef __BMI__
	sets |= KERNEL_ISA_BMI;
#endif
#ifdef __BMI2__
	sets |= KERNEL_ISA_BMI2;
#endif
#ifdef __AVX512F__
	sets |= KERNEL_ISA_AVX512F;
#endif
#ifdef __AVX512VL__
	sets |= KERNEL_ISA_AVX512VL;
#endif
#ifdef __AVX512BW__
	sets |= KERNEL_ISA_AVX512BW;
#endif
#ifdef __AVX512DQ__
	sets |= KERNEL_ISA_AVX512DQ;
#endif
#ifdef __AVX512CD__
	sets |= KERNEL_ISA_AVX512CD;
#endif
#ifdef __F16C__
	sets |= KERNEL_ISA_F16C;
#endif
#ifdef __SSE4A__
	sets |= KERNEL_ISA_SSE4A;
#endif
#ifdef __LZCNT__
	sets |= KERNEL_ISA_LZCNT;
#endif
#ifdef __MOVBE__
	sets |= KERNEL_ISA_MOVBE;
#endif
#ifdef __AVX512VBMI__
	sets |= KERNEL_ISA_AVX512VBMI;
#endif
#ifdef __AVX512IFMA__
	sets |= KERNEL_ISA_AVX512IFMA;
#endif
#ifdef __AVX512VNNI__
	sets |= KERNEL_ISA_AVX512VNNI;
#endif
#ifdef __AVX512BITALG__
	sets |= KERNEL_ISA_AVX512BITALG;
#endif
#ifdef __AVX512VPOPCNTDQ__
	sets |= KERNEL_ISA_AVX512VPOPCNTDQ;
#endif
#ifdef __AVX512VBMI2__
	sets |= KERNEL_ISA_AVX512VBMI2;
#endif
#ifdef __AVX512BF16__
	sets |= KERNEL_ISA_AVX512BF16;
#endif
#ifdef __AVX512FP16__
	sets |= KERNEL_ISA_AVX512FP16;
#endif
#ifdef __AVX512VP2INTERSECT__
	sets |= KERNEL_ISA_AVX512VP2INTERSECT;
#endif
#ifdef __AVXVNNI__
	sets |= KERNEL_ISA_AVXVNNI;
#endif
	/* The native build is compiled without these (CMakeLists.txt); a build
	 * given one anyway is one the device cannot vouch for. */
#if defined(__AVX512ER__) || defined(__AVX512PF__) || defined(__AVX5124FMAPS__) || defined(__AVX5124VNNIW__) || \
    defined(__AMX_TILE__) || defined(__AMX_INT8__) || defined(__AMX_BF16__) || defined(__FMA4__) || defined(__XOP__)
	sets |= KERNEL_ISA_UNKNOWN;
#endif
#else
	/* another architecture: nothing the host could test for */
	sets |= KERNEL_ISA_UNKNOWN;
#endif
	return sets;
}

}  // namespace

extern "C" {

const unsigned int KERNEL_BUILD_HOOK(instruction_sets) = build_instruction_sets();

bool KERNEL_BUILD_HOOK(functions)(zav::KernelFunctions* functions)
{
	functions->path_trace = zav::KERNEL_CPU_ENTRY(path_trace);
	functions->convert_to_byte = zav::KERNEL_CPU_ENTRY(convert_to_byte);
	functions->convert_to_half_float = zav::KERNEL_CPU_ENTRY(convert_to_half_float);
	functions->shader = zav::KERNEL_CPU_ENTRY(shader);
	return true;
}
}
