#pragma once

// Subsurface scattering of the scanline engine: the diffusion profiles that
// turn a sample's distance into the light it contributes under the surface
// (the dipole model, from measured materials or from a reflectance and a
// mean free path, and a six-Gaussian skin fit), and the point cloud of
// pre-scatter irradiance that a subsurface prepass writes and the final
// render integrates hierarchically.

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "TR_Caches.h"
#include "TR_Records.h"

// ---- Diffusion profiles ----

class TR_BSSRDF {
 public:
  // The contribution weight per channel of a sample at squared distance d2
  // that stands for the given area.
  virtual TR_rgbColor Evaluate(float d2, float area) const = 0;
  virtual TR_rgbColor BRDF() const { return brdf; }
  virtual TR_rgbColor MeanFreePath() const { return meanFreePath; }
  virtual ~TR_BSSRDF() = default;

  TR_rgbColor brdf{0, 0, 0};
  TR_rgbColor meanFreePath{0, 0, 0};
};

class TR_BSSRDF_Dipole : public TR_BSSRDF {
 public:
  TR_rgbColor Evaluate(float d2, float area) const override;
  // A measured material (row clamped to 0 … 10) scaled by scale.
  void Set(int material, float eta, float scale);
  void SetInternal(TR_rgbColor const& sigmaA, TR_rgbColor const& sigmaSPrime, float eta);
  // A diffuse reflectance and a mean free path.
  void Set(TR_rgbColor Rd, TR_rgbColor meanFree, float eta);

  TR_rgbColor sigmaA{0, 0, 0};
  TR_rgbColor sigmaSPrime{0, 0, 0};
  float A = 0;
  TR_rgbColor sigmaTPrime{0, 0, 0};
  TR_rgbColor sigmaTr{0, 0, 0};
  TR_rgbColor alphaPrime{0, 0, 0};
  TR_rgbColor zr{0, 0, 0};
  TR_rgbColor zv{0, 0, 0};  // stored negative
};

class TR_BSSRDF_GaussianSkin : public TR_BSSRDF {
 public:
  TR_BSSRDF_GaussianSkin() { brdf = TR_rgbColor{1, 1, 1}; }
  TR_rgbColor Evaluate(float d2, float area) const override;

  static const TR_rgbColor mC[6];
  static const float mD[6];
};

// The boundary term (1 + Fdr) / (1 - Fdr) of a relative index of refraction.
float TR_BSSRDF_boundary(float eta);
// The reduced albedo whose total diffuse reflectance is target.
float TR_BSSRDF_solve(float target, float A);

// ---- Point cloud ----

struct TR_PointCloudPoint {
  TR_rgbColor irradiance;
  TR_point3 P;
  float area;
  int32_t group;
};

class TR_PointCloudNode {
 public:
  TR_PointCloudNode() = default;
  ~TR_PointCloudNode();
  TR_PointCloudNode(TR_PointCloudNode const&) = delete;
  TR_PointCloudNode& operator=(TR_PointCloudNode const&) = delete;

  void Add(TR_PointCloudPoint* point, TR_bounds3 const& bounds, unsigned depth);
  void Precalculate();
  void LookupNearest(TR_point3 const P, TR_bounds3 const& bounds, float* best,
                     TR_PointCloudPoint const** nearest) const;
  TR_rgbColor Lookup(TR_point3 const P, TR_bounds3 const& bounds, TR_BSSRDF const& model, float eps, float fade,
                     TR_rgbColor* W) const;

  void* slots[8] = {};
  TR_rgbColor irradiance{0, 0, 0};
  TR_point3 centre = {0, 0, 0};
  float area = 0;
  bool leaf = true;
};

struct TR_PointCloudGroup {
  TR_PointCloudNode* root = nullptr;
  TR_bounds3 bounds{};
};

class TR_PointCloud {
 public:
  TR_PointCloud() = default;
  virtual ~TR_PointCloud();
  TR_PointCloud(TR_PointCloud const&) = delete;
  TR_PointCloud& operator=(TR_PointCloud const&) = delete;

  void Load(char const* path);
  // Reads an open point-cloud file to its end; Load opens the file and
  // reads it through this.
  void Read(FILE* file);
  TR_rgbColor Lookup(TR_point3 const P, TR_rgbColor C, TR_BSSRDF const& model, float eps, bool applyBRDF,
                     int group) const;

  std::vector<TR_PointCloudPoint> points;
  std::map<int, TR_PointCloudGroup> groups;
  bool loaded = false;
  float meanArea = 0;
};

// The eight magic bytes that open a point-cloud file.
extern const char TR_POINTCLOUD_MAGIC[8];
