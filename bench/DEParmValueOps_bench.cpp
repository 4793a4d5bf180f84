// Reading the top channel of channels linked by value operations: levels of
// diamonds (a node read by two channels that both read the node below) and
// one long chain. The time should grow with the number of channels, not with
// the number of paths through them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEValueOperation.h"

namespace {

constexpr int kFloatParm = 100;  // a plain channel

DEParm* AddParm(DEScene* scene, DEActor3D* actor, const std::string& name) {
  DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(kFloatParm, scene, nullptr));
  actor->AddParm(p, false);
  p->IParm(name.c_str(), 1, 7, actor, 0);
  p->SetValue(1.0f);
  return p;
}

void Link(DEParm* owner, DEParm* source, float strength) {
  DEValueOperation* op = DENewValueOperation(169, nullptr, nullptr);
  op->SetOtherParm(source);
  op->SetStrength(strength);
  owner->AddValueOperation(op, true);
}

struct LinkedScene {
  LinkedScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.fMovie->SetNumbFrames(30);
    actor = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
    actor->SetName("links", false, false);
    actor->SetInternalName("links", false, false);
    scene.AddActorToEnd(actor, false, false);
  }
  DEScene scene;
  DEActor3D* actor;
};

void BM_DiamondTop(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  LinkedScene ls;
  DEParm* below = AddParm(&ls.scene, ls.actor, "bottom");
  for (int i = levels - 1; i >= 0; --i) {
    const std::string n = std::to_string(i);
    DEParm* b = AddParm(&ls.scene, ls.actor, "b" + n);
    DEParm* c = AddParm(&ls.scene, ls.actor, "c" + n);
    DEParm* node = AddParm(&ls.scene, ls.actor, "n" + n);
    Link(b, below, 0.25f);
    Link(c, below, 0.75f);
    Link(node, b, 1.0f);
    Link(node, c, 1.0f);
    below = node;
  }
  for (auto _ : state) benchmark::DoNotOptimize(below->Value());
  state.SetComplexityN(levels);
}
BENCHMARK(BM_DiamondTop)->DenseRange(10, 40, 10)->Complexity();

void BM_ChainTop(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  LinkedScene ls;
  DEParm* below = AddParm(&ls.scene, ls.actor, "p0");
  for (int i = 1; i < length; ++i) {
    DEParm* p = AddParm(&ls.scene, ls.actor, "p" + std::to_string(i));
    Link(p, below, 0.5f);
    below = p;
  }
  for (auto _ : state) benchmark::DoNotOptimize(below->Value());
  state.SetComplexityN(length);
}
BENCHMARK(BM_ChainTop)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

// Every channel of the chain read once, as a pose reads them all.
void BM_ChainEveryChannel(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  LinkedScene ls;
  std::vector<DEParm*> chain{AddParm(&ls.scene, ls.actor, "p0")};
  for (int i = 1; i < length; ++i) {
    DEParm* p = AddParm(&ls.scene, ls.actor, "p" + std::to_string(i));
    Link(p, chain.back(), 0.5f);
    chain.push_back(p);
  }
  for (auto _ : state)
    for (DEParm* p : chain) benchmark::DoNotOptimize(p->Value());
  state.SetComplexityN(length);
}
BENCHMARK(BM_ChainEveryChannel)->RangeMultiplier(2)->Range(250, 2000)->Complexity();

}  // namespace
