#pragma once

// Kernel globals for kernel tests: zeroed on the heap (the image slots make
// the record large), with helpers that fill the constant block and the
// lookup table by hand.

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/kernel_globals.h"

namespace zav {
namespace testing_kernel {

inline std::unique_ptr<KernelGlobals> make_globals()
{
	std::unique_ptr<KernelGlobals> kg(new KernelGlobals);
	memset(kg.get(), 0, sizeof(KernelGlobals));
	return kg;
}

// Binds a float array as "__lookup_table"; the vector must outlive its use.
inline void bind_lookup_table(KernelGlobals* kg, const std::vector<float>& table)
{
	kernel_tex_copy(kg, "__lookup_table", (uint64_t)(uintptr_t)table.data(), table.size(), 0, 0);
}

}  // namespace testing_kernel
}  // namespace zav
