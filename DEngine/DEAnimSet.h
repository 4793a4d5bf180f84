#pragma once

#include <string>
#include <utility>
#include <vector>

#include "BDependentProvider.h"
#include "BString.h"

class BFile;
class DEScene;
class DESceneObject;

// One entry of an animation set: an actor or a channel with a frame range.
// The object is remembered by pointer while it exists and by its internal
// names always, so a re-created object of the same names binds again.
class DEAnimSetEntry : public BDependentProvider {
 public:
  DEAnimSetEntry() {}
  DEAnimSetEntry(const DEAnimSetEntry& other) : BDependentProvider() { CopyFrom(other); }
  DEAnimSetEntry& operator=(const DEAnimSetEntry& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  ~DEAnimSetEntry() override {}
  void CopyFrom(const DEAnimSetEntry& other);
  void DeletingProvider(BDependentProvider* p) override;

  void SetObject(DESceneObject* object);
  DESceneObject* Object() const { return fObject; }
  const BString& Name() const { return fName; }
  const BString& OwnerName() const { return fOwnerName; }
  int First() const { return fFirst; }
  int Last() const { return fLast; }
  void SetRange(int first, int last) {
    fFirst = first;
    fLast = last;
  }
  void IncludeRange(int a, int b);
  // 0, or -1 when the range became (or was) empty.
  int RemoveRange(int a, int b);
  int WriteAnimSetEntry(BFile* file);

 private:
  BString fName;
  BString fOwnerName;
  DESceneObject* fObject = nullptr;
  int fFirst = 0;
  int fLast = 0;
};

// A named selection of animation: entries and free name/value attributes.
// The scene owns its sets.
class DEAnimSet {
 public:
  // Keeps at most 128 characters of the name; null gives an empty name. A
  // new set has the attribute "Clamp" with the value "0".
  explicit DEAnimSet(const char* name, DEScene* scene = nullptr);
  DEAnimSet(const DEAnimSet& other) { CopyFrom(other); }
  DEAnimSet& operator=(const DEAnimSet& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  virtual ~DEAnimSet();
  void CopyFrom(const DEAnimSet& source);
  const char* Name() const { return fName; }

  // ---- attributes ----
  int AddAttribute(const char* name, const char* value);
  bool GetAttribute(const char* name, char* out) const;
  long NumAttributes() const { return static_cast<long>(fAttributes.size()); }
  // 1-based.
  const std::pair<std::string, std::string>& NthAttribute(int n) const { return fAttributes[static_cast<size_t>(n - 1)]; }
  bool DelAttribute(int index);
  void ClearAttributes() { fAttributes.clear(); }

  // ---- entries ----
  long NumEntries() const { return static_cast<long>(fEntries.size()); }
  // 1-based.
  DEAnimSetEntry* NthEntry(int n) const;
  void DeleteEntry(int index);
  void ClearSets();
  int FindObjectIndex(DESceneObject* object);
  int AddSingleObjectRange(DESceneObject* object, int a, int b);
  int AddObjectRange(DESceneObject* object, int a, int b);
  int RemoveObjectRange(DESceneObject* object, int a, int b);
  bool IncludesFrame(long frame) const;
  bool IncludesObjectFrame(DESceneObject* object, long frame);
  int GetFrameRange(int* first, int* last) const;
  void SetFirstFrame(int frame);
  void SetLastFrame(int frame);
  void UnifyRanges();

  // Writes the "animSet" block; 0 on success.
  virtual int WriteAnimSet(BFile* file);

 private:
  // Binds each entry whose object went to the scene's object of exactly
  // its names again, when there is one (a deletion undone).
  void BindAgain();

  char fName[129];
  std::vector<DEAnimSetEntry*> fEntries;
  std::vector<std::pair<std::string, std::string>> fAttributes;
  DEScene* fScene = nullptr;
};
