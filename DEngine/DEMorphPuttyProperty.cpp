/*
 * Reads and writes an actor's morphPutty block, which holds pinned vertices and the names of
 * inactive groups and targets. actorBlockCmd_morphPutty attaches the property to the actor and
 * then runs a sub-parser, whose handlers find the property again through that actor. Inactive
 * marks live on the nodes of the actor's group tree, while the property keeps the names so that
 * DEMorphPuttyReapplyInactive can mark a rebuilt tree. Write puts out the same keywords from the
 * pins and the tree.
 */
#include "DEMorphPuttyProperty.h"

#include <cstring>

#include "BFile.h"
#include "BPropertyRegistery.h"
#include "BSimpleTreeNode.h"
#include "DEActor3D.h"
#include "DEParmHierarchy.h"
#include "DEParser.h"

namespace {

// A name on a "%s" line stays one line and never opens a quoted word.
std::string LineSafe(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '"' || c == '\n' || c == '\r') c = ' ';
  return s;
}

DEParmHierNodeInfo* Info(BSimpleTreeNode* node) {
  return node ? dynamic_cast<DEParmHierNodeInfo*>(node->fData) : nullptr;
}

template <typename F>
void Walk(BSimpleTreeNode* node, const F& visit) {
  // Visits a parent before its children, so entries are written in tree order; a null root writes
  // nothing.
  if (!node) return;
  visit(node);
  for (long i = 0; i < node->fChildren.GetCount(); ++i) Walk(node->fChildren[i], visit);
}

void WriteInactive(BFile* file, BSimpleTreeNode* root, DEParmHierNodeInfo::Kind kind, const char* keyword) {
  if (!file) return;
  Walk(root, [&](BSimpleTreeNode* n) {
    DEParmHierNodeInfo* info = Info(n);
    if (info && info->kind == kind && !info->active)
      file->printf("\t\t%s\t%s\n", keyword, LineSafe(n->fName).c_str());
  });
}

// Clears the active mark of the first node of that name; false when none.
bool MarkInactive(DEActor3D* actor, const char* name) {
  // The search goes by name alone, so a group and a target of the same name are not told apart:
  // the first in tree order is marked.
  BSimpleTreeNode* node = ParmHierFindNodeByName(actor ? actor->InactiveGroupTree() : nullptr, name);
  DEParmHierNodeInfo* info = Info(node);
  if (!info) return false;
  info->active = 0;
  return true;
}

// The cast is unchecked: whoever calls SetData on the parser must have stored a DEActor3D.
DEActor3D* ParserActor(DEParser* parser) { return parser ? static_cast<DEActor3D*>(parser->Data()) : nullptr; }

void* ReadInactive(BFile* file, DEParser* parser) {
  char name[1024];
  if (!file) return nullptr;
  // Read before the actor is looked up, so the rest of the line is consumed even when there is no
  // actor to mark.
  file->readUntilEOL(name, sizeof name, true);
  DEActor3D* actor = ParserActor(parser);
  if (!actor) return nullptr;
  // Marks need nodes to sit on, so the tree is built now if the actor has none yet.
  if (!actor->InactiveGroupTree()) actor->BuildMorphParmHierarchy();
  if (!actor->InactiveGroupTree()) return nullptr;
  MarkInactive(actor, name);
  // Kept by name too, so that a tree built afresh later keeps the mark.
  if (DEMorphPuttyProperty* p = DEMorphPutty(actor))
    if (p->fInactiveNames.size() < 100000) p->fInactiveNames.push_back(name);
  return nullptr;
}

}  // namespace

DEMorphPuttyProperty::DEMorphPuttyProperty() : BDynamicProperty(kId), fPins(8, 4) {}

DEMorphPuttyProperty::~DEMorphPuttyProperty() = default;

void DEMorphPuttyProperty::Write(BFile* file, void* owner) {
  if (!file || !owner) return;
  DEActor3D* actor = static_cast<DEActor3D*>(owner);
  file->printf("\tmorphPutty \n\t\t{\n");
  // Starts at 1 because entry 0 is the placeholder. After reading pins 12 and 40 the array holds
  // three entries, and 12 and 40 are written back.
  for (long i = 1; i < fPins.GetCount(); ++i) file->printf("\t\tpin\t%lld\n", static_cast<long long>(fPins[i].vertex));
  WriteInactiveGroups(file, actor->InactiveGroupTree());
  WriteInactiveTargets(file, actor->InactiveGroupTree());
  file->printf("\t\t}\n");
}

DEMorphPuttyProperty* DEMorphPutty(DEActor3D* actor) {
  BPropertyRegistery* registry = actor ? actor->PropertyRegistry() : nullptr;
  return registry ? dynamic_cast<DEMorphPuttyProperty*>(registry->GetProperty(DEMorphPuttyProperty::kId)) : nullptr;
}

void DEMorphPuttyReapplyInactive(DEActor3D* actor) {
  DEMorphPuttyProperty* p = DEMorphPutty(actor);
  if (!p) return;
  for (const std::string& name : p->fInactiveNames) MarkInactive(actor, name.c_str());
}

// Depth first, with the node itself tested before its children; the comparison is exact and
// case-sensitive.
BSimpleTreeNode* ParmHierFindNodeByName(BSimpleTreeNode* root, const char* name) {
  if (!root || !name) return nullptr;
  if (strcmp(root->fName, name) == 0) return root;
  for (long i = 0; i < root->fChildren.GetCount(); ++i)
    if (BSimpleTreeNode* n = ParmHierFindNodeByName(root->fChildren[i], name)) return n;
  return nullptr;
}

void WriteInactiveGroups(BFile* file, BSimpleTreeNode* root) {
  WriteInactive(file, root, DEParmHierNodeInfo::kGroup, "inactiveGroup");
}

void WriteInactiveTargets(BFile* file, BSimpleTreeNode* root) {
  WriteInactive(file, root, DEParmHierNodeInfo::kParm, "inactiveTarget");
}

void* actorBlockCmd_morphPutty(BFile* file, DEParser* parser, char*, char*, void*) {
  DEActor3D* actor = ParserActor(parser);
  if (!actor || !file) return nullptr;  // the general syntax skips the block
  BPropertyRegistery& registry = actor->MakePropertyRegistry();
  // A second block for the same actor reuses the property and adds to its pins. It must be
  // attached before the sub-parser runs, since morphPutty_pin drops pins when it finds no
  // property.
  if (!DEMorphPutty(actor)) {
    DEMorphPuttyProperty* p = new DEMorphPuttyProperty;
    p->fPins.Append(DEFacePuttyConstraint());  // the placeholder
    registry.AttachProperty(p, false);
    // If the registry did not take the property, nothing else holds it and it is freed here.
    if (registry.GetProperty(DEMorphPuttyProperty::kId) != p) delete p;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  // Gives the handlers their actor, which they fetch through ParserActor.
  sub.SetData(actor);
  sub.AddCommand("pin", morphPutty_pin, false);
  sub.AddCommand("inactiveGroup", morphPutty_inactiveGroup, false);
  sub.AddCommand("inactiveTarget", morphPutty_inactiveTarget, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void* morphPutty_pin(BFile* file, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!file || !file->getlong(&v)) return nullptr;
  DEMorphPuttyProperty* p = DEMorphPutty(ParserActor(parser));
  // The cap counts the placeholder as well; pins beyond it are read and ignored.
  if (!p || p->fPins.GetCount() >= 10000000) return nullptr;
  DEFacePuttyConstraint pin;
  pin.enabled = true;
  pin.vertex = v;
  p->fPins.Append(pin);
  return nullptr;
}

void* morphPutty_inactiveGroup(BFile* file, DEParser* parser, char*, char*, void*) {
  return ReadInactive(file, parser);
}

void* morphPutty_inactiveTarget(BFile* file, DEParser* parser, char*, char*, void*) {
  return ReadInactive(file, parser);
}
