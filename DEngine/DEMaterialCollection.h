#pragma once

// Material collections: scene text holding the materials of one figure or
// prop, read into the scene for a chosen actor.

class BFile;
class DEActor3D;
class DEKesmireShaderNode;
class DEParser;

// The top-level "mtlCollection" block: read only while a collection is read
// for an actor (skipped anywhere else, and when the actor takes no
// materials), into the actor's figure for a body part without its own
// materials, else into the actor when it is a prop.
void* varnikDocCmd_mtlCollectionBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// Whether an input of the node has a channel linked to any component.
bool needShaderParmsForNode(DEKesmireShaderNode* node);
// Whether an input of any node of any layer of the actor's materials has a
// channel linked to any component.
bool needShaderParmsForActor(DEActor3D* actor);
