#pragma once

#include "BVoidPtrArray.h"

// A node of a two-way dependency graph. A provider lists the objects that
// depend on it and sends them messages; each dependent lists its providers.
// Every link is recorded on both sides, and destroying either side unlinks
// it from the other, so no object is left pointing at a destroyed one.
// Neither side owns the other. Not locked: use from one thread at a time.
class BDependentProvider {
 public:
  // Base of the messages sent to dependents; derive to carry more data.
  class Message {
   public:
    explicit Message(unsigned code = 0) : fCode(code) {}
    virtual ~Message() {}
    unsigned fCode;
  };

  typedef BDynamicArray<BDependentProvider*> List;

  BDependentProvider() : fDependents(nullptr), fProviders(nullptr) {}
  // Tells every dependent and then every provider, and unlinks them.
  virtual ~BDependentProvider();
  BDependentProvider(const BDependentProvider&) = delete;
  BDependentProvider& operator=(const BDependentProvider&) = delete;

  // Called on a dependent when its provider p is being destroyed; the base
  // version unlinks p.
  virtual void DeletingProvider(BDependentProvider* p);
  // Called on a provider when its dependent d is being destroyed; the base
  // version unlinks d.
  virtual void DeletingDependent(BDependentProvider* d);
  // Called on a dependent for each message of one of its providers.
  virtual void ProcessProviderMessage(BDependentProvider* provider, Message& m);

  // Both link d as a dependent of this object and this object as a provider
  // of d (p->AddDependent(this) for AddProvider); nothing for null, and
  // nothing is listed twice.
  void AddDependent(BDependentProvider* d);
  void AddProvider(BDependentProvider* p);
  // Undo the link on both sides; nothing for null or when not linked.
  void RemoveDependent(BDependentProvider* d);
  void RemoveProvider(BDependentProvider* p);

  // Delivers m to each dependent, first to last, on the calling thread. The
  // count is read before every step: a dependent added meanwhile receives m
  // too; one removed meanwhile moves the next entry into its place, which
  // then misses this message. A dependent that destroys this provider ends
  // the delivery: the dependents after it are told of the destruction
  // instead.
  void SendMessageToDependents(Message& m);

  // The lists, null until their first entry was added.
  const List* Dependents() const { return fDependents; }
  const List* Providers() const { return fProviders; }

 protected:
  List* fDependents;
  List* fProviders;

 private:
  static void Link(List*& list, BDependentProvider* item);
  static void Unlink(List* list, BDependentProvider* item);
};
