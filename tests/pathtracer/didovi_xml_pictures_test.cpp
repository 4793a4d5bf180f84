// A description written from a scene that was read, and read back, renders
// the picture of the scene it was written from: a floor in a picture of its
// own under a tilted camera with two props of their own (a crate in a
// material that mixes two closures by another picture, a vase in one over a
// bump),
// lit by a bulb and a spot of different strengths, each of its own glow.
// The written description, read and written again, is the same text, and
// each lamp and material keeps its own values under its own name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BuiltinImageDoubles.h"
#include "DidoviTestSupport.h"
#include "TempFolder.h"
#include "didovi_xml.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/camera.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "session_tiles.h"

namespace zav {
namespace {

using testsupport::TempFolder;

const int kWidth = 64, kHeight = 48;
const char* const kCrateAndVase = DRAVO_TEST_DATA_DIR "/pathtracer/crate_vase_burlap_lacquer.xml";
const char* const kTileAndPentagon = DRAVO_TEST_DATA_DIR "/pathtracer/ruby_tile_jade_pentagon_diced.xml";

std::string ReadAll(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const unsigned char kWeave[2 * 2 * 3] = {20, 20, 20, 235, 235, 235, 235, 235, 235, 20, 20, 20};
const unsigned char kFlagstone[3] = {230, 190, 150};

// A picture of the given size whose every texel has the colour given.
std::vector<unsigned char> Even(int texels, const unsigned char (&colour)[3])
{
	std::vector<unsigned char> rgb((size_t)texels * 3);
	for (size_t i = 0; i < rgb.size(); i++) rgb[i] = colour[i % 3];
	return rgb;
}

// The pictures of the fixture as the host's image callbacks hand them to
// the path tracer, under the paths the description names them by: the
// scene-file reader asks the host for every image it names.
struct ScenePictures {
	std::vector<unsigned char> weave{kWeave, kWeave + sizeof kWeave};
	std::vector<unsigned char> flagstone = Even(4, kFlagstone);

	void Fill(testing_images::BuiltinImages& images, const TempFolder& folder) const
	{
		const std::pair<const char*, const std::vector<unsigned char>*> pictures[] = {{"weave.png", &weave},
		                                                                              {"flagstone.png", &flagstone}};
		for (const auto& p : pictures) {
			testing_images::BuiltinImage& img = images.images[folder.File(p.first)];
			img.width = img.height = 2;
			img.bytes.assign(16, 255);
			for (size_t i = 0; i < 4; i++)
				for (size_t c = 0; c < 3; c++) img.bytes[i * 4 + c] = (*p.second)[i * 3 + c];
		}
	}
};

// The fixture in the folder, beside its two pictures of 2 x 2 texels: a
// weave of dark and bright squares, so the crate shows both of its
// closures, and an even flagstone of a colour of its own for the floor.
std::string PlaceScene(const TempFolder& folder)
{
	const ScenePictures pictures;
	WriteImage(folder.File("weave.png"), 2, 2, 3, pictures.weave.data());
	WriteImage(folder.File("flagstone.png"), 2, 2, 3, pictures.flagstone.data());
	std::string text = ReadAll(kCrateAndVase);
	for (const char* name : {"weave", "flagstone"}) {
		std::string token = std::string("@") + name + "@";
		for (char& c : token) c = (char)toupper((unsigned char)c);
		const size_t at = text.find(token, text.find(std::string("<image_texture name=\"") + name + "\""));
		EXPECT_NE(at, std::string::npos) << name;
		if (at != std::string::npos) text.replace(at, token.size(), folder.File(std::string(name) + ".png"));
	}
	folder.WriteFile("scene.xml", text);
	return folder.File("scene.xml");
}

// Reads the description and writes it again under the name given (with a
// companion beside it when asked); the text written.
std::string Rewrite(const std::string& from, const std::string& to, bool companion)
{
	std::unique_ptr<Scene> scene = NewDidoviTestScene();
	SessionParams session;
	BufferParams buffer;
	EXPECT_TRUE(xml_read_file(scene.get(), &session, &buffer, from.c_str())) << from;
	const std::string objs = to.substr(0, to.rfind('.')) + ".objs";
	std::string why;
	EXPECT_TRUE(xml_write_file(scene.get(), &session, &buffer, to.c_str(), companion ? objs.c_str() : nullptr, &why))
	    << why;
	return ReadAll(to);
}

// The text with the companion's name, which differs between the two
// writes, left out.
std::string WithoutCompanionName(std::string text)
{
	const std::string attribute = "binary=\"";
	const size_t at = text.find(attribute);
	if (at != std::string::npos) text.erase(at + attribute.size(), text.find('"', at + attribute.size()) - at - attribute.size());
	return text;
}

struct Picture {
	std::vector<float> rgba;
	bool complete = false;
	double Mean(int x0, int y0, int x1, int y1, int c) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += rgba[((size_t)y * kWidth + x) * 4 + c];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

// Renders the description with the host's image callbacks in place, as the
// render node does; every picture it names is read, none is left to the
// white placeholder.
Picture Render(const std::string& file, const TempFolder& folder,
               const ScenePictures& pictures = ScenePictures())
{
	Picture picture;
	testing_images::BuiltinImages images;
	pictures.Fill(images, folder);
	picture.rgba = RenderDescription(
	    file.c_str(), kWidth, kHeight,
	    [&](Scene* scene, SessionParams&) {
		    scene->image_manager->set_allowed_folders({folder.Path()});
		    images.install(*scene->image_manager);
	    },
	    &picture.complete);
	const std::string text = ReadAll(file);
	int named = 0;
	for (size_t at = text.find("<image_texture"); at != std::string::npos; at = text.find("<image_texture", at + 1))
		named++;
	EXPECT_EQ(images.byte_calls.load(), named) << "not every picture the description names is read";
	return picture;
}

// The second picture is the first, block by block; at least `lit` blocks
// hold something to compare.
void ExpectSamePicture(const Picture& a, const Picture& b, int lit_at_least)
{
	ASSERT_TRUE(a.complete && b.complete);
	int lit = 0;
	for (int by = 0; by + 8 <= kHeight; by += 8)
		for (int bx = 0; bx + 8 <= kWidth; bx += 8)
			for (int ch = 0; ch < 3; ch++) {
				const double x = a.Mean(bx, by, bx + 8, by + 8, ch);
				const double y = b.Mean(bx, by, bx + 8, by + 8, ch);
				if (x > 0.05) lit++;
				EXPECT_NEAR(y, x, 0.01 * std::max(x, y) + 1e-4) << "block (" << bx << ", " << by << ") channel " << ch;
			}
	EXPECT_GT(lit, lit_at_least);
}


TEST(PtDidoviPictures, AWrittenDescriptionRendersThePictureOfTheSceneItWasWrittenFrom)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string scene = PlaceScene(folder);
	const Picture direct = Render(scene, folder);
	ASSERT_TRUE(direct.complete);

	for (bool companion : {false, true}) {
		SCOPED_TRACE(companion ? "meshes in a companion" : "meshes inline");
		const std::string written = folder.File(companion ? "written_c.xml" : "written.xml");
		const std::string first = Rewrite(scene, written, companion);
		// Written, read and written again: the same text.
		const std::string again = Rewrite(written, folder.File(companion ? "again_c.xml" : "again.xml"), companion);
		EXPECT_EQ(WithoutCompanionName(first), WithoutCompanionName(again));
		if (companion) {
			EXPECT_TRUE(ReadAll(folder.File("written_c.objs")) == ReadAll(folder.File("again_c.objs")))
			    << "the companions differ";
		}

		const Picture exported = Render(written, folder);
		ASSERT_TRUE(exported.complete);
		int lit = 0;
		for (int by = 0; by + 8 <= kHeight; by += 8)
			for (int bx = 0; bx + 8 <= kWidth; bx += 8)
				for (int c = 0; c < 3; c++) {
					const double a = direct.Mean(bx, by, bx + 8, by + 8, c);
					const double b = exported.Mean(bx, by, bx + 8, by + 8, c);
					if (std::max(a, b) > 0.01) lit++;
					EXPECT_NEAR(b, a, 0.01 * std::max(a, b) + 1e-4)
					    << "block (" << bx << ", " << by << ") channel " << c;
				}
		EXPECT_GT(lit, 60);
	}
}

// Each of the two pictures reaches its own material: an even picture draws
// as its colour given to the material without a picture, block by block.
// The floor's flagstone colours its diffuse closure; the crate's weave, dark
// or bright, mixes its two closures by its value. A picture left to the
// white placeholder, or read into the other material, shows in the blocks
// of the floor or the crate.
TEST(PtDidoviPictures, EachMaterialDrawsItsOwnPicturesColour)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string text = ReadAll(PlaceScene(folder));
	// The description without the picture's node and link, its value given
	// to the material instead.
	auto replaced = [&](const char* node, std::vector<std::pair<std::string, std::string>> changes) {
		std::string changed = text;
		const size_t start = changed.find(std::string("<image_texture name=\"") + node + "\"");
		EXPECT_NE(start, std::string::npos) << node;
		if (start != std::string::npos) changed.erase(start, changed.find("/>", start) + 2 - start);
		for (const auto& c : changes) {
			const size_t at = changed.find(c.first);
			EXPECT_NE(at, std::string::npos) << c.first;
			if (at != std::string::npos) changed.replace(at, c.first.size(), c.second);
		}
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};
	const unsigned char dark[3] = {20, 20, 20}, bright[3] = {235, 235, 235};
	const std::string weave_link = "<connect from=\"weave\" output=\"Color\" to=\"burlapMix\" input=\"Fac\" />";
	const std::string flagstone_link =
	    "<connect from=\"flagstone\" output=\"Color\" to=\"floorDiffuse\" input=\"Color\" />";
	const struct {
		const char* name;
		bool floor;
		const unsigned char* colour;
		std::string without_picture;
	} cases[] = {
	    {"the floor's flagstone", true, kFlagstone, "0.901961 0.745098 0.588235"},
	    {"a dark weave", false, dark, "0.0784314"},
	    {"a bright weave", false, bright, "0.921569"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ScenePictures pictures;
		unsigned char even[3] = {c.colour[0], c.colour[1], c.colour[2]};
		(c.floor ? pictures.flagstone : pictures.weave) = Even(4, even);
		const Picture drawn = Render(folder.File("scene.xml"), folder, pictures);
		const std::string without =
		    c.floor ? replaced("flagstone", {{flagstone_link, ""},
		                                     {"Color=\"0.6 0.6 0.6\"", "Color=\"" + c.without_picture + "\""}})
		            : replaced("weave", {{weave_link, ""},
		                                 {"<mix_closure name=\"burlapMix\"",
		                                  "<mix_closure name=\"burlapMix\" Fac=\"" + c.without_picture + "\""}});
		const Picture own = Render(without, folder, pictures);
		ExpectSamePicture(own, drawn, 60);
	}
}

// A background whose occlusion factor is no number (a NaN, an infinity, a
// number past the float range) keeps the factor in force, with a message:
// read as written, every pixel of the picture came out black. The picture
// is the one of the scene with its occlusion switched on at no factor.
TEST(PtDidoviPictures, ABackgroundOcclusionFactorOfNoNumberIsLeftOut)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string text = ReadAll(PlaceScene(folder));
	const std::string background = "<background>";
	ASSERT_NE(text.find(background), std::string::npos);
	auto with_background = [&](const std::string& attributes) {
		std::string changed = text;
		changed.replace(changed.find(background), background.size(), "<background use_ao=\"true\"" + attributes + ">");
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};
	const Picture kept = Render(with_background(""), folder);
	ASSERT_TRUE(kept.complete);

	for (const char* factor : {"nan", "inf", "-inf", "1e39"}) {
		SCOPED_TRACE(factor);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(with_background(std::string(" ao_factor=\"") + factor + "\""), folder);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("Invalid ao_factor"), std::string::npos) << err;
		ASSERT_TRUE(spoilt.complete);
		int lit = 0;
		for (int by = 0; by + 8 <= kHeight; by += 8)
			for (int bx = 0; bx + 8 <= kWidth; bx += 8)
				for (int c = 0; c < 3; c++) {
					const double a = kept.Mean(bx, by, bx + 8, by + 8, c);
					const double b = spoilt.Mean(bx, by, bx + 8, by + 8, c);
					if (a > 0.01) lit++;
					EXPECT_NEAR(b, a, 0.01 * std::max(a, b) + 1e-4)
					    << "block (" << bx << ", " << by << ") channel " << c;
				}
		EXPECT_GT(lit, 60);
	}
}

// A bounce limit below zero in a description draws as a limit of none: the
// camera's paths still meet the props and are lit by the lamps, they only
// go no further. Before, such a limit ended every path before its first
// surface, and the picture was black.
TEST(PtDidoviPictures, BounceLimitsBelowZeroDrawAsLimitsOfNone)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string text = ReadAll(PlaceScene(folder));
	const std::string limit = "max_bounce=\"2\"";
	ASSERT_NE(text.find(limit), std::string::npos);
	auto with_limit = [&](const std::string& attributes) {
		std::string changed = text;
		changed.replace(changed.find(limit), limit.size(), attributes);
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};
	const struct {
		const char* none;
		const char* below;
	} cases[] = {
	    {"max_bounce=\"0\"", "max_bounce=\"-1\""},
	    {"max_bounce=\"0\"", "max_bounce=\"-2000000000\""},
	    {"max_diffuse_bounce=\"0\"", "max_diffuse_bounce=\"-3\""},
	    {"max_glossy_bounce=\"0\"", "max_glossy_bounce=\"-3\""},
	    {"max_transmission_bounce=\"0\" max_volume_bounce=\"0\"",
	     "max_transmission_bounce=\"-3\" max_volume_bounce=\"-3\""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.below);
		const Picture none = Render(with_limit(c.none), folder);
		const Picture below = Render(with_limit(c.below), folder);
		ASSERT_TRUE(none.complete && below.complete);
		int lit = 0;
		for (int by = 0; by + 8 <= kHeight; by += 8)
			for (int bx = 0; bx + 8 <= kWidth; bx += 8)
				for (int ch = 0; ch < 3; ch++) {
					const double a = none.Mean(bx, by, bx + 8, by + 8, ch);
					const double b = below.Mean(bx, by, bx + 8, by + 8, ch);
					if (a > 0.01) lit++;
					EXPECT_NEAR(b, a, 0.01 * std::max(a, b) + 1e-4)
					    << "block (" << bx << ", " << by << ") channel " << ch;
				}
		EXPECT_GT(lit, 40);
	}
}

// A material's or the sky's input of no number in a description keeps the
// input's own value, with a message: the picture is the one of the
// description without that input. Read as written, a sky of no number
// darkened every prop (their samples that bounced into it were dropped,
// with the lamps' light they carried), and a vase of no number went black.
TEST(PtDidoviPictures, ShaderInputsOfNoNumberKeepTheirOwnValue)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string text = ReadAll(PlaceScene(folder));
	auto replaced = [&](const std::string& from, const std::string& to) {
		std::string changed = text;
		const size_t at = changed.find(from);
		EXPECT_NE(at, std::string::npos) << from;
		if (at != std::string::npos) changed.replace(at, from.size(), to);
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};
	const struct {
		const char* name;
		const char* input;
		const char* spoilt;
	} cases[] = {
	    {"the sky's colour", " Color=\"0.02 0.02 0.03\"", " Color=\"nan 0.02 0.03\""},
	    {"the sky's strength", " Strength=\"1\"", " Strength=\"inf\""},
	    {"the vase's colour", " Color=\"0.1 0.2 0.7\"", " Color=\"0.1 1e39 0.7\""},
	    {"the sheen's roughness", " Roughness=\"0.3\"", " Roughness=\"-nan\""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const Picture own = Render(replaced(c.input, ""), folder);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(replaced(c.input, c.spoilt), folder);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("not a finite number"), std::string::npos) << err;
		ASSERT_TRUE(own.complete && spoilt.complete);
		int lit = 0;
		for (int by = 0; by + 8 <= kHeight; by += 8)
			for (int bx = 0; bx + 8 <= kWidth; bx += 8)
				for (int ch = 0; ch < 3; ch++) {
					const double a = own.Mean(bx, by, bx + 8, by + 8, ch);
					const double b = spoilt.Mean(bx, by, bx + 8, by + 8, ch);
					if (a > 0.01) lit++;
					EXPECT_NEAR(b, a, 0.01 * std::max(a, b) + 1e-4)
					    << "block (" << bx << ", " << by << ") channel " << ch;
				}
		EXPECT_GT(lit, 60);
	}
}


// A camera's near clip at its eye or behind it is left out with a message,
// and the picture is the one of the description without it: read as
// written, the projection from such a plane had no inverse (or looked
// backwards) and the picture held nothing but the sky. A near clip, focal
// distance or aperture ratio too short for six decimals is written with the
// digits it needs, and comes back as itself instead of as 0.
TEST(PtDidoviPictures, ANearClipAtOrBehindTheEyeIsLeftOut)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string scene = PlaceScene(folder);
	const std::string text = ReadAll(scene);
	const std::string camera = "type=\"perspective\"";
	ASSERT_NE(text.find(camera), std::string::npos);
	auto with_camera = [&](const std::string& attributes, const char* type = "perspective") {
		std::string changed = text;
		changed.replace(changed.find(camera), camera.size(), std::string("type=\"") + type + "\" " + attributes);
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};

	const Picture own = Render(scene, folder);
	for (const char* clip : {"0", "-0", "-3"}) {
		SCOPED_TRACE(clip);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(with_camera(std::string("nearclip=\"") + clip + "\" farclip=\"80\""), folder);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("Invalid nearclip"), std::string::npos) << err;
		ExpectSamePicture(own, spoilt, 60);
	}

	SessionParams session;
	BufferParams buffer;
	{
		SCOPED_TRACE("orthographic");
		std::unique_ptr<Scene> ortho = NewDidoviTestScene();
		::testing::internal::CaptureStderr();
		ASSERT_TRUE(xml_read_file(ortho.get(), &session, &buffer, with_camera("nearclip=\"0\"", "orthographic").c_str()));
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("Invalid nearclip"), std::string::npos) << err;
		EXPECT_EQ(ortho->camera->nearclip, 1e-5f);
	}

	// Written from the scene with numbers of a few ten millionths.
	std::unique_ptr<Scene> read = NewDidoviTestScene();
	ASSERT_TRUE(xml_read_file(read.get(), &session, &buffer, scene.c_str()));
	read->camera->nearclip = 2.6e-7f;
	read->camera->focaldistance = 3e-7f;
	read->camera->aperture_ratio = -4e-7f;
	const std::string written = folder.File("written.xml");
	ASSERT_TRUE(xml_write_file(read.get(), &session, &buffer, written.c_str(), nullptr, nullptr));
	std::unique_ptr<Scene> back = NewDidoviTestScene();
	::testing::internal::CaptureStderr();
	ASSERT_TRUE(xml_read_file(back.get(), &session, &buffer, written.c_str()));
	const std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(err.find("Invalid"), std::string::npos) << err;
	EXPECT_EQ(back->camera->nearclip, 2.6e-7f);
	EXPECT_EQ(back->camera->focaldistance, 3e-7f);
	EXPECT_EQ(back->camera->aperture_ratio, -4e-7f);
	ExpectSamePicture(own, Render(written, folder), 60);
}

// A lens of some size focused at itself or behind itself, or stretched
// without bound by an aperture ratio of 0, keeps the value in force with a
// message: the picture is the one of the description without that value.
// Read as written, every ray of the lens went sideways, back or nowhere and
// the picture held nothing but the sky.
TEST(PtDidoviPictures, ALensThatGivesNoPictureKeepsTheValuesInForce)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string text = ReadAll(PlaceScene(folder));
	const std::string camera = "type=\"perspective\"";
	ASSERT_NE(text.find(camera), std::string::npos);
	auto with_lens = [&](const std::string& attributes) {
		std::string changed = text;
		changed.replace(changed.find(camera), camera.size(), camera + " aperturesize=\"0.05\"" + attributes);
		folder.WriteFile("changed.xml", changed);
		return folder.File("changed.xml");
	};
	const Picture own = Render(with_lens(""), folder);
	const struct {
		const char* attributes;
		const char* message;
	} cases[] = {{" focaldistance=\"0\"", "Invalid focaldistance"},
	             {" focaldistance=\"-6\"", "Invalid focaldistance"},
	             {" focaldistance=\"-0\"", "Invalid focaldistance"},
	             {" aperture_ratio=\"0\"", "Invalid aperture_ratio"},
	             {" aperture_ratio=\"1e-45\"", "Invalid aperture_ratio"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.attributes);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(with_lens(c.attributes), folder);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
		ExpectSamePicture(own, spoilt, 60);
	}
}

// A second camera element whose field of view spans no width, a negative
// width or a half turn and more leaves it out with a message: the picture is
// the one of the field of view in force. Read as written, a field of view of
// 0 left nothing but the sky, and one of 270 or -50 degrees drew the view of
// 90 or 50 degrees turned upside down, the crate and the vase changing
// places.
TEST(PtDidoviPictures, AFieldOfViewOfNoPerspectiveIsLeftOut)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string scene = PlaceScene(folder);
	const std::string text = ReadAll(scene);
	const std::string camera = "fov=\"50\" type=\"perspective\" />";
	ASSERT_NE(text.find(camera), std::string::npos);
	const Picture own = Render(scene, folder);
	for (const char* fov : {"0", "-0", "-50", "180.0001", "270", "360", "1e30"}) {
		SCOPED_TRACE(fov);
		std::string changed = text;
		changed.replace(changed.find(camera), camera.size(), camera + "<camera fov=\"" + fov + "\" />");
		folder.WriteFile("changed.xml", changed);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(folder.File("changed.xml"), folder);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(std::string("Invalid fov \"") + fov + "\""), std::string::npos) << err;
		ExpectSamePicture(own, spoilt, 60);
	}
}

// Subdivided meshes are diced from linear patches, so two flat props of
// their own dicing rates, a quad diced finely and a pentagon (triangle
// patches) coarsely, draw the picture of their control meshes drawn as
// they are: a patch with its corners out of the face's order, a crack or a
// prop diced into the other's place shows in the blocks it covers.
TEST(PtDidoviPictures, SubdividedPropsDrawAsTheirControlMeshes)
{
	TempFolder folder("pt_didovi_pictures");
	const std::string diced = ReadAll(kTileAndPentagon);
	std::string plain = diced;
	const std::string marker = " subdivision=\"catmull-clark\"";
	int marked = 0;
	for (size_t at = plain.find(marker); at != std::string::npos; at = plain.find(marker)) {
		plain.erase(at, marker.size());
		marked++;
	}
	ASSERT_EQ(marked, 2);
	folder.WriteFile("plain.xml", plain);

	/* each prop keeps its own rate: the finely diced tile many times the
	 * triangles of the coarsely diced pentagon (three as drawn) */
	size_t tile_triangles = 0, pentagon_triangles = 0;
	Picture subdivided;
	subdivided.rgba = RenderDescription(
	    kTileAndPentagon, kWidth, kHeight,
	    [&](Scene* scene, SessionParams&) {
		    for (Object* object : scene->objects) {
			    if (object->name == ustring("tile")) tile_triangles = object->mesh->triangles.size();
			    if (object->name == ustring("pentagon")) pentagon_triangles = object->mesh->triangles.size();
		    }
	    },
	    &subdivided.complete);
	EXPECT_GT(pentagon_triangles, 3u);
	EXPECT_GT(tile_triangles, 20 * pentagon_triangles);

	const Picture control = Render(folder.File("plain.xml"), folder);
	ASSERT_TRUE(control.complete && subdivided.complete);
	int lit = 0;
	for (int by = 0; by + 8 <= kHeight; by += 8)
		for (int bx = 0; bx + 8 <= kWidth; bx += 8)
			for (int ch = 0; ch < 3; ch++) {
				const double a = control.Mean(bx, by, bx + 8, by + 8, ch);
				const double b = subdivided.Mean(bx, by, bx + 8, by + 8, ch);
				if (a > 0.05) lit++;
				EXPECT_NEAR(b, a, 0.02 * std::max(a, b) + 1e-3) << "block (" << bx << ", " << by << ") channel " << ch;
			}
	EXPECT_GT(lit, 100);
	/* the ruby tile's blocks are red, the jade pentagon's green */
	EXPECT_GT(subdivided.Mean(8, 24, 24, 40, 0), 2.0 * subdivided.Mean(8, 24, 24, 40, 1));
	EXPECT_GT(subdivided.Mean(40, 24, 56, 40, 1), 2.0 * subdivided.Mean(40, 24, 56, 40, 0));
}

}  // namespace
}  // namespace zav
