#pragma once

// The render-state file: a world written as an XML document ("TindrelRender")
// with a binary objects file beside it, and loaded back into a fresh world.
// Descriptions may come from another machine: a load is given the folder a
// render may write in and the folders it may read, and refuses anything that
// does not fit its fields or its files.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CXML_Tree.h"  // TR_XmlFindNamedNode
#include "TR_Records.h"

class TR_World;
class CXML_Tree;
class IXML_TreeNode;

// Process-wide names of the render-state file and of its objects file:
// room for any path the system opens (4096 bytes) and an ending.
enum { kTRXmlFileNameSize = 4096 + 16 };
extern char sXmlFilename[kTRXmlFileNameSize];
extern char sObjFilename[kTRXmlFileNameSize];

// The error a write of the objects file raises (code 1).
struct TR_XmlWriteError {
  int code;
};

// Why a load failed; the message names the element or object.
struct TR_XmlLoadError : std::runtime_error {
  explicit TR_XmlLoadError(std::string const& message) : std::runtime_error(message) {}
};

// ---- Values ----
IXML_TreeNode* TR_XmlAddChildNode(IXML_TreeNode* parent, char const* name, bool textNode);
void TR_XmlAddInt(IXML_TreeNode* parent, char const* name, int value);
void TR_XmlAddFloat(IXML_TreeNode* parent, char const* name, float value);
void TR_XmlAddString(IXML_TreeNode* parent, char const* name, char const* value);
void TR_XmlAddPoint2(IXML_TreeNode* parent, char const* name, float const value[2]);
void TR_XmlAddPoint3(IXML_TreeNode* parent, char const* name, float const value[3]);
void TR_XmlAddPoint4(IXML_TreeNode* parent, char const* name, float const value[4]);
void TR_XmlAddParam2(IXML_TreeNode* parent, char const* name, float const value[2]);
void TR_XmlAddTexture2(IXML_TreeNode* parent, char const* name, float const value[2]);
void TR_XmlAddColor(IXML_TreeNode* parent, char const* name, uint8_t const value[3]);
void TR_XmlAddColor(IXML_TreeNode* parent, char const* name, TR_rgbColor const& value);
void TR_XmlAddRect(IXML_TreeNode* parent, char const* name, TR_Rect const& value);
void TR_XmlAddPlane(IXML_TreeNode* parent, char const* name, TR_Plane const& value);
void TR_XmlAddTransform(IXML_TreeNode* parent, char const* name, TR_Transform const& value);
void TR_XmlAddNodeInput(IXML_TreeNode* parent, SMP_input const& input);
void TR_XmlAddShaderNode(IXML_TreeNode* parent, SMP_node const& node);
void TR_XmlAddShaderTree(IXML_TreeNode* parent, char const* name, TR_shaderTree_ const& tree);
void TR_XmlAddCV(IXML_TreeNode* parent, TR_CV const& cv);
void TR_XmlAddPolyCV(IXML_TreeNode* parent, TR_polyCV const& cv);

IXML_TreeNode* TR_XmlFindChildNode(IXML_TreeNode* node, char const* name);

// Readers: 1 when the value was found (out changed), else 0. Scalars are
// read from an attribute of the parent or from "val" of a child element.
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, int& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, unsigned& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, uint8_t& out);  // a flag
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, float& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, SMP_InputType_& out);
// Text of child name's "val" into a buffer of size bytes; a longer text
// refuses the document (TR_XmlLoadError naming the element).
int TR_XmlGetText(IXML_TreeNode* parent, char const* name, char* out, size_t size);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_rgbColor& out);
int TR_XmlGetColorBytes(IXML_TreeNode* parent, char const* name, uint8_t out[3]);
int TR_XmlGetPoint(IXML_TreeNode* parent, char const* name, float* out, int components);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_Rect& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_Plane& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_Transform& out);
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_shaderTree_& out);

// A movie node of a loaded tree makes its movie current through the host's
// procedure (the scene engine installs it); nothing happens without one.
void TouchDEVideoShaderNode(SMP_node* node);
extern void (*gTR_TouchMovieNodeProc)(SMP_node* node);

// ---- Sections ----
void TR_XmlFillOptions(TR_World* world, IXML_TreeNode* root);
void TR_XmlFillLights(TR_World* world, IXML_TreeNode* root);
void TR_XmlAddLights(IXML_TreeNode* root, char const* name, TR_Lights const* lights);
void TR_XmlFillAttributes(TR_World* world, IXML_TreeNode* root);
void TR_XmlFillTextures(TR_World* world, IXML_TreeNode* root);
void TR_XmlFillExtraOutputs(TR_World* world, IXML_TreeNode* root);
void TR_XmlParseOptions(TR_World* world, IXML_TreeNode* root);
void TR_XmlParseLights(TR_Lights* lights, TR_World* world, IXML_TreeNode* root);
void TR_XmlParseAttributes(TR_World* world, IXML_TreeNode* root);
void TR_XmlParseTextures(TR_World* world, IXML_TreeNode* root);
void TR_XmlParseExtraOutputs(TR_World* world, IXML_TreeNode* root);

// ---- Objects and the objects file ----
void TR_XmlFillObjects(TR_World* world, IXML_TreeNode* root);
bool TR_XmlOpenObjectsFileForWrite(TR_World* world, IXML_TreeNode* objects);
bool TR_XmlOpenObjectsFileForRead(TR_World* world, IXML_TreeNode* objects, int* first, int* second);
void TR_XmlCloseObjectsFile();
void TR_XmlAddObject(IXML_TreeNode* objects, TR_Object* object, int* sizeCounter);
void TR_XmlWriteBinaryCV(TR_CV const& cv);
void TR_XmlWriteBinaryPolyCV(TR_polyCV const& cv);
void TR_XmlReadObject(TR_World* world, IXML_TreeNode* objects, TR_Object* object);
void TR_XmlParseObjects(TR_World* world, IXML_TreeNode* root);

// Writing a world's objects as they are made, so that an exported world
// never holds them all: the objects file named after descriptionPath is
// opened (the render-state file takes the same name when the frame ends),
// TR_XmlStreamObjects writes the world's finished objects to it and frees
// them, and the frame end writes the rest and the document. Objects keep
// their order, so the file is the one a frame end alone would write.
// Abandoning closes and removes the part written (a world that ends
// without its frame end). keepCalls: the world's polygon calls are
// remembered with its file, for a world that follows in its state (a
// pre-pass and its frame) to take their objects (see TR_XmlStreamPolygon);
// it costs a key a call.
bool TR_XmlBeginObjectsStream(TR_World* world, char const* descriptionPath, bool keepCalls = true);
void TR_XmlStreamObjects(TR_World* world);
void TR_XmlAbandonObjectsStream(TR_World* world);

// A polygon call of a streamed world, which makes one whole object. The
// last streamed world's file is remembered with the key of each of its
// polygon calls (key: everything of the call and of its attribute that
// decides its object) and where that call's object ends in the file, as
// long as each call's object followed it alone. A world whose state
// (camera, culling, filter, motion) is that world's and whose calls have
// the same keys in the same order makes none of those objects: their bytes
// are that file's. True when the call's object is that file's and the
// call makes nothing; false when the call makes its object (the first that
// differs ends the reuse, and the world goes on as usual from there).
// single: the call is outside a motion block.
bool TR_XmlStreamPolygon(TR_World* world, uint64_t key, bool single);
// Whether the world's polygon calls go through TR_XmlStreamPolygon with
// their keys (a world that keeps its calls or may take the remembered
// file's), else through TR_XmlStreamObjects.
bool TR_XmlWantsPolygonKeys(TR_World* world);
// The polygon call's object was made (its number): the next call's tells
// whether it was the only one.
void TR_XmlNotePolygonObject(TR_World* world, TR_Object const* object);
// The polygon calls of the last streamed world whose objects were taken
// from the remembered file.
int TR_XmlReusedPolygonCalls();

// ---- Writing and loading ----
void TR_XmlInitTree(TR_World* world, char const* name);
// Writes the world into its tree and saves it; raises TR_XmlWriteError when
// the objects file or the render-state file cannot be written.
void TR_XmlFillTree(TR_World* world);
bool TR_XmlSaveToFile(CXML_Tree* tree);
void TR_XmlFreeTree(TR_World* world);
// Loads the render-state file named by sXmlFilename into the world: 0 when
// loaded, -1 when it is missing, unreadable, empty, malformed or refused
// (the world is then marked so that nothing renders).
int TR_XmlLoadFromFile(TR_World* world, CXML_Tree* tree);

// The folders a load may write in and read from. Without limits set, a
// load may write and read only in the description's own folder.
void TR_XmlSetLoadFolders(char const* writeFolder, std::vector<std::string> const& readFolders);
void TR_XmlClearLoadFolders();
// The reason of the last failed load ("" after a good one).
std::string const& TR_XmlLastLoadError();
// The first failure of writing a description since the last clear: what
// was being done, the file and the system's reason (for example "writing
// /out/Cam.objs: No space left on device"); "" when nothing failed.
std::string const& TR_XmlWriteFailure();
void TR_XmlClearWriteFailure();
// The description just written is of a world that failed (reason: its
// severe report): its files are removed and the failure is noted as the
// description's ("describing /out/Cam.xml: Parameter missing").
void TR_XmlRefuseDescription(char const* reason);

// The render node's entry: names the files after descriptionPath, loads the
// description into world with the given write folder and read folders and
// leaves the world without a tree, ready to render. 0 when loaded; -1 with
// *error set otherwise.
int TR_XmlLoadRenderState(TR_World* world, char const* descriptionPath, char const* writeFolder,
                          std::vector<std::string> const& readFolders, std::string* error);

// ---- Shared by the render-state sources ----
// True when a load is running and path may be opened for reading (it
// resolves, links and ".." followed, inside a read folder).
bool TR_XmlReadAllowed(char const* path);
// The warning for a path of element that may not be read: a file that is
// not there is told as missing, not as one outside the read folders.
std::string TR_XmlUnreadableText(char const* element, char const* path);
// Refuses (TR_XmlLoadError naming element) a non-empty path that does not
// resolve inside the write folder of the running load.
void TR_XmlCheckWritePath(char const* path, char const* element);
// Prints a warning through the world's error report.
void TR_XmlWarn(TR_World* world, std::string const& text);
