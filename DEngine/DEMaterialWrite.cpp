// Writing the inside of material blocks: the text the material block reader
// reads back.
#include <cstring>
#include <string>
#include <utility>

#include "BFile.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialBlock.h"
#include "DEMapInfo.h"
#include "DETextureHandler.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEMaterialWrite.cpp";

bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

std::string Tabs(int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), '\t'); }

bool Line(BFile* file, int tabs, const std::string& text) {
  return file->printf("%s%s\n", Tabs(tabs).c_str(), text.c_str());
}

std::string Number(double v) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

std::string ColorLine(const char* keyword, const MEMaterialColor4& c) {
  return std::string(keyword) + " " + Number(c.r) + " " + Number(c.g) + " " + Number(c.b) + " " + Number(c.a) + " ";
}

std::string ValueLine(const char* keyword, double v) { return std::string(keyword) + " " + Number(v) + " "; }

bool Lists(DENodeSelection* selection, DEKesmireShaderNode* node) {
  for (long i = 0; selection && i < selection->GetCount(); ++i)
    if ((*selection)[i] == node) return true;
  return false;
}

DEKesmireShaderNode* FirstSelected(DENodeSelection* selection) {
  return selection && selection->GetCount() > 0 ? (*selection)[0] : nullptr;
}

DEKesmireShaderNode* Root(DEKesmireShaderTree* tree, BRenderEngines::E_Renderer engine) {
  return static_cast<DEKesmireShaderNode*>(tree->RootNode(engine, false));
}

}  // namespace

int writeShaderNodeOutput(BFile* file, DEKesmireOutput* out, int indent) {
  if (!file || !out) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  DEKesmireOutput* shown = ExposedOutputOnCompoundNode(out);
  if (!shown) return 0;
  return Line(file, indent + 5, "exposedAs " + Quoted(shown->fInternalName.c_str())) ? 0 : -1;
}

int writeShaderNodeCompoundOutput(BFile* file, DEKesmireOutput* out, int indent) {
  if (!file || !out) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  return Line(file, indent + 5, "name " + Quoted(DeLocalizeShaderNodeName(out->fDisplayName.c_str()).c_str())) ? 0
                                                                                                             : -1;
}

int writeShaderNodeInput(BFile* file, DEKesmireInput* in, int indent, DENodeSelection* selection) {
  if (!file || !in) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const int t = indent + 5;
  std::string shownName(in->GetName() ? in->GetName() : "");
  if (gD5MaterialLocalToNativeNames) {
    auto native = gD5MaterialLocalToNativeNames->find(shownName);
    if (native != gD5MaterialLocalToNativeNames->end()) shownName = native->second;
  }
  bool ok = Line(file, t, "name " + Quoted(shownName.c_str()));
  ok = ok && Line(file, t, "value " + Number(in->fValues[0]) + " " + Number(in->fValues[1]) + " " +
                               Number(in->fValues[2]));
  DEKesmireShaderNodeParm* parms[3] = {in->ParmR(), in->ParmG(), in->ParmB()};
  const char* keys[3] = {"parmR", "parmG", "parmB"};
  for (int c = 0; c < 3 && ok; ++c)
    ok = Line(file, t, std::string(keys[c]) + " " + (parms[c] ? Quoted(parms[c]->GetInternalName()) : "NO_PARM"));
  if (!ok) return -1;
  std::string node = "NO_NODE";
  DEKesmireShaderNode* feeder = in->IncomingNode(false);
  if (feeder && selection && !Lists(selection, feeder)) feeder = nullptr;
  if (feeder) {
    node = std::string("\"") + feeder->InternalName();
    if (in->fLink && !in->fLink->fInternalName.IsEmpty()) node += std::string(":") + in->fLink->fInternalName.c_str();
    node += "\"";
  }
  const char* map = in->GetTheString();
  const std::string file_ = (!map || !*map || Same(map, "NO_MAP")) ? "NO_MAP" : Quoted(map);
  if (!Line(file, t, "node " + node) || !Line(file, t, "file " + file_)) return -1;
  if (DEKesmireInput* exposed = ExposedInputOnCompoundNode(in))
    if (!Line(file, t, "exposedAs " + Quoted(exposed->GetInternalName()))) return -1;
  return 0;
}

int writeShaderNode(BFile* file, DEKesmireShaderNode* node, int indent, DENodeSelection* selection) {
  if (!file || !node) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const int t = indent + 4;
  bool ok = Line(file, t, "name " + Quoted(DeLocalizeShaderNodeName(node->fDisplayName.c_str()).c_str())) &&
            Line(file, t, "pos " + std::to_string(node->LocX()) + " " + std::to_string(node->LocY()));
  DEKesmireShaderNode_Compound* compound =
      node->IsCompoundNode() ? static_cast<DEKesmireShaderNode_Compound*>(node) : nullptr;
  DEKesmireShaderNode_CompoundOutput* stand = compound ? compound->CompoundOutputNode() : nullptr;
  if (ok && stand)
    ok = Line(file, t, "compoundOutputsPos " + std::to_string(stand->LocX()) + " " + std::to_string(stand->LocY()));
  if (ok && compound && compound->Organizer())
    ok = Line(file, t, "compoundInputsPos " + std::to_string(compound->Organizer()->fX) + " " +
                           std::to_string(compound->Organizer()->fY));
  if (ok && stand) {
    ok = Line(file, t, std::string("compoundShowPreview ") + (stand->fShowPreview ? "1" : "0"));
    DEKesmireOutput* selected = stand->Output(static_cast<long>(stand->fSelectedOutput));
    if (ok && selected && !selected->fInternalName.IsEmpty())
      ok = Line(file, t, std::string("compoundSelectedOutput ") + selected->fInternalName.c_str());
  }
  if (ok && node->fInputsCollapsed) ok = Line(file, t, "inputsCollapsed 1");
  ok = ok && Line(file, t, "advancedInputsCollapsed 0");
  if (ok && node->fShowPreview) ok = Line(file, t, "showPreview 1");
  for (long i = 0; ok && i < node->NumOutputs(); ++i) {
    DEKesmireOutput* out = node->Output(i);
    if (!out) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (!compound && !ExposedOutputOnCompoundNode(out)) continue;
    ok = Line(file, t, "output " + Quoted(out->fInternalName.c_str())) && Line(file, t + 1, "{") &&
         (compound ? writeShaderNodeCompoundOutput(file, out, indent) : writeShaderNodeOutput(file, out, indent)) ==
             0 &&
         Line(file, t + 1, "}");
  }
  if (ok) {
    DEKesmireOutput* selected = node->Output(static_cast<long>(node->fSelectedOutput));
    if (selected && !selected->fInternalName.IsEmpty())
      ok = Line(file, t, std::string("selectedOutput ") + selected->fInternalName.c_str());
  }
  for (int i = 0; ok && i < node->NumInputs(); ++i) {
    DEKesmireInput* in = node->Input(i);
    if (!in) {
      PB_CallAssert_(kSource, __LINE__);
      return -1;
    }
    ok = Line(file, t, "nodeInput " + Quoted(in->GetInternalName())) && Line(file, t + 1, "{") &&
         writeShaderNodeInput(file, in, indent, selection) == 0 && Line(file, t + 1, "}");
  }
  if (ok && compound && compound->CompoundTree())
    ok = Line(file, t, "shaderTree") && Line(file, t + 1, "{") &&
         (!FirstSelected(selection) || FirstSelected(selection)->Tree() != compound->CompoundTree() ||
          Line(file, t + 1, "$SELECTEDNODES")) &&
         writeShaderTree(file, compound->CompoundTree(), indent + 2) == 0 && Line(file, t + 1, "}");
  return ok ? 0 : -1;
}

int writeShaderTree(BFile* file, DEKesmireShaderTree* tree, int indent, DENodeSelection* selection) {
  if (!file || !tree) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // A "dravo" root leads: the scanline root, else the path-tracer root, else
  // any "dravo" node.
  DEKesmireShaderNode* lead = nullptr;
  DEKesmireShaderNode* roots[2] = {Root(tree, BRenderEngines::kScanline), Root(tree, BRenderEngines::kPathTracer)};
  for (int pass = 0; pass < 3 && !lead; ++pass)
    for (long i = 0; i < tree->NumNodes() && !lead; ++i) {
      DEKesmireShaderNode* n = tree->Node(i);
      if (n && Same(n->ComponentName(), "dravo") && (pass == 2 || n == roots[pass]) &&
          (!selection || Lists(selection, n)))
        lead = n;
    }
  const auto writeOne = [file, indent, selection](DEKesmireShaderNode* n) {
    return Line(file, indent + 3,
                "node " + Quoted(n->ComponentName()) + " " + Quoted(n->InternalName())) &&
           Line(file, indent + 4, "{") && writeShaderNode(file, n, indent, selection) == 0 &&
           Line(file, indent + 4, "}");
  };
  if (lead && !writeOne(lead)) return -1;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* n = tree->Node(i);
    if (!n) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (n == lead || Same(n->ComponentName(), "compoundOutput") || (selection && !Lists(selection, n))) continue;
    if (!writeOne(n)) return -1;
  }
  if (selection) return 0;
  if (DEKesmireShaderNode* r = Root(tree, BRenderEngines::kScanline))
    if (!Line(file, 3, "tindrelRoot " + Quoted(r->InternalName()) + " ")) return -1;
  if (DEKesmireShaderNode* r = Root(tree, BRenderEngines::kPathTracer))
    if (!Line(file, 3, "haloriftRoot " + Quoted(r->InternalName()) + " ")) return -1;
  return 0;
}

int writeMaterialLayer(BFile* file, MEMaterialLayer* layer, DENodeSelection* selection) {
  if (!file || !layer) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  if (!Line(file, 3, std::string("name ") + layer->ExternalName().c_str())) return -1;
  auto* tree = static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
  if (!tree) return 0;
  return Line(file, 3, "shaderTree") && Line(file, 4, "{") &&
                 (!FirstSelected(selection) || FirstSelected(selection)->Tree() != tree ||
                  Line(file, 4, "$SELECTEDNODES")) &&
                 writeShaderTree(file, tree, 1, selection) == 0 && Line(file, 4, "}")
             ? 0
             : -1;
}

int writeMaterial(BFile* file, MEMaterial* m, DENodeSelection* selection) {
  if (!file || !m) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const auto flag = [m](uint64_t bit) { return (m->fFlags & bit) ? 1.0 : 0.0; };
  const std::string lines[] = {
      ColorLine("KdColor", m->fKdColor),       ColorLine("KaColor", m->fKaColor),
      ColorLine("KsColor", m->fKsColor),       ColorLine("TextureColor", m->fTextureColor),
      ValueLine("NsExponent", m->fNsExponent), ValueLine("tMin", m->fTMin),
      ValueLine("tMax", m->fTMax),             ValueLine("tExpo", m->fTExpo),
      ValueLine("bumpStrength", m->fBumpStrength),
      ValueLine("ksIgnoreTexture", flag(MEMaterial::kKsIgnoreTexture)),
      ValueLine("reflectThruLights", flag(MEMaterial::kReflectThruLights)),
      ValueLine("reflectThruKd", flag(MEMaterial::kReflectThruKd)),
  };
  for (const std::string& line : lines)
    if (!Line(file, 2, line)) return -1;
  // Classic maps with a registered file (index 2 or more) are written with
  // their path; the others as none.
  const std::pair<const char*, int32_t> maps[] = {{"textureMap", m->fTextureMapIndex},
                                                  {"bumpMap", m->fBumpMapIndex},
                                                  {"reflectionMap", m->fReflectionMapIndex},
                                                  {"transparencyMap", m->fTransparencyMapIndex}};
  for (const auto& map : maps) {
    DEMapInfo* info =
        map.second >= 2 && gTextureHandler ? gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(map.second))
                                           : nullptr;
    if (info ? writeMapInfo(file, info, map.first) != 0 : !Line(file, 2, std::string(map.first) + " NO_MAP")) return -1;
  }
  const std::string after[] = {ColorLine("ReflectionColor", m->fReflectionColor),
                               ValueLine("reflectionStrength", m->fReflectionStrength)};
  for (const std::string& line : after)
    if (!Line(file, 2, line)) return -1;
  auto* tree = static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0));
  if (DEKesmireShaderNode* first = FirstSelected(selection)) {
    // Nodes copied through a file: the selected nodes of their own tree only.
    if (!Line(file, 2, "$SELECTEDNODES")) return -1;
    tree = first->Tree();
  }
  if (tree && (!Line(file, 2, "shaderTree") || !Line(file, 3, "{") || writeShaderTree(file, tree, 0, selection) != 0 ||
               !Line(file, 3, "}")))
    return -1;
  if (selection) return 0;
  for (long i = 1; i < m->NumLayers(); ++i) {
    MEMaterialLayer* layer = m->Layer(i);
    if (!layer) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (!Line(file, 2, std::string("materialLayer ") + layer->InternalName().c_str()) || !Line(file, 3, "{") ||
        writeMaterialLayer(file, layer) != 0 || !Line(file, 3, "}"))
      return -1;
  }
  return 0;
}
