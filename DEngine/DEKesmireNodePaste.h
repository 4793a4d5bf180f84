#pragma once

// Shader trees kept in step outside a render: copied nodes pasted into other
// trees with their links among themselves, and the nodes driven by animated
// channels refreshed when the current frame changes.

class DEActor3D;
class DEKesmireShaderNode;
class DEKesmireShaderNodeList;
class DEKesmireShaderTree;

// Whether any listed node can be pasted into the tree or is a root-type node.
bool CopiedNodesArePastable(DEActor3D* actor, DEKesmireShaderTree* tree, DEKesmireShaderNodeList* list);
// Appends copies of the pastable listed nodes (10 units right and down,
// unique names), re-links the copies among themselves (a link to a node that
// was not copied is removed), and lets a root-type node of node 0's kind
// give node 0 its values and links instead of adding a second root. With
// setRoots the copies of the list's roots become the tree's roots.
void PasteCopiedNodesFunction(DEActor3D* actor, DEKesmireShaderTree* tree, DEKesmireShaderNodeList* list,
                              bool setRoots);
// Refreshes the node when it or a node upstream of it has an animated input;
// whether it was refreshed.
bool UpdateAnimatedInputs(DEKesmireShaderNode* node);
// Frame-change callbacks of the timeline: the animated nodes of an actor's
// own materials (props, lights and actors with their own materials), and of
// a figure's body parts and materials.
void updateAnimatedMtlsActor(void* actor, void* context);
void updateAnimatedMtlsFigure(void* figure, void* context);
