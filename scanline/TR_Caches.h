#pragma once

// The shading caches of one frame: the irradiance cache (indirect diffuse
// light with its rotational and translational gradients) and the
// ambient-occlusion cache. Both are octrees over the render world whose
// nodes hold samples with a validity radius. Every render thread looks
// samples up and adds new ones at once without locks: children and list
// tails are installed by compare-and-swap, radii and links are relaxed
// atomics. Everything comes from one private heap per cache kind, so a
// frame's cache of any size is released in one step; one cache of each
// kind exists at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "TR_Records.h"

struct TR_PlatformHeap;

// Minimum corner, then maximum corner.
struct TR_bounds3 {
  float min[3];
  float max[3];
};

// ---- Irradiance cache ----

struct TR_IrradianceSample {
  std::atomic<TR_IrradianceSample*> next;
  int32_t tag;
  std::atomic<float> radius;
  TR_point3 P;
  TR_point3 N;
  TR_rgbColor C;
  TR_point3 rotGradient[3];    // red, green, blue
  TR_point3 transGradient[3];  // red, green, blue; zero when none was given
  TR_point3 X;                 // occluder vector from P
};

// One sample as the cache file stores it (128 bytes).
struct TR_IrradianceSaveSample {
  int32_t tag;
  float radius;
  float P[3];
  float N[3];
  float C[3];
  float rotGradient[9];
  float transGradient[9];
  float X[3];
};
static_assert(sizeof(TR_IrradianceSaveSample) == 128, "irradiance cache record");

class TR_IrradianceCacheNode {
 public:
  TR_IrradianceCacheNode(float const centre[3], float halfSize);
  virtual ~TR_IrradianceCacheNode();
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

  void AddSample(TR_point3 const P, TR_point3 const N, TR_rgbColor C, float radius, int depth, TR_point3 const X,
                 TR_point3 const rot[3], TR_point3 const* trans, int32_t tag);
  void ClampWithNeighbors(TR_point3 const P, TR_point3 const N, float* radius, float q, int32_t tag) const;
  void ClampNeighbors(TR_point3 const P, TR_point3 const N, float radius, float q, int32_t tag) const;
  // Writes the records of this subtree; *count records wait in buffer.
  void Save(FILE* file, TR_IrradianceSaveSample* buffer, int* count, int depth) const;

  TR_point3 centre;
  float h;
  std::atomic<TR_IrradianceCacheNode*> children[8];
  std::atomic<TR_IrradianceSample*> samples;

  friend class TR_IrradianceCache;
};

class TR_IrradianceCache {
 public:
  static TR_IrradianceCache* TR_CreateIrradianceCache(TR_bounds3 const& bounds, float maxError);
  static void TR_DeleteIrradianceCache(TR_IrradianceCache* cache);
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
  virtual ~TR_IrradianceCache();

  void AddSample(TR_point3 const P, TR_point3 const N, TR_rgbColor C, float R, TR_point3 const X,
                 TR_point3 const rot[3], TR_point3 const* trans, int first, int second, int id, int clampNeighbours);
  bool Lookup(TR_World* world, TR_point3 const P, TR_point3 const N, TR_point3 const Nc, TR_rgbColor* out,
              int distanceOnly, int first, int second, int id, float unused) const;
  void Save(char const* path) const;
  void Load(char const* path);

  TR_IrradianceCacheNode* root = nullptr;
  float q = 0;
  float minSpacing = 0;
  float maxSpacing = 0;
  int32_t prepassMode = 0;
  std::atomic<int32_t> count{0};

 private:
  TR_IrradianceCache() = default;
};

void TR_IrradianceInitHeap();
void TR_IrradianceFreeHeap();
// The indirect-light prepass hook of the frame driver; it has nothing to do.
void TR_indirect_prepass(TR_World* world);

// ---- Ambient-occlusion cache ----

struct TR_OcclusionSample {
  std::atomic<TR_OcclusionSample*> next;
  std::atomic<float> radius;
  TR_point3 P;
  TR_point3 N;
  float occlusion;
  int32_t id;
};

// One sample as the cache file stores it (32 bytes; the id is not kept).
struct TR_OcclusionSaveSample {
  float radius;
  float P[3];
  float N[3];
  float occlusion;
};
static_assert(sizeof(TR_OcclusionSaveSample) == 32, "occlusion cache record");

class TR_OcclusionCacheNode {
 public:
  TR_OcclusionCacheNode(float const centre[3], float halfSize);
  virtual ~TR_OcclusionCacheNode();
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

  void AddSample(TR_point3 const P, TR_point3 const N, float occlusion, float radius, int depth, int32_t id);
  void ClampWithNeighbors(TR_point3 const P, TR_point3 const N, float* radius) const;
  void ClampNeighbors(TR_point3 const P, TR_point3 const N, float radius) const;
  void Save(FILE* file, int depth) const;

  TR_point3 centre;
  float h;
  std::atomic<TR_OcclusionCacheNode*> children[8];
  std::atomic<TR_OcclusionSample*> samples;
};

class TR_OcclusionCache {
 public:
  static TR_OcclusionCache* TR_CreateOcclusionCache(TR_bounds3 const& bounds, float maxError);
  static void TR_DeleteOcclusionCache(TR_OcclusionCache* cache);
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
  virtual ~TR_OcclusionCache();

  void AddSample(TR_point3 const P, TR_point3 const N, float occlusion, float R, int id);
  bool Lookup(TR_point3 const P, TR_point3 const N, float* out, int id) const;
  void Save(char const* path) const;
  void Load(char const* path);

  TR_OcclusionCacheNode* root = nullptr;
  float q = 0;
  float minSpacing = 0;
  float maxSpacing = 0;
  std::atomic<int32_t> count{0};

 private:
  TR_OcclusionCache() = default;
};

void TR_OcclusionInitHeap();
void TR_OcclusionFreeHeap();
