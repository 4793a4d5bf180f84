#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BDependentProvider.h"

namespace {

// Names by address: a node being destroyed is no longer a Node when the
// objects linked to it are told, so its name cannot be read from it.
std::map<const BDependentProvider*, std::string> gNames;

std::string NameOf(const BDependentProvider* n) { return gNames[n]; }

// A graph node that writes what happens to it into a shared log.
class Node : public BDependentProvider {
 public:
  Node(std::string name, std::vector<std::string>* log) : fName(std::move(name)), fLog(log) {
    gNames[this] = fName;
  }
  ~Node() override { fLog->push_back("~" + fName); }

  void DeletingProvider(BDependentProvider* p) override {
    fLog->push_back(fName + " lost provider " + NameOf(p));
    if (onDeletingProvider) {
      onDeletingProvider(this, p);
    } else {
      BDependentProvider::DeletingProvider(p);
    }
  }
  void DeletingDependent(BDependentProvider* d) override {
    fLog->push_back(fName + " lost dependent " + NameOf(d));
    if (onDeletingDependent) {
      onDeletingDependent(this, d);
    } else {
      BDependentProvider::DeletingDependent(d);
    }
  }
  void ProcessProviderMessage(BDependentProvider* provider, Message& m) override {
    fLog->push_back(fName + " got " + std::to_string(m.fCode) + " from " +
                    NameOf(provider));
    if (onMessage) onMessage(this, provider, m);
  }

  long NumDependents() const { return Dependents() ? Dependents()->GetCount() : 0; }
  long NumProviders() const { return Providers() ? Providers()->GetCount() : 0; }
  bool HasDependent(Node* n) const { return Lists(Dependents(), n); }
  bool HasProvider(Node* n) const { return Lists(Providers(), n); }
  static bool Lists(const List* list, Node* n) {
    for (long i = 1; list && i <= list->GetCount(); ++i) {
      if (list->NthItem(i) == n) return true;
    }
    return false;
  }

  std::string fName;
  std::vector<std::string>* fLog;
  std::function<void(Node*, BDependentProvider*)> onDeletingProvider;
  std::function<void(Node*, BDependentProvider*)> onDeletingDependent;
  std::function<void(Node*, BDependentProvider*, Message&)> onMessage;
};

class DependentProviderTest : public ::testing::Test {
 protected:
  Node* Make(const std::string& name) { return new Node(name, &log); }
  // The log entries that start with prefix, in order.
  std::vector<std::string> Entries(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : log) {
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    for (const std::string& e : log) {
      if (e.find(" got ") != std::string::npos) out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> log;
};

TEST_F(DependentProviderTest, AddDependentLinksBothSidesOnce) {
  std::unique_ptr<Node> a(Make("A")), b(Make("B"));
  a->AddDependent(b.get());
  a->AddDependent(b.get());
  EXPECT_EQ(a->NumDependents(), 1);
  EXPECT_EQ(b->NumProviders(), 1);
  EXPECT_TRUE(a->HasDependent(b.get()));
  EXPECT_TRUE(b->HasProvider(a.get()));
  EXPECT_EQ(a->Providers(), nullptr);
  EXPECT_EQ(b->Dependents(), nullptr);
  EXPECT_EQ(a->Dependents()->GetCapacity(), 8);
}

TEST_F(DependentProviderTest, NullChangesNothingAndMakesNoList) {
  std::unique_ptr<Node> a(Make("A"));
  a->AddDependent(nullptr);
  a->AddProvider(nullptr);
  a->RemoveDependent(nullptr);
  a->RemoveProvider(nullptr);
  BDependentProvider::Message m(7);
  a->SendMessageToDependents(m);
  EXPECT_EQ(a->Dependents(), nullptr);
  EXPECT_EQ(a->Providers(), nullptr);
  EXPECT_TRUE(Received().empty());
}

// Adding a provider records the link on the provider too, so either side
// can be destroyed first; it also makes this object one of the provider's
// dependents, which receive its messages.
TEST_F(DependentProviderTest, AddProviderLinksBothSides) {
  std::unique_ptr<Node> a(Make("A")), b(Make("B"));
  a->AddProvider(b.get());
  a->AddProvider(b.get());
  EXPECT_EQ(a->NumProviders(), 1);
  EXPECT_EQ(b->NumDependents(), 1);
  EXPECT_TRUE(b->HasDependent(a.get()));

  BDependentProvider::Message m(3);
  b->SendMessageToDependents(m);
  EXPECT_EQ(Received(), std::vector<std::string>{"A got 3 from B"});

  a->RemoveProvider(b.get());
  EXPECT_EQ(a->NumProviders(), 0);
  EXPECT_EQ(b->NumDependents(), 0);
}

TEST_F(DependentProviderTest, RemoveDependentUnlinksBothSides) {
  std::unique_ptr<Node> a(Make("A")), b(Make("B")), c(Make("C"));
  a->AddDependent(b.get());
  a->AddDependent(c.get());
  a->RemoveDependent(b.get());
  a->RemoveDependent(b.get());
  EXPECT_EQ(a->NumDependents(), 1);
  EXPECT_TRUE(a->HasDependent(c.get()));
  EXPECT_EQ(b->NumProviders(), 0);
  // The lists stay once made.
  EXPECT_NE(b->Providers(), nullptr);
}

// Each way of linking, then destroying either side first: the survivor is
// left with no link, and the destroyed object is not touched afterwards
// (the sanitizer build reports any later access).
TEST_F(DependentProviderTest, DestroyingEitherSideUnlinksTheOther) {
  struct Case {
    const char* name;
    bool linkFromProvider;  // provider->AddDependent, else dependent->AddProvider
    bool destroyProvider;
  };
  const Case cases[] = {
      {"AddDependent, provider destroyed", true, true},
      {"AddDependent, dependent destroyed", true, false},
      {"AddProvider, provider destroyed", false, true},
      {"AddProvider, dependent destroyed", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Node* provider = Make("P");
    Node* dependent = Make("D");
    if (c.linkFromProvider) {
      provider->AddDependent(dependent);
    } else {
      dependent->AddProvider(provider);
    }
    Node* survivor;
    if (c.destroyProvider) {
      delete provider;
      survivor = dependent;
      EXPECT_EQ(Entries("D lost"), std::vector<std::string>{"D lost provider P"});
      EXPECT_EQ(survivor->NumProviders(), 0);
    } else {
      delete dependent;
      survivor = provider;
      EXPECT_EQ(Entries("P lost"), std::vector<std::string>{"P lost dependent D"});
      EXPECT_EQ(survivor->NumDependents(), 0);
    }
    BDependentProvider::Message m(1);
    survivor->SendMessageToDependents(m);
    EXPECT_TRUE(Received().empty());
    delete survivor;
  }
}

TEST_F(DependentProviderTest, DestructionTellsDependentsThenProvidersLastFirst) {
  Node* up1 = Make("U1");
  Node* up2 = Make("U2");
  Node* mid = Make("M");
  Node* d1 = Make("D1");
  Node* d2 = Make("D2");
  Node* d3 = Make("D3");
  up1->AddDependent(mid);
  up2->AddDependent(mid);
  mid->AddDependent(d1);
  mid->AddDependent(d2);
  mid->AddDependent(d3);

  delete mid;
  // The derived part goes first, then the links are cut.
  const std::vector<std::string> expected = {
      "~M", "D3 lost provider M", "D2 lost provider M", "D1 lost provider M",
      "U2 lost dependent M", "U1 lost dependent M"};
  EXPECT_EQ(log, expected);
  for (Node* n : {up1, up2}) EXPECT_EQ(n->NumDependents(), 0);
  for (Node* n : {d1, d2, d3}) EXPECT_EQ(n->NumProviders(), 0);
  for (Node* n : {up1, up2, d1, d2, d3}) delete n;
}

// An override that does not unlink still leaves no pointer to the
// destroyed object behind.
TEST_F(DependentProviderTest, OverrideThatKeepsTheLinkIsStillCut) {
  Node* p = Make("P");
  Node* d = Make("D");
  Node* q = Make("Q");
  auto keep = [](Node*, BDependentProvider*) {};
  d->onDeletingProvider = keep;
  q->onDeletingDependent = keep;
  p->AddDependent(d);
  q->AddDependent(p);

  delete p;
  EXPECT_EQ(d->NumProviders(), 0);
  EXPECT_EQ(q->NumDependents(), 0);
  delete d;
  delete q;
  EXPECT_EQ(Entries("D lost").size(), 1u);
  EXPECT_EQ(Entries("Q lost").size(), 1u);
}

// A dependent that goes away with its provider (destroys itself in its
// hook) and an override that unlinks a different entry do not disturb the
// walk: every other dependent is told exactly once.
TEST_F(DependentProviderTest, HooksThatChangeTheWalkedList) {
  Node* p = Make("P");
  Node* d1 = Make("D1");
  Node* d2 = Make("D2");
  Node* d3 = Make("D3");
  Node* d4 = Make("D4");
  for (Node* d : {d1, d2, d3, d4}) p->AddDependent(d);
  d4->onDeletingProvider = [](Node* self, BDependentProvider*) { delete self; };
  // D3 also unlinks D1 from the provider as it goes.
  d3->onDeletingProvider = [d1](Node* self, BDependentProvider* provider) {
    provider->RemoveDependent(d1);
    self->RemoveProvider(provider);
  };

  delete p;
  const std::vector<std::string> expected = {"~P", "D4 lost provider P", "~D4",
                                             "D3 lost provider P", "D2 lost provider P"};
  EXPECT_EQ(log, expected);
  for (Node* d : {d1, d2, d3}) {
    EXPECT_EQ(d->NumProviders(), 0);
    delete d;
  }
}

TEST_F(DependentProviderTest, MessagesReachEveryDependentInOrder) {
  std::unique_ptr<Node> p(Make("P")), d1(Make("D1")), d2(Make("D2")), other(Make("X"));
  p->AddDependent(d1.get());
  p->AddDependent(d2.get());
  other->AddDependent(d1.get());
  BDependentProvider::Message m(5);
  p->SendMessageToDependents(m);
  const std::vector<std::string> expected = {"D1 got 5 from P", "D2 got 5 from P"};
  EXPECT_EQ(Received(), expected);
  // Dependents do not pass messages on.
  EXPECT_EQ(other->NumDependents(), 1);
}

TEST_F(DependentProviderTest, DerivedMessageCarriesItsData) {
  struct Moved : BDependentProvider::Message {
    Moved() : Message(42), dx(1.5f) {}
    float dx;
  };
  std::unique_ptr<Node> p(Make("P")), d(Make("D"));
  p->AddDependent(d.get());
  float seen = 0;
  d->onMessage = [&seen](Node*, BDependentProvider*, BDependentProvider::Message& m) {
    seen = dynamic_cast<Moved&>(m).dx;
  };
  Moved m;
  p->SendMessageToDependents(m);
  EXPECT_EQ(seen, 1.5f);
}

// A dependent that unlinks itself during delivery moves the next one into
// its place, which misses that message and gets the next one.
TEST_F(DependentProviderTest, DependentRemovingItselfDuringDelivery) {
  std::unique_ptr<Node> p(Make("P")), d1(Make("D1")), d2(Make("D2")), d3(Make("D3"));
  for (Node* d : {d1.get(), d2.get(), d3.get()}) p->AddDependent(d);
  d1->onMessage = [](Node* self, BDependentProvider* provider, BDependentProvider::Message&) {
    provider->RemoveDependent(self);
  };
  BDependentProvider::Message first(1), second(2);
  p->SendMessageToDependents(first);
  p->SendMessageToDependents(second);
  const std::vector<std::string> expected = {"D1 got 1 from P", "D3 got 1 from P",
                                             "D2 got 2 from P", "D3 got 2 from P"};
  EXPECT_EQ(Received(), expected);
  EXPECT_EQ(d1->NumProviders(), 0);
}

TEST_F(DependentProviderTest, DependentDestroyingItselfDuringDelivery) {
  std::unique_ptr<Node> p(Make("P")), d2(Make("D2"));
  Node* d1 = Make("D1");
  p->AddDependent(d1);
  p->AddDependent(d2.get());
  d1->onMessage = [](Node* self, BDependentProvider*, BDependentProvider::Message&) { delete self; };
  BDependentProvider::Message m(9);
  p->SendMessageToDependents(m);
  EXPECT_EQ(p->NumDependents(), 1);
  EXPECT_TRUE(p->HasDependent(d2.get()));
  p->SendMessageToDependents(m);
  EXPECT_EQ(Received().back(), "D2 got 9 from P");
}

// A dependent may destroy the provider that is sending to it, directly or
// from a message the provider sends while delivering another. The delivery
// ends there: the dependents not yet reached were told of the destruction
// instead and keep no link to the destroyed provider.
TEST_F(DependentProviderTest, DependentDestroyingTheProviderDuringDelivery) {
  struct Case {
    const char* what;
    int destroyer;  // index of the dependent that destroys the provider
    bool nested;    // destroyed while a second message is being delivered
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {"first dependent", 0, false, {"K1 got 7 from P"}},
      {"middle dependent", 1, false, {"K1 got 7 from P", "K2 got 7 from P"}},
      {"last dependent", 2, false, {"K1 got 7 from P", "K2 got 7 from P", "K3 got 7 from P"}},
      {"inside a nested delivery", 1, true,
       {"K1 got 7 from P", "K1 got 8 from P", "K2 got 8 from P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    Node* p = Make("P");
    std::vector<std::unique_ptr<Node>> deps;
    for (const char* name : {"K1", "K2", "K3"}) {
      deps.emplace_back(Make(name));
      p->AddDependent(deps.back().get());
    }
    BDependentProvider::Message outer(7), inner(8);
    if (c.nested) {
      deps[0]->onMessage = [&inner](Node*, BDependentProvider* from, BDependentProvider::Message& m) {
        if (m.fCode == 7) from->SendMessageToDependents(inner);
      };
    }
    const unsigned trigger = c.nested ? 8 : 7;
    deps[c.destroyer]->onMessage = [trigger](Node*, BDependentProvider* from,
                                             BDependentProvider::Message& m) {
      if (m.fCode == trigger) delete from;
    };
    p->SendMessageToDependents(outer);
    EXPECT_EQ(Received(), c.received);
    for (const auto& d : deps) EXPECT_EQ(d->NumProviders(), 0) << d->fName;
  }
}

TEST_F(DependentProviderTest, DependentAddedDuringDeliveryReceivesTheMessage) {
  std::unique_ptr<Node> p(Make("P")), d1(Make("D1")), late(Make("L"));
  p->AddDependent(d1.get());
  Node* lateNode = late.get();
  d1->onMessage = [lateNode](Node*, BDependentProvider* provider, BDependentProvider::Message&) {
    provider->AddDependent(lateNode);
  };
  BDependentProvider::Message m(4);
  p->SendMessageToDependents(m);
  const std::vector<std::string> expected = {"D1 got 4 from P", "L got 4 from P"};
  EXPECT_EQ(Received(), expected);
}

TEST_F(DependentProviderTest, SelfDependencyIsUnlinkedOnDestruction) {
  Node* a = Make("A");
  a->AddDependent(a);
  EXPECT_TRUE(a->HasDependent(a));
  EXPECT_TRUE(a->HasProvider(a));
  BDependentProvider::Message m(2);
  a->SendMessageToDependents(m);
  EXPECT_EQ(Received(), std::vector<std::string>{"A got 2 from A"});
  delete a;
}

}  // namespace
