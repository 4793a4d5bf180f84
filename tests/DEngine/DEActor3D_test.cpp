// Actors: construction, channel order, standard channels, rotation order,
// matrices, keys, weight maps, custom data and names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "DEngineTestSupport.h"
#include "GEOM_Primitives.h"
#include "MAT.h"

namespace {

// A scene with a timeline; actors of any kind and channels made by id.
class ActorScene : public ChannelScene {
 public:
  ActorScene() : ChannelScene(30) {}
  // The id picks the class that CreateObject builds, so the cast holds for ids of actor kinds
  // alone. The default 11 gives an actor that peGetNonProp, tested further down, counts as a prop.
  DEActor3D* Add(const char* name, int id = 11) {
    return Adopt(static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr)),
                 name);
  }
  // Makes a channel that names its owner but is not yet in the owner's list. The caller has to add
  // it to an actor or delete it, as AddAfterAndPrepend does with its stray channel.
  DEParm* Parm(int id, const char* name, int code, DEActor3D* owner) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    p->IParm(name, 1, code, owner, 0);
    return p;
  }
};

// Reads the names in list order, so a comparison with a Names value checks both which channels
// exist and where they stand.
std::vector<std::string> InternalNames(DEActor3D* a) {
  std::vector<std::string> out;
  for (long i = 0; i < a->NumParms(); ++i) out.push_back(a->Parms().GetAt(static_cast<int>(i))->InternalName().c_str());
  return out;
}

// The codes as the Settings test pairs them with names: 1 to 3 are the x, y and z rotations, 4 to
// 6 the translations, 7 to 9 the scales by axis and 10 the overall scale. AddOffset brings 17, 19,
// 21 and 18, 20, 22.
std::vector<long> Codes(DEActor3D* a) {
  std::vector<long> out;
  for (long i = 0; i < a->NumParms(); ++i) out.push_back(a->Parms().GetAt(static_cast<int>(i))->Code());
  return out;
}

float Value(DEParm* p) { return ChannelScene::Value(p); }

using Names = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// construction

TEST(DEActor3DConstruction, NewActorDefaults) {
  ActorScene s;
  DEActor3D* a = s.Add("ball");
  EXPECT_TRUE(a->GetOnOff());
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagCastsShadows);
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagBends);
  // Creation itself must not count as a change, although it sets many fields; otherwise the check
  // for Changed after ApplyParms in the matrix tests would prove nothing.
  EXPECT_FALSE(a->Changed());
  const DEActorRenderAttributes& r = a->RenderAttributes();
  EXPECT_EQ(r.visibility, 0xFu);  // render, reflections, indirect light, camera
  EXPECT_EQ(r.smoothPolys, 1);
  EXPECT_FLOAT_EQ(r.shadingRate, 0.2f);
  EXPECT_EQ(a->DisplayStyleValue(), 9);
  EXPECT_TRUE(a->UseZBuffer());
  EXPECT_EQ(a->BackfaceBehavior(), 1);
  EXPECT_EQ(a->MaxElems(), 10);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a->Origin()[k], 0.0f);
  EXPECT_FLOAT_EQ(a->EndPoint()[2], -0.1f);
  EXPECT_FLOAT_EQ(a->UpPoint()[1], 0.1f);
  // Without geometry the bounds are the 0.2 box.
  for (int k = 0; k < 3; ++k) {
    // Bounds holds six floats: the first three are 0 here and the last three 0.2. The size of the
    // origin marker in OriginMarkerSize rests on this box.
    EXPECT_EQ(a->Bounds()[k], 0.0f);
    EXPECT_FLOAT_EQ(a->Bounds()[k + 3], 0.2f);
  }
  ASSERT_NE(a->ActorCurve(), nullptr);
}

TEST(DEActor3DConstruction, NewActorsJoinTheUniverse) {
  ActorScene s;
  // Order matters here: this actor is made while no UNIVERSE exists and so stays without a parent,
  // whereas the prop made after it is parented at once.
  DEActor3D* lone = s.Add("lone");
  EXPECT_EQ(lone->Parent(), nullptr);
  DEActor3D* universe = s.Add("UNIVERSE");
  EXPECT_EQ(universe->Parent(), nullptr);
  DEActor3D* prop = s.Add("prop");
  EXPECT_EQ(prop->Parent(), universe);
  EXPECT_TRUE(prop->IsDescendentOf(universe));
}

TEST(DEActor3DConstruction, WalksPreferTheNonIKParent) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  DEActor3D* b = s.Add("b");
  DEActor3D* c = s.Add("c");
  // The actor now has two links upward, an ordinary parent a and a non-IK parent b. An ancestry
  // walk follows b and never looks at a, so a does not count as an ancestor even though it was set
  // as parent.
  c->SetParentByActor(a);
  c->SetNonInkyParent(b);
  EXPECT_TRUE(c->IsDescendentOf(b));
  EXPECT_FALSE(c->IsDescendentOf(a));
  EXPECT_TRUE(b->IsAncestorOf(c));
  EXPECT_FALSE(a->IsAncestorOf(c));
  EXPECT_FALSE(a->IsAncestorOf(nullptr));
}

// Non-IK parents read from a file may lead round in a ring: a walk up the
// ancestry still ends, finding what the ring holds and nothing else.
TEST(DEActor3DConstruction, WalksEndOnNonIKParentsInARing) {
  struct Ring {
    const char* name;
    std::vector<std::pair<int, int>> nonIK;  // actor, its non-IK parent (indexes of a, b, c, d)
    int from;                                // the actor walked from
  };
  // In the last case d hangs below a ring of a and b without being part of it. A walk that stopped
  // only on meeting its starting actor again would go round a and b for ever.
  const Ring rings[] = {
      {"an actor its own non-IK parent", {{0, 0}}, 0},
      {"two actors each other's", {{0, 1}, {1, 0}}, 0},
      {"three actors round", {{0, 1}, {1, 2}, {2, 0}}, 0},
      {"a ring above the actor walked from", {{3, 0}, {0, 1}, {1, 0}}, 3},
  };
  for (const Ring& ring : rings) {
    ActorScene s;
    DEActor3D* actors[] = {s.Add("a"), s.Add("b"), s.Add("c"), s.Add("d")};
    DEActor3D* outside = s.Add("outside");
    // d also gets an ordinary parent, so in the last case the walk has to choose the non-IK link
    // to a over the link to c.
    actors[3]->SetParentByActor(actors[2]);
    for (const auto& [actor, parent] : ring.nonIK) actors[actor]->SetNonInkyParent(actors[parent]);
    DEActor3D* from = actors[ring.from];
    // The outside actor is on no ring, so a false answer can come only after the walk has noticed
    // that it is repeating itself. IsAncestorOf asks the same question from the other end.
    EXPECT_FALSE(from->IsDescendentOf(outside)) << ring.name;
    EXPECT_FALSE(outside->IsAncestorOf(from)) << ring.name;
    // No actor here belongs to a figure, so this search finds nothing to stop at and must end on
    // the ring as well.
    EXPECT_EQ(from->GetFigureAncestor(), nullptr) << ring.name;
    for (const auto& [actor, parent] : ring.nonIK) {
      // Ending the walk early must not cut it short: every parent named in the case is still
      // found. In the first case this makes a its own descendent, and in the last d reaches both a
      // and b.
      EXPECT_TRUE(from->IsDescendentOf(actors[parent])) << ring.name;
      EXPECT_TRUE(actors[parent]->IsAncestorOf(from)) << ring.name;
    }
    // Nor may a ring let a parent line close another one.
    outside->SetParentByActor(from);
    // outside already hangs below the starting actor, so this call would close a loop of ordinary
    // parents. It has to be refused even though the walk up from outside runs into the ring and
    // never reaches a top.
    from->SetParentByActor(outside);
    EXPECT_EQ(outside->Parent(), from) << ring.name;
    EXPECT_NE(from->Parent(), outside) << ring.name;
  }
}

// Giving an actor a parent that lies below it is refused, however the two
// are linked: straight, through a line of actors, through a non-IK parent,
// through a figure's body parts, and after an actor of the line was taken
// away or deleted. Parents that close no cycle are still taken.
TEST(DEActor3DConstruction, AParentBelowTheActorIsRefused) {
  struct Case {
    const char* name;
    // Links the actors a, b, c, d (and the figure's hip and chest); returns
    // the actor given a parent and the parent asked for.
    std::function<std::pair<DEActor3D*, DEActor3D*>(ActorScene&, DEActor3D* const*)> link;
    bool refused;
  };
  const Case cases[] = {
      {"its own child",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[0]);
         return std::make_pair(x[0], x[1]);
       },
       true},
      {"the end of a line of actors below it",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[0]);
         x[2]->SetParentByActor(x[1]);
         x[3]->SetParentByActor(x[2]);
         return std::make_pair(x[0], x[3]);
       },
       true},
      {"an actor whose non-IK parent it is",
       [](ActorScene&, DEActor3D* const* x) {
         // b has c as its ordinary parent, yet walks go by the non-IK parent a. So b lies below a,
         // and a may not be put under b, although b->Parent() does not show it.
         x[1]->SetParentByActor(x[2]);
         x[1]->SetNonInkyParent(x[0]);
         return std::make_pair(x[0], x[1]);
       },
       true},
      {"a prop riding on a body part below it",
       [](ActorScene& s, DEActor3D* const* x) {
         EXPECT_EQ(s.scene.NewFigure(), 1);
         DEFigure* figure = s.scene.CurrentFigure();
         DEActor3D* hip = s.Add("hip:1", DESceneObject::kBodyPart);
         DEActor3D* chest = s.Add("chest:1", DESceneObject::kBodyPart);
         figure->AppendActor(hip);
         figure->AppendActor(chest);
         // The hip is the root of the figure and the chest hangs below it. With prop a riding on
         // the chest, putting the hip under a would give the loop hip, a, chest, hip.
         figure->SetRootActor(hip);
         chest->SetParentByActor(hip);
         x[0]->SetParentByActor(chest);
         return std::make_pair(hip, x[0]);
       },
       true},
      {"the end of a line whose middle lost its other child",
       [](ActorScene& s, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[0]);
         x[2]->SetParentByActor(x[1]);
         DEActor3D* gone = s.Add("gone");
         gone->SetParentByActor(x[1]);
         // The actor leaves the scene's list before it is deleted, so the list keeps no pointer to
         // freed memory.
         s.scene.ActorList()->Remove(gone);
         delete gone;
         x[3]->SetParentByActor(x[1]);
         // b has now lost two children, one deleted and one moved to a, but c is still under b and
         // b under a. The refusal shows that the remaining line a, b, c survived both removals.
         x[3]->SetParentByActor(x[0]);
         return std::make_pair(x[0], x[2]);
       },
       true},
      {"its own non-IK parent, on a ring of non-IK parents through both",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[2]);
         x[1]->SetNonInkyParent(x[0]);
         // This closes the ring: b's non-IK parent is a, and a's is b. Since a walk from a reaches
         // b, a counts as below b and cannot become its ordinary parent.
         x[0]->SetNonInkyParent(x[1]);
         return std::make_pair(x[1], x[0]);
       },
       true},
      {"its own non-IK parent, once taken as parent and since closed into a ring",
       [](ActorScene&, DEActor3D* const* x) {
         x[3]->SetParentByActor(x[1]);
         x[1]->SetParentByActor(x[2]);
         x[1]->SetNonInkyParent(x[0]);
         // Accepted at this point, because a has no link up to b yet. The same request comes again
         // after the ring is closed and must then be refused, so an earlier acceptance cannot be
         // relied on.
         x[1]->SetParentByActor(x[0]);
         x[1]->SetParentByActor(x[2]);
         x[0]->SetNonInkyParent(x[1]);
         return std::make_pair(x[1], x[0]);
       },
       true},
      {"its own parent again, at the end of a line",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[0]);
         x[2]->SetParentByActor(x[1]);
         x[3]->SetParentByActor(x[2]);
         // Setting the parent that c already has must change nothing. The request that follows is
         // of the same sort: d asks for c, its present parent, which closes no cycle and is
         // accepted.
         x[2]->SetParentByActor(x[1]);
         return std::make_pair(x[3], x[2]);
       },
       false},
      {"an actor below it once, moved away since",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[0]);
         x[2]->SetParentByActor(x[1]);
         // Moving b under d takes c along with it, so c is no longer below a. The accepted request
         // then gives the line a, c, b, d with d at the top.
         x[1]->SetParentByActor(x[3]);
         return std::make_pair(x[0], x[2]);
       },
       false},
      {"an actor whose non-IK parent it was",
       [](ActorScene&, DEActor3D* const* x) {
         x[1]->SetParentByActor(x[2]);
         x[1]->SetNonInkyParent(x[0]);
         // Clearing the non-IK parent sends b's walk back to its ordinary parent c, so b stops
         // being below a and may become a's parent.
         x[1]->SetNonInkyParent(nullptr);
         return std::make_pair(x[0], x[1]);
       },
       false},
      {"the child of its deleted parent",
       [](ActorScene& s, DEActor3D* const* x) {
         DEActor3D* gone = s.Add("gone");
         x[0]->SetParentByActor(gone);
         x[1]->SetParentByActor(x[0]);
         // Deleting a's own parent must leave the link between a and its child b in place, so the
         // request to put a under b is still refused.
         s.scene.ActorList()->Remove(gone);
         delete gone;
         return std::make_pair(x[0], x[1]);
       },
       true},
  };
  for (const Case& c : cases) {
    ActorScene s;
    DEActor3D* const actors[] = {s.Add("a"), s.Add("b"), s.Add("c"), s.Add("d")};
    const auto [actor, parent] = c.link(s, actors);
    // Read after the links are made, because several cases give the actor a parent on the way. A
    // refused call has to leave that parent in place, not clear it.
    DEActor3D* const before = actor->Parent();
    actor->SetParentByActor(parent);
    if (c.refused)
      EXPECT_EQ(actor->Parent(), before) << c.name;
    else
      EXPECT_EQ(actor->Parent(), parent) << c.name;
    // Checks the outcome from the other side. A refused parent is still below the actor; an
    // accepted one must not be, or the new link would have closed a cycle.
    EXPECT_EQ(parent->IsDescendentOf(actor), c.refused) << c.name;
  }
}

TEST(DEActor3DConstruction, DeletingTheSelectedChannelSelectsTheNext) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  // Selecting the actor also selects a channel, the first in the list. With the default order that
  // is code 1, the x rotation.
  a->Select();
  DEParm* first = a->SelectedParm();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Code(), 1);
  a->DeleteParm(first, true);
  ASSERT_NE(a->SelectedParm(), nullptr);
  EXPECT_EQ(a->SelectedParm()->Code(), 2);
  while (a->NumParms() > 0) a->DeleteParm(a->Parms().GetAt(0), true);
  // Once the last channel is gone there is no next one, so the selection must be null and not a
  // pointer to a deleted channel.
  EXPECT_EQ(a->SelectedParm(), nullptr);
}

TEST(DEActor3DConstruction, ChangedTouchesAttachmentsOnce) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  DEActor3D* b = s.Add("b");
  a->AddAttachment(b);
  // The step from unchanged to changed is what passes the flag on to attachments. Clearing b by
  // hand below makes a second pass visible, if one happened.
  a->SetChanged(true);
  EXPECT_TRUE(b->Changed());
  b->SetChanged(false);
  a->SetChanged(true);  // already changed: the attachment is left alone
  EXPECT_FALSE(b->Changed());
  a->SetChanged(false);
  EXPECT_FALSE(a->Changed());
  // The stale world vertices have their own bit.
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagWorldVertsStale);
}

TEST(DEActor3DConstruction, ObjectNamesGiveActorNames) {
  // The endings _IK, _proxy, _origin and _IKPROXY are cut off, while other underscores stay:
  // l_hand_proxy keeps its first one and left_arm is left whole.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"hip_IK", "hip"}, {"l_hand_proxy", "l_hand"}, {"ball_origin", "ball"},
               {"hip_IKPROXY", "hip"}, {"left_arm", "left_arm"}};
  for (const auto& c : cases) {
    // Starts with text in it, so the empty case proves that the function writes its result and
    // does not just leave the string alone.
    BString out("x");
    Dravo6_ActorNameFromObjectName(c.in, out);
    EXPECT_STREQ(out.c_str(), c.out) << c.in;
  }
}

// A rename that asks for a name of its own gets one when another actor of
// the scene (a light beside a prop, or one of two props) already has it;
// without the ask the name is taken as given.
TEST(DEActor3DConstruction, RenameMakesNamesUniqueWhenAsked) {
  const struct {
    const char* what;
    int kind;
    bool internal;  // rename the internal name, else the display name
    bool unique;
  } cases[] = {
      {"second prop's internal name", DESceneObject::kPropKind, true, true},
      {"second prop's display name", DESceneObject::kPropKind, false, true},
      {"second light's internal name", DESceneObject::kLight, true, true},
      {"second light's display name", DESceneObject::kLight, false, true},
      {"internal name taken as given", DESceneObject::kLight, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActorScene s;
    s.Add("UNIVERSE");
    DEActor3D* first = s.Add("desk_lamp", c.kind);
    // The sum less c.kind gives whichever of the two kinds c.kind is not, so a light stands beside
    // two props or a prop beside two lights.
    DEActor3D* other = s.Add("ceiling_lamp", DESceneObject::kLight + DESceneObject::kPropKind - c.kind);
    DEActor3D* second = s.Add("porch_lamp", c.kind);
    // The display names are set with no uniqueness asked, so that all three actors start from
    // exactly known names.
    first->SetName("Desk Lamp", false, false);
    other->SetName("Ceiling Lamp", false, false);
    second->SetName("Porch Lamp", false, false);
    if (c.internal)
      second->SetInternalName("desk_lamp", false, c.unique);
    else
      second->SetName("Desk Lamp", false, c.unique);
    EXPECT_STREQ(first->GetInternalName(), "desk_lamp");
    EXPECT_STREQ(first->GetName(), "Desk Lamp");
    const std::string got = c.internal ? second->GetInternalName() : second->GetName();
    const std::string asked = c.internal ? "desk_lamp" : "Desk Lamp";
    if (c.unique) {
      EXPECT_NE(got, asked);
      // rfind with position 0 matches at the start alone, so this says that the unique name begins
      // with the name asked for and has something added behind it.
      EXPECT_EQ(got.rfind(asked, 0), 0u) << got;
      // The first holder of the name keeps it, and a lookup by internal name still finds that
      // actor, whichever of the two kinds of name was changed.
      EXPECT_EQ(s.scene.GetActorByInternalName("desk_lamp"), first);
    } else {
      EXPECT_EQ(got, asked);
    }
    EXPECT_STREQ(other->GetInternalName(), "ceiling_lamp");
  }
}

// A display name of nothing is refused, with or without the ask for a name
// of its own: the prop keeps the name it had and the scene hears of no
// rename. A name of 10,000 characters that the other prop holds is taken
// whole and then made its own. Before, the empty name was taken, leaving a
// prop listed and saved with no name.
TEST(DEActor3DConstruction, AnEmptyDisplayNameIsRefused) {
  const std::string huge(10000, 'w');
  const struct {
    const char* what;
    const char* asked;
    bool unique;
    const char* kept;  // null: the asked name, made unique when taken
  } cases[] = {
      {"empty", "", false, "Porch Lamp"},
      {"empty, unique asked", "", true, "Porch Lamp"},
      {"null", nullptr, true, "Porch Lamp"},
      {"the other prop's long name", huge.c_str(), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActorScene s;
    s.Add("UNIVERSE");
    DEActor3D* first = s.Add("desk_lamp");
    DEActor3D* second = s.Add("porch_lamp");
    // A null kept marks the long-name case, where the first prop takes the 10,000 characters so
    // that the second one's request collides with it.
    first->SetName(c.kept ? "Desk Lamp" : huge.c_str(), false, false);
    second->SetName("Porch Lamp", false, false);
    // The renames made for the setup may have raised this bit. Clearing it here lets the checks
    // below speak for the one rename under test.
    s.scene.ClearChangeFlag(DEScene::kNameChanged);
    second->SetName(c.asked, false, c.unique);
    EXPECT_EQ(first->GetName(), std::string(c.kept ? "Desk Lamp" : huge));
    EXPECT_STREQ(second->GetInternalName(), "porch_lamp");
    if (c.kept) {
      EXPECT_STREQ(second->GetName(), c.kept);
      EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kNameChanged);
    } else {
      const std::string got = second->GetName();
      EXPECT_NE(got, huge);
      EXPECT_EQ(got.rfind(huge, 0), 0u) << "the long name is kept whole";
      EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kNameChanged);
    }
  }
}

// ---------------------------------------------------------------------------
// channel order

TEST(DEActor3DChannelOrder, FrontChannelsGoAhead) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddParm(s.Parm(67, "xrot", 1, a), false);
  a->AddParm(s.Parm(68, "yrot", 2, a), false);
  // Id 136 is a front channel: it goes to the head of the list although it is added last. The
  // falloff channel, id 105, is one too, but lines up behind the front channels already there,
  // ahead of the rotations.
  a->AddParm(s.Parm(136, "hairDyn", 0, a), false);
  EXPECT_EQ(InternalNames(a), (Names{"hairDyn", "xrot", "yrot"}));
  a->AddParm(s.Parm(105, "falloff", 0, a), false);
  EXPECT_EQ(InternalNames(a), (Names{"hairDyn", "falloff", "xrot", "yrot"}));
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kParmListChanged);
}

TEST(DEActor3DChannelOrder, PlacementByKind) {
  // One AddParm call: the id decides where the channel is placed, and asIs is the second argument,
  // which turns placement off and appends the channel.
  struct Step {
    int id;
    const char* name;
    bool asIs;
  };
  // Worked through for the second case: a stands alone, dp goes ahead of it, giving dp, a; the
  // morph m then goes behind the last deformer prop, giving dp, m, a. With no deformer prop in the
  // list, m goes right to the front.
  const struct {
    const char* label;
    std::vector<Step> steps;
    Names expected;
  } cases[] = {
      {"smooth translations gather", {{39, "a", false}, {89, "st1", false}, {39, "b", false}, {89, "st2", false}},
       {"a", "st1", "st2", "b"}},
      {"morph behind deformer props", {{39, "a", false}, {91, "dp", false}, {60, "m", false}}, {"dp", "m", "a"}},
      {"morph without deformer props goes first", {{39, "a", false}, {60, "m", false}}, {"m", "a"}},
      {"morph as-is is appended", {{39, "a", false}, {60, "m", true}}, {"a", "m"}},
      {"constraints gather", {{39, "a", false}, {159, "c1", false}, {39, "b", false}, {159, "c2", false}},
       {"c1", "c2", "a", "b"}},
      {"as-is leaves front channels behind", {{39, "a", true}, {136, "hair", true}}, {"a", "hair"}},
  };
  for (const auto& c : cases) {
    ActorScene s;
    DEActor3D* a = s.Add("a");
    // All these channels have code 0, so where they land follows from their ids and asIs, not from
    // a code.
    for (const Step& st : c.steps) a->AddParm(s.Parm(st.id, st.name, 0, a), st.asIs);
    EXPECT_EQ(InternalNames(a), c.expected) << c.label;
  }
}

TEST(DEActor3DChannelOrder, AddAfterAndPrepend) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  DEParm* x = s.Parm(39, "x", 0, a);
  a->AddParm(x, false);
  a->AddParm(s.Parm(39, "y", 0, a), false);
  a->AddParmAfterParm(s.Parm(39, "after", 0, a), x);
  a->PrependParm(s.Parm(39, "first", 0, a));
  EXPECT_EQ(InternalNames(a), (Names{"first", "x", "after", "y"}));
  DEParm* stray = s.Parm(39, "stray", 0, a);
  // With no channel to follow, the new one is not put in the list and nobody takes it over, which
  // is why the test deletes it itself.
  a->AddParmAfterParm(stray, nullptr);  // not in the list: nothing happens
  EXPECT_EQ(a->NumParms(), 4);
  delete stray;
}

// ---------------------------------------------------------------------------
// standard channels and lookups

TEST(DEActor3DStandardParms, OrderAndCodes) {
  // The order string sets the rotations alone; scales and translations follow in a fixed order. A
  // null string gives x, y, z. The unknown letter q is skipped, so that actor has no y rotation at
  // all.
  const struct {
    const char* order;
    std::vector<long> codes;
  } cases[] = {{nullptr, {1, 2, 3, 10, 7, 8, 9, 4, 5, 6}},
               {"yxz", {2, 1, 3, 10, 7, 8, 9, 4, 5, 6}},
               {"xqz", {1, 3, 10, 7, 8, 9, 4, 5, 6}}};
  for (const auto& c : cases) {
    ActorScene s;
    DEActor3D* a = s.Add("a");
    a->AddStandardParms(c.order);
    EXPECT_EQ(Codes(a), c.codes) << (c.order ? c.order : "null");
  }
}

TEST(DEActor3DStandardParms, Settings) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  EXPECT_EQ(InternalNames(a),
            (Names{"xrot", "yrot", "zrot", "scale", "xScale", "yScale", "zScale", "xtran", "ytran", "ztran"}));
  DEParm* scale = a->FindParmByCode(10);
  EXPECT_FLOAT_EQ(Value(scale), 1.0f);
  EXPECT_FLOAT_EQ(scale->InitialValue(), 1.0f);
  // The lower limit lies just above zero; a scale of exactly zero would flatten the actor and give
  // a matrix with no inverse.
  EXPECT_FLOAT_EQ(scale->MinValue(), 0.001f);
  // Tracking scales differ by kind of channel: 0.004 for scale, 0.002 for translation and 1 for
  // rotation.
  EXPECT_FLOAT_EQ(scale->GetTrackingScale(nullptr), 0.004f);
  EXPECT_FLOAT_EQ(a->FindParmByCode(4)->GetTrackingScale(nullptr), 0.002f);
  EXPECT_FLOAT_EQ(a->FindParmByCode(1)->GetTrackingScale(nullptr), 1.0f);
  EXPECT_FALSE(a->FindParmByCode(5)->IsHidden());
}

TEST(DEActor3DStandardParms, FourAndPropagating) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  // The first name goes to the scale and the other three to the letters by position: x gets Turn,
  // z gets Spin, and the name beside the unknown q is dropped. No translations are made.
  a->AddStandardParms4("xzq", "Scale", "Turn", "Spin", "unused");
  EXPECT_EQ(Codes(a), (std::vector<long>{1, 3, 10, 7, 8, 9}));
  EXPECT_STREQ(a->FindParmByCode(1)->Name().c_str(), "Turn");
  EXPECT_STREQ(a->FindParmByCode(3)->Name().c_str(), "Spin");
  // The name passed in is for display. The internal name still follows the axis, so lookups by
  // internal name do not depend on it.
  EXPECT_STREQ(a->FindParmByCode(3)->InternalName().c_str(), "zrot");

  DEActor3D* light = s.Add("light", 9);
  light->AddStandardParms4("xyz", "Scale", "x", "y", "z");
  // Given the same call, a light gets its three rotations and none of the scale channels.
  EXPECT_EQ(Codes(light), (std::vector<long>{1, 2, 3}));

  DEActor3D* p = s.Add("p");
  p->AddStandardPropagatingParms(nullptr);
  // The propagating set differs from the standard one in two ways: the scales come first, and a
  // null order means y, x, z and not x, y, z.
  EXPECT_EQ(Codes(p), (std::vector<long>{10, 7, 8, 9, 2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(p->FindParmByCode(10)->ObjectID(), 55);
  DEActor3D* q = s.Add("q");
  q->AddStandardPropagatingParms("zxy");
  EXPECT_EQ(Codes(q), (std::vector<long>{10, 7, 8, 9, 3, 1, 2, 4, 5, 6}));
}

TEST(DEActor3DStandardParms, ValidateTranslationsShowsAndCompletes) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  // A y translation that is hidden and has a name of its own. Validation finds it by its code 5,
  // shows it and keeps its name, then adds the missing x and z translations behind it.
  DEParm* y = s.Parm(74, "myY", 5, a);
  y->SetFlags(kParmHidden);
  a->AddParm(y, false);
  a->ValidateTranslationParms();
  EXPECT_EQ(Codes(a), (std::vector<long>{5, 4, 6}));
  EXPECT_FALSE(y->IsHidden());
  EXPECT_STREQ(y->InternalName().c_str(), "myY");
}

// Offset channel names of the string table longer than 255 characters are
// taken whole (they overran the copy before).
TEST(DEActor3DStandardParms, LongOffsetNamesOfTheStringTableAreTakenWhole) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  const std::string x = "xOffset " + std::string(2000, 'x');
  // The table has to be in place before AddOffset runs, since the names of the new channels are
  // read from it during that call.
  detest::OwnStringTable table({{1028, 44, x}, {1028, 45, "yOffset " + std::string(2000, 'y')},
                                {1028, 46, "zOffset " + std::string(2000, 'z')}});
  VERTEX o = {1, 2, 3};
  a->AddOffset(&o);
  EXPECT_EQ(Codes(a), (std::vector<long>{17, 19, 21, 18, 20, 22}));
  // The whole name is 2,008 characters long: 8 from the prefix with its space, and 2,000 more.
  EXPECT_EQ(std::string(a->Parms().GetAt(0)->GetName()), x);
}

TEST(DEActor3DStandardParms, OffsetEnclosesTheList) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddParm(s.Parm(39, "a", 0, a), false);
  a->AddParm(s.Parm(39, "b", 0, a), false);
  VERTEX o = {1, 2, 3};
  a->AddOffset(&o);
  // The x, y and z offsets go in front of the list and their opposites behind it, so with origin
  // (1, 2, 3) the two sets cancel out when the channels between them are at rest.
  EXPECT_EQ(Codes(a), (std::vector<long>{17, 19, 21, 0, 0, 18, 20, 22}));
  const float values[8] = {1, 2, 3, 0, 0, -1, -2, -3};
  for (int i = 0; i < 8; ++i) {
    // Places 3 and 4 are the two ordinary channels in the middle. Their zeros in the table are
    // fillers and are not compared.
    if (i < 3 || i > 4) {
      EXPECT_FLOAT_EQ(Value(a->Parms().GetAt(i)), values[i]) << i;
    }
  }
  EXPECT_TRUE(a->Parms().GetAt(0)->IsHidden());
  for (int k = 0; k < 3; ++k) {
    // This adds k to the number o.x and does not step through the struct. It works because the
    // origin is 1, 2, 3, so that o.x + k happens to be each coordinate in turn.
    EXPECT_FLOAT_EQ(a->Origin()[k], o.x + k);
    EXPECT_FLOAT_EQ(a->ResetOrigin()[k], o.x + k);
    EXPECT_FLOAT_EQ(a->OriginalOrigin()[k], o.x + k);
  }
}

TEST(DEActor3DStandardParms, Lookups) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  // When name and code disagree, the code wins: xrot with code 2 gives the y rotation. With code
  // -1 the lookup goes by name, and upper or lower case makes no difference.
  EXPECT_EQ(a->FindParmByNameAndCode("xrot", 2), a->FindParmByCode(2));
  EXPECT_EQ(a->FindParmByNameAndCode("XROT", -1), a->FindParmByCode(1));
  EXPECT_EQ(a->FindParmByNameAndCode("nothing", -1), nullptr);
  EXPECT_EQ(a->FindParmByName(""), nullptr);
  EXPECT_EQ(a->FindParmByName(nullptr), nullptr);
  // A marker value: a failed lookup returns -1 and must leave the caller's variable as it was.
  float v = 42.0f;
  EXPECT_EQ(a->GetParmValue("missing", &v), -1);
  EXPECT_EQ(v, 42.0f);
  a->SetParmValue("ytran", 2.5f);
  EXPECT_EQ(a->GetParmValue("ytran", &v), 0);
  EXPECT_FLOAT_EQ(v, 2.5f);
  // The last argument says whether the limit is in force. With false the value is stored, but the
  // channel goes on ignoring it.
  a->SetParmMinValue("ytran", -1.0f, false);
  EXPECT_FLOAT_EQ(a->FindParmByCode(5)->MinValue(), -1.0f);
  EXPECT_FALSE(a->FindParmByCode(5)->UsesMin());
}

// ---------------------------------------------------------------------------
// rotation order

TEST(DEActor3DGimbal, OrderFollowsTheList) {
  // The gimbal lists axis numbers, 0 for x, 1 for y and 2 for z, in the order in which the
  // rotations stand in the list; zxy therefore reads 2, 0, 1.
  const struct {
    const char* order;
    long gimbal[3];
  } cases[] = {{"xyz", {0, 1, 2}}, {"yxz", {1, 0, 2}}, {"zxy", {2, 0, 1}},
               {"xzy", {0, 2, 1}}, {"zyx", {2, 1, 0}}, {"yzx", {1, 2, 0}}};
  for (const auto& c : cases) {
    ActorScene s;
    DEActor3D* a = s.Add("a");
    a->AddStandardParms(c.order);
    long g[3] = {-1, -1, -1};
    DEParm *x = nullptr, *y = nullptr, *z = nullptr;
    a->GetGimbal(g, &x, &y, &z);
    EXPECT_EQ(g[0], c.gimbal[0]) << c.order;
    EXPECT_EQ(g[1], c.gimbal[1]) << c.order;
    EXPECT_EQ(g[2], c.gimbal[2]) << c.order;
    // The channel pointers go by axis and not by place in the list, so x points to code 1 under
    // any of these orders.
    EXPECT_EQ(x->Code(), 1);
    EXPECT_EQ(z->Code(), 3);
  }
}

TEST(DEActor3DGimbal, SetGimbal) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  // The result is a status: 2 when the order is already the one asked for, 3 when a rotation
  // channel is missing. Both 0 and 1 come back from calls that did change the order.
  EXPECT_EQ(a->SetGimbal(0, 1, 2, false, false), 2);
  EXPECT_EQ(a->SetGimbal(0, 2, 1, false, false), 0);
  // The rotations trade places among themselves; the scales and translations behind them do not
  // move.
  EXPECT_EQ(Codes(a), (std::vector<long>{1, 3, 2, 10, 7, 8, 9, 4, 5, 6}));
  EXPECT_EQ(a->SetGimbal(2, 1, 0, false, false), 1);
  long g[3];
  a->GetGimbal(g);
  EXPECT_EQ(g[0], 2);
  EXPECT_EQ(g[1], 1);
  EXPECT_EQ(g[2], 0);
  a->DeleteParm(a->FindParmByCode(2), true);
  EXPECT_EQ(a->SetGimbal(0, 1, 2, false, false), 3);
}

// ---------------------------------------------------------------------------
// matrices

TEST(DEActor3DMatrices, StandardChannelsPlaceAVertex) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  a->SetParmValue("zrot", 90.0f);
  a->SetParmValue("yScale", 2.0f);
  a->SetParmValue("xtran", 3.0f);
  a->SetParmValue("ztran", -1.0f);
  a->ApplyParms();
  // scale about the origin, then turn, then translate
  const struct {
    // The third point traced: (1, 1, 0) is scaled to (1, 2, 0), turned by 90 degrees to (-2, 1, 0)
    // and moved by (3, 0, -1) to (1, 1, -1).
    VERTEX in, out;
  } cases[] = {{{0, 0, 0}, {3, 0, -1}}, {{1, 0, 0}, {3, 1, -1}}, {{1, 1, 0}, {1, 1, -1}}, {{0, 1, 0}, {1, 0, -1}}};
  for (const auto& c : cases) {
    VERTEX out;
    MAT_VertTransform(&c.in, &out, 1, a->fVertexWorldMat);
    EXPECT_NEAR(out.x, c.out.x, 1e-5f);
    EXPECT_NEAR(out.y, c.out.y, 1e-5f);
    EXPECT_NEAR(out.z, c.out.z, 1e-5f);
  }
  // The inverse placement brings the point back.
  VERTEX back, w = {1, 1, -1};
  MAT_VertTransform(&w, &back, 1, a->fInverseVertexWorldMat);
  EXPECT_NEAR(back.x, 1.0f, 1e-5f);
  EXPECT_NEAR(back.y, 1.0f, 1e-5f);
  EXPECT_TRUE(a->Changed());
}

TEST(DEActor3DMatrices, OriginPivotsRotations) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  VERTEX o = {1, 0, 0};
  // Added after the standard channels, so the pivot channels enclose them and zrot turns about x =
  // 1 and not about the world origin.
  a->AddOffset(&o);
  a->SetParmValue("zrot", 90.0f);
  a->ApplyParms();
  // A point at the pivot stays; (2, 0, 0) turns about (1, 0, 0) to (1, 1, 0).
  VERTEX pts[2] = {{1, 0, 0}, {2, 0, 0}}, out[2];
  MAT_VertTransform(pts, out, 2, a->fVertexWorldMat);
  EXPECT_NEAR(out[0].x, 1.0f, 1e-5f);
  EXPECT_NEAR(out[0].y, 0.0f, 1e-5f);
  EXPECT_NEAR(out[1].x, 1.0f, 1e-5f);
  EXPECT_NEAR(out[1].y, 1.0f, 1e-5f);
}

TEST(DEActor3DMatrices, ChildFollowsParentScaleAtItsPivot) {
  ActorScene s;
  DEActor3D* parent = s.Add("parent");
  parent->AddStandardParms(nullptr);
  parent->SetParmValue("scale", 2.0f);
  DEActor3D* child = s.Add("child");
  VERTEX o = {0, 1, 0};
  child->AddOffset(&o);
  child->SetParentByActor(parent);
  // Applying the parent also brings its child up to date; the child's matrices are read below
  // without an ApplyParms of its own.
  parent->ApplyParms();
  // The parent's own scale does not reach the child, but its pivot moves.
  EXPECT_NEAR(child->ParentOffset()[1], 1.0f, 1e-5f);
  VERTEX in = {0, 1, 0}, out;
  MAT_VertTransform(&in, &out, 1, child->fVertexWorldMat);
  EXPECT_NEAR(out.y, 2.0f, 1e-5f);
  VERTEX tip = {0, 2, 0};
  // The pivot at y = 1 is doubled to 2, an offset of 1. The tip at 2 gets the same offset and
  // lands at 3; if the parent's scale reached the child it would land at 4.
  MAT_VertTransform(&tip, &out, 1, child->fVertexWorldMat);
  EXPECT_NEAR(out.y, 3.0f, 1e-5f);
  // Without a parent: world = local and no offset.
  EXPECT_EQ(parent->ParentOffset()[1], 0.0f);
}

TEST(DEActor3DMatrices, SetupModeKeepsPropsStill) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  a->SetParmValue("xtran", 5.0f);
  s.scene.SetChangeFlag(DEScene::kSetupMode);
  // The channel holds 5 all the while, but setup mode keeps it out of the matrix. Leaving the mode
  // does not rebuild the matrix, so the test applies the channels again before it looks for the 5.
  a->ApplyParms();
  // Row 3 of the matrix holds the translation, so this element is the x position.
  EXPECT_EQ(a->fWorldMat[3][0], 0.0f);
  s.scene.ClearChangeFlag(DEScene::kSetupMode);
  a->ApplyParms();
  EXPECT_FLOAT_EQ(a->fWorldMat[3][0], 5.0f);
}

TEST(DEActor3DMatrices, SetWorldMatrixAbsorbsWithinLimits) {
  ActorScene s;
  DEActor3D* parent = s.Add("parent");
  DEActor3D* a = s.Add("a");
  a->SetParentByActor(parent);
  a->AddStandardParms(nullptr);
  // The true puts the limit in force, which is what makes the absorbed 60 degrees stop at 30.
  a->SetParmMaxValue("zrot", 30.0f, true);
  parent->ApplyParms();
  float m[4][4];
  MAT_Identity(m);
  // The factor turns degrees into radians, the unit MAT_Rotate takes.
  MAT_Rotate('z', m, 60.0f * 0.017453292f);
  // Without a parent an absorbed matrix leaves the world matrix alone.
  DEActor3D* lone = s.Add("lone");
  lone->SetWorldMatrix(m, 1);
  EXPECT_EQ(lone->fWorldMat[0][0], 1.0f);
  // With 1 the matrix is absorbed into the channels and rebuilt from them, so channel limits
  // apply. With 0, further down, it is taken as it stands and the 30-degree limit has no say.
  a->SetWorldMatrix(m, 1);
  // rebuilt at the 30-degree limit
  EXPECT_NEAR(a->fWorldMat[0][0], std::cos(30.0 * M_PI / 180.0), 1e-4);
  a->SetWorldMatrix(m, 0);
  EXPECT_NEAR(a->fWorldMat[0][0], std::cos(60.0 * M_PI / 180.0), 1e-4);
}

// ---------------------------------------------------------------------------
// keys

TEST(DEActor3DKeys, ActorCurveIsTheUnionOfVisibleChannelKeys) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  DEParm* x = a->FindParmByCode(1);
  DEParm* y = a->FindParmByCode(2);
  x->AddKey(5);
  y->AddKey(10);
  DEParm* hidden = a->FindParmByCode(3);
  // Hidden before its key is added, so the key at frame 20 must be missing from the actor's curve.
  hidden->SetHidden(true);
  hidden->AddKey(20);
  a->KeysChanged();
  EXPECT_TRUE(a->CheckKeysChanged());
  DEInterp* curve = a->ActorCurve();
  std::vector<int> frames;
  for (int i = 0; i < curve->GetNumbKeys(); ++i) frames.push_back(curve->GetKey(i).frame);
  // Frame 0 appears although no AddKey above names it, and it appears once however many channels
  // there are. The frames come out in rising order with no repeats.
  EXPECT_EQ(frames, (std::vector<int>{0, 5, 10}));
  a->SetClean();
  EXPECT_FALSE(a->CheckKeysChanged());
}

TEST(DEActor3DKeys, AddKeyKeysEveryChannelAtTheCurrentFrame) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  s.scene.fMovie->SetCurrentFrame(7, false, false, false);
  // The argument is not a frame: the keys land on the movie's current frame, 7. DeleteKey below
  // goes by the current frame in the same way.
  a->AddKey(0);
  for (long i = 0; i < a->NumParms(); ++i)
    EXPECT_GE(a->Parms().GetAt(static_cast<int>(i))->Interp()->FindKeyIndex(7), 0) << i;
  EXPECT_TRUE(a->Flags() & DEActor3D::kFlagKeysChanged);
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kKeysChanged);
  a->DeleteKey(0);
  // FindKeyIndex gives a negative number for a frame that has no key.
  EXPECT_LT(a->FindParmByCode(1)->Interp()->FindKeyIndex(7), 0);
}

// ---------------------------------------------------------------------------
// weight maps and custom data

TEST(DEActor3DWeightMaps, SharedByNameAndReleasedByUse) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  DEWeightMap* m = a->AddWeightMap("bulge");
  // Asking for a name that exists returns the same map and adds no use. That is why one AddRef and
  // two releases are enough to remove it below.
  EXPECT_EQ(a->AddWeightMap("bulge"), m);
  EXPECT_EQ(a->NumWeightMaps(), 1);
  a->WeightMapAddRef("bulge");
  a->WeightMapRelease("bulge");
  EXPECT_EQ(a->GetWeightMapIndexByName("bulge"), 0);
  // The earlier release only undid the AddRef. This one, which goes by index, ends the last use
  // and takes the map out of the actor's list.
  a->WeightMapRelease(0);
  EXPECT_EQ(a->GetWeightMapIndexByName("bulge"), -1);
  EXPECT_EQ(a->GetWeightMapByIndex(-1), nullptr);
  EXPECT_EQ(a->GetWeightMapByName("bulge"), nullptr);
}

TEST(DEActor3DCustomData, LookupsCreateNothing) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  EXPECT_STREQ(a->CustomData("k").c_str(), "");
  // The lookup just before must not leave an empty entry behind, as indexing a std::map with a
  // missing key would.
  EXPECT_FALSE(a->HasCustomData("k"));
  a->SetCustomData("k", "one", 1, 0);
  // Setting a key again replaces its text and both flags and adds no second entry.
  a->SetCustomData("k", "two", 0, 1);
  EXPECT_EQ(a->AllCustomData().size(), 1u);
  EXPECT_STREQ(a->CustomData("k").c_str(), "two");
  EXPECT_EQ(a->AllCustomData().at(BString("k")).flagB, 1);
}

// ---------------------------------------------------------------------------
// hand sides and actor lookups

TEST(DEActor3DNames, HandSides) {
  const struct {
    const char* name;
    bool left;  // MakeLeftHandName, else MakeRightHandName
    bool ok;
    const char* out;
  } cases[] = {{"rIndex3:1", true, true, "lIndex3"}, {"rShin", true, true, "lShin"}, {"hip", true, false, "?"},
               {"lPinky0:2", false, true, "rPinky0"}, {"hip", false, false, "?"}};
  for (const auto& c : cases) {
    // The marker shows that a name with no side letter, such as hip, leaves the buffer untouched
    // and returns false. On success the side letter is changed and the colon with its figure
    // number is dropped.
    char out[64] = "?";
    const bool ok = c.left ? MakeLeftHandName(c.name, out) : MakeRightHandName(c.name, out);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
}

TEST(DEActor3DNames, ChildrenSearchAndFinalChildren) {
  ActorScene s;
  DEActor3D* hip = s.Add("hip:1", 7);
  DEActor3D* thigh = s.Add("rThigh:1", 7);
  DEActor3D* ball = s.Add("ball", 11);
  thigh->SetParentByActor(hip);
  ball->SetParentByActor(thigh);
  // The figure number behind the colon plays no part in the match: rThigh:3 finds the actor named
  // rThigh:1.
  EXPECT_EQ(FindActorInChildrenRecursive(hip, "rThigh:3"), thigh);
  EXPECT_EQ(FindActorInChildrenRecursive(hip, "ball"), ball);
  EXPECT_EQ(FindActorInChildrenRecursive(hip, "none"), nullptr);
  EXPECT_EQ(FindActorInChildrenRecursive(nullptr, "hip"), nullptr);
  EXPECT_TRUE(peGetNonProp(thigh));
  EXPECT_FALSE(peGetNonProp(ball));
  EXPECT_FALSE(peGetNonProp(nullptr));
  // The thigh is a non-prop below the hip, so the hip is not the last of its figure. Props hanging
  // on an actor do not count for this.
  EXPECT_FALSE(peIsFinalFigureChild(hip));
  EXPECT_TRUE(peIsFinalFigureChild(thigh));  // only a prop below it
}

TEST(DEActor3DMatrices, AbsorbedRotationBecomesKeyedChannelValues) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms("zxy");
  a->ApplyParms();
  // Absorbing writes keys at the current frame, so the movie is moved to frame 4 first and the key
  // is looked for there.
  s.scene.fMovie->SetCurrentFrame(4, false, false, false);
  float m[4][4], rz[4][4], rx[4][4];
  MAT_Identity(rz);
  MAT_Rotate('z', rz, 40.0f * 0.017453292f);
  MAT_Identity(rx);
  MAT_Rotate('x', rx, -25.0f * 0.017453292f);
  MAT_Concat4x4(rz, rx, m);  // z first, then x: the actor's order
  // The matrix is split up in the actor's own rotation order. It was built with z first and then
  // x, so the angles 40 and -25 come back unmixed and y stays near 0.
  a->AbsorbWorldRotationMatrix(m);
  EXPECT_NEAR(Value(a->FindParmByCode(3)), 40.0f, 1e-3f);
  EXPECT_NEAR(Value(a->FindParmByCode(1)), -25.0f, 1e-3f);
  EXPECT_NEAR(Value(a->FindParmByCode(2)), 0.0f, 1e-3f);
  EXPECT_GE(a->FindParmByCode(3)->Interp()->FindKeyIndex(4), 0);
  // Applying the channels gives the matrix back.
  a->ApplyParms();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a->fWorldMat[r][c], m[r][c], 1e-4f) << r << c;
}

TEST(DEActor3DMatrices, BakingKeepsTheAnimatableOriginState) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  VERTEX o = {0, 1, 0};
  a->AddOffset(&o);
  a->SetAnimatableOrigin(false);  // origin channels static and hidden
  EXPECT_TRUE(a->FindParmByCode(17)->Interp()->GetStaticStatus());
  a->SetAnimatableOrigin(true);
  EXPECT_FALSE(a->FindParmByCode(17)->Interp()->GetStaticStatus());
  // Making the origin animatable must not lose the pivot: the y offset channel still holds the 1
  // given to AddOffset.
  EXPECT_FLOAT_EQ(Value(a->FindParmByCode(19)), 1.0f);
  EXPECT_FALSE(a->FindParmByCode(17)->IsHidden());
  // Baking is tried once with the origin animatable and once with it static. Both times the state
  // from before has to come back, including whether the origin channels are hidden.
  a->BakeTransforms(true);
  EXPECT_TRUE(a->AnimatableOrigin());
  a->SetAnimatableOrigin(false);
  a->BakeTransforms(false);
  EXPECT_FALSE(a->AnimatableOrigin());
  EXPECT_TRUE(a->FindParmByCode(17)->IsHidden());
}

TEST(DEActor3DMatrices, OriginMarkerSize) {
  ActorScene s;
  DEActor3D* a = s.Add("a");  // no geometry: bounds of 0.2, marker 0.08
  a->MakeOriginGeom();
  ASSERT_NE(a->OriginGeom(), nullptr);
  // The marker for comparison is built with 0.08, which is 0.4 of the 0.2 bounds. It belongs to
  // the test, which frees it at the end.
  GEOM* expected = GEOM_MakeOriginGeom(0.08f);
  ASSERT_NE(expected, nullptr);
  // The loop below indexes both meshes by the expected count, so the counts have to agree before
  // any vertex is read.
  ASSERT_EQ(a->OriginGeom()->numbVerts, expected->numbVerts);
  for (long i = 0; i < expected->numbVerts; ++i) EXPECT_FLOAT_EQ(a->OriginGeom()->verts[i].x, expected->verts[i].x);
  GEOM_Free(expected);
}

TEST(DEActor3DKeys, DynamicChainKeysMembersUpToTheStop) {
  ActorScene s;
  DEActor3D* top = s.Add("top");
  DEActor3D* stop = s.Add("stop");
  DEActor3D* member = s.Add("member");
  DEActor3D* other = s.Add("other");
  DEActor3D* hand = s.Add("hand");
  stop->SetParentByActor(top);
  member->SetParentByActor(stop);
  other->SetParentByActor(member);
  hand->SetParentByActor(other);
  // All five start as members, and the two exceptions are set afterwards: other loses its
  // membership and stop becomes the end of the chain.
  for (DEActor3D* a : {top, stop, member, other, hand}) {
    a->AddStandardParms(nullptr);
    a->SetDynamicsChainMember(1);
  }
  other->SetDynamicsChainMember(0);
  stop->SetDynamicsChainStop(true);
  s.scene.fMovie->SetCurrentFrame(6, false, false, false);
  // The walk goes up from the hand through the parents. A non-member is skipped without ending the
  // walk, while the stop ends it before being keyed itself.
  hand->AddDynamicChainKey();
  auto keyed = [](DEActor3D* a) { return a->FindParmByCode(1)->Interp()->FindKeyIndex(6) >= 0; };
  EXPECT_TRUE(keyed(hand));
  EXPECT_FALSE(keyed(other));  // not a member: passed over
  EXPECT_TRUE(keyed(member));
  EXPECT_FALSE(keyed(stop));   // the stop ends the walk
  EXPECT_FALSE(keyed(top));
}

TEST(DEActor3DKeys, ParmChangedSelectsOnlyTheActorsOwnChannel) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  DEActor3D* b = s.Add("b");
  DEParm* foreign = s.Parm(39, "foreign", 0, b);
  // Added as it stands, so the channel is on a's list. The next line makes b its owner again,
  // which gives the mismatch this test needs.
  a->AddParm(foreign, true);
  foreign->SetActor(b);  // listed on a, owned by b
  EXPECT_FALSE(a->CheckParmChanged());
  EXPECT_EQ(a->SelectedParm(), nullptr);
  DEActor3D* c = s.Add("c");
  c->AddStandardParms(nullptr);
  // Freshly made standard channels count as changed with no edit at all. The check selects the
  // first of them, the x rotation, and SetClean then clears the flag.
  EXPECT_TRUE(c->CheckParmChanged());
  EXPECT_EQ(c->SelectedParm(), c->FindParmByCode(1));
  c->SetClean();
  EXPECT_FALSE(c->Flags() & DEActor3D::kFlagParmChanged);
  // The channel is taken off a's list before it is destroyed, so the actor is not left with a
  // pointer to a deleted channel when the scene is torn down.
  a->Parms().Remove(foreign);
  DESceneObjectDeleter(foreign);
}

TEST(DEActor3DKeys, ChannelCachingVisitsEveryChannel) {
  ActorScene s;
  DEActor3D* a = s.Add("a");
  a->AddStandardParms(nullptr);
  // An assertion and not an expectation, because the calls that follow make sense only once
  // caching has begun. EndParmCaching at the end closes what this call opens.
  ASSERT_TRUE(a->BeginParmCaching());
  a->SetCachedOn();
  for (long i = 0; i < a->NumParms(); ++i) EXPECT_TRUE(a->Parms().GetAt(static_cast<int>(i))->UseCache());
  a->SetCachedOff();
  for (long i = 0; i < a->NumParms(); ++i) EXPECT_FALSE(a->Parms().GetAt(static_cast<int>(i))->UseCache());
  a->EndParmCaching();
}
