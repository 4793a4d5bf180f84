#include "BBaseObj.h"

#include <gtest/gtest.h>

namespace {

class Derived : public BBaseObj {};

TEST(BBaseObj, NewObjectsAreUntitled) {
  BBaseObj plain;
  Derived derived;
  const BBaseObj& viaConst = derived;
  EXPECT_STREQ(plain.GetName().c_str(), "Untitled Node");
  EXPECT_STREQ(viaConst.GetName().c_str(), "Untitled Node");
}

TEST(BBaseObj, SetNameCopiesTheText) {
  struct Case {
    const char* name;
  } cases[] = {{"Camera 1"}, {""}, {"Ünïcode ✓"}};
  for (const Case& c : cases) {
    BBaseObj* obj = new Derived;
    BString name(c.name);
    EXPECT_TRUE(obj->SetName(name));
    name = "changed afterwards";
    EXPECT_STREQ(obj->GetName().c_str(), c.name);
    EXPECT_EQ(obj->GetName().empty(), c.name[0] == '\0');
    delete obj;  // through the base: the name is released (ASan)
  }
}

TEST(BBaseObj, GetNameGivesTheObjectsOwnString) {
  BBaseObj obj;
  obj.GetName() = "Renamed";
  EXPECT_STREQ(static_cast<const BBaseObj&>(obj).GetName().c_str(), "Renamed");
}

}  // namespace
