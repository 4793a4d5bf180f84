// The A-buffer: fragment lists per sample cell, front-to-back compositing,
// the bucket resolve with tone mapping, filtering and pixel encoding.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Outlines.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_World.h"

// One slab of the fragment store. Slots are handed out in order and never move, so the cell lists
// can link straight into them; they are not freed one by one, but with the chain of blocks.
struct aB_block {
  enum { kSlots = 65536 };
  aB_pixel slots[kSlots];
  aB_block* next;
};

namespace {
// Where the blocks that a growing fragment list needs come from; tests put
// a failing allocator here to reach the out-of-memory path.
std::atomic<aB_blockAllocator> gGrowthAllocator{nullptr};
// And those that a new A-buffer starts with.
std::atomic<aB_blockAllocator> gFirstAllocator{nullptr};

// Takes the block from the chosen allocator, or from malloc when none is set. The slots are left
// unfilled. Blocks are later given to free(), so an allocator set here must return memory that
// free() accepts.
aB_block* newBlock(bool growing = false) {
  const aB_blockAllocator grow = (growing ? gGrowthAllocator : gFirstAllocator).load(std::memory_order_acquire);
  aB_block* block = static_cast<aB_block*>(grow ? grow(sizeof(aB_block)) : malloc(sizeof(aB_block)));
  if (block) block->next = nullptr;
  return block;
}

// Fragments of a culled or released object stay in their lists; this test is what makes them count
// as black and fully transparent. The flags are read atomically because they may change while
// fragments are resolved.
bool objectLive(TR_Object const* object) {
  return object && !(__atomic_load_n(&object->flags, __ATOMIC_ACQUIRE) & (TR_OBJ_CULLED | TR_OBJ_RELEASED)) &&
         object->grids;
}

// Cuts a rate to whole samples and never gives less than 1, since callers divide by it: 2.7 gives
// 2, and 0.5 gives 1.
int sampleRate(float rate) { return rate >= 1.0f ? int(rate) : 1; }

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// a and b are the ends of the first row, c and d those of the second; u runs along the rows and v
// between them. Corners 0, 1, 2, 3 at u = v = 0.5 give 0.5 and 2.5, then 1.5.
void bilerp(float const* a, float const* b, float const* c, float const* d, float u, float v, float out[3]) {
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + (b[k] - a[k]) * u;
    const float bottom = c[k] + (d[k] - c[k]) * u;
    out[k] = top + (bottom - top) * v;
  }
}

// The extra outputs 0 to 2 are read from these vertex fields. Any other number gives null, which
// callers have to test before they read.
float const* channelOf(TR_CV const& cv, int channel) {
  switch (channel) {
    case -1: return cv.Ci;
    case 0: return cv.PRef;
    case 1: return cv.Pdelta;
    case 2: return cv.NgOrig;
    default: return nullptr;
  }
}
}  // namespace

// Shades vertex index of the object unless it is shaded; a vertex another
// thread is shading is waited for. Shading that throws (a thread out of
// memory) gives the vertex back unshaded, so that a thread waiting for it
// takes it over instead of waiting for a thread that has ended.
void TR_render_shadeOnce(TR_World* world, TR_Object* object, int index) {
  // The flag is 0 for unshaded, 2 while a thread is shading and 1 when done. The acquire load that
  // sees 1 also makes the shaded values visible to this thread.
  uint8_t* flag = &object->grids[0].cvs[index].shaded;
  for (int round = 0;;) {
    const uint8_t seen = __atomic_load_n(flag, __ATOMIC_ACQUIRE);
    if (seen == 1) return;
    uint8_t expected = 0;
    // Only the thread that turns 0 into 2 shades the vertex; one that loses the race goes on to
    // wait. Nothing here stores the final 1, so the waiting threads depend on TR_render_shade to
    // set it.
    if (seen == 0 && __atomic_compare_exchange_n(flag, &expected, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      try {
        TR_render_shade(world, object, index);
      } catch (...) {
        __atomic_store_n(flag, uint8_t(0), __ATOMIC_RELEASE);
        throw;
      }
      return;
    }
    TR_platform_waitRound(round);
  }
}

// ---- Storage ----

int aB_initABuffer(aBuffer* buffer, int left, int top, int right, int bottom, int depth, TR_World* world) {
  // Returns 0, or 2 for a null buffer, an empty rectangle or a failed allocation. Earlier storage
  // is freed first, so the record must be zeroed or hold a previous set-up: stray pointers in it
  // would be freed.
  if (!buffer) return 2;
  aB_disposeABuffer(buffer);
  buffer->left = left;
  buffer->top = top;
  buffer->right = right;
  buffer->bottom = bottom;
  buffer->depth = depth;
  buffer->world = world;
  const long width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0) return 2;
  buffer->width = int(width);
  buffer->height = int(height);
  // calloc makes each cell start as an empty list. A resolved cell is four floats: the mean
  // opacity, then the three colour channels.
  buffer->cells = static_cast<aB_pixel**>(calloc(size_t(width * height), sizeof(aB_pixel*)));
  buffer->resolved = static_cast<float*>(calloc(size_t(width * height) * 4, sizeof(float)));
  buffer->firstBlock = newBlock();
  buffer->currentBlock = buffer->firstBlock;
  buffer->blockFill = 0;
  // The three allocations are tested together; dispose copes with the ones that are null, so a
  // failed set-up leaves an empty buffer.
  if (!buffer->cells || !buffer->resolved || !buffer->firstBlock) {
    aB_disposeABuffer(buffer);
    return 2;
  }
  return 0;
}

// Clears the pointers and sizes after freeing, so a second call does nothing harmful and later
// additions are turned away.
void aB_disposeABuffer(aBuffer* buffer) {
  if (!buffer) return;
  for (aB_block* block = buffer->firstBlock; block;) {
    aB_block* next = block->next;
    free(block);
    block = next;
  }
  free(buffer->cells);
  free(buffer->resolved);
  buffer->cells = nullptr;
  buffer->resolved = nullptr;
  buffer->firstBlock = buffer->currentBlock = nullptr;
  buffer->blockFill = 0;
  buffer->width = buffer->height = 0;
}

// Empties the lists for reuse but keeps both arrays and the first block, which spares a new
// allocation. The cell heads are zeroed because they point into slots that are freed or handed out
// again. The resolved values are not cleared.
void aB_disposeABufferPixels(aBuffer* buffer) {
  if (!buffer) return;
  if (buffer->cells) memset(buffer->cells, 0, size_t(buffer->width) * size_t(buffer->height) * sizeof(aB_pixel*));
  if (buffer->firstBlock) {
    for (aB_block* block = buffer->firstBlock->next; block;) {
      aB_block* next = block->next;
      free(block);
      block = next;
    }
    buffer->firstBlock->next = nullptr;
  }
  buffer->currentBlock = buffer->firstBlock;
  buffer->blockFill = 0;
}

// The release store pairs with the acquire load in newBlock. Passing null goes back to malloc.
void aB_setGrowthAllocator(aB_blockAllocator allocator) {
  gGrowthAllocator.store(allocator, std::memory_order_release);
}

void aB_setFirstBlockAllocator(aB_blockAllocator allocator) {
  gFirstAllocator.store(allocator, std::memory_order_release);
}

// Returns 2 only when a new block cannot be had; a fragment that is ignored for a bad index or an
// unready buffer gives 0, the same as a stored one. There is no locking here, so two threads must
// not add to one buffer at once.
int aB_indexAddPixel(int index, aBuffer* buffer, aB_pixel const* fragment) {
  if (!buffer || !buffer->cells || !buffer->currentBlock || !fragment) return 0;
  if (index < 0 || index >= buffer->width * buffer->height) return 0;
  // On a failed allocation the current block stays full, so the cell lists are untouched and the
  // next call tries again.
  if (buffer->blockFill >= aB_block::kSlots) {
    if (!buffer->currentBlock->next) {
      buffer->currentBlock->next = newBlock(true);
      if (!buffer->currentBlock->next) return 2;
    }
    buffer->currentBlock = buffer->currentBlock->next;
    buffer->blockFill = 0;
  }
  aB_pixel* slot = &buffer->currentBlock->slots[buffer->blockFill++];
  *slot = *fragment;
  // link points at the pointer to be changed, so inserting at the head needs no special case. The
  // list stays sorted by rising z: 1.5 goes between 1 and 2, and an equal z goes behind those
  // already there, which keeps their order of arrival.
  aB_pixel** link = &buffer->cells[index];
  while (*link && (*link)->z <= slot->z) link = &(*link)->next;
  slot->next = *link;
  *link = slot;
  return 0;
}

int aB_addPixel(int x, int y, aBuffer* buffer, aB_pixel const* fragment) {
  // x and y count from the buffer's corner. They are tested separately because an index alone
  // would not show the error: in a buffer 10 wide, x = 10 in row 0 would land on the first cell of
  // row 1.
  if (!buffer || x < 0 || y < 0 || x >= buffer->width || y >= buffer->height) return 0;
  return aB_indexAddPixel(y * buffer->width + x, buffer, fragment);
}

// ---- Fragment colour and opacity ----

void aB_getPixelColor(TR_World* world, aB_pixel const* fragment, int channel, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  TR_Object* object = fragment ? fragment->object : nullptr;
  if (!objectLive(object)) return;
  TR_Grid const& g = object->grids[0];
  const int i = fragment->cvIndex;
  TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  if (attribute && attribute->shadingInterpolation == 2) {
    // The corners of the fragment's quad, in the order bilerp expects. With nu = 5 and i = 7 they
    // are 7, 8, 12 and 13. All four are shaded before one is read.
    const int index[4] = {i, i + 1, i + g.nu, i + g.nu + 1};
    for (int k : index) TR_render_shadeOnce(world, object, k);
    float const* a = channelOf(g.cvs[index[0]], channel);
    // Testing one corner is enough, as the channel number is the same for all four; an unknown
    // channel leaves the result black.
    if (!a) return;
    bilerp(a, channelOf(g.cvs[index[1]], channel), channelOf(g.cvs[index[2]], channel),
           channelOf(g.cvs[index[3]], channel), fragment->u, fragment->v, out);
    return;
  }
  // Constant interpolation: the first vertex of the quad, in the channel asked for.
  TR_render_shadeOnce(world, object, i);
  float const* value = channelOf(g.cvs[i], channel);
  if (value) memcpy(out, value, 3 * sizeof(float));
}

// Opacity is interpolated over the four corners whatever the shading interpolation is, so this
// shades the whole quad even where the colour needs just its first vertex.
void aB_getPixelOpacity(TR_World* world, aB_pixel const* fragment, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  TR_Object* object = fragment ? fragment->object : nullptr;
  if (!objectLive(object)) return;
  TR_Grid const& g = object->grids[0];
  const int i = fragment->cvIndex;
  const int index[4] = {i, i + 1, i + g.nu, i + g.nu + 1};
  for (int k : index) TR_render_shadeOnce(world, object, k);
  bilerp(g.cvs[index[0]].Oi, g.cvs[index[1]].Oi, g.cvs[index[2]].Oi, g.cvs[index[3]].Oi, fragment->u, fragment->v,
         out);
}

// ---- Compositing ----

namespace {
// Tells which side of the surface the eye sees: -1 when the normal points towards the eye,
// otherwise 1. A dead object, a missing camera or a vertex exactly at the eye also gives 1.
float facingSign(TR_World* world, aB_pixel const* fragment) {
  TR_Object* object = fragment->object;
  if (!objectLive(object) || !world->camera) return 1.0f;
  TR_CV const& cv = object->grids[0].cvs[fragment->cvIndex];
  const TR_point3f P = TR_objectToWorld(world, object, 0, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
  float const* E = world->camera->eyePosition;
  double d[3] = {double(P.x) - E[0], double(P.y) - E[1], double(P.z) - E[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (l > 0)
    for (double& x : d) x /= l;
  return (cv.N[0] * d[0] + cv.N[1] * d[1] + cv.N[2] * d[2]) < 0 ? -1.0f : 1.0f;
}
}  // namespace

void aB_indexSumPixels(int index, float const background[3], aBuffer* buffer, int channel) {
  TR_World* world = buffer->world;
  float A[3] = {0, 0, 0}, C[3] = {0, 0, 0};
  aB_pixel const* fragment = buffer->cells[index];
  while (fragment) {
    float c[3], o[3], a[3];
    aB_getPixelColor(world, fragment, channel, c);
    aB_getPixelOpacity(world, fragment, o);
    // Each fragment gets what the ones before it let through. A colour of 1 at opacity 0.6
    // followed by 0.4 at 0.5 gives weights 0.6 and 0.2, so C = 0.68 and A = 0.8; a white
    // background then adds 0.2, making 0.88. This relies on the list being sorted by depth.
    for (int k = 0; k < 3; ++k) a[k] = clamp01(o[k] * (1.0f - A[k]));
    if (a[0] != 0 || a[1] != 0 || a[2] != 0)
      for (int k = 0; k < 3; ++k) {
        C[k] += c[k] * a[k];
        A[k] += a[k];
      }
    // Fragments behind a nearly opaque stack are not visited and so not shaded from here. Opacity
    // is set to exactly 1 so that no trace of the background is added. With isPrepass 3 the walk
    // goes on to the end of the list.
    if (world->isPrepass != 3 && A[0] > 0.995f && A[1] > 0.995f && A[2] > 0.995f) {
      A[0] = A[1] = A[2] = 1.0f;
      break;
    }
    aB_pixel const* next = fragment->next;
    // For a moving object, the directly following fragments of the same object that face the other
    // way are skipped, so its near and far sides are not blended together. The run ends at another
    // object or at the same facing.
    if (next && next->object && next->object->motionSamples >= 2) {
      const float sign = facingSign(world, fragment);
      while (next && next->object && next->object->objectId == fragment->object->objectId &&
             facingSign(world, next) != sign)
        next = next->next;
    }
    fragment = next;
  }
  float* out = buffer->resolved + size_t(index) * 4;
  out[0] = (A[0] + A[1] + A[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) out[k + 1] = C[k] + (1.0f - A[k]) * background[k];
}

// Composites over black, so that the filter can add each sample's own background later. Each call
// overwrites the resolved values, so one channel must be used before the next is flattened.
void aB_flattenPixels(aBuffer* buffer, int channel) {
  if (!buffer || !buffer->cells || !buffer->resolved) return;
  TR_World* world = buffer->world;
  static const float black[3] = {0, 0, 0};
  const int count = buffer->width * buffer->height;
  for (int index = 0; index < count; ++index) {
    // A stopped render leaves the remaining cells with their earlier values.
    if (world && !TR_renderingActive(world)) return;
    aB_indexSumPixels(index, black, buffer, channel);
  }
}

float aB_indexSumZPixels(int index, aBuffer* buffer) {
  float A[3] = {0, 0, 0};
  // This depth stays when the fragments together never pass an opacity of 0.5 in all three
  // channels.
  float depth = 1e10f;
  aB_pixel* first = buffer->cells[index];
  for (aB_pixel const* fragment = first; fragment; fragment = fragment->next) {
    float o[3];
    aB_getPixelOpacity(buffer->world, fragment, o);
    for (int k = 0; k < 3; ++k) A[k] += clamp01(o[k] * (1.0f - A[k]));
    if (A[0] > 0.5f && A[1] > 0.5f && A[2] > 0.5f) {
      // Places the depth halfway to the next fragment, so that 10 followed by 14 gives 12, which
      // keeps the front surface clear of its own depth in a shadow test. The last fragment has
      // nothing behind it and gets 0.5 added.
      depth = fragment->next ? (fragment->z + fragment->next->z) / 2 : fragment->z + 0.5f;
      break;
    }
  }
  // The result replaces the z of the list's head, where the filter picks it up.
  if (first) first->z = depth;
  buffer->resolved[size_t(index) * 4] = (A[0] + A[1] + A[2]) / 3.0f;
  return depth;
}

// ---- Background ----

void TR_render_backGround(int sx, int sy, TR_World* world) {
  // Runs the background shader for one sample and leaves its colour in the world record; without a
  // shader, or in display mode 2, the colour is black.
  if (!world) return;
  world->backgroundColor[0] = world->backgroundColor[1] = world->backgroundColor[2] = 0.0f;
  if (world->displayMode == 2 || !world->backGround.nodes || world->backGround.numNodes <= 0) return;
  const int Sx = sampleRate(world->samplingRate[0]), Sy = sampleRate(world->samplingRate[1]);
  const float W = world->camera ? world->camera->rasterResolution[0] : 1.0f;
  const float H = world->camera ? world->camera->rasterResolution[1] : 1.0f;
  const float rx0 = world->aBuf ? float(world->aBuf->left) / Sx : 0.0f;
  const float ry0 = world->aBuf ? float(world->aBuf->top) / Sy : 0.0f;
  // Turns sample positions into 0 … 1 over the whole picture. With W = 101 and Sx = 2, du is 1 /
  // 200, so sample 100 from the left edge lies at s = 0.5. A picture less than 2 wide or high
  // would otherwise divide by zero. t is reversed because rows count downwards.
  double du = 1.0 / (W < 2 ? Sx : Sx * (W - 1)), dv = 1.0 / (H < 2 ? Sy : Sy * (H - 1));
  double s = (sx + Sx * rx0) * du, t = 1 - (sy + Sy * ry0) * dv;
  const double aspect = H != 0 ? W / H : 1.0;
  // Keeps the pattern from being stretched by widening the longer side's range about its centre:
  // at an aspect of 2, s runs from -0.5 to 1.5 while t keeps 0 … 1. The step is scaled with it.
  if (aspect > 1) {
    s = (s - 0.5) * aspect + 0.5;
    du *= aspect;
  } else if (aspect < 1) {
    t = (t - 0.5) / aspect + 0.5;
    dv /= aspect;
  }
  TR_Globals g;
  // Fields that are not set below are read by the nodes as zero.
  memset(&g, 0, sizeof(g));
  g.Os[0] = g.Os[1] = g.Os[2] = 1.0f;
  g.P[0] = float(100 * s - 50);
  g.P[1] = float(100 * t - 50);
  g.P[2] = float(100 * s - 100);
  const double I[3] = {g.P[0], g.P[1], g.P[2] - 30.0};
  const double l = std::sqrt(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]);
  for (int k = 0; k < 3; ++k) g.I[k] = l > 0 ? float(I[k] / l) : 0.0f;
  g.N[2] = g.NgOrig[2] = g.Ng[2] = 1.0f;
  g.u = g.s = float(s);
  g.v = g.t = float(t);
  g.du = -du;
  g.dv = dv;
  g.gridDu = -du;
  g.gridDv = -dv;
  g.dPdu[0] = 100.0f;
  g.dPdv[1] = 100.0f;
  g.frameNumber = world->frameNumber;
  g.ior = 1.0f;
  // The shading mode is shared world state, so it is put back once the background tree has run.
  const int saved = world->shadingMode;
  world->shadingMode = 0;
  SMP_node* root = &world->backGround.nodes[0];
  // Each sample has other globals, so results cached for the previous sample must not be used
  // again.
  SMP_clearNodeCache(world, root, 0);
  SMP_shadernode_object(world, root, &g, 0);
  world->shadingMode = saved;
  for (int k = 0; k < 3; ++k) world->backgroundColor[k] = g.Ci[k] * g.Oi[k];
}

// ---- Reconstruction ----

void TR_render_filterSuperSamples(int sx, int sy, TR_World* world, float colour[3], float opacity[3], float* depth,
                                  TR_CV** vertex) {
  // The outputs are set first so that each way out leaves them defined; depth and vertex may be
  // null when the caller has no use for them.
  for (int k = 0; k < 3; ++k) colour[k] = opacity[k] = 0.0f;
  if (depth) *depth = world->camera ? world->camera->farClipping : 1e10f;
  if (vertex) *vertex = nullptr;
  TR_render_backGround(sx, sy, world);
  float const* bg = world->backgroundColor;
  aBuffer* buffer = world->aBuf;
  const int Sx = sampleRate(world->samplingRate[0]), Sy = sampleRate(world->samplingRate[1]);
  bool outside = !buffer || !buffer->cells;
  if (!outside && world->camera) {
    const float x = float(sx) / Sx + float(buffer->left) / Sx, y = float(sy) / Sy + float(buffer->top) / Sy;
    TR_Rect const& crop = world->camera->cropRaster;
    if (TR_render_cropsThePicture(crop) && (x < crop.left || x >= crop.right || y < crop.top || y >= crop.bottom)) outside = true;
  }
  // Outside the crop, or without a buffer, the background is the whole answer and no cell is read.
  if (outside) {
    for (int k = 0; k < 3; ++k) {
      colour[k] = bg[k];
      opacity[k] = world->shadowOnlyRender ? 1.0f : 0.0f;
    }
    return;
  }
  // The filter table is built on first use. If there still is none, a single cell of weight 1 is
  // taken.
  if (!world->filterTable) TR_RiAllocPostFilter(world);
  const int m = world->filterTable ? world->filterTableWidth : 1;
  const int n = world->filterTable ? world->filterTableHeight : 1;
  const bool clampColour = world->colorQuantizer.one != 0;
  // An odd size is centred, so 5 runs from -2 to 2; an even size reaches one further back, so 4
  // runs from -2 to 1.
  for (int i = -n / 2; i < n - n / 2; ++i)
    for (int j = -m / 2; j < m - m / 2; ++j) {
      const float w = world->filterTable ? world->filterTable[(i + n / 2) * m + (j + m / 2)] : 1.0f;
      // A position outside the buffer takes the nearest edge cell, so no filter weight is lost at
      // the border.
      const int cx = std::min(std::max(sx + j, 0), buffer->width - 1);
      const int cy = std::min(std::max(sy + i, 0), buffer->height - 1);
      const int index = cy * buffer->width + cx;
      aB_pixel* first = buffer->cells[index];
      float const* cell = buffer->resolved + size_t(index) * 4;
      if (first || world->hider == 1) {
        if (world->displayMode != 2)
          for (int k = 0; k < 3; ++k) {
            // The cell was composited over black, so the background is added here for the part
            // that is still open. Clamping before the weighting keeps one very bright cell from
            // swamping its neighbours.
            float c = cell[k + 1] + (1.0f - cell[0]) * bg[k];
            if (clampColour) c = clamp01(c);
            colour[k] += w * c;
          }
        for (int k = 0; k < 3; ++k) opacity[k] += w * cell[0];
        if (world->hider != 1 && first) {
          if (world->displayMode == 4 || world->displayMode == 2) aB_indexSumZPixels(index, buffer);
          // Depth is the nearest one under the filter, not a weighted mean, which would invent a
          // surface between two objects. The vertex comes from the centre cell alone.
          if (depth) *depth = std::min(*depth, first->z);
          if (i == 0 && j == 0 && vertex && objectLive(first->object))
            *vertex = &first->object->grids[0].cvs[first->cvIndex];
        }
      } else {
        for (int k = 0; k < 3; ++k) colour[k] += w * clamp01(bg[k]);
        if (world->shadowOnlyRender)
          for (int k = 0; k < 3; ++k) opacity[k] += w;
      }
    }
}

// ---- Resolving a bucket ----

void TR_render_toneMap(TR_World* world, float c[3]) {
  // Rises steeply at first and levels off at toneGain. With exposure and gain of 1, an input of 1
  // gives about 0.63.
  auto curve = [world](float x) { return (1.0f - std::exp(-world->toneExposure * x)) * world->toneGain; };
  if (world->toneMapper == 1) {
    for (int k = 0; k < 3; ++k) c[k] = curve(c[k]);
  } else if (world->toneMapper == 2) {
    const float mx = std::max(c[0], std::max(c[1], c[2]));
    if (mx <= 0) return;
    // For (2, 1, 0) with exposure and gain of 1, the curve gives about 0.86 for the 2, so the
    // scale is 0.43 and the result is (0.86, 0.43, 0).
    const float scale = curve(mx) / mx;  // the value changes, hue and saturation stay
    for (int k = 0; k < 3; ++k) c[k] *= scale;
  }
}

namespace {
void toneMap(TR_World* world, float c[3]) { TR_render_toneMap(world, c); }

float gammaOf(float c, float exponent) {
  // pow would give no number for a negative base with a fractional exponent, and infinity for 0
  // with a negative one.
  if (c < 0 && exponent != std::floor(exponent)) return 0.0f;
  if (c == 0 && exponent <= 0) return 0.0f;
  return std::pow(c, exponent);
}

// A colour's byte; a value that is no number is 0.
int byteOf(float v) { return v > 0.0f ? int(std::min(v, 255.0f)) : 0; }

// The display's side buffers of one pixel: depth, and the normal, the
// object number (the vertex's scalar output), the position and the texture
// coordinates of the vertex under the pixel's centre sample (zeros without).
void writeSideBuffers(TR_World* world, int pixel, float depth, TR_CV const* vertex) {
  static const TR_CV kNone{};
  TR_CV const& v = vertex ? *vertex : kNone;
  TR_ExtraOutput* out = world->extraOutputs;
  if (out[0].buffer) static_cast<float*>(out[0].buffer)[pixel] = depth;
  if (out[1].buffer) memcpy(static_cast<float*>(out[1].buffer) + pixel * 3, v.N, 3 * sizeof(float));
  // The scalar's four bytes are copied as they are, not converted to a float value.
  if (out[2].buffer) memcpy(static_cast<float*>(out[2].buffer) + pixel, &v.shadeScalar, sizeof(float));
  if (out[3].buffer) memcpy(static_cast<float*>(out[3].buffer) + pixel * 3, v.P, 3 * sizeof(float));
  if (out[4].buffer) {
    float* st = static_cast<float*>(out[4].buffer) + pixel * 2;
    st[0] = v.s;
    st[1] = v.t;
  }
}
}  // namespace

// Resolves the cells, tone maps them, strokes the outlines and then filters and encodes each
// pixel. The extra outputs come last, because flattening them overwrites the cells that the main
// colour is read from.
void TR_render_shadeBucket(TR_World* world) {
  if (!world || !world->aBuf || !world->camera) return;
  aBuffer* buffer = world->aBuf;
  world->randomIndex = 0;
  if (world->hider != 1) aB_flattenPixels(buffer, -1);
  // Tone mapping is done per cell before filtering; the + 1 steps over the opacity, which must not
  // be changed.
  if (TR_renderingActive(world) && buffer->resolved && world->toneMapper != 0)
    for (int index = 0; index < buffer->width * buffer->height; ++index) toneMap(world, buffer->resolved + index * 4 + 1);
  if (world->outlineBuffer && world->hider != 1) TR_render_strokeBucketZ(world);

  const int Sx = sampleRate(world->samplingRate[0]), Sy = sampleRate(world->samplingRate[1]);
  const int bw = int(world->bucketSize[0]), bh = int(world->bucketSize[1]);
  const int W = int(world->camera->rasterResolution[0]), H = int(world->camera->rasterResolution[1]);
  const int fx = int(world->filterWidth[0]), fy = int(world->filterWidth[1]);
  TR_pixMap& frame = world->frameBuffer;
  const float exponent = world->gamma != 0 ? 1.0f / world->gamma : 1.0f;
  for (int i = 0; i < bh; ++i)
    for (int j = 0; j < bw; ++j) {
      const int x = world->bucketX + j, y = world->bucketY + i;
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      float c[3], o[3], depth;
      TR_CV* vertex = nullptr;
      // The buffer has a margin of the filter's width before the bucket, so pixel 0 starts past
      // it: with fx = 2 and Sx = 4, at sample 8.
      TR_render_filterSuperSamples((fx + j) * Sx, (fy + i) * Sy, world, c, o, &depth, &vertex);
      if (!frame.data) continue;
      const int fxPix = x - int(frame.bounds.left), fyPix = y - int(frame.bounds.top);
      if (fxPix < 0 || fyPix < 0) continue;
      uint8_t* pixel = frame.data + size_t(fyPix) * size_t(frame.rowBytes) + size_t(fxPix) * size_t(frame.pixelStride);
      const float n = TR_noise_jitter1D(j, i);
      if (world->displayMode == 2) {
        // In this mode the pixel is the raw float depth, not a colour.
        memcpy(pixel, &depth, sizeof(float));
        continue;
      }
      if (world->floatOutput && world->floatBucketBuffer) {
        float* out = world->floatBucketBuffer + (size_t(i) * size_t(bw) + size_t(j)) * 4;
        // The float output is kept linear, before gamma. With 0 as the first argument, max also
        // turns a value that is no number into 0.
        for (int k = 0; k < 3; ++k) out[k] = std::max(0.0f, c[k]);
        out[3] = std::max(0.0f, o[0]);
      }
      int rgb[3];
      // The factor 256 gives each byte an equal share of the range: 0.5 at exponent 1 gives 128,
      // and 1 gives 256, which byteOf holds to 255. The jitter is added after the rounding down.
      // Mode 4 skips the gamma.
      for (int k = 0; k < 3; ++k)
        rgb[k] = world->displayMode == 4 ? byteOf(std::floor(255.0f * c[k]) + n)
                                         : byteOf(std::floor(256.0f * gammaOf(c[k], exponent)) + n);
      const int alpha = world->displayMode == 4 ? byteOf(255.0f * o[0]) : byteOf(std::floor(256.0f * o[0]));
      const uint32_t packed = uint32_t(alpha) << 24 | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]);
      memcpy(pixel, &packed, sizeof(packed));
      // The depth follows the colour only where the pixel has room for both.
      if (world->displayMode == 4 && frame.pixelStride >= 8) memcpy(pixel + 4, &depth, sizeof(float));
      if (world->displayMode == 1) writeSideBuffers(world, i * bw + j, depth, vertex);
    }
  if (world->displayMode != 1 || world->isPrepass != 0) return;
  // The custom outputs: the surface's extra outputs resolved like the
  // colour, over the same cells and filter. Each pixel is kept red first, as
  // the tile file takes a colour channel's ".R" from its first float: the
  // passes are read by their channel names.
  for (int channel = 0; channel < 3; ++channel) {
    float* out = static_cast<float*>(world->extraOutputs[5 + channel].buffer);
    if (!out) continue;
    // Flattened one channel at a time into the shared cells and filtered straight away. These
    // passes are neither tone mapped nor gamma encoded.
    aB_flattenPixels(buffer, channel);
    for (int i = 0; i < bh; ++i)
      for (int j = 0; j < bw; ++j) {
        const int x = world->bucketX + j, y = world->bucketY + i;
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        float c[3], o[3];
        TR_render_filterSuperSamples((fx + j) * Sx, (fy + i) * Sy, world, c, o, nullptr, nullptr);
        float* pixel = out + size_t(i * bw + j) * 3;
        pixel[0] = c[0];
        pixel[1] = c[1];
        pixel[2] = c[2];
      }
  }
}
