// Scene files written and read back must give every value to the thing it
// belongs to: two shaders, two lights and two objects, each with settings
// of its own, so that a mix-up between them shows.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "DidoviTestSupport.h"
#include "TempFolder.h"
#include "didovi_xml.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/background.h"
#include "scene/camera.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/shader_node_class.h"

namespace zav {
namespace {

using testsupport::TempFolder;

// Wires a single glossy BSDF node into the Surface input of a new graph and gives that graph to a
// new shader. The shader goes to the end of scene->shaders, so the order of calls decides its
// index. The tests below look shaders up by that index as well as by name.
Shader* AddSurface(Scene* scene, const char* name, float3 color, float roughness)
{
	Shader* shader = new Shader();
	shader->name = ustring(name);
	ShaderGraph* graph = new ShaderGraph();
	GlossyBsdfNode* glossy = static_cast<GlossyBsdfNode*>(graph->add(new GlossyBsdfNode()));
	glossy->input("Color")->value = color;
	glossy->input("Roughness")->value.x = roughness;
	graph->connect(glossy->output("BSDF"), graph->output()->input("Surface"));
	shader->set_graph(graph);
	scene->shaders.push_back(shader);
	return shader;
}

// Builds a triangle strip: n triangles need n + 2 vertices, and triangle i takes vertices i, i + 1
// and i + 2. With 3 triangles that gives 5 vertices and the triangles 0-1-2, 1-2-3 and 2-3-4. The
// offset shifts x only, so meshes with different offsets share no vertex as long as their x ranges
// stay apart. The mesh is returned, while the object is reached through its place in
// scene->objects.
Mesh* AddObject(Scene* scene, const char* name, int triangles, float offset)
{
	Mesh* mesh = new Mesh();
	for (int i = 0; i < triangles + 2; i++) mesh->verts.push_back(make_float3(offset + i, (float)(i % 2), -0.5f * i));
	for (int i = 0; i < triangles; i++) mesh->add_triangle(i, i + 1, i + 2, 0, false, false);
	scene->meshes.push_back(mesh);
	Object* object = new Object();
	object->name = ustring(name);
	object->mesh = mesh;
	scene->objects.push_back(object);
	return mesh;
}

// Plain pointers to the four shaders, which are also listed in scene->shaders. A test can use them
// to change a shader after the scene is built.
struct Pair {
	Shader *red, *blue, *red_lamp, *blue_lamp;
};

// The order of the calls here is part of the contract with the tests: red, blue, red lamp and blue
// lamp are expected at shader indices 4 to 7, the spot light at light index 0 and the area light
// at 1, left at object index 0 and right at 1. Adding something in between means changing those
// indices too.
Pair BuildTwoOfEach(Scene* scene)
{
	Pair p;
	p.red = AddSurface(scene, "red", make_float3(0.8f, 0.1f, 0.1f), 0.25f);
	p.blue = AddSurface(scene, "blue", make_float3(0.1f, 0.2f, 0.9f), 0.5f);
	p.red_lamp = AddSurface(scene, "red lamp", make_float3(4.0f, 0.0f, 0.0f), 0.0f);
	p.blue_lamp = AddSurface(scene, "blue lamp", make_float3(0.0f, 0.0f, 3.0f), 0.0f);

	Light* spot = new Light();
	spot->type = LIGHT_SPOT;
	spot->co = make_float3(1.5f, -2.25f, 3.0f);
	spot->dir = make_float3(0.0f, -1.0f, 0.0f);
	spot->size = 0.125f;
	spot->spot_angle = 0.5f;
	spot->spot_smooth = 0.2f;
	spot->samples = 3;
	spot->max_bounces = 5;
	spot->cast_shadow = false;
	spot->use_mis = true;
	spot->shader = p.red_lamp;
	scene->lights.push_back(spot);

	// Sets other fields than the spot light does, such as axisu, sizeu and use_glossy, and leaves
	// the spot fields at their defaults. Values that slipped from one light to the other would
	// therefore differ from what is expected.
	Light* area = new Light();
	area->type = LIGHT_AREA;
	area->co = make_float3(-4.0f, 6.0f, 0.75f);
	area->dir = make_float3(0.0f, 0.0f, -1.0f);
	area->axisu = make_float3(1.0f, 0.0f, 0.0f);
	area->axisv = make_float3(0.0f, 1.0f, 0.0f);
	area->sizeu = 2.0f;
	area->sizev = 0.5f;
	area->samples = 7;
	area->use_glossy = false;
	area->is_portal = false;
	area->shader = p.blue_lamp;
	scene->lights.push_back(area);

	Mesh* left = AddObject(scene, "left", 3, 0.0f);
	left->used_shaders.push_back(p.red);
	Mesh* right = AddObject(scene, "right", 5, 10.0f);
	// Blue comes before red, so slot 0 means blue here but red on the left mesh. A reader that
	// mixed up the two lists or their order would show.
	right->used_shaders.push_back(p.blue);
	right->used_shaders.push_back(p.red);
	// Slots alternate over the five triangles as 0, 1, 0, 1, 0, that is blue, red, blue, red,
	// blue. The values index used_shaders, so they must stay below its two entries.
	for (size_t t = 0; t < right->triangles.size(); t++) right->shader[t] = (uint)(t % 2);
	right->displacement_method = Mesh::DISPLACE_TRUE;
	right->motion_steps = 3;
	right->use_motion_blur = true;

	// Indexing from 0 relies on the test scene starting without objects.
	Object* l = scene->objects[0];
	l->random_id = 11u;
	l->pass_id = 2;
	l->visibility = 5u;
	l->particle_index = 4;
	Object* r = scene->objects[1];
	// Larger than 2147483647, the top of a signed 32-bit int, but within an unsigned one, so the
	// id survives only if it is written and parsed as unsigned.
	r->random_id = 3000000000u;
	r->pass_id = 9;
	r->visibility = 1023u;
	r->use_holdout = true;
	r->use_motion = true;
	r->particle_index = 8;
	return p;
}

// With companion set, the writer also gets a path for s.objs; without it, it gets null. The reader
// is handed only the XML path in both cases. The checks are EXPECT and not ASSERT because ASSERT
// needs a function returning void, so after a failure the caller still receives a scene and has to
// check its sizes before indexing.
std::unique_ptr<Scene> WriteAndRead(Scene* scene, bool companion)
{
	TempFolder dir;
	const std::string xml = dir.File("s.xml"), objs = dir.File("s.objs");
	EXPECT_TRUE(xml_write_file(scene, nullptr, nullptr, xml.c_str(), companion ? objs.c_str() : nullptr));
	std::unique_ptr<Scene> copy = NewDidoviTestScene();
	EXPECT_TRUE(xml_read_file(copy.get(), nullptr, nullptr, xml.c_str()));
	return copy;
}

// Compares each component with gtest's tolerance of four units in the last place, so a float may
// pass through decimal text. The label tells which field failed, since the reported line is the
// same for every caller.
void ExpectFloat3(float3 a, float3 b, const char* what)
{
	EXPECT_FLOAT_EQ(a.x, b.x) << what;
	EXPECT_FLOAT_EQ(a.y, b.y) << what;
	EXPECT_FLOAT_EQ(a.z, b.z) << what;
}

// The parameter says whether the scene is written with a companion file.
class PtDidoviOwnersTest : public ::testing::TestWithParam<bool> {};

TEST_P(PtDidoviOwnersTest, EachValueComesBackToItsOwner)
{
	std::unique_ptr<Scene> scene = NewDidoviTestScene();
	BuildTwoOfEach(scene.get());
	std::unique_ptr<Scene> copy = WriteAndRead(scene.get(), GetParam());

	ASSERT_EQ(copy->shaders.size(), scene->shaders.size());
	// Starts after the four shaders that the test scene is expected to hold already, at the first
	// one added by BuildTwoOfEach.
	for (size_t i = 4; i < scene->shaders.size(); i++) {
		Shader* back = copy->shaders[i];
		EXPECT_EQ(back->name, scene->shaders[i]->name);
		ShaderNode* glossy = nullptr;
		for (ShaderNode* node : back->graph->nodes)
			if (node->name == ustring("glossy_bsdf")) glossy = node;
		// ASSERT leaves the test here, before the pointer is used below. The original needs no
		// such check, as AddSurface put a glossy node into each of these shaders.
		ASSERT_NE(glossy, nullptr) << back->name.c_str();
		ShaderNode* original = nullptr;
		for (ShaderNode* node : scene->shaders[i]->graph->nodes)
			if (node->name == ustring("glossy_bsdf")) original = node;
		ExpectFloat3(glossy->input("Color")->value, original->input("Color")->value, back->name.c_str());
		EXPECT_FLOAT_EQ(glossy->input("Roughness")->value.x, original->input("Roughness")->value.x);
		ASSERT_NE(glossy->output("BSDF"), nullptr);
		ASSERT_EQ(glossy->output("BSDF")->links.size(), 1u);
		// Compares addresses, so the link has to end at the Surface input of this same copied
		// graph and not at one of another shader. The size check above makes links[0] valid.
		EXPECT_EQ(glossy->output("BSDF")->links[0], back->graph->output()->input("Surface"));
	}

	ASSERT_EQ(copy->lights.size(), 2u);
	for (size_t i = 0; i < 2; i++) {
		const Light* a = scene->lights[i];
		const Light* b = copy->lights[i];
		EXPECT_EQ(b->type, a->type);
		ExpectFloat3(b->co, a->co, "co");
		ExpectFloat3(b->dir, a->dir, "dir");
		ExpectFloat3(b->axisu, a->axisu, "axisu");
		ExpectFloat3(b->axisv, a->axisv, "axisv");
		EXPECT_FLOAT_EQ(b->size, a->size);
		EXPECT_FLOAT_EQ(b->sizeu, a->sizeu);
		EXPECT_FLOAT_EQ(b->sizev, a->sizev);
		EXPECT_FLOAT_EQ(b->spot_angle, a->spot_angle);
		EXPECT_FLOAT_EQ(b->spot_smooth, a->spot_smooth);
		EXPECT_EQ(b->samples, a->samples);
		EXPECT_EQ(b->max_bounces, a->max_bounces);
		EXPECT_EQ(b->cast_shadow, a->cast_shadow);
		EXPECT_EQ(b->use_mis, a->use_mis);
		EXPECT_EQ(b->use_glossy, a->use_glossy);
		ASSERT_NE(b->shader, nullptr);
		EXPECT_EQ(b->shader->name, a->shader->name);
		// An equal name could also belong to a duplicate shader, so the pointer is checked too:
		// light 0 must use shader 6, the red lamp, and light 1 shader 7, the blue lamp.
		EXPECT_EQ(b->shader, copy->shaders[6 + i]);
	}

	ASSERT_EQ(copy->objects.size(), 2u);
	for (size_t i = 0; i < 2; i++) {
		const Object* a = scene->objects[i];
		const Object* b = copy->objects[i];
		EXPECT_EQ(b->name, a->name);
		EXPECT_EQ(b->random_id, a->random_id);
		EXPECT_EQ(b->pass_id, a->pass_id);
		EXPECT_EQ(b->visibility, a->visibility);
		EXPECT_EQ(b->use_holdout, a->use_holdout);
		EXPECT_EQ(b->use_motion, a->use_motion);
		EXPECT_EQ(b->particle_index, a->particle_index);
		ASSERT_NE(b->mesh, nullptr);
		const Mesh* am = a->mesh;
		const Mesh* bm = b->mesh;
		ASSERT_EQ(bm->verts.size(), am->verts.size());
		for (size_t v = 0; v < am->verts.size(); v++) ExpectFloat3(bm->verts[v], am->verts[v], "vertex");
		ASSERT_EQ(bm->triangles.size(), am->triangles.size());
		for (size_t t = 0; t < am->triangles.size(); t++)
			for (int k = 0; k < 3; k++) EXPECT_EQ(bm->triangles[t].v[k], am->triangles[t].v[k]);
		ASSERT_EQ(bm->used_shaders.size(), am->used_shaders.size());
		// Order counts as well as content, because the triangles refer to these shaders by
		// position.
		for (size_t s = 0; s < am->used_shaders.size(); s++)
			EXPECT_EQ(bm->used_shaders[s]->name, am->used_shaders[s]->name);
		EXPECT_EQ(bm->displacement_method, am->displacement_method);
		EXPECT_EQ(bm->motion_steps, am->motion_steps);
		EXPECT_EQ(bm->use_motion_blur, am->use_motion_blur);
		// The slot of each triangle is compared only in the run with a companion file.
		if (GetParam()) {
			for (size_t t = 0; t < am->triangles.size(); t++) EXPECT_EQ(bm->shader[t], am->shader[t]);
		}
	}
}

// The name generator makes the two runs end in /WithCompanion and /Inline instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Files, PtDidoviOwnersTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
	                         return info.param ? "WithCompanion" : "Inline";
                         });

// Every mesh and curve attribute that the companion carries comes back
// byte for byte, on the second of two objects (so that the first object's
// arrays cannot stand in for it).
TEST(PtDidoviValuesTest, CompanionAttributesComeBackByteForByte)
{
	std::unique_ptr<Scene> scene = NewDidoviTestScene();
	BuildTwoOfEach(scene.get());
	Mesh* mesh = scene->objects[1]->mesh;
	// Curve 0 takes keys 0 to 2 and curve 1 keys 3 to 5, hence the first key c * 3. Each curve has
	// its own shader number, so swapped curves show. The keys and curves are in place before any
	// attribute is added.
	for (int c = 0; c < 2; c++) {
		for (int k = 0; k < 3; k++) mesh->add_curve_key(make_float3((float)c, (float)k, 1.0f), 0.1f * (k + 1));
		mesh->add_curve(c * 3, 3, c);
	}
	const AttributeStandard mesh_attributes[] = {STD_N,          STD_NG,          STD_UV,          STD_TANGENT,
	                                             STD_TANGENT_SIGN, STD_GENERATED, STD_GENERATED_TRANSFORM,
	                                             STD_UNDEFORMED, STD_UNDISPLACED, STD_MOTION_P,    STD_MOTION_N,
	                                             STD_PTEX_FACE_ID, STD_PTEX_UV,   STD_POINTINESS};
	const AttributeStandard curve_attributes[] = {STD_UV, STD_CURVE_INTERCEPT, STD_MOTION_P, STD_GENERATED,
	                                              STD_GENERATED_TRANSFORM};
	// Attribute number n gets the bytes n * 31 + i * 7, cut to 8 bits: the first starts 31, 38, 45
	// and the second 62, 69, 76. The counter runs on across both sets, so none of the 19
	// attributes begins with the same byte as another.
	int fill = 1;
	auto add = [&fill](AttributeSet& set, AttributeStandard std) {
		Attribute* attr = set.add(std);
		// Inside a lambda ASSERT returns from the lambda only, so the test goes on with the next
		// attribute.
		ASSERT_NE(attr, nullptr) << std;
		for (size_t i = 0; i < attr->buffer.size(); i++) attr->buffer[i] = (char)(fill * 31 + i * 7);
		fill++;
	};
	for (AttributeStandard std : mesh_attributes) add(mesh->attributes, std);
	for (AttributeStandard std : curve_attributes) add(mesh->curve_attributes, std);

	std::unique_ptr<Scene> copy = WriteAndRead(scene.get(), true);
	const Mesh* back = copy->objects[1]->mesh;
	for (int pass = 0; pass < 2; pass++) {
		const AttributeSet& written = pass ? mesh->curve_attributes : mesh->attributes;
		const AttributeSet& read = pass ? back->curve_attributes : back->attributes;
		// Matches by standard kind and not by position, so the reader may list attributes in
		// another order. Some kinds, such as STD_UV, occur in both sets, which is why each message
		// says mesh or curve.
		for (const Attribute& attr : written.attributes) {
			const Attribute* found = nullptr;
			for (const Attribute& r : read.attributes)
				if (r.std == attr.std) found = &r;
			ASSERT_NE(found, nullptr) << (pass ? "curve " : "mesh ") << attr.name.c_str();
			EXPECT_TRUE(found->buffer == attr.buffer) << (pass ? "curve " : "mesh ") << attr.name.c_str();
		}
	}
	ASSERT_EQ(back->curve_keys.size(), mesh->curve_keys.size());
	// Exact equality, with no tolerance: the value must come back to the last bit.
	for (size_t i = 0; i < mesh->curve_keys.size(); i++) EXPECT_EQ(back->curve_keys[i].w, mesh->curve_keys[i].w);
	ASSERT_EQ(back->curves.size(), mesh->curves.size());
	for (size_t i = 0; i < mesh->curves.size(); i++) EXPECT_EQ(back->curves[i].shader, mesh->curves[i].shader);
}

// Names are attribute text: blanks, line breaks, quotes, markup characters,
// control characters and UTF-8 come back exactly, and a light still finds
// the shader it names.
TEST(PtDidoviValuesTest, NamesComeBackExactly)
{
	// An XML parser turns an unescaped tab or line break in an attribute into a space, and XML 1.0
	// does not allow the \x01 character at all, so these names need escaping by the writer. When
	// editing, note that a hex escape swallows every hex digit after it: a letter from a to f
	// right behind one would become part of it.
	const char* names[] = {"tab\there",      "line\nbreak", "cr\rhere", "q\"uote'&<amp>", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
	                       "control\x01one", "  spaced  ", "x]]>y"};
	for (const char* name : names) {
		SCOPED_TRACE(name);
		std::unique_ptr<Scene> scene = NewDidoviTestScene();
		Pair p = BuildTwoOfEach(scene.get());
		// Renamed after the scene is built; the light holds a pointer to the shader, so it is
		// written with the new name. The left object gets the same name, so a shader and an object
		// share one here.
		p.red_lamp->name = ustring(name);
		scene->objects[0]->name = ustring(name);
		std::unique_ptr<Scene> copy = WriteAndRead(scene.get(), true);
		EXPECT_EQ(copy->objects[0]->name.string(), std::string(name));
		ASSERT_EQ(copy->shaders.size(), scene->shaders.size());
		EXPECT_EQ(copy->shaders[6]->name.string(), std::string(name));
		EXPECT_EQ(copy->lights[0]->shader, copy->shaders[6]);
		// The second light's shader kept its name, so this shows that the odd name next to it does
		// not disturb other references.
		EXPECT_EQ(copy->lights[1]->shader, copy->shaders[7]);
	}
}

// Links and socket values find their socket by its name without blanks, in
// any letter case, the first that matches: no two inputs (or outputs) of a
// node type may be spelt alike in a file, nor a setting like an input.
TEST(PtDidoviValuesTest, NoTwoSocketsOfANodeAreSpeltAlike)
{
	// The pairwise socket checks below cover only the node types listed here, so a new type needs
	// its element name added.
	const char* elements[] = {
	    "anisotropic_bsdf", "diffuse_bsdf", "translucent_bsdf", "transparent_bsdf", "velvet_bsdf", "glossy_bsdf",
	    "glass_bsdf", "refraction_bsdf", "toon_bsdf", "subsurface_scattering", "emission", "ambient_occlusion",
	    "absorption_volume", "scatter_volume", "hair", "add_closure", "mix_closure", "holdout", "geometry",
	    "texture_coordinate", "uv_map", "light_path", "object_info", "hair_info", "value", "color", "camera",
	    "fresnel", "layer_weight", "wireframe", "tangent", "attribute", "particle_info", "light_falloff", "invert",
	    "mix", "gamma", "brightness", "hsv", "combine_rgb", "combine_hsv", "combine_xyz", "separate_rgb",
	    "separate_hsv", "separate_xyz", "wavelength", "blackbody", "math", "vector_math", "normal",
	    "vector_transform", "bump", "normal_map", "mapping", "image_texture", "environment_texture", "sky_texture",
	    "gradient_texture", "noise_texture", "voronoi_texture", "musgrave_texture", "wave_texture", "magic_texture",
	    "checker_texture", "brick_texture", "dravo_wave2d", "dravo_brick", "dravo_tile", "dravo_weave",
	    "dravo_fractal_sum", "dravo_fBm", "dravo_turbulence", "dravo_noise", "dravo_wave3d", "dravo_wood",
	    "dravo_marble", "dravo_spots", "dravo_granite", "dravo_clouds", "dravo_cellular", "colorramp",
	    "dravo_combine_hsl", "dravo_component", "dravo_p", "dravo_n", "dravo_variable", "dravo_probelight",
	    "dravouvmap", "burley_diffuse_bsdf", "burley_transparent_bsdf", "burley_specular_bsdf", "blinn_bsdf",
	    "dravo_specular_bsdf", "dravo_diffuse_bsdf", "dravo_hsv", "dravo_edgeblend", "dravo_image_texture",
	    "background", "rgb_ramp", "rgb_curves", "vector_curves", "set_normal", "mix_closure_weight", "volume"};
	std::string body = "<didovi><shader name='all'>";
	for (const char* element : elements) body += std::string("<") + element + "/>";
	body += "</shader></didovi>";
	TempFolder dir;
	dir.WriteFile("all.xml", body);
	std::unique_ptr<Scene> scene = NewDidoviTestScene();
	::testing::internal::CaptureStderr();
	ASSERT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, dir.File("all.xml").c_str()));
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	const ShaderGraph* graph = scene->shaders.back()->graph;
	// The output node and one node per element.
	EXPECT_EQ(graph->nodes.size(), sizeof(elements) / sizeof(elements[0]) + 1);

	// Brings a name to the form in which two sockets would clash: "Base Color" and "basecolor"
	// both become BASECOLOR. The cast to unsigned char is needed because toupper is undefined for
	// negative values other than EOF.
	auto spelling = [](const char* name) {
		std::string text = xml_socket_name(name);
		for (char& c : text) c = (char)toupper((unsigned char)c);
		return text;
	};
	// Starting j at i + 1 tests each pair once and never a socket against itself. Inputs and
	// outputs are compared separately, so an input may share its name with an output.
	for (const ShaderNode* node : graph->nodes) {
		for (size_t i = 0; i < node->inputs.size(); i++)
			for (size_t j = i + 1; j < node->inputs.size(); j++)
				EXPECT_NE(spelling(node->inputs[i]->name), spelling(node->inputs[j]->name))
				    << node->name.c_str() << ": " << node->inputs[i]->name << ", " << node->inputs[j]->name;
		for (size_t i = 0; i < node->outputs.size(); i++)
			for (size_t j = i + 1; j < node->outputs.size(); j++)
				EXPECT_NE(spelling(node->outputs[i]->name), spelling(node->outputs[j]->name))
				    << node->name.c_str() << ": " << node->outputs[i]->name << ", " << node->outputs[j]->name;
	}
	// Goes through the registered node classes instead of the list above. Each class is
	// instantiated to get at its inputs, and the unique_ptr deletes the node at the end of the
	// round.
	for (const ShaderNodeClass* type : ShaderNodeClass::types()) {
		std::unique_ptr<ShaderNode> node(type->create());
		for (const ShaderNodeSetting& setting : type->settings)
			for (const ShaderInput* input : node->inputs)
				EXPECT_NE(spelling(input->name), spelling(setting.socket.name.c_str()))
				    << type->name.c_str() << ": " << setting.socket.name.c_str();
	}
}

}  // namespace
}  // namespace zav
