#pragma once

#include <string>
#include <vector>

#include "BString.h"
#include "DESceneObject.h"

class DEActor3D;
class DEScene;

// Set while figure reads run so that the reader warns about files of old
// versions.
extern unsigned char gWarnPreDravo5;

// The name without a trailing number after its last space or underscore
// (Box_2 and Box 12 give Box); unchanged when anything but digits follows.
BString RemoveStringNumber(const char* name);
// A pose file name: ".dv2" appended unless it ends in .dv2 or .d2v; as is,
// or after the pose library prefix and the folder. Without a name the
// temporary pose file.
BString BuildPoseSetName(const char* name, const char* folder, bool asIs);
// A plain file or folder name: no separator of any spelling, not "." or
// "..", not empty. Names from files and callers pass this before they are
// put together with a library folder.
bool DEPlainFileName(const char* text);
// The file of a library set kept in a folder: the name in the folder below
// the library folder the prefix names, in whichever spelling the prefix has
// (a relative one is taken below the application folder).
std::string DELibrarySetPath(const char* prefix, const char* folder, const char* name);
// The file a library set is read from: path, unless no file is there and
// the name an earlier build gave the script opener for the same set
// (earlier, as it was given) names one; then that name. Sets such a build
// read stay readable; sets are written at path.
std::string DELibrarySetReadPath(const std::string& path, const std::string& earlier);
// Whether a library read took its whole file: the scene reader answered 0
// and, for a read of its own (outermost: no other file was being read
// around it), found the file whole (not cut short, its compressed data not
// damaged). When not, the user is told which file of which kind could not
// be read, why, and what is left of the scene ("the figure is left as it
// was"): what was read before the damage is no part of the file to keep.
bool DELibraryFileReadWhole(int readResult, bool outermost, const char* kind, const char* path, const char* left);
// Takes the scene's own actors out of the scene, out of every place that
// points at them (selection, current camera, the ports' cameras, the
// standard cameras, the light list) and deletes them: what a failed library
// read added goes again.
void DEDeleteSceneActors(DEScene* scene, const std::vector<DEActor3D*>& doomed);
// The scene's own actors, in order: what a read is compared with.
std::vector<DEActor3D*> DESceneActors(DEScene* scene);
// Deletes the scene's own actors that are not among those before: what a
// failed prop, hair or figure read made (for a figure, the parts it gave no
// figure). A created-object hook that recorded them must watch deletions
// too, as the library undo records do, or not look at them again.
void DEDeleteSceneActorsAddedSince(DEScene* scene, const std::vector<DEActor3D*>& before);
// A list predicate: an actor that is neither a light nor a camera.
bool simpleActor(void* actor);

// What a hair read collects through the object-created hook: the props it
// makes, and the hook it displaced, which is still called.
struct DECreatedPropsRecord {
  DESceneObject::ObjectHookFunc fPreviousHook = nullptr;
  void* fPreviousData = nullptr;
  std::vector<DESceneObject*> fCreated;
};
// Object-created hook: appends props other than control props to the
// record, then chains to the previous hook.
void rememberLastCreatedProp(DESceneObject* object, void* record);
