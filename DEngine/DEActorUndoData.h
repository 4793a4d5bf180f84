#pragma once

#include <cstdint>
#include <vector>

#include "BArray.h"
#include "BString.h"
#include "BVertex.h"
#include "DENameTags.h"

class DEActor3D;
class DEFigure;
class DEParmUndoData;
class DEScene;

// An undo record of one actor: its original origin, original end point and
// conform end point, and one channel record per channel. The actor is named
// by a tag, so the record still works after the actor was deleted and read
// again; swapping exchanges the record's values with the actor's, so one call
// serves undo and redo.
class DEActorUndoData {
 public:
  explicit DEActorUndoData(bool applyChannels);
  DEActorUndoData(DEActor3D* actor, bool fromUndoCopies, bool applyChannels);
  virtual ~DEActorUndoData();

  void Init();
  // fromUndoCopies: take what PrepareForUndo kept instead of the live state.
  void SetFromActor(DEActor3D* actor, bool fromUndoCopies);
  void ClearParmUndoDataList();
  DEActor3D* FindActor() const;
  bool ActorMatchesNameTag(DEActor3D* actor) const;
  virtual void SwapValues();

  DEScene* Scene() const { return fScene; }
  const DEActorNameTag& Tag() const { return fTag; }
  const BArray<DEParmUndoData*>& ParmRecords() const { return fParmRecords; }
  bool Changed() const { return fChanged; }
  const VERTEX& OriginalOrigin() const { return fOriginalOrigin; }
  const VERTEX& OriginalEndPoint() const { return fOriginalEndPoint; }
  const VERTEX& ConformEndPoint() const { return fConformEndPoint; }

 private:
  void ReleaseParmRecords();

  DEScene* fScene;
  DEActorNameTag fTag;
  BArray<DEParmUndoData*> fParmRecords;
  VERTEX fOriginalOrigin;
  VERTEX fOriginalEndPoint;
  VERTEX fConformEndPoint;
  bool fChanged;
  bool fApplyChannels;
};

// An actor record shared between copies (the transform object state of
// physics constraint undo copies): made with a count of 1, the last release
// deletes it.
class DERefCountedActorUndoData : public DEActorUndoData {
 public:
  DERefCountedActorUndoData() : DEActorUndoData(true), fRefCount(1) {}
  ~DERefCountedActorUndoData() override {}

  void AddRef() { ++fRefCount; }
  // Lowers the count and deletes the record when it was 1 or less; the
  // pointer becomes null either way.
  static void Release(DERefCountedActorUndoData*& record);
  int32_t RefCount() const { return fRefCount; }

 private:
  int32_t fRefCount;
};

// A hair prop's record: its channels and also the positions of its hair
// vertices, exchanged with the prop's when the vertex count still matches.
class DEHairPropUndoData : public DEActorUndoData {
 public:
  DEHairPropUndoData(DEActor3D* actor, bool fromUndoCopies, bool applyChannels);
  void SwapValues() override;
  const std::vector<VERTEX>& Vertices() const { return fVertices; }

 private:
  std::vector<VERTEX> fVertices;
};

// Where an actor's geometry comes from: the storage information and the
// storage information it had first.
class DEActorStorageInfoUndoData {
 public:
  DEActorStorageInfoUndoData();
  explicit DEActorStorageInfoUndoData(DEActor3D* actor);
  // Copies the storage but keeps the target's first storage.
  DEActorStorageInfoUndoData& operator=(const DEActorStorageInfoUndoData& other);
  DEActorStorageInfoUndoData(const DEActorStorageInfoUndoData& other) = default;

  void Init();
  void SetFromActor(DEActor3D* actor);
  // Writes everything back, the first storage included.
  void ApplyToActor(DEActor3D* actor) const;

  bool fStorageFlag;
  int32_t fStorageKind;
  int64_t fStorageNumber;
  BString fGeometryFile;
  BString fMorphDataFile;
  int32_t fFirstStorageKind;
  int64_t fFirstStorageNumber;
  BString fFirstGeometryFile;
  BString fFirstMorphDataFile;
};

// An undo record of every body part of a figure, one actor record each, in
// the order of the figure's body-part list.
class DEFigureUndoData {
 public:
  DEFigureUndoData();
  explicit DEFigureUndoData(DEFigure* figure);
  virtual ~DEFigureUndoData();

  void Init();
  void SetFromFigure(DEFigure* figure);
  DEFigure* FindFigure() const;
  virtual void SwapValues();

  const DEFigureNameTag& Tag() const { return fTag; }
  const BArray<DEActorUndoData*>& ActorRecords() const { return fActorRecords; }

 private:
  void DeleteActorRecords();

  DEScene* fScene;
  DEFigureNameTag fTag;
  BArray<DEActorUndoData*> fActorRecords;
};
