/*
 * Keeps the world's table of shader components, makes and frees deep copies of shader trees, and
 * supplies a point rotation and the light cache's arrays. The registry lives in the world:
 * SMP_loadShaderComponents must create the table before SMP_addComponent can store anything or
 * SMP_findComponent can match. A cloned tree owns its node array, strings and custom data, and
 * SMP_disposeShader2 gives them back by way of the ownsNodes flag and the release function each
 * node carries.
 */
#include "TR_Shading.h"

#include <cmath>
#include <cstring>

#include "TR_Platform.h"
#include "TR_World.h"

namespace {
enum { kMaxComponents = 1024 };

char* copyText(TR_World* world, char const* text) {
  if (!text) return nullptr;
  const size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(TR_platform_malloc(world, length));
  if (copy) memcpy(copy, text, length);
  return copy;
}
}  // namespace

// Drops any earlier registry first, so a repeated call does not leak it. If the table cannot be
// allocated, components stays null, and adding then returns -1 while finding returns null.
void SMP_loadShaderComponents(TR_World* world) {
  if (!world) return;
  SMP_freeShaderComponents(world);
  world->components =
      static_cast<SMP_component**>(TR_platform_calloc(world, kMaxComponents, sizeof(SMP_component*)));
  world->numComponents = 0;
}

void SMP_freeShaderComponents(TR_World* world) {
  if (!world) return;
  if (world->components) {
    for (int i = 0; i < world->numComponents; ++i) {
      if (!world->components[i]) continue;
      TR_platform_free(world, world->components[i]->inputTypes);
      TR_platform_free(world, world->components[i]);
    }
    TR_platform_free(world, world->components);
  }
  // Clearing both fields lets this run twice in a row, and lets loading call it on a world that
  // has no registry yet.
  world->components = nullptr;
  world->numComponents = 0;
}

SMP_component* SMP_findComponent(TR_World* world, char const* name) {
  if (!world || !name || !world->components) return nullptr;
  for (int i = 0; i < world->numComponents; ++i)
    if (world->components[i] && strcmp(world->components[i]->componentName, name) == 0) return world->components[i];
  return nullptr;
}

// Names are not checked for duplicates: a second component of the same name gets its own index,
// but a search by name keeps returning the first.
int SMP_addComponent(TR_World* world, char const* name, SMP_evaluator evaluator) {
  if (!world || !name || !world->components || world->numComponents >= kMaxComponents) return -1;
  SMP_component* component = static_cast<SMP_component*>(TR_platform_calloc(world, 1, sizeof(SMP_component)));
  if (!component) return -1;
  snprintf(component->componentName, sizeof(component->componentName), "%s", name);
  component->componentIndex = world->numComponents;
  component->evaluator = evaluator;
  world->components[world->numComponents] = component;
  // The count rises only once the slot is filled, so a failed allocation leaves the registry
  // unchanged. The index returned equals componentIndex.
  return world->numComponents++;
}

bool SMP_isShaderFileName(char const* name) {
  if (!name || !*name) return false;
  if (strchr(name, '/') || strchr(name, '\\') || strchr(name, ':')) return false;
  // Only the whole name is compared, so "a..b" passes while ".." does not.
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The two records must be different, and destination must not still own nodes: its fields are
// reset without freeing, before source is read.
int SMP_cloneShader(TR_World* world, TR_shaderTree_* source, TR_shaderTree_* destination) {
  if (!source || !destination) return 3;
  destination->nodes = nullptr;
  destination->numNodes = 0;
  destination->ownsNodes = 1;
  if (!source->nodes || source->numNodes <= 0) return 0;
  const int count = source->numNodes;
  SMP_node* nodes = static_cast<SMP_node*>(TR_platform_calloc(world, static_cast<unsigned long>(count), sizeof(SMP_node)));
  if (!nodes) return 0;
  for (int i = 0; i < count; ++i) {
    SMP_node const& from = source->nodes[i];
    SMP_node& to = nodes[i];
    to.numNodes = count;
    // Each node points at the array of the clone, not of the source, so code that starts from one
    // node, such as SMP_clearNodeCache, stays within this tree. The caches are not copied and
    // start zeroed.
    to.nodes = nodes;
    to.evaluator = from.evaluator;
    memcpy(to.componentName, from.componentName, sizeof(to.componentName));
    // Everything below comes from the platform allocator, so the matching release function is set
    // whatever the source node used.
    to.releaseFunc = TR_platform_free;
    if (from.inputSize > 0 && from.inputs) {
      to.inputs = static_cast<SMP_input*>(TR_platform_calloc(world, static_cast<unsigned long>(from.inputSize), sizeof(SMP_input)));
      if (to.inputs) {
        // Set only once the array exists; otherwise it stays 0 and loops over the inputs do
        // nothing.
        to.inputSize = from.inputSize;
        for (int k = 0; k < from.inputSize; ++k) {
          // The plain copy also brings over the source's pointers. The next statements must
          // replace them, or both trees would free the same strings.
          to.inputs[k] = from.inputs[k];
          to.inputs[k].inputName = copyText(world, from.inputs[k].inputName);
          to.inputs[k].theString =
              from.inputs[k].inputType == SMP_InputString ? copyText(world, from.inputs[k].theString) : nullptr;
        }
      }
    }
    if (from.customData && from.customDataSize > 0) {
      to.customData = static_cast<SMP_data*>(TR_platform_malloc(world, static_cast<unsigned long>(from.customDataSize)));
      if (to.customData) {
        // A copy of the bytes only: pointers inside the custom data would still lead to what the
        // source uses.
        memcpy(to.customData, from.customData, size_t(from.customDataSize));
        to.customDataSize = from.customDataSize;
      }
    }
  }
  destination->nodes = nodes;
  destination->numNodes = count;
  return 0;
}

int SMP_disposeShader2(TR_shaderTree_* tree) {
  if (!tree) return 3;
  if (tree->ownsNodes && tree->nodes) {
    for (int i = 0; i < tree->numNodes; ++i) {
      SMP_node& node = tree->nodes[i];
      SMP_releaseFunc release = node.releaseFunc ? node.releaseFunc : TR_platform_free;
      // The strings go before the array that holds their pointers.
      for (int k = 0; node.inputs && k < node.inputSize; ++k) {
        release(nullptr, node.inputs[k].inputName);
        release(nullptr, node.inputs[k].theString);
      }
      release(nullptr, node.inputs);
      release(nullptr, node.customData);
    }
    TR_platform_free(nullptr, tree->nodes);
  }
  // An emptied tree can be disposed of again without freeing twice. A tree that does not own its
  // nodes is merely detached from them.
  tree->nodes = nullptr;
  tree->numNodes = 0;
  return 0;
}

int SMP_disposeShader(TR_shaderTree_** tree) {
  if (!tree || !*tree) return 3;
  return SMP_disposeShader2(*tree);
}

// Clears the whole tree's caches from any one node, but only in the slot of the world's
// threadIndex; the slots of other threads keep their values. The last argument is ignored.
void SMP_clearNodeCache(TR_World* world, SMP_node* node, int) {
  if (!world || !node || node->numNodes <= 0 || !node->nodes) return;
  const int thread = world->threadIndex;
  if (thread < 0 || thread >= TR_MAX_THREADS) return;
  for (int i = 0; i < node->numNodes; ++i) node->nodes[i].cache[thread].valid = 0;
}

// The order of the turns matters: (1, 0, 0) with az = ax = 90 goes to (0, -1, 0) about z and then
// to (0, 0, 1) about x. With x first it would end at (0, -1, 0).
void rotatePoint(float point[3], float ax, float ay, float az) {
  const double k = 0.017453292;
  double x = point[0], y = point[1], z = point[2];
  // About y: (0, 0, 1) turns towards -x.
  double c = std::cos(ay * k), s = std::sin(ay * k);
  // Both results are worked out before x and z change, as each needs the old pair. With ay = 90,
  // (0, 0, 1) becomes (-1, 0, 0).
  double nx = x * c - z * s, nz = x * s + z * c;
  x = nx;
  z = nz;
  // About z: (1, 0, 0) turns towards -y.
  c = std::cos(az * k);
  s = std::sin(az * k);
  nx = x * c + y * s;
  double ny = -x * s + y * c;
  x = nx;
  y = ny;
  // About x: (0, 1, 0) turns towards -z, in the same sense as the turns
  // about y and z.
  c = std::cos(ax * k);
  s = std::sin(ax * k);
  ny = y * c + z * s;
  nz = z * c - y * s;
  point[0] = float(x);
  point[1] = float(ny);
  point[2] = float(nz);
}

TR_LCache::TR_LCache(int lightCount) : count(lightCount > 0 ? lightCount : 0) {
  // Uses the clamped member, so a negative light count gives null arrays, which the destructor's
  // delete[] accepts. The trailing parentheses zero the points.
  for (auto& array : arrays) array = count > 0 ? new TR_point3[count]() : nullptr;
}

TR_LCache::~TR_LCache() {
  for (int i = 5; i >= 0; --i) delete[] arrays[i];
}
