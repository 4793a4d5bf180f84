// Physics simulations at work on a scene: the live simulation, preparing and
// stopping a run, remembered transforms, the current constraint, the bodies'
// geometry and creation, and the transform objects of constraints.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <limits>
#include <string>
#include <vector>

#include "BArrayString.h"
#include "BError.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEBulletConstraintParm.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DESoftDynamicsParm.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "GEOM_Primitives.h"
#include "AddressSpaceCap.h"
#include "FigureTestSupport.h"
#include "SanitizedBuild.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Fixture for the tests below: a scene plus its simulation manager. The manager pointer is fetched
// from the scene and is good only while `s` lives, so a test must not keep simulations or actors
// beyond its PhysicsScene.
struct PhysicsScene {
  PhysicsScene() : s(31) { manager = s.scene.BulletSimulationManager(); }
  // Reads the file anew on each call, so two props made here have separate geometries and a change
  // to one cannot show in the other.
  DEActor3D* Quad(const char* name) {
    DEActor3D* a = s.AddActor(name);
    a->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
    return a;
  }
  // A prop with translation and rotation channels (codes 4, 5, 6, 1, 2, 3).
  DEActor3D* Moving(const char* name) {
    DEActor3D* a = Quad(name);
    // The id and the code are different numbers, and the tests look channels up by code:
    // FindParmByCode(5) gives ytran, whose id is 74, and FindParmByCode(2) gives yrot, whose id is
    // 68.
    const struct {
      int id, code;
      const char* name;
    } channels[] = {{73, 4, "xtran"}, {74, 5, "ytran"}, {75, 6, "ztran"},
                    {67, 1, "xrot"},  {68, 2, "yrot"},  {69, 3, "zrot"}};
    for (const auto& c : channels) s.AddParm(a, c.id, c.name, c.code);
    return a;
  }
  ChannelScene s;
  DEBulletSimulationManager* manager;
};

// ---------------------------------------------------------------------------
// Manager

TEST(BulletSimulationManager, OneLiveSimulationAndNamesByDisplayName) {
  PhysicsScene p;
  DEActor3D* cloth = p.Quad("cloth");
  cloth->ComputeWorldSpaceVerts(false);
  // Two simulations may be asked for under the same name; the manager makes a separate object for
  // each, so the live state has to follow the pointer and not the name.
  DEBulletSimulation* a = p.manager->CreateNewSimulation("Sim_1");
  DEBulletSimulation* b = p.manager->CreateNewSimulation("Sim_1");
  (new DEBulletParticipant(cloth, a))->SetType(3);
  p.manager->SetLiveSimulation(a);
  EXPECT_TRUE(a->fLive);
  p.manager->SetLiveSimulation(b);
  EXPECT_FALSE(a->fLive) << "only one simulation is live";
  EXPECT_TRUE(b->fLive);
  EXPECT_EQ(p.manager->LiveSimulation(), b);
  // Removing the live one leaves none live.
  ASSERT_TRUE(p.manager->RemoveSimulation(b));
  EXPECT_FALSE(b->fLive);
  EXPECT_EQ(p.manager->LiveSimulation(), nullptr);
  // RemoveSimulation takes the simulation out of the manager but does not delete it. The caller
  // owns it from then on, which is why its fLive could still be read above and why it is freed
  // here.
  delete b;

  // Both simulations were created as Sim_1. With the second one removed and deleted, the lookup
  // has to land on the first.
  EXPECT_TRUE(p.manager->SetCurSimulationByName("Sim_1"));
  EXPECT_EQ(p.manager->CurSimulation(), a);
  EXPECT_FALSE(p.manager->SetCurSimulationByName("sim_1")) << "names compare exactly";
  p.manager->CreateNewSimulation("Rigid Test");
  BArrayString names;
  // An entry put in beforehand shows that SimulationNames replaces the list instead of adding to
  // it: appending would give three names, while two are expected.
  names.Add(BString("stale"));
  p.manager->SimulationNames(names);
  ASSERT_EQ(names.GetSize(), 2u);
  EXPECT_STREQ(names[1].c_str(), "Rigid Test");
}

// ---------------------------------------------------------------------------
// Simulations and participants

TEST(BulletSimulation, PreparingAndStoppingARunListsOnlyActiveBodies) {
  PhysicsScene p;
  DEActor3D* ball = p.Moving("ball");
  DEActor3D* box = p.Quad("box");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  // The constructor enters the participant in the simulation's list, so the simulation can reach
  // it by index without a further call. Tests that drop the returned pointer rely on this.
  auto* active = new DEBulletParticipant(ball, sim);
  // SetType is what gives a participant its body; before it there is none. The HasRigidBodyActor
  // and HasChoreoActor checks further down show type 2 as a rigid body and type 1 as a
  // choreographed one.
  active->SetType(2);
  active->fActive = true;
  auto* idle = new DEBulletParticipant(box, sim);
  idle->SetType(1);
  // The channels are set before InitSimulation because preparing the run is what remembers them.
  // Codes 5 and 2 are the y translation and y rotation, so the values turn up at index 1 of the
  // two remembered arrays.
  ball->FindParmByCode(5)->SetValue(1.5f);
  ball->FindParmByCode(2)->SetValue(30.0f);
  sim->fSettings.iterations = 7;
  sim->InitSimulation();
  EXPECT_TRUE(sim->fInitialised);
  EXPECT_EQ(sim->fWorld->fSettings.iterations, 7) << "the world gets the settings";
  // Both participants have a body, but only the ball's has fActive set, so preparing the run puts
  // one body in the world's list and leaves the box out.
  ASSERT_EQ(sim->fWorld->fBodies.GetCount(), 1);
  EXPECT_EQ(sim->fWorld->fBodies[0], active->BulletActor());
  EXPECT_FLOAT_EQ(active->fRememberedTrans[1], 1.5f);
  EXPECT_FLOAT_EQ(active->fRememberedRots[1], 30.0f);
  // The remembered values come back.
  ball->FindParmByCode(5)->SetValue(-4.0f);
  // The channel was just moved to -4, so reading 1.5 afterwards can only come from the remembered
  // value.
  active->ResetRotsAndTrans();
  EXPECT_FLOAT_EQ(ChannelScene::Value(ball->FindParmByCode(5)), 1.5f);

  // Stopping empties the world's list without destroying what was in it: the world only refers to
  // the bodies for the length of a run, and the participants go on holding them.
  sim->StopSimulation();
  EXPECT_EQ(sim->fWorld->fBodies.GetCount(), 0);
  EXPECT_NE(active->BulletActor(), nullptr) << "the bodies stay with their participants";
  // The run has already been stopped, so these calls also check that stopping again and then
  // clearing do no harm. After them the simulation no longer counts as initialised.
  sim->StopSimulationThreaded();
  sim->ClearSimulation(false);
  EXPECT_FALSE(sim->fInitialised);
  // Starting or stepping changes nothing.
  sim->StartSimulation();
  sim->StepSimulation();
  EXPECT_FALSE(sim->fRunning);

  // The plain queries look at the kind of body alone, while the Active ones need fActive as well.
  // The idle box is therefore a choreographed actor but not an active one, and a null actor
  // matches nothing. The answers come from the participants, as the world's list is empty by now.
  const struct {
    DEActor3D* actor;
    bool rigid, choreo, activeRigid, activeChoreo;
  } rows[] = {{ball, true, false, true, false}, {box, false, true, false, false}, {nullptr, false, false, false, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(sim->HasRigidBodyActor(r.actor), r.rigid);
    EXPECT_EQ(sim->HasChoreoActor(r.actor), r.choreo);
    EXPECT_EQ(sim->HasActiveRigidBodyActor(r.actor), r.activeRigid);
    EXPECT_EQ(sim->HasActiveChoreoActor(r.actor), r.activeChoreo);
    EXPECT_FALSE(sim->HasSoftBodyActor(r.actor));
  }
  EXPECT_STREQ(active->DisplayName().c_str(), "ball");
  active->SetDravoActor(nullptr);
  EXPECT_STREQ(active->DisplayName().c_str(), "None");
}

TEST(BulletSimulation, ClearingActorKeysKeepsTheStartFrame) {
  PhysicsScene p;
  DEActor3D* ball = p.Moving("ball");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  DEParm* x = ball->FindParmByCode(4);
  // SetValue makes a key at the scene's current frame, so each GoTo has to come before its
  // SetValue. This leaves keys at 0, 1, 5 and 30.
  for (int f : {0, 1, 5, 30}) {
    p.s.GoTo(static_cast<float>(f));
    x->SetValue(static_cast<float>(f));
  }
  ASSERT_TRUE(x->HasKeyAtFrame(5, false));
  // Clearing begins after the start frame, and a start below zero is treated as frame 0. With -5
  // the key at 0 survives, and the key at 1 is the first to go; without that limit the key at 0
  // would be lost too.
  sim->fStartFrame = -5;
  sim->ClearActorParms(ball);
  EXPECT_TRUE(x->HasKeyAtFrame(0, false)) << "a negative start frame clears from frame 1";
  for (int f : {1, 5, 30}) EXPECT_FALSE(x->HasKeyAtFrame(static_cast<float>(f), false)) << f;
}

// A frame range at the very end of the frame numbers (as a file may give
// it): clearing an actor's keys after a start at the largest frame leaves
// every key, and live mode off fills the one frame of such a range; both
// end.
TEST(BulletSimulation, ARangeAtTheLargestFrameEnds) {
  PhysicsScene p;
  DEActor3D* ball = p.Moving("ball");
  DEActor3D* cloth = p.Quad("cloth");
  cloth->ComputeWorldSpaceVerts(false);
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  (new DEBulletParticipant(cloth, sim))->SetType(3);
  DEParm* x = ball->FindParmByCode(4);
  for (int f : {0, 5}) {
    p.s.GoTo(static_cast<float>(f));
    x->SetValue(static_cast<float>(f));
  }
  // At the largest int, start + 1 overflows and a loop testing frame <= end can never see its
  // condition fail. Code walking a frame range has to end without counting past this value.
  const int kLast = std::numeric_limits<int>::max();
  // The second range ends before it starts. Neither range has a frame after its start, so the keys
  // at 0 and 5 must survive both.
  const struct {
    int start, end;
  } ranges[] = {{kLast, kLast}, {kLast, 30}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.start) + " to " + std::to_string(r.end));
    sim->fStartFrame = r.start;
    sim->fEndFrame = r.end;
    sim->ClearActorParms(ball);
    for (int f : {0, 5}) EXPECT_TRUE(x->HasKeyAtFrame(static_cast<float>(f), false)) << f;
  }
  sim->fStartFrame = kLast;
  sim->fEndFrame = kLast;
  p.manager->SetLiveSimulation(sim);
  // Recording over the range happens when live mode goes off, so the simulation is made live first
  // only to be switched off here.
  p.manager->SetLiveSimulation(nullptr);
  DESoftDynamicsParm* channel = sim->ParticipantAt(0)->fSoft->Channel();
  ASSERT_NE(channel, nullptr);
  // Start and end are the same frame and both ends belong to the range, so exactly one shape is
  // recorded, stored under that frame's own number.
  EXPECT_EQ(channel->NumCachedFrames(), 1);
  EXPECT_NE(channel->CachedFrame(kLast), nullptr);
}

// Live mode off over a range of two thousand million frames, as a file may
// give it, in a program whose memory runs out on the way: the body keeps no
// recorded shape, a second body its own, and the user is told which body;
// the program goes on.
TEST(BulletSimulationDeathTest, LiveModeOffOverARangeTooLargeForMemoryIsTold) {
  // Without a cap on the address space the copies would take the machine's
  // memory before one fails.
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address-space limit under a sanitizer";
  // In this style the child process starts the test program again and runs only this test up to
  // the death statement. The address-space cap and the exit calls stay in that child and do not
  // touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process, where a failed expectation would not reach the parent's results.
  // Each check therefore leaves with its own exit code: 3 when the cap cannot be set, 4 for the
  // large simulation's channel, 5 for the small one's, 6 for the message, and 0 when all hold.
  auto run = [] {
    PhysicsScene p;
    DEActor3D* cloth = p.Quad("cape");
    DEActor3D* flag = p.Quad("banner");
    for (DEActor3D* a : {cloth, flag}) a->ComputeWorldSpaceVerts(false);
    DEBulletSimulation* huge = p.manager->CreateNewSimulation("Huge");
    DEBulletSimulation* small = p.manager->CreateNewSimulation("Small");
    (new DEBulletParticipant(cloth, huge))->SetType(3);
    (new DEBulletParticipant(flag, small))->SetType(3);
    huge->fStartFrame = 0;
    // Both ends count, so frames 0 to 2147483647 ask for 2147483648 copies of the body's shape,
    // far beyond the room left by the cap below.
    huge->fEndFrame = std::numeric_limits<int>::max();
    small->fStartFrame = 0;
    small->fEndFrame = 3;
    std::vector<std::string> told;
    // Stands in for the program's alert object and collects the texts instead of showing them.
    // SetAlertObject hands back the object it replaces, which is kept so that the destructor can
    // put it back.
    struct Log : BAlert {
      explicit Log(std::vector<std::string>& t) : texts(t), saved(BError::SetAlertObject(this)) {}
      ~Log() override { BError::msAlert = saved; }
      BError::RESPONSE Show(BError::TYPE, long, const char* text) override {
        // A std::string must not be built from a null pointer, so a missing text is stored as an
        // empty one and still counts as an alert.
        texts.push_back(text ? text : "");
        return BError::kNoResponse;
      }
      std::vector<std::string>& texts;
      BAlert* saved;
    } log(told);
    // Room for a few hundred megabytes more than the program holds now.
    if (!testsupport::CapAddressSpaceAbove(rlim_t(300) << 20)) exit(3);
    // The small simulation goes first, while there is still memory: its four frames must then
    // outlast the failure of the large one. The cap is set only after the scene stands, so
    // building the scene cannot be what runs out.
    for (DEBulletSimulation* sim : {small, huge}) {
      p.manager->SetLiveSimulation(sim);
      p.manager->SetLiveSimulation(nullptr);
    }
    DESoftDynamicsParm* hugeChannel = huge->ParticipantAt(0)->fSoft->Channel();
    DESoftDynamicsParm* smallChannel = small->ParticipantAt(0)->fSoft->Channel();
    // The channel itself must survive; only its frames go. A partial recording is dropped whole,
    // so zero frames are expected and not the number that happened to fit.
    if (!hugeChannel || hugeChannel->NumCachedFrames() != 0) exit(4);
    if (!smallChannel || smallChannel->NumCachedFrames() != 4) exit(5);
    // Exactly one alert is allowed: none for the small simulation, and not one for each frame that
    // failed. The text has to name the actor and the full range asked for.
    if (told.size() != 1 || told[0].find("\"cape\" over frames 0 to 2147483647") == std::string::npos) exit(6);
    exit(0);
  };
  // The empty pattern accepts whatever the child prints, so the exit code alone decides the
  // result.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(BulletSimulation, CurrentConstraintFallsBackToTheFirst) {
  PhysicsScene p;
  DEActor3D* ball = p.Quad("ball");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  // CurConstraint needs three things in turn: a participant, a body on it and a constraint on that
  // body. The test adds them one at a time, and the answer is null until the last is there.
  EXPECT_EQ(sim->CurConstraint(), nullptr) << "no participants";
  auto* q = new DEBulletParticipant(ball, sim);
  new DEBulletParticipant(p.Quad("other"), sim);
  EXPECT_EQ(sim->CurConstraint(), nullptr) << "no body";
  q->SetType(2);
  DEBulletConstraint* first = q->BulletActor()->NewConstraint(DEBulletConstraint::kSelf);
  DEBulletConstraint* second = q->BulletActor()->NewConstraint(DEBulletConstraint::kSelf);
  // Index 7 is out of range for two participants. CurConstraint falls back to the first and also
  // writes the index back as 0, so this getter changes the simulation's state.
  sim->fCurParticipant = 7;
  EXPECT_EQ(sim->CurConstraint(), first);
  EXPECT_EQ(sim->fCurParticipant, 0);
  // The current constraint is stored as an index in the body's list, not as a pointer: the second
  // constraint gives 1, and null gives -1.
  sim->SetCurConstraint(second);
  EXPECT_EQ(sim->fCurConstraint, 1);
  EXPECT_EQ(sim->CurConstraint(), second);
  sim->SetCurConstraint(nullptr);
  EXPECT_EQ(sim->fCurConstraint, -1);
  EXPECT_EQ(sim->CurConstraint(), first) << "a stale index falls back to 0";
  // Null is stored as -1 here as well. The setter does not correct it; the fallback to the first
  // participant happens only when the current constraint is asked for.
  sim->SetCurParticipant(nullptr);
  EXPECT_EQ(sim->fCurParticipant, -1);
}

// ---------------------------------------------------------------------------
// Bodies and the world

TEST(BulletWorld, BodiesAreMadeByKind) {
  PhysicsScene p;
  DEActor3D* ball = p.Quad("ball");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  // The two margins differ so that the table below can tell which one a body took: kinds 1 and 2
  // get the rigid 0.25, kind 4 gets the soft 0.5, and kind 3 gets 0.005 and follows neither
  // setting.
  sim->fSettings.rigidCollisionMargin = 0.25f;
  sim->fSettings.softCollisionMargin = 0.5f;
  DEBulletWorld* world = sim->fWorld;
  const struct {
    int kind;
    bool made;
    float dist;
  } rows[] = {{0, false, 0}, {1, true, 0.25f}, {2, true, 0.25f}, {3, true, 0.005f}, {4, true, 0.5f}, {9, false, 0}};
  // Kinds 0 and 9 lie just outside and well outside the known range and must give null, not a body
  // of some default kind.
  for (const auto& r : rows) {
    DEBulletActor* body = world->CreateBulletActorFromDravoActor(ball, r.kind);
    EXPECT_EQ(body != nullptr, r.made) << r.kind;
    if (!body) continue;
    EXPECT_EQ(body->Kind(), r.kind);
    EXPECT_FLOAT_EQ(body->collisionDist, r.dist) << r.kind;
    EXPECT_EQ(world->fBodies.GetCount(), 0) << "made bodies are not listed";
    // A body made straight from the world belongs to the caller. It is in no list and has no
    // participant, so it has to be deleted here before the next kind is made for the same actor.
    delete body;
  }
  EXPECT_EQ(world->CreateRigidDynamicActor(nullptr), nullptr);
  EXPECT_EQ(world->CreateHairDynamicActor(nullptr), nullptr);
  auto* q = new DEBulletParticipant(ball, sim);
  q->SetType(2);
  // No run has been prepared at this point, so the lookup must find a body through its participant
  // without waiting for InitSimulation.
  EXPECT_EQ(world->GetBulletActorByActor(ball), q->BulletActor());
  EXPECT_EQ(world->GetBulletActorByActor(nullptr), nullptr);
  // This switch is set through free functions and is not part of the scene, so it outlives the
  // test. It is put back to false to keep later tests from running with it on.
  SetBulletWantsConvexHull(true);
  EXPECT_TRUE(BulletWantsConvexHull());
  SetBulletWantsConvexHull(false);
}

TEST(BulletWorld, TheGroundGivesItsGroundPartFlattened) {
  PhysicsScene p;
  DEActor3D* ground = p.s.AddActor("GROUND");
  ground->SetGeom(GEOM_ReadWavefront((kData + "ground_parts.obj").c_str(), nullptr));
  ASSERT_NE(ground->Geom(), nullptr);
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  DEBulletRigidActor body(ground, sim->fWorld);
  // Without the flag the actor's own geometry is returned, which still belongs to the actor and
  // must not be freed.
  EXPECT_EQ(body.ItsGeom(), ground->Geom()) << "without the flag: the whole geometry";
  bool isGround = false;
  // Passing the flag lets a ground actor answer with a new, flattened geometry that the caller
  // must release with GEOM_Free. For other actors the same call returns the actor's own geometry,
  // so a caller has to check the flag, or compare with Geom(), before freeing.
  GEOM* part = body.ItsGeom(&isGround);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(part, ground->Geom());
  EXPECT_TRUE(isGround);
  EXPECT_EQ(part->numbVerts, 4) << "only the Ground quad";
  for (long i = 0; i < part->numbVerts; ++i) EXPECT_FLOAT_EQ(part->verts[i].y, 0.0f);
  // The first vertex still stands at 0.5 in the actor's geometry while the part has every y at 0,
  // which shows that the flattening worked on a copy.
  EXPECT_FLOAT_EQ(ground->Geom()->verts[0].y, 0.5f) << "the actor's own geometry is untouched";
  GEOM_Free(part);
  // Another actor with the same geometry is no ground.
  DEActor3D* plain = p.s.AddActor("plain");
  // The same file as for the ground, so the two actors differ in their names only, and that
  // difference must decide the answer.
  plain->SetGeom(GEOM_ReadWavefront((kData + "ground_parts.obj").c_str(), nullptr));
  DEBulletRigidActor other(plain, sim->fWorld);
  // The flag still holds true from the ground's call and is reset so that the check below tests
  // this call alone.
  isGround = false;
  EXPECT_EQ(other.ItsGeom(&isGround), plain->Geom());
  EXPECT_FALSE(isGround);
}

// ---------------------------------------------------------------------------
// Writing for set files

std::string BlockText(const DEBulletSimulation* sim, bool selectedOnly) {
  BSFile f;
  f.Open("w", 0);
  EXPECT_TRUE(sim->WriteBlock(&f, selectedOnly));
  return MemoryFileText(f);
}

// WriteBlock returns true even when the selected-only option leaves the constraint out. An empty
// text with a true result means there was nothing to write, not that writing failed.
std::string ConstraintText(const DEBulletConstraint* c, bool selectedOnly) {
  BSFile f;
  f.Open("w", 0);
  EXPECT_TRUE(c->WriteBlock(&f, selectedOnly));
  return MemoryFileText(f);
}

// With the selected-only option an item is written for an actor of the set,
// for any body part of a figure, and for a figure's root only with its
// figure in the set; a constraint is left out when an object it names is
// outside the set.
TEST(BulletWriting, SelectedOnlyKeepsWhatTheSetCarries) {
  PhysicsScene p;
  DEActor3D* inSet = p.Quad("inSet");
  DEActor3D* outside = p.Quad("outside");
  p.s.scene.NewFigure();
  DEFigure* figure = p.s.scene.CurrentFigure();
  DEActor3D* root = p.Quad("root");
  DEActor3D* part = p.Quad("part");
  figure->AppendActor(root);
  figure->AppendActor(part);
  part->SetParentByActor(root);
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  // Participants are entered in the order of this list, so ParticipantAt(0) further down is the
  // one for inSet.
  for (DEActor3D* a : {inSet, outside, root, part}) (new DEBulletParticipant(a, sim))->SetType(2);
  inSet->IncludeInSelection(true);
  const struct {
    // Only the figure's own membership changes between the two cases. The body part is written in
    // both although it was never put in the set, while the root moves from left out to written
    // once its figure is included.
    bool figureInSet;
    std::vector<const char*> written, left;
  } cases[] = {{false, {"inSet", "part"}, {"outside", "root"}}, {true, {"inSet", "part", "root"}, {"outside"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.figureInSet);
    figure->IncludeInSelection(c.figureInSet);
    const std::string text = BlockText(sim, true);
    // The line end belongs to the search text so that the whole name has to match, not just the
    // beginning of a longer one.
    for (const char* name : c.written) EXPECT_NE(text.find(std::string("actor   ") + name + "\n"), std::string::npos) << name;
    for (const char* name : c.left) EXPECT_EQ(text.find(std::string("actor   ") + name + "\n"), std::string::npos) << name;
  }
  EXPECT_NE(BlockText(sim, false).find("actor   outside\n"), std::string::npos) << "without the option every item";

  // Making an object constraint also makes its transform actor, and that new actor is not in the
  // set. The constraint is thus left out although the body's own actor is included.
  DEBulletConstraint* c = sim->ParticipantAt(0)->BulletActor()->NewConstraint(DEBulletConstraint::kObject);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->fTransformActor, nullptr);
  EXPECT_EQ(ConstraintText(c, true), "") << "its transform object is outside the set";
  c->fTransformActor->IncludeInSelection(true);
  EXPECT_NE(ConstraintText(c, true).find("\t\tconstraint "), std::string::npos);
  c->SetOtherActor(outside);
  EXPECT_EQ(ConstraintText(c, true), "") << "its other actor is outside the set";
  EXPECT_NE(ConstraintText(c, false), "");
  c->SetOtherActor(nullptr);
}

// ---------------------------------------------------------------------------
// Constraint transform objects

TEST(BulletConstraint, TransformObjectsStandAboveTheBody) {
  PhysicsScene p;
  DEActor3D* box = p.s.AddActor("box");
  VERTEX centre{0, 1, 0};
  // The box is two units high with its top at y = 2. A twentieth of the height is 0.1, which puts
  // the transform objects at y = 2.1.
  box->SetGeom(GEOM_Cube(centre, 2.0f));  // x and z -1..1, y 0..2
  DEActor3D* other = p.Quad("other");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  auto* q = new DEBulletParticipant(box, sim);
  q->SetType(2);
  DEBulletActor* body = q->BulletActor();
  // Type 0 gets no transform object, type 1 gets one that is not parented to the body's actor, and
  // types 2 and 3 get one parented to it. The position is the same in each case, whether or not
  // there is a parent.
  const struct {
    int type;
    bool object, parented;
  } rows[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}};
  for (const auto& r : rows) {
    DEBulletConstraint* c = body->NewConstraint(r.type);
    ASSERT_NE(c, nullptr);
    DEActor3D* object = c->fTransformActor;
    EXPECT_EQ(object != nullptr, r.object) << r.type;
    if (!object) continue;
    EXPECT_EQ(object->ObjectID(), DESceneObject::kGroupingObject);
    // The scene's grouping object: internal name and " 1", shown under the
    // constraint's name in display style 15, selected.
    EXPECT_EQ(std::string(object->GetInternalName()), std::string(c->fInternalName.c_str()) + " 1");
    EXPECT_STREQ(object->GetName(), c->fName.c_str());
    EXPECT_EQ(object->DisplayStyleValue(), 15);
    EXPECT_EQ(gSelectedActor, object);
    EXPECT_EQ(object->Parent() == box, r.parented) << r.type;
    float world[4][4];
    object->GetWorldMatrix(world);
    EXPECT_NEAR(world[3][0], 0.0f, 1e-5f);
    EXPECT_NEAR(world[3][1], 2.1f, 1e-5f) << "a twentieth of the height above the top";
    EXPECT_NEAR(world[3][2], 0.0f, 1e-5f);
    // The translation sits in the last row of the matrix. The box's origin is at y = 0 and the
    // object at 2.1, so seen from the object the body lies at -2.1.
    EXPECT_NEAR(c->fInvBaseTransform[3][1], -2.1f, 1e-5f) << "the body seen from the object";
  }
  // Deleting a transform object deletes its constraint and channel.
  ASSERT_EQ(body->fConstraints.GetCount(), 4);
  DEBulletConstraint* animated = body->fConstraints[1];
  // Copied by value because the constraint is deleted along with its transform object, and the
  // name is needed afterwards to look for the channel.
  const BString channelName = animated->fInternalName;
  // DeleteProp acts on the selected actor, so the transform object has to be selected first. The
  // selection is cleared afterwards so that the global does not go on pointing at a deleted actor.
  gSelectedActor = animated->fTransformActor;
  p.s.scene.DeleteProp(0, false);
  gSelectedActor = nullptr;
  ASSERT_EQ(body->fConstraints.GetCount(), 3);
  // The types were 0, 1, 2, 3 and are now 0, 2, 3, so index 1 holds type 2. An index kept from
  // before the deletion may therefore mean another constraint.
  EXPECT_EQ(body->fConstraints[1]->fType, 2) << "the list closes the gap";
  EXPECT_EQ(box->FindParmByInternalName(channelName.c_str()), nullptr);

  // A constraint restored without channel or object gets both.
  auto* restored = new DEBulletConstraint(DEBulletConstraint::kObject);
  // Both names are set before EnsureParms because the channel it creates takes the constraint's
  // internal name, and that name is how the actor finds the channel again.
  restored->fName = "Object Constraint 9";
  restored->fInternalName = "restoredObject";
  body->AddConstraint(restored);
  body->EnsureParms(*restored);
  ASSERT_NE(restored->Parm(), nullptr);
  EXPECT_EQ(box->FindParmByInternalName("restoredObject"), restored->Parm());
  ASSERT_NE(restored->fTransformActor, nullptr);
  EXPECT_EQ(restored->fTransformActor->Parent(), box);
  DEBulletConstraintParm* kept = restored->Parm();
  // The second call must be harmless: a constraint that already has a channel keeps the same one,
  // where a new channel would leave the earlier pointer and its keys behind.
  body->EnsureParms(*restored);
  EXPECT_EQ(restored->Parm(), kept) << "nothing more once it has a channel";
  // The other actor's transform is recorded from where things stand.
  restored->SetOtherActor(other);
  restored->SetInitialTransformFromPosition();
  EXPECT_NEAR(restored->fOtherTransform[3][1], 0.0f, 1e-5f) << "both at the origin's height: no offset in y";
}

}  // namespace

// A soft body leaving a run ends its channel's recording; its self
// constraint lends the body its weight map.
TEST(BulletSoftBody, LeavingARunEndsRecordingAndSelfConstraintsLendTheirMap) {
  PhysicsScene p;
  DEActor3D* cloth = p.Quad("cloth");
  cloth->ComputeWorldSpaceVerts(false);
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  auto* q = new DEBulletParticipant(cloth, sim);
  q->SetType(3);
  DEBulletSoftActor* soft = q->fSoft;
  DESoftDynamicsParm* channel = soft->Channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(cloth->MarkFlags() & DEActor3D::kMarkPhysicsCaching, 0u);
  // Starts the recording and takes the present shape at once, so one frame is there before any
  // step has run. The caching mark on the actor is set and cleared together with the cache.
  soft->ActivateParmCaching();
  EXPECT_TRUE(channel->CacheBegun());
  EXPECT_NE(cloth->MarkFlags() & DEActor3D::kMarkPhysicsCaching, 0u) << "marked while it is cached";
  EXPECT_EQ(channel->NumCachedFrames(), 1) << "the present shape at the present frame";
  // Leaving the world ends the recording but does not throw it away: the cache is closed and the
  // mark is gone, yet the frame stays for playback.
  soft->RemoveFromDynamicsWorld();
  EXPECT_FALSE(channel->CacheBegun());
  EXPECT_EQ(cloth->MarkFlags() & DEActor3D::kMarkPhysicsCaching, 0u) << "the mark goes with the cache";
  EXPECT_FALSE(channel->Recording());
  EXPECT_EQ(channel->NumCachedFrames(), 1) << "the recorded frames stay";

  DEBulletConstraint* animated = soft->NewConstraint(DEBulletConstraint::kAnimated);
  DEBulletConstraint* self = soft->NewConstraint(DEBulletConstraint::kSelf);
  // The self constraint comes second in the list, so the body has to pick it by its type and not
  // by its position. It then borrows the constraint's weight map instead of making one of its own.
  soft->ProcessSoftConstraints(0.0f);
  EXPECT_EQ(soft->fSelfConstraint, self);
  EXPECT_EQ(soft->fSelfWeightMap, self->fWeightMap);
  EXPECT_NE(animated->fWeightMap, nullptr) << "animated constraints of soft bodies have a map";
  // The body only points at the constraint and its map. Deleting the constraint has to clear both
  // pointers, or the next pass over the soft constraints would read freed memory.
  soft->DeleteConstraint(self);
  EXPECT_EQ(soft->fSelfConstraint, nullptr);
  EXPECT_EQ(soft->fSelfWeightMap, nullptr);
}

// One actor taking part as a soft body in two simulations has one
// soft-body channel, held by the body that took it up last; the other body
// lets it go then. Deleting either simulation leaves the other's body with
// a channel it can record into, or with none: never one that is gone.
TEST(BulletSoftBody, AChannelTakenUpBySecondSimulationIsHeldByItsBodyAlone) {
  for (const bool deleteHolder : {false, true}) {
    SCOPED_TRACE(deleteHolder ? "the holder's simulation deleted" : "the first simulation deleted");
    PhysicsScene p;
    DEActor3D* cloth = p.Quad("cloth");
    cloth->ComputeWorldSpaceVerts(false);
    DEBulletSimulation* first = p.manager->CreateNewSimulation("Draping");
    DEBulletSimulation* second = p.manager->CreateNewSimulation("Billowing");
    auto* early = new DEBulletParticipant(cloth, first);
    early->SetType(3);
    DESoftDynamicsParm* channel = early->fSoft->Channel();
    ASSERT_NE(channel, nullptr);
    auto* late = new DEBulletParticipant(cloth, second);
    // The actor already has a soft-body channel, so giving the second participant its type takes
    // that one over instead of adding another. Both links on the channel, to body and to
    // simulation, move to the new holder.
    late->SetType(3);
    ASSERT_EQ(late->fSoft->Channel(), channel) << "the actor's channel is taken up";
    EXPECT_EQ(channel->SoftActor(), late->fSoft);
    EXPECT_EQ(channel->Simulation(), second);
    EXPECT_EQ(early->fSoft->Channel(), nullptr) << "the first body lets the channel go";

    DEBulletSimulation* gone = deleteHolder ? second : first;
    DEBulletSimulation* kept = deleteHolder ? first : second;
    ASSERT_TRUE(p.manager->RemoveSimulation(gone));
    delete gone;
    DEBulletSoftActor* body = kept->ParticipantAt(0)->fSoft;
    ASSERT_NE(body, nullptr);
    // The channel is deleted together with the simulation whose body holds it. The first body gave
    // it up earlier and does not get it back, so in that case the actor ends with no channel and
    // the remaining body with null.
    if (deleteHolder) {
      EXPECT_EQ(cloth->FindParmByCode(116), nullptr) << "the channel goes with the body that held it";
      EXPECT_EQ(body->Channel(), nullptr);
    } else {
      EXPECT_EQ(cloth->FindParmByCode(116), channel) << "the channel stays with the body that holds it";
      EXPECT_EQ(body->Channel(), channel);
    }
    // Going live and off again, then turning on the caches, are the steps that would use the
    // channel. With the holder gone they run on a body without one and must simply record nothing.
    p.manager->SetLiveSimulation(kept);
    p.manager->SetLiveSimulation(nullptr);
    kept->TryTurnOnCaches();
    if (!deleteHolder) {
      EXPECT_EQ(channel->NumCachedFrames(), 31) << "live mode off fills frames 0 to 30";
    }
  }
}

// A soft body and its channel each outlive the other's link: a channel
// deleted from the actor leaves its body with none (live mode, caches and a
// run then record nothing), and a body that goes (its participant cleared)
// leaves the channel on the actor free for a body of another simulation.
TEST(BulletSoftBody, ABodyAndItsChannelForgetEachOtherWhenOneGoes) {
  for (const bool channelGoes : {true, false}) {
    SCOPED_TRACE(channelGoes ? "the channel deleted" : "the body cleared");
    PhysicsScene p;
    DEActor3D* cloth = p.Quad("cloth");
    DEActor3D* other = p.Quad("other");
    cloth->ComputeWorldSpaceVerts(false);
    other->ComputeWorldSpaceVerts(false);
    DEBulletSimulation* first = p.manager->CreateNewSimulation("Draping");
    auto* draped = new DEBulletParticipant(cloth, first);
    draped->SetType(3);
    // Made active so that InitSimulation takes this body into the run; otherwise the run would
    // pass it by and never meet the missing channel.
    draped->fActive = true;
    auto* bystander = new DEBulletParticipant(other, first);
    bystander->SetType(3);
    DESoftDynamicsParm* channel = draped->fSoft->Channel();
    ASSERT_NE(channel, nullptr);
    if (channelGoes) {
      // Deleting the channel from the actor must also clear the body's pointer to it. The steps
      // that follow take the body through live mode, the caches and a prepared run, each of which
      // would otherwise touch the deleted channel.
      cloth->DeleteParm(channel, true);
      ASSERT_EQ(cloth->FindParmByCode(116), nullptr);
      EXPECT_EQ(draped->fSoft->Channel(), nullptr) << "the body holds no deleted channel";
      p.manager->SetLiveSimulation(first);
      p.manager->SetLiveSimulation(nullptr);
      first->TryTurnOnCaches();
      first->InitSimulation();
      draped->fSoft->ActivateParmCaching();
      first->StopSimulation();
      DESoftDynamicsParm* kept = bystander->fSoft->Channel();
      ASSERT_NE(kept, nullptr);
      // The body without a channel comes first in the list, so a full count of 31 for frames 0 to
      // 30 shows that the loop skipped it and went on to the next.
      EXPECT_EQ(kept->NumCachedFrames(), 31) << "the other body still records its whole range";
      continue;
    }
    // ClearParticipant takes the participant out of the simulation, and only then may it be
    // deleted by hand. Unlike deleting the whole simulation, this leaves the channel on the actor,
    // with its link to the body cleared.
    draped->ClearParticipant();
    EXPECT_EQ(first->NumParticipants(), 1);
    delete draped;
    ASSERT_EQ(cloth->FindParmByCode(116), channel) << "the channel stays on the actor";
    EXPECT_EQ(channel->SoftActor(), nullptr) << "it names no body that is gone";
    DEBulletSimulation* second = p.manager->CreateNewSimulation("Billowing");
    auto* late = new DEBulletParticipant(cloth, second);
    late->SetType(3);
    EXPECT_EQ(late->fSoft->Channel(), channel);
    EXPECT_EQ(channel->SoftActor(), late->fSoft);
    EXPECT_EQ(channel->Simulation(), second);
  }
}

// A figure taking part as a soft body is its subdivided skin: its channel
// records the skin's shape whichever way a recording starts, never the
// shape of the root body part alone.
TEST(BulletSoftBody, AFigureRecordsTheShapeOfItsSkin) {
  figtest::FigureScene f;
  // The skin type, the pose and the bending have to come in this order before the participant is
  // made: the body takes its shape from the bent skin, which does not exist until BendUnimesh has
  // run.
  f.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  f.Pose();
  f.figure->BendUnimesh();
  DEBendable* skin = f.figure->GetSubdivBendable();
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(skin->BendGeom(), nullptr);
  DEBulletSimulation* sim = f.scene.BulletSimulationManager()->CreateNewSimulation("Draping");
  sim->fEndFrame = 4;
  auto* p = new DEBulletParticipant(f.hip, sim);
  p->SetType(3);
  DEBulletSoftActor* body = p->fSoft;
  ASSERT_NE(body, nullptr);
  DESoftDynamicsParm* channel = body->Channel();
  ASSERT_NE(channel, nullptr);
  const long skinVerts = skin->BendGeom()->numbVerts;
  // The later checks tell skin from hip by the number of vertices, which works only if the two
  // numbers differ.
  ASSERT_NE(skinVerts, long(f.hip->Geom()->numbVerts)) << "the skin is more than the hip";
  const VERTEX* shape = body->ItsWorldSpaceVerts();
  ASSERT_NE(shape, nullptr);
  auto expectSkin = [&](int frame, const char* how) {
    const std::vector<VERTEX>* cached = channel->CachedFrame(frame);
    ASSERT_NE(cached, nullptr) << how << ", frame " << frame;
    ASSERT_EQ(long(cached->size()), skinVerts) << how << ", frame " << frame;
    // The step of skinVerts - 1 visits just the first and the last vertex. It relies on a skin of
    // at least two vertices, since a step of zero would not advance.
    for (long i = 0; i < skinVerts; i += skinVerts - 1)
      EXPECT_EQ((*cached)[i].y, shape[i].y) << how << ", frame " << frame << ", vertex " << i;
  };
  body->ActivateParmCaching();
  expectSkin(0, "a run's recording");
  // The run's recording is closed before live mode starts, so that each of the three ways of
  // recording begins on its own.
  channel->EndCache();
  sim->SetLiveModeOn(true);
  expectSkin(0, "live mode on");
  sim->SetLiveModeOn(false);
  for (int frame = 0; frame <= 4; ++frame) expectSkin(frame, "live mode off");
}

// ---------------------------------------------------------------------------
// Undo copies

namespace {

TEST(BulletUndoCopy, ACopyNamesItsObjectsAndComesBackInTheScene) {
  PhysicsScene p;
  DEActor3D* ball = p.Quad("ball");
  DEActor3D* cloth = p.Quad("cloth");
  DEActor3D* anchor = p.Quad("anchor");
  DEBulletSimulation* sim = p.manager->CreateNewSimulation("Sim_1");
  sim->fSettings.iterations = 9;
  sim->fStartFrame = 3;
  auto* rigid = new DEBulletParticipant(ball, sim);
  rigid->SetType(2);
  rigid->fActive = true;
  rigid->BulletActor()->mass = 4.0f;
  DEBulletConstraint* self = rigid->BulletActor()->NewConstraint(DEBulletConstraint::kSelf);
  DEBulletConstraint* object = rigid->BulletActor()->NewConstraint(DEBulletConstraint::kObject);
  object->SetOtherActor(anchor);
  // The constraint's weight map lives on the actor under the constraint's internal name. One value
  // is changed so that the copy has something to carry that a newly made map would not be expected
  // to have.
  ball->GetWeightMapByName(self->fInternalName.c_str())->Values()[2] = 0.75f;
  auto* soft = new DEBulletParticipant(cloth, sim);
  soft->SetType(3);

  // The copy gets a world of its own and refers to actors, channels and constraints' objects by
  // name tags. It therefore stays usable after the original and the things it pointed to are
  // deleted. Being declared after the scene, it is also destroyed before it.
  DEBulletSimulation copy(*sim);
  EXPECT_STREQ(copy.fName.c_str(), "Sim_1");
  EXPECT_EQ(copy.fSettings.iterations, 9);
  EXPECT_EQ(copy.fStartFrame, 3);
  ASSERT_NE(copy.fWorld, nullptr);
  EXPECT_NE(copy.fWorld, sim->fWorld);
  EXPECT_EQ(copy.fWorld->fSettings.iterations, sim->fWorld->fSettings.iterations);
  ASSERT_EQ(copy.NumParticipants(), 2);
  DEBulletParticipant* r = copy.ParticipantAt(0);
  EXPECT_EQ(r->fActor, nullptr) << "copies hold names, not pointers";
  EXPECT_STREQ(r->fActorTag.fName.c_str(), "ball");
  EXPECT_TRUE(r->fActive);
  ASSERT_NE(r->fRigid, nullptr);
  EXPECT_FLOAT_EQ(r->fRigid->mass, 4.0f);
  // The copied bodies must refer to the copy's world; a pointer to the original's would dangle
  // once that simulation is deleted.
  EXPECT_EQ(r->fRigid->fWorld, copy.fWorld);
  ASSERT_EQ(r->fRigid->fConstraints.GetCount(), 2);
  const DEBulletConstraint* selfCopy = r->fRigid->fConstraints[0];
  EXPECT_EQ(selfCopy->Parm(), nullptr);
  EXPECT_FALSE(selfCopy->fParmTag.fName.IsEmpty());
  ASSERT_NE(selfCopy->fSavedWeightMap, nullptr) << "the map's values travel with the copy";
  EXPECT_FLOAT_EQ(selfCopy->fSavedWeightMap->Values()[2], 0.75f);
  EXPECT_STREQ(r->fRigid->fConstraints[1]->fOtherActorTag.fName.c_str(), "anchor");
  EXPECT_FALSE(copy.ParticipantAt(1)->fSoft->fChannelTag.fName.IsEmpty());

  // The scene loses the simulation's state; absorbing the copy brings it
  // back.
  const BString selfName = self->fInternalName;
  const BString objectName = object->fInternalName;
  // The map value and the mass are changed after the copy was taken, so finding 0.75 and 4 again
  // later proves that they came from the copy and not from what was left in the scene.
  ball->GetWeightMapByName(selfName.c_str())->Values()[2] = 0.0f;
  rigid->BulletActor()->mass = 1.0f;
  ASSERT_TRUE(p.manager->RemoveSimulation(sim));
  delete sim;
  EXPECT_EQ(ball->FindParmByInternalName(selfName.c_str()), nullptr) << "the constraint took its channel";
  // Turns the names back into pointers by looking them up in the scene, makes channels that are
  // gone, and puts the saved weights into the actor's map. The saved map is then no longer needed,
  // and its pointer is null afterwards.
  copy.AbsorbUndoData();
  r = copy.ParticipantAt(0);
  EXPECT_EQ(r->fActor, ball);
  ASSERT_NE(r->BulletActor(), nullptr);
  EXPECT_FLOAT_EQ(r->BulletActor()->mass, 4.0f);
  DEBulletConstraint* back = r->BulletActor()->fConstraints[0];
  ASSERT_NE(back->Parm(), nullptr) << "a missing channel is made again";
  EXPECT_EQ(ball->FindParmByInternalName(selfName.c_str()), back->Parm());
  DEWeightMap* map = ball->GetWeightMapByName(selfName.c_str());
  ASSERT_NE(map, nullptr);
  EXPECT_FLOAT_EQ(map->Values()[2], 0.75f);
  EXPECT_EQ(back->fSavedWeightMap, nullptr);
  DEBulletConstraint* objectBack = r->BulletActor()->fConstraints[1];
  EXPECT_EQ(objectBack->fOtherActor, anchor);
  EXPECT_NE(objectBack->fTransformActor, nullptr) << "found again by its name";
  // The name is the constraint's internal name followed by " 1", the same rule as when the object
  // was first made, which is what lets the lookup find it.
  EXPECT_EQ(std::string(objectBack->fTransformActor->GetInternalName()), std::string(objectName.c_str()) + " 1");
  DEBulletParticipant* s2 = copy.ParticipantAt(1);
  ASSERT_NE(s2->fSoft, nullptr);
  EXPECT_EQ(s2->fSoft->Channel(), cloth->FindParmByCode(116));
}

}  // namespace
