#pragma once

#include "DEParm.h"
#include "DEProp.h"

class DEIForceField;
class DEUniformField;
class DEConeForceField;

// The common part of the two force-field props: the amplitude its channel
// writes, that channel, and the owned field, which is registered with the
// scene's force-field manager while the prop lives.
class DEForceFieldProp : public DEProp {
 public:
  // One channel a prop makes when it is set up.
  struct ChannelRow {
    int objectId;
    int code;
    // Entry of the global channel-name table (string table 1028), or 0.
    int nameEntry;
    // String resource of the display name (major, minor; 0 for none) with
    // the text used when it is missing.
    int major, minor;
    bool indexed;
    const char* internalName;
    float value;
    bool hasMin, hasMax;
    float minimum, maximum;
    bool forceLimits;
    float tracking, initTracking;
    int subType;
  };
  DEForceFieldProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {}
  ~DEForceFieldProp() override;
  float AmplitudeValue() const { return fAmplitude; }
  void SetAmplitudeValue(float v) { fAmplitude = v; }
  DEParm* AmplitudeParm() const { return fAmplitudeParm; }
  DEIForceField* Field() const { return fField; }
  // Reads nothing.
  int DoRead(BFile*) override { return 0; }
  bool CanBeCloned() override { return true; }

 protected:
  // The prop set-up both share: geometry, names, the channels of the rows
  // given, and the field. False (after an internal-consistency check) when
  // the geometry cannot be read; nothing more is then set up.
  bool SetUp(const char* colonPath, const ChannelRow* rows, int count, bool internalNames, DEIForceField* field);
  bool SaveBlock(BFile* file, const char* keyword);

  float fAmplitude = 1.0f;
  DEParm* fAmplitudeParm = nullptr;
  DEIForceField* fField = nullptr;
};

// Pushes everything along its local +Y axis with the amplitude (object 24).
class DEUniformFieldProp : public DEForceFieldProp {
 public:
  DEUniformFieldProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEForceFieldProp(id, scene, handler) {}
  void IProp() override;
  // The local +Y axis in world space.
  void GetForceDir(VERTEX& out);
  // Follows the prop: direction and magnitude of the field.
  void SetChanged(bool changed) override;
  // The prop's world matrix, then the field follows it: an apply marks the
  // prop changed before it places it, so the mark alone would leave the
  // field one placement behind.
  void CalcWorldMat() override;
  bool DoSave(BFile* file) override;
  DEUniformField* UniformField() const;

 private:
  // Direction := the local +Y axis in world space, magnitude := the
  // amplitude value.
  void FollowProp();
};

// Pushes inside a cone along its local -Z axis (object 25).
class DEConeForceFieldProp : public DEForceFieldProp {
 public:
  DEConeForceFieldProp(ID id, DEScene* scene, DESceneObjectHandler* handler)
      : DEForceFieldProp(id, scene, handler) {}
  void IProp() override;
  // The prop's geometry as any actor's, then the outline of its cone in
  // light grey through the software 3D context (when there is one).
  int DrawDList() override;
  // The field reads the prop again at its next call.
  void SetChanged(bool changed) override;
  bool DoSave(BFile* file) override;
  DEConeForceField* ConeField() const;
  DEParm* SpreadAngleParm() const { return fSpreadParm; }
  DEParm* RangeParm() const { return fRangeParm; }
  DEParm* TurbulenceParm() const { return fTurbulenceParm; }
  // The two end points of the outline drawn beside the cone in the plane of
  // its local Y axis: apex - Z R +- Y R tan(spread), in world space.
  void OutlineEnds(VERTEX& apex, VERTEX& upper, VERTEX& lower);

 private:
  DEParm* fSpreadParm = nullptr;
  DEParm* fRangeParm = nullptr;
  DEParm* fTurbulenceParm = nullptr;
};

// The amplitude channel of a force-field prop (object 140): evaluating it
// stores its value into the prop's amplitude.
class DEForceAmplitudeParm : public DEParm {
 public:
  DEForceAmplitudeParm() : DEParm(static_cast<ID>(140)) {}
  void DoFunction(float weight) override;
  // The "forceAmplitude" block.
  void DoSave(BFile* file) override;
};

// A new force-field prop at the front of the scene's actors, set up,
// applied and selected; null without a scene. The name is not used: the
// prop names itself.
DEUniformFieldProp* CreateUniformForceProp(char* name, DEScene* scene);
DEConeForceFieldProp* CreateConeForceFieldProp(char* name, DEScene* scene);
