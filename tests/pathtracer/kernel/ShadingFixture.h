#pragma once

// Hand-packed kernel arrays for the shading tests: triangles, curves and
// objects written straight into the arrays the set-ups read, with no
// hierarchy (the set-ups start from a finished hit record).

#include <cstring>
#include <memory>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_intersect.h"
#include "kernel/shading/shader_data.h"
#include "util/util_transform.h"

namespace zav {
namespace testing_kernel {

inline float4 f4(float3 v, float w = 0.0f)
{
	return make_float4(v.x, v.y, v.z, w);
}

inline float4 i4(int a, int b, int c, int d = 0)
{
	return make_float4(__int_as_float(a), __int_as_float(b), __int_as_float(c), __int_as_float(d));
}

class ShadingScene {
public:
	std::vector<float4> tri_verts, tri_vnormal, tri_vindex, tri_storage, curves, curve_keys, objects,
	    attributes_float3;
	std::vector<uint> tri_shader, prim_index, prim_object, prim_type, object_flag, shader_flag;
	std::vector<uint4> attributes_map;
	int attribute_map_stride = 4;

	// A triangle of object (world space when the object's transform was
	// applied, else object space); returns its primitive address.
	int add_triangle(int object, float3 a, float3 b, float3 c, uint shader_word, float3 na = {}, float3 nb = {},
	                 float3 nc = {}, uint type = PRIM_TRIANGLE)
	{
		const int v = (int)tri_verts.size();
		for (const float3& p : {a, b, c}) tri_verts.push_back(f4(p));
		for (const float3& n : {na, nb, nc}) tri_vnormal.push_back(f4(n));
		const int tri = (int)tri_vindex.size();
		tri_vindex.push_back(i4(v, v + 1, v + 2));
		tri_shader.push_back(shader_word);
		for (const float3& p : {a, b, c}) tri_storage.push_back(f4(p, 1.0f));
		return add_prim(tri, object, type);
	}

	// A curve through keys (x, y, z, radius); returns the address of its
	// first segment.
	int add_curve(int object, const std::vector<float4>& keys, uint shader_word, uint type = PRIM_CURVE)
	{
		const int first = (int)curve_keys.size();
		for (const float4& k : keys) curve_keys.push_back(k);
		const int curve = (int)curves.size();
		curves.push_back(i4(first, (int)keys.size(), (int)shader_word));
		tri_storage.insert(tri_storage.end(), 3, make_float4(0, 0, 0, 0));
		return add_prim(curve, object, type);
	}

	// An object with transform tfm (object to world) and flag word flags.
	int add_object(const Transform& tfm, uint flags = 0)
	{
		const int o = (int)object_flag.size();
		objects.resize(objects.size() + OBJECT_SIZE, make_float4(0, 0, 0, 0));
		float4* rec = &objects[(size_t)o * OBJECT_SIZE];
		const Transform inv = transform_inverse(tfm);
		rec[0] = tfm.x;
		rec[1] = tfm.y;
		rec[2] = tfm.z;
		rec[4] = inv.x;
		rec[5] = inv.y;
		rec[6] = inv.z;
		object_flag.push_back(flags);
		attributes_map.resize(attributes_map.size() + (size_t)attribute_map_stride, make_uint4(0, 0, 0, 0));
		return o;
	}

	// A moving object: its record holds the decomposed motion.
	int add_moving_object(const DecompMotionTransform& motion, uint flags = 0)
	{
		const int o = add_object(transform_identity(), flags | POINT_OBJECT_MOTION);
		memcpy(&objects[(size_t)o * OBJECT_SIZE], &motion, sizeof(motion));
		return o;
	}

	// Motion step data of object o: k steps per side, vertex count, and the
	// stored blocks of "motion_P" (and "motion_N" when given).
	void set_vertex_motion(int o, int k, const std::vector<float3>& positions, const std::vector<float3>& normals)
	{
		float4* rec = &objects[(size_t)o * OBJECT_SIZE];
		rec[10].z = __int_as_float(k);
		rec[10].w = __int_as_float((int)tri_verts.size());
		uint4* map = &attributes_map[(size_t)o * attribute_map_stride];
		map[0] = make_uint4(ATTR_STD_MOTION_VERTEX_POSITION, 1, (uint)attributes_float3.size(), 1);
		for (const float3& p : positions) attributes_float3.push_back(f4(p));
		if (!normals.empty()) {
			map[2] = make_uint4(ATTR_STD_MOTION_VERTEX_NORMAL, 1, (uint)attributes_float3.size(), 1);
			for (const float3& n : normals) attributes_float3.push_back(f4(n));
		}
	}

	// Flag words of shader index i (grows the array as needed).
	void set_shader_flags(int index, uint flags)
	{
		if (shader_flag.size() < (size_t)(index + 1) * 2) shader_flag.resize((size_t)(index + 1) * 2, 0);
		shader_flag[(size_t)index * 2] = flags;
	}

	KernelGlobals* pack()
	{
		kg_ = make_globals();
		if (shader_flag.empty()) shader_flag.assign(2, 0);
		bind("__tri_verts", tri_verts);
		bind("__tri_vnormal", tri_vnormal);
		bind("__tri_vindex", tri_vindex);
		bind("__tri_storage", tri_storage);
		bind("__tri_shader", tri_shader);
		bind("__curves", curves);
		bind("__curve_keys", curve_keys);
		bind("__objects", objects);
		bind("__attributes_float3", attributes_float3);
		bind("__attributes_map", attributes_map);
		bind("__prim_index", prim_index);
		bind("__prim_object", prim_object);
		bind("__prim_type", prim_type);
		bind("__object_flag", object_flag);
		bind("__shader_flag", shader_flag);
		kg_->data.bvh.attributes_map_stride = attribute_map_stride;
		return kg_.get();
	}

private:
	int add_prim(int index, int object, uint type)
	{
		const int addr = (int)prim_index.size();
		prim_index.push_back((uint)index);
		prim_object.push_back((uint)object);
		prim_type.push_back(type);
		return addr;
	}

	template<typename T>
	void bind(const char* name, const std::vector<T>& v)
	{
		if (v.empty()) return;
		kernel_tex_copy(kg_.get(), name, (uint64_t)(uintptr_t)v.data(), v.size(), 0, 0);
	}

	std::unique_ptr<KernelGlobals> kg_;
};

inline Ray make_ray(float3 P, float3 D, float time = 0.5f)
{
	Ray r;
	memset(&r, 0, sizeof(r));
	r.P = P;
	r.D = D;
	r.t = 1e30f;
	r.time = time;
	return r;
}

inline Intersection make_hit(float t, float u, float v, int prim, int object, int type = PRIM_TRIANGLE)
{
	Intersection is;
	is.t = t;
	is.u = u;
	is.v = v;
	is.prim = prim;
	is.object = object;
	is.type = type;
	return is;
}

// A record on the heap (64 closures make it large), filled with a pattern so
// that fields a set-up leaves alone are visible.
inline std::unique_ptr<ShaderData> make_record()
{
	std::unique_ptr<ShaderData> sd(new ShaderData);
	memset(sd.get(), 0x7f, sizeof(ShaderData));
	return sd;
}

// A lobe of the given kind facing +z with tangent +x and unit weight.
inline ShaderClosure lobe(int kind, float p0 = 0, float p1 = 0, float p2 = 0, float p3 = 0, float p4 = 0)
{
	ShaderClosure sc;
	memset(&sc, 0, sizeof(sc));
	sc.closure_type = kind;
	sc.colour_weight = make_float3(1, 1, 1);
	sc.normal = make_float3(0, 0, 1);
	sc.tangent = make_float3(1, 0, 0);
	sc.param0 = p0;
	sc.param1 = p1;
	sc.param2 = p2;
	sc.param3 = p3;
	sc.param4 = p4;
	return sc;
}

}  // namespace testing_kernel
}  // namespace zav
