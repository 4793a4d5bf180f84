// Closest-hit rays per second of the path tracer's hierarchy walk against a
// bare Embree 3 rtcIntersect1 loop over the same triangles, one thread on
// both sides. The walk runs over the hierarchy the renderer uses: built by
// BVH::build at the scene level and packed two-wide or four-wide, in the
// kernel build the renderer chooses on this processor (the label names it).
// Target: the walk within 1.2x of the Embree loop's time per ray (x_embree).
// BM_InTurn times both in turn over the same rays in one loop, so a change
// in the machine's load touches both alike.

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "PackedKernelGlobals.h"
#include "bvh/bvh.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"
#include "kernel/kernel_globals.h"
#include "kernel/kernel_intersect.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_progress.h"

namespace {

using namespace zav;

constexpr int kTriangles = 20000;
constexpr int kRays = 4096;

/* Small triangles scattered in a cube, and rays from a sphere around it
 * aimed inside. */
struct Geometry {
	Mesh mesh;
	Object object;
	std::vector<Ray> rays;

	Geometry()
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		auto point = [&](float e) { return make_float3(u(rng) * e, u(rng) * e, u(rng) * e); };
		for (int i = 0; i < kTriangles; i++) {
			const float3 c = point(10.0f);
			for (int k = 0; k < 3; k++) mesh.verts.push_back(c + point(0.4f));
			mesh.add_triangle(3 * i, 3 * i + 1, 3 * i + 2, 0, false, false);
		}
		/* placed in world space, so the scene's hierarchy holds the
		 * triangles themselves */
		mesh.transform_applied = true;
		object.mesh = &mesh;
		for (int i = 0; i < kRays; i++) {
			Ray r;
			memset(&r, 0, sizeof(r));
			r.P = normalize(point(1.0f)) * 30.0f;
			r.D = normalize(point(8.0f) - r.P);
			r.t = FLT_MAX;
			rays.push_back(r);
		}
	}
};

Geometry& geometry()
{
	static Geometry g;
	return g;
}

/* The renderer's hierarchy of the geometry, bound to kernel globals the way
 * the scene upload binds it. */
struct Hierarchy {
	std::unique_ptr<BVH> bvh;
	std::unique_ptr<KernelGlobals> kg;

	explicit Hierarchy(bool four_wide)
	{
		Geometry& g = geometry();
		BVHParams params;
		params.is_scene_level = true;
		params.is_four_wide = four_wide;
		params.spatial_split_enabled = false;
		bvh.reset(BVH::create(params, std::vector<Object*>{&g.object}));
		Progress progress;
		bvh->build(progress);

		kg = kernel_globals_over(bvh->pack, four_wide);
	}
};

Hierarchy& hierarchy(bool four_wide)
{
	static std::unique_ptr<Hierarchy> h[2];
	if (!h[four_wide]) h[four_wide].reset(new Hierarchy(four_wide));
	return *h[four_wide];
}

/* Which Embree scene the walk is timed against. */
enum EmbreeKind {
	/* built plain with Embree's defaults: the goal's peer. On the
	 * development machine's processor (AVX-512) it walks an eight-wide
	 * tree. */
	EMBREE_PLAIN = 0,
	/* robust: Embree's triangle test watertight, as the walk's is */
	EMBREE_ROBUST = 1,
	/* plain, but over a four-wide tree with four-triangle leaves, the
	 * shape of the renderer's own hierarchy */
	EMBREE_FOUR_WIDE = 2,
};

/* The same triangles in an Embree scene on one thread. */
struct EmbreeScene {
	RTCDevice device;
	RTCScene scene;

	explicit EmbreeScene(EmbreeKind kind)
	{
		const Mesh& m = geometry().mesh;
		const bool robust = kind == EMBREE_ROBUST;
		device = rtcNewDevice(kind == EMBREE_FOUR_WIDE ? "threads=1,tri_accel=bvh4.triangle4" : "threads=1");
		scene = rtcNewScene(device);
		if (robust) rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
		RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
		float* verts = (float*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
		                                               3 * sizeof(float), m.verts.size());
		for (size_t v = 0; v < m.verts.size(); v++) {
			verts[3 * v + 0] = m.verts[v].x;
			verts[3 * v + 1] = m.verts[v].y;
			verts[3 * v + 2] = m.verts[v].z;
		}
		unsigned* index = (unsigned*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
		                                                     3 * sizeof(unsigned), m.triangles.size());
		for (size_t t = 0; t < m.triangles.size(); t++)
			for (int k = 0; k < 3; k++) index[3 * t + k] = (unsigned)m.triangles[t].v[k];
		rtcCommitGeometry(geom);
		rtcAttachGeometry(scene, geom);
		rtcReleaseGeometry(geom);
		rtcCommitScene(scene);
	}

	~EmbreeScene()
	{
		rtcReleaseScene(scene);
		rtcReleaseDevice(device);
	}
};

EmbreeScene& embree_scene(EmbreeKind kind = EMBREE_PLAIN)
{
	static std::unique_ptr<EmbreeScene> scenes[3];
	if (!scenes[kind]) scenes[kind].reset(new EmbreeScene(kind));
	return *scenes[kind];
}

/* The walk of the kernel build the renderer runs on this processor: the
 * native build wherever the processor has its instruction sets. */
using ClosestHit = bool (*)(const KernelGlobals*, const Ray*, uint, Intersection*, uint*, float, float);

ClosestHit closest_hit(benchmark::State& state)
{
	const KernelBuild build = kernel_build_choose();
	state.SetLabel(kernel_build_name(build));
	return build == KERNEL_BUILD_NATIVE ? &native_trace_closest_hit : &trace_closest_hit;
}

inline bool ours(ClosestHit walk, const KernelGlobals* kg, const Ray& r)
{
	Intersection is;
	return walk(kg, &r, 0x1, &is, nullptr, 0.0f, 0.0f);
}

/* A digest of every ray's record (primitive, distance, coordinates, to the
 * bit), so a change to the walk shows whether it finds exactly what it found
 * before. */
uint32_t hit_digest(ClosestHit walk, const KernelGlobals* kg, const std::vector<Ray>& rays)
{
	uint32_t h = 2166136261u;
	auto mix = [&](uint32_t w) {
		for (int b = 0; b < 4; b++) h = (h ^ ((w >> (8 * b)) & 0xffu)) * 16777619u;
	};
	/* and rays starting among the triangles, in every direction, with
	 * shorter limits */
	std::vector<Ray> all = rays;
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int i = 0; i < 4 * kRays; i++) {
		Ray r;
		memset(&r, 0, sizeof(r));
		r.P = make_float3(u(rng) * 11.0f, u(rng) * 11.0f, u(rng) * 11.0f);
		r.D = normalize(make_float3(u(rng), u(rng), u(rng)));
		r.t = (i & 1) ? FLT_MAX : 4.0f;
		all.push_back(r);
	}
	for (const Ray& r : all) {
		Intersection is;
		memset(&is, 0, sizeof(is));
		mix(walk(kg, &r, 0x1, &is, nullptr, 0.0f, 0.0f));
		mix((uint32_t)is.prim);
		mix(__float_as_uint(is.t));
		mix(__float_as_uint(is.u));
		mix(__float_as_uint(is.v));
	}
	return h;
}

/* The calling thread's processor time. */
double ThreadSeconds()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

inline bool embree(RTCScene scene, const Ray& r)
{
	RTCIntersectContext context;
	rtcInitIntersectContext(&context);
	RTCRayHit rh;
	rh.ray.org_x = r.P.x;
	rh.ray.org_y = r.P.y;
	rh.ray.org_z = r.P.z;
	rh.ray.dir_x = r.D.x;
	rh.ray.dir_y = r.D.y;
	rh.ray.dir_z = r.D.z;
	rh.ray.tnear = 0.0f;
	rh.ray.tfar = r.t;
	rh.ray.time = 0.0f;
	rh.ray.mask = 0xffffffffu;
	rh.ray.id = 0;
	rh.ray.flags = 0;
	rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
	rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
	rtcIntersect1(scene, &context, &rh);
	return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

void BM_EmbreeIntersect1(benchmark::State& state)
{
	const std::vector<Ray>& rays = geometry().rays;
	RTCScene scene = embree_scene().scene;
	size_t i = 0;
	int hits = 0;
	benchsupport::WallClock clock;
	clock.Start();
	for (auto _ : state) {
		hits += embree(scene, rays[i]);
		i = (i + 1) % rays.size();
	}
	benchsupport::Ratios::Record("embree", clock.Seconds() / state.iterations());
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmbreeIntersect1);

void BM_WalkClosestHit(benchmark::State& state)
{
	const std::vector<Ray>& rays = geometry().rays;
	const KernelGlobals* kg = hierarchy(state.range(0) != 0).kg.get();
	const ClosestHit walk = closest_hit(state);
	size_t i = 0;
	int hits = 0;
	benchsupport::WallClock clock;
	clock.Start();
	for (auto _ : state) {
		hits += ours(walk, kg, rays[i]);
		i = (i + 1) % rays.size();
	}
	const double mine = clock.Seconds() / state.iterations();
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	benchsupport::Ratios::Report(state, "x_embree", mine, "embree");
}
BENCHMARK(BM_WalkClosestHit)->Arg(0)->Arg(1)->ArgName("four_wide");

/* Every ray set traced by both in turn; the two agree on which rays hit.
 * The second argument picks the Embree scene (EmbreeKind): plain (the
 * goal's peer), robust, or plain over a four-wide tree. */
void BM_InTurn(benchmark::State& state)
{
	const std::vector<Ray>& rays = geometry().rays;
	const KernelGlobals* kg = hierarchy(state.range(0) != 0).kg.get();
	const ClosestHit walk = closest_hit(state);
	RTCScene scene = embree_scene((EmbreeKind)state.range(1)).scene;
	double mine = 0.0, theirs = 0.0;
	double mine_best = DBL_MAX, theirs_best = DBL_MAX;
	int hits_mine = 0, hits_theirs = 0;
	double mine_cpu = 0.0, theirs_cpu = 0.0;
	for (auto _ : state) {
		benchsupport::WallClock clock;
		const double c0 = ThreadSeconds();
		clock.Start();
		for (const Ray& r : rays) hits_mine += ours(walk, kg, r);
		const double a = clock.Seconds();
		const double c1 = ThreadSeconds();
		clock.Start();
		for (const Ray& r : rays) hits_theirs += embree(scene, r);
		const double b = clock.Seconds();
		const double c2 = ThreadSeconds();
		mine += a;
		theirs += b;
		mine_cpu += c1 - c0;
		theirs_cpu += c2 - c1;
		mine_best = std::min(mine_best, a);
		theirs_best = std::min(theirs_best, b);
	}
	state.counters["x_embree"] = mine / theirs;
	/* each side's fastest pass over the rays: on a busy machine the passes
	 * that nothing else interrupted */
	state.counters["x_embree_best"] = mine_best / theirs_best;
	/* the thread's processor time: what the passes lose while the thread
	 * waits for a processor does not count */
	state.counters["x_embree_cpu"] = mine_cpu / theirs_cpu;
	state.counters["ns_ray"] = 1e9 * mine / ((double)state.iterations() * rays.size());
	state.counters["ns_ray_embree"] = 1e9 * theirs / ((double)state.iterations() * rays.size());
	state.counters["same_hits"] = hits_mine == hits_theirs;
	/* in halves of 16 bits, which the counters' print shows to the digit */
	const uint32_t digest = hit_digest(walk, kg, rays);
	state.counters["hit_digest_hi"] = digest >> 16;
	state.counters["hit_digest_lo"] = digest & 0xffffu;
}
BENCHMARK(BM_InTurn)
    ->ArgsProduct({{0, 1}, {EMBREE_PLAIN, EMBREE_ROBUST, EMBREE_FOUR_WIDE}})
    ->ArgNames({"four_wide", "embree"})
    ->Unit(benchmark::kMillisecond);

/* One side's pass over the rays timed after something else had the
 * processor for a while: its own previous pass (warm: as
 * BM_WalkClosestHit), a read of 2 MB (twice the second-level cache) or of
 * 64 MB (the third level's size twice over), about 3 ms of spinning without
 * touching memory, or the other side's pass (as in BM_InTurn). ns_first512
 * is the pass's first 512 rays, ns_rest the others: what a pass loses
 * while its data come back. */
enum ColdBefore { BEFORE_OWN_PASS, BEFORE_READ_2MB, BEFORE_READ_64MB, BEFORE_SPIN_3MS, BEFORE_OTHER_PASS };

void BM_ColdPass(benchmark::State& state)
{
	const std::vector<Ray>& rays = geometry().rays;
	const KernelGlobals* kg = hierarchy(true).kg.get();
	const ClosestHit walk = closest_hit(state);
	RTCScene scene = embree_scene(EMBREE_PLAIN).scene;
	const bool mine = state.range(0) == 0;
	const ColdBefore before = (ColdBefore)state.range(1);
	static std::vector<char> buffer(64u << 20, 1);
	const size_t read = before == BEFORE_READ_2MB ? (2u << 20) : before == BEFORE_READ_64MB ? buffer.size() : 0;
	constexpr size_t kFirst = 512;
	auto trace = [&](const Ray& r, bool walk_side) { return walk_side ? ours(walk, kg, r) : embree(scene, r); };
	double total = 0.0, first = 0.0;
	int hits = 0;
	unsigned sum = 0;
	for (auto _ : state) {
		for (size_t i = 0; i < read; i += 64) sum += (unsigned char)buffer[i];
		if (before == BEFORE_SPIN_3MS) {
			benchsupport::WallClock spin;
			spin.Start();
			while (spin.Seconds() < 3e-3) {
			}
		}
		if (before == BEFORE_OTHER_PASS)
			for (const Ray& r : rays) hits += trace(r, !mine);
		benchsupport::WallClock clock;
		clock.Start();
		size_t k = 0;
		for (; k < kFirst; k++) hits += trace(rays[k], mine);
		const double a = clock.Seconds();
		for (; k < rays.size(); k++) hits += trace(rays[k], mine);
		total += clock.Seconds();
		first += a;
	}
	benchmark::DoNotOptimize(hits);
	benchmark::DoNotOptimize(sum);
	const double n = (double)state.iterations();
	state.counters["ns_ray"] = 1e9 * total / (n * rays.size());
	state.counters["ns_first512"] = 1e9 * first / (n * kFirst);
	state.counters["ns_rest"] = 1e9 * (total - first) / (n * (rays.size() - kFirst));
}
BENCHMARK(BM_ColdPass)
    ->ArgsProduct({{0, 1},
                   {BEFORE_OWN_PASS, BEFORE_READ_2MB, BEFORE_READ_64MB, BEFORE_SPIN_3MS, BEFORE_OTHER_PASS}})
    ->ArgNames({"embree", "before"});

}  // namespace
