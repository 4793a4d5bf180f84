// Light falling through coloured panes onto a floor, rendered through the
// real kernel in a batch session by either integrator: an amber and a teal
// bulb (or a pale sun) over a white floor, a rose pane and a cobalt pane
// between that overlap in part. Every pixel of the floor is sorted by the
// panes each light's rays cross to reach it (and, when the camera sees the
// panes, by those the camera looks through and those between a matt pane
// and each light), and each such region is checked against its worked
// light: the light times the transmission of every pane crossed, the
// product under both, nothing past the transparent bounce limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "kernel/kernel_layout.h"
#include "scene/graph.h"
#include "scene/image.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 64, kHeight = 48;
const char* const kPanesFile = DRAVO_TEST_DATA_DIR "/pathtracer/floor_two_bulbs_rose_cobalt_panes.xml";
const double kPi = 3.14159265358979;
const double kCameraHeight = 5, kFloorAlbedo = 0.8;

struct Rgb {
	double c[3];
};

struct Point {
	double x, y, z;
};

// The part of a pane a ray crosses, what that part lets through and what
// it reflects diffusely (the weight of its matte paint times the paint's
// colour).
struct Crossing {
	std::string part;
	Rgb transmission;
	Rgb matte = {{0, 0, 0}};
	Point at = {0, 0, 0};
};

// A level pane of the scene file, and what each place of it does.
struct Pane {
	std::string name;
	double height, x0, x1, y0, y1;
	std::function<Crossing(double x, double y)> at;
};

// A bulb at a point, or a sun whose light comes down along dir (of unit
// length). A light that casts no shadow reaches every point whole, whatever
// lies between.
struct Bulb {
	std::string name;
	Point at;
	double strength;
	Rgb colour;
	bool sun = false;
	Point dir = {0, 0, 0};
	bool casts_shadow = true;
};

const Bulb kAmber = {"amberBulb", {-0.9, -0.5, 3.2}, 50, {{1, 0.55, 0.2}}};
const Bulb kTeal = {"tealBulb", {1.0, 0.6, 4.0}, 90, {{0.15, 0.75, 1}}};
const Bulb kSun = {"paleSun", {0, 0, 0}, 1.5, {{1, 0.9, 0.7}}, true, {0.36, 0.48, -0.8}};

Bulb CastingNoShadow(Bulb bulb)
{
	bulb.casts_shadow = false;
	return bulb;
}

// Where a ray from p toward the light may end: the bulb, or far up toward
// the sun.
Point LightEnd(const Bulb& bulb, const Point& p)
{
	if (!bulb.sun) return bulb.at;
	const double t = (100 - p.z) / -bulb.dir.z;
	return {p.x - t * bulb.dir.x, p.y - t * bulb.dir.y, 100};
}

Pane ClearPane(const std::string& name, double height, double x0, double x1, double y0, double y1, Rgb colour)
{
	return {name, height, x0, x1, y0, y1, [name, colour](double, double) { return Crossing{name, colour}; }};
}

const Rgb kRose = {{0.95, 0.4, 0.3}};
Pane RosePane() { return ClearPane("rose", 0.9, -1.9, 0.5, -1.5, 0.7, kRose); }
Pane CobaltPane() { return ClearPane("cobalt", 1.5, -0.4, 1.6, -0.7, 1.4, {{0.25, 0.55, 0.9}}); }

// What the picture pixels below, stretched over the rose pane's width, let
// through: the left half the rose of the 8-bit picture, the right half
// nothing.
const unsigned char kRosePicture[2 * 3] = {242, 102, 77, 0, 0, 0};

Pane PicturedRosePane()
{
	Pane pane = RosePane();
	pane.at = [](double x, double) {
		if ((x + 1.9) / 2.4 < 0.5) return Crossing{"rose, clear half", {{242 / 255.0, 102 / 255.0, 77 / 255.0}}};
		return Crossing{"rose, dark half", {{0, 0, 0}}};
	};
	return pane;
}

// A picture of four pixels whose alpha, stretched over the rose pane's
// width, says how much of the pane is there: a quarter bare, two quarters
// partly covered and one covered whole (its colour plays no part).
const unsigned char kCoverPicture[4 * 4] = {200, 10, 10, 0, 10, 200, 10, 64, 10, 10, 200, 191, 90, 90, 90, 255};

Pane CoveredRosePane()
{
	Pane pane = RosePane();
	pane.at = [](double x, double) {
		const int quarter = std::min(3, (int)((x + 1.9) / 2.4 * 4));
		const double clear = 1 - kCoverPicture[quarter * 4 + 3] / 255.0;
		return Crossing{"rose, quarter " + std::to_string(quarter + 1), {{clear, clear, clear}}};
	};
	return pane;
}

// The rose pane painted half with the rose clear paint and half with a
// white matte one (a mix of the two of factor 0.5), so that the camera sees
// the pane lit as well as the floor through it.
const double kMatteShare = 0.5;
const Rgb kMatteWhite = {{0.9, 0.9, 0.9}};

Pane MattRosePane()
{
	Pane pane = RosePane();
	pane.at = [](double, double) {
		Crossing c{"matt rose", {{0, 0, 0}}};
		for (int k = 0; k < 3; k++) {
			c.transmission.c[k] = (1 - kMatteShare) * kRose.c[k];
			c.matte.c[k] = kMatteShare * kMatteWhite.c[k];
		}
		return c;
	};
	return pane;
}

// What the floor shows, worked out for the panes of a case: the light
// each bulb gives a point, S / (4 pi) per steradian, through the panes
// between them; and, when the camera sees the panes, through those the
// camera looks through, with the light a matte pane reflects on the way.
// The transparent bounce limit bounds the panes a path may pass, the
// camera's and its light's together: what lies behind more is black, a
// light that would pass more gives nothing.
struct Model {
	std::vector<Pane> panes;
	std::vector<Bulb> bulbs;
	int transparent_limit = 7;
	bool camera_sees_panes = false;
	bool opaque_shadows = false; /* transparent shadows switched off */
};

using Crossings = std::vector<Crossing>;

// The panes a straight line from the point from up to the point to crosses
// between them, lowest first.
Crossings Crossed(const Model& m, const Point& from, const Point& to)
{
	std::vector<const Pane*> order;
	for (const Pane& pane : m.panes) order.push_back(&pane);
	std::sort(order.begin(), order.end(), [](const Pane* a, const Pane* b) { return a->height < b->height; });
	Crossings crossed;
	for (const Pane* pane : order) {
		if (pane->height <= from.z || pane->height >= to.z) continue;
		const double f = (pane->height - from.z) / (to.z - from.z);
		const Point p = {from.x + f * (to.x - from.x), from.y + f * (to.y - from.y), pane->height};
		if (p.x > pane->x0 && p.x < pane->x1 && p.y > pane->y0 && p.y < pane->y1) {
			Crossing c = pane->at(p.x, p.y);
			c.at = p;
			crossed.push_back(c);
		}
	}
	return crossed;
}

// The panes that dim the bulb's light on its way to the point p: none for
// a light that casts no shadow.
Crossings ShadowCrossed(const Model& m, const Point& p, const Bulb& bulb)
{
	if (!bulb.casts_shadow) return {};
	return Crossed(m, p, LightEnd(bulb, p));
}

// The panes the camera looks through to the floor point, nearest first.
Crossings SeenThrough(const Model& m, const Point& floor)
{
	if (!m.camera_sees_panes) return {};
	Crossings crossed = Crossed(m, floor, {0, 0, kCameraHeight});
	std::reverse(crossed.begin(), crossed.end());
	return crossed;
}

std::string Describe(const Crossings& crossed)
{
	if (crossed.empty()) return "open";
	std::string s;
	for (const Crossing& c : crossed) s += (s.empty() ? "" : " + ") + c.part;
	return s;
}

// The light of the bulbs falling on a point that faces up, along paths
// that have passed `passes` panes already.
Rgb LightAt(const Model& m, const Point& p, int passes)
{
	Rgb sum = {{0, 0, 0}};
	for (const Bulb& bulb : m.bulbs) {
		const Crossings crossed = ShadowCrossed(m, p, bulb);
		if (passes + (int)crossed.size() > m.transparent_limit) continue;
		if (m.opaque_shadows && !crossed.empty()) continue;
		const double dx = bulb.at.x - p.x, dy = bulb.at.y - p.y, dz = bulb.at.z - p.z;
		const double d2 = dx * dx + dy * dy + dz * dz;
		const double irradiance =
		    bulb.sun ? bulb.strength * -bulb.dir.z : bulb.strength / (4 * kPi) * dz / (d2 * std::sqrt(d2));
		for (int k = 0; k < 3; k++) {
			double t = 1;
			for (const Crossing& c : crossed) t *= c.transmission.c[k];
			sum.c[k] += irradiance * bulb.colour.c[k] * t;
		}
	}
	return sum;
}

// The floor point at the middle of a pixel.
double FloorPixelSize() { return 2 * kCameraHeight * std::tan(22.5 * kPi / 180) / kHeight; }
double FloorX(double px) { return (px + 0.5 - kWidth / 2) * FloorPixelSize(); }
double FloorY(double py) { return (py + 0.5 - kHeight / 2) * FloorPixelSize(); }

// The name of what the paths of the pixel over a floor point cross: the
// panes the camera looks through, those between each matte one and each
// bulb, and those between the floor and each bulb.
std::string RegionOf(const Model& m, double x, double y)
{
	const Point floor = {x, y, 0};
	std::string region;
	const Crossings seen = SeenThrough(m, floor);
	if (m.camera_sees_panes) region = "seen through " + Describe(seen) + "; ";
	for (const Crossing& c : seen) {
		if (c.matte.c[0] == 0 && c.matte.c[1] == 0 && c.matte.c[2] == 0) continue;
		for (const Bulb& bulb : m.bulbs)
			region += "from the " + c.part + " pane to the " + bulb.name + ": " +
			          Describe(ShadowCrossed(m, c.at, bulb)) + "; ";
	}
	for (const Bulb& bulb : m.bulbs)
		region += bulb.name + ": " + Describe(ShadowCrossed(m, floor, bulb)) + "; ";
	return region;
}

// The worked colour of the pixel over the floor point (x, y).
Rgb Worked(const Model& m, double x, double y)
{
	const Point floor = {x, y, 0};
	Rgb sum = {{0, 0, 0}}, throughput = {{1, 1, 1}};
	int passes = 0;
	for (const Crossing& c : SeenThrough(m, floor)) {
		if (passes > m.transparent_limit) return sum;
		const Rgb light = LightAt(m, c.at, passes);
		for (int k = 0; k < 3; k++) {
			sum.c[k] += throughput.c[k] * c.matte.c[k] / kPi * light.c[k];
			throughput.c[k] *= c.transmission.c[k];
		}
		passes++;
	}
	if (passes > m.transparent_limit) return sum;
	const Rgb light = LightAt(m, floor, passes);
	for (int k = 0; k < 3; k++) sum.c[k] += throughput.c[k] * kFloorAlbedo / kPi * light.c[k];
	return sum;
}

/* Changes to the scene as read */

Object* ObjectNamed(Scene* scene, const char* name)
{
	for (Object* object : scene->objects)
		if (object->name == ustring(name)) return object;
	ADD_FAILURE() << "no object " << name;
	return nullptr;
}

// Takes every light but the given ones out of the scene, and tells each
// kept one whether it casts shadows.
void KeepLights(Scene* scene, const std::vector<Bulb>& bulbs)
{
	for (size_t i = 0; i < scene->lights.size();) {
		Light* light = scene->lights[i];
		auto named = [light](const Bulb& b) { return light->name == ustring(b.name); };
		const auto kept = std::find_if(bulbs.begin(), bulbs.end(), named);
		if (kept != bulbs.end()) {
			light->cast_shadow = kept->casts_shadow;
			i++;
			continue;
		}
		scene->lights.erase(scene->lights.begin() + i);
		delete light;
	}
}

Shader* AddShader(Scene* scene, const char* name, ShaderGraph* graph)
{
	Shader* shader = new Shader();
	shader->name = ustring(name);
	shader->set_graph(graph);
	scene->shaders.push_back(shader);
	/* gathers the attributes its nodes read, the texture coordinates */
	shader->tag_update(scene);
	return shader;
}

// Turns the named pane's faces the other way: the bulbs' light then meets
// their backs, and the floor's shadow rays their fronts.
void TurnOver(Scene* scene, const char* pane)
{
	Object* object = ObjectNamed(scene, pane);
	ASSERT_NE(object, nullptr);
	for (Mesh::Triangle& t : object->mesh->triangles) std::swap(t.v[1], t.v[2]);
}

// Makes the named pane a unit square that its object's transform scales
// and moves to where the pane was, so that rays meet it in a space of its
// own.
void PlaceByTransform(Scene* scene, const char* pane)
{
	Object* object = ObjectNamed(scene, pane);
	ASSERT_NE(object, nullptr);
	Mesh* mesh = object->mesh;
	float3 lo = mesh->verts[0], hi = mesh->verts[0];
	for (const float3& v : mesh->verts) {
		lo = make_float3(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
		hi = make_float3(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
	}
	const float3 size = hi - lo, middle = (lo + hi) * 0.5f;
	for (float3& v : mesh->verts) v = make_float3((v.x - middle.x) / size.x, (v.y - middle.y) / size.y, 0.0f);
	object->transform = transform_translate(middle) * transform_scale(size.x, size.y, 1.0f);
}

// Paints the named pane with a grey diffuse paint that lets no light through.
void MakeOpaque(Scene* scene, const char* pane)
{
	ShaderGraph* graph = new ShaderGraph();
	DiffuseBsdfNode* paint = new DiffuseBsdfNode();
	paint->input("Color")->value = make_float3(0.5f, 0.5f, 0.5f);
	graph->add(paint);
	graph->connect(paint->output("BSDF"), graph->output()->input("Surface"));
	Object* object = ObjectNamed(scene, pane);
	ASSERT_NE(object, nullptr);
	object->mesh->used_shaders = {AddShader(scene, "greyPaint", graph)};
}

// A picture node of the graph reading the file as stored (no colour-space
// conversion), pixel by pixel.
ImageTextureNode* AddStoredPicture(Scene* scene, ShaderGraph* graph, const std::string& folder, const std::string& file)
{
	scene->image_manager->set_allowed_folders({folder});
	ImageTextureNode* picture = new ImageTextureNode();
	picture->filename = ustring(file);
	picture->color_space = ustring("None");
	picture->interpolation = INTERPOLATION_CLOSEST;
	graph->add(picture);
	return picture;
}

// The rose pane lets through the colour of the picture at its texture
// coordinates, taken as stored and read pixel by pixel.
void PaintRoseFromPicture(Scene* scene, const std::string& folder, const std::string& file)
{
	ShaderGraph* graph = new ShaderGraph();
	ImageTextureNode* picture = AddStoredPicture(scene, graph, folder, file);
	ShaderNode* clear = graph->add(new TransparentBsdfNode());
	graph->connect(picture->output("Color"), clear->input("Color"));
	graph->connect(clear->output("BSDF"), graph->output()->input("Surface"));
	Object* object = ObjectNamed(scene, "rosePane");
	ASSERT_NE(object, nullptr);
	object->mesh->used_shaders = {AddShader(scene, "picturedRose", graph)};
}

// Paints the rose pane half with its clear rose paint and half with a white
// matte one.
void PaintRoseHalfMatt(Scene* scene)
{
	ShaderGraph* graph = new ShaderGraph();
	TransparentBsdfNode* clear = new TransparentBsdfNode();
	clear->input("Color")->value = make_float3(kRose.c[0], kRose.c[1], kRose.c[2]);
	graph->add(clear);
	DiffuseBsdfNode* matte = new DiffuseBsdfNode();
	matte->input("Color")->value = make_float3(kMatteWhite.c[0], kMatteWhite.c[1], kMatteWhite.c[2]);
	graph->add(matte);
	MixClosureNode* mix = new MixClosureNode();
	mix->input("Fac")->value.x = kMatteShare;
	graph->add(mix);
	graph->connect(clear->output("BSDF"), mix->input("Closure1"));
	graph->connect(matte->output("BSDF"), mix->input("Closure2"));
	graph->connect(mix->output("Closure"), graph->output()->input("Surface"));
	Object* object = ObjectNamed(scene, "rosePane");
	ASSERT_NE(object, nullptr);
	object->mesh->used_shaders = {AddShader(scene, "mattRose", graph)};
}

// The rose pane is clear where the picture's alpha is 0 and covered with a
// black matte paint where it is 1, in between in proportion.
void CoverRoseByPictureAlpha(Scene* scene, const std::string& folder, const std::string& file)
{
	ShaderGraph* graph = new ShaderGraph();
	ImageTextureNode* picture = AddStoredPicture(scene, graph, folder, file);
	TransparentBsdfNode* clear = new TransparentBsdfNode();
	clear->input("Color")->value = make_float3(1, 1, 1);
	graph->add(clear);
	DiffuseBsdfNode* cover = new DiffuseBsdfNode();
	cover->input("Color")->value = make_float3(0, 0, 0);
	graph->add(cover);
	MixClosureNode* mix = new MixClosureNode();
	graph->add(mix);
	graph->connect(picture->output("Alpha"), mix->input("Fac"));
	graph->connect(clear->output("BSDF"), mix->input("Closure1"));
	graph->connect(cover->output("BSDF"), mix->input("Closure2"));
	graph->connect(mix->output("Closure"), graph->output()->input("Surface"));
	Object* object = ObjectNamed(scene, "rosePane");
	ASSERT_NE(object, nullptr);
	object->mesh->used_shaders = {AddShader(scene, "coveredRose", graph)};
}

/* Checking a picture region by region */

struct Region {
	int pixels = 0;
	double rendered[3] = {0, 0, 0}, worked[3] = {0, 0, 0};
};

// Sorts the pixels into regions by what their paths cross, leaving out
// those within margin pixels of a pane's edge as any of the paths sees it
// (the pixel filter and the bulbs' size blur the edges), and compares each
// region of at least 12 pixels channel by channel with its worked mean.
// Returns the regions checked.
std::map<std::string, Region> ExpectRegionsWorked(const Model& m, const std::vector<float>& rgba, double rel)
{
	const double margin = 2 * FloorPixelSize();
	std::map<std::string, Region> regions;
	for (int py = 0; py < kHeight; py++)
		for (int px = 0; px < kWidth; px++) {
			const double x = FloorX(px), y = FloorY(py);
			const std::string region = RegionOf(m, x, y);
			bool clean = true;
			for (int i = -1; i <= 1 && clean; i++)
				for (int j = -1; j <= 1 && clean; j++) clean = RegionOf(m, x + i * margin, y + j * margin) == region;
			if (!clean) continue;
			Region& r = regions[region];
			r.pixels++;
			const Rgb w = Worked(m, x, y);
			for (int k = 0; k < 3; k++) {
				r.rendered[k] += rgba[((size_t)py * kWidth + px) * 4 + k];
				r.worked[k] += w.c[k];
			}
		}
	std::map<std::string, Region> checked;
	for (const auto& entry : regions) {
		const Region& r = entry.second;
		if (r.pixels < 12) continue;
		checked.insert(entry);
		for (int k = 0; k < 3; k++) {
			const double rendered = r.rendered[k] / r.pixels, worked = r.worked[k] / r.pixels;
			EXPECT_NEAR(rendered, worked, rel * worked + 0.002)
			    << entry.first << "(" << r.pixels << " pixels), channel " << k;
		}
	}
	return checked;
}

// Each bulb's light reaches every part of the floor that the case's model
// leads one to expect: open floor, under either pane alone and under both.
void ExpectEveryKindOfRegion(const Model& m, const std::map<std::string, Region>& checked)
{
	for (const Bulb& bulb : m.bulbs)
		for (const char* expected : {"open", "rose", "cobalt", "rose + cobalt"}) {
			/* a light that casts no shadow meets no pane anywhere */
			if (!bulb.casts_shadow && std::string(expected) != "open") continue;
			const std::string wanted = bulb.name + ": " + expected + ";";
			auto names = [&](const std::pair<const std::string, Region>& e) {
				return e.first.find(wanted) != std::string::npos;
			};
			const bool found = std::any_of(checked.begin(), checked.end(), names);
			EXPECT_TRUE(found) << "no region of the floor checked where " << wanted;
		}
}

// How the rose pane is painted.
enum RosePaint { ROSE_CLEAR, ROSE_PICTURED, ROSE_COVERED, ROSE_MATT };

// What else a case changes in the scene.
enum {
	CAMERA_SEES_PANES = 1,
	PANES_TURNED_OVER = 2,
	PANES_PLACED_BY_TRANSFORM = 4,
	COBALT_OPAQUE = 8,
	COBALT_CASTS_OPAQUE_SHADOWS = 16,
	TRANSPARENT_SHADOWS_OFF = 32,
};

struct Case {
	std::string what;
	std::vector<Bulb> bulbs;
	int transparent_limit;
	RosePaint rose;
	int changes;
};

const std::vector<Bulb> kAmberAlone = {kAmber}, kTealAlone = {kTeal}, kBothBulbs = {kAmber, kTeal},
                        kSunAlone = {kSun}, kSunAndTeal = {kSun, kTeal};

// Renders every case with the regular and the branched integrator (every
// lamp by its own count) and checks the floor region by region.
void ExpectCasesWorked(const std::vector<Case>& cases)
{
	testsupport::TempFolder folder("pt_pane_pictures");
	WriteImage(folder.File("rose_half.png"), 2, 1, 3, kRosePicture);
	WriteImage(folder.File("rose_cover.png"), 4, 1, 4, kCoverPicture);

	for (int method = 0; method < 2; method++)
		for (const Case& c : cases) {
			SCOPED_TRACE(std::string(method ? "branched, " : "regular, ") + c.what);
			Model m;
			m.bulbs = c.bulbs;
			m.transparent_limit = c.transparent_limit;
			m.camera_sees_panes = (c.changes & CAMERA_SEES_PANES) != 0;
			m.opaque_shadows = (c.changes & TRANSPARENT_SHADOWS_OFF) != 0;
			switch (c.rose) {
				case ROSE_CLEAR: m.panes = {RosePane()}; break;
				case ROSE_PICTURED: m.panes = {PicturedRosePane()}; break;
				case ROSE_COVERED: m.panes = {CoveredRosePane()}; break;
				case ROSE_MATT: m.panes = {MattRosePane()}; break;
			}
			m.panes.push_back(CobaltPane());
			/* the camera does not see through an opaque cobalt pane either,
			 * but no case lets it look */
			if (c.changes & (COBALT_OPAQUE | COBALT_CASTS_OPAQUE_SHADOWS))
				m.panes[1].at = [](double, double) { return Crossing{"cobalt", {{0, 0, 0}}}; };

			// Two lights share the light pick, and a matt pane picks between
			// its paints: more samples for their noise.
			const bool noisy = c.bulbs.size() > 1 || c.rose == ROSE_MATT;
			bool complete = false;
			const std::vector<float> rgba = RenderDescription(
			    kPanesFile, kWidth, kHeight,
			    [&](Scene* scene, SessionParams& params) {
				    KeepLights(scene, c.bulbs);
				    Integrator* integrator = scene->integrator;
				    integrator->method = method ? Integrator::BRANCHED_PATH : Integrator::PATH;
				    integrator->sample_all_lights_direct = integrator->sample_all_lights_indirect = true;
				    integrator->transparent_max_bounce = c.transparent_limit;
				    integrator->transparent_shadows = !(c.changes & TRANSPARENT_SHADOWS_OFF);
				    integrator->tag_update(scene);
				    for (const char* pane : {"rosePane", "cobaltPane"}) {
					    if (c.changes & CAMERA_SEES_PANES)
						    ObjectNamed(scene, pane)->visibility = PATH_RAY_ALL_VISIBILITY;
					    if (c.changes & PANES_TURNED_OVER) TurnOver(scene, pane);
					    if (c.changes & PANES_PLACED_BY_TRANSFORM) PlaceByTransform(scene, pane);
				    }
				    if (c.changes & COBALT_OPAQUE) MakeOpaque(scene, "cobaltPane");
				    if (c.changes & COBALT_CASTS_OPAQUE_SHADOWS) {
					    Shader* cobalt = ShaderNamed(scene, "cobaltGlass");
					    cobalt->use_transparent_shadow = false;
					    cobalt->tag_update(scene);
				    }
				    if (c.rose == ROSE_PICTURED)
					    PaintRoseFromPicture(scene, folder.Path(), folder.File("rose_half.png"));
				    if (c.rose == ROSE_COVERED)
					    CoverRoseByPictureAlpha(scene, folder.Path(), folder.File("rose_cover.png"));
				    if (c.rose == ROSE_MATT) PaintRoseHalfMatt(scene);
				    params.samples = noisy ? 256 : 16;
			    },
			    &complete);
			ASSERT_TRUE(complete);
			const std::map<std::string, Region> checked = ExpectRegionsWorked(m, rgba, noisy ? 0.03 : 0.015);
			EXPECT_GE(checked.size(), 4u);
			if (c.rose == ROSE_CLEAR && !(c.changes & CAMERA_SEES_PANES)) ExpectEveryKindOfRegion(m, checked);
		}
}

// Each light alone and together: under either pane its light times that
// pane's transmission, under both the product, each light's shadows where
// its own place casts them. A ray may pass as many panes as the
// transparent bounce limit says (the thread's own hit array holding them
// past 63) and none more: one over, the light is shadowed there. With
// transparent shadows off every pane shadows fully.
//
// The cases are shared out between two tests (and so below), as each case
// renders twice at up to 256 samples and a sanitizer build takes minutes
// for a handful of them.
TEST(PtSessionPaneShadowPictures, TwoColouredPanesPassEachLightsShareUpToTheTransparentLimit)
{
	ExpectCasesWorked({
	    {"amber bulb alone", kAmberAlone, 7, ROSE_CLEAR, 0},
	    {"teal bulb alone", kTealAlone, 7, ROSE_CLEAR, 0},
	    {"both bulbs", kBothBulbs, 7, ROSE_CLEAR, 0},
	    {"sun alone", kSunAlone, 7, ROSE_CLEAR, 0},
	    {"sun and teal bulb, limit 1", kSunAndTeal, 1, ROSE_CLEAR, 0},
	});
}

TEST(PtSessionPaneShadowPictures, TwoColouredPanesPassNoMoreThanTheTransparentLimitOrOpaqueShadowsLet)
{
	ExpectCasesWorked({
	    {"limit 2, both panes at the limit", kBothBulbs, 2, ROSE_CLEAR, 0},
	    {"limit 1, both panes one over", kBothBulbs, 1, ROSE_CLEAR, 0},
	    {"limit 0, every pane over", kBothBulbs, 0, ROSE_CLEAR, 0},
	    {"limit 100", kBothBulbs, 100, ROSE_CLEAR, 0},
	    {"limit 2000000000", kBothBulbs, 2000000000, ROSE_CLEAR, 0},
	    {"transparent shadows off", kBothBulbs, 7, ROSE_CLEAR, TRANSPARENT_SHADOWS_OFF},
	});
}

// A light that casts no shadow lights the floor whole through panes clear
// or opaque and past the transparent limit, while the other light beside it
// still casts its own tinted shadows.
TEST(PtSessionPaneShadowPictures, ALightCastingNoShadowPassesEveryPaneWhileTheOtherStillCastsItsOwn)
{
	const std::vector<Bulb> amber_and_unshadowed_teal = {kAmber, CastingNoShadow(kTeal)};
	const std::vector<Bulb> unshadowed_sun_and_teal = {CastingNoShadow(kSun), kTeal};
	ExpectCasesWorked({
	    {"teal bulb casting no shadow", amber_and_unshadowed_teal, 7, ROSE_CLEAR, 0},
	    {"teal bulb casting no shadow, limit 0", amber_and_unshadowed_teal, 0, ROSE_CLEAR, 0},
	    {"teal bulb casting no shadow, cobalt pane opaque", amber_and_unshadowed_teal, 7, ROSE_CLEAR, COBALT_OPAQUE},
	    {"teal bulb casting no shadow, transparent shadows off", amber_and_unshadowed_teal, 7, ROSE_CLEAR,
	     TRANSPARENT_SHADOWS_OFF},
	    {"sun casting no shadow, seen through the panes", unshadowed_sun_and_teal, 7, ROSE_CLEAR, CAMERA_SEES_PANES},
	});
}

// Panes met from behind, placed by scaling transforms, opaque, casting
// opaque shadows by their shader's setting, or clear where a picture says:
// by its colour (half rose, half black) or by its alpha (a quarter bare, a
// quarter covered whole and two partly).
TEST(PtSessionPaneShadowPictures, PanesOfEachMakeLetThroughWhatTheirFacesAndPaintsSay)
{
	ExpectCasesWorked({
	    {"panes turned over", kBothBulbs, 7, ROSE_CLEAR, PANES_TURNED_OVER},
	    {"panes placed by scaling transforms", kBothBulbs, 7, ROSE_CLEAR, PANES_PLACED_BY_TRANSFORM},
	    {"panes placed by scaling transforms, limit 1", kBothBulbs, 1, ROSE_CLEAR, PANES_PLACED_BY_TRANSFORM},
	    {"cobalt pane opaque", kBothBulbs, 7, ROSE_CLEAR, COBALT_OPAQUE},
	    {"cobalt pane casting opaque shadows", kBothBulbs, 7, ROSE_CLEAR, COBALT_CASTS_OPAQUE_SHADOWS},
	});
}

TEST(PtSessionPaneShadowPictures, APanePaintedByAPictureLetsThroughWhatItsColourOrAlphaSays)
{
	ExpectCasesWorked({
	    {"rose pane from a picture's colour", kBothBulbs, 7, ROSE_PICTURED, 0},
	    {"rose pane covered by a picture's alpha", kBothBulbs, 7, ROSE_COVERED, 0},
	});
}

// Panes the camera sees tint the floor behind them by their transmission,
// and a path that has looked through panes may pass that many fewer on its
// way to a light. A half matt rose pane shows its own light too, from
// shadow rays that start on it and pass the cobalt pane above.
TEST(PtSessionPaneShadowPictures, PanesTheCameraSeesTintItsViewAndShareTheTransparentLimitWithItsLight)
{
	ExpectCasesWorked({
	    {"clear panes", kBothBulbs, 7, ROSE_CLEAR, CAMERA_SEES_PANES},
	    {"clear panes, limit 2", kBothBulbs, 2, ROSE_CLEAR, CAMERA_SEES_PANES},
	    {"clear panes, limit 1", kBothBulbs, 1, ROSE_CLEAR, CAMERA_SEES_PANES},
	    {"clear panes, transparent shadows off", kBothBulbs, 7, ROSE_CLEAR,
	     CAMERA_SEES_PANES | TRANSPARENT_SHADOWS_OFF},
	});
}

TEST(PtSessionPaneShadowPictures, AHalfMattPaneTheCameraSeesShowsEachLightsShareOnItsMattHalf)
{
	ExpectCasesWorked({
	    {"rose half matt", kBothBulbs, 7, ROSE_MATT, CAMERA_SEES_PANES},
	    {"rose half matt, amber bulb alone", kAmberAlone, 7, ROSE_MATT, CAMERA_SEES_PANES},
	    {"rose half matt, teal bulb alone", kTealAlone, 7, ROSE_MATT, CAMERA_SEES_PANES},
	    {"rose half matt, sun and teal bulb", kSunAndTeal, 7, ROSE_MATT, CAMERA_SEES_PANES},
	});
}

TEST(PtSessionPaneShadowPictures, AHalfMattPaneTheCameraSeesKeepsItsShareAtTheLimitTurnedOverOrPlacedByTransforms)
{
	ExpectCasesWorked({
	    {"rose half matt, limit 1", kBothBulbs, 1, ROSE_MATT, CAMERA_SEES_PANES},
	    {"rose half matt, panes turned over", kBothBulbs, 7, ROSE_MATT, CAMERA_SEES_PANES | PANES_TURNED_OVER},
	    {"rose half matt, panes placed by scaling transforms", kBothBulbs, 7, ROSE_MATT,
	     CAMERA_SEES_PANES | PANES_PLACED_BY_TRANSFORM},
	});
}

}  // namespace
}  // namespace zav
