#pragma once

// A subdivision control mesh: vertices and triangle or quad faces. Each face
// becomes one linear patch that the adaptive splitter dices into the
// splitter's mesh.

#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class DiagSplit;

struct SubdVert {
	int index;
	float3 position;
};

struct SubdFace {
	int index;
	int vertex_count; /* 3 or 4 */
	int vertex_indices[4];
};

class SubdMesh {
public:
	vector<SubdVert*> vertices;
	vector<SubdFace*> faces;

	SubdMesh();
	~SubdMesh();

	SubdMesh(const SubdMesh&) = delete;
	SubdMesh& operator=(const SubdMesh&) = delete;

	SubdVert* add_vert(const float3& position);
	SubdFace* add_face(int a, int b, int c);
	// a, b, c, d follow the face's outline in order.
	SubdFace* add_face(int a, int b, int c, int d);
	// count 3 or 4; any other count adds nothing and returns null.
	SubdFace* add_face(const int* indices, int count);

	bool finish() { return true; }

	// Dices every face into the splitter's mesh, in face order. A face that
	// names a vertex the mesh does not have is left out.
	void tessellate(DiagSplit* split);
};

}  // namespace zav
