/*
 * Copies shader nodes between material trees and refreshes the nodes that animated channels drive.
 * A paste works in two passes: it first clones nodes and records each source with its copy in a
 * map, then uses that map to turn links to sources into links to copies.
 * ApplySelectedNodesToAllTrees repeats the paste for the actor's other materials. The timeline
 * callbacks go from figure to actor to material to layer, and end in a walk upstream from each
 * tree's root that updates inputs before the nodes they feed.
 */
#include "DEKesmireNodePaste.h"

#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireMaterials.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEUniverse.h"
#include "MEMaterial.h"
#include "MEScene.h"

namespace {

void Inconsistent(const char* what) { DravoLogMessage("Debug", what); }

// A null node is of no kind, so callers can pass a lookup result unchecked.
bool IsKind(DEKesmireShaderNode* node, const char* kind) {
  return node && std::strcmp(node->ComponentName(), kind) == 0;
}

// Points an input at the copy of its upstream node (same output index), or
// unlinks it when that node was not copied. A link to a copied "dravo" root
// is dropped.
void Relink(DEKesmireInput* input, const std::map<DEKesmireShaderNode*, DEKesmireShaderNode*>& copies,
            bool dropRoots) {
  DEKesmireShaderNode* from = input->IncomingNode(false);
  if (!from) return;
  auto found = copies.find(from);
  if (found == copies.end()) {
    Inconsistent("Pasted node linked to a node that was not copied; the link is removed.");
    input->fLink = nullptr;
    return;
  }
  // Pasted nodes pass dropRoots as true; node 0, when it took over a root's links, passes false
  // and keeps such a link.
  if (dropRoots && IsKind(found->second, "dravo")) {
    input->fLink = nullptr;
    return;
  }
  input->fLink = found->second->Output(from->OutputIndex(input->fLink));
}

}  // namespace

// One suitable node is enough for true. The paste tests each node again and skips the unsuitable
// ones, so a mixed list is pasted in part.
bool CopiedNodesArePastable(DEActor3D* actor, DEKesmireShaderTree* tree, DEKesmireShaderNodeList* list) {
  if (!tree || !list) return false;
  for (long i = 0; i < list->GetCount(); ++i) {
    DEKesmireShaderNode* node = (*list)[i];
    if (node && (node->CanBePasted(actor, tree) || node->IsRootTypeNode())) return true;
  }
  return false;
}

void PasteCopiedNodesFunction(DEActor3D* actor, DEKesmireShaderTree* tree, DEKesmireShaderNodeList* list,
                              bool setRoots) {
  if (!tree || !list || list->GetCount() == 0 || !CopiedNodesArePastable(actor, tree, list)) return;
  std::map<DEKesmireShaderNode*, DEKesmireShaderNode*> copies;
  DEKesmireShaderNode* scanlineRoot = nullptr;
  DEKesmireShaderNode* tracerRoot = nullptr;
  // Both roots start as null and null list entries are skipped below, so a root that stays null
  // matches no node.
  list->fRootMap.Lookup(BRenderEngines::kScanline, scanlineRoot);
  list->fRootMap.Lookup(BRenderEngines::kPathTracer, tracerRoot);
  // Copies are appended, so this count marks where they begin: with 5 nodes before and 3 copies
  // added, the later loops visit indexes 5 to 7 and leave the tree's earlier nodes alone.
  const long firstNew = tree->NumNodes();
  DEKesmireShaderNode* receivedRoot = nullptr;
  for (long i = 0; i < list->GetCount(); ++i) {
    DEKesmireShaderNode* node = (*list)[i];
    if (!node) continue;
    if (node->CanBePasted(actor, tree)) {
      DEKesmireShaderNode* copy = node->Clone();
      if (!copy) continue;
      copy->SetLoc(copy->LocX() + 10, copy->LocY() + 10);
      // The key is the source node because a fresh copy's links still lead to source nodes; Relink
      // looks them up here.
      copies[node] = copy;
      tree->AddNode(copy);
      GiveCompoundTreesLayer(copy, tree->fLayer);
      tree->GiveNodeUniqueName(copy, false);
      if (IsKind(copy, "compound"))
        if (DEKesmireShaderTree* inner = static_cast<DEKesmireShaderNode_Compound*>(copy)->CompoundTree())
          for (long k = 0; k < inner->NumNodes(); ++k) tree->GiveNodeUniqueName(inner->Node(k), true);
      if (setRoots && node == scanlineRoot) tree->SetRootNode(BRenderEngines::kScanline, copy);
      if (setRoots && node == tracerRoot) tree->SetRootNode(BRenderEngines::kPathTracer, copy);
    } else if (node->IsRootTypeNode()) {
      // A root of node 0's kind gives node 0 its values and links.
      DEKesmireShaderNode* first = tree->NumNodes() > 0 ? tree->Node(0) : nullptr;
      // An empty tree or a node 0 of another kind takes nothing from this root, and the root is
      // not added either.
      if (!first || std::strcmp(first->ComponentName(), node->ComponentName()) != 0) continue;
      for (int k = 0; k < first->NumInputs(); ++k) {
        DEKesmireInput* to = first->Input(k);
        DEKesmireInput* from = k < node->NumInputs() ? node->Input(k) : nullptr;
        if (!to || !from) {
          Inconsistent("Pasted root lacks an input of the tree's root.");
          continue;
        }
        to->SetTheColor(from->fValues[0], from->fValues[1], from->fValues[2]);
        // For now this link leads into the copied list. It must go through Relink at the end,
        // which receivedRoot arranges.
        to->fLink = from->fLink;
      }
      receivedRoot = first;
    }
  }
  // Relinking waits until every copy exists, since a node may be fed by one that stands later in
  // the list.
  for (long n = firstNew; n < tree->NumNodes(); ++n) {
    DEKesmireShaderNode* pasted = tree->Node(n);
    for (int k = 0; pasted && k < pasted->NumInputs(); ++k)
      if (DEKesmireInput* input = pasted->Input(k)) Relink(input, copies, true);
  }
  DEKesmireShaderNode_DebugPrint("PasteCopiedNodes:");
  DEKesmireShaderNode_DebugPrint("-----------------");
  for (long n = firstNew; n < tree->NumNodes(); ++n)
    if (tree->Node(n)) tree->Node(n)->DebugPrint();
  if (receivedRoot)
    for (int k = 0; k < receivedRoot->NumInputs(); ++k)
      if (DEKesmireInput* input = receivedRoot->Input(k)) Relink(input, copies, false);
}

void DEKesmireInterface::ApplySelectedNodesToAllTrees(DEActor3D* actor, MEMaterial* material,
                                                      DEKesmireShaderNodeList* list, DEKesmireShaderNodeList*) {
  if (!actor || !material || !list || !material->KesmireShaderTree(0)) {
    Inconsistent("Nodes applied to all trees without an actor, material, list or tree.");
    return;
  }
  // The actor's materials: its own, or its figure's without own ones.
  std::vector<MEMaterial*> materials;
  for (long i = 0; i < actor->NumOwnMaterials(); ++i) materials.push_back(actor->OwnMaterial(i));
  if (materials.empty() && actor->Figure())
    for (MEMaterial* m = actor->Figure()->Materials(); m; m = m->fNext) materials.push_back(m);
  for (MEMaterial* other : materials) {
    // The given material is left as it is; only the others receive the nodes.
    if (other == material) continue;
    auto* tree = static_cast<DEKesmireShaderTree*>(other->KesmireShaderTree(0));
    if (!tree) {
      Inconsistent("A material without a tree is skipped.");
      continue;
    }
    // Each call makes its own clones and its own map, so no two materials share a pasted node.
    PasteCopiedNodesFunction(actor, tree, list, true);
    if (!MEScene::CurrentScene()) {
      Inconsistent("No current scene: the material's classic values are not updated.");
      continue;
    }
    // The mesh-engine scene has no render-engine selector: the scanline engine.
    if (DEKesmireShaderNode* root = tree->Root(BRenderEngines::kScanline, true)) UpdateDravoTextures(root);
    tree->MarkMaterialChanged();
  }
}

namespace {

// One refresh of the nodes upstream of a root. A node that feeds several
// inputs, or nodes that feed each other by several ways, is refreshed once
// and then answers what it answered: walked once per path, nodes that each
// feed the next by two inputs would be refreshed twice as often for every
// node in the chain.
bool RefreshUpstream(DEKesmireShaderNode* node, std::unordered_map<DEKesmireShaderNode*, bool>& refreshed) {
  if (!node) return false;
  const auto known = refreshed.find(node);
  if (known != refreshed.end()) return known->second;
  // The entry is made before going upstream, so a loop of links ends: if A feeds B and B feeds A,
  // the second visit to A finds false and returns.
  refreshed[node] = false;
  bool changed = false;
  for (int k = 0; k < node->NumInputs(); ++k) {
    DEKesmireInput* input = node->Input(k);
    if (!input) continue;
    if (DEKesmireShaderNode* upstream = input->IncomingNode(false)) {
      if (RefreshUpstream(upstream, refreshed)) changed = true;
    } else if (input->IsAnimated()) {
      changed = true;
    }
  }
  if (!changed && !node->HasAnimatedInput()) return false;
  // Upstream nodes have been handled by now, so this node updates after the ones it depends on.
  node->UpdateDravoMaterial();
  node->SetModified(true, 3, true);
  refreshed[node] = true;
  return true;
}

}  // namespace

bool UpdateAnimatedInputs(DEKesmireShaderNode* node) {
  // The map lives for one call only; a kept one would answer from the previous frame and refresh
  // nothing.
  std::unordered_map<DEKesmireShaderNode*, bool> refreshed;
  return RefreshUpstream(node, refreshed);
}

namespace {

// Refreshes every layer with an animated node; whether any was refreshed.
bool RefreshMaterial(MEMaterial* material) {
  bool any = false;
  for (long layer = 0; layer < material->NumLayers(); ++layer) {
    auto* tree = static_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(layer));
    if (!tree || !tree->HasAnimatedNode()) continue;
    UpdateAnimatedInputs(tree->RootNodeForCurrentRenderEngine(true));
    // Set for a layer whose tree reports an animated node, whatever the walk from its root
    // returned.
    any = true;
  }
  return any;
}

}  // namespace

void updateAnimatedMtlsActor(void* object, void*) {
  auto* actor = static_cast<DEActor3D*>(object);
  if (!actor || !actor->GetOnOff()) return;
  // Body parts without their own materials use their figure's, which the
  // figure's call refreshes.
  const bool own = (actor->Flags() & DEActor3D::kFlagOwnMaterials) != 0;
  if (!actor->IsA(DESceneObject::kPropKind) && !actor->IsA(DESceneObject::kLight) && !own) return;
  bool any = false;
  // RefreshMaterial stands left of the || so that it runs for each material; the other way round,
  // the first true would stop the rest from being refreshed.
  for (long i = 0; i < actor->NumOwnMaterials(); ++i) any = RefreshMaterial(actor->OwnMaterial(i)) || any;
  if (any) actor->SetMtlModified(true, true);
}

void updateAnimatedMtlsFigure(void* object, void* context) {
  auto* figure = static_cast<DEFigure*>(object);
  if (!figure || !figure->DisplayOn()) return;
  // Body parts go through the actor callback first, so its on/off and own-material tests hold for
  // them too.
  for (long i = 0; i < figure->NumActors(); ++i) updateAnimatedMtlsActor(figure->ActorAt(i), context);
  bool any = false;
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext) any = RefreshMaterial(m) || any;
  if (any) figure->SetMtlModified(true);
}
