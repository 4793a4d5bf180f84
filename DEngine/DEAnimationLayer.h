#pragma once

#include <cstddef>
#include <cstdint>

#include "BArray.h"
#include "DEInterp.h"

class BFile;
class DEParm;
class DEScene;
class DESceneObject;
class DEKeyFrameLayer;

// A named stretch of frames that lays its own keys over the curves of the
// channels it includes. Layer curves count their frames from the start
// frame. Only key-frame layers (kind 2) are composited, saved and given
// curves.
class DEAnimationLayer {
 public:
  enum EditType : int32_t { kReplace = 0, kAdd = 1, kWeightedAdd = 2, kMultiply = 3 };
  enum { kKeyFrameLayerKind = 2, kLinearBlend = 1 };

  DEAnimationLayer(const char* name, DEScene* scene);
  virtual ~DEAnimationLayer() {}

  virtual void SetStartFrame(int start);
  virtual void SetEndFrame(int end);
  virtual void SetLength(int length);
  virtual void SetEditType(EditType type) { fEditType = type; }
  // Grows the layer to cover the frame; false while growing is switched off.
  virtual bool IncludeFrame(float frame);
  virtual bool AddObect(DESceneObject* object);
  virtual void AutoAdjustLength() {}
  // Writes the layer's block.
  virtual bool DoSave(BFile* file);
  // The settings lines; false without a file.
  virtual bool WriteLayerInfo(BFile* file);

  bool IsFrameIncluded(float frame) const;
  bool IsObjectIncluded(DESceneObject* object) const;

  const char* Name() const { return fName; }
  void SetName(const char* name);
  DEScene* Scene() const { return fScene; }
  EditType GetEditType() const { return fEditType; }
  int32_t Kind() const { return fKind; }
  bool IsKeyFrameLayer() const { return fKind == kKeyFrameLayerKind; }
  float Weight() const { return fWeight; }
  // What a key of the layer's curve holds where the layer is to leave the
  // value below it as it is.
  float KeepingKeyValue(float below) const {
    return fEditType == kReplace ? below : fEditType == kMultiply ? 1.0f : 0.0f;
  }
  void SetWeight(float w) { fWeight = w; }
  int64_t StartFrame() const { return fStartFrame; }
  int64_t EndFrame() const { return fEndFrame; }
  int64_t Length() const { return fLength; }
  bool IsOn() const { return fOn != 0; }
  void SetOn(bool on) { fOn = on ? 1 : 0; }
  bool IsVisible() const { return fVisible != 0; }
  void SetVisible(bool on) { fVisible = on ? 1 : 0; }
  int32_t PreBlendFrames() const { return fPreBlendFrames; }
  int32_t PostBlendFrames() const { return fPostBlendFrames; }
  void SetPreBlendFrames(int32_t n) { fPreBlendFrames = n; }
  void SetPostBlendFrames(int32_t n) { fPostBlendFrames = n; }
  int32_t PreBlendType() const { return fPreBlendType; }
  int32_t PostBlendType() const { return fPostBlendType; }
  void SetPreBlendType(int32_t t) { fPreBlendType = t; }
  void SetPostBlendType(int32_t t) { fPostBlendType = t; }
  bool Unsaved() const { return fUnsaved != 0; }
  void SetUnsaved(bool on) { fUnsaved = on ? 1 : 0; }
  unsigned char FlagByte() const { return fFlagByte; }
  void SetFlagByte(unsigned char b) { fFlagByte = b; }
  long NumObjects() const { return fObjects.GetCount(); }
  DESceneObject* ObjectAt(long i) const { return fObjects[i]; }

  // While off, IncludeFrame never grows a layer.
  static bool msIncludeFrames;

  // The longest name a layer keeps, in bytes; a longer one is cut.
  static constexpr size_t kMaxNameLength = 255;

 protected:
  // The movie's frame count (at least 1).
  int MovieFrames() const;

  char fName[kMaxNameLength + 1];
  BArray<DESceneObject*> fObjects;
  DEScene* fScene;
  EditType fEditType = kReplace;
  int32_t fKind = 0;
  float fWeight = 1.0f;
  int64_t fStartFrame = 0;
  int64_t fLength = 0;
  int64_t fEndFrame = 0;
  unsigned char fOn = 1;
  unsigned char fVisible = 1;
  int32_t fPreBlendFrames = 0;
  int32_t fPostBlendFrames = 0;
  int32_t fPreBlendType = kLinearBlend;
  int32_t fPostBlendType = kLinearBlend;
  unsigned char fUnsaved = 0;
  unsigned char fFlagByte = 0;
};

// A channel's curve in one key-frame layer.
class DELayerInterp : public DEInterp {
 public:
  DELayerInterp(DEKeyFrameLayer* layer, DEParm* channel);
  ~DELayerInterp() override;
  void DeletingProvider(BDependentProvider* p) override;
  bool AllowDeleteZeroFrameKey() override { return true; }
  bool IsFrameIncluded(float frame) override;
  // Composites this curve's value at the frame into running.
  void CompositeValue(float frame, float* running);
  DEParm* Channel() const { return fChannel; }
  // The included object the curve belongs to (an address only once the
  // channel is being destroyed).
  DESceneObject* ChannelObject() const { return fChannelObject; }
  DEKeyFrameLayer* Layer() const { return fLayer; }

 private:
  DEParm* fChannel;
  BDependentProvider* fChannelProvider;
  DESceneObject* fChannelObject;
  DEKeyFrameLayer* fLayer;
};

class DEKeyFrameLayer : public DEAnimationLayer {
 public:
  DEKeyFrameLayer(const char* name, DEScene* scene);
  ~DEKeyFrameLayer() override;

  void SetEditType(EditType type) override;
  bool IncludeFrame(float frame) override;
  void AutoAdjustLength() override;
  // A "keyLayer" block; a weighted-add layer writes nothing (false).
  bool DoSave(BFile* file) override;
  virtual DELayerInterp* AddObject(DESceneObject* channel);
  virtual bool RemoveObject(DESceneObject* channel);
  // Takes the curve and its object out of the layer and destroys the curve.
  void RemoveCurve(DELayerInterp* curve);

  DELayerInterp* FindInterp(DEParm* channel) const;
  DELayerInterp* FindLayerInterp(DEParm* channel) const;
  long NumInterps() const { return fInterps.GetCount(); }
  DELayerInterp* InterpAt(long i) const { return fInterps[i]; }
  void Clear();
  // The channel's keys in [from, to] become its curve in this layer.
  int AddParmObject(DEParm* channel, long from, long to);
  // Re-derives the stored full or delta half of every key.
  void UpdateKeysForAllEditTypes();
  // Takes the keys of source (a layer above) into this layer.
  bool AbsorbLayer(DEKeyFrameLayer* source, bool addEndKeys);
  void SetupKeysFromPoseSet(long, char*, char*, bool) {}

 private:
  BArray<DELayerInterp*> fInterps;
};

// The current layer's curve of the channel, added when the layer lacks it;
// null without a current key-frame layer.
DELayerInterp* LayerFindOrCreateInterp(DEScene* scene, DEParm* channel);

// Key copies between layer curves; source frames count from sourceStart,
// destination frames from destinationStart.
void ReplaceInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long sourceEnd,
                       long destinationStart, long destinationEnd);
void CopyInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long sourceEnd,
                    long destinationStart, long destinationEnd);
void MergeInterpKeys(DEInterp* source, DEInterp* destination, float scale, long sourceStart, long sourceEnd,
                     long destinationStart, long destinationEnd);
