/*
 * Holds a control mesh of triangles and quads and feeds it face by face to the splitter as linear
 * patches. The mesh owns its vertices and faces, which refer to each other by index only; those
 * indices are checked when the mesh is tessellated, so faces may be added before their vertices.
 */
#include "scene/subd_mesh.h"

#include "scene/subd_patch.h"
#include "scene/subd_split.h"

namespace zav {

SubdMesh::SubdMesh() {}

SubdMesh::~SubdMesh()
{
	for (SubdVert* v : vertices) delete v;
	for (SubdFace* f : faces) delete f;
}

// The mesh keeps ownership of the returned vertex. The pointer stays valid as more are added,
// since the list holds pointers.
SubdVert* SubdMesh::add_vert(const float3& position)
{
	SubdVert* v = new SubdVert;
	v->index = (int)vertices.size();
	v->position = position;
	vertices.push_back(v);
	return v;
}

SubdFace* SubdMesh::add_face(int a, int b, int c)
{
	const int indices[3] = {a, b, c};
	return add_face(indices, 3);
}

SubdFace* SubdMesh::add_face(int a, int b, int c, int d)
{
	const int indices[4] = {a, b, c, d};
	return add_face(indices, 4);
}

SubdFace* SubdMesh::add_face(const int* indices, int count)
{
	if (count != 3 && count != 4) return nullptr;

	SubdFace* f = new SubdFace;
	f->index = (int)faces.size();
	f->vertex_count = count;
	// A triangle's fourth slot is set to -1, so it never names a vertex.
	for (int i = 0; i < 4; i++) f->vertex_indices[i] = (i < count) ? indices[i] : -1;
	faces.push_back(f);
	return f;
}

void SubdMesh::tessellate(DiagSplit* split)
{
	for (const SubdFace* face : faces) {
		bool valid = true;
		for (int i = 0; i < face->vertex_count; i++) {
			const int v = face->vertex_indices[i];
			if (v < 0 || (size_t)v >= vertices.size()) valid = false;
		}
		if (!valid) continue;

		auto position = [&](int i) { return vertices[(size_t)face->vertex_indices[i]]->position; };
		const float3 zero = make_float3(0.0f, 0.0f, 0.0f);

		if (face->vertex_count == 4) {
			/* the fourth vertex sits at (0, 1), the third at (1, 1) */
			LinearQuadPatch patch;
			// With the face's last two vertices left unswapped, the patch would cross over itself.
			patch.corners[0] = position(0);
			patch.corners[1] = position(1);
			patch.corners[2] = position(3);
			patch.corners[3] = position(2);
			// Zero normals have no direction, so the patch's eval takes the normal from its
			// tangents.
			for (float3& n : patch.corner_normals) n = zero;
			split->split_quad(&patch);
		}
		else {
			LinearTrianglePatch patch;
			for (int i = 0; i < 3; i++) {
				patch.corners[i] = position(i);
				patch.corner_normals[i] = zero;
			}
			split->split_triangle(&patch);
		}
	}
}

}  // namespace zav
