#pragma once

// The path-tracer benchmark's scene: a room closed on every side but for a
// wide skylight, with boxes and finely tessellated spheres on its floor
// (about 100,000 triangles), diffuse materials only, lit by a constant-colour
// sky. The same scene is written as a Wavefront OBJ + MTL pair (for the
// reference renderer) and built into a path-tracer scene (for ours), so both
// see the same triangles, colours, camera and sky.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport {

struct RoomVec {
  float x, y, z;
};

struct RoomMaterial {
  std::string name;
  RoomVec kd;
};

struct RoomTriangle {
  int a, b, c;  // vertex indices, counter-clockwise seen from the lit side
  int material;
};

struct RoomScene {
  std::vector<RoomVec> vertices;
  std::vector<RoomTriangle> triangles;
  std::vector<RoomMaterial> materials;
  RoomVec sky{1.2f, 1.15f, 1.05f};  // radiance of the constant-colour sky
  RoomVec eye{0.0f, 3.2f, 4.6f};
  RoomVec target{0.0f, 1.4f, -1.0f};
  RoomVec up{0.0f, 1.0f, 0.0f};
  float fovDegrees = 70.0f;  // vertical field of view
  int width = 512, height = 512;

  int Material(const char* name, float r, float g, float b) {
    materials.push_back({name, {r, g, b}});
    return static_cast<int>(materials.size()) - 1;
  }
  int Vertex(float x, float y, float z) {
    vertices.push_back({x, y, z});
    return static_cast<int>(vertices.size()) - 1;
  }
  // A parallelogram from o spanned by u and v, cut into nu x nv quads of two
  // triangles each; its lit side is the one u x v points to.
  void Patch(RoomVec o, RoomVec u, RoomVec v, int nu, int nv, int material) {
    const int base = static_cast<int>(vertices.size());
    for (int j = 0; j <= nv; ++j)
      for (int i = 0; i <= nu; ++i) {
        const float s = static_cast<float>(i) / nu, t = static_cast<float>(j) / nv;
        Vertex(o.x + s * u.x + t * v.x, o.y + s * u.y + t * v.y, o.z + s * u.z + t * v.z);
      }
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        const int p = base + j * (nu + 1) + i;
        triangles.push_back({p, p + 1, p + nu + 2, material});
        triangles.push_back({p, p + nu + 2, p + nu + 1, material});
      }
  }
  // An axis-aligned box on the floor, faces outward.
  void Box(float x0, float z0, float x1, float z1, float h, int material) {
    const float y0 = 0.0f, y1 = h;
    Patch({x0, y1, z1}, {x1 - x0, 0, 0}, {0, 0, z0 - z1}, 1, 1, material);  // top (+y)
    Patch({x0, y0, z1}, {x1 - x0, 0, 0}, {0, y1 - y0, 0}, 1, 1, material);  // front (+z)
    Patch({x1, y0, z0}, {x0 - x1, 0, 0}, {0, y1 - y0, 0}, 1, 1, material);  // back (-z)
    Patch({x0, y0, z0}, {0, 0, z1 - z0}, {0, y1 - y0, 0}, 1, 1, material);  // left (-x)
    Patch({x1, y0, z1}, {0, 0, z0 - z1}, {0, y1 - y0, 0}, 1, 1, material);  // right (+x)
  }
  // A latitude-longitude sphere of 2 x slices x (stacks - 1) triangles.
  void Sphere(RoomVec c, float r, int slices, int stacks, int material) {
    const float pi = 3.14159265358979f;
    const int top = Vertex(c.x, c.y + r, c.z);
    const int ring0 = static_cast<int>(vertices.size());
    for (int j = 1; j < stacks; ++j) {
      const float theta = pi * j / stacks;
      for (int i = 0; i < slices; ++i) {
        const float phi = 2.0f * pi * i / slices;
        Vertex(c.x + r * std::sin(theta) * std::cos(phi), c.y + r * std::cos(theta),
               c.z - r * std::sin(theta) * std::sin(phi));
      }
    }
    const int bottom = Vertex(c.x, c.y - r, c.z);
    auto at = [&](int ring, int i) { return ring0 + ring * slices + (i % slices); };
    for (int i = 0; i < slices; ++i) {
      triangles.push_back({top, at(0, i), at(0, i + 1), material});
      triangles.push_back({bottom, at(stacks - 2, i + 1), at(stacks - 2, i), material});
    }
    for (int j = 0; j + 1 < stacks - 1; ++j)
      for (int i = 0; i < slices; ++i) {
        triangles.push_back({at(j, i), at(j + 1, i), at(j + 1, i + 1), material});
        triangles.push_back({at(j, i), at(j + 1, i + 1), at(j, i + 1), material});
      }
  }
};

// The benchmark's room: 10 x 6 x 10 units, a 6 x 6 skylight in the ceiling.
inline RoomScene MakeBenchRoom() {
  RoomScene s;
  const int white = s.Material("white", 0.72f, 0.72f, 0.70f);
  const int floor = s.Material("floor", 0.60f, 0.52f, 0.42f);
  const int red = s.Material("red", 0.65f, 0.12f, 0.10f);
  const int green = s.Material("green", 0.14f, 0.50f, 0.18f);
  const int n = 20;
  s.Patch({-5, 0, 5}, {10, 0, 0}, {0, 0, -10}, n, n, floor);          // floor, up
  s.Patch({-5, 0, -5}, {10, 0, 0}, {0, 6, 0}, n, n, white);           // back wall, +z
  s.Patch({5, 0, 5}, {-10, 0, 0}, {0, 6, 0}, n, n, white);            // front wall, -z
  s.Patch({-5, 0, 5}, {0, 0, -10}, {0, 6, 0}, n, n, red);             // left wall, +x
  s.Patch({5, 0, -5}, {0, 0, 10}, {0, 6, 0}, n, n, green);            // right wall, -x
  // The ceiling faces down, around the skylight from -3 to 3.
  s.Patch({-5, 6, -5}, {10, 0, 0}, {0, 0, 2}, n, 4, white);
  s.Patch({-5, 6, 3}, {10, 0, 0}, {0, 0, 2}, n, 4, white);
  s.Patch({-5, 6, -3}, {2, 0, 0}, {0, 0, 6}, 4, 12, white);
  s.Patch({3, 6, -3}, {2, 0, 0}, {0, 0, 6}, 4, 12, white);

  const int boxColours[4] = {s.Material("box_blue", 0.20f, 0.30f, 0.65f), s.Material("box_yellow", 0.70f, 0.62f, 0.20f),
                             s.Material("box_grey", 0.45f, 0.45f, 0.45f), s.Material("box_teal", 0.15f, 0.55f, 0.55f)};
  s.Box(-4.2f, -4.2f, -2.4f, -2.2f, 2.6f, boxColours[0]);
  s.Box(1.8f, -4.0f, 3.8f, -2.6f, 1.4f, boxColours[1]);
  s.Box(-3.6f, 0.2f, -2.2f, 1.6f, 0.9f, boxColours[2]);
  s.Box(2.6f, 0.0f, 4.2f, 1.8f, 2.0f, boxColours[3]);
  s.Box(-0.8f, -4.6f, 0.8f, -3.6f, 0.6f, boxColours[2]);
  s.Box(-1.2f, 2.2f, -0.2f, 3.0f, 0.5f, boxColours[1]);

  const int sphereColours[4] = {s.Material("sphere_orange", 0.80f, 0.40f, 0.10f),
                                s.Material("sphere_white", 0.80f, 0.80f, 0.80f),
                                s.Material("sphere_purple", 0.45f, 0.20f, 0.60f),
                                s.Material("sphere_mint", 0.35f, 0.70f, 0.50f)};
  const struct {
    float x, z, r;
  } spheres[12] = {{-1.5f, -1.5f, 0.9f}, {0.6f, -1.8f, 0.7f}, {2.0f, -0.8f, 0.5f}, {-0.2f, 0.2f, 0.6f},
                   {1.2f, 1.2f, 0.45f},  {-1.9f, 1.9f, 0.4f}, {3.2f, 3.0f, 0.55f}, {-3.4f, 3.2f, 0.6f},
                   {-3.3f, -3.2f, 0.5f}, {3.0f, -3.3f, 0.5f}, {0.3f, 2.0f, 0.35f}, {-0.6f, -3.0f, 0.45f}};
  for (int i = 0; i < 12; ++i) {
    const float y = spheres[i].r;
    s.Sphere({spheres[i].x, y, spheres[i].z}, spheres[i].r, 64, 56, sphereColours[i % 4]);
  }
  // The boxes at (-3.6, 0.2) and (2.6, 0.0) carry a sphere each.
  s.Sphere({-2.9f, 0.9f + 0.5f, 0.9f}, 0.5f, 64, 56, sphereColours[1]);
  s.Sphere({3.4f, 2.0f + 0.6f, 0.9f}, 0.6f, 64, 56, sphereColours[0]);
  return s;
}

// The scene as OBJ (one group per material) and its MTL beside it; false
// when either file cannot be written.
inline bool WriteRoomObj(const RoomScene& s, const std::string& objPath, const std::string& mtlPath,
                         const std::string& mtlName) {
  FILE* mtl = std::fopen(mtlPath.c_str(), "w");
  if (!mtl) return false;
  for (const RoomMaterial& m : s.materials)
    std::fprintf(mtl, "newmtl %s\nKa 0 0 0\nKd %.6f %.6f %.6f\nKs 0 0 0\nNs 1\nd 1\nillum 1\n\n", m.name.c_str(),
                 m.kd.x, m.kd.y, m.kd.z);
  bool ok = std::fclose(mtl) == 0;
  FILE* obj = std::fopen(objPath.c_str(), "w");
  if (!obj) return false;
  std::fprintf(obj, "mtllib %s\n", mtlName.c_str());
  for (const RoomVec& v : s.vertices) std::fprintf(obj, "v %.6f %.6f %.6f\n", v.x, v.y, v.z);
  for (size_t m = 0; m < s.materials.size(); ++m) {
    std::fprintf(obj, "g %s\nusemtl %s\n", s.materials[m].name.c_str(), s.materials[m].name.c_str());
    for (const RoomTriangle& t : s.triangles)
      if (t.material == static_cast<int>(m)) std::fprintf(obj, "f %d %d %d\n", t.a + 1, t.b + 1, t.c + 1);
  }
  ok = std::fclose(obj) == 0 && ok;
  return ok;
}

}  // namespace benchsupport
