#pragma once

#include "BSimpleTreeNode.h"

class BFile;
class DEActor3D;
class DEParser;

// The record of a node of an actor's channel-group tree.
class DEParmHierNodeInfo : public BSimpleTreeNodeInfo {
 public:
  enum Kind { kGroup = 0, kParm = 1 };
  explicit DEParmHierNodeInfo(Kind k) : kind(k), collapsed(0), active(1) {}
  Kind kind;
  unsigned char collapsed;
  // Cleared for groups and targets the morph putty leaves out.
  unsigned char active;
};

// The first channel node of that name in the node's subtree (the node
// first, then its children depth first), or null.
BSimpleTreeNode* findParmNodeFromRoot(BSimpleTreeNode* node, const char* name);
// The tree an actor gets when its file names no groups: one channel node
// per channel, in channel order.
void DEBuildBasicParmHierarchy(DEActor3D* actor);
// The "groups" entry of the actor's channels section.
void DEWriteParmGroupsBlock(BFile* file, DEActor3D* actor);
void* channelsBlockCmd_parmGroupsBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing);
