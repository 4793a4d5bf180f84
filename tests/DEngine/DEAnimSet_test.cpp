// Animation sets: ranges of entries, binding by names, attributes and the
// "animSet" text.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEAnimSet.h"
#include "FileScene.h"

namespace {

std::string SetText(DEAnimSet& set) {
  BSFile f;
  f.Open("w", 0);
  EXPECT_EQ(set.WriteAnimSet(&f), 0);
  return MemoryFileText(f);
}

}  // namespace

TEST(AnimSet, NewSetWritesItsClampAttribute) {
  DEAnimSet set("walk");
  EXPECT_EQ(SetText(set), "\t\tanimSet walk\n\t\t\t{\n\t\t\tattrib Clamp\n\t\t\t\t0\n\t\t\t}\n");
  EXPECT_EQ(set.AddAttribute("Clamp", "1"), 1);
  EXPECT_EQ(set.AddAttribute("Mood", "calm"), 2);
  char value[32];
  EXPECT_TRUE(set.GetAttribute("Clamp", value));
  EXPECT_STREQ(value, "1");
  EXPECT_FALSE(set.GetAttribute("Missing", value));
  EXPECT_TRUE(set.DelAttribute(0));
  EXPECT_FALSE(set.DelAttribute(5));
  EXPECT_EQ(set.NumAttributes(), 1);
}

TEST(AnimSet, RangesGrowShrinkAndEmpty) {
  struct Case {
    int from, to;
    int first, last;  // -1 -1: the entry is gone
  } cases[] = {{0, 30, -1, -1}, {8, 12, 5, 20}, {15, 40, 5, 14}, {0, 7, 8, 20}, {25, 30, 5, 20}};
  for (const Case& c : cases) {
    ChannelScene s;
    DEActor3D* a = s.AddActor("a");
    DEParm* p = s.AddParm(a, 111, "value", 65);
    DEAnimSet set("s", &s.scene);
    set.AddObjectRange(p, 10, 20);
    set.AddObjectRange(p, 5, 12);
    ASSERT_EQ(set.NumEntries(), 1);
    EXPECT_EQ(set.NthEntry(1)->First(), 5);
    EXPECT_EQ(set.NthEntry(1)->Last(), 20);
    set.RemoveObjectRange(p, c.from, c.to);
    if (c.first == -1) {
      EXPECT_EQ(set.NumEntries(), 0) << c.from << ".." << c.to;
    } else {
      ASSERT_EQ(set.NumEntries(), 1);
      EXPECT_EQ(set.NthEntry(1)->First(), c.first) << c.from << ".." << c.to;
      EXPECT_EQ(set.NthEntry(1)->Last(), c.last) << c.from << ".." << c.to;
    }
  }
}

TEST(AnimSet, ActorsStandForTheirVisibleChannels) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  DEParm* x = s.AddParm(a, 111, "x", 65);
  DEParm* y = s.AddParm(a, 111, "y", 65);
  DEParm* hidden = s.AddParm(a, 111, "hidden", 65);
  hidden->SetHidden(true);
  DEAnimSet set("s", &s.scene);
  set.AddObjectRange(a, 0, 10);
  EXPECT_EQ(set.NumEntries(), 2);
  EXPECT_GE(set.FindObjectIndex(a), 0);
  EXPECT_TRUE(set.IncludesObjectFrame(a, 5));
  EXPECT_TRUE(set.IncludesObjectFrame(y, 10));
  EXPECT_FALSE(set.IncludesObjectFrame(hidden, 5));
  EXPECT_FALSE(set.IncludesFrame(11));
  int first = 0, last = 0;
  EXPECT_EQ(set.GetFrameRange(&first, &last), 0);
  EXPECT_EQ(last, 10);
  const std::string text = SetText(set);
  EXPECT_NE(text.find("\t\t\tparm 0 10 a\n\t\t\t\t\tx\n\t\t\tparm 0 10 a\n\t\t\t\t\ty\n"), std::string::npos) << text;
  (void)x;
}

TEST(AnimSet, DeletedChannelsBindAgainByName) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("arm:1");
  DEParm* p = s.AddParm(a, 111, "bend", 65);
  DEAnimSet set("s", &s.scene);
  set.AddObjectRange(p, 2, 4);
  a->DeleteParm(p, true);
  ASSERT_EQ(set.NumEntries(), 1);
  EXPECT_EQ(set.NthEntry(1)->Object(), nullptr);
  EXPECT_EQ(SetText(set).find("parm"), std::string::npos);  // unbound entries are not written
  DEActor3D* b = s.AddActor("arm:2");  // the same name but for its figure number
  DEParm* again = s.AddParm(b, 111, "bend", 65);
  EXPECT_EQ(set.FindObjectIndex(again), 0);
  EXPECT_EQ(set.NthEntry(1)->Object(), again);
}

// An entry whose channel went is written again once a channel of exactly
// its names is back (a deletion undone), with no lookup asking for it; a
// channel of the same name on another figure's part of the same name but
// for its number is not taken for it.
TEST(AnimSet, AnEntryIsWrittenAgainOnceItsChannelIsBack) {
  ChannelScene s;
  DEActor3D* first = s.AddActor("arm:1");
  DEParm* bend = s.AddParm(first, 111, "bend", 65);
  DEAnimSet set("s", &s.scene);
  set.AddObjectRange(bend, 2, 4);
  first->DeleteParm(bend, true);
  DEActor3D* second = s.AddActor("arm:2");
  s.AddParm(second, 111, "bend", 65);
  EXPECT_EQ(SetText(set).find("parm"), std::string::npos) << "not the other arm's channel";
  EXPECT_FALSE(set.IncludesObjectFrame(second, 3));
  DEParm* back = s.AddParm(first, 111, "bend", 65);
  EXPECT_NE(SetText(set).find("\t\t\tparm 2 4 arm:1\n\t\t\t\t\tbend\n"), std::string::npos) << SetText(set);
  EXPECT_EQ(set.NthEntry(1)->Object(), back);
  EXPECT_TRUE(set.IncludesObjectFrame(first, 3));
}

TEST(AnimSet, EmptySetHasNoFrameRange) {
  DEAnimSet set("s");
  int first = 7, last = 7;
  EXPECT_EQ(set.GetFrameRange(&first, &last), -1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
}

// Two sets, one named with a leading quote and one without it, each over a
// channel of its own and with attributes that begin with a quote: the saved
// scene reads back with two sets, each under its own name with its own
// channel and attributes, and saves the same sets again.
TEST(AnimSet, NamesAndAttributesWithLeadingQuotesReadBackAsTheirOwn) {
  const std::string scene =
      "{\nactor a\n{\nchannels\n{\nrotateX r\n{\n}\n}\n}\nactor b\n{\nchannels\n{\nrotateX r\n{\n}\n}\n}\n}\n";
  const struct {
    const char* name;
    const char* actor;
    int first, last;
    const char* attribute;
    const char* value;
  } sets[] = {{"\"Walk", "a", 2, 4, "\"Mood", "\"calm\""}, {"Walk", "b", 6, 9, "Mood", "\"brisk"}};
  std::string first;
  {
    FileScene s;
    ASSERT_EQ(s.Read(scene), 0);
    for (const auto& c : sets) {
      DEActor3D* a = s.scene.GetActorByInternalName(c.actor);
      ASSERT_NE(a, nullptr) << c.actor;
      DEAnimSet* set = s.scene.AnimSetAt(s.scene.CreateAnimSet(c.name));
      set->AddObjectRange(a->FindParmByInternalName("r"), c.first, c.last);
      set->AddAttribute(c.attribute, c.value);
    }
    first = s.Save("first.dv3");
  }
  FileScene s;
  ASSERT_EQ(s.Read(first, "first.dv3"), 0);
  ASSERT_EQ(s.scene.NumAnimSets(), 2) << first;
  for (long i = 0; i < 2; ++i) {
    const auto& c = sets[i];
    SCOPED_TRACE(c.name);
    DEAnimSet* set = s.scene.AnimSetAt(i);
    EXPECT_STREQ(set->Name(), c.name);
    ASSERT_EQ(set->NumEntries(), 1);
    EXPECT_EQ(set->NthEntry(1)->Object(), s.scene.GetActorByInternalName(c.actor)->FindParmByInternalName("r"));
    EXPECT_EQ(set->NthEntry(1)->First(), c.first);
    EXPECT_EQ(set->NthEntry(1)->Last(), c.last);
    char value[64];
    ASSERT_TRUE(set->GetAttribute(c.attribute, value));
    EXPECT_STREQ(value, c.value);
  }
  auto sets_ = [](const std::string& text) { return text.substr(text.find("animSet ")); };
  EXPECT_EQ(sets_(s.Save("second.dv3")), sets_(first));
}
