#pragma once

// What each compiled build of the kernel tells the host about itself. The
// kernel sources are compiled twice, a portable build and a native build;
// the native build's code lives in a namespace of its own, so the hooks
// below have C names that differ per build. They are data and trivial
// functions: the host reads them before it knows whether the processor can
// run the native build's code.

#include "device/device_kernel.h"

// Instruction sets a build was compiled with, one bit each.
enum KernelInstructionSet : unsigned int {
	KERNEL_ISA_SSE2 = (1u << 0),
	KERNEL_ISA_SSE3 = (1u << 1),
	KERNEL_ISA_SSSE3 = (1u << 2),
	KERNEL_ISA_SSE41 = (1u << 3),
	KERNEL_ISA_SSE42 = (1u << 4),
	KERNEL_ISA_POPCNT = (1u << 5),
	KERNEL_ISA_AVX = (1u << 6),
	KERNEL_ISA_AVX2 = (1u << 7),
	KERNEL_ISA_FMA = (1u << 8),
	KERNEL_ISA_BMI = (1u << 9),
	KERNEL_ISA_BMI2 = (1u << 10),
	KERNEL_ISA_AVX512F = (1u << 11),
	KERNEL_ISA_AVX512VL = (1u << 12),
	KERNEL_ISA_AVX512BW = (1u << 13),
	KERNEL_ISA_AVX512DQ = (1u << 14),
	KERNEL_ISA_AVX512CD = (1u << 15),
	KERNEL_ISA_F16C = (1u << 16),
	KERNEL_ISA_SSE4A = (1u << 17),
	KERNEL_ISA_LZCNT = (1u << 18),
	KERNEL_ISA_MOVBE = (1u << 19),
	KERNEL_ISA_AVX512VBMI = (1u << 20),
	KERNEL_ISA_AVX512IFMA = (1u << 21),
	KERNEL_ISA_AVX512VNNI = (1u << 22),
	KERNEL_ISA_AVX512BITALG = (1u << 23),
	KERNEL_ISA_AVX512VPOPCNTDQ = (1u << 24),
	KERNEL_ISA_AVX512VBMI2 = (1u << 25),
	KERNEL_ISA_AVX512BF16 = (1u << 26),
	KERNEL_ISA_AVX512FP16 = (1u << 27),
	KERNEL_ISA_AVX512VP2INTERSECT = (1u << 28),
	KERNEL_ISA_AVXVNNI = (1u << 29),
	/* compiled for a vector extension this table cannot test for */
	KERNEL_ISA_UNKNOWN = (1u << 31),
};

// The entry points of a build carry the build's name:
// KERNEL_CPU_ENTRY(path_trace) is kernel_cpu_portable_path_trace in the
// portable build and kernel_cpu_native_path_trace in the native one.
#if defined(ZAV_KERNEL_BUILD_NATIVE)
#define KERNEL_CPU_ENTRY(name) kernel_cpu_native_##name
#define KERNEL_BUILD_HOOK(name) zav_kernel_native_##name
#else
#define KERNEL_CPU_ENTRY(name) kernel_cpu_portable_##name
#define KERNEL_BUILD_HOOK(name) zav_kernel_portable_##name
#endif

extern "C" {

// The instruction sets the build was compiled with.
extern const unsigned int zav_kernel_portable_instruction_sets;
extern const unsigned int zav_kernel_native_instruction_sets;

// Fills the build's entry points; false (and the table left alone) while
// the build has none.
bool zav_kernel_portable_functions(zav::KernelFunctions* functions);
bool zav_kernel_native_functions(zav::KernelFunctions* functions);
}

#if !defined(ZAV_KERNEL_BUILD_NATIVE)
// The native build's ray queries, for the host's checks and measurements
// that set the two builds side by side. The builds share every record's
// layout (the CPU device hands the native build the portable build's
// globals), so these pass the portable build's records through.
namespace zav_native {
struct KernelGlobals;
struct Ray;
struct Intersection;
bool trace_closest_hit(const KernelGlobals* kg, const Ray* ray, unsigned int visibility, Intersection* isect,
                       unsigned int* lcg_state, float difl, float extmax);
bool scene_record_shadow_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits, unsigned int max_hits,
                              unsigned int* num_hits);
}  // namespace zav_native

namespace zav {
struct Ray;
struct Intersection;

inline bool native_trace_closest_hit(const KernelGlobals* kg, const Ray* ray, uint visibility, Intersection* isect,
                                     uint* lcg_state = nullptr, float difl = 0.0f, float extmax = 0.0f)
{
	return zav_native::trace_closest_hit(reinterpret_cast<const zav_native::KernelGlobals*>(kg),
	                                     reinterpret_cast<const zav_native::Ray*>(ray), visibility,
	                                     reinterpret_cast<zav_native::Intersection*>(isect), lcg_state, difl, extmax);
}

inline bool native_scene_record_shadow_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits,
                                            uint max_hits, uint* num_hits)
{
	return zav_native::scene_record_shadow_hits(reinterpret_cast<const zav_native::KernelGlobals*>(kg),
	                                            reinterpret_cast<const zav_native::Ray*>(ray),
	                                            reinterpret_cast<zav_native::Intersection*>(hits), max_hits,
	                                            num_hits);
}
}  // namespace zav
#endif
