#pragma once

// The props through which an interactive host shows and drags motion
// paths: one path display prop per path (a band along its curves, coloured
// by the selection), one node handle per node (a cone along the node's
// turn and a short line for its turn about z), and the tangent handle props
// of each node. They are display helpers: never written to a scene file,
// and when shown they are visible to the camera only.

#include "DEPath.h"
#include "DEPathGeometry.h"
#include "DEProp.h"
#include "DEZIndexed.h"
#include "DEZValues.h"

class DEPathProp;
class DEPathNodeProp;
class DEPathNodeCurveHandleLineProp;

// The drag record a host passes to OnMouseMoved: the drag delta.
struct DE3DUIPropMouse {
  Zdouble dx, dy, dz;
  // The two drag coordinates that follow the delta (a tangent line's drag
  // changes its length by (a - b) / 200).
  Zdouble a, b;
};

// The base of the interactive helper props.
class DE3DUIProp : public DEProp {
 public:
  DE3DUIProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {}
  // The prop initialisation, then: a prop with its own materials, never
  // written, dynamics locked, left out of the depth calculation.
  void InitHelper();
  // Shown with camera visibility only, or switched off with none.
  void ShowToCameraOnly();
  void HideFromAll();
  // Frees the geometry and a separate tracking geometry.
  void FreeGeometry();
  // Every material of the geometry in lit-wire mode with the colour;
  // "UIColor" added (and nothing coloured) when the geometry has none.
  void Tint(float r, float g, float b);
  // Nothing of a helper prop goes into a scene file.
  bool DoSave(BFile*) override { return true; }
  // Writes the geometry's bounds and centres the centre of mass on them.
  void TakeBounds(float bounds[9]);

 protected:
  // The display update of a helper whose missing geometry was built first:
  // nothing to draw without it, while a render engine has the scene or
  // while the scene suppresses helper display.
  int UpdateHelperDlist(float (*m)[4]);
};

class DEPathNodeProps {
 public:
  ~DEPathNodeProps() = default;
  DEPathNodeProp* HandleOf(int nodeIndex);
  void BuildFrom(DEPathProp* owner, DEActor3D* actor, int pathIndex);
  void UpdateGeometries();
  void UpdateGeometry(int nodeIndex);
  void Select(int nodeIndex);
  void Deselect(int nodeIndex);
  bool Delete(int nodeIndex);
  bool DeleteAll();
  void Remove(int index);
  static bool DestroyFromScene(DEScene* scene, DEPathNodeProp* handle);
  void UpdatePathIndex(int pathIndex);
  void RenumberAbove(int nodeIndex);
  int Count() const { return static_cast<int>(handles.Count()); }

  ZIndexed<Zpointer<DEPathNodeProp> > handles;
  DEPathProp* ownerProp = nullptr;
  DEActor3D* actor = nullptr;
  int pathIndex = 0;
};

enum DEPathPropSelectionMode { kPathNone = 0, kPathSelected = 1, kPathDeselected = 2, kPathHighlighted = 3, kPathDefocused = 4 };

class DEPathProp : public DE3DUIProp {
 public:
  explicit DEPathProp(DEScene* scene);
  ~DEPathProp() override = default;
  void Init();
  void Set(DEActor3D* actor, int pathIndex);
  void Set(int pathIndex);
  // The shown path, or null.
  DEPath* Path() const;
  void RebuildGeometry(bool keepHandles);
  void DisposeGeometry(bool keepHandles);
  void ChangeColor(int mode);
  void UpdateUI(int mode);
  void Selected();
  void Deselected();
  void Highlighted();
  void Defocused();
  void UpdateTint() { UpdateUI(selectionMode); }
  void ShowNodeHandles();
  void HideNodeHandles();
  void MakeVisible();
  void MakeInvisible();
  void OnMouseMoved(DE3DUIPropMouse* mouse);
  // Builds the geometry first when there is none.
  int UpdateDlist(float (*m)[4]) override;

  DEActor3D* actor = nullptr;
  int selectionMode = 0;
  float geometryBounds[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  DEPathNodeProps nodeProps;
  Zint pathIndex = -1;

 private:
  void ApplyVisibility();
  void InitCommon();
};

enum DEPathNodePropTypes { kNodeMiddle = 0, kNodeFirst = 1, kNodeLast = 2 };

class DEPathNodeCurveHandleProp;

class DEPathNodeProp : public DE3DUIProp {
 public:
  explicit DEPathNodeProp(DEScene* scene);
  ~DEPathNodeProp() override = default;
  void Init();
  void Set(DEPathProp* pathProp, DEActor3D* actor, int pathIndex, int nodeIndex);
  void Set(int pathIndex, int nodeIndex);
  DEPath* Path() const;
  DEPathNode* Node() const;
  void Transmogrify(int kind);
  void UpdateRelatedGeometries();
  void BuildRelatedGeometries(DEPath* path, DEPathNode* node);
  void DisposeRelated();
  void DisposeGeometry();
  void Selected();
  void Deselected();
  void UpdateUI(int mode);
  void UpdateTint();
  void MakeVisible();
  void MakeInvisible();
  void MakeVisibleRelated();
  void MakeInvisibleRelated();
  void OnMouseMoved(DE3DUIPropMouse* mouse);
  // Builds the geometry first when there is none.
  int UpdateDlist(float (*m)[4]) override;
  // The related props' indexes follow the handle's.
  void SetIndexes(int pathIndex, int nodeIndex);

  float geometryBounds[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int selectionMode = 0;
  int handleKind = -1;
  DEActor3D* actor = nullptr;
  DEPathProp* pathProp = nullptr;
  DEPathNodeCurveHandleProp* inHandleProp = nullptr;
  DEPathNodeCurveHandleProp* outHandleProp = nullptr;
  DEPathNodeCurveHandleLineProp* inLineProp = nullptr;
  DEPathNodeCurveHandleLineProp* outLineProp = nullptr;
  Zint pathIndex = -1;
  Zint nodeIndex = 0;

 private:
  void BuildHandleGeometry(bool tintColours);
  void ApplyVisibility();
  void InitCommon();
  template <typename F>
  void ForRelated(const F& f);
};

// One tangent handle of a node (object kind 187: a marker at the handle's
// tip) and the line from the node to it (188). The tip stands 0.2 times the
// handle's tangent away from the node.
// Selection modes of the marker and of the line: none (no geometry),
// selected, deselected, defocused.
enum DEPathNodeCurveHandlePropSelectionModes {
  kCurveHandleNone = 0,
  kCurveHandleSelected = 1,
  kCurveHandleDeselected = 2,
  kCurveHandleDefocused = 3
};
enum DEPathNodeCurveHandleLinePropSelectionModes {
  kCurveHandleLineNone = 0,
  kCurveHandleLineSelected = 1,
  kCurveHandleLineDeselected = 2,
  kCurveHandleLineDefocused = 3
};

class DEPathNodeCurveHandleBase : public DE3DUIProp {
 public:
  DEPathNodeCurveHandleBase(ID id, DEScene* scene);
  void Init();
  void Bind(DEPathProp* pathProp, DEPathNodeProp* nodeProp, DE3DUIProp* partner, DEActor3D* pathActor,
            int pathIndex, int nodeIndex, bool handleSide);
  void Set(int pathIndex, int nodeIndex, bool handleSide) {
    Bind(pathProp, nodeProp, partner, pathActor, pathIndex, nodeIndex, handleSide);
  }
  void RebuildGeometry();
  // Builds the geometry first when there is none.
  int UpdateDlist(float (*m)[4]) override;
  void MakeVisible() { ShowToCameraOnly(); }
  void MakeInvisible() { HideFromAll(); }
  void Selected() { SetMode(kCurveHandleSelected); }
  void Deselected() { SetMode(kCurveHandleDeselected); }
  void Defocused() { SetMode(kCurveHandleDefocused); }
  void UpdateUI(int newMode);
  void UpdateTint();
  void DisposeGeometry() { FreeGeometry(); }
  // 0.2 times the chosen handle's tangent; false when the node is unknown.
  bool GetRelatedVertex(DEPathCurveVertex* v) const;
  // The node and its path, or null.
  DEPathNode* Node() const;
  DEPath* Path() const;
  DEPathCurveHandleVector* Handle() const;

  int mode = 0;
  float bounds[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  DEActor3D* pathActor = nullptr;
  DEPathProp* pathProp = nullptr;
  DEPathNodeProp* nodeProp = nullptr;
  DE3DUIProp* partner = nullptr;
  bool handleSide = false;
  Zint pathIndex = -1;
  Zint nodeIndex = 0;

 protected:
  virtual void AddShape(DEG& g, const double node[3], const double tip[3], const DEGColor& selected,
                        const DEGColor& deselected, const DEGColor& side) = 0;
  virtual DEGColor DeselectedColor() const = 0;
  // Curves, preview frames, the path prop and the node's handles again
  // after a drag.
  void RefreshPath();

 private:
  void SetMode(int m) {
    mode = m;
    RebuildGeometry();
  }
};

class DEPathNodeCurveHandleLineProp;

class DEPathNodeCurveHandleProp : public DEPathNodeCurveHandleBase {
 public:
  explicit DEPathNodeCurveHandleProp(DEScene* scene);
  using DEPathNodeCurveHandleBase::Set;
  void Set(DEPathProp* pathProp, DEPathNodeProp* nodeProp, DEPathNodeCurveHandleLineProp* line, DEActor3D* actor,
           int pathIndex, int nodeIndex, bool handleSide);
  // The handle's length from the origin to five times the vertex.
  bool SetRelatedVertex(DEPathCurveVertex* vertex, DEPathCurveHandleVector* handle);
  // Turns the tangent towards the drag; the length stays.
  void OnMouseMoved(DE3DUIPropMouse* mouse);

 protected:
  void AddShape(DEG& g, const double node[3], const double tip[3], const DEGColor& selected,
                const DEGColor& deselected, const DEGColor& side) override;
  DEGColor DeselectedColor() const override;
};

class DEPathNodeCurveHandleLineProp : public DEPathNodeCurveHandleBase {
 public:
  explicit DEPathNodeCurveHandleLineProp(DEScene* scene);
  using DEPathNodeCurveHandleBase::Set;
  void Set(DEPathProp* pathProp, DEPathNodeProp* nodeProp, DEPathNodeCurveHandleProp* handle, DEActor3D* actor,
           int pathIndex, int nodeIndex, bool handleSide);
  // Changes the tangent's length; heading and pitch stay.
  void OnMouseMoved(DE3DUIPropMouse* mouse);

 protected:
  void AddShape(DEG& g, const double node[3], const double tip[3], const DEGColor& selected,
                const DEGColor& deselected, const DEGColor& side) override;
  DEGColor DeselectedColor() const override;
};

// The scene is about to delete a path helper prop: the helpers it keeps
// go with it and those that keep it forget it. A display prop takes its
// node handles (and their tangent handles), a node handle its tangent
// handles and its slot in its display prop's list; a tangent handle leaves
// its node handle and its partner. Other actors are left alone.
void DEPathHelperPropDeleting(DEActor3D* actor);

// The object factory's builder of kinds 185 to 188; null for other ids.
DESceneObject* DENewPathPropObject(int id, DEScene* scene, DESceneObjectHandler* handler);
