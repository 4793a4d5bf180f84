#pragma once

class BFile;

// A property attached to an owner object through a BPropertyRegistery. The
// id tells the kind of the property; a registry holds each kind at most once.
// Derived properties override the hooks; the base versions do nothing.
class BDynamicProperty {
 public:
  explicit BDynamicProperty(unsigned id = 0) : fId(id) {}
  virtual ~BDynamicProperty();

  // Called when the property joins (Initialize) or leaves (Terminate) the
  // registry of owner.
  virtual bool Initialize(void* owner);
  virtual bool Terminate(void* owner);
  // Gives the property up; the base version deletes it.
  virtual void Release();
  virtual void Write(BFile* file, void* context);

  unsigned GetId() const { return fId; }

  unsigned fId;
};
