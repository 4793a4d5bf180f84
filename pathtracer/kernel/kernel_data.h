#pragma once

// The render kernel's constant data block, uploaded whole by the host under
// the name "__data" after every scene update. Its byte layout is shared by
// the host code that fills it and the kernel code that reads it, so every
// field is pinned to its byte position by a compile-time check below.
//
// Every field is 32 bits unless it is a Transform (64 bytes, row-major) or a
// float4 (16 bytes). Some kernel code names camera fields differently; the
// names used here and their other names:
//   type                   camera_type
//   panorama_type          panorama_kind
//   equirectangular_range  equirect_bounds
//   sensorwidth            sensor_extent_x
//   sensorheight           sensor_extent_y
//   width, height          image_width, image_height

#include <cstddef>

#include "util/util_transform.h"
#include "util/util_types.h"

namespace zav {

// Camera types and panorama kinds as the camera record stores them.
enum CameraType { CAMERA_PERSPECTIVE = 0, CAMERA_ORTHOGRAPHIC = 1, CAMERA_PANORAMA = 2 };

enum PanoramaType {
	PANORAMA_EQUIRECTANGULAR = 0,
	PANORAMA_FISHEYE_EQUIDISTANT = 1,
	PANORAMA_FISHEYE_EQUISOLID = 2,
	PANORAMA_MIRRORBALL = 3,
};

// Sampling patterns of the integrator record.
enum SamplingPattern { SAMPLING_PATTERN_LCG = 0, SAMPLING_PATTERN_CMJ = 1 };

struct CameraConstants {
	int type;
	int panorama_type;
	float fisheye_fov;
	float fisheye_lens;
	// Film to angles: azimuth = x u + y, polar angle = z v + w.
	float4 equirectangular_range;

	// Minus (left eye) or plus (right eye) half the interocular distance;
	// 0 without stereo.
	float interocular_offset;
	float convergence_distance;
	// Both -1 when pole merging is off.
	float pole_merge_angle_from;
	float pole_merge_angle_to;

	Transform camera_to_world;
	Transform raster_to_camera;

	// Camera-ray target offset of one raster pixel in x and y (w = 1).
	float4 dx;
	float4 dy;

	float aperturesize;
	// 0 (round) when the camera has fewer than three blades.
	float blades;
	float bladesrotation;
	float focaldistance;

	// -1 when motion blur is off.
	float shuttertime;
	int have_motion;
	int have_perspective_motion;

	float nearclip;
	// Far minus near clip, or the largest float for an unbounded far clip.
	float cliplength;

	float sensorwidth;
	float sensorheight;
	float width, height;
	int resolution;

	float inv_aperture_ratio;

	int is_inside_volume;

	Transform screen_to_world;
	Transform raster_to_world;
	Transform world_to_screen;
	Transform world_to_raster;
	Transform world_to_ndc;
	Transform world_to_camera;

	// With motion blur the decomposed camera motion (first 128 bytes); for
	// a motion pass the previous frame's world-to-raster in pre and the next
	// frame's in post.
	union {
		MotionTransform motion;
		DecompMotionTransform motion_decomp;
	};

	// Raster-to-camera at shutter open and close (zoom motion).
	Transform perspective_motion_pre;
	Transform perspective_motion_post;

	// Into "__lookup_table", 256 entries.
	int shutter_table_offset;
	// 0: none.
	int rolling_shutter_type;
	float rolling_shutter_duration;

	int pad;
};

struct FilmConstants {
	float exposure;
	int pass_flag;
	// Floats per pixel of the render buffer.
	int pass_stride;
	int use_light_pass;

	// Float offsets of the passes within a pixel.
	int pass_combined;
	int pass_depth;
	int pass_normal;
	int pass_motion;
	int pass_motion_weight;
	int pass_uv;
	int pass_object_id;
	int pass_material_id;

	int pass_diffuse_color;
	int pass_glossy_color;
	int pass_transmission_color;
	int pass_subsurface_color;

	int pass_diffuse_indirect;
	int pass_glossy_indirect;
	int pass_transmission_indirect;
	int pass_subsurface_indirect;

	int pass_diffuse_direct;
	int pass_glossy_direct;
	int pass_transmission_direct;
	int pass_subsurface_direct;

	int pass_emission;
	int pass_background;
	int pass_ao;
	float pass_alpha_threshold;

	int pass_shadow;
	float pass_shadow_scale;
	// Into "__lookup_table", 1024 entries.
	int filter_table_offset;
	int pad1;

	int pass_mist;
	float mist_start;
	float mist_inv_depth;
	float mist_falloff;
};

struct BackgroundConstants {
	int surface_shader;
	// -1 when the background shader has no volume.
	int volume_shader;
	int transparent;
	int pad1;

	float ao_factor;
	float ao_distance;
	int pad2, pad3;
};

struct IntegratorConstants {
	// Light sampling.
	int use_direct_light;
	int use_ambient_occlusion;
	int num_distribution;
	int num_all_lights;
	float pdf_triangles;
	float pdf_lights;
	float inv_pdf_lights;
	int pdf_background_res;
	float portal_pdf;
	int num_portals;
	int portal_offset;

	// Bounce limits, each the setting plus 1.
	int min_bounce;
	int max_bounce;
	int max_diffuse_bounce;
	int max_glossy_bounce;
	int max_transmission_bounce;
	int max_volume_bounce;
	int transparent_min_bounce;
	int transparent_max_bounce;
	int transparent_shadows;

	int caustics_reflective;
	int caustics_refractive;
	float inv_filter_glossy;

	// The integrator seed already passed through an integer hash.
	uint seed;

	float sample_clamp_direct;
	float sample_clamp_indirect;

	int branched;
	int diffuse_samples;
	int glossy_samples;
	int transmission_samples;
	int ao_samples;
	int mesh_light_samples;
	int subsurface_samples;
	int sample_all_lights_direct;
	int sample_all_lights_indirect;

	int use_lamp_mis;

	// SamplingPattern.
	int sampling_pattern;
	// Samples per pixel.
	int aa_samples;

	// Written by the shader update: some shader has a volume.
	int use_volumes;
	int volume_max_steps;
	float volume_step_size;
	int volume_samples;

	int pad;
};

struct BVHConstants {
	int root;
	int attributes_map_stride;
	int have_motion;
	int have_curves;
	int have_instancing;
	int use_qbvh;
	int pad1, pad2;
};

struct CurveConstants {
	int curveflags;
	int subdivisions;
	float min_width;
	float max_width;
};

struct TableConstants {
	// Beckmann microfacet table in "__lookup_table".
	int beckmann_offset;
	int pad1, pad2, pad3;
};

struct KernelConstants {
	CameraConstants cam;
	FilmConstants film;
	BackgroundConstants background;
	IntegratorConstants integrator;
	BVHConstants bvh;
	CurveConstants curve;
	TableConstants tables;
	int pad;
};

/* Record positions and sizes. */
static_assert(sizeof(KernelConstants) == 1408, "constant block size");
static_assert(sizeof(CameraConstants) == 992, "camera record size");
static_assert(sizeof(FilmConstants) == 144, "film record size");
static_assert(sizeof(BackgroundConstants) == 32, "background record size");
static_assert(sizeof(IntegratorConstants) == 172, "integrator record size");
static_assert(sizeof(BVHConstants) == 32, "hierarchy record size");
static_assert(sizeof(CurveConstants) == 16, "curve record size");
static_assert(sizeof(TableConstants) == 16, "table record size");
static_assert(offsetof(KernelConstants, cam) == 0, "camera record position");
static_assert(offsetof(KernelConstants, film) == 992, "film record position");
static_assert(offsetof(KernelConstants, background) == 1136, "background record position");
static_assert(offsetof(KernelConstants, integrator) == 1168, "integrator record position");
static_assert(offsetof(KernelConstants, bvh) == 1340, "hierarchy record position");
static_assert(offsetof(KernelConstants, curve) == 1372, "curve record position");
static_assert(offsetof(KernelConstants, tables) == 1388, "table record position");

#define KERNEL_FIELD_AT(record, field, position) \
	static_assert(offsetof(record, field) == (position), #record "::" #field " byte position")

/* Camera record. */
KERNEL_FIELD_AT(CameraConstants, type, 0);
KERNEL_FIELD_AT(CameraConstants, panorama_type, 4);
KERNEL_FIELD_AT(CameraConstants, fisheye_fov, 8);
KERNEL_FIELD_AT(CameraConstants, fisheye_lens, 12);
KERNEL_FIELD_AT(CameraConstants, equirectangular_range, 16);
KERNEL_FIELD_AT(CameraConstants, interocular_offset, 32);
KERNEL_FIELD_AT(CameraConstants, convergence_distance, 36);
KERNEL_FIELD_AT(CameraConstants, pole_merge_angle_from, 40);
KERNEL_FIELD_AT(CameraConstants, pole_merge_angle_to, 44);
KERNEL_FIELD_AT(CameraConstants, camera_to_world, 48);
KERNEL_FIELD_AT(CameraConstants, raster_to_camera, 112);
KERNEL_FIELD_AT(CameraConstants, dx, 176);
KERNEL_FIELD_AT(CameraConstants, dy, 192);
KERNEL_FIELD_AT(CameraConstants, aperturesize, 208);
KERNEL_FIELD_AT(CameraConstants, blades, 212);
KERNEL_FIELD_AT(CameraConstants, bladesrotation, 216);
KERNEL_FIELD_AT(CameraConstants, focaldistance, 220);
KERNEL_FIELD_AT(CameraConstants, shuttertime, 224);
KERNEL_FIELD_AT(CameraConstants, have_motion, 228);
KERNEL_FIELD_AT(CameraConstants, have_perspective_motion, 232);
KERNEL_FIELD_AT(CameraConstants, nearclip, 236);
KERNEL_FIELD_AT(CameraConstants, cliplength, 240);
KERNEL_FIELD_AT(CameraConstants, sensorwidth, 244);
KERNEL_FIELD_AT(CameraConstants, sensorheight, 248);
KERNEL_FIELD_AT(CameraConstants, width, 252);
KERNEL_FIELD_AT(CameraConstants, height, 256);
KERNEL_FIELD_AT(CameraConstants, resolution, 260);
KERNEL_FIELD_AT(CameraConstants, inv_aperture_ratio, 264);
KERNEL_FIELD_AT(CameraConstants, is_inside_volume, 268);
KERNEL_FIELD_AT(CameraConstants, screen_to_world, 272);
KERNEL_FIELD_AT(CameraConstants, raster_to_world, 336);
KERNEL_FIELD_AT(CameraConstants, world_to_screen, 400);
KERNEL_FIELD_AT(CameraConstants, world_to_raster, 464);
KERNEL_FIELD_AT(CameraConstants, world_to_ndc, 528);
KERNEL_FIELD_AT(CameraConstants, world_to_camera, 592);
KERNEL_FIELD_AT(CameraConstants, motion, 656);
KERNEL_FIELD_AT(CameraConstants, motion.pre, 656);
KERNEL_FIELD_AT(CameraConstants, motion.mid, 720);
KERNEL_FIELD_AT(CameraConstants, motion.post, 784);
KERNEL_FIELD_AT(CameraConstants, motion_decomp, 656);
KERNEL_FIELD_AT(CameraConstants, perspective_motion_pre, 848);
KERNEL_FIELD_AT(CameraConstants, perspective_motion_post, 912);
KERNEL_FIELD_AT(CameraConstants, shutter_table_offset, 976);
KERNEL_FIELD_AT(CameraConstants, rolling_shutter_type, 980);
KERNEL_FIELD_AT(CameraConstants, rolling_shutter_duration, 984);

/* Film record (offsets within the record; the block adds 992). */
KERNEL_FIELD_AT(FilmConstants, exposure, 0);
KERNEL_FIELD_AT(FilmConstants, pass_flag, 4);
KERNEL_FIELD_AT(FilmConstants, pass_stride, 8);
KERNEL_FIELD_AT(FilmConstants, use_light_pass, 12);
KERNEL_FIELD_AT(FilmConstants, pass_combined, 16);
KERNEL_FIELD_AT(FilmConstants, pass_depth, 20);
KERNEL_FIELD_AT(FilmConstants, pass_normal, 24);
KERNEL_FIELD_AT(FilmConstants, pass_motion, 28);
KERNEL_FIELD_AT(FilmConstants, pass_motion_weight, 32);
KERNEL_FIELD_AT(FilmConstants, pass_uv, 36);
KERNEL_FIELD_AT(FilmConstants, pass_object_id, 40);
KERNEL_FIELD_AT(FilmConstants, pass_material_id, 44);
KERNEL_FIELD_AT(FilmConstants, pass_diffuse_color, 48);
KERNEL_FIELD_AT(FilmConstants, pass_glossy_color, 52);
KERNEL_FIELD_AT(FilmConstants, pass_transmission_color, 56);
KERNEL_FIELD_AT(FilmConstants, pass_subsurface_color, 60);
KERNEL_FIELD_AT(FilmConstants, pass_diffuse_indirect, 64);
KERNEL_FIELD_AT(FilmConstants, pass_glossy_indirect, 68);
KERNEL_FIELD_AT(FilmConstants, pass_transmission_indirect, 72);
KERNEL_FIELD_AT(FilmConstants, pass_subsurface_indirect, 76);
KERNEL_FIELD_AT(FilmConstants, pass_diffuse_direct, 80);
KERNEL_FIELD_AT(FilmConstants, pass_glossy_direct, 84);
KERNEL_FIELD_AT(FilmConstants, pass_transmission_direct, 88);
KERNEL_FIELD_AT(FilmConstants, pass_subsurface_direct, 92);
KERNEL_FIELD_AT(FilmConstants, pass_emission, 96);
KERNEL_FIELD_AT(FilmConstants, pass_background, 100);
KERNEL_FIELD_AT(FilmConstants, pass_ao, 104);
KERNEL_FIELD_AT(FilmConstants, pass_alpha_threshold, 108);
KERNEL_FIELD_AT(FilmConstants, pass_shadow, 112);
KERNEL_FIELD_AT(FilmConstants, pass_shadow_scale, 116);
KERNEL_FIELD_AT(FilmConstants, filter_table_offset, 120);
KERNEL_FIELD_AT(FilmConstants, pass_mist, 128);
KERNEL_FIELD_AT(FilmConstants, mist_start, 132);
KERNEL_FIELD_AT(FilmConstants, mist_inv_depth, 136);
KERNEL_FIELD_AT(FilmConstants, mist_falloff, 140);
KERNEL_FIELD_AT(KernelConstants, film.use_light_pass, 1004);

/* Background record (the block adds 1136). */
KERNEL_FIELD_AT(BackgroundConstants, surface_shader, 0);
KERNEL_FIELD_AT(BackgroundConstants, volume_shader, 4);
KERNEL_FIELD_AT(BackgroundConstants, transparent, 8);
KERNEL_FIELD_AT(BackgroundConstants, ao_factor, 16);
KERNEL_FIELD_AT(BackgroundConstants, ao_distance, 20);
KERNEL_FIELD_AT(KernelConstants, background.volume_shader, 1140);

/* Integrator record (the block adds 1168). */
KERNEL_FIELD_AT(IntegratorConstants, use_direct_light, 0);
KERNEL_FIELD_AT(IntegratorConstants, use_ambient_occlusion, 4);
KERNEL_FIELD_AT(IntegratorConstants, num_distribution, 8);
KERNEL_FIELD_AT(IntegratorConstants, num_all_lights, 12);
KERNEL_FIELD_AT(IntegratorConstants, pdf_triangles, 16);
KERNEL_FIELD_AT(IntegratorConstants, pdf_lights, 20);
KERNEL_FIELD_AT(IntegratorConstants, inv_pdf_lights, 24);
KERNEL_FIELD_AT(IntegratorConstants, pdf_background_res, 28);
KERNEL_FIELD_AT(IntegratorConstants, portal_pdf, 32);
KERNEL_FIELD_AT(IntegratorConstants, num_portals, 36);
KERNEL_FIELD_AT(IntegratorConstants, portal_offset, 40);
KERNEL_FIELD_AT(IntegratorConstants, min_bounce, 44);
KERNEL_FIELD_AT(IntegratorConstants, max_bounce, 48);
KERNEL_FIELD_AT(IntegratorConstants, max_diffuse_bounce, 52);
KERNEL_FIELD_AT(IntegratorConstants, max_glossy_bounce, 56);
KERNEL_FIELD_AT(IntegratorConstants, max_transmission_bounce, 60);
KERNEL_FIELD_AT(IntegratorConstants, max_volume_bounce, 64);
KERNEL_FIELD_AT(IntegratorConstants, transparent_min_bounce, 68);
KERNEL_FIELD_AT(IntegratorConstants, transparent_max_bounce, 72);
KERNEL_FIELD_AT(IntegratorConstants, transparent_shadows, 76);
KERNEL_FIELD_AT(IntegratorConstants, caustics_reflective, 80);
KERNEL_FIELD_AT(IntegratorConstants, caustics_refractive, 84);
KERNEL_FIELD_AT(IntegratorConstants, inv_filter_glossy, 88);
KERNEL_FIELD_AT(IntegratorConstants, seed, 92);
KERNEL_FIELD_AT(IntegratorConstants, sample_clamp_direct, 96);
KERNEL_FIELD_AT(IntegratorConstants, sample_clamp_indirect, 100);
KERNEL_FIELD_AT(IntegratorConstants, branched, 104);
KERNEL_FIELD_AT(IntegratorConstants, diffuse_samples, 108);
KERNEL_FIELD_AT(IntegratorConstants, glossy_samples, 112);
KERNEL_FIELD_AT(IntegratorConstants, transmission_samples, 116);
KERNEL_FIELD_AT(IntegratorConstants, ao_samples, 120);
KERNEL_FIELD_AT(IntegratorConstants, mesh_light_samples, 124);
KERNEL_FIELD_AT(IntegratorConstants, subsurface_samples, 128);
KERNEL_FIELD_AT(IntegratorConstants, sample_all_lights_direct, 132);
KERNEL_FIELD_AT(IntegratorConstants, sample_all_lights_indirect, 136);
KERNEL_FIELD_AT(IntegratorConstants, use_lamp_mis, 140);
KERNEL_FIELD_AT(IntegratorConstants, sampling_pattern, 144);
KERNEL_FIELD_AT(IntegratorConstants, aa_samples, 148);
KERNEL_FIELD_AT(IntegratorConstants, use_volumes, 152);
KERNEL_FIELD_AT(IntegratorConstants, volume_max_steps, 156);
KERNEL_FIELD_AT(IntegratorConstants, volume_step_size, 160);
KERNEL_FIELD_AT(IntegratorConstants, volume_samples, 164);
KERNEL_FIELD_AT(KernelConstants, integrator.num_all_lights, 1180);
KERNEL_FIELD_AT(KernelConstants, integrator.max_volume_bounce, 1232);
KERNEL_FIELD_AT(KernelConstants, integrator.transparent_max_bounce, 1240);
KERNEL_FIELD_AT(KernelConstants, integrator.transparent_shadows, 1244);
KERNEL_FIELD_AT(KernelConstants, integrator.sample_all_lights_direct, 1300);
KERNEL_FIELD_AT(KernelConstants, integrator.sample_all_lights_indirect, 1304);
KERNEL_FIELD_AT(KernelConstants, integrator.sampling_pattern, 1312);
KERNEL_FIELD_AT(KernelConstants, integrator.aa_samples, 1316);
KERNEL_FIELD_AT(KernelConstants, integrator.use_volumes, 1320);
KERNEL_FIELD_AT(KernelConstants, integrator.volume_max_steps, 1324);
KERNEL_FIELD_AT(KernelConstants, integrator.volume_step_size, 1328);
KERNEL_FIELD_AT(KernelConstants, integrator.volume_samples, 1332);

/* Hierarchy record (the block adds 1340). */
KERNEL_FIELD_AT(KernelConstants, bvh.root, 1340);
KERNEL_FIELD_AT(KernelConstants, bvh.attributes_map_stride, 1344);
KERNEL_FIELD_AT(KernelConstants, bvh.have_motion, 1348);
KERNEL_FIELD_AT(KernelConstants, bvh.have_curves, 1352);
KERNEL_FIELD_AT(KernelConstants, bvh.have_instancing, 1356);
KERNEL_FIELD_AT(KernelConstants, bvh.use_qbvh, 1360);

/* Curve and table records. */
KERNEL_FIELD_AT(KernelConstants, curve.curveflags, 1372);
KERNEL_FIELD_AT(KernelConstants, curve.subdivisions, 1376);
KERNEL_FIELD_AT(KernelConstants, curve.min_width, 1380);
KERNEL_FIELD_AT(KernelConstants, curve.max_width, 1384);
KERNEL_FIELD_AT(KernelConstants, tables.beckmann_offset, 1388);

#undef KERNEL_FIELD_AT

}  // namespace zav
