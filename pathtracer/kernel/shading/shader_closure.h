#pragma once

// The closure record: the unit in which a shading point's material is
// expressed. Kinds and their classification tests are in svm/svm_types.h.

#include "kernel/svm/svm_types.h"
#include "util/util_types.h"

namespace zav {

// One weighted lobe or non-scattering term. The parameters' meaning
// depends on the kind.
struct ShaderClosure {
	float3 colour_weight;
	float3 normal;
	// Tangent of anisotropic lobes and hair; a subsurface closure keeps its
	// sharpness in x.
	float3 tangent;
	int closure_type;
	// abs(average(colour_weight)) when the closure was made: the weight by
	// which a closure is picked for sampling.
	float pick_weight;
	float param0, param1, param2, param3, param4;
};

}  // namespace zav
