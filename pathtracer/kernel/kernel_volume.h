#pragma once

// Participating media: the stack of volumes a path is inside, the
// evaluation of the stacked volume shaders at a point, the transmittance of
// shadow rays, the integration of a path segment (absorption, emission and
// the decision where the path scatters) and decoupled segments, which are
// recorded once and then sampled for the path's own scatter point and for
// every light sample.

#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_passes.h"
#include "kernel/kernel_path_state.h"
#include "kernel/shading/shader_data.h"

namespace zav {

// What happened to a path on a volume segment.
enum VolumeOutcome {
	VOLUME_PATH_SCATTERED = 0, /* the path scatters at the shading point */
	VOLUME_PATH_ATTENUATED = 1, /* the path passes the segment */
	VOLUME_PATH_MISSED = 2, /* nothing there, or the decision passed the segment */
};

// Absorption, scattering and emission of the stacked media at one point,
// per unit length and colour channel.
struct VolumeShaderCoefficients {
	float3 absorb_coef;
	float3 scatter_coef;
	float3 emit_coef;
};

// One recorded step of a decoupled segment.
struct VolumeStep {
	float3 scattering;
	float3 extinction;    /* absorption + scattering */
	float3 transmittance; /* from the segment start to the end of this step */
	float3 scatter_cdf;   /* cumulative scattering probability, normalised */
	float end_t;          /* distance of the step's end */
	float eval_t;         /* distance at which the media were evaluated */
	int flags;            /* closure bits of the evaluation, 0 for an empty step */
};

// A decoupled segment: its steps (in the segment itself for a single step,
// else in one of the thread's two step buffers) and their totals.
struct VolumeSegment {
	VolumeStep own_step;
	VolumeStep* step_list;
	int step_count;
	int merged_flags;
	float3 emitted;           /* emission of the whole segment */
	float3 end_transmittance; /* transmittance of the whole segment */
	int sample_mode;          /* 0, POINT_VOLUME_EQUIANGULAR or POINT_VOLUME_MIS, set by the caller */
};

/* Volume stack */

// qsort comparator over Intersection records by distance: -1 when a is
// nearer or either distance is NaN, 1 when a is farther, 0 when equal (so
// records at one distance end in no defined order).
int intersections_compare(const void* a, const void* b);

// Fills the stack of a new camera path with the volumes around the camera:
// the volume objects whose back side the ray meets before their front side
// (nearest first, at most 15, from the first 32 hits the query finds),
// else the world's volume, else nothing. A null ray or a camera the host
// found outside every volume's bounds gives the world's volume (or an
// empty stack) without tracing. sd is scratch.
void kernel_volume_stack_init(const KernelGlobals* kg, ShaderData* sd, const Ray* ray, VolumeStack* stack);

// Carries stack along ray (over its own length) by crossing every volume
// surface on the way, nearest first; sd is scratch.
void kernel_volume_stack_update_for_subsurface(const KernelGlobals* kg, ShaderData* sd, const Ray* ray,
                                               VolumeStack* stack);

// Updates stack for a ray passing the surface set up in sd. Only a shader
// with a volume (POINT_HAS_VOLUME) changes it: a back-facing point leaves
// the object's volume (its first entry is removed, later entries move down),
// a front-facing one enters it (appended with sd's shader word unless the
// object is listed already or 15 volumes are held).
void volume_stack_cross_boundary(const KernelGlobals* kg, const ShaderData* sd, VolumeStack* stack);

// Whether any listed volume's shader varies in space.
bool volume_stack_has_heterogeneous(const KernelGlobals* kg, const VolumeStack* stack);

// How the listed volumes want scatter distances drawn: 0 (by distance),
// POINT_VOLUME_EQUIANGULAR or POINT_VOLUME_MIS (shaders that disagree get
// the combination). 0 when the scene has no lamps.
int volume_stack_sampling_mode(const KernelGlobals* kg, const VolumeStack* stack);

/* Evaluation at a point */

// Runs the volume programs of every listed volume at P into sd and sums
// their closures. False (coeff unwritten) when the stack is empty or
// nothing there emits, absorbs or scatters. A path that has used up its
// volume bounces no longer scatters: its scattering counts as absorption
// and sd's flags say POINT_ABSORPTION without POINT_SCATTER.
bool volume_shader_sample(const KernelGlobals* kg, ShaderData* sd, PathState* state, float3 P,
                          VolumeShaderCoefficients* coeff);

// The same evaluation as a shadow ray sees it: the summed extinction
// (absorption and scattering closures). False when nothing absorbs or
// scatters at P.
bool volume_extinction_at(const KernelGlobals* kg, ShaderData* sd, const PathState* state, float3 P,
                          float3* extinction);

// Per channel exp(-sigma t).
float3 volume_transmittance(float3 sigma, float t);

/* Shadow rays */

// Multiplies throughput by the transmittance of the volumes on state's
// stack along ray, from its origin over its length t. Volumes that do not
// vary in space are evaluated once at the origin (exp(-extinction x t));
// otherwise the ray is marched in steps of the integrator's step size,
// jittered with state's congruential stream, which advances. A bounded
// segment longer than the step limit allows is marched in that many
// longer steps; an unbounded one ends after the step limit. sd is scratch
// and is overwritten. An empty stack changes nothing.
void kernel_volume_shadow(const KernelGlobals* kg, ShaderData* sd, PathState* state, const Ray* ray,
                          float3* throughput);

/* Path segments */

// One-sample integration of the segment ray (origin to its length t)
// through the volumes on state's stack: attenuates the throughput, adds
// the media's emission to L (may be null) and decides by distance sampling
// whether the path scatters inside. On VOLUME_PATH_SCATTERED sd is the
// scatter point with the closures found there. rng is the pixel's state
// word; it is read, never written. heterogeneous selects ray marching.
VolumeOutcome kernel_volume_integrate(const KernelGlobals* kg, PathState* state, ShaderData* sd, const Ray* ray,
                                      PathRadiance* L, float3* throughput, const uint* rng, bool heterogeneous);

// Records the segment ray through the volumes on state's stack: one step
// in closed form, or (marched) steps of the integrator's step size in a
// step buffer of the thread. Every field but sample_mode is written. A
// marched segment falls back to one step when no buffer can be had; one
// whose step settings are unusable (fewer than one step, a step size not
// above 0) is recorded empty.
void kernel_volume_decoupled_record(KernelGlobals* kg, PathState* state, const Ray* ray, ShaderData* sd,
                                    VolumeSegment* segment, bool marched);

// Draws a scatter distance on a recorded segment: by distance, toward
// light_point (equiangular, when given and the segment's mode asks for
// it), or either combined by multiple importance. With probabilistic the
// path may pass the segment instead (VOLUME_PATH_MISSED, throughput divided
// by the chosen channel's transmittance). On VOLUME_PATH_SCATTERED sd is
// the scatter point with its step's closures; a draw with no density ends
// as VOLUME_PATH_MISSED with zero throughput.
VolumeOutcome kernel_volume_decoupled_scatter(const KernelGlobals* kg, PathState* state, const Ray* ray,
                                              ShaderData* sd, float3* throughput, float channel_u,
                                              float distance_u, const VolumeSegment* segment,
                                              const float3* light_point, bool probabilistic);

// Gives a marched segment's step buffer back to the thread (the buffer
// stays allocated for the next segment).
inline void volume_segment_release(KernelGlobals* kg, VolumeSegment* segment)
{
	if (segment->step_list != &segment->own_step && kg->volume_step_depth > 0) kg->volume_step_depth--;
}

}  // namespace zav
