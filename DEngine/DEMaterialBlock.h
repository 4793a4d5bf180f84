#pragma once

// Reading the material blocks of scene text: classic material values and the
// shader trees of a material's layers, node by node.

#include <cstdint>
#include <map>
#include "BArray.h"
#include <string>
#include <vector>

class BFile;
class BPath;
class DEParser;
class DEKesmireShaderNode_Compound;
class DESceneObject;
class MEMaterial;
class MEMaterialLayer;

// "material" of a figure or actor block; the item name names the material.
void* mtlBlockCmd_mtlBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* data);
// "presetMaterial": read past.
void* mtlBlockCmd_presetMtlBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* data);
// Reads one "shaderTree" block into the layer being read.
void* mtlBlockCmd_readShaderTreeBlock(MEMaterialLayer* layer, DEKesmireShaderNode_Compound* compound, BFile* file,
                                      DEParser* parent, char*, char*, void*);

// Maps between the names material text stores and the names shown, present
// only while names are shown in another language than the files'.
extern std::map<std::string, std::string>* gD5MaterialNativeToLocalNames;
extern std::map<std::string, std::string>* gD5MaterialLocalToNativeNames;
// The shown form of a node, output or input name read from a file: the whole
// name when the map has it (any case), else word by word between '_'.
std::string LocalizeShaderNodeName(const char* name);
// The stored form of a shown name, the same way with exact lookups.
std::string DeLocalizeShaderNodeName(const char* name);

// Looks for a relative map path in the content runtimes: below the content
// root, then below the runtime of each content folder. Paths that climb out
// with ".." or are absolute are never looked for.
bool FindPathInRuntimes(const char* relative, BPath& found);

// The channel name a node input gets while a material file is read: the
// actor's channel read under name (or the name it was renamed to) is renamed
// after the input and component it drives; empty when the actor has no such
// channel.
class DEKesmireInput;
std::string ShaderNodeInputRenameParm(DEKesmireInput* input, const char* name, int component);
// The texture index of the image map whose file a node input named last;
// the node's "gamma" line, read or written, uses and clears it.
extern int32_t sLastTexture;

// True when a map text stands for no map.
bool EmptyMapFilePath(const char* text);
// Deletes the shader trees of every layer of the material and forgets them.
void DEDeleteMaterialTrees(MEMaterial* material);
// Every material of the scene's figures and actors (lights aside) that has
// no tree gets one from its classic values when the scene has a scanline
// front end, as a material block without a tree does: so a scene written
// after a read carries a tree for each material and reads back as written.
class DEScene;
void DEBuildMissingMaterialTrees(DEScene* scene);
// Every material that the mesh of a prop or body part names and the scene
// does not give becomes the default material (its owner, the actor or the
// figure, gets one of that name with the material's default values), and
// the user is told once with the mesh's file and the material's name.
// Run before the figures take their body parts' materials and before the
// missing trees are built, so that both engines render it alike.
void DEGiveMissingMaterials(DEScene* scene);

// The object whose block holds the material block being read.
extern DESceneObject* gLastParsedSceneObject;

// Writers of the inside of a material block; 0, or -1 when a write fails or an
// argument is missing. With a selection only the listed nodes of the first
// listed node's tree are written, marked "$SELECTEDNODES", with links only
// between listed nodes and no root lines.
class DEKesmireInput;
class DEKesmireShaderNode;
class DEKesmireShaderTree;
typedef BArray<DEKesmireShaderNode*> DENodeSelection;
int writeMaterial(BFile* file, MEMaterial* material, DENodeSelection* selection = nullptr);
int writeMaterialLayer(BFile* file, MEMaterialLayer* layer, DENodeSelection* selection = nullptr);
int writeShaderTree(BFile* file, DEKesmireShaderTree* tree, int indent, DENodeSelection* selection = nullptr);
int writeShaderNode(BFile* file, DEKesmireShaderNode* node, int indent, DENodeSelection* selection = nullptr);
int writeShaderNodeInput(BFile* file, DEKesmireInput* input, int indent, DENodeSelection* selection = nullptr);
class DEKesmireOutput;
// The exposure line of an inner output shown on its compound; nothing for others.
int writeShaderNodeOutput(BFile* file, DEKesmireOutput* output, int indent);
// The name line of a compound node's output.
int writeShaderNodeCompoundOutput(BFile* file, DEKesmireOutput* output, int indent);

// The channels block of a material file: the node channels bound to the
// inputs of the materials' trees (or of the selected nodes) with the value
// and morph channels that drive them, grouped; nothing when no input is
// bound. Always 0.
class DEParm;
class DEKesmireShaderNodeParm;
int writeShaderParms(BFile* file, const BArray<MEMaterial*>& materials, DENodeSelection* selection);
// Gathering for the channels block: value (111) and morph (60) channels and,
// recursively, the sources of their value operations, each listed once.
void addMasterParms(BArray<DEParm*>& masters, DEParm* channel);
void addShaderNodeParmAndMasters(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters,
                                 DEKesmireShaderNodeParm* channel);
void addShaderNodeParms(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters,
                        DEKesmireShaderNode* node);
// The channel-group name holding a channel; empty without actor or group.
std::string groupNameForParm(DEParm* parm);
// Display names of the channels by group name, groups in byte order.
std::map<std::string, std::vector<std::string>> findGroupsFromParms(const BArray<DEParm*>& parms);
