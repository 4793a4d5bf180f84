/*
 * Checks the registry of properties keyed by id mainly through the order in which it calls their
 * hooks. Prop appends a mark for each logged hook to a string the test owns, so comparing that
 * string proves both which hooks ran and in what sequence. The tests attach heap objects and then
 * leave them to the registry, which releases them on replacement, removal, purge or its own
 * destruction. The string therefore has to outlive the registry as well as the properties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BPropertyRegistery.h"

namespace {

// A property that logs its hooks; Initialize and Terminate answer what the
// test sets.
class Prop : public BDynamicProperty {
 public:
  Prop(unsigned id, char name, std::string* log) : BDynamicProperty(id), fName(name), fLog(log) {}
  ~Prop() override { *fLog += std::string("~") + fName + " "; }
  bool Initialize(void* owner) override {
    *fLog += std::string("I") + fName + " ";
    fOwnerSeen = owner;
    return fInitResult;
  }
  bool Terminate(void* owner) override {
    *fLog += std::string("T") + fName + " ";
    fOwnerSeen = owner;
    return fTermResult;
  }
  void Release() override {
    *fLog += std::string("R") + fName + " ";
    // The base version deletes the object, so the log entry has to be written first and no member
    // may be touched after this call.
    BDynamicProperty::Release();
  }
  void Write(BFile* file, void* context) override {
    *fLog += std::string("W") + fName + " ";
    fFileSeen = file;
    fContextSeen = context;
  }
  char fName;
  std::string* fLog;
  bool fInitResult = true;
  bool fTermResult = true;
  void* fOwnerSeen = nullptr;
  BFile* fFileSeen = nullptr;
  void* fContextSeen = nullptr;
};

class PropertyRegisteryTest : public ::testing::Test {
 protected:
  Prop* Make(unsigned id, char name) { return new Prop(id, name, &log); }
  int owner = 0;
  std::string log;
  // Declared after log and so destroyed before it: the registry's destruction still runs
  // Terminate, Release and the destructors of the remaining properties, and these append to log.
  BPropertyRegistery reg{&owner};
};

TEST(DynamicPropertyTest, BaseVersions) {
  BDynamicProperty* p = new BDynamicProperty(12);
  EXPECT_EQ(p->GetId(), 12u);
  EXPECT_TRUE(p->Initialize(nullptr));
  EXPECT_TRUE(p->Terminate(nullptr));
  p->Write(nullptr, nullptr);
  p->Release();  // deletes it: the sanitizer build reports a leak otherwise
}

TEST_F(PropertyRegisteryTest, AttachInitialisesWithTheOwnerAndAnswersItsResult) {
  Prop* a = Make(1, 'a');
  Prop* b = Make(2, 'b');
  b->fInitResult = false;
  EXPECT_TRUE(reg.AttachProperty(a, false));
  EXPECT_FALSE(reg.AttachProperty(b, false));  // still registered
  // A null property is refused before any hook runs, so the log below holds only the two real
  // attaches.
  EXPECT_FALSE(reg.AttachProperty(nullptr, true));
  EXPECT_EQ(log, "Ia Ib ");
  EXPECT_EQ(a->fOwnerSeen, &owner);
  EXPECT_EQ(reg.GetOwner(), &owner);
  EXPECT_EQ(reg.GetCount(), 2);
  EXPECT_EQ(reg.GetCapacity(), 8);
  EXPECT_EQ(reg.GetGrowBy(), 8);
}

TEST_F(PropertyRegisteryTest, LookupsById) {
  Prop* a = Make(10, 'a');
  Prop* b = Make(20, 'b');
  reg.AttachProperty(a, false);
  reg.AttachProperty(b, false);
  EXPECT_EQ(reg.GetProperty(20), b);
  EXPECT_EQ(reg.GetEntryByName(10), a);
  EXPECT_EQ(reg.GetProperty(30), nullptr);
  EXPECT_TRUE(reg.HasProperty(10, false));
  EXPECT_TRUE(reg.HasProperty(10, true));
  EXPECT_FALSE(reg.HasProperty(30));
  EXPECT_EQ(reg.GetIdxFromName(20), 1u);
  // The index is unsigned, so not found is the highest value rather than -1. GetEntryByIdx answers
  // null for that value, so a failed lookup can be passed straight on to it.
  EXPECT_EQ(reg.GetIdxFromName(30), 0xFFFFFFFFu);
  EXPECT_EQ(reg.GetEntryByIdx(0), a);
  EXPECT_EQ(reg.GetEntryByIdx(2), nullptr);
  EXPECT_EQ(reg.GetEntryByIdx(0xFFFFFFFFu), nullptr);
}

TEST_F(PropertyRegisteryTest, SameIdWithoutReplaceLeavesTheFirst) {
  Prop* first = Make(7, 'f');
  // A stack object must not end up in the registry, because Release would delete it. The refused
  // attach has to leave it unregistered and call none of its hooks.
  Prop second(7, 's', &log);  // stays with the caller
  reg.AttachProperty(first, false);
  EXPECT_FALSE(reg.AttachProperty(&second, false));
  EXPECT_EQ(reg.GetProperty(7), first);
  EXPECT_EQ(reg.GetCount(), 1);
  EXPECT_EQ(log, "If ");
  reg.PurgeAll();
  log.clear();
}

TEST_F(PropertyRegisteryTest, ReplaceTerminatesAndReleasesTheOldOne) {
  Prop* a = Make(1, 'a');
  Prop* old = Make(2, 'o');
  Prop* c = Make(3, 'c');
  Prop* fresh = Make(2, 'n');
  fresh->fInitResult = false;
  for (Prop* p : {a, old, c}) reg.AttachProperty(p, false);
  log.clear();
  EXPECT_FALSE(reg.AttachProperty(fresh, true));  // answers fresh's Initialize
  // The old property is terminated and destroyed before the new one is initialised. The new one
  // takes over slot 1, so the count stays 3, and it stays there although its Initialize answered
  // false.
  EXPECT_EQ(log, "To Ro ~o In ");
  EXPECT_EQ(reg.GetEntryByIdx(1), fresh);
  EXPECT_EQ(reg.GetCount(), 3);
}

TEST_F(PropertyRegisteryTest, ReplacingAPropertyWithItselfKeepsIt) {
  Prop* a = Make(1, 'a');
  reg.AttachProperty(a, false);
  log.clear();
  EXPECT_TRUE(reg.AttachProperty(a, true));
  // Terminate and Initialize both run, but there is no Release: that would delete the very object
  // the registry goes on holding.
  EXPECT_EQ(log, "Ta Ia ");
  EXPECT_EQ(reg.GetProperty(1), a);
}

TEST_F(PropertyRegisteryTest, RemoveAnswersTerminate) {
  Prop* a = Make(1, 'a');
  Prop* b = Make(2, 'b');
  b->fTermResult = false;
  reg.AttachProperty(a, false);
  reg.AttachProperty(b, false);
  log.clear();
  // The false comes from b's Terminate and does not stop the removal. An unknown id also answers
  // false, so the result alone does not tell the two cases apart.
  EXPECT_FALSE(reg.RemoveProperty(2));
  EXPECT_EQ(log, "Tb Rb ~b ");
  EXPECT_FALSE(reg.RemoveProperty(2));  // none left
  EXPECT_TRUE(reg.RemoveProperty(1));
  EXPECT_EQ(reg.GetCount(), 0);
}

TEST_F(PropertyRegisteryTest, PurgeTerminatesAllThenReleasesAll) {
  for (Prop* p : {Make(1, 'a'), Make(2, 'b'), Make(3, 'c')}) reg.AttachProperty(p, false);
  log.clear();
  EXPECT_TRUE(reg.PurgeAll());
  // Two passes: no property is destroyed until all have been terminated, so the others still exist
  // while a Terminate runs.
  EXPECT_EQ(log, "Ta Tb Tc Ra ~a Rb ~b Rc ~c ");
  EXPECT_EQ(reg.GetCount(), 0);
  EXPECT_EQ(reg.GetCapacity(), 0);
  // Usable again afterwards.
  EXPECT_TRUE(reg.AttachProperty(Make(4, 'd'), false));
  EXPECT_EQ(reg.GetCount(), 1);
}

TEST_F(PropertyRegisteryTest, DestructionPurges) {
  std::string own;
  {
    BPropertyRegistery local(&owner);
    local.AttachProperty(new Prop(1, 'x', &own), false);
    local.AttachProperty(new Prop(2, 'y', &own), false);
    // Drops the marks of the two Initialize calls, so what is compared after the block comes from
    // the destructor alone.
    own.clear();
  }
  EXPECT_EQ(own, "Tx Ty Rx ~x Ry ~y ");
}

TEST_F(PropertyRegisteryTest, SaveAllWritesEveryPropertyInOrder) {
  Prop* a = Make(1, 'a');
  Prop* b = Make(2, 'b');
  reg.AttachProperty(a, false);
  reg.AttachProperty(b, false);
  log.clear();
  BFile* file = reinterpret_cast<BFile*>(&owner);  // passed through, never used
  int context = 0;
  reg.SaveAll(file, &context);
  EXPECT_EQ(log, "Wa Wb ");
  EXPECT_EQ(b->fFileSeen, file);
  EXPECT_EQ(b->fContextSeen, &context);
}

}  // namespace
