#pragma once

// Per-element data of meshes and curves (normals, texture coordinates, motion
// steps, volume image references, named user data), the attribute sets of a
// mesh, and the requests shaders make for attributes.

#include <OpenImageIO/typedesc.h>

#include <list>

#include "scene/node_enum.h"
#include "util/util_transform.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

using OIIO::TypeDesc;

class ImageManager;
class Mesh;
struct AttributeRequest;

enum AttributeStandard : int {
	STD_NONE = 0,
	STD_N,
	STD_NG,
	STD_UV,
	STD_TANGENT,
	STD_TANGENT_SIGN,
	STD_GENERATED,
	STD_GENERATED_TRANSFORM,
	STD_UNDEFORMED,
	STD_UNDISPLACED,
	STD_MOTION_P,
	STD_MOTION_N,
	STD_PARTICLE,
	STD_CURVE_INTERCEPT,
	STD_PTEX_FACE_ID,
	STD_PTEX_UV,
	STD_DENSITY,
	STD_COLOR,
	STD_FLAME,
	STD_HEAT,
	STD_VELOCITY,
	STD_POINTINESS,
	STD_COUNT,
};

enum AttributeElement : int {
	ELEMENT_NONE = 0,
	ELEMENT_SINGLE,
	ELEMENT_MESH,
	ELEMENT_FACE,
	ELEMENT_VERTEX,
	ELEMENT_VERTEX_MOTION,
	ELEMENT_CORNER,
	ELEMENT_CORNER_BYTE,
	ELEMENT_CURVE,
	ELEMENT_CURVE_KEY,
	ELEMENT_CURVE_KEY_MOTION,
	ELEMENT_VOXEL,
};

// A volume image held by an attribute: the manager that holds the image
// and its slot (-1: none).
struct VoxelAttribute {
	ImageManager* manager;
	int slot;
};

class Attribute {
public:
	ustring name;
	AttributeStandard std;
	TypeDesc type;
	vector<char> buffer;
	AttributeElement element;

	Attribute() : std(STD_NONE), element(ELEMENT_NONE) {}
	~Attribute();
	Attribute(const Attribute&) = delete;
	Attribute& operator=(const Attribute&) = delete;

	void set(ustring name, TypeDesc type, AttributeElement element);
	void reserve(int numverts, int numtris, int numsteps, int numcurves, int numkeys, bool resize);

	size_t data_sizeof() const;
	size_t element_size(int numverts, int numtris, int numsteps, int numcurves, int numkeys) const;
	size_t buffer_size(int numverts, int numtris, int numsteps, int numcurves, int numkeys) const;

	char* data() { return buffer.empty() ? nullptr : &buffer[0]; }
	float3* data_float3() { return (float3*)data(); }
	float* data_float() { return (float*)data(); }
	uchar4* data_uchar4() { return (uchar4*)data(); }
	Transform* data_transform() { return (Transform*)data(); }
	VoxelAttribute* data_voxel() { return (VoxelAttribute*)data(); }

	void add(const float& f);
	void add(const uchar4& f);
	void add(const float3& f);
	void add(const Transform& f);
	void add(const VoxelAttribute& f);
	void add(const char* data);

	static bool same_storage(TypeDesc a, TypeDesc b);
	static const char* standard_name(AttributeStandard std);
	static AttributeStandard name_standard(const char* name);

private:
	void append_bytes(const void* data, size_t size);
};

// The attributes of one mesh's triangles (triangle_mesh set) or of its
// curves (curve_mesh set). Attribute addresses stay valid while others are
// added or removed.
class AttributeSet {
public:
	Mesh* triangle_mesh;
	Mesh* curve_mesh;
	std::list<Attribute> attributes;

	AttributeSet();
	~AttributeSet();
	AttributeSet(const AttributeSet&) = delete;
	AttributeSet& operator=(const AttributeSet&) = delete;

	Attribute* add(ustring name, TypeDesc type, AttributeElement element, bool resize = true);
	Attribute* find(ustring name) const;
	void remove(ustring name);

	Attribute* add(AttributeStandard std, ustring name = ustring());
	Attribute* find(AttributeStandard std) const;
	void remove(AttributeStandard std);

	Attribute* find(AttributeRequest& req);

	void reserve();
	void clear();

private:
	void size_buffer(Attribute& attr, bool resize) const;

	template<typename Match>
	Attribute* find_first(Match match) const;
	template<typename Match>
	void remove_first(Match match);
};

// One attribute a shader reads; the type, element and offset outputs are
// filled when the mesh data is uploaded.
struct AttributeRequest {
	ustring name;
	AttributeStandard std;

	TypeDesc triangle_type, curve_type;
	AttributeElement triangle_element, curve_element;
	int triangle_offset, curve_offset;

	explicit AttributeRequest(ustring name_);
	explicit AttributeRequest(AttributeStandard std);
};

class AttributeRequestSet {
public:
	vector<AttributeRequest> requests;

	void add(ustring name);
	void add(AttributeStandard std);
	void add(AttributeRequestSet& reqs);

	bool find(ustring name);
	bool find(AttributeStandard std);

	size_t size() const { return requests.size(); }
	void clear() { requests.clear(); }

	bool modified(const AttributeRequestSet& other) const;
};

}  // namespace zav
