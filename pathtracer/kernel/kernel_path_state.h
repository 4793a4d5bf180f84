#pragma once

// The state of one path: its flags, random-number position, bounce counts,
// the pdfs multiple importance sampling needs, the congruential stream of
// the volume code and the stack of volumes the path is inside. A plain
// record, copied whole: a shadow test works on its own copy.

#include "util/util_types.h"

namespace zav {

// One volume the path is inside: the object owning it (-1: the world) and
// the shader's word. An entry whose shader is -1 ends the stack.
struct VolumeStack {
	int object;
	int shader;
};

// Entries of a stack, the end entry included: at most 15 volumes.
enum { VOLUME_STACK_SIZE = 16 };

struct PathState {
	int flag; /* PathFlag bits */
	int rng_offset;
	int sample;
	int num_samples;

	int bounce;
	int diffuse_bounce;
	int glossy_bounce;
	int transmission_bounce;
	int transparent_bounce;

	float min_ray_pdf;
	float ray_pdf;
	// Distance travelled through transparent surfaces since the last
	// scattering bounce.
	float ray_t;

	int volume_bounce;
	// Congruential stream of the volume code (lcg_step_uint).
	uint rng_congruential;
	VolumeStack volume_stack[VOLUME_STACK_SIZE];
};

inline bool volume_stack_is_empty(const VolumeStack* stack)
{
	return stack[0].shader == -1;
}

// A ray that meets no surface is inside no object, since every object's
// volume is closed by its surface: an object entry left on the stack then
// only means the ray origin offset put the ray beside the volume it had
// just entered. Such entries are dropped so that the open segment does
// not fill with them for ever; the world's volume (object -1) stays.
inline void volume_stack_leave_objects(VolumeStack* stack)
{
	int kept = 0;
	for (int i = 0; i < VOLUME_STACK_SIZE && stack[i].shader != -1; i++) {
		if (stack[i].object == -1) stack[kept++] = stack[i];
	}
	stack[kept].object = -1;
	stack[kept].shader = -1;
}

}  // namespace zav
