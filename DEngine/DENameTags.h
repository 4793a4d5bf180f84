#pragma once

// Name tags: records that name a scene object by internal names and by the
// tags of its owners, so that it can be found again after it was deleted and
// re-created or the scene was re-read.

#include <cstdint>

#include "BString.h"

class DESceneObjectNameTag {
 public:
  enum Kind : int32_t { kFigureTag = 0, kActorTag = 1, kParmTag = 2, kIkChainsRootTag = 3, kOtherTag = -1 };
  explicit DESceneObjectNameTag(int32_t kind = kOtherTag) : fKind(kind) {}
  virtual ~DESceneObjectNameTag() {}
  virtual void Empty() { fName = ""; }
  // Same kind and name.
  virtual bool Matches(const DESceneObjectNameTag& other) const;
  int32_t Kind() const { return fKind; }

  BString fName;

 protected:
  int32_t fKind;
};

class DEFigureNameTag : public DESceneObjectNameTag {
 public:
  DEFigureNameTag() : DESceneObjectNameTag(kFigureTag), fFigureID(-1) {}
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fFigureID = -1;
  }
  bool Matches(const DESceneObjectNameTag& other) const override;
  int32_t fFigureID;
};

class DEActorNameTag : public DESceneObjectNameTag {
 public:
  DEActorNameTag() : DESceneObjectNameTag(kActorTag) {}
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fFigure.Empty();
  }
  bool Matches(const DESceneObjectNameTag& other) const override;
  DEFigureNameTag fFigure;
};

class DEParmNameTag : public DESceneObjectNameTag {
 public:
  DEParmNameTag() : DESceneObjectNameTag(kParmTag) {}
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fActor.Empty();
  }
  bool Matches(const DESceneObjectNameTag& other) const override;
  DEActorNameTag fActor;
};

class DEIkChainsRootNameTag : public DESceneObjectNameTag {
 public:
  DEIkChainsRootNameTag() : DESceneObjectNameTag(kIkChainsRootTag) {}
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fFigure.Empty();
  }
  DEFigureNameTag fFigure;
};

class DEValueOpNameTag : public DESceneObjectNameTag {
 public:
  DEValueOpNameTag() : fObjectID(0) {}
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fOwner.Empty();
    fSource.Empty();
    fObjectID = 0;
  }
  DEParmNameTag fOwner;
  DEParmNameTag fSource;
  int32_t fObjectID;
};

class DEMaterialNameTag : public DESceneObjectNameTag {
 public:
  void Empty() override {
    fActor.Empty();
    fFigure.Empty();
    DESceneObjectNameTag::Empty();
  }
  DEActorNameTag fActor;
  DEFigureNameTag fFigure;
};

class DEMaterialLayerNameTag : public DESceneObjectNameTag {
 public:
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fMaterial.Empty();
  }
  DEMaterialNameTag fMaterial;
};

class DEKesmireShaderNodeNameTag : public DESceneObjectNameTag {
 public:
  void Empty() override {
    fLayer.fMaterial.Empty();
    fLayer.fName = "";
    DESceneObjectNameTag::Empty();
  }
  DEMaterialLayerNameTag fLayer;
};

class DEKesmireInputNameTag : public DESceneObjectNameTag {
 public:
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fNode.Empty();
  }
  DEKesmireShaderNodeNameTag fNode;
};

class DEWeightMapNameTag : public DESceneObjectNameTag {
 public:
  void Empty() override {
    DESceneObjectNameTag::Empty();
    fActor.Empty();
  }
  DEActorNameTag fActor;
};
