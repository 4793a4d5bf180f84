#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "BString.h"
#include "BVertex.h"
#include "DEMouseTask.h"
#include "DESceneObject.h"

class BFile;
class DEInterp;
class DELayerInterp;
class DEAnimationLayer;
class DEValueOperation;
class DEParm;
class GEOM;
template <class T>
class BArray;

// An override object of the scene SDK: while installed on a channel, every
// evaluated value passes through it.
class DvrParmOverrider {
 public:
  virtual ~DvrParmOverrider() {}
  virtual float OverrideValue(DEParm* parm, float frame, float value) = 0;
};

class DEDependencyUndoData;
class DEScene;

// Turns value changes of other channels, made while one channel (the
// driver) is being recorded, into dependencies on the driver: keys of a key
// operation (driver value, change) or the delta of a delta-add operation
// (change / driver value). Every change also goes into the one pending
// dependency undo record, so that the recording can be undone as one step.
class DEDependencyRecorder {
 public:
  enum DependencyTypeID { kDependencyKey = 0, kDependencyDeltaAdd = 1 };

  // A change as it was handed to AddKey.
  struct Key {
    DEParm* parm;
    float driverValue;
    float delta;
  };

  explicit DEDependencyRecorder(DEParm* parm);
  virtual ~DEDependencyRecorder();

  DEParm* Parm() const { return fParm; }
  void SetParm(DEParm* parm) { fParm = parm; }
  DependencyTypeID Type() const { return fType; }
  void SetType(DependencyTypeID type) { fType = type; }
  bool NeedsUndoCommand() const { return fNeedsUndoCommand; }
  void SetNeedsUndoCommand(bool needs) { fNeedsUndoCommand = needs; }
  // Records one change of the dependent; false when nothing was recorded.
  virtual bool AddKey(DEParm* dependent, float driverValue, float change);
  const std::vector<Key>& Keys() const { return fKeys; }

  // The pending undo record (owned by the class; at most one).
  static DEDependencyUndoData* sUndoData;
  static void CreateUndoData(DEScene* scene);
  static void ClearUndoData();
  static void ResetUndoData();

 private:
  DEParm* fParm;
  DependencyTypeID fType;
  bool fNeedsUndoCommand;
  std::vector<Key> fKeys;
};

// Process-wide switches that steer channel evaluation.
extern unsigned char gUseLimits;
extern unsigned char gAllowMetaParmFunctions;

// Channel flag bits.
enum : uint32_t {
  kParmHidden = 0x1,
  kParmDeleteWhenEvaluated = 0x2,
  kParmForceLimits = 0x4,
  kParmMeta = 0x8,
  kParmInSelection = 0x40,
  kParmFlipped = 0x100,
  kParmDisabled = 0x400,
  // The curve was made static by setup mode and is animated again after it.
  kParmSetupStatic = 0x800,
  kParmConform = 0x2000
};

// Default colour of a channel's dial.
uint32_t ParmGetUIColorFunc_Default();

// A channel: one animatable number of an actor. Its value at the current
// frame of the scene's timeline comes from its keyframe curve (shared through
// the curve's use count), its value operations and its limits; concrete
// channels apply it to their actor in DoFunction. A channel is a provider for
// the value operations that read it and a dependent of the operations it owns
// and of its linked channel.
class DEParm : public DESceneObject {
 public:
  typedef uint32_t (*UIColorFunc)();

  explicit DEParm(ID id = kParmKind, DESceneObjectHandler* handler = nullptr);
  ~DEParm() override;

  void DeletingProvider(BDependentProvider* p) override;

  virtual void IParm(const char* name, int tag, int typeCode, DEActor3D* actor, int flags);
  virtual void SetName(const char* name);
  virtual void SetInternalName(const char* name);
  virtual void Selected();
  virtual void UnSelected();
  virtual void DoFunction(float weight);
  virtual void DoVertMunge(VERTEX*, int, VERTEX*) {}
  virtual int DoWorldVertMunge(VERTEX*, int) { return 0; }
  virtual int DoWorldVertMungeSceneWide(VERTEX*, int) { return 0; }
  virtual void DoUnimeshWorldMunge(VERTEX*, int) {}
  virtual void DoSubdivWorldVertMunge(int, VERTEX*, int) {}
  virtual void SetValue(float v);
  virtual void SetValueFrame(float v, int frame);
  virtual void GetValue(float* out);
  virtual float GetValueFrame(float frame);
  virtual void GetValueAllKeys(std::map<int, float>& values);
  virtual void SetValueAllKeys(std::map<int, float>& values);
  virtual void SetMinValue(float v);
  virtual void SetMaxValue(float v);
  virtual void UseMinValue(unsigned char on);
  virtual void UseMaxValue(unsigned char on);
  virtual float IdentityValue() { return 0.0f; }
  virtual bool CanBeSetToIdentity() { return false; }
  virtual bool IsIdentityValue();
  virtual bool HasKeyAtFrame(float frame, bool layersToo);
  virtual void SetInitValue(float v, bool adjustForValueOps);
  virtual void SetTrackingScale(float s) { trackingScale = s; }
  virtual float GetTrackingScale(float* out) {
    if (out) *out = trackingScale;
    return trackingScale;
  }
  virtual void SetInitTrackingScale(float s) { initTrackingScale = s; }
  virtual float GetInitTrackingScale(float* out) {
    if (out) *out = initTrackingScale;
    return initTrackingScale;
  }
  virtual void InitValue();
  virtual bool IsHidden();
  virtual void DoSave(BFile*) {}
  // Old per-frame form: one value per frame, min, max and (newer files) the
  // initial value. 0, or -1 with nothing changed.
  virtual int DoRead(BFile* file);
  virtual void SaveInit();
  virtual bool ExpandParm() { return true; }
  virtual void ApplyLimits();
  virtual void Interpolate() {}
  virtual void InterpolateAllFrames();
  virtual void SetInterp(DEInterp* curve);
  virtual void SetValueAllKeys(float v);
  virtual void SetLinkedParm(DEParm* p);
  virtual void UpdateLinkedParm();
  virtual bool NeedsActor(DEActor3D*) { return false; }
  virtual bool IsAnimated();
  virtual float ReductionError() { return 0.01f; }
  virtual void BeginParmTracking();
  virtual void EndParmTracking();
  // Keys go to the current key-frame layer's curve (frames relative to its
  // start) or to the channel's own curve; -1 is the current frame.
  virtual void AddKey(int frame);
  virtual void DeleteKey(int frame);
  virtual void DeleteLayerKey(DEAnimationLayer* layer, int frame);
  virtual DEInterp* UndoInterp(DEAnimationLayer* layer, float frame);
  virtual float DisplayScale() { return 1.0f; }
  virtual BString DefaultGroupName();
  virtual bool CanDependencyRecord() { return true; }
  virtual bool IsUserDeletable() { return false; }
  virtual DEParm* Clone(DEActor3D* actor);
  virtual void CopyDataFrom(DEParm* source);
  virtual bool StartDependencyRecording(DEDependencyRecorder::DependencyTypeID type);

  // ---- evaluation ----
  void GetValueInternal(float* out);
  float GetValueBelowLayer(DEAnimationLayer* layer);
  void ProcessValueOperations(float* running);
  bool CheckValueOpRecursive(DEValueOperation* op, std::vector<DEParm*>& stack);
  // The source's value as its GetValue gives it. Within one evaluation of
  // value operations (the outermost ProcessValueOperations and everything it
  // reads), each source is read once and its value reused, so that channels
  // linked in diamonds are not read once per path.
  static void ReadSourceValue(DEParm* source, float* out);
  // Forgets the source values and the cycle-free channels found in the
  // running evaluation; called when anything they were found from changes.
  static void DropValueOpPassMemo();
  bool WantsConform();
  DEParm* FindConformingParm();
  bool IsValueAllKeys(float v);
  void NegateValueRange(float from, float to);
  void CopyParmValuesFrom(DEParm* source, bool withKeys);
  void SetToIdentity();
  bool UsingLimits() const;
  // The value, or the evaluated value when convenient.
  float Value() {
    float v = 0.0f;
    GetValue(&v);
    return v;
  }

  // ---- value operations ----
  bool AddValueOperation(DEValueOperation* op, bool force);
  void EnableAllValueOps(bool on);
  // Inserts the direct source channel of every operation.
  void FindMasterParms(std::set<DEParm*>& masters);
  BDynamicArray<DEValueOperation*>* ValueOperations() const { return valueOps; }
  long NumValueOperations() const { return valueOps ? valueOps->GetCount() : 0; }
  void GetDependentValueOpList(BDynamicArray<DEValueOperation*>& ops);
  bool SkipParmValueOps() const;
  void SetSkipParmValueOps(bool on);

  // ---- key editing ----
  void AddKeyRange(int from, int to);
  void DeleteKeyRange(int from, int to);
  void DeleteLayerKeyRange(DEAnimationLayer* layer, int from, int to);
  bool SetKeyFrameFlag(int frame, int flag);
  // bound is the address of an int, read and written.
  void FindNextKey(void* bound);
  void FindPrevKey(void* bound);
  // Drops keys that lie on the line of their neighbours.
  void AutoReduceKeys(int from, int to);
  static float Vertex2ToLineSquareDistance(const float p[2], const float a[2], const float b[2]);
  // Keeps a key every interval frames of [from, to) and deletes the others.
  void CreateIntervalKeys(int from, int to, int interval);
  void OffsetKeys(int from, int to, int delta, unsigned char flag);
  // ---- undo ----
  // An undo record of the channel's current or remembered state (the caller
  // owns it); channels with further state give a record of their own kind.
  virtual class DEParmUndoData* CreateUndoData(bool remembered);
  static void DestroyUndoData(class DEParmUndoData* record);
  // What RememberForUndo kept.
  int RememberedFrameCount() const { return undoFrameCount; }
  float RememberedValue() const { return undoStaticValue; }
  float RememberedInitialValue() const { return undoInitValue; }
  void SetInitialValueOnly(float v) { initValue = v; }
  // Virtual: a deformer channel also remembers and takes back its centre
  // and zones, a joint its angles and bulges, when a whole actor's undo
  // goes through its channels.
  virtual void RememberForUndo();
  void RememberAllLayersForUndo();
  virtual void Undo(unsigned char swap);
  void AllLayersUndo();
  bool TempUndoSameAsMainData();

  // ---- curves ----
  DEInterp* Interp() const { return interp; }
  void SetStatic(unsigned char on);
  DELayerInterp* FindLayerInterp(DEAnimationLayer* layer);
  long NumLayerInterps() const;
  // The layer curve at 0-based index i of the channel's list (layer order).
  DELayerInterp* LayerInterpAt(long i) const;
  // Takes a new layer curve into the list at its layer's place.
  void AddLayeredInterpolator(DELayerInterp* curve);
  // Re-sorts the layer curves into the layers' order.
  void ReorderLayerInterps();
  // Lays the channel's layer curves over value (the own curve's value at
  // the current frame).
  void CompositeLayers(float* value);

  // ---- per-frame cache ----
  bool AllocCacheArray();
  void FreeCacheArray();
  void SetUseCache(bool on) { useCache = on; }
  bool UseCache() const { return useCache != 0; }
  void SaveCacheVaue();

  // ---- flags and small state ----
  uint32_t Flags() const { return flags; }
  void SetFlags(uint32_t f) { flags = f; }
  void SetHidden(bool on);
  bool InSelection() const { return (flags & kParmInSelection) != 0; }
  void SetInSelection(bool on) { flags = on ? (flags | kParmInSelection) : (flags & ~kParmInSelection); }
  unsigned IsMetaParm() const { return flags & kParmMeta; }
  uint32_t SetWantsConform(bool on);
  int Tag() const { return tag; }
  int TypeCode() const { return typeCode; }
  long Code() const { return typeCode; }
  void SetCode(long code) { typeCode = static_cast<int>(code); }
  DEActor3D* Actor() const { return actor; }
  void SetActor(DEActor3D* a) { actor = a; }
  DEParm* LinkedParm() const { return linkedParm; }
  DEMouseTask* MouseTask() const { return mouseTask; }
  DvrParmOverrider* Overrider() const { return overrider; }
  void SetOverrider(DvrParmOverrider* o) { overrider = o; }
  float InitialValue() const { return initValue; }
  float MinValue() const { return minValue; }
  float MaxValue() const { return maxValue; }
  bool UsesMin() const { return useMin != 0; }
  bool UsesMax() const { return useMax != 0; }
  float StaticValue() const { return staticValue; }
  void SetStaticValue(float v) { staticValue = v; }
  float AppliedValue() const { return appliedValue; }
  void SetAppliedValue(float v) { appliedValue = v; }
  UIColorFunc ColorFunc() const { return uiColorFunc; }
  DEParm* FindAssociatedDeformer();
  bool IsPostDeformers();
  void ApplySubdivMungeAllOthers(int level, VERTEX* verts, int count);
  unsigned char masterSynched;

  static unsigned char FindUnflippedJoint(void* parm, void* typeCode);
  static unsigned char FindUnflippedTwist(void* parm, void* typeCode);
  static unsigned char FindUnflippedScale(void* parm, void* typeCode);

  static void StopDependencyRecording(DEParm* parm);
  static DEDependencyRecorder* DependencyRecorder();

  // Evaluation takes the current animation layer alone.
  static bool msUseCurrentLayer;

  // Quaternion cache of the rotation channels (frames first..last).
  int quatCacheSize;
  int quatCacheFirst;
  int quatCacheLast;
  float* quatCache;
  void DropQuatCache();

  // Settings of a channel kind this program keeps without acting on them:
  // the keyword lines a scene file gave it (keyword, rest of the line), in
  // the order read, so that nothing of the channel is lost.
  typedef std::vector<std::pair<BString, BString>> KeptSettings;
  const KeptSettings& KeptSettingLines() const { return keptSettings; }
  // Replaces the keyword's line, or appends it when repeatable.
  void KeepSetting(const char* keyword, const char* text, bool repeatable = false) {
    if (!repeatable)
      for (auto& kept : keptSettings)
        if (strcmp(kept.first.c_str(), keyword) == 0) {
          kept.second = text ? text : "";
          return;
        }
    keptSettings.emplace_back(keyword, text ? text : "");
  }
  // The keyword's last kept line, or null.
  const char* KeptSetting(const char* keyword) const {
    for (auto it = keptSettings.rbegin(); it != keptSettings.rend(); ++it)
      if (strcmp(it->first.c_str(), keyword) == 0) return it->second.c_str();
    return nullptr;
  }

 protected:
  // IsAnimated for this channel alone, asking its sources through
  // IsAnimated (which guards against cycles among them).
  bool IsAnimatedOnce();
  // The scene's current animation layer, or null.
  DEAnimationLayer* CurrentAnimationLayer() const;
  // The current layer's curve of this channel with the layer's start, else
  // the own curve with 0.
  DEInterp* ListRuleCurve(long* offset);
  // What SetValue does with a value at the current frame while a layer is
  // current.
  enum class LayerKey { kOwnCurve, kKeyed, kRefused };
  LayerKey SetLayerKey(float v);

  KeptSettings keptSettings;
  DvrParmOverrider* overrider;
  int tag;
  int typeCode;
  int undoFrameCount;
  float undoStaticValue;
  float undoInitValue;
  unsigned char useMin;
  unsigned char useMax;
  float initValue;
  float minValue;
  float maxValue;
  float staticValue;
  float appliedValue;
  float trackingScale;
  float initTrackingScale;
  uint32_t flags;
  DEActor3D* actor;
  DEInterp* interp;
  DEParm* linkedParm;
  UIColorFunc uiColorFunc;
  DEMouseTask* mouseTask;
  BDynamicArray<DEValueOperation*>* valueOps;
  BDynamicArray<DELayerInterp*>* layerInterps;
  float* cacheArray;
  int cacheCount;
  unsigned char useCache;
  float cachedValue;
};

// The channel's AddKey at the current frame; nothing for null. A list
// procedure.
void parmAddKey(void* channel);

// While set, no channel reports itself hidden.
bool DEHiddenParmsShowing();
void DEToggleShowHiddenParms();
