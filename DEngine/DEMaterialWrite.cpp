// Writing the inside of material blocks: the text the material block reader
// reads back.
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <string>
#include <utility>

#include "BFile.h"
#include "BSimpleTreeNode.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DESceneWriter.h"
#include "DEValueOperation.h"
#include "BPath.h"
#include "DEUniverse.h"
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

// Turns a material in memory into indented scene text, from the classic values down to single
// shader inputs. writeMaterial emits values, maps, the base tree and further layers;
// writeShaderTree emits nodes, writeShaderNode their inputs and outputs, and compounds recurse
// into their inner tree. The node writers return 0 on success and -1 on failure, which callers
// pass up. An optional selection narrows the output to chosen nodes. The inputs of a node report
// their texture through the shared sLastTexture, which the node reads afterwards. writeShaderParms
// gathers and writes the channels that the nodes refer to by name, and is called ahead of the
// material block.
const char kSource[] = "DEMaterialWrite.cpp";

// Null equals nothing here, not even another null, so a node without a component name matches no
// keyword.
bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// A negative count becomes zero; cast straight to size_t it would ask for an enormous string.
std::string Tabs(int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), '\t'); }

// The text goes in as an argument, not as the format, so a percent sign in a material or file name
// is written as it stands.
bool Line(BFile* file, int tabs, const std::string& text) {
  return file->printf("%s%s\n", Tabs(tabs).c_str(), text.c_str());
}

std::string Number(double v) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// A name or path in quotes, read back as the rest of its line: a line break
// in it is written as a blank, so that the nodes and links that name it
// still find each other.
std::string Quoted(const char* text) { return "\"" + DEWriteSafeText(text) + "\""; }

std::string ColorLine(const char* keyword, const MEMaterialColor4& c) {
  return std::string(keyword) + " " + Number(c.r) + " " + Number(c.g) + " " + Number(c.b) + " " + Number(c.a) + " ";
}

std::string ValueLine(const char* keyword, double v) { return std::string(keyword) + " " + Number(v) + " "; }

// A null selection lists nothing, although the writers take it to mean all nodes. Callers
// therefore test the selection itself before they ask this.
bool Lists(DENodeSelection* selection, DEKesmireShaderNode* node) {
  for (long i = 0; selection && i < selection->GetCount(); ++i)
    if ((*selection)[i] == node) return true;
  return false;
}

// The first selected node stands for the whole selection: its tree decides which tree gets the
// $SELECTEDNODES mark.
DEKesmireShaderNode* FirstSelected(DENodeSelection* selection) {
  return selection && selection->GetCount() > 0 ? (*selection)[0] : nullptr;
}

DEKesmireShaderNode* Root(DEKesmireShaderTree* tree, BRenderEngines::E_Renderer engine) {
  return static_cast<DEKesmireShaderNode*>(tree->RootNode(engine, false));
}

}  // namespace

// Writes nothing and succeeds for an output whose tree is not inside a compound.
int writeShaderNodeOutput(BFile* file, DEKesmireOutput* out, int indent) {
  if (!file || !out) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // One line for every output of the enclosing compound that shows this
  // one: the compound output node's inputs may take the same inner output
  // more than once, and each keeps its link when read back.
  DEKesmireShaderNode* node = out->fNode;
  DEKesmireShaderTree* tree = node ? node->Tree() : nullptr;
  DEKesmireShaderNode_Compound* compound = tree ? tree->fOwningCompound : nullptr;
  for (long i = 0; compound && i < compound->NumOutputs(); ++i) {
    DEKesmireOutput* shown = compound->Output(i);
    // Follows the chain from outside to inside: the compound's output, the input linked to it, and
    // the inner output feeding that input. Only a chain that ends at this output gives a line.
    if (!shown || !shown->fLinkedInput || shown->fLinkedInput->fLink != out) continue;
    if (!Line(file, indent + 5, "exposedAs " + Quoted(shown->fInternalName.c_str()))) return -1;
  }
  return 0;
}

int writeShaderNodeCompoundOutput(BFile* file, DEKesmireOutput* out, int indent) {
  if (!file || !out) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // The line that opens the block carries the internal name, while this one carries the display
  // name, passed through DeLocalizeShaderNodeName first.
  return Line(file, indent + 5, "name " + Quoted(DeLocalizeShaderNodeName(out->fDisplayName.c_str()).c_str())) ? 0
                                                                                                             : -1;
}

// Writes the fixed values even when a node feeds the input, so value, channels, link and file
// appear side by side in one block.
int writeShaderNodeInput(BFile* file, DEKesmireInput* in, int indent, DENodeSelection* selection) {
  if (!file || !in) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const int t = indent + 5;
  std::string shownName(in->GetName() ? in->GetName() : "");
  // Display names found in the table are replaced by their native counterpart; a name without an
  // entry, or a missing table, leaves the text unchanged.
  if (gD5MaterialLocalToNativeNames) {
    auto native = gD5MaterialLocalToNativeNames->find(shownName);
    if (native != gD5MaterialLocalToNativeNames->end()) shownName = native->second;
  }
  bool ok = Line(file, t, "name " + Quoted(shownName.c_str()));
  ok = ok && Line(file, t, "value " + Number(in->fValues[0]) + " " + Number(in->fValues[1]) + " " +
                               Number(in->fValues[2]));
  // One line per component, in the order of the three values above. The channels are only named
  // here; their contents are written by writeShaderParms.
  DEKesmireShaderNodeParm* parms[3] = {in->ParmR(), in->ParmG(), in->ParmB()};
  const char* keys[3] = {"parmR", "parmG", "parmB"};
  for (int c = 0; c < 3 && ok; ++c)
    ok = Line(file, t, std::string(keys[c]) + " " + (parms[c] ? Quoted(parms[c]->GetInternalName()) : "NO_PARM"));
  if (!ok) return -1;
  std::string node = "NO_NODE";
  DEKesmireShaderNode* feeder = in->IncomingNode(false);
  // A feeder outside the selection is not in the written text, so a link to it would name a node
  // the reader cannot find there. The input is written as unconnected instead.
  if (feeder && selection && !Lists(selection, feeder)) feeder = nullptr;
  if (feeder) {
    std::string link = feeder->InternalName() ? feeder->InternalName() : "";
    // The link is the node's internal name, then a colon and the output's internal name when there
    // is one: node "Mix" with output "Color" gives "Mix:Color". Without an output name only "Mix"
    // is written.
    if (in->fLink && !in->fLink->fInternalName.IsEmpty()) link += std::string(":") + in->fLink->fInternalName.c_str();
    node = Quoted(link.c_str());
  }
  const char* map = in->GetTheString();
  // Null, empty and the literal NO_MAP all end as the bare keyword; only a real path is quoted.
  // The comparison below relies on this, since a quoted text can never equal NO_MAP.
  std::string file_ = (!map || !*map || Same(map, "NO_MAP")) ? "NO_MAP" : Quoted(map);
  if (file_ != "NO_MAP" && gTextureHandler) {
    // A registered texture is written as its record gives its path (below
    // its runtime unless full paths are asked for).
    BString name;
    BPath(map, BPath::kDetectPath, DravoContentRootPath()).GetFileName(&name, true);
    // Lookup goes by file name, not by full path. An empty name gives 0, and an index below 2
    // counts as no registered texture, so the path then stays as the input holds it.
    const int index = name.empty() ? 0 : gTextureHandler->FindTextureIndex(name.c_str());
    DEMapInfo* record = index >= 2 ? gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index)) : nullptr;
    if (record) {
      file_ = Quoted(record->FilePathForWrite(false).c_str());
      // Tells writeShaderNode which texture the gamma line is about. If several inputs of a node
      // have registered textures, the last one written wins.
      sLastTexture = index;
    }
  }
  if (!Line(file, t, "node " + node) || !Line(file, t, "file " + file_)) return -1;
  // An input shown on the surrounding compound also records the name it has there, so the exposure
  // can be restored when the text is read.
  if (DEKesmireInput* exposed = ExposedInputOnCompoundNode(in))
    if (!Line(file, t, "exposedAs " + Quoted(exposed->GetInternalName()))) return -1;
  return 0;
}

// The gamma line must come before the nested tree: the inner nodes pass through this method too
// and overwrite sLastTexture.
int writeShaderNode(BFile* file, DEKesmireShaderNode* node, int indent, DENodeSelection* selection) {
  if (!file || !node) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  const int t = indent + 4;
  // Cleared for each node, or a node without a texture could take over the index left by the one
  // before it.
  sLastTexture = 0;
  bool ok = Line(file, t, "name " + Quoted(DeLocalizeShaderNodeName(node->fDisplayName.c_str()).c_str())) &&
            Line(file, t, "pos " + std::to_string(node->LocX()) + " " + std::to_string(node->LocY()));
  DEKesmireShaderNode_Compound* compound =
      node->IsCompoundNode() ? static_cast<DEKesmireShaderNode_Compound*>(node) : nullptr;
  // The inner output node of a compound gets no node block of its own; its position, preview state
  // and selected output are written here among the compound's lines.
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
      ok = Line(file, t, "compoundSelectedOutput " + DEWriteSafeWord(selected->fInternalName.c_str()));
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
    // An ordinary node's output is written only when the enclosing compound shows it. A compound's
    // outputs are all written, because their names belong to the compound.
    if (!compound && !ExposedOutputOnCompoundNode(out)) continue;
    // A compound's output inside another compound may be shown by that one
    // too: it is named and then exposed.
    ok = Line(file, t, "output " + Quoted(out->fInternalName.c_str())) && Line(file, t + 1, "{") &&
         (!compound || writeShaderNodeCompoundOutput(file, out, indent) == 0) &&
         writeShaderNodeOutput(file, out, indent) == 0 && Line(file, t + 1, "}");
  }
  if (ok) {
    DEKesmireOutput* selected = node->Output(static_cast<long>(node->fSelectedOutput));
    if (selected && !selected->fInternalName.IsEmpty())
      // One word as read back: a name with blanks goes in quotes.
      ok = Line(file, t, "selectedOutput " + DEWriteSafeWord(selected->fInternalName.c_str()));
  }
  // A missing input fails the whole write, unlike a missing output, which is skipped above.
  for (int i = 0; ok && i < node->NumInputs(); ++i) {
    DEKesmireInput* in = node->Input(i);
    if (!in) {
      PB_CallAssert_(kSource, __LINE__);
      return -1;
    }
    ok = Line(file, t, "nodeInput " + Quoted(in->GetInternalName())) && Line(file, t + 1, "{") &&
         writeShaderNodeInput(file, in, indent, selection) == 0 && Line(file, t + 1, "}");
  }
  // Only these three node types carry a gamma line, and only when an input named a registered
  // texture, index 2 or higher.
  if (ok && sLastTexture > 1 && gTextureHandler &&
      (Same(node->ComponentName(), "image_map") || Same(node->ComponentName(), "zav_ImageTexture") ||
       Same(node->ComponentName(), "zav_EnvironmentTexture"))) {
    // How the map named by the node's file line decodes its values.
    const auto index = static_cast<unsigned long>(sLastTexture);
    DEMapInfo* record = gTextureHandler->GetTextureByIndex(index);
    // The index is tried as a texture first and as a bump map only if that finds no record.
    if (!record) record = gTextureHandler->GetBumpByIndex(index);
    if (record) {
      char gamma[64];
      // Written with six decimals, so a gamma of 2.2 reads "gamma 2.200000"; a map that follows
      // the scene gets the word scene in place of a number.
      snprintf(gamma, sizeof gamma, "%f", static_cast<double>(record->Gamma()));
      ok = Line(file, 4, record->UseSceneGamma() ? std::string("gamma scene") : std::string("gamma ") + gamma);
    }
    sLastTexture = 0;
  }
  // The selection is not handed down, so a selected compound brings its inner nodes with it.
  // $SELECTEDNODES is added only when the first selected node lies in this inner tree.
  if (ok && compound && compound->CompoundTree())
    ok = Line(file, t, "shaderTree") && Line(file, t + 1, "{") &&
         (!FirstSelected(selection) || FirstSelected(selection)->Tree() != compound->CompoundTree() ||
          Line(file, t + 1, "$SELECTEDNODES")) &&
         writeShaderTree(file, compound->CompoundTree(), indent + 2) == 0 && Line(file, t + 1, "}");
  return ok ? 0 : -1;
}

// The indent shifts the block to its depth: at 0 a node line has three tabs and its braces four; a
// nested compound tree adds two more.
int writeShaderTree(BFile* file, DEKesmireShaderTree* tree, int indent, DENodeSelection* selection) {
  if (!file || !tree) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // A "dravo" root leads: the scanline root, else the path-tracer root, else
  // any "dravo" node.
  DEKesmireShaderNode* lead = nullptr;
  DEKesmireShaderNode* roots[2] = {Root(tree, BRenderEngines::kScanline), Root(tree, BRenderEngines::kPathTracer)};
  // Pass 0 accepts only the scanline root, pass 1 only the path-tracer root, and pass 2 any node
  // of the type. With a selection the node must also be listed, so an unselected root never leads.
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
    // Skips the node already written as lead, compound output nodes, whose state stands in the
    // compound's own block, and nodes outside the selection.
    if (n == lead || Same(n->ComponentName(), "compoundOutput") || (selection && !Lists(selection, n))) continue;
    if (!writeOne(n)) return -1;
  }
  // Root lines name nodes of a complete tree; in a partial one the root might be absent, so they
  // are left out.
  if (selection) return 0;
  if (DEKesmireShaderNode* r = Root(tree, BRenderEngines::kScanline))
    if (!Line(file, 3, "tindrelRoot " + Quoted(r->InternalName()) + " ")) return -1;
  if (DEKesmireShaderNode* r = Root(tree, BRenderEngines::kPathTracer))
    if (!Line(file, 3, "haloriftRoot " + Quoted(r->InternalName()) + " ")) return -1;
  return 0;
}

// A layer without a tree is still a valid block holding just its name. The tree is written at
// indent 1, one tab deeper than the material's base tree.
int writeMaterialLayer(BFile* file, MEMaterialLayer* layer, DENodeSelection* selection) {
  if (!file || !layer) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // Layer names are read as the rest of their line with one pair of quotes
  // taken off: written as material names are, a name with a line break or a
  // leading quote comes back as the material it belongs to names it.
  if (!Line(file, 3, "name " + DEWriteSafeLineName(layer->ExternalName().c_str()))) return -1;
  auto* tree = static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
  if (!tree) return 0;
  return Line(file, 3, "shaderTree") && Line(file, 4, "{") &&
                 (!FirstSelected(selection) || FirstSelected(selection)->Tree() != tree ||
                  Line(file, 4, "$SELECTEDNODES")) &&
                 writeShaderTree(file, tree, 1, selection) == 0 && Line(file, 4, "}")
             ? 0
             : -1;
}

// The base layer has no materialLayer block: its tree is written directly in the material, and the
// layer loop starts at 1.
int writeMaterial(BFile* file, MEMaterial* m, DENodeSelection* selection) {
  if (!file || !m) {
    PB_CallAssert_(kSource, __LINE__);
    return -1;
  }
  // Gives a flag bit as 1.0 or 0.0, which Number prints as plain 1 or 0.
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
    const auto index = static_cast<unsigned long>(map.second);
    DEMapInfo* info = nullptr;
    // Bump maps have their own table, so the same index can mean different records for bumpMap and
    // textureMap.
    if (map.second >= 2 && gTextureHandler)
      info = Same(map.first, "bumpMap") ? gTextureHandler->GetBumpByIndex(index)
                                        : gTextureHandler->GetTextureByIndex(index);
    // A registered index without a record writes no line at all.
    if (map.second >= 2 && !info) continue;
    // Three outcomes per map: index 1 writes NO_MAP, index 5 with a record writes the map, and
    // index 5 without one was skipped above.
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
    // The selected nodes may sit in another layer or inside a compound, so their tree takes the
    // place of the base tree.
    tree = first->Tree();
  }
  if (tree && (!Line(file, 2, "shaderTree") || !Line(file, 3, "{") || writeShaderTree(file, tree, 0, selection) != 0 ||
               !Line(file, 3, "}")))
    return -1;
  // Copied nodes need no further layers, and the tree holding them has already been written.
  if (selection) return 0;
  for (long i = 1; i < m->NumLayers(); ++i) {
    MEMaterialLayer* layer = m->Layer(i);
    if (!layer) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    if (!Line(file, 2, "materialLayer " + DEWriteSafeLineName(layer->InternalName().c_str())) || !Line(file, 3, "{") ||
        writeMaterialLayer(file, layer) != 0 || !Line(file, 3, "}"))
      return -1;
  }
  return 0;
}

// ---- the channels block of material files ---------------------------------

namespace {

constexpr int kValueParmID = 111;

// A linear search by pointer. It keeps a master from being added twice when the caller passes a
// list filled by earlier calls, whose visited sets are gone.
bool Listed(const BArray<DEParm*>& list, DEParm* parm) {
  for (long i = 0; i < list.GetCount(); ++i)
    if (list[i] == parm) return true;
  return false;
}

// Value and morph channels, and the sources of their value operations;
// every channel is visited once, so cycles of value operations end.
void GatherMasters(BArray<DEParm*>& masters, DEParm* parm, std::set<DEParm*>& visited) {
  // The insert is both test and mark, and it happens before the recursion. If A is driven by B and
  // B by A, the second visit to A returns here.
  if (!parm || !visited.insert(parm).second) return;
  const int id = static_cast<int>(parm->ObjectID());
  // Other kinds of channel are not listed but still followed. For a node channel driven by value
  // channel B, itself driven by value channel C, the masters become B, then C.
  if ((id == kValueParmID || id == static_cast<int>(DESceneObject::kTargetParm)) && !Listed(masters, parm)) masters.Append(parm);
  for (long i = 0; i < parm->NumValueOperations(); ++i)
    if (DEValueOperation* op = parm->ValueOperations()->GetAt(static_cast<int>(i))) {
      // A source named in a file is bound on first use; bind it now.
      if (!op->OtherParm() && !op->ParmName().IsEmpty()) {
        const BString figure = op->FigureName(), actor = op->ActorName(), name = op->ParmName();
        // An empty figure name is passed as null, not as an empty string. The lookup may leave the
        // source unbound; the call below then ends at its null test.
        op->SetOtherParmByName(figure.IsEmpty() ? nullptr : figure.c_str(), actor.c_str(), name.c_str());
      }
      GatherMasters(masters, op->OtherParm(), visited);
    }
}

void GatherNodeChannel(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters,
                       DEKesmireShaderNodeParm* channel, std::set<DEParm*>& visited) {
  // Drops missing channels and channels of another kind, since inputs may be linked to something
  // other than a shader node channel; those bring in no masters either.
  if (!channel || static_cast<int>(channel->ObjectID()) != DEKesmireShaderNodeParm::kShaderNodeParmID) return;
  nodeChannels.Append(channel);
  GatherMasters(masters, channel, visited);
}

void GatherNode(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters, DEKesmireShaderNode* node,
                std::set<DEParm*>& visited) {
  // A null node ends the loop at once, so callers may pass an empty selection or tree slot.
  for (int k = 0; node && k < node->NumInputs(); ++k)
    if (DEKesmireInput* in = node->Input(k)) {
      GatherNodeChannel(nodeChannels, masters, in->ParmR(), visited);
      GatherNodeChannel(nodeChannels, masters, in->ParmG(), visited);
      GatherNodeChannel(nodeChannels, masters, in->ParmB(), visited);
    }
}

}  // namespace

// Appends to the list it is given. The visited set lasts for this call only, and the Listed test
// guards against repeats between calls.
void addMasterParms(BArray<DEParm*>& masters, DEParm* channel) {
  std::set<DEParm*> visited;
  GatherMasters(masters, channel, visited);
}

void addShaderNodeParmAndMasters(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters,
                                 DEKesmireShaderNodeParm* channel) {
  std::set<DEParm*> visited;
  GatherNodeChannel(nodeChannels, masters, channel, visited);
}

void addShaderNodeParms(BArray<DEKesmireShaderNodeParm*>& nodeChannels, BArray<DEParm*>& masters,
                        DEKesmireShaderNode* node) {
  std::set<DEParm*> visited;
  GatherNode(nodeChannels, masters, node, visited);
}

// The group is the parent of the channel's entry in the actor's hierarchy. No channel, actor,
// entry or parent all give an empty name.
std::string groupNameForParm(DEParm* parm) {
  DEActor3D* actor = parm ? parm->Actor() : nullptr;
  BSimpleTreeNode* leaf = actor ? actor->FindHierNodeForParm(parm, nullptr) : nullptr;
  BSimpleTreeNode* group = leaf ? leaf->fParent : nullptr;
  return group ? std::string(group->fName) : std::string();
}

// The map sorts groups by name, while the names inside a group keep the order of the list.
// Channels without a group are collected under the empty name.
std::map<std::string, std::vector<std::string>> findGroupsFromParms(const BArray<DEParm*>& parms) {
  std::map<std::string, std::vector<std::string>> groups;
  for (long i = 0; i < parms.GetCount(); ++i)
    if (DEParm* parm = parms[i]) groups[groupNameForParm(parm)].push_back(parm->GetName());
  return groups;
}

// Works in two steps: gather the node channels and the masters that drive them, then write the
// group tree followed by the channel entries. With a selection the materials argument is not
// looked at.
int writeShaderParms(BFile* file, const BArray<MEMaterial*>& materials, DENodeSelection* selection) {
  if (!file) return 0;
  BArray<DEKesmireShaderNodeParm*> nodeChannels;
  BArray<DEParm*> masters;
  // Shared by all nodes of this call, so a master driving several channels is followed once.
  std::set<DEParm*> visited;
  if (selection) {
    for (long i = 0; i < selection->GetCount(); ++i) GatherNode(nodeChannels, masters, (*selection)[i], visited);
  } else {
    for (long m = 0; m < materials.GetCount(); ++m)
      for (long l = 0; materials[m] && l < materials[m]->NumLayers(); ++l)
        if (auto* tree = static_cast<DEKesmireShaderTree*>(materials[m]->KesmireShaderTree(l)))
          for (long n = 0; n < tree->NumNodes(); ++n) GatherNode(nodeChannels, masters, tree->Node(n), visited);
  }
  // Without node channels not even an empty block is written. Masters are found only through node
  // channels, so none can be lost here.
  if (nodeChannels.GetCount() == 0) return 0;
  // Write results are not checked here: the material block that follows
  // reports a failed write.
  file->printf("\tchannels\n\t\t{\n\t\tgroups\n\t\t\t{\n\t\t\tgroupNode ShaderNode\n\t\t\t\t{\n");
  for (long i = 0; i < nodeChannels.GetCount(); ++i)
    file->printf("\t\t\t\tparmNode %s\n", DEWriteSafeText(nodeChannels[i]->GetName()).c_str());
  file->printf("\t\t\t\t}\n");
  // Node channels sit in the fixed ShaderNode group above, while masters go under the groups they
  // have in their own actors.
  if (masters.GetCount() > 0)
    for (const auto& group : findGroupsFromParms(masters)) {
      file->printf("\t\t\tgroupNode %s\n\t\t\t\t{\n", DEWriteSafeText(group.first.c_str()).c_str());
      for (const std::string& name : group.second)
        file->printf("\t\t\t\tparmNode %s\n", DEWriteSafeText(name.c_str()).c_str());
      file->printf("\t\t\t\t}\n");
    }
  file->printf("\t\t\t}\n");
  // The flags are global and the material block is written after this one, so the caller's value
  // must be put back once the entries are done.
  const int64_t saved = gIOFlags;
  gIOFlags &= ~static_cast<int64_t>(0x10);
  for (long i = 0; i < nodeChannels.GetCount(); ++i) DEWriteChannelEntry(file, nodeChannels[i]);
  for (long i = 0; i < masters.GetCount(); ++i) DEWriteChannelEntry(file, masters[i]);
  gIOFlags = saved;
  file->printf("\t\t}\n");
  return 0;
}
