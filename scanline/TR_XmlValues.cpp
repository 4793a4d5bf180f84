// Values of the render-state document: each value in an element of its own,
// numbers and texts in "val", composites in attributes named after their
// components; readers also take a scalar as an attribute of the parent.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CXML_Tree.h"
#include "CXPString.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "TR_World.h"
#include "TR_Xml.h"

namespace {

// Counts past these are damaged documents, not scenes.
enum { kMaxNodes = 65536, kMaxInputs = 4096 };

// The value as the document gives it: the tree's stored form spells an "&"
// of the text (a file name, say) as a reference.
char const* attText(IXML_TreeNode* node, char const* name) {
  // Callers pass the result of TR_XmlFindChildNode straight in, so a child that does not exist
  // arrives here as null and reads as a missing value.
  if (!node) return nullptr;
  char* text = nullptr;
  return node->GetAttValue(name, &text) ? text : nullptr;
}

char const* scalarText(IXML_TreeNode* parent, char const* name) {
  if (!parent || !name) return nullptr;
  // The parent's own attribute wins over a child element: with samples="2" on the parent and a
  // child "samples" whose "val" is 1, the result is "2".
  if (char const* text = attText(parent, name)) return text;
  return attText(TR_XmlFindChildNode(parent, name), "val");
}

// A component of a composite: its attribute, else "val" of its child.
char const* componentText(IXML_TreeNode* element, char const* name) {
  if (char const* text = attText(element, name)) return text;
  return attText(TR_XmlFindChildNode(element, name), "val");
}

// The document's numbers are written with a point whatever the locale, so
// they are read in the C locale: a host program running where the decimal
// separator is a comma must read 0.25 as 0.25, not 0.
float decimalOf(char const* text) {
  // A named local lives until the function returns, so the scope still holds while atof runs. Text
  // that does not start with a number gives 0, which counts as a value and not as a missing one.
  CXPCLocaleScope cLocale;
  return float(atof(text));
}

void readFloatComponent(IXML_TreeNode* element, char const* name, float& out) {
  // A missing component leaves out as it was, so the caller's earlier value serves as the default.
  if (char const* text = componentText(element, name)) out = decimalOf(text);
}

IXML_TreeNode* addValueNode(IXML_TreeNode* parent, char const* name) {
  if (!parent || !name || !name[0]) return nullptr;
  return CXML_Tree::AddXMLChildNode(parent, name, kXMLElementNode);
}

void addFloats(IXML_TreeNode* parent, char const* name, float const* values, char const* const* names, int count) {
  IXML_TreeNode* node = addValueNode(parent, name);
  if (!node) return;
  // Stops at the first attribute the tree refuses; the node stays in the tree with the attributes
  // set so far. The names array must hold at least count entries.
  for (int i = 0; i < count; ++i)
    if (!node->SetAtt(names[i], values[i])) return;
}

char* copyText(TR_World* world, char const* text) {
  const size_t length = strlen(text);
  // One byte more than strlen for the terminator, which the memcpy takes along. A failed
  // allocation gives null, and the callers store that as "no text".
  char* copy = static_cast<char*>(TR_platform_malloc(world, length + 1));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

void checkLength(char const* text, size_t size, char const* element) {
  // The terminator needs a place too, hence ">=": a field of 16 bytes takes 15 characters at most.
  // Callers check before they copy, so a text that is too long throws with the field still
  // untouched.
  if (strlen(text) >= size)
    throw TR_XmlLoadError(std::string("the text of \"") + element + "\" is longer than its field");
}

// TR_XmlGetPoint reads by this same table, and its limit of four components is the table's length.
char const* const kXY[] = {"x", "y", "z", "w"};

}  // namespace

// ---- Writers ----

IXML_TreeNode* TR_XmlAddChildNode(IXML_TreeNode* parent, char const* name, bool textNode) {
  if (!parent || !name || !name[0]) return nullptr;
  // TR_XmlFindChildNode skips everything but element nodes, so a child added with textNode set is
  // not found by name later.
  return CXML_Tree::AddXMLChildNode(parent, name, textNode ? kXMLTextNode : kXMLElementNode);
}

void TR_XmlAddInt(IXML_TreeNode* parent, char const* name, int value) {
  if (IXML_TreeNode* node = addValueNode(parent, name)) node->SetAtt("val", value);
}

void TR_XmlAddFloat(IXML_TreeNode* parent, char const* name, float value) {
  if (IXML_TreeNode* node = addValueNode(parent, name)) node->SetAtt("val", value);
}

void TR_XmlAddString(IXML_TreeNode* parent, char const* name, char const* value) {
  // A null text is written as an empty one, so the element exists either way.
  if (IXML_TreeNode* node = addValueNode(parent, name)) node->SetAtt("val", value ? value : "");
}

void TR_XmlAddPoint2(IXML_TreeNode* parent, char const* name, float const value[2]) { addFloats(parent, name, value, kXY, 2); }
void TR_XmlAddPoint3(IXML_TreeNode* parent, char const* name, float const value[3]) { addFloats(parent, name, value, kXY, 3); }
void TR_XmlAddPoint4(IXML_TreeNode* parent, char const* name, float const value[4]) { addFloats(parent, name, value, kXY, 4); }

void TR_XmlAddParam2(IXML_TreeNode* parent, char const* name, float const value[2]) {
  // These names differ from the x and y that TR_XmlGetPoint looks for, so a reader has to ask for
  // "u" and "v" itself.
  static char const* const kUV[] = {"u", "v"};
  addFloats(parent, name, value, kUV, 2);
}

void TR_XmlAddTexture2(IXML_TreeNode* parent, char const* name, float const value[2]) {
  static char const* const kST[] = {"s", "t"};
  addFloats(parent, name, value, kST, 2);
}

void TR_XmlAddColor(IXML_TreeNode* parent, char const* name, uint8_t const value[3]) {
  IXML_TreeNode* node = addValueNode(parent, name);
  if (!node) return;
  // Bytes go out as whole numbers from 0 to 255, the form TR_XmlGetColorBytes reads. The float
  // overload below uses the same three names, so the reader must know which of the two forms an
  // element holds.
  if (node->SetAtt("r", int(value[0])) && node->SetAtt("g", int(value[1]))) node->SetAtt("b", int(value[2]));
}

void TR_XmlAddColor(IXML_TreeNode* parent, char const* name, TR_rgbColor const& value) {
  static char const* const kRGB[] = {"r", "g", "b"};
  const float values[3] = {value.r, value.g, value.b};
  addFloats(parent, name, values, kRGB, 3);
}

void TR_XmlAddRect(IXML_TreeNode* parent, char const* name, TR_Rect const& value) {
  static char const* const kNames[] = {"left", "right", "top", "bottom"};
  const float values[4] = {value.left, value.right, value.top, value.bottom};
  addFloats(parent, name, values, kNames, 4);
}

void TR_XmlAddPlane(IXML_TreeNode* parent, char const* name, TR_Plane const& value) {
  IXML_TreeNode* node = addValueNode(parent, name);
  if (!node) return;
  // The two vectors become child elements, each with x, y and z attributes; the TR_Plane reader
  // looks for them under the same names.
  TR_XmlAddPoint3(node, "P", value.P);
  TR_XmlAddPoint3(node, "N", value.N);
}

void TR_XmlAddTransform(IXML_TreeNode* parent, char const* name, TR_Transform const& value) {
  IXML_TreeNode* node = addValueNode(parent, name);
  // The count does not limit what follows: both matrices are written whatever it is, and the
  // reader looks for both as well.
  if (!node || !node->SetAtt("samples", int(value.samples))) return;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 16; ++i) {
      char attribute[16];
      // The index runs through the matrix with the second subscript fastest: k = 0 and i = 6 give
      // "mat0_06" for mat[0][1][2]. The reader builds the same names, so the two formats must
      // change together.
      snprintf(attribute, sizeof(attribute), "mat%d_%02d", k, i);
      if (!node->SetAtt(attribute, value.mat[k][i / 4][i % 4])) return;
    }
}

void TR_XmlAddNodeInput(IXML_TreeNode* parent, SMP_input const& input) {
  IXML_TreeNode* node = addValueNode(parent, "input");
  if (!node) return;
  TR_XmlAddString(node, "inputName", input.inputName ? input.inputName : "");
  TR_XmlAddInt(node, "inputType", int(input.inputType));
  // -1 means no link and is left out. The tree reader presets all three indices to -1, so leaving
  // them out loses nothing.
  if (input.nodeIndex != -1) TR_XmlAddInt(node, "nodeIndex", input.nodeIndex);
  if (input.nodeOutputIndex != -1) TR_XmlAddInt(node, "nodeOutputIndex", input.nodeOutputIndex);
  if (input.nodeOutputComponentIndex != -1) TR_XmlAddInt(node, "nodeOutputComponentIndex", input.nodeOutputComponentIndex);
  // NaN compares unequal to zero, so it is written too.
  if (input.theColor[0] != 0.0f || input.theColor[1] != 0.0f || input.theColor[2] != 0.0f)
    TR_XmlAddColor(node, "theColor", TR_rgbColor{input.theColor[0], input.theColor[1], input.theColor[2]});
  // The type decides, not the pointer: a string held by an input of another type is not written.
  if (input.inputType == SMP_InputString && input.theString && input.theString[0])
    TR_XmlAddString(node, "theString", input.theString);
}

void TR_XmlAddShaderNode(IXML_TreeNode* parent, SMP_node const& node) {
  IXML_TreeNode* element = addValueNode(parent, "shaderNode");
  if (!element) return;
  char name[sizeof(node.componentName)];
  // The name is copied and its last byte forced to zero, so a field filled to the end without a
  // terminator cannot make the writer read past it.
  memcpy(name, node.componentName, sizeof(name));
  name[sizeof(name) - 1] = 0;
  TR_XmlAddString(element, "componentName", name);
  TR_XmlAddInt(element, "inputSize", node.inputSize);
  for (int i = 0; node.inputs && i < node.inputSize; ++i) TR_XmlAddNodeInput(element, node.inputs[i]);
}

void TR_XmlAddShaderTree(IXML_TreeNode* parent, char const* name, TR_shaderTree_ const& tree) {
  // An empty tree writes no element at all. The reader then returns 0 and leaves its target tree
  // as it was, which differs from a "numNodes" of 0, where the target is emptied.
  if (tree.numNodes <= 0 || !tree.nodes) return;
  IXML_TreeNode* element = addValueNode(parent, name);
  if (!element) return;
  TR_XmlAddInt(element, "numNodes", tree.numNodes);
  for (int i = 0; i < tree.numNodes; ++i) TR_XmlAddShaderNode(element, tree.nodes[i]);
}

namespace {
void addVertex(IXML_TreeNode* parent, char const* name, float const* P, float const* N, float s, float t,
               float const* PRef) {
  IXML_TreeNode* node = addValueNode(parent, name);
  if (!node) return;
  TR_XmlAddPoint3(node, "p", P);
  TR_XmlAddPoint3(node, "n", N);
  const float st[2] = {s, t};
  TR_XmlAddTexture2(node, "st", st);
  // PRef is written only where it differs from P; one differing coordinate is enough to write all
  // three.
  if (PRef[0] != P[0] || PRef[1] != P[1] || PRef[2] != P[2]) TR_XmlAddPoint3(node, "pr", PRef);
}
}  // namespace

void TR_XmlAddCV(IXML_TreeNode* parent, TR_CV const& cv) { addVertex(parent, "cv", cv.P, cv.N, cv.s, cv.t, cv.PRef); }
void TR_XmlAddPolyCV(IXML_TreeNode* parent, TR_polyCV const& cv) { addVertex(parent, "v", cv.P, cv.N, cv.s, cv.t, cv.PRef); }

// ---- Finding ----

IXML_TreeNode* TR_XmlFindChildNode(IXML_TreeNode* node, char const* name) {
  if (!node || !name) return nullptr;
  for (IXML_TreeNode* child = node->GetFirstChildNode(); child; child = child->GetNextSiblingNode()) {
    // Only direct children are searched, and the first match wins when a name occurs twice. A text
    // node is passed over even if its text equals the name.
    if (child->GetHandlerType() != kXMLElementNode) continue;
    char const* text = child->GetText().GetText();
    if (text && strcmp(text, name) == 0) return child;
  }
  return nullptr;
}

// ---- Readers ----

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, int& out) {
  char const* text = scalarText(parent, name);
  if (!text) return 0;
  // atol stops at the first character that is no digit, so "2.7" reads as 2 and text without a
  // number as 0. Where long is wider than int, 3000000000 is clamped to 2147483647 and not cut to
  // its low bits.
  const long value = atol(text);
  out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
  return 1;
}

int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, unsigned& out) {
  int value = 0;
  if (!TR_XmlGetAttValue(world, parent, name, value)) return 0;
  // A negative value wraps: -1 becomes the largest unsigned.
  out = unsigned(value);
  return 1;
}

int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, uint8_t& out) {
  int value = 0;
  if (!TR_XmlGetAttValue(world, parent, name, value)) return 0;
  // This overload reads a flag, not a number: 7 gives 1. Byte values such as colour components go
  // through TR_XmlGetColorBytes.
  out = value != 0 ? 1 : 0;
  return 1;
}

int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, SMP_InputType_& out) {
  int value = 0;
  if (!TR_XmlGetAttValue(world, parent, name, value)) return 0;
  out = SMP_InputType_(value);
  return 1;
}

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, float& out) {
  char const* text = scalarText(parent, name);
  if (!text) return 0;
  out = decimalOf(text);
  return 1;
}

int TR_XmlGetText(IXML_TreeNode* parent, char const* name, char* out, size_t size) {
  // Unlike the scalar readers, this looks only at the child element and ignores an attribute of
  // the parent.
  char const* text = attText(TR_XmlFindChildNode(parent, name), "val");
  if (!text || !out || size == 0) return 0;
  checkLength(text, size, name);
  memcpy(out, text, strlen(text) + 1);
  return 1;
}

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, TR_rgbColor& out) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  // Cleared first, so components the element leaves out read as 0. The point, rectangle and
  // transform readers keep the caller's values instead.
  out = TR_rgbColor{0.0f, 0.0f, 0.0f};
  readFloatComponent(element, "r", out.r);
  readFloatComponent(element, "g", out.g);
  readFloatComponent(element, "b", out.b);
  return 1;
}

int TR_XmlGetColorBytes(IXML_TreeNode* parent, char const* name, uint8_t out[3]) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  static char const* const kRGB[] = {"r", "g", "b"};
  for (int i = 0; i < 3; ++i) {
    out[i] = 0;
    if (char const* text = componentText(element, kRGB[i])) out[i] = uint8_t(atol(text));
  }
  return 1;
}

int TR_XmlGetPoint(IXML_TreeNode* parent, char const* name, float* out, int components) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  for (int i = 0; i < components && i < 4; ++i) readFloatComponent(element, kXY[i], out[i]);
  return 1;
}

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, TR_Rect& out) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  readFloatComponent(element, "left", out.left);
  readFloatComponent(element, "right", out.right);
  readFloatComponent(element, "top", out.top);
  readFloatComponent(element, "bottom", out.bottom);
  return 1;
}

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, TR_Plane& out) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  // The result is 1 as soon as the plane's element exists; a missing "P" or "N" leaves that vector
  // unchanged.
  TR_XmlGetPoint(element, "P", out.P, 3);
  TR_XmlGetPoint(element, "N", out.N, 3);
  return 1;
}

int TR_XmlGetAttValue(TR_World*, IXML_TreeNode* parent, char const* name, TR_Transform& out) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  if (char const* text = componentText(element, "samples")) {
    // Checked as a long, before the narrowing to 32 bits could turn a large number into one that
    // passes.
    const long samples = atol(text);
    // An unused transform has no samples; more than two never exist.
    if (samples < 0 || samples > 2)
      throw TR_XmlLoadError(std::string("\"") + name + "\" has a sample count other than 0 to 2");
    out.samples = int32_t(samples);
  }
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 16; ++i) {
      char attribute[16];
      snprintf(attribute, sizeof(attribute), "mat%d_%02d", k, i);
      // Entries the document omits keep what out held, so the caller should pass in a transform
      // that is already initialised.
      readFloatComponent(element, attribute, out.mat[k][i / 4][i % 4]);
    }
  return 1;
}

void (*gTR_TouchMovieNodeProc)(SMP_node*) = nullptr;

void TouchDEVideoShaderNode(SMP_node* node) {
  // Does nothing until a procedure has been installed in the pointer above.
  if (gTR_TouchMovieNodeProc) gTR_TouchMovieNodeProc(node);
}

// Counts are checked against the elements present before memory is asked for, then the nodes are
// filled in document order and the links checked last. A throw midway frees nothing here: the
// nodes built so far stay in tree, with numNodes and ownsNodes set.
int TR_XmlGetAttValue(TR_World* world, IXML_TreeNode* parent, char const* name, TR_shaderTree_& tree) {
  IXML_TreeNode* element = TR_XmlFindChildNode(parent, name);
  if (!element) return 0;
  if (tree.nodes) SMP_disposeShader2(&tree);
  // Reset before the first check that can throw, so a failed load leaves an empty tree and not a
  // pointer to disposed nodes.
  tree.nodes = nullptr;
  tree.numNodes = 0;
  tree.ownsNodes = 1;
  int count = 0;
  TR_XmlGetAttValue(world, element, "numNodes", count);
  if (count < 0 || count > kMaxNodes)
    throw TR_XmlLoadError(std::string("\"") + name + "\" has a node count out of range");
  if (count == 0) return 1;
  int present = 0;
  for (IXML_TreeNode* child = element->GetFirstChildNode(); child; child = child->GetNextSiblingNode())
    if (child->GetHandlerType() == kXMLElementNode && child->GetText().GetText() &&
        strcmp(child->GetText().GetText(), "shaderNode") == 0)
      ++present;
  // A "numNodes" of 5 with three elements throws here, before any allocation. Elements beyond the
  // count are no error; the filling loop stops before them.
  if (present < count)
    throw TR_XmlLoadError(std::string("\"") + name + "\" holds fewer \"shaderNode\" elements than \"numNodes\"");
  // The loop below sets names and inputs only where the document gives them, so it relies on
  // records that start out zeroed.
  tree.nodes = static_cast<SMP_node*>(TR_platform_calloc(world, static_cast<unsigned long>(count), sizeof(SMP_node)));
  if (!tree.nodes) throw TR_XmlLoadError(std::string("no memory for \"") + name + "\"");
  tree.numNodes = count;

  int k = 0;
  for (IXML_TreeNode* child = element->GetFirstChildNode(); child && k < count; child = child->GetNextSiblingNode()) {
    if (child->GetHandlerType() != kXMLElementNode || !child->GetText().GetText() ||
        strcmp(child->GetText().GetText(), "shaderNode") != 0)
      continue;
    SMP_node& node = tree.nodes[k];
    if (char const* text = attText(TR_XmlFindChildNode(child, "componentName"), "val")) {
      checkLength(text, sizeof(node.componentName), "componentName");
      memset(node.componentName, 0, sizeof(node.componentName));
      // Copied without its terminator; the memset above has already put zeros behind it, and
      // checkLength left room for at least one.
      memcpy(node.componentName, text, strlen(text));
    }
    int inputs = 0;
    TR_XmlGetAttValue(world, child, "inputSize", inputs);
    if (inputs < 0 || inputs > kMaxInputs) throw TR_XmlLoadError("\"inputSize\" is out of range");
    // Every input counted is a record made for it: the count is held to the
    // inputs the node holds, or a few bytes of document would ask for
    // gigabytes.
    int held = 0;
    // Stops as soon as enough inputs are held, so surplus ones are neither counted nor read.
    for (IXML_TreeNode* in = child->GetFirstChildNode(); in && held < inputs; in = in->GetNextSiblingNode())
      if (in->GetHandlerType() == kXMLElementNode && in->GetText().GetText() &&
          strcmp(in->GetText().GetText(), "input") == 0)
        ++held;
    if (held < inputs)
      throw TR_XmlLoadError(std::string("a \"shaderNode\" of \"") + name + "\" holds fewer \"input\" elements than \"inputSize\"");
    // Every node carries the array and its length, so both must be renewed in all nodes if the
    // array is ever moved or resized.
    node.nodes = tree.nodes;
    node.numNodes = count;
    if (inputs > 0) {
      node.inputs = static_cast<SMP_input*>(TR_platform_calloc(world, static_cast<unsigned long>(inputs), sizeof(SMP_input)));
      if (!node.inputs) throw TR_XmlLoadError("no memory for the inputs of a \"shaderNode\"");
      node.inputSize = inputs;
      // Inputs the document leaves out link to nothing.
      for (int j = 0; j < inputs; ++j)
        node.inputs[j].nodeIndex = node.inputs[j].nodeOutputIndex = node.inputs[j].nodeOutputComponentIndex = -1;
    }
    // Must follow the copying of componentName, which is the search key. An unknown component, or
    // one without an evaluator, gets SMP_shadernode_null, so the node still has a function to
    // call.
    SMP_component* component = SMP_findComponent(world, node.componentName);
    node.evaluator = component && component->evaluator ? component->evaluator : SMP_shadernode_null;

    int j = 0;
    for (IXML_TreeNode* in = child->GetFirstChildNode(); in && j < inputs; in = in->GetNextSiblingNode()) {
      if (in->GetHandlerType() != kXMLElementNode || !in->GetText().GetText() ||
          strcmp(in->GetText().GetText(), "input") != 0)
        continue;
      SMP_input& input = node.inputs[j++];
      if (char const* text = attText(TR_XmlFindChildNode(in, "inputName"), "val")) {
        checkLength(text, 512, "inputName");
        input.inputName = copyText(world, text);
      }
      TR_XmlGetAttValue(world, in, "inputType", input.inputType);
      TR_XmlGetAttValue(world, in, "nodeIndex", input.nodeIndex);
      TR_XmlGetAttValue(world, in, "nodeOutputIndex", input.nodeOutputIndex);
      TR_XmlGetAttValue(world, in, "nodeOutputComponentIndex", input.nodeOutputComponentIndex);
      // The limit is the tree's count and not k, so an input may link to a node further on: with
      // three nodes, -1 to 2 are accepted.
      if (input.nodeIndex < -1 || input.nodeIndex >= count)
        throw TR_XmlLoadError(std::string("\"nodeIndex\" of an input of \"") + name + "\" names no node of the tree");
      TR_rgbColor colour{0.0f, 0.0f, 0.0f};
      TR_XmlGetAttValue(world, in, "theColor", colour);
      input.theColor[0] = colour.r;
      input.theColor[1] = colour.g;
      input.theColor[2] = colour.b;
      if (char const* text = attText(TR_XmlFindChildNode(in, "theString"), "val")) {
        checkLength(text, 1024, "theString");
        // A text with a "/" is taken for a path and must pass TR_XmlReadAllowed. A refusal only
        // warns and leaves theString unset; unlike the length checks, it does not stop the load.
        if (strchr(text, '/') && !TR_XmlReadAllowed(text))
          TR_XmlWarn(world, TR_XmlUnreadableText("theString", text));
        else
          input.theString = copyText(world, text);
      }
    }
    // Called once the node's own inputs are read; nodes after it in the array are still unfilled
    // at this point.
    if (strcmp(node.componentName, "movie") == 0) TouchDEVideoShaderNode(&node);
    ++k;
  }
  // A description is outside input: a link back to a node it starts from
  // would make evaluating the tree recurse without end.
  SMP_cutBadLinks(tree);
  return 1;
}
