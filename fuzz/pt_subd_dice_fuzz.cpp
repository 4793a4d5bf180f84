// Subdivision control meshes and patches as the scene reader hands them to
// the dicer: the input's bytes give the dicing parameters, the control
// vertices (any 32-bit floats, not-a-number and infinities included), faces
// with any vertex indices, a bicubic patch and a triangle mesh with quad
// flags. Whatever is diced must name only existing vertices, and every
// vertex normal must be a finite unit vector.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/subd_mesh.h"
#include "scene/subd_patch.h"
#include "scene/subd_split.h"

using namespace zav;

namespace {

class Reader {
public:
	Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

	uint8_t byte()
	{
		if (pos_ >= size_) return 0;
		return data_[pos_++];
	}
	float real()
	{
		uint32_t bits = 0;
		for (int i = 0; i < 4; i++) bits |= (uint32_t)byte() << (8 * i);
		float f;
		memcpy(&f, &bits, sizeof(f));
		return f;
	}
	float3 point() { return make_float3(real(), real(), real()); }
	bool done() const { return pos_ >= size_; }

private:
	const uint8_t* data_;
	size_t size_;
	size_t pos_ = 0;
};

void check(const Mesh& mesh)
{
	for (const Mesh::Triangle& t : mesh.triangles)
		for (int k = 0; k < 3; k++)
			if (t.v[k] < 0 || (size_t)t.v[k] >= mesh.verts.size()) abort();
	Attribute* N = mesh.attributes.find(STD_N);
	if (!mesh.verts.empty() && N == nullptr) abort();
	if (N == nullptr) return;
	if (N->buffer.size() < mesh.verts.size() * sizeof(float3)) abort();
	for (size_t i = 0; i < mesh.verts.size(); i++) {
		const float3 n = N->data_float3()[i];
		if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) abort();
		if (std::fabs(len(n) - 1.0f) > 1e-3f) abort();
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Reader in(data, size);

	Mesh mesh;
	SubdParams params(&mesh, 0, in.byte() & 1, in.byte() & 1);
	params.dicing_rate = in.real();
	params.split_limit = (int8_t)in.byte();
	params.edge_samples = in.byte() % 6;
	/* The level limit bounds the work: kept small so a run stays quick. */
	params.level_limit = in.byte() % 6;

	Camera camera;
	if (in.byte() & 1) {
		camera.width = 32;
		camera.height = 24;
		camera.matrix = transform_translate(make_float3(0.0f, 0.0f, -5.0f));
		camera.update();
		params.camera = &camera;
		params.object_to_world = transform_scale(in.point());
	}

	DiagSplit split(params);

	/* control mesh */
	SubdMesh subd;
	const int num_verts = in.byte() % 12;
	for (int i = 0; i < num_verts; i++) subd.add_vert(in.point());
	const int num_faces = in.byte() % 8;
	for (int f = 0; f < num_faces; f++) {
		int indices[5];
		const int count = in.byte() % 6;
		for (int k = 0; k < 5; k++) indices[k] = (int)(int8_t)in.byte();
		subd.add_face(indices, count);
	}
	subd.tessellate(&split);
	check(mesh);

	/* a bicubic patch */
	if (in.byte() & 1) {
		BicubicPatch patch;
		for (float3& p : patch.control_points) p = in.point();
		split.split_quad(&patch);
		check(mesh);
	}

	/* a triangle mesh with quad flags, vertex indices kept in range (the
	 * mesh's own upload checks them) */
	Mesh source;
	const int source_verts = 1 + in.byte() % 8;
	for (int i = 0; i < source_verts; i++) source.verts.push_back(in.point());
	const int source_tris = in.byte() % 6;
	for (int t = 0; t < source_tris; t++) {
		const int a = in.byte() % source_verts, b = in.byte() % source_verts, c = in.byte() % source_verts;
		const uint8_t flags = in.byte();
		source.add_triangle(a, b, c, 0, flags & 1, flags & 2);
	}
	source.tessellate(&split);
	check(mesh);

	return 0;
}
