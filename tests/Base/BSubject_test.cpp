#include <gtest/gtest.h>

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

TEST_F(SubjectTest, BaseObserverDoesNothing) {
  BObserver plain;
  subject.Attach(&plain);
  subject.Attach(&a);
  BSubjectData data(4);
  subject.Notify(&data, nullptr);
  EXPECT_EQ(Order(), "a");
}

}  // namespace
