// Node types, sockets, typed access, defaults and modification checks, and
// the least shader pieces (the "shader" node type, default shaders, ids).

#include <gtest/gtest.h>

#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/mesh.h"
#include "scene/node.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"
#include "util/util_stats.h"

namespace zav {
namespace {

// Checks nodes described by a table of typed sockets: the tests look up a socket's description in
// the type and read or write the matching member through it, then compare with the member itself.
// Registration in NODE_DEFINE has to agree with the struct, since the constructor takes its
// defaults from there. The Shader type is tested through the same static registry, where a type
// added by one test stays for the others. The last tests build whole scenes to check the default
// shaders and the numbers that the shader manager gives to shaders and attributes.
struct ReflectedNode : public Node {
	NODE_DECLARE

	ReflectedNode() : Node(node_type) { set_default_values(); }

	bool flag;
	int count;
	float weight;
	float2 uv;
	float3 color;
	ustring label;
	int filter_type;
	Transform tfm;
	Node* link;
	array<bool> flags;
	array<int> ints;
	array<float> floats;
	array<float3> points;
	array<Transform> transforms;
};

// Each SOCKET line ties a member to a socket of the same name, a display name and a default. Array
// sockets name no default here and start empty.
NODE_DEFINE(ReflectedNode)
{
	NodeType* type = NodeType::add("reflected_test_node", create);

	// Being static, the table outlives this call, and the guard below keeps a second call from
	// inserting the names again.
	static NodeEnum filter_enum;
	if (filter_enum.empty()) {
		filter_enum.insert("box", 0);
		filter_enum.insert("gaussian", 1);
		filter_enum.insert("blackman_harris", 2);
	}

	SOCKET_BOOLEAN(flag, "Flag", true);
	SOCKET_INT(count, "Count", 7);
	SOCKET_FLOAT(weight, "Weight", 0.5f);
	SOCKET_POINT2(uv, "UV", make_float2(0.25f, 0.75f));
	SOCKET_COLOR(color, "Color", make_float3(0.8f, 0.8f, 0.8f));
	SOCKET_STRING(label, "Label", ustring("none"));
	// The default of an enum socket is the stored number, not the name: 2 stands for
	// blackman_harris.
	SOCKET_ENUM(filter_type, "Filter Type", filter_enum, 2);
	SOCKET_TRANSFORM(tfm, "Transform", transform_identity());
	// The address of node_type is handed over, not its value, because this function is still
	// building that type.
	SOCKET_NODE(link, "Link", &ReflectedNode::node_type);
	SOCKET_BOOLEAN_ARRAY(flags, "Flags");
	SOCKET_INT_ARRAY(ints, "Ints");
	SOCKET_FLOAT_ARRAY(floats, "Floats");
	SOCKET_POINT_ARRAY(points, "Points");
	SOCKET_TRANSFORM_ARRAY(transforms, "Transforms");

	return type;
}

// A name that was never registered makes at() throw instead of adding an empty entry, so a
// misspelt name ends the test at once.
const SocketType& Input(const char* name)
{
	return ReflectedNode::node_type->inputs.at(ustring(name));
}

TEST(PtSocketTypeTest, SizesAndNames)
{
	// The sizes are those of the struct members. A colour takes 16 bytes, as float3 is padded to
	// four floats; an array takes 24 whatever its elements are, as only its header lies in the
	// node. Types without a stored value have size 0.
	struct {
		SocketType::Type type;
		const char* name;
		size_t size;
		bool is_array;
	} cases[] = {
	    {SocketType::UNDEFINED, "undefined", 0, false},
	    {SocketType::BOOLEAN, "boolean", 1, false},
	    {SocketType::FLOAT, "float", 4, false},
	    {SocketType::INT, "int", 4, false},
	    {SocketType::COLOR, "color", 16, false},
	    {SocketType::NORMAL, "normal", 16, false},
	    {SocketType::POINT2, "point2", 8, false},
	    {SocketType::CLOSURE, "closure", 0, false},
	    {SocketType::STRING, "string", 8, false},
	    {SocketType::ENUM, "enum", 4, false},
	    {SocketType::TRANSFORM, "transform", 64, false},
	    {SocketType::NODE, "node", 8, false},
	    {SocketType::BOOLEAN_ARRAY, "array_boolean", 24, true},
	    {SocketType::POINT2_ARRAY, "array_point2", 24, true},
	    {SocketType::NODE_ARRAY, "array_node", 24, true},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(SocketType::type_name(c.type), c.name);
		EXPECT_EQ(SocketType::size(c.type), c.size) << c.name;
		SocketType s;
		s.type = c.type;
		EXPECT_EQ(s.is_array(), c.is_array) << c.name;
	}
	EXPECT_EQ(SocketType::size((SocketType::Type)25), 0u);
	// The transform is the largest entry, 16 floats or 64 bytes, so the shared block of zeros must
	// be that long to serve as default for every type above.
	EXPECT_EQ(SocketType::max_size(), 64u);
	const char* zero = (const char*)SocketType::zero_default_value();
	for (int i = 0; i < 64; i++) EXPECT_EQ(zero[i], 0);
}

TEST(PtNodeTypeTest, RegistryFindAndDuplicates)
{
	const NodeType* shader_type = NodeType::find(ustring("shader"));
	ASSERT_NE(shader_type, nullptr);
	EXPECT_EQ(shader_type, Shader::node_type);
	EXPECT_EQ(NodeType::find(ustring("no_such_type")), nullptr);

	testing::internal::CaptureStderr();
	// This create function would return null. The checks below show that the second registration
	// is reported and dropped: the caller gets the first type back with its own create function
	// still in place.
	NodeType* again = NodeType::add("shader", [](const NodeType*) -> Node* { return nullptr; });
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node type shader registered twice!\n");
	EXPECT_EQ(again, shader_type);
	EXPECT_EQ(again->create, &Shader::create);

	// Created by name.
	Node* node = shader_type->create(shader_type);
	EXPECT_EQ(node->type, shader_type);
	delete node;
}

TEST(PtNodeTypeTest, RegisterInputReplacesAndOutputsAreLinkable)
{
	NodeType* type = NodeType::add("register_test_type", nullptr);
	// A socket's default is held as a pointer and the type stays registered after the test, so the
	// value has to be static.
	static float one = 1.0f;
	type->register_input(ustring("a"), ustring("A"), SocketType::FLOAT, 16, &one, nullptr, nullptr, 0, 4);
	EXPECT_EQ(type->inputs.at(ustring("a")).flags, 4);
	// The second registration under the same name takes the place of the first: the float at
	// offset 16 becomes an int at offset 20, and the count of inputs stays 1.
	type->register_input(ustring("a"), ustring("A2"), SocketType::INT, 20, &one);
	EXPECT_EQ(type->inputs.size(), 1u);
	EXPECT_EQ(type->inputs.at(ustring("a")).type, SocketType::INT);
	EXPECT_EQ(type->inputs.at(ustring("a")).ui_name, "A2");

	const SocketType& out = type->register_output(ustring("o"), ustring("O"), SocketType::COLOR);
	// No flags were passed, so registering an output sets this one by itself. An output has no
	// member behind it, hence offset 0 and no default.
	EXPECT_EQ(out.flags, 1);
	EXPECT_EQ(out.struct_offset, 0);
	EXPECT_EQ(out.default_value, nullptr);
}

TEST(PtNodeTest, ConstructionTakesDefaultsAndTheTypeName)
{
	ReflectedNode node;
	EXPECT_EQ(node.name, "reflected_test_node");
	EXPECT_TRUE(node.flag);
	EXPECT_EQ(node.count, 7);
	EXPECT_EQ(node.weight, 0.5f);
	EXPECT_EQ(node.uv, make_float2(0.25f, 0.75f));
	EXPECT_EQ(node.filter_type, 2);
	EXPECT_EQ(node.tfm, transform_identity());
	EXPECT_EQ(node.link, nullptr);
	EXPECT_EQ(node.floats.size(), 0u);
	// Walking the type's own table covers every socket, including any added to the struct later.
	for (const auto& it : ReflectedNode::node_type->inputs)
		EXPECT_TRUE(node.has_default_value(it.second)) << it.first.c_str();
}

TEST(PtNodeTest, TypedSetAndGet)
{
	ReflectedNode node, other;
	node.set(Input("flag"), false);
	node.set(Input("count"), 3);
	node.set(Input("weight"), 2.0f);
	node.set(Input("uv"), make_float2(1, 2));
	node.set(Input("color"), make_float3(1, 2, 3));
	// A string literal converts to bool more readily than to ustring, so this call also shows that
	// set() has a form for plain C strings.
	node.set(Input("label"), "hello");
	node.set(Input("tfm"), transform_scale(2, 2, 2));
	node.set(Input("link"), &other);

	EXPECT_FALSE(node.get_bool(Input("flag")));
	EXPECT_EQ(node.get_int(Input("count")), 3);
	EXPECT_EQ(node.get_float(Input("weight")), 2.0f);
	EXPECT_EQ(node.get_float2(Input("uv")), make_float2(1, 2));
	EXPECT_EQ(node.get_float3(Input("color")), make_float3(1, 2, 3));
	EXPECT_EQ(node.get_string(Input("label")), "hello");
	EXPECT_EQ(node.get_transform(Input("tfm")), transform_scale(2, 2, 2));
	EXPECT_EQ(node.get_node(Input("link")), &other);
	EXPECT_FALSE(node.has_default_value(Input("count")));

	// A string set on a socket that holds no string stores nothing.
	node.set(Input("weight"), ustring("9"));
	EXPECT_EQ(node.weight, 2.0f);
	// Reading is just as strict: a float socket gives an empty string, not its number as text.
	EXPECT_EQ(node.get_string(Input("weight")), ustring());
}

TEST(PtNodeTest, EnumSocketsByName)
{
	ReflectedNode node;
	// The name is looked up in the socket's table and its number stored, here 1. A name the table
	// lacks leaves that 1 untouched.
	node.set(Input("filter_type"), "gaussian");
	EXPECT_EQ(node.filter_type, 1);
	node.set(Input("filter_type"), "no_such_filter");
	EXPECT_EQ(node.filter_type, 1);
	EXPECT_EQ(node.get_string(Input("filter_type")), "gaussian");
	// Writing the member directly goes round the lookup, so it can hold a number without a name;
	// reading it as a string then gives an empty one.
	node.filter_type = 9;
	EXPECT_EQ(node.get_string(Input("filter_type")), ustring());
}

TEST(PtNodeTest, ArraySettersTakeOverStorage)
{
	ReflectedNode node;
	// The level before any array exists, so that the bytes held later can be counted exactly.
	size_t used = util_guarded_get_mem_used();

	array<float> values(3);
	values[0] = 1;
	values[1] = 2;
	values[2] = 3;
	float* storage = values.data();
	// The node takes the caller's storage instead of copying it, as the equal pointers below
	// prove. The caller's array is left empty, so values needed afterwards must be copied first.
	node.set(Input("floats"), values);
	EXPECT_EQ(values.data(), nullptr);
	EXPECT_EQ(values.size(), 0u);
	EXPECT_EQ(node.floats.data(), storage);
	EXPECT_EQ(node.get_float_array(Input("floats")).size(), 3u);
	EXPECT_FALSE(node.has_default_value(Input("floats")));

	// Setting a member to itself changes nothing.
	node.set(Input("floats"), node.floats);
	EXPECT_EQ(node.floats.data(), storage);

	// Replacing frees the old storage.
	array<float> more(1);
	// The three floats (12 bytes) are released and one float (4 bytes) is taken over, which leaves
	// the total at the starting level plus 4.
	node.set(Input("floats"), more);
	EXPECT_EQ(node.floats.size(), 1u);
	EXPECT_EQ(util_guarded_get_mem_used(), used + sizeof(float));

	// Storage of zeros is still not the default.
	array<int> zeros(2);
	zeros[0] = zeros[1] = 0;
	node.set(Input("ints"), zeros);
	EXPECT_FALSE(node.has_default_value(Input("ints")));

	array<Transform> tfms(1);
	tfms[0] = transform_identity();
	node.set(Input("transforms"), tfms);
	EXPECT_EQ(node.get_transform_array(Input("transforms"))[0], transform_identity());
}

TEST(PtNodeTest, ModifiedComparesValuesAndArrayContents)
{
	ReflectedNode a, b;
	EXPECT_FALSE(a.modified(b));

	// Two arrays are needed, since set() empties the one it is given.
	array<float3> pa(2), pb(2);
	pa[0] = pb[0] = make_float3(1, 2, 3);
	pa[1] = pb[1] = make_float3(4, 5, 6);
	a.set(Input("points"), pa);
	b.set(Input("points"), pb);
	EXPECT_FALSE(a.modified(b));  // other storage, same contents

	// The change sits in the last element, so a comparison of sizes or of first elements alone
	// would miss it.
	b.points[1].y = 7;
	EXPECT_TRUE(a.modified(b));
	b.points[1].y = 5;
	EXPECT_FALSE(a.modified(b));

	array<bool> fb(1);
	fb[0] = true;
	b.set(Input("flags"), fb);
	EXPECT_TRUE(a.modified(b));  // sizes differ

	// A fresh pair, because a and b now differ in their flags. The weight of d moves from the
	// default 0.5 to 0.25.
	ReflectedNode c, d;
	d.set(Input("weight"), 0.25f);
	EXPECT_TRUE(c.modified(d));
}

TEST(PtShaderTest, NodeTypeSockets)
{
	const NodeType* type = Shader::node_type;
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->name, "shader");
	EXPECT_EQ(type->inputs.size(), 5u);
	Shader shader;
	EXPECT_TRUE(shader.use_mis);
	EXPECT_TRUE(shader.use_transparent_shadow);
	EXPECT_TRUE(shader.heterogeneous_volume);
	EXPECT_EQ(shader.id, -1);
	// Shader enums are set by name as well: multiple_importance is stored as 2, and cubic below as
	// 1.
	shader.set(type->inputs.at(ustring("volume_sampling_method")), "multiple_importance");
	EXPECT_EQ(shader.volume_sampling_method, 2);
	shader.set(type->inputs.at(ustring("volume_interpolation_method")), "cubic");
	EXPECT_EQ(shader.volume_interpolation_method, 1);
}

TEST(PtShaderTest, DefaultShadersFillTheSceneSlots)
{
	// Building the scene is enough to create the shader manager and the four default shaders; the
	// test adds nothing before it checks them.
	std::unique_ptr<Scene> scene_ptr(new Scene(SceneParams(), DeviceInfo()));
	Scene& scene = *scene_ptr;
	ASSERT_NE(scene.shader_manager, nullptr);
	ASSERT_EQ(scene.shaders.size(), 4u);
	const char* names[] = {"default_surface", "default_light", "default_background", "default_empty"};
	/* surface and light hold a closure node besides the output node */
	const size_t node_counts[] = {2, 2, 1, 1};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(scene.shaders[i]->name, names[i]);
		ASSERT_NE(scene.shaders[i]->graph, nullptr);
		EXPECT_EQ(scene.shaders[i]->graph->nodes.size(), node_counts[i]);
	}
	EXPECT_EQ(scene.default_surface, scene.shaders[0]);
	EXPECT_EQ(scene.default_light, scene.shaders[1]);
	EXPECT_EQ(scene.default_background, scene.shaders[2]);
	EXPECT_EQ(scene.default_empty, scene.shaders[3]);

	// Each call adds four more; the earlier ones stay.
	ShaderManager::add_default(&scene);
	EXPECT_EQ(scene.shaders.size(), 8u);
	// The scene's slots follow the latest call: default_surface moves from shader 0 to shader 4.
	EXPECT_EQ(scene.default_surface, scene.shaders[4]);

	EXPECT_FALSE(scene.shader_manager->use_osl());
	Progress progress;
	EXPECT_TRUE(scene.shader_manager->need_update);
	DeviceInfo info;
	Stats stats;
	testing_device::RecordingDevice device(info, stats);
	// The update clears the flag that a new manager starts with, which is what keeps the same work
	// from being done again.
	scene.shader_manager->device_update(&device, &scene.dscene, &scene, progress);
	EXPECT_FALSE(scene.shader_manager->need_update);
}

TEST(PtShaderTest, ShaderIds)
{
	std::unique_ptr<Scene> scene_ptr(new Scene(SceneParams(), DeviceInfo()));
	ShaderManager& manager = *scene_ptr->shader_manager;
	Shader shader;
	// Set by hand, as this shader belongs to no scene.
	shader.id = 3;
	Mesh bump, true_disp, both;
	true_disp.displacement_method = Mesh::DISPLACE_TRUE;
	both.displacement_method = Mesh::DISPLACE_BOTH;

	// Shader 3 gives 3 * 2 = 6, and a mesh with bump displacement adds 1, making 7. A mesh left at
	// its default counts as bump, while true displacement or no mesh does not. Smooth shading sets
	// the top bit, which turns 0x60000006 into 0xE0000006.
	struct {
		Mesh* mesh;
		bool smooth;
		unsigned int id;
	} cases[] = {
	    {nullptr, false, 0x60000006u}, {nullptr, true, 0xE0000006u}, {&bump, false, 0x60000007u},
	    {&true_disp, false, 0x60000006u}, {&both, true, 0xE0000007u},
	};
	for (const auto& c : cases) EXPECT_EQ(manager.get_shader_id(&shader, c.mesh, c.smooth), c.id);
}

TEST(PtShaderTest, AttributeIds)
{
	std::unique_ptr<Scene> scene_ptr(new Scene(SceneParams(), DeviceInfo()));
	ShaderManager& manager = *scene_ptr->shader_manager;
	// Names are numbered from 22 in the order in which they are first asked for, and asking again
	// returns the same number. Standard attributes keep their own enum value, as the 5 below
	// shows.
	EXPECT_EQ(manager.get_attribute_id(ustring("uv_a")), 22u);
	EXPECT_EQ(manager.get_attribute_id(ustring("uv_b")), 23u);
	EXPECT_EQ(manager.get_attribute_id(ustring("uv_a")), 22u);
	EXPECT_EQ(manager.get_attribute_id(ustring("uv_c")), 24u);
	EXPECT_EQ(manager.get_attribute_id((AttributeStandard)5), 5u);
}

}  // namespace
}  // namespace zav
