// Physics simulations and fitting sessions as scene data: their managers,
// the "physics" and "fitSession" blocks, and a whole scene read, written and
// read again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEBulletConstraintParm.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEGeomHandler.h"
#include "DEFittingProp.h"
#include "DEGlobals.h"
#include "DEngineTestSupport.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESoftDynamicsParm.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "DESceneWriter.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The macro has to expand to a string, as it is handed straight to a std::string. The closing
// slash lets the tests append a bare file name such as prop_quad.obj.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Bundles a scene with the process-wide state its reading depends on: the two I/O flag words start
// at zero, and gGeomHandler points at this object's own handler while it lives. Two of these may
// be nested, as the tests do to read a saved file back. Each puts back the handler it found, so
// the inner one must go before the outer one.
struct FileScene {
  // Members are initialised in the order they are declared, not in the order written here: handler
  // is built before the scene, and owned is filled before scene binds to what it holds. The swap
  // of gGeomHandler comes in the body, once the scene exists.
  FileScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~FileScene() {
    // The scene has to go first, while gGeomHandler still points at the handler it was read with.
    // Left to the automatic destruction of members it would go after the body, when the previous
    // handler is already back.
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  // Hands back ReadScript's own result. Tests that need a complete read compare it with 0; tests
  // that feed odd input ignore it and look at what arrived in the scene.
  int Read(const std::string& path) { return scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1); }
  DEBulletSimulationManager& physics() { return *scene.BulletSimulationManager(); }
  DEFittingSimulationManager& fitting() { return *scene.FittingSimulationManager(); }
  // The handler that was installed when this object was made, put back by the destructor.
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  // Must stay declared after owned, because it binds to the object that owned points to. It
  // dangles once owned is reset, which is why the destructor does that as its first step.
  DEScene& scene;
};

// A scene file of four quad props ("garment", "body", "ball", "anchor")
// followed by blocks; returns its path inside folder.
std::string PropScene(const testsupport::TempFolder& folder, const std::string& blocks, const char* name = "s.dv3") {
  // The prop blocks name the mesh by its bare file name, so a copy has to lie in the same folder
  // as the scene file.
  testsupport::WriteBytes(folder.Path() + "/prop_quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj"));
  // 31 frames number the movie 0 to 30. The brace opened here stays open across the props and the
  // caller's blocks and is closed by the last line of text.
  std::string text = "{\nmovieInfo\n\t{\n\tnumFrames 31\n\t}\n";
  // The block id and the name are the same word, so a test can use that word both in its own
  // blocks and in GetActorByInternalName.
  for (const char* prop : {"garment", "body", "ball", "anchor"})
    text += std::string("prop ") + prop + "\n\t{\n\tobjFileGeom 0 0 prop_quad.obj\n\tname " + prop + "\n\t}\n";
  // The caller's blocks follow the props, so the actors they name are already declared when the
  // reader gets to them. Each block must be complete, with its closing brace and line break, since
  // the next thing written is the brace that closes the scene.
  text += blocks + "}\n";
  const std::string path = folder.Path() + "/" + name;
  testsupport::WriteBytes(path, text);
  return path;
}

std::string Text(BSFile& f) { return MemoryFileText(f); }

// Turns a simulation into its physics block. Tests take this text before and after an operation
// and compare the two, which covers the settings, the items, their order and their constraints at
// once. Anything the block does not write goes unnoticed by such a comparison.
std::string SimText(const DEBulletSimulation& sim) {
  BSFile f;
  // Opened without a path, the file collects what is written in memory, where MemoryFileText can
  // fetch it.
  f.Open("w", 0);
  EXPECT_TRUE(sim.WriteBlock(&f, false));
  return Text(f);
}

// Saves to a real path and returns the bytes written, so one call serves both uses: the path can
// be read by a second scene and the text compared with another save. A failed save is reported
// with the writer's own message, but the test goes on.
std::string Save(DEScene& scene, const std::string& path) {
  std::string error;
  EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
  return testsupport::ReadBytes(path);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------------------
// Simulation manager: unique names, current simulation, removal.

TEST(BulletSimulationManager, NamesAreMadeUniqueByKind) {
  // One manager serves all the rows below, so each result depends on the names taken by the rows
  // before it. Reordering them changes what is expected.
  ChannelScene s;
  DEBulletSimulationManager m(&s.scene);
  // The display name and the internal name follow different rules. A second "Sim_1" moves on to
  // Sim_2 in both, and an empty name takes the next number, Sim_3. A second "Rigid Test" is shown
  // as "Rigid Test_1", while its internal name, having no underscore to split at, becomes just
  // "_1".
  const struct {
    const char* name;
    const char* display;
    const char* internal;
  } cases[] = {{"Sim_1", "Sim_1", "Sim_1"},
               {"Sim_1", "Sim_2", "Sim_2"},
               {"", "Sim_3", "Sim_3"},
               {"Rigid Test", "Rigid Test", "Rigid Test"},
               {"Rigid Test", "Rigid Test_1", "_1"}};
  for (const auto& c : cases) {
    DEBulletSimulation* sim = m.CreateNewSimulation(c.name);
    EXPECT_STREQ(sim->fName.c_str(), c.display) << c.name;
    EXPECT_STREQ(sim->fInternalName.c_str(), c.internal) << c.name;
    // Creating a simulation also makes it the current one, which later tests use to push another
    // simulation out of that place.
    EXPECT_EQ(m.CurSimulation(), sim);
  }
  // Index 4 is the last row, the one whose two names differ. Each lookup searches its own kind of
  // name, so "_1" is found as an internal name and not as a display name.
  EXPECT_EQ(m.FindSimulationByName("Rigid Test_1"), m.SimulationAt(4));
  EXPECT_EQ(m.FindSimulationByInternalName("_1"), m.SimulationAt(4));
  EXPECT_EQ(m.FindSimulationByName("_1"), nullptr);
}

// Removal only unlinks a simulation from the manager; the object stays alive and belongs to the
// caller. That is why the test may pass b to the manager again after its removal, and why it
// deletes a and b itself.
TEST(BulletSimulationManager, RemovingMovesTheCurrentSimulationAndDeletesNothing) {
  ChannelScene s;
  DEBulletSimulationManager m(&s.scene);
  DEBulletSimulation* a = m.CreateNewSimulation("A");
  DEBulletSimulation* b = m.CreateNewSimulation("B");
  // b was created last and so is current. Removing it has to move the current pointer, which would
  // otherwise point at an object the caller is about to delete.
  EXPECT_TRUE(m.RemoveSimulation(b));
  EXPECT_EQ(m.CurSimulation(), a) << "the last one removed: the first becomes current";
  EXPECT_FALSE(m.RemoveSimulation(b));
  // A simulation the manager does not hold is refused, so the current simulation remains one from
  // its list.
  EXPECT_FALSE(m.SetCurSimulation(b));
  delete b;
  // With the list empty there is nothing to fall back to, and the current simulation becomes null
  // rather than keeping a stale pointer.
  EXPECT_TRUE(m.RemoveSimulation(a));
  EXPECT_EQ(m.CurSimulation(), nullptr);
  delete a;
}

TEST(BulletSimulation, NewSimulationCoversTheMovieAndKeepsDefaults) {
  // The 31 is the length of the movie, so the range expected below is 0 to 30: the end frame is
  // the last frame, one less than the count.
  ChannelScene s(31);
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  EXPECT_EQ(sim->fStartFrame, 0);
  EXPECT_EQ(sim->fEndFrame, 30);
  ASSERT_NE(sim->fWorld, nullptr);
  // The world points back to the simulation that holds it, a link the bodies rely on when they are
  // checked against their simulation's world elsewhere.
  EXPECT_EQ(sim->fWorld->fOwner, sim);
  EXPECT_FLOAT_EQ(sim->fWorld->fSettings.softCollisionMargin, 0.04f);
}

// ---------------------------------------------------------------------------
// Participants and bodies.

TEST(BulletParticipant, TypesMakeTheirBodiesAndKeepEarlierOnes) {
  ChannelScene s;
  DEActor3D* ball = s.AddActor("ball");
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  // Set before any body exists, because a body takes its collision distance from these settings
  // when it is made. The two values differ from each other and from the defaults, so the table
  // shows which margin each kind took.
  sim->fSettings.rigidCollisionMargin = 0.25f;
  sim->fSettings.softCollisionMargin = 0.5f;
  // The constructor enters the participant in the simulation's list by itself; there is no
  // separate add call, and the test does not delete p.
  auto* p = new DEBulletParticipant(ball, sim);
  ASSERT_EQ(sim->NumParticipants(), 1);
  // Types 1, 2 and 3 give a choreographed, a rigid and a soft body. Choreographed bodies share the
  // rigid margin, 0.25, and the soft one takes 0.5. Type 0 and the unknown type 7 leave the
  // participant without a body, marked here by kind -1.
  const struct {
    int type;
    int kind;
    float dist;
  } cases[] = {{2, DEBulletActor::kRigid, 0.25f}, {3, DEBulletActor::kSoft, 0.5f},
               {1, DEBulletActor::kChoreographed, 0.25f}, {0, -1, 0.0f}, {7, -1, 0.0f}};
  for (const auto& c : cases) {
    p->SetType(c.type);
    DEBulletActor* body = p->BulletActor();
    if (c.kind < 0) {
      EXPECT_EQ(body, nullptr) << c.type;
      continue;
    }
    ASSERT_NE(body, nullptr) << c.type;
    EXPECT_EQ(body->Kind(), c.kind);
    EXPECT_FLOAT_EQ(body->collisionDist, c.dist);
  }
  // The last row left BulletActor() null, yet the three bodies made on the way are still held. A
  // change of type picks among them; it does not destroy the ones it leaves behind.
  EXPECT_NE(p->fRigid, nullptr);
  EXPECT_NE(p->fSoft, nullptr);
  EXPECT_NE(p->fChoreo, nullptr);
}

// Nothing here asks the simulation or the body to remove anything. The deletion of an actor alone
// has to undo its links, or the body would keep a constraint with a dangling actor and the
// simulation a participant with one.
TEST(BulletParticipant, DeletingTheActorTakesTheParticipantOutOfItsSimulation) {
  ChannelScene s;
  // Actors outside the scene's list, deleted directly.
  auto* ball = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  auto* anchor = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  auto* p = new DEBulletParticipant(ball, sim);
  p->SetType(2);
  // From AddConstraint on the body holds the constraint and the test does not delete it. The
  // anchor goes first, so that the constraint's disappearance is seen while its body still exists.
  auto* c = new DEBulletConstraint(DEBulletConstraint::kAnimated);
  c->SetTransformActor(anchor);
  p->BulletActor()->AddConstraint(c);
  delete anchor;
  EXPECT_EQ(p->BulletActor()->fConstraints.GetCount(), 0) << "a constraint goes with its transform object";
  delete ball;
  EXPECT_EQ(sim->NumParticipants(), 0);
}

// One actor as both the transform object and the other actor of a
// constraint: when either role moves to another actor the constraint still
// watches the one that keeps the other role, and goes when it is deleted.
TEST(BulletConstraint, AnActorInBothRolesIsWatchedWhileItHoldsEither) {
  // Both roles start out on the anchor and each row moves one of them to the post. The actor left
  // in the other role is still the anchor, so the watch on it must outlast the change.
  const struct {
    const char* what;
    bool moveTransform;  // the transform object moves on, else the other actor
  } cases[] = {{"transform object moves on", true}, {"other actor moves on", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s;
    // All three actors are made outside the scene's list so that the test can delete them one by
    // one, in the order it needs.
    auto* ball = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
    auto* anchor = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
    auto* post = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
    DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
    auto* p = new DEBulletParticipant(ball, sim);
    p->SetType(2);
    auto* constraint = new DEBulletConstraint(DEBulletConstraint::kObject);
    // Two roles are given to one actor before the constraint is added. Code that drops the watch
    // whenever a role changes, without looking at the other role, would leave a dangling pointer
    // once the anchor is deleted.
    constraint->SetTransformActor(anchor);
    constraint->SetOtherActor(anchor);
    p->BulletActor()->AddConstraint(constraint);
    if (c.moveTransform)
      constraint->SetTransformActor(post);
    else
      constraint->SetOtherActor(post);
    // Moving a role must not itself remove the constraint; without this check the count of 0
    // further down could come from the wrong step.
    ASSERT_EQ(p->BulletActor()->fConstraints.GetCount(), 1);
    delete anchor;
    EXPECT_EQ(p->BulletActor()->fConstraints.GetCount(), 0) << "the constraint goes with the actor it still names";
    // The constraint had taken up with the post too. Deleting the post after the constraint has
    // gone checks that nothing there still refers to it.
    delete post;
    delete ball;
    EXPECT_EQ(sim->NumParticipants(), 0);
  }
}

// NewConstraint does more than AddConstraint: it picks a numbered name, makes a strength channel
// on the actor under the constraint's internal name and, for a self constraint, a weight map as
// well. The test then pulls these apart again from both ends, by the channel and by the
// constraint.
TEST(BulletConstraint, NewConstraintsAreNumberedAndSetUpByType) {
  ChannelScene s;
  DEActor3D* ball = s.AddActor("ball");
  // The mesh is needed before the constraints are made, because the weight map of a self
  // constraint gets one value for each vertex.
  ball->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
  ASSERT_NE(ball->Geom(), nullptr);
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  auto* p = new DEBulletParticipant(ball, sim);
  p->SetType(2);
  DEBulletActor* body = p->BulletActor();
  DEBulletConstraint* first = body->NewConstraint(DEBulletConstraint::kAnimated);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->fName.c_str(), "Animated Constraint 1");
  EXPECT_TRUE(first->fWeightMapName.IsEmpty()) << "animated constraints of rigid bodies have no weight map";
  ASSERT_NE(first->Parm(), nullptr);
  // The channel sits on the actor, not on the constraint, and the internal name is what ties the
  // two together. Reading a scene uses the same name to link them again.
  EXPECT_EQ(ball->FindParmByInternalName(first->fInternalName.c_str()), first->Parm());
  EXPECT_TRUE(first->Parm()->Flags() & kParmForceLimits);
  // The next number is one more than the highest number among the names of that kind, not a count
  // of the constraints. With one animated constraint renamed to 4 the next is 5, and with one
  // object constraint renamed to 7 the next is 8; neither kind affects the other.
  first->fName = "Animated Constraint 4";
  DEBulletConstraint* object = body->NewConstraint(DEBulletConstraint::kObject);
  EXPECT_STREQ(object->fName.c_str(), "Object Constraint 1");
  EXPECT_FALSE(object->Parm()->Flags() & kParmForceLimits);
  object->fName = "Object Constraint 7";
  EXPECT_STREQ(body->NextConstraintName(DEBulletConstraint::kAnimated).c_str(), "Animated Constraint 5");
  EXPECT_STREQ(body->NextConstraintName(DEBulletConstraint::kObject).c_str(), "Object Constraint 8");
  // Self constraints carry no number in their name, unlike the animated and object ones above.
  DEBulletConstraint* self = body->NewConstraint(DEBulletConstraint::kSelf);
  EXPECT_STREQ(self->fName.c_str(), "Self Constraint");
  DEWeightMap* map = ball->GetWeightMapByName(self->fInternalName.c_str());
  ASSERT_NE(map, nullptr) << "self constraints get a weight map named like them";
  EXPECT_EQ(map->NumValues(), ball->Geom()->numbVerts);
  // Deleting the channel deletes the constraint; the list closes the gap.
  ball->DeleteParm(object->Parm(), true);
  // Of animated, object and self, the middle one has gone with its channel. The self constraint
  // moves from index 2 to index 1, so an index kept across a deletion is no longer valid.
  ASSERT_EQ(body->fConstraints.GetCount(), 2);
  EXPECT_EQ(body->fConstraints[1], self);
  // Deleting the constraint deletes its channel.
  const std::string name = first->fInternalName.c_str();
  EXPECT_TRUE(body->DeleteConstraint(first));
  EXPECT_EQ(ball->FindParmByInternalName(name.c_str()), nullptr);
}

// Names a file gives may carry any number: one with no successor leaves
// the counter where the other names put it.
TEST(BulletConstraint, TheLargestNumberInANameMovesNoCounter) {
  // 9223372036854775807 is the largest signed 64-bit number, so adding one to it would overflow.
  // Such a name is left out of the count: alone it gives 1, beside a 4 it gives 5. One less,
  // 9223372036854775806, still has a successor and gives the largest number itself.
  const struct {
    std::vector<const char*> names;
    const char* next;
  } cases[] = {{{"Animated Constraint 9223372036854775807"}, "Animated Constraint 1"},
               {{"Animated Constraint 4", "Animated Constraint 9223372036854775807"}, "Animated Constraint 5"},
               {{"Animated Constraint 9223372036854775806"}, "Animated Constraint 9223372036854775807"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    ChannelScene s;
    DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
    auto* p = new DEBulletParticipant(s.AddActor("ball"), sim);
    p->SetType(2);
    for (const char* name : c.names) {
      // Built by hand and named directly, the way names come out of a file. NewConstraint would
      // choose a number of its own and could not produce these cases.
      auto* constraint = new DEBulletConstraint(DEBulletConstraint::kAnimated);
      constraint->fName = name;
      p->BulletActor()->AddConstraint(constraint);
    }
    EXPECT_STREQ(p->BulletActor()->NextConstraintName(DEBulletConstraint::kAnimated).c_str(), c.next);
  }
}

TEST(BulletSoftBody, LiveModeRecordsThePresentShape) {
  ChannelScene s(31);
  DEActor3D* cloth = s.AddActor("cloth");
  cloth->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
  // The shape is brought up to date before the body is made, since live mode records the shape the
  // actor has at that moment.
  cloth->ComputeWorldSpaceVerts(false);
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  auto* p = new DEBulletParticipant(cloth, sim);
  p->SetType(3);
  DESoftDynamicsParm* channel = p->fSoft->Channel();
  ASSERT_NE(channel, nullptr) << "a soft body gets its channel";
  // 116 is the code under which the actor holds its soft body channel. Later tests use the same
  // code to find the channel without going through the body.
  EXPECT_EQ(cloth->FindParmByCode(116), channel);
  EXPECT_EQ(channel->Simulation(), sim);
  EXPECT_FALSE(channel->Flags() & kParmDisabled);
  // The actor keeps the channel when its participant turns rigid; the channel is merely switched
  // off by a flag. Going back to type 3 below therefore finds it again instead of starting with an
  // empty one.
  p->SetType(2);
  EXPECT_TRUE(channel->Flags() & kParmDisabled) << "the channel moves the actor only for soft bodies";
  p->SetType(3);
  // Frame 12 is neither the start nor the end of the movie, so a recording placed at frame 0 by
  // mistake would show.
  s.GoTo(12);
  // Turning live mode on leaves a single cached frame, the present one, with one entry for each
  // vertex of the mesh.
  sim->SetLiveModeOn(true);
  EXPECT_EQ(channel->NumCachedFrames(), 1);
  ASSERT_NE(channel->CachedFrame(12), nullptr);
  EXPECT_EQ(long(channel->CachedFrame(12)->size()), long(cloth->Geom()->numbVerts));
  // Turning it off spreads the recording over the whole range: from the one frame cached at 12 to
  // 31 frames.
  sim->SetLiveModeOn(false);
  EXPECT_EQ(channel->NumCachedFrames(), 31) << "frames 0 to 30";
  // The end frame of the range is 30, so saving frame 31 is refused with a false result.
  EXPECT_FALSE(channel->SaveCachedVerts(channel->CachedFrame(0)->data(), 1, 31, true)) << "past the end frame";
  // A second soft body on the same actor takes up the existing channel.
  DEBulletSimulation* other = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_2");
  auto* q = new DEBulletParticipant(cloth, other);
  q->SetType(3);
  EXPECT_EQ(q->fSoft->Channel(), channel);
  EXPECT_EQ(channel->NumCachedFrames(), 0) << "without keepCache the cached frames go";
}

// ---------------------------------------------------------------------------
// The physics block.

TEST(PhysicsBlock, DefaultsWriteTheWorkedLines) {
  // The margins are held in physics units and written in scene units, which are 2.6212802 times
  // larger. The default 0.04 is written as 0.04 / 2.6212802 = 0.015260, and 0.005 as 0.001907.
  ChannelScene s(31);
  DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
  const std::string text = SimText(*sim);
  // The first part pins how the block opens and the last how it closes: with no items, damping is
  // the final line before the brace. The spacing inside each line is compared too.
  for (const char* line :
       {"\nphysics Sim_1\n\t{\n\tname Sim_1\n", "\tframeRange    0    30\n", "\titerations  20\n", "\tstepsPerSec  120\n",
        "\tgravity  0.000000 -10.000000 0.000000\n", "\tairDensity  0.100000\n", "\tsoftCollisionMargin  0.015260\n",
        "\trigidCollisionMargin  0.001907\n", "\tuseClusters  0\n", "\tdamping  0.140000\n\t}\n"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

TEST(PhysicsBlock, ReadingTakesValuesAndMendsOutOfRangeOnes) {
  // Margins are multiplied by 2.6212802 on reading: 0.015260 becomes 0.0400007 and 0.001907
  // becomes 0.0049988. The key softMargin is the exception and is taken as it stands, so 0.3 stays
  // 0.3. Converted margins must still fit a float: 3e38 does, but 3e38 * 2.62 is about 7.9e38,
  // above the float limit of about 3.4e38, and the default remains.
  const struct {
    const char* lines;
    const char* what;
    // There are two ways of mending. A readable value outside the range is brought to its edge or
    // to a switch value: 20000 steps become 10000, useClusters -1 becomes 0 and 2 becomes 1. A
    // value that cannot be used at all leaves the default: 120 steps, damping 0.14, gravity -10.
    // Gravity is taken as a whole, so two numbers out of three change nothing.
    float expected;
  } cases[] = {
      {"\tsoftCollisionMargin  0.015260\n", "soft", 0.04000074f},
      {"\trigidCollisionMargin  0.001907\n", "rigid", 0.00499878f},
      {"\tsoftMargin 0.3\n", "soft", 0.3f},
      {"\tstepsPerSec  20000\n", "steps", 10000.0f},
      {"\tstepsPerSec  500\n", "steps", 500.0f},
      {"\tstepsPerSec  many\n", "steps", 120.0f},
      {"\tuseClusters  -1\n", "clusters", 0.0f},
      {"\tuseClusters  2\n", "clusters", 1.0f},
      {"\tdamping  0.5\n", "damping", 0.5f},
      {"\tgravity 1 2\n", "gravityY", -10.0f},
      {"\tgravity 1 2 3\n", "gravityY", 2.0f},
      // Words and numbers no setting can hold leave the setting as it was;
      // a minus sign before a word is no number either.
      {"\tdamping  inf\n", "damping", 0.14f},
      {"\tdamping  -inf\n", "damping", 0.14f},
      {"\tdamping  nan\n", "damping", 0.14f},
      {"\tdamping  -nan\n", "damping", 0.14f},
      {"\tdamping  -Infinity\n", "damping", 0.14f},
      {"\tdamping  1e400\n", "damping", 0.14f},
      {"\tdamping  -1e40\n", "damping", 0.14f},
      {"\tdamping  9e9\n", "damping", 9e9f},
      {"\tdamping  -0\n", "damping", 0.0f},
      {"\tgravity 1 -inf 3\n", "gravityY", -10.0f},
      // A margin that fits a float but not once in physics units.
      {"\tsoftCollisionMargin  3e38\n", "soft", 0.04f},
      {"\trigidCollisionMargin  -2e38\n", "rigid", 0.005f},
  };
  for (const auto& c : cases) {
    // Every row gets a new folder and a new scene, so a refused value is compared with the
    // untouched default and not with what an earlier row set.
    testsupport::TempFolder folder;
    FileScene f;
    f.Read(PropScene(folder, std::string("physics Sim_1\n\t{\n") + c.lines + "\t}\n"));
    ASSERT_EQ(f.physics().NumSimulations(), 1) << c.lines;
    const DEBulletSimulationSettings& s = f.physics().SimulationAt(0)->fSettings;
    const std::string what = c.what;
    // A row's word picks the setting to compare. Any word without a branch here ends at the y part
    // of gravity, so a new word needs its own branch.
    const float got = what == "soft"       ? s.softCollisionMargin
                      : what == "rigid"    ? s.rigidCollisionMargin
                      : what == "steps"    ? float(s.stepsPerSec)
                      : what == "clusters" ? float(s.useClusters)
                      : what == "damping"  ? s.damping
                                           : s.gravity[1];
    // The tolerance is absolute. It absorbs the rounding of the converted margins, while large
    // values such as 10000 and 9e9 have to match exactly.
    EXPECT_NEAR(got, c.expected, 1e-6) << c.lines;
  }
}

TEST(PhysicsBlock, ItemsApplySettingsToTheBodyOfTheirType) {
  testsupport::TempFolder folder;
  FileScene f;
  // The lines of an item are applied in order to the body that exists at that point. The ball's
  // mass 3 comes before its type, finds no body and is lost. The garment's distance of 1 becomes
  // 2.6212802; the following 2e38 would become about 5.2e38, past the float range, so the earlier
  // value stands.
  f.Read(PropScene(folder,
                   "physics Sim_1\n\t{\n"
                   "\titem\n\t\t{\n\t\tactor   ball\n\t\tmass 3\n\t\ttype    2\n\t\tfriction 0.25\n\t\t}\n"
                   "\titem\n\t\t{\n\t\tactor   garment\n\t\ttype    3\n\t\tmass 0\n\t\tcollisionDist 1\n"
                   "\t\tcollisionDist 2e38\n\t\t}\n"
                   "\titem\n\t\t{\n\t\tactor   body\n\t\ttype    2\n\t\tmass 0\n\t\t}\n"
                   "\titem\n\t\t{\n\t\tactor   nobody\n\t\ttype    2\n"
                   "\t\tconstraint x\n\t\t\t{\n\t\t\ttype 1\n\t\t\t}\n\t\t}\n"
                   "\t}\n"));
  ASSERT_EQ(f.physics().NumSimulations(), 1);
  DEBulletSimulation* sim = f.physics().SimulationAt(0);
  // Four items are given and three arrive. Participants keep the order of the items, so the
  // indices used below are ball, garment and body.
  ASSERT_EQ(sim->NumParticipants(), 3) << "the item of an undeclared actor is dropped with its constraints";
  DEBulletActor* ball = sim->ParticipantAt(0)->BulletActor();
  ASSERT_NE(ball, nullptr);
  EXPECT_FLOAT_EQ(ball->mass, 1.0f) << "a mass before the type has no body to go to";
  EXPECT_FLOAT_EQ(ball->friction, 0.25f);
  DEBulletActor* garment = sim->ParticipantAt(1)->BulletActor();
  ASSERT_NE(garment, nullptr);
  // A soft body does not keep a mass of zero: 0 is raised to this small floor, and so is -5 in the
  // test of two simulations further down. The rigid body below accepts the same 0 as it is.
  EXPECT_FLOAT_EQ(garment->mass, 0.000001f);
  EXPECT_NEAR(garment->collisionDist, 2.6212802f, 1e-6) << "a distance past the float range in physics units stays out";
  EXPECT_FLOAT_EQ(sim->ParticipantAt(2)->BulletActor()->mass, 0.0f) << "rigid bodies keep a zero mass";
}

// An item that names a second actor after its "type": the body is the
// second actor's, takes the settings that follow, and nothing of it is left
// bound to the first actor, which can then be deleted while the simulation
// lives on, is written and is closed with the scene.
TEST(PhysicsBlock, AnItemNamingAnotherActorAfterItsTypeHasTheBodyOfThatActor) {
  // One row for each type that makes a body, since each kind is held in a pointer of its own and
  // has to be bound to the second actor separately.
  const struct {
    int type;
    int kind;
  } cases[] = {{1, DEBulletActor::kChoreographed}, {2, DEBulletActor::kRigid}, {3, DEBulletActor::kSoft}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testsupport::TempFolder folder;
    FileScene f;
    // Makes the scene under test the program's current one and puts the previous one back. It is
    // declared after f and therefore destroyed before it, so msCurrentScene does not keep pointing
    // at a scene that is being closed.
    struct CurrentScene {
      explicit CurrentScene(DEScene* s) : previous(DEScene::msCurrentScene) { DEScene::msCurrentScene = s; }
      ~CurrentScene() { DEScene::msCurrentScene = previous; }
      DEScene* previous;
    } current(&f.scene);
    // The type line makes a body for the garment; the second actor line then has to move the item
    // to the other prop. The restitution comes after the change, so finding it on the body shows
    // that later lines reach the right object.
    f.Read(PropScene(folder, "physics Sim_1\n\t{\n\titem\n\t\t{\n\t\tactor   garment\n\t\ttype    " +
                                 std::to_string(c.type) +
                                 "\n\t\tfriction 0.25\n\t\tactor   body\n\t\trestitution 0.125\n\t\t}\n\t}\n"));
    ASSERT_EQ(f.physics().NumSimulations(), 1);
    DEBulletSimulation* sim = f.physics().SimulationAt(0);
    ASSERT_EQ(sim->NumParticipants(), 1);
    DEBulletParticipant* p = sim->ParticipantAt(0);
    DEActor3D* garment = f.scene.GetActorByInternalName("garment");
    DEActor3D* body = f.scene.GetActorByInternalName("body");
    ASSERT_NE(garment, nullptr);
    ASSERT_EQ(p->DravoActor(), body);
    // All three body pointers are examined, not just the one in use, because a leftover body bound
    // to the garment would dangle once that prop is deleted. Kinds that were not made are null and
    // are passed over.
    for (DEBulletActor* made : {static_cast<DEBulletActor*>(p->fRigid), static_cast<DEBulletActor*>(p->fSoft),
                                static_cast<DEBulletActor*>(p->fChoreo)}) {
      if (!made) continue;
      EXPECT_NE(made->fActor, garment) << "a body of the participant is bound to the first actor";
    }
    DEBulletActor* made = p->BulletActor();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Kind(), c.kind);
    ASSERT_EQ(made->fActor, body);
    EXPECT_FLOAT_EQ(made->restitution, 0.125f);
    if (c.kind == DEBulletActor::kSoft) {
      // The soft channel is a second link to the actor: it has to be on the prop the item ended
      // with, not on the one named when the type was read.
      EXPECT_EQ(p->fSoft->Channel(), body->FindParmByCode(116)) << "the soft body drives the second actor";
    }

    {
      // The braces end the record's life before the checks that follow, so the simulation is
      // examined with both the garment and the record gone.
      DEActorDeletionUndoData record(garment);
      record.Remember(false);
      record.DeleteActor(true, true);
    }
    ASSERT_EQ(f.scene.GetActorByInternalName("garment"), nullptr);
    ASSERT_EQ(sim->NumParticipants(), 1);
    const std::string text = SimText(*sim);
    // Writing the block goes through the participant and its body once more, now that the first
    // actor no longer exists.
    EXPECT_TRUE(Has(text, "\t\tactor   body\n\t\ttype    " + std::to_string(c.type) + "\n")) << text;
  }
}

// Only a transform object the block made itself is placed by the base
// transform: a constraint that names an undeclared object and then an actor
// of the file ("post") leaves the actor where its channels put it.
TEST(PhysicsBlock, TheBaseTransformPlacesOnlyATransformObjectTheBlockMade) {
  const struct {
    const char* lines;
    const char* transform;  // the constraint's transform actor
    // 0.5 is the post's only key. The base transform would put it at x = 3, so the two values tell
    // whether it was moved.
    float postX;            // where the post stands afterwards
  } cases[] = {
      {"\t\t\ttransformActor ghost\n\t\t\ttransformActor post\n", "post", 0.5f},
      {"\t\t\ttransformActor post\n\t\t\ttransformActor ghost\n", "ghost", 0.5f},
      {"\t\t\ttransformActor post\n", "post", 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    testsupport::TempFolder folder;
    FileScene f;
    // The post needs a real translateX channel with a key. An object without one would have
    // nothing to show whether the base transform had been applied to it.
    const std::string post =
        "prop post\n\t{\n\tobjFileGeom 0 0 prop_quad.obj\n\tname post\n\tchannels\n\t\t{\n"
        "\t\ttranslateX xTran\n\t\t\t{\n\t\t\tname xTran\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.5\n\t\t\t\t}\n"
        "\t\t\t}\n\t\t}\n\t}\n";
    // The matrix is written row by row with the translation in the last row, 3 0 0 1, and so asks
    // for x = 3. It follows the transformActor lines, when the final transform object is already
    // known.
    f.Read(PropScene(folder, post +
                                 "physics Sim_1\n\t{\n\titem\n\t\t{\n\t\tactor   ball\n\t\ttype    2\n"
                                 "\t\tconstraint c1\n\t\t\t{\n\t\t\ttype 1\n" +
                                 c.lines + "\t\t\tbaseTransform 1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1\n\t\t\t}\n\t\t}\n\t}\n"));
    ASSERT_EQ(f.physics().NumSimulations(), 1);
    const DEBulletActor* body = f.physics().SimulationAt(0)->ParticipantAt(0)->BulletActor();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->fConstraints.GetCount(), 1);
    const DEBulletConstraint* constraint = body->fConstraints[0];
    ASSERT_NE(constraint->fTransformActor, nullptr);
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // test for a prefix. The object the block makes has a number added to its name, as "ghost 1"
    // in the round trip test shows, so an exact comparison would not do.
    EXPECT_EQ(std::string(constraint->fTransformActor->GetInternalName()).rfind(c.transform, 0), 0u)
        << constraint->fTransformActor->GetInternalName();
    DEActor3D* postActor = f.scene.GetActorByInternalName("post");
    ASSERT_NE(postActor, nullptr);
    ASSERT_NE(postActor->FindParmByCode(4), nullptr);
    // Code 4 finds the channel that the file calls translateX.
    EXPECT_FLOAT_EQ(ChannelScene::Value(postActor->FindParmByCode(4)), c.postX) << "the post is not moved";
    if (constraint->fTransformActor != postActor) {
      ASSERT_NE(constraint->fTransformActor->FindParmByCode(4), nullptr);
      EXPECT_FLOAT_EQ(ChannelScene::Value(constraint->fTransformActor->FindParmByCode(4)), 3.0f)
          << "the object the block made stands where the base transform says";
    }
    // The mark matters during reading only. If it stayed set, a later change of the transform
    // object could be mistaken for one the reader had made.
    EXPECT_FALSE(constraint->fTransformMadeByReader);
  }
}

TEST(PhysicsBlock, ConstraintMatricesAreAppliedWholeOrNotAtAll) {
  testsupport::TempFolder folder;
  FileScene f;
  // The first matrix has all sixteen numbers: a scale of 2 and a translation of 1 2 3. The second
  // lacks its last number. Its first fifteen are readable, so a reader that stored them as they
  // came would leave a half-filled matrix.
  f.Read(PropScene(folder,
                   "physics Sim_1\n\t{\n\titem\n\t\t{\n\t\tactor   ball\n\t\ttype    2\n"
                   "\t\tconstraint good\n\t\t\t{\n\t\t\tbaseTransform\n"
                   "\t\t\t\t2 0 0 0\n\t\t\t\t0 2 0 0\n\t\t\t\t0 0 2 0\n\t\t\t\t1 2 3 1\n\t\t\t}\n"
                   "\t\tconstraint bad\n\t\t\t{\n\t\t\tbaseTransform\n"
                   "\t\t\t\t2 0 0 0\n\t\t\t\t0 2 0 0\n\t\t\t\t0 0 2 0\n\t\t\t\t1 2 3\n\t\t\t}\n"
                   "\t\t}\n\t}\n"));
  ASSERT_EQ(f.physics().NumSimulations(), 1);
  DEBulletActor* body = f.physics().SimulationAt(0)->ParticipantAt(0)->BulletActor();
  ASSERT_EQ(body->fConstraints.GetCount(), 2);
  const DEBulletConstraint* good = body->fConstraints[0];
  // The translation stands in row 3, so its z part is element [3][2].
  EXPECT_FLOAT_EQ(good->fBaseTransform[3][2], 3.0f);
  // The inverse is kept beside the base transform and has to be renewed with it: a scale of 2
  // gives 1/2 = 0.5 on the diagonal.
  EXPECT_NEAR(good->fInvBaseTransform[0][0], 0.5f, 1e-6) << "the inverse follows the base transform";
  // 1.0 is the diagonal of the identity matrix the constraint started with; with the values from
  // the file it would be 2.
  EXPECT_FLOAT_EQ(body->fConstraints[1]->fBaseTransform[0][0], 1.0f) << "an incomplete matrix is not applied";
}

TEST(PhysicsBlock, ClashingNamesGiveASecondSimulation) {
  testsupport::TempFolder folder;
  FileScene f;
  // The two blocks clash in both names, and the second is opened with the word simulation, which
  // the reader takes as it takes physics. The second block must not be merged into the first: its
  // internal name moves on to Sim_2 and its display name to "Rigid Test_1".
  f.Read(PropScene(folder,
                   "physics Sim_1\n\t{\n\tname Rigid Test\n\t}\nsimulation Sim_1\n\t{\n\tname Rigid Test\n\t}\n"));
  ASSERT_EQ(f.physics().NumSimulations(), 2);
  EXPECT_STREQ(f.physics().SimulationAt(1)->fInternalName.c_str(), "Sim_2");
  EXPECT_STREQ(f.physics().SimulationAt(0)->fName.c_str(), "Rigid Test");
  EXPECT_STREQ(f.physics().SimulationAt(1)->fName.c_str(), "Rigid Test_1");
}

// A file that names one constraint twice, in two simulations or twice in
// one item, links the strength channel of that name to the first only: the
// channel drives that one's strength, the scene saves and reads back to the
// same blocks, and deleting either simulation, or the second constraint,
// leaves the other constraint (and the first one's channel) as it was.
TEST(PhysicsBlock, AConstraintNamedTwiceLeavesItsChannelToTheFirst) {
  // The prop brings the strength channel itself: a physicsConstraint channel with the id hold,
  // whose constraint line names the constraint of that id. The physics blocks come later and look
  // for it on this actor.
  const std::string crane =
      "prop crane\n\t{\n\tobjFileGeom 0 0 prop_quad.obj\n\tname Crane\n\tchannels\n\t\t{\n"
      "\t\tphysicsConstraint hold\n\t\t\t{\n\t\t\tname Hold\n\t\t\tconstraint hold\n\t\t\t}\n\t\t}\n\t}\n";
  // Both constraints have the same id and the same name; the breaking impulse, 5 or 6, is what
  // tells them apart after reading.
  auto constraint = [](int impulse) {
    return "\t\tconstraint hold\n\t\t\t{\n\t\t\ttype    1\n\t\t\tname    Hold\n\t\t\tbreakingImpulse    " +
           std::to_string(impulse) + "\n\t\t\t}\n";
  };
  auto physics = [](const std::string& name, const std::string& constraints) {
    return "physics " + name + "\n\t{\n\tname " + name + "\n\titem\n\t\t{\n\t\tactor   crane\n\t\ttype    2\n" +
           constraints + "\t\t}\n\t}\n";
  };
  // In the first two rows each simulation has one constraint; in the last, one item has both. The
  // number says which simulation to delete afterwards, with -1 for deleting the second constraint
  // alone.
  const struct {
    const char* what;
    std::string blocks;
    int deletedSimulation;  // -1: the second constraint is deleted instead
  } cases[] = {
      {"two simulations, the second deleted", physics("Lift", constraint(5)) + physics("Swing", constraint(6)), 1},
      {"two simulations, the first deleted", physics("Lift", constraint(5)) + physics("Swing", constraint(6)), 0},
      {"twice in one item, the second deleted", physics("Lift", constraint(5) + constraint(6)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    FileScene f;
    f.Read(PropScene(folder, crane + c.blocks));
    DEActor3D* actor = f.scene.GetActorByInternalName("crane");
    ASSERT_NE(actor, nullptr);
    // The lookup finds channels of any type by name. The cast gives null if the block was not read
    // as a strength channel.
    auto* channel = dynamic_cast<DEBulletConstraintParm*>(actor->FindParmByInternalName("hold"));
    ASSERT_NE(channel, nullptr);
    // Collects the constraints in file order, simulation by simulation. The rows with two
    // simulations and the row with one item then give the same pair, the impulse 5 first.
    std::vector<DEBulletConstraint*> read;
    for (long s = 0; s < f.physics().NumSimulations(); ++s) {
      const DEBulletSimulation* sim = f.physics().SimulationAt(s);
      ASSERT_EQ(sim->NumParticipants(), 1);
      const DEBulletActor* body = sim->ParticipantAt(0)->BulletActor();
      ASSERT_NE(body, nullptr);
      for (long k = 0; k < body->fConstraints.GetCount(); ++k) read.push_back(body->fConstraints[k]);
    }
    ASSERT_EQ(read.size(), 2u);
    DEBulletConstraint* first = read[0];
    DEBulletConstraint* second = read[1];
    EXPECT_FLOAT_EQ(first->fBreakingImpulse, 5.0f);
    // The link has to hold in both directions and for one constraint only. Were the second linked
    // as well, deleting it would take away the channel that the first still uses.
    EXPECT_EQ(first->Parm(), channel);
    EXPECT_EQ(second->Parm(), nullptr);
    EXPECT_EQ(channel->Constraint(), first);
    channel->SetValue(0.25f);
    // DoFunction passes the channel's value on to the constraint it is linked to. The second keeps
    // its default strength of 1, which shows that it is not driven by name.
    channel->DoFunction(1.0f);
    EXPECT_FLOAT_EQ(first->fStrength, 0.25f);
    EXPECT_FLOAT_EQ(second->fStrength, 1.0f) << "the second constraint's strength follows no channel";

    // Cuts out the text from the first physics block up to the faceRoom line, so that only the
    // simulations are compared and not the rest of the scene.
    auto blocks = [](const std::string& text) {
      const size_t from = text.find("\nphysics ");
      return from == std::string::npos ? std::string() : text.substr(from, text.find("\nfaceRoom", from) - from);
    };
    const std::string saved = Save(f.scene, folder.Path() + "/first.dv3");
    {
      // Nested inside f's life on purpose: g is gone at the closing brace and has put f's geometry
      // handler back before the work on f continues.
      FileScene g;
      g.Read(folder.Path() + "/first.dv3");
      EXPECT_EQ(blocks(Save(g.scene, folder.Path() + "/second.dv3")), blocks(saved));
    }

    // The simulation that remains: number 1 when number 0 is deleted, otherwise number 0. For -1
    // there is just one simulation, and it remains in any case.
    DEBulletSimulation* survivor = f.physics().SimulationAt(c.deletedSimulation == 0 ? 1 : 0);
    const std::string before = SimText(*survivor);
    if (c.deletedSimulation >= 0) {
      DEBulletSimulation* gone = f.physics().SimulationAt(c.deletedSimulation);
      // Removal from the manager does not free the simulation, so the delete that follows is
      // needed to take its participants and constraints down.
      ASSERT_TRUE(f.physics().RemoveSimulation(gone));
      delete gone;
    } else {
      ASSERT_TRUE(survivor->ParticipantAt(0)->BulletActor()->DeleteConstraint(second));
    }
    ASSERT_EQ(f.physics().NumSimulations(), 1);
    const DEBulletActor* body = survivor->ParticipantAt(0)->BulletActor();
    ASSERT_EQ(body->fConstraints.GetCount(), 1) << "the other constraint went with the channel";
    // When simulation 0 has been deleted, first has gone with it and must not be touched; just its
    // address is left in the variable. In the other rows it has to be the very same object, still
    // linked to the same channel.
    if (c.deletedSimulation != 0) {
      EXPECT_EQ(body->fConstraints[0], first);
      EXPECT_EQ(actor->FindParmByInternalName("hold"), channel);
      EXPECT_EQ(first->Parm(), channel);
    }
    // Left out when a constraint was deleted, since the block is then meant to have changed.
    if (c.deletedSimulation >= 0) {
      EXPECT_EQ(SimText(*survivor), before) << "the other simulation is as it was";
    }
  }
}

// The strength channel of a constraint names the constraint in its block,
// whether it was read from a file or made with the constraint, and the name
// comes back with the scene.
TEST(PhysicsBlock, StrengthChannelsNameTheirConstraints) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/prop_quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj"));
  const std::string source = folder.Path() + "/in.dv3";
  testsupport::WriteBytes(source, testsupport::ReadBytes(kData + "physics_fitting.dv3"));
  std::string made, text;
  {
    // The scene is closed at the end of these braces. What the rest of the test needs, the id of
    // the new constraint and the saved text, is copied into strings outside them.
    FileScene f;
    ASSERT_EQ(f.Read(source), 0);
    DEBulletActor* ball = f.physics().SimulationAt(0)->ParticipantAt(0)->BulletActor();
    ASSERT_NE(ball, nullptr);
    // The file gives the ball four constraints, so this one becomes the fifth and is found again
    // at index 4.
    DEBulletConstraint* fresh = ball->NewConstraint(DEBulletConstraint::kAnimated);
    ASSERT_NE(fresh, nullptr);
    made = fresh->fInternalName.c_str();
    text = Save(f.scene, folder.Path() + "/saved.dv3");
  }
  // c1 was linked to its channel by reading the file, while the other got its channel from
  // NewConstraint. Both have to write their constraint line.
  for (const std::string& id : {std::string("c1"), made}) {
    const size_t block = text.find("\t\tphysicsConstraint " + id + "\n");
    ASSERT_NE(block, std::string::npos) << id;
    // The search stops at the brace with the indentation of the channel block. The added 1 keeps
    // the line break before that brace in the cut, so the constraint line is matched even if it is
    // the last one in the block.
    const size_t end = text.find("\n\t\t\t}\n", block) + 1;
    EXPECT_NE(text.substr(block, end - block).find("\n\t\t\tconstraint " + id + "\n"), std::string::npos)
        << text.substr(block, end - block);
  }
  FileScene g;
  ASSERT_EQ(g.Read(folder.Path() + "/saved.dv3"), 0);
  DEBulletActor* ball = g.physics().SimulationAt(0)->ParticipantAt(0)->BulletActor();
  ASSERT_EQ(ball->fConstraints.GetCount(), 5);
  // Index 1 is c1 and index 4 the constraint made in the program, the two whose channels were
  // checked in the text above.
  for (const long i : {1L, 4L}) {
    const DEBulletConstraint* c = ball->fConstraints[i];
    ASSERT_NE(c->Parm(), nullptr) << c->fInternalName.c_str();
    EXPECT_STREQ(c->Parm()->fConstraintName.c_str(), c->fInternalName.c_str());
  }
  EXPECT_EQ(ball->fConstraints[4]->fInternalName.c_str(), made);
}

// A crafted file of many simulations under one name: each new one is named
// apart from all before it, the blocks past the most a scene takes from
// files are passed over whole (their items too), and what follows them is
// read.
TEST(PhysicsBlock, ManySimulationsOfOneNameAreNamedApartUpToTheMostAFileGives) {
  // 1100 blocks are offered and 1024 accepted, so 76 have to be passed over. Their items name a
  // real actor: if a skipped block were read in part, its item would have to end up somewhere.
  const int kBlocks = 1100, kKept = 1024;
  std::string blocks;
  for (int i = 0; i < kBlocks; ++i)
    blocks += "physics Sim_1\n\t{\n\tname Sim_1\n\titem\n\t\t{\n\t\tactor   ball\n\t\ttype    2\n\t\t}\n\t}\n";
  // A block of another sort at the very end shows that the reader was still in step with the
  // braces after the skipped ones.
  blocks += "fitSession Fit_1\n\t{\n\tname After\n\t}\n";
  testsupport::TempFolder folder;
  FileScene f;
  f.Read(PropScene(folder, blocks));
  ASSERT_EQ(f.physics().NumSimulations(), kKept);
  for (int i = 0; i < kKept; ++i) {
    const DEBulletSimulation* sim = f.physics().SimulationAt(i);
    // The simulation at index i was the one to find i names taken, so it is called Sim_ and i + 1;
    // the last one kept is Sim_1024.
    const std::string name = "Sim_" + std::to_string(i + 1);
    EXPECT_EQ(sim->fInternalName.c_str(), name);
    EXPECT_EQ(sim->fName.c_str(), name);
    EXPECT_EQ(sim->NumParticipants(), 1) << name;
    // One wrong name usually puts the following ones out as well, so the loop ends at the first
    // failure instead of reporting up to a thousand.
    if (HasFailure()) break;
  }
  ASSERT_EQ(f.fitting().NumSimulations(), 1) << "the block after the passed-over ones is read";
  EXPECT_STREQ(f.fitting().SimulationAt(0)->fName.c_str(), "After");
}

// ---------------------------------------------------------------------------
// Fitting simulations and the fitSession block.

TEST(FittingSimulationManager, NamesAreMadeUniqueWithTheTextBeforeTheLastUnderscore) {
  ChannelScene s;
  DEFittingSimulationManager m(&s.scene);
  // The text before the last underscore is kept and numbered: a second "Sim_1" has the stem Sim
  // and gets the next free number, Sim_3. "Fit" has no underscore, which makes the stem empty, so
  // its repeats become "_1" and "_2". Unlike physics simulations, the display name and the
  // internal name are the same here.
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {{"", "Sim_1"}, {"", "Sim_2"}, {"Sim_1", "Sim_3"}, {"Fit", "Fit"}, {"Fit", "_1"}, {"Fit", "_2"}};
  for (const auto& c : cases) {
    DEFittingSimulation* sim = m.CreateNewSimulation(c.name);
    EXPECT_STREQ(sim->fName.c_str(), c.expected);
    EXPECT_STREQ(sim->fInternalName.c_str(), c.expected);
  }
}

TEST(FittingSimulation, ChoreoSetsAreNamedAfterTheSimulation) {
  DEFittingSimulation sim;
  // The name comes first, because each set builds its own from it: "Sim_1", then "_Prefit_", then
  // the next number.
  sim.fName = "Sim_1";
  DEFittingChoreoSet* a = sim.CreateNewChoreoSet();
  DEFittingChoreoSet* b = sim.CreateNewChoreoSet();
  DEFittingChoreoSet* c = sim.CreateNewChoreoSet();
  EXPECT_STREQ(a->fInternalName.c_str(), "Sim_1_Prefit_1");
  EXPECT_STREQ(b->fInternalName.c_str(), "Sim_1_Prefit_2");
  EXPECT_STREQ(b->fName.c_str(), "Sim_1_Prefit_2");
  // c was made last and is the current set, so its removal has to choose another. As with
  // simulations, a removed set is no longer held and the caller deletes it.
  EXPECT_TRUE(sim.RemoveChoreoSet(c));
  EXPECT_EQ(sim.fCurChoreoSet, a) << "the last one removed: the first becomes current";
  delete c;
}

TEST(FitSessionBlock, DefaultsWriteEveryLineAndEmptyTexts) {
  DEFittingSimulation sim;
  // Both names are set by hand because no manager made this session. The block opens with the
  // internal name and gives the other on its name line.
  sim.fInternalName = "Fit_1";
  sim.fName = "Fit_1";
  BSFile f;
  f.Open("w", 0);
  ASSERT_TRUE(sim.WriteBlock(&f));
  const std::string text = Text(f);
  // A session with no props and no maps still writes those keys, each followed by a blank and
  // nothing more. The block thus has the same lines whether or not a session has been set up.
  for (const char* line : {"\nfitSession Fit_1\n\t{\n\tname Fit_1\n\titerations 40\n\tobjectProp \n\tgoalProp \n",
                           "\tprefitComponentOn 1\n\tprefitComponentWeight 1.000000\n\ttightenComponentOn 1\n",
                           "\ttightenPokethroughMargin 0.005000\n", "\trigidFeatureWeightMap \n\t}\n"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  EXPECT_FALSE(Has(text, "prefitSet"));
}

TEST(FitSessionBlock, ReadingChecksWhatItIsGiven) {
  testsupport::TempFolder folder;
  FileScene f;
  // MAIN_CAMERA is an actor of the scene but not a prop, so the first session is left without a
  // source while its goal is accepted. Its 0 iterations are refused and the default 40 remains.
  // The second block repeats the id, becomes Sim_2, and its lines must not end up in the first.
  f.Read(PropScene(folder,
                   "fitSession Sim_1\n\t{\n\tobjectProp MAIN_CAMERA\n\tgoalProp body\n\titerations 0\n\t}\n"
                   "fitSession Sim_1\n\t{\n\titerations 7\n\tobjectProp garment\n\t}\n"));
  ASSERT_EQ(f.fitting().NumSimulations(), 2);
  DEFittingSimulation* first = f.fitting().SimulationAt(0);
  DEFittingSimulation* second = f.fitting().SimulationAt(1);
  EXPECT_EQ(first->fSourceProp, nullptr) << "only props can be working props";
  ASSERT_NE(first->fTargetProp, nullptr);
  EXPECT_STREQ(first->fTargetProp->GetInternalName(), "body");
  EXPECT_EQ(first->fIterations, 40) << "fewer than one step per phase is refused";
  EXPECT_EQ(first->fCurChoreoSet, nullptr);
  EXPECT_STREQ(second->fInternalName.c_str(), "Sim_2");
  EXPECT_EQ(second->fIterations, 7);
  // A working prop that goes away leaves its side empty.
  gSelectedActor = second->fSourceProp;
  f.scene.DeleteProp(0, false);
  gSelectedActor = nullptr;
  EXPECT_EQ(second->fSourceProp, nullptr);
}

// Sessions of one name, and prefit sets of one name, are each named apart
// up to the most a file gives; the blocks past that are passed over and the
// block after them is still read.
TEST(FitSessionBlock, ManySessionsAndSetsOfOneNameAreNamedApartUpToTheMostAFileGives) {
  for (const bool sets : {false, true}) {
    // The two limits differ: a scene takes 64 sessions from a file, and one session takes 1024
    // prefit sets. Both runs offer 1100.
    const int kBlocks = 1100, kKept = sets ? 1024 : 64;
    SCOPED_TRACE(sets ? "prefit sets of one session" : "sessions");
    std::string blocks = sets ? "fitSession Sim_1\n\t{\n\tname Sim_1\n" : "";
    for (int i = 0; i < kBlocks; ++i)
      blocks += sets ? "\tprefitSet Sim_1_Prefit_1\n\t\t{\n\t\tname Sim_1_Prefit_1\n\t\ttype 2\n\t\t}\n"
                     : "fitSession Sim_1\n\t{\n\tname Sim_1\n\titerations 7\n\t}\n";
    // A line of the session after its last set. It is read only if each set passed over was
    // skipped up to its own closing brace and no further.
    if (sets) blocks += "\titerations 9\n\t}\n";
    // Stands outside the session blocks, to show that the scene's reader also finds its place
    // again.
    blocks += "physics Sim_1\n\t{\n\tname After\n\t}\n";
    testsupport::TempFolder folder;
    FileScene f;
    f.Read(PropScene(folder, blocks));
    ASSERT_EQ(f.fitting().NumSimulations(), sets ? 1 : kKept);
    if (sets) {
      ASSERT_EQ(f.fitting().SimulationAt(0)->NumChoreoSets(), kKept);
    }
    for (int i = 0; i < kKept; ++i) {
      // Numbers run from 1 in file order, the first block keeping the name it asked for.
      const std::string name = (sets ? "Sim_1_Prefit_" : "Sim_") + std::to_string(i + 1);
      if (sets) {
        const DEFittingChoreoSet* set = f.fitting().SimulationAt(0)->ChoreoSetAt(i);
        EXPECT_EQ(set->fInternalName.c_str(), name);
        // The names could be right even if the contents of the renamed blocks were lost, so one
        // line from inside each block is checked too.
        EXPECT_EQ(set->fType, 2) << name;
      } else {
        const DEFittingSimulation* sim = f.fitting().SimulationAt(i);
        EXPECT_EQ(sim->fInternalName.c_str(), name);
        EXPECT_EQ(sim->fIterations, 7) << name;
      }
      if (HasFailure()) break;
    }
    if (sets) {
      EXPECT_EQ(f.fitting().SimulationAt(0)->fIterations, 9) << "the session's lines after its sets are read";
    }
    ASSERT_EQ(f.physics().NumSimulations(), 1) << "the block after the passed-over ones is read";
    EXPECT_STREQ(f.physics().SimulationAt(0)->fName.c_str(), "After");
  }
}

// A session read from a file has the maps of its components on its source
// prop, found by their names or made there: a run with smoothing alone
// pulls each corner of the garment's quad towards the middle of its two
// neighbours, a twentieth of the way at each of its two steps.
TEST(FitSessionBlock, ASessionReadRunsOnTheMapsItNames) {
  testsupport::TempFolder folder;
  FileScene f;
  // Smoothing is the one component left on, at full weight, so that the result can be worked out
  // by hand. Two iterations are enough to tell a repeated step from a single one.
  f.Read(PropScene(folder,
                   "fitSession Fit_1\n\t{\n\tname Fit_1\n\titerations 2\n\tobjectProp garment\n\tgoalProp body\n"
                   "\tprefitComponentOn 0\n\ttightenComponentOn 0\n\ttightenWeightMap \n"
                   "\tsmoothComponentOn 1\n\tsmoothComponentWeight 1.000000\n\tsmoothWeightMap \n"
                   "\tsoftFeatureComponentOn 0\n\tsoftFeatureWeightMap \n"
                   "\trigidFeatureComponentOn 0\n\trigidFeatureWeightMap \n\t}\n"));
  ASSERT_EQ(f.fitting().NumSimulations(), 1);
  DEFittingSimulation* sim = f.fitting().SimulationAt(0);
  ASSERT_NE(sim->fSourceProp, nullptr);
  // One value for each of the quad's four corners. A missing map counts as 0 values, so it fails
  // the comparison instead of being dereferenced.
  for (const BString* name : {&sim->fTightenMapName, &sim->fSmoothMapName, &sim->fFeatureMapName, &sim->fDetailMapName}) {
    const DEWeightMap* map = sim->MapByName(*name);
    EXPECT_EQ(map ? map->NumValues() : 0, 4) << name->c_str();
  }
  DEScene* saved = DEScene::msCurrentScene;
  // The run takes place with this scene as the current one. The previous one goes back right after
  // the loop, before any check that could leave the test early.
  DEScene::msCurrentScene = &f.scene;
  sim->StartSimulation(false);
  // The session ends its own run by clearing fRunning. The limit of 20 keeps a run that does not
  // end from hanging the test; the check on fRunning then reports it.
  for (int i = 0; i < 20 && sim->fRunning; ++i) sim->StepSimulation(false);
  DEScene::msCurrentScene = saved;
  EXPECT_FALSE(sim->fRunning);
  const GEOM* g = sim->fSourceProp->Geom();
  ASSERT_EQ(g->numbVerts, 4);
  // (0, 0) moved to (0.5, 0.5) - 0.95 * 0.95 * (0.5, 0.5).
  EXPECT_NEAR(g->verts[0].x, 0.04875f, 1e-5f);
  EXPECT_NEAR(g->verts[0].y, 0.04875f, 1e-5f);
  // The corner opposite the first, at (1, 1), moves the other way by the same amount: 0.5 + 0.95 *
  // 0.95 * 0.5 = 0.95125.
  EXPECT_NEAR(g->verts[2].x, 0.95125f, 1e-5f);
  EXPECT_NEAR(g->verts[2].y, 0.95125f, 1e-5f);
}

// A saved handle prop is not read back (each prefit set makes its own again),
// and its block is passed over without a word.
TEST(FitSessionBlock, HandleBlocksAreSkippedAndSetsRemakeTheirHandles) {
  testsupport::TempFolder folder;
  // Set up before the reading starts, so that it collects every warning the reading gives.
  detest::RecordingAlert alert;
  FileScene f;
  // The first block is a saved handle: its id is the set's name followed by a number. The session
  // after it names the set, which has to produce a handle without help from that block.
  f.Read(PropScene(folder,
                   "fittingProp Fit_1_Prefit_1 1\n\t{\n\tname Fit_1_Prefit_1 1\n\tbend 1\n\t}\n"
                   "fitSession Fit_1\n\t{\n\tname Fit_1\n\tobjectProp garment\n"
                   "\tprefitSet Fit_1_Prefit_1\n\t\t{\n\t\tname Fit_1_Prefit_1\n\t\ttype 2\n\t\t}\n\t}\n"));
  // Only the handle geometry, which this test does not install, is missed.
  for (const std::string& w : alert.warnings) EXPECT_NE(w.find("fittingProp.obj"), std::string::npos) << w;
  // Nothing was made from the skipped block, so no actor answers to its name.
  EXPECT_EQ(f.scene.GetActorByInternalName("Fit_1_Prefit_1 1"), nullptr);
  ASSERT_EQ(f.fitting().NumSimulations(), 1);
  DEFittingSimulation* sim = f.fitting().SimulationAt(0);
  ASSERT_EQ(sim->NumChoreoSets(), 1);
  DEFittingChoreoSet* set = sim->ChoreoSetAt(0);
  EXPECT_EQ(set->fType, 2);
  // The handle exists even though its geometry could not be loaded, and it points back to its set.
  ASSERT_NE(set->fHandleProp, nullptr);
  EXPECT_EQ(set->fHandleProp->ItsChoreoSet(), set);
}

// ---------------------------------------------------------------------------
// A whole scene with a simulation and a fitting session: read, written and
// read again gives the same data and the same text.

// A name holding a line break is written as the actor's own block writes
// it, a blank in its place: the items, the constraints' objects and the
// working props of a written scene find their actors again when it is read.
TEST(PhysicsAndFittingRoundTrip, ActorNamesWithLineBreaksFindTheirActorsAgain) {
  testsupport::TempFolder folder;
  std::string text;
  {
    // The names are broken after reading, not in the file, since a line break inside a name would
    // end its line there.
    FileScene f;
    f.Read(PropScene(folder,
                     "physics Sim_1\n\t{\n\tname Sim_1\n\titem\n\t\t{\n\t\tactor   ball\n\t\ttype    2\n"
                     "\t\tconstraint c1\n\t\t\t{\n\t\t\ttype    2\n\t\t\ttransformActor anchor\n"
                     "\t\t\totherActor body\n\t\t\t}\n\t\t}\n\t}\n"
                     "fitSession Fit_1\n\t{\n\tobjectProp garment\n\tgoalProp body\n\tobjectRefActor ball\n\t}\n"));
    for (const char* name : {"ball", "anchor", "body", "garment"}) {
      DEActor3D* a = f.scene.GetActorByInternalName(name);
      ASSERT_NE(a, nullptr) << name;
      // The break goes in after the second letter: "ball" becomes "ba", a line break and "ll", and
      // is expected back as "ba ll".
      const std::string broken = std::string(name).insert(2, "\n");
      a->SetInternalName(broken.c_str(), false, false);
    }
    ASSERT_EQ(f.fitting().NumSimulations(), 1);
    // The tag stores the actor's name as text. It is filled after the renaming so that it too
    // holds the line break and has to be written in the same way as the actor's own name.
    f.fitting().SimulationAt(0)->FillOutSourceActorNameTag(&f.scene, f.scene.GetActorByInternalName("ba\nll"));
    text = Save(f.scene, folder.Path() + "/first.dv3");
  }
  FileScene g;
  g.Read(folder.Path() + "/first.dv3");
  DEActor3D* ball = g.scene.GetActorByInternalName("ba ll");
  DEActor3D* anchor = g.scene.GetActorByInternalName("an chor");
  DEActor3D* body = g.scene.GetActorByInternalName("bo dy");
  DEActor3D* garment = g.scene.GetActorByInternalName("ga rment");
  // If the blocks and the actors wrote the names differently, the actors would still be found here
  // and the links checked below would be the ones missing.
  ASSERT_TRUE(ball && anchor && body && garment) << text;
  ASSERT_EQ(g.physics().NumSimulations(), 1);
  const DEBulletSimulation* sim = g.physics().SimulationAt(0);
  ASSERT_EQ(sim->NumParticipants(), 1) << text;
  const DEBulletParticipant* p = sim->ParticipantAt(0);
  EXPECT_EQ(p->DravoActor(), ball);
  ASSERT_NE(p->BulletActor(), nullptr);
  ASSERT_EQ(p->BulletActor()->fConstraints.GetCount(), 1);
  const DEBulletConstraint* c = p->BulletActor()->fConstraints[0];
  EXPECT_EQ(c->fTransformActor, anchor);
  EXPECT_EQ(c->fOtherActor, body);
  ASSERT_EQ(g.fitting().NumSimulations(), 1);
  const DEFittingSimulation* fit = g.fitting().SimulationAt(0);
  EXPECT_EQ(fit->fSourceProp, garment);
  EXPECT_EQ(fit->fTargetProp, body);
  EXPECT_STREQ(fit->fSourceActorTag.fName.c_str(), "ba ll");
}

// Two simulations named with a line break and with a leading quote, their
// self constraints named with line breaks: the saved scene reads back with
// each simulation under its own names (a line break as a blank, the quote
// kept) holding its own body and constraint, and saving it again gives the
// same blocks.
TEST(PhysicsAndFittingRoundTrip, SimulationAndConstraintNamesWithLineBreaksOrQuotesReadBackWhole) {
  testsupport::TempFolder folder;
  std::string first;
  // Each character of a line break becomes one blank, so "\r\n" turns into two, as in "Hold
  // Loose". The iterations and the actors differ between the rows, which shows a simulation that
  // came back with the other's contents.
  const struct {
    const char* name;
    const char* expected;
    const char* actor;
    int iterations;
    const char* constraint;
    const char* constraintRead;
  } made[] = {{"Rigid\nOne", "Rigid One", "ball", 21, "Hold\nFast", "Hold Fast"},
              {"\"Rigid Two", "\"Rigid Two", "anchor", 22, "Hold\r\nLoose", "Hold  Loose"}};
  {
    FileScene f;
    f.Read(PropScene(folder, ""));
    // Names with breaks or quotes cannot be given in a scene file as they are, so the simulations
    // are made in the program and written from there.
    for (const auto& m : made) {
      DEBulletSimulation* sim = f.physics().CreateNewSimulation(m.name);
      sim->fSettings.iterations = m.iterations;
      auto* p = new DEBulletParticipant(f.scene.GetActorByInternalName(m.actor), sim);
      p->SetType(2);
      ASSERT_NE(p->BulletActor(), nullptr);
      DEBulletConstraint* c = p->BulletActor()->NewConstraint(DEBulletConstraint::kSelf);
      ASSERT_NE(c, nullptr);
      // Only the display name is replaced. The strength channel was made under the internal name,
      // and that is how it is linked again on reading.
      c->fName = m.constraint;
    }
    first = Save(f.scene, folder.Path() + "/first.dv3");
  }
  FileScene g;
  g.Read(folder.Path() + "/first.dv3");
  ASSERT_EQ(g.physics().NumSimulations(), 2) << first;
  for (int i = 0; i < 2; ++i) {
    const auto& m = made[i];
    SCOPED_TRACE(m.expected);
    const DEBulletSimulation* sim = g.physics().SimulationAt(i);
    EXPECT_STREQ(sim->fName.c_str(), m.expected);
    EXPECT_STREQ(sim->fInternalName.c_str(), m.expected);
    EXPECT_EQ(sim->fSettings.iterations, m.iterations);
    ASSERT_EQ(sim->NumParticipants(), 1) << first;
    const DEBulletParticipant* p = sim->ParticipantAt(0);
    EXPECT_STREQ(p->DravoActor()->GetInternalName(), m.actor);
    ASSERT_NE(p->BulletActor(), nullptr);
    ASSERT_EQ(p->BulletActor()->fConstraints.GetCount(), 1);
    const DEBulletConstraint* c = p->BulletActor()->fConstraints[0];
    EXPECT_STREQ(c->fName.c_str(), m.constraintRead);
    EXPECT_NE(c->Parm(), nullptr) << "the strength channel is linked again";
  }
  // (A strength channel made here is put in a channel group on reading, so
  // the simulations' own blocks are compared.)
  auto blocks = [](const std::string& text) {
    const size_t from = text.find("\nphysics ");
    return text.substr(from, text.find("\nfaceRoom", from) - from);
  };
  // A second save must neither change the names again nor add blanks or quotes.
  EXPECT_EQ(blocks(Save(g.scene, folder.Path() + "/second.dv3")), blocks(first));
}

// Two sessions, each with two prefit sets, named with a line break and with
// a leading quote, their components naming maps with line breaks: the saved
// scene reads back with every session and set under its own name (a line
// break as a blank, the quote kept), each with its own lines, and saving it
// again gives the same text.
TEST(PhysicsAndFittingRoundTrip, SessionAndSetNamesWithLineBreaksOrQuotesReadBackWhole) {
  testsupport::TempFolder folder;
  std::string first;
  {
    FileScene f;
    f.Read(PropScene(folder, ""));
    // The first session has a line break in its name and the second a leading quote, and so have
    // their sets, the other way round in each. The map names are put in one component of each
    // session.
    const struct {
      const char* name;
      int iterations;
      const char* sets[2];
      const char* map;
    } made[] = {{"Fit\nOne", 11, {"Collar\nA", "\"Cuff"}, "tight\nmap"},
                {"\"Fit Two", 12, {"\"Hem", "Sleeve\r\nB"}, "smooth\nmap"}};
    for (const auto& m : made) {
      DEFittingSimulation* sim = f.fitting().CreateNewSimulation(m.name);
      sim->fIterations = m.iterations;
      sim->fTightenMapName = m.map;
      for (int i = 0; i < 2; ++i) {
        DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
        set->fName = m.sets[i];
        set->fWeightMapName = m.sets[i];
        // The two sets of a session get the types 1 and 2, so that sets read back in the wrong
        // order would show.
        set->fType = i + 1;
      }
    }
    first = Save(f.scene, folder.Path() + "/first.dv3");
  }
  FileScene g;
  g.Read(folder.Path() + "/first.dv3");
  const struct {
    const char* name;
    int iterations;
    const char* sets[2];
    // The internal names were built from the session's name when the sets were made, before the
    // display names were replaced. They follow the session, with its line break turned into a
    // blank, and not the set's own name.
    const char* setInternal[2];
    const char* map;
  } expected[] = {{"Fit One", 11, {"Collar A", "\"Cuff"}, {"Fit One_Prefit_1", "Fit One_Prefit_2"}, "tight map"},
                  {"\"Fit Two", 12, {"\"Hem", "Sleeve  B"}, {"\"Fit Two_Prefit_1", "\"Fit Two_Prefit_2"}, "smooth map"}};
  ASSERT_EQ(g.fitting().NumSimulations(), 2) << first;
  for (int s = 0; s < 2; ++s) {
    const auto& e = expected[s];
    SCOPED_TRACE(e.name);
    const DEFittingSimulation* sim = g.fitting().SimulationAt(s);
    EXPECT_STREQ(sim->fName.c_str(), e.name);
    EXPECT_STREQ(sim->fInternalName.c_str(), e.name);
    EXPECT_EQ(sim->fIterations, e.iterations);
    EXPECT_STREQ(sim->fTightenMapName.c_str(), e.map);
    ASSERT_EQ(sim->NumChoreoSets(), 2) << first;
    for (int i = 0; i < 2; ++i) {
      const DEFittingChoreoSet* set = sim->ChoreoSetAt(i);
      EXPECT_STREQ(set->fName.c_str(), e.sets[i]);
      EXPECT_STREQ(set->fInternalName.c_str(), e.setInternal[i]);
      EXPECT_STREQ(set->fWeightMapName.c_str(), e.sets[i]);
      EXPECT_EQ(set->fType, i + 1);
    }
  }
  // The whole text is compared here. No strength channel is made in this test, so reading regroups
  // nothing.
  EXPECT_EQ(Save(g.scene, folder.Path() + "/second.dv3"), first);
}

// The text check compares the save after one read with the save after two. The data checks that
// follow look at the second scene, so a value lost in either the writing or the reading fails
// there even if both texts agree.
TEST(PhysicsAndFittingRoundTrip, ReadWriteReadKeepsDataAndText) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/prop_quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj"));
  const std::string source = folder.Path() + "/in.dv3";
  testsupport::WriteBytes(source, testsupport::ReadBytes(kData + "physics_fitting.dv3"));
  std::string first, second;
  {
    FileScene f;
    f.Read(source);
    first = Save(f.scene, folder.Path() + "/first.dv3");
  }
  FileScene g;
  g.Read(folder.Path() + "/first.dv3");
  second = Save(g.scene, folder.Path() + "/second.dv3");
  EXPECT_EQ(first, second);

  ASSERT_EQ(g.physics().NumSimulations(), 1);
  const DEBulletSimulation* sim = g.physics().SimulationAt(0);
  EXPECT_STREQ(sim->fInternalName.c_str(), "Sim_1");
  EXPECT_STREQ(sim->fName.c_str(), "Rigid Test");
  EXPECT_EQ(sim->fSettings.iterations, 25);
  EXPECT_EQ(sim->fSettings.stepsPerSec, 10000);
  EXPECT_FLOAT_EQ(sim->fSettings.damping, 0.3f);
  EXPECT_FLOAT_EQ(sim->fSettings.gravity[2], 0.25f);
  ASSERT_EQ(sim->NumParticipants(), 3);
  const DEBulletParticipant* ball = sim->ParticipantAt(0);
  EXPECT_EQ(ball->GetType(), DEBulletParticipant::kRigid);
  EXPECT_TRUE(ball->fActive);
  const DEBulletActor* body = ball->BulletActor();
  ASSERT_NE(body, nullptr);
  EXPECT_FLOAT_EQ(body->mass, 2.5f);
  EXPECT_TRUE(body->applyVel);
  ASSERT_EQ(body->fConstraints.GetCount(), 4);
  // The file gives one constraint of each type, in the order of their numbers 0 to 3, so the index
  // serves as the expected type.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(body->fConstraints[t]->fType, t);
  EXPECT_STREQ(body->fConstraints[0]->fWeightMapName.c_str(), "c0");
  EXPECT_EQ(body->fConstraints[0]->Parm(), nullptr);
  DEBulletConstraintParm* strength = body->fConstraints[1]->Parm();
  ASSERT_NE(strength, nullptr) << "the channel of the constraint's name is linked";
  EXPECT_EQ(strength->Constraint(), body->fConstraints[1]);
  EXPECT_STREQ(strength->fConstraintName.c_str(), "c1");
  // 0.75 goes through unchanged, while -2 arrives at the constraint as 0. The limit is applied
  // when the channel passes its value on.
  for (const float value : {0.75f, -2.0f}) {
    strength->SetValue(value);
    strength->DoFunction(1.0f);
    EXPECT_FLOAT_EQ(body->fConstraints[1]->fStrength, value > 0 ? value : 0.0f) << "strength never below 0";
  }
  ASSERT_NE(body->fConstraints[1]->fTransformActor, nullptr);
  EXPECT_STREQ(body->fConstraints[1]->fTransformActor->GetInternalName(), "anchor");
  // The y part of the translation, in the last row of the matrix.
  EXPECT_FLOAT_EQ(body->fConstraints[1]->fBaseTransform[3][1], 2.0f);
  // An undeclared transform object was made on the first read, placed by
  // the base transform, and written with the scene's actors.
  DEActor3D* ghost = body->fConstraints[2]->fTransformActor;
  ASSERT_NE(ghost, nullptr);
  // Made on the first read and saved as an ordinary actor, it is found by its name on the second.
  // A reader that made another would give a different name here.
  EXPECT_STREQ(ghost->GetInternalName(), "ghost 1");
  EXPECT_EQ(ghost->ObjectID(), DESceneObject::kGroupingObject);
  ASSERT_NE(ghost->FindParmByCode(4), nullptr);
  EXPECT_FLOAT_EQ(ChannelScene::Value(ghost->FindParmByCode(4)), 1.0f) << "xTran from the base transform";
  ASSERT_NE(body->fConstraints[2]->fOtherActor, nullptr);
  EXPECT_FLOAT_EQ(body->fConstraints[2]->fLinearLimits[3], 1.0f);
  EXPECT_FLOAT_EQ(body->fConstraints[3]->fAngularLimits[5], 30.0f);
  const DEBulletParticipant* garment = sim->ParticipantAt(1);
  ASSERT_NE(garment->BulletActor(), nullptr);
  EXPECT_EQ(garment->BulletActor()->Kind(), DEBulletActor::kSoft);
  ASSERT_NE(garment->fSoft->Channel(), nullptr) << "the soft body takes up the channel of the file";
  EXPECT_EQ(garment->fSoft->Channel(), garment->fActor->FindParmByCode(116));
  EXPECT_TRUE(garment->BulletActor()->animatingMesh);
  EXPECT_FLOAT_EQ(garment->BulletActor()->pressure, 0.5f);
  EXPECT_EQ(sim->ParticipantAt(2)->GetType(), DEBulletParticipant::kChoreographed);

  ASSERT_EQ(g.fitting().NumSimulations(), 1);
  const DEFittingSimulation* fit = g.fitting().SimulationAt(0);
  EXPECT_STREQ(fit->fName.c_str(), "Fitting One");
  EXPECT_EQ(fit->fIterations, 12);
  ASSERT_NE(fit->fSourceProp, nullptr);
  ASSERT_NE(fit->fTargetProp, nullptr);
  EXPECT_STREQ(fit->fTargetProp->GetInternalName(), "body");
  EXPECT_STREQ(fit->fSourceActorTag.fName.c_str(), "garment");
  // The tag is a name of its own beside the working prop: the target prop is body, while the
  // figure named here is another. The name is kept through both reads.
  EXPECT_STREQ(fit->fTargetActorTag.fName.c_str(), "missingFigure");
  EXPECT_TRUE(fit->fTargetFromFigure);
  EXPECT_FLOAT_EQ(fit->fPrefitWeight, 0.5f);
  EXPECT_FALSE(fit->fTightenOn);
  EXPECT_TRUE(fit->fExcludeGoalGroup);
  EXPECT_STREQ(fit->fGoalGroupName.c_str(), "head group");
  EXPECT_FLOAT_EQ(fit->fPokethroughMargin, 0.01f);
  EXPECT_STREQ(fit->fDetailMapName.c_str(), "detailMap");
  ASSERT_EQ(fit->NumChoreoSets(), 2);
  // After reading, the first set is the current one, though the second was read last.
  EXPECT_EQ(fit->fCurChoreoSet, fit->ChoreoSetAt(0));
  const DEFittingChoreoSet* collar = fit->ChoreoSetAt(0);
  EXPECT_STREQ(collar->fInternalName.c_str(), "Fit_1_Prefit_1");
  EXPECT_STREQ(collar->fName.c_str(), "Collar");
  EXPECT_EQ(collar->fType, 2);
  EXPECT_STREQ(collar->fWeightMapName.c_str(), "collarMap");
  EXPECT_FLOAT_EQ(collar->fDirVector[2], 1.0f);
  EXPECT_FLOAT_EQ(collar->fDirMagnitude, 0.25f);
  EXPECT_TRUE(collar->fReverse);
  EXPECT_STREQ(fit->ChoreoSetAt(1)->fInternalName.c_str(), "Fit_1_Prefit_2");

  // A working prop is written with the scene's actors only, as often as any
  // other prop (a geometry block and an actor block).
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // The search goes on one character past each match; starting again at the same place would
    // find the same match without end.
    for (size_t at = 0; (at = second.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("\nprop garment\n"), count("\nprop anchor\n"));
  EXPECT_TRUE(Has(second, "\t\tphysicsConstraint c1\n\t\t\t{\n")) << "the constraint channel stays with its actor";
  // Actors come first, then sessions, then simulations. The later blocks refer to actors by name,
  // so the actors have to be declared above them.
  EXPECT_LT(second.find("\nprop garment\n"), second.find("\nphysics Sim_1\n"));
  EXPECT_LT(second.find("\nfitSession Fit_1\n"), second.find("\nphysics Sim_1\n"));
}

// Two simulations of their own over the same props: "Drape" holds the
// garment as a soft body and the ball as a rigid one, "Swing" (with a
// reversed frame range) the body as a soft body and the garment as a rigid
// one, each body with a constraint tied to the other simulation's actors.
// Saving and reading gives the same blocks back, each simulation with its
// own bodies, and deleting an actor takes only its own participants and the
// constraints tied to it.
TEST(PhysicsAndFittingRoundTrip, TwoSimulationsOverOneActorKeepTheirOwnBodies) {
  // The garment is soft in one simulation and rigid in the other. A mass of -5 on a soft body is
  // raised to 0.000001, and a mass of nan leaves the ball at its default of 1. The reversed range
  // 30 to 0 is kept as given and not put in order.
  const std::string blocks =
      "physics Drape\n\t{\n\tname Drape\n\tframeRange 0 30\n"
      "\titem\n\t\t{\n\t\tactor garment\n\t\ttype 3\n\t\tactive 1\n\t\tmass -5\n"
      "\t\tconstraint tieA\n\t\t\t{\n\t\t\ttype 2\n\t\t\tname Tie A\n\t\t\ttransformActor anchor\n\t\t\totherActor body\n"
      "\t\t\t}\n\t\t}\n"
      "\titem\n\t\t{\n\t\tactor ball\n\t\ttype 2\n\t\tactive 1\n\t\tmass nan\n\t\tfriction 0.25\n\t\t}\n\t}\n"
      "physics Swing\n\t{\n\tname Swing\n\tframeRange 30 0\n"
      "\titem\n\t\t{\n\t\tactor body\n\t\ttype 3\n\t\tactive 0\n\t\tmass 3\n"
      "\t\tconstraint tieB\n\t\t\t{\n\t\t\ttype 3\n\t\t\tname Tie B\n\t\t\ttransformActor ball\n\t\t\totherActor garment\n"
      "\t\t\t}\n\t\t}\n"
      "\titem\n\t\t{\n\t\tactor garment\n\t\ttype 2\n\t\tactive 1\n\t\tmass 4\n\t\t}\n\t}\n";
  // Takes everything from the first simulation to the end of the scene text, which leaves the
  // actors' own blocks out of the comparison.
  auto physicsText = [](const std::string& scene) { return scene.substr(scene.find("\nphysics Drape\n")); };
  testsupport::TempFolder folder;
  std::string first;
  {
    FileScene f;
    ASSERT_EQ(f.Read(PropScene(folder, blocks)), 0);
    first = Save(f.scene, folder.Path() + "/first.dv3");
  }
  FileScene g;
  ASSERT_EQ(g.Read(folder.Path() + "/first.dv3"), 0);
  EXPECT_EQ(physicsText(Save(g.scene, folder.Path() + "/second.dv3")), physicsText(first));
  ASSERT_EQ(g.physics().NumSimulations(), 2);
  DEBulletSimulation* drape = g.physics().SimulationAt(0);
  DEBulletSimulation* swing = g.physics().SimulationAt(1);
  EXPECT_STREQ(drape->fName.c_str(), "Drape");
  EXPECT_STREQ(swing->fName.c_str(), "Swing");
  EXPECT_EQ(swing->fStartFrame, 30);
  EXPECT_EQ(swing->fEndFrame, 0);
  DEActor3D* garment = g.scene.GetActorByInternalName("garment");
  DEActor3D* ball = g.scene.GetActorByInternalName("ball");
  // The garment appears twice with different types and masses. A body shared between the
  // simulations would fail one of its two rows.
  const struct {
    DEBulletSimulation* sim;
    const char* actor;
    int type;
    float mass;
    bool active;
  } rows[] = {{drape, "garment", DEBulletParticipant::kSoft, 0.000001f, true},
              {drape, "ball", DEBulletParticipant::kRigid, 1.0f, true},
              {swing, "body", DEBulletParticipant::kSoft, 3.0f, false},
              {swing, "garment", DEBulletParticipant::kRigid, 4.0f, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.sim->fName.c_str()) + " " + r.actor);
    // The search is made in the row's own simulation, as one actor may have a participant in each.
    DEBulletParticipant* p = r.sim->FindParticipantByActor(g.scene.GetActorByInternalName(r.actor));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->fSimulation, r.sim);
    EXPECT_EQ(p->GetType(), r.type);
    EXPECT_EQ(p->fActive, r.active);
    ASSERT_NE(p->BulletActor(), nullptr);
    EXPECT_EQ(p->BulletActor()->fActor, p->fActor) << "the body is the participant's own actor's";
    // The body must belong to the world of its own simulation; the other simulation has a body for
    // the same actor in its world.
    EXPECT_EQ(p->BulletActor()->fWorld, r.sim->fWorld);
    EXPECT_FLOAT_EQ(p->BulletActor()->mass, r.mass);
  }
  EXPECT_FLOAT_EQ(drape->FindParticipantByActor(ball)->BulletActor()->friction, 0.25f);
  const DEBulletActor* garmentSoft = drape->FindParticipantByActor(garment)->BulletActor();
  ASSERT_EQ(garmentSoft->fConstraints.GetCount(), 1);
  EXPECT_STREQ(garmentSoft->fConstraints[0]->fTransformActor->GetInternalName(), "anchor");
  EXPECT_STREQ(garmentSoft->fConstraints[0]->fOtherActor->GetInternalName(), "body");

  // The ball goes: its participant in Drape, and Swing's constraint tied to
  // it; the garment keeps both its participants.
  DEActor3D* selected = gSelectedActor;
  // DeleteProp works on the selected actor, so the ball is selected for the call and the earlier
  // selection put back after it, unless that was the ball itself. By then the pointer is compared
  // and no longer followed.
  gSelectedActor = ball;
  g.scene.DeleteProp(false, false);
  gSelectedActor = selected == ball ? nullptr : selected;
  EXPECT_EQ(drape->NumParticipants(), 1);
  // Tie A hangs on the anchor and the body, neither of which was deleted, so it must still be
  // there.
  EXPECT_EQ(drape->FindParticipantByActor(garment)->BulletActor()->fConstraints.GetCount(), 1);
  ASSERT_EQ(swing->NumParticipants(), 2);
  // Tie B had the ball as its transform object and goes with it, while the participant that held
  // it stays.
  EXPECT_EQ(swing->ParticipantAt(0)->BulletActor()->fConstraints.GetCount(), 0);
  EXPECT_NE(swing->FindParticipantByActor(garment), nullptr);
}

// Working props that sessions make in the program are saved with the scene's
// actors and named by the sessions' lines; each must come back as a prop of
// its own, its session's source or target again. Two sessions over two
// props, each the other's garment and body, so that a copy taken for the
// wrong side shows in its vertices.
TEST(PhysicsAndFittingRoundTrip, WorkingPropsMadeInTheProgramComeBackToTheirSessions) {
  testsupport::TempFolder folder;
  // The two sessions use the same two props with the sides swapped, so four copies are made of two
  // originals. Names alone could confuse them.
  const struct {
    const char* session;
    const char* garment;
    const char* body;
  } sessions[] = {{"Coat", "garment", "body"}, {"Glove", "body", "garment"}};
  // The body prop stands 5 higher in its own space; a copy keeps that.
  auto firstY = [](const DEActor3D* prop) { return prop && prop->Geom() ? prop->Geom()->verts[0].y : -1.0f; };
  {
    FileScene f;
    // Makes f's scene the current one and restores the previous one when the scope ends. Declared
    // after f, it does so before the scene is closed.
    DEUndoRestore<DEScene*> current(DEScene::msCurrentScene, &f.scene);
    ASSERT_EQ(f.Read(PropScene(folder, "")), 0);
    GEOM* bodyMesh = f.scene.GetActorByInternalName("body")->Geom();
    // Raising one mesh by 5 makes the two otherwise equal quads distinguishable: a copy of the
    // garment starts at y = 0 and a copy of the body at y = 5.
    for (long i = 0; i < bodyMesh->numbVerts; ++i) bodyMesh->verts[i].y += 5.0f;
    for (const auto& s : sessions) {
      DEFittingSimulation* sim = f.fitting().CreateNewSimulation(s.session);
      // With the identity pose the copy keeps the vertices of its original, so the heights set
      // above carry over unchanged.
      ASSERT_NE(sim->CreateWorkingProp(DEFittingSimulation::kSource, f.scene.GetActorByInternalName(s.garment),
                                       kFitIdentityPose),
                nullptr);
      ASSERT_NE(sim->CreateWorkingProp(DEFittingSimulation::kTarget, f.scene.GetActorByInternalName(s.body),
                                       kFitIdentityPose),
                nullptr);
    }
    Save(f.scene, folder.Path() + "/saved.dv3");
  }
  FileScene g;
  DEUndoRestore<DEScene*> current(DEScene::msCurrentScene, &g.scene);
  ASSERT_EQ(g.Read(folder.Path() + "/saved.dv3"), 0);
  // Each of the two sessions made a source and a target, so 4 + 2 * 2 = 8. A lower count would
  // mean that copies were merged on reading, a higher one that they were made again.
  EXPECT_EQ(g.scene.ActorList()->GetCount(), 8) << "four props and four working props";
  ASSERT_EQ(g.fitting().NumSimulations(), 2);
  std::vector<const DEActor3D*> props;
  for (long i = 0; i < 2; ++i) {
    const DEFittingSimulation* sim = g.fitting().SimulationAt(i);
    SCOPED_TRACE(sim->fName.c_str());
    ASSERT_NE(sim->fSourceProp, nullptr);
    ASSERT_NE(sim->fTargetProp, nullptr);
    const bool coat = i == 0;
    // Coat takes its source from the garment, at 0, and its target from the body, at 5; Glove has
    // them the other way round. A prop without geometry gives -1, which matches neither.
    EXPECT_FLOAT_EQ(firstY(sim->fSourceProp), coat ? 0.0f : 5.0f);
    EXPECT_FLOAT_EQ(firstY(sim->fTargetProp), coat ? 5.0f : 0.0f);
    // The tag holds the original prop's name, not that of the copy.
    EXPECT_STREQ(sim->fSourceActorTag.fName.c_str(), sessions[i].garment);
    props.push_back(sim->fSourceProp);
    props.push_back(sim->fTargetProp);
  }
  // Compares each pair once. The heights cannot show two sessions sharing one copy, since each
  // height occurs twice.
  for (size_t a = 0; a < props.size(); ++a)
    for (size_t b = a + 1; b < props.size(); ++b) EXPECT_NE(props[a], props[b]) << a << " " << b;
}

// ---------------------------------------------------------------------------
// Deleting a participant and undoing it: the undo read updates the
// participant's own simulation, links its constraints to the scene's
// actors and puts it back at its place, twice over.

namespace {

// The fitting scene read as the current scene, its files in a scratch
// folder; the current scene goes back even when a test stops early.
class PhysicsDeletionUndo : public ::testing::Test {
 protected:
  // The previous scene is stored before anything that can fail. After a fatal failure here the
  // test body is skipped but TearDown still runs, and it needs that value.
  void SetUp() override {
    testsupport::WriteBytes(folder.Path() + "/prop_quad.obj", testsupport::ReadBytes(kData + "prop_quad.obj"));
    const std::string source = folder.Path() + "/in.dv3";
    testsupport::WriteBytes(source, testsupport::ReadBytes(kData + "physics_fitting.dv3"));
    previous = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &f.scene;
    ASSERT_EQ(f.Read(source), 0);
  }
  // Runs before the members are destroyed, so msCurrentScene has left f's scene by the time that
  // scene is closed.
  void TearDown() override { DEScene::msCurrentScene = previous; }

  // Declared before the scene, so both folders outlive it and are still there while it is closed.
  testsupport::TempFolderAsTmpdir temp;
  testsupport::TempFolder folder;
  FileScene f;
  DEScene* previous = nullptr;
};

}  // namespace

TEST_F(PhysicsDeletionUndo, AParticipantComesBackIntoItsOwnSimulation) {
  ASSERT_EQ(f.physics().NumSimulations(), 1);
  DEBulletSimulation* sim = f.physics().SimulationAt(0);
  // The text from before the deletion is what each round has to return to. It covers the place of
  // the item in the list as well as its contents.
  const std::string before = SimText(*sim);
  {
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName("ball"));
    // Taken while the ball still exists, since the record has to hold what the deletion removes.
    // The check after it makes sure there is an undo file to restore from.
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    // The second round deletes the actor that the first one restored, a different object from the
    // one the record was made for. It shows whether links were renewed or still point at the first
    // object.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      ASSERT_EQ(f.scene.GetActorByInternalName("ball"), nullptr);
      // The file gives three participants; the one of the ball has gone.
      EXPECT_EQ(sim->NumParticipants(), 2);
      record.RestoreDeletedActor();
      // Looked up again by name, as the object from before the deletion no longer exists.
      DEActor3D* ball = f.scene.GetActorByInternalName("ball");
      ASSERT_NE(ball, nullptr);
      EXPECT_EQ(f.physics().NumSimulations(), 1) << "the undo read makes no second simulation";
      EXPECT_EQ(f.physics().SimulationAt(0), sim);
      EXPECT_NE(sim->FindParticipantByActor(ball), nullptr);
      EXPECT_EQ(SimText(*sim), before);
    }
  }
}

// The garment is a soft participant, the source of a fitting session and
// the other actor of a constraint of the ball: all three links come back.
TEST_F(PhysicsDeletionUndo, AFittingSourceComesBackToItsSessions) {
  ASSERT_EQ(f.fitting().NumSimulations(), 1);
  DEFittingSimulation* fit = f.fitting().SimulationAt(0);
  DEBulletSimulation* sim = f.physics().SimulationAt(0);
  const std::string physicsBefore = SimText(*sim);
  // Makes sure that the actor deleted below really is the source of the session. Otherwise the
  // null check after the deletion would prove nothing.
  ASSERT_EQ(fit->fSourceProp, f.scene.GetActorByInternalName("garment"));
  {
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName("garment"));
    record.Remember(true);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      // While the garment is away the session must not keep a pointer to it.
      EXPECT_EQ(fit->fSourceProp, nullptr);
      record.RestoreDeletedActor();
      DEActor3D* garment = f.scene.GetActorByInternalName("garment");
      ASSERT_NE(garment, nullptr);
      EXPECT_EQ(f.fitting().NumSimulations(), 1);
      EXPECT_EQ(fit->fSourceProp, garment) << "the session finds its source again";
      EXPECT_EQ(f.physics().NumSimulations(), 1);
      // This text includes the garment's own item and the ball's constraint that names it, so two
      // of the three links are checked at once.
      EXPECT_EQ(SimText(*sim), physicsBefore);
    }
  }
}

// The undo file carries the current simulation only: a participant of
// another simulation comes back into it from the record's copy, with its
// body and constraints.
TEST_F(PhysicsDeletionUndo, AParticipantOfAnotherSimulationComesBackToIt) {
  DEBulletSimulation* sim = f.physics().SimulationAt(0);
  const std::string before = SimText(*sim);
  // Notes whether the map exists at the start. The expectation is that undoing leaves this as it
  // was, in either case.
  const bool hadMap = f.scene.GetActorByInternalName("ball")->GetWeightMapByName("c0") != nullptr;
  // The new simulation becomes the current one, which moves the ball's simulation out of that
  // place and so out of the undo file.
  DEBulletSimulation* other = f.physics().CreateNewSimulation("Other");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(f.physics().CurSimulation(), other);
  {
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName("ball"));
    record.Remember(true);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      EXPECT_EQ(sim->NumParticipants(), 2);
      record.RestoreDeletedActor();
      DEActor3D* ball = f.scene.GetActorByInternalName("ball");
      ASSERT_NE(ball, nullptr);
      ASSERT_EQ(f.physics().NumSimulations(), 2);
      // The current simulation is the one the undo read deals with, so a participant restored
      // without regard to its owner would turn up here.
      EXPECT_EQ(other->NumParticipants(), 0);
      ASSERT_NE(sim->FindParticipantByActor(ball), nullptr);
      // Put back at its old place at the front, not added at the end of the list.
      EXPECT_EQ(sim->ParticipantAt(0)->DravoActor(), ball);
      EXPECT_EQ(SimText(*sim), before);
      EXPECT_EQ(ball->GetWeightMapByName("c0") != nullptr, hadMap) << "the named map is neither lost nor made";
    }
  }
}


// Two simulations whose names differ only by a line break and a blank, each
// with bodies of its own, the one with the break current: undoing the
// deletion of one of its bodies, twice over, puts the body back into that
// simulation alone, whichever of the two was made first, and the scene
// reads back with each simulation holding its own bodies.
TEST(PhysicsNameDeletionUndo, ABodyComesBackToItsSimulationNotToOneOfTheNameItsFileWrites) {
  // The order of creation decides which simulation a search from the front meets first. Trying
  // both orders keeps a lucky first match from passing.
  for (const bool breakFirst : {false, true}) {
    SCOPED_TRACE(breakFirst ? "the name with the break made first" : "the name with the break made second");
    testsupport::TempFolderAsTmpdir temp;
    testsupport::TempFolder folder;
    FileScene f;
    DEUndoRestore<DEScene*> current(DEScene::msCurrentScene, &f.scene);
    ASSERT_EQ(f.Read(PropScene(folder, "")), 0);
    // Written to a file, "Drop\nTest" becomes "Drop Test", which is exactly the other simulation's
    // name. Finding the owner by the name in the undo file would therefore pick the wrong one.
    const struct {
      const char* name;
      const char* actors[2];
      int iterations;
    } made[] = {{"Drop\nTest", {"ball", "anchor"}, 31}, {"Drop Test", {"garment", "body"}, 32}};
    DEBulletSimulation* sims[2] = {nullptr, nullptr};
    // Only the order of creation changes. The index still ties each simulation to its row, so
    // sims[0] is the one with the line break in both runs.
    for (const int i : breakFirst ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
      sims[i] = f.physics().CreateNewSimulation(made[i].name);
      sims[i]->fSettings.iterations = made[i].iterations;
      for (const char* name : made[i].actors) {
        DEActor3D* actor = f.scene.GetActorByInternalName(name);
        ASSERT_NE(actor, nullptr) << name;
        (new DEBulletParticipant(actor, sims[i]))->SetType(2);
      }
    }
    // Set explicitly, since creation leaves the last one made as the current one, and that differs
    // between the two runs.
    ASSERT_TRUE(f.physics().SetCurSimulation(sims[0]));
    const std::string before[2] = {SimText(*sims[0]), SimText(*sims[1])};
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName("ball"));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      ASSERT_EQ(sims[0]->NumParticipants(), 1);
      record.RestoreDeletedActor();
      ASSERT_EQ(f.physics().NumSimulations(), 2);
      EXPECT_EQ(SimText(*sims[0]), before[0]);
      // Both texts are compared each round, because a body put into the wrong simulation changes
      // the other one too.
      EXPECT_EQ(SimText(*sims[1]), before[1]) << "the other simulation takes nothing";
    }
    Save(f.scene, folder.Path() + "/saved.dv3");
    FileScene g;
    // The current scene is switched for this one read and switched back at once, as f's record and
    // the restoring object declared above still belong to f.
    DEScene::msCurrentScene = &g.scene;
    ASSERT_EQ(g.Read(folder.Path() + "/saved.dv3"), 0);
    DEScene::msCurrentScene = &f.scene;
    ASSERT_EQ(g.physics().NumSimulations(), 2);
    for (long s = 0; s < 2; ++s) {
      const DEBulletSimulation* sim = g.physics().SimulationAt(s);
      // The names may no longer tell the two apart after writing, so the number of iterations, 31
      // or 32, says which row a simulation belongs to.
      const auto& m = made[sim->fSettings.iterations == made[0].iterations ? 0 : 1];
      SCOPED_TRACE(m.name);
      ASSERT_EQ(sim->NumParticipants(), 2);
      for (long k = 0; k < 2; ++k) EXPECT_STREQ(sim->ParticipantAt(k)->DravoActor()->GetInternalName(), m.actors[k]);
    }
  }
}

// Undoing a light's deletion reads back every light of the scene: each of
// two lights, deleted and put back twice over, leaves both lights and the
// prop in the simulation, in their places.
TEST(PhysicsLightDeletionUndo, EveryLightKeepsItsPartInTheSimulation) {
  for (const char* victim : {"KEY_WARM", "FILL_COOL"}) {
    SCOPED_TRACE(victim);
    testsupport::TempFolderAsTmpdir temp;
    testsupport::TempFolder folder;
    FileScene f;
    DEUndoRestore<DEScene*> current(DEScene::msCurrentScene, &f.scene);
    const std::string path = PropScene(folder,
                                       "light KEY_WARM\n\t{\n\tname Warm Key\n\tlightType 1\n\t}\n"
                                       "light FILL_COOL\n\t{\n\tname Cool Fill\n\tlightType 0\n\t}\n");
    // Set after f was made, because its constructor clears the flags, and cleared again so that
    // the undo reads below start without it.
    gIOFlags = kIOAddLights;
    ASSERT_EQ(f.Read(path), 0);
    gIOFlags = 0;
    ASSERT_EQ(f.scene.NumLights(), 2);
    DEBulletSimulation* sim = f.physics().CreateNewSimulation("Sim_1");
    ASSERT_NE(sim, nullptr);
    // Matched by position with the names in the loop below: the lights become rigid bodies and the
    // ball between them a soft one. With the ball in the middle, a light put back at the end of
    // the list changes the text.
    const int types[] = {2, 3, 2};
    int k = 0;
    for (const char* name : {"KEY_WARM", "ball", "FILL_COOL"}) {
      DEActor3D* a = f.scene.GetActorByInternalName(name);
      ASSERT_NE(a, nullptr) << name;
      (new DEBulletParticipant(a, sim))->SetType(types[k++]);
    }
    const std::string before = SimText(*sim);
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName(victim));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      ASSERT_EQ(f.scene.GetActorByInternalName(victim), nullptr);
      record.RestoreDeletedActor();
      // Both lights are read back although one was deleted, so the other must replace itself and
      // not appear a second time.
      ASSERT_EQ(f.scene.NumLights(), 2);
      for (const char* name : {"KEY_WARM", "FILL_COOL"}) {
        DEActor3D* light = f.scene.GetActorByInternalName(name);
        ASSERT_NE(light, nullptr) << name;
        // The light that was not deleted is checked as well: the undo read may have made it anew,
        // and its participant then has to follow it.
        EXPECT_NE(sim->FindParticipantByActor(light), nullptr) << name;
      }
      EXPECT_EQ(SimText(*sim), before);
    }
  }
}

// Deleting a constraint's transform object takes the constraint and its
// strength channel along. Undoing it, twice over, gives the channel back
// its own value and keys, not a fresh channel at full strength.
TEST_F(PhysicsDeletionUndo, AStrengthChannelKeepsItsKeysWhenItsObjectComesBack) {
  DEActor3D* ball = f.scene.GetActorByInternalName("ball");
  ASSERT_NE(ball, nullptr);
  DEParm* strength = ball->FindParmByInternalName("c1");
  ASSERT_NE(strength, nullptr);
  ASSERT_NE(strength->Interp(), nullptr);
  // Gives the existing keys the value 0.4 and then adds one of 0.7 at frame 10. Neither is 1, the
  // strength of a new constraint, so a freshly made channel cannot pass for this one.
  strength->SetValueAllKeys(0.4f);
  strength->Interp()->SetKeyFrame(10, 0.7f, nullptr);
  // Lists the keys as "frame:value" pairs in one string, so a single comparison covers their
  // number, order and values. A missing channel or one without keys gives an empty text instead of
  // failing inside the helper.
  auto keys = [](DEParm* p) {
    std::string text;
    for (int i = 0; p && p->Interp() && i < p->Interp()->GetNumbKeys(); ++i)
      text += std::to_string(p->Interp()->GetKey(i).frame) + ":" + std::to_string(p->Interp()->GetKey(i).value) + " ";
    return text;
  };
  const std::string before = keys(strength);
  // The record is made for the anchor, while what is checked belongs to the ball. The channel is
  // lost indirectly, through the constraint that goes with its transform object.
  DEActorDeletionUndoData record(f.scene.GetActorByInternalName("anchor"));
  record.Remember(true);
  ASSERT_TRUE(record.FileWritten());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    record.DeleteActor(true, true);
    ASSERT_EQ(ball->FindParmByInternalName("c1"), nullptr) << "the channel goes with its constraint";
    record.RestoreDeletedActor();
    // The channel is a new object after each undo, so it is fetched again; strength points at the
    // one that was deleted.
    DEParm* back = ball->FindParmByInternalName("c1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(keys(back), before);
    float v = 0;
    back->GetValue(&v);
    // The channel's present value has to return along with the keys.
    EXPECT_FLOAT_EQ(v, 0.4f);
  }
}

// A body's object and limited constraints stand on transform objects that
// are parented to the body, so deleting the body takes them along. Undoing
// it gives each constraint its own object back, parented as it was, not a
// new one beside it: as often as it is undone, whether the undo file
// carries the body's simulation or the record's copy brings it back.
TEST_F(PhysicsDeletionUndo, ConstraintObjectsOfTheBodyComeBackAsTheirOwn) {
  DEBulletSimulation* sim = f.physics().SimulationAt(0);
  DEBulletActor* body = sim->ParticipantAt(0)->BulletActor();
  ASSERT_NE(body, nullptr);
  std::vector<std::string> ids;
  // These are the two kinds that are given a transform object of their own by NewConstraint.
  for (const int type : {DEBulletConstraint::kObject, DEBulletConstraint::kLimited}) {
    DEBulletConstraint* c = body->NewConstraint(type);
    ASSERT_NE(c, nullptr);
    // The ids are kept as strings because the constraints themselves are destroyed and remade with
    // the body.
    ids.push_back(c->fInternalName.c_str());
  }
  // Counted after the constraints are made, so it includes their transform objects. One more after
  // an undo would mean a second object beside the restored one.
  const long actors = f.scene.NumActors();
  const std::string before = SimText(*sim);
  for (const bool otherCurrent : {false, true}) {
    SCOPED_TRACE(otherCurrent ? "another simulation current" : "the body's simulation current");
    if (otherCurrent) {
      // Made in the second pass and left as the current simulation. The ball's participant then
      // has to come back from the record's copy instead of the undo file.
      ASSERT_NE(f.physics().CreateNewSimulation("Other"), nullptr);
    }
    // A new record for each pass, since after the first pass the ball is a different object.
    DEActorDeletionUndoData record(f.scene.GetActorByInternalName("ball"));
    record.Remember(true);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteActor(true, true);
      record.RestoreDeletedActor();
      DEActor3D* ball = f.scene.GetActorByInternalName("ball");
      ASSERT_NE(ball, nullptr);
      EXPECT_EQ(f.scene.NumActors(), actors) << "no transform object is made beside the one that comes back";
      ASSERT_NE(sim->FindParticipantByActor(ball), nullptr);
      // The old body went with the ball, so the pointer is taken anew from the restored
      // participant.
      body = sim->FindParticipantByActor(ball)->BulletActor();
      ASSERT_NE(body, nullptr);
      for (const std::string& id : ids) {
        const DEBulletConstraint* c = nullptr;
        for (long k = 0; k < body->fConstraints.GetCount(); ++k)
          if (id == body->fConstraints[k]->fInternalName.c_str()) c = body->fConstraints[k];
        ASSERT_NE(c, nullptr) << id;
        // A transform object is named after its constraint's id followed by " 1". It has to be
        // this actor that the constraint uses, and the restored ball that is its parent.
        DEActor3D* object = f.scene.GetActorByInternalName((id + " 1").c_str());
        ASSERT_NE(object, nullptr) << id;
        EXPECT_EQ(c->fTransformActor, object) << id;
        EXPECT_EQ(object->Parent(), ball) << id;
      }
      EXPECT_EQ(SimText(*sim), before);
    }
  }
}
