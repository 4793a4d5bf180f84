#pragma once

// Compound nodes: a node that holds an inner tree whose first node, of kind
// "compoundOutput", stands for the compound's outputs; and the organizer of
// the inner inputs that the compound exposes as its own inputs.

#include "BArray.h"
#include "DEKesmireShaderNode.h"

class DEKesmireShaderTree;
class DEKesmireShaderNode_CompoundOutput;
class MEMaterialLayer;

struct DEKesmireInputsOrganizerItem {
  DEKesmireInput* fInputInSubTree;
  DEKesmireInput* fExposedInput;
};

// The compound's exposed inputs: entry i pairs an inner input with the
// compound node's input i.
class DEKesmireInputsOrganizer {
 public:
  explicit DEKesmireInputsOrganizer(class DEKesmireShaderNode_Compound* compound = nullptr)
      : fCompound(compound), fX(300), fY(10), fItems(8, 4), fModified(0) {}
  DEKesmireInputsOrganizer(const DEKesmireInputsOrganizer& other);
  // A copy of other; null gives an organizer of no node.
  explicit DEKesmireInputsOrganizer(const DEKesmireInputsOrganizer* other);
  DEKesmireInputsOrganizer& operator=(const DEKesmireInputsOrganizer& other);

  // No node, the panel at (300, 10).
  void Init();
  long NumItems() const { return fItems.GetCount(); }
  void ClearExposedInputs(bool deleteInputs);
  DEKesmireInput* InputInSubTree(const long& index) const;
  // Entry index's exposed input: the compound node's input at index.
  DEKesmireInput* ExposedInput(const long& index) const;
  BString ExposedInputExternalName(const long& index) const;
  // True when index is in the list and input is given.
  bool SetInputInSubTree(const long& index, DEKesmireInput* input);
  bool SetExposedInput(const long& index, DEKesmireInput* input);
  long FindInputInSubTreeIndex(DEKesmireInput* input) const;
  long FindExposedInputIndex(DEKesmireInput* input) const;
  long FindInputInSubTreeIndex(const char* internalName) const;
  long FindExposedInputIndex(const char* internalName) const;
  // A copy of inner on the compound node, named "<node>:<input>", unlinked;
  // appended for position -1, else inserted there. Null without node.
  DEKesmireInput* NewExposedInput(DEKesmireInput* inner, long position);
  int AppendExposedInput(const DEKesmireInputsOrganizerItem& item);
  int AppendExposedInput(DEKesmireInput* inner, DEKesmireInput** exposed);
  int InsertExposedInput(const long& position, DEKesmireInput* inner, DEKesmireInput** exposed);
  int InsertExposedInput(const long& position, const DEKesmireInputsOrganizerItem& item);
  bool RemoveExposedInput(DEKesmireInput* inner, bool deleteInput);
  bool RemoveExposedInput(const long& index, bool deleteInput);
  // Moves an entry (not the node's inputs): 0 for indexes outside the list.
  int MoveExposedInput(long to, long from);
  // Rebuilds the compound node's inputs in entry order.
  void UpdateCompoundNode();
  void SetModified(bool on, int mask) { fModified = on ? (fModified | mask) : (fModified & ~mask); }

  class DEKesmireShaderNode_Compound* fCompound;
  int32_t fX, fY;
  BArray<DEKesmireInputsOrganizerItem> fItems;
  uint32_t fModified;
};

class DEKesmireShaderNode_Compound : public DEKesmireShaderNode {
 public:
  explicit DEKesmireShaderNode_Compound(XMLStringRes* table);
  ~DEKesmireShaderNode_Compound() override;
  static DEKesmireShaderNode* Create(XMLStringRes* table) { return new DEKesmireShaderNode_Compound(table); }
  DEKesmireShaderNode* Clone() override;

  DEKesmireShaderTree* CompoundTree() const { return fTree2; }
  void SetCompoundTree(DEKesmireShaderTree* tree, bool deleteOld);
  DEKesmireInputsOrganizer* Organizer() const { return fOrganizer; }
  void SetInputsOrganizer(DEKesmireInputsOrganizer* organizer, bool deleteOld);
  DEKesmireShaderNode_CompoundOutput* CompoundOutputNode() const;

  void SetIndex(int index) override;
  int NumContainedNodes() override;
  SMP_node* MakeSMP_nodes(SMP_node* record, float gammaExponent) override;
  bool OutputDependsOnInput(DEKesmireOutput* output, DEKesmireInput* input);
  void DebugPrint() override;

 private:
  DEKesmireShaderTree* fTree2;
  DEKesmireInputsOrganizer* fOrganizer;
};

class DEKesmireShaderNode_CompoundOutput : public DEKesmireShaderNode {
 public:
  explicit DEKesmireShaderNode_CompoundOutput(XMLStringRes* table);
  static DEKesmireShaderNode* Create(XMLStringRes* table) { return new DEKesmireShaderNode_CompoundOutput(table); }
  DEKesmireShaderNode* Clone() override;

  DEKesmireShaderNode_Compound* ParentCompoundNode() const;
  // Shows the inner output as a new output of the parent compound, fed by a
  // new input of this node; null without output or parent.
  DEKesmireOutput* NewExposedOutput(DEKesmireOutput* inner);
  static BString NewExposedOutput_InternalName(DEKesmireOutput* inner);
  static BString NewExposedOutput_ExternalName(DEKesmireOutput* inner);
  // Adds an input here and the output of the compound that shows it; the
  // output, or null without a parent compound.
  DEKesmireOutput* AddExposedOutputStub(const char* name);
  bool MoveExposedOutput(long to, long from);
  bool DeleteExposedOutput(const long& index);
  bool DeleteExposedOutput(DEKesmireInput* input);
  void SetInputExternalName(const long& index, const char* name, bool alsoOutput);
};

// The compound node's input that exposes an inner input; null when none.
DEKesmireInput* ExposedInputOnCompoundNode(DEKesmireInput* input);
// The compound node's output that shows an inner output; null when none.
DEKesmireOutput* ExposedOutputOnCompoundNode(DEKesmireOutput* output);
// The inner input that a compound node's input exposes; null otherwise.
DEKesmireInput* InputInSubTreeInCompoundNode(DEKesmireInput* input);
// Copies from's current colour, its channels and its animated flag into to.
void SynchInputValuesToInput(DEKesmireInput* to, DEKesmireInput* from);
// Gives the trees inside a compound node, at any depth, the layer of the
// tree the node now lives in (a copied or pasted node must not name the
// material it came from); nothing for other nodes.
void GiveCompoundTreesLayer(DEKesmireShaderNode* node, MEMaterialLayer* layer);
