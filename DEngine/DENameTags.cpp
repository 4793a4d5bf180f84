/*
 * Builds name tags from live scene objects, compares tags, and turns a tag back into the object it
 * names. Filling works outwards: a fill method blanks the tag, stores the object's own name and
 * then fills the tags of its owners. Finding works the other way, resolving the owner first and
 * then looking the object's name up inside it, so a missing owner usually ends the search with
 * null. The saved navigation of the material editor uses the same pair, filling a shader-node tag
 * kept by the scene and resolving it later.
 */
#include "DENameTags.h"

#include <cstring>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneRef.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"

namespace {

// Compares the characters, case included, so two separate strings with equal text count as the
// same name.
bool Same(const BString& a, const BString& b) { return strcmp(a.c_str(), b.c_str()) == 0; }
// An empty name stands for "no such object or owner"; the finders test this before they search or
// to choose where to search.
bool Named(const BString& s) { return s.c_str()[0] != '\0'; }

// The first IK-chains root whose figure reference names the figure.
class DEFindIkChainsRootRefEnumerator : public DESceneRefEnumerator {
 public:
  explicit DEFindIkChainsRootRefEnumerator(DEFigure* figure) : fFigure(figure), fFound(nullptr) {}
  long BeginIkChains(DEIkChainsRootRef* root) override {
    // The figure is compared by pointer, so another figure with the same name does not count.
    if (root && root->FigureRef() && root->FigureRef()->FigureReferent() == fFigure) {
      // Each match overwrites this field, so the result is the first match only because the
      // returned 1 ends the walk.
      fFound = root;
      return 1;
    }
    return 0;
  }
  DEFigure* fFigure;
  DEIkChainsRootRef* fFound;
};

}  // namespace

// Each comparison looks at the tag's own name and kind first, then at the
// owner tags from the nearest owner outwards. A tag of another class never
// matches, so no field that the other tag lacks is read.
bool DESceneObjectNameTag::MatchesBase(const DESceneObjectNameTag& other) const {
  // The kind cannot separate a layer tag from a shader-node tag, since both carry 6; the
  // dynamic_cast in each Matches does that.
  return Same(fName, other.fName) && fKind == other.fKind;
}

namespace {

bool SameFigure(const DEFigureNameTag& a, const DEFigureNameTag& b) {
  // The id separates figures that share an internal name: the same name with ids 1 and 2 is no
  // match.
  return a.MatchesBase(b) && a.fFigureID == b.fFigureID;
}
bool SameActor(const DEActorNameTag& a, const DEActorNameTag& b) {
  // Two actors outside any figure both hold a blank figure tag with id -1, so for them the actor
  // name decides.
  return a.MatchesBase(b) && SameFigure(a.fFigure, b.fFigure);
}
bool SameParm(const DEParmNameTag& a, const DEParmNameTag& b) { return a.MatchesBase(b) && SameActor(a.fActor, b.fActor); }

}  // namespace

bool DEFigureNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEFigureNameTag*>(&other);
  return o && SameFigure(*this, *o);
}

bool DEActorNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEActorNameTag*>(&other);
  return o && SameActor(*this, *o);
}

bool DEParmNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEParmNameTag*>(&other);
  return o && SameParm(*this, *o);
}

bool DEIkChainsRootNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEIkChainsRootNameTag*>(&other);
  // Not only the figure but also the root's own name has to agree here, although the finder for
  // this tag looks at the figure alone.
  return o && MatchesBase(*o) && SameFigure(fFigure, o->fFigure);
}

bool DEValueOpNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEValueOpNameTag*>(&other);
  return o && MatchesBase(*o) && SameParm(fOwner, o->fOwner);
}

bool DEMaterialNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEMaterialNameTag*>(&other);
  // Filling sets at most one of the two owner tags. The other is blank on both sides and compares
  // equal, so both can be tested without asking which kind of owner the material has.
  return o && MatchesBase(*o) && SameActor(fActor, o->fActor) && SameFigure(fFigure, o->fFigure);
}

bool DEMaterialLayerNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEMaterialLayerNameTag*>(&other);
  // The material is compared through its full Matches, so layers of the same name on different
  // materials stay apart.
  return o && MatchesBase(*o) && fMaterial.Matches(o->fMaterial);
}

bool DEKesmireShaderNodeNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEKesmireShaderNodeNameTag*>(&other);
  return o && MatchesBase(*o) && fLayer.MatchesBase(o->fLayer) && fLayer.fMaterial.Matches(o->fLayer.fMaterial);
}

bool DEKesmireInputNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEKesmireInputNameTag*>(&other);
  // Compares input, node, layer and material names level by level; the material's Matches then
  // goes on to its actor or figure.
  return o && MatchesBase(*o) && fNode.MatchesBase(o->fNode) && fNode.fLayer.MatchesBase(o->fNode.fLayer) &&
         fNode.fLayer.fMaterial.Matches(o->fNode.fLayer.fMaterial);
}

bool DEWeightMapNameTag::Matches(const DESceneObjectNameTag& other) const {
  auto* o = dynamic_cast<const DEWeightMapNameTag*>(&other);
  return o && MatchesBase(*o) && SameActor(fActor, o->fActor);
}

// --- filling ---------------------------------------------------------------------

DESceneObjectNameTag* DEScene::CreateSceneObjectNameTag(DESceneObject* object) {
  // The returned tag comes from new and no pointer to it is kept here, so the caller has to delete
  // it.
  if (!object) return nullptr;
  // The kind test must come before the cast: static_cast checks nothing, and the cast also picks
  // the overload that fills this tag class.
  if (object->IsA(kFigureKind)) {
    auto* tag = new DEFigureNameTag();
    FillOutSceneObjectNameTag(tag, static_cast<DEFigure*>(object));
    return tag;
  }
  if (object->IsA(kActor)) {
    auto* tag = new DEActorNameTag();
    FillOutSceneObjectNameTag(tag, static_cast<DEActor3D*>(object));
    return tag;
  }
  if (object->IsA(kParmKind)) {
    auto* tag = new DEParmNameTag();
    FillOutSceneObjectNameTag(tag, static_cast<DEParm*>(object));
    return tag;
  }
  // This kind is recognised by its exact object id, where the three tests above ask IsA.
  if (object->ObjectID() == static_cast<ID>(181)) {
    auto* tag = new DEIkChainsRootNameTag();
    FillOutSceneObjectNameTag(tag, static_cast<DEIkChainsRootRef*>(object));
    return tag;
  }
  // Other objects get no tag from here. Material, layer, shader and weight-map tags need an owner
  // passed beside the object, so they are filled through their own overloads.
  return nullptr;
}

void DEScene::FillOutSceneObjectNameTag(DEFigureNameTag* tag, DEFigure* figure) {
  if (!tag) return;
  // Blanking comes before the null test, so a null figure leaves a blank tag and not the name from
  // an earlier fill. The other fill methods keep the same order.
  tag->Empty();
  if (!figure) return;
  tag->fName = figure->InternalName();
  tag->fFigureID = static_cast<int32_t>(figure->FigureNumber());
}

void DEScene::FillOutSceneObjectNameTag(DEActorNameTag* tag, DEActor3D* actor) {
  if (!tag) return;
  tag->Empty();
  if (!actor) return;
  tag->fName = actor->InternalName();
  // An actor without a figure leaves this tag blank, which later sends the actor finder to the
  // non-figure actors.
  if (actor->Figure()) FillOutSceneObjectNameTag(&tag->fFigure, actor->Figure());
}

void DEScene::FillOutSceneObjectNameTag(DEParmNameTag* tag, DEParm* parm) {
  if (!tag) return;
  tag->Empty();
  if (!parm) return;
  tag->fName = parm->InternalName();
  // If the owner is missing or is no actor, fActor stays blank and the channel finder will return
  // null for this tag.
  if (parm->Actor() && parm->Actor()->IsA(kActor)) FillOutSceneObjectNameTag(&tag->fActor, parm->Actor());
}

void DEScene::FillOutSceneObjectNameTag(DEIkChainsRootNameTag* tag, DEIkChainsRootRef* ref) {
  if (!tag) return;
  tag->Empty();
  if (!ref) return;
  tag->fName = ref->InternalName();
  if (ref->FigureRef() && ref->FigureRef()->FigureReferent())
    FillOutSceneObjectNameTag(&tag->fFigure, ref->FigureRef()->FigureReferent());
}

void DEScene::FillOutSceneObjectNameTag(DEValueOpNameTag* tag, DEValueOperation* op) {
  if (!tag) return;
  tag->Empty();
  if (!op) return;
  tag->fName = op->InternalName();
  // Empty does not touch this id, so it changes only when a real operation is given.
  tag->fObjectID = op->ObjectID();
  if (op->Parm()) FillOutSceneObjectNameTag(&tag->fOwner, op->Parm());
  // The source channel matters for unnamed operations: the finder uses it to choose between
  // several of them on one owner.
  if (op->OtherParm()) FillOutSceneObjectNameTag(&tag->fSource, op->OtherParm());
}

void DEScene::FillOutSceneObjectNameTag(DEMaterialNameTag* tag, DESceneObject* object, MEMaterial* material) {
  if (!tag) return;
  tag->Empty();
  if (!material) return;
  tag->fName = material->InternalName();
  if (!object) return;
  // Just one owner tag is filled. The material finder later takes the actor route when the actor
  // name is set and the figure route otherwise.
  if (object->IsA(kActor))
    FillOutSceneObjectNameTag(&tag->fActor, static_cast<DEActor3D*>(object));
  else if (object->IsA(kFigureKind))
    FillOutSceneObjectNameTag(&tag->fFigure, static_cast<DEFigure*>(object));
}

void DEScene::FillOutSceneObjectNameTag(DEMaterialLayerNameTag* tag, DESceneObject* object, MEMaterialLayer* layer) {
  if (!tag) return;
  tag->Empty();
  if (!layer) return;
  tag->fName = layer->InternalName();
  // The material comes from the layer, but its owner must come from the caller. Without an owner
  // the material tag stays blank and the layer finder gives null.
  if (object && layer->fMaterial) FillOutSceneObjectNameTag(&tag->fMaterial, object, layer->fMaterial);
}

void DEScene::FillOutSceneObjectNameTag(DEKesmireShaderNodeNameTag* tag, DESceneObject* object,
                                        MEMaterialLayer* layer, DEKesmireShaderNode* node) {
  if (!tag) return;
  tag->Empty();
  if (!node) return;
  tag->fName = node->InternalName();
  if (object && layer) FillOutSceneObjectNameTag(&tag->fLayer, object, layer);
}

void DEScene::FillOutSceneObjectNameTag(DEKesmireInputNameTag* tag, DESceneObject* object, MEMaterialLayer* layer,
                                        DEKesmireInput* input) {
  if (!tag) return;
  tag->Empty();
  if (!input) return;
  tag->fName = input->GetInternalName();
  // The input knows its node, but layer and owner come from the caller. If one of the three is
  // missing, fNode stays blank and the input cannot be found from the tag.
  if (object && layer && input->Owner()) FillOutSceneObjectNameTag(&tag->fNode, object, layer, input->Owner());
}

void DEScene::FillOutSceneObjectNameTag(DEWeightMapNameTag* tag, DEActor3D* actor, DEWeightMap* map) {
  if (!tag) return;
  tag->Empty();
  if (!map) return;
  // Takes Name(), to agree with the finder's GetWeightMapByName.
  tag->fName = map->Name();
  if (actor) FillOutSceneObjectNameTag(&tag->fActor, actor);
}

// --- finding -------------------------------------------------------------------------

DESceneObject* DEScene::FindSceneObjectFromNameTag(DESceneObjectNameTag* tag) {
  if (!tag) return nullptr;
  switch (tag->Kind()) {
    // The cast selects the typed overload; without it the call would come back to this same method
    // and never end.
    case DESceneObjectNameTag::kFigureTag: return FindSceneObjectFromNameTag(static_cast<DEFigureNameTag*>(tag));
    case DESceneObjectNameTag::kActorTag: return FindSceneObjectFromNameTag(static_cast<DEActorNameTag*>(tag));
    case DESceneObjectNameTag::kParmTag: return FindSceneObjectFromNameTag(static_cast<DEParmNameTag*>(tag));
    // Kind 6 may be a layer or a shader-node tag, so the number alone could not choose a cast.
    // Such tags go through the typed overloads.
    default: return nullptr;
  }
}

DESceneObject* DEScene::FindSceneObjectFromNameTag(DESceneRef* ref, DESceneObjectNameTag* tag) {
  if (!tag) return nullptr;
  // An IK-chains root tag gets null from this call, because the root can only be found by walking
  // a scene reference; the test below handles it.
  if (DESceneObject* found = FindSceneObjectFromNameTag(tag)) return found;
  if (tag->Kind() == DESceneObjectNameTag::kIkChainsRootTag)
    return FindSceneObjectFromNameTag(ref, static_cast<DEIkChainsRootNameTag*>(tag));
  return nullptr;
}

DEFigure* DEScene::FindSceneObjectFromNameTag(DEFigureNameTag* tag) {
  // The lookup goes by internal name alone; the figure id counts in comparisons but not here.
  return tag ? GetFigureByInternalName(tag->fName.c_str()) : nullptr;
}

DEActor3D* DEScene::FindSceneObjectFromNameTag(DEActorNameTag* tag) {
  if (!tag || !Named(tag->fName)) return nullptr;
  // A named figure limits the search to its body parts. If that figure is gone the result is null,
  // even when a non-figure actor bears the same name.
  if (Named(tag->fFigure.fName)) {
    DEFigure* figure = FindSceneObjectFromNameTag(&tag->fFigure);
    return figure ? figure->FindBodyPartByInternalName(tag->fName.c_str()) : nullptr;
  }
  // The scanline front end's background and atmosphere actors would come
  // next; this program's front end keeps none.
  return GetNonFigureActorByInternalName(tag->fName.c_str());
}

DEParm* DEScene::FindSceneObjectFromNameTag(DEParmNameTag* tag) {
  // Channel names are looked up within one actor, so a tag without an actor name is refused.
  if (!tag || !Named(tag->fName) || !Named(tag->fActor.fName)) return nullptr;
  DEActor3D* actor = FindSceneObjectFromNameTag(&tag->fActor);
  return actor ? actor->FindParmByInternalName(tag->fName.c_str()) : nullptr;
}

DEIkChainsRootRef* DEScene::FindSceneObjectFromNameTag(DESceneRef* ref, DEIkChainsRootNameTag* tag) {
  if (!ref || !tag || !Named(tag->fFigure.fName)) return nullptr;
  DEFigure* figure = FindSceneObjectFromNameTag(&tag->fFigure);
  if (!figure) return nullptr;
  // The root is identified by its figure; the tag's own name is not compared.
  DEFindIkChainsRootRefEnumerator finder(figure);
  finder.EnumerateSceneRef(ref);
  return finder.fFound;
}

DEValueOperation* DEScene::FindSceneObjectFromNameTag(DEValueOpNameTag* tag) {
  if (!tag) return nullptr;
  DEParm* owner = FindSceneObjectFromNameTag(&tag->fOwner);
  BDynamicArray<DEValueOperation*>* ops = owner ? owner->ValueOperations() : nullptr;
  if (!ops) return nullptr;
  for (long i = 0; i < ops->GetCount(); ++i) {
    DEValueOperation* op = ops->GetAt(static_cast<int>(i));
    if (!op) continue;
    // With a named tag the first operation of that name wins, and its source channel is ignored.
    if (Named(tag->fName)) {
      if (Same(op->InternalName(), tag->fName)) return op;
      continue;
    }
    // An unnamed operation is told apart from its siblings by the channel it
    // reads; named operations never match an unnamed tag.
    if (Named(op->InternalName())) continue;
    // A fresh tag for each operation keeps the previous source out of the comparison. An operation
    // that reads no channel leaves it blank, which matches a blank fSource.
    DEParmNameTag source;
    if (op->OtherParm()) FillOutSceneObjectNameTag(&source, op->OtherParm());
    if (source.Matches(tag->fSource)) return op;
  }
  return nullptr;
}

MEMaterial* DEScene::FindSceneObjectFromNameTag(DEMaterialNameTag* tag) {
  if (!tag || !Named(tag->fName)) return nullptr;
  const char* name = tag->fName.c_str();
  if (Named(tag->fActor.fName)) {
    if (DEActor3D* actor = FindSceneObjectFromNameTag(&tag->fActor)) {
      // The actor's own material goes before one of the same name on its figure. The figure asked
      // is the one the actor belongs to now, not one named in the tag.
      if (MEMaterial* own = actor->FindMaterial(name)) return own;
      return actor->Figure() ? actor->Figure()->FindMaterialByInternalName(name) : nullptr;
    }
  }
  // Reached when the tag names no actor or that actor is no longer found; an actor that was found
  // has already settled the result above.
  DEFigure* figure = FindSceneObjectFromNameTag(&tag->fFigure);
  return figure ? figure->FindMaterialByInternalName(name) : nullptr;
}

MEMaterialLayer* DEScene::FindSceneObjectFromNameTag(DEMaterialLayerNameTag* tag) {
  if (!tag || !Named(tag->fName) || !Named(tag->fMaterial.fName)) return nullptr;
  MEMaterial* material = FindSceneObjectFromNameTag(&tag->fMaterial);
  if (!material) return nullptr;
  // Null layers are skipped, and of two layers with the same name the lower index is returned.
  for (long i = 0; i < material->NumLayers(); ++i)
    if (MEMaterialLayer* layer = material->Layer(i))
      if (Same(layer->InternalName(), tag->fName)) return layer;
  return nullptr;
}

DEKesmireShaderNode* DEScene::FindSceneObjectFromNameTag(DEKesmireShaderNodeNameTag* tag) {
  // A blank node name ends here, which is also how an empty saved navigation resolves to null.
  if (!tag || !Named(tag->fName)) return nullptr;
  MEMaterialLayer* layer = FindSceneObjectFromNameTag(&tag->fLayer);
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  return tree ? tree->Node(tag->fName.c_str(), true) : nullptr;
}

DEKesmireInput* DEScene::FindSceneObjectFromNameTag(DEKesmireInputNameTag* tag) {
  if (!tag || !Named(tag->fName)) return nullptr;
  DEKesmireShaderNode* node = FindSceneObjectFromNameTag(&tag->fNode);
  return node ? node->InputByInternalName(tag->fName.c_str()) : nullptr;
}

DEWeightMap* DEScene::FindSceneObjectFromNameTag(DEWeightMapNameTag* tag) {
  if (!tag || !Named(tag->fName) || !Named(tag->fActor.fName)) return nullptr;
  DEActor3D* actor = FindSceneObjectFromNameTag(&tag->fActor);
  return actor ? actor->GetWeightMapByName(tag->fName.c_str()) : nullptr;
}

// --- saved navigation of the advanced material editor ---------------------------------

void DEScene::SetAdvMtlRoomSavedNavigation(DEKesmireShaderTree* tree) {
  // Cleared first, so a null tree, or one whose layer, material or owner is missing, forgets the
  // former place.
  fAdvMtlRoomSavedNavigation.Empty();
  if (!tree) return;
  // The layer is taken from the root tree, so a tree nested inside compounds has to go up to its
  // root first.
  DEKesmireShaderTree* root = tree->RootTree();
  MEMaterialLayer* layer = root ? root->fLayer : nullptr;
  MEMaterial* material = layer ? layer->fMaterial : nullptr;
  // The supervisor may not be a scene object; the cast then gives null and nothing is saved.
  DESceneObject* owner = material ? dynamic_cast<DESceneObject*>(material->fSupervisor) : nullptr;
  // Stores the compound's own name and its layer, not the compounds in between. A tree without an
  // owning compound passes null, which leaves the tag blank.
  if (owner) FillOutSceneObjectNameTag(&fAdvMtlRoomSavedNavigation, owner, layer, tree->fOwningCompound);
}

DEKesmireShaderTree* DEScene::FindAdvMtlRoomSavedNavigationTree() {
  DEKesmireShaderNode* node = FindSceneObjectFromNameTag(&fAdvMtlRoomSavedNavigation);
  // The test guards the cast below: the node now bearing the saved name need not be a compound.
  if (!node || !node->IsCompoundNode()) return nullptr;
  return static_cast<DEKesmireShaderNode_Compound*>(node)->CompoundTree();
}
