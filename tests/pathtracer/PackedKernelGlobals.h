// Kernel globals that walk a packed hierarchy's arrays where the packer
// left them, bound under the names the scene upload gives them: the walk's
// tests and its benchmark read one hierarchy the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "bvh/bvh.h"
#include "kernel/kernel_globals.h"

namespace zav {

inline std::unique_ptr<KernelGlobals> kernel_globals_over(const PackedBVH& pack, bool four_wide)
{
	std::unique_ptr<KernelGlobals> kg(new KernelGlobals);
	memset(kg.get(), 0, sizeof(KernelGlobals));
	auto bind = [&](const char* name, const auto& a) {
		kernel_tex_copy(kg.get(), name, (uint64_t)(uintptr_t)a.data(), a.size(), 0, 0);
	};
	bind("__bvh_nodes", pack.nodes);
	bind("__bvh_leaf_nodes", pack.leaf_nodes);
	bind("__object_node", pack.object_node);
	bind("__tri_storage", pack.tri_storage);
	bind("__prim_type", pack.prim_type);
	bind("__prim_visibility", pack.prim_visibility);
	bind("__prim_index", pack.prim_index);
	bind("__prim_object", pack.prim_object);
	kg->data.bvh.root = pack.root_index;
	kg->data.bvh.use_qbvh = four_wide;
	return kg;
}

}  // namespace zav
