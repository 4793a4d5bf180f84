#pragma once

// Shader nodes of a material graph: the node base, its typed inputs and
// outputs, the layout record, and the creation table that makes nodes by
// kind name.

#include <cstdint>

#include "BArray.h"
#include "BShaderInput.h"
#include "BShaderNode.h"
#include "BString.h"
#include "TR_Records.h"

class XMLStringRes;
class DEActor3D;
class DEKesmireShaderNode;
class DEKesmireShaderTree;
class DEKesmireShaderNodeParm;
class DEKesmireOutput;
class DEPluginShaderNode;
class MEMaterial;

// The custom data of a render node record: the node's layout as the editor
// keeps it and a pointer back to the node (64 bytes).
struct SMP_data {
  char name[32];
  float floats[4];
  uint8_t bytes[4];
  DEKesmireShaderNode* owner;
};

typedef DEKesmireShaderNode* (*DEKesmireCreateFunc)(XMLStringRes*);

// Copies text into a field of size bytes, always terminated.
void DEBoundedCopy(char* field, size_t size, const char* text);

// A copy of text (null as empty) from the render allocator, as render
// records own their texts.
char* DERenderCopy(const char* text);

// Layout record of a node: its internal name and editor position.
class DEKesmireData {
 public:
  DEKesmireData();
  explicit DEKesmireData(DEKesmireData* source);
  explicit DEKesmireData(SMP_data* record);

  BString fName;
  float fFloats[4];
  uint8_t fBytes[4];
};

// One output of a node. On a compound node it points at the inner
// compound-output node's input that it stands for.
class DEKesmireOutput {
 public:
  DEKesmireOutput();
  DEKesmireOutput(DEKesmireShaderNode* node, class DEKesmireInput* linked, const char* internalName,
                  const char* displayName);
  explicit DEKesmireOutput(const DEKesmireOutput* source);
  DEKesmireOutput(const DEKesmireOutput& source);
  DEKesmireOutput& operator=(const DEKesmireOutput& source);
  void CopyFrom(const DEKesmireOutput* source);

  // True when linking this output to target would close a loop.
  bool WouldCauseCircularLinkage(class DEKesmireInput* target);
  void DebugPrint();

  DEKesmireShaderNode* fNode;
  class DEKesmireInput* fLinkedInput;
  BString fInternalName;
  BString fDisplayName;
  // The output's value type; 1 on creation, 6 on lighting results.
  int32_t fFlag;
  int32_t Type() const { return fFlag; }
  void SetType(int32_t type) { fFlag = type; }
};

// One typed input of a node.
class DEKesmireInput : public BShaderInput {
 public:
  DEKesmireInput();
  explicit DEKesmireInput(DEKesmireInput* source);
  explicit DEKesmireInput(SMP_input* record);
  ~DEKesmireInput() override;

  void DeletingDependent(BDependentProvider* gone) override;

  void SetTheColor(float r, float g, float b) override;
  bool GetColor(float* r, float* g, float* b) override;
  bool GetValue(float* value) override;
  int BaseInputType() override { return fType; }
  BShaderNode* BaseInputNode() override;
  BShaderNode* BaseParentNode() override;
  void SetTheString(const char* text) override;

  void SetColor(float r, float g, float b);
  void SetValue(float v);

  virtual void UpdateValueForParm(const float& value, const int& component, bool markModified);

  // Asks for the input's image file to be searched for again at its next
  // load (a new input's file has not been searched for yet).
  bool FindMe() const { return fFindMe != 0; }
  void SetFindMe(bool on) { fFindMe = on ? 1 : 0; }

  void SetDisplayScale(float scale) { fDisplayScale = scale; }
  float DisplayScale() const;
  bool CanBeAnimated() const;
  void SetAnimated(bool animated) { fAnimated = animated; }

  // Links to the node's first output; a null node or one without outputs unlinks.
  void SetNodeOutputViaIncomingNode(DEKesmireShaderNode* node);
  // The node whose output feeds this input; with the flag, seen through compounds.
  DEKesmireShaderNode* IncomingNode(bool throughCompounds);
  DEKesmireOutput* NodeOutputIgnoringCompound();

  void SetParmR(DEKesmireShaderNodeParm* parm);
  void SetParmG(DEKesmireShaderNodeParm* parm);
  void SetParmB(DEKesmireShaderNodeParm* parm);
  DEKesmireShaderNodeParm* ParmR() const { return fParmR; }
  DEKesmireShaderNodeParm* ParmG() const { return fParmG; }
  DEKesmireShaderNodeParm* ParmB() const { return fParmB; }
  // Empties every slot that holds the channel, so the input no longer
  // points at a channel bound elsewhere (which may go before the input).
  void ReleaseParm(DEKesmireShaderNodeParm* parm);

  // The name of the channel of a component: material_node_index with _R/_G/_B.
  BString MakeShaderNodeParmName(int component);
  void DebugPrint();

  DEKesmireShaderNode* Owner() const { return fOwner; }

  int32_t fType;
  int32_t fLinkedNodeIndex;
  DEKesmireShaderNode* fOwner;
  int32_t fOutputIndex;
  int32_t fComponentIndex;
  float fValues[3];
  BArray<BString> fMenuEntries;
  uint8_t fOption1, fOption2, fOption3, fOption4;
  float fChannelLimits[9];
  uint8_t fStringChanged;
  DEKesmireOutput* fLink;
  BString fNodeName;
  BString fNodeOutputName;
  DEKesmireShaderNodeParm* fParmR;
  BString fParmRName;
  DEKesmireShaderNodeParm* fParmG;
  BString fParmGName;
  DEKesmireShaderNodeParm* fParmB;
  BString fParmBName;
  uint8_t fOption5;
  uint8_t fCanBeAnimated;
  uint8_t fOption6, fOption7;
  float fDisplayScale;
  uint8_t fIsDistance;
  uint8_t fFindMe = 1;

 private:
  void BindParm(DEKesmireShaderNodeParm*& slot, DEKesmireShaderNodeParm* parm);
};

// Calls fn for every input chained to input through compound exposures,
// inward first, then outward; input itself is not visited.
void DoForAllLinkedCompoundInputs(DEKesmireInput* input, void (*fn)(DEKesmireInput*, void*), void* data);
void DEKesmireShaderNode_DebugPrint(const char* text);

// Length-unit factor that inputs with the distance flag display with.
extern float gDEKesmireDistanceFactor;

// Base of every node of a material graph.
class DEKesmireShaderNode : public BShaderNode {
 public:
  explicit DEKesmireShaderNode(bool withOutput);
  explicit DEKesmireShaderNode(DEKesmireShaderNode* source);
  ~DEKesmireShaderNode() override;
  DEKesmireShaderNode(const DEKesmireShaderNode&) = delete;
  DEKesmireShaderNode& operator=(const DEKesmireShaderNode&) = delete;

  BShaderInput* BaseInput(int index) override;
  BShaderInput* BaseInputByInternalName(const char* name) override;
  int BaseInputType(int index) override;
  int NumInputs() const override { return static_cast<int>(fInputs.GetCount()); }

  virtual DEKesmireShaderNode* Clone() = 0;
  virtual void RenderBegin() {}
  virtual void RenderEnd() {}
  virtual TR_rgbColor Evaluate() { return TR_rgbColor{0.0f, 0.0f, 0.0f}; }
  virtual DEKesmireInput* DiffuseColorInput() { return nullptr; }
  virtual DEKesmireInput* DiffuseValueInput() { return nullptr; }
  virtual DEKesmireInput* HighlightColorInput() { return nullptr; }
  virtual DEKesmireInput* HighlightValueInput() { return nullptr; }
  virtual DEKesmireInput* HighlightSizeInput() { return nullptr; }
  virtual DEKesmireInput* AmbientColorInput() { return nullptr; }
  virtual DEKesmireInput* AmbientValueInput() { return nullptr; }
  virtual DEKesmireInput* TransparencyInput() { return nullptr; }
  virtual DEKesmireInput* TransparencyEdgeInput() { return nullptr; }
  virtual DEKesmireInput* TransparencyFalloffInput() { return nullptr; }
  virtual DEKesmireInput* ReflectionColorInput() { return nullptr; }
  virtual DEKesmireInput* ReflectionValueInput() { return nullptr; }
  virtual DEKesmireInput* BumpInput() { return nullptr; }
  virtual DEKesmireInput* DisplacementInput() { return nullptr; }
  virtual void AddOutput(DEKesmireOutput* output);
  virtual const char* InternalName() const;
  virtual void SetInternalName(const char* name);
  virtual int ComponentFamily();
  virtual SMP_node* MakeSMP_nodes(SMP_node* record, float gammaExponent);
  virtual int NumContainedNodes() { return 1; }
  virtual void SetIndex(int index) { fIndex = index; }
  virtual void UpdateDravoMaterial() {}
  virtual bool HasAnimatedInput();
  virtual bool RemoveOutput(const int& index, bool deleteIt);
  virtual void DebugPrint();
  virtual bool IsRootTypeNode();
  virtual bool CanBePasted(DEActor3D* actor, DEKesmireShaderTree* target);
  virtual bool CanBeDeleted();

  void RewireNewNodeForClone(DEKesmireShaderNode* clone);
  // Evaluates the node for every pixel of the offscreen (8-bit, gamma
  // applied when the current scene's settings use it) and, when given, into
  // image as unclamped RGB floats row by row. 0; -1 without a tree; -6 when
  // the evaluation fails.
  // Evaluates this node over every pixel of the offscreen (32-bit pixels) on
  // a sphere (lighting kinds, unless flat), a plane or, for backgrounds, a
  // far plane; wrap folds the sphere's corners back onto it. floatsOut, when
  // given, takes three floats per pixel. 0 done; -1 the node is in no tree;
  // -2 no material layer or material; -3 the layer has no shader tree; -4
  // that tree has no render tree; -5 no render record of the node; -6 the
  // evaluation failed.
  int RenderPreviewOffscreen(class CPB_Offscreen* offscreen, long frame, bool wrap, bool flat, float* floatsOut);
  static void Destroy(DEKesmireShaderNode* node) { delete node; }

  // Inputs.
  void AddInput(DEKesmireInput* input);
  bool InsertInput(long index, DEKesmireInput* input);
  DEKesmireInput* CreateInput(const char* internalName, SMP_InputType_ type, float a, float b, float c,
                              const char* displayName);
  bool RemoveInput(const int& index, bool deleteIt);
  void DeleteInputs();
  void ClearInputsWithoutDeleting() { fInputs.Resize(0, false); }
  DEKesmireInput* Input(int index) const;
  static int InputIndex(DEKesmireInput* input);
  int InputType(int index) const;
  const char* InputInternalName(int index) const;
  const char* InputExternalName(int index) const;
  DEKesmireInput* InputByInternalName(const char* name) const;
  int NumUncollapsedInputs() const;
  int FindFirstAnimateableInput() const;

  // Outputs.
  long NumOutputs() const { return fOutputs.GetCount(); }
  DEKesmireOutput* Output(const long& index) const;
  long OutputIndex(DEKesmireOutput* output) const;
  DEKesmireOutput* OutputByInternalName(const char* name) const;
  long OutputIndexByInternalName(const char* name) const;
  bool MoveOutput(long to, long from);
  void DeleteOutputs();

  // Names, position and family.
  int LocX() const;
  int LocY() const;
  void SetLoc(int x, int y);
  bool IsCompoundNode() const;
  bool IsCompoundOutputNode() const;
  bool IsLightingNode() const;
  int CompoundDepth() const;
  static DEKesmireShaderNode* FindFirstNonCompoundAttachedNode(DEKesmireInput* input);
  MEMaterial* DravoMaterial() const;
  void SetModified(bool set, int bits, bool alsoTree);

  DEKesmireShaderTree* Tree() const { return fTree; }
  void SetTree(DEKesmireShaderTree* tree) { fTree = tree; }
  int Index() const { return fIndex; }
  XMLStringRes* StringTable() const { return fStringRes; }

  static bool CheckIsLightingBased(const char* kind);
  // Fills a render input from an input: name, type, link, the value (colours
  // raised to gammaExponent) and text.
  static void FillSMPInput(SMP_input& out, DEKesmireInput* in, int nodeIndex, float gammaExponent, const char* text);
  // Gives the record this node's custom data; false when out of memory.
  bool AttachSMPData(SMP_node* record);
  static bool IsRootKind(const char* kind);

  uint8_t fShowPreview;
  int32_t fModified;
  uint8_t fInputsCollapsed;
  BArray<DEKesmireOutput*> fOutputs;
  BArray<DEKesmireInput*> fInputs;
  DEKesmireShaderTree* fTree;
  DEKesmireData* fData;
  int64_t fSelectedOutput;
  TR_World* fWorld;
  SMP_evaluator fEvaluator;
  int32_t fIndex;
  XMLStringRes* fStringRes;
};

// One row of the node creation table.
class DEKesmireNodeCreationTableItem {
 public:
  DEKesmireNodeCreationTableItem(const char* name, DEKesmireCreateFunc create);
  explicit DEKesmireNodeCreationTableItem(DEPluginShaderNode* descriptor);
  virtual ~DEKesmireNodeCreationTableItem();

  char fName[256];
  DEKesmireCreateFunc fCreate;
  DEPluginShaderNode* fDescriptor;
};

// The kinds a node can be created by; the rows are not owned.
class DEKesmireNodeCreationTable {
 public:
  DEKesmireNodeCreationTable() : fItems(8, 4) {}
  void AddItem(DEKesmireNodeCreationTableItem* item) { fItems.Append(item); }
  bool RemoveItem(int index);
  DEKesmireNodeCreationTableItem* ItemByName(const char* name) const;
  long NumItems() const { return fItems.GetCount(); }
  DEKesmireNodeCreationTableItem* Item(long i) const { return i >= 0 && i < fItems.GetCount() ? fItems[i] : nullptr; }

  BArray<DEKesmireNodeCreationTableItem*> fItems;
};

// The geometric normal of the small triangle p, a, b, or fallback when the
// triangle is degenerate or its normal faces away from fallback.
struct TR_point3f CalcNewNormal(TR_point3* p, TR_point3* a, TR_point3* b, TR_point3 fallback);

