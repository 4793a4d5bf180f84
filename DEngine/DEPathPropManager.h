#pragma once

// The one place through which motion paths are listed, selected and edited
// for the scene being worked on: an entry per trackable actor (its own
// paths and the display props that show them). Every edit rebuilds the
// path, refreshes its display and tells the scene's handler (1094 the
// document changed; 1908 then 1072 the path palette must be redrawn; 1072
// after display props were made). The program has one manager,
// dePathPropManager.

#include <string>

#include "DEPath.h"
#include "DEZIndexed.h"
#include "DEZValues.h"

class DEActor3D;
class DEFigure;
class DEPathProp;
class DEScene;
template <class T>
class BDynamicArray;

class DEActorPathProps : public ZIndexed<Zpointer<DEPathProp> > {
 public:
  bool Create(DEScene* scene, DEActor3D* actor, int pathIndex, int slot);
  int Insert(int slot);
  DEPathProp* Delete(DEScene* scene, int slot, bool keep);
  void DestroyAll(DEScene* scene);
  int Slots() const { return static_cast<int>(Count()); }
  // Deletes a display prop with its node handles from the scene.
  static void DeleteFromScene(DEScene* scene, DEPathProp* prop);
};

struct DEActorPaths {
  DEActorPaths() = default;
  DEActorPaths(const DEActorPaths& other) { *this = other; }
  // Copies the actor, figure, paths and the prop pointers; the flag stays.
  DEActorPaths& operator=(const DEActorPaths& other);

  int CreatePath(DEScene* scene, int index);
  void Defocus(int index);
  void Deselect(int index);
  void PutInMode(int index, int mode);
  DEPathProp* PropOf(int path);

  DEActor3D* actor = nullptr;
  DEFigure* figure = nullptr;
  DEPaths* paths = nullptr;
  DEActorPathProps props;
  unsigned char updatingAllProps = 0;
};

enum DEPathPropManagerMouseModes { kPathMouseNone = 0 };

class DEPathPropManager : public ZIndexed<DEActorPaths> {
 public:
  DEPathPropManager() = default;
  ~DEPathPropManager();
  int EntryCount() const { return static_cast<int>(Count()); }

  // The least form callers before the manager used: the one manager.
  static void SetScene(DEScene* scene, bool force, bool noRepopulate);
  void SetSceneOf(DEScene* scene, bool force, bool noRepopulate);
  void Repopulate(bool forgetFirst);
  void Repopulate(DEScene* scene, bool destroyProps);
  void Clear(bool destroyProps);
  void DestroyProps();
  int AddActor(DEActor3D* actor);
  bool RemoveActor(int entry);
  DEActorPaths* Get(int entry);
  int Get(DEActor3D* actor);
  int Get(DEFigure* figure);
  bool IsUpdatingAllProps(int& entry);
  static bool ActorIsTrackable(DEActor3D* actor);
  // An actor that goes away takes its entry, and its display props'
  // pointers to it, with it.
  void ActorDeleted(DEActor3D* actor);

  int SelectChange(int from, int to);
  int SelectNext();
  int SelectPrev();
  int GetSelectedPath(int entry);
  int SetSelectedPath(int entry, int path);
  int GetSelectedPathNode(int entry, int path);
  int SetSelectedPathNode(int entry, int path, int node);
  void SelectPath(int entry, int path);
  void HighlightPath(int entry, int path);
  void DeselectPath(int entry, int path);
  void FocusPath(int entry, int path);
  void DefocusPath(int entry, int path);
  void FocusPaths(int entry);
  void DefocusPaths(int entry);

  DEPath* GetPath(int entry, int path);
  int Get(int entry, const char* name);
  int Get(const char* name, int entry);

  bool CreatePath(int entry, int index);
  bool DeletePath(int entry, int path);
  bool CopyToPathClipboard(int entry, int path);
  bool PasteAddFromPathClipboard(int entry, int path);
  bool PasteOverFromPathClipboard(int entry, int path);
  bool ReversePath(int entry, int path);
  bool SplitPath(int entry, int path, double fraction);
  bool SplitPath(int entry, int path, int node);
  // The moves and node edits take no value of no number, nor one beyond
  // what a double holds (nor a move that would make one): they return false
  // and leave the path as it was.
  bool PathMoveTo(int entry, int path, int, double x, double y, double z);
  bool PathMoveBy(int entry, int path, int, double dx, double dy, double dz);
  bool UpdatePathName(int entry, int path, const char* name);
  bool UpdatePathColor(int entry, int path, int red, int green, int blue, int alpha);
  bool SetAllPathsFrameRange(int entry, int start, int end);
  bool SetActive(int entry, int path);
  bool SetInactive(int entry, int path);
  bool CreatePathNode(int entry, int path);

  bool UpdatePathNodeX(int entry, int path, int node, double value);
  bool UpdatePathNodeY(int entry, int path, int node, double value);
  bool UpdatePathNodeZ(int entry, int path, int node, double value);
  bool UpdatePathNodeTranslationX(int entry, int path, int node, double value);
  bool UpdatePathNodeTranslationY(int entry, int path, int node, double value);
  bool UpdatePathNodeTranslationZ(int entry, int path, int node, double value);
  bool UpdatePathNodeRotationX(int entry, int path, int node, double value);
  bool UpdatePathNodeRotationY(int entry, int path, int node, double value);
  bool UpdatePathNodeRotationZ(int entry, int path, int node, double value);
  bool UpdatePathNodeScaleX(int entry, int path, int node, double value);
  bool UpdatePathNodeScaleY(int entry, int path, int node, double value);
  bool UpdatePathNodeScaleZ(int entry, int path, int node, double value);
  bool UpdatePathNodeTanIn(int entry, int path, int node, double spare, double yaw, double pitch, double length);
  bool UpdatePathNodeTanOut(int entry, int path, int node, double spare, double yaw, double pitch, double length);
  bool PathNodeMoveTo(int entry, int path, int node, double x, double y, double z);
  bool PathNodeMoveBy(int entry, int path, int node, double dx, double dy, double dz);

  bool UpdateProp(int entry, int path);
  bool UpdateProp(int entry, int path, int node);
  void SetDocDirty();
  void UpdatePathPalette();
  void SetMouseMode(DEPathPropManagerMouseModes mode);
  DEPathPropManagerMouseModes GetMouseMode() const;

  DEScene* scene = nullptr;
  Zint selectedEntry = 0;
  unsigned char settingScene = 0;
  unsigned char repopulating = 0;
  BDynamicArray<DEActor3D*>* actorList = nullptr;

 private:
  DEActorPaths* Entry(int entry);
  DEPath* CheckedPath(int entry, int path);
  DEPathNode* CheckedNode(int entry, int path, int node);
  void Forget();
  void Notify(long notice);
  void RefreshProp(int entry, int path);
  void RefreshAll(int entry);
  void RefreshHandle(int entry, int path, int node);
  void ReplaceActorList();
  bool NodeValue(int entry, int path, int node, int group, int axis, double value);
};

extern DEPathPropManager dePathPropManager;
extern DEPathPropManagerMouseModes dePathPropManagerMouseMode;

bool icompare_pred_caseless(unsigned char a, unsigned char b);
bool icompare_caseless(const std::string& a, const std::string& b);
