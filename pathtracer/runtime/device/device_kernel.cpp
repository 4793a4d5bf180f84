/*
 * Finds which compiled builds of the render kernel can run on this processor and hands out their
 * entry points. One table, created on first use, is filled from what the kernel exports; the
 * native build enters it only after its instruction-set mask passes the processor and the debug
 * switches. Registration can replace a record later, and lookup returns a pointer into that same
 * table. Choosing a build repeats the mask check, so the choice follows the switches as they are
 * at that time.
 */
#include "device/device_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernel/kernel_build.h"
#include "util/util_debug.h"

namespace zav {

namespace {

// A record in functions counts only while its present flag is true; set() writes both together,
// and one null entry is enough to mark the build absent.
struct KernelTable {
	KernelFunctions functions[KERNEL_BUILD_NUM] = {};
	bool present[KERNEL_BUILD_NUM] = {};

	// Runs once, so a native build refused by a debug switch at this moment stays out of the table
	// until it is registered explicitly.
	KernelTable()
	{
		KernelFunctions portable = {};
		if (zav_kernel_portable_functions(&portable)) set(KERNEL_BUILD_PORTABLE, portable);

		/* The native build's code runs only where the processor has every
		 * instruction set it was compiled with; its record is plain data. */
		if (kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) {
			KernelFunctions native = {};
			if (zav_kernel_native_functions(&native)) set(KERNEL_BUILD_NATIVE, native);
		}
	}

	void set(KernelBuild build, const KernelFunctions& f)
	{
		functions[build] = f;
		present[build] = f.path_trace && f.convert_to_byte && f.convert_to_half_float && f.shader;
	}
};

KernelTable& kernel_table()
{
	static KernelTable table;
	return table;
}

#if defined(__x86_64__) || defined(__i386__)
// One bit of a processor identification leaf. Some compilers' feature
// checks do not know every instruction set the native build may record, so
// those are read from the processor directly.
bool cpuid_bit(unsigned leaf, unsigned subleaf, int reg, int bit)
{
	// reg picks a register by its place here: 0 is EAX, 1 EBX, 2 ECX, 3 EDX. For example,
	// cpuid_bit(1, 0, 2, 22) tests bit 22 of ECX in leaf 1.
	unsigned r[4] = {0, 0, 0, 0};
	// A leaf the processor does not report counts as a missing feature.
	if (!__get_cpuid_count(leaf, subleaf, &r[0], &r[1], &r[2], &r[3])) return false;
	return (r[reg] >> bit) & 1u;
}
#endif

bool cpu_supports(KernelInstructionSet isa)
{
#if defined(__x86_64__) || defined(__i386__)
	// Fills the data that __builtin_cpu_supports reads, which matters if this runs during static
	// initialisation.
	__builtin_cpu_init();
	switch (isa) {
		case KERNEL_ISA_SSE2: return __builtin_cpu_supports("sse2");
		case KERNEL_ISA_SSE3: return __builtin_cpu_supports("sse3");
		case KERNEL_ISA_SSSE3: return __builtin_cpu_supports("ssse3");
		case KERNEL_ISA_SSE41: return __builtin_cpu_supports("sse4.1");
		case KERNEL_ISA_SSE42: return __builtin_cpu_supports("sse4.2");
		case KERNEL_ISA_POPCNT: return __builtin_cpu_supports("popcnt");
		case KERNEL_ISA_AVX: return __builtin_cpu_supports("avx");
		case KERNEL_ISA_AVX2: return __builtin_cpu_supports("avx2");
		case KERNEL_ISA_FMA: return __builtin_cpu_supports("fma");
		case KERNEL_ISA_BMI: return __builtin_cpu_supports("bmi");
		case KERNEL_ISA_BMI2: return __builtin_cpu_supports("bmi2");
		case KERNEL_ISA_AVX512F: return __builtin_cpu_supports("avx512f");
		case KERNEL_ISA_AVX512VL: return __builtin_cpu_supports("avx512vl");
		case KERNEL_ISA_AVX512BW: return __builtin_cpu_supports("avx512bw");
		case KERNEL_ISA_AVX512DQ: return __builtin_cpu_supports("avx512dq");
		case KERNEL_ISA_AVX512CD: return __builtin_cpu_supports("avx512cd");
		// The identification bit tells only what the processor has; the avx test adds that the
		// operating system saves the wide registers. The later cases that pair a bit with avx or
		// avx512f do so for the same reason.
		case KERNEL_ISA_F16C: return __builtin_cpu_supports("avx") && cpuid_bit(1, 0, 2, 29);
		case KERNEL_ISA_SSE4A: return __builtin_cpu_supports("sse4a");
		case KERNEL_ISA_LZCNT: return cpuid_bit(0x80000001u, 0, 2, 5);
		case KERNEL_ISA_MOVBE: return cpuid_bit(1, 0, 2, 22);
		case KERNEL_ISA_AVX512VBMI: return __builtin_cpu_supports("avx512vbmi");
		case KERNEL_ISA_AVX512IFMA: return __builtin_cpu_supports("avx512ifma");
		case KERNEL_ISA_AVX512VNNI: return __builtin_cpu_supports("avx512vnni");
		case KERNEL_ISA_AVX512BITALG: return __builtin_cpu_supports("avx512bitalg");
		case KERNEL_ISA_AVX512VPOPCNTDQ: return __builtin_cpu_supports("avx512vpopcntdq");
		case KERNEL_ISA_AVX512VBMI2: return __builtin_cpu_supports("avx512vbmi2");
		case KERNEL_ISA_AVX512BF16: return __builtin_cpu_supports("avx512bf16");
		case KERNEL_ISA_AVX512FP16: return __builtin_cpu_supports("avx512f") && cpuid_bit(7, 0, 3, 23);
		case KERNEL_ISA_AVX512VP2INTERSECT: return __builtin_cpu_supports("avx512f") && cpuid_bit(7, 0, 3, 8);
		case KERNEL_ISA_AVXVNNI: return __builtin_cpu_supports("avx") && cpuid_bit(7, 1, 0, 4);
		// An instruction set without a case counts as missing, so a build that records one is
		// refused.
		default: return false;
	}
#else
	(void)isa;
	return false;
#endif
}

// The debug switch that may refuse an instruction set; true when allowed.
bool debug_flags_allow(KernelInstructionSet isa)
{
	const DebugFlags::CPU& cpu = DebugFlags::get().cpu;
	switch (isa) {
		case KERNEL_ISA_SSE2: return cpu.sse2;
		case KERNEL_ISA_SSE3: return cpu.sse3;
		case KERNEL_ISA_SSE41: return cpu.sse41;
		case KERNEL_ISA_AVX: return cpu.avx;
		case KERNEL_ISA_AVX2: return cpu.avx2;
		default: return true;
	}
}

}  // namespace

void kernel_functions_register(KernelBuild build, const KernelFunctions& functions)
{
	if (build < 0 || build >= KERNEL_BUILD_NUM) return;
	kernel_table().set(build, functions);
}

const KernelFunctions* kernel_functions_get(KernelBuild build)
{
	if (build < 0 || build >= KERNEL_BUILD_NUM) return nullptr;
	KernelTable& table = kernel_table();
	// Points into the table itself, so registering this build again changes what earlier callers
	// see.
	return table.present[build] ? &table.functions[build] : nullptr;
}

const char* kernel_build_name(KernelBuild build)
{
	switch (build) {
		case KERNEL_BUILD_PORTABLE: return "portable";
		case KERNEL_BUILD_NATIVE: return "native";
		default: return "";
	}
}

bool kernel_instruction_sets_usable(unsigned int instruction_sets)
{
	// An empty mask passes. A mask of 9 is tested as 1 and then 8, and the first refusal ends the
	// search.
	for (int bit = 0; bit < 32; bit++) {
		const unsigned int isa = 1u << bit;
		if (!(instruction_sets & isa)) continue;
		if (!cpu_supports((KernelInstructionSet)isa) || !debug_flags_allow((KernelInstructionSet)isa)) return false;
	}
	return true;
}

KernelBuild kernel_build_choose()
{
	// Registration checks no instruction sets, and the switches may have changed since the table
	// was built, so presence alone does not settle the choice.
	if (kernel_functions_get(KERNEL_BUILD_NATIVE) && kernel_instruction_sets_usable(zav_kernel_native_instruction_sets))
		return KERNEL_BUILD_NATIVE;
	// Returned without a presence test; kernel_functions_get can still give null for it.
	return KERNEL_BUILD_PORTABLE;
}

}  // namespace zav
