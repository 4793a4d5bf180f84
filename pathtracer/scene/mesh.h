#pragma once

// Triangle and curve meshes. For now only what the shader ids read of a mesh.

namespace zav {

class Mesh {
public:
	enum DisplacementMethod {
		DISPLACE_BUMP = 0,
		DISPLACE_TRUE = 1,
		DISPLACE_BOTH = 2,

		DISPLACE_NUM_METHODS,
	};

	Mesh() : displacement_method(DISPLACE_BUMP) {}
	virtual ~Mesh() {}

	DisplacementMethod displacement_method;
};

}  // namespace zav
