#pragma once

// Small helpers of the node classes' compile members.

#include "scene/graph.h"
#include "util/util_types.h"

namespace zav {

// The bit pattern of a float, as node words carry constants.
inline int fbits(float f)
{
	return __float_as_int(f);
}

// True when the output feeds at least one input.
inline bool linked(const ShaderOutput* output)
{
	return output && !output->links.empty();
}

}  // namespace zav
