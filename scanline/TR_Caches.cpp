// Irradiance and ambient-occlusion caches. Nodes and samples are never
// removed during a frame and radii only shrink, so readers never wait: a
// lookup reads lists and radii as they stand, an insertion installs a child
// or appends to a list tail with one compare-and-swap and retries when
// another thread won.

#include "TR_Caches.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "TR_Platform.h"
#include "TR_World.h"

namespace {

TR_PlatformHeap* gIrradianceHeap = nullptr;
TR_PlatformHeap* gOcclusionHeap = nullptr;

constexpr int kMaxDepth = 15;
constexpr int kSaveBlock = 512;

inline float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// True when the box P ± radius reaches into octant slot i of a node centred
// at c: the lower half of an axis when c >= P - r, the upper when P + r > c.
inline bool reaches(float const* c, float const* P, float r, int i) {
  for (int a = 0; a < 3; ++a) {
    const bool upper = (i >> (2 - a)) & 1;
    if (upper ? !(P[a] + r > c[a]) : !(c[a] >= P[a] - r)) return false;
  }
  return true;
}

inline int octantOf(float const* c, float const* P) {
  return (P[0] > c[0] ? 4 : 0) + (P[1] > c[1] ? 2 : 0) + (P[2] > c[2] ? 1 : 0);
}

inline void childCentre(float const* c, float h, int i, float* out) {
  for (int a = 0; a < 3; ++a) out[a] = c[a] + (((i >> (2 - a)) & 1) ? h / 2 : -h / 2);
}

// The child in slot i, created when missing; null when it cannot be made.
template <class Node>
Node* childFor(std::atomic<Node*>* children, float const* centre, float h, int i) {
  Node* child = children[i].load(std::memory_order_acquire);
  if (child) return child;
  float c[3];
  childCentre(centre, h, i, c);
  Node* made = new Node(c, h / 2);
  if (!made) return nullptr;
  Node* expected = nullptr;
  if (children[i].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;
  return expected;
}

// Appends at the tail: walk to the last record and swap its null link; when
// another thread appended first, walk again from the head.
template <class Sample>
void append(std::atomic<Sample*>& head, Sample* sample) {
  for (;;) {
    std::atomic<Sample*>* link = &head;
    Sample* at = link->load(std::memory_order_acquire);
    while (at) {
      link = &at->next;
      at = link->load(std::memory_order_acquire);
    }
    Sample* expected = nullptr;
    if (link->compare_exchange_strong(expected, sample, std::memory_order_acq_rel)) return;
  }
}

template <class Sample>
Sample* newSample(TR_PlatformHeap* heap) {
  void* block = TR_HeapAlloc(heap, sizeof(Sample));
  if (!block) return nullptr;
  memset(block, 0, sizeof(Sample));
  return new (block) Sample();
}

float largestEdge(TR_bounds3 const& b) {
  float f = 0;
  for (int a = 0; a < 3; ++a) f = std::fmax(f, b.max[a] - b.min[a]);
  return f;
}

// A cache file's error factor must give a meaningful scale: a value of 0,
// below 0 or not finite would scale every radius to nothing or to infinity.
bool usableHeader(float qf, char const* path) {
  if (std::isfinite(qf) && qf > 0) return true;
  char message[1200];
  snprintf(message, sizeof(message), "The cache file \"%s\" has no valid error factor; it was not loaded.", path);
  TR_RiErrorPrint(TR_platform_getWorldPtr(), 1, 1, message);
  return false;
}

// How far a lookup lies from a sample, in units of the sample's reach. A
// sample counts fully at its own position, also one whose radius is 0 (a
// cache made over bounds of no size has no spacing to raise it by): there
// the plain quotient is 0 / 0, no number, and it weighed NaN into the answer.
inline float relativeDistance(float dist, float reach) { return dist == 0 ? 0.0f : dist / reach; }

void copy3(float* to, float const* from) { memcpy(to, from, 3 * sizeof(float)); }

// A record of a cache file whose numbers are not all finite was damaged on
// its way: the caches never write one. The load leaves such records out and
// names how many there were, once per file; lookups pass over a sample with
// such numbers all the same, whatever put it there.
template <class Record>
bool damagedRecord(Record const& r, size_t firstFloat) {
  static_assert(sizeof(Record) % sizeof(float) == 0, "a record of 32-bit fields");
  float values[sizeof(Record) / sizeof(float)];
  memcpy(values, &r, sizeof(r));
  for (size_t i = firstFloat; i < sizeof(values) / sizeof(float); ++i)
    if (!std::isfinite(values[i])) return true;
  return false;
}

void warnDamaged(int damaged, char const* path) {
  if (!damaged) return;
  char message[1200];
  snprintf(message, sizeof(message), "The cache file \"%s\" has %d damaged records; they are not used.", path,
           damaged);
  TR_RiErrorPrint(TR_platform_getWorldPtr(), 1, 1, message);
}

// Private-heap allocation of cache objects; a release after the heap was
// destroyed does nothing (the block went with the heap).
void* heapNew(TR_PlatformHeap* heap, size_t size) { return TR_HeapAlloc(heap, size); }
void heapDelete(TR_PlatformHeap* heap, void* block) {
  if (heap) TR_HeapFree(heap, block);
}

// A node's set-up, and the release of what a node holds: its children and
// its samples. Release runs only for a node that lost an insertion race (it
// never got children or samples); the octree itself goes with the heap.
template <class Node>
void initNode(Node& node, float const* c) {
  copy3(node.centre, c);
  for (auto& child : node.children) child.store(nullptr, std::memory_order_relaxed);
}
template <class Node>
void releaseNode(Node& node, TR_PlatformHeap* heap) {
  for (auto& child : node.children) delete child.load(std::memory_order_relaxed);
  auto* s = node.samples.load(std::memory_order_relaxed);
  while (s) {
    auto* next = s->next.load(std::memory_order_relaxed);
    heapDelete(heap, s);
    s = next;
  }
}

// A new cache's root over the bounds (a cube twice as wide as their largest
// edge f, about their centre), its error factor and spacing limits.
template <class Node, class Cache>
void setUpCache(Cache* cache, TR_bounds3 const& bounds, float maxError) {
  const float f = largestEdge(bounds);
  float c[3];
  for (int a = 0; a < 3; ++a) c[a] = (bounds.min[a] + bounds.max[a]) / 2;
  cache->root = new Node(c, f);
  cache->q = maxError;
  cache->minSpacing = f / 131072.0f;
  cache->maxSpacing = f * 0.125f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Irradiance cache
// ---------------------------------------------------------------------------

void TR_IrradianceInitHeap() {
  if (!gIrradianceHeap) gIrradianceHeap = TR_PlatformHeapCreate();
}

void TR_IrradianceFreeHeap() {
  TR_PlatformHeapDestroy(gIrradianceHeap);
  gIrradianceHeap = nullptr;
}

void TR_indirect_prepass(TR_World*) {}

void* TR_IrradianceCacheNode::operator new(size_t size) noexcept { return heapNew(gIrradianceHeap, size); }
void TR_IrradianceCacheNode::operator delete(void* block) { heapDelete(gIrradianceHeap, block); }
void* TR_IrradianceCache::operator new(size_t size) noexcept { return heapNew(gIrradianceHeap, size); }
void TR_IrradianceCache::operator delete(void* block) { heapDelete(gIrradianceHeap, block); }

TR_IrradianceCacheNode::TR_IrradianceCacheNode(float const c[3], float halfSize) : h(halfSize), samples(nullptr) {
  initNode(*this, c);
}

TR_IrradianceCacheNode::~TR_IrradianceCacheNode() { releaseNode(*this, gIrradianceHeap); }

void TR_IrradianceCacheNode::AddSample(TR_point3 const P, TR_point3 const N, TR_rgbColor C, float radius, int depth,
                                       TR_point3 const X, TR_point3 const rot[3], TR_point3 const* trans,
                                       int32_t tag) {
  if (radius > h / 4 || depth >= kMaxDepth) {
    TR_IrradianceSample* s = newSample<TR_IrradianceSample>(gIrradianceHeap);
    if (!s) return;
    s->tag = tag;
    s->radius.store(std::fmax(radius, h / 4), std::memory_order_relaxed);
    copy3(s->P, P);
    copy3(s->N, N);
    s->C = C;
    for (int k = 0; k < 3; ++k) {
      copy3(s->rotGradient[k], rot[k]);
      if (trans) copy3(s->transGradient[k], trans[k]);
    }
    copy3(s->X, X);
    append(samples, s);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (!reaches(centre, P, radius, i)) continue;
    TR_IrradianceCacheNode* child = childFor(children, centre, h, i);
    if (!child) return;
    child->AddSample(P, N, C, radius, depth + 1, X, rot, trans, tag);
  }
}

namespace {
// A stored sample lies in the new point's plane when the offset has little
// component along the sample's normal.
inline bool offPlane(float const* d, float const* N) {
  const float dn = dot3(d, N);
  return dn * dn / (dot3(d, d) + 0.00001f) > 0.1f;
}
}  // namespace

void TR_IrradianceCacheNode::ClampWithNeighbors(TR_point3 const P, TR_point3 const N, float* radius, float q,
                                                int32_t tag) const {
  for (TR_IrradianceSample* s = samples.load(std::memory_order_acquire); s;
       s = s->next.load(std::memory_order_acquire)) {
    const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
    if (offPlane(d, s->N)) continue;
    *radius = std::fmin(*radius, std::sqrt(dot3(d, d)) * q + s->radius.load(std::memory_order_relaxed));
  }
  for (int i = 0; i < 8; ++i) {
    TR_IrradianceCacheNode* child = children[i].load(std::memory_order_acquire);
    if (child && reaches(centre, P, *radius, i)) child->ClampWithNeighbors(P, N, radius, q, tag);
  }
}

void TR_IrradianceCacheNode::ClampNeighbors(TR_point3 const P, TR_point3 const N, float radius, float q,
                                            int32_t tag) const {
  for (TR_IrradianceSample* s = samples.load(std::memory_order_acquire); s;
       s = s->next.load(std::memory_order_acquire)) {
    const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
    if (offPlane(d, s->N)) continue;
    const float r = std::fmin(s->radius.load(std::memory_order_relaxed), std::sqrt(dot3(d, d)) * q + radius);
    s->radius.store(r, std::memory_order_relaxed);
  }
  for (int i = 0; i < 8; ++i) {
    TR_IrradianceCacheNode* child = children[i].load(std::memory_order_acquire);
    if (child && reaches(centre, P, radius, i)) child->ClampNeighbors(P, N, radius, q, tag);
  }
}

void TR_IrradianceCacheNode::Save(FILE* file, TR_IrradianceSaveSample* buffer, int* count, int depth) const {
  for (TR_IrradianceSample* s = samples.load(std::memory_order_acquire); s;
       s = s->next.load(std::memory_order_acquire)) {
    if (s->tag & 0xff) continue;
    TR_IrradianceSaveSample& r = buffer[(*count)++];
    r.tag = s->tag;
    r.radius = s->radius.load(std::memory_order_relaxed);
    copy3(r.P, s->P);
    copy3(r.N, s->N);
    r.C[0] = s->C.r;
    r.C[1] = s->C.g;
    r.C[2] = s->C.b;
    for (int k = 0; k < 3; ++k) {
      copy3(r.rotGradient + 3 * k, s->rotGradient[k]);
      copy3(r.transGradient + 3 * k, s->transGradient[k]);
    }
    copy3(r.X, s->X);
    if (*count == kSaveBlock) {
      fwrite(buffer, sizeof(TR_IrradianceSaveSample), size_t(kSaveBlock), file);
      *count = 0;
    }
  }
  for (int i = 0; i < 8; ++i)
    if (TR_IrradianceCacheNode* child = children[i].load(std::memory_order_acquire))
      child->Save(file, buffer, count, depth + 1);
}

TR_IrradianceCache* TR_IrradianceCache::TR_CreateIrradianceCache(TR_bounds3 const& bounds, float maxError) {
  TR_IrradianceInitHeap();
  TR_IrradianceCache* cache = new TR_IrradianceCache();
  if (cache) setUpCache<TR_IrradianceCacheNode>(cache, bounds, maxError);
  return cache;
}

void TR_IrradianceCache::TR_DeleteIrradianceCache(TR_IrradianceCache* cache) {
  delete cache;
  TR_IrradianceFreeHeap();
}

TR_IrradianceCache::~TR_IrradianceCache() = default;

namespace {
inline int32_t tagOf(int id, int first, int second) {
  return int32_t(uint32_t(id) + (first ? (1u << 27) : 0u) + (second ? (1u << 26) : 0u));
}
}  // namespace

void TR_IrradianceCache::AddSample(TR_point3 const P, TR_point3 const N, TR_rgbColor C, float R, TR_point3 const X,
                                   TR_point3 const rot[3], TR_point3 const* trans, int first, int second, int id,
                                   int clampNeighbours) {
  const float r = std::fmin(R, maxSpacing);
  float radius = (id != 0 && q <= 0.2f) ? 0.2f * r : q * r;
  radius = std::fmax(radius, minSpacing);
  const int32_t tag = tagOf(id, first, second);
  if (root) {
    root->ClampWithNeighbors(P, N, &radius, q, tag);
    if (clampNeighbours) root->ClampNeighbors(P, N, radius, q, tag);
    root->AddSample(P, N, C, radius, 0, X, rot, trans, tag);
  }
  count.fetch_add(1, std::memory_order_seq_cst);
}

bool TR_IrradianceCache::Lookup(TR_World*, TR_point3 const P, TR_point3 const N, TR_point3 const Nc, TR_rgbColor* out,
                                int distanceOnly, int first, int second, int id, float) const {
  if (out) *out = TR_rgbColor{0, 0, 0};
  if (!root) return false;
  const int32_t tag = tagOf(id, first, second);
  double sum[3] = {0, 0, 0};
  double weights = 0;
  int used = 0;
  for (TR_IrradianceCacheNode const* node = root; node;) {
    for (TR_IrradianceSample* s = node->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
      if (s->tag != tag) continue;
      const float ncn = dot3(Nc, s->N);
      // Written so that a normal that is no number (a damaged cache file)
      // fails the test too, instead of weighing NaN into the result.
      if (!distanceOnly && !(ncn >= 0.1f)) continue;
      const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
      const float d2 = dot3(d, d);
      const float radius = s->radius.load(std::memory_order_relaxed);
      // A radius that is not finite would cover the world, and a position
      // that is no number would weigh NaN in: such a sample is passed over.
      if (!std::isfinite(radius) || !(d2 <= radius * radius)) continue;
      const float dist = std::sqrt(d2);
      float w;
      float value[3];
      if (distanceOnly) {
        const float e = relativeDistance(dist, radius);
        if (e >= 1) continue;
        w = (1 - e) * (1 - e);
        value[0] = s->C.r;
        value[1] = s->C.g;
        value[2] = s->C.b;
        if (!std::isfinite(value[0] + value[1] + value[2])) continue;
      } else {
        const float dn = dot3(d, s->N);
        const float p = 10 * dn * dn / (d2 + 0.00001f);
        if (p > 1) continue;
        const float eps = std::fmax(relativeDistance(dist, radius), 8 * (1 - q) * (1 - ncn));
        if (eps >= 1) continue;
        if (dist != 0 && prepassMode == 0) {
          const float x2 = dot3(s->X, s->X);
          if (x2 != 0) {
            const float xl = std::sqrt(x2);
            const float facing = dot3(s->X, d) / (xl * dist);
            if (facing > 0.7f && d2 > x2) continue;
          }
        }
        w = (1 - p) * (1 - eps) * (1 - eps);
        const float c[3] = {s->N[1] * N[2] - s->N[2] * N[1], s->N[2] * N[0] - s->N[0] * N[2],
                            s->N[0] * N[1] - s->N[1] * N[0]};
        const float base[3] = {s->C.r, s->C.g, s->C.b};
        for (int k = 0; k < 3; ++k) value[k] = base[k] + dot3(s->rotGradient[k], c) + dot3(s->transGradient[k], d);
        // A colour or gradient that is not finite would give NaN, or black
        // once raised to 0: the sample is passed over.
        if (!std::isfinite(value[0] + value[1] + value[2])) continue;
        for (float& v : value) v = std::fmax(v, 0.0f);
      }
      for (int k = 0; k < 3; ++k) sum[k] += double(w) * value[k];
      weights += w;
      ++used;
    }
    node = node->children[octantOf(node->centre, P)].load(std::memory_order_acquire);
  }
  if (!used) return false;
  if (out && weights != 0)
    *out = TR_rgbColor{float(sum[0] / weights), float(sum[1] / weights), float(sum[2] / weights)};
  return true;
}

void TR_IrradianceCache::Save(char const* path) const {
  FILE* file = TR_platform_fopen(path, "wb");
  if (!file) return;
  fwrite(&q, sizeof(float), 1, file);
  if (root) {
    TR_IrradianceSaveSample* buffer = new (std::nothrow) TR_IrradianceSaveSample[kSaveBlock];
    if (buffer) {
      int n = 0;
      root->Save(file, buffer, &n, 0);
      if (n) fwrite(buffer, sizeof(TR_IrradianceSaveSample), size_t(n), file);
      delete[] buffer;
    }
  }
  fflush(file);
  fclose(file);
}

void TR_IrradianceCache::Load(char const* path) {
  FILE* file = TR_platform_fopen(path, "rb");
  if (!file) return;
  float qf = 0;
  if (fread(&qf, sizeof(float), 1, file) != 1 || !usableHeader(qf, path)) {
    fclose(file);
    return;
  }
  const float s = std::fmin(1 / qf, 1.6f * q / qf);
  TR_IrradianceSaveSample r;
  int damaged = 0;
  while (fread(&r, sizeof(r), 1, file) == 1) {
    // A damaged record still counts as read, as every record of the file does.
    if (damagedRecord(r, 1)) {
      ++damaged;
      count.fetch_add(1, std::memory_order_seq_cst);
      continue;
    }
    TR_point3 rot[3], trans[3];
    for (int k = 0; k < 3; ++k) {
      copy3(rot[k], r.rotGradient + 3 * k);
      for (int a = 0; a < 3; ++a) trans[k][a] = r.transGradient[3 * k + a] / s;
    }
    if (root)
      root->AddSample(r.P, r.N, TR_rgbColor{r.C[0], r.C[1], r.C[2]}, r.radius * s, 0, r.X, rot, trans, r.tag);
    count.fetch_add(1, std::memory_order_seq_cst);
  }
  fclose(file);
  warnDamaged(damaged, path);
}

// ---------------------------------------------------------------------------
// Ambient-occlusion cache
// ---------------------------------------------------------------------------

void TR_OcclusionInitHeap() {
  if (!gOcclusionHeap) gOcclusionHeap = TR_PlatformHeapCreate();
}

void TR_OcclusionFreeHeap() {
  TR_PlatformHeapDestroy(gOcclusionHeap);
  gOcclusionHeap = nullptr;
}

void* TR_OcclusionCacheNode::operator new(size_t size) noexcept { return heapNew(gOcclusionHeap, size); }
void TR_OcclusionCacheNode::operator delete(void* block) { heapDelete(gOcclusionHeap, block); }
void* TR_OcclusionCache::operator new(size_t size) noexcept { return heapNew(gOcclusionHeap, size); }
void TR_OcclusionCache::operator delete(void* block) { heapDelete(gOcclusionHeap, block); }

TR_OcclusionCacheNode::TR_OcclusionCacheNode(float const c[3], float halfSize) : h(halfSize), samples(nullptr) {
  initNode(*this, c);
}

TR_OcclusionCacheNode::~TR_OcclusionCacheNode() { releaseNode(*this, gOcclusionHeap); }

void TR_OcclusionCacheNode::AddSample(TR_point3 const P, TR_point3 const N, float occlusion, float radius, int depth,
                                      int32_t id) {
  if (radius > h / 4 || depth >= kMaxDepth) {
    TR_OcclusionSample* s = newSample<TR_OcclusionSample>(gOcclusionHeap);
    if (!s) return;
    s->radius.store(radius, std::memory_order_relaxed);
    copy3(s->P, P);
    copy3(s->N, N);
    s->occlusion = occlusion;
    s->id = id;
    append(samples, s);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (!reaches(centre, P, radius, i)) continue;
    TR_OcclusionCacheNode* child = childFor(children, centre, h, i);
    if (!child) return;
    child->AddSample(P, N, occlusion, radius, depth + 1, id);
  }
}

void TR_OcclusionCacheNode::ClampWithNeighbors(TR_point3 const P, TR_point3 const N, float* radius) const {
  for (TR_OcclusionCacheNode const* node = this; node;) {
    for (TR_OcclusionSample* s = node->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
      if (dot3(N, s->N) < 0.1f) continue;
      const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
      *radius = std::fmin(*radius, std::sqrt(dot3(d, d)) + s->radius.load(std::memory_order_relaxed));
    }
    node = node->children[octantOf(node->centre, P)].load(std::memory_order_acquire);
  }
}

void TR_OcclusionCacheNode::ClampNeighbors(TR_point3 const P, TR_point3 const N, float radius) const {
  for (TR_OcclusionCacheNode const* node = this; node;) {
    for (TR_OcclusionSample* s = node->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
      if (dot3(N, s->N) < 0.1f) continue;
      const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
      const float r = std::fmin(s->radius.load(std::memory_order_relaxed), std::sqrt(dot3(d, d)) + radius);
      s->radius.store(r, std::memory_order_relaxed);
    }
    node = node->children[octantOf(node->centre, P)].load(std::memory_order_acquire);
  }
}

void TR_OcclusionCacheNode::Save(FILE* file, int depth) const {
  for (TR_OcclusionSample* s = samples.load(std::memory_order_acquire); s;
       s = s->next.load(std::memory_order_acquire)) {
    const float radius = s->radius.load(std::memory_order_relaxed);
    if (!(radius > h / 4 || depth >= kMaxDepth)) continue;
    TR_OcclusionSaveSample r;
    r.radius = radius;
    copy3(r.P, s->P);
    copy3(r.N, s->N);
    r.occlusion = s->occlusion;
    fwrite(&r, sizeof(r), 1, file);
  }
  for (int i = 0; i < 8; ++i)
    if (TR_OcclusionCacheNode* child = children[i].load(std::memory_order_acquire)) child->Save(file, depth + 1);
}

TR_OcclusionCache* TR_OcclusionCache::TR_CreateOcclusionCache(TR_bounds3 const& bounds, float maxError) {
  TR_OcclusionInitHeap();
  TR_OcclusionCache* cache = new TR_OcclusionCache();
  if (cache) setUpCache<TR_OcclusionCacheNode>(cache, bounds, maxError);
  return cache;
}

void TR_OcclusionCache::TR_DeleteOcclusionCache(TR_OcclusionCache* cache) {
  delete cache;
  TR_OcclusionFreeHeap();
}

TR_OcclusionCache::~TR_OcclusionCache() = default;

void TR_OcclusionCache::AddSample(TR_point3 const P, TR_point3 const N, float occlusion, float R, int id) {
  float radius = R * q;
  if (radius < minSpacing)
    radius = minSpacing;
  else if (radius > maxSpacing)
    radius = maxSpacing;
  if (root) {
    root->ClampWithNeighbors(P, N, &radius);
    radius = std::fmax(radius, minSpacing);
    root->ClampNeighbors(P, N, radius);
    root->AddSample(P, N, occlusion, radius, 0, id);
  }
  count.fetch_add(1, std::memory_order_seq_cst);
}

bool TR_OcclusionCache::Lookup(TR_point3 const P, TR_point3 const N, float* out, int id) const {
  if (!root) return false;
  if (out) *out = 0;
  double total = 0, weights = 0;
  int used = 0;
  for (TR_OcclusionCacheNode const* node = root; node;) {
    for (TR_OcclusionSample* s = node->samples.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
      if (s->id != id) continue;
      // The tests are written so that a normal, position or radius that is
      // no number, or an occlusion or radius that is not finite, fails them
      // instead of weighing NaN in or covering the world.
      if (!std::isfinite(s->occlusion)) continue;
      const float f = dot3(N, s->N);
      if (!(f >= 0.1f)) continue;
      const float d[3] = {P[0] - s->P[0], P[1] - s->P[1], P[2] - s->P[2]};
      const float sumN[3] = {s->N[0] + N[0], s->N[1] + N[1], s->N[2] + N[2]};
      if (dot3(sumN, d) < -0.1f) continue;
      const float d2 = dot3(d, d);
      const float radius = s->radius.load(std::memory_order_relaxed);
      if (!std::isfinite(radius) || !(d2 <= radius * radius)) continue;
      const float e = relativeDistance(std::sqrt(d2), f * radius);
      if (e >= 1) continue;
      const float w = (1 - e) * (1 - e);
      total += double(w) * s->occlusion;
      weights += w;
      ++used;
    }
    node = node->children[octantOf(node->centre, P)].load(std::memory_order_acquire);
  }
  if (!used || weights <= 1) {
    if (out) *out = float(total);
    return false;
  }
  if (out) *out = float(total / weights);
  return true;
}

void TR_OcclusionCache::Save(char const* path) const {
  FILE* file = TR_platform_fopen(path, "wb");
  if (!file) return;
  fwrite(&q, sizeof(float), 1, file);
  if (root) root->Save(file, 0);
  fflush(file);
  fclose(file);
}

void TR_OcclusionCache::Load(char const* path) {
  FILE* file = TR_platform_fopen(path, "rb");
  if (!file) return;
  float qf = 0;
  if (fread(&qf, sizeof(float), 1, file) != 1 || !usableHeader(qf, path)) {
    fclose(file);
    return;
  }
  const float s = q / qf;
  TR_OcclusionSaveSample r;
  int damaged = 0;
  while (fread(&r, sizeof(r), 1, file) == 1) {
    if (damagedRecord(r, 0)) {
      ++damaged;
      continue;
    }
    if (root) root->AddSample(r.P, r.N, r.occlusion, r.radius * s, 0, 0);
  }
  fclose(file);
  warnDamaged(damaged, path);
}
