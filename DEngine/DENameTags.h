#pragma once

// Name tags: records that name a scene object by internal names and by the
// tags of its owners, so that it can be found again after it was deleted and
// re-created or the scene was re-read. Tags are plain values: records and
// arrays hold them by value and copy them freely.

#include <cstdint>

#include "BString.h"

class DESceneObjectNameTag {
 public:
  // The shader-node tag shares kind 6 with the material-layer tag.
  enum Kind : int32_t {
    kFigureTag = 0,
    kActorTag = 1,
    kParmTag = 2,
    kIkChainsRootTag = 3,
    kValueOpTag = 4,
    kMaterialTag = 5,
    kMaterialLayerTag = 6,
    kShaderNodeTag = 6,
    kShaderInputTag = 7,
    kWeightMapTag = 8
  };
  explicit DESceneObjectNameTag(int32_t kind) : fKind(kind) {}
  DESceneObjectNameTag(const DESceneObjectNameTag& other) = default;
  DESceneObjectNameTag& operator=(const DESceneObjectNameTag& other) {
    if (this != &other) {
      fName = other.fName;
      fKind = other.fKind;
    }
    return *this;
  }
  virtual ~DESceneObjectNameTag() {}
  // Same name and kind; owner tags are not looked at.
  virtual bool MatchesBase(const DESceneObjectNameTag& other) const;
  // Clears every name (owner tags first) and every figure id; kinds stay.
  virtual void Empty() { fName = ""; }
  int32_t Kind() const { return fKind; }

  BString fName;

 protected:
  int32_t fKind;
};

class DEFigureNameTag : public DESceneObjectNameTag {
 public:
  DEFigureNameTag() : DESceneObjectNameTag(kFigureTag), fFigureID(-1) {}
  DEFigureNameTag(const DEFigureNameTag& other) = default;
  DEFigureNameTag& operator=(const DEFigureNameTag& other) {
    if (this != &other) {
      fName = other.fName;
      fFigureID = other.fFigureID;
      fKind = kFigureTag;
    }
    return *this;
  }
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fFigureID = -1;
  }
  // Name, kind and figure id.
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  // The number the figure's actors carry after a colon; -1 for none.
  int32_t fFigureID;
};

class DEActorNameTag : public DESceneObjectNameTag {
 public:
  DEActorNameTag() : DESceneObjectNameTag(kActorTag) {}
  DEActorNameTag(const DEActorNameTag& other) = default;
  DEActorNameTag& operator=(const DEActorNameTag& other) = default;
  void Empty() override {
    fFigure.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  bool operator==(const DEActorNameTag& other) const { return Matches(other); }
  DEFigureNameTag fFigure;
};

class DEParmNameTag : public DESceneObjectNameTag {
 public:
  DEParmNameTag() : DESceneObjectNameTag(kParmTag) {}
  DEParmNameTag(const DEParmNameTag& other) = default;
  DEParmNameTag& operator=(const DEParmNameTag& other) = default;
  void Empty() override {
    fActor.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEActorNameTag fActor;
};

class DEIkChainsRootNameTag : public DESceneObjectNameTag {
 public:
  DEIkChainsRootNameTag() : DESceneObjectNameTag(kIkChainsRootTag) {}
  DEIkChainsRootNameTag(const DEIkChainsRootNameTag& other) = default;
  DEIkChainsRootNameTag& operator=(const DEIkChainsRootNameTag& other) = default;
  void Empty() override {
    fFigure.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEFigureNameTag fFigure;
};

class DEValueOpNameTag : public DESceneObjectNameTag {
 public:
  DEValueOpNameTag() : DESceneObjectNameTag(kValueOpTag), fObjectID(1) {}
  DEValueOpNameTag(const DEValueOpNameTag& other) = default;
  DEValueOpNameTag& operator=(const DEValueOpNameTag& other) = default;
  // The operation id keeps its value.
  void Empty() override {
    fOwner.Empty();
    fSource.Empty();
    DESceneObjectNameTag::Empty();
  }
  // Compares the name and the owner channel only: the source channel and the
  // operation id do not take part.
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEParmNameTag fOwner;
  DEParmNameTag fSource;
  int32_t fObjectID;
};

class DEMaterialNameTag : public DESceneObjectNameTag {
 public:
  DEMaterialNameTag() : DESceneObjectNameTag(kMaterialTag) {}
  DEMaterialNameTag(const DEMaterialNameTag& other) = default;
  DEMaterialNameTag& operator=(const DEMaterialNameTag& other) = default;
  void Empty() override {
    fActor.Empty();
    fFigure.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEActorNameTag fActor;
  DEFigureNameTag fFigure;
};

class DEMaterialLayerNameTag : public DESceneObjectNameTag {
 public:
  DEMaterialLayerNameTag() : DESceneObjectNameTag(kMaterialLayerTag) {}
  DEMaterialLayerNameTag(const DEMaterialLayerNameTag& other) = default;
  DEMaterialLayerNameTag& operator=(const DEMaterialLayerNameTag& other) = default;
  void Empty() override {
    fMaterial.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEMaterialNameTag fMaterial;
};

class DEKesmireShaderNodeNameTag : public DESceneObjectNameTag {
 public:
  DEKesmireShaderNodeNameTag() : DESceneObjectNameTag(kShaderNodeTag) {}
  DEKesmireShaderNodeNameTag(const DEKesmireShaderNodeNameTag& other) = default;
  DEKesmireShaderNodeNameTag& operator=(const DEKesmireShaderNodeNameTag& other) = default;
  void Empty() override {
    fLayer.fMaterial.Empty();
    fLayer.fName = "";
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEMaterialLayerNameTag fLayer;
};

class DEKesmireInputNameTag : public DESceneObjectNameTag {
 public:
  DEKesmireInputNameTag() : DESceneObjectNameTag(kShaderInputTag) {}
  DEKesmireInputNameTag(const DEKesmireInputNameTag& other) = default;
  DEKesmireInputNameTag& operator=(const DEKesmireInputNameTag& other) = default;
  void Empty() override {
    fNode.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEKesmireShaderNodeNameTag fNode;
};

class DEWeightMapNameTag : public DESceneObjectNameTag {
 public:
  DEWeightMapNameTag() : DESceneObjectNameTag(kWeightMapTag) {}
  DEWeightMapNameTag(const DEWeightMapNameTag& other) = default;
  DEWeightMapNameTag& operator=(const DEWeightMapNameTag& other) = default;
  void Empty() override {
    fActor.Empty();
    DESceneObjectNameTag::Empty();
  }
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  DEActorNameTag fActor;
};
