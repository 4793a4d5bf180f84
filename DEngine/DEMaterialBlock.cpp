#include "DEMaterialBlock.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "BGeomMaterial.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DELibraries.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialFile.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEMapInfo.h"
#include "DEMovie.h"
#include "DEVideoShaderNode.h"
#include "DEUniverse.h"
#include "DEParser.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "DETextureHandler.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

DESceneObject* gLastParsedSceneObject = nullptr;
int32_t sLastTexture = 0;

namespace {

const char kSource[] = "DEMaterialBlock.cpp";
// Material text comes from outside: a block may not make more nodes than
// this, nor a material more layers.
constexpr long kMaxNodesPerTree = 4096;
constexpr long kMaxLayers = 64;

bool sMtlHasTreeBlock = false;
bool sMtlHasSELECTEDNODES = false;

void Assert(int line) { PB_CallAssert_(kSource, line); }

void Warn(const char* text, const char* name) {
  BString message(text);
  if (name && *name) {
    message += " ";
    message += name;
  }
  DravoLogMessage("Warning", message.c_str());
}

bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

MEMaterial* Material(DEParser* parser) { return static_cast<MEMaterial*>(parser->Data()); }

// ---- classic values --------------------------------------------------------

void* Mtl_color(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  float c[4];
  MEMaterial* m = Material(parser);
  // A component that is no finite number ("1e400") would turn the whole
  // surface black or undefined in the engines: the line is refused with a
  // warning and the material keeps the colour it had. The rest of the line
  // is still read past.
  const std::string owner = m ? std::string("of the material \"") + m->InternalName().c_str() + "\"" : std::string();
  bool finite = true;
  for (float& v : c) {
    if (!DEValueFollows(file)) return nullptr;
    if (!DEReadFiniteFloat(file, keyword, &v, owner.c_str())) finite = false;
  }
  if (!m || !finite) return nullptr;
  MEMaterialColor4* colour = Same(keyword, "KaColor")          ? &m->fKaColor
                             : Same(keyword, "KdColor")        ? &m->fKdColor
                             : Same(keyword, "KsColor")        ? &m->fKsColor
                             : Same(keyword, "TextureColor")   ? &m->fTextureColor
                                                               : &m->fReflectionColor;
  *colour = MEMaterialColor4(c[0], c[1], c[2], c[3]);
  return nullptr;
}

void* Mtl_real(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  double d = 0.0;
  if (!file->getdouble(&d)) return nullptr;
  MEMaterial* m = Material(parser);
  if (!m || Same(keyword, "geomLineOffset")) return nullptr;
  // Only positive numbers a float holds are kept; anything else is 0.
  const float v = (d > 1.1754943508222875e-38 && d < 3.4028234663852886e38) ? static_cast<float>(d) : 0.0f;
  if (Same(keyword, "NsExponent")) m->fNsExponent = v;
  else if (Same(keyword, "bumpStrength")) m->fBumpStrength = v;
  else if (Same(keyword, "reflectionStrength")) m->fReflectionStrength = v;
  else if (Same(keyword, "tMin")) m->fTMin = v;
  else if (Same(keyword, "tMax")) m->fTMax = v;
  else if (Same(keyword, "tExpo")) m->fTExpo = v;
  return nullptr;
}

void* Mtl_flagOrIndex(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long n = 0;
  if (!file->getlong(&n)) return nullptr;
  MEMaterial* m = Material(parser);
  if (!m) return nullptr;
  const auto flag = [m, n](uint64_t bit) { m->fFlags = n != 0 ? (m->fFlags | bit) : (m->fFlags & ~bit); };
  if (Same(keyword, "ksIgnoreTexture")) flag(MEMaterial::kKsIgnoreTexture);
  else if (Same(keyword, "reflectThruLights")) flag(MEMaterial::kReflectThruLights);
  else if (Same(keyword, "reflectThruKd")) flag(MEMaterial::kReflectThruKd);
  else if (Same(keyword, "textureIndex")) m->fTextureMapIndex = m->fSpecularMapIndex = static_cast<int32_t>(n);
  else if (Same(keyword, "bumpIndex")) m->fBumpMapIndex = static_cast<int32_t>(n);
  return nullptr;
}

// Classic map lines register their file with the texture handler; a map
// that names no file (or is not registered) stays "no map" (index 1).
void* Mtl_getMap(BFile* file, DEParser* parser, char* keyword, char* itemName, void*) {
  long index = -1;
  movieInfoCmd_getMap(file, parser, keyword, itemName, &index);
  MEMaterial* m = Material(parser);
  if (!m) return nullptr;
  const int32_t value = index >= 2 ? static_cast<int32_t>(index) : 1;
  if (Same(keyword, "textureMap")) m->fTextureMapIndex = m->fSpecularMapIndex = value;
  else if (Same(keyword, "bumpMap")) m->fBumpMapIndex = value;
  else if (Same(keyword, "reflectionMap")) m->fReflectionMapIndex = value;
  else if (Same(keyword, "transparencyMap")) m->fTransparencyMapIndex = value;
  return nullptr;
}

void* Mtl_SELECTEDNODES(BFile*, DEParser*, char*, char*, void*) {
  sMtlHasSELECTEDNODES = true;
  return nullptr;
}

// ---- node blocks -----------------------------------------------------------

DEKesmireShaderNode* Node(DEParser* parser) { return static_cast<DEKesmireShaderNode*>(parser->Data()); }
DEKesmireInput* Input(DEParser* parser) { return static_cast<DEKesmireInput*>(parser->Data()); }

void* Node_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString text;
  file->readUntilEOLBStr(text, true);
  if (DEKesmireShaderNode* n = Node(parser)) n->fDisplayName = LocalizeShaderNodeName(text.c_str()).c_str();
  return nullptr;
}

void* Node_pos(BFile* file, DEParser* parser, char*, char*, void*) {
  long x = 0, y = 0;
  if (!file->getlong(&x) || !file->getlong(&y)) return nullptr;
  const auto clampPos = [](long v) { return (v < -10000 || v > 10000) ? 100 : static_cast<int>(v); };
  if (DEKesmireShaderNode* n = Node(parser)) n->SetLoc(clampPos(x), clampPos(y));
  return nullptr;
}

void* Node_flag(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!file->getlong(&v)) return nullptr;
  DEKesmireShaderNode* n = Node(parser);
  if (!n) return nullptr;
  if (Same(keyword, "inputsCollapsed")) n->fInputsCollapsed = v != 0;
  else if (Same(keyword, "showPreview")) n->fShowPreview = v != 0;
  return nullptr;
}

void* Node_selectedOutput(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  if (DEKesmireShaderNode* n = Node(parser)) n->fSelectedOutput = n->OutputIndexByInternalName(word.c_str());
  return nullptr;
}

// ---- compound nodes --------------------------------------------------------

DEKesmireShaderNode_Compound* AsCompound(DEKesmireShaderNode* n) {
  return n && n->IsCompoundNode() ? static_cast<DEKesmireShaderNode_Compound*>(n) : nullptr;
}

// The compound node whose inner tree holds node, or null.
DEKesmireShaderNode_Compound* EnclosingCompound(DEKesmireShaderNode* node) {
  return node && node->Tree() ? node->Tree()->fOwningCompound : nullptr;
}

void* Node_compoundPos(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long x = 0, y = 0;
  if (!file->getlong(&x) || !file->getlong(&y)) return nullptr;
  DEKesmireShaderNode_Compound* c = AsCompound(Node(parser));
  if (!c) return nullptr;
  if (Same(keyword, "compoundOutputsPos")) {
    if (DEKesmireShaderNode_CompoundOutput* out = c->CompoundOutputNode())
      out->SetLoc(static_cast<int>(x), static_cast<int>(y));
  } else if (DEKesmireInputsOrganizer* organizer = c->Organizer()) {
    const auto clamp32 = [](long v) {
      return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    organizer->fX = clamp32(x);
    organizer->fY = clamp32(y);
  }
  return nullptr;
}

void* Node_compoundShowPreview(BFile* file, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!file->getlong(&v)) return nullptr;
  if (DEKesmireShaderNode_Compound* c = AsCompound(Node(parser)))
    if (DEKesmireShaderNode_CompoundOutput* out = c->CompoundOutputNode()) out->fShowPreview = v != 0;
  return nullptr;
}

void* Node_compoundSelectedOutput(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  if (DEKesmireShaderNode_Compound* c = AsCompound(Node(parser)))
    if (DEKesmireShaderNode_CompoundOutput* out = c->CompoundOutputNode())
      out->fSelectedOutput = out->OutputIndexByInternalName(word.c_str());
  return nullptr;
}

DEKesmireOutput* Output(DEParser* parser) { return static_cast<DEKesmireOutput*>(parser->Data()); }

void* Output_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  DEKesmireOutput* out = Output(parser);
  if (!out || !out->fNode || !out->fNode->IsCompoundNode()) return nullptr;
  out->fDisplayName = LocalizeShaderNodeName(word.c_str()).c_str();
  if (out->fLinkedInput) out->fLinkedInput->SetName(out->fDisplayName.c_str());
  return nullptr;
}

// An inner output that the enclosing compound shows as its output of the
// given name: the compound output node's input for it is fed from here.
void* Output_exposedAs(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  DEKesmireOutput* out = Output(parser);
  DEKesmireShaderNode_Compound* c = out ? EnclosingCompound(out->fNode) : nullptr;
  DEKesmireOutput* shown = c ? c->OutputByInternalName(word.c_str()) : nullptr;
  if (!shown) {
    Assert(__LINE__);
    return nullptr;
  }
  if (shown->fLinkedInput) shown->fLinkedInput->fLink = out;
  return nullptr;
}

void* Node_output(BFile* file, DEParser* parser, char*, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEKesmireShaderNode* n = Node(parser);
  DEKesmireOutput* out = nullptr;
  if (DEKesmireShaderNode_Compound* c = AsCompound(n)) {
    DEKesmireShaderNode_CompoundOutput* stand = c->CompoundOutputNode();
    if (stand && c->NumOutputs() < kMaxNodesPerTree) {
      stand->AddExposedOutputStub(name.c_str());
      out = c->Output(c->NumOutputs() - 1);
    }
  } else if (n) {
    // The writer names the output it exposes; an unknown name means the first.
    out = n->OutputByInternalName(name.c_str());
    if (!out) out = n->Output(0L);
  }
  if (!out) return nullptr;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(out);
  sub.AddCommand("name", Output_name, false);
  sub.AddCommand("exposedAs", Output_exposedAs, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

// An inner input shown on the enclosing compound as the input of that name:
// the organizer entry made by the compound's own block gets its inner input.
void* Input_exposedAs(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  DEKesmireInput* in = Input(parser);
  DEKesmireShaderNode_Compound* c = in ? EnclosingCompound(in->fOwner) : nullptr;
  DEKesmireInputsOrganizer* organizer = c ? c->Organizer() : nullptr;
  if (!organizer) return nullptr;
  const long at = organizer->FindExposedInputIndex(c->InputByInternalName(word.c_str()));
  if (at < 0) {
    Assert(__LINE__);
    return nullptr;
  }
  organizer->SetInputInSubTree(at, in);
  if (DEKesmireInput* exposed = organizer->ExposedInput(at)) {
    exposed->fType = in->fType;
    float r = 0, g = 0, b = 0;
    in->GetColor(&r, &g, &b);
    exposed->SetColor(r, g, b);
  }
  return nullptr;
}

void* Input_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  DEKesmireInput* in = Input(parser);
  if (in && in->fOwner && (in->fOwner->IsCompoundNode() || in->fOwner->IsCompoundOutputNode()))
    in->SetName(LocalizeShaderNodeName(word.c_str()).c_str());
  return nullptr;
}

void* Input_value(BFile* file, DEParser* parser, char*, char*, void*) {
  float v[3];
  for (float& f : v)
    if (!file->getfloat(&f)) return nullptr;
  DEKesmireInput* in = Input(parser);
  if (!in) return nullptr;
  // A colour or vector with a component that is no finite number ("1e400")
  // leaves the path tracer's picture of the surface black: the line is
  // refused with a warning and the input keeps its value. A number input
  // keeps an overflowed value, which the nodes hold to their largest finite
  // one; its range is checked on its own below.
  const bool colourOrVector = in->fType == 1 || in->fType == 2;
  if (colourOrVector && (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))) {
    DEWarnValue(file, "value",
                BString::Format("of the input \"%s\" has a component that is not a finite number; the value is not "
                                "taken",
                                in->GetInternalName() ? in->GetInternalName() : "")
                    .c_str());
    return nullptr;
  }
  in->fValues[0] = v[0];
  if (colourOrVector) {
    in->fValues[1] = v[1];
    in->fValues[2] = v[2];
  } else if (in->fType == SMP_InputFloat && std::isfinite(v[1]) && std::isfinite(v[2])) {
    // A number's other two components are its range, which the writer
    // stores; reading them back keeps a saved scene as it was written.
    in->fValues[1] = v[1];
    in->fValues[2] = v[2];
  }
  return nullptr;
}

void* Input_parm(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEKesmireInput* in = Input(parser);
  if (!in) return nullptr;
  if (Same(name.c_str(), "NO_PARM")) name = "";
  const int component = Same(keyword, "parmR") ? 0 : Same(keyword, "parmG") ? 1 : 2;
  if (gIOFlags & kIOMaterialRead) name = ShaderNodeInputRenameParm(in, name.c_str(), component).c_str();
  if (Same(keyword, "parmR")) in->fParmRName = name;
  else if (Same(keyword, "parmG")) in->fParmGName = name;
  else in->fParmBName = name;
  return nullptr;
}

void* Input_node(BFile* file, DEParser* parser, char*, char*, void*) {
  BString text;
  file->readUntilEOLBStr(text, true);
  DEKesmireInput* in = Input(parser);
  if (!in) return nullptr;
  std::string all(text.c_str());
  const size_t colon = all.find(':');
  std::string node = colon == std::string::npos ? all : all.substr(0, colon);
  std::string output = colon == std::string::npos ? std::string() : all.substr(colon + 1);
  // A node never feeds itself.
  if (in->fOwner && node == in->fOwner->InternalName()) node.clear();
  if (node.empty() || node == "NO_NODE") {
    in->fNodeName = "";
    in->fNodeOutputName = "";
  } else {
    in->fNodeName = node.c_str();
    in->fNodeOutputName = output.c_str();
  }
  return nullptr;
}

// Map files: the text as written is kept so that a save gives it back; a file
// is only ever named by its full path when it lies in the folders scene
// content may read from.
void* Input_file(BFile* file, DEParser* parser, char*, char*, void*) {
  BString text;
  file->readUntilEOLBStr(text, true);
  DEKesmireInput* in = Input(parser);
  if (!in) return nullptr;
  if (EmptyMapFilePath(text.c_str())) {
    in->SetTheString("NO_MAP");
    return nullptr;
  }
  const char* raw = text.c_str();
  bool usable = true;
  if (!strpbrk(raw, ":\\/")) {
    in->SetTheString(raw);
  } else {
    std::string name(raw);
    if (!strpbrk(raw, "\\/")) {
      // The classic colon form the writer gives runtime-relative maps.
      BPath classic(raw, BPath::kMacPath);
      name = classic.GetPath();
    }
    for (char& c : name)
      if (c == '\\') c = '/';
    BString found;
    BPath inRuntime;
    if (DEFindAllowedContentFile(name.c_str(), found)) {
      in->SetTheString(found.c_str());
    } else if (FindPathInRuntimes(name.c_str(), inRuntime)) {
      in->SetTheString(inRuntime.GetFullPath());
    } else {
      Warn("A map file of a material is missing or lies outside the content folders:", raw);
      in->SetTheString(raw);
      usable = false;
    }
  }
  // Image maps register their file, so that the node's "gamma" line can
  // reach its record. A map kept only as text never becomes a texture.
  if (usable && (Same(in->GetInternalName(), "Image_Source") || Same(in->GetInternalName(), "Image")))
    sLastTexture = static_cast<int32_t>(AddDravoMapFile(in->GetTheString(), false));
  return nullptr;
}

bool IsImageKind(const char* kind) {
  return Same(kind, "image_map") || Same(kind, "zav_ImageTexture") || Same(kind, "zav_EnvironmentTexture");
}

// How the image map registered last decodes its values: "scene" follows the
// scene's gamma, a number is the map's own.
void* Node_gamma(BFile* file, DEParser* parser, char*, char*, void*) {
  BString word;
  if (!file->getwordBStr(word)) return nullptr;
  DEKesmireShaderNode* n = Node(parser);
  if (!n || !IsImageKind(n->ComponentName())) {
    Assert(__LINE__);
    return nullptr;
  }
  DEMapInfo* map = nullptr;
  if (sLastTexture > 1 && gTextureHandler) {
    map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(sLastTexture));
    if (!map) map = gTextureHandler->GetBumpByIndex(static_cast<unsigned long>(sLastTexture));
  }
  if (!map) {
    sLastTexture = 0;
    return nullptr;
  }
  char* end = nullptr;
  const double gamma = strtod(word.c_str(), &end);
  if (Same(word.c_str(), "scene")) {
    map->SetUseSceneGamma(true);
  } else if (end != word.c_str() && *end == '\0') {
    // Only a finite gamma above 0 decodes anything.
    map->SetUseSceneGamma(false);
    if (std::isfinite(gamma) && gamma > 0.0 && gamma < 1e30) map->SetGamma(static_cast<float>(gamma));
  } else {
    Assert(__LINE__);
    return nullptr;
  }
  sLastTexture = 0;
  return nullptr;
}

void AddInputCommands(DEParser& p) {
  p.AddCommand("name", Input_name, false);
  p.AddCommand("value", Input_value, false);
  p.AddCommand("parmR", Input_parm, false);
  p.AddCommand("parmG", Input_parm, false);
  p.AddCommand("parmB", Input_parm, false);
  p.AddCommand("node", Input_node, false);
  p.AddCommand("file", Input_file, false);
  p.AddCommand("exposedAs", Input_exposedAs, false);
}

void* Node_input(BFile* file, DEParser* parser, char*, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEKesmireShaderNode* n = Node(parser);
  if (Same(name.c_str(), "Tranparency_Falloff")) name = "Transparency_Falloff";
  else if (Same(name.c_str(), "preScatterTexture") || Same(name.c_str(), "Pre_Scatter_Texture"))
    name = "Pre_Scatter_Color";
  else if (Same(name.c_str(), "preScatterAmbient"))
    name = "Pre_Scatter_Ambient";
  DEKesmireInput* in = n ? n->InputByInternalName(name.c_str()) : nullptr;
  DEKesmireShaderNode_Compound* compound = AsCompound(n);
  if (!in && compound && compound->Organizer() && compound->NumInputs() < kMaxNodesPerTree) {
    // A compound's own inputs are the inner inputs it shows; the inner
    // input's "exposedAs" line completes the entry.
    in = compound->CreateInput(name.c_str(), SMP_InputColor, 1.0f, 1.0f, 1.0f, name.c_str());
    if (in) compound->Organizer()->fItems.Append(DEKesmireInputsOrganizerItem{nullptr, in});
  }
  if (!in) {
    // An input this kind does not have loses its block, not the file.
    Warn("A material input is unknown and was skipped:", name.c_str());
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(in);
  AddInputCommands(sub);
  sub.ParseAsciiStream(file);
  if (in->fType == 6) {
    // Menus hold a 1-based entry number within the entries.
    const long count = in->fMenuEntries.GetCount();
    const float v = in->fValues[0];
    long i = v >= 1.0f && v < 2147483647.0f ? static_cast<long>(v) : (v >= 1.0f ? count : 1);
    if (i > count) i = count;
    if (i < 1) i = count > 0 || v < 1.0f ? 1 : 0;
    in->fValues[0] = static_cast<float>(i);
  }
  return nullptr;
}

// Splits the next word off text at pos: blanks end it, a quoted part keeps
// them; the quotes are dropped. False at the end of the text.
bool NextWord(const std::string& text, size_t& pos, std::string& word, size_t* end = nullptr) {
  word.clear();
  while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= text.size()) return false;
  bool quoted = false, sawQuote = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"') {
      if (!quoted && sawQuote) break;
      quoted = !quoted;
      sawQuote = true;
      continue;
    }
    if (!quoted && (isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) == 0xFF)) break;
    word += c;
  }
  if (end) *end = pos;
  if (pos < text.size()) ++pos;
  return !word.empty() || sawQuote;
}

// The one-line input form of old files: name, three numbers, then channel
// names, the feeding node and the map file.
void* Node_legacyInput(BFile* file, DEParser* parser, char*, char*, void*) {
  BString nameText;
  float v[3];
  if (!file->getwordBStr(nameText)) return nullptr;
  for (float& f : v)
    if (!file->getfloat(&f)) {
      Assert(__LINE__);
      BString rest;
      file->readUntilEOLBStr(rest, false);
      return nullptr;
    }
  BString restText;
  file->readUntilEOLBStr(restText, true);
  const std::string rest(restText.c_str());
  std::vector<std::string> words;
  std::vector<size_t> ends;
  std::string word;
  size_t pos = 0, end = 0;
  while (words.size() < 6 && NextWord(rest, pos, word, &end)) {
    words.push_back(word);
    ends.push_back(end);
  }
  std::string channels[3], node, map;
  if (words.size() >= 5) {
    for (int c = 0; c < 3; ++c) channels[c] = words[c];
    node = words[3];
    size_t from = ends[3] < rest.size() ? ends[3] + 1 : rest.size();
    map = rest.substr(from);
    while (!map.empty() && isspace(static_cast<unsigned char>(map.front()))) map.erase(0, 1);
    if (map.size() >= 2 && map.front() == '"' && map.back() == '"') map = map.substr(1, map.size() - 2);
  } else if (words.size() == 2) {
    node = words[0];
    map = words[1];
  } else {
    Warn("An input line of a material has neither two nor five names:", nameText.c_str());
    return nullptr;
  }
  DEKesmireShaderNode* n = Node(parser);
  DEKesmireInput* in = n ? n->InputByInternalName(nameText.c_str()) : nullptr;
  if (!in) {
    Warn("A material input is unknown and was skipped:", nameText.c_str());
    return nullptr;
  }
  in->fValues[0] = v[0];
  if (in->fType == 1 || in->fType == 2) {
    in->fValues[1] = v[1];
    in->fValues[2] = v[2];
  }
  BString* names[3] = {&in->fParmRName, &in->fParmGName, &in->fParmBName};
  for (int c = 0; c < 3; ++c) *names[c] = channels[c] == "NO_PARM" ? "" : channels[c].c_str();
  in->fNodeName = node == "NO_NODE" ? "" : node.c_str();
  in->fNodeOutputName = "";
  if (!map.empty()) in->SetTheString(map.c_str());
  return nullptr;
}

void* Node_compoundTree(BFile* file, DEParser* parser, char*, char*, void*);

void AddShaderNodeCommands(DEParser& p) {
  p.AddCommand("input", Node_legacyInput, false);
  p.AddCommand("name", Node_name, false);
  p.AddCommand("pos", Node_pos, false);
  p.AddCommand("compoundOutputsPos", Node_compoundPos, false);
  p.AddCommand("compoundInputsPos", Node_compoundPos, false);
  p.AddCommand("compoundShowPreview", Node_compoundShowPreview, false);
  p.AddCommand("compoundSelectedOutput", Node_compoundSelectedOutput, false);
  p.AddCommand("inputsCollapsed", Node_flag, false);
  p.AddCommand("advancedInputsCollapsed", Node_flag, false);
  p.AddCommand("showPreview", Node_flag, false);
  p.AddCommand("output", Node_output, false);
  p.AddCommand("selectedOutput", Node_selectedOutput, false);
  p.AddCommand("nodeInput", Node_input, false);
  p.AddCommand("gamma", Node_gamma, false);
  p.AddCommand("shaderTree", Node_compoundTree, false);
}

// The internal names of the nest a shaderTree block is read into, kept up to
// date through the whole read (the block and the compound nodes' blocks in
// it): how many nodes carry each, and where the search for a free number
// after a name goes on.
struct NestNames {
  std::unordered_map<std::string, int> counts;
  std::unordered_map<std::string, int> next;
};
NestNames* sNestNames = nullptr;

void CountAddedNode(DEKesmireShaderNode* node) {
  if (sNestNames && node) ++sNestNames->counts[node->InternalName() ? node->InternalName() : ""];
}

DEKesmireShaderTree* Tree(DEParser* parser) { return static_cast<DEKesmireShaderTree*>(parser->Data()); }

void* Tree_node(BFile* file, DEParser* parser, char*, char*, void*) {
  DEKesmireShaderTree* tree = Tree(parser);
  BString kind, name;
  if (!tree || !file->getwordBStr(kind)) {
    Assert(__LINE__);
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  file->readUntilEOLBStr(name, true);
  if (gLastParsedSceneObject && gLastParsedSceneObject->IsA(DESceneObject::kLight) && Same(kind.c_str(), "dravo")) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (tree->NumNodes() >= kMaxNodesPerTree) {
    Warn("A shader tree has too many nodes; skipped the node", name.c_str());
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (Same(kind.c_str(), "didovi")) kind = "DidoviSurface";
  else if (Same(kind.c_str(), "burley2012")) kind = "PhysicalSurface";
  DEKesmireInterface::AddPathTracerShaderNodes();
  DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(kind.c_str());
  DEKesmireShaderNode* node = row && row->fCreate ? row->fCreate(gXMLStringRes) : nullptr;
  if (!node) {
    // Unknown kinds lose their block; inputs that name them stay unlinked.
    if (!Same(kind.c_str(), "output") && !Same(kind.c_str(), "root"))
      Warn("A shader node of an unknown kind was skipped:", kind.c_str());
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (Same(kind.c_str(), "PhysicalSurface")) {
    // Files without these lines mean these settings.
    if (DEKesmireInput* in = node->InputByInternalName("ColoredTransparency")) in->SetTheColor(1.0f, 0.0f, 1.0f);
    if (DEKesmireInput* in = node->InputByInternalName("TransparencyMode")) in->SetTheColor(2.0f, 0.0f, 0.0f);
  }
  node->SetInternalName(name.c_str());
  if (DEKesmireShaderNode_Compound* compound = AsCompound(node)) {
    // The inner tree starts with the node that stands for the outputs; it
    // has no block of its own in the text.
    DEKesmireShaderTree* inner = DEKesmireShaderTree::CreateTree(tree->fLayer);
    compound->SetCompoundTree(inner, true);
    inner->AddNode(new DEKesmireShaderNode_CompoundOutput(gXMLStringRes));
    CountAddedNode(inner->Node(0L));
  }
  tree->AddNode(node);
  CountAddedNode(node);
  // A gamma line decodes the map its own node's file line registered; a map
  // registered by an earlier node (of this material or another) is not its
  // own, even when this node's file names no map or a missing one.
  sLastTexture = 0;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(node);
  AddShaderNodeCommands(sub);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void* Tree_root(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  DEKesmireShaderTree* tree = Tree(parser);
  if (!tree || sMtlHasSELECTEDNODES) return nullptr;
  DEKesmireShaderNode* node = tree->Node(name.c_str(), false);
  tree->SetRootNode(Same(keyword, "tindrelRoot") ? static_cast<BRenderEngines::E_Renderer>(1)
                                                 : static_cast<BRenderEngines::E_Renderer>(4),
                    node);
  return nullptr;
}

// How many nodes of a tree and, recursively, of its compound nodes' inner
// trees carry each internal name.
void CountNames(DEKesmireShaderTree* tree, std::unordered_map<std::string, int>& counts) {
  for (long i = 0; tree && i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    ++counts[node->InternalName() ? node->InternalName() : ""];
    if (node->IsCompoundNode()) CountNames(static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree(), counts);
  }
}

// The unique names of the nodes of one tree read, as the tree's own unique
// naming gives them one after the other (the name, an underscore and the
// first number from the tree's count of the node's kind that no node of the
// nest carries), with the nest's names counted once for the whole read
// rather than walked for every node and every number tried: a text of
// thousands of nodes of one name, or of compound nodes, reads in time that
// grows with its size.
class UniqueNamer {
 public:
  UniqueNamer(DEKesmireShaderTree* tree, NestNames& names)
      : fTree(tree), fCounts(names.counts), fNext(names.next) {}

  void Give(DEKesmireShaderNode* node) {
    const std::string name(node->InternalName() ? node->InternalName() : "");
    const auto found = fCounts.find(name);
    const int count = found == fCounts.end() ? 0 : found->second;
    if (count == 1) return;
    if (count == 0) {
      Assert(__LINE__);
      return;
    }
    // A name carried once stays carried: a node is only renamed while its
    // name is shared. So the numbers found taken for a name stay taken, and
    // the next search for it starts past them.
    const int start = KindCount(node->ComponentName());
    int& next = fNext[name + '\n' + std::to_string(start)];
    int n = next > start ? next : start;
    std::string candidate;
    for (;; ++n) {
      candidate = n != 0 ? name + "_" + std::to_string(n) : name;
      if (fCounts.find(candidate) == fCounts.end() || fCounts[candidate] == 0) break;
    }
    next = n + 1;
    --fCounts[name];
    ++fCounts[candidate];
    node->SetInternalName(candidate.c_str());
    if (node->IsCompoundNode())
      if (DEKesmireShaderNode* output = static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundOutputNode())
        Give(output);
  }

 private:
  int KindCount(const char* kind) {
    const std::string key(kind ? kind : "");
    auto found = fKinds.find(key);
    if (found == fKinds.end()) found = fKinds.emplace(key, fTree->NumThisTypeOfNode(kind, true)).first;
    return found->second;
  }

  DEKesmireShaderTree* fTree;
  std::unordered_map<std::string, int>& fCounts;
  std::unordered_map<std::string, int>& fNext;
  std::unordered_map<std::string, int> fKinds;
};

// Links are made by name, so text can make nodes feed each other in a loop,
// which the editor never links: the engines would follow it until they give
// up, and the number of paths through it doubles with every turn. Walking
// the outputs of the tree once, depth first, every link that leads back to
// an output still being walked is cut. A compound node's output is followed
// only through the inputs it depends on. Telling that walks the compound's
// inner tree, and text can make it be asked for every pair of thousands of
// outputs and inputs: past a budget of such work, a compound's output is
// taken to depend on all its inputs, which may cut more links but leaves no
// loop either.
void CutLoops(DEKesmireShaderTree* tree) {
  enum : int { kOpen = 1, kDone = 2 };
  long budget = 20000000;
  const auto dependsOn = [&budget](DEKesmireShaderNode_Compound* compound, DEKesmireOutput* out,
                                   DEKesmireInput* in) {
    DEKesmireShaderTree* inner = compound->CompoundTree();
    DEKesmireInputsOrganizer* organizer = compound->Organizer();
    const long cost = 1 + compound->NumOutputs() + (inner ? inner->NumNodes() : 0) +
                      (organizer ? organizer->NumItems() : 0);
    if (budget < cost) return true;
    budget -= cost;
    return compound->OutputDependsOnInput(out, in);
  };
  std::unordered_map<DEKesmireOutput*, int> state;
  struct Step {
    DEKesmireOutput* out;
    int next;
  };
  std::vector<Step> walk;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    for (long o = 0; node && o < node->NumOutputs(); ++o) {
      DEKesmireOutput* start = node->Output(o);
      if (!start || state[start] != 0) continue;
      state[start] = kOpen;
      walk.push_back(Step{start, 0});
      while (!walk.empty()) {
        DEKesmireOutput* out = walk.back().out;
        DEKesmireShaderNode* n = out->fNode;
        if (!n || walk.back().next >= n->NumInputs()) {
          state[out] = kDone;
          walk.pop_back();
          continue;
        }
        DEKesmireInput* in = n->Input(walk.back().next++);
        DEKesmireOutput* feeder = in ? in->fLink : nullptr;
        if (!feeder) continue;
        int& seen = state[feeder];
        if (seen == kDone) continue;
        if (DEKesmireShaderNode_Compound* compound = AsCompound(n))
          if (!dependsOn(compound, out, in)) continue;
        if (seen == kOpen) {
          Warn("A link of a shader tree that closes a loop was cut:",
               (BString(n->InternalName() ? n->InternalName() : "") + " " + in->GetInternalName()).c_str());
          in->fLink = nullptr;
        } else if (seen == 0) {
          seen = kOpen;
          walk.push_back(Step{feeder, 0});
        }
      }
    }
  }
}

// Names made unique, then links and channel names resolved by name.
void ResolveTree(DEKesmireShaderTree* tree, DEActor3D* owner, long from = 0) {
  std::map<std::string, std::string> renames;
  NestNames own;
  if (!sNestNames) CountNames(tree->RootTree(), own.counts);
  UniqueNamer namer(tree, sNestNames ? *sNestNames : own);
  for (long i = from; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) {
      Assert(__LINE__);
      continue;
    }
    const std::string before(node->InternalName());
    namer.Give(node);
    renames[before] = node->InternalName();
  }
  // The first node of each name, as a lookup by name finds it.
  std::unordered_map<std::string, DEKesmireShaderNode*> byName;
  for (long i = 0; i < tree->NumNodes(); ++i)
    if (DEKesmireShaderNode* node = tree->Node(i))
      if (node->InternalName() && *node->InternalName()) byName.emplace(node->InternalName(), node);
  for (long i = from; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    for (int k = 0; node && k < node->NumInputs(); ++k) {
      DEKesmireInput* in = node->Input(k);
      if (!in) {
        Assert(__LINE__);
        continue;
      }
      if (owner) {
        const BString* names[3] = {&in->fParmRName, &in->fParmGName, &in->fParmBName};
        for (int c = 0; c < 3; ++c) {
          if (names[c]->IsEmpty()) continue;
          auto* parm = dynamic_cast<DEKesmireShaderNodeParm*>(owner->FindParmByInternalName(names[c]->c_str()));
          if (!parm) continue;
          // Bound both ways: the input reads the channel, and every value
          // the channel takes (a key at a new frame) reaches the input.
          parm->SetDependentInput(in, c);
          in->SetAnimated(true);
        }
      }
      if (in->fNodeName.IsEmpty() || Same(in->fNodeName.c_str(), "NO_NODE")) continue;
      const auto lookUp = [&](const std::string& name) -> DEKesmireShaderNode* {
        auto found = renames.find(name);
        const auto first = byName.find(found != renames.end() ? found->second : name);
        return first == byName.end() ? nullptr : first->second;
      };
      std::string outputName(in->fNodeOutputName.c_str());
      DEKesmireShaderNode* feeder = lookUp(in->fNodeName.c_str());
      if (!feeder && !outputName.empty()) {
        // The line joins node and output with ':' and was split at its
        // first one; a node whose own name holds ':' is found at a later
        // one, or as the whole text.
        const std::string all = std::string(in->fNodeName.c_str()) + ":" + outputName;
        for (size_t at = all.find(':', in->fNodeName.length() + 1); !feeder; at = all.find(':', at + 1)) {
          if (at == std::string::npos) {
            if ((feeder = lookUp(all))) outputName.clear();
            break;
          }
          if ((feeder = lookUp(all.substr(0, at)))) outputName = all.substr(at + 1);
        }
      }
      DEKesmireOutput* output = nullptr;
      if (feeder && feeder != node) {
        output = feeder->OutputByInternalName(outputName.c_str());
        if (!output) output = feeder->Output(0);
      }
      in->fLink = output;
    }
  }
  CutLoops(tree);
}

}  // namespace

std::map<std::string, std::string>* gD5MaterialNativeToLocalNames = nullptr;
std::map<std::string, std::string>* gD5MaterialLocalToNativeNames = nullptr;

namespace {

const std::string* LookUpName(const std::map<std::string, std::string>& names, const std::string& key,
                              bool anyCase) {
  auto exact = names.find(key);
  if (exact != names.end()) return &exact->second;
  if (anyCase)
    for (const auto& entry : names)
      if (strcasecmp(entry.first.c_str(), key.c_str()) == 0) return &entry.second;
  return nullptr;
}

// The whole name when the map has it, else each word between '_' that the
// map has; empty words stay, so the '_' count never changes.
std::string TranslateName(const char* name, const std::map<std::string, std::string>* names, bool anyCase) {
  const std::string text(name ? name : "");
  if (!names) return text;
  if (const std::string* whole = LookUpName(*names, text, anyCase)) return *whole;
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find('_', start);
    const std::string word = text.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    const std::string* swapped = word.empty() ? nullptr : LookUpName(*names, word, anyCase);
    result += swapped ? *swapped : word;
    if (cut == std::string::npos) break;
    result += '_';
    start = cut + 1;
  }
  return result;
}

}  // namespace

std::string LocalizeShaderNodeName(const char* name) {
  return TranslateName(name, gD5MaterialNativeToLocalNames, true);
}

std::string DeLocalizeShaderNodeName(const char* name) {
  return TranslateName(name, gD5MaterialLocalToNativeNames, false);
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A relative path that stays below the folder it is taken against.
bool StaysBelow(const char* relative) {
  if (!relative || !*relative || relative[0] == '/') return false;
  std::string part;
  for (const char* c = relative;; ++c) {
    if (*c == '/' || *c == '\\' || *c == 0) {
      if (part == "..") return false;
      part.clear();
      if (*c == 0) return true;
    } else {
      part += *c;
    }
  }
}

std::string UpTwo(std::string folder) {
  for (int level = 0; level < 2; ++level) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t cut = folder.rfind('/');
    if (cut == std::string::npos) return std::string();
    folder.erase(cut == 0 ? 1 : cut);
  }
  return folder;
}

}  // namespace

bool FindPathInRuntimes(const char* relative, BPath& found) {
  DELibraries* libraries = DEUniverse::msLibraries;
  // Only paths that stay inside the folder they are taken against.
  if (!libraries || !StaysBelow(relative)) return false;
  const std::string root(DravoContentRootPath() ? DravoContentRootPath() : "");
  const auto take = [&found, relative](const std::string& base) {
    if (base.empty()) return false;
    const std::string path = base + (base.back() == '/' ? "" : "/") + relative;
    if (!IsRegularFile(path)) return false;
    found = BPath(path.c_str(), BPath::kPosixPath);
    return true;
  };
  if (take(root)) return true;
  for (int i = 0; i < libraries->NumFolderItems(); ++i) {
    const std::string folder(libraries->FolderItem(i).c_str());
    const std::string base = folder.empty() ? root : UpTwo(folder);
    if (take(base)) return true;
  }
  return false;
}

bool EmptyMapFilePath(const char* text) {
  if (!text || !*text) return true;
  if (Same(text, ":") || Same(text, ":NO_MAP") || Same(text, "NO_MAP")) return true;
  return text[0] == ':' && (text[1] == '"' || (text[1] == ' ' && text[2] == '"'));
}

void DEDeleteMaterialTrees(MEMaterial* material) {
  if (!material) return;
  for (long i = 0; i < material->NumLayers(); ++i) {
    delete static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i));
    material->SetKesmireShaderTree(i, nullptr);
  }
}

namespace {

// The first layer's tree built (or brought up to date) from the material's
// classic values by the scene's front end, for owner; its root then gives
// the classic values back, so both say the same.
void TreeFromClassicValues(DEKesmireInterface* frontEnd, MEMaterial* material, DEActor3D* owner) {
  if (!frontEnd || !material) return;
  frontEnd->UpdateShaderTreeFromDravoMtl(material, false, owner);
  if (auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0)))
    if (DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(false)) root->UpdateDravoMaterial();
}

// The actor whose channels drive the inputs of the material being read.
DEActor3D* OwnerOfRead() {
  if (gLastParsedSceneObject && gLastParsedSceneObject->IsA(DESceneObject::kFigure))
    return static_cast<DEFigure*>(gLastParsedSceneObject)->RootActor();
  if (gLastParsedSceneObject && gLastParsedSceneObject->IsA(DESceneObject::kActor))
    return static_cast<DEActor3D*>(gLastParsedSceneObject);
  return nullptr;
}

}  // namespace

std::string ShaderNodeInputRenameParm(DEKesmireInput* input, const char* name, int component) {
  DEScene* scene = DEScene::msCurrentScene;
  DEActor3D* actor = scene ? scene->ParsingDollarCurrentActor() : nullptr;
  if (!input || !actor || !name || !*name) return std::string();
  DEParm* parm = nullptr;
  BString renamed;
  if (scene->LookupParsedParmRename(actor, name, renamed)) parm = actor->FindParmByInternalName(renamed.c_str());
  if (!parm) parm = actor->FindParmByInternalName(name);
  if (!parm) return std::string();
  // The channel takes the name of the input it drives, unique on the actor.
  const BString own = input->MakeShaderNodeParmName(component);
  const BString result = parm->InternalName().Cmp(own.c_str()) == 0 ? own : actor->MakeUniqueParmName(own.c_str());
  parm->SetInternalName(result.c_str());
  parm->SetName(result.c_str());
  scene->AddParsedParmRename(actor, name, result.c_str());
  return std::string(result.c_str());
}

namespace {

// Reads the node blocks and root lines of a tree block into tree, then
// makes names unique and resolves links and channels inside it.
void ReadTreeBlock(DEKesmireShaderTree* tree, BFile* file, DEParser* parent, long from = 0) {
  // The outermost block of a read counts the nest's names; the blocks of
  // compound nodes inside it share that count.
  NestNames names;
  struct Sharing {
    NestNames* mine;
    ~Sharing() {
      if (mine && sNestNames == mine) sNestNames = nullptr;
    }
  } sharing{nullptr};
  if (!sNestNames) {
    CountNames(tree->RootTree(), names.counts);
    sNestNames = sharing.mine = &names;
  }
  DEParser sub;
  sub.SetScene(parent->Scene());
  sub.SetItemName(parent->ItemName().c_str());
  sub.SetData(tree);
  sub.AddCommand("node", Tree_node, false);
  sub.AddCommand("tindrelRoot", Tree_root, false);
  sub.AddCommand("haloriftRoot", Tree_root, false);
  sub.ParseAsciiStream(file);
  ResolveTree(tree, OwnerOfRead(), from);
}

DEScene* SceneOf(DEParser* parser) {
  DEScene* scene = parser ? parser->Scene() : nullptr;
  return scene ? scene : DEScene::msCurrentScene;
}

MEMaterialLayer* CurrentMaterialLayer(DEParser* parser) {
  DEScene* scene = SceneOf(parser);
  return scene ? static_cast<MEMaterialLayer*>(scene->fSelectedMaterialLayer) : nullptr;
}

// Values a root of one kind takes from a root of another kind read in its
// place: kept input <- read input.
struct RootValuePair {
  const char* kept;
  const char* read;
  const char* to;
  const char* from;
};
const RootValuePair kRootValuePairs[] = {
    {"dravo", "light", "Diffuse_Color", "Color"},
    {"dravo", "background", "Diffuse_Color", "Diffuse_Color"},
    {"dravo", "background", "Ambient_Color", "Color"},
    {"dravo", "background", "Highlight_Color", "Highlight_Color"},
    {"dravo", "background", "Roughness", "Roughness"},
    {"dravo", "background", "Bump", "Bump"},
    {"dravo", "atmosphere", "Diffuse_Color", "Volume_Color"},
    {"light", "dravo", "Color", "Diffuse_Color"},
    {"light", "background", "Color", "Diffuse_Color"},
    {"light", "atmosphere", "Color", "Volume_Color"},
    {"background", "dravo", "Diffuse_Color", "Diffuse_Color"},
    {"background", "dravo", "Color", "Ambient_Color"},
    {"background", "dravo", "Highlight_Color", "Highlight_Color"},
    {"background", "dravo", "Roughness", "Roughness"},
    {"background", "dravo", "Bump", "Bump"},
    {"background", "light", "Diffuse_Color", "Color"},
    {"background", "atmosphere", "Diffuse_Color", "Volume_Color"},
    {"atmosphere", "dravo", "Volume_Color", "Diffuse_Color"},
    {"atmosphere", "light", "Volume_Color", "Color"},
};

// The trees of the layers a material file's read removes, deleted once the
// whole material block is read: the file's layers name the channels that
// drive the removed trees' inputs and take them over as they are read.
std::vector<DEKesmireShaderTree*>* sLayerTreesLeft = nullptr;

void LeaveLayerTree(DEKesmireShaderTree* tree) {
  if (!tree) return;
  if (!sLayerTreesLeft) {
    delete tree;
    return;
  }
  // Its layer goes at once: the tree and the trees of its compound nodes
  // forget it.
  BArray<DEKesmireShaderNode*> nodes;
  tree->GetNodes(&nodes, true);
  tree->fLayer = nullptr;
  for (long i = 0; i < nodes.GetCount(); ++i)
    if (DEKesmireShaderNode_Compound* c = AsCompound(nodes[i]))
      if (c->CompoundTree()) c->CompoundTree()->fLayer = nullptr;
  sLayerTreesLeft->push_back(tree);
}

// A channel of an actor that drove an input of the tree a read replaces.
struct LeftChannel {
  DEActor3D* actor;
  DEKesmireShaderNodeParm* parm;
  DEKesmireInput* input;
};

// Takes the first root of a tree out for root keeping: its channels are
// let go and its links cleared, as the tree it came from goes. The channels
// are handed back through `channels`: the tree read may take them over.
DEKesmireShaderNode* TakeRootOut(DEKesmireShaderTree* tree, std::vector<LeftChannel>& channels) {
  DEKesmireShaderNode* root = nullptr;
  for (long i = 0; i < tree->NumNodes() && !root; ++i)
    if (DEKesmireShaderNode* n = tree->Node(i))
      if (n->IsRootTypeNode()) root = n;
  if (!root) return nullptr;
  for (int k = 0; k < root->NumInputs(); ++k) {
    DEKesmireInput* in = root->Input(k);
    if (!in) continue;
    DEKesmireShaderNodeParm* parms[3] = {in->ParmR(), in->ParmG(), in->ParmB()};
    in->SetParmR(nullptr);
    in->SetParmG(nullptr);
    in->SetParmB(nullptr);
    for (DEKesmireShaderNodeParm* parm : parms) {
      if (!parm) continue;
      if (DEActor3D* actor = parm->Actor()) channels.push_back({actor, parm, in});
      else Assert(__LINE__);
    }
  }
  tree->RemoveNode(root);
  for (int k = 0; k < root->NumInputs(); ++k)
    if (DEKesmireInput* in = root->Input(k)) in->fLink = nullptr;
  return root;
}

// The channels of the kept root that the tree read did not take over go,
// as they would have with the tree they came from.
void DeleteLeftChannels(const std::vector<LeftChannel>& channels) {
  for (const LeftChannel& c : channels) {
    bool held = false;
    for (long i = 0; i < c.actor->NumParms() && !held; ++i)
      held = c.actor->Parms().GetAt(static_cast<int>(i)) == c.parm;
    if (held && c.parm->DependentInput() == c.input) c.actor->DeleteParm(c.parm, true);
  }
}

// The kept root meets the tree read: a root of the same family read stays;
// one of another family gives way to the kept root, which takes its values.
// Without a root read the kept root leads the tree again. Whatever root is
// left over is destroyed.
void ReconcileKeptRoot(DEKesmireShaderTree* tree, DEKesmireShaderNode* kept) {
  if (!kept) return;
  DEKesmireShaderNode* read = nullptr;
  for (long i = 0; i < tree->NumNodes() && !read; ++i)
    if (DEKesmireShaderNode* n = tree->Node(i))
      if (n->IsRootTypeNode()) read = n;
  if (!read) {
    tree->InsertNode(0, kept);
    return;
  }
  if (read->ComponentFamily() == kept->ComponentFamily()) {
    DEKesmireShaderNode::Destroy(kept);
    return;
  }
  tree->ReplaceNode(read, kept);
  for (const RootValuePair& pair : kRootValuePairs) {
    if (!Same(pair.kept, kept->ComponentName()) || !Same(pair.read, read->ComponentName())) continue;
    DEKesmireInput* to = kept->InputByInternalName(pair.to);
    DEKesmireInput* from = read->InputByInternalName(pair.from);
    if (to && from) to->SetTheColor(from->fValues[0], from->fValues[1], from->fValues[2]);
  }
  DEKesmireShaderNode::Destroy(read);
}

// A light's tree takes no lighting nodes: they are unlinked and deleted, with
// one warning naming them.
void DropLightingNodesOfLightTree(DEKesmireShaderTree* tree) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene || !scene->fKesmire || tree->NumNodes() == 0 || !tree->Node(0) ||
      !Same(tree->Node(0)->ComponentName(), "light"))
    return;
  std::vector<DEKesmireShaderNode*> lighting;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (node && DEKesmireInterface::IsLightingNode(node)) lighting.push_back(node);
  }
  if (lighting.empty()) return;
  const auto isLighting = [&lighting](DEKesmireShaderNode* node) {
    for (DEKesmireShaderNode* n : lighting)
      if (n == node) return true;
    return false;
  };
  for (long i = 0; i < tree->NumNodes(); ++i)
    for (int k = 0; tree->Node(i) && k < tree->Node(i)->NumInputs(); ++k)
      if (DEKesmireInput* in = tree->Node(i)->Input(k))
        if (in->fLink && isLighting(in->fLink->fNode)) in->fLink = nullptr;
  BString head, count;
  GetIndStringAsBString(&head, 83, 2);
  GetIndStringAsBString(&count, 83, lighting.size() == 1 ? 3 : 4);
  BString text = head;
  text += BString::Format("%ld %s", static_cast<long>(lighting.size()), count.c_str());
  for (DEKesmireShaderNode* n : lighting) {
    text += "   ";
    text += n->fDisplayName.c_str();
    text += "\n";
  }
  bWarning(text.c_str());
  for (DEKesmireShaderNode* n : lighting) tree->DeleteNode(n);
}

// Compounds inside compounds: text from outside may not nest deeper.
constexpr int kMaxCompoundDepth = 32;
int sCompoundDepth = 0;

void* Node_compoundTree(BFile* file, DEParser* parser, char*, char*, void*) {
  DEKesmireShaderNode_Compound* c = AsCompound(Node(parser));
  if (!c || !c->CompoundTree() || sCompoundDepth >= kMaxCompoundDepth) {
    if (c) Warn("A compound shader node nests too deeply; skipped its inner tree:", c->InternalName());
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  ++sCompoundDepth;
  ReadTreeBlock(c->CompoundTree(), file, parser);
  --sCompoundDepth;
  return nullptr;
}

}  // namespace

namespace {

// The file of the timeline's background movie: the one it names, else the
// one it holds; empty for none.
BString BackgroundMovieFile(DEMovie* movie) {
  if (!movie) return BString();
  if (movie->fBackgroundMovieFile[0]) return BString(movie->fBackgroundMovieFile);
  if (movie->fBackgroundMovie) return static_cast<DEVideoShaderMovie*>(movie->fBackgroundMovie)->FileName();
  return BString();
}

// A background whose colour comes from a movie shows the timeline's
// background movie, when it has one.
void UseCurrentBackgroundMovie(DEKesmireShaderTree* tree, DEMovie* movie) {
  const BString current = BackgroundMovieFile(movie);
  if (current.IsEmpty()) return;
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node || !Same(node->ComponentName(), "background")) continue;
    DEKesmireInput* color = node->InputByInternalName("Color");
    DEKesmireShaderNode* feeder = color ? color->IncomingNode(false) : nullptr;
    DEKesmireInput* source =
        feeder && Same(feeder->ComponentName(), "movie") ? feeder->InputByInternalName("Video_Source") : nullptr;
    if (source && !EmptyMapFilePath(source->GetTheString())) source->SetTheString(current.c_str());
  }
}

}  // namespace

void* mtlBlockCmd_readShaderTreeBlock(MEMaterialLayer*, DEKesmireShaderNode_Compound* compound, BFile* file,
                                      DEParser* parent, char* keyword, char* item, void* data) {
  if (compound) {
    DEParser node;
    node.SetScene(parent->Scene());
    node.SetData(compound);
    return Node_compoundTree(file, &node, keyword, item, data);
  }
  MEMaterialLayer* layer = gParsingMaterialLayer;
  if (!layer) {
    MEMaterial* material = Material(parent);
    if (material && !(gIOFlags & kIOMaterialRead)) {
      layer = material->Layer(0);
    } else if (material && sMtlHasSELECTEDNODES) {
      // Nodes copied through a file join the layer being edited.
      layer = CurrentMaterialLayer(parent);
    } else if (material) {
      // A material file replaces the layers unless they are to be kept.
      if (!(gIOFlags2 & 0x40))
        for (long i = material->NumLayers() - 1; i > 0; --i) {
          LeaveLayerTree(static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i)));
          material->SetKesmireShaderTree(i, nullptr);
          // The layer being edited may be one that goes: the first stays.
          DEScene* scene = SceneOf(parent);
          if (scene && scene->fSelectedMaterialLayer == material->Layer(i)) scene->fSelectedMaterialLayer = material->Layer(0);
          material->RemoveLayer(i);
        }
      layer = material->Layer(0);
    }
  }
  if (!layer || !layer->fMaterial) {
    Assert(__LINE__);
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  gParsingMaterialLayer = layer;
  MEMaterial* material = layer->fMaterial;
  const long index = material->FindLayerIndex(layer);
  auto* old = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(index));
  // Keep mode appends what is read to the tree there is; root keeping keeps
  // the old root when the text brings none of its family.
  const bool keep = (gIOFlags2 & 0x40) != 0;
  const bool rootKeeping = !keep && ((gIOFlags & 0x24000000) != 0 || (gIOFlags & 0x5) == 0x5);
  DEKesmireShaderNode* kept = nullptr;
  DEKesmireShaderTree* tree = nullptr;
  long from = 0;
  // The tree replaced goes once the tree read has bound its channels: a
  // material file read over the material it was saved from names the
  // channels that drive the old tree's inputs, and deleting the old tree
  // first would take those channels with it.
  std::unique_ptr<DEKesmireShaderTree> replaced;
  std::vector<LeftChannel> rootChannels;
  if (keep && old) {
    tree = old;
    from = old->NumNodes();
  } else {
    if (rootKeeping && old) kept = TakeRootOut(old, rootChannels);
    replaced.reset(old);
    tree = DEKesmireShaderTree::CreateTree(layer);
    material->SetKesmireShaderTree(index, tree);
  }
  ReadTreeBlock(tree, file, parent, from);
  replaced.reset();
  DeleteLeftChannels(rootChannels);
  if (tree->NumNodes() == 0) {
    delete tree;
    material->SetKesmireShaderTree(index, nullptr);
    if (kept) DEKesmireShaderNode::Destroy(kept);
    return nullptr;
  }
  ReconcileKeptRoot(tree, kept);
  DropLightingNodesOfLightTree(tree);
  // The classic values end up as the scanline root gives them, whatever the
  // order of the nodes in the text.
  auto* root = static_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kScanline, false));
  if (!root) root = static_cast<DEKesmireShaderNode*>(tree->FindFirstRootTypeNode());
  const auto givesValues = [](DEKesmireShaderNode* node) {
    return node && (Same(node->ComponentName(), "dravo") || Same(node->ComponentName(), "background") ||
                    Same(node->ComponentName(), "PhysicalSurface"));
  };
  DEScene* scene = SceneOf(parent);
  UseCurrentBackgroundMovie(tree, scene && scene->fMovie ? scene->fMovie : gMovie);
  for (long i = 0; i < tree->NumNodes(); ++i)
    if (DEKesmireShaderNode* node = tree->Node(i))
      if (node != root && givesValues(node)) node->UpdateDravoMaterial();
  if (givesValues(root)) root->UpdateDravoMaterial();
  return nullptr;
}

namespace {

void* Mtl_shaderTree(BFile* file, DEParser* parser, char* keyword, char* item, void* data) {
  sMtlHasTreeBlock = true;
  mtlBlockCmd_readShaderTreeBlock(nullptr, nullptr, file, parser, keyword, item, data);
  MEMaterialLayer* layer = gParsingMaterialLayer;
  if (layer && layer->fMaterial) {
    auto* tree = static_cast<DEKesmireShaderTree*>(layer->fMaterial->KesmireShaderTree(
        layer->fMaterial->FindLayerIndex(layer)));
    if (tree && !tree->RootNode(static_cast<BRenderEngines::E_Renderer>(1), false))
      tree->SetRootNode(static_cast<BRenderEngines::E_Renderer>(1), tree->FindFirstRootTypeNode());
  }
  return nullptr;
}

void* Layer_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString name;
  file->readUntilEOLBStr(name, true);
  MEMaterial* m = Material(parser);
  if (gParsingMaterialLayer && m) gParsingMaterialLayer->fExternalName = m->UniqueLayerName(name.c_str(), true);
  return nullptr;
}

void* Mtl_layerBlock(BFile* file, DEParser* parser, char*, char* itemName, void*) {
  MEMaterial* m = Material(parser);
  if (!m || m->NumLayers() >= kMaxLayers) {
    if (m) Warn("A material has too many layers; skipped the layer", itemName);
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  const BString name = m->UniqueLayerName(itemName ? itemName : "", false);
  const long index = m->CreateNewLayer(name.c_str(), "");
  gParsingMaterialLayer = m->Layer(index);
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(m);
  sub.AddCommand("name", Layer_name, false);
  sub.AddCommand("shaderTree", Mtl_shaderTree, false);
  sub.ParseAsciiStream(file);
  gParsingMaterialLayer = nullptr;
  return nullptr;
}

// The exposed inputs of a compound take type, flags and menu of the inner
// inputs they show; inner compounds first.
void UpdateCompoundInputs(DEKesmireShaderNode_Compound* compound, int depth = 0) {
  if (!compound || depth > kMaxCompoundDepth) return;
  if (DEKesmireShaderTree* inner = compound->CompoundTree())
    for (long i = 0; i < inner->NumNodes(); ++i)
      if (DEKesmireShaderNode_Compound* nested = AsCompound(inner->Node(i))) UpdateCompoundInputs(nested, depth + 1);
  DEKesmireInputsOrganizer* organizer = compound->Organizer();
  for (long i = 0; organizer && i < organizer->NumItems(); ++i) {
    DEKesmireInput* exposed = organizer->ExposedInput(i);
    DEKesmireInput* in = organizer->InputInSubTree(i);
    if (!exposed || !in || exposed == in) continue;
    exposed->fOption6 = in->fOption6;
    exposed->fCanBeAnimated = in->CanBeAnimated() ? 1 : 0;
    exposed->fOption2 = in->fOption2;
    exposed->fType = in->fType;
    if (in->fType == 6) exposed->fMenuEntries = in->fMenuEntries;
  }
}

void AddMaterialCommands(DEParser& p) {
  sMtlHasSELECTEDNODES = false;
  for (const char* k : {"KaColor", "KdColor", "KsColor", "TextureColor", "ReflectionColor"})
    p.AddCommand(k, Mtl_color, false);
  for (const char* k : {"NsExponent", "bumpStrength", "reflectionStrength", "tMin", "tMax", "tExpo", "geomLineOffset"})
    p.AddCommand(k, Mtl_real, false);
  for (const char* k : {"ksIgnoreTexture", "reflectThruLights", "reflectThruKd"}) p.AddCommand(k, Mtl_flagOrIndex, false);
  for (const char* k : {"textureMap", "reflectionMap", "bumpMap", "transparencyMap"}) p.AddCommand(k, Mtl_getMap, false);
  for (const char* k : {"textureIndex", "bumpIndex"}) p.AddCommand(k, Mtl_flagOrIndex, false);
  p.AddCommand("$SELECTEDNODES", Mtl_SELECTEDNODES, false);
  p.AddCommand("shaderTree", Mtl_shaderTree, false);
  p.AddCommand("materialLayer", Mtl_layerBlock, true);
}

}  // namespace

void* mtlBlockCmd_presetMtlBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (parser) DEParser::IgnoreNextBlock(file);
  return nullptr;
}

void* mtlBlockCmd_mtlBlock(BFile* file, DEParser* parser, char*, char* itemName, void*) {
  gParsingMaterialLayer = nullptr;
  sMtlHasTreeBlock = false;
  if (gIOFlags & 0x00400000) {
    if (parser) DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  gLastParsedSceneObject = static_cast<DESceneObject*>(parser->Data());
  const char* name = itemName && *itemName ? itemName : "Preview";
  MEMaterial* material = nullptr;
  DEScene* scene = SceneOf(parser);
  // A material the object lacks is added unless the read forbids it; a
  // material collection asks (once per read) before adding any.
  const auto mayAdd = [scene]() {
    if ((gIOFlags & 0x40000000) && !scene) return false;
    if (gIOFlags & 0x10000000) return false;
    if (!(gIOFlags & 0x40000000)) return true;
    return scene->MayAddNewMaterial();
  };
  MEMaterialLayer* current = CurrentMaterialLayer(parser);
  if ((gIOFlags & 0x60000000) == kIOMaterialRead) {
    // A material file fills the material being edited, whatever its name.
    if (current) material = current->fMaterial;
  } else if (gLastParsedSceneObject && gLastParsedSceneObject->IsA(DESceneObject::kFigure)) {
    auto* figure = static_cast<DEFigure*>(gLastParsedSceneObject);
    BGeomMaterial slot;
    slot.SetName(name);
    if (!figure->FindMaterial(&slot, &material) && mayAdd()) material = figure->AddMaterial(&slot);
  } else if (gLastParsedSceneObject && gLastParsedSceneObject->IsA(DESceneObject::kActor)) {
    auto* actor = static_cast<DEActor3D*>(gLastParsedSceneObject);
    material = actor->FindMaterial(name);
    if (!material && mayAdd()) material = actor->AddMaterial(name);
  }
  if (!material) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(material);
  AddMaterialCommands(sub);
  {
    std::vector<DEKesmireShaderTree*> left;
    std::vector<DEKesmireShaderTree*>* outer = sLayerTreesLeft;
    sLayerTreesLeft = &left;
    sub.ParseAsciiStream(file);
    sLayerTreesLeft = outer;
    for (DEKesmireShaderTree* tree : left) delete tree;
  }
  gParsingMaterialLayer = nullptr;
  material->fFlags |= 0x8000;
  // Files of version 2 held one material for the whole figure.
  DEFigure* wholeFigure = nullptr;
  if ((gIOFlags & 0x60000000) != kIOMaterialRead && !(gIOFlags & 0x40000000) && gLastParsedSceneObject &&
      gLastParsedSceneObject->IsA(DESceneObject::kFigure) && gFileVersion >= 2.0f && gFileVersion < 3.0f)
    wholeFigure = static_cast<DEFigure*>(gLastParsedSceneObject);
  // Without a tree block only the root of an earlier tree survives, unlinked.
  if (!sMtlHasTreeBlock) {
    if (auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0))) {
      auto* root = static_cast<DEKesmireShaderNode*>(tree->RootNode(static_cast<BRenderEngines::E_Renderer>(1), true));
      if (!root) Assert(__LINE__);
      for (long i = tree->NumNodes() - 1; i >= 0; --i)
        if (tree->Node(i) != root) tree->DeleteNode(static_cast<int>(i));
      for (int k = 0; root && k < root->NumInputs(); ++k)
        if (DEKesmireInput* in = root->Input(k)) in->fLink = nullptr;
    }
  }
  // A material that brought no tree gets one from its classic values when
  // the scene has a scanline front end; the root then gives the classic
  // values back, so both say the same.
  // A light's material that has no tree keeps none: lights get theirs from
  // their own code (as the end of a read leaves them), so a light reads back
  // the way it was written.
  DEActor3D* owner = OwnerOfRead();
  const bool treelessLight = owner && owner->IsA(DESceneObject::kLight) && !material->KesmireShaderTree(0);
  if ((!sMtlHasTreeBlock || !material->KesmireShaderTree(0)) && !treelessLight)
    TreeFromClassicValues(scene ? scene->fKesmire : nullptr, material, owner);
  material->fShaderDirty = 1;
  if (gLastParsedSceneObject && material->KesmireShaderTree(0))
    if (DESceneObjectHandler* handler = gLastParsedSceneObject->Handler())
      handler->MaterialChanged(gLastParsedSceneObject, material->InternalName());
  if (wholeFigure)
    for (MEMaterial* other = wholeFigure->Materials(); other; other = other->fNext) {
      if (other == material) continue;
      const BString own = other->InternalName();
      copyMaterial(material, other);
      other->SetInternalName(own);
    }
  for (long i = 0; i < material->NumLayers(); ++i)
    if (auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(i)))
      for (long k = 0; k < tree->NumNodes(); ++k)
        if (DEKesmireShaderNode_Compound* compound = AsCompound(tree->Node(k))) UpdateCompoundInputs(compound);
  return nullptr;
}

void DEBuildMissingMaterialTrees(DEScene* scene) {
  DEKesmireInterface* frontEnd = scene ? scene->fKesmire : nullptr;
  if (!frontEnd) return;
  const auto give = [frontEnd](MEMaterial* material, DEActor3D* owner) {
    if (material && !material->KesmireShaderTree(0)) TreeFromClassicValues(frontEnd, material, owner);
  };
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (MEMaterial* m = figure->Materials(); m; m = m->fNext) give(m, figure->RootActor());
  for (long a = 0; a < scene->NumActors(); ++a) {
    DEActor3D* actor = scene->ActorAt(a);
    // Lights are given their trees by their own code.
    if (!actor || actor->IsA(DESceneObject::kLight)) continue;
    for (long i = 0; i < actor->NumOwnMaterials(); ++i) give(actor->OwnMaterial(i), actor);
  }
}

namespace {

// A material block of a prop binds to the faces whose "usemtl" names it, and
// faces without one take "Preview": a block of another name that no face
// names changes nothing in the picture, which the user is told.
void WarnMaterialsNoFaceUses(DEActor3D* prop) {
  GEOM* geom = prop->Geom();
  // A prop without faces has been told of already.
  if (!geom || geom->numbElems <= 0) return;
  for (long m = 0; m < prop->NumOwnMaterials(); ++m) {
    MEMaterial* material = prop->OwnMaterial(m);
    // Only the scene's own blocks (marked when read) are the user's doing.
    if (!material || !(material->fFlags & 0x8000) || material->InternalName().IsEmpty()) continue;
    bool used = false;
    for (long e = 0; !used && e < geom->numbElems; ++e) {
      const long index = geom->ElemAt(e)->material;
      const BGeomMaterial* slot = index >= 0 && index < geom->NumMaterials() ? geom->Material(index) : nullptr;
      used = slot && slot->Name() && strcmp(slot->Name(), material->InternalName().c_str()) == 0;
    }
    if (used) continue;
    const BString& file = prop->StorageExtraName();
    const BString geometry = file.IsEmpty() ? BString("its geometry") : "its geometry file " + file;
    DEWarnUserOnce((BString("Prop ") + prop->GetInternalName() + " has the material " + material->InternalName() +
                    ", which no face of " + geometry +
                    " uses; faces take the material their \"usemtl\" names, and faces without one the material "
                    "Preview.")
                       .c_str());
  }
}

}  // namespace

void DEGiveMissingMaterials(DEScene* scene) {
  if (!scene) return;
  for (long a = 0; a < scene->NumActors(); ++a) {
    DEActor3D* actor = scene->ActorAt(a);
    // Lights and cameras draw their own preview meshes.
    if (!actor || actor->IsA(DESceneObject::kLight) || actor->IsA(DESceneObject::kCamera)) continue;
    GEOM* geom = actor->Geom();
    DEFigure* figure = actor->Flags() & DEActor3D::kFlagOwnMaterials ? nullptr : actor->Figure();
    for (long i = 0; geom && i < geom->NumMaterials(); ++i) {
      BGeomMaterial* slot = geom->Material(i);
      if (!slot || !slot->Name() || !*slot->Name()) continue;
      MEMaterial* found = nullptr;
      if (figure ? figure->FindMaterial(slot, &found) : actor->FindMaterial(slot, &found)) continue;
      if (figure)
        figure->AddMaterial(slot);
      else
        actor->AddMaterial(slot);
      // "Preview" is what the mesh reader names the material of faces that
      // name none: without a block of that name they take the default
      // material, which is nothing to tell.
      if (strcmp(slot->Name(), "Preview") == 0) continue;
      const BString& file = actor->StorageExtraName();
      const BString where = file.IsEmpty() ? BString("The geometry of ") + actor->GetName() : "Geometry file " + file;
      DEWarnUserOnce((where + " names the material " + slot->Name() +
                      ", which the scene does not give; it renders with the default material.")
                         .c_str());
    }
    if (actor->IsA(DESceneObject::kProp) && !figure) WarnMaterialsNoFaceUses(actor);
  }
}

// ---- materials of actors outside figures -----------------------------------

MEMaterial* DEActor3D::FindMaterial(const char* name) const {
  if (!name) return nullptr;
  for (const auto& m : fOwnMaterials)
    if (strcmp(m->InternalName().c_str(), name) == 0) return m.get();
  return nullptr;
}

namespace {

// Actors' own materials and their owners. A mesh of the geometry cache is
// shared by every actor that uses it, and its material slots point at the
// material of the last actor that read one of that name; when that material
// goes, the slots must not keep pointing at it.
std::mutex sOwnMaterialsLock;
std::map<MEMaterial*, DEActor3D*> sOwnMaterials;

void ForgetOwnMaterial(MEMaterial* gone) {
  std::lock_guard<std::mutex> hold(sOwnMaterialsLock);
  auto entry = sOwnMaterials.find(gone);
  DEActor3D* owner = entry != sOwnMaterials.end() ? entry->second : nullptr;
  if (entry != sOwnMaterials.end()) sOwnMaterials.erase(entry);
  if (!gGeomHandler) return;
  for (long i = 0; i < gGeomHandler->ItemCount(); ++i) {
    DEGeomItem* item = gGeomHandler->ItemAt(i);
    GEOM* geom = item ? item->geom : nullptr;
    for (long k = 0; geom && k < geom->NumMaterials(); ++k) {
      BGeomMaterial* slot = geom->Material(k);
      if (!slot || slot->fMtl != gone) continue;
      // Another actor on the same mesh with a material of that name takes
      // the slot; without one the slot has no material.
      slot->fMtl = nullptr;
      for (const auto& other : sOwnMaterials)
        if (other.second != owner && other.second && other.second->Geom() == geom &&
            strcmp(other.first->InternalName().c_str(), slot->Name()) == 0) {
          slot->fMtl = other.first;
          break;
        }
    }
  }
}

}  // namespace

MEMaterial* DEActor3D::AddMaterial(const char* name) {
  std::shared_ptr<MEMaterial> material(new MEMaterial(1, nullptr), [](MEMaterial* m) {
    ForgetOwnMaterial(m);
    DEDeleteMaterialTrees(m);
    delete m;
  });
  {
    std::lock_guard<std::mutex> hold(sOwnMaterialsLock);
    sOwnMaterials[material.get()] = this;
  }
  material->SetInternalName(name ? name : "");
  material->SetExternalName(name ? name : "");
  fOwnMaterials.push_back(material);
  if (GEOM* geom = Geom())
    for (long i = 0; i < geom->NumMaterials(); ++i)
      if (BGeomMaterial* slot = geom->Material(i))
        if (name && strcmp(slot->Name(), name) == 0) slot->fMtl = material.get();
  return material.get();
}
