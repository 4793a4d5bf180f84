#pragma once

// The morph putty settings an actor carries through a scene file: the
// vertices the putty tool keeps pinned, and the morph groups and targets it
// leaves out (the inactive nodes of the actor's morph-channel tree). This
// program does not run the tool; it keeps the settings so that a scene read
// and written again carries them unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "BArray.h"
#include "BDynamicProperty.h"
#include "BVertex.h"

class BFile;
class BSimpleTreeNode;
class DEActor3D;
class DEParser;

// One pinned vertex.
struct DEFacePuttyConstraint {
  bool enabled = true;
  int64_t vertex = -1;
  VERTEX position = {0.0f, 0.0f, 0.0f};
  int32_t extra = 0;
};

class DEMorphPuttyProperty : public BDynamicProperty {
 public:
  // "mpty" as a big-endian number.
  enum { kId = 0x6D707479 };
  DEMorphPuttyProperty();
  ~DEMorphPuttyProperty() override;
  // The "morphPutty" sub-block of the owner's actor block; nothing for a
  // null owner.
  void Write(BFile* file, void* owner) override;

  // Element 0 is a placeholder that is never written; pins proper follow.
  BArray<DEFacePuttyConstraint> fPins;
  // The names of the groups and targets read as inactive, in reading order:
  // marked again whenever the actor's morph-channel tree is built afresh.
  std::vector<std::string> fInactiveNames;
};

// The actor's putty property, or null.
DEMorphPuttyProperty* DEMorphPutty(DEActor3D* actor);
// Marks the kept inactive names in the actor's morph-channel tree again.
void DEMorphPuttyReapplyInactive(DEActor3D* actor);
// The first node named exactly name, a node before its children; null when
// none matches.
BSimpleTreeNode* ParmHierFindNodeByName(BSimpleTreeNode* root, const char* name);
void WriteInactiveGroups(BFile* file, BSimpleTreeNode* root);
void WriteInactiveTargets(BFile* file, BSimpleTreeNode* root);

// Handlers of the actor block's "morphPutty" sub-block and its keywords.
void* actorBlockCmd_morphPutty(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* morphPutty_pin(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* morphPutty_inactiveGroup(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
void* morphPutty_inactiveTarget(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
