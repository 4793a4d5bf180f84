#pragma once

// Path-tracer nodes inside scene-engine materials. Every path-tracer node
// class a material may hold gets a scene-engine shader node kind whose inputs
// and outputs mirror the class's sockets, named "zav_" followed by the kind's
// visible name. At render time the front end asks such a node for a fresh
// path-tracer node (CreateDidoviNode) and copies the inputs' values into its
// sockets by name.

#include <map>
#include <string>
#include <vector>

#include "BString.h"
#include "DEKesmireShaderNode.h"
#include "DEPluginShaderNode.h"

class XMLStringRes;

namespace zav {
class ShaderNode;
class ShaderEnum;
}  // namespace zav

// The node editor's flags of an input, kept in the input's option bytes.
namespace DEDidoviInputFlags {
inline bool IsDidovi(const DEKesmireInput* in) { return in->fOption2 != 0; }
inline void SetDidovi(DEKesmireInput* in, bool on) { in->fOption2 = on ? 1 : 0; }
// Takes a shading-model (closure) link.
inline bool IsClosure(const DEKesmireInput* in) { return in->fOption4 != 0; }
inline void SetClosure(DEKesmireInput* in, bool on) { in->fOption4 = on ? 1 : 0; }
// Shown as a link-only slot (fresh inputs: off).
inline bool IsLinkInput(const DEKesmireInput* in) { return in->fOption5 != 0; }
inline void SetLinkInput(DEKesmireInput* in, bool on) { in->fOption5 = on ? 1 : 0; }
// Shows a value editor (fresh inputs: on).
inline bool IsValueInput(const DEKesmireInput* in) { return in->fOption6 != 0; }
inline void SetValueInput(DEKesmireInput* in, bool on) { in->fOption6 = on ? 1 : 0; }
// May receive a link (fresh inputs: on).
inline bool IsLinkable(const DEKesmireInput* in) { return in->fOption7 != 0; }
inline void SetLinkable(DEKesmireInput* in, bool on) { in->fOption7 = on ? 1 : 0; }
}  // namespace DEDidoviInputFlags

// A scene-engine shader node that stands for a path-tracer node.
class DEDidoviShaderNode : public DEKesmireShaderNode {
 public:
  DEDidoviShaderNode() : DEKesmireShaderNode(false) {}

  // The node's own internal-name text (not the data record's).
  const char* InternalName() const override { return fInternalName.c_str(); }
  void SetInternalName(const char* name) override { fInternalName = name ? name : ""; }

  // A new path-tracer node with this node's non-socket settings; the caller
  // owns it.
  virtual zav::ShaderNode* CreateDidoviNode() = 0;
  // Copies this node's state into a freshly constructed node of its kind.
  virtual void RewireNewNodeForClone(DEKesmireShaderNode* clone);
};

// One instance per path-tracer node class T.
template <class T>
class DEDidoviShaderNodeImpl : public DEDidoviShaderNode {
 public:
  explicit DEDidoviShaderNodeImpl(XMLStringRes* table);
  ~DEDidoviShaderNodeImpl() override;

  static DEKesmireShaderNode* Create(XMLStringRes* table);

  DEKesmireShaderNode* Clone() override;
  TR_rgbColor Evaluate() override { return TR_rgbColor{1.0f, 1.0f, 1.0f}; }
  zav::ShaderNode* CreateDidoviNode() override;
  void RewireNewNodeForClone(DEKesmireShaderNode* clone) override;

  // Inputs that are no sockets of T (menus, settings), by name.
  std::map<std::string, DEKesmireInput*> mInputsByName;

  static BString msVisbleName;
  static BString msComponentName;

 private:
  void AddInputsFromDidoviNode(T* source);
  void AddNonStandardInputs(T* source);
  // A menu whose items are the table's names in name order.
  DEKesmireInput* AddEnumInput(const zav::ShaderEnum& table, const char* name);
  // Appends an extra input and enters it in mInputsByName.
  DEKesmireInput* AddNamed(DEKesmireInput* input);
  DEKesmireInput* Named(const char* name) const;
  // A menu entered in mInputsByName, selecting item `item` (from 1).
  DEKesmireInput* AddMenu(const zav::ShaderEnum& table, const char* name, int item);
  // A setting of the given input type entered in mInputsByName.
  DEKesmireInput* AddExtra(const char* name, int type, float a, float b, float c, bool linkable);
};

// The node-kind descriptor of a path-tracer kind named N in group G.
class DEDidoviPluginShaderNode : public DEPluginShaderNode {
 public:
  DEDidoviPluginShaderNode(const char* name, const char* group, DEKesmireCreateFunc create);
  ~DEDidoviPluginShaderNode() override;
};

// Gives the kind its names and returns its descriptor.
template <class T>
DEPluginShaderNode* NewPluginShaderNode(const char* name, const char* group) {
  DEDidoviShaderNodeImpl<T>::msVisbleName = name;
  DEDidoviShaderNodeImpl<T>::msComponentName = (std::string("zav_") + name).c_str();
  return new DEDidoviPluginShaderNode(name, group, &DEDidoviShaderNodeImpl<T>::Create);
}

namespace DEDidoviNodes {
// One new descriptor per path-tracer kind, in registration order (63); the
// caller owns them.
std::vector<DEPluginShaderNode*> CreateKesmireNodes();
// Adds the kinds to the node creation table once; later calls do nothing.
void RegisterKesmireNodes();
}  // namespace DEDidoviNodes

// A path-tracer node seen by the scanline engine evaluates to black.
TR_rgbColor SMP_shadernode_dummy(TR_World*, SMP_node*, TR_Globals*, int);
