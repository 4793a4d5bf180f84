#include "DEKesmireCompoundNodes.h"

#include "DEKesmireShaderTree.h"
#include "PB_Assert.h"

namespace {

void Assert(unsigned line) { PB_CallAssert_("DEngine/DEKesmireCompoundNodes", line); }

}  // namespace

// ---- DEKesmireInputsOrganizer ----

DEKesmireInputsOrganizer& DEKesmireInputsOrganizer::operator=(const DEKesmireInputsOrganizer& other) {
  if (&other == this) return *this;
  fCompound = other.fCompound;
  fItems = other.fItems;
  fX = other.fX;
  fY = other.fY;
  return *this;
}

void DEKesmireInputsOrganizer::ClearExposedInputs(bool deleteInputs) {
  if (deleteInputs && fCompound) {
    for (long i = fItems.GetCount() - 1; i >= 0; --i) {
      DEKesmireInput* exposed = fItems[i].fExposedInput;
      const int at = DEKesmireShaderNode::InputIndex(exposed);
      if (at >= 0 && exposed->fOwner == fCompound) fCompound->RemoveInput(at, true);
    }
  }
  fItems.Resize(0, false);
}

DEKesmireInput* DEKesmireInputsOrganizer::InputInSubTree(const long& index) const {
  return index >= 0 && index < fItems.GetCount() ? fItems[index].fInputInSubTree : nullptr;
}

DEKesmireInput* DEKesmireInputsOrganizer::ExposedInput(const long& index) const {
  return index >= 0 && index < fItems.GetCount() ? fItems[index].fExposedInput : nullptr;
}

void DEKesmireInputsOrganizer::SetInputInSubTree(const long& index, DEKesmireInput* input) {
  if (index >= 0 && index < fItems.GetCount()) fItems[index].fInputInSubTree = input;
}

void DEKesmireInputsOrganizer::SetExposedInput(const long& index, DEKesmireInput* input) {
  if (index >= 0 && index < fItems.GetCount()) fItems[index].fExposedInput = input;
}

long DEKesmireInputsOrganizer::FindInputInSubTreeIndex(DEKesmireInput* input) const {
  for (long i = 0; input && i < fItems.GetCount(); ++i)
    if (fItems[i].fInputInSubTree == input) return i;
  return -1;
}

long DEKesmireInputsOrganizer::FindExposedInputIndex(DEKesmireInput* input) const {
  for (long i = 0; input && i < fItems.GetCount(); ++i)
    if (fItems[i].fExposedInput == input) return i;
  return -1;
}

int DEKesmireInputsOrganizer::AppendExposedInput(const DEKesmireInputsOrganizerItem& item) {
  if (FindInputInSubTreeIndex(item.fInputInSubTree) >= 0) return 0;
  fItems.Append(item);
  return 1;
}

int DEKesmireInputsOrganizer::AppendExposedInput(DEKesmireInput* inner, DEKesmireInput** exposed) {
  if (!inner || FindInputInSubTreeIndex(inner) >= 0) return 0;
  DEKesmireInput* outer = new DEKesmireInput(inner);
  outer->fLink = nullptr;
  if (fCompound) {
    fCompound->AddInput(outer);
  }
  fItems.Append(DEKesmireInputsOrganizerItem{inner, outer});
  if (exposed) *exposed = outer;
  if (!fCompound) {
    // Nobody holds the new input: keep the entry but not a dangling input.
    fItems[fItems.GetCount() - 1].fExposedInput = nullptr;
    delete outer;
    if (exposed) *exposed = nullptr;
  }
  return 1;
}

bool DEKesmireInputsOrganizer::RemoveExposedInput(DEKesmireInput* inner, bool deleteInput) {
  const long index = FindInputInSubTreeIndex(inner);
  return index >= 0 && RemoveExposedInput(index, deleteInput);
}

bool DEKesmireInputsOrganizer::RemoveExposedInput(const long& index, bool deleteInput) {
  if (index < 0 || index >= fItems.GetCount()) return false;
  DEKesmireInput* exposed = fItems[index].fExposedInput;
  fItems.Remove(index);
  if (deleteInput && fCompound && exposed && exposed->fOwner == fCompound) {
    const int at = DEKesmireShaderNode::InputIndex(exposed);
    if (at >= 0) fCompound->RemoveInput(at, true);
  }
  return true;
}

// ---- Compound node ----

DEKesmireShaderNode_Compound::DEKesmireShaderNode_Compound(XMLStringRes* table)
    : DEKesmireShaderNode(false), fTree2(nullptr), fOrganizer(new DEKesmireInputsOrganizer(this)) {
  fStringRes = table;
  SetComponentName("compound");
  SetInternalName("Compound");
  fDisplayName = "Compound";
}

DEKesmireShaderNode_Compound::~DEKesmireShaderNode_Compound() {
  // The organizer's exposed inputs are this node's inputs, which the base
  // deletes; the inner tree's nodes go with the tree.
  delete fOrganizer;
  fOrganizer = nullptr;
  delete fTree2;
  fTree2 = nullptr;
}

DEKesmireShaderNode* DEKesmireShaderNode_Compound::Clone() {
  auto* clone = new DEKesmireShaderNode_Compound(fStringRes);
  if (fTree2) clone->SetCompoundTree(fTree2->CloneTree(clone, clone->fOrganizer), true);
  // Outputs: one per output here, pointing at the same inner positions.
  for (long i = 0; i < NumOutputs(); ++i) {
    DEKesmireOutput* out = Output(i);
    if (out) clone->AddOutput(new DEKesmireOutput(out));
  }
  RewireNewNodeForClone(clone);
  return clone;
}

void DEKesmireShaderNode_Compound::SetCompoundTree(DEKesmireShaderTree* tree, bool deleteOld) {
  if (deleteOld && fTree2 != tree) delete fTree2;
  fTree2 = tree;
  if (tree) tree->fOwningCompound = this;
}

DEKesmireShaderNode_CompoundOutput* DEKesmireShaderNode_Compound::CompoundOutputNode() const {
  DEKesmireShaderNode* first = fTree2 ? fTree2->Node(0L) : nullptr;
  return first && first->IsCompoundOutputNode() ? static_cast<DEKesmireShaderNode_CompoundOutput*>(first) : nullptr;
}

void DEKesmireShaderNode_Compound::SetIndex(int index) {
  fIndex = -1;
  if (!fTree2) return;
  int next = index;
  for (long i = 0; i < fTree2->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree2->Node(i);
    if (!node || node->IsCompoundOutputNode()) continue;
    node->SetIndex(next);
    const int n = node->NumContainedNodes();
    if (n > 0) next += n;
  }
}

int DEKesmireShaderNode_Compound::NumContainedNodes() {
  if (!fTree2) {
    Assert(__LINE__);
    return 0;
  }
  int total = 0;
  for (long i = 0; i < fTree2->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree2->Node(i);
    if (!node || node->IsCompoundOutputNode()) continue;
    const int n = node->NumContainedNodes();
    if (n > 0) total += n;
  }
  return total;
}

SMP_node* DEKesmireShaderNode_Compound::MakeSMP_nodes(SMP_node* record, float gammaExponent) {
  if (!record || !fTree2) return record;
  SMP_node* next = record;
  for (long i = 0; i < fTree2->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree2->Node(i);
    if (!node || node->IsCompoundOutputNode()) continue;
    node->fWorld = fWorld;
    const int n = node->NumContainedNodes();
    if (n <= 0) continue;
    node->MakeSMP_nodes(next, gammaExponent);
    for (int k = 0; k < n; ++k)
      if (next[k].customData) next[k].customData->owner = this;
    next += n;
  }
  return record;
}

bool DEKesmireShaderNode_Compound::OutputDependsOnInput(DEKesmireOutput* output, DEKesmireInput* input) {
  if (!output || !input || !fTree2 || !fOrganizer) return false;
  const long e = fOrganizer->FindExposedInputIndex(input);
  DEKesmireInput* inner = fOrganizer->InputInSubTree(e);
  DEKesmireInput* outInner = output->fLinkedInput;
  if (!inner || !outInner) return false;
  DEKesmireShaderNode* target = inner->fOwner;
  DEKesmireShaderNode* from = outInner->IncomingNode(false);
  if (!target || !from) return false;
  if (from == target) return true;
  return fTree2->NodeDependsOnNode(from, target, 0);
}

// ---- Compound output node ----

DEKesmireShaderNode_CompoundOutput::DEKesmireShaderNode_CompoundOutput(XMLStringRes* table)
    : DEKesmireShaderNode(false) {
  fStringRes = table;
  SetComponentName("compoundOutput");
  SetInternalName("CompoundOutput");
  fDisplayName = "CompoundOutput";
}

DEKesmireShaderNode* DEKesmireShaderNode_CompoundOutput::Clone() {
  auto* clone = new DEKesmireShaderNode_CompoundOutput(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}

DEKesmireShaderNode_Compound* DEKesmireShaderNode_CompoundOutput::ParentCompoundNode() const {
  DEKesmireShaderNode_Compound* parent = fTree ? fTree->fOwningCompound : nullptr;
  if (!parent) Assert(__LINE__);
  return parent;
}

DEKesmireInput* DEKesmireShaderNode_CompoundOutput::AddExposedOutputStub(const char* name) {
  DEKesmireInput* input = CreateInput(name, SMP_InputColor, 0.0f, 0.0f, 0.0f, name);
  if (DEKesmireShaderNode_Compound* parent = ParentCompoundNode())
    parent->AddOutput(new DEKesmireOutput(parent, input, name, name));
  return input;
}

void DEKesmireShaderNode_CompoundOutput::DeleteExposedOutput(DEKesmireInput* input) {
  const int at = InputIndex(input);
  if (at < 0 || input->fOwner != this) return;
  RemoveInput(at, true);
}

DEKesmireInput* ExposedInputOnCompoundNode(DEKesmireInput* input) {
  DEKesmireShaderNode* owner = input ? input->fOwner : nullptr;
  DEKesmireShaderTree* tree = owner ? owner->Tree() : nullptr;
  DEKesmireShaderNode_Compound* compound = tree ? tree->fOwningCompound : nullptr;
  DEKesmireInputsOrganizer* organizer = compound ? compound->Organizer() : nullptr;
  if (!organizer) return nullptr;
  return organizer->ExposedInput(organizer->FindInputInSubTreeIndex(input));
}

DEKesmireOutput* ExposedOutputOnCompoundNode(DEKesmireOutput* output) {
  DEKesmireShaderNode* owner = output ? output->fNode : nullptr;
  DEKesmireShaderTree* tree = owner ? owner->Tree() : nullptr;
  DEKesmireShaderNode_Compound* compound = tree ? tree->fOwningCompound : nullptr;
  for (long i = 0; compound && i < compound->NumOutputs(); ++i) {
    DEKesmireOutput* shown = compound->Output(i);
    if (shown && shown->fLinkedInput && shown->fLinkedInput->fLink == output) return shown;
  }
  return nullptr;
}

DEKesmireInput* InputInSubTreeInCompoundNode(DEKesmireInput* input) {
  DEKesmireShaderNode* owner = input ? input->fOwner : nullptr;
  if (!owner || !owner->IsCompoundNode()) return nullptr;
  DEKesmireInputsOrganizer* organizer = static_cast<DEKesmireShaderNode_Compound*>(owner)->Organizer();
  if (!organizer) return nullptr;
  return organizer->InputInSubTree(organizer->FindExposedInputIndex(input));
}
