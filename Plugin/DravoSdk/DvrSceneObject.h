#pragma once

class DESceneObject;

// The common base of the scene SDK's wrappers of scene-engine objects: a
// kind and two names (each at most 255 characters).
class DvrSceneObject {
 public:
  enum E_SO_TYPE {
    kFigure = 1,
    kBodyPart = 16,
    kProp = 32,
    kHairProp = 33,
    // A prop with a cloth-dynamics or soft-body-dynamics channel.
    kDynamicProp = 34,
    kControlProp = 36,
    kCamera = 64,
    kLight = 128,
    kParm = 256,
    kUnknown = 0x10000000
  };

  // A bare object of that kind with empty names.
  static DvrSceneObject* Create(E_SO_TYPE type);
  // Destroys the object; null is ignored.
  static void Dispose(DvrSceneObject* object);

  virtual ~DvrSceneObject() {}

  E_SO_TYPE Type() const { return mType; }
  // The kind of an engine object; null changes nothing.
  void SetTypeByDEType(DESceneObject* object);
  const char* InternalName() const { return mInternalName; }
  const char* Name() const { return mName; }

 protected:
  explicit DvrSceneObject(E_SO_TYPE type);
  DvrSceneObject(const DvrSceneObject&) = default;
  DvrSceneObject& operator=(const DvrSceneObject&) = default;
  // Copies the names, each cut to 255 characters.
  void SetNames(const char* internalName, const char* name);

  E_SO_TYPE mType;
  char mInternalName[256];
  char mName[256];
};
