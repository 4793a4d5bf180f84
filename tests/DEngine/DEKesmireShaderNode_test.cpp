// Shader nodes: the declared standard kinds, inputs and outputs, channel
// names, the cycle test, the creation table and the "dravo" root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BFileSearch.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEPluginShaderNode.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "XMLStringRes.h"

namespace {

// Maps null to an empty string, because building a std::string from a null pointer is undefined. A
// getter that returns null and one that returns "" therefore look the same in every check made
// through Str.
std::string Str(const char* s) { return s ? s : ""; }
// Makes the checks compare and print plain text instead of relying on BString's own operators.
std::string Str(const BString& s) { return s.c_str(); }

// Installs no global string table for the life of a test.
class NoGlobalTable {
 public:
  // The initializer saves the old pointer before the body clears it. The other order would save
  // null and lose the table.
  NoGlobalTable() : fPrevious(gXMLStringRes) { gXMLStringRes = nullptr; }
  // Also runs when an ASSERT_ macro returns early from a test, so a failing test does not leave
  // later ones in the process without their table.
  ~NoGlobalTable() { gXMLStringRes = fPrevious; }

 private:
  // Borrowed: it is put back, never deleted here.
  XMLStringRes* fPrevious;
};

// A small table of our own with a few node texts.
class SmallTable {
 public:
  // googletest's ASSERT_ macros cannot be used in a constructor, so a table that fails to open is
  // recorded as a failure and the test runs on.
  SmallTable() {
    const std::string file = std::string(DRAVO_TEST_DATA_DIR) + "/shadernodes/node_names.xml";
    EXPECT_TRUE(fTable.OpenResFile(file.c_str()));
    fTable.SetLang("English");
  }
  // Public so that tests can pass its address to nodes. A node keeps that pointer (StringTable()
  // returns it), so the table has to be declared before the nodes and outlive them.
  XMLStringRes fTable;
};

// Releases what MakeSMP_nodes put into a record that itself lives on the caller's stack. Call it
// after the last look at the record's strings.
void FreeRecord(SMP_node& record) {
  TR_shaderTree_ tree{&record, 1, 1};
  // Dispose frees the array too; hand it a heap copy.
  SMP_node* copy = static_cast<SMP_node*>(TR_platform_calloc(nullptr, 1, sizeof(SMP_node)));
  *copy = record;
  // Replaces the stack address the tree was set up with. Without this the dispose call would try
  // to free a local variable.
  tree.nodes = copy;
  SMP_disposeShader2(&tree);
  // The heap copy was shallow, so the record still holds pointers to memory that has just been
  // released. Zeroing it keeps them from being followed.
  memset(&record, 0, sizeof(record));
}

}  // namespace

// ---- Declared kinds ----

TEST(DEKesmireStdNodes, EveryKindFromTheCreationTableMatchesItsDeclarationAndClonesAlike) {
  // Every node below is created with a null table, so clearing the global one keeps the names from
  // depending on a table that another test installed.
  NoGlobalTable noGlobal;
  // The standard kinds and the path tracer's own.
  DEKesmireInterface::AddPathTracerShaderNodes();
  // Walks the declarations, not the creation table. A declared kind without a row fails at the
  // lookup, while a row without a declaration goes unnoticed here.
  for (int k = 0; k < kDEKesmireNumStdKinds; ++k) {
    const DEKesmireKindDecl& decl = *kDEKesmireStdKinds[k];
    SCOPED_TRACE(decl.componentName);
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(decl.componentName);
    // Ends the whole test, not just this kind, because the row is dereferenced on the next line.
    ASSERT_NE(row, nullptr);
    std::unique_ptr<DEKesmireShaderNode> node(row->fCreate(nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Str(node->ComponentName()), decl.componentName);
    EXPECT_EQ(Str(node->InternalName()), decl.internalName);
    ASSERT_EQ(node->NumOutputs(), 1);
    EXPECT_EQ(node->Output(0)->Type(), decl.outputType);
    // The loop below indexes the node and the declaration with the same counter, so a different
    // count must stop the test first.
    ASSERT_EQ(node->NumInputs(), decl.numInputs);
    for (int i = 0; i < decl.numInputs; ++i) {
      const DEKesmireInputDecl& d = decl.inputs[i];
      DEKesmireInput* in = node->Input(i);
      SCOPED_TRACE(d.internalName);
      EXPECT_EQ(Str(in->GetInternalName()), d.internalName);
      EXPECT_EQ(in->fType, d.type);
      // The first value of ToonID is a running number that differs for each new node, as
      // ToonIdsCountUp checks, so it cannot be compared with a fixed declaration. Its other two
      // values still are.
      if (strcmp(d.internalName, "ToonID") != 0) {
        EXPECT_EQ(in->fValues[0], d.a);
      }
      EXPECT_EQ(in->fValues[1], d.b);
      EXPECT_EQ(in->fValues[2], d.c);
      EXPECT_EQ(in->fMenuEntries.GetCount(), d.numLabels);
      EXPECT_EQ(in->fIsDistance != 0, d.length);
      EXPECT_EQ(in->Owner(), node.get());
    }
    // Clone returns a raw pointer that the caller must delete.
    std::unique_ptr<DEKesmireShaderNode> clone(node->Clone());
    ASSERT_NE(clone, nullptr);
    // typeid on a dereferenced polymorphic object gives its dynamic type, so a clone built as a
    // base class or as a sibling kind fails here even when its inputs agree.
    EXPECT_EQ(typeid(*clone), typeid(*node));
    EXPECT_EQ(Str(clone->ComponentName()), Str(node->ComponentName()));
    EXPECT_EQ(clone->fModified, 1);
    ASSERT_EQ(clone->NumInputs(), node->NumInputs());
    for (int i = 0; i < node->NumInputs(); ++i) {
      DEKesmireInput* a = node->Input(i);
      DEKesmireInput* b = clone->Input(i);
      // The clone needs input objects of its own that name the clone as owner. With shared inputs,
      // an edit or a deletion on one node would reach the other.
      EXPECT_NE(a, b);
      EXPECT_EQ(b->Owner(), clone.get());
      EXPECT_EQ(Str(a->GetInternalName()), Str(b->GetInternalName()));
      EXPECT_EQ(Str(a->GetName()), Str(b->GetName()));
      EXPECT_EQ(a->fType, b->fType);
      // ToonID is not excepted here: a clone is expected to carry the id of its source, although a
      // newly built node takes the next number.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(a->fValues[c], b->fValues[c]);
      ASSERT_EQ(a->fMenuEntries.GetCount(), b->fMenuEntries.GetCount());
      for (long l = 0; l < a->fMenuEntries.GetCount(); ++l)
        EXPECT_EQ(Str(a->fMenuEntries[l]), Str(b->fMenuEntries[l]));
    }
  }
}

// Without a table a name can go three ways: a built-in text such as "Object" or "Outline Mode", an
// empty string as for u_Roughness, or the internal name as for Normals_Forward. Which one applies
// is decided per name, so callers must be ready for empty names.
TEST(DEKesmireStdNodes, NullTableGivesFallbacksAndEmptyNames) {
  NoGlobalTable noGlobal;
  DEKesmireShaderNode_Object object(nullptr);
  EXPECT_EQ(Str(object.fDisplayName), "Object");
  EXPECT_EQ(Str(object.InputExternalName(0)), "Color");
  EXPECT_EQ(Str(object.InputExternalName(3)), "Displacement");

  DEKesmireShaderNode_Anisotropic aniso(nullptr);
  EXPECT_EQ(Str(aniso.InputByInternalName("Rotation")->GetName()), "Rotation");
  EXPECT_EQ(Str(aniso.fDisplayName), "");
  EXPECT_EQ(Str(aniso.InputByInternalName("u_Roughness")->GetName()), "");

  DEKesmireShaderNode_Toon toon(nullptr);
  DEKesmireInput* outline = toon.InputByInternalName("Outline_Mode");
  EXPECT_EQ(Str(outline->GetName()), "Outline Mode");
  ASSERT_EQ(outline->fMenuEntries.GetCount(), 2);
  EXPECT_EQ(Str(outline->fMenuEntries[0]), "Original");
  EXPECT_EQ(Str(outline->fMenuEntries[1]), "Improved");

  DEKesmireShaderNode_Phong phong(nullptr);
  EXPECT_EQ(Str(phong.InputByInternalName("Normals_Forward")->GetName()), "Normals_Forward");
  DEKesmireShaderNode_Skin2 skin2(nullptr);
  EXPECT_EQ(Str(skin2.InputByInternalName("Texture_Detail")->GetName()), "Texture_Detail");
  EXPECT_EQ(Str(skin2.InputByInternalName("Scatter_Group")->GetName()), "Scatter_Group");
}

TEST(DEKesmireStdNodes, OwnTableGivesItsTextsAndEmptiesMissingKeys) {
  NoGlobalTable noGlobal;
  SmallTable table;
  DEKesmireShaderNode_Phong phong(&table.fTable);
  EXPECT_EQ(Str(phong.fDisplayName), "Phong Highlight");
  EXPECT_EQ(Str(phong.InputExternalName(0)), "Highlight Colour");
  // A missing key empties even a name whose fallback is the internal name.
  EXPECT_EQ(Str(phong.InputByInternalName("Normals_Forward")->GetName()), "");
  // A fallback text survives a missing key.
  DEKesmireShaderNode_Object object(&table.fTable);
  // The table holds this display name, which replaces the built-in "Object". It has no text for
  // input 1, so that one keeps "Opacity".
  EXPECT_EQ(Str(object.fDisplayName), "Surface Object");
  EXPECT_EQ(Str(object.InputExternalName(1)), "Opacity");
  // Clone uses the same table.
  std::unique_ptr<DEKesmireShaderNode> clone(phong.Clone());
  // Compares addresses: the clone points at the very same table and not at a copy, so the table
  // must outlive the clone as well.
  EXPECT_EQ(clone->StringTable(), &table.fTable);
  EXPECT_EQ(Str(clone->fDisplayName), "Phong Highlight");
}

TEST(DEKesmireStdNodes, EnvironmentGettersLengthInputsAndFrameNumber) {
  DEKesmireShaderNode_Atmosphere atmosphere(nullptr);
  // The getters go by role and the inputs by internal name, so the two differ: the highlight
  // colour of an atmosphere is its depth cue colour, and the ambient colour its volume colour.
  EXPECT_EQ(atmosphere.HighlightColorInput(), atmosphere.InputByInternalName("DepthCue_Color"));
  EXPECT_EQ(atmosphere.AmbientColorInput(), atmosphere.InputByInternalName("Volume_Color"));
  // A node without an input for a role answers null, so callers have to check before they use the
  // result.
  EXPECT_EQ(atmosphere.BumpInput(), nullptr);
  EXPECT_EQ(atmosphere.InputByInternalName("DepthCue_EndDistance")->fValues[0], 1500.0f);

  // The factor is a global shared by all inputs. Only EXPECT_ checks stand between here and the
  // restore, so no early return can skip it.
  const float saved = gDEKesmireDistanceFactor;
  gDEKesmireDistanceFactor = 2.0f * 103.2f;
  // Only inputs marked as distances follow the factor: at twice 103.2 the step size scales by 2,
  // while the density keeps a scale of 1.
  EXPECT_FLOAT_EQ(atmosphere.InputByInternalName("Volume_StepSize")->DisplayScale(), 2.0f);
  EXPECT_FLOAT_EQ(atmosphere.InputByInternalName("Volume_Density")->DisplayScale(), 1.0f);
  gDEKesmireDistanceFactor = saved;

  DEKesmireShaderNode_Phong phong(nullptr);
  EXPECT_EQ(phong.BumpInput(), nullptr);
  EXPECT_FALSE(phong.HasAnimatedInput());
  DEKesmireShaderNode_Frame_Number frame(nullptr);
  // The node reports animation although it has no inputs at all, so the answer cannot come from a
  // scan of the inputs alone.
  EXPECT_TRUE(frame.HasAnimatedInput());
  EXPECT_EQ(frame.NumInputs(), 0);
}

// ---- Node base ----

TEST(DEKesmireNodeBase, TransparencySpellingsFindEachOther) {
  DEKesmireShaderNode_Phong node(nullptr);
  // The lookup bridges the two spellings in both directions: here the stored name lacks the "s"
  // and the query has it, further down it is the other way round. The stored name itself is left
  // as it was created.
  DEKesmireInput* old = node.CreateInput("Tranparency_Max", SMP_InputFloat, 0, 0, 1, nullptr);
  EXPECT_EQ(node.InputByInternalName("Transparency_Max"), old);
  DEKesmireInput* correct = node.CreateInput("Root_Transparency", SMP_InputFloat, 0, 0, 1, nullptr);
  EXPECT_EQ(node.InputByInternalName("Root_Tranparency"), correct);
  // Only the spelling is bridged. A Max input is not returned for a Min query.
  EXPECT_EQ(node.InputByInternalName("Transparency_Min"), nullptr);
  EXPECT_EQ(Str(old->GetName()), "Tranparency_Max");
}

TEST(DEKesmireNodeBase, MoveOutputReordersAndChecksRange) {
  struct Case {
    long to, from;
    bool ok;
    const char* order;
  };
  // The first number is the target, the second the source, and the target counts in the list after
  // the removal. For {2, 0}, taking A out of ABC leaves BC, and inserting it at 2 gives BCA.
  // Target 3 is out of range for three outputs, so the call returns false and the order stays.
  const Case cases[] = {{0, 2, true, "CAB"}, {2, 0, true, "BCA"}, {1, 1, true, "ABC"}, {3, 0, false, "ABC"}};
  for (const Case& c : cases) {
    DEKesmireShaderNode_Clay node(nullptr);
    // The node is created with an output of its own, which would otherwise show up in the order
    // string.
    node.DeleteOutputs();
    for (const char* name : {"A", "B", "C"}) node.AddOutput(new DEKesmireOutput(nullptr, nullptr, name, name));
    EXPECT_EQ(node.MoveOutput(c.to, c.from), c.ok);
    std::string order;
    for (long i = 0; i < node.NumOutputs(); ++i) order += node.Output(i)->fInternalName.c_str();
    EXPECT_EQ(order, c.order);
    // The outputs were built with null pointers, so this back pointer must have been set when they
    // were added. It has to survive the move too.
    EXPECT_EQ(node.Output(0)->fNode, &node);
  }
}

TEST(DEKesmireNodeBase, DeleteAndPasteRules) {
  DEKesmireShaderTree tree(nullptr);
  auto* dravo = new DEKesmireShaderNode_DravoSurface(nullptr);
  tree.AddNode(dravo);
  // The only root in a tree may not be deleted. Once the atmosphere is there as another possible
  // root, the same call answers true.
  EXPECT_FALSE(dravo->CanBeDeleted());
  auto* atmosphere = new DEKesmireShaderNode_Atmosphere(nullptr);
  tree.AddNode(atmosphere);
  EXPECT_TRUE(dravo->CanBeDeleted());

  DEKesmireShaderNode_Phong phong(nullptr);
  EXPECT_TRUE(phong.CanBePasted(nullptr, &tree));
  DEKesmireShaderNode_CompoundOutput output(nullptr);
  // A compound's output node is refused whatever the tree holds; here the tree contains none.
  EXPECT_FALSE(output.CanBePasted(nullptr, &tree));
  // The tree already holds one node of each kind: a further "dravo" is accepted, a further
  // atmosphere is not.
  EXPECT_TRUE(dravo->CanBePasted(nullptr, &tree));
  EXPECT_FALSE(atmosphere->CanBePasted(nullptr, &tree));
  DEKesmireShaderNode_Compound compound(nullptr);
  DEKesmireShaderTree inner(nullptr);
  // This pointer marks a tree as the inside of a compound, where a "dravo" node is refused. The
  // compound is declared first and so outlives the tree that points to it.
  inner.fOwningCompound = &compound;
  EXPECT_FALSE(dravo->CanBePasted(nullptr, &inner));
}

TEST(DEKesmireNodeBase, InputCopyKeepsLinkButNotChannels) {
  DEKesmireShaderNode_Phong a(nullptr), b(nullptr);
  DEKesmireInput* in = b.Input(0);
  in->SetNodeOutputViaIncomingNode(&a);
  in->SetAnimated(true);
  in->fParmRName = "Skin_Phong_0_R";
  // The copy takes the link, the animated flag and the channel's name, but neither the channel
  // pointer nor the owner. A channel feeds one input at a time, so two inputs must not both claim
  // it; the name is what remains to identify the channel by.
  DEKesmireInput copy(in);
  EXPECT_EQ(copy.fLink, a.Output(0));
  EXPECT_TRUE(copy.IsAnimated());
  EXPECT_EQ(copy.ParmR(), nullptr);
  EXPECT_EQ(Str(copy.fParmRName), "Skin_Phong_0_R");
  EXPECT_EQ(copy.Owner(), nullptr);

  DEKesmireInput fresh;
  // An input built from nothing has type -1 until one is assigned.
  EXPECT_EQ(fresh.fType, -1);
  EXPECT_EQ(fresh.fLink, nullptr);
  EXPECT_FLOAT_EQ(fresh.DisplayScale(), 1.0f);

  char name[] = "Image_Source";
  char text[] = "tex.png";
  // For a string record the values 5, 6 and 7 are not taken over: the first value reads -1 and the
  // second 0. The link arrives as the plain index 2, not as a pointer, so fLinkedNodeIndex still
  // has to be turned into a link.
  SMP_input record{name, SMP_InputString, 2, 0, -1, {5, 6, 7}, text};
  DEKesmireInput fromRecord(&record);
  EXPECT_EQ(fromRecord.fValues[0], -1.0f);
  EXPECT_EQ(fromRecord.fValues[1], 0.0f);
  EXPECT_EQ(fromRecord.fLinkedNodeIndex, 2);
  EXPECT_EQ(Str(fromRecord.GetTheString()), "tex.png");
}

TEST(DEKesmireNodeBase, ColourInputValueAccessUsesRedComponent) {
  DEKesmireShaderNode_Phong node(nullptr);
  DEKesmireInput* color = node.Input(0);
  // Three different components show which one the single-value calls touch: GetValue returns the
  // red 0.2, and SetValue(0.3) changes red alone and leaves green at 0.4.
  color->SetTheColor(0.2f, 0.4f, 0.6f);
  float v = 0;
  EXPECT_TRUE(color->GetValue(&v));
  EXPECT_FLOAT_EQ(v, 0.2f);
  color->SetValue(0.3f);
  EXPECT_FLOAT_EQ(color->fValues[0], 0.3f);
  EXPECT_FLOAT_EQ(color->fValues[1], 0.4f);
  // A null target is answered with false instead of being written through.
  EXPECT_FALSE(color->GetValue(nullptr));
}

TEST(DEKesmireNodeBase, ChannelNamesFollowMaterialNodeAndPosition) {
  MEMaterial material;
  material.SetInternalName("Skin");
  // The material's name reaches the channel name through the tree's layer, so the tree has to be
  // attached to a layer of that material.
  DEKesmireShaderTree tree(material.Layer(0));
  auto* phong = new DEKesmireShaderNode_Phong(nullptr);
  phong->SetInternalName("Phong_2");
  tree.AddNode(phong);
  DEKesmireInput* third = phong->Input(3);
  // The parts are the material name, the node's internal name and the input's position, here 3.
  // Renaming the node or reordering its inputs therefore changes the name.
  EXPECT_EQ(Str(third->MakeShaderNodeParmName(0)), "Skin_Phong_2_3");
  // Changing the type in place shows that only colour inputs get a component suffix; component 0
  // had none before.
  third->fType = SMP_InputColor;
  EXPECT_EQ(Str(third->MakeShaderNodeParmName(0)), "Skin_Phong_2_3_R");
  EXPECT_EQ(Str(third->MakeShaderNodeParmName(1)), "Skin_Phong_2_3_G");
  EXPECT_EQ(Str(third->MakeShaderNodeParmName(2)), "Skin_Phong_2_3_B");

  material.SetInternalName("Body");
  auto* dravo = new DEKesmireShaderNode_DravoSurface(nullptr);
  tree.AddNode(dravo);
  // The edge distance has a form of its own, built from the material name without node name or
  // position. It says "Body" because the name is made at the time of the call, after the material
  // was renamed.
  EXPECT_EQ(Str(dravo->InputByInternalName("Geometry_Edge_Dist")->MakeShaderNodeParmName(0)), "Edge_Body");
}

TEST(DEKesmireNodeBase, ChannelPushesItsValueIntoTheInput) {
  DEKesmireShaderTree tree(nullptr);
  auto* node = new DEKesmireShaderNode_Phong(nullptr);
  tree.AddNode(node);
  // Cleared so that the value 3 expected below can only come from the channel.
  node->fModified = 0;
  DEKesmireInput* color = node->Input(0);
  auto parm = std::make_unique<DEKesmireShaderNodeParm>();
  parm->IParm("Skin_Phong_0_G", 0, 0, nullptr, 0);
  // Component 1 is green, so the channel lands in ParmG and writes fValues[1]. Red keeps its
  // default of 1.0.
  parm->SetDependentInput(color, 1);
  EXPECT_EQ(color->ParmG(), parm.get());
  parm->SetValue(0.7f);
  EXPECT_FLOAT_EQ(color->fValues[1], 0.7f);
  EXPECT_FLOAT_EQ(color->fValues[0], 1.0f);
  // A value pushed by a channel has to mark both the node and its tree as modified, not just
  // change the number.
  EXPECT_EQ(node->fModified, 3);
  EXPECT_EQ(tree.fModified, 3u);
  // Deleting the channel clears the input's slot.
  parm.reset();
  EXPECT_EQ(color->ParmG(), nullptr);
}

TEST(DEKesmireNodeBase, ChannelBoundAgainLeavesNoInputPointingAtIt) {
  // A channel feeds one input component at a time. Bound again, the input
  // it leaves must forget it, and the input it holds must hear of its end:
  // otherwise an input keeps a channel that is deleted before the input.
  struct Case {
    const char* name;
    int firstInput, firstComponent, secondInput, secondComponent;
  };
  // In the last case the channel goes from red to blue of the same input: the red slot must become
  // empty although the input itself has not changed. The third case binds the same slot twice,
  // which must not end with the slot cleared.
  const Case cases[] = {
      {"another input", 0, 0, 1, 0},
      {"another input, another component", 0, 2, 1, 1},
      {"the same input and component", 0, 1, 0, 1},
      {"the same input, another component", 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DEKesmireShaderTree tree(nullptr);
    auto* node = new DEKesmireShaderNode_Phong(nullptr);
    tree.AddNode(node);
    DEKesmireInput* inputs[2] = {node->Input(0), node->Input(1)};
    // Maps component 0, 1 and 2 to the red, green and blue slot.
    auto slot = [&](int input, int component) {
      DEKesmireInput* in = inputs[input];
      return component == 0 ? in->ParmR() : component == 1 ? in->ParmG() : in->ParmB();
    };
    auto parm = std::make_unique<DEKesmireShaderNodeParm>();
    parm->IParm("Glow", 0, 0, nullptr, 0);
    parm->SetDependentInput(inputs[c.firstInput], c.firstComponent);
    parm->SetDependentInput(inputs[c.secondInput], c.secondComponent);
    EXPECT_EQ(parm->DependentInput(), inputs[c.secondInput]);
    // Looks at all six slots, so a stale pointer shows wherever it was left. Both == and && bind
    // tighter than the conditional operator, so the whole test picks between the channel and null.
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(slot(i, k), i == c.secondInput && k == c.secondComponent ? parm.get() : nullptr)
            << "input " << i << ", component " << k;
    parm->SetValue(0.4f);
    EXPECT_FLOAT_EQ(inputs[c.secondInput]->fValues[c.secondComponent], 0.4f);
    // The channel goes first, while the inputs are still alive. This is the order in which a slot
    // nobody cleared would be left dangling.
    parm.reset();
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(slot(i, k), nullptr) << "input " << i << ", component " << k;
  }
}

TEST(DEKesmireNodeBase, CycleTestRefusesLoops) {
  DEKesmireShaderNode_Phong a(nullptr), b(nullptr), c(nullptr);
  // A feeds B, B feeds C.
  b.Input(0)->SetNodeOutputViaIncomingNode(&a);
  c.Input(0)->SetNodeOutputViaIncomingNode(&b);
  // The question is asked of the output, with the input that would receive it. C already depends
  // on A through B, so feeding C into A would close a loop. The reverse, A into C, only adds
  // another link in the existing direction.
  EXPECT_TRUE(c.Output(0)->WouldCauseCircularLinkage(a.Input(1)));
  EXPECT_FALSE(a.Output(0)->WouldCauseCircularLinkage(c.Input(1)));
  EXPECT_TRUE(a.Output(0)->WouldCauseCircularLinkage(a.Input(1)));
  // A null input cannot close a loop, so the answer is false.
  EXPECT_FALSE(a.Output(0)->WouldCauseCircularLinkage(nullptr));
  DEKesmireShaderNode_Compound compound(nullptr);
  compound.AddOutput(new DEKesmireOutput(nullptr, nullptr, "out", "out"));
  compound.CreateInput("in", SMP_InputColor, 0, 0, 0, nullptr);
  // Unlike the plain node above, a compound may feed itself as long as nothing inside connects the
  // input to the output. This one is empty.
  EXPECT_FALSE(compound.Output(0)->WouldCauseCircularLinkage(compound.Input(0)));
}

// A compound's output linked back to an input of the same compound closes a
// loop when, inside it, the output depends on that input: such links are
// refused, also one compound deeper; an input the output does not depend on
// may still take the output.
TEST(DEKesmireNodeBase, CycleTestRefusesLoopsThroughACompoundsOwnInputs) {
  DEKesmireShaderTree tree(nullptr);
  auto* tinted = new DEKesmireShaderNode_Phong(nullptr);
  tinted->SetInternalName("tinted");
  auto* aside = new DEKesmireShaderNode_Clay(nullptr);
  aside->SetInternalName("aside");
  auto* loop = new DEKesmireShaderNode_Compound(nullptr);
  loop->SetInternalName("Loop");
  tree.AddNode(loop);
  loop->CompoundTree()->AddNode(tinted);
  loop->CompoundTree()->AddNode(aside);
  // Tint is the tinted node's output shown on the compound; the aside node has no part in it.
  DEKesmireOutput* tint = loop->CompoundOutputNode()->NewExposedOutput(tinted->Output(0));
  ASSERT_NE(tint, nullptr);
  DEKesmireInput* fedIn = nullptr;
  DEKesmireInput* asideIn = nullptr;
  // The second argument receives the new input on the compound, which stands for the inner one.
  // The cycle test has to follow it inward to answer.
  ASSERT_TRUE(loop->Organizer()->AppendExposedInput(tinted->Input(1), &fedIn));
  ASSERT_TRUE(loop->Organizer()->AppendExposedInput(aside->Input(0), &asideIn));
  EXPECT_TRUE(tint->WouldCauseCircularLinkage(fedIn)) << "Tint depends on the tinted node's input";
  EXPECT_FALSE(tint->WouldCauseCircularLinkage(asideIn)) << "the aside node does not feed Tint";
  // One compound deeper: Outer shows Loop's output and Loop's input.
  DEKesmireShaderTree top(nullptr);
  auto* outer = new DEKesmireShaderNode_Compound(nullptr);
  outer->SetInternalName("Outer");
  top.AddNode(outer);
  // Takes the compound out of its tree without deleting it, so that it is not held by two trees
  // after the next line. The pointers tint, fedIn and asideIn stay valid because the same compound
  // moves.
  tree.RemoveNode(loop);
  outer->CompoundTree()->AddNode(loop);
  // Shows an output that is already an exposed one, so the dependency now runs through two levels:
  // held, Tint, then the tinted node.
  DEKesmireOutput* held = outer->CompoundOutputNode()->NewExposedOutput(tint);
  DEKesmireInput* outerFed = nullptr;
  DEKesmireInput* outerAside = nullptr;
  ASSERT_TRUE(outer->Organizer()->AppendExposedInput(fedIn, &outerFed));
  ASSERT_TRUE(outer->Organizer()->AppendExposedInput(asideIn, &outerAside));
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->WouldCauseCircularLinkage(outerFed));
  EXPECT_FALSE(held->WouldCauseCircularLinkage(outerAside));
}

// Trees read from files may already hold a loop, or nodes that feed each
// other along many paths: the test still answers, and in time that grows
// with the tree.
TEST(DEKesmireNodeBase, CycleTestAnswersOverLoopsAndManyPaths) {
  DEKesmireShaderNode_Phong a(nullptr), b(nullptr), c(nullptr);
  // A and B feed each other. A walk upstream that did not remember where it has been would never
  // end here.
  a.Input(0)->SetNodeOutputViaIncomingNode(&b);
  b.Input(0)->SetNodeOutputViaIncomingNode(&a);
  EXPECT_FALSE(a.Output(0)->WouldCauseCircularLinkage(c.Input(0))) << "c is not upstream of a";
  EXPECT_TRUE(a.Output(0)->WouldCauseCircularLinkage(b.Input(1)));
  c.Input(0)->SetNodeOutputViaIncomingNode(&a);
  EXPECT_TRUE(c.Output(0)->WouldCauseCircularLinkage(b.Input(1)));

  // Every node fed twice by the next one: 2^63 paths from the first.
  std::vector<std::unique_ptr<DEKesmireShaderNode_Phong>> ladder;
  for (int i = 0; i < 64; ++i) ladder.emplace_back(new DEKesmireShaderNode_Phong(nullptr));
  // Written as i + 1 < size() because size() is unsigned and size() - 1 would wrap around for an
  // empty list.
  for (size_t i = 0; i + 1 < ladder.size(); ++i)
    for (int k = 0; k < 2; ++k) ladder[i]->Input(k)->SetNodeOutputViaIncomingNode(ladder[i + 1].get());
  DEKesmireShaderNode_Phong loose(nullptr);
  // A false answer is the expensive one, since everything upstream must be ruled out first. It
  // comes in reasonable time only if each node is visited once and not once per path.
  EXPECT_FALSE(ladder[0]->Output(0)->WouldCauseCircularLinkage(loose.Input(0)));
  EXPECT_TRUE(ladder[0]->Output(0)->WouldCauseCircularLinkage(ladder.back()->Input(0)));
}

// ---- Conversion of a single node ----

TEST(DEKesmireNodeBase, MakeSMPNodesAppliesGammaToColoursOnly) {
  DEKesmireShaderNode_ProbeLight node(nullptr);
  node.InputByInternalName("SurfaceColor")->SetTheColor(1.0f, 0.5f, 0.25f);
  // The same numbers as the surface colour, so any difference in the record comes from the gamma
  // rule. At 2.2 the surface's 0.5 becomes about 0.218, while this input must keep 0.5.
  node.InputByInternalName("L00")->SetTheColor(1.0f, 0.5f, 0.25f);
  // The three string inputs created from here on end up last, in the order of creation. The checks
  // below find them at NumInputs() - 3, - 2 and - 1, so another input added after them would shift
  // those positions.
  node.CreateInput("Image_Source", SMP_InputString, 0, 0, 0, nullptr)->SetTheString("NO_MAP");
  // A texture of a content folder, named through a folder step, and one
  // that is not there.
  testsupport::TempFolder content("node_textures");
  content.WriteFile("tex.png", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/textures/checker16.png"));
  // The count before the append is the index of the new root, which is needed to take exactly that
  // one out again.
  const long root = BFileSearch::smRootPathStrList.GetCount();
  BFileSearch::AppendRootPathStr(BString(content.Path().c_str()));
  const std::string named = content.Path() + "/skin/../tex.png";
  // The file system can follow "skin/.." only if the folder "skin" exists.
  mkdir((content.Path() + "/skin").c_str(), 0700);
  node.CreateInput("Missing", SMP_InputString, 0, 0, 0, nullptr)->SetTheString("/maps/../skin/gone.png");
  node.CreateInput("Texture", SMP_InputString, 0, 0, 0, nullptr)->SetTheString(named.c_str());
  SMP_node record{};
  // The call fills the record it is given and returns its address; null or another address would
  // mean that it did not fill this one.
  ASSERT_EQ(node.MakeSMP_nodes(&record, 2.2f), &record);
  EXPECT_STREQ(record.componentName, "probeLight");
  ASSERT_EQ(record.inputSize, node.NumInputs());
  const SMP_input& surface = record.inputs[2];
  EXPECT_STREQ(surface.inputName, "SurfaceColor");
  EXPECT_FLOAT_EQ(surface.theColor[0], 1.0f);
  EXPECT_FLOAT_EQ(surface.theColor[1], powf(0.5f, 2.2f));
  EXPECT_FLOAT_EQ(surface.theColor[2], powf(0.25f, 2.2f));
  EXPECT_FLOAT_EQ(record.inputs[3].theColor[1], 0.5f);
  EXPECT_EQ(record.inputs[3].nodeIndex, -1);
  // The root list is global, so the entry is removed as soon as the conversion is over.
  BFileSearch::RemoveRootPathStr(root);
  EXPECT_STREQ(record.inputs[node.NumInputs() - 3].theString, "NO_MAP");
  // Textures are read from their converted copies in the texture cache; a
  // texture that is not there names none.
  EXPECT_TRUE(record.inputs[node.NumInputs() - 2].theString == nullptr ||
              record.inputs[node.NumInputs() - 2].theString[0] == '\0');
  const std::string cached = record.inputs[node.NumInputs() - 1].theString;
  const std::string tail = "-tex.png.exr";
  // Must come before the substr below, whose unsigned start position would wrap around for a
  // shorter name.
  ASSERT_GT(cached.size(), tail.size());
  EXPECT_EQ(cached.substr(cached.size() - tail.size()), tail);
  EXPECT_NE(cached.find("/DravoTextureCache/"), std::string::npos) << cached;
  ASSERT_NE(record.customData, nullptr);
  EXPECT_STREQ(record.customData->name, "ProbeLight");
  // The record points back to the node without owning it, so the node has to outlive the record.
  EXPECT_EQ(record.customData->owner, &node);
  EXPECT_EQ(record.customDataSize, static_cast<int>(sizeof(SMP_data)));
  FreeRecord(record);

  DEKesmireShaderNode_Frame_Number frame(nullptr);
  SMP_node empty{};
  frame.MakeSMP_nodes(&empty, 1.0f);
  EXPECT_EQ(empty.inputSize, 0);
  // A node without inputs gets a null array, not an allocated one of length zero. Loops must go by
  // inputSize.
  EXPECT_EQ(empty.inputs, nullptr);
  FreeRecord(empty);
}

TEST(DEKesmireNodeBase, LongInternalNameIsCutIntoTheRecordName) {
  DEKesmireShaderNode_Clay node(nullptr);
  node.SetInternalName("A_very_long_internal_name_of_more_than_31_characters");
  SMP_node record{};
  node.MakeSMP_nodes(&record, 1.0f);
  ASSERT_NE(record.customData, nullptr);
  // A length of exactly 31 shows both that the name was cut and that the terminator is in place.
  EXPECT_EQ(strlen(record.customData->name), 31u);
  EXPECT_EQ(strncmp(record.customData->name, "A_very_long_internal_name_of_mo", 31), 0);
  FreeRecord(record);
}

// ---- "dravo" root ----

TEST(DEKesmireDravo, ToonIdsCountUp) {
  DEKesmireShaderNode_DravoSurface first(nullptr);
  DEKesmireShaderNode_DravoSurface second(nullptr);
  // Compares the difference and not fixed ids, because the counter is shared by all nodes of the
  // process and earlier tests may have advanced it.
  EXPECT_EQ(second.InputByInternalName("ToonID")->fValues[0], first.InputByInternalName("ToonID")->fValues[0] + 1);
  EXPECT_EQ(first.NumInputs(), 33);
  // One "dravo" node counts as two because it is converted into two records, "object" and "dravo".
  EXPECT_EQ(first.NumContainedNodes(), 2);
  DEKesmireInput* mode = first.InputByInternalName("Gradient_Mode");
  ASSERT_EQ(mode->fMenuEntries.GetCount(), 3);
  EXPECT_EQ(Str(mode->fMenuEntries[0]), "Gradient Bump");
  EXPECT_TRUE(first.InputByInternalName("Bump")->fIsDistance);
}

TEST(DEKesmireDravo, UpdatesClassicMaterialValues) {
  NoGlobalTable noGlobal;
  MEMaterial material;
  DEKesmireShaderTree tree(material.Layer(0));
  auto* dravo = new DEKesmireShaderNode_DravoSurface(nullptr);
  tree.AddNode(dravo);
  // Values that differ from what the node would write, so it is visible which ones the update
  // leaves alone.
  material.fNsExponent = 7.0f;
  material.fReflectionStrength = 0.4f;
  material.fBumpStrength = 0.6f;
  // The exponent is the reciprocal of the roughness: 0.25 gives 4 below. Zero has no reciprocal,
  // so the earlier 7 is kept.
  dravo->InputByInternalName("Roughness")->SetValue(0.0f);
  dravo->InputByInternalName("Diffuse_Value")->SetValue(0.8f);
  dravo->InputByInternalName("Reflection_Value")->SetValue(0.7f);
  dravo->InputByInternalName("ReflectionLiteMult")->SetValue(1.0f);
  dravo->UpdateDravoMaterial();
  EXPECT_FLOAT_EQ(material.fNsExponent, 7.0f);
  // The colour comes from the node's diffuse default, its alpha from Diffuse_Value. Once a node
  // feeds AlternateDiffuse, the alpha becomes 1 instead of 0.8.
  EXPECT_FLOAT_EQ(material.fKdColor.r, 0.35f);
  EXPECT_FLOAT_EQ(material.fKdColor.a, 0.8f);
  EXPECT_FLOAT_EQ(material.fReflectionStrength, 0.4f) << "nothing feeds the reflection: the strength is kept";
  EXPECT_FLOAT_EQ(material.fTextureColor.a, 1.0f);
  EXPECT_FLOAT_EQ(material.fBumpStrength, 0.6f) << "nothing feeds the bump: the strength is kept";
  EXPECT_TRUE(material.fFlags & MEMaterial::kReflectThruLights);
  EXPECT_FALSE(material.fFlags & MEMaterial::kReflectThruKd);

  auto* image = new DEKesmireShaderNode_Clay(nullptr);
  tree.AddNode(image);
  dravo->InputByInternalName("Roughness")->SetValue(0.25f);
  dravo->InputByInternalName("AlternateDiffuse")->SetNodeOutputViaIncomingNode(image);
  // With the reflection fed, the material takes the 0.7 set on Reflection_Value earlier, which was
  // ignored while nothing was linked.
  dravo->InputByInternalName("Reflection_Color")->SetNodeOutputViaIncomingNode(image);
  dravo->UpdateDravoMaterial();
  EXPECT_FLOAT_EQ(material.fNsExponent, 4.0f);
  EXPECT_FLOAT_EQ(material.fKdColor.a, 1.0f);
  EXPECT_FLOAT_EQ(material.fReflectionStrength, 0.7f);

  // While another layer is being read nothing changes.
  material.fNsExponent = 9.0f;
  MEMaterialLayer other(&material, "Other", "Other");
  // The tree belongs to the material's first layer, so naming a different layer here makes the
  // update return without effect, and the 9 stays.
  gParsingMaterialLayer = &other;
  dravo->UpdateDravoMaterial();
  // Cleared before the check because the global would otherwise keep pointing at a local object
  // after the test.
  gParsingMaterialLayer = nullptr;
  EXPECT_FLOAT_EQ(material.fNsExponent, 9.0f);
}

// ---- Creation table and descriptors ----

TEST(DEKesmireCreationTable, LooksUpByExactNameAndRemovesByIndex) {
  NoGlobalTable noGlobal;
  DEKesmireInterface::AddStdShaderNodes();
  // Counted after a first call, so the number does not depend on which tests ran before. The
  // second call must then add no rows.
  const long rows = DEKesmireInterface::msNodeCreationTable.NumItems();
  DEKesmireInterface::AddStdShaderNodes();
  EXPECT_EQ(DEKesmireInterface::msNodeCreationTable.NumItems(), rows);
  DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName("phong");
  ASSERT_NE(row, nullptr);
  std::unique_ptr<DEKesmireShaderNode> node(row->fCreate(nullptr));
  EXPECT_STREQ(node->ComponentName(), "phong");
  // Names are compared with case: "Phong" is not "phong".
  EXPECT_EQ(DEKesmireInterface::msNodeCreationTable.ItemByName("Phong"), nullptr);
  ASSERT_NE(row->fDescriptor, nullptr);
  EXPECT_EQ(row->fDescriptor->fMainCategory, 4);
  // The upper sixteen bits of the sub-category repeat the main category, 4, and the lower ones
  // hold 2.
  EXPECT_EQ(row->fDescriptor->fSubCategory, 0x40002);

  // A separate table, so removing rows does not disturb the global one that other tests use.
  DEKesmireNodeCreationTable table;
  DEKesmireNodeCreationTableItem a("a", nullptr), b("b", nullptr), c("c", nullptr);
  table.AddItem(&a);
  table.AddItem(&b);
  table.AddItem(&c);
  // Removal closes the gap: b moves to index 0 and c to 1. Indices held from before are no longer
  // valid, and index 3 is refused.
  EXPECT_TRUE(table.RemoveItem(0));
  EXPECT_EQ(table.Item(0), &b);
  EXPECT_EQ(table.Item(1), &c);
  EXPECT_FALSE(table.RemoveItem(3));
  std::string longName(400, 'x');
  DEKesmireNodeCreationTableItem cut(longName.c_str(), nullptr);
  // Of 400 characters 255 are kept, with the terminator after them. Two longer names that agree in
  // these 255 would be stored alike.
  EXPECT_EQ(strlen(cut.fName), 255u);
}

TEST(DEKesmireCreationTable, DescriptorCategoryNames) {
  SmallTable table;
  struct Case {
    long main, sub;
    const char* mainName;
    const char* subName;
  };
  // Category 0 is a real one named "Other", while -1 means that there is none and gives empty
  // names.
  const Case cases[] = {{4, 0x40002, "Lighting", "Specular"}, {0, 0, "Other", "Other"}, {-1, -1, "", ""}};
  for (const Case& c : cases) {
    DEPluginShaderNode descriptor("kind", "Kind", "about", 0, c.main, c.sub, nullptr, nullptr);
    // The texts come from the descriptor's own table pointer, which is set after construction.
    // Without it a numbered category has an empty name, as noTable shows below.
    descriptor.fStringRes = &table.fTable;
    EXPECT_EQ(Str(descriptor.MainCategoryName()), c.mainName);
    EXPECT_EQ(Str(descriptor.SubCategoryName()), c.subName);
  }
  DEPluginShaderNode custom("kind", "Kind", "about", 0, DEPluginShaderNode::kCustomMainCategory,
                            DEPluginShaderNode::kCustomSubCategory, nullptr, nullptr);
  // With the custom category constants the names are read from these buffers and no string table
  // is needed.
  strcpy(custom.fCustomMainCategoryName, "Mine");
  strcpy(custom.fCustomSubCategoryName, "Sub");
  EXPECT_EQ(Str(custom.MainCategoryName()), "Mine");
  EXPECT_EQ(Str(custom.SubCategoryName()), "Sub");
  DEPluginShaderNode noTable("kind", "Kind", "about", 0, 2, 0, nullptr, nullptr);
  EXPECT_EQ(Str(noTable.MainCategoryName()), "");
  std::string longText(2000, 'y');
  DEPluginShaderNode cut(longText.c_str(), longText.c_str(), longText.c_str(), 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(strlen(cut.fInternalName), 255u);
  EXPECT_EQ(strlen(cut.fDescription), 1023u);
}
