/*
 * Keeps an editable shader graph and turns its nodes into plain records for the renderer. A node
 * owns its inputs and outputs; an input points at the output that feeds it, and an output of a
 * compound can stand for an input inside that compound's own tree, so many lookups walk inward or
 * outward through such pairs. These links are bare pointers, so removal has to clear them before
 * anything is deleted. An input's value sits in its own fields or, when animated, in channel parms
 * that belong to an actor and are written back along the linked compound inputs. MakeSMP_nodes
 * comes last: it needs finished links and node indexes, and fills records with memory from the
 * platform allocator.
 */
#include "DEKesmireShaderNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "DEActor3D.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEGeomHandler.h"
#include "DEPluginShaderNode.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DEUniverse.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "TR_Platform.h"
#include "TR_Xml.h"

namespace {

const char* const kSourceFile = "DEngine/DEKesmireShaderNode";

// Callers pass __LINE__ themselves, because used in here it would report this line for all of
// them.
void Assert(unsigned line) { PB_CallAssert_(kSourceFile, line); }

// Null and the empty string count as equal, so an unset name matches "".
bool Same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// The other spelling of the transparency names that older files carry.
const char* OtherSpelling(const char* name) {
  static const char* const kPairs[][2] = {
      {"Tranparency_Min", "Transparency_Min"},
      {"Tranparency_Max", "Transparency_Max"},
      {"Tranparency_Falloff", "Transparency_Falloff"},
      {"Root_Tranparency", "Root_Transparency"},
  };
  // Both directions are tried: Transparency_Min gives Tranparency_Min and the reverse. The name
  // goes straight to strcmp, so it must not be null.
  for (const auto& pair : kPairs) {
    if (strcmp(name, pair[0]) == 0) return pair[1];
    if (strcmp(name, pair[1]) == 0) return pair[0];
  }
  return nullptr;
}

// Six spaces per level, so depth 2 gives 12; zero or a negative depth gives an empty string.
BString Indent(int depth) {
  BString text;
  for (int i = 0; i < depth; ++i) text += "      ";
  return text;
}

// The input types that can carry channels. Types 3, 4 and 6, and the -1 of a new input, cannot.
bool IsAnimatableType(int type) { return type == 0 || type == 1 || type == 2 || type == 5; }

}  // namespace

// DisplayScale divides by the same 103.2, so this starting value leaves distances at their plain
// scale, while 206.4 would double them.
float gDEKesmireDistanceFactor = 103.2f;

void DEBoundedCopy(char* field, size_t size, const char* text) {
  if (!field || size == 0) return;
  if (!text) text = "";
  size_t n = strlen(text);
  // Leaves room for the terminator: "abcd" into a field of 4 bytes becomes "abc". Bytes after the
  // terminator keep their old content.
  if (n >= size) n = size - 1;
  memcpy(field, text, n);
  field[n] = '\0';
}

// Null text still yields an allocated empty string, so a null result means that the allocation
// failed. The block belongs to the caller and goes back through TR_platform_free.
char* DERenderCopy(const char* text) {
  if (!text) text = "";
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(TR_platform_malloc(nullptr, n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

void DEKesmireShaderNode_DebugPrint(const char* text) { DravoLogMessage("Debug", text); }

// ---- DEKesmireData ----

DEKesmireData::DEKesmireData() : fFloats{-1.0f, -1.0f, -1.0f, -1.0f}, fBytes{0, 0, 0, 0} {}

// The default constructor runs first, so a null source leaves floats of -1 and bytes of 0 instead
// of unset memory.
DEKesmireData::DEKesmireData(DEKesmireData* source) : DEKesmireData() {
  if (!source) return;
  fName = source->fName;
  memcpy(fFloats, source->fFloats, sizeof(fFloats));
  memcpy(fBytes, source->fBytes, sizeof(fBytes));
}

DEKesmireData::DEKesmireData(SMP_data* record) : DEKesmireData() {
  if (!record) return;
  // The record's name may fill its whole field without a terminator, so it is copied to a buffer
  // one byte longer and closed there before it is read as a string.
  char name[sizeof(record->name) + 1];
  memcpy(name, record->name, sizeof(record->name));
  name[sizeof(record->name)] = '\0';
  fName = name;
  memcpy(fFloats, record->floats, sizeof(fFloats));
  memcpy(fBytes, record->bytes, sizeof(fBytes));
}

// ---- DEKesmireOutput ----

DEKesmireOutput::DEKesmireOutput() : fNode(nullptr), fLinkedInput(nullptr), fFlag(1) {}

DEKesmireOutput::DEKesmireOutput(DEKesmireShaderNode* node, DEKesmireInput* linked, const char* internalName,
                                 const char* displayName)
    : fNode(node), fLinkedInput(linked), fInternalName(internalName), fDisplayName(displayName), fFlag(1) {}

DEKesmireOutput::DEKesmireOutput(const DEKesmireOutput* source) : DEKesmireOutput() { CopyFrom(source); }

DEKesmireOutput::DEKesmireOutput(const DEKesmireOutput& source) : DEKesmireOutput() { CopyFrom(&source); }

DEKesmireOutput& DEKesmireOutput::operator=(const DEKesmireOutput& source) {
  CopyFrom(&source);
  return *this;
}

// Copies the pointers as they are: the result still names the source's node and the source's inner
// input. AddOutput then sets the node, and RewireNewNodeForClone redirects the linked input of a
// cloned compound.
void DEKesmireOutput::CopyFrom(const DEKesmireOutput* source) {
  if (!source || source == this) return;
  fNode = source->fNode;
  fLinkedInput = source->fLinkedInput;
  fInternalName = source->fInternalName;
  fDisplayName = source->fDisplayName;
  fFlag = source->fFlag;
}

// Tells whether feeding target from this output would close a loop, by walking upstream and
// looking for the node that owns target. If A already feeds B, testing B's output against an input
// of A finds A one step up and gives true. Ask before setting the link. A missing target or node
// gives false, which does not mean that the link was examined.
bool DEKesmireOutput::WouldCauseCircularLinkage(DEKesmireInput* target) {
  if (!target || !fNode) {
    Assert(__LINE__);
    return false;
  }
  // A compound's output linked back to one of its own inputs closes a loop
  // when the output depends on that input inside the compound.
  if (target->fOwner == fNode && fNode->IsCompoundNode() &&
      static_cast<DEKesmireShaderNode_Compound*>(fNode)->OutputDependsOnInput(this, target))
    return true;
  // The outputs upstream of this one are walked once each, from a list
  // rather than by nested calls: a tree read from a file may already hold a
  // loop, or thousands of nodes that feed each other along many paths.
  std::vector<DEKesmireOutput*> pending{this};
  std::unordered_set<DEKesmireOutput*> seen{this};
  while (!pending.empty()) {
    DEKesmireOutput* current = pending.back();
    pending.pop_back();
    DEKesmireShaderNode* n = current->fNode;
    if (!n) continue;
    // A compound is left out here because its output may depend on just some of its inputs;
    // meeting the node is then no proof of a loop.
    if (target->fOwner == n && !n->IsCompoundNode()) return true;
    for (int i = 0; i < n->NumInputs(); ++i) {
      DEKesmireInput* in = n->Input(i);
      if (!in) {
        Assert(__LINE__);
        continue;
      }
      DEKesmireOutput* u = in->fLink;
      if (!u) continue;
      DEKesmireShaderNode* m = u->fNode;
      // An input fed by an output of its own node that is being walked is a loop already in the
      // tree. It is reported whatever target is.
      if (u == current) return true;
      if (m && target->fOwner == m) {
        if (m->IsCompoundNode()) {
          if (static_cast<DEKesmireShaderNode_Compound*>(m)->OutputDependsOnInput(u, target)) return true;
        } else if (!n->IsCompoundNode()) {
          return true;
        } else {
          // The path from target's node enters a compound. It reaches the current output only if
          // that output depends on an input fed by u, so each such input is asked about.
          auto* compound = static_cast<DEKesmireShaderNode_Compound*>(n);
          for (int j = 0; j < n->NumInputs(); ++j) {
            DEKesmireInput* other = n->Input(j);
            if (other && other->fLink == u && compound->OutputDependsOnInput(current, other)) return true;
          }
        }
      }
      // If target's plain node feeds a compound that does not pass the value on, its output must
      // not be queued: once taken from the list, the owner test above would report a loop that is
      // not there. The insert is true on the first visit alone, which makes the walk end.
      if (!(m && target->fOwner == m && !m->IsCompoundNode()) && seen.insert(u).second) pending.push_back(u);
    }
  }
  return false;
}

void DEKesmireOutput::DebugPrint() {
  const int depth = fNode ? fNode->CompoundDepth() : 0;
  char line[1024];
  snprintf(line, sizeof(line), "[O %lx/%lx - %s(%s)]", reinterpret_cast<unsigned long>(this),
           reinterpret_cast<unsigned long>(fLinkedInput), fInternalName.c_str(), fDisplayName.c_str());
  DEKesmireShaderNode_DebugPrint((Indent(depth) + line).c_str());
}

// ---- DEKesmireInput ----

DEKesmireInput::DEKesmireInput()
    : fType(-1), fLinkedNodeIndex(-1), fOwner(nullptr), fOutputIndex(-1), fComponentIndex(-1),
      fValues{0.0f, 0.0f, 0.0f}, fMenuEntries(8, 4), fOption1(0), fOption2(0), fOption3(1), fOption4(0),
      fChannelLimits{-10.0f, 10.0f, 0.005f, -10.0f, 10.0f, 0.005f, -10.0f, 10.0f, 0.005f}, fStringChanged(1),
      fLink(nullptr), fParmR(nullptr), fParmG(nullptr), fParmB(nullptr), fOption5(0), fCanBeAnimated(1),
      fOption6(1), fOption7(1), fDisplayScale(1.0f), fIsDistance(0) {}

// The copy stays linked to the output that feeds the source. The owner stays null until AddInput
// or the clone code sets it. Of the channels only the names are copied, not the parm pointers: the
// destructor deletes its parms, so sharing them would delete the source's channels. An animated
// copy therefore has no readable value until its parms are bound.
DEKesmireInput::DEKesmireInput(DEKesmireInput* source) : DEKesmireInput() {
  if (!source) {
    Assert(__LINE__);
    return;
  }
  fName = source->fName;
  fInternalName = source->fInternalName;
  fType = source->fType;
  fLinkedNodeIndex = source->fLinkedNodeIndex;
  fLink = source->fLink;
  fNodeName = source->fNodeName;
  fOutputIndex = source->fOutputIndex;
  fComponentIndex = source->fComponentIndex;
  memcpy(fValues, source->fValues, sizeof(fValues));
  fString = source->fString;
  fParmRName = source->fParmRName;
  fParmGName = source->fParmGName;
  fParmBName = source->fParmBName;
  fAnimated = source->fAnimated;
  fOption1 = source->fOption1;
  fOption2 = source->fOption2;
  fOption3 = source->fOption3;
  fOption4 = source->fOption4;
  fOption5 = source->fOption5;
  fOption6 = source->fOption6;
  fOption7 = source->fOption7;
  fCanBeAnimated = source->fCanBeAnimated;
  for (long i = 0; i < source->fMenuEntries.GetCount(); ++i) fMenuEntries.Append(source->fMenuEntries[i]);
  memcpy(fChannelLimits, source->fChannelLimits, sizeof(fChannelLimits));
  fStringChanged = source->fStringChanged;
  fDisplayScale = source->fDisplayScale;
  fIsDistance = source->fIsDistance;
}

// Both names come from the record's one name. The node and output indexes are stored as numbers
// and fLink stays null, so the links have to be made in a later step, when the nodes exist.
DEKesmireInput::DEKesmireInput(SMP_input* record) : DEKesmireInput() {
  if (!record) {
    Assert(__LINE__);
    return;
  }
  fName = record->inputName;
  fInternalName = record->inputName;
  fType = record->inputType;
  fLinkedNodeIndex = record->nodeIndex;
  fOutputIndex = record->nodeOutputIndex;
  fComponentIndex = record->nodeOutputComponentIndex;
  // Image_Source does not take over the record's numbers but starts at -1, 0, 0. Its string is
  // still copied below.
  if (Same(record->inputName, "Image_Source")) {
    fValues[0] = -1.0f;
    fValues[1] = 0.0f;
    fValues[2] = 0.0f;
  } else {
    memcpy(fValues, record->theColor, sizeof(fValues));
  }
  fString = record->theString;
}

DEKesmireInput::~DEKesmireInput() {
  // Copied to a local array first, because deleting a parm can call DeletingDependent, which
  // clears the fields. A parm without an actor is reported and left alone, since the actor does
  // the deleting.
  DEKesmireShaderNodeParm* parms[3] = {fParmR, fParmG, fParmB};
  for (DEKesmireShaderNodeParm* parm : parms) {
    if (!parm) continue;
    DEActor3D* actor = parm->Actor();
    if (!actor) {
      Assert(__LINE__);
      continue;
    }
    actor->DeleteParm(parm, true);
  }
}

// Clears all the slots that hold the provider, so that no later read or the destructor touches a
// parm that is gone. The pointer is compared and not followed.
void DEKesmireInput::DeletingDependent(BDependentProvider* gone) {
  if (gone == fParmR) fParmR = nullptr;
  if (gone == fParmG) fParmG = nullptr;
  if (gone == fParmB) fParmB = nullptr;
  BShaderInput::DeletingDependent(gone);
}

// Writes the stored values alone. On an animated input this does not reach the channels, and
// GetColor goes on returning theirs.
void DEKesmireInput::SetTheColor(float r, float g, float b) {
  fValues[0] = r;
  fValues[1] = g;
  fValues[2] = b;
}

// Needs all three channels when animated. On false the three places are left untouched, so the
// caller must not use them unless it set them before.
bool DEKesmireInput::GetColor(float* r, float* g, float* b) {
  if (!r || !g || !b) return false;
  if (!fAnimated) {
    *r = fValues[0];
    *g = fValues[1];
    *b = fValues[2];
    return true;
  }
  if (!fParmR || !fParmG || !fParmB) {
    Assert(__LINE__);
    return false;
  }
  fParmR->GetValue(r);
  fParmG->GetValue(g);
  fParmB->GetValue(b);
  return true;
}

bool DEKesmireInput::GetValue(float* value) {
  if (!value) return false;
  if (!fAnimated) {
    *value = fValues[0];
    return true;
  }
  // A single value lives in the red channel, so G and B may be missing here, unlike in GetColor.
  if (!fParmR) {
    Assert(__LINE__);
    return false;
  }
  fParmR->GetValue(value);
  return true;
}

void DEKesmireInput::SetColor(float r, float g, float b) {
  if (!fAnimated) {
    SetTheColor(r, g, b);
    return;
  }
  // Animated inputs without channels get them from the front end, which
  // this engine does not hold yet: nothing can be set then.
  if (!fParmR || !fParmG || !fParmB) {
    Assert(__LINE__);
    return;
  }
  fParmR->SetValue(r);
  fParmG->SetValue(g);
  fParmB->SetValue(b);
}

void DEKesmireInput::SetValue(float v) {
  if (!fAnimated) {
    // Replaces the first component and keeps the others: 0.2, 0.5, 0.8 set to 1 becomes 1, 0.5,
    // 0.8.
    SetTheColor(v, fValues[1], fValues[2]);
    return;
  }
  if (!fParmR) {
    Assert(__LINE__);
    return;
  }
  fParmR->SetValue(v);
}

void DEKesmireInput::SetTheString(const char* text) {
  BShaderInput::SetTheString(text);
  // Set even when the new text equals the old one.
  fStringChanged = 1;
}

float DEKesmireInput::DisplayScale() const {
  // With a scale of 2 and a distance factor of 51.6 this gives 2 * 51.6 / 103.2 = 1.
  if (fIsDistance) return fDisplayScale * gDEKesmireDistanceFactor / 103.2f;
  return fDisplayScale;
}

// The type decides first and the flag second: an input of type 3 is refused even with the flag
// set. Types above 6 are also reported.
bool DEKesmireInput::CanBeAnimated() const {
  if (IsAnimatableType(fType)) return fCanBeAnimated != 0;
  if (fType > 6) Assert(__LINE__);
  return false;
}

BShaderNode* DEKesmireInput::BaseParentNode() { return fOwner; }

// Takes the node's first output. A null node, or one without outputs, clears the link. The stored
// node and output indexes are not changed.
void DEKesmireInput::SetNodeOutputViaIncomingNode(DEKesmireShaderNode* node) {
  fLink = node ? node->Output(0) : nullptr;
}

// Without throughCompounds this is the node at the other end of the link, be it a compound or not.
// With it, an output that stands for an inner input leads into the compound, on to what feeds that
// input, and so through nested compounds. An unlinked input on the way gives null. There is no
// step limit, so the links must not form a loop.
DEKesmireShaderNode* DEKesmireInput::IncomingNode(bool throughCompounds) {
  DEKesmireInput* current = this;
  while (current && current->fLink) {
    DEKesmireOutput* out = current->fLink;
    if (!throughCompounds || !out->fLinkedInput) return out->fNode;
    DEKesmireInput* linked = out->fLinkedInput;
    DEKesmireShaderNode* owner = linked->fOwner;
    if (!owner) return nullptr;
    if (!owner->IsCompoundOutputNode()) return owner;
    current = linked;
  }
  return nullptr;
}

// Finds the output that really makes the value, moving both ways: an unlinked input is followed
// outward to the compound input that shows it, and a compound's output is followed inward to what
// feeds it. The output returned may have no node, so callers check fNode.
DEKesmireOutput* DEKesmireInput::NodeOutputIgnoringCompound() {
  DEKesmireInput* current = this;
  // The limit makes a loop in the links end with null instead of running on.
  for (int guard = 0; current && guard < 10000; ++guard) {
    if (!current->fLink) {
      current = ExposedInputOnCompoundNode(current);
      continue;
    }
    DEKesmireOutput* out = current->fLink;
    if (!out->fLinkedInput) return out;
    DEKesmireInput* linked = out->fLinkedInput;
    DEKesmireOutput* inner = linked->fLink;
    if (!inner) return nullptr;
    if (!inner->fNode || !inner->fNode->IsCompoundNode()) return inner;
    current = linked;
  }
  return nullptr;
}

// Looks for a feeding node at this level first. If there is none and the input is shown on the
// surrounding compound, the question passes to the compound's own input, level by level, until a
// node is found or a tree has no compound around it.
BShaderNode* DEKesmireInput::BaseInputNode() {
  DEKesmireShaderNode* node = IncomingNode(true);
  if (node) return node;
  DEKesmireShaderNode* owner = fOwner;
  DEKesmireShaderTree* tree = owner ? owner->Tree() : nullptr;
  DEKesmireShaderNode_Compound* compound = tree ? tree->fOwningCompound : nullptr;
  DEKesmireInputsOrganizer* organizer = compound ? compound->Organizer() : nullptr;
  if (!organizer) return nullptr;
  const long index = organizer->FindInputInSubTreeIndex(this);
  DEKesmireInput* exposed = index >= 0 ? organizer->ExposedInput(index) : nullptr;
  return exposed ? exposed->BaseInputNode() : nullptr;
}

void DoForAllLinkedCompoundInputs(DEKesmireInput* input, void (*fn)(DEKesmireInput*, void*), void* data) {
  if (!fn || !input) return;
  // Goes inward along the chain and then starts again from the same input to go outward. The input
  // itself is not passed to fn, so a caller that wants it included must handle it separately.
  for (DEKesmireInput* x = InputInSubTreeInCompoundNode(input); x; x = InputInSubTreeInCompoundNode(x)) fn(x, data);
  for (DEKesmireInput* x = ExposedInputOnCompoundNode(input); x; x = ExposedInputOnCompoundNode(x)) fn(x, data);
}

namespace {

// Carries one channel's value through the void pointer of DoForAllLinkedCompoundInputs. The
// component is 0, 1 or 2 for R, G or B; other numbers are ignored.
struct ParmUpdate {
  float value;
  int component;
  bool markModified;
};

void StoreParmValue(DEKesmireInput* input, void* data) {
  const ParmUpdate* update = static_cast<const ParmUpdate*>(data);
  if (update->component < 0 || update->component > 2) return;
  // Written straight to the field: SetValue would send an animated input's value back to the parm
  // it came from.
  input->fValues[update->component] = update->value;
  if (update->markModified && input->fOwner) {
    DEKesmireShaderNode* owner = input->fOwner;
    // 3 sets both of the low bits, on the node and on its tree, whatever was set before.
    owner->fModified |= 3;
    if (DEKesmireShaderTree* tree = owner->Tree()) {
      tree->fModified |= 3;
      tree->SetActorMtlModified();
    }
  }
}

}  // namespace

void DEKesmireInput::UpdateValueForParm(const float& value, const int& component, bool markModified) {
  ParmUpdate update{value, component, markModified};
  // The linked inputs inside and outside compounds get the same number, so a value shown on a
  // compound and its inner counterpart do not drift apart. The walk leaves out this input, hence
  // the separate call after it.
  DoForAllLinkedCompoundInputs(this, StoreParmValue, &update);
  StoreParmValue(this, &update);
}

// Keeps the slot and the dependency in step, so that this input hears of it when the parm is
// deleted. The old parm is let go but not deleted. Setting the same parm again changes nothing.
void DEKesmireInput::BindParm(DEKesmireShaderNodeParm*& slot, DEKesmireShaderNodeParm* parm) {
  if (slot == parm) return;
  if (slot) RemoveDependent(slot);
  slot = parm;
  if (parm) AddDependent(parm);
}

// Lets go of the parm without deleting it. Afterwards the destructor no longer deletes it either,
// so it must have another keeper.
void DEKesmireInput::ReleaseParm(DEKesmireShaderNodeParm* parm) {
  if (!parm) return;
  for (DEKesmireShaderNodeParm** slot : {&fParmR, &fParmG, &fParmB})
    if (*slot == parm) BindParm(*slot, nullptr);
}

void DEKesmireInput::SetParmR(DEKesmireShaderNodeParm* parm) { BindParm(fParmR, parm); }
void DEKesmireInput::SetParmG(DEKesmireShaderNodeParm* parm) { BindParm(fParmG, parm); }
void DEKesmireInput::SetParmB(DEKesmireShaderNodeParm* parm) { BindParm(fParmB, parm); }

// Builds a channel's name from material, node, input position and component. For material Wood,
// node phong, input 3 of type 1, component 1 gives Wood_phong_3_G; with type 0, component 0 gives
// Wood_phong_3. The root tree supplies the material, so nodes inside compounds use the outer one.
// The position is part of the name, so adding or removing earlier inputs changes what this
// returns.
BString DEKesmireInput::MakeShaderNodeParmName(int component) {
  BString material;
  DEKesmireShaderTree* tree = fOwner ? fOwner->Tree() : nullptr;
  DEKesmireShaderTree* root = tree ? tree->RootTree() : nullptr;
  MEMaterialLayer* layer = root ? root->fLayer : nullptr;
  MEMaterial* mtl = layer ? layer->fMaterial : nullptr;
  if (mtl) {
    material = mtl->InternalName();
  } else {
    Assert(__LINE__);
  }
  const char* nodeName = fOwner ? fOwner->InternalName() : nullptr;
  const int index = DEKesmireShaderNode::InputIndex(this);
  if (index < 0) Assert(__LINE__);
  BString name;
  // This input's name leaves out the node and the position: for material Wood it is Edge_Wood,
  // whichever node holds it.
  if (fInternalName.Cmp("Geometry_Edge_Dist") == 0) {
    name = BString("Edge_") + material;
  } else {
    name = material;
    name += "_";
    name += nodeName ? nodeName : "";
    name += BString::Format("_%d", index);
  }
  switch (component) {
    case 0:
      if (fType == 1 || fType == 2) name += "_R";
      break;
    case 1:
      name += "_G";
      break;
    case 2:
      name += "_B";
      break;
    default:
      Assert(__LINE__);
      break;
  }
  return name;
}

void DEKesmireInput::DebugPrint() {
  const int depth = fOwner ? fOwner->CompoundDepth() : 0;
  char line[2048];
  int n = snprintf(line, sizeof(line), "[%lx - %s(%s)]", reinterpret_cast<unsigned long>(this),
                   fInternalName.c_str(), fName.c_str());
  // snprintf returns the length it wanted to write, so the link is added only if the first part
  // fitted; otherwise line + n would lie beyond the buffer.
  if (fLink && n > 0 && static_cast<size_t>(n) < sizeof(line)) {
    const char* nodeName = fLink->fNode ? fLink->fNode->InternalName() : nullptr;
    snprintf(line + n, sizeof(line) - n, "--> <%lx - %s, %s>", reinterpret_cast<unsigned long>(fLink),
             nodeName ? nodeName : "", fLink->fInternalName.c_str());
  }
  DEKesmireShaderNode_DebugPrint((Indent(depth) + line).c_str());
}

// ---- DEKesmireShaderNode ----

DEKesmireShaderNode::DEKesmireShaderNode(bool withOutput)
    : fShowPreview(0), fModified(3), fInputsCollapsed(0), fOutputs(8, 4), fInputs(8, 4), fTree(nullptr),
      fData(new DEKesmireData()), fSelectedOutput(-1), fWorld(nullptr), fEvaluator(nullptr), fIndex(0),
      fStringRes(nullptr) {
  if (withOutput) {
    const char* internal = InternalName();
    AddOutput(new DEKesmireOutput(this, nullptr, internal, fDisplayName.c_str()));
  }
}

// Starts without the default output, since the source's outputs are copied below. The copies
// belong to this node but their links still lead into the source's graph, and the new node is in
// no tree.
DEKesmireShaderNode::DEKesmireShaderNode(DEKesmireShaderNode* source) : DEKesmireShaderNode(false) {
  if (!source) {
    Assert(__LINE__);
    return;
  }
  fWorld = source->fWorld;
  fEvaluator = source->fEvaluator;
  SetComponentName(source->ComponentName());
  fDisplayName = source->fDisplayName;
  delete fData;
  fData = new DEKesmireData(source->fData);
  fInputsCollapsed = source->fInputsCollapsed;
  fShowPreview = source->fShowPreview;
  fStringRes = source->fStringRes;
  fSelectedOutput = source->fSelectedOutput;
  for (long i = 0; i < source->fOutputs.GetCount(); ++i) {
    DEKesmireOutput* out = source->fOutputs[i];
    if (!out) {
      Assert(__LINE__);
      continue;
    }
    AddOutput(new DEKesmireOutput(out));
  }
  for (long i = 0; i < source->fInputs.GetCount(); ++i) {
    DEKesmireInput* in = source->fInputs[i];
    if (!in) {
      Assert(__LINE__);
      continue;
    }
    AddInput(new DEKesmireInput(in));
  }
}

// Deletes what the node owns but does not visit other nodes, so inputs elsewhere that are fed by
// it keep their pointers. Whoever deletes a single node has to unlink those first.
DEKesmireShaderNode::~DEKesmireShaderNode() {
  DeleteOutputs();
  DeleteInputs();
  delete fData;
  fData = nullptr;
  fTree = nullptr;
}

BShaderInput* DEKesmireShaderNode::BaseInput(int index) { return Input(index); }

BShaderInput* DEKesmireShaderNode::BaseInputByInternalName(const char* name) { return InputByInternalName(name); }

int DEKesmireShaderNode::BaseInputType(int index) {
  DEKesmireInput* in = Input(index);
  return in ? in->fType : -1;
}

void DEKesmireShaderNode::AddOutput(DEKesmireOutput* output) {
  if (!output) {
    Assert(__LINE__);
    return;
  }
  // The node becomes the owner and will delete the output. Setting the node here also turns a
  // copied output, which still names its source, into one of this node's.
  output->fNode = this;
  fOutputs.Append(output);
}

// The text belongs to fData, so the pointer must not be kept across a rename or a replacement of
// the data.
const char* DEKesmireShaderNode::InternalName() const { return fData ? fData->fName.c_str() : nullptr; }

void DEKesmireShaderNode::SetInternalName(const char* name) {
  if (!fData) {
    Assert(__LINE__);
    return;
  }
  // The name is held twice, in the data and in the base class, and both must change together:
  // InternalName reads the copy in the data.
  fData->fName = name ? name : "";
  fInternalName = name ? name : "";
}

// compoundOutput counts as a root too, as the end node of a compound's inner tree. The comparison
// respects case.
bool DEKesmireShaderNode::IsRootKind(const char* kind) {
  static const char* const kRoots[] = {"dravo",      "DidoviSurface", "PhysicalSurface", "light",
                                       "background", "atmosphere",    "compoundOutput"};
  for (const char* k : kRoots)
    if (Same(kind, k)) return true;
  return false;
}

bool DEKesmireShaderNode::CheckIsLightingBased(const char* kind) {
  static const char* const kLighting[] = {
      "dravo",   "aniso",    "phong",     "glossy",     "blinn",          "specular",    "clay",
      "diffuse", "probeLight", "surface", "sm3surface", "skin",           "velvet",      "hair",
      "reflect", "refract",  "fresnel",   "sphere_map", "scatter",        "custom_scatter", "fastscatter",
      "ks_microfacet", "polygonhair", "skin2", "volume", "PhysicalSurface"};
  // Exact names only, so a new lighting kind counts once its name is added to the list.
  for (const char* k : kLighting)
    if (Same(kind, k)) return true;
  return false;
}

// 1 for the surface roots, 2 for a light, 3 for a background, 4 for an atmosphere and 0 for the
// rest. compoundOutput gets 0 although it is a root kind, so CanBePasted tests for it separately.
int DEKesmireShaderNode::ComponentFamily() {
  const char* kind = ComponentName();
  if (Same(kind, "dravo") || Same(kind, "DidoviSurface") || Same(kind, "PhysicalSurface")) return 1;
  if (Same(kind, "light")) return 2;
  if (Same(kind, "background")) return 3;
  if (Same(kind, "atmosphere")) return 4;
  return 0;
}

bool DEKesmireShaderNode::IsRootTypeNode() { return IsRootKind(ComponentName()); }

bool DEKesmireShaderNode::IsCompoundNode() const { return Same(ComponentName(), "compound"); }

bool DEKesmireShaderNode::IsCompoundOutputNode() const { return Same(ComponentName(), "compoundOutput"); }

bool DEKesmireShaderNode::IsLightingNode() const { return CheckIsLightingBased(ComponentName()); }

int DEKesmireShaderNode::CompoundDepth() const { return fTree ? fTree->CompoundDepth() : 0; }

// Makes an existing clone match this node. For a compound, the clone's inner tree must already
// exist, while its outputs and organizer entries must still point at the source's inputs: their
// positions there are what finds the matching inputs in the clone. The clone ends up in no tree.
void DEKesmireShaderNode::RewireNewNodeForClone(DEKesmireShaderNode* clone) {
  if (!clone) {
    Assert(__LINE__);
    return;
  }
  clone->fTree = nullptr;
  clone->fWorld = fWorld;
  clone->fEvaluator = fEvaluator;
  clone->SetComponentName(ComponentName());
  clone->fDisplayName = fDisplayName;
  clone->fInternalName = InternalName() ? InternalName() : "";
  delete clone->fData;
  clone->fData = new DEKesmireData(fData);
  clone->fInputsCollapsed = fInputsCollapsed;
  clone->fShowPreview = fShowPreview;
  clone->fModified = 1;
  if (clone->IsCompoundNode()) {
    auto* compound = static_cast<DEKesmireShaderNode_Compound*>(clone);
    DEKesmireShaderNode* outputNode = compound->CompoundOutputNode();
    for (long i = 0; i < clone->fOutputs.GetCount(); ++i) {
      DEKesmireOutput* out = clone->fOutputs[i];
      if (!out || !out->fLinkedInput) continue;
      // If the output stood for input 2 of the source's inner output node, it now stands for input
      // 2 of the clone's. Without a match it stands for none.
      const int j = InputIndex(out->fLinkedInput);
      out->fLinkedInput = (outputNode && j >= 0) ? outputNode->Input(j) : nullptr;
    }
  }
  // A clone with fewer inputs gets empty slots, so that every copy lands at
  // its own position.
  while (clone->fInputs.GetCount() < fInputs.GetCount()) clone->fInputs.Append(nullptr);
  for (long i = fInputs.GetCount() - 1; i >= 0; --i) {
    DEKesmireInput* source = fInputs[i];
    if (!source) {
      Assert(__LINE__);
      continue;
    }
    DEKesmireInput* copy = new DEKesmireInput(source);
    copy->fOwner = clone;
    // Frees the input that the clone's own constructor may have made; deleting an empty slot does
    // nothing. The new copy is still linked to the output that feeds the source, so links between
    // cloned nodes have to be redirected afterwards.
    delete clone->fInputs[i];
    clone->fInputs[i] = copy;
  }
  if (clone->IsCompoundNode()) {
    auto* compound = static_cast<DEKesmireShaderNode_Compound*>(clone);
    if (DEKesmireInputsOrganizer* organizer = compound->Organizer()) {
      // Has to follow the input loop, because the entries must name the clone's new inputs and not
      // ones that were just deleted.
      for (long e = 0; e < organizer->NumItems(); ++e) {
        DEKesmireInput* exposed = organizer->ExposedInput(e);
        const int k = InputIndex(exposed);
        organizer->SetExposedInput(e, k >= 0 ? clone->Input(k) : nullptr);
      }
    }
  }
}

void DEKesmireShaderNode::AddInput(DEKesmireInput* input) {
  if (!input) {
    Assert(__LINE__);
    return;
  }
  input->fOwner = this;
  fInputs.Append(input);
}

bool DEKesmireShaderNode::InsertInput(long index, DEKesmireInput* input) {
  if (!input) {
    Assert(__LINE__);
    return false;
  }
  // The owner is set even when the insertion then returns false.
  input->fOwner = this;
  return fInputs.Insert(index, input);
}

// Without a display name the internal one is shown. The node owns the input; the pointer returned
// is for further setup.
DEKesmireInput* DEKesmireShaderNode::CreateInput(const char* internalName, SMP_InputType_ type, float a, float b,
                                                 float c, const char* displayName) {
  DEKesmireInput* input = new DEKesmireInput();
  input->SetInternalName(internalName);
  input->SetName(displayName ? displayName : internalName);
  input->fType = type;
  input->SetTheColor(a, b, c);
  AddInput(input);
  return input;
}

// Removes what refers to the input before the input itself. On a compound's inner output node, the
// compound's outputs that stand for it go first, and RemoveOutput may in turn remove inputs
// further out. Without deleteIt the caller gets charge of the input, which still names this node
// as its owner.
bool DEKesmireShaderNode::RemoveInput(const int& index, bool deleteIt) {
  if (index < 0 || index >= NumInputs() || !fInputs[index]) return false;
  DEKesmireInput* input = fInputs[index];
  DEKesmireShaderNode* owner = input->fOwner;
  if (owner && owner->IsCompoundOutputNode()) {
    DEKesmireShaderNode_Compound* parent =
        static_cast<DEKesmireShaderNode_CompoundOutput*>(owner)->ParentCompoundNode();
    if (parent) {
      // Runs from the end, so a removal does not shift the outputs still to be looked at.
      for (int o = static_cast<int>(parent->NumOutputs()) - 1; o >= 0; --o) {
        DEKesmireOutput* out = parent->Output(o);
        if (out && out->fLinkedInput == input) parent->RemoveOutput(o, true);
      }
    }
  }
  DEKesmireShaderTree* tree = owner ? owner->Tree() : nullptr;
  DEKesmireShaderNode_Compound* compound = tree ? tree->fOwningCompound : nullptr;
  if (compound && compound->Organizer()) {
    // If the input is shown on the surrounding compound, its entry is withdrawn as well; it would
    // otherwise point at an input that is gone.
    const long e = compound->Organizer()->FindInputInSubTreeIndex(input);
    if (e >= 0) compound->Organizer()->RemoveExposedInput(e, true);
  }
  // The entry may have moved when the organizer removed an input of this node.
  const int at = InputIndex(input);
  // The position was looked up before this, because InputIndex reads the input's owner.
  if (deleteIt) delete input;
  if (at >= 0) fInputs.Remove(at);
  return true;
}

void DEKesmireShaderNode::DeleteInputs() {
  for (long i = fInputs.GetCount() - 1; i >= 0; --i) delete fInputs[i];
  fInputs.Resize(0, false);
}

DEKesmireInput* DEKesmireShaderNode::Input(int index) const {
  return index >= 0 && index < fInputs.GetCount() ? fInputs[index] : nullptr;
}

// Searches the node that owns the input, whichever that is, so it also serves for inputs of other
// nodes. The position holds until an earlier input is added or removed.
int DEKesmireShaderNode::InputIndex(DEKesmireInput* input) {
  if (!input || !input->fOwner) return -1;
  const DEKesmireShaderNode* owner = input->fOwner;
  for (long i = 0; i < owner->fInputs.GetCount(); ++i)
    if (owner->fInputs[i] == input) return static_cast<int>(i);
  return -1;
}

int DEKesmireShaderNode::InputType(int index) const {
  DEKesmireInput* in = Input(index);
  return in ? in->fType : -1;
}

const char* DEKesmireShaderNode::InputInternalName(int index) const {
  DEKesmireInput* in = Input(index);
  return in ? in->GetInternalName() : nullptr;
}

const char* DEKesmireShaderNode::InputExternalName(int index) const {
  DEKesmireInput* in = Input(index);
  return in ? in->GetName() : nullptr;
}

// The first input whose name matches either spelling wins, so files with the old names and files
// with the new ones both work.
DEKesmireInput* DEKesmireShaderNode::InputByInternalName(const char* name) const {
  if (!name || fInputs.GetCount() == 0) return nullptr;
  const char* other = OtherSpelling(name);
  for (long i = 0; i < fInputs.GetCount(); ++i) {
    DEKesmireInput* in = fInputs[i];
    if (!in) continue;
    const char* stored = in->GetInternalName();
    if (Same(stored, name) || (other && Same(stored, other))) return in;
  }
  return nullptr;
}

int DEKesmireShaderNode::NumUncollapsedInputs() const {
  // Collapsed counts as 0 however many inputs exist; otherwise empty slots are left out of the
  // count.
  if (fInputsCollapsed) return 0;
  int n = 0;
  for (long i = 0; i < fInputs.GetCount(); ++i)
    if (fInputs[i]) ++n;
  return n;
}

int DEKesmireShaderNode::FindFirstAnimateableInput() const {
  for (long i = 0; i < fInputs.GetCount(); ++i) {
    DEKesmireInput* in = fInputs[i];
    if (!in) continue;
    if (in->fType > 6) {
      Assert(__LINE__);
      continue;
    }
    // Both conditions are needed: a type that can carry channels and the input's own permission.
    if (IsAnimatableType(in->fType) && in->fCanBeAnimated) return static_cast<int>(i);
  }
  return -1;
}

bool DEKesmireShaderNode::HasAnimatedInput() {
  for (long i = 0; i < fInputs.GetCount(); ++i) {
    DEKesmireInput* in = fInputs[i];
    if (!in) continue;
    if (in->fType > 6) {
      Assert(__LINE__);
      continue;
    }
    // A bound red channel counts even when the animated flag is off. Green and blue are not looked
    // at.
    if (IsAnimatableType(in->fType) && in->fCanBeAnimated && (in->IsAnimated() || in->fParmR)) return true;
  }
  return false;
}

DEKesmireOutput* DEKesmireShaderNode::Output(const long& index) const {
  return index >= 0 && index < fOutputs.GetCount() ? fOutputs[index] : nullptr;
}

long DEKesmireShaderNode::OutputIndex(DEKesmireOutput* output) const {
  if (!output) return -1;
  for (long i = 0; i < fOutputs.GetCount(); ++i)
    if (fOutputs[i] == output) return i;
  return -1;
}

DEKesmireOutput* DEKesmireShaderNode::OutputByInternalName(const char* name) const {
  const long i = OutputIndexByInternalName(name);
  return i >= 0 ? fOutputs[i] : nullptr;
}

long DEKesmireShaderNode::OutputIndexByInternalName(const char* name) const {
  if (!name) return -1;
  for (long i = 0; i < fOutputs.GetCount(); ++i)
    if (fOutputs[i] && fOutputs[i]->fInternalName.Cmp(name) == 0) return i;
  return -1;
}

// to is the position after the move: taking 0 to 2 turns A B C D into B C A D. Links point at the
// outputs themselves and stay valid, but output indexes stored in inputs are not updated.
bool DEKesmireShaderNode::MoveOutput(long to, long from) {
  const long n = fOutputs.GetCount();
  if (to < 0 || to >= n || from < 0 || from >= n) return false;
  if (to == from) return true;
  DEKesmireOutput* moving = fOutputs[from];
  fOutputs.Remove(from);
  fOutputs.Insert(to, moving);
  return true;
}

// Visits all nodes of the tree, because outputs do not know which inputs they feed. Links must be
// cleared before the delete, or those inputs would be left pointing at freed memory.
bool DEKesmireShaderNode::RemoveOutput(const int& index, bool deleteIt) {
  if (index < 0 || index >= fOutputs.GetCount() || !fOutputs[index]) return false;
  DEKesmireOutput* output = fOutputs[index];
  if (fTree) {
    for (long n = 0; n < fTree->NumNodes(); ++n) {
      DEKesmireShaderNode* node = fTree->Node(n);
      if (!node) continue;
      // From the end, since RemoveInput below shortens the list while it is being walked.
      for (int i = node->NumInputs() - 1; i >= 0; --i) {
        DEKesmireInput* in = node->Input(i);
        if (!in || in->fLink != output) continue;
        // On a compound's inner output node the input goes as well, and with it the compound
        // output that stands for it. An ordinary input stays and is only unlinked.
        if (node->IsCompoundOutputNode()) {
          node->RemoveInput(i, true);
        } else {
          in->fLink = nullptr;
        }
      }
    }
  }
  // Found again by its pointer, so it does not matter whether the removals above changed the list.
  const long at = OutputIndex(output);
  if (deleteIt) delete output;
  if (at >= 0) fOutputs.Remove(at);
  return true;
}

void DEKesmireShaderNode::DeleteOutputs() {
  for (long i = fOutputs.GetCount() - 1; i >= 0; --i) delete fOutputs[i];
  fOutputs.Resize(0, false);
}

// The position is kept as floats in the node's data and cut toward zero: 12.7 reads as 12. Both a
// node without data and one never placed give -1.
int DEKesmireShaderNode::LocX() const { return fData ? static_cast<int>(fData->fFloats[0]) : -1; }

int DEKesmireShaderNode::LocY() const { return fData ? static_cast<int>(fData->fFloats[1]) : -1; }

void DEKesmireShaderNode::SetLoc(int x, int y) {
  if (!fData) return;
  fData->fFloats[0] = static_cast<float>(x);
  fData->fFloats[1] = static_cast<float>(y);
}

// Goes outward only: if a compound or nothing feeds the input, the search moves to the compound
// input that shows it. It does not look inside a feeding compound, which is why FeedingNodeIndex
// tries it last.
DEKesmireShaderNode* DEKesmireShaderNode::FindFirstNonCompoundAttachedNode(DEKesmireInput* input) {
  DEKesmireInput* current = input;
  while (current && current->fOwner && current->fOwner->Tree()) {
    DEKesmireOutput* out = current->fLink;
    if (out && out->fNode && !out->fNode->IsCompoundNode()) return out->fNode;
    current = ExposedInputOnCompoundNode(current);
  }
  return nullptr;
}

// Null can mean no tree or a tree without a layer; the first alone is reported.
MEMaterial* DEKesmireShaderNode::DravoMaterial() const {
  if (!fTree) {
    Assert(__LINE__);
    return nullptr;
  }
  MEMaterialLayer* layer = fTree->fLayer;
  return layer ? layer->fMaterial : nullptr;
}

void DEKesmireShaderNode::SetModified(bool set, int bits, bool alsoTree) {
  if (set) {
    fModified |= bits;
  } else {
    // Clears the given bits and keeps the others: 3 with bit 1 cleared leaves 2.
    fModified &= ~bits;
  }
  if (alsoTree && fTree) {
    if (set) {
      fTree->fModified |= bits;
    } else {
      fTree->fModified &= ~static_cast<uint32_t>(bits);
    }
  }
  // The actor's material is told of a set but not of a clear, and does not depend on alsoTree.
  if (set && fTree) fTree->SetActorMtlModified();
}

void DEKesmireShaderNode::DebugPrint() {
  char line[1024];
  snprintf(line, sizeof(line), "* {%lx - %s(%s)}", reinterpret_cast<unsigned long>(this),
           InternalName() ? InternalName() : "", fDisplayName.c_str());
  DEKesmireShaderNode_DebugPrint((Indent(CompoundDepth()) + line).c_str());
  for (long i = 0; i < fOutputs.GetCount(); ++i)
    if (fOutputs[i]) fOutputs[i]->DebugPrint();
  for (long i = 0; i < fInputs.GetCount(); ++i)
    if (fInputs[i]) fInputs[i]->DebugPrint();
  DEKesmireShaderNode_DebugPrint("\n");
}

// Ordinary nodes and compounds may go anywhere, but a compound's inner output node may not. A
// surface root is refused inside a compound's tree and on a light. A null target or actor skips
// the matching test.
bool DEKesmireShaderNode::CanBePasted(DEActor3D* actor, DEKesmireShaderTree* target) {
  const int family = ComponentFamily();
  if (family == 0) return !IsCompoundOutputNode();
  if (IsRootTypeNode() && target && target->fOwningCompound) return false;
  // The scene's hidden background and atmosphere holders belong to the
  // scanline front end, which this engine does not hold yet.
  if (family != 1) return false;
  if (actor && actor->IsA(DESceneObject::kLight)) return false;
  return true;
}

bool DEKesmireShaderNode::CanBeDeleted() {
  // A root can go only while another root stays in the same tree: with two roots either may be
  // deleted, with one it may not. Inside a compound the inner output node is counted the same way.
  if (!IsRootTypeNode() || !fTree) return true;
  int roots = 0;
  for (long i = 0; i < fTree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = fTree->Node(i);
    if (!node) {
      Assert(__LINE__);
      continue;
    }
    if (node->IsRootTypeNode()) ++roots;
  }
  return roots > 1;
}

// The index of the node that really feeds the input in the render array.
static int FeedingNodeIndex(DEKesmireInput* input) {
  // Three searches in order, the first hit deciding: inward through compound outputs, then both
  // ways, then outward. The 10000-step limit ends a loop in the links.
  DEKesmireShaderNode* source = nullptr;
  DEKesmireInput* current = input;
  for (int guard = 0; current && current->fLink && guard < 10000; ++guard) {
    DEKesmireOutput* out = current->fLink;
    if (!out->fLinkedInput) {
      source = out->fNode;
      break;
    }
    DEKesmireInput* linked = out->fLinkedInput;
    if (!linked->fOwner) break;
    if (!linked->fOwner->IsCompoundOutputNode()) {
      source = linked->fOwner;
      break;
    }
    current = linked;
  }
  if (!source) {
    // An inner input shown on its compound takes what feeds the compound's
    // input, and that may be an output of another compound: the node that
    // makes the value is found through both.
    DEKesmireOutput* through = input->NodeOutputIgnoringCompound();
    if (through && through->fNode && !through->fNode->IsCompoundNode()) source = through->fNode;
  }
  if (!source) source = DEKesmireShaderNode::FindFirstNonCompoundAttachedNode(input);
  // The index must have been given to the nodes before this is called. -1 means that nothing feeds
  // the input and its own value is used.
  return source ? source->Index() : -1;
}

void DEKesmireShaderNode::FillSMPInput(SMP_input& out, DEKesmireInput* in, int nodeIndex, float gammaExponent,
                                       const char* text) {
  // The strings are copies, so the record does not depend on the input's own text staying
  // unchanged.
  out.inputName = DERenderCopy(in->GetInternalName());
  out.inputType = static_cast<SMP_InputType_>(in->fType);
  out.nodeIndex = nodeIndex;
  out.nodeOutputIndex = in->fOutputIndex;
  out.nodeOutputComponentIndex = in->fComponentIndex;
  // Only type 1 goes through the exponent, one component at a time: 0.5 with an exponent of 2.2
  // becomes about 0.218. Numbers of other types must reach the renderer as they are.
  for (int k = 0; k < 3; ++k) out.theColor[k] = in->fType == 1 ? powf(in->fValues[k], gammaExponent) : in->fValues[k];
  out.theString = DERenderCopy(text);
}

bool DEKesmireShaderNode::AttachSMPData(SMP_node* record) {
  SMP_data* data = static_cast<SMP_data*>(TR_platform_malloc(nullptr, sizeof(SMP_data)));
  if (!data) return false;
  memset(data, 0, sizeof(SMP_data));
  if (fData) {
    DEBoundedCopy(data->name, sizeof(data->name), fData->fName.c_str());
    memcpy(data->floats, fData->fFloats, sizeof(data->floats));
    memcpy(data->bytes, fData->fBytes, sizeof(data->bytes));
  }
  // The record points back at this node without owning it, so the node must outlive any use of
  // this pointer.
  data->owner = this;
  record->customData = data;
  record->customDataSize = sizeof(SMP_data);
  return true;
}

// Fills one record from this node. All nodes of the tree must have their indexes first, because
// the inputs refer to their sources by index. A null record is replaced by a new one, which the
// caller receives.
SMP_node* DEKesmireShaderNode::MakeSMP_nodes(SMP_node* record, float gammaExponent) {
  if (!record) {
    Assert(__LINE__);
    record = static_cast<SMP_node*>(TR_platform_calloc(nullptr, 1, sizeof(SMP_node)));
    if (!record) return nullptr;
  }
  record->numNodes = 0;
  DEBoundedCopy(record->componentName, sizeof(record->componentName), ComponentName());
  record->evaluator = fEvaluator;
  record->customData = nullptr;
  record->customDataSize = 0;
  record->inputSize = NumInputs();
  // Tells whoever frees the record which function matches the allocations made here.
  record->releaseFunc = TR_platform_free;
  record->inputs = nullptr;
  const bool isMovie = Same(ComponentName(), "movie");
  if (NumInputs() > 0) {
    record->inputs = static_cast<SMP_input*>(TR_platform_calloc(nullptr, NumInputs(), sizeof(SMP_input)));
    if (!record->inputs) {
      // Size and array must agree, so that nobody walks a null array.
      record->inputSize = 0;
      return nullptr;
    }
    for (int i = 0; i < NumInputs(); ++i) {
      DEKesmireInput* in = Input(i);
      SMP_input& out = record->inputs[i];
      if (!in) continue;
      const char* text = in->GetTheString();
      BString path(text);
      // A texture that is not there, or is no image, names no converted
      // file: the render shows it white (the user has been told) instead
      // of looking for a file that nothing makes.
      // The converted file is named after the picture found, as the
      // front end converts it.
      if (!path.IsEmpty() && path.Cmp("NO_MAP") != 0 && !isMovie) {
        // found receives the name of the picture that the search came up with; if it stays empty,
        // the input's own text names the file to look up in the cache. Movies skip all this and
        // keep their path.
        BString found;
        const int state = DETextureState(DEScene::msCurrentScene, text, nullptr, &found);
        path = state >= kTextureMissing
                   ? BString()
                   : BString(DETextureCache::GetCachePathForTexture(
                                 BPath(found.empty() ? text : found.c_str(), BPath::kDetectPath))
                                 .GetFullPath());
      }
      FillSMPInput(out, in, FeedingNodeIndex(in), gammaExponent, path.c_str());
    }
  }
  if (!AttachSMPData(record)) return nullptr;
  // Comes after the inputs and the custom data are in place, as it is handed the whole record.
  if (isMovie) TouchDEVideoShaderNode(record);
  return record;
}

// ---- Creation table ----

DEKesmireNodeCreationTableItem::DEKesmireNodeCreationTableItem(const char* name, DEKesmireCreateFunc create)
    : fCreate(create), fDescriptor(nullptr) {
  // A name longer than the field is cut, and ItemByName compares whole strings, so such an item is
  // found by its cut name only.
  DEBoundedCopy(fName, sizeof(fName), name);
}

// The descriptor is not deleted: the item refers to it without owning it.
DEKesmireNodeCreationTableItem::~DEKesmireNodeCreationTableItem() { fDescriptor = nullptr; }

bool DEKesmireNodeCreationTable::RemoveItem(int index) {
  if (fItems.GetCount() == 0 || index < 0 || index >= fItems.GetCount()) return false;
  fItems.Remove(index);
  return true;
}

DEKesmireNodeCreationTableItem* DEKesmireNodeCreationTable::ItemByName(const char* name) const {
  if (!name) return nullptr;
  // Case matters and the first match wins, so an earlier item hides a later one of the same name.
  for (long i = 0; i < fItems.GetCount(); ++i)
    if (fItems[i] && strcmp(fItems[i]->fName, name) == 0) return fItems[i];
  return nullptr;
}

DEKesmireNodeCreationTableItem::DEKesmireNodeCreationTableItem(DEPluginShaderNode* descriptor)
    : fCreate(nullptr), fDescriptor(descriptor) {
  // Set before the null test, so that an item without a descriptor still has a proper, empty name.
  // It has no create function either, so test fCreate before calling it.
  fName[0] = '\0';
  if (!descriptor) return;
  DEBoundedCopy(fName, sizeof(fName), descriptor->fInternalName);
  fCreate = descriptor->fCreate;
}
