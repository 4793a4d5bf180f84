// Motion blocks, ignored object and error-handler calls, and edit calls.

#include <cstring>

#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_RiInternal.h"
#include "TR_Stores.h"

void TR_RiMotionBegin(TR_World* world, int samples, ...) {
  if (!world) return;
  // Transforms hold two matrices: a block of more samples cannot be kept.
  if (samples < 1 || samples > 2) {
    TR_reportError(world, 1, 1, "RiMotionBegin: %d motion samples are not supported", samples);
    return;
  }
  world->motionSamples = samples;
  // A block begun again inside one restarts the counting: the primitive
  // still waiting for its later sample is left out, as at the block's end,
  // instead of being drawn sweeping to the origin.
  TR_endGeometrySamples(world);
  TR_Camera* camera = world->camera;
  TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute);
  TR_Transform* all[12] = {};
  int count = 0;
  if (camera)
    for (TR_Transform* t : {&camera->worldToCamera, &camera->cameraToWorld, &camera->cameraToScreen,
                            &camera->screenToCamera, &camera->worldToScreen, &camera->screenToWorld})
      all[count++] = t;
  if (record)
    for (TR_Transform* t : {&record->objectToWorld, &record->worldToObject, &record->objectToCamera,
                            &record->cameraToObject, &record->objectToScreen, &record->screenToObject})
      all[count++] = t;
  for (int i = 0; i < count; ++i) {
    for (int j = 1; j < samples; ++j)
      if (all[i]->samples < samples) memcpy(all[i]->mat[j], all[i]->mat[0], sizeof(all[i]->mat[0]));
    all[i]->samples = samples;
  }
}

void TR_RiMotionEnd(TR_World* world) {
  if (!world) return;
  world->motionSamples = 1;
  // A block that ended before its primitive got every sample: the next
  // primitive is not taken as the missing sample of that one.
  TR_endGeometrySamples(world);
}

void TR_RiMotionFactor(TR_World* world, float factor) {
  if (!world) return;
  TR_honourPendingAttribute(world);
  if (TR_Attribute* record = TR_objects_attribute(world, world->currentAttribute)) record->motionFactor = factor;
}

void TR_RiObjectBegin(TR_World*) {}
void TR_RiObjectEnd(TR_World*) {}
void TR_RiObjectInstance(TR_World*, void*) {}
void TR_RiErrorHandler(TR_World*, void (*)(int, int, char*)) {}
void TR_RiErrorMode(TR_World*, char const*, void (*)(int, int, char*)) {}
void TR_RiArchiveRecord(TR_World*, char const*, char const*, ...) {}

uint8_t TR_RiEditBegin(TR_World* world) { return TR_platform_pauseThreads(world); }

void TR_RiEditEnd(TR_World* world) { TR_platform_resumeThreads(world); }

void TR_RiEditAttributeBegin(TR_World* world, char const* name) {
  if (!world || !world->attributes || !name) return;
  auto found = world->attributes->names.find(name);
  if (found == world->attributes->names.end()) return;
  if (found->second >= 0 && found->second < world->attributes->count) {
    world->currentAttribute = found->second;
    // Edits change the named record itself, not a copy of it.
    world->newAttributePending = 0;
  }
}

void TR_RiEditAttributeEnd(TR_World* world) {
  if (!world || !world->attributes) return;
  world->currentAttribute = world->attributes->count;
}

void TR_RiEditWorldBegin(TR_World* world) {
  if (world) world->editMode = 1;
}

void TR_RiEditWorldEnd(TR_World* world) { TR_platform_stopThreads(world); }
