// IK chains: link records, weights, the solver, and a figure's chains with
// their goals, solved against the pose.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInkyChain.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "FigureTestSupport.h"
#include "MAT.h"

namespace {

using figtest::FigureScene;

// The solver is held to a distance, not to single coordinates, so most goal checks compare this
// result with 0.0035, the same figure Solve passes as its last argument.
float Dist(const VERTEX& a, const VERTEX& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// std::isfinite is false for NaN as well as for both infinities, so a single division by zero
// anywhere in the matrix shows up, the translation row and the last column included.
bool Finite(const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) return false;
  return true;
}

// A chain of n unit links along +y, link k from y = k to y = k + 1.
void BuildArm(DEInkyChain& chain, int n, int jointType = 0) {
  // The hinge point lies one unit along +z from the link's origin, so a joint that uses it turns
  // about the z axis and the link swings in the xy plane. The chain must be empty on entry: the
  // first link is left a root only because its index is 0. With n = 3 the arm runs from y = 0 to y
  // = 3.
  for (int k = 0; k < n; ++k) {
    const VERTEX o{0, static_cast<float>(k), 0}, e{0, static_cast<float>(k + 1), 0}, h{0, static_cast<float>(k), 1};
    // AddLink returns the index of the new link. A new link has parent -1, so each one after the
    // first has to be attached to the link before it; otherwise the solver would see n separate
    // roots.
    const long i = chain.AddLink(1.0f, &o, &e, &h, jointType);
    if (i > 0) chain.SetLinkParentStatus(i, i - 1, 1);
  }
}

// Runs one complete solve. The order matters: the goal is placed first, PrimeTree then derives the
// per-link data such as relWeight from the current weights, and only after that does the solver
// run. Weights, joint types and hinge angles therefore have to be set before this is called.
void Solve(DEInkyChain& chain, const VERTEX& goal) {
  float m[4][4];
  MAT_Translate(m, goal.x, goal.y, goal.z);
  // The goal is a point in the goal's own space carried by its world matrix. With a pure
  // translation and the local point at zero, the world goal is exactly the given vertex.
  chain.SetGoalWorldMat(m);
  const VERTEX zero{0, 0, 0};
  chain.SetGoalVert(&zero);
  chain.PrimeTree();
  chain.DoInverseKinematicsFrame(0, 0.001f, 0.0035f);
}

// Takes the link with the highest index and does not follow parents, which gives the tip only for
// chains whose links were added from root to tip. The chain needs at least one link, as the index
// is the count minus one.
VERTEX EndOf(const DEInkyChain& chain) {
  const INKIN_LINK* last = chain.Link(chain.GetNumberLinks() - 1);
  return last->worldEndPoint;
}

// ---------------------------------------------------------------------------
// records

TEST(DEInkyChainLinks, NewChainDefaults) {
  // The on state is reported as the switch combined with having links. SetOnOff(true) on the empty
  // chain is remembered though it reads off, and adding the first link makes GetOnOff true without
  // a second call.
  DEInkyChain chain;
  EXPECT_EQ(chain.GetNumberLinks(), 0);
  EXPECT_FALSE(chain.GetOnOff());
  chain.SetOnOff(true);
  EXPECT_FALSE(chain.GetOnOff()) << "on without links still reads off";
  EXPECT_EQ(chain.MaxIters(), 100);
  EXPECT_FALSE(chain.AbsoluteWeight());
  EXPECT_EQ(chain.GetGoalData(), nullptr);
  EXPECT_EQ(chain.NewLink(), 0);
  EXPECT_TRUE(chain.GetOnOff());
  const INKIN_LINK* l = chain.Link(0);
  // The full float range stands for a hinge without limits, so a new link can turn freely until
  // SetLinkHingeAngles narrows it.
  EXPECT_EQ(l->minAngle, -FLT_MAX);
  EXPECT_EQ(l->maxAngle, FLT_MAX);
  EXPECT_EQ(l->weight, 1.0f);
  EXPECT_EQ(l->parent, -1);
  EXPECT_EQ(l->jointType, 0);
}

// Deleting and inserting shift the indexes above the place of change, and stored parent indexes
// have to follow. Links 0, 1, 2 have parents -1, 0, 1. Removing link 1 moves the last link down to
// index 1, and its parent becomes 0, the parent of the removed link.
TEST(DEInkyChainLinks, DeleteAndInsertKeepParentIndexes) {
  DEInkyChain chain;
  BuildArm(chain, 3);
  // The data values are the integers 1, 2 and 3 written as pointers. They are only compared here,
  // never followed, and let the test recognise a link after its index has changed.
  for (long i = 0; i < 3; ++i) chain.SetLinkData(i, reinterpret_cast<void*>(i + 1));
  EXPECT_EQ(chain.DeleteLink(1), 0);
  ASSERT_EQ(chain.GetNumberLinks(), 2);
  EXPECT_EQ(chain.Link(0)->parent, -1);
  EXPECT_EQ(chain.Link(1)->parent, 0);
  EXPECT_EQ(chain.Link(1)->data, reinterpret_cast<void*>(3));
  // Two links are left, so index 2 equals the count and is refused with -1.
  EXPECT_EQ(chain.DeleteLink(2), -1);
  const VERTEX o{5, 5, 5};
  // The last argument is the index to insert at, the one before it the joint type. The link at
  // index 1 moves up to 2 with its parent 0 unchanged, because link 0 lies below the insertion,
  // while the new record starts as a root with parent -1.
  chain.InsertLink(2.0f, &o, &o, nullptr, 1, 1);
  ASSERT_EQ(chain.GetNumberLinks(), 3);
  EXPECT_EQ(chain.Link(1)->weight, 2.0f);
  EXPECT_EQ(chain.Link(1)->parent, -1);
  EXPECT_EQ(chain.Link(2)->parent, 0);
  EXPECT_EQ(chain.Link(2)->data, reinterpret_cast<void*>(3));
  chain.InsertLink(1.0f, &o, &o, nullptr, 0, 9);  // above the count: nothing
  EXPECT_EQ(chain.GetNumberLinks(), 3);
  // The new record keeps the other fields of the link that moved up.
  EXPECT_EQ(chain.FindLinkByData(reinterpret_cast<void*>(3)), 1);
  // The data pointer 3 is now held by links 1 and 2, and the search returns the lower index. A
  // pointer that no link holds gives -1.
  EXPECT_EQ(chain.FindLinkByData(&chain), -1);
}

TEST(DEInkyChainLinks, SettersIgnoreIndexesOutsideTheChain) {
  DEInkyChain chain;
  BuildArm(chain, 2);
  const VERTEX p{9, 9, 9};
  float m[4][4];
  MAT_Identity(m);
  // The three indexes cover one below the range, the count itself, which is the usual off-by-one,
  // and one far above. The setters return nothing, so the count and an untouched origin afterwards
  // show that no write landed.
  for (long bad : {-1L, 2L, 1000L}) {
    chain.SetLinkOrigin(bad, &p);
    chain.SetLinkEndPoint(bad, &p);
    chain.SetLinkHingePoint(bad, &p);
    chain.SetLinkWeight(bad, 3.0f);
    chain.SetLinkWorldMat(bad, m);
    chain.SetLinkParentStatus(bad, 0, 1);
    chain.SetLinkRots(bad, 1, 2, 3);
    chain.SetLinkData(bad, &chain);
    chain.SetLinkHingeAngles(bad, 0, 0);
    chain.SetLinkJointType(bad, 2);
    EXPECT_EQ(chain.GetLinkData(bad), nullptr);
  }
  EXPECT_EQ(chain.GetNumberLinks(), 2);
  EXPECT_EQ(chain.Link(1)->origin.y, 1.0f);
}

// With the absolute setting, the expected values equal each weight divided by the sum from that
// link to the tip: 1/3, 1/2, 1/1. Without it, each weight is divided by the total, so 2, 1, 1
// gives 0.5, 0.25, 0.25. Weights that add up to 0 must still give a number, as 0/0 would be NaN
// and fail the comparison.
TEST(DEInkyChainLinks, RelativeWeights) {
  const struct {
    bool absolute;
    float w[3];
    float rel[3];
  } cases[] = {
      {true, {1, 1, 1}, {1.0f / 3, 0.5f, 1.0f}},
      {false, {1, 1, 1}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
      {false, {0, 0, 0}, {1e-6f, 1e-6f, 1e-6f}},
      {false, {2, 1, 1}, {0.5f, 0.25f, 0.25f}},
  };
  for (const auto& c : cases) {
    DEInkyChain chain;
    BuildArm(chain, 3);
    chain.SetAbsoluteWeight(c.absolute);
    for (int i = 0; i < 3; ++i) chain.SetLinkWeight(i, c.w[i]);
    // relWeight is filled in here from the weights, so it is read only after this call. Changing a
    // weight later needs another PrimeTree before the result counts.
    chain.PrimeTree();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(chain.Link(i)->relWeight, c.rel[i], 1e-6f) << c.absolute << " " << i;
  }
  DEInkyChain chain;
  BuildArm(chain, 1);
  // A negative weight is stored by its size, so -2 becomes 2 and cannot cancel other weights in
  // the sum.
  chain.SetLinkWeight(0, -2.0f);
  EXPECT_EQ(chain.Link(0)->weight, 2.0f);
}

// ---------------------------------------------------------------------------
// solver

TEST(DEInkyChainSolver, ReachesReachableGoals) {
  // Each goal lies within the arm's length of 3 from the root at the origin: the distances are
  // about 2.12, 2.69, 1.73 and 2.06. Two of them leave the xy plane, so the arm has to bend in
  // three dimensions.
  const VERTEX goals[] = {{1.5f, 1.5f, 0}, {0, 2.5f, 1}, {-1, 1, -1}, {2, 0.5f, 0}};
  for (const VERTEX& g : goals) {
    // Solving leaves the links turned, so each goal gets a newly built arm; otherwise a result
    // would depend on the goal before it.
    DEInkyChain chain;
    BuildArm(chain, 3);
    Solve(chain, g);
    EXPECT_LT(Dist(EndOf(chain), g), 0.0035f) << g.x << "," << g.y << "," << g.z;
    EXPECT_FALSE(chain.GoalMissed());
    // The links stay joined.
    for (long k = 1; k < 3; ++k) EXPECT_LT(Dist(chain.Link(k)->worldOrigin, chain.Link(k - 1)->worldEndPoint), 1e-4f);
    // Reach is the summed length of the three unit links. It stays 3 whatever the pose, since
    // solving turns links and does not stretch them.
    EXPECT_NEAR(chain.Reach(), 3.0f, 1e-5f);
  }
}

// The two-link arm already ends at (0, 2, 0), so the distance is within tolerance before the first
// pass and the solver leaves the pose as it is. A pass count of 0 is thus a success and not a sign
// that nothing was solved.
TEST(DEInkyChainSolver, GoalAtTheEndRunsNoPass) {
  DEInkyChain chain;
  BuildArm(chain, 2);
  Solve(chain, VERTEX{0, 2, 0});
  EXPECT_EQ(chain.LastPasses(), 0);
  EXPECT_FALSE(chain.GoalMissed());
  EXPECT_NEAR(chain.Residual().y, 0.0f, 1e-6f);
}

// The goal is about 4.24 units away while the arm reaches 2, so no pass can succeed and the solver
// has to stop by its limit.
TEST(DEInkyChainSolver, GoalOutOfReachIsMissedAfterAllPasses) {
  DEInkyChain chain;
  BuildArm(chain, 2);
  Solve(chain, VERTEX{3, 3, 0});
  EXPECT_TRUE(chain.GoalMissed());
  // The count ends one above the default MaxIters of 100. Code that compares LastPasses with the
  // limit has to allow for that extra one.
  EXPECT_EQ(chain.LastPasses(), 101);
  // Stretched straight towards the goal.
  const VERTEX end = EndOf(chain);
  // The goal lies on the diagonal, so a straight arm ends near (1.41, 1.41) with equal x and y.
  // That leaves a residual of about 1.59 on each axis, well above the 0.5 asked for. The size
  // alone is tested, as the sign depends on which way the difference is taken.
  EXPECT_NEAR(end.x, end.y, 1e-2f);
  EXPECT_GT(std::fabs(chain.Residual().x), 0.5f);
}

// Joint type 2 locks link 1 to link 0. Both start along +y, so they must stay parallel and the arm
// behaves as one stick of length 2. The goal at (1.4142, 1.4142) is just 2 units from the root,
// the one distance such a stick can meet.
TEST(DEInkyChainSolver, RigidJointsAreCarriedAlong) {
  DEInkyChain chain;
  BuildArm(chain, 2);
  chain.SetLinkJointType(1, 2);
  Solve(chain, VERTEX{1.4142f, 1.4142f, 0});
  // Link 1 keeps its direction relative to link 0.
  const INKIN_LINK* a = chain.Link(0);
  const INKIN_LINK* b = chain.Link(1);
  // The goal and the arm lie in the plane z = 0, so the directions are compared in x and y only.
  const VERTEX da{a->worldEndPoint.x - a->worldOrigin.x, a->worldEndPoint.y - a->worldOrigin.y, 0};
  const VERTEX db{b->worldEndPoint.x - b->worldOrigin.x, b->worldEndPoint.y - b->worldOrigin.y, 0};
  EXPECT_NEAR(da.x, db.x, 1e-3f);
  EXPECT_NEAR(da.y, db.y, 1e-3f);
  EXPECT_LT(Dist(EndOf(chain), VERTEX{1.4142f, 1.4142f, 0}), 0.01f);
}

// The link starts along +y and the goal on +x asks for a quarter turn, far beyond either limit.
// The hinge has to stop at 0 degrees in the first case and at 10 in the second.
TEST(DEInkyChainSolver, HingeLimitsBoundOneSolve) {
  const struct {
    float min, max, limit;
  } cases[] = {{0, 0, 0}, {-10, 10, 10}};
  for (const auto& c : cases) {
    DEInkyChain chain;
    BuildArm(chain, 1, 1);  // hinge about z through the origin
    chain.SetLinkHingeAngles(0, c.min, c.max);
    Solve(chain, VERTEX{1, 0, 0});
    EXPECT_LE(std::fabs(chain.Link(0)->hingeAngle), c.limit + 1e-3f);
    const VERTEX end = EndOf(chain);
    // Measures the angle from +y, since x is passed first, and converts radians to degrees, the
    // unit of the hinge limits. The absolute value accepts a turn in either sense about z.
    EXPECT_NEAR(std::atan2(std::fabs(end.x), end.y) * 57.29578f, c.limit, 0.05f);
  }
}

TEST(DEInkyChainSolver, DegenerateChainsStayFinite) {
  // Zero-length links, a goal on the hinge axis, a goal at the root.
  {
    // Origin and end point coincide, so the links have no direction to normalise. The goal cannot
    // be met; what counts is that no NaN enters the matrices, because it would spread to whatever
    // is later multiplied by them.
    DEInkyChain chain;
    const VERTEX o{0, 0, 0};
    chain.AddLink(1.0f, &o, &o, nullptr, 0);
    chain.AddLink(1.0f, &o, &o, nullptr, 0);
    Solve(chain, VERTEX{1, 1, 1});
    for (long i = 0; i < 2; ++i) EXPECT_TRUE(Finite(chain.Link(i)->worldMat));
  }
  {
    // The hinge axis is z and the goal (0, 0, 5) lies on it. Projected into the plane of the hinge
    // the goal has no length and gives no angle, so the link must stay at 0.
    DEInkyChain chain;
    BuildArm(chain, 1, 1);
    Solve(chain, VERTEX{0, 0, 5});
    EXPECT_TRUE(Finite(chain.Link(0)->worldMat));
    EXPECT_FLOAT_EQ(chain.Link(0)->hingeAngle, 0.0f);
  }
  {
    // The goal coincides with the root, so the direction from link 0's origin to the goal is zero.
    // Two unit links could fold back onto it, but only finite matrices are asked for, not that the
    // goal is met.
    DEInkyChain chain;
    BuildArm(chain, 2);
    Solve(chain, VERTEX{0, 0, 0});
    for (long i = 0; i < 2; ++i) EXPECT_TRUE(Finite(chain.Link(i)->worldMat));
  }
}

// Every link of a solved chain is only turned: its rows stay unit length
// and square to each other, with no mirroring.
void ExpectTurnedOnly(const DEInkyChain& chain) {
  for (long i = 0; i < chain.GetNumberLinks(); ++i) {
    const auto& m = chain.Link(i)->worldMat;
    // Takes the dot products of the rows of the upper 3x3 part: 1 for a row with itself, 0 for two
    // different rows. The translation in row 3 is left out because it may hold any value.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(m[r][0] * m[c][0] + m[r][1] * m[c][1] + m[r][2] * m[c][2], r == c ? 1.0f : 0.0f, 1e-4f)
            << "link " << i << " rows " << r << ", " << c;
    // Rows of unit length at right angles also fit a mirroring, whose determinant is -1. Only +1
    // leaves a pure turn.
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                      m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    EXPECT_NEAR(det, 1.0f, 1e-4f) << "link " << i;
  }
}

TEST(DEInkyChainSolver, LinksAreTurnedNotScaledWhereDirectionsGiveNoPlane) {
  // In the first three cases the direction to the arm's end and the direction to the goal lie on
  // one line. Their cross product is zero, so it gives no axis to turn about, and dividing by its
  // length would scale or ruin the matrix. The last case gets there through a link whose two
  // points are equal.
  const struct Case {
    const char* what;
    std::vector<VERTEX> joints;  // origins, then the last end point
    VERTEX goal;
  } cases[] = {
      {"a straight arm, the goal straight behind its root", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {0, -1.5f, 0}},
      {"a straight arm along x, the goal behind it", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {-1, 0, 0}},
      {"a straight arm, the goal on it short of its end", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {0, 0.5f, 0}},
      {"a last link without length", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEInkyChain chain;
    // n joints give n - 1 links, each from one joint to the next. The test is written as k + 1 <
    // size() because size() - 1 would wrap round on an empty list.
    for (size_t k = 0; k + 1 < c.joints.size(); ++k) {
      const long i = chain.AddLink(1.0f, &c.joints[k], &c.joints[k + 1], nullptr, 0);
      if (i > 0) chain.SetLinkParentStatus(i, i - 1, 1);
    }
    Solve(chain, c.goal);
    ExpectTurnedOnly(chain);
    // Keeping the matrices sound is not enough: these goals are all within reach, at distances
    // 1.5, 1, 0.5 and 1 from the root, so the solver also has to break out of the straight line
    // and arrive.
    EXPECT_LT(Dist(EndOf(chain), c.goal), 0.0035f);
  }
  // A zero direction turns nothing; opposite ones turn about an axis
  // across b.
  const VERTEX up{0, 1, 0}, down{0, -1, 0}, none{0, 0, 0};
  float m[4][4];
  // The return value tells whether a turn was made. On 0 the matrix is still written, as the
  // identity, so a caller may multiply by it without looking at the result.
  EXPECT_EQ(INKIN_vectRotate(&up, &none, 1.0f, m), 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m[r][c], r == c ? 1.0f : 0.0f);
  // The vectors are opposite, so many axes are possible and x and z of the result are not fixed.
  // Whichever axis is taken, the turned vector keeps length 1 and its y is cos(3), about -0.99.
  EXPECT_EQ(INKIN_vectRotate(&down, &up, 3.0f, m), 1);
  VERTEX out;
  MAT_VertTransform(&up, &out, 1, m);
  EXPECT_NEAR(out.x * out.x + out.y * out.y + out.z * out.z, 1.0f, 1e-5f);
  EXPECT_NEAR(out.y, std::cos(3.0f), 1e-5f);
}

// The second vector is turned towards the first by an angle in radians: a quarter turn takes +y to
// +x. An angle of 1e-6 counts as no turn and returns 0.
TEST(DEInkyChainSolver, VectRotateTurnsBTowardsA) {
  const VERTEX a{1, 0, 0}, b{0, 1, 0};
  float m[4][4];
  EXPECT_EQ(INKIN_vectRotate(&a, &b, 1.5707964f, m), 1);
  VERTEX out;
  MAT_VertTransform(&b, &out, 1, m);
  EXPECT_NEAR(out.x, 1.0f, 1e-5f);
  EXPECT_NEAR(out.y, 0.0f, 1e-5f);
  EXPECT_EQ(INKIN_vectRotate(&a, &b, 1e-6f, m), 0);
  // Half a turn of a vector on the x axis turns about z.
  const VERTEX x{1, 0, 0}, minusX{-1, 0, 0};
  EXPECT_EQ(INKIN_vectRotate(&minusX, &x, 3.1415927f, m), 1);
  MAT_VertTransform(&x, &out, 1, m);
  EXPECT_NEAR(out.x, -1.0f, 1e-5f);
  EXPECT_NEAR(out.z, 0.0f, 1e-5f);
  // Two equal vectors span no plane, so there is no axis and the call reports false.
  EXPECT_FALSE(INKIN_VectRotateAdjustable(&a, &a, 1.0f, m));
}

// ---------------------------------------------------------------------------
// chains of a figure

TEST(DEFigureChains, LinkWeightsAfterThreeLinks) {
  // Each weight is a fifth of the one before it: 0.2, 0.04, 0.008. Links added from the root
  // outwards therefore count less and less towards the tip, and the order of the
  // AddActorToInkyChain calls decides both the weights and the parents.
  FigureScene s;
  long index = -1;
  DEInkyChain* chain = s.figure->NewInkyChain(&index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(s.figure->GetInkyChain(0), chain);
  EXPECT_EQ(s.figure->GetInkyChain(1), nullptr);
  for (DEActor3D* a : {s.hip, s.chest, s.head}) s.figure->AddActorToInkyChain(chain, a, false);
  ASSERT_EQ(chain->GetNumberLinks(), 3);
  EXPECT_NEAR(chain->Link(0)->weight, 0.2f, 1e-6f);
  EXPECT_NEAR(chain->Link(1)->weight, 0.04f, 1e-6f);
  EXPECT_NEAR(chain->Link(2)->weight, 0.008f, 1e-6f);
  EXPECT_EQ(s.head->IKChain(), chain);
  EXPECT_EQ(chain->Link(2)->parent, 1);
  // Adding the same actor again changes nothing.
  s.figure->AddActorToInkyChain(chain, s.head, false);
  EXPECT_EQ(chain->GetNumberLinks(), 3);
  // The figure has no chain with index 7, so the link is refused with -1.
  EXPECT_EQ(s.figure->AddInkyLink(7, s.head), -1);
}

TEST(DEFigureChains, SecondGoalDemotesTheFirst) {
  // The last argument of AddActorToInkyChain makes the actor the goal instead of a link. A chain
  // has one goal, so adding the prop as goal turns the head into link 1, joined to the chest at
  // link 0.
  FigureScene s;
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  s.figure->AddActorToInkyChain(chain, s.head, true);
  EXPECT_EQ(chain->GetGoalData(), s.head);
  EXPECT_TRUE(s.head->IKGoal());
  // A goal knows two parents: the ordinary one, the chest, used while the chain is off, and the
  // hip, which carries the chain's first link and is the goal's parent while the chain is on.
  EXPECT_EQ(s.head->NonInkyParent(), s.chest);
  EXPECT_EQ(s.head->IKParent(), s.hip);
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  prop->SetParentByActor(s.head);
  s.figure->AppendActor(prop);
  s.figure->AddActorToInkyChain(chain, prop, true);
  EXPECT_EQ(chain->GetGoalData(), prop);
  EXPECT_FALSE(s.head->IKGoal());
  EXPECT_EQ(chain->FindLinkByData(s.head), 1);
  EXPECT_EQ(chain->Link(1)->parent, 0);
  EXPECT_EQ(chain->Link(1)->parentStatus, 1);
  // Deleting the goal promotes the last link.
  s.figure->DeleteActorFromInkyChain(chain, prop);
  EXPECT_EQ(chain->GetGoalData(), s.head);
  EXPECT_EQ(chain->GetNumberLinks(), 1);
  EXPECT_EQ(s.head->IKChain(), nullptr);
  // A goal without links left leaves the chain without a goal.
  s.figure->DeleteActorFromInkyChain(chain, s.chest);
  s.figure->DeleteActorFromInkyChain(chain, s.head);
  EXPECT_EQ(chain->GetGoalData(), nullptr);
}

// Activating moves the head from the chest to the hip, and deleting the chain has to undo that.
// The run with the chain off makes sure that a parent already in place is left alone. Either way
// no actor may still refer to the deleted chain.
TEST(DEFigureChains, DeletingAnOnChainPutsTheGoalBack) {
  for (bool on : {true, false}) {
    FigureScene s;
    DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
    s.figure->AddActorToInkyChain(chain, s.chest, false);
    s.figure->AddActorToInkyChain(chain, s.head, true);
    if (on) s.figure->ActivateInkyChain(chain, false);
    EXPECT_EQ(s.head->Parent(), on ? s.hip : s.chest);
    s.figure->DeleteInkyChain(chain);
    EXPECT_EQ(s.figure->NumInkyChains(), 0);
    EXPECT_EQ(s.head->Parent(), s.chest);
    EXPECT_EQ(s.head->GoalChain(), nullptr);
    EXPECT_EQ(s.chest->IKChain(), nullptr);
  }
}

// While the chain is on, the goal's rotation must not be held by its minimum, so UsesMin is false;
// switching off brings the limit back. Internal names are matched with case.
TEST(DEFigureChains, GoalLimitsFollowTheChain) {
  FigureScene s;
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  chain->SetInternalName("rArm");
  EXPECT_EQ(s.figure->GetInkyChainByInternalName("rArm"), chain);
  EXPECT_EQ(s.figure->GetInkyChainByInternalName("rarm"), nullptr);
  s.figure->CheckIKGoalLimits();  // no goal: nothing
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  s.figure->AddActorToInkyChain(chain, s.head, true);
  DEParm* xRot = s.head->FindParmByCode(1);
  ASSERT_NE(xRot, nullptr);
  s.figure->ActivateInkyChain(chain, false);
  EXPECT_TRUE(chain->GetOnOff());
  s.figure->CheckIKGoalLimits();
  EXPECT_FALSE(xRot->UsesMin());
  s.figure->DeactivateInkyChain(chain, false, true, 0);
  EXPECT_FALSE(chain->GetOnOff());
  EXPECT_TRUE(xRot->UsesMin());
  // The only chain is already off at this point and the call still returns 1, so the result is not
  // a sign that something was switched.
  EXPECT_EQ(s.figure->DeactivateAllInkyChains(), 1);
}

// Hip, chest and head are unit bones stacked from y = 0, 1 and 2 at x = 0.5, and the goal sits at
// the chest's end (0.5, 2). Moving it by (1, -1) puts it at (1.5, 1), exactly one unit from the
// chest's origin (0.5, 1), so a quarter turn of the chest meets it.
TEST(DEFigureChains, ResolveMovesTheLinksOnceAPose) {
  FigureScene s;
  for (DEActor3D* a : {s.hip, s.chest, s.head}) {
    const float y = a == s.hip ? 0.0f : a == s.chest ? 1.0f : 2.0f;
    a->SetOrigin(0.5f, y, 0);
    a->SetEndPoint(0.5f, y + 1, 0);
  }
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  DEActor3D* goal = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  goal->SetParentByActor(s.chest);
  s.figure->AppendActor(goal);
  goal->AddStandardParms(nullptr);
  goal->SetOrigin(0.5f, 2, 0);
  goal->SetEndPoint(0.5f, 2.5f, 0);
  s.figure->AddActorToInkyChain(chain, goal, true);
  s.figure->ActivateInkyChain(chain, false);
  ASSERT_EQ(goal->Parent(), s.hip);
  // Move the goal sideways and solve.
  goal->SetParmValue("xtran", 1.0f);
  goal->SetParmValue("ytran", -1.0f);
  s.Pose();
  // Resolving acts on marked changes: the goal is marked as changed and the figure as needing a
  // solve. The solve clears the figure's mark, which is why the later call does nothing.
  goal->SetChanged(true);
  s.figure->SetNeedsIKResolve(true);
  s.figure->ResolveInkyChains(nullptr);
  EXPECT_FALSE(s.figure->NeedsIKResolve());
  VERTEX end;
  // This is the chest's end before posing. Sending it through the world matrix shows where the
  // solve has put it.
  const VERTEX localEnd{0.5f, 2, 0};
  MAT_VertTransform(&localEnd, &end, 1, s.chest->fWorldMat);
  EXPECT_LT(Dist(end, VERTEX{1.5f, 1, 0}), 0.01f);
  EXPECT_TRUE(Finite(s.chest->fWorldMat));
  // Without a pose change nothing is solved again.
  float before[4][4];
  MAT_Copy(s.chest->fWorldMat, before);
  // The matrix is spoiled on purpose. A second solve would write over the added 5, so finding it
  // afterwards shows that none took place.
  s.chest->fWorldMat[3][0] += 5.0f;
  s.figure->ResolveInkyChains(nullptr);
  EXPECT_FLOAT_EQ(s.chest->fWorldMat[3][0], before[3][0] + 5.0f);
}

TEST(DEFigureChains, GoalMovedAwayFromItsIKParentIsNotSolved) {
  FigureScene s;
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  s.figure->AddActorToInkyChain(chain, s.head, true);
  s.figure->ActivateInkyChain(chain, false);
  // The active chain had put the goal under the hip. Hanging it back on the chest would let
  // solving the chest move its own goal, so the chain is skipped even though the goal has moved
  // and both marks are set.
  s.head->SetParentByActor(s.chest);
  float before[4][4];
  MAT_Copy(s.chest->fWorldMat, before);
  s.head->fWorldMat[3][0] = 4.0f;
  s.head->SetChanged(true);
  s.figure->SetNeedsIKResolve(true);
  s.figure->ResolveInkyChains(nullptr);
  EXPECT_FLOAT_EQ(s.chest->fWorldMat[3][0], before[3][0]);
}

}  // namespace

namespace {

// Records the event numbers in the order they arrive. The using line is needed because the
// override would otherwise hide the base class's other HandleEvent overloads.
struct FigureEvents : DESceneObjectHandler {
  long HandleEvent(DESceneObject*, long event, float (*)[4]) override {
    events.push_back(event);
    return 0;
  }
  using DESceneObjectHandler::HandleEvent;
  std::vector<long> events;
};

// Gives the world position of the goal's origin at a frame. The frame is set before the transforms
// are recomputed, since the channels are read at the current one. The movie stays at that frame
// afterwards, so callers set the frame they want next.
VERTEX GoalAt(FigureScene& s, DEActor3D* goal, int frame) {
  s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, true, false);
  s.scene.RecomputeSceneTransforms();
  s.hip->ApplyParms();
  goal->ApplyParms();
  const VERTEX o{goal->Origin()[0], goal->Origin()[1], goal->Origin()[2]};
  VERTEX w;
  MAT_VertTransform(&o, &w, 1, goal->fWorldMat);
  return w;
}

// Channels read their curves at the current movie's frame.
struct CurrentMovie {
  // Must be declared after the scene whose movie it installs. Locals are destroyed in reverse
  // order, so the old gMovie is back before that movie goes away. It owns neither pointer.
  explicit CurrentMovie(DEMovie* movie) : saved(gMovie) { gMovie = movie; }
  ~CurrentMovie() { gMovie = saved; }
  DEMovie* saved;
};

// The scene's transform pass starts at its universe: the figure's hip
// hangs from one.
void HangFromAUniverse(FigureScene& s) {
  DEActor3D* universe = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  universe->SetParentByActor(nullptr);
  // The qualified call picks the base class's version, which takes the name alone; the actor's own
  // version takes two more arguments.
  universe->DESceneObject::SetInternalName("UNIVERSE");
  s.scene.AddActorToEnd(universe, false, false);
  s.scene.fUniverseActor = universe;
  s.hip->SetParentByActor(universe);
}

// Switching on moves the goal from the chest to the hip, so the motion it got from the chest has
// to be keyed into the goal itself. The positions at frames 0 and 10 are taken before and after
// the switch and must agree.
TEST(DEFigureChainSwitching, SwitchingKeepsTheGoalsAnimation) {
  FigureScene s;
  CurrentMovie current(s.scene.fMovie);
  s.scene.fMovie->SetNumbFrames(20);
  HangFromAUniverse(s);
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  s.figure->AddActorToInkyChain(chain, s.head, true);
  // The chest turns from 0 to 40 degrees between frames 0 and 10 and
  // carries the goal (whose own translations count only under its IK
  // parent) along.
  s.head->SetOrigin(0.5f, 2.0f, 0.0f);
  DEParm* turn = s.chest->FindParmByCode(3);
  turn->Interp()->ClearKeys();
  turn->Interp()->SetKeyFrame(0, 0.0f, nullptr);
  turn->Interp()->SetKeyFrame(10, 40.0f, nullptr);
  const VERTEX at0 = GoalAt(s, s.head, 0);
  const VERTEX at10 = GoalAt(s, s.head, 10);
  ASSERT_GT(std::fabs(at10.x - at0.x), 0.1f) << "the goal moves";
  // The switch has to visit the key frames, so the movie is parked on frame 5, which is neither of
  // them, to show that the frame is restored.
  s.scene.fMovie->SetCurrentFrame(5, false, true, false);
  FigureEvents events;
  s.figure->SetHandler(&events);
  s.figure->ActivateInkyChain(chain, false);
  EXPECT_TRUE(chain->GetOnOff());
  EXPECT_EQ(s.head->Parent(), s.hip);
  EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 5.0f) << "the frame comes back";
  EXPECT_EQ(events.events, (std::vector<long>{1117, 1288}));
  const VERTEX on0 = GoalAt(s, s.head, 0);
  const VERTEX on10 = GoalAt(s, s.head, 10);
  EXPECT_NEAR(on0.x, at0.x, 1e-3f);
  EXPECT_NEAR(on0.y, at0.y, 1e-3f);
  EXPECT_NEAR(on10.x, at10.x, 1e-3f);
  EXPECT_NEAR(on10.y, at10.y, 1e-3f);
  // The handler is a local that is destroyed before the scene, so the figure must let go of it
  // first.
  s.figure->SetHandler(nullptr);
}

// With a current layer the switch walks that layer's keys from its start:
// the keys it adds go to the layer's own frames, so the layer keeps its
// range, and switching on leaves the base keys alone.
TEST(DEFigureChainSwitching, SwitchingInALayerKeepsTheLayersRange) {
  for (bool on : {true, false}) {
    FigureScene s;
    CurrentMovie current(s.scene.fMovie);
    s.scene.fMovie->SetNumbFrames(40);
    HangFromAUniverse(s);
    DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
    s.figure->AddActorToInkyChain(chain, s.chest, false);
    s.figure->AddActorToInkyChain(chain, s.head, true);
    s.head->SetOrigin(0.5f, 2.0f, 0.0f);
    DEParm* turn = s.chest->FindParmByCode(3);
    turn->Interp()->ClearKeys();
    turn->Interp()->SetKeyFrame(0, 0.0f, nullptr);
    turn->Interp()->SetKeyFrame(5, 10.0f, nullptr);
    DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
    DEKeyFrameLayer* layer = layers->CreateNewLayer();
    // The layer covers scene frames 20 to 29. Its curve counts from the layer's start, so keys 0
    // and 6 stand for scene frames 20 and 26. A switch that wrote scene frames into the curve, or
    // walked the base keys 0 and 5, would change that range.
    layer->SetStartFrame(20);
    layer->SetLength(10);
    DELayerInterp* curve = layer->AddObject(turn);
    curve->SetKeyFrame(0, 10.0f, nullptr);
    curve->SetKeyFrame(6, 30.0f, nullptr);
    layers->SetCurrentLayer(layer);
    if (on) {
      s.figure->ActivateInkyChain(chain, false);
    } else {
      s.figure->ActivateInkyChain(chain, false);
      s.figure->DeactivateInkyChain(chain, false, true, 0);
    }
    EXPECT_EQ(layer->StartFrame(), 20) << (on ? "on" : "off");
    EXPECT_EQ(layer->EndFrame(), 29) << (on ? "on" : "off");
    ASSERT_GE(curve->GetNumbKeys(), 2);
    EXPECT_EQ(curve->GetKey(0).frame, 0) << "no layer key before its start";
    EXPECT_TRUE(curve->FindKeyIndex(6) >= 0) << "the layer's own key frame is visited";
    if (on) {
      EXPECT_EQ(turn->Interp()->GetNumbKeys(), 2) << "the base curve is left alone";
    }
  }
}

// Nothing is keyed by the test itself, yet both toggles must do the whole switch: limits, parent
// and events. The first argument is the chain's index, and 5 matches no chain.
TEST(DEFigureChainSwitching, ToggleWithoutKeysVisitsFrameZeroOnce) {
  FigureScene s;
  CurrentMovie current(s.scene.fMovie);
  s.scene.fMovie->SetNumbFrames(10);
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  s.figure->AddActorToInkyChain(chain, s.head, true);
  FigureEvents events;
  s.figure->SetHandler(&events);
  s.figure->ToggleInkyChainStatus(0, 0, -1);
  EXPECT_TRUE(chain->GetOnOff());
  EXPECT_FALSE(s.head->FindParmByCode(1)->UsesMin());
  s.figure->ToggleInkyChainStatus(0, 0, -1);
  EXPECT_FALSE(chain->GetOnOff());
  EXPECT_EQ(s.head->Parent(), s.chest);
  EXPECT_TRUE(s.head->FindParmByCode(1)->UsesMin()) << "the goal's limits come back";
  ASSERT_FALSE(events.events.empty());
  EXPECT_EQ(events.events.front(), 1117);
  EXPECT_EQ(events.events.back(), 1119);
  s.figure->ToggleInkyChainStatus(5, 0, -1);  // no such chain: nothing
  s.figure->SetHandler(nullptr);
}

// Switching a chain off keys the pose it solved into its links' rotations:
// at the key frames every link ends where it ended while the chain was on,
// also a link after the first, which the first one's new rotation carries.
TEST(DEFigureChainSwitching, SwitchingOffKeepsTheSolvedPoseOfEveryLink) {
  const struct {
    const char* what;
    int links;  // chest, then head
  } cases[] = {{"one link", 1}, {"two links", 2}};
  for (const auto& c : cases) {
    FigureScene s;
    CurrentMovie current(s.scene.fMovie);
    s.scene.fMovie->SetNumbFrames(20);
    HangFromAUniverse(s);
    // Unit bones stacked along y, each turning about its own joint.
    float y = 0.0f;
    // Gives hip, chest and head the spans 0 to 1, 1 to 2 and 2 to 3 along y, with each offset at
    // the bone's own lower end so that it turns there.
    for (DEActor3D* a : {s.hip, s.chest, s.head}) {
      VERTEX o{0.5f, y, 0.0f};
      a->AddOffset(&o);
      a->SetEndPoint(0.5f, y + 1.0f, 0.0f);
      y += 1.0f;
    }
    std::vector<DEActor3D*> links{s.chest, s.head};
    links.resize(static_cast<size_t>(c.links));
    DEActor3D* last = links.back();
    DEActor3D* goal = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    goal->SetParentByActor(last);
    s.figure->AppendActor(goal);
    goal->AddStandardParms(nullptr);
    // The goal starts at the end of the last link, so at frame 0 the chain is already solved and
    // any bend at frame 10 comes from the goal's keys.
    goal->SetOrigin(0.5f, last->EndPoint()[1], 0.0f);
    goal->SetEndPoint(0.5f, last->EndPoint()[1] + 0.5f, 0.0f);
    DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
    for (DEActor3D* a : links) s.figure->AddActorToInkyChain(chain, a, false);
    s.figure->AddActorToInkyChain(chain, goal, true);
    s.scene.fMovie->SetCurrentFrame(0, false, true, false);
    s.figure->ActivateInkyChain(chain, false);
    ASSERT_EQ(goal->Parent(), s.hip) << c.what;
    // The goal goes down and to the side between frames 0 and 10.
    for (const char* name : {"xtran", "ytran"}) {
      DEParm* p = goal->FindParmByInternalName(name);
      ASSERT_NE(p, nullptr) << name;
      p->Interp()->ClearKeys();
      p->Interp()->SetKeyFrame(0, 0.0f, nullptr);
      // The travel grows with the number of links so that the chain bends clearly in both cases.
      // For two links the goal goes from (0.5, 3) to (1.7, 2.2), about 1.70 from the chest's joint
      // and within the reach of 2. For one link it stops at 0.85, so the link can only point at
      // it.
      p->Interp()->SetKeyFrame(10, name[0] == 'x' ? 0.6f * c.links : -0.4f * c.links, nullptr);
    }
    auto endsAt = [&](int frame) {
      s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, true, false);
      s.scene.MarkChanged();
      s.scene.RecomputeSceneTransforms();
      std::vector<VERTEX> ends;
      for (DEActor3D* a : links) {
        VERTEX e;
        const VERTEX local{a->EndPoint()[0], a->EndPoint()[1], a->EndPoint()[2]};
        MAT_VertTransform(&local, &e, 1, a->fWorldMat);
        ends.push_back(e);
      }
      return ends;
    };
    // The solved ends are taken while the chain is on, as switching off replaces the solver by
    // keyed rotations. The assertion after it guards against a chain that never moved, which would
    // make the comparison empty.
    const std::vector<VERTEX> on0 = endsAt(0), on10 = endsAt(10);
    ASSERT_GT(Dist(on10.back(), on0.back()), 0.5f) << c.what << ": the chain bends to the goal";
    s.scene.fMovie->SetCurrentFrame(3, false, true, false);
    s.figure->DeactivateInkyChain(chain, false, true, 0);
    ASSERT_FALSE(chain->GetOnOff()) << c.what;
    EXPECT_EQ(goal->Parent(), last) << c.what;
    // Only the key frames are compared. Between them the keyed rotations are interpolated while
    // the solver followed the goal frame by frame, so the two may differ there.
    const std::vector<VERTEX> off0 = endsAt(0), off10 = endsAt(10);
    for (size_t i = 0; i < links.size(); ++i) {
      EXPECT_LT(Dist(off0[i], on0[i]), 1e-3f) << c.what << ", link " << i << " at frame 0";
      EXPECT_LT(Dist(off10[i], on10[i]), 1e-3f)
          << c.what << ", link " << i << " at frame 10 ends at (" << off10[i].x << ", " << off10[i].y
          << ") instead of (" << on10[i].x << ", " << on10[i].y << ")";
    }
  }
}

}  // namespace

namespace {

// While solving, a link's end point is taken from the origin of its first body part child. The
// chest ends at 1.5 and the head starts at 2, so the end moves to 2 only in the first case.
TEST(DEFigureChains, LinkEndPointsFollowTheirFirstBodyPartChild) {
  const struct {
    const char* what;
    bool propChildOnly;
    const char* chestName;
    float endY;
  } cases[] = {{"body part child", false, "Chest", 2.0f},
               {"only a prop child", true, "Chest", 1.5f},
               {"named as the whole body", false, nullptr, 1.5f}};
  for (const auto& c : cases) {
    FigureScene s;
    s.chest->SetOrigin(0.5f, 1, 0);
    s.chest->SetEndPoint(0.5f, 1.5f, 0);
    s.head->SetOrigin(0.5f, 2, 0);
    // The whole body's name comes from the string table; a table not
    // loaded gives it a name of its own here, as an actor takes no empty
    // name.
    char savedBodyName[kStrArrayEntrySize];
    // The string table is shared by the whole process, so its first entry is saved here and put
    // back at the end of each round. The checks in between use EXPECT, which goes on after a
    // failure, so the entry is restored in that case too.
    memcpy(savedBodyName, gStrArray[0], sizeof savedBodyName);
    if (!gStrArray[0][0]) snprintf(gStrArray[0], sizeof gStrArray[0], "Body");
    if (c.chestName)
      s.chest->SetName(c.chestName, false, false);
    else
      s.chest->SetName(gStrArray[0], false, false);
    DEActor3D* goal = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    s.figure->AppendActor(goal);
    DEActor3D* hat = nullptr;
    if (c.propChildOnly) {
      // The head moves to the hip so that the chest has only the prop below it. The prop's origin
      // at y = 9 would show at once if props counted.
      s.head->SetParentByActor(s.hip);
      hat = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
      hat->SetOrigin(0.5f, 9, 0);
      s.figure->AppendActor(hat);
      hat->SetParentByActor(s.chest);
      goal->SetParentByActor(s.hip);
    } else {
      goal->SetParentByActor(s.head);
    }
    DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
    s.figure->AddActorToInkyChain(chain, s.chest, false);
    s.figure->AddActorToInkyChain(chain, goal, true);
    // The switch is set directly here, without ActivateInkyChain, so the goal has to be hung under
    // its IK parent by hand. Otherwise the chain would be skipped and the end point would not be
    // updated.
    chain->SetOnOff(true);
    goal->SetParentByActor(goal->IKParent());
    goal->SetChanged(true);
    s.figure->SetNeedsIKResolve(true);
    s.figure->ResolveInkyChains(nullptr);
    EXPECT_FLOAT_EQ(s.chest->EndPoint()[1], c.endY) << c.what;
    memcpy(gStrArray[0], savedBodyName, sizeof savedBodyName);
  }
}

}  // namespace

// A prop that a chain holds (as a link or as its goal) leaves the chain when
// it is deleted: the chain keeps no pointer to the freed actor and goes on
// solving with what is left.
TEST(DEFigureChains, DeletedPropsLeaveTheChainsThatHoldThem) {
  // The chain holds the chest as link 0, the cup as link 1 and the ball as goal, which covers
  // deleting a link first and a goal second.
  FigureScene s;
  DEInkyChain* chain = s.figure->NewInkyChain(nullptr);
  s.figure->AddActorToInkyChain(chain, s.chest, false);
  auto prop = [&](const char* name, DEActor3D* parent) {
    auto* p = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    p->SetInternalName(name, false, false);
    p->SetParentByActor(parent);
    s.figure->AppendActor(p);
    return p;
  };
  DEActor3D* cup = prop("cup", s.head);
  s.figure->AddActorToInkyChain(chain, cup, false);
  DEActor3D* ball = prop("ball", cup);
  s.figure->AddActorToInkyChain(chain, ball, true);
  ASSERT_EQ(chain->GetNumberLinks(), 2);
  ASSERT_EQ(chain->FindLinkByData(cup), 1);
  ASSERT_EQ(chain->GetGoalData(), ball);

  DEActor3D* selected = gSelectedActor;
  // DeleteProp works on the selected actor, so the selection picks the prop that goes. The freed
  // pointers are only compared afterwards, not followed.
  gSelectedActor = cup;
  s.scene.DeleteProp(0, false);
  EXPECT_EQ(chain->GetNumberLinks(), 1);
  EXPECT_EQ(chain->FindLinkByData(cup), -1);
  EXPECT_EQ(chain->FindLinkByData(s.chest), 0);
  EXPECT_EQ(chain->GetGoalData(), ball);

  // The goal going promotes the last link, as taking it out of the chain does.
  gSelectedActor = ball;
  s.scene.DeleteProp(0, false);
  EXPECT_NE(chain->GetGoalData(), static_cast<void*>(ball));
  // The chest was the only link left, so it becomes the goal and the chain has no links. Switching
  // on and solving such a chain must simply do nothing harmful.
  EXPECT_EQ(chain->GetGoalData(), s.chest);
  EXPECT_EQ(chain->GetNumberLinks(), 0);
  s.figure->ActivateInkyChain(chain, false);
  s.figure->ResolveInkyChains(nullptr);
  // The selection must not stay on the freed ball for later tests.
  gSelectedActor = selected;
}
