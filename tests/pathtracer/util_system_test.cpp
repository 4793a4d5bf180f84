// Debug flags and the processor and memory queries.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "util/util_debug.h"
#include "util/util_system.h"

namespace zav {
namespace {

class ScopedEnv {
public:
	ScopedEnv(const char* name, const char* value) : name_(name)
	{
		const char* old = getenv(name);
		had_ = old != nullptr;
		if (had_) old_ = old;
		if (value)
			setenv(name, value, 1);
		else
			unsetenv(name);
	}
	~ScopedEnv()
	{
		if (had_)
			setenv(name_, old_.c_str(), 1);
		else
			unsetenv(name_);
	}

private:
	const char* name_;
	bool had_;
	std::string old_;
};

const char* const kAllVars[] = {"DIDOVI_CPU_NO_AVX2",
                                "DIDOVI_CPU_NO_AVX",
                                "DIDOVI_CPU_NO_SSE41",
                                "DIDOVI_CPU_NO_SSE3",
                                "DIDOVI_CPU_NO_SSE2",
                                "DIDOVI_CUDA_ADAPTIVE_COMPILE",
                                "DIDOVI_OPENCL_TEST",
                                "DIDOVI_OPENCL_MEGA_KERNEL_TEST",
                                "DIDOVI_OPENCL_SPLIT_KERNEL_TEST",
                                "DIDOVI_OPENCL_DEBUG"};

class PtDebugFlagsTest : public testing::Test {
protected:
	void SetUp() override
	{
		for (const char* v : kAllVars) cleared_.emplace_back(new ScopedEnv(v, nullptr));
	}
	void TearDown() override
	{
		cleared_.clear();
		DebugFlags::get().reset();
	}
	std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(PtDebugFlagsTest, DefaultsAndPrintout)
{
	DebugFlags flags;
	std::ostringstream os;
	os << flags;
	EXPECT_EQ(os.str(),
	          "CPU flags:\n"
	          "  AVX2   : True\n"
	          "  AVX    : True\n"
	          "  SSE4.1 : True\n"
	          "  SSE3   : True\n"
	          "  SSE2   : True\n"
	          "CUDA flags:\n"
	          " Adaptive Compile: False\n"
	          "OpenCL flags:\n"
	          "  Device type : ALL\n"
	          "  Kernel type : DEFAULT\n"
	          "  Debug       : False\n");
}

TEST_F(PtDebugFlagsTest, EachVariableClearsItsOwnFlagWhateverItsValue)
{
	struct {
		const char* var;
		bool DebugFlags::CPU::*flag;
	} cases[] = {
	    {"DIDOVI_CPU_NO_AVX2", &DebugFlags::CPU::avx2},   {"DIDOVI_CPU_NO_AVX", &DebugFlags::CPU::avx},
	    {"DIDOVI_CPU_NO_SSE41", &DebugFlags::CPU::sse41}, {"DIDOVI_CPU_NO_SSE3", &DebugFlags::CPU::sse3},
	    {"DIDOVI_CPU_NO_SSE2", &DebugFlags::CPU::sse2},
	};
	for (const auto& c : cases) {
		ScopedEnv env(c.var, "");
		DebugFlags flags;
		for (const auto& other : cases) EXPECT_EQ(flags.cpu.*other.flag, other.var != c.var) << c.var << " / " << other.var;
	}
}

TEST_F(PtDebugFlagsTest, OpenCLAndCudaSettings)
{
	{
		ScopedEnv test("DIDOVI_OPENCL_TEST", "gpu");
		ScopedEnv mega("DIDOVI_OPENCL_MEGA_KERNEL_TEST", "1");
		ScopedEnv split("DIDOVI_OPENCL_SPLIT_KERNEL_TEST", "1");
		ScopedEnv debug("DIDOVI_OPENCL_DEBUG", "");
		ScopedEnv cuda("DIDOVI_CUDA_ADAPTIVE_COMPILE", "0");
		DebugFlags flags;
		EXPECT_EQ(flags.opencl.device_type, DebugFlags::OpenCL::DEVICE_ALL);
		EXPECT_EQ(flags.opencl.kernel_type, DebugFlags::OpenCL::KERNEL_MEGA);
		EXPECT_TRUE(flags.opencl.debug);
		EXPECT_TRUE(flags.cuda.adaptive_compile);
		std::ostringstream os;
		os << flags;
		EXPECT_NE(os.str().find("  Device type : ALL\n  Kernel type : MEGA\n  Debug       : True\n"), std::string::npos);
	}
	struct {
		const char* value;
		DebugFlags::OpenCL::DeviceType type;
		const char* printed;
	} devices[] = {
	    {"NONE", DebugFlags::OpenCL::DEVICE_NONE, "NONE"}, {"DEFAULT", DebugFlags::OpenCL::DEVICE_DEFAULT, "DEFAULT"},
	    {"CPU", DebugFlags::OpenCL::DEVICE_CPU, "CPU"},    {"GPU", DebugFlags::OpenCL::DEVICE_GPU, "GPU"},
	    {"ACCELERATOR", DebugFlags::OpenCL::DEVICE_ACCELERATOR, "ACCELERATOR"},
	};
	for (const auto& d : devices) {
		ScopedEnv test("DIDOVI_OPENCL_TEST", d.value);
		ScopedEnv split("DIDOVI_OPENCL_SPLIT_KERNEL_TEST", "");
		DebugFlags flags;
		EXPECT_EQ(flags.opencl.device_type, d.type) << d.value;
		EXPECT_EQ(flags.opencl.kernel_type, DebugFlags::OpenCL::KERNEL_SPLIT);
		std::ostringstream os;
		os << flags;
		EXPECT_NE(os.str().find(std::string("  Device type : ") + d.printed + "\n  Kernel type : SPLIT\n"),
		          std::string::npos);
	}
}

TEST_F(PtDebugFlagsTest, ResetKeepsTheCudaSwitch)
{
	DebugFlags flags;
	flags.cuda.adaptive_compile = true;
	flags.cpu.avx = false;
	flags.reset();
	EXPECT_TRUE(flags.cuda.adaptive_compile);
	EXPECT_TRUE(flags.cpu.avx);
}

TEST_F(PtDebugFlagsTest, SupportQueriesObeyTheFlagsAtEveryCall)
{
	DebugFlags& flags = DebugFlags::get();
	bool avx = system_cpu_support_avx();
	bool avx2 = system_cpu_support_avx2();
	bool sse41 = system_cpu_support_sse41();
	{
		ScopedEnv env("DIDOVI_CPU_NO_AVX2", "");
		flags.reset();
		EXPECT_FALSE(system_cpu_support_avx2());
		EXPECT_EQ(system_cpu_support_avx(), avx);
	}
	{
		ScopedEnv env("DIDOVI_CPU_NO_SSE41", "");
		flags.reset();
		EXPECT_FALSE(system_cpu_support_sse41());
		// The wider sets check only their own switches.
		EXPECT_EQ(system_cpu_support_avx(), avx);
		EXPECT_EQ(system_cpu_support_avx2(), avx2);
	}
	flags.reset();
	EXPECT_EQ(system_cpu_support_sse41(), sse41);
}

// A processor made of a table of identification answers.
struct FakeCpu {
	static uint32_t max_std, max_ext, ecx1, edx1, ebx7, top_ebx;
	static const char* brand;
	static void cpuid(uint32_t f, uint32_t r[4])
	{
		r[0] = r[1] = r[2] = r[3] = 0;
		// Past the highest basic function the processor answers with the
		// data of that highest function, whose EBX is top_ebx.
		if (f < 0x80000000u && f > max_std) {
			cpuid(max_std, r);
			if (max_std != 0 && max_std != 7) r[1] = top_ebx;
			return;
		}
		if (f == 0) r[0] = max_std;
		if (f == 1) {
			r[2] = ecx1;
			r[3] = edx1;
		}
		if (f == 7) r[1] = ebx7;
		if (f == 0x80000000u) r[0] = max_ext;
		if (f >= 0x80000002u && f <= 0x80000004u) {
			char block[16] = {0};
			size_t off = (f - 0x80000002u) * 16;
			size_t len = strlen(brand);
			if (off < len) memcpy(block, brand + off, std::min<size_t>(16, len - off));
			memcpy(r, block, 16);
		}
	}
	static uint64_t xcr0_value;
	static int xgetbv_calls;
	static uint64_t xgetbv() { xgetbv_calls++; return xcr0_value; }
};
uint32_t FakeCpu::max_std, FakeCpu::max_ext, FakeCpu::ecx1, FakeCpu::edx1, FakeCpu::ebx7, FakeCpu::top_ebx;
const char* FakeCpu::brand = "";
uint64_t FakeCpu::xcr0_value;
int FakeCpu::xgetbv_calls;

TEST(PtSystemTest, CapabilitiesFromIdentification)
{
	FakeCpu::max_std = 7;
	FakeCpu::edx1 = (1u << 23) | (1u << 25) | (1u << 26);
	FakeCpu::ecx1 = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 12) | (1u << 27) | (1u << 28) | (1u << 29);
	FakeCpu::ebx7 = (1u << 5) | (1u << 3) | (1u << 8);
	FakeCpu::xcr0_value = 6;
	auto caps = system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv);
	EXPECT_TRUE(caps.mmx && caps.sse && caps.sse2 && caps.sse3 && caps.ssse3 && caps.sse41 && caps.sse42);
	EXPECT_TRUE(caps.fma3 && caps.avx && caps.f16c && caps.avx2 && caps.bmi1 && caps.bmi2);

	// The operating system does not save the wide registers: no AVX.
	FakeCpu::xcr0_value = 2;
	EXPECT_FALSE(system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv).avx);

	// Without OSXSAVE the control register must not be read at all.
	FakeCpu::ecx1 &= ~(1u << 27);
	FakeCpu::xgetbv_calls = 0;
	EXPECT_FALSE(system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv).avx);
	EXPECT_EQ(FakeCpu::xgetbv_calls, 0);

	FakeCpu::max_std = 0;
	caps = system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv);
	EXPECT_FALSE(caps.sse || caps.sse2 || caps.avx2);
}

// A processor whose basic functions stop below 7 (a firmware limit on the
// leaves, a hypervisor) answers function 7 with its highest function's data:
// none of it may pass for AVX2 or BMI, or the AVX2 hierarchy build would run
// on a processor without AVX2.
TEST(PtSystemTest, NoFunctionSevenMeansNoAvx2)
{
	FakeCpu::edx1 = (1u << 23) | (1u << 25) | (1u << 26);
	FakeCpu::ecx1 = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 12) | (1u << 27) | (1u << 28) | (1u << 29);
	FakeCpu::xcr0_value = 6;
	// What the highest function holds in EBX there: bits 3, 5 and 8 are
	// where function 7 keeps BMI1, AVX2 and BMI2.
	FakeCpu::ebx7 = 0;
	FakeCpu::top_ebx = (1u << 3) | (1u << 5) | (1u << 8) | 0x01C00000u;
	for (uint32_t highest : {1u, 4u, 6u}) {
		SCOPED_TRACE(highest);
		FakeCpu::max_std = highest;
		auto caps = system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv);
		EXPECT_TRUE(caps.sse41 && caps.avx && caps.fma3 && caps.f16c);
		EXPECT_FALSE(caps.avx2);
		EXPECT_FALSE(caps.bmi1);
		EXPECT_FALSE(caps.bmi2);
	}
	FakeCpu::top_ebx = 0;
	FakeCpu::max_std = 7;
	FakeCpu::ebx7 = (1u << 5) | (1u << 3) | (1u << 8);
	EXPECT_TRUE(system_detail::cpu_capabilities(FakeCpu::cpuid, FakeCpu::xgetbv).avx2);
}

TEST(PtSystemTest, BrandStringAndCounts)
{
	FakeCpu::max_ext = 0x80000003u;
	EXPECT_EQ(system_detail::cpu_brand_string(FakeCpu::cpuid), "Unknown CPU");
	FakeCpu::max_ext = 0x80000008u;
	FakeCpu::brand = "  Maker(R) Core(TM) i9-9900K CPU @ 3.60GHz";
	EXPECT_EQ(system_detail::cpu_brand_string(FakeCpu::cpuid), "Maker Core i9-9900K CPU @ 3.60GHz");

	EXPECT_EQ(system_detail::cpu_thread_count(0), 1);
	EXPECT_EQ(system_detail::cpu_thread_count(-1), 1);
	EXPECT_EQ(system_detail::cpu_thread_count(12), 12);

	EXPECT_GE(system_cpu_thread_count(), 1);
	EXPECT_FALSE(system_cpu_brand_string().empty());
	EXPECT_EQ(system_cpu_bits(), 64);
	EXPECT_GT(system_physical_ram(), 0u);
}

// The default thread count is the number of processors this process may run
// on: a render started on one or two of the machine's processors (under
// taskset, or in a container's processor set) counts one or two. Each count
// is taken in a fresh process, as the count is kept after its first query.
// (It counted every processor of the machine, and such a render ran more
// threads than it had processors.)
TEST(PtSystemTest, TheThreadCountIsTheProcessorsThisProcessMayRunOn)
{
	cpu_set_t allowed;
	ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
	std::vector<int> cpus;
	for (int i = 0; i < CPU_SETSIZE; i++)
		if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
	if (cpus.size() < 2) GTEST_SKIP() << "a count below the machine's needs two processors to choose from";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	for (int n : {1, 2}) {
		if ((size_t)n >= cpus.size()) continue;
		SCOPED_TRACE(n);
		EXPECT_EXIT(
		    {
			    cpu_set_t some;
			    CPU_ZERO(&some);
			    for (int k = 0; k < n; k++) CPU_SET(cpus[(size_t)k], &some);
			    if (sched_setaffinity(0, sizeof(some), &some) != 0) _exit(100);
			    _exit(system_cpu_thread_count());
		    },
		    ::testing::ExitedWithCode(n), "");
	}
}

}  // namespace
}  // namespace zav
