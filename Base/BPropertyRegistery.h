#pragma once

#include "BDynamicProperty.h"
#include "BPtrArray.h"

class BFile;

// The properties of one owner object, at most one of each id. The registry
// owns them: a property is initialised with the owner when it is attached
// and terminated and released when it leaves. Lookups by id take the first
// match from index 0.
class BPropertyRegistery : public BPtrArray {
 public:
  explicit BPropertyRegistery(void* owner);
  ~BPropertyRegistery() override;

  // Registers p (never null) and returns its Initialize result. When a
  // property with p's id is registered already: without replace nothing
  // changes and the answer is false (p stays with the caller); with replace
  // the old one is terminated and released and p takes its index.
  bool AttachProperty(BDynamicProperty* p, bool replace);
  // Terminates, releases and removes the property with id; returns its
  // Terminate result, false when there is none.
  bool RemoveProperty(unsigned id);
  // Terminates every property, then releases every one, and frees the slots.
  bool PurgeAll();

  virtual bool HasProperty(unsigned id, bool unused = false);
  virtual BDynamicProperty* GetProperty(unsigned id);
  BDynamicProperty* GetEntryByName(unsigned id) { return GetProperty(id); }
  // Index of the property with id; 0xFFFFFFFF when none.
  unsigned GetIdxFromName(unsigned id);
  // Null when i is not below the count.
  BDynamicProperty* GetEntryByIdx(unsigned i);
  // Writes every property, in order.
  void SaveAll(BFile* file, void* context);

  void* GetOwner() const { return fOwner; }

 protected:
  BDynamicProperty* Item(long i) const { return static_cast<BDynamicProperty*>(fItems[i]); }

  void* fOwner;
};
