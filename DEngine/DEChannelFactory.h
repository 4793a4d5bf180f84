#pragma once

class DEActor3D;
class DEParm;

// A channel made the way cameras and lights make theirs: through the object
// factory (hook first), initialised for the actor, with its value at every
// key and as initial value, and its tracking scales. The caller places it
// in the actor's list. Null when no channel of that id can be made.
DEParm* DEMakeChannel(int objectId, DEActor3D* actor, const char* internalName, int code, float value,
                      float tracking, int flags);
// The camera, light and simple float channel of an object id, or null for
// other ids.
DEParm* DENewCameraLightParm(int objectId);
