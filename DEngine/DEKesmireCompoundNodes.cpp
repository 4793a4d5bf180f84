/*
 * Implements shader nodes that hold a tree of other nodes, and the pairing that lets inner inputs
 * and outputs appear on the holding node. Inputs are exposed through the organizer, whose entries
 * match an inner input with the compound's input standing for it. Outputs are exposed through the
 * inner tree's first node: its input i links to the inner output that the compound shows as output
 * i, so both lists have to change together. For rendering, a compound has no record of its own:
 * SetIndex, NumContainedNodes and MakeSMP_nodes walk the inner nodes in the same order and must
 * skip the same ones. The free functions at the end cross one compound boundary, outwards or
 * inwards.
 */
#include "DEKesmireCompoundNodes.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "XMLStringRes.h"


// ---- DEKesmireInputsOrganizer ----

DEKesmireInputsOrganizer::DEKesmireInputsOrganizer(const DEKesmireInputsOrganizer& other)
    : DEKesmireInputsOrganizer(static_cast<DEKesmireShaderNode_Compound*>(nullptr)) {
  *this = other;
}

// Starts as an empty organizer of no node, which is what a null argument leaves behind.
DEKesmireInputsOrganizer::DEKesmireInputsOrganizer(const DEKesmireInputsOrganizer* other)
    : DEKesmireInputsOrganizer(static_cast<DEKesmireShaderNode_Compound*>(nullptr)) {
  if (other) *this = *other;
}

// Copies the entries' pointers, not the inputs they point at. Both organizers then name the same
// compound and the same inputs, so deleting inputs through one leaves stale pointers in the other.
DEKesmireInputsOrganizer& DEKesmireInputsOrganizer::operator=(const DEKesmireInputsOrganizer& other) {
  if (&other == this) return *this;
  fCompound = other.fCompound;
  fItems = other.fItems;
  fX = other.fX;
  fY = other.fY;
  fModified = other.fModified;
  return *this;
}

// Resets only the node and the panel position; entries and modified flags stay.
void DEKesmireInputsOrganizer::Init() {
  fCompound = nullptr;
  fX = 300;
  fY = 10;
}

// Empties the entry list. With deleteInputs, each exposed input that really sits on this compound
// is removed from it and deleted first; an entry whose input belongs to another node only loses
// its entry. Positions are looked up afresh for each input, because entry order and node order can
// differ after MoveExposedInput.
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

BString DEKesmireInputsOrganizer::ExposedInputExternalName(const long& index) const {
  DEKesmireInput* input = ExposedInput(index);
  return input ? BString(input->GetName()) : BString();
}

bool DEKesmireInputsOrganizer::SetInputInSubTree(const long& index, DEKesmireInput* input) {
  if (index < 0 || index >= fItems.GetCount() || !input) return false;
  fItems[index].fInputInSubTree = input;
  return true;
}

bool DEKesmireInputsOrganizer::SetExposedInput(const long& index, DEKesmireInput* input) {
  if (index < 0 || index >= fItems.GetCount() || !input) return false;
  fItems[index].fExposedInput = input;
  return true;
}

// Compares internal names and gives the first match. A null name ends the loop before it starts
// and gives -1, and entries without an input are passed over.
long DEKesmireInputsOrganizer::FindInputInSubTreeIndex(const char* internalName) const {
  for (long i = 0; internalName && i < fItems.GetCount(); ++i)
    if (fItems[i].fInputInSubTree && strcmp(fItems[i].fInputInSubTree->GetInternalName(), internalName) == 0)
      return i;
  return -1;
}

long DEKesmireInputsOrganizer::FindExposedInputIndex(const char* internalName) const {
  for (long i = 0; internalName && i < fItems.GetCount(); ++i)
    if (fItems[i].fExposedInput && strcmp(fItems[i].fExposedInput->GetInternalName(), internalName) == 0) return i;
  return -1;
}

// The compound owns the result once it has been added. Only the node's input list changes here;
// the callers make the matching entry.
DEKesmireInput* DEKesmireInputsOrganizer::NewExposedInput(DEKesmireInput* inner, long position) {
  if (!inner || !fCompound) return nullptr;
  auto* exposed = new DEKesmireInput(inner);
  // An inner input "A" on node "mix" becomes "mix:A". Without an owner the part before the colon
  // is empty, giving ":A".
  BString name(inner->fOwner ? inner->fOwner->InternalName() : "");
  name += ":";
  name += inner->GetInternalName();
  exposed->SetInternalName(name.c_str());
  // The new input starts with no connection, whatever the copy took over from inner: links made to
  // the compound from outside are separate from the links within its tree.
  exposed->fLink = nullptr;
  exposed->fLinkedNodeIndex = -1;
  exposed->fOutputIndex = -1;
  if (position == -1) {
    fCompound->AddInput(exposed);
  } else if (!fCompound->InsertInput(position, exposed)) {
    // The node did not take the input, so it still belongs to this method and has to be freed
    // here.
    delete exposed;
    return nullptr;
  }
  return exposed;
}

// Gives 0 and leaves *exposed untouched when inner is null, already exposed, or the position is
// outside 0 to the entry count; a position equal to the count appends. The same position is used
// for the node's input and for the entry, which keeps both lists in step.
int DEKesmireInputsOrganizer::InsertExposedInput(const long& position, DEKesmireInput* inner,
                                                 DEKesmireInput** exposed) {
  if (!inner || FindInputInSubTreeIndex(inner) >= 0) return 0;
  if (position < 0 || position > fItems.GetCount()) return 0;
  DEKesmireInput* outer = NewExposedInput(inner, position);
  if (exposed) *exposed = outer;
  fItems.Insert(position, DEKesmireInputsOrganizerItem{inner, outer});
  return 1;
}

// Takes a ready pair as it is and creates nothing on the compound. An inner input may have only
// one entry, but pairs with a null inner input are not checked for duplicates.
int DEKesmireInputsOrganizer::InsertExposedInput(const long& position, const DEKesmireInputsOrganizerItem& item) {
  if (item.fInputInSubTree && FindInputInSubTreeIndex(item.fInputInSubTree) >= 0) return 0;
  if (position < 0 || position > fItems.GetCount()) return 0;
  fItems.Insert(position, item);
  return 1;
}

// Here to is the entry's final position. With A B C D, moving from 0 to 2 first leaves B C D and
// then gives B C A D. The compound's own inputs keep their old order until UpdateCompoundNode
// runs.
int DEKesmireInputsOrganizer::MoveExposedInput(long to, long from) {
  const long n = fItems.GetCount();
  if (to < 0 || to >= n || from < 0 || from >= n) return 0;
  if (to == from) return 1;
  const DEKesmireInputsOrganizerItem moving = fItems[from];
  fItems.Remove(from);
  fItems.Insert(to, moving);
  return 1;
}

// Makes the node's input list follow the entries. Inputs that an entry still names are reused as
// the same objects, so pointers to them stay valid; entries whose exposed input is not on the node
// get a new one, and inputs without an entry are deleted.
void DEKesmireInputsOrganizer::UpdateCompoundNode() {
  if (!fCompound) return;
  // Inner input to the compound input that shows it now.
  std::vector<std::pair<DEKesmireInput*, DEKesmireInput*>> kept;
  for (int i = 0; i < fCompound->NumInputs(); ++i) {
    DEKesmireInput* input = fCompound->Input(i);
    const long e = FindExposedInputIndex(input);
    if (e >= 0) kept.emplace_back(fItems[e].fInputInSubTree, input);
  }
  // Inputs that are no entry's are not in the map; they are dropped from
  // the node and deleted with the rest.
  std::vector<DEKesmireInput*> strays;
  // Has to be collected before the node's list is cleared and before entries are given new inputs
  // below, since both steps change what this test sees.
  for (int i = 0; i < fCompound->NumInputs(); ++i) {
    DEKesmireInput* input = fCompound->Input(i);
    if (FindExposedInputIndex(input) < 0) strays.push_back(input);
  }
  // Only detaches the inputs. They are now held by the two local lists alone, and each must be put
  // back or deleted before returning.
  fCompound->ClearInputsWithoutDeleting();
  for (long e = 0; e < fItems.GetCount(); ++e) {
    DEKesmireInput* inner = fItems[e].fInputInSubTree;
    DEKesmireInput* reuse = nullptr;
    for (auto& k : kept)
      if (k.first == inner && k.second) {
        reuse = k.second;
        // Marks the input as taken, so that no second entry can add it and the final clean-up does
        // not delete it.
        k.second = nullptr;
        break;
      }
    if (reuse) {
      fCompound->AddInput(reuse);
    } else if (inner) {
      // The new input takes the inner input's type, name and present colour, so the compound shows
      // the value the inner input gives now.
      float r = 0, g = 0, b = 0;
      inner->GetColor(&r, &g, &b);
      DEKesmireInput* fresh = fCompound->CreateInput(inner->GetInternalName(), static_cast<SMP_InputType_>(inner->fType),
                                                     r, g, b, inner->GetName());
      // The entry follows the input that now shows its inner input.
      fItems[e].fExposedInput = fresh;
    }
  }
  // Reused inputs were set to null above, and deleting null does nothing, so just the unclaimed
  // ones go.
  for (auto& k : kept) delete k.second;
  for (DEKesmireInput* stray : strays) delete stray;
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

// Adds the input at the end of the node's list and the entry at the end of this one. Gives 0, with
// *exposed untouched, for a null or already exposed inner input.
int DEKesmireInputsOrganizer::AppendExposedInput(DEKesmireInput* inner, DEKesmireInput** exposed) {
  if (!inner || FindInputInSubTreeIndex(inner) >= 0) return 0;
  DEKesmireInput* outer = NewExposedInput(inner, -1);
  fItems.Append(DEKesmireInputsOrganizerItem{inner, outer});
  if (exposed) *exposed = outer;
  return 1;
}

// An input that is null or not listed gives index -1 and so false.
bool DEKesmireInputsOrganizer::RemoveExposedInput(DEKesmireInput* inner, bool deleteInput) {
  const long index = FindInputInSubTreeIndex(inner);
  return index >= 0 && RemoveExposedInput(index, deleteInput);
}

bool DEKesmireInputsOrganizer::RemoveExposedInput(const long& index, bool deleteInput) {
  if (index < 0 || index >= fItems.GetCount()) return false;
  // Read before the entry is removed, since the pointer is needed afterwards to find the input on
  // the node.
  DEKesmireInput* exposed = fItems[index].fExposedInput;
  fItems.Remove(index);
  // Without deleteInput the input stays on the compound but has no entry, so the next
  // UpdateCompoundNode deletes it as a stray.
  if (deleteInput && fCompound && exposed && exposed->fOwner == fCompound) {
    const int at = DEKesmireShaderNode::InputIndex(exposed);
    if (at >= 0) fCompound->RemoveInput(at, true);
  }
  return true;
}

// ---- Compound node ----

DEKesmireShaderNode_Compound::DEKesmireShaderNode_Compound(XMLStringRes* table)
    : DEKesmireShaderNode(false), fTree2(nullptr), fOrganizer(nullptr) {
  fStringRes = table;
  fEvaluator = nullptr;
  SetComponentName("compound");
  SetInternalName("compound");
  fDisplayName = XMLStringResGetLocStr(82, 652, "Compound");
  // The inner tree starts with the node that stands for the outputs.
  SetCompoundTree(DEKesmireShaderTree::CreateTree(fTree ? fTree->fLayer : nullptr), true);
  // Must be the first node added: CompoundOutputNode looks at position 0 only.
  auto* outputs = new DEKesmireShaderNode_CompoundOutput(table);
  outputs->SetLoc(10, 10);
  fTree2->AddNode(outputs);
  // A new compound begins without outputs; they are added as inner outputs are exposed.
  DeleteOutputs();
  fOrganizer = new DEKesmireInputsOrganizer(this);
}

DEKesmireShaderNode_Compound::~DEKesmireShaderNode_Compound() {
  // The organizer's exposed inputs are this node's inputs, which the base
  // deletes; the inner tree's nodes go with the tree.
  delete fOrganizer;
  // Lookups through Organizer() test for null, so clearing the pointer keeps them off the freed
  // organizer while the inner tree is being deleted.
  fOrganizer = nullptr;
  delete fTree2;
  fTree2 = nullptr;
}

DEKesmireShaderNode* DEKesmireShaderNode_Compound::Clone() {
  auto* clone = new DEKesmireShaderNode_Compound(fStringRes);
  clone->fSelectedOutput = fSelectedOutput;
  // The constructor has already given the clone an inner tree and an organizer. The cloned tree
  // replaces that first tree, which is deleted, while the organizer is handed to CloneTree.
  if (fTree2) clone->SetCompoundTree(fTree2->CloneTree(clone, clone->fOrganizer), true);
  // Outputs: one per output here, pointing at the same inner positions.
  for (long i = 0; i < NumOutputs(); ++i) {
    DEKesmireOutput* out = Output(i);
    if (out) clone->AddOutput(new DEKesmireOutput(out));
  }
  RewireNewNodeForClone(clone);
  return clone;
}

// Setting the tree already held never deletes it. With deleteOld false, the old tree passes to the
// caller.
void DEKesmireShaderNode_Compound::SetCompoundTree(DEKesmireShaderTree* tree, bool deleteOld) {
  if (deleteOld && fTree2 != tree) delete fTree2;
  fTree2 = tree;
  // This back pointer is how inner nodes find their compound; ParentCompoundNode and the
  // exposed-input and exposed-output lookups depend on it.
  if (tree) tree->fOwningCompound = this;
}

// The organizer's fCompound is not changed here. It has to name this node already, since without a
// node the organizer cannot create inputs.
void DEKesmireShaderNode_Compound::SetInputsOrganizer(DEKesmireInputsOrganizer* organizer, bool deleteOld) {
  if (deleteOld && fOrganizer != organizer) delete fOrganizer;
  fOrganizer = organizer;
}

DEKesmireShaderNode_CompoundOutput* DEKesmireShaderNode_Compound::CompoundOutputNode() const {
  DEKesmireShaderNode* first = fTree2 ? fTree2->Node(0L) : nullptr;
  return first && first->IsCompoundOutputNode() ? static_cast<DEKesmireShaderNode_CompoundOutput*>(first) : nullptr;
}

// The compound itself gets -1 and its inner nodes get consecutive numbers from index. Starting at
// 5 with inner nodes that contain 1, 3 and 1 nodes, they receive 5, 6 and 9, and 10 is the next
// free number. A nested compound passes its number on to its own nodes in the same way.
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

// Counts the inner nodes at every depth, but neither the compound nor its output node, so an empty
// compound gives 0.
int DEKesmireShaderNode_Compound::NumContainedNodes() {
  if (!fTree2) return 0;
  int total = 0;
  for (long i = 0; i < fTree2->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree2->Node(i);
    if (!node || node->IsCompoundOutputNode()) continue;
    const int n = node->NumContainedNodes();
    if (n > 0) total += n;
  }
  return total;
}

// Fills one record per contained node, so record must have room for NumContainedNodes() of them.
// The order is that of SetIndex: inner nodes containing 1, 3 and 1 nodes write at offsets 0, 1 and
// 4, which match their numbers relative to the first. Returns the start of the block, not its end.
SMP_node* DEKesmireShaderNode_Compound::MakeSMP_nodes(SMP_node* record, float gammaExponent) {
  if (!record || !fTree2) return record;
  SMP_node* next = record;
  for (long i = 0; i < fTree2->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree2->Node(i);
    if (!node || node->IsCompoundOutputNode()) continue;
    // Handed down before the inner node writes its records, so that nested compounds can pass it
    // on in turn.
    node->fWorld = fWorld;
    const int n = node->NumContainedNodes();
    if (n <= 0) continue;
    node->MakeSMP_nodes(next, gammaExponent);
    // Done after the inner call on purpose: a nested compound has by then named itself as owner,
    // and each enclosing one overwrites that, so the outermost compound remains.
    for (int k = 0; k < n; ++k)
      if (next[k].customData) next[k].customData->owner = this;
    next += n;
  }
  return record;
}

// Translates both ends to the inner tree: the input through its organizer entry, the output
// through the output node's input at the same index. If linking the inner input to that inner
// output would close a circle, the output already depends on the input. An end that cannot be
// translated gives false.
bool DEKesmireShaderNode_Compound::OutputDependsOnInput(DEKesmireOutput* output, DEKesmireInput* input) {
  const long at = OutputIndex(output);
  if (at < 0 || !fOrganizer) return false;
  const long e = fOrganizer->FindExposedInputIndex(input);
  DEKesmireInput* inner = e >= 0 ? fOrganizer->InputInSubTree(e) : nullptr;
  if (!inner) return false;
  DEKesmireShaderNode_CompoundOutput* outputs = CompoundOutputNode();
  DEKesmireInput* shown = outputs ? outputs->Input(static_cast<int>(at)) : nullptr;
  DEKesmireOutput* innerOutput = shown ? shown->fLink : nullptr;
  return innerOutput && innerOutput->WouldCauseCircularLinkage(inner);
}

void DEKesmireShaderNode_Compound::DebugPrint() {
  DEKesmireShaderNode::DebugPrint();
  for (long i = 0; fTree2 && i < fTree2->NumNodes(); ++i)
    if (DEKesmireShaderNode* node = fTree2->Node(i)) node->DebugPrint();
  if (!fOrganizer) return;
  // Six spaces for each level of nesting, so depth 2 indents by 12.
  const std::string indent(static_cast<size_t>(CompoundDepth()) * 6, ' ');
  char line[128];
  snprintf(line, sizeof(line), "---inOrg - %lx", reinterpret_cast<unsigned long>(fOrganizer));
  DEKesmireShaderNode_DebugPrint((indent + line).c_str());
  for (long i = 0; i < fOrganizer->NumItems(); ++i) {
    snprintf(line, sizeof(line), "\\%lx, %lx\\", reinterpret_cast<unsigned long>(fOrganizer->fItems[i].fInputInSubTree),
             reinterpret_cast<unsigned long>(fOrganizer->fItems[i].fExposedInput));
    DEKesmireShaderNode_DebugPrint((indent + line).c_str());
  }
  DEKesmireShaderNode_DebugPrint("\n");
}

// ---- Compound output node ----

DEKesmireShaderNode_CompoundOutput::DEKesmireShaderNode_CompoundOutput(XMLStringRes* table)
    : DEKesmireShaderNode(false) {
  fStringRes = table;
  SetComponentName("compoundOutput");
  SetInternalName("compoundOutput");
  fDisplayName = XMLStringResGetLocStr(82, 654, "External Outputs");
  // This node only collects: it has inputs, and the matching outputs live on the parent compound.
  DeleteOutputs();
}

DEKesmireShaderNode* DEKesmireShaderNode_CompoundOutput::Clone() {
  auto* clone = new DEKesmireShaderNode_CompoundOutput(fStringRes);
  // Inputs are copied in order, because their positions pair them with the compound's outputs.
  for (int i = 0; i < NumInputs(); ++i)
    if (DEKesmireInput* input = Input(i)) clone->AddInput(new DEKesmireInput(input));
  RewireNewNodeForClone(clone);
  return clone;
}

DEKesmireShaderNode_Compound* DEKesmireShaderNode_CompoundOutput::ParentCompoundNode() const {
  return fTree ? fTree->fOwningCompound : nullptr;
}

// Builds "<node>:<output>" in the same form as exposed inputs; a null output gives just ":".
BString DEKesmireShaderNode_CompoundOutput::NewExposedOutput_InternalName(DEKesmireOutput* inner) {
  BString name(inner && inner->fNode ? inner->fNode->InternalName() : "");
  name += ":";
  if (inner) name += inner->fInternalName;
  return name;
}

// Uses the display name of the node, not of the output, so two outputs of one node get the same
// external name.
BString DEKesmireShaderNode_CompoundOutput::NewExposedOutput_ExternalName(DEKesmireOutput* inner) {
  return inner && inner->fNode ? inner->fNode->fDisplayName : BString();
}

// Appends an output to the parent and an input to this node, so the pair shares an index as long
// as both lists were equally long before.
DEKesmireOutput* DEKesmireShaderNode_CompoundOutput::NewExposedOutput(DEKesmireOutput* inner) {
  DEKesmireShaderNode_Compound* parent = ParentCompoundNode();
  if (!inner || !parent) return nullptr;
  const BString internalName = NewExposedOutput_InternalName(inner);
  const BString externalName = NewExposedOutput_ExternalName(inner);
  auto* shown = new DEKesmireOutput(*inner);
  shown->fInternalName = internalName;
  shown->fDisplayName = externalName;
  parent->AddOutput(shown);
  DEKesmireInput* input = CreateInput(internalName.c_str(), SMP_InputColor, 1.0f, 1.0f, 1.0f, externalName.c_str());
  input->fLink = inner;
  // Ties the output to its input directly. ExposedOutputOnCompoundNode and DeleteExposedOutput
  // follow this pointer instead of relying on the index.
  shown->fLinkedInput = input;
  return shown;
}

DEKesmireOutput* DEKesmireShaderNode_CompoundOutput::AddExposedOutputStub(const char* name) {
  DEKesmireShaderNode_Compound* parent = ParentCompoundNode();
  if (!parent) return nullptr;
  auto* shown = new DEKesmireOutput(nullptr, nullptr, name, "");
  parent->AddOutput(shown);
  // The input has no link yet, so ExposedOutputOnCompoundNode does not find this output until an
  // inner output is connected.
  shown->fLinkedInput = CreateInput(name, SMP_InputColor, 1.0f, 1.0f, 1.0f, name);
  return shown;
}

// Applies the same move to this node's inputs and to the parent's outputs, which keeps the indexes
// paired. Without a parent, moving the inputs alone counts as success.
bool DEKesmireShaderNode_CompoundOutput::MoveExposedOutput(long to, long from) {
  const long n = NumInputs();
  if (to < 0 || from < 0 || to >= n || from >= n || to >= fInputs.GetCapacity()) return false;
  if (to != from) {
    DEKesmireInput* moving = fInputs[from];
    fInputs.Remove(from);
    fInputs.Insert(to, moving);
  }
  DEKesmireShaderNode_Compound* parent = ParentCompoundNode();
  return parent ? parent->MoveOutput(to, from) : true;
}

bool DEKesmireShaderNode_CompoundOutput::DeleteExposedOutput(const long& index) {
  DEKesmireShaderNode_Compound* parent = ParentCompoundNode();
  DEKesmireInput* shown = Input(static_cast<int>(index));
  // The output that refers back to the input, which normally sits at the
  // same index.
  long outAt = index;
  for (long o = 0; parent && shown && o < parent->NumOutputs(); ++o)
    if (parent->Output(o) && parent->Output(o)->fLinkedInput == shown) outAt = o;
  // The output goes first, while the input it refers to still exists. Both removals are attempted
  // even if one fails, and the result is true only when both succeed; without a parent the input
  // is still removed but the result is false.
  const bool output = parent && parent->RemoveOutput(static_cast<int>(outAt), true);
  const bool input = RemoveInput(static_cast<int>(index), true);
  return output && input;
}

// An input of another node is refused, since its index would mean nothing in this node's list.
bool DEKesmireShaderNode_CompoundOutput::DeleteExposedOutput(DEKesmireInput* input) {
  const int at = input && input->fOwner == this ? InputIndex(input) : -1;
  if (at < 0) return false;
  return DeleteExposedOutput(static_cast<long>(at));
}

// A null name or an unknown index changes nothing. With alsoOutput, the parent's output at the
// same index is renamed too.
void DEKesmireShaderNode_CompoundOutput::SetInputExternalName(const long& index, const char* name, bool alsoOutput) {
  DEKesmireInput* input = Input(static_cast<int>(index));
  if (!input || !name) return;
  input->SetName(name);
  if (!alsoOutput) return;
  DEKesmireShaderNode_Compound* parent = ParentCompoundNode();
  if (DEKesmireOutput* shown = parent ? parent->Output(index) : nullptr) shown->fDisplayName = name;
}

void SynchInputValuesToInput(DEKesmireInput* to, DEKesmireInput* from) {
  if (!to || !from) return;
  float r = 0, g = 0, b = 0;
  from->GetColor(&r, &g, &b);
  to->SetTheColor(r, g, b);
  // Channels belong to one input each (an input deletes its channels), so
  // they are not shared; the value they give now is copied above.
  to->SetAnimated(from->IsAnimated());
}

// Calls itself for each inner node; ordinary nodes return at once, so the recursion goes deeper
// only through nested compounds.
void GiveCompoundTreesLayer(DEKesmireShaderNode* node, MEMaterialLayer* layer) {
  if (!node || !node->IsCompoundNode()) return;
  DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree();
  if (!inner) return;
  inner->fLayer = layer;
  for (long k = 0; k < inner->NumNodes(); ++k) GiveCompoundTreesLayer(inner->Node(k), layer);
}

// Goes from the input to its node, tree, owning compound and organizer. An input that is not
// exposed gives index -1, for which ExposedInput returns null. Only one level is crossed, so for
// nested compounds the result can be passed in again.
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
    // Compares the inner output behind each shown output and gives the first match, even if the
    // same inner output is shown more than once.
    if (shown && shown->fLinkedInput && shown->fLinkedInput->fLink == output) return shown;
  }
  return nullptr;
}

// The reverse of ExposedInputOnCompoundNode. The result may itself belong to a nested compound, in
// which case another call goes one level deeper.
DEKesmireInput* InputInSubTreeInCompoundNode(DEKesmireInput* input) {
  DEKesmireShaderNode* owner = input ? input->fOwner : nullptr;
  if (!owner || !owner->IsCompoundNode()) return nullptr;
  DEKesmireInputsOrganizer* organizer = static_cast<DEKesmireShaderNode_Compound*>(owner)->Organizer();
  if (!organizer) return nullptr;
  return organizer->InputInSubTree(organizer->FindExposedInputIndex(input));
}
