// Build time and tree quality of the path tracer's bounding volume
// hierarchy, measured beside Embree 3 on the same triangles with all cores on
// both sides. Geometry is generated at start-up: a displaced grid and a random
// soup of about one million triangles each.
//
// Build time: BVH::build (binned two-wide and four-wide, and with spatial
// splits) against rtcCommitScene at RTC_BUILD_QUALITY_MEDIUM and _HIGH;
// x_embree is our time over Embree's at the matching quality (target <= 2);
// BM_BuildInTurn times both in turn in one loop, the figure to quote on a
// shared machine.
//
// Tree quality (on the grid and the soup): the SAH cost (computeSubtreeSAHCost, node and
// primitive cost 1) and the nodes visited per ray for a fixed set of camera
// and random rays, of our tree against the tree that rtcBuildBVH makes from
// the same references with the same costs and leaf limit; sah_x and visits_x
// are ours over Embree's (target <= 1.1).

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "bvh/bvh.h"
#include "bvh/bvh_build.h"
#include "bvh/bvh_node.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace {

using namespace zav;

enum Shape { GRID = 0, SOUP = 1 };
const char* shape_name(int s)
{
	return s == GRID ? "grid" : "soup";
}

/* A 708 x 708 grid of quads (1,002,528 triangles) displaced by waves. */
void make_grid(Mesh* m)
{
	const int n = 708;
	m->verts.reserve((size_t)(n + 1) * (n + 1));
	for (int j = 0; j <= n; j++) {
		for (int i = 0; i <= n; i++) {
			const float x = (float)i / n * 100.0f, y = (float)j / n * 100.0f;
			const float z = 3.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f) + 0.5f * std::sin(x * 2.1f + y * 1.7f);
			m->verts.push_back(make_float3(x, y, z));
		}
	}
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
			m->add_triangle(a, b, d, 0, false, false);
			m->add_triangle(a, d, c, 0, false, false);
		}
	}
}

/* One million random triangles of varied size in a cube. */
void make_soup(Mesh* m)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> pos(0.0f, 100.0f);
	std::uniform_real_distribution<float> off(-1.0f, 1.0f);
	std::exponential_distribution<float> size(2.0f);
	const int count = 1000000;
	m->verts.reserve((size_t)count * 3);
	for (int i = 0; i < count; i++) {
		const float3 c = make_float3(pos(rng), pos(rng), pos(rng));
		const float s = 0.2f + size(rng);
		const int v = (int)m->verts.size();
		for (int k = 0; k < 3; k++) m->verts.push_back(c + make_float3(off(rng), off(rng), off(rng)) * s);
		m->add_triangle(v, v + 1, v + 2, 0, false, false);
	}
}

struct Geometry {
	Mesh mesh;
	Object object;
	std::vector<Object*> objects;
};

Geometry& geometry(int shape)
{
	static std::unique_ptr<Geometry> g[2];
	if (!g[shape]) {
		g[shape].reset(new Geometry());
		if (shape == GRID) make_grid(&g[shape]->mesh);
		else make_soup(&g[shape]->mesh);
		g[shape]->object.mesh = &g[shape]->mesh;
		g[shape]->objects.push_back(&g[shape]->object);
	}
	return *g[shape];
}

/* All cores on our side: the waiting thread works too. */
struct Workers {
	Workers() { TaskScheduler::init(0); }
	~Workers() { TaskScheduler::exit(); }
};

Workers& workers()
{
	static Workers w;
	return w;
}

RTCDevice embree_device()
{
	static RTCDevice device = rtcNewDevice(nullptr);
	return device;
}

std::string build_key(const char* who, int shape, int quality)
{
	return std::string(who) + "/" + shape_name(shape) + "/" + std::to_string(quality);
}

/* Build time */

/* An Embree scene of the geometry, ready to commit. */
RTCScene embree_scene(const Geometry& g, int quality)
{
	RTCDevice device = embree_device();
	RTCScene scene = rtcNewScene(device);
	rtcSetSceneBuildQuality(scene, quality ? RTC_BUILD_QUALITY_HIGH : RTC_BUILD_QUALITY_MEDIUM);
	RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
	rtcSetGeometryBuildQuality(geom, quality ? RTC_BUILD_QUALITY_HIGH : RTC_BUILD_QUALITY_MEDIUM);
	rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, &g.mesh.verts[0], 0,
	                           sizeof(float3), g.mesh.verts.size());
	rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, &g.mesh.triangles[0], 0,
	                           sizeof(Mesh::Triangle), g.mesh.triangles.size());
	rtcCommitGeometry(geom);
	rtcAttachGeometry(scene, geom);
	rtcReleaseGeometry(geom);
	return scene;
}

/* Seconds of one rtcCommitScene. */
double embree_commit_seconds(const Geometry& g, int quality)
{
	RTCScene scene = embree_scene(g, quality);
	benchsupport::WallClock clock;
	clock.Start();
	rtcCommitScene(scene);
	const double seconds = clock.Seconds();
	rtcReleaseScene(scene);
	return seconds;
}

/* Seconds of one BVH::build. */
double our_build_seconds(const Geometry& g, bool four_wide, bool spatial)
{
	BVHParams params;
	params.spatial_split_enabled = spatial;
	params.is_four_wide = four_wide;
	params.is_scene_level = false;
	Progress progress;
	benchsupport::WallClock clock;
	clock.Start();
	std::unique_ptr<BVH> bvh(BVH::create(params, g.objects));
	bvh->build(progress);
	const double seconds = clock.Seconds();
	benchmark::DoNotOptimize(bvh->pack.nodes.data());
	return seconds;
}

void BM_EmbreeCommit(benchmark::State& state)
{
	const int shape = (int)state.range(0);
	const int quality = (int)state.range(1); /* 0 medium, 1 high */
	Geometry& g = geometry(shape);
	double seconds = 0.0;
	for (auto _ : state) seconds += embree_commit_seconds(g, quality);
	benchsupport::Ratios::Record(build_key("embree", shape, quality), seconds / state.iterations());
	state.counters["triangles"] = (double)g.mesh.triangles.size();
}

void BM_OursBuild(benchmark::State& state)
{
	const int shape = (int)state.range(0);
	const bool four_wide = state.range(1) != 0;
	const bool spatial = state.range(2) != 0;
	Geometry& g = geometry(shape);
	workers();
	double seconds = 0.0;
	for (auto _ : state) seconds += our_build_seconds(g, four_wide, spatial);
	const double mine = seconds / state.iterations();
	benchsupport::Ratios::Report(state, "x_embree", mine, build_key("embree", shape, spatial ? 1 : 0));
}

/* Both builds in turn on the same triangles, so a change in the machine's
 * load touches both alike; x_embree as above. */
void BM_BuildInTurn(benchmark::State& state)
{
	const int shape = (int)state.range(0);
	const bool four_wide = state.range(1) != 0;
	const bool spatial = state.range(2) != 0;
	Geometry& g = geometry(shape);
	workers();
	double mine = 0.0, theirs = 0.0;
	for (auto _ : state) {
		theirs += embree_commit_seconds(g, spatial ? 1 : 0);
		mine += our_build_seconds(g, four_wide, spatial);
	}
	state.counters["x_embree"] = mine / theirs;
	state.counters["ms"] = 1e3 * mine / state.iterations();
	state.counters["ms_embree"] = 1e3 * theirs / state.iterations();
}

/* Tree quality */

/* A leaf of the tree that the other builder makes: its own primitive ids. */
class IdLeaf : public LeafNode {
public:
	IdLeaf(const BoundBox& b, std::vector<int>&& ids_) : LeafNode(b, 1, 0, (int)ids_.size()), ids(ids_) {}
	std::vector<int> ids;
};

/* An inner node of the other builder's tree: child bounds may arrive
 * before the children do. */
class PendingInner : public InnerNode {
public:
	PendingInner() : InnerNode(BoundBox::empty), have_bounds(false) {}
	BoundBox child_bounds[2];
	bool have_bounds;

	void apply()
	{
		if (!have_bounds) return;
		for (int i = 0; i < 2; i++) {
			if (children[i] != nullptr) children[i]->bounds = child_bounds[i];
		}
	}
};

void* embree_create_node(RTCThreadLocalAllocator, unsigned int, void*)
{
	return static_cast<BVHNode*>(new PendingInner());
}

void embree_set_children(void* node, void** children, unsigned int count, void*)
{
	PendingInner* inner = static_cast<PendingInner*>(static_cast<BVHNode*>(node));
	for (unsigned int i = 0; i < count && i < 2; i++) inner->children[i] = static_cast<BVHNode*>(children[i]);
	inner->apply();
}

void embree_set_bounds(void* node, const RTCBounds** bounds, unsigned int count, void*)
{
	PendingInner* inner = static_cast<PendingInner*>(static_cast<BVHNode*>(node));
	inner->bounds = BoundBox::empty;
	for (unsigned int i = 0; i < count && i < 2; i++) {
		const BoundBox b(make_float3(bounds[i]->lower_x, bounds[i]->lower_y, bounds[i]->lower_z),
		                 make_float3(bounds[i]->upper_x, bounds[i]->upper_y, bounds[i]->upper_z));
		inner->child_bounds[i] = b;
		inner->bounds.grow(b);
	}
	inner->have_bounds = true;
	inner->apply();
}

void* embree_create_leaf(RTCThreadLocalAllocator, const RTCBuildPrimitive* prims, size_t count, void*)
{
	std::vector<int> ids;
	BoundBox b = BoundBox::empty;
	for (size_t i = 0; i < count; i++) {
		ids.push_back((int)prims[i].primID);
		b.grow(BoundBox(make_float3(prims[i].lower_x, prims[i].lower_y, prims[i].lower_z),
		                make_float3(prims[i].upper_x, prims[i].upper_y, prims[i].upper_z)));
	}
	return static_cast<BVHNode*>(new IdLeaf(b, std::move(ids)));
}

BVHNode* embree_tree(const Mesh& m, bool high)
{
	std::vector<RTCBuildPrimitive> prims(m.triangles.size());
	for (size_t i = 0; i < m.triangles.size(); i++) {
		BoundBox b = BoundBox::empty;
		m.triangles[i].bounds_grow(&m.verts[0], b);
		prims[i] = RTCBuildPrimitive{b.min.x, b.min.y, b.min.z, 0, b.max.x, b.max.y, b.max.z, (unsigned)i};
	}
	RTCBVH bvh = rtcNewBVH(embree_device());
	RTCBuildArguments args = rtcDefaultBuildArguments();
	args.buildQuality = high ? RTC_BUILD_QUALITY_HIGH : RTC_BUILD_QUALITY_MEDIUM;
	args.maxBranchingFactor = 2;
	args.maxDepth = BVH_MAX_DEPTH;
	args.minLeafSize = 1;
	args.maxLeafSize = 7; /* fewer than eight triangles, as ours */
	args.traversalCost = 1.0f;
	args.intersectionCost = 1.0f;
	args.bvh = bvh;
	args.primitives = prims.data();
	args.primitiveCount = prims.size();
	args.primitiveArrayCapacity = prims.size();
	args.createNode = embree_create_node;
	args.setNodeChildren = embree_set_children;
	args.setNodeBounds = embree_set_bounds;
	args.createLeaf = embree_create_leaf;
	BVHNode* root = static_cast<BVHNode*>(rtcBuildBVH(&args));
	rtcReleaseBVH(bvh);
	return root;
}

struct Ray {
	float3 P, D;
};

bool ray_box(const Ray& r, const BoundBox& b, float tmax)
{
	float t0 = 0.0f, t1 = tmax;
	for (int a = 0; a < 3; a++) {
		const float inv = 1.0f / r.D[a];
		const float n = ((inv >= 0.0f ? b.min[a] : b.max[a]) - r.P[a]) * inv;
		const float f = ((inv >= 0.0f ? b.max[a] : b.min[a]) - r.P[a]) * inv;
		t0 = std::max(t0, n);
		t1 = std::min(t1, f);
	}
	return t0 <= t1;
}

bool ray_triangle(const Ray& r, const Mesh& m, int prim, float& t)
{
	const Mesh::Triangle& tri = m.triangles[prim];
	const float3 v0 = m.verts[tri.v[0]], e1 = m.verts[tri.v[1]] - v0, e2 = m.verts[tri.v[2]] - v0;
	const float3 p = cross(r.D, e2);
	const float det = dot(e1, p);
	if (std::fabs(det) < 1e-12f) return false;
	const float inv = 1.0f / det;
	const float3 s = r.P - v0;
	const float u = dot(s, p) * inv;
	if (u < 0.0f || u > 1.0f) return false;
	const float3 q = cross(s, e1);
	const float v = dot(r.D, q) * inv;
	if (v < 0.0f || u + v > 1.0f) return false;
	t = dot(e2, q) * inv;
	return t > 0.0f;
}

/* Nodes visited by a nearest-hit walk that enters the nearer child first. */
template<typename LeafPrims>
double visits_per_ray(const BVHNode* root, const Mesh& m, const std::vector<Ray>& rays, LeafPrims prims_of)
{
	double visits = 0;
	std::vector<const BVHNode*> stack;
	for (const Ray& r : rays) {
		float best = INFINITY;
		stack.clear();
		if (ray_box(r, root->bounds, best)) stack.push_back(root);
		while (!stack.empty()) {
			const BVHNode* n = stack.back();
			stack.pop_back();
			if (!ray_box(r, n->bounds, best)) continue;
			visits++;
			if (n->is_leaf()) {
				for (int prim : prims_of(n)) {
					float t;
					if (ray_triangle(r, m, prim, t) && t < best) best = t;
				}
				continue;
			}
			const BVHNode* c0 = n->get_child(0);
			const BVHNode* c1 = n->get_child(1);
			/* the child whose centre lies ahead along the ray goes later */
			const float d0 = dot(c0->bounds.center2() - r.P * 2.0f, r.D);
			const float d1 = dot(c1->bounds.center2() - r.P * 2.0f, r.D);
			if (d0 <= d1) {
				stack.push_back(c1);
				stack.push_back(c0);
			}
			else {
				stack.push_back(c0);
				stack.push_back(c1);
			}
		}
	}
	return visits / rays.size();
}

std::vector<Ray> quality_rays(int shape)
{
	std::vector<Ray> rays;
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::uniform_real_distribution<float> in(0.0f, 100.0f);
	/* a 32 x 32 camera looking at the middle, and 1024 random rays */
	const float3 eye = shape == GRID ? make_float3(50, -40, 60) : make_float3(50, 50, -80);
	const float3 at = make_float3(50, 50, 0);
	const float3 w = normalize(at - eye);
	/* the up direction must not lie along the view, or the frame (and every
	 * camera ray) is not a number, and a walk passes every box */
	const float3 up = std::fabs(w.z) > 0.9f ? make_float3(0, 1.0f, 0) : make_float3(0, 0, 1.0f);
	const float3 uaxis = normalize(cross(w, up));
	const float3 vaxis = cross(uaxis, w);
	for (int j = 0; j < 32; j++) {
		for (int i = 0; i < 32; i++) {
			const float x = (i + 0.5f) / 16.0f - 1.0f, y = (j + 0.5f) / 16.0f - 1.0f;
			rays.push_back(Ray{eye, normalize(w + uaxis * (0.6f * x) + vaxis * (0.6f * y))});
		}
	}
	for (int i = 0; i < 1024; i++) {
		rays.push_back(Ray{make_float3(in(rng), in(rng), shape == GRID ? 10.0f : in(rng)),
		                   normalize(make_float3(u(rng), u(rng), u(rng)))});
	}
	return rays;
}

void BM_TreeQuality(benchmark::State& state)
{
	const int shape = (int)state.range(0);
	const bool spatial = state.range(1) != 0;
	Geometry& g = geometry(shape);
	workers();
	const std::vector<Ray> rays = quality_rays(shape);

	BVHParams params;
	params.spatial_split_enabled = spatial;
	params.is_scene_level = false;

	for (auto _ : state) {
		array<int> prim_type, prim_index, prim_object;
		Progress progress;
		BVHBuild builder(g.objects, prim_type, prim_index, prim_object, params, progress);
		BVHNode* ours = builder.run();
		BVHNode* theirs = embree_tree(g.mesh, spatial);

		const double sah_ours = ours->computeSubtreeSAHCost(params);
		const double sah_theirs = theirs->computeSubtreeSAHCost(params);
		const double visits_ours = visits_per_ray(ours, g.mesh, rays, [&](const BVHNode* n) {
			const LeafNode* l = static_cast<const LeafNode*>(n);
			return std::vector<int>(prim_index.data() + l->lo, prim_index.data() + l->hi);
		});
		const double visits_theirs = visits_per_ray(theirs, g.mesh, rays,
		                                            [](const BVHNode* n) { return static_cast<const IdLeaf*>(n)->ids; });

		state.counters["sah"] = sah_ours;
		state.counters["sah_embree"] = sah_theirs;
		state.counters["sah_x"] = sah_ours / sah_theirs;
		state.counters["visits"] = visits_ours;
		state.counters["visits_embree"] = visits_theirs;
		state.counters["visits_x"] = visits_ours / visits_theirs;

		ours->deleteSubtree();
		theirs->deleteSubtree();
	}
}

/* Embree's commits run first so that ours can report the ratio. */
BENCHMARK(BM_EmbreeCommit)
    ->ArgNames({"shape", "high"})
    ->Args({GRID, 0})
    ->Args({SOUP, 0})
    ->Args({GRID, 1})
    ->Args({SOUP, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
/* Binned two-wide and four-wide on both shapes, spatial splits two-wide. */
void build_cases(benchmark::internal::Benchmark* b)
{
	b->ArgNames({"shape", "four_wide", "spatial"});
	for (int shape : {GRID, SOUP}) {
		for (int four_wide : {0, 1}) b->Args({shape, four_wide, 0});
	}
	for (int shape : {GRID, SOUP}) b->Args({shape, 0, 1});
	b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_OursBuild)->Apply(build_cases)->Iterations(3);
BENCHMARK(BM_BuildInTurn)->Apply(build_cases)->Iterations(5);
BENCHMARK(BM_TreeQuality)
    ->ArgNames({"shape", "spatial"})
    ->Args({GRID, 0})
    ->Args({GRID, 1})
    ->Args({SOUP, 0})
    ->Args({SOUP, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
