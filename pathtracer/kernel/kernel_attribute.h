#pragma once

// Reading a primitive attribute (texture coordinates, colours, generated
// coordinates, hair intercepts, voxel grids...) at a shading point,
// interpolated over the primitive with its change per pixel step.

#include "kernel/kernel_globals.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// How an attribute's values are spread over the geometry (the values of the
// scene's AttributeElement, under names of the kernel's own).
enum KernelAttributeElement {
	ATTR_ELEMENT_NONE = 0,
	ATTR_ELEMENT_OBJECT = 1,
	ATTR_ELEMENT_MESH = 2,
	ATTR_ELEMENT_FACE = 3,
	ATTR_ELEMENT_VERTEX = 4,
	ATTR_ELEMENT_VERTEX_MOTION = 5,
	ATTR_ELEMENT_CORNER = 6,
	ATTR_ELEMENT_CORNER_BYTE = 7,
	ATTR_ELEMENT_CURVE = 8,
	ATTR_ELEMENT_CURVE_KEY = 9,
	ATTR_ELEMENT_CURVE_KEY_MOTION = 10,
	ATTR_ELEMENT_VOXEL = 11,
};

// Finds attribute id of sd's object in "__attributes_map" (the curve
// column for curve points): its element kind (ATTR_ELEMENT_NONE when absent, or
// when the point has no object), offset and value type.
KernelAttributeElement find_attribute(const KernelGlobals* kg, const ShaderData* sd, uint id, int* offset, int* type);

// The attribute's value at sd; dx and dy (may be null) receive its change
// per pixel step. Element kinds the point's primitive cannot carry give 0.
float primitive_attribute_float(const KernelGlobals* kg, const ShaderData* sd, KernelAttributeElement elem, int offset,
                                float* dx, float* dy);
float3 primitive_attribute_float3(const KernelGlobals* kg, const ShaderData* sd, KernelAttributeElement elem, int offset,
                                  float3* dx, float3* dy);

}  // namespace zav
