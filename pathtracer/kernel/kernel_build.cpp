#include "kernel/kernel_build.h"

// Recorded from the compiler's predefined macros, so the record always
// matches the options this build was compiled with.
#if defined(__x86_64__) || defined(__i386__)
#define ZAV_ISA_BIT(macro_defined, bit) ((macro_defined) ? (bit) : 0u)
#ifdef __SSE2__
#define ZAV_HAS_SSE2 1
#else
#define ZAV_HAS_SSE2 0
#endif
#ifdef __SSE3__
#define ZAV_HAS_SSE3 1
#else
#define ZAV_HAS_SSE3 0
#endif
#ifdef __SSSE3__
#define ZAV_HAS_SSSE3 1
#else
#define ZAV_HAS_SSSE3 0
#endif
#ifdef __SSE4_1__
#define ZAV_HAS_SSE41 1
#else
#define ZAV_HAS_SSE41 0
#endif
#ifdef __SSE4_2__
#define ZAV_HAS_SSE42 1
#else
#define ZAV_HAS_SSE42 0
#endif
#ifdef __POPCNT__
#define ZAV_HAS_POPCNT 1
#else
#define ZAV_HAS_POPCNT 0
#endif
#ifdef __AVX__
#define ZAV_HAS_AVX 1
#else
#define ZAV_HAS_AVX 0
#endif
#ifdef __AVX2__
#define ZAV_HAS_AVX2 1
#else
#define ZAV_HAS_AVX2 0
#endif
#ifdef __FMA__
#define ZAV_HAS_FMA 1
#else
#define ZAV_HAS_FMA 0
#endif
#ifdef __BMI__
#define ZAV_HAS_BMI 1
#else
#define ZAV_HAS_BMI 0
#endif
#ifdef __BMI2__
#define ZAV_HAS_BMI2 1
#else
#define ZAV_HAS_BMI2 0
#endif
#ifdef __AVX512F__
#define ZAV_HAS_AVX512F 1
#else
#define ZAV_HAS_AVX512F 0
#endif
#ifdef __AVX512VL__
#define ZAV_HAS_AVX512VL 1
#else
#define ZAV_HAS_AVX512VL 0
#endif
#ifdef __AVX512BW__
#define ZAV_HAS_AVX512BW 1
#else
#define ZAV_HAS_AVX512BW 0
#endif
#ifdef __AVX512DQ__
#define ZAV_HAS_AVX512DQ 1
#else
#define ZAV_HAS_AVX512DQ 0
#endif
#ifdef __AVX512CD__
#define ZAV_HAS_AVX512CD 1
#else
#define ZAV_HAS_AVX512CD 0
#endif
/* Wider extensions the table does not name make the build unusable on any
 * processor the host cannot vouch for. */
#if defined(__AVX512ER__) || defined(__AVX512PF__) || defined(__AVX512VBMI__) || defined(__AVX512IFMA__) || \
    defined(__AVX512VNNI__) || defined(__AVX512BF16__) || defined(__AVX512FP16__) || defined(__AMX_TILE__)
#define ZAV_HAS_UNKNOWN 1
#else
#define ZAV_HAS_UNKNOWN 0
#endif

#define ZAV_BUILD_INSTRUCTION_SETS                                                                           \
	(ZAV_ISA_BIT(ZAV_HAS_SSE2, KERNEL_ISA_SSE2) | ZAV_ISA_BIT(ZAV_HAS_SSE3, KERNEL_ISA_SSE3) |                 \
	 ZAV_ISA_BIT(ZAV_HAS_SSSE3, KERNEL_ISA_SSSE3) | ZAV_ISA_BIT(ZAV_HAS_SSE41, KERNEL_ISA_SSE41) |             \
	 ZAV_ISA_BIT(ZAV_HAS_SSE42, KERNEL_ISA_SSE42) | ZAV_ISA_BIT(ZAV_HAS_POPCNT, KERNEL_ISA_POPCNT) |           \
	 ZAV_ISA_BIT(ZAV_HAS_AVX, KERNEL_ISA_AVX) | ZAV_ISA_BIT(ZAV_HAS_AVX2, KERNEL_ISA_AVX2) |                   \
	 ZAV_ISA_BIT(ZAV_HAS_FMA, KERNEL_ISA_FMA) | ZAV_ISA_BIT(ZAV_HAS_BMI, KERNEL_ISA_BMI) |                     \
	 ZAV_ISA_BIT(ZAV_HAS_BMI2, KERNEL_ISA_BMI2) | ZAV_ISA_BIT(ZAV_HAS_AVX512F, KERNEL_ISA_AVX512F) |           \
	 ZAV_ISA_BIT(ZAV_HAS_AVX512VL, KERNEL_ISA_AVX512VL) | ZAV_ISA_BIT(ZAV_HAS_AVX512BW, KERNEL_ISA_AVX512BW) | \
	 ZAV_ISA_BIT(ZAV_HAS_AVX512DQ, KERNEL_ISA_AVX512DQ) | ZAV_ISA_BIT(ZAV_HAS_AVX512CD, KERNEL_ISA_AVX512CD) | \
	 ZAV_ISA_BIT(ZAV_HAS_UNKNOWN, KERNEL_ISA_UNKNOWN))
#else
/* Not an x86 processor: no instruction set the host can test for. */
#define ZAV_BUILD_INSTRUCTION_SETS 0u
#endif

extern "C" {

const unsigned int KERNEL_BUILD_HOOK(instruction_sets) = ZAV_BUILD_INSTRUCTION_SETS;

bool KERNEL_BUILD_HOOK(functions)(zav::KernelFunctions* /*functions*/)
{
	/* The path-trace, conversion and shader entries fill the table here,
	 * through KERNEL_CPU_ENTRY, once the build provides them. */
	return false;
}
}
