// Shader trees: roots per engine, names across nested trees, editing,
// cloning, and the flattening into the scanline engine's records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "MEMaterial.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

using E = BRenderEngines;

// The three functions differ so that a record's evaluator can be identified by address. The tests
// compare the pointers and do not call them.
TR_rgbColor EvalObject(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{1, 0, 0}; }
TR_rgbColor EvalDravo(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0, 1, 0}; }
TR_rgbColor EvalPhong(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0, 0, 1}; }

// A render world whose registry knows "object", "dravo" and "phong".
class World {
 public:
  World() : fWorld(new TR_World()) {
    SMP_loadShaderComponents(fWorld);
    // The component name is the key by which the conversion finds an evaluator, so it must match
    // the kind's name exactly. Kinds not added here, such as the atmosphere, end up with a null
    // evaluator.
    SMP_addComponent(fWorld, "object", EvalObject);
    SMP_addComponent(fWorld, "dravo", EvalDravo);
    SMP_addComponent(fWorld, "phong", EvalPhong);
  }
  // Converted nodes keep a pointer to the world, so tests declare the World before their trees and
  // the trees are destroyed first.
  ~World() { delete fWorld; }
  TR_World* fWorld;
};

// Returns the base pointer whatever kind was passed in, so a variable declared with auto* only
// offers the base class's members.
DEKesmireShaderNode* Named(DEKesmireShaderNode* node, const char* name) {
  node->SetInternalName(name);
  return node;
}

// A compound node whose inner tree is [its output node, then the given nodes].
DEKesmireShaderNode_Compound* MakeCompound(const char* name, std::initializer_list<DEKesmireShaderNode*> inner) {
  auto* compound = new DEKesmireShaderNode_Compound(nullptr);
  compound->SetInternalName(name);
  auto* tree = new DEKesmireShaderTree(nullptr);
  compound->SetCompoundTree(tree, true);
  // Added first, so the output node sits at index 0 of the inner tree and the given nodes start at
  // 1. The clone test relies on that position.
  tree->AddNode(new DEKesmireShaderNode_CompoundOutput(nullptr));
  for (DEKesmireShaderNode* node : inner) tree->AddNode(node);
  return compound;
}

// A record without custom data gives an empty name, so a name check fails with a message instead
// of dereferencing null.
const char* RecordName(const SMP_node& record) { return record.customData ? record.customData->name : ""; }

}  // namespace

// ---- Roots ----

TEST(DEKesmireShaderTree, RootNodePerEngineWithInheritance) {
  DEKesmireShaderTree tree(nullptr);
  auto* phong = new DEKesmireShaderNode_Phong(nullptr);
  auto* dravo = new DEKesmireShaderNode_DravoSurface(nullptr);
  tree.AddNode(phong);
  tree.AddNode(dravo);
  // The flag true asks for a search, but for this engine value none is found even though the tree
  // holds a "dravo" node.
  EXPECT_EQ(tree.RootNode(static_cast<E::E_Renderer>(2), true), nullptr);
  EXPECT_FALSE(tree.HasRootEntry(E::kScanline));
  // A root set for engine value 0 is not passed on to the scanline engine.
  tree.SetRootNode(static_cast<E::E_Renderer>(0), dravo);
  EXPECT_EQ(tree.RootNode(E::kScanline, false), nullptr);

  // The scanline engine has no root of its own here and takes over the path tracer's. HasRootEntry
  // then answers true for it as well.
  tree.SetRootNode(E::kPathTracer, dravo);
  EXPECT_EQ(tree.RootNode(E::kScanline, false), dravo);
  EXPECT_TRUE(tree.HasRootEntry(E::kScanline));

  // An explicit null is different from no entry: it blocks both the path tracer's root and the
  // search, even with the flag set.
  tree.SetRootNode(E::kScanline, nullptr);
  EXPECT_EQ(tree.RootNode(E::kScanline, true), nullptr);

  tree.SetRootNode(E::kScanline, dravo);
  // Deleting a node must also take it out of the root entries. Otherwise RootNode would return a
  // dangling pointer.
  tree.DeleteNode(dravo);
  EXPECT_EQ(tree.RootNode(E::kScanline, false), nullptr);
  EXPECT_EQ(tree.NumNodes(), 1);

  DEKesmireShaderTree lazy(nullptr);
  auto* root = new DEKesmireShaderNode_Atmosphere(nullptr);
  lazy.AddNode(new DEKesmireShaderNode_Clay(nullptr));
  lazy.AddNode(root);
  // With false the call only reads what has been set. With true it searches the nodes, passes over
  // the Clay, which cannot be a root, and finds the atmosphere.
  EXPECT_EQ(lazy.RootNode(E::kScanline, false), nullptr);
  EXPECT_EQ(lazy.RootNode(E::kScanline, true), root);
}

// ---- Names ----

TEST(DEKesmireShaderTree, UniqueNamesAcrossTheNest) {
  DEKesmireShaderTree tree(nullptr);
  auto* first = Named(new DEKesmireShaderNode_Clay(nullptr), "Clay");
  tree.AddNode(first);
  // The node is already in the tree when the call is made, so it must not count itself as a clash:
  // the only holder of a name keeps it.
  tree.GiveNodeUniqueName(first, true);
  EXPECT_STREQ(first->InternalName(), "Clay");

  auto* second = Named(new DEKesmireShaderNode_Clay(nullptr), "Clay");
  // The display name equals the internal one, and the renaming is expected to carry it along.
  second->fDisplayName = "Clay";
  tree.AddNode(second);
  // "Clay_2" is already used inside a compound of the nest.
  tree.AddNode(MakeCompound("Group", {Named(new DEKesmireShaderNode_Phong(nullptr), "Clay_2")}));
  // "Clay" belongs to the first node and "Clay_2" to one inside the compound, so the search goes
  // on to "Clay_3". Names have to be unique across the whole nest, not just within one tree.
  tree.GiveNodeUniqueName(second, true);
  EXPECT_STREQ(second->InternalName(), "Clay_3");
  EXPECT_EQ(std::string(second->fDisplayName.c_str()), "Clay_3");
  EXPECT_EQ(NumNodesWithInternalNameRecursive(&tree, "Clay_2"), 1);
  // The flag decides whether compounds are searched too: the same name is found with true and
  // missed with false.
  EXPECT_NE(tree.Node("Clay_2", true), nullptr);
  EXPECT_EQ(tree.Node("Clay_2", false), nullptr);
}

TEST(DEKesmireShaderTree, NumericSuffixMatch) {
  struct Case {
    const char* stored;
    bool match;
  };
  // A stored name matches when it is the name itself or the name followed by a separator and a
  // number. "Diffuse_2:x" fails because something other than a number comes last.
  const Case cases[] = {{"Diffuse_2", true}, {"Diffuse 2", true}, {"Diffuse:3", true}, {"Diffuse", true},
                        {"Diffuse_x", false}, {"Diffuse_2:x", false}};
  for (const Case& c : cases) {
    DEKesmireShaderTree tree(nullptr);
    tree.AddNode(Named(new DEKesmireShaderNode_Diffuse(nullptr), c.stored));
    // The tree holds a single node, so a match can only be index 0; -1 means that none was found.
    EXPECT_EQ(tree.NodeIndexMatchInternalName("Diffuse"), c.match ? 0 : -1) << c.stored;
  }
}

// ---- Editing ----

TEST(DEKesmireShaderTree, InsertReplaceAndDependencies) {
  DEKesmireShaderTree tree(nullptr);
  auto* a = new DEKesmireShaderNode_Clay(nullptr);
  tree.InsertNode(0, a);
  auto* b = new DEKesmireShaderNode_Clay(nullptr);
  // An index equal to the number of nodes is still valid and appends.
  tree.InsertNode(1, b);
  EXPECT_EQ(tree.Node(1L), b);
  DEKesmireShaderNode_Clay stray(nullptr);
  // Index 5 is too far for a tree of two nodes, so the node is not inserted, yet its tree pointer
  // is set. It is cleared again below because the tree does not hold this node.
  tree.InsertNode(5, &stray);
  EXPECT_EQ(tree.NumNodes(), 2);
  EXPECT_EQ(stray.Tree(), &tree);
  stray.SetTree(nullptr);

  // b depends on a; replacing a relinks b to the new node.
  b->Input(0)->SetNodeOutputViaIncomingNode(a);
  // The first argument is the dependent node, the second the one it may depend on. Swapping them
  // reverses the question.
  EXPECT_TRUE(tree.NodeDependsOnNode(b, a, 0));
  EXPECT_FALSE(tree.NodeDependsOnNode(a, b, 0));
  auto* c = new DEKesmireShaderNode_Phong(nullptr);
  // The new node takes over the slot and the links that the old one fed. The old node is detached
  // but not destroyed, so the caller has to delete it.
  tree.ReplaceNode(a, c);
  EXPECT_EQ(b->Input(0)->IncomingNode(false), c);
  EXPECT_EQ(tree.Node(0L), c);
  EXPECT_EQ(a->Tree(), nullptr);
  delete a;

  // A loop ends once the depth passes the node count.
  c->Input(0)->SetNodeOutputViaIncomingNode(b);
  DEKesmireShaderNode_Clay outside(nullptr);
  EXPECT_FALSE(tree.NodeDependsOnNode(b, &outside, 0));

  DEKesmireShaderTree empty(nullptr);
  auto* only = new DEKesmireShaderNode_Clay(nullptr);
  // The node to be replaced is not in this tree. The new one is added all the same, and the tree
  // owns it from then on.
  empty.ReplaceNode(&outside, only);
  EXPECT_EQ(empty.NumNodes(), 1);
  EXPECT_EQ(only->Tree(), &empty);
}

TEST(DEKesmireShaderTree, DeletingAFeedingNodeCutsTheLinksItFed) {
  World world;
  // Two roots fed by two pattern nodes of the same kind under names of
  // their own; only the links from the deleted one may go.
  DEKesmireShaderTree tree(nullptr);
  auto* rootA = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "RootA");
  auto* gone = Named(new DEKesmireShaderNode_Clouds(nullptr), "CloudsGone");
  auto* kept = Named(new DEKesmireShaderNode_Clouds(nullptr), "CloudsKept");
  auto* rootB = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "RootB");
  for (DEKesmireShaderNode* node : {static_cast<DEKesmireShaderNode*>(rootA), static_cast<DEKesmireShaderNode*>(gone),
                                    static_cast<DEKesmireShaderNode*>(kept), static_cast<DEKesmireShaderNode*>(rootB)})
    tree.AddNode(node);
  rootA->Input(0)->SetNodeOutputViaIncomingNode(gone);
  rootA->Input(2)->SetNodeOutputViaIncomingNode(kept);
  rootB->Input(0)->SetNodeOutputViaIncomingNode(gone);
  // A second input of the same root fed by the same node: the cut must not stop at the first link
  // it finds.
  rootB->Input(12)->SetNodeOutputViaIncomingNode(gone);
  kept->Input(0)->SetNodeOutputViaIncomingNode(gone);
  // Chooses the later of the two roots, so the root slot below is 3 and not simply the first
  // "dravo" pair.
  tree.SetRootNode(E::kScanline, rootB);

  // After this call the pointer is dead. Any link still referring to it would be followed in the
  // conversion below.
  tree.DeleteNode(gone);
  ASSERT_EQ(tree.NumNodes(), 3);
  EXPECT_EQ(rootA->Input(0)->fLink, nullptr);
  EXPECT_EQ(rootB->Input(0)->fLink, nullptr);
  EXPECT_EQ(rootB->Input(12)->fLink, nullptr);
  EXPECT_EQ(kept->Input(0)->fLink, nullptr);
  EXPECT_EQ(rootA->Input(2)->IncomingNode(false), kept);

  // [RootA 0-1, CloudsKept 2, RootB 3-4]: in the surface records the cut
  // inputs link nowhere, the kept one still reaches its own feeder.
  ASSERT_TRUE(tree.MakeTR_shaderTree(world.fWorld, 1.0f));
  const TR_shaderTree_* made = tree.RenderTree();
  ASSERT_EQ(made->numNodes, 5);
  EXPECT_EQ(tree.RootSlot(), 3);
  EXPECT_EQ(made->nodes[2].inputs[0].nodeIndex, -1);
  // Each "dravo" node takes two records, and the second holds the surface inputs: slot 1 belongs
  // to RootA and slot 4 to RootB.
  for (int slot : {1, 4}) {
    const SMP_node& record = made->nodes[slot];
    for (int i = 0; i < record.inputSize; ++i) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " input " << record.inputs[i].inputName);
      // The one link that must remain: input 2 of RootA, which the record calls "Highlight_Color",
      // still points at slot 2.
      const bool toKept = slot == 1 && strcmp(record.inputs[i].inputName, "Highlight_Color") == 0;
      EXPECT_EQ(record.inputs[i].nodeIndex, toKept ? 2 : -1);
    }
  }
}

TEST(DEKesmireShaderTree, SetTreeAttributeByType) {
  DEKesmireShaderTree tree(nullptr);
  auto* dravo = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Root");
  tree.AddNode(dravo);
  float value = 0.5f;
  // A single float is written to all three components of a numeric input, which is why the third
  // one is checked.
  tree.SetTreeAttribute("Root", "Bump", &value);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("Bump")->fValues[2], 0.5f);
  float color[3] = {0.1f, 0.2f, 0.3f};
  // A null node name still reaches the tree's only node. A name that matches no node, as at the
  // end, changes nothing.
  tree.SetTreeAttribute(nullptr, "Diffuse_Color", color);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("Diffuse_Color")->fValues[1], 0.2f);
  // The type behind the pointer follows the input: a 16-bit integer for this switch, a 32-bit one
  // for ToonID, three floats for a colour.
  int16_t on = 1;
  tree.SetTreeAttribute(nullptr, "ShadowCatchOnly", &on);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("ShadowCatchOnly")->fValues[0], 1.0f);
  int32_t id = 42;
  tree.SetTreeAttribute("Root", "ToonID", &id);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("ToonID")->fValues[0], 42.0f);
  float menu = 3.0f;
  tree.SetTreeAttribute("Root", "Gradient_Mode", &menu);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("Gradient_Mode")->fValues[0], 1.0f);
  tree.SetTreeAttribute("Other", "Bump", &menu);
  EXPECT_FLOAT_EQ(dravo->InputByInternalName("Bump")->fValues[0], 0.5f);
}

TEST(DEKesmireShaderTree, CloneRewiresLinksAndRoots) {
  MEMaterial material;
  // The tree sits on a real layer, so the test can see that the clone keeps it although null is
  // passed to CloneTree.
  DEKesmireShaderTree tree(material.Layer(0));
  tree.fRenderTreeOwnsNodes = 1;
  auto* phong = Named(new DEKesmireShaderNode_Phong(nullptr), "Phong");
  auto* dravo = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Root");
  tree.AddNode(phong);
  tree.AddNode(dravo);
  dravo->InputByInternalName("AlternateSpecular")->SetNodeOutputViaIncomingNode(phong);

  // The source has no root set. The clone then holds entries for both engines that say null, which
  // is a settled answer and not a missing one.
  DEKesmireShaderTree* rootless = tree.CloneTree(nullptr, nullptr);
  EXPECT_TRUE(rootless->HasRootEntry(E::kScanline));
  EXPECT_TRUE(rootless->HasRootEntry(E::kPathTracer));
  EXPECT_EQ(rootless->RootNode(E::kScanline, false), nullptr);
  delete rootless;

  tree.SetRootNode(E::kScanline, dravo);
  // Only the scanline root was set on the source, yet the clone answers for the path tracer too.
  // Both must be the cloned node, because the source may be deleted before the clone.
  DEKesmireShaderTree* clone = tree.CloneTree(nullptr, nullptr);
  ASSERT_EQ(clone->NumNodes(), 2);
  EXPECT_EQ(clone->fModified, 3u);
  EXPECT_EQ(clone->fRenderTreeOwnsNodes, 1);
  EXPECT_EQ(clone->fLayer, material.Layer(0));
  DEKesmireShaderNode* newPhong = clone->Node(0L);
  DEKesmireShaderNode* newRoot = clone->Node(1L);
  EXPECT_NE(newPhong, phong);
  EXPECT_EQ(newPhong->Tree(), clone);
  // The link has to lead to the clone's own Phong. A link copied unchanged would still lead into
  // the source tree.
  EXPECT_EQ(newRoot->InputByInternalName("AlternateSpecular")->IncomingNode(false), newPhong);
  EXPECT_EQ(clone->RootNode(E::kScanline, false), newRoot);
  EXPECT_EQ(clone->RootNode(E::kPathTracer, false), newRoot);
  delete clone;
}

// ---- Flattening ----

TEST(DEKesmireShaderTreeConversion, EmptyTreeAndEmptyCompound) {
  World world;
  DEKesmireShaderTree tree(nullptr);
  // Before the first conversion the slot reads 0, which is not yet an answer. After converting a
  // tree without a root it is -1, so callers should ask only after MakeTR_shaderTree.
  EXPECT_EQ(tree.RootSlot(), 0);
  tree.MakeTR_shaderTree(world.fWorld, 1.0f);
  ASSERT_NE(tree.RenderTree(), nullptr);
  EXPECT_EQ(tree.RenderTree()->numNodes, 0);
  // No records means a null array, so readers have to check numNodes before they touch it.
  EXPECT_EQ(tree.RenderTree()->nodes, nullptr);
  EXPECT_EQ(tree.RootSlot(), -1);

  DEKesmireShaderTree compoundOnly(nullptr);
  DEKesmireShaderNode_Compound* compound = MakeCompound("C", {});
  compoundOnly.AddNode(compound);
  compoundOnly.MakeTR_shaderTree(world.fWorld, 1.0f);
  EXPECT_EQ(compoundOnly.RenderTree()->numNodes, 0);
  EXPECT_EQ(compoundOnly.RenderTree()->nodes, nullptr);
  // A compound has no record of its own and hence no index. Its inner nodes take the slots
  // instead, and here there are none.
  EXPECT_EQ(compound->Index(), -1);
}

TEST(DEKesmireShaderTreeConversion, CompoundLayoutAndDravoRecords) {
  World world;
  DEKesmireShaderTree tree(nullptr);
  auto* a = Named(new DEKesmireShaderNode_Phong(nullptr), "A");
  auto* x = Named(new DEKesmireShaderNode_Clay(nullptr), "x");
  auto* y = Named(new DEKesmireShaderNode_Phong(nullptr), "y");
  DEKesmireShaderNode_Compound* c = MakeCompound("C", {x, y});
  auto* r = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "R");
  auto* after = Named(new DEKesmireShaderNode_Clay(nullptr), "after");
  tree.AddNode(a);
  tree.AddNode(c);
  tree.AddNode(r);
  tree.AddNode(after);
  // The compound exposes y's output; R's Bump is fed through it.
  DEKesmireInput* exposed = c->CompoundOutputNode()->AddExposedOutputStub("out")->fLinkedInput;
  exposed->SetNodeOutputViaIncomingNode(y);
  r->InputByInternalName("Bump")->fLink = c->Output(0);
  r->InputByInternalName("Bump")->SetValue(0.5f);
  // Set to a non-zero value on purpose: the object record must nevertheless show an unlinked
  // displacement of 0, while the 0.5 of the bump is passed on.
  r->InputByInternalName("Displacement")->SetValue(0.5f);
  r->InputByInternalName("AlternateDiffuse")->SetNodeOutputViaIncomingNode(a);
  after->Input(0)->fLink = c->Output(0);

  // The second pass converts a tree that already has records and indices. They must be built anew
  // with the same result, not appended or numbered on.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(tree.MakeTR_shaderTree(world.fWorld, 1.0f));
    TR_shaderTree_* render = tree.RenderTree();
    ASSERT_NE(render, nullptr);
    // The layout is A 0, x 1, y 2, R 3 and 4, after 5. The compound and its output node take no
    // slot, and x gets one although nothing uses it.
    ASSERT_EQ(render->numNodes, 6);
    EXPECT_EQ(tree.RootSlot(), 3);
    EXPECT_EQ(c->Index(), -1);
    EXPECT_EQ(a->Index(), 0);
    EXPECT_EQ(x->Index(), 1);
    EXPECT_EQ(y->Index(), 2);
    const SMP_node* nodes = render->nodes;
    // Each record carries the whole array and its length, so whoever holds one record can follow
    // its node indices without the tree.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(nodes[i].numNodes, 6);
      EXPECT_EQ(nodes[i].nodes, nodes);
    }
    EXPECT_STREQ(RecordName(nodes[0]), "A");
    EXPECT_STREQ(RecordName(nodes[1]), "x");
    EXPECT_STREQ(RecordName(nodes[2]), "y");
    // The owner of an inner record is the compound around it, not the inner node itself. The name
    // still tells x and y apart.
    EXPECT_EQ(nodes[1].customData->owner, c);
    EXPECT_EQ(nodes[0].evaluator, EvalPhong);
    EXPECT_STREQ(nodes[3].componentName, "object");
    EXPECT_EQ(nodes[3].evaluator, EvalObject);
    EXPECT_STREQ(nodes[4].componentName, "dravo");
    EXPECT_EQ(nodes[4].evaluator, EvalDravo);

    // The object record: Color from the dravo record, Bump through the compound.
    const SMP_node& object = nodes[3];
    ASSERT_EQ(object.inputSize, 4);
    // The object record stands directly before its "dravo" record and takes its colour from there:
    // slot 3 points at slot 4.
    EXPECT_EQ(object.inputs[0].nodeIndex, 4);
    // The link names the compound's output, but the record must point at y in slot 2, because the
    // compound has no slot to point at.
    EXPECT_EQ(object.inputs[2].nodeIndex, 2);
    EXPECT_FLOAT_EQ(object.inputs[2].theColor[0], 0.5f);
    EXPECT_EQ(object.inputs[3].nodeIndex, -1);
    EXPECT_FLOAT_EQ(object.inputs[3].theColor[0], 0.0f);

    const SMP_node& surface = nodes[4];
    // The record has as many inputs as the node, and the positions checked below are fixed: an
    // input inserted earlier in the list would shift all of them.
    ASSERT_EQ(surface.inputSize, 33);
    EXPECT_STREQ(surface.inputs[23].inputName, "ShadowCatchOnly");
    EXPECT_STREQ(surface.inputs[24].inputName, "ToonID");
    EXPECT_STREQ(surface.inputs[25].inputName, "Normals_Forward");
    EXPECT_STREQ(surface.inputs[26].inputName, "Gradient_Mode");
    EXPECT_STREQ(surface.inputs[32].inputName, "Geometry_Edge_Color");
    // The bump reaches the surface record as well as the object record, both times through the
    // compound to y. Input 18 leads to A in slot 0.
    EXPECT_EQ(surface.inputs[16].nodeIndex, 2);
    EXPECT_EQ(surface.inputs[18].nodeIndex, 0);
    EXPECT_EQ(surface.inputs[0].nodeIndex, -1);
    EXPECT_EQ(surface.customData->owner, r);
    // A plain node fed through the compound links to the inner feeder.
    EXPECT_EQ(after->Index(), 5);
    EXPECT_EQ(nodes[5].inputs[0].nodeIndex, 2);
  }
}

TEST(DEKesmireShaderTreeConversion, NestedCompoundsAndGamma) {
  World world;
  DEKesmireShaderTree tree(nullptr);
  auto* deep = Named(new DEKesmireShaderNode_Phong(nullptr), "deep");
  deep->Input(0)->SetTheColor(1.0f, 0.5f, 0.25f);
  DEKesmireShaderNode_Compound* inner = MakeCompound("Inner", {deep});
  auto* mid = Named(new DEKesmireShaderNode_Clay(nullptr), "mid");
  // Inner comes before mid, and the layout follows that order depth first: the root takes 0 and 1,
  // deep 2, mid 3.
  DEKesmireShaderNode_Compound* outer = MakeCompound("Outer", {inner, mid});
  auto* root = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Root");
  tree.AddNode(root);
  tree.AddNode(outer);
  tree.MakeTR_shaderTree(world.fWorld, 2.2f);
  TR_shaderTree_* render = tree.RenderTree();
  ASSERT_EQ(render->numNodes, 4);
  EXPECT_EQ(tree.RootSlot(), 0);
  EXPECT_EQ(inner->Index(), -1);
  EXPECT_EQ(deep->Index(), 2);
  EXPECT_EQ(mid->Index(), 3);
  EXPECT_STREQ(RecordName(render->nodes[2]), "deep");
  EXPECT_STREQ(RecordName(render->nodes[3]), "mid");
  // Gamma has to reach nodes two compounds deep: 0.5 becomes about 0.218 at 2.2. The root's
  // default diffuse value of 0.35 becomes about 0.099.
  EXPECT_FLOAT_EQ(render->nodes[2].inputs[0].theColor[1], powf(0.5f, 2.2f));
  EXPECT_FLOAT_EQ(render->nodes[1].inputs[0].theColor[0], powf(0.35f, 2.2f));
  // The inner evaluators are the nodes' own, not looked up here.
  EXPECT_EQ(render->nodes[2].evaluator, nullptr);
}

TEST(DEKesmireShaderTreeConversion, PathTracerRootBecomesScanlineRoot) {
  World world;
  DEKesmireShaderTree tree(nullptr);
  auto* phong = new DEKesmireShaderNode_Phong(nullptr);
  auto* atmosphere = new DEKesmireShaderNode_Atmosphere(nullptr);
  tree.AddNode(phong);
  tree.AddNode(atmosphere);
  // Only the path tracer gets a root. The conversion is for the scanline engine, so it has to take
  // this one over, and RootNode then returns it without a search.
  tree.SetRootNode(E::kPathTracer, atmosphere);
  tree.MakeTR_shaderTree(world.fWorld, 1.0f);
  EXPECT_EQ(tree.RootSlot(), 1);
  EXPECT_EQ(tree.RootNode(E::kScanline, false), atmosphere);
  // The conversion hands the world to the nodes, also to those that are not the root.
  EXPECT_EQ(phong->fWorld, world.fWorld);
  EXPECT_EQ(tree.RenderTree()->nodes[1].evaluator, nullptr);

  DEKesmireShaderTree animated(nullptr);
  animated.AddNode(new DEKesmireShaderNode_DravoSurface(nullptr));
  EXPECT_FALSE(animated.HasAnimatedNode());
  animated.AddNode(new DEKesmireShaderNode_Frame_Number(nullptr));
  // A single animated node anywhere in the tree is enough. The "dravo" node alone was not.
  EXPECT_TRUE(animated.HasAnimatedNode());
}

TEST(DEKesmireShaderTree, CompoundCloneRepointsOutputsAndExposedInputs) {
  auto* inner = Named(new DEKesmireShaderNode_Phong(nullptr), "inner");
  DEKesmireShaderNode_Compound* compound = MakeCompound("Group", {inner});
  DEKesmireShaderTree tree(nullptr);
  tree.AddNode(compound);
  DEKesmireInput* exposedOut = compound->CompoundOutputNode()->AddExposedOutputStub("out")->fLinkedInput;
  exposedOut->SetNodeOutputViaIncomingNode(inner);
  DEKesmireInput* outer = nullptr;
  compound->Organizer()->AppendExposedInput(inner->Input(1), &outer);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->Owner(), compound);
  // The two helpers are inverses: one leads from the inner input to the one shown on the compound,
  // the other back.
  EXPECT_EQ(ExposedInputOnCompoundNode(inner->Input(1)), outer);
  EXPECT_EQ(InputInSubTreeInCompoundNode(outer), inner->Input(1));

  // A node fed by the compound sees the inner node through it.
  auto* user = new DEKesmireShaderNode_Clay(nullptr);
  tree.AddNode(user);
  user->Input(0)->fLink = compound->Output(0);
  // With false the walk stops at the compound, with true it goes on to the node inside that makes
  // the value. Code that edits links wants the first, code that needs the real source the second.
  EXPECT_EQ(user->Input(0)->IncomingNode(false), compound);
  EXPECT_EQ(user->Input(0)->IncomingNode(true), inner);
  EXPECT_EQ(user->Input(0)->BaseInputNode(), inner);

  std::unique_ptr<DEKesmireShaderNode> copy(compound->Clone());
  auto* clone = static_cast<DEKesmireShaderNode_Compound*>(copy.get());
  ASSERT_NE(clone->CompoundTree(), nullptr);
  EXPECT_EQ(clone->CompoundTree()->fOwningCompound, clone);
  ASSERT_EQ(clone->NumOutputs(), 1);
  DEKesmireShaderNode* cloneOutputNode = clone->CompoundOutputNode();
  ASSERT_NE(cloneOutputNode, nullptr);
  // The clone's output has to refer to the clone's own output node. If it still referred to the
  // original's, it would dangle once the original is deleted.
  EXPECT_EQ(clone->Output(0)->fLinkedInput, cloneOutputNode->Input(0));
  // Index 1 because the output node occupies index 0 of the inner tree.
  DEKesmireShaderNode* cloneInner = clone->CompoundTree()->Node(1L);
  EXPECT_EQ(cloneOutputNode->Input(0)->IncomingNode(false), cloneInner);
  ASSERT_EQ(clone->Organizer()->NumItems(), 1);
  // The organizer's pairs must be rebuilt as well, with both the inner and the outer input taken
  // from the clone.
  EXPECT_EQ(clone->Organizer()->InputInSubTree(0), cloneInner->Input(1));
  EXPECT_EQ(clone->Organizer()->ExposedInput(0), clone->Input(0));
  // The output node is not counted, so only the Phong remains.
  EXPECT_EQ(clone->NumContainedNodes(), 1);
}

// Nodes that feed one another by two inputs each, 64 deep and closed into a
// loop: the number of paths doubles with every node, the answers do not.
TEST(DEKesmireShaderTree, DeletingAnInnerNodeTakesWhatTheCompoundShowedOfIt) {
  World world;
  auto* gone = Named(new DEKesmireShaderNode_Phong(nullptr), "innerGone");
  auto* kept = Named(new DEKesmireShaderNode_Phong(nullptr), "innerKept");
  DEKesmireShaderNode_Compound* compound = MakeCompound("Group", {gone, kept});
  DEKesmireShaderTree tree(nullptr);
  tree.AddNode(compound);
  DEKesmireShaderNode_CompoundOutput* outputs = compound->CompoundOutputNode();
  DEKesmireInput* shownGone = outputs->AddExposedOutputStub("outGone")->fLinkedInput;
  shownGone->SetNodeOutputViaIncomingNode(gone);
  DEKesmireInput* shownKept = outputs->AddExposedOutputStub("outKept")->fLinkedInput;
  shownKept->SetNodeOutputViaIncomingNode(kept);
  DEKesmireInput* outerGone = nullptr;
  DEKesmireInput* outerKept = nullptr;
  compound->Organizer()->AppendExposedInput(gone->Input(1), &outerGone);
  compound->Organizer()->AppendExposedInput(kept->Input(2), &outerKept);
  ASSERT_NE(outerGone, nullptr);
  ASSERT_NE(outerKept, nullptr);
  ASSERT_EQ(compound->NumInputs(), 2);
  auto* root = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Root");
  tree.AddNode(root);
  // The root is fed by the output whose source is about to be deleted, so the later conversion has
  // to cope with an output that leads nowhere.
  root->Input(2)->fLink = compound->Output(0);

  // Deletes through the inner tree, as an editor would inside the compound. The compound outside
  // must drop the input it showed for this node, so outerGone must not be used any more.
  compound->CompoundTree()->DeleteNode(gone);
  ASSERT_EQ(compound->Organizer()->NumItems(), 1);
  EXPECT_EQ(compound->Organizer()->InputInSubTree(0), kept->Input(2));
  ASSERT_EQ(compound->NumInputs(), 1);
  // The remaining input moves from position 1 to 0 but stays the same object, so links and
  // pointers to it remain valid.
  EXPECT_EQ(compound->Input(0), outerKept);
  EXPECT_EQ(InputInSubTreeInCompoundNode(outerKept), kept->Input(2));
  // Inputs and outputs are treated differently: the exposed input disappears, while the exposed
  // output stays and merely loses its link.
  EXPECT_EQ(shownGone->fLink, nullptr);
  EXPECT_EQ(shownKept->IncomingNode(false), kept);

  // The compound still converts and clones with what is left.
  ASSERT_TRUE(tree.MakeTR_shaderTree(world.fWorld, 1.0f));
  // Cloned after the deletion, so a leftover reference to the deleted node would show up here or
  // in the clone's own conversion.
  std::unique_ptr<DEKesmireShaderTree> clone(tree.CloneTree(nullptr, nullptr));
  ASSERT_TRUE(clone->MakeTR_shaderTree(world.fWorld, 1.0f));
  EXPECT_EQ(clone->RenderTree()->numNodes, tree.RenderTree()->numNodes);
}

TEST(DEKesmireShaderTree, DependenciesThroughManyPathsAndALoop) {
  DEKesmireShaderTree tree(nullptr);
  std::vector<DEKesmireShaderNode*> chain;
  for (int i = 0; i < 64; ++i) {
    chain.push_back(new DEKesmireShaderNode_Diffuse(nullptr));
    tree.AddNode(chain.back());
  }
  auto* loose = new DEKesmireShaderNode_Diffuse(nullptr);
  tree.AddNode(loose);
  ASSERT_GE(chain[0]->NumInputs(), 2);
  // Each node is fed twice by the next one, so 63 steps give 2^63 paths from the first node to the
  // last.
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    for (int k = 0; k < 2; ++k) chain[i]->Input(k)->SetNodeOutputViaIncomingNode(chain[i + 1]);
  EXPECT_TRUE(tree.NodeDependsOnNode(chain[0], chain.back(), 0));
  // To answer false, everything upstream has to be ruled out, which is feasible only if no node is
  // searched twice.
  EXPECT_FALSE(tree.NodeDependsOnNode(chain[0], loose, 0));
  EXPECT_FALSE(tree.NodeDependsOnNode(chain.back(), chain[0], 0));
  // Closes the chain into a loop. From here on each chain node depends on all the others, while
  // the loose one still feeds nobody.
  for (int k = 0; k < 2; ++k) chain.back()->Input(k)->SetNodeOutputViaIncomingNode(chain[0]);
  EXPECT_TRUE(tree.NodeDependsOnNode(chain.back(), chain[5], 0));
  EXPECT_TRUE(tree.NodeDependsOnNode(chain[7], chain[6], 0));
  EXPECT_FALSE(tree.NodeDependsOnNode(chain[0], loose, 0));
  // A negative depth still answers false.
  EXPECT_FALSE(tree.NodeDependsOnNode(chain[0], chain[1], -1));
}

// An inner input shown on a compound whose input is fed by another
// compound's output takes, in the render array, the node inside that other
// compound that makes the value: at the top level, and with both compounds
// inside a third.
TEST(DEKesmireShaderTreeConversion, ACompoundFedByAnotherCompoundLinksToItsInnerNode) {
  World world;
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "inside a third compound" : "top level");
    DEKesmireShaderTree tree(nullptr);
    // The unused node is placed ahead of the one that is shown. A conversion that simply took the
    // compound's first inner node would give slot 0 instead of 1.
    auto* spare = Named(new DEKesmireShaderNode_Phong(nullptr), "dyerSpare");
    auto* paint = Named(new DEKesmireShaderNode_Phong(nullptr), "dyerPaint");
    DEKesmireShaderNode_Compound* dyer = MakeCompound("Dyer", {spare, paint});
    auto* relayed = Named(new DEKesmireShaderNode_Clay(nullptr), "relayClay");
    DEKesmireShaderNode_Compound* relay = MakeCompound("Relay", {relayed});
    auto* root = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Root");
    DEKesmireShaderNode_Compound* holder = nullptr;
    if (nested) {
      // Dyer and Relay keep their order inside the Holder, so the inner nodes get the same slots
      // as at the top level and one set of checks serves both cases.
      holder = MakeCompound("Holder", {dyer, relay});
      tree.AddNode(holder);
    } else {
      tree.AddNode(dyer);
      tree.AddNode(relay);
    }
    tree.AddNode(root);
    dyer->CompoundOutputNode()->AddExposedOutputStub("Tint")->fLinkedInput->SetNodeOutputViaIncomingNode(paint);
    relay->CompoundOutputNode()->AddExposedOutputStub("Out")->fLinkedInput->SetNodeOutputViaIncomingNode(relayed);
    DEKesmireInput* shown = nullptr;
    ASSERT_TRUE(relay->Organizer()->AppendExposedInput(relayed->Input(0), &shown));
    // The link under test: an input shown on one compound is fed by the output of another, so both
    // ends have to be resolved to inner nodes.
    shown->fLink = dyer->Output(0);
    if (nested) {
      // Passes Relay's output up through a further level, so the root's bump must be followed
      // through two compounds to the clay.
      holder->CompoundOutputNode()->AddExposedOutputStub("Held")->fLinkedInput->fLink = relay->Output(0);
      root->InputByInternalName("Bump")->fLink = holder->Output(0);
    } else {
      root->InputByInternalName("Bump")->fLink = relay->Output(0);
    }
    ASSERT_TRUE(tree.MakeTR_shaderTree(world.fWorld, 1.0f));
    const SMP_node* nodes = tree.RenderTree()->nodes;
    // The slots are dyerSpare 0, dyerPaint 1, relayClay 2 and Root 3 and 4. The asserts stop the
    // test before the array is indexed under a different layout.
    ASSERT_EQ(tree.RenderTree()->numNodes, 5);
    ASSERT_EQ(paint->Index(), 1);
    ASSERT_EQ(relayed->Index(), 2);
    EXPECT_STREQ(RecordName(nodes[2]), "relayClay");
    EXPECT_EQ(nodes[2].inputs[0].nodeIndex, 1) << "the relayed clay takes the dyer's paint";
    EXPECT_EQ(nodes[0].inputs[0].nodeIndex, -1);
    // Slot 3 is the root's object record and its input 2 the bump.
    EXPECT_EQ(nodes[3].inputs[2].nodeIndex, 2) << "the root's bump comes out of the relay";
  }
}
