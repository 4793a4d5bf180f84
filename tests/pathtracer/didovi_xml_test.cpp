// The path tracer's scene files: the description and its companion read and
// written, the worked values of the format, round trips that must give the
// same bytes, and damaged or hostile input that must fail cleanly.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DidoviTestSupport.h"
#include "RecordingDevice.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "device/device.h"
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
#include "util/util_progress.h"

namespace zav {
namespace {

using testsupport::TempFolder;

// Test support supplies the scene with four built-in shaders already in its list. Tests below
// therefore look for the first shader of a file at shaders[4] and expect five shaders after a
// description that declares one. A different starting list would shift those indices and counts.
std::unique_ptr<Scene> NewScene()
{
	return NewDidoviTestScene();
}

// The shader is appended, so the order of calls decides its index in the scene's list. It already
// carries a graph with an output node in it. A caller either adds nodes to shader->graph, as
// AddGlow does, or hands a whole new graph to set_graph.
Shader* AddShader(Scene* scene, const char* name)
{
	Shader* shader = new Shader();
	shader->name = ustring(name);
	shader->set_graph(new ShaderGraph());
	scene->shaders.push_back(shader);
	return shader;
}

// A mesh of one triangle (or more), owned by the scene, placed by an object.
Mesh* AddMesh(Scene* scene, int triangles, Shader* shader)
{
	// The triangles form a strip: triangle i uses vertices i, i + 1 and i + 2, so n triangles need
	// n + 2 vertices and 250 of them give 252. They start with shader slot 0 and both flags off.
	// With a null shader the mesh's list of used shaders stays empty.
	Mesh* mesh = new Mesh();
	for (int i = 0; i < triangles + 2; i++) mesh->verts.push_back(make_float3((float)i, (float)(i % 3), 0.5f * i));
	for (int i = 0; i < triangles; i++) mesh->add_triangle(i, i + 1, i + 2, 0, false, false);
	if (shader != nullptr) mesh->used_shaders.push_back(shader);
	scene->meshes.push_back(mesh);
	// The object goes to the end of the scene's list, and callers depend on that: they reach it
	// through scene->objects.back() right after the call to rename it or set its flags.
	Object* object = new Object();
	object->mesh = mesh;
	object->name = ustring("object");
	scene->objects.push_back(object);
	return mesh;
}

// Writes the scene into its own folder as scene.xml (+ scene.objs).
struct Written {
	// The bytes of the description and of the companion. The second string is empty when no
	// companion was asked for, so comparing two inline writes compares two empty strings there.
	std::string xml, objs;
};

// The file names are fixed, so two writes into one folder replace each other; a caller that still
// needs the first files must pass a second folder. A null companion path makes the writer put the
// meshes into the description itself.
Written Write(Scene* scene, const TempFolder& dir, bool companion, SessionParams* session = nullptr,
              BufferParams* buffer = nullptr)
{
	const std::string xml = dir.File("scene.xml"), objs = dir.File("scene.objs");
	// A failed write is recorded without stopping the test, because gtest's ASSERT macros cannot
	// be used in a function that returns a value. The files are read back either way.
	EXPECT_TRUE(xml_write_file(scene, session, buffer, xml.c_str(), companion ? objs.c_str() : nullptr));
	return {dir.ReadFile("scene.xml"), companion ? dir.ReadFile("scene.objs") : std::string()};
}

// Where two texts first differ, with a little of both around it.
std::string FirstDifference(const std::string& a, const std::string& b)
{
	if (a == b) return "";
	// The index stops at the first unequal byte or at the end of the shorter text. When one text
	// is a prefix of the other, it equals the shorter size, which substr still accepts as a start.
	size_t i = 0;
	while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
	// Up to 80 bytes before the difference are shown. For a difference at byte 100 the excerpt
	// starts at 20 and runs to byte 179; for one at byte 30 it starts at 0, since an unsigned
	// subtraction would wrap.
	size_t from = i > 80 ? i - 80 : 0;
	return "at byte " + std::to_string(i) + ":\n  first:  " + a.substr(from, 160) + "\n  second: " + b.substr(from, 160);
}

// Writes, reads the files into a fresh scene, writes that again in another
// folder: both writes must be the same bytes.
std::unique_ptr<Scene> RoundTrip(Scene* scene, bool companion, Written* first_out = nullptr)
{
	// Two folders are needed because Write uses the same names in both. The description names its
	// companion by file name without the folder, so the two descriptions can still be equal byte
	// for byte.
	TempFolder first, second;
	SessionParams session;
	BufferParams buffer;
	Written a = Write(scene, first, companion, &session, &buffer);

	// Scene, session and buffer are all fresh here, so whatever the second write shows must have
	// come through the files or be a default. A value the writer leaves out does not fail this
	// comparison; tests that care about one look at the returned scene or at the first text.
	std::unique_ptr<Scene> copy = NewScene();
	SessionParams session2;
	BufferParams buffer2;
	EXPECT_TRUE(xml_read_file(copy.get(), &session2, &buffer2, first.File("scene.xml").c_str()));
	Written b = Write(copy.get(), second, companion, &session2, &buffer2);
	EXPECT_EQ(FirstDifference(a.xml, b.xml), "");
	EXPECT_EQ(a.objs.size(), b.objs.size());
	// The companions are binary, so they are compared as a plain condition, which keeps their
	// bytes out of the failure message. The size check before it gives the first hint of what
	// differs.
	EXPECT_TRUE(a.objs == b.objs) << "the companions differ";
	// The caller gets the first write, the one made from the scene it built, not the one made from
	// the copy.
	if (first_out != nullptr) *first_out = a;
	return copy;
}

// The attributes are pasted directly behind the root's name, so a non-empty root_attrs must begin
// with a space, as in " binary='c.objs'".
std::string WrapScene(const std::string& body, const std::string& root_attrs = "")
{
	return "<?xml version=\"1.0\"?>\n<didovi" + root_attrs + ">\n" + body + "\n</didovi>\n";
}

// Reads a text the way a caller without session or buffer would. The scene is returned whatever
// the result, so a test that passes expect = false can still look at what a failed read left
// behind. Files the text refers to must already be in the folder.
std::unique_ptr<Scene> ReadText(const TempFolder& dir, const std::string& text, bool expect = true,
                                const std::string& name = "in.xml")
{
	dir.WriteFile(name, text);
	std::unique_ptr<Scene> scene = NewScene();
	EXPECT_EQ(xml_read_file(scene.get(), nullptr, nullptr, dir.File(name).c_str()), expect) << text;
	return scene;
}

/* Attribute helpers */

TEST(PtDidoviXmlTest, AttributeHelpers)
{
	pugi::xml_document doc;
	// The attributes cover both sides of the rules below: words in another case, a number as a
	// truth value, lists that are too short or too long, and a list separated by two spaces and a
	// tab.
	ASSERT_TRUE(doc.load_string("<e t='TRUE' two='2' yes='yes' f2='1 2' f4='1 2 3 4' f3='1  2\t3' e='GGX' bad='Xyz'/>"));
	pugi::xml_node e = doc.first_child();

	bool b = false;
	EXPECT_TRUE(xml_read_bool(&b, e, "t"));
	EXPECT_TRUE(b);
	EXPECT_TRUE(xml_read_bool(&b, e, "two"));
	EXPECT_TRUE(b);
	// A word that is neither true nor a number still counts as read and gives false, so the return
	// value says whether the attribute is there, not whether it made sense. A missing attribute
	// returns false.
	EXPECT_TRUE(xml_read_bool(&b, e, "yes"));
	EXPECT_FALSE(b);
	EXPECT_FALSE(xml_read_bool(&b, e, "absent"));

	// The 9s reveal a partial write: a list of two or of four numbers is refused as a whole and
	// must leave the target untouched. Exactly three numbers are accepted.
	float3 f = make_float3(9.0f, 9.0f, 9.0f);
	EXPECT_FALSE(xml_read_float3(&f, e, "f2"));
	EXPECT_FALSE(xml_read_float3(&f, e, "f4"));
	EXPECT_EQ(f.x, 9.0f);
	EXPECT_TRUE(xml_read_float3(&f, e, "f3"));
	EXPECT_EQ(f.z, 3.0f);

	// The array readers append and do not clear: one value already present plus the three read
	// make four. Triples are cut from the front, so four numbers give one triple and the fourth is
	// dropped.
	std::vector<float> floats = {0.5f};
	EXPECT_TRUE(xml_read_float_array(floats, e, "f3"));
	EXPECT_EQ(floats.size(), 4u);
	std::vector<float3> triples;
	EXPECT_TRUE(xml_read_float3_array(triples, e, "f4"));
	EXPECT_EQ(triples.size(), 1u);

	ustring distribution("Sharp");
	EXPECT_TRUE(xml_read_enum(&distribution, GlossyBsdfNode::distribution_enum, e, "e"));
	EXPECT_EQ(distribution, ustring("GGX"));
	// An unknown word returns false and keeps the value already there, so the GGX read just before
	// survives.
	EXPECT_FALSE(xml_read_enum(&distribution, GlossyBsdfNode::distribution_enum, e, "bad"));
	EXPECT_EQ(distribution, ustring("GGX"));
	int value = -1;
	EXPECT_TRUE(xml_read_enum_value(&value, GlossyBsdfNode::distribution_enum, e, "e"));
	EXPECT_EQ(value, 10);

	// Socket names may hold spaces but XML attribute names may not, so the space is dropped on the
	// way to the file.
	EXPECT_EQ(xml_socket_name("Detail Scale"), "DetailScale");

	pugi::xml_node out = doc.append_child("out");
	xml_write_enum_value(10, GlossyBsdfNode::distribution_enum, &out, "known");
	// A value that has no name in the enumeration writes no attribute at all, so the reader will
	// keep its own default for it.
	xml_write_enum_value(99, GlossyBsdfNode::distribution_enum, &out, "unknown");
	xml_write_float3(make_float3(0.1f, 2.0f, -1.0f), &out, "f");
	xml_write_int_array({1, -2}, &out, "i");
	// The values around half of the last decimal mark the edge: -0.0000005f prints as zero and
	// loses its sign, while -0.0000006f rounds to -0.000001 and keeps it.
	xml_write_float_array({-1e-8f, -0.0f, 0.0f, -0.0000005f, -0.0000006f, -2.25f}, &out, "small");
	EXPECT_STREQ(out.attribute("known").value(), "GGX");
	EXPECT_FALSE(out.attribute("unknown"));
	EXPECT_STREQ(out.attribute("f").value(), "0.100000 2.000000 -1.000000");
	EXPECT_STREQ(out.attribute("i").value(), "1 -2");
	// What six decimals round to zero is written without a sign.
	EXPECT_STREQ(out.attribute("small").value(), "0.000000 0.000000 0.000000 0.000000 -0.000001 -2.250000");
}

// Type words are matched without regard to case, as "INT" and "Vector" show. Zero stands for an
// unknown word and for a missing attribute alike, so a caller cannot tell the two apart by the
// result.
TEST(PtDidoviXmlTest, SocketTypes)
{
	struct {
		const char* text;
		int type;
	} cases[] = {{"float", 1}, {"INT", 2}, {"color", 3}, {"Vector", 4}, {"point", 5}, {"normal", 6},
	             {"closure color", 7}, {"string", 8}, {"matrix", 0}};
	for (const auto& c : cases) {
		pugi::xml_document doc;
		pugi::xml_node e = doc.append_child("input");
		e.append_attribute("type") = c.text;
		EXPECT_EQ(xml_read_socket_type(e, "type"), c.type) << c.text;
	}
	pugi::xml_document doc;
	EXPECT_EQ(xml_read_socket_type(doc.append_child("input"), "type"), 0);
}

// The four characters take one, two, three and four bytes in UTF-8, one for each sequence length.
// Refused are 0x110000, the first number past Unicode's range, and 0xD800, a surrogate that stands
// for no character by itself.
TEST(PtDidoviXmlTest, WideTextToUtf8)
{
	std::string utf8;
	EXPECT_TRUE(wstring_to_utf8(L"a\u00e9\u20ac\U0001F600", utf8));
	EXPECT_EQ(utf8, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
	EXPECT_FALSE(wstring_to_utf8(std::wstring(1, (wchar_t)0x110000), utf8));
	EXPECT_FALSE(wstring_to_utf8(std::wstring(1, (wchar_t)0xD800), utf8));
}

/* Worked values */

TEST(PtDidoviXmlTest, FieldOfViewInDegrees)
{
	TempFolder dir;
	// The file holds degrees and the camera radians: 45 degrees become 0.7853982, and the write
	// below turns them back into 45.000000.
	std::unique_ptr<Scene> scene = ReadText(dir, WrapScene("<camera fov='45' width='64' height='32'/>"));
	EXPECT_NEAR(scene->camera->fov, 0.7853982f, 1e-7f);
	EXPECT_EQ(scene->camera->width, 64);

	TempFolder out;
	Written w = Write(scene.get(), out, false);
	EXPECT_NE(w.xml.find("fov=\"45.000000\""), std::string::npos) << w.xml;

	// An angle written reads back as itself where six decimals of a degree
	// can say it, and a second write is the same file in any case.
	for (float fov : {0.76794475f, 0.7853981f, 1.0f, 3.1f, 0.0001234f, 1e-7f}) {
		std::unique_ptr<Scene> source = NewScene();
		source->camera->fov = fov;
		std::unique_ptr<Scene> copy = RoundTrip(source.get(), false);
		// Six decimals of a degree round an angle by at most 0.0000005 degrees, about 8.7e-9
		// radians. The larger angles listed lie at least 6e-8 from their neighbouring floats, so
		// they come back exactly. Small ones have finer neighbours and may move: 1e-7 radians is
		// written as 0.000006 degrees and returns as about 1.05e-7, within the allowed 1e-8.
		if (fov > 0.2f)
			EXPECT_EQ(copy->camera->fov, fov);
		else
			EXPECT_NEAR(copy->camera->fov, fov, 1e-8f);
	}
}

// A panorama's film spans [0, 1] in both axes whatever the image's shape;
// the other cameras span the shorter side by [-1, 1]. The film is laid out
// from the camera type the file names, wherever the type stands among the
// camera's attributes.
TEST(PtDidoviXmlTest, CameraFilmFollowsTheTypeOfTheFile)
{
	// The expected film follows from the image's shape. At 200 by 100 the height is the shorter
	// side and spans -1 to 1, so the width spans -2 to 2; at 60 by 90 the height reaches 1.5. The
	// panorama cases name the type before and after the size, to show that attribute order has no
	// influence.
	struct Case {
		const char* camera;
		float left, right, bottom, top;
	} cases[] = {
	    {"<camera width='200' height='100' type='panorama' panorama_type='equirectangular'/>", 0, 1, 0, 1},
	    {"<camera type='panorama' width='200' height='100' panorama_type='fisheye_equidistant'/>", 0, 1, 0, 1},
	    {"<camera width='60' height='90' type='panorama' panorama_type='fisheye_equisolid'/>", 0, 1, 0, 1},
	    {"<camera width='200' height='100' type='perspective'/>", -2, 2, -1, 1},
	    {"<camera width='60' height='90' type='orthographic'/>", -1, 1, -1.5f, 1.5f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.camera);
		TempFolder dir;
		std::unique_ptr<Scene> scene = ReadText(dir, WrapScene(c.camera));
		const Camera* cam = scene->camera;
		EXPECT_FLOAT_EQ(cam->viewplane.left, c.left);
		EXPECT_FLOAT_EQ(cam->viewplane.right, c.right);
		EXPECT_FLOAT_EQ(cam->viewplane.bottom, c.bottom);
		EXPECT_FLOAT_EQ(cam->viewplane.top, c.top);
		// The other camera types are done after the film check; the raster mapping below to a
		// range of 0 to 1 holds for panoramas.
		if (cam->type != CAMERA_PANORAMA) continue;
		/* The raster's corners and centre land on the film's, which the
		 * projections read as their (u, v). */
		const float w = (float)cam->width, h = (float)cam->height;
		// The last point is the one whose u and v differ, so it tells the two axes apart; the
		// other three lie on the diagonal.
		const struct {
			float x, y, u, v;
		} points[] = {{0, 0, 0, 0}, {w, h, 1, 1}, {0.5f * w, 0.5f * h, 0.5f, 0.5f}, {w, 0, 1, 0}};
		for (const auto& p : points) {
			const float3 film = transform_perspective(&cam->raster_to_camera, make_float3(p.x, p.y, 0.0f));
			EXPECT_NEAR(film.x, p.u, 1e-5f) << p.x << "," << p.y;
			EXPECT_NEAR(film.y, p.v, 1e-5f) << p.x << "," << p.y;
		}
	}
}

// The sixteen numbers are listed column by column while Transform stores rows, so the reader has
// to transpose them: the last group, 5 6 7 1, ends up in the w components of the rows. The point
// (1, 1, 1) then lands on (6, 7, 8), for the camera's scope and the object's alike.
TEST(PtDidoviXmlTest, MatrixColumnsHoldTheTranslation)
{
	TempFolder dir;
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<transform matrix='1 0 0 0  0 1 0 0  0 0 1 0  5 6 7 1'><camera/>"
	              "<object><mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='3'/></object></transform>"));
	const Transform& m = scene->camera->matrix;
	EXPECT_FLOAT_EQ(m.x.w, 5.0f);
	EXPECT_FLOAT_EQ(m.y.w, 6.0f);
	EXPECT_FLOAT_EQ(m.z.w, 7.0f);
	ASSERT_EQ(scene->objects.size(), 1u);
	float3 p = transform_point(&scene->objects[0]->transform, make_float3(1.0f, 1.0f, 1.0f));
	EXPECT_FLOAT_EQ(p.x, 6.0f);
	EXPECT_FLOAT_EQ(p.y, 7.0f);
	EXPECT_FLOAT_EQ(p.z, 8.0f);
}

// Each case surrounds a camera and an object with two transforms, one of which holds the bad step.
// 1e39 and 1e60 are ordinary decimal numbers but overflow a float to infinity. In the last case
// both scales are finite and their product of 1e60 is what overflows, so the combined matrix has
// to be checked, not just the numbers read.
TEST(PtDidoviXmlTest, TransformStepsThatAreNotFiniteAreLeftOut)
{
	// An infinity in a transform turns into not-a-numbers as soon as it meets
	// a zero; such a step is left out with a message, the others still apply,
	// and what was read writes and reads back the same.
	struct Case {
		const char* name;
		const char* outer; /* attributes of the outer transform */
		const char* inner; /* of the inner one, around camera and object */
		const char* message;
		float3 corner; /* where the object's (1, 1, 1) lands */
	} const cases[] = {
	    {"InfiniteMatrixEntry", "", "matrix='1 0 0 0  0 1 0 0  0 1e60 1 0  5 6 7 1' translate='1 0 0'", "Invalid matrix",
	     make_float3(2, 1, 1)},
	    {"NotANumberInMatrix", "", "matrix='1 0 0 0  0 1 0 0  0 nan 1 0  5 6 7 1'", "Invalid matrix",
	     make_float3(1, 1, 1)},
	    {"InfiniteTranslation", "", "translate='1e39 0 0' scale='2 2 2'", "Invalid translation", make_float3(2, 2, 2)},
	    {"InfiniteAngle", "", "rotate='inf 0 0 1'", "Invalid rotation", make_float3(1, 1, 1)},
	    {"ScaleOverflowingTheOuterOne", "scale='1e30 1e30 1e30'", "scale='1e30 1e30 1e30'", "Invalid scale",
	     make_float3(1e30f, 1e30f, 1e30f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempFolder dir;
		::testing::internal::CaptureStderr();
		// Steps of one element are judged one by one. With the matrix refused, translate='1 0 0'
		// still moves (1, 1, 1) to (2, 1, 1); with the translation refused, the scale of 2 still
		// gives (2, 2, 2). The read as a whole succeeds.
		std::unique_ptr<Scene> scene = ReadText(dir,
		    WrapScene(std::string("<transform ") + c.outer + "><transform " + c.inner +
		              "><camera/><object><mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='3'/></object>"
		              "</transform></transform>"));
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
		for (int r = 0; r < 4; r++)
			for (int k = 0; k < 4; k++) EXPECT_TRUE(std::isfinite(scene->camera->matrix[r][k])) << r << " " << k;
		ASSERT_EQ(scene->objects.size(), 1u);
		const float3 p = transform_point(&scene->objects[0]->transform, make_float3(1.0f, 1.0f, 1.0f));
		EXPECT_FLOAT_EQ(p.x, c.corner.x);
		EXPECT_FLOAT_EQ(p.y, c.corner.y);
		EXPECT_FLOAT_EQ(p.z, c.corner.z);
		// This runs after the captured messages have been taken, so its own output does not mix
		// with what was checked above.
		RoundTrip(scene.get(), false);
	}
}

// A camera or film number that is not finite would turn every camera ray
// (or every displayed pixel) into not-a-numbers and leave a picture of
// nothing but the background: it is left out with a message, the value in
// force from an earlier element stays, and the element's other numbers are
// still read.
TEST(PtDidoviXmlTest, CameraFilmAndBackgroundNumbersThatAreNotFiniteAreLeftOut)
{
	using Get = std::function<float(const Scene&)>;
	// Each getter names one field, so the table below can pair the field that is refused with a
	// neighbour from the same scene that must still be read.
	const Get filter_width = [](const Scene& s) { return s.film->filter_width; };
	const Get mist_falloff = [](const Scene& s) { return s.film->mist_falloff; };
	const Get mist_depth = [](const Scene& s) { return s.film->mist_depth; };
	const Get exposure = [](const Scene& s) { return s.film->exposure; };
	const Get nearclip = [](const Scene& s) { return s.camera->nearclip; };
	const Get farclip = [](const Scene& s) { return s.camera->farclip; };
	const Get aperture = [](const Scene& s) { return s.camera->aperturesize; };
	const Get ratio = [](const Scene& s) { return s.camera->aperture_ratio; };
	const Get focal = [](const Scene& s) { return s.camera->focaldistance; };
	const Get fov = [](const Scene& s) { return s.camera->fov; };
	const Get ao_factor = [](const Scene& s) { return s.background->ao_factor; };
	const Get ao_distance = [](const Scene& s) { return s.background->ao_distance; };
	// One row holds the text to read, the message expected, the refused field with the value it
	// must keep, and another field with the value it must have taken. In the first row the second
	// film keeps filter_width 2 from the first but replaces mist_depth 10 by 20.
	struct Case {
		const char* body;
		const char* message;
		Get refused;
		float kept;
		Get other;
		float read;
	} const cases[] = {
	    {"<film filter_width='2' mist_depth='10'/><film filter_width='nan' mist_depth='20'/>",
	     "Invalid filter_width \"nan\"", filter_width, 2.0f, mist_depth, 20.0f},
	    {"<film filter_type='gaussian' filter_width='1e39' exposure='1.5'/>", "Invalid filter_width \"1e39\"",
	     filter_width, 1.0f, exposure, 1.5f},
	    {"<film mist_falloff='0.5'/><film mist_falloff='nan' filter_width='1.5'/>", "Invalid mist_falloff",
	     mist_falloff, 0.5f, filter_width, 1.5f},
	    {"<film exposure='-inf' mist_falloff='2'/>", "Invalid exposure \"-inf\"", exposure, 0.8f, mist_falloff, 2.0f},
	    {"<camera nearclip='0.25' farclip='50'/><camera nearclip='nan' farclip='60'/>", "Invalid nearclip \"nan\"",
	     nearclip, 0.25f, farclip, 60.0f},
	    {"<camera farclip='inf' nearclip='0.5'/>", "Invalid farclip \"inf\"", farclip, 1e5f, nearclip, 0.5f},
	    {"<camera aperturesize='nan' focaldistance='4'/>", "Invalid aperturesize", aperture, 0.0f, focal, 4.0f},
	    {"<camera aperturesize='0.1' aperture_ratio='nan'/>", "Invalid aperture_ratio", ratio, 1.0f, aperture, 0.1f},
	    {"<camera aperturesize='0.2' focaldistance='inf'/><camera focaldistance='1e39'/>",
	     "Invalid focaldistance \"1e39\"", focal, 10.0f, aperture, 0.2f},
	    {"<camera fov='30'/><camera fov='nan' nearclip='2'/>", "Invalid fov \"nan\"", fov, 30.0f * 0.017453292f,
	     nearclip, 2.0f},
	    {"<background ao_factor='0.5'/><background ao_factor='nan' ao_distance='3'/>", "Invalid ao_factor \"nan\"",
	     ao_factor, 0.5f, ao_distance, 3.0f},
	    {"<background use_ao='true' ao_factor='1e39' ao_distance='2'/>", "Invalid ao_factor \"1e39\"", ao_factor,
	     0.0f, ao_distance, 2.0f},
	    // The writer's nested element for the settings that are not its own.
	    {"<background ao_factor='0.25'><background ao_distance='-inf' ao_factor='0.75'/></background>",
	     "Invalid ao_distance \"-inf\"", ao_distance, 3.40282347e38f, ao_factor, 0.75f},
	};
	// Where no earlier element set the field, the kept value is the scene's own default, such as
	// 0.8 for the exposure or 1e5 for farclip. The field of view is compared in radians, so the
	// kept 30 degrees are multiplied by pi / 180.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.body);
		TempFolder dir;
		::testing::internal::CaptureStderr();
		std::unique_ptr<Scene> scene = ReadText(dir, WrapScene(c.body));
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
		EXPECT_FLOAT_EQ(c.refused(*scene), c.kept);
		EXPECT_FLOAT_EQ(c.other(*scene), c.read);
	}
}

// The 157 bytes add up from tags of 4 and counts of 8 bytes: 60 for three vertices of 16, 24 for
// one triangle, 16 for its shader index, 13 for its smooth flag, 24 for two empty curve parts, 16
// for two attribute counts of 4 with their tags, and 4 for the end tag, which therefore starts at
// byte 153.
TEST(PtDidoviXmlTest, CompanionOfOneTriangle)
{
	std::unique_ptr<Scene> scene = NewScene();
	AddMesh(scene.get(), 1, scene->default_surface);
	TempFolder dir;
	Written w = Write(scene.get(), dir, true);
	EXPECT_EQ(w.objs.size(), 157u);
	EXPECT_EQ(w.objs.substr(0, 4), "vert");
	EXPECT_EQ(w.objs.substr(153), "end.");
	EXPECT_NE(w.xml.find("binary=\"scene.objs\""), std::string::npos);
}

TEST(PtDidoviXmlTest, DiffuseLinkedToTheOutput)
{
	std::unique_ptr<Scene> scene = NewScene();
	// AddShader's graph is replaced by the one built here. The nodes added after set_graph still
	// count, because the shader refers to this same graph when the scene is written.
	Shader* shader = AddShader(scene.get(), "matte");
	ShaderGraph* graph = new ShaderGraph();
	ShaderNode* diffuse = graph->add(new DiffuseBsdfNode());
	graph->connect(diffuse->output("BSDF"), graph->output()->input("Surface"));
	ShaderNode* math = graph->add(new MathNode());
	math->input("Value1")->value.x = 0.1f;
	ShaderNode* magic = graph->add(new ConvertNode(SOCKET_FLOAT, SOCKET_INT));
	magic->input("Val")->value.x = 0.0f;
	shader->set_graph(graph);
	// An int socket holding 2.7 is written truncated.
	ConvertNode* to_float = new ConvertNode(SOCKET_INT, SOCKET_FLOAT);
	to_float->inputs[0]->value.x = 2.7f;
	graph->add(to_float);
	graph->add(new AddClosureNode());

	TempFolder dir;
	Written w = Write(scene.get(), dir, false);
	// A node's name in the file joins its type's name with a number, so that connect elements can
	// tell two nodes of one type apart. The graph's output node goes by the plain name "output".
	EXPECT_NE(w.xml.find("<diffuse_bsdf name=\"diffuse_bsdf_1\""), std::string::npos) << w.xml;
	EXPECT_NE(w.xml.find("<connect from=\"diffuse_bsdf_1\" output=\"BSDF\" to=\"output\" input=\"Surface\" />"),
	          std::string::npos)
	    << w.xml;
	EXPECT_NE(w.xml.find("Value1=\"0.100000\""), std::string::npos);
	EXPECT_NE(w.xml.find("ValInt=\"2\""), std::string::npos);
	// Closure inputs are written empty.
	EXPECT_NE(w.xml.find("Closure1=\"\" Closure2=\"\""), std::string::npos);
}


// The writer has no word for this panorama type and leaves the attribute out, so fisheye_fov
// follows directly after the type. The remaining camera attributes are still written.
TEST(PtDidoviXmlTest, PanoramaTypeWithoutAName)
{
	std::unique_ptr<Scene> scene = NewScene();
	scene->camera->type = CAMERA_PANORAMA;
	scene->camera->panorama_type = PANORAMA_MIRRORBALL;
	TempFolder dir;
	Written w = Write(scene.get(), dir, false);
	EXPECT_NE(w.xml.find("type=\"panorama\" fisheye_fov="), std::string::npos);
	EXPECT_EQ(w.xml.find("panorama_type"), std::string::npos);
	EXPECT_NE(w.xml.find("fisheye_lens="), std::string::npos);
}

/* Round trips: written, read and written again, the same bytes */

void BuildSettings(Scene* scene)
{
	// The values differ from those a fresh scene is expected to have, since a setting that was
	// lost on the way would otherwise go unnoticed when the copy is written from defaults.
	scene->film->exposure = 1.5f;
	scene->film->filter_type = 1;
	scene->integrator->max_bounce = 4;
	scene->integrator->method = 0;
	scene->integrator->sample_clamp_direct = 0.1f;
	scene->background->ao_factor = 0.5f;
	scene->background->ao_distance = 12.0f;
	scene->background->transparent = true;
	scene->background->use_ao = true;
	scene->background->visibility = 3;
	Camera* cam = scene->camera;
	cam->width = 320;
	cam->height = 240;
	cam->fov = 0.6f;
	cam->nearclip = 0.01f;
	cam->farclip = 500.0f;
	cam->aperturesize = 0.02f;
	cam->focaldistance = 7.0f;
	cam->blades = 6;
	cam->bladesrotation = 0.3f;
	cam->sensorwidth = 36.0f;
	// The rotation applies first and the translation after it, so the last column of the matrix is
	// the plain (1, 2, 3).
	cam->matrix = transform_translate(1.0f, 2.0f, 3.0f) * transform_rotate(0.5f, make_float3(0.0f, 1.0f, 0.0f));
	ShaderGraph* graph = new ShaderGraph();
	ShaderNode* bg = graph->add(new BackgroundNode());
	bg->input("Strength")->value.x = 2.0f;
	graph->connect(bg->output("Background"), graph->output()->input("Surface"));
	// The background has no shader of its own here: its graph sits on the built-in shader, which
	// the reader has to fill in place without adding another to the list.
	scene->default_background->set_graph(graph);
}

// The fisheye numbers are set for every camera type, so the cases that use this also show that
// they do not disturb a perspective or orthographic camera.
void BuildCamera(Scene* scene, int type, int panorama)
{
	scene->camera->type = type;
	scene->camera->panorama_type = panorama;
	scene->camera->fisheye_fov = 2.5f;
	scene->camera->fisheye_lens = 12.0f;
}

// The lights take their shader in three ways: two of the built-in ones and one the file declares.
// A light refers to its shader by name, so the reader must know the built-in names as well. The
// last type also has its shadow switched off.
void BuildLights(Scene* scene)
{
	Shader* lamp = AddShader(scene, "lamp shader");
	ShaderGraph* graph = new ShaderGraph();
	ShaderNode* emission = graph->add(new EmissionNode());
	graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
	lamp->set_graph(graph);
	// The type also becomes the z coordinate, which gives each light a place of its own and makes
	// swapped lights show up in the text.
	const int types[] = {0, 1, 3, 4};
	for (int type : types) {
		Light* light = new Light();
		light->type = type;
		light->co = make_float3(1.0f, 2.0f, (float)type);
		light->dir = make_float3(0.0f, 0.0f, -1.0f);
		light->size = 0.25f;
		light->spot_angle = 0.5f;
		light->cast_shadow = type != 4;
		light->shader = type == 0 ? scene->default_light : type == 1 ? scene->default_surface : lamp;
		scene->lights.push_back(light);
	}
}

// Builds what the two ways of storing a mesh treat differently: 250 triangles, enough for three
// blocks of 100, two shader slots, smooth flags, UVs, generated coordinates and curves.
// CompanionCarriesWhatInlineMeshesLose checks the exact values set here.
void BuildMeshes(Scene* scene)
{
	Shader* red = AddShader(scene, "red");
	Shader* blue = AddShader(scene, "blue");
	Mesh* mesh = AddMesh(scene, 250, red);
	mesh->used_shaders.push_back(blue);
	mesh->motion_steps = 3;
	mesh->use_motion_blur = true;
	mesh->displacement_method = Mesh::DISPLACE_BOTH;
	// The number stored per triangle is an index into used_shaders, so odd triangles are blue and
	// even ones red. Every third triangle is smooth, starting with the first.
	for (size_t t = 0; t < mesh->triangles.size(); t++) {
		mesh->shader[t] = (uint)(t % 2);
		mesh->smooth[t] = (uchar)(t % 3 == 0);
	}
	// UVs are stored per corner, three for each triangle and 750 in all, while the generated
	// coordinates below are stored per vertex. Corner 5 gets (0.005, 0.995), which a later test
	// looks up.
	Attribute* uv = mesh->attributes.add(STD_UV, ustring("UVMap"));
	for (size_t i = 0; i < mesh->triangles.size() * 3; i++)
		uv->data_float3()[i] = make_float3(0.001f * i, 1.0f - 0.001f * i, 0.0f);
	Attribute* generated = mesh->attributes.add(STD_GENERATED);
	for (size_t i = 0; i < mesh->verts.size(); i++) generated->data_float3()[i] = mesh->verts[i];
	// A custom attribute cannot be recreated by a reader: it is not written.
	mesh->attributes.add(ustring("custom"), OIIO::TypeFloat, ELEMENT_VERTEX);

	// Three curves of four keys each: curve c starts at key 4 * c, and its shader slot alternates
	// between 0 and 1. The intercepts below run 0, 0.25, 0.5 and 0.75 along each curve.
	for (int c = 0; c < 3; c++) {
		for (int k = 0; k < 4; k++) mesh->add_curve_key(make_float3((float)c, (float)k, 0.0f), 0.05f);
		mesh->add_curve(c * 4, 4, c % 2);
	}
	Attribute* intercept = mesh->curve_attributes.add(STD_CURVE_INTERCEPT);
	if (intercept->data_float() != nullptr)
		for (size_t i = 0; i < mesh->curve_keys.size(); i++) intercept->data_float()[i] = 0.25f * (float)(i % 4);

	// The second object covers the object settings. Its random_id of 4000000000 is above
	// 2147483647, the largest signed 32-bit number, so it survives only if it is written and read
	// as unsigned. Its name is empty.
	Mesh* second = AddMesh(scene, 1, blue);
	scene->objects.back()->use_holdout = true;
	scene->objects.back()->pass_id = 7;
	scene->objects.back()->random_id = 4000000000u;
	scene->objects.back()->name = ustring();
	second->motion_steps = 1;
	// An object without a mesh is not written.
	scene->objects.push_back(new Object());
}

// Covers socket names that are not valid attribute names as they stand, a link between sockets of
// different types, and a script node whose sockets exist only because they were added here.
void BuildSpacedSockets(Scene* scene)
{
	Shader* shader = AddShader(scene, "skin");
	ShaderGraph* graph = new ShaderGraph();
	ShaderNode* sss = graph->add(new SubsurfaceScatteringNode());
	sss->input("Texture Blur")->value.x = 0.75f;
	// The closure is a plain member and not a socket, so it needs its own attribute in the file.
	static_cast<SubsurfaceScatteringNode*>(sss)->closure = 36;
	ShaderNode* path = graph->add(new LightPathNode());
	ShaderNode* mix = graph->add(new MixClosureNode());
	graph->connect(path->output("Is Camera Ray"), mix->input("Fac"));
	graph->connect(sss->output("BSSRDF"), mix->input("Closure1"));
	// Differing types: the graph inserts a convert node.
	ShaderNode* color = graph->add(new ColorNode());
	graph->connect(color->output("Color"), sss->input("Scale"));
	graph->connect(mix->output("Closure"), graph->output()->input("Surface"));
	ShaderNode* script = graph->add(new OSLScriptNode());
	static_cast<OSLScriptNode*>(script)->script_file = "shaders/look.osl";
	script->add_input("Amount", SOCKET_FLOAT, 0.5f);
	// An XML name cannot start with a digit, so dropping the spaces is not enough to make an
	// attribute of this one. The written file must still be readable and give the same bytes
	// again.
	script->add_input("1st bad name", SOCKET_FLOAT, 0.5f);
	script->add_output("Out Color", SOCKET_COLOR);
	shader->set_graph(graph);
}

// The name becomes part of the gtest name, so it must be unique and made of letters, digits or
// underscores. The builder is a plain function pointer: a lambda fits as long as it captures
// nothing, and a builder with more parameters needs a wrapper such as those below.
struct RoundTripCase {
	const char* name;
	void (*build)(Scene*);
	bool companion;
};

void BuildOrthographic(Scene* scene)
{
	BuildCamera(scene, CAMERA_ORTHOGRAPHIC, 0);
}
void BuildEquirectangular(Scene* scene)
{
	BuildCamera(scene, CAMERA_PANORAMA, PANORAMA_EQUIRECTANGULAR);
}
void BuildFisheyeEquidistant(Scene* scene)
{
	BuildCamera(scene, CAMERA_PANORAMA, PANORAMA_FISHEYE_EQUIDISTANT);
}
void BuildFisheyeEquisolid(Scene* scene)
{
	BuildCamera(scene, CAMERA_PANORAMA, PANORAMA_FISHEYE_EQUISOLID);
}

class PtDidoviRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Equal bytes are checked inside RoundTrip; the counts here catch shaders or lights that are
// missing from both writes and so would not show as a difference.
TEST_P(PtDidoviRoundTripTest, SecondWriteIsTheSame)
{
	std::unique_ptr<Scene> scene = NewScene();
	GetParam().build(scene.get());
	Written first;
	std::unique_ptr<Scene> copy = RoundTrip(scene.get(), GetParam().companion, &first);
	EXPECT_EQ(copy->shaders.size(), scene->shaders.size());
	EXPECT_EQ(copy->lights.size(), scene->lights.size());
}

const RoundTripCase round_trip_cases[] = {
    {"Empty", [](Scene*) {}, true},
    {"Settings", BuildSettings, false},
    {"Perspective", [](Scene* s) { BuildCamera(s, CAMERA_PERSPECTIVE, 0); }, false},
    {"Orthographic", BuildOrthographic, false},
    {"Equirectangular", BuildEquirectangular, false},
    {"FisheyeEquidistant", BuildFisheyeEquidistant, false},
    {"FisheyeEquisolid", BuildFisheyeEquisolid, false},
    {"Lights", BuildLights, false},
    {"MeshesInCompanion", BuildMeshes, true},
    {"MeshesInline", BuildMeshes, false},
    {"SpacedSocketNames", BuildSpacedSockets, false},
    // A quarter turn leaves entries too small for six decimals, some negative.
    {"CameraTurnedAQuarter",
     [](Scene* s) {
	     // The float nearest a quarter turn has a cosine of about -4.4e-8, and the scale of 2
	     // makes it -8.7e-8. Six decimals turn that into zero and the copy reads a plain zero, so
	     // the texts agree only if the first write drops the minus sign.
	     BuildCamera(s, CAMERA_PERSPECTIVE, 0);
	     s->camera->matrix = transform_translate(make_float3(1.0f, 2.0f, 13.0f)) *
	                         transform_rotate(1.5707964f, make_float3(0.0f, 0.0f, 1.0f)) *
	                         transform_scale(make_float3(2.0f, 2.0f, 2.0f));
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Scenes, PtDidoviRoundTripTest, ::testing::ValuesIn(round_trip_cases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(PtDidoviXmlTest, EveryNodeTypeRoundTrips)
{
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	// Nothing may be reported while reading: an element, socket or value that the reader does not
	// know would leave a message on standard error. The six shaders are the four built-in ones and
	// two from the file.
	EXPECT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, DRAVO_TEST_DATA_DIR "/didovi/all_nodes.xml"));
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
	ASSERT_EQ(scene->shaders.size(), 6u);

	Written first;
	RoundTrip(scene.get(), false, &first);
	// Settings that are not sockets come back.
	for (const char* text : {"distribution=\"Ashikhmin-Shirley\"", "component=\"Glossy\"", "falloff=\"gaussian\"",
	                         "component=\"Transmission\"", "<uv_map name=\"uvmap_3\" uv_map=\"UVMap\"",
	                         "use_pixel_size=\"true\"", "direction_type=\"UV Map\"", "type=\"Soft Light\"",
	                         "type=\"Cross Product\"", "direction=\"0.000000 1.000000 0.000000\"",
	                         "convert_from=\"camera\"", "invert=\"true\"", "space=\"Object\"", "from=\"1\" to=\"3\"",
	                         "src=\"scripts/ramp.osl\"", "<input name=\"Tint\" type=\"color\"",
	                         "<output name=\"Result\" type=\"closure color\"", "Scale=\"2.000000\"",
	                         "ramp_alpha=\"0.000000 1.000000\"", "min_x=\"-1.000000\"", "TextureBlur=\"0.250000\"",
	                         "Vector1=\"1.000000 0.000000 0.000000\"", "output=\"IsCameraRay\""})
		EXPECT_NE(first.xml.find(text), std::string::npos) << text;
}


// A shader's pass index is its scatter group: two materials in groups of
// their own, one in the group of the scene's built-in shaders and one in
// the group every material of a scene without groups takes, each come
// back in its own group, in the written order.
TEST(PtDidoviXmlTest, ShadersKeepTheirOwnPassIndex)
{
	// The passes include 0 and -1, the values most easily mistaken for a default that need not be
	// written. The shaders of the file follow the built-in ones, so the copy's last four are
	// compared by position.
	std::unique_ptr<Scene> scene = NewScene();
	const struct {
		const char* name;
		int pass;
	} shaders[] = {{"ember", 1}, {"frost", 2}, {"plain", 0}, {"ungrouped", -1}};
	for (const auto& s : shaders) AddShader(scene.get(), s.name)->pass_id = s.pass;
	Written first;
	std::unique_ptr<Scene> copy = RoundTrip(scene.get(), false, &first);
	ASSERT_EQ(copy->shaders.size(), scene->shaders.size());
	const size_t builtIn = scene->shaders.size() - 4;
	for (size_t i = 0; i < 4; i++) {
		const Shader* back = copy->shaders[builtIn + i];
		EXPECT_EQ(back->name, ustring(shaders[i].name));
		EXPECT_EQ(back->pass_id, shaders[i].pass) << shaders[i].name;
	}
	EXPECT_NE(first.xml.find("pass_id=\"2\""), std::string::npos);
}

// Both ways must round trip, but they keep different things. The companion holds shader slots,
// smooth flags, curves and generated coordinates; inline meshes keep the geometry, the UVs and the
// list of shaders, and their triangles come back with slot 0.
TEST(PtDidoviXmlTest, CompanionCarriesWhatInlineMeshesLose)
{
	for (bool companion : {true, false}) {
		std::unique_ptr<Scene> scene = NewScene();
		BuildMeshes(scene.get());
		Written first;
		std::unique_ptr<Scene> copy = RoundTrip(scene.get(), companion, &first);
		// Inline meshes go in blocks of 100 vertices, triangles and UV triangles.
		auto count = [&](const char* text) {
			size_t n = 0;
			// The search resumes one byte past the last hit. The texts begin with "<" and are not
			// closed, so they match opening tags and not the closing ones.
			for (size_t at = first.xml.find(text); at != std::string::npos; at = first.xml.find(text, at + 1)) n++;
			return n;
		};
		// 252 vertices make blocks of 100, 100 and 52, and the second mesh adds one more, which
		// gives four. Its single triangle likewise adds a fourth face block to the three of the
		// first mesh. It has no UVs, so the UV blocks stay at three.
		EXPECT_EQ(count("<verts_block"), companion ? 0u : 4u);
		EXPECT_EQ(count("<faces_block"), companion ? 0u : 4u);
		EXPECT_EQ(count("<uv_block"), companion ? 0u : 3u);
		ASSERT_EQ(copy->meshes.size(), 2u);
		Mesh* mesh = copy->meshes[0];
		ASSERT_EQ(copy->objects.size(), 2u);
		EXPECT_EQ(copy->objects[0]->mesh, mesh);
		EXPECT_EQ(mesh->triangles.size(), 250u);
		EXPECT_EQ(mesh->verts.size(), 252u);
		ASSERT_EQ(mesh->used_shaders.size(), 2u);
		EXPECT_EQ(mesh->used_shaders[1]->name, ustring("blue"));
		EXPECT_EQ(mesh->displacement_method, Mesh::DISPLACE_BOTH);
		EXPECT_TRUE(mesh->attributes.find(STD_UV) != nullptr);
		EXPECT_TRUE(mesh->attributes.find(ustring("custom")) == nullptr);
		EXPECT_EQ(copy->objects[1]->random_id, 4000000000u);
		EXPECT_TRUE(copy->objects[1]->use_holdout);
		if (companion) {
			EXPECT_EQ(mesh->shader[1], 1u);
			EXPECT_EQ(mesh->smooth[3], 1);
			EXPECT_EQ(mesh->curves.size(), 3u);
			EXPECT_EQ(mesh->curve_keys.size(), 12u);
			EXPECT_TRUE(mesh->attributes.find(STD_GENERATED) != nullptr);
			EXPECT_TRUE(mesh->curve_attributes.find(STD_CURVE_INTERCEPT) != nullptr);
		}
		else {
			EXPECT_EQ(mesh->shader[1], 0u);
			EXPECT_TRUE(mesh->curves.empty());
		}
		// Corner 5 was built as (0.005, 0.995). The tolerance allows for the six decimals of the
		// inline text.
		float3 uv = mesh->attributes.find(STD_UV)->data_float3()[5];
		EXPECT_NEAR(uv.x, 0.005f, 1e-6f);
		EXPECT_NEAR(uv.y, 0.995f, 1e-6f);
	}
}


/* Two of each: values come back under their own names */

// A lamp's glow of its own colour and strength.
Shader* AddGlow(Scene* scene, const char* name, float3 color, float strength)
{
	// Works on the graph that AddShader has just made, so nothing is replaced. Colour and strength
	// stay on the emission node's unlinked sockets, where NodeOfType finds them again after the
	// read.
	Shader* shader = AddShader(scene, name);
	ShaderGraph* graph = shader->graph;
	ShaderNode* emission = graph->add(new EmissionNode());
	emission->input("Color")->value = color;
	emission->input("Strength")->value.x = strength;
	graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
	return shader;
}

// Two props ("crate", "vase") of two materials: "burlap" mixes a diffuse
// and a glossy closure by a picture of its own, "lacquer" is a diffuse one
// over a bump. Two lamps of different kinds and strengths, each of its own
// glow, and a camera away from the default.
void BuildTwoOfEach(Scene* scene)
{
	// Burlap and lacquer each have a diffuse node with a colour of its own, so settings that
	// slipped from one graph into the other would show.
	Shader* burlap = AddShader(scene, "burlap");
	{
		ShaderGraph* graph = burlap->graph;
		ImageTextureNode* picture = static_cast<ImageTextureNode*>(graph->add(new ImageTextureNode()));
		picture->filename = ustring("maps/burlap weave.png");
		ShaderNode* rough = graph->add(new DiffuseBsdfNode());
		rough->input("Color")->value = make_float3(0.6f, 0.5f, 0.3f);
		ShaderNode* sheen = graph->add(new GlossyBsdfNode());
		sheen->input("Roughness")->value.x = 0.35f;
		ShaderNode* mix = graph->add(new MixClosureNode());
		// The mix factor comes from a link, so the test can tell a lost connection from a lost
		// value.
		graph->connect(picture->output("Alpha"), mix->input("Fac"));
		graph->connect(rough->output("BSDF"), mix->input("Closure1"));
		graph->connect(sheen->output("BSDF"), mix->input("Closure2"));
		graph->connect(mix->output("Closure"), graph->output()->input("Surface"));
	}
	Shader* lacquer = AddShader(scene, "lacquer");
	{
		ShaderGraph* graph = lacquer->graph;
		ShaderNode* height = graph->add(new ValueNode());
		// A value node keeps its number in a member and not in a socket; the cast is needed to
		// reach it.
		static_cast<ValueNode*>(height)->value = 0.25f;
		BumpNode* bump = static_cast<BumpNode*>(graph->add(new BumpNode()));
		bump->invert = true;
		bump->input("Strength")->value.x = 0.4f;
		graph->connect(height->output("Value"), bump->input("Height"));
		ShaderNode* paint = graph->add(new DiffuseBsdfNode());
		paint->input("Color")->value = make_float3(0.1f, 0.2f, 0.7f);
		graph->connect(bump->output("Normal"), paint->input("Normal"));
		graph->connect(paint->output("BSDF"), graph->output()->input("Surface"));
	}
	// The two glows differ in both colour and strength, and the lights below take one each, so
	// lights that exchanged their shaders would be noticed.
	Shader* key = AddGlow(scene, "key glow", make_float3(1.0f, 0.8f, 0.6f), 40.0f);
	Shader* rim = AddGlow(scene, "rim glow", make_float3(0.6f, 0.8f, 1.0f), 7.5f);

	AddMesh(scene, 2, burlap);
	scene->objects.back()->name = ustring("crate");
	AddMesh(scene, 3, lacquer);
	scene->objects.back()->name = ustring("vase");

	Light* bulb = new Light();
	bulb->name = ustring("key bulb");
	bulb->type = LIGHT_POINT;
	bulb->co = make_float3(-1.0f, 2.0f, 3.0f);
	bulb->size = 0.1f;
	bulb->samples = 2;
	bulb->shader = key;
	scene->lights.push_back(bulb);
	Light* spot = new Light();
	spot->name = ustring("rim spot");
	spot->type = LIGHT_SPOT;
	spot->co = make_float3(2.0f, 1.0f, -1.5f);
	spot->dir = make_float3(-0.5f, -0.25f, 0.75f);
	spot->size = 0.05f;
	spot->spot_angle = 0.6f;
	spot->spot_smooth = 0.2f;
	spot->cast_shadow = false;
	spot->shader = rim;
	scene->lights.push_back(spot);

	scene->camera->width = 96;
	scene->camera->height = 64;
	scene->camera->fov = 0.7f;
	scene->camera->matrix = transform_translate(0.5f, 1.5f, -6.0f) * transform_rotate(0.2f, make_float3(1, 0, 0));
}

// Returns the first match in the list's order, or null when the name is missing, which callers
// check before they use the result.
const Shader* ShaderNamed(const Scene* scene, const char* name)
{
	for (const Shader* shader : scene->shaders)
		if (shader->name == ustring(name)) return shader;
	return nullptr;
}

// The node's name compared here is that of its type, such as "emission", not the name attribute of
// the file. The first match is returned, so it suits graphs with one node of the type asked for.
ShaderNode* NodeOfType(const Shader* shader, const char* type)
{
	for (ShaderNode* node : shader->graph->nodes)
		if (node->name == ustring(type)) return node;
	return nullptr;
}

TEST(PtDidoviXmlTest, TwoOfEachComeBackUnderTheirOwnNames)
{
	for (bool companion : {false, true}) {
		SCOPED_TRACE(companion ? "companion" : "inline");
		std::unique_ptr<Scene> scene = NewScene();
		BuildTwoOfEach(scene.get());
		::testing::internal::CaptureStderr();
		std::unique_ptr<Scene> copy = RoundTrip(scene.get(), companion);
		// The capture spans the whole round trip, so neither the writes nor the read may leave a
		// warning.
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

		// Each lamp by its name: its kind, place and its own glow.
		const struct {
			const char* light;
			int type;
			float3 co;
			bool cast_shadow;
			const char* glow;
			float strength;
			float3 color;
		} lamps[] = {
		    {"key bulb", LIGHT_POINT, make_float3(-1.0f, 2.0f, 3.0f), true, "key glow", 40.0f,
		     make_float3(1.0f, 0.8f, 0.6f)},
		    {"rim spot", LIGHT_SPOT, make_float3(2.0f, 1.0f, -1.5f), false, "rim glow", 7.5f,
		     make_float3(0.6f, 0.8f, 1.0f)},
		};
		ASSERT_EQ(copy->lights.size(), 2u);
		// Lights, and the props further down, are looked up by name and not by index, so the
		// comparison holds whatever order they come back in.
		for (const auto& lamp : lamps) {
			SCOPED_TRACE(lamp.light);
			const Light* light = nullptr;
			for (const Light* l : copy->lights)
				if (l->name == ustring(lamp.light)) light = l;
			ASSERT_NE(light, nullptr);
			EXPECT_EQ(light->type, lamp.type);
			EXPECT_NEAR(len(light->co - lamp.co), 0.0f, 1e-5f);
			EXPECT_EQ(light->cast_shadow, lamp.cast_shadow);
			ASSERT_NE(light->shader, nullptr);
			EXPECT_EQ(light->shader->name, ustring(lamp.glow));
			ShaderNode* emission = NodeOfType(light->shader, "emission");
			ASSERT_NE(emission, nullptr);
			EXPECT_FLOAT_EQ(emission->input("Strength")->value.x, lamp.strength);
			EXPECT_NEAR(len(emission->input("Color")->value - lamp.color), 0.0f, 1e-5f);
		}
		const Light* spot = copy->lights[0]->type == LIGHT_SPOT ? copy->lights[0] : copy->lights[1];
		EXPECT_FLOAT_EQ(spot->spot_angle, 0.6f);
		EXPECT_FLOAT_EQ(spot->spot_smooth, 0.2f);

		// Each prop by its name keeps its own material.
		const struct {
			const char* object;
			const char* material;
			size_t triangles;
		} props[] = {{"crate", "burlap", 2}, {"vase", "lacquer", 3}};
		for (const auto& prop : props) {
			SCOPED_TRACE(prop.object);
			const Object* object = nullptr;
			for (const Object* o : copy->objects)
				if (o->name == ustring(prop.object)) object = o;
			ASSERT_NE(object, nullptr);
			ASSERT_NE(object->mesh, nullptr);
			EXPECT_EQ(object->mesh->triangles.size(), prop.triangles);
			ASSERT_EQ(object->mesh->used_shaders.size(), 1u);
			EXPECT_EQ(object->mesh->used_shaders[0]->name, ustring(prop.material));
		}

		// The materials' own settings.
		const Shader* burlap = ShaderNamed(copy.get(), "burlap");
		ASSERT_NE(burlap, nullptr);
		const ImageTextureNode* picture = static_cast<const ImageTextureNode*>(NodeOfType(burlap, "image_texture"));
		ASSERT_NE(picture, nullptr);
		EXPECT_EQ(picture->filename, ustring("maps/burlap weave.png"));
		ASSERT_NE(NodeOfType(burlap, "mix_closure"), nullptr);
		EXPECT_NE(NodeOfType(burlap, "mix_closure")->input("Fac")->link, nullptr);
		ShaderNode* sheen = NodeOfType(burlap, "glossy_bsdf");
		ASSERT_NE(sheen, nullptr);
		EXPECT_FLOAT_EQ(sheen->input("Roughness")->value.x, 0.35f);
		const Shader* lacquer = ShaderNamed(copy.get(), "lacquer");
		ASSERT_NE(lacquer, nullptr);
		// The cast comes before the null check, which is allowed: a null pointer stays null
		// through static_cast.
		BumpNode* bump = static_cast<BumpNode*>(NodeOfType(lacquer, "bump"));
		ASSERT_NE(bump, nullptr);
		EXPECT_TRUE(bump->invert);
		EXPECT_FLOAT_EQ(bump->input("Strength")->value.x, 0.4f);
		EXPECT_NE(bump->input("Height")->link, nullptr);
		ShaderNode* paint = NodeOfType(lacquer, "diffuse_bsdf");
		ASSERT_NE(paint, nullptr);
		EXPECT_NE(paint->input("Normal")->link, nullptr);
		EXPECT_NEAR(len(paint->input("Color")->value - make_float3(0.1f, 0.2f, 0.7f)), 0.0f, 1e-5f);

		EXPECT_EQ(copy->camera->width, 96);
		EXPECT_EQ(copy->camera->height, 64);
		EXPECT_FLOAT_EQ(copy->camera->fov, 0.7f);
	}
}


/* Companion bytes */

std::string U64(uint64_t v)
{
	return std::string((const char*)&v, 8);
}

std::string I32(int32_t v)
{
	return std::string((const char*)&v, 4);
}

std::string F32(float v)
{
	return std::string((const char*)&v, 4);
}

// Each vertex takes 16 bytes: three coordinates and a fourth float of zero. The list must hold
// whole triples, since the count is its length divided by three. Three vertices make 4 + 8 + 48 =
// 60 bytes.
std::string Verts(std::initializer_list<float> xyz)
{
	std::string out = "vert" + U64(xyz.size() / 3);
	std::vector<float> v(xyz);
	for (size_t i = 0; i + 2 < v.size(); i += 3) out += F32(v[i]) + F32(v[i + 1]) + F32(v[i + 2]) + F32(0.0f);
	return out;
}

// Triangles have no padding, unlike vertices: three 32-bit indices and thus 12 bytes each.
// Negative numbers pass through unchanged, which the cases with bad indices rely on.
std::string Tris(std::initializer_list<int> idx)
{
	std::string out = "tris" + U64(idx.size() / 3);
	for (int i : idx) out += I32(i);
	return out;
}

// Two parts in one: a 32-bit shader index for each triangle and then one byte for each smooth
// flag, all zero. The count is a parameter of its own, so a test can make it disagree with the
// triangles.
std::string PerTriangle(size_t n)
{
	std::string out = "shds" + U64(n);
	for (size_t i = 0; i < n; i++) out += I32(0);
	out += "smoo" + U64(n) + std::string(n, '\0');
	return out;
}

// A complete small mesh with no curve parts, which the reader accepts as absent. These constants
// are built from each other, and within one source file they are initialised from top to bottom,
// so they must stay above the tables that use them.
const std::string kTriangle = Verts({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Tris({0, 1, 2}) + PerTriangle(1);
// Two attribute counts of zero, for the mesh and for its curves, and the tag that ends the mesh's
// sequence. Unlike the counts before them, these two are 32-bit numbers.
const std::string kNoAttributes = "attn" + I32(0) + "attc" + I32(0) + "end.";

/* Damaged and hostile input: false with a message, never a crash */

struct MalformedCase {
	const char* name;
	std::string xml;
	std::string companion;  // written as "c.objs" beside the description when not empty
	const char* message;    // part of what standard error must say
};

class PtDidoviMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// The file names are fixed because the cases refer to them: the self-including ones name "in.xml",
// and the others name "c.objs" through kBinary. A case passes only if the read returns false and
// the expected words appear on standard error.
TEST_P(PtDidoviMalformedTest, FailsWithAMessage)
{
	const MalformedCase& c = GetParam();
	TempFolder dir;
	if (!c.companion.empty()) dir.WriteFile("c.objs", c.companion);
	dir.WriteFile("in.xml", c.xml);
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	bool ok = xml_read_file(scene.get(), nullptr, nullptr, dir.File("in.xml").c_str());
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_FALSE(ok);
	EXPECT_NE(err.find(c.message), std::string::npos) << err;
	// Meshes that were refused are left empty.
	for (Mesh* mesh : scene->meshes) {
		// A failed read may leave meshes in the scene, but they must stay consistent: every index
		// below the vertex count, and one shader slot per triangle. An empty mesh meets both
		// conditions.
		for (const Mesh::Triangle& t : mesh->triangles)
			for (int k = 0; k < 3; k++) EXPECT_LT((size_t)t.v[k], mesh->verts.size());
		EXPECT_EQ(mesh->shader.size(), mesh->triangles.size());
	}
}

// The mesh element is empty, so its data has to come from the companion that the root names.
const std::string kMesh = "<object><mesh/></object>";

// Gives balanced elements, so the text is well-formed XML at any depth and what fails is the
// reader's own limit of 256 levels, not the parser.
std::string Nested(int levels)
{
	std::string text;
	for (int i = 0; i < levels; i++) text += "<state>";
	for (int i = 0; i < levels; i++) text += "</state>";
	return text;
}
const std::string kBinary = " binary='c.objs'";

// Several numbers sit on an edge. A count of 2^60 vertices times 16 bytes is 2^64, which wraps to
// zero in 64 bits, so a plain size comparison after the multiplication would pass. Three records
// need 48 bytes where 20 follow. Index 3 is the first one outside three vertices. The curve asks
// for two keys and one exists. 2000000000 polygons of as many sides overflow 32 bits when
// multiplied.
const MalformedCase malformed_cases[] = {
    {"NotXml", "this is not < xml", "", "read error"},
    {"NoRoot", "<?xml version='1.0'?><scene/>", "", "no \"didovi\" root"},
    {"RootInOtherCase", "<DIDOVI/>", "", "no \"didovi\" root"},
    {"CompanionMissing", WrapScene(kMesh, " binary='missing.objs'"), "", "missing.objs\" does not open"},
    {"CompanionIsAFolder", WrapScene(kMesh, " binary='..'"), "", "does not open"},
    {"CountBeyondTheFile", WrapScene(kMesh, kBinary), "vert" + U64(1ull << 60) + std::string(32, '\0'),
     "more than the file holds"},
    {"TruncatedCount", WrapScene(kMesh, kBinary), "vert" + std::string(3, '\0'), "ends inside the count"},
    {"TruncatedRecords", WrapScene(kMesh, kBinary), "vert" + U64(3) + std::string(20, '\0'), "more than the file holds"},
    {"IndexAtTheVertexCount", WrapScene(kMesh, kBinary),
     Verts({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Tris({0, 1, 3}) + PerTriangle(1) + kNoAttributes, "triangle index outside"},
    {"NegativeIndex", WrapScene(kMesh, kBinary),
     Verts({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Tris({0, -1, 2}) + PerTriangle(1) + kNoAttributes, "triangle index outside"},
    {"ShadersForOtherTriangles", WrapScene(kMesh, kBinary),
     Verts({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Tris({0, 1, 2}) + PerTriangle(2) + kNoAttributes,
     "do not match the triangles"},
    {"CurveBeyondTheKeys", WrapScene(kMesh, kBinary),
     kTriangle + "curk" + U64(1) + std::string(16, '\0') + "curv" + U64(1) + I32(0) + I32(2) + I32(0) + kNoAttributes,
     "curve outside the curve keys"},
    {"AttributeCountBeyondTheFile", WrapScene(kMesh, kBinary), kTriangle + "attn" + I32(1000000) + "end.",
     "more attributes than the file holds"},
    {"AttributeBytesBeyondTheFile", WrapScene(kMesh, kBinary), kTriangle + "attn" + I32(1) + I32(3) + U64(1ull << 40),
     "ends inside an attribute"},
    {"AttributeBeforeItsVertices", WrapScene(kMesh, kBinary),
     Verts({0, 0, 0}) + "attn" + I32(1) + I32(6) + U64(16) + std::string(16, '\0') + kTriangle + kNoAttributes,
     "does not match the mesh's counts"},
    {"InlineIndexOutside", WrapScene("<mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 3' nverts='3'/>"), "",
     "vertex index outside"},
    {"InlineCornersBeyondIndices", WrapScene("<mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='3 3'/>"), "",
     "more polygon corners"},
    {"InlineNegativeCorners", WrapScene("<mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='-3 3'/>"), "",
     "negative corner count"},
    {"StatsBeyondFaces",
     WrapScene("<mesh><stats_block polygon_number='2000000000' polygon_sides='2000000000'/>"
               "<verts_block values='0 0 0 1 0 0 0 1 0'/><faces_block faces='0 1 2'/></mesh>"),
     "", "more polygon corners"},
    {"UVTooShort", WrapScene("<mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='3' UV='0 0 1 0 1'/>"), "",
     "\"UV\" list shorter"},
    {"UVBlockWrongCount",
     WrapScene("<mesh><stats_block polygon_number='1' polygon_sides='3'/><verts_block values='0 0 0 1 0 0 0 1 0'/>"
               "<faces_block faces='0 1 2'/><uv_block uv='0 0 1'/></mesh>"),
     "", "six numbers per triangle"},
    {"IncludeAbsolute", WrapScene("<include src='/etc/hostname'/>"), "", "include \"/etc/hostname\" refused"},
    {"IncludeUpwards", WrapScene("<include src='sub/../../x.xml'/>"), "", "refused"},
    {"IncludeItself", WrapScene("<include src='in.xml'/>"), "", "nest deeper than"},
    {"IncludesMultiplying", WrapScene("<include src='in.xml'/><include src='in.xml'/>"), "", "more than 256 includes"},
    {"NestedTooDeep", WrapScene(Nested(300)), "", "nest deeper than 256"},
    {"IncludeMissing", WrapScene("<include src='absent.xml'/>"), "", "absent.xml read error"},
};

// The two self-including cases meet different limits: one include per document goes ever deeper
// until the nesting limit stops it, while two per document multiply until the total of 256 is used
// up.
INSTANTIATE_TEST_SUITE_P(Inputs, PtDidoviMalformedTest, ::testing::ValuesIn(malformed_cases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Unknown elements, names and values are reported, and the read still returns true, which ReadText
// expects by default. The refused value keeps its default while the attribute next to it is read,
// as filter type and exposure show.
TEST(PtDidoviXmlTest, WarningsLeaveTheReadSuccessful)
{
	TempFolder dir;
	::testing::internal::CaptureStderr();
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<unknown/><state shader='later'/><film filter_type='triangle' exposure='2'/>"
	              "<transform rotate='45 0 0' scale='1 2'/><shader name='s'><no_such_node/>"
	              "<glossy_bsdf distribution='Nope'/><connect from='x' to='y'/>"
	              "<convert from='0' to='3'/></shader><patch type='bilinear' P='0 0 0'/><patch/>"));
	std::string err = ::testing::internal::GetCapturedStderr();
	for (const char* text : {"Unknown node \"unknown\".", "Unknown shader \"later\".", "Invalid rotation",
	                         "Invalid scale", "Unknown shader node \"no_such_node\".",
	                         "Unknown value \"Nope\" for attribute \"distribution\".",
	                         "Unknown shader node name \"x\".", "Unknown shader node name \"y\".",
	                         "Invalid convert node", "Invalid number of control points for bilinear patch.",
	                         "Unknown patch type."})
		EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
	EXPECT_FLOAT_EQ(scene->film->exposure, 2.0f);
	EXPECT_EQ(scene->film->filter_type, 0);
	// Five shaders are the four built-in ones and "s". Its graph ends with two nodes: the output
	// and the glossy node, which stays although its distribution was refused.
	ASSERT_EQ(scene->shaders.size(), 5u);
	// Only the output node: the refused and unknown nodes were not added.
	EXPECT_EQ(scene->shaders[4]->graph->nodes.size(), 2u);
}

// A count of polygons without corners asks for no memory: they make no
// triangles, however many there are. Two billion of them (eight gigabytes
// of corner counts, had they been kept) read within 4 GB of address space,
// and the other object's triangle is still read.
TEST(PtDidoviXmlDeathTest, PolygonsWithoutCornersTakeNoMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the sanitizers reserve more address space than the cap";
#else
	// In this style gtest starts the test program again for the child, which runs this test from
	// its beginning. The folder and the file are therefore made in the child too.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	TempFolder dir;
	dir.WriteFile("in.xml", WrapScene("<object name='hollow'><mesh><stats_block polygon_number='2000000000' "
	                                  "polygon_sides='0'/><verts_block values='0 0 0'/></mesh></object>"
	                                  "<object name='card'><mesh><stats_block polygon_number='1' polygon_sides='3'/>"
	                                  "<verts_block values='0 0 0 1 0 0 0 1 0'/><faces_block faces='0 1 2'/></mesh>"
	                                  "</object>"));
	// Runs in the child process, so the cap on address space does not touch the other tests. It
	// always ends in _exit, with a code of its own for each failure: 2 for the cap, 3 for the
	// read, 4 for the objects, 5 and 6 for the two meshes.
	auto readWithinCap = [&dir] {
		struct rlimit cap;
		// 4UL << 30 is 4294967296 bytes. Lowering the hard limit as well means the process cannot
		// raise it again.
		cap.rlim_cur = cap.rlim_max = 4UL << 30;
		if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
		std::unique_ptr<Scene> scene = NewScene();
		if (!xml_read_file(scene.get(), nullptr, nullptr, dir.File("in.xml").c_str())) _exit(3);
		if (scene->objects.size() != 2 || scene->objects[0]->name != ustring("hollow")) _exit(4);
		if (!scene->objects[0]->mesh->triangles.empty()) _exit(5);
		_exit(scene->objects[1]->mesh->triangles.size() == 1 ? 0 : 6);
	};
	EXPECT_EXIT(readWithinCap(), ::testing::ExitedWithCode(0), "");
#endif
}

/* Reading: scopes, companions, includes */

TEST(PtDidoviXmlTest, CompanionSequencesInDocumentOrder)
{
	TempFolder dir;
	// The first mesh's sequence ends at an unknown tag; the second mesh reads
	// the bytes after it. A mismatched attribute entry is skipped.
	std::string companion = kTriangle + "attn" + I32(2) + I32(6) + U64(5) + "12345" + I32(6) + U64(48) +
	                        std::string(48, '\x01') + "attc" + I32(0) + "xxxx" +
	                        Verts({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) + Tris({0, 1, 2, 1, 3, 2}) + PerTriangle(2) +
	                        kNoAttributes;
	// Both attribute entries claim the same kind. Three vertices of 16 bytes need 48, so the entry
	// of 5 bytes is passed over by its stated size and the second one is taken, which the byte 1
	// below confirms. The tag "xxxx" is consumed as the end of the first mesh.
	dir.WriteFile("c.objs", companion);
	std::unique_ptr<Scene> scene = ReadText(dir, WrapScene(kMesh + kMesh, kBinary));
	ASSERT_EQ(scene->meshes.size(), 2u);
	EXPECT_EQ(scene->meshes[0]->triangles.size(), 1u);
	Attribute* generated = scene->meshes[0]->attributes.find(STD_GENERATED);
	ASSERT_NE(generated, nullptr);
	EXPECT_EQ(generated->buffer[0], '\x01');
	EXPECT_EQ(scene->meshes[1]->triangles.size(), 2u);
	EXPECT_EQ(scene->meshes[1]->verts.size(), 4u);
}

TEST(PtDidoviXmlTest, IncludedDocumentsShareTheCompanion)
{
	TempFolder dir;
	ASSERT_EQ(mkdir(dir.File("parts").c_str(), 0755), 0);
	dir.WriteFile("parts/inner.xml", WrapScene("<mesh/><shader name='inner'/>"));
	// Three sequences with one, two and one triangles. The different counts show which mesh
	// element received which sequence.
	dir.WriteFile("c.objs", kTriangle + kNoAttributes + Verts({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) +
	                            Tris({0, 1, 2, 1, 3, 2}) + PerTriangle(2) + kNoAttributes + kTriangle + kNoAttributes);
	// The included document names no companion and takes the second sequence from the outer one's.
	// After the include the outer document continues with the third, so the position must be
	// shared in both directions.
	std::unique_ptr<Scene> scene = ReadText(dir, WrapScene("<mesh/><include src='parts/inner.xml'/><mesh/>", kBinary));
	ASSERT_EQ(scene->meshes.size(), 3u);
	EXPECT_EQ(scene->meshes[0]->triangles.size(), 1u);
	EXPECT_EQ(scene->meshes[1]->triangles.size(), 2u);
	EXPECT_EQ(scene->meshes[2]->triangles.size(), 1u);
	EXPECT_EQ(scene->shaders.back()->name, ustring("inner"));
	EXPECT_EQ(scene->params.bvh_type, (int)SceneParams::BVH_STATIC);
}

// The folder part of the path leads nowhere here, and the file is found by its last part next to
// the description. A scene folder can so be moved without editing the description.
TEST(PtDidoviXmlTest, CompanionNamedByAPathIsFoundBeside)
{
	TempFolder dir;
	dir.WriteFile("c.objs", kTriangle + kNoAttributes);
	std::unique_ptr<Scene> scene = ReadText(dir, WrapScene(kMesh, " binary='/elsewhere/entirely/c.objs'"));
	ASSERT_EQ(scene->meshes.size(), 1u);
	EXPECT_EQ(scene->meshes[0]->triangles.size(), 1u);
	EXPECT_EQ(scene->objects[0]->mesh, scene->meshes[0]);
}

// Covers what a state passes on, where names end, and how settings missing from the file are
// treated. Session values the file leaves out stay, as the 9 samples do, but the tile order is set
// to the centre although the file does not mention it.
TEST(PtDidoviXmlTest, ScopesOfStatesAndNames)
{
	TempFolder dir;
	SessionParams session;
	session.samples = 9;
	session.tile_order = TILE_HILBERT_SPIRAL;
	dir.WriteFile("in.xml",
	              WrapScene("<session threads='3'/><shader name='a'/><shader name='b'/>"
	                        "<state shader='a' interpolation='smooth'><shader name='inner'/>"
	                        "<mesh P='0 0 0 1 0 0 0 1 0' verts='0 1 2' nverts='3'/><light/></state>"
	                        "<light shader='inner'/><light shader='b'/><light shader='default_light'/>"
	                        "<light shader='film'/><mesh used_shaders='5 9 4'/><object><mesh/></object>"
	                        "<CAMERA type='Orthographic' Width='7'/>"));
	std::unique_ptr<Scene> scene = NewScene();
	ASSERT_TRUE(xml_read_file(scene.get(), &session, nullptr, dir.File("in.xml").c_str()));

	EXPECT_EQ(session.threads, 3);
	EXPECT_EQ(session.samples, 9);
	EXPECT_EQ(session.tile_order, TILE_CENTER);

	// Seven shaders: four built-in, then a, b and inner at indices 4, 5 and 6. The light inside
	// the state names no shader and takes the state's. Names that are not shaders in reach, here
	// "inner" after its state and "film", fall back to the default surface.
	ASSERT_EQ(scene->shaders.size(), 7u);
	ASSERT_EQ(scene->lights.size(), 5u);
	EXPECT_EQ(scene->lights[0]->shader->name, ustring("a"));
	// A name given inside a state is not known after it.
	EXPECT_EQ(scene->lights[1]->shader, scene->default_surface);
	EXPECT_EQ(scene->lights[2]->shader->name, ustring("b"));
	EXPECT_EQ(scene->lights[3]->shader, scene->default_light);
	EXPECT_EQ(scene->lights[4]->shader, scene->default_surface);

	ASSERT_EQ(scene->meshes.size(), 3u);
	EXPECT_EQ(scene->meshes[0]->used_shaders[0]->name, ustring("a"));
	EXPECT_EQ(scene->meshes[0]->smooth[0], 1);
	EXPECT_EQ(scene->meshes[0]->attributes.find(STD_N), nullptr);
	// The numbers in used_shaders are positions in the scene's list: 5 is b, 4 is a, and 9 lies
	// past the end and is dropped, which leaves two.
	ASSERT_EQ(scene->meshes[1]->used_shaders.size(), 2u);
	EXPECT_EQ(scene->meshes[1]->used_shaders[0]->name, ustring("b"));
	EXPECT_EQ(scene->objects[0]->mesh, scene->meshes[2]);
	EXPECT_TRUE(scene->meshes[2]->triangles.empty());

	// Element names and enumeration words may be in any case, but attribute names may not: "Width"
	// is not taken for "width", and the camera keeps its default.
	EXPECT_EQ(scene->camera->type, (int)CAMERA_ORTHOGRAPHIC);
	EXPECT_NE(scene->camera->width, 7);
}

// A description from another tool: a byte-order mark, CR LF line ends (also
// inside the number lists of attributes) and no line end after the root's
// end. Each is tried alone on the plain text too; every form reads as the
// plain one and writes the same file.
TEST(PtDidoviXmlTest, ByteOrderMarkLineEndsAndNoFinalLineEndReadAsPlainText)
{
	// The fixture must really begin with the byte-order mark, or the forms derived from it would
	// not test what they claim.
	const std::string fixture = testsupport::ReadBytes(DRAVO_TEST_DATA_DIR "/didovi/bom_crlf_two_meshes.xml");
	ASSERT_EQ(fixture.compare(0, 3, "\xEF\xBB\xBF"), 0);
	const std::vector<testsupport::TextForm> cases = testsupport::TextFormsOf(fixture);
	std::string plain_written;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		TempFolder dir;
		std::unique_ptr<Scene> scene = ReadText(dir, c.text);
		ASSERT_EQ(scene->meshes.size(), 2u);
		ASSERT_EQ(scene->meshes[0]->verts.size(), 3u);
		ASSERT_EQ(scene->meshes[1]->verts.size(), 4u);
		EXPECT_EQ(scene->meshes[0]->triangles.size(), 1u);
		EXPECT_EQ(scene->meshes[1]->triangles.size(), 2u);
		EXPECT_EQ(scene->meshes[0]->verts[2].y, 1.0f);
		EXPECT_EQ(scene->meshes[1]->verts[3].x, 2.0f);
		EXPECT_EQ(scene->meshes[1]->verts[3].z, 1.0f);
		ASSERT_EQ(scene->meshes[0]->used_shaders.size(), 1u);
		ASSERT_EQ(scene->meshes[1]->used_shaders.size(), 1u);
		EXPECT_EQ(scene->meshes[0]->used_shaders[0]->name, ustring("red"));
		EXPECT_EQ(scene->meshes[1]->used_shaders[0]->name, ustring("blue"));
		TempFolder out;
		const std::string written = Write(scene.get(), out, false).xml;
		// The first form's output becomes the reference and each later form must write the same
		// bytes, so no expected file is needed.
		if (plain_written.empty())
			plain_written = written;
		else
			EXPECT_EQ(FirstDifference(plain_written, written), "");
	}
}

// Scopes that share the names around them: a name given deep inside
// grouping elements that name nothing themselves hides the same name around
// them only there, and is gone for every later scope, however many come.
TEST(PtDidoviXmlTest, NamesInNestedScopesHideOuterOnesOnlyInside)
{
	// The fifty empty scopes come between the inner names and the last lights, so a name that
	// leaked out of its scope would have many chances to appear there.
	TempFolder dir;
	std::string later;
	for (int i = 0; i < 50; i++) later += "<state><transform/></state>";
	dir.WriteFile("in.xml",
	              WrapScene("<shader name='paint'/><shader name='chrome'/>"
	                        "<state><transform><object name='hull'>"
	                        "<shader name='paint'/><light shader='paint'/>"
	                        "<state><light shader='chrome'/><shader name='chrome'/><light shader='chrome'/></state>"
	                        "<light shader='chrome'/></object></transform></state>" +
	                        later + "<light shader='paint'/><state><state><light shader='paint'/></state></state>"));
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	ASSERT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, dir.File("in.xml").c_str()));
	::testing::internal::GetCapturedStderr();
	// Four built-in shaders are followed by the file's own in reading order: outer paint, outer
	// chrome, inner paint, inner chrome.
	ASSERT_EQ(scene->shaders.size(), 8u);
	Shader* outer_paint = scene->shaders[4];
	Shader* outer_chrome = scene->shaders[5];
	Shader* inner_paint = scene->shaders[6];
	Shader* inner_chrome = scene->shaders[7];
	// The second light stands in the same state as the inner chrome but before it, so it still
	// gets the outer one: a name counts from where it is declared. The fourth light follows that
	// state and sees the outer chrome again.
	const Shader* expected[] = {inner_paint, outer_chrome, inner_chrome, outer_chrome, outer_paint, outer_paint};
	ASSERT_EQ(scene->lights.size(), 6u);
	for (size_t i = 0; i < 6; i++) EXPECT_EQ(scene->lights[i]->shader, expected[i]) << "light " << i;
}

// A "state" takes the first shader of the scene's list with its name, as
// the list stands where the state is: a shader read later is unknown there,
// and a built-in shader goes by the name the file gave it.
TEST(PtDidoviXmlTest, StatesTakeTheFirstShaderOfTheirName)
{
	// Note the contrast with lights, which take the later of two shaders of one name: a state
	// takes the first.
	TempFolder dir;
	dir.WriteFile("in.xml", WrapScene("<shader name='twin' use_mis='false'/><shader name='twin'/>"
	                                  "<state shader='twin'><light/></state><state shader='later'><light/></state>"
	                                  "<shader name='later'/><state shader='later'><light/></state>"
	                                  "<background><shader name='sky'/></background>"
	                                  "<state shader='sky'><light/></state>"
	                                  "<state shader='default_background'><light/></state>"
	                                  "<state shader='default_light'><light/></state>"));
	std::unique_ptr<Scene> scene = NewScene();
	::testing::internal::CaptureStderr();
	ASSERT_TRUE(xml_read_file(scene.get(), nullptr, nullptr, dir.File("in.xml").c_str()));
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Unknown shader \"later\"."), std::string::npos) << err;
	EXPECT_NE(err.find("Unknown shader \"default_background\"."), std::string::npos) << err;
	ASSERT_EQ(scene->shaders.size(), 7u);
	// Light by light: the first twin; "later" before it is declared, hence the default surface;
	// "later" once declared; the background shader under its new name "sky"; its old name, now
	// unknown, hence the default surface again; and the built-in light shader, which was not
	// renamed.
	const Shader* expected[] = {scene->shaders[4],          scene->default_surface,    scene->shaders[6],
	                            scene->default_background, scene->default_surface,    scene->default_light};
	ASSERT_EQ(scene->lights.size(), 6u);
	for (size_t i = 0; i < 6; i++) EXPECT_EQ(scene->lights[i]->shader, expected[i]) << "light " << i;
	EXPECT_FALSE(scene->shaders[4]->use_mis) << "the first of the two";
}

// The three elements cover a subdivision mesh with a quad and a triangle and both kinds of patch.
// After dicing, every index must lie inside the new vertices and no vertex normals may be stored.
TEST(PtDidoviXmlTest, SubdivisionAndPatchesAreDiced)
{
	TempFolder dir;
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<mesh subdivision='catmull-clark' dicing_rate='0.5' P='0 0 0 1 0 0 1 1 0 0 1 0 2 0 0'"
	              " verts='0 1 2 3 1 4 2' nverts='4 3'/>"
	              "<transform translate='10 0 0'><patch type='bilinear' P='0 0 0 1 0 0 1 1 0 0 1 0'/></transform>"
	              "<patch type='bicubic' dicing_rate='0.5' P='0 0 0 1 0 0 2 0 0 3 0 0 0 1 0 1 1 1 2 1 1 3 1 0"
	              " 0 2 0 1 2 1 2 2 1 3 2 0 0 3 0 1 3 0 2 3 0 3 3 0'/>"));
	ASSERT_EQ(scene->meshes.size(), 3u);
	for (Mesh* mesh : scene->meshes) {
		EXPECT_GT(mesh->triangles.size(), 0u);
		EXPECT_EQ(mesh->attributes.find(STD_N), nullptr);
		for (const Mesh::Triangle& t : mesh->triangles)
			for (int k = 0; k < 3; k++) EXPECT_LT((size_t)t.v[k], mesh->verts.size());
	}
	// A patch is placed without an object, so its transform has to be applied to the vertices
	// themselves: no x can be below the shift of 10.
	EXPECT_GE(scene->meshes[1]->verts[0].x, 10.0f);
}

// A few numbers at a tiny dicing rate ask for a mesh of any size: a face at
// the finest dicing is 4097 x 4097 vertices, a gigabyte and more. What the
// read's subdivision meshes and patches dice into is limited; past it the
// element stays empty and the read fails.
TEST(PtDidoviXmlTest, SubdivisionPastTheDicedVertexLimitIsRefused)
{
	struct Case {
		const char* name;
		const char* body;
	} cases[] = {
	    {"mesh", "<mesh subdivision='catmull-clark' dicing_rate='0' P='0 0 0 1 0 0 1 1 0 0 1 0'"
	             " verts='0 1 2 3' nverts='4'/>"},
	    {"patch", "<patch type='bilinear' dicing_rate='0' P='0 0 0 1 0 0 0 1 0 1 1 0'/>"},
	    {"large scale", "<patch type='bilinear' P='0 0 0 5000 0 0 0 5000 0 5000 5000 0'/>"},
	};
	// A dicing rate of zero asks for the finest dicing, and the third case reaches the limit by
	// sheer size at the default rate. The refused mesh stays in the scene's list without vertices
	// or triangles.
	for (const Case& c : cases) {
		TempFolder dir;
		::testing::internal::CaptureStderr();
		std::unique_ptr<Scene> scene = ReadText(dir, WrapScene(c.body), false);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("subdivision dices into more than"), std::string::npos) << c.name << ": " << err;
		ASSERT_EQ(scene->meshes.size(), 1u) << c.name;
		EXPECT_EQ(scene->meshes[0]->verts.size(), 0u) << c.name;
		EXPECT_EQ(scene->meshes[0]->triangles.size(), 0u) << c.name;
	}

	/* a fine dicing within the limit is kept, for every element of the file */
	TempFolder dir;
	std::unique_ptr<Scene> scene =
	    ReadText(dir, WrapScene("<mesh subdivision='catmull-clark' dicing_rate='0.01' P='0 0 0 1 0 0 1 1 0 0 1 0'"
	                            " verts='0 1 2 3' nverts='4'/>"
	                            "<patch type='bilinear' dicing_rate='0.01' P='0 0 0 1 0 0 0 1 0 1 1 0'/>"));
	ASSERT_EQ(scene->meshes.size(), 2u);
	for (Mesh* mesh : scene->meshes) {
		// A unit edge at a rate of 0.01 is cut into 100 pieces. That makes 100 * 4 vertices on the
		// border and 99 * 99 inside, 10201 in all or 101 squared. Both elements reach it, so the
		// limit leaves room for more than one.
		EXPECT_EQ(mesh->verts.size(), 100u * 4u + 99u * 99u);
		EXPECT_GT(mesh->triangles.size(), 2u * 98u * 98u);
	}
}

// An object that no mesh element reaches still places a mesh, an empty one,
// so that the scene's update, which places every object's mesh, can run.
TEST(PtDidoviXmlTest, ObjectsThatNoMeshReachesPlaceAnEmptyMesh)
{
	TempFolder dir;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	/* the scene frees its device data on destruction: the device outlives it */
	testing_device::RecordingDevice device(info, stats);
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<object name='lone'/>"
	              "<object name='patched'><patch type='bilinear' P='0 0 5 1 0 5 1 1 5 0 1 5'/></object>"
	              "<object name='outer'><object name='inner'>"
	              "<mesh P='0 0 0 1 0 0 1 1 0 0 1 0' verts='0 1 2 3' nverts='4'/></object></object>"
	              "<object name='placed'><mesh P='3 0 0 4 0 0 3 1 0' verts='0 1 2' nverts='3'/></object>"));
	// Objects are listed in the order their elements open, so "outer" comes before "inner". The
	// quad goes to the innermost object around it, and the outer one gets an empty mesh like
	// "lone" and "patched".
	ASSERT_EQ(scene->objects.size(), 5u);
	const char* names[] = {"lone", "patched", "outer", "inner", "placed"};
	const size_t verts[] = {0, 0, 0, 4, 3};
	for (size_t i = 0; i < 5; i++) {
		Object* object = scene->objects[i];
		EXPECT_EQ(object->name, ustring(names[i]));
		ASSERT_NE(object->mesh, nullptr) << names[i];
		EXPECT_EQ(object->mesh->verts.size(), verts[i]) << names[i];
	}
	/* the patch's own mesh stays apart from the objects */
	Mesh* patch = nullptr;
	// The patch's mesh is the one that no object refers to. It is searched for by that rule, so
	// the test does not depend on where the reader puts it among the six meshes.
	for (Mesh* mesh : scene->meshes) {
		bool placed = false;
		for (Object* object : scene->objects) placed = placed || object->mesh == mesh;
		if (!placed) patch = mesh;
	}
	ASSERT_EQ(scene->meshes.size(), 6u);
	ASSERT_NE(patch, nullptr);
	ASSERT_GT(patch->triangles.size(), 0u);

	// This update needs a mesh behind every object. The device records what it is given, so the
	// sizes of the uploaded arrays can be compared with the scene.
	scene->device_update(&device, progress);
	ASSERT_FALSE(progress.get_cancel()) << progress.get_cancel_message();
	ASSERT_NE(device.texture("__tri_verts"), nullptr);
	/* the patch's diced vertices, then the two meshes placed by objects */
	EXPECT_EQ(device.texture("__tri_verts")->width, patch->verts.size() + 7u);
	// The quad contributes two triangles and the last mesh one, and the empty meshes add nothing.
	EXPECT_EQ(device.texture("__tri_vindex")->width, patch->triangles.size() + 3u);
	for (Object* object : scene->objects) EXPECT_TRUE(object->bounds.valid()) << object->name.c_str();
}

// The wide entry points must reach files whose names on disk are UTF-8: the single wide character
// 0xE9 becomes the bytes C3 A9.
TEST(PtDidoviXmlTest, WideEntries)
{
	TempFolder dir;
	std::unique_ptr<Scene> scene = NewScene();
	AddMesh(scene.get(), 2, scene->default_surface);
	std::string xml = dir.File("sc\xc3\xa9ne.xml"), objs = dir.File("sc\xc3\xa9ne.objs");
	// The folder's path is widened byte by byte, which is right as long as it is plain ASCII.
	std::wstring wxml = std::wstring(dir.Path().begin(), dir.Path().end()) + L"/sc\u00e9ne.xml";
	std::wstring wobjs = std::wstring(dir.Path().begin(), dir.Path().end()) + L"/sc\u00e9ne.objs";
	ASSERT_TRUE(xml_write_file(scene.get(), nullptr, nullptr, wxml.c_str(), wobjs.c_str()));
	EXPECT_TRUE(testsupport::PathExists(xml));
	EXPECT_TRUE(testsupport::PathExists(objs));

	std::unique_ptr<Scene> copy = NewScene();
	ASSERT_TRUE(xml_read_file(copy.get(), nullptr, nullptr, wxml.c_str()));
	ASSERT_EQ(copy->meshes.size(), 1u);
	EXPECT_EQ(copy->meshes[0]->triangles.size(), 2u);
}

/* Shader elements */

TEST(PtDidoviXmlTest, ShaderElementRules)
{
	TempFolder dir;
	::testing::internal::CaptureStderr();
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<shader name='s'>"
	              "<Diffuse_BSDF name='d'/><diffuse name='x'/>"
	              "<geometry/><connect to='d' output='truenormal' input='normal'/>"
	              "<emission name='d' Strength='4'/>"
	              "<connect from='d' output='Emission' to='output' input='Surface'/>"
	              "<holdout name='output'/><connect from='d' output='Emission' to='output' input='Holdout'/>"
	              "<subsurface_scattering name='sss' falloff='Cubic'/><color name='c' value='1 2'/>"
	              "<osl_shader name='osl' src='a.osl' Scale='3'><input name='Scale' type='float'/>"
	              "<input name='M' type='matrix'/><output name='Out' type='color'/></osl_shader>"
	              "<connect from='c' output='Color' to='output' input='Surface'/>"
	              "</shader>"));
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Unknown shader node \"diffuse\"."), std::string::npos) << err;
	EXPECT_NE(err.find("Unknown shader socket type \"matrix\""), std::string::npos) << err;
	EXPECT_NE(err.find("Unknown input socket name \"Surface\" on \"output\"."), std::string::npos) << err;

	ASSERT_EQ(scene->shaders.size(), 5u);
	ShaderGraph* graph = scene->shaders[4]->graph;
	// The nodes are copied into a vector so they can be indexed. Index 0 is the output node, and
	// the others follow in file order: diffuse, geometry, emission, holdout, subsurface, colour
	// and script.
	std::vector<ShaderNode*> nodes(graph->nodes.begin(), graph->nodes.end());
	ASSERT_EQ(nodes.size(), 8u);
	EXPECT_EQ(nodes[1]->name, ustring("diffuse_bsdf"));
	// A node without a name is found by a connect without "from".
	EXPECT_EQ(nodes[1]->input("Normal")->link, nodes[2]->output("True Normal"));
	// The later "d" is linked; "output" renamed to the holdout is the target.
	EXPECT_NE(graph->output()->input("Surface")->link, nullptr);
	EXPECT_EQ(graph->output()->input("Surface")->link->parent, nodes[3]);
	EXPECT_FLOAT_EQ(nodes[3]->input("Strength")->value.x, 4.0f);
	EXPECT_EQ(static_cast<SubsurfaceScatteringNode*>(nodes[5])->closure, 38);
	// A colour of two numbers is refused, so the node keeps its zero.
	EXPECT_FLOAT_EQ(static_cast<ColorNode*>(nodes[6])->value.x, 0.0f);
	OSLScriptNode* script = static_cast<OSLScriptNode*>(nodes[7]);
	EXPECT_EQ(script->script_file, "a.osl");
	// The input with the unknown type is not added. The value 3 comes from the attribute on the
	// script element itself, which can be applied only once its child has declared the input.
	ASSERT_EQ(script->inputs.size(), 1u);
	EXPECT_FLOAT_EQ(script->inputs[0]->value.x, 3.0f);
	ASSERT_EQ(script->outputs.size(), 1u);
	EXPECT_EQ(script->outputs[0]->type, SOCKET_COLOR);
}

// Lights and the background find their shaders by name: a name given to
// two shaders (or a built-in shader's name given again) is reported with the
// name; what names it takes the later shader. Names of other kinds of node,
// and shaders in scopes of their own, are not reported.
TEST(PtDidoviXmlTest, ShaderNamesMetTwiceAreReported)
{
	TempFolder dir;
	::testing::internal::CaptureStderr();
	std::unique_ptr<Scene> scene = ReadText(dir,
	    WrapScene("<shader name='Preview'><emission Strength='1'/></shader>"
	              "<shader name='Preview'><emission Strength='2'/></shader>"
	              "<shader name='Plaster'/><shader name='default_light'/>"
	              "<state><shader name='Slate'/></state><state><shader name='Slate'/></state>"
	              "<light name='light' shader='Preview'/><light name='light' shader='Plaster'/>"));
	std::string err = ::testing::internal::GetCapturedStderr();
	for (const char* name : {"Preview", "default_light"})
		EXPECT_NE(err.find(std::string("warning: two shaders are named \"") + name + "\""), std::string::npos)
		    << name << "\n" << err;
	for (const char* name : {"Plaster", "Slate", "light"})
		EXPECT_EQ(err.find(std::string("named \"") + name + "\""), std::string::npos) << name << "\n" << err;
	// After the four built-in shaders come the two Previews at 4 and 5 and Plaster at 6. The first
	// light gets index 5, the later Preview. The two named Slate sit in separate states and so
	// never meet.
	ASSERT_EQ(scene->lights.size(), 2u);
	ASSERT_EQ(scene->shaders.size(), 10u);
	EXPECT_EQ(scene->lights[0]->shader, scene->shaders[5]);
	EXPECT_EQ(scene->lights[1]->shader, scene->shaders[6]);
}

/* Writing failures */

TEST(PtDidoviXmlTest, WriteFailuresAreReported)
{
	std::unique_ptr<Scene> scene = NewScene();
	AddMesh(scene.get(), 1, scene->default_surface);
	TempFolder dir;
	::testing::internal::CaptureStderr();
	// No quiet fall-back to inline meshes when the companion cannot be made.
	EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, dir.File("a.xml").c_str(),
	                            dir.File("missing/a.objs").c_str()));
	// The description must not exist after the companion failed, or it would refer to a file that
	// is not there.
	EXPECT_FALSE(testsupport::PathExists(dir.File("a.xml")));
	EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, dir.File("missing/a.xml").c_str(), nullptr));
	// /dev/full is a Linux device that opens normally and fails every write for lack of space. It
	// covers errors that appear only while writing or closing, and the checks are skipped where it
	// is missing.
	if (testsupport::PathExists("/dev/full")) {
		EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, "/dev/full", nullptr));
		EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, dir.File("b.xml").c_str(), "/dev/full"));
	}
	::testing::internal::GetCapturedStderr();
	// The caller is told which file could not be made, and the system's reason.
	const struct {
		std::string xml, objs;  // objs empty: no companion
		std::string told;
	} cases[] = {
	    {dir.File("d.xml"), dir.File("missing/d.objs"),
	     "the companion file " + dir.File("missing/d.objs") + " cannot be created: No such file or directory"},
	    {dir.File("missing/e.xml"), "",
	     "the description " + dir.File("missing/e.xml") + " could not be written: No such file or directory"},
	    {dir.File("other/f.xml"), dir.File("f.objs"),
	     "the description " + dir.File("other/f.xml") + " could not be written: No such file or directory"},
	};
	// Each case breaks one of the two paths, and the text handed back must name that file and give
	// the system's reason. In the third case the companion could be made and the description's
	// folder is what is missing.
	for (const auto& c : cases) {
		std::string why;
		::testing::internal::CaptureStderr();
		EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, c.xml.c_str(), c.objs.empty() ? nullptr : c.objs.c_str(),
		                            &why));
		::testing::internal::GetCapturedStderr();
		EXPECT_EQ(why, c.told) << c.xml;
	}
	if (testsupport::PathExists("/dev/full")) {
		std::string why;
		::testing::internal::CaptureStderr();
		EXPECT_FALSE(xml_write_file(scene.get(), nullptr, nullptr, dir.File("g.xml").c_str(), "/dev/full", &why));
		::testing::internal::GetCapturedStderr();
		EXPECT_EQ(why, "the companion file /dev/full could not be written: No space left on device");
	}
	EXPECT_TRUE(xml_write_file(scene.get(), nullptr, nullptr, dir.File("c.xml").c_str(), nullptr));
	std::string text = dir.ReadFile("c.xml");
	// Without session and buffer the elements are still there, empty.
	EXPECT_NE(text.find("<session />"), std::string::npos);
	EXPECT_NE(text.find("<buffer />"), std::string::npos);
	// A built-in shader is not written as a shader element, since every new scene already has it.
	EXPECT_EQ(text.find("<shader name=\"default_surface\""), std::string::npos);
	EXPECT_EQ(text.find("binary="), std::string::npos);
}


// Whether every byte of the text belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& text)
{
	// The lead byte decides the length, and the bytes after it must be continuation bytes. C3 A9
	// passes; a lone E9 followed by a dot fails, because E9 announces two more bytes and a dot is
	// not one of them. A sequence cut off by the end of the text fails as well.
	for (size_t i = 0; i < text.size();) {
		const unsigned char c = (unsigned char)text[i];
		size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
		if (n == 0 || i + n > text.size()) return false;
		for (size_t k = 1; k < n; k++)
			if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
		i += n;
	}
	return true;
}

// Names from Latin-1 content are written as the Latin-1 characters they
// stand for: the description stays UTF-8, as declared, and each reference
// still finds its shader. A file name is written as it is, whatever its
// bytes: the reader opens the name byte for byte, and a repaired name would
// be another file.
TEST(PtDidoviXmlTest, LatinOneNamesAreRepairedAndFileNamesKeptAsTheyAre)
{
	std::unique_ptr<Scene> scene = NewScene();
	Shader* cafe = AddShader(scene.get(), "caf\xe9");
	Shader* naive = AddShader(scene.get(), "na\xefve");
	// The lights take the shaders in the opposite order to the scene's list, so the copy is right
	// only if each repaired reference still equals its shader's repaired name.
	for (Shader* shader : {naive, cafe}) {
		Light* light = new Light();
		light->shader = shader;
		scene->lights.push_back(light);
	}
	AddMesh(scene.get(), 1, cafe);
	// The literal is split because a hexadecimal escape takes in every hex digit that follows, and
	// the letter e is one.
	scene->objects.back()->name = ustring("Stra\xdf" "e");
	AddMesh(scene.get(), 1, naive);
	scene->objects.back()->name = ustring("\xc3\xa9t\xe9");  // UTF-8 and Latin-1 mixed

	TempFolder dir;
	Written first = Write(scene.get(), dir, true);
	EXPECT_TRUE(IsUtf8(first.xml));
	std::unique_ptr<Scene> copy = NewScene();
	ASSERT_TRUE(xml_read_file(copy.get(), nullptr, nullptr, dir.File("scene.xml").c_str()));
	ASSERT_EQ(copy->lights.size(), 2u);
	EXPECT_EQ(copy->lights[0]->shader->name.string(), "na\xc3\xafve");
	EXPECT_EQ(copy->lights[1]->shader->name.string(), "caf\xc3\xa9");
	ASSERT_EQ(copy->objects.size(), 2u);
	EXPECT_EQ(copy->objects[0]->name.string(), "Stra\xc3\x9f" "e");
	// Bytes that already form a UTF-8 character are kept and the lone E9 becomes C3 A9, so the
	// repair works within a name and does not convert it as a whole.
	EXPECT_EQ(copy->objects[1]->name.string(), "\xc3\xa9t\xc3\xa9");
	EXPECT_EQ(copy->objects[0]->mesh->used_shaders[0]->name.string(), "caf\xc3\xa9");

	const struct {
		const char* src;
		bool utf8;
	} files[] = {{"maps/caf\xe9.png", false}, {"maps/caf\xc3\xa9.png", true}, {"maps/plain.png", true}};
	for (const auto& file : files) {
		ShaderGraph* graph = new ShaderGraph();
		ImageTextureNode* image = new ImageTextureNode();
		image->filename = ustring(file.src);
		graph->add(image);
		ShaderNode* emission = graph->add(new EmissionNode());
		graph->connect(image->output("Color"), emission->input("Color"));
		graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
		// The same shader gets a new graph in each round, so every description holds exactly one
		// of the three file names.
		naive->set_graph(graph);
		TempFolder out;
		// The text is filled beforehand because a successful write has to clear it; a caller could
		// otherwise report an old error.
		std::string why = "left over";
		::testing::internal::CaptureStderr();
		const bool written = xml_write_file(scene.get(), nullptr, nullptr, out.File("t.xml").c_str(),
		                                    out.File("t.objs").c_str(), &why);
		::testing::internal::GetCapturedStderr();
		EXPECT_TRUE(written) << file.src;
		EXPECT_EQ(why, "");
		const std::string text = out.ReadFile("t.xml");
		// With the Latin-1 file name kept as it is, that one description is no longer UTF-8 as a
		// whole, which is the accepted price for finding the file again.
		EXPECT_EQ(IsUtf8(text), file.utf8) << file.src;
		EXPECT_NE(text.find(std::string("src=\"") + file.src + "\""), std::string::npos) << "written as it is";
	}
}

// A script's integer inputs hold floats: one past the 32-bit range (or
// not a number) is written as the shading program takes it, saturated (or
// 0), not as whatever a cast of it happens to give, and reads back so.
TEST(PtDidoviXmlTest, ScriptIntegerInputsAreWrittenAsTheProgramTakesThem)
{
	const struct {
		const char* name;
		float value;
		const char* written;
	} cases[] = {
	    {"Huge", 1e30f, "Huge=\"2147483647\""},
	    {"HugeBelow", -1e30f, "HugeBelow=\"-2147483648\""},
	    {"Infinite", INFINITY, "Infinite=\"2147483647\""},
	    {"NotANumber", NAN, "NotANumber=\"0\""},
	    {"Fraction", 2.7f, "Fraction=\"2\""},
	    {"FractionBelow", -2.7f, "FractionBelow=\"-2\""},
	};
	std::unique_ptr<Scene> scene = NewScene();
	Shader* shader = AddShader(scene.get(), "counted");
	ShaderGraph* graph = new ShaderGraph();
	ShaderNode* script = graph->add(new OSLScriptNode());
	static_cast<OSLScriptNode*>(script)->script_file = "shaders/count.osl";
	// The round trip also holds at the limit: 2147483647 read into a float becomes 2147483648, the
	// nearest one, and saturates to 2147483647 again on the second write.
	for (const auto& c : cases) script->add_input(c.name, SOCKET_INT, c.value);
	shader->set_graph(graph);

	Written first;
	std::unique_ptr<Scene> copy = RoundTrip(scene.get(), false, &first);
	for (const auto& c : cases) EXPECT_NE(first.xml.find(c.written), std::string::npos) << c.name << "\n" << first.xml;
}

// The format has no reference from one object to another's mesh, so sharing is lost: two objects
// placing one mesh come back with two separate, equal meshes. The same source scene serves both
// rounds, since writing does not change it.
TEST(PtDidoviXmlTest, SharedMeshIsWrittenPerObject)
{
	std::unique_ptr<Scene> scene = NewScene();
	Mesh* mesh = AddMesh(scene.get(), 3, scene->default_surface);
	Object* second = new Object();
	second->mesh = mesh;
	scene->objects.push_back(second);
	for (bool companion : {true, false}) {
		std::unique_ptr<Scene> copy = RoundTrip(scene.get(), companion);
		ASSERT_EQ(copy->meshes.size(), 2u);
		EXPECT_NE(copy->objects[0]->mesh, copy->objects[1]->mesh);
		EXPECT_EQ(copy->meshes[1]->triangles.size(), 3u);
		// Object transforms are not written.
		EXPECT_EQ(copy->objects[1]->transform.x.w, 0.0f);
	}
}

}  // namespace
}  // namespace zav
