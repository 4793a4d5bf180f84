#pragma once

// Compound nodes: a node that holds an inner tree whose first node, of kind
// "compoundOutput", stands for the compound's outputs; and the organizer of
// the inner inputs that the compound exposes as its own inputs.

#include "BArray.h"
#include "DEKesmireShaderNode.h"

class DEKesmireShaderTree;
class DEKesmireShaderNode_CompoundOutput;

struct DEKesmireInputsOrganizerItem {
  DEKesmireInput* fInputInSubTree;
  DEKesmireInput* fExposedInput;
};

// The compound's exposed inputs: entry i pairs an inner input with the
// compound node's input i.
class DEKesmireInputsOrganizer {
 public:
  explicit DEKesmireInputsOrganizer(class DEKesmireShaderNode_Compound* compound = nullptr)
      : fCompound(compound), fItems(8, 4), fX(0), fY(0) {}
  DEKesmireInputsOrganizer& operator=(const DEKesmireInputsOrganizer& other);

  long NumItems() const { return fItems.GetCount(); }
  void ClearExposedInputs(bool deleteInputs);
  DEKesmireInput* InputInSubTree(const long& index) const;
  DEKesmireInput* ExposedInput(const long& index) const;
  void SetInputInSubTree(const long& index, DEKesmireInput* input);
  void SetExposedInput(const long& index, DEKesmireInput* input);
  long FindInputInSubTreeIndex(DEKesmireInput* input) const;
  long FindExposedInputIndex(DEKesmireInput* input) const;
  int AppendExposedInput(const DEKesmireInputsOrganizerItem& item);
  int AppendExposedInput(DEKesmireInput* inner, DEKesmireInput** exposed);
  bool RemoveExposedInput(DEKesmireInput* inner, bool deleteInput);
  bool RemoveExposedInput(const long& index, bool deleteInput);

  class DEKesmireShaderNode_Compound* fCompound;
  BArray<DEKesmireInputsOrganizerItem> fItems;
  int32_t fX, fY;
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
  DEKesmireShaderNode_CompoundOutput* CompoundOutputNode() const;

  void SetIndex(int index) override;
  int NumContainedNodes() override;
  SMP_node* MakeSMP_nodes(SMP_node* record, float gammaExponent) override;
  bool OutputDependsOnInput(DEKesmireOutput* output, DEKesmireInput* input);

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
  // Adds an input here and the output of the compound that exposes it.
  DEKesmireInput* AddExposedOutputStub(const char* name);
  void DeleteExposedOutput(DEKesmireInput* input);
};

// The compound node's input that exposes an inner input; null when none.
DEKesmireInput* ExposedInputOnCompoundNode(DEKesmireInput* input);
// The compound node's output that shows an inner output; null when none.
DEKesmireOutput* ExposedOutputOnCompoundNode(DEKesmireOutput* output);
// The inner input that a compound node's input exposes; null otherwise.
DEKesmireInput* InputInSubTreeInCompoundNode(DEKesmireInput* input);
