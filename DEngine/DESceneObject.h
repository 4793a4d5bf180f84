#pragma once

#include <cstdint>

#include "BDependentProvider.h"
#include "BString.h"
#include "BVoidPtrArray.h"

class DEScene;
class DESceneObject;
class DEActor3D;
class DEFigure;
class DECamera;
class DELight;
class DEParm;

// Listener of scene objects: hears of creations (through the object
// factory), deletions, renames and events. Handlers can be chained through
// fNextHandler; the base class does not follow the chain itself.
class DESceneObjectHandler {
 public:
  DESceneObjectHandler() : fNextHandler(nullptr) {}
  virtual ~DESceneObjectHandler() {}

  virtual void ObjectCreated(DESceneObject*) {}
  virtual void ObjectDeleted(DESceneObject*) {}
  virtual void ObjectInternalNameChanged(DESceneObject*, const BString& /*oldName*/) {}
  virtual void ObjectNameChanged(DESceneObject*, const BString& /*oldName*/) {}
  virtual void MaterialChanged(DESceneObject*, const BString& /*material*/) {}
  // The generic event of a scene object; the matrix is passed on unchanged.
  virtual long HandleEvent(DESceneObject*, long /*event*/, float (*/*matrix*/)[4]) { return 0; }
  // Typed events. A camera's event forwards no matrix.
  virtual long HandleEvent(DEScene*, long /*event*/) { return 0; }
  virtual long HandleEvent(DECamera* camera, long event, float (*)[4]);

  DESceneObjectHandler* fNextHandler;
};

// Base of every item of a scene document. Every object carries a kind (its
// object id), an internal name used in files and lookups, a display name,
// the scene that owns it and an optional handler.
class DESceneObject : public BDependentProvider {
 public:
  // Object ids. Every id has a kind parent; IsA walks the parents. Only the
  // ids other code names are spelled out here; the rest are plain numbers
  // in the same numbering.
  enum ID : int32_t {
    kRootKind = 0,
    kPlainObject = 1,
    kDocumentKind = 2,
    kScene = 3,
    kFigureKind = 4,
    kFigure = 5,
    kActor = 6,
    kBodyPart = 7,
    kCamera = 8,
    kLight = 9,
    kActorNoClass = 10,
    kPropKind = 11,
    kProp = 12,
    kCurvePropKind = 13,
    kCurveProp = 14,
    kBaseProp = 16,
    kDeformerPropKind = 17,
    kMagnetDeformerProp = 18,
    kWaveDeformerProp = 19,
    kZonePropKind = 20,
    kSphereZoneProp = 21,
    kHairProp = 23,
    kUniformFieldProp = 24,
    kConeForceFieldProp = 25,
    kControlProp = 26,
    kFittingProp = 27,
    kControlHandleProp = 28,
    kGroupingObject = 29,
    kJointZoneActorKind = 30,
    kSphereZoneActor = 31,
    kCapsuleZoneActor = 32,
    kMeasurementKind = 33,
    kMeasurementLine = 34,
    kMeasurementPolyline = 37,
    kParmKind = 38,
    kTargetParm = 60,
    kDeformerParmKind = 76,
    kSmoothScaleParm = 78,
    kJointParm = 81,
    kMaterialParmKind = 114,
    kValueOperationKind = 168,
    kValueOpPlus = 169,
    kValueOpKey = 175,
    kSceneObjectRefKind = 176,
    kSceneRef = 177,
    kIkNodeRef = 183,
    kBendable = 184,
    kPathProp = 185,
    kPathNodeCurveHandleLineProp = 188,
    kNumIDs = 189
  };

  typedef void (*ObjectHookFunc)(DESceneObject* object, void* customData);

  DESceneObject(ID id = kPlainObject, DEScene* scene = nullptr, DESceneObjectHandler* handler = nullptr);
  // Copies the id, both names, the scene and the handler; no lists, no links.
  DESceneObject(const DESceneObject& other);
  DESceneObject& operator=(const DESceneObject&) = delete;
  // Runs the object-deleted hook, then tells the handler (scene references
  // excepted).
  ~DESceneObject() override;

  // With a handler: the handler's generic HandleEvent; else 0.
  virtual long NotifyHandler(long event, float (*matrix)[4]);

  // True for the object's own id, for 0 and for every id on its parent chain.
  bool IsA(ID wanted) const;
  bool IsA(int wanted) const { return IsA(static_cast<ID>(wanted)); }
  // The kind parent of an id, -1 for ids outside the table.
  static int ParentOfID(int id);

  ID ObjectID() const { return fID; }
  const BString& Name() const { return fName; }
  const BString& InternalName() const { return fInternalName; }
  const char* GetName() const { return fName.c_str(); }
  const char* GetInternalName() const { return fInternalName.c_str(); }
  // Set the display / internal name; the handler hears of a real change.
  void SetName(const char* name);
  void SetInternalName(const char* name);

  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene) { fScene = scene; }
  DESceneObjectHandler* Handler() const { return fHandler; }
  void SetHandler(DESceneObjectHandler* handler) { fHandler = handler; }

  // Process-wide hooks around creation and deletion (null when unset).
  static ObjectHookFunc msObjectCreatedFunc;
  static void* msObjectCreatedFuncCustomData;
  static ObjectHookFunc msObjectDeletedFunc;
  static void* msObjectDeletedFuncCustomData;

 protected:
  ID fID;
  BString fInternalName;
  DEScene* fScene;
  DESceneObjectHandler* fHandler;
  // Free for subclasses (the scene keeps its figure and actor lists here);
  // the base neither fills nor frees them.
  BVoidPtrArray* fAuxList1;
  BVoidPtrArray* fAuxList2;
  BString fName;
};

// True for a scene object of the value operation kind.
bool BDependentIsValueOp(BDependentProvider* provider);
// Deleter for untyped containers of scene objects; ignores null.
void DESceneObjectDeleter(void* object);
