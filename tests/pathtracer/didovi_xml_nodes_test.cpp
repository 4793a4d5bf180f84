// Scene files and the node classes known through the shader node
// reflection (textures, procedurals, utilities, images and the added
// closures): their settings read, written and read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DidoviTestSupport.h"
#include "TempFolder.h"
#include "device/device.h"
#include "didovi_xml.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"

namespace zav {
namespace {

using testsupport::TempFolder;

// Reads scene descriptions into fresh test scenes, then checks both the settings that land on the
// shader nodes and the text written back out. The first test sends a fixture through read, write,
// read and write, and compares the two texts. The second gives settings values they cannot hold,
// and expects a message for each while the read itself still succeeds. Both take their output
// through WriteText and reach single nodes through FindNode.
std::unique_ptr<Scene> NewScene()
{
	return NewDidoviTestScene();
}

// The name is taken inside the folder, and no companion file is asked for. A failed write is only
// recorded as a test failure, so the file is still read afterwards and the caller goes on with
// whatever text came back.
std::string WriteText(Scene* scene, const TempFolder& dir, const char* name)
{
	EXPECT_TRUE(xml_write_file(scene, nullptr, nullptr, dir.File(name).c_str(), nullptr));
	return dir.ReadFile(name);
}

// Matches on the node's type name, not on its C++ class, and the cast is unchecked: T must be the
// class registered under that name or a base of it. With several matches the first in shader order
// wins, and null means none was found. The graph keeps the node.
template<typename T>
T* FindNode(Scene* scene, const char* type)
{
	for (Shader* shader : scene->shaders)
		for (ShaderNode* node : shader->graph->nodes)
			if (node->name == type) return static_cast<T*>(node);
	return nullptr;
}

TEST(PtDidoviNodesTest, AddedNodeTypesRoundTrip)
{
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	EXPECT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, DRAVO_TEST_DATA_DIR "/didovi/added_nodes.xml"));
	// A refused setting leaves the read's result true, so only the empty error output shows that
	// every value in the fixture was accepted.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	ASSERT_EQ(scene->shaders.size(), 7u);

	// Images named in a scene file are served by the host's callbacks.
	for (const char* type : {"image_texture", "environment_texture"}) {
		// The base class is enough to test for presence. The assertion has to come first, because
		// the two lookups below dereference their result unchecked.
		ImageSlotTextureNode* node = FindNode<ImageSlotTextureNode>(scene.get(), type);
		ASSERT_NE(node, nullptr) << type;
	}
	EXPECT_EQ(FindNode<ImageTextureNode>(scene.get(), "image_texture")->builtin_data, (void*)255);
	EXPECT_EQ(FindNode<EnvironmentTextureNode>(scene.get(), "environment_texture")->builtin_data, (void*)255);
	DravoImageTextureNode* image = FindNode<DravoImageTextureNode>(scene.get(), "dravo_image_texture");
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->builtin_data, (void*)255);
	EXPECT_EQ(image->texCoords, 3);
	EXPECT_TRUE(image->mirrorU);
	EXPECT_EQ(image->filename, ustring("maps/skin.jpg"));
	DravoProbeLightNode* probe = FindNode<DravoProbeLightNode>(scene.get(), "dravo_probelight");
	ASSERT_NE(probe, nullptr);
	// With values counting up from 1, the last component of the ninth triple is 8 * 3 + 3 = 27, so
	// a dropped or shifted number shows here.
	EXPECT_FLOAT_EQ(probe->coefficients[8].z, 27.0f);
	WaveTextureNode* wave = FindNode<WaveTextureNode>(scene.get(), "wave_texture");
	ASSERT_NE(wave, nullptr);
	// The input is looked up by its name with a space, while the written attribute is DetailScale
	// without one.
	EXPECT_FLOAT_EQ(wave->input("Detail Scale")->value.x, 3.0f);

	TempFolder first, second;
	std::string a = WriteText(scene.get(), first, "a.xml");
	std::unique_ptr<Scene> copy = NewScene();
	ASSERT_TRUE(xml_read_file(copy.get(), nullptr, nullptr, first.File("a.xml").c_str()));
	std::string b = WriteText(copy.get(), second, "a.xml");
	EXPECT_TRUE(a == b) << a << "\n----\n" << b;

	// A setting the writer leaves out would be missing from both texts and still compare equal, so
	// the expected fragments are looked for one by one.
	for (const char* text :
	     {"<mapping name=\"mapping_1\" type=\"Vector\" projection=\"Cube\" x_mapping=\"Z\" y_mapping=\"None\""
	      " z_mapping=\"X\" use_minmax=\"true\" min=\"-1.000000 -2.000000 -3.000000\"",
	      "src=\"textures/wood.png\" is_float=\"0\" is_linear=\"1\" use_alpha=\"0\" color_space=\"None\" projection=\"Box\"",
	      "interpolation=\"2\" projection_blend=\"0.250000\" animated=\"1\"", "projection=\"Mirror Ball\"",
	      "src=\"/maps/sky.hdr\"", "type=\"Preetham\" sun_direction=\"0.000000 0.600000 0.800000\" turbidity=\"3.000000\"",
	      "type=\"Quadratic Sphere\"", "coloring=\"Cells\"", "type=\"Hetero Terrain\"", "DetailScale=\"3.000000\"",
	      "depth=\"5\"", "offset=\"0.250000\" offset_frequency=\"3\" squash=\"2.000000\" squash_frequency=\"4\"",
	      "tile_1_shape=\"Circle\" tile_2_shape=\"Circle\"", "is_signed=\"0\"", "random_color=\"true\" cell_mode=\"2\"",
	      "variable=\"du\"", "coefficients=\"1.000000 2.000000 3.000000 4.000000", "<dravouvmap name=\"dravouvmap_8\" attribute=\"UVMap\"",
	      "image_mapped=\"2\" mirrorU=\"1\" mirrorV=\"1\" texCoords=\"3\" autoFit=\"1\"", "<burley_diffuse_bsdf ",
	      "<burley_transparent_bsdf ", "<burley_specular_bsdf ", "<blinn_bsdf ", "<dravo_specular_bsdf ",
	      "<dravo_diffuse_bsdf ", "<dravo_fBm ", "<colorramp ", "Color4=\"1.000000 1.000000 1.000000\"",
	      "src=\"smoke.vdb\" space=\"World\" interpolation=\"1\" transform=\"1.000000 0.000000 0.000000 2.000000"})
		EXPECT_NE(a.find(text), std::string::npos) << text;
}

TEST(PtDidoviNodesTest, SettingsOutsideTheirRangeAreRefused)
{
	TempFolder dir;
	dir.WriteFile("in.xml",
	              "<didovi><shader name='s'><magic_texture depth='300'/><brick_texture offset_frequency='-1'/>"
	              "<dravo_image_texture texCoords='4' interpolation='7'/><dravo_tile tile_1_shape='Hexagon'/>"
	              "<mapping x_mapping='W' use_minmax='false' min='1 1 1'/></shader></didovi>");
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	EXPECT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, dir.File("in.xml").c_str()));
	std::string err = ::testing::internal::GetCapturedStderr();
	for (const char* text : {"\"300\" for attribute \"depth\" is outside 0 to 255", "\"offset_frequency\" is outside",
	                         "\"texCoords\" is outside 0 to 3", "\"interpolation\" is outside 0 to 3",
	                         "Unknown value \"Hexagon\" for attribute \"tile_1_shape\"",
	                         "Unknown value \"W\" for attribute \"x_mapping\""})
		EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
	// A refused value is dropped, not clamped or wrapped: 300 would otherwise arrive as 255 or,
	// cut to a byte, as 44.
	EXPECT_EQ(FindNode<MagicTextureNode>(scene.get(), "magic_texture")->depth, 2);
	EXPECT_EQ(FindNode<DravoImageTextureNode>(scene.get(), "dravo_image_texture")->texCoords, 0);
	EXPECT_EQ(FindNode<DravoTileNode>(scene.get(), "dravo_tile")->tile_1_shape, ustring("Square"));

	TempFolder out;
	std::string text = WriteText(scene.get(), out, "b.xml");
	// A box that is not used is not written.
	EXPECT_EQ(text.find(" min="), std::string::npos) << text;
	// The flag is still written, which proves the mapping node is in the text and the missing box
	// is not due to a missing node.
	EXPECT_NE(text.find("use_minmax=\"false\""), std::string::npos);
}

}  // namespace
}  // namespace zav
