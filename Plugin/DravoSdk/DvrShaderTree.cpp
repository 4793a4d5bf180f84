/*
 * Lets SDK users read a material's shader tree step by step: a tree view comes from a material, a
 * node view from the tree and an attribute view from the node. Each constructor copies an engine
 * pointer or leaves null when its source or the lookup fails, so a broken chain shows up only as
 * -1, null or false from the getters. The views own nothing, and a node view does not need the
 * tree view it came from to stay alive.
 */
#include "DvrShaderTree.h"

#include <cstring>

#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DvrMaterial.h"
#include "MEMaterial.h"

DvrShaderTree::DvrShaderTree(const DvrMaterial* material)
    : mTree(material && material->Material()
                ? static_cast<DEKesmireShaderTree*>(material->Material()->KesmireShaderTree(0))
                : nullptr) {}

long DvrShaderTree::NumNodes() const { return mTree ? mTree->NumNodes() : -1; }

DvrShaderTreeNode::DvrShaderTreeNode(DvrShaderTree* tree, int index) : mNode(nullptr) {
  DEKesmireShaderTree* t = tree ? tree->Tree() : nullptr;
  // Valid indices run from 0 to NumNodes() - 1; with 5 nodes, 4 is accepted and 5 leaves the view
  // null.
  if (t && index >= 0 && index < t->NumNodes()) mNode = t->Node(index);
}

DvrShaderTreeNode::DvrShaderTreeNode(DvrShaderTree* tree, const char* name) : mNode(nullptr) {
  DEKesmireShaderTree* t = tree ? tree->Tree() : nullptr;
  if (t && name) mNode = t->Node(name, true);
}

long DvrShaderTreeNode::NumAttributes() const { return mNode ? mNode->NumInputs() : -1; }

const char* DvrShaderTreeNode::ComponentName() const { return mNode ? mNode->ComponentName() : nullptr; }

const char* DvrShaderTreeNode::InternalName() const { return mNode ? mNode->InternalName() : nullptr; }

// Points into the engine node's own string, so copy the text if the node may be renamed or
// removed.
const char* DvrShaderTreeNode::ExternalName() const { return mNode ? mNode->fDisplayName.c_str() : nullptr; }

int DvrShaderTreeNode::UiLocX() const { return mNode ? mNode->LocX() : -1; }

int DvrShaderTreeNode::UiLocY() const { return mNode ? mNode->LocY() : -1; }

DvrShaderTreeNodeAttribute::DvrShaderTreeNodeAttribute(DvrShaderTreeNode* node, int index) : mInput(nullptr) {
  DEKesmireShaderNode* n = node ? node->Node() : nullptr;
  if (n && index >= 0 && index < n->NumInputs()) mInput = n->Input(index);
}

DvrShaderTreeNodeAttribute::DvrShaderTreeNodeAttribute(DvrShaderTreeNode* node, const char* name) : mInput(nullptr) {
  DEKesmireShaderNode* n = node ? node->Node() : nullptr;
  if (n && name) mInput = n->InputByInternalName(name);
}

const char* DvrShaderTreeNodeAttribute::InternalName() const {
  return mInput ? mInput->GetInternalName() : nullptr;
}

const char* DvrShaderTreeNodeAttribute::ExternalName() const { return mInput ? mInput->GetName() : nullptr; }

int DvrShaderTreeNodeAttribute::Type() const { return mInput ? mInput->fType : -1; }

namespace {

// The caller must have checked that the channel exists, as it is used here without a test.
float ChannelValue(DEKesmireShaderNodeParm* parm) {
  float v = 0.0f;
  parm->GetValue(&v);
  return v;
}

// One number: the driving channel's value, else the stored one.
float Number(DEKesmireInput* input) {
  // Single numbers are driven through the first channel slot alone, whereas colours need all
  // three.
  return input->ParmR() ? ChannelValue(input->ParmR()) : input->fValues[0];
}

}  // namespace

// This and the other overloads check for an input first and its type second, and leave the
// caller's variable untouched on failure.
long DvrShaderTreeNodeAttribute::GetValue(float& value) const {
  if (!mInput) return -1;
  if (mInput->fType != kFloat) return -2;
  value = Number(mInput);
  return 0;
}

long DvrShaderTreeNodeAttribute::GetValue(DvrColor& color) const {
  if (!mInput) return -1;
  if (mInput->fType != kColor && mInput->fType != kUnscaledColor) return -2;
  float c[3] = {mInput->fValues[0], mInput->fValues[1], mInput->fValues[2]};
  // Driven only when all three channels exist.
  if (mInput->ParmR() && mInput->ParmG() && mInput->ParmB()) {
    c[0] = ChannelValue(mInput->ParmR());
    c[1] = ChannelValue(mInput->ParmG());
    c[2] = ChannelValue(mInput->ParmB());
  }
  color = DvrColor(c[0], c[1], c[2], 1.0f);
  return 0;
}

long DvrShaderTreeNodeAttribute::GetValue(char* text, int length) const {
  if (!mInput) return -1;
  if (mInput->fType != kText) return -2;
  const char* stored = mInput->GetTheString();
  // strncpy fills the rest of the buffer with zeros: "Hair" with length 8 gives four letters and
  // four zeros. A null buffer or a length below 1 copies nothing yet still returns 0, so such a
  // call just tests for a text input.
  if (text && length > 0) std::strncpy(text, stored ? stored : "", static_cast<size_t>(length));
  return 0;
}

// Switches, integers and menu choices share the float storage of plain numbers. The cast drops the
// fraction toward zero, so a channel at 2.9 gives 2 and one at -2.9 gives -2.
long DvrShaderTreeNodeAttribute::GetValue(long& value) const {
  if (!mInput) return -1;
  if (mInput->fType != kOnOff && mInput->fType != kInteger && mInput->fType != kMenu) return -2;
  value = static_cast<long>(Number(mInput));
  return 0;
}

bool DvrShaderTreeNodeAttribute::IsConnected() const { return mInput && mInput->IncomingNode(false) != nullptr; }

// Null means no input or no connection.
const char* DvrShaderTreeNodeAttribute::ConnectedNodeInternalName() const {
  DEKesmireShaderNode* from = mInput ? mInput->IncomingNode(false) : nullptr;
  return from ? from->InternalName() : nullptr;
}
