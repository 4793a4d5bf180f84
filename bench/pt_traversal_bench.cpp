// Closest-hit rays per second of the path tracer's hierarchy walk against a
// bare Embree 3 rtcIntersect1 loop over the same triangles, one thread.
// Target: the walk within 1.5x of the Embree loop's time per ray.

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <cfloat>
#include <random>
#include <vector>

#include "../tests/pathtracer/kernel/TraversalScene.h"

namespace {

using namespace zav;

constexpr int kTriangles = 20000;
constexpr int kRays = 4096;

struct Fixture {
	testing_kernel::TestScene scene;
	std::vector<Ray> rays;

	Fixture()
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		auto point = [&](float e) { return make_float3(u(rng) * e, u(rng) * e, u(rng) * e); };
		testing_kernel::TestMesh m;
		for (int i = 0; i < kTriangles; i++) {
			const float3 c = point(10.0f);
			for (int k = 0; k < 3; k++) m.verts.push_back(c + point(0.4f));
			m.tris.push_back({{3 * i, 3 * i + 1, 3 * i + 2}});
		}
		scene.meshes.push_back(m);
		scene.objects.push_back(testing_kernel::TestObject());
		scene.leaf_size = 2;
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

Fixture& fixture()
{
	static Fixture f;
	return f;
}

void BM_WalkClosestHit(benchmark::State& state)
{
	Fixture& f = fixture();
	KernelGlobals* kg = f.scene.pack(state.range(0) != 0, false, false, false);
	size_t i = 0;
	int hits = 0;
	for (auto _ : state) {
		Intersection is;
		hits += trace_closest_hit(kg, &f.rays[i], 0x1, &is);
		i = (i + 1) % f.rays.size();
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkClosestHit)->Arg(0)->Arg(1)->ArgName("four_wide");

void BM_EmbreeIntersect1(benchmark::State& state)
{
	Fixture& f = fixture();
	const testing_kernel::TestMesh& m = f.scene.meshes[0];
	RTCDevice device = rtcNewDevice("threads=1");
	RTCScene scene = rtcNewScene(device);
	RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
	float* verts = (float*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
	                                               3 * sizeof(float), m.verts.size());
	for (size_t v = 0; v < m.verts.size(); v++) {
		verts[3 * v + 0] = m.verts[v].x;
		verts[3 * v + 1] = m.verts[v].y;
		verts[3 * v + 2] = m.verts[v].z;
	}
	unsigned* index = (unsigned*)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
	                                                     3 * sizeof(unsigned), m.tris.size());
	for (size_t t = 0; t < m.tris.size(); t++)
		for (int k = 0; k < 3; k++) index[3 * t + k] = (unsigned)m.tris[t].v[k];
	rtcCommitGeometry(geom);
	rtcAttachGeometry(scene, geom);
	rtcReleaseGeometry(geom);
	rtcCommitScene(scene);

	RTCIntersectContext context;
	rtcInitIntersectContext(&context);
	size_t i = 0;
	int hits = 0;
	for (auto _ : state) {
		const Ray& r = f.rays[i];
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
		hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
		i = (i + 1) % f.rays.size();
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	rtcReleaseScene(scene);
	rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeIntersect1);

}  // namespace
