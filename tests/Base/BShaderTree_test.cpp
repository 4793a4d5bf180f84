/*
 * Builds small shader graphs from concrete subclasses of the abstract input, node and tree classes
 * and checks how they are searched and linked. A node owns its inputs, an input points back to its
 * node and optionally to another node that feeds it, and a tree merely lists nodes. A reader asks
 * the tree for a root by renderer, finds an input by internal name, then follows its source to the
 * feeding node. Separate tests cover stored texts, component name length and the notice sent to
 * dependents when an input is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BShaderTree.h"

namespace {

// Minimal concrete graph classes, as the scene engine would derive them.
class Input : public BShaderInput {
 public:
  Input(BShaderNode* parent, const char* internalName, int type) : fParent(parent), fType(type) {
    SetInternalName(internalName);
  }
  void SetTheColor(float r, float g, float b) override {
    fRGB[0] = r;
    fRGB[1] = g;
    fRGB[2] = b;
  }
  bool GetColor(float* r, float* g, float* b) override {
    *r = fRGB[0];
    *g = fRGB[1];
    *b = fRGB[2];
    return true;
  }
  // A scalar input shares the color storage and uses its first component, so SetTheColor(0.25f, 0,
  // 0) reads back as 0.25.
  bool GetValue(float* v) override {
    *v = fRGB[0];
    return true;
  }
  int BaseInputType() override { return fType; }
  BShaderNode* BaseInputNode() override { return fSource; }
  BShaderNode* BaseParentNode() override { return fParent; }

  void SetAnimated(bool on) { fAnimated = on; }
  int64_t Value64() const { return fValue64; }

  BShaderNode* fParent;
  // Null means nothing is connected. The feeding node is not owned, so it must outlive any use of
  // this pointer.
  BShaderNode* fSource = nullptr;
  int fType;
  float fRGB[3] = {0, 0, 0};
};

class Node : public BShaderNode {
 public:
  explicit Node(const char* kind) { SetComponentName(kind); }
  // The returned pointer stays valid when more inputs are added: growth of the vector moves the
  // unique_ptrs, not the Input objects they hold.
  Input* AddInput(const char* internalName, int type) {
    fInputs.emplace_back(new Input(this, internalName, type));
    return fInputs.back().get();
  }
  BShaderInput* BaseInput(int index) override {
    // The range check comes before the cast, as a negative index would turn into a huge size_t.
    return index >= 0 && index < NumInputs() ? fInputs[static_cast<size_t>(index)].get() : nullptr;
  }
  // Exact, case-sensitive search in the order of adding, so the first of two equal names wins. The
  // name must not be null, because strcmp reads it.
  BShaderInput* BaseInputByInternalName(const char* name) override {
    for (auto& in : fInputs) {
      if (strcmp(in->GetInternalName(), name) == 0) return in.get();
    }
    return nullptr;
  }
  // Gives -1 for an index out of range, which keeps it apart from the types stored by AddInput in
  // these tests.
  int BaseInputType(int index) override { return BaseInput(index) ? fInputs[static_cast<size_t>(index)]->fType : -1; }
  int NumInputs() const override { return static_cast<int>(fInputs.size()); }

  // Destroying the node destroys these inputs, and with them each pointer that AddInput returned.
  std::vector<std::unique_ptr<Input>> fInputs;
};

class Tree : public BShaderTree {
 public:
  // Stores the pointer without checking for duplicates, so one node can be listed several times.
  void AddNode(BShaderNode* n) { fNodes.Append(n); }
  BShaderNode* BaseNode(int index) override {
    return index >= 0 && index < fNodes.GetCount() ? fNodes[index] : nullptr;
  }
  // Picks the root by component name, not by position. Any renderer other than the path tracer
  // looks for "PhysicalSurface"; the unnamed flag has no effect, and the result is null when no
  // listed node matches.
  BShaderNode* RootNode(BRenderEngines::E_Renderer renderer, bool) override {
    const char* kind = renderer == BRenderEngines::kPathTracer ? "DidoviSurface" : "PhysicalSurface";
    for (long i = 0; i < fNodes.GetCount(); ++i) {
      if (strcmp(fNodes[i]->ComponentName(), kind) == 0) return fNodes[i];
    }
    return nullptr;
  }
  long NodeCapacity() const { return fNodes.GetCapacity(); }
};

TEST(ShaderNodeTest, SetComponentNameKeepsAtMost31Characters) {
  const std::string forty(40, 'x');
  struct Case {
    const char* type;
    std::string expected;
  } cases[] = {
      {"light", "light"},
      {"", ""},
      {nullptr, ""},
      {forty.c_str(), std::string(31, 'x')},
      {"0123456789012345678901234567890", "0123456789012345678901234567890"},   // 31
      {"01234567890123456789012345678901", "0123456789012345678901234567890"},  // 32
  };
  for (const Case& c : cases) {
    // The null case needs its own label, since a null pointer cannot be streamed as text.
    SCOPED_TRACE(c.type ? c.type : "(null)");
    Node node("PhysicalSurface");  // a longer name first: the rest must be cleared
    node.SetComponentName(c.type);
    EXPECT_EQ(std::string(node.ComponentName()), c.expected);
    // Checks the whole rest of the buffer, not just the terminator: for "light" each byte from
    // index 5 on must be zero, with nothing left of "PhysicalSurface".
    for (size_t i = c.expected.size(); i < sizeof(node.fComponentName); ++i) {
      EXPECT_EQ(node.fComponentName[i], '\0') << "at " << i;
    }
  }
}

TEST(ShaderNodeTest, FreshNodeHasNoImageSourceAndEmptyTexts) {
  Node node("simple_color");
  EXPECT_EQ(node.ImageSourceInput(), nullptr);
  EXPECT_TRUE(node.ImageSourceTexture().IsEmpty());
  EXPECT_TRUE(node.fInternalName.IsEmpty());
  EXPECT_TRUE(node.fDisplayName.IsEmpty());
}

TEST(ShaderInputTest, TextsAndDefaults) {
  Node node("PhysicalSurface");
  Input* in = node.AddInput("Diffuse_Color", 2);
  EXPECT_EQ(in->Value64(), 0);
  EXPECT_FALSE(in->IsAnimated());
  EXPECT_STREQ(in->GetName(), "");
  EXPECT_STREQ(in->GetTheString(), "");
  EXPECT_EQ(in->Dependents(), nullptr);
  EXPECT_EQ(in->Providers(), nullptr);

  in->SetName("Diffuse Color");
  in->SetTheString("wood.png");
  // A null between two real strings must do no harm, and the later text must still be stored.
  in->SetTheString(nullptr);
  in->SetTheString("stone.png");
  in->SetAnimated(true);
  EXPECT_STREQ(in->GetName(), "Diffuse Color");
  EXPECT_STREQ(in->GetInternalName(), "Diffuse_Color");
  EXPECT_STREQ(in->GetTheString(), "stone.png");
  EXPECT_TRUE(in->IsAnimated());
}

// What the mesh engine does: take the engine's root, fetch inputs by
// internal name and follow a connection to the feeding node.
TEST(ShaderTreeTest, RootInputsAndConnections) {
  Node surface("PhysicalSurface");
  Node traced("DidoviSurface");
  Node image("image_map");
  Input* diffuse = surface.AddInput("Diffuse_Color", 2);
  surface.AddInput("Transparency_Max", 1)->SetTheColor(0.25f, 0, 0);
  image.AddInput("FileName", 3)->SetTheString("wood.png");
  diffuse->fSource = &image;

  Tree tree;
  // Room for eight nodes is there before the first one is added.
  EXPECT_EQ(tree.NodeCapacity(), 8);
  tree.AddNode(&image);
  tree.AddNode(&surface);
  tree.AddNode(&traced);

  // The image node is first in the list, so returning the first entry would fail here.
  BShaderNode* root = tree.RootNode(BRenderEngines::kScanline, false);
  ASSERT_EQ(root, &surface);
  EXPECT_EQ(tree.RootNode(BRenderEngines::kPathTracer, false), &traced);
  EXPECT_EQ(tree.BaseNode(0), &image);
  // Three nodes were added, so index 3 is the first one past the end.
  EXPECT_EQ(tree.BaseNode(3), nullptr);

  EXPECT_EQ(root->NumInputs(), 2);
  EXPECT_EQ(root->BaseInputType(1), 1);
  EXPECT_EQ(root->BaseInputByInternalName("Nope"), nullptr);
  float v = 0;
  ASSERT_TRUE(root->BaseInputByInternalName("Transparency_Max")->GetValue(&v));
  EXPECT_EQ(v, 0.25f);

  BShaderInput* in = root->BaseInputByInternalName("Diffuse_Color");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->BaseParentNode(), root);
  BShaderNode* feeder = in->BaseInputNode();
  ASSERT_EQ(feeder, &image);
  EXPECT_STREQ(feeder->ComponentName(), "image_map");
  EXPECT_STREQ(feeder->BaseInput(0)->GetTheString(), "wood.png");
  EXPECT_EQ(root->BaseInputByInternalName("Transparency_Max")->BaseInputNode(), nullptr);
}

// The tree lists nodes it does not own: destroying it leaves them alone.
TEST(ShaderTreeTest, TreeDoesNotDeleteItsNodes) {
  auto node = std::make_unique<Node>("light");
  {
    auto tree = std::make_unique<Tree>();
    // Ten entries exceed the initial capacity of 8, so the list also has to grow. If the tree
    // deleted its entries, this one node would be freed repeatedly.
    for (int i = 0; i < 10; ++i) tree->AddNode(node.get());
  }
  EXPECT_STREQ(node->ComponentName(), "light");
}

// A node watching an input is told when the input goes away and keeps no
// pointer to it.
TEST(ShaderInputTest, DestroyingAnInputTellsItsDependents) {
  struct Watcher : BDependentProvider {
    void DeletingProvider(BDependentProvider* p) override {
      lost.push_back(p);
      // Passing the call on matters: the checks below expect the watcher's provider list to be
      // empty afterwards, and this override does nothing to that list itself.
      BDependentProvider::DeletingProvider(p);
    }
    std::vector<BDependentProvider*> lost;
  };
  Watcher w1, w2;
  Node node("PhysicalSurface");
  // Held outside the node's own fInputs, so it can be destroyed alone while its parent still
  // lives.
  auto in = std::make_unique<Input>(&node, "Diffuse_Color", 2);
  // Only the address is compared once the input is gone.
  const auto raw = reinterpret_cast<std::uintptr_t>(static_cast<BDependentProvider*>(in.get()));
  // The link is made once from the input's side and once from the watcher's; both ways must lead
  // to the same notice.
  in->AddDependent(&w1);
  w2.AddProvider(in.get());
  in.reset();
  // Exactly one notice each. Asserting the size first also keeps the lost[0] reads below within
  // bounds.
  ASSERT_EQ(w1.lost.size(), 1u);
  ASSERT_EQ(w2.lost.size(), 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w1.lost[0]), raw);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w2.lost[0]), raw);
  EXPECT_EQ(w1.Providers()->GetCount(), 0);
  EXPECT_EQ(w2.Providers()->GetCount(), 0);
}

}  // namespace
