#pragma once

// A render world begun with a host table whose print slot collects the
// printed messages, so tests can check what a call reported.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "TR_Ri.h"
#include "TR_Stores.h"

namespace scanlinetest {

inline std::string& Printed() {
  static std::string text;
  return text;
}

// Render threads print at the same time: the collected text is guarded.
inline std::mutex& PrintedLock() {
  static std::mutex lock;
  return lock;
}

inline void CollectPrint(char const* text) {
  std::lock_guard<std::mutex> guard(PrintedLock());
  Printed() += text;
}

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Printed().clear();
    TR_HostFuncs host{};
    host.print = CollectPrint;
    TR_RiBegin(&world, &host);
    ASSERT_NE(world, nullptr);
    TR_RiInitAttributes(world);
  }
  void TearDown() override {
    if (world) TR_RiEnd(world);
    world = nullptr;
  }

  TR_Attribute* Current() { return world->attributes->array[world->currentAttribute]; }

  TR_World* world = nullptr;
};

}  // namespace scanlinetest
