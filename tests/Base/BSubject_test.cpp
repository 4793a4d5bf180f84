#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BSubject.h"

namespace {

struct Call {
  char who;
  BSubject* subject;
  long value;
  void* arg;
};

class Recorder : public BObserver {
 public:
  Recorder(char name, std::vector<Call>* calls) : fName(name), fCalls(calls) {}
  void ObserverUpdate(BSubject* subject, BSubjectData* data, void* arg) override {
    fCalls->push_back({fName, subject, data ? data->fValue : -1, arg});
    if (fThrow) throw std::runtime_error("observer failed");
    if (fDetachSelf) subject->Detach(this);
  }
  char fName;
  std::vector<Call>* fCalls;
  bool fThrow = false;
  bool fDetachSelf = false;
};

class SubjectTest : public ::testing::Test {
 protected:
  std::string Order() const {
    std::string s;
    for (const Call& c : calls) s += c.who;
    return s;
  }
  std::vector<Call> calls;
  Recorder a{'a', &calls}, b{'b', &calls}, c{'c', &calls};
  BSubject subject;
};

TEST_F(SubjectTest, NotifyCallsEveryObserverInOrderWithItsArguments) {
  subject.Attach(&a);
  subject.Attach(&b);
  subject.Attach(&a);  // duplicates are kept
  BSubjectData data(-5000000000L);
  int tag = 0;
  subject.Notify(&data, &tag);
  EXPECT_EQ(Order(), "aba");
  for (const Call& call : calls) {
    EXPECT_EQ(call.subject, &subject);
    EXPECT_EQ(call.value, -5000000000L);
    EXPECT_EQ(call.arg, &tag);
  }
}

TEST_F(SubjectTest, DetachRemovesTheFirstOccurrenceOnly) {
  for (Recorder* r : {&a, &b, &a, &c}) subject.Attach(r);
  subject.Detach(&a);
  subject.Detach(&a);
  subject.Detach(&a);  // absent: nothing
  BSubjectData data(1);
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "bc");
}

TEST_F(SubjectTest, ListGrowsAndShrinksLikeItsArray) {
  std::vector<Recorder> many(9, Recorder('x', &calls));
  EXPECT_EQ(subject.fObservers.GetCapacity(), 8);
  for (Recorder& r : many) subject.Attach(&r);
  EXPECT_EQ(subject.fObservers.GetCapacity(), 13);  // grown by grow-by + 1
  for (int i = 0; i < 3; ++i) subject.Detach(&many[static_cast<size_t>(i)]);
  EXPECT_EQ(subject.fObservers.GetCount(), 6);
  EXPECT_EQ(subject.fObservers.GetCapacity(), 13);
  subject.Detach(&many[3]);  // count was 6, at most half of 13
  EXPECT_EQ(subject.fObservers.GetCapacity(), 5);
  BSubjectData data(0);
  subject.Notify(&data, nullptr);
  EXPECT_EQ(calls.size(), 5u);
}

TEST_F(SubjectTest, ThrowingObserverEndsTheRoundQuietly) {
  b.fThrow = true;
  for (Recorder* r : {&a, &b, &c}) subject.Attach(r);
  BSubjectData data(2);
  EXPECT_NO_THROW(subject.Notify(&data, nullptr));
  EXPECT_EQ(Order(), "ab");
  b.fThrow = false;
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "ababc");
}

TEST_F(SubjectTest, ObserverDetachingItselfDuringNotify) {
  a.fDetachSelf = true;
  for (Recorder* r : {&a, &b, &c}) subject.Attach(r);
  BSubjectData data(3);
  subject.Notify(&data, nullptr);
  // b moved into a's place and is passed over this round.
  EXPECT_EQ(Order(), "ac");
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "acbc");
}

// An observer that runs a given action when it is told, and detaches itself
// from its subject (when one is given) as it is destroyed.
class Actor : public BObserver {
 public:
  Actor(char name, std::vector<Call>* calls, BSubject* detachFrom = nullptr)
      : fName(name), fCalls(calls), fDetachFrom(detachFrom) {}
  ~Actor() override {
    if (fDetachFrom != nullptr) fDetachFrom->Detach(this);
  }
  void ObserverUpdate(BSubject* subject, BSubjectData* data, void* arg) override {
    fCalls->push_back({fName, subject, data ? data->fValue : -1, arg});
    if (fAction) fAction();
  }
  char fName;
  std::vector<Call>* fCalls;
  BSubject* fDetachFrom;
  std::function<void()> fAction;
};

TEST_F(SubjectTest, ObserverDestroyingTheSubjectEndsTheRound) {
  // The subject is destroyed by its first, middle and last observer in turn;
  // the round stops there and nothing reads the freed subject.
  const struct {
    size_t destroyer;
    const char* order;
  } cases[] = {{0, "a"}, {1, "ab"}, {2, "abc"}};
  for (const auto& c : cases) {
    calls.clear();
    BSubject* owned = new BSubject;
    Actor x{'a', &calls}, y{'b', &calls}, z{'c', &calls};
    Actor* actors[] = {&x, &y, &z};
    for (Actor* r : actors) owned->Attach(r);
    actors[c.destroyer]->fAction = [&owned] {
      delete owned;
      owned = nullptr;
    };
    BSubjectData data(5);
    owned->Notify(&data, nullptr);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(Order(), c.order) << "destroyed by observer " << c.destroyer;
    delete owned;
  }
}

TEST_F(SubjectTest, SubjectDestroyedInsideANestedRound) {
  // a, told by the outer subject, makes an inner subject notify; the inner
  // round's observer destroys the outer subject. Both rounds end cleanly.
  BSubject* outer = new BSubject;
  BSubject inner;
  Actor x{'a', &calls}, y{'b', &calls}, k{'k', &calls};
  outer->Attach(&x);
  outer->Attach(&y);
  inner.Attach(&k);
  inner.Attach(&c);
  BSubjectData data(6);
  x.fAction = [&] { inner.Notify(&data, nullptr); };
  k.fAction = [&] {
    delete outer;
    outer = nullptr;
  };
  outer->Notify(&data, nullptr);
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(Order(), "akc");
  k.fAction = nullptr;
  inner.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "akckc");
}

TEST_F(SubjectTest, ObserverDestroyingAnotherObserverDuringNotify) {
  // The destroyed observer detaches itself as it goes; a later one is then
  // not called, an earlier one makes the next move into its place.
  auto first = std::make_unique<Actor>('a', &calls, &subject);
  Actor killer{'k', &calls};
  auto last = std::make_unique<Actor>('z', &calls, &subject);
  subject.Attach(first.get());
  subject.Attach(&killer);
  subject.Attach(last.get());
  subject.Attach(&b);
  killer.fAction = [&] { last.reset(); };
  BSubjectData data(7);
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "akb");
  killer.fAction = [&] { first.reset(); };
  subject.Notify(&data, nullptr);
  // first goes: k's own place is taken by b, which misses this round.
  EXPECT_EQ(Order(), "akbak");
  killer.fAction = nullptr;
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "akbakkb");
}

TEST_F(SubjectTest, BaseObserverDoesNothing) {
  BObserver plain;
  subject.Attach(&plain);
  subject.Attach(&a);
  BSubjectData data(4);
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "a");
}

}  // namespace
