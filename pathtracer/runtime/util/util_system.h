#pragma once

// Host queries: processors, processor name, memory and the instruction sets
// the CPU kernels may use (the debug flags can forbid any of them).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zav {

int system_cpu_thread_count();
std::string system_cpu_brand_string();
int system_cpu_bits();
size_t system_physical_ram();

bool system_cpu_support_sse2();
bool system_cpu_support_sse3();
bool system_cpu_support_sse41();
bool system_cpu_support_avx();
bool system_cpu_support_avx2();

// The pieces behind the queries above, over any source of processor
// identification, so every kind of processor can be described.
namespace system_detail {

// Fills regs with EAX, EBX, ECX, EDX of function (and sub-leaf 0).
typedef void (*CpuidFunc)(uint32_t function, uint32_t regs[4]);

struct CPUCapabilities {
	bool mmx = false;
	bool sse = false;
	bool sse2 = false;
	bool sse3 = false;
	bool ssse3 = false;
	bool sse41 = false;
	bool sse42 = false;
	bool fma3 = false;
	bool avx = false;
	bool f16c = false;
	bool avx2 = false;
	bool bmi1 = false;
	bool bmi2 = false;
};

// xcr0 is the value of extended control register 0; it is consulted only
// when the processor reports OSXSAVE and AVX.
CPUCapabilities cpu_capabilities(CpuidFunc cpuid, uint64_t (*xgetbv0)());
std::string cpu_brand_string(CpuidFunc cpuid);
// A processor count of 0 (or an error) counts as one processor.
int cpu_thread_count(long reported);

}  // namespace system_detail

}  // namespace zav
