// Geometry and input opcodes: golden programs over a hand-set shading
// point, with the worked values of fresnel, layer weight, wireframe, light
// falloff, texture coordinates, tangents and the other input nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/kernel_attribute.h"
#include "kernel/svm/svm_geometry.h"

namespace zav {
namespace {

using namespace testing_kernel;

void expect3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

// A point on a triangle of object 0 at the origin facing +z, seen from +z.
struct Point {
	ShadingScene scene;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = make_record();
	int tri = 0;

	Point()
	{
		scene.add_object(transform_identity());
		tri = scene.add_triangle(0, make_float3(-1, -1, 0), make_float3(1, -1, 0), make_float3(-1, 1, 0), 0);
		scene.set_shader_flags(0, 0);
		scene.shader_flag[1] = 7; /* pass index of shader 0 */
		kg = scene.pack();
		ShaderData& s = *sd;
		s.position = make_float3(0.25f, 0.5f, 0);
		s.shading_normal = s.geometric_normal = make_float3(0, 0, 1);
		s.view_dir = make_float3(0, 0, 1);
		s.shader_word = 0;
		s.flags = 0;
		s.prim_index = (int)scene.prim_index[(size_t)tri];
		s.prim_kind = PRIM_TRIANGLE;
		s.param_u = 0.25f;
		s.param_v = 0.5f;
		s.object_index = 0;
		s.time = 0.5f;
		s.hit_distance = 2.0f;
		s.position_dif.dx = make_float3(0.01f, 0, 0);
		s.position_dif.dy = make_float3(0, 0.02f, 0);
		s.u_dif.dx = 0.1f;
		s.u_dif.dy = 0.2f;
		s.v_dif.dx = 0.3f;
		s.v_dif.dy = 0.4f;
		s.dpos_du = make_float3(2, 0, 0);
		s.dpos_dv = make_float3(0, 2, 0);
		s.object_to_world = s.world_to_object = transform_identity();
		s.ray_origin = make_float3(0, 0, 5);
		s.ray_origin_dif.dx = s.ray_origin_dif.dy = make_float3(0, 0, 0);
	}

	std::vector<float3> eval(const std::function<void(Program&)>& body, const std::vector<uint>& probes)
	{
		return run(body, probes, sd.get(), kg);
	}
	float eval1(const std::function<void(Program&)>& body, uint probe = 10) { return eval(body, {probe})[0].x; }
};

TEST(SvmGeometryNodes, GeometryOutputs)
{
	Point p;
	auto geo = [&](uint op, uint type) { return p.eval([&](Program& g) { g.node(op, type, 10); }, {10})[0]; };
	expect3(p.sd->position, geo(SVM_GEOMETRY, 0));
	expect3(make_float3(0.26f, 0.5f, 0), geo(SVM_GEOMETRY_BUMP_DX, 0));
	expect3(make_float3(0.25f, 0.52f, 0), geo(SVM_GEOMETRY_BUMP_DY, 0));
	expect3(make_float3(0.25f + 0.1f, 0.5f + 0.3f, 0), geo(SVM_GEOMETRY_BUMP_DX, 5));
	expect3(make_float3(0.25f + 0.2f, 0.5f + 0.4f, 0), geo(SVM_GEOMETRY_BUMP_DY, 5));
	expect3(make_float3(0, 0, 1), geo(SVM_GEOMETRY_BUMP_DX, 1)); /* other types have no offset */
	/* Tangent without "generated": along dpos_du. */
	expect3(make_float3(1, 0, 0), geo(SVM_GEOMETRY, 2));
}

TEST(SvmGeometryNodes, FresnelAndLayerWeight)
{
	Point p;
	auto fresnel = [&](float ior, float3 n) {
		return p.eval1([&](Program& g) {
			g.value3(20, n).node(SVM_FRESNEL, NONE, fbits(ior), pack(20, 10, 0, 0));
		});
	};
	EXPECT_EQ(1.0f, fresnel(1.0f, make_float3(1, 0, 0))); /* eta 1, c 0: g2 = 0 */
	/* Normal incidence: ((eta - 1) / (eta + 1))^2. */
	EXPECT_NEAR(0.04f, fresnel(1.5f, make_float3(0, 0, 1)), 1e-6f);
	EXPECT_EQ(fresnel(1e-5f, make_float3(0, 0, 1)), fresnel(0.0f, make_float3(0, 0, 1)));

	auto layer = [&](uint type, float blend) {
		return p.eval1([&](Program& g) {
			g.value3(20, normalize(make_float3(0, 0.6f, 0.8f)));
			g.node(SVM_LAYER_WEIGHT, NONE, fbits(blend), pack(type, 20, 10, 0));
		});
	};
	EXPECT_NEAR(1.0f - 0.8f, layer(1, 0.5f), 1e-6f);
	EXPECT_NEAR(1.0f - powf(0.8f, 0.5f / (1.0f - 0.99999f)), layer(1, 1.0f), 1e-6f);
	EXPECT_NEAR(1.0f - powf(0.8f, 0.5f), layer(1, 0.25f), 1e-6f);
	/* Fresnel layer: eta 1 / (1 - blend) on a front face... */
	const float front = layer(0, 1.0f / 3.0f); /* eta 1.5 */
	EXPECT_NEAR(p.eval1([&](Program& g) {
		            g.value3(20, normalize(make_float3(0, 0.6f, 0.8f)));
		            g.node(SVM_FRESNEL, NONE, fbits(1.5f), pack(20, 10, 0, 0));
	            }),
	            front, 1e-6f);
	/* ... and 1 - blend on a back face, where the fresnel node inverts its
	 * IOR instead: both give the term of eta 2/3. */
	p.sd->flags = POINT_BACKFACING;
	const float back = layer(0, 1.0f / 3.0f);
	EXPECT_NEAR(p.eval1([&](Program& g) {
		            g.value3(20, normalize(make_float3(0, 0.6f, 0.8f)));
		            g.node(SVM_FRESNEL, NONE, fbits(1.5f), pack(20, 10, 0, 0));
	            }),
	            back, 1e-6f);
}

TEST(SvmGeometryNodes, WireframeAndFalloff)
{
	Point p;
	auto wire = [&](float size) {
		return p.eval1([&](Program& g) { g.value(20, size).node(SVM_WIREFRAME, 20, 10, pack(0, 0, 0, 0)); });
	};
	EXPECT_EQ(0.0f, wire(0.1f)); /* 0.5 from the nearest edge line */
	EXPECT_EQ(1.0f, wire(1.2f));
	EXPECT_EQ(0.0f, wire(0.0f));
	p.sd->position = make_float3(0, -1, 0); /* on an edge line */
	EXPECT_EQ(1.0f, wire(1e-6f));
	p.sd->prim_kind = PRIM_CURVE;
	EXPECT_EQ(0.0f, wire(10.0f));
	p.sd->prim_index = -1;
	p.sd->prim_kind = PRIM_EMPTY;
	EXPECT_EQ(0.0f, wire(10.0f));

	auto falloff = [&](uint type, float smooth, float L) {
		p.sd->hit_distance = L;
		return p.eval1([&](Program& g) {
			g.value(20, 3.0f).value(21, smooth).node(SVM_LIGHT_FALLOFF, type, pack(20, 21, 10, 0));
		});
	};
	EXPECT_EQ(3.0f, falloff(0, 0.0f, 2.0f));
	EXPECT_EQ(6.0f, falloff(1, -1.0f, 2.0f));
	EXPECT_EQ(12.0f, falloff(2, 0.0f, 2.0f));
	EXPECT_FLOAT_EQ(3.0f * 4.0f / 5.0f, falloff(0, 1.0f, 2.0f));
	EXPECT_EQ(0.0f, falloff(1, 0.0f, 0.0f));
	EXPECT_EQ(0.0f, falloff(2, 0.0f, 0.0f));
}

TEST(SvmGeometryNodes, TextureCoordinates)
{
	Point p;
	CameraConstants& cam = p.kg->data.cam;
	cam.world_to_ndc = transform_scale(0.5f, 0.25f, 1.0f);
	cam.width = 1920;
	cam.height = 1080;
	cam.type = 1; /* orthographic */
	auto coord = [&](uint op, uint type, int path_flag = 0) {
		Program prog;
		const int start = prog.here();
		prog.value3(0, make_float3(0, 0, 0)).node(op, type, 10).node(SVM_CLOSURE_WEIGHT, 10).node(SVM_CLOSURE_EMISSION, NONE).end();
		prog.entry(0, start, start, start);
		prog.entry(1, start, start, start);
		auto sd = make_record();
		*sd = *p.sd;
		sd->closure_count = 0;
		svm_eval_nodes(prog.bind(p.kg), sd.get(), nullptr, SHADER_SURFACE, path_flag);
		return sd->closures[0].colour_weight;
	};
	/* Window of an orthographic camera ray leaving the scene: its origin. */
	p.sd->object_index = -1;
	expect3(make_float3(0, 0, 0), coord(SVM_TEX_COORD, 3, PATH_CAMERA));
	p.sd->ray_origin = make_float3(2, 4, 0);
	expect3(make_float3(1, 1, 0), coord(SVM_TEX_COORD, 3, PATH_CAMERA));
	/* DravoWindow on 1920 x 1080: window (0, 0) maps to (-0.3888889, 1). */
	p.sd->ray_origin = make_float3(0, 0, 0);
	expect3(make_float3(0.5f - 1.7777778f * 0.5f, 1.0f, 0), coord(SVM_TEX_COORD, 8, PATH_CAMERA), 1e-6f);
	/* The offset variants give the centre value of the DravoWindow. */
	expect3(coord(SVM_TEX_COORD, 8, PATH_CAMERA), coord(SVM_TEX_COORD_BUMP_DX, 8, PATH_CAMERA));
	expect3(coord(SVM_TEX_COORD, 8, PATH_CAMERA), coord(SVM_TEX_COORD_BUMP_DY, 8, PATH_CAMERA));
	/* Object, reflection and normal with an object. */
	p.sd->object_index = 0;
	p.sd->world_to_object = transform_translate(-1, 0, 0);
	expect3(make_float3(-0.75f, 0.5f, 0), coord(SVM_TEX_COORD, 1));
	expect3(make_float3(-0.74f, 0.5f, 0), coord(SVM_TEX_COORD_BUMP_DX, 1));
	p.sd->view_dir = normalize(make_float3(1, 0, 1));
	expect3(normalize(make_float3(-1, 0, 1)), coord(SVM_TEX_COORD, 4), 1e-6f);
	/* Object row transform of the node (five words). */
	const auto r = p.eval(
	    [](Program& g) {
		    g.node(SVM_TEX_COORD, 1, 10, 1);
		    g.node(fbits(2), 0, 0, fbits(1)).node(0, fbits(2), 0, 0).node(0, 0, fbits(2), 0).node(0, 0, 0, fbits(1));
		    g.value(14, 9.0f);
	    },
	    {10, 13});
	expect3(make_float3(1.5f, 1.0f, 0), r[0]);
	EXPECT_EQ(9.0f, r[1].y);
}

TEST(SvmGeometryNodes, AttributesAndTangents)
{
	Point p;
	/* id 50: per-vertex float3 values (1, 2, 3), (4, 5, 6), (7, 8, 9). */
	p.scene.attributes_map[0] = make_uint4(50, ATTR_ELEMENT_VERTEX, 0, 1);
	p.scene.attributes_float3 = {make_float4(1, 2, 3, 0), make_float4(4, 5, 6, 0), make_float4(7, 8, 9, 0)};
	p.kg = p.scene.pack();
	/* Float output of a float3 attribute is the plain average. */
	const float3 v = 0.25f * make_float3(1, 2, 3) + 0.5f * make_float3(4, 5, 6) + 0.25f * make_float3(7, 8, 9);
	EXPECT_FLOAT_EQ((v.x + v.y + v.z) / 3.0f, p.eval1([](Program& g) { g.node(SVM_ATTRIBUTE, 50, 10, 0); }));
	expect3(v, p.eval([](Program& g) { g.node(SVM_ATTRIBUTE, 50, 10, 1); }, {10})[0], 1e-5f);
	/* The dx variant adds the x derivative. */
	const float3 d = 0.1f * (make_float3(1, 2, 3) - make_float3(7, 8, 9)) + 0.3f * (make_float3(4, 5, 6) - make_float3(7, 8, 9));
	expect3(v + d, p.eval([](Program& g) { g.node(SVM_ATTRIBUTE_BUMP_DX, 50, 10, 1); }, {10})[0], 1e-5f);
	/* Missing: zero. */
	EXPECT_EQ(0.0f, p.eval1([](Program& g) { g.node(SVM_ATTRIBUTE, 51, 10, 0); }));
	/* A UV-map tangent without its attribute follows dpos_du. */
	expect3(make_float3(1, 0, 0), p.eval([](Program& g) { g.node(SVM_TANGENT, pack(10, 1, 0, 0), 99); }, {10})[0]);
	/* A radial tangent about z from the position (no "generated"). */
	const float3 t = p.eval([](Program& g) { g.node(SVM_TANGENT, pack(10, 0, 2, 0), 6); }, {10})[0];
	EXPECT_NEAR(1.0f, len(t), 1e-5f);
	EXPECT_NEAR(0.0f, t.z, 1e-6f);
}

TEST(SvmGeometryNodes, PathObjectCameraAndNormals)
{
	Point p;
	PathState state;
	memset(&state, 0, sizeof(state));
	state.bounce = 3;
	state.transparent_bounce = 2;
	Program prog;
	const int start = prog.here();
	prog.node(SVM_LIGHT_PATH, 10, 20).node(SVM_LIGHT_PATH, 11, 21).node(SVM_LIGHT_PATH, 1, 22);
	prog.node(SVM_LIGHT_PATH, 9, 23).node(SVM_OBJECT_INFO, 2, 24);
	prog.node(SVM_CLOSURE_WEIGHT, 20).node(SVM_CLOSURE_EMISSION, NONE).node(SVM_CLOSURE_WEIGHT, 23).node(SVM_CLOSURE_EMISSION, NONE).end();
	prog.entry(0, start, start, start);
	prog.entry(1, start, start, start);
	auto sd = make_record();
	*sd = *p.sd;
	sd->closure_count = 0;
	svm_eval_nodes(prog.bind(p.kg), sd.get(), &state, SHADER_SURFACE, PATH_RAY_SHADOW_OPAQUE);
	expect3(make_float3(3, 2, 1), sd->closures[0].colour_weight);
	expect3(make_float3(2, 7, 0), sd->closures[1].colour_weight); /* ray length, material pass index */

	/* Normal node: Dot divides by |n|. */
	const auto n = p.eval(
	    [](Program& g) {
		    g.value3(0, make_float3(0, 0, 2)).node(SVM_NORMAL, 0, 10, 20).node(0, 0, fbits(1.0f), 0);
	    },
	    {10, 20});
	expect3(make_float3(0, 0, 1), n[0]);
	EXPECT_EQ(1.0f, n[1].x);
	/* Bump with equal heights leaves the normal; set normal is stored. */
	const auto bmp = p.eval(
	    [](Program& g) {
		    g.value(20, 0.5f).value(21, 1.0f).value(22, 1.0f);
		    g.node(SVM_SET_BUMP, pack(NONE, 21, 0, 0), pack(20, 20, 20, 22), 10);
	    },
	    {10});
	expect3(make_float3(0, 0, 1), bmp[0]);
	/* Camera data: view vector, z depth and distance. */
	p.kg->data.cam.world_to_camera = transform_translate(0, 0, 3);
	const auto cd = p.eval([](Program& g) { g.node(SVM_CAMERA, 10, 20, 21); }, {10, 20});
	const float dist = len(make_float3(0.25f, 0.5f, 3));
	expect3(make_float3(0.25f, 0.5f, 3) / dist, cd[0], 1e-6f);
	EXPECT_EQ(3.0f, cd[1].x);
	EXPECT_FLOAT_EQ(dist, cd[1].y);
	/* Hair info off a curve. */
	EXPECT_EQ(0.0f, p.eval1([](Program& g) { g.node(SVM_HAIR_INFO, 0, 10); }));
	EXPECT_EQ(0.0f, p.eval1([](Program& g) { g.node(SVM_HAIR_INFO, 2, 10); }));
}

TEST(SvmGeometryNodes, NormalMapSpaces)
{
	Point p;
	auto nm = [&](uint space, float3 colour, float strength) {
		return p.eval(
		    [&](Program& g) {
			    g.value3(0, colour).value(3, strength).node(SVM_NORMAL_MAP, pack(0, 3, 10, space), 0, 0);
		    },
		    {10})[0];
	};
	/* World: the colour mapped to [-1, 1] and normalised. */
	expect3(normalize(make_float3(1, 0, 1)), nm(2, make_float3(1, 0.5f, 1), 1.0f), 1e-6f);
	/* Strength 0 gives the shading normal back. */
	expect3(make_float3(0, 0, 1), nm(2, make_float3(1, 0.5f, 1), 0.0f), 1e-6f);
	/* Tangent space without its attributes: the zero vector, no blend. */
	expect3(make_float3(0, 0, 0), nm(0, make_float3(0.5f, 0.5f, 1), 0.5f));
}

}  // namespace
}  // namespace zav
