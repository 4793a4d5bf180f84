#include "scene/attribute.h"

#include <cstring>

#include "scene/image.h"
#include "scene/mesh.h"

namespace zav {

/* Attribute */

Attribute::~Attribute()
{
	/* volume images are referenced by slot; give the slot back */
	if (element == ELEMENT_VOXEL && !buffer.empty()) {
		VoxelAttribute* voxel = data_voxel();
		if (voxel->slot != -1 && voxel->manager != nullptr) voxel->manager->remove_image(voxel->slot);
	}
}

void Attribute::set(ustring name_, TypeDesc type_, AttributeElement element_)
{
	name = name_;
	type = type_;
	element = element_;
	std = STD_NONE;
}

void Attribute::reserve(int numverts, int numtris, int numsteps, int numcurves, int numkeys, bool resize)
{
	size_t size = buffer_size(numverts, numtris, numsteps, numcurves, numkeys);
	if (resize)
		buffer.resize(size, 0);
	else
		buffer.reserve(size);
}

void Attribute::append_bytes(const void* data, size_t size)
{
	const char* bytes = (const char*)data;
	buffer.insert(buffer.end(), bytes, bytes + size);
}

void Attribute::add(const float& f)
{
	append_bytes(&f, sizeof(float));
}

void Attribute::add(const uchar4& f)
{
	append_bytes(&f, sizeof(uchar4));
}

void Attribute::add(const float3& f)
{
	append_bytes(&f, sizeof(float3));
}

void Attribute::add(const Transform& f)
{
	append_bytes(&f, sizeof(Transform));
}

void Attribute::add(const VoxelAttribute& f)
{
	append_bytes(&f, sizeof(VoxelAttribute));
}

void Attribute::add(const char* data)
{
	append_bytes(data, data_sizeof());
}

size_t Attribute::data_sizeof() const
{
	if (element == ELEMENT_VOXEL) return sizeof(VoxelAttribute);
	if (type == OIIO::TypeFloat) return sizeof(float);
	if (type == OIIO::TypeMatrix) return sizeof(Transform);
	return sizeof(float3);
}

size_t Attribute::element_size(int numverts, int numtris, int numsteps, int numcurves, int numkeys) const
{
	switch (element) {
		case ELEMENT_SINGLE:
		case ELEMENT_MESH:
		case ELEMENT_VOXEL: return 1;
		case ELEMENT_FACE: return (size_t)numtris;
		case ELEMENT_VERTEX: return (size_t)numverts;
		case ELEMENT_VERTEX_MOTION: return (size_t)numverts * (size_t)(numsteps - 1);
		case ELEMENT_CORNER:
		case ELEMENT_CORNER_BYTE: return (size_t)numtris * 3;
		case ELEMENT_CURVE: return (size_t)numcurves;
		case ELEMENT_CURVE_KEY: return (size_t)numkeys;
		case ELEMENT_CURVE_KEY_MOTION: return (size_t)numkeys * (size_t)(numsteps - 1);
		default: return 0;
	}
}

size_t Attribute::buffer_size(int numverts, int numtris, int numsteps, int numcurves, int numkeys) const
{
	if (element == ELEMENT_VOXEL) return sizeof(VoxelAttribute);
	size_t count = element_size(numverts, numtris, numsteps, numcurves, numkeys);
	if (type == OIIO::TypeFloat) return count * sizeof(float);
	if (type == OIIO::TypeMatrix) return count * sizeof(Transform);
	return count * sizeof(float3);
}

bool Attribute::same_storage(TypeDesc a, TypeDesc b)
{
	if (a == b) return true;

	auto is_triple = [](TypeDesc t) {
		return t == OIIO::TypeColor || t == OIIO::TypePoint || t == OIIO::TypeVector || t == OIIO::TypeNormal;
	};
	return is_triple(a) && is_triple(b);
}

static const char* const standard_names[STD_COUNT] = {
    "",        "N",          "Ng",      "uv",       "tangent",         "tangent_sign",  "generated",
    "generated_transform", "undeformed", "undisplaced", "motion_P", "motion_N", "particle", "curve_intercept",
    "ptex_face_id", "ptex_uv", "density", "color", "flame", "heat", "velocity", "pointiness",
};

const char* Attribute::standard_name(AttributeStandard std)
{
	if (std > STD_NONE && std < STD_COUNT) return standard_names[std];
	return "";
}

AttributeStandard Attribute::name_standard(const char* name)
{
	if (name == nullptr) return STD_NONE;
	for (int std = STD_NONE; std < STD_COUNT; std++)
		if (strcmp(name, standard_names[std]) == 0) return (AttributeStandard)std;
	return STD_NONE;
}

/* Attribute Set */

AttributeSet::AttributeSet() : triangle_mesh(nullptr), curve_mesh(nullptr) {}

AttributeSet::~AttributeSet() {}

void AttributeSet::size_buffer(Attribute& attr, bool resize) const
{
	if (triangle_mesh) {
		attr.reserve((int)triangle_mesh->verts.size(), (int)triangle_mesh->triangles.size(),
		             (int)triangle_mesh->motion_steps, 0, 0, resize);
	}
	if (curve_mesh) {
		attr.reserve(0, 0, (int)curve_mesh->motion_steps, (int)curve_mesh->curves.size(),
		             (int)curve_mesh->curve_keys.size(), resize);
	}
}

Attribute* AttributeSet::add(ustring name, TypeDesc type, AttributeElement element, bool resize)
{
	Attribute* attr = find(name);
	if (attr) {
		/* return the existing attribute when it matches */
		if (attr->type == type && attr->element == element) return attr;
		remove(name);
	}

	attributes.emplace_back();
	attr = &attributes.back();
	attr->set(name, type, element);
	size_buffer(*attr, resize);
	return attr;
}

template<typename Match>
Attribute* AttributeSet::find_first(Match match) const
{
	for (const Attribute& attr : attributes)
		if (match(attr)) return const_cast<Attribute*>(&attr);
	return nullptr;
}

template<typename Match>
void AttributeSet::remove_first(Match match)
{
	for (auto it = attributes.begin(); it != attributes.end(); ++it) {
		if (match(*it)) {
			attributes.erase(it);
			return;
		}
	}
}

Attribute* AttributeSet::find(ustring name) const
{
	return find_first([name](const Attribute& attr) { return attr.name == name; });
}

void AttributeSet::remove(ustring name)
{
	remove_first([name](const Attribute& attr) { return attr.name == name; });
}

namespace {

struct StandardLayout {
	TypeDesc type;
	AttributeElement element;
};

// Type and element of a standard in a triangle set; element NONE for a
// standard the set makes no attribute of.
StandardLayout triangle_layout(AttributeStandard std)
{
	switch (std) {
		case STD_N: return {OIIO::TypeNormal, ELEMENT_VERTEX};
		case STD_NG: return {OIIO::TypeNormal, ELEMENT_FACE};
		case STD_UV: return {OIIO::TypePoint, ELEMENT_CORNER};
		case STD_TANGENT: return {OIIO::TypeVector, ELEMENT_CORNER};
		case STD_TANGENT_SIGN: return {OIIO::TypeFloat, ELEMENT_CORNER};
		case STD_GENERATED:
		case STD_UNDEFORMED:
		case STD_UNDISPLACED:
		case STD_PTEX_UV: return {OIIO::TypePoint, ELEMENT_VERTEX};
		case STD_GENERATED_TRANSFORM: return {OIIO::TypeMatrix, ELEMENT_MESH};
		case STD_MOTION_P: return {OIIO::TypePoint, ELEMENT_VERTEX_MOTION};
		case STD_MOTION_N: return {OIIO::TypeNormal, ELEMENT_VERTEX_MOTION};
		case STD_PTEX_FACE_ID: return {OIIO::TypeFloat, ELEMENT_FACE};
		case STD_DENSITY:
		case STD_FLAME:
		case STD_HEAT: return {OIIO::TypeFloat, ELEMENT_VOXEL};
		case STD_COLOR: return {OIIO::TypeColor, ELEMENT_VOXEL};
		case STD_VELOCITY: return {OIIO::TypeVector, ELEMENT_VOXEL};
		case STD_POINTINESS: return {OIIO::TypeFloat, ELEMENT_VERTEX};
		default: return {OIIO::TypeFloat, ELEMENT_NONE};
	}
}

StandardLayout curve_layout(AttributeStandard std)
{
	switch (std) {
		case STD_UV:
		case STD_GENERATED: return {OIIO::TypePoint, ELEMENT_CURVE};
		case STD_GENERATED_TRANSFORM: return {OIIO::TypeMatrix, ELEMENT_MESH};
		case STD_MOTION_P: return {OIIO::TypePoint, ELEMENT_CURVE_KEY_MOTION};
		case STD_CURVE_INTERCEPT: return {OIIO::TypeFloat, ELEMENT_CURVE_KEY};
		case STD_POINTINESS: return {OIIO::TypeFloat, ELEMENT_VERTEX};
		default: return {OIIO::TypeFloat, ELEMENT_NONE};
	}
}

}  // namespace

Attribute* AttributeSet::add(AttributeStandard std, ustring name)
{
	if (name.empty()) name = ustring(Attribute::standard_name(std));

	// A standard without a layout in this set (or a set bound to no mesh)
	// gets an attribute of no element, which holds no values.
	StandardLayout layout = {OIIO::TypeFloat, ELEMENT_NONE};
	if (triangle_mesh)
		layout = triangle_layout(std);
	else if (curve_mesh)
		layout = curve_layout(std);

	Attribute* attr = add(name, layout.type, layout.element, true);
	attr->std = std;
	return attr;
}

Attribute* AttributeSet::find(AttributeStandard std) const
{
	return find_first([std](const Attribute& attr) { return attr.std == std; });
}

void AttributeSet::remove(AttributeStandard std)
{
	remove_first([std](const Attribute& attr) { return attr.std == std; });
}

Attribute* AttributeSet::find(AttributeRequest& req)
{
	if (req.std == STD_NONE) return find(req.name);
	return find(req.std);
}

void AttributeSet::reserve()
{
	for (Attribute& attr : attributes) size_buffer(attr, true);
}

void AttributeSet::clear()
{
	attributes.clear();
}

/* Attribute Request */

AttributeRequest::AttributeRequest(ustring name_)
    : name(name_),
      std(STD_NONE),
      triangle_type(OIIO::TypeFloat),
      curve_type(OIIO::TypeFloat),
      triangle_element(ELEMENT_NONE),
      curve_element(ELEMENT_NONE),
      triangle_offset(0),
      curve_offset(0)
{
}

AttributeRequest::AttributeRequest(AttributeStandard std_)
    : std(std_),
      triangle_type(OIIO::TypeFloat),
      curve_type(OIIO::TypeFloat),
      triangle_element(ELEMENT_NONE),
      curve_element(ELEMENT_NONE),
      triangle_offset(0),
      curve_offset(0)
{
}

/* Attribute Request Set */

void AttributeRequestSet::add(ustring name)
{
	for (const AttributeRequest& req : requests)
		if (req.name == name) return;
	requests.push_back(AttributeRequest(name));
}

void AttributeRequestSet::add(AttributeStandard std)
{
	for (const AttributeRequest& req : requests)
		if (req.std == std) return;
	requests.push_back(AttributeRequest(std));
}

void AttributeRequestSet::add(AttributeRequestSet& reqs)
{
	for (const AttributeRequest& req : reqs.requests) {
		if (req.std == STD_NONE)
			add(req.name);
		else
			add(req.std);
	}
}

bool AttributeRequestSet::find(ustring name)
{
	for (const AttributeRequest& req : requests)
		if (req.name == name) return true;
	return false;
}

bool AttributeRequestSet::find(AttributeStandard std)
{
	for (const AttributeRequest& req : requests)
		if (req.std == std) return true;
	return false;
}

bool AttributeRequestSet::modified(const AttributeRequestSet& other) const
{
	if (requests.size() != other.requests.size()) return true;

	for (const AttributeRequest& req : requests) {
		bool found = false;
		for (const AttributeRequest& oreq : other.requests) {
			if (req.name == oreq.name && req.std == oreq.std) {
				found = true;
				break;
			}
		}
		if (!found) return true;
	}
	return false;
}

}  // namespace zav
