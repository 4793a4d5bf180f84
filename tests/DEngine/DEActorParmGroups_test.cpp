// The channel-group tree of an actor and its morph tree.
#include <gtest/gtest.h>

#include <string>

#include "BSimpleTreeNode.h"
#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEParm.h"
#include "DEParmHierarchy.h"

namespace {

using bonetest::BoneFigure;

// A channel whose default group is given.
class GroupedParm : public DEParm {
 public:
  // The kind defaults to a plain channel; the morph test passes kTargetParm instead, which decides
  // whether a group reaches the morph tree.
  GroupedParm(const char* group, ID id = kParmKind) : DEParm(id), fGroup(group) {}
  BString DefaultGroupName() override { return fGroup.c_str(); }
  std::string fGroup;
};

DEParm* Add(DEActor3D* a, const char* name, const char* group, DESceneObject::ID id = DESceneObject::kParmKind) {
  auto* p = new GroupedParm(group, id);
  p->IParm(name, 1, 42, a, 0);
  a->AddParm(p, true);
  return p;
}

// Strips the channels the new part comes with, so the child counts in the tests cover only
// channels added through Add.
DEActor3D* Bare(BoneFigure& f) {
  DEActor3D* a = f.Part("box", nullptr, {}, {});
  while (a->NumParms() > 0) a->DeleteParm(a->Parms().GetAt(0), true);
  return a;
}

TEST(ActorParmGroups, GroupsInOrderAndLateChannelsFirst) {
  BoneFigure f;
  DEActor3D* a = Bare(f);
  Add(a, "one", "A");
  Add(a, "two", "B");
  Add(a, "three", "A");
  a->BuildBasicParmHierarchy();
  BSimpleTreeNode* root = a->ParmHierarchy();
  // Three channels make two groups, in order of first use: A from "one", then B from "two";
  // "three" joins the existing A as its second leaf.
  ASSERT_EQ(root->fChildren.GetCount(), 2);
  EXPECT_STREQ(root->fChildren[0]->fName, "A");
  EXPECT_STREQ(root->fChildren[1]->fName, "B");
  ASSERT_EQ(root->fChildren[0]->fChildren.GetCount(), 2);
  EXPECT_STREQ(root->fChildren[0]->fChildren[1]->fName, "three");
  DEParm* late = Add(a, "four", "A");
  // The tree already exists here, so the clean has to add the missing leaf in place: root, fetched
  // before it, is still read afterwards. The late leaf goes to index 0, not to the end.
  a->CleanParmHierarchy();
  EXPECT_STREQ(root->fChildren[0]->fChildren[0]->fName, "four");
  // A deleted channel loses its leaf; the emptied group stays.
  a->DeleteParm(a->FindParmByInternalName("two"), true);
  EXPECT_EQ(root->fChildren.GetCount(), 2);
  EXPECT_EQ(root->fChildren[1]->fChildren.GetCount(), 0);
  EXPECT_NE(a->FindHierNodeForParm(late, nullptr), nullptr);
}

TEST(ActorParmGroups, HiddenChannelsGetNoLeaf) {
  BoneFigure f;
  DEActor3D* a = Bare(f);
  DEParm* hidden = Add(a, "secret", "A");
  // Set before the build, which is when leaves are handed out.
  hidden->SetHidden(true);
  Add(a, "open", "A");
  a->BuildBasicParmHierarchy();
  EXPECT_EQ(a->FindHierNodeForParm(hidden, nullptr), nullptr);
}

TEST(ActorParmGroups, MorphTreeCopiesWholeGroups) {
  BoneFigure f;
  DEActor3D* a = Bare(f);
  Add(a, "smile", "Face", DESceneObject::kTargetParm);
  Add(a, "blink", "Face");
  Add(a, "size", "Body");
  a->BuildMorphParmHierarchy();
  BSimpleTreeNode* morph = a->InactiveGroupTree();
  ASSERT_NE(morph, nullptr);
  EXPECT_STREQ(morph->fName, "MorphRoot");
  // Face qualifies through "smile", its one target channel, and brings the plain "blink" along,
  // giving two leaves. Body has no target channel and is left out.
  ASSERT_EQ(morph->fChildren.GetCount(), 1);
  EXPECT_STREQ(morph->fChildren[0]->fName, "Face");
  EXPECT_EQ(morph->fChildren[0]->fChildren.GetCount(), 2);
}

TEST(ActorParmGroups, MergeFollowsTheSourcePath) {
  BoneFigure f;
  DEActor3D* a = Bare(f);
  DEParm* src = Add(a, "smile", "Face");
  a->BuildBasicParmHierarchy();
  DEActor3D* b = f.Part("other", nullptr, {}, {});
  while (b->NumParms() > 0) b->DeleteParm(b->Parms().GetAt(0), true);
  DEParm* dst = Add(b, "grin", "Other");
  // The source's place in its own tree decides: "grin" lands under Face, which actor b had no
  // channel for, despite its default group Other.
  DEActor3D::MergeParmHierarchyFromSrc(dst, src);
  BSimpleTreeNode* face = b->FindHierNodeFromGroupName("Face", nullptr);
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(face->fChildren.GetCount(), 1);
  EXPECT_STREQ(face->fChildren[0]->fName, "grin");
  // Merging does not look for an existing leaf, so a caller that repeats it gets duplicates.
  DEActor3D::MergeParmHierarchyFromSrc(dst, src);
  EXPECT_EQ(face->fChildren.GetCount(), 2) << "a second merge adds a second leaf";
}

}  // namespace
