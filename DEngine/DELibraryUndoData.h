#pragma once

#include <utility>
#include <vector>

// Undo of content added from a library file: the first read watches which
// actors and figures it creates and names them by tags; undo deletes exactly
// those, redo reads the same file again, which makes objects with the same
// names for the tags to find.

#include <string>

#include "BArray.h"
#include "DEActorDeletionUndoData.h"
#include "DENameTags.h"
#include "DESceneObject.h"

class DEActor3D;
class DEParm;
class DEFigure;
class DEScene;
class DESceneObject;

class DELibraryActorUndoData : public DEPaletteUndoData {
 public:
  DELibraryActorUndoData();
  DELibraryActorUndoData(DEScene* scene, const char* path);
  virtual ~DELibraryActorUndoData();
  DELibraryActorUndoData(const DELibraryActorUndoData&) = delete;
  DELibraryActorUndoData& operator=(const DELibraryActorUndoData&) = delete;

  void Init();
  void Set(DEScene* scene, const char* path);
  void SetNumActorNameTags(int n);
  void SetNumFigureNameTags(int n);
  void SetActorNameTag(int index, const DEActorNameTag& tag);
  void SetFigureNameTag(int index, const DEFigureNameTag& tag);
  DEActor3D* FindActorAdded(int index);
  DEFigure* FindFigureAdded(int index);
  // The creation hook of the first read.
  static void ObjectCreatedFunc(DESceneObject* object, void* record);
  // The deletion hook of the first read: an object the read made and
  // deleted again (a light set or a camera set that fails takes back what
  // it made) is no longer the record's to name. Chains to the hook it
  // displaced.
  static void ObjectDeletedFunc(DESceneObject* object, void* record);
  // Reads the stored library file (the argument is not used); -1 without a
  // scene or a file that cannot be opened.
  virtual int ReadLibraryFile(const char* path);
  // Do and redo.
  virtual void AddActors();
  // Undo: the figures first (last to first), then the actors.
  virtual void RemoveAddedActors();

  const BArray<DEActorNameTag>& ActorTags() const { return fActorTags; }
  const BArray<DEFigureNameTag>& FigureTags() const { return fFigureTags; }
  DEScene* Scene() const { return fScene; }

 protected:
  BArray<DEActorNameTag> fActorTags;
  BArray<DEActor3D*> fAddedActors;
  BArray<DEFigureNameTag> fFigureTags;
  BArray<DEFigure*> fAddedFigures;
  // The added actors and figures as the creation hook was given them, entry
  // for entry: a deleted object is found by the address the deletion hook
  // is given, without looking at it as an actor or a figure.
  std::vector<DESceneObject*> fAddedActorObjects;
  std::vector<DESceneObject*> fAddedFigureObjects;
  DESceneObject::ObjectHookFunc fPreviousDeletedFunc = nullptr;
  void* fPreviousDeletedData = nullptr;
  std::string fLibraryFile;
  bool fFirstTime;
};

// After an undo deleted a figure a library read numbered: the scene's
// figure counter is lowered when the figure held the number given last, so
// that the next read numbers its figure as this one was numbered.
void GiveBackFigureNumber(DEScene* scene, long number);

// Undo of loading a hair file onto a figure: the read may replace the
// figure's replaceable hair, which is then kept in a deletion record and
// read back on undo.
class DELibraryHairAddUndoData : public DELibraryActorUndoData {
 public:
  DELibraryHairAddUndoData();
  DELibraryHairAddUndoData(DEScene* scene, DEFigure* figure, const char* path);
  ~DELibraryHairAddUndoData() override;

  void Set(DEScene* scene, DEFigure* figure, const char* path);
  void RememberFigure(DEFigure* figure);
  DEFigure* FindFigure();
  // The stored hair file onto the current figure; -1 without a scene or a
  // file that cannot be opened.
  int ReadLibraryFile(const char* path) override;
  void AddActors() override;
  void RemoveAddedActors() override;

  bool HairReplaced() const { return fHairReplaced; }
  const DEActorDeletionUndoData& ReplacedHair() const { return fReplacedHair; }

 private:
  DEFigureNameTag fFigureTag;
  DEActorDeletionUndoData fReplacedHair;
  bool fHairReplaced;
};

// The frame count a library file states (the number after "clearFigureKeys"
// in its first lines); 0 when it states none or cannot be read. The other
// arguments are not used here.
long GetDravoFileFrameCount(const char* path, char* = nullptr, char* = nullptr, class BArrayString* = nullptr);

// Undo of loading a light or camera set: the scene's lights (or cameras) are
// written to an undo file before the first load, and the channels that had
// a key at the last frame are noted; undo sets the timeline's length back,
// reads the remembered set back and removes the last-frame keys the load
// added; redo loads the library file again.
class DELibraryLightsAndCamerasUndoData : public DELibraryActorUndoData {
 public:
  DELibraryLightsAndCamerasUndoData();
  DELibraryLightsAndCamerasUndoData(DEScene* scene, float frame, const char* path);
  ~DELibraryLightsAndCamerasUndoData() override;

  void Set(DEScene* scene, float frame, const char* path);
  void BuildRememberedFilePath();
  bool ParmHadKeyLastFrame(DEParm* parm);
  void AddParmWithKeyLastFrame(DEParm* parm);
  virtual const char* FileSuffix() const = 0;
  virtual bool ActorIsMyType(DEActor3D* actor) const = 0;
  virtual void RecordParmsWithKeyLastFrame();
  virtual void RemoveLastFrameKeys();
  void AddActors() override;

  const std::string& RememberedFile() const { return fRememberedFile; }
  bool Animated() const { return fAnimated; }
  int FrameCount() const { return fFrameCount; }
  const BArray<DEParmNameTag>& LastFrameKeys() const { return fLastFrameKeys; }

 protected:
  // Writes the scene's set to the remembered file, and reads it back.
  virtual bool WriteRemembered() = 0;
  virtual void ReadRemembered() = 0;
  // Undo's first step: the timeline's former length, then the remembered
  // set read back at frame 0, where its keys land at their own frames (a
  // set is read from the current frame on, animated or not).
  void PutRememberedBack();
  // Calls fn for every channel of every actor of the record's kind.
  template <class Fn>
  void ForEachChannel(Fn fn);
  void GoToFrame(float frame);
  // Undo: the timeline's former length, and frame 0 for an animated set,
  // else the record's frame.
  void TimelineBack();

  std::string fRememberedFile;
  float fFrame;
  int fFrameCount;
  bool fAnimated;
  BArray<DEParmNameTag> fLastFrameKeys;
  int fClearKeysAnswer;
  // The last load of the library file failed and left the scene as it was.
  bool fReadFailed = false;
};

class DELibraryLightUndoData : public DELibraryLightsAndCamerasUndoData {
 public:
  DELibraryLightUndoData() : fMode(1) {}
  DELibraryLightUndoData(DEScene* scene, float frame, const char* path, int mode)
      : DELibraryLightsAndCamerasUndoData(scene, frame, path), fMode(mode) {}
  void Set(DEScene* scene, float frame, const char* path, int mode) {
    DELibraryLightsAndCamerasUndoData::Set(scene, frame, path);
    fMode = mode;
  }
  const char* FileSuffix() const override;
  bool ActorIsMyType(DEActor3D* actor) const override;
  int ReadLibraryFile(const char* path) override;
  void RemoveAddedActors() override;

 protected:
  bool WriteRemembered() override;
  void ReadRemembered() override;

 private:
  int fMode;
};

class DELibraryCameraUndoData : public DELibraryLightsAndCamerasUndoData {
 public:
  using DELibraryLightsAndCamerasUndoData::DELibraryLightsAndCamerasUndoData;
  const char* FileSuffix() const override;
  bool ActorIsMyType(DEActor3D* actor) const override;
  int ReadLibraryFile(const char* path) override;
  void RemoveAddedActors() override;
  void RecordParmsWithKeyLastFrame() override;

 protected:
  bool WriteRemembered() override;
  void ReadRemembered() override;

 private:
  // Reading the remembered cameras back adds their keys to the curves and
  // takes none away, so the set's keys (and the key a camera set read makes
  // on every channel at its frame) would stay; the record keeps each camera
  // channel's own keys as they were before the first load and puts them
  // back.
  struct RememberedCurve {
    DEParmNameTag tag;
    std::vector<std::pair<int, float>> keys;
  };
  void RestoreRememberedCurves();
  std::vector<RememberedCurve> fCurves;
};
