#include "util/util_system.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZAV_HAVE_CPUID 1
#endif

#include "util/util_debug.h"
#include "util/util_string.h"

namespace zav {

namespace system_detail {

CPUCapabilities cpu_capabilities(CpuidFunc cpuid, uint64_t (*xgetbv0)())
{
	CPUCapabilities caps;
	uint32_t r[4];
	cpuid(0, r);
	const uint32_t max_function = r[0];
	if (max_function < 1) return caps;

	cpuid(1, r);
	const uint32_t ecx = r[2], edx = r[3];
	caps.mmx = (edx >> 23) & 1;
	caps.sse = (edx >> 25) & 1;
	caps.sse2 = (edx >> 26) & 1;
	caps.sse3 = (ecx >> 0) & 1;
	caps.ssse3 = (ecx >> 9) & 1;
	caps.sse41 = (ecx >> 19) & 1;
	caps.sse42 = (ecx >> 20) & 1;
	caps.fma3 = (ecx >> 12) & 1;
	caps.f16c = (ecx >> 29) & 1;
	// AVX needs the processor (bit 28) and the operating system, which saves
	// the wide registers (OSXSAVE, bit 27, and XCR0 bits 1 and 2).
	caps.avx = false;
	if (((ecx >> 27) & 1) && ((ecx >> 28) & 1)) {
		uint64_t xcr0 = xgetbv0();
		caps.avx = (xcr0 & 6) == 6;
	}

	// A processor (or a hypervisor, or a firmware limit on the leaves) that
	// stops below function 7 answers it with the data of its highest
	// function: those bits say nothing of AVX2 or BMI.
	if (max_function < 7) return caps;
	cpuid(7, r);
	const uint32_t ebx = r[1];
	caps.avx2 = (ebx >> 5) & 1;
	caps.bmi1 = (ebx >> 3) & 1;
	caps.bmi2 = (ebx >> 8) & 1;
	return caps;
}

std::string cpu_brand_string(CpuidFunc cpuid)
{
	uint32_t r[4];
	cpuid(0x80000000u, r);
	if (r[0] < 0x80000004u) return "Unknown CPU";

	char brand[49];
	for (uint32_t i = 0; i < 3; i++) {
		cpuid(0x80000002u + i, r);
		memcpy(brand + i * 16, r, 16);
	}
	brand[48] = '\0';
	return string_remove_trademark(brand);
}

int cpu_thread_count(long reported)
{
	return reported > 0 ? (int)reported : 1;
}

}  // namespace system_detail

namespace {

void host_cpuid(uint32_t function, uint32_t regs[4])
{
#ifdef ZAV_HAVE_CPUID
	__cpuid_count(function, 0, regs[0], regs[1], regs[2], regs[3]);
#else
	regs[0] = regs[1] = regs[2] = regs[3] = 0;
	(void)function;
#endif
}

uint64_t host_xgetbv0()
{
#ifdef ZAV_HAVE_CPUID
	uint32_t eax, edx;
	__asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
	return ((uint64_t)edx << 32) | eax;
#else
	return 0;
#endif
}

const system_detail::CPUCapabilities& system_cpu_capabilities()
{
	static const system_detail::CPUCapabilities caps = system_detail::cpu_capabilities(host_cpuid, host_xgetbv0);
	return caps;
}

}  // namespace

namespace {

// The processors this process may run on (its affinity mask, which a
// container's processor set or taskset narrows); 0 when it cannot be read.
// The mask is grown for machines of more processors than the fixed set holds.
long allowed_cpu_count()
{
	for (size_t cpus = CPU_SETSIZE; cpus <= ((size_t)1 << 22); cpus *= 2) {
		cpu_set_t* set = CPU_ALLOC(cpus);
		if (set == nullptr) return 0;
		const size_t size = CPU_ALLOC_SIZE(cpus);
		CPU_ZERO_S(size, set);
		const bool read = sched_getaffinity(0, size, set) == 0;
		const int error = errno;
		const long count = read ? CPU_COUNT_S(size, set) : 0;
		CPU_FREE(set);
		if (read || error != EINVAL) return count;
	}
	return 0;
}

}  // namespace

int system_cpu_thread_count()
{
	static int count = [] {
		const long allowed = allowed_cpu_count();
		return system_detail::cpu_thread_count(allowed > 0 ? allowed : sysconf(_SC_NPROCESSORS_ONLN));
	}();
	return count;
}

std::string system_cpu_brand_string()
{
	return system_detail::cpu_brand_string(host_cpuid);
}

int system_cpu_bits()
{
	return 64;
}

size_t system_physical_ram()
{
	long pages = sysconf(_SC_PHYS_PAGES);
	long page_size = sysconf(_SC_PAGESIZE);
	if (pages <= 0 || page_size <= 0) return 0;
	return (size_t)pages * (size_t)page_size;
}

bool system_cpu_support_sse2()
{
	const auto& caps = system_cpu_capabilities();
	return DebugFlags::get().cpu.sse2 && caps.sse && caps.sse2;
}

bool system_cpu_support_sse3()
{
	const auto& caps = system_cpu_capabilities();
	return DebugFlags::get().cpu.sse3 && caps.sse && caps.sse2 && caps.sse3 && caps.ssse3;
}

bool system_cpu_support_sse41()
{
	const auto& caps = system_cpu_capabilities();
	return DebugFlags::get().cpu.sse41 && caps.sse && caps.sse2 && caps.sse3 && caps.ssse3 && caps.sse41;
}

bool system_cpu_support_avx()
{
	const auto& caps = system_cpu_capabilities();
	return DebugFlags::get().cpu.avx && caps.sse && caps.sse2 && caps.sse3 && caps.ssse3 && caps.sse41 &&
	       caps.avx;
}

bool system_cpu_support_avx2()
{
	const auto& caps = system_cpu_capabilities();
	return DebugFlags::get().cpu.avx2 && caps.sse && caps.sse2 && caps.sse3 && caps.ssse3 && caps.sse41 &&
	       caps.avx && caps.f16c && caps.avx2 && caps.fma3 && caps.bmi1 && caps.bmi2;
}

}  // namespace zav
