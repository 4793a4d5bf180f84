// The keyboard command table: keys, context masks, ordering, context text
// and out-of-range indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DECommandTable.h"

namespace {

typedef DECommandTable::Key Key;
typedef DECommandTable::Command Command;

// Shared by the tests of this process and appended to by Takes, so a test that compares it has to
// clear it first.
std::vector<long> gCalls;

bool Takes(Command*, long keyIndex, uint64_t) {
  gCalls.push_back(keyIndex);
  return true;
}

// The value defaults to 0, so most commands here carry just a number; the Data checks pass both.
DECommandTable::CommandData Number(int32_t n, int64_t v = 0) {
  DECommandTable::CommandData d;
  d.fNumber = n;
  d.fValue = v;
  return d;
}

}  // namespace

// 200 and 232 lie 32 apart, the same distance as 'A' and 'a', so folding case above 127 would
// wrongly make them equal. Modifiers count as well: 1 and 2 with the same letter differ.
TEST(DECommandTable, KeysCompareWithoutCaseBelow128) {
  const struct {
    Key a, b;
    bool equal;
  } cases[] = {
      {{1, 'a'}, {1, 'A'}, true},   {{1, 'a'}, {2, 'a'}, false}, {{0, 200}, {0, 200}, true},
      {{0, 200}, {0, 232}, false},  {{0, 'z'}, {0, 'y'}, false}, {{0, 0}, {0, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.fCharacter << " " << c.b.fCharacter;
  // Modifiers alone do not make a key: without a character it is invalid.
  EXPECT_FALSE(Key(3, 0).Valid());
  EXPECT_TRUE(Key(0, 'x').Valid());
}

TEST(DECommandTable, ContextMasksDecideWhereTheKeyIsTaken) {
  const uint64_t doc = 0x2000, pose = 32, translate = 1;
  // The first mask names what the context must have, the second what it must not have, which the
  // context text marks with "~".
  Command c(doc | pose | translate, 0x100000, Key(0, 'k'), Takes, Number(0), "k");
  EXPECT_STREQ(c.ContextString().c_str(), "Document,~FlyAround,PoseRoom,TranslateTool");
  const struct {
    uint64_t context;
    bool taken;
  } cases[] = {
      {doc | pose | translate | 0x4000, true},  // the extra Actor bit does not matter
      {doc | pose | 2, false},                  // other tool
      {doc | 64 | translate, false},            // other room
      {doc | pose | translate | 0x100000, false},  // fly-around mode
      {pose | translate, false},                // no document focus
  };
  for (const auto& k : cases) EXPECT_EQ(c.Check(k.context, Key(0, 'K')), k.taken) << std::hex << k.context;
  EXPECT_FALSE(c.Check(doc | pose | translate, Key(0, 'j')));
  // Without tool and room masks the key is taken under every tool and room.
  Command any(0, 0, Key(0, 'q'), Takes, Number(0), "q");
  for (uint64_t context : {uint64_t(0), uint64_t(5 | 128), uint64_t(27 | 4096 | 0x2000)})
    EXPECT_TRUE(any.Check(context, Key(0, 'q'))) << context;
  // A not-context tool excludes only that tool.
  Command notRotate(0, 2, Key(0, 'r'), Takes, Number(0), "r");
  EXPECT_STREQ(notRotate.ContextString().c_str(), "~RotateTool");
  EXPECT_FALSE(notRotate.Check(2, Key(0, 'r')));
  // 3 contains the bit of 2, yet the key is taken: the tool part of the context is compared as a
  // number, not tested bit by bit.
  EXPECT_TRUE(notRotate.Check(3, Key(0, 'r')));
}

TEST(DECommandTable, InvalidCommandsNeverTakeKeys) {
  BArray<Key> keys(8, 4);
  keys.Append(Key(0, 'a'));
  // One key without a character spoils the whole command, so even the good 'a' before it is
  // refused below.
  keys.Append(Key(0, 0));
  Command c(0, 0, keys, Takes, Number(0), "bad");
  EXPECT_FALSE(c.IsValid());
  EXPECT_FALSE(c.Check(0, Key(0, 'a')));
  // New keys leave the flag until Validate runs.
  c.Set(Key(0, 'b'));
  // Validity is a stored flag, so the replaced key is refused until Validate works it out again.
  EXPECT_FALSE(c.Check(0, Key(0, 'b')));
  EXPECT_TRUE(c.Validate());
  gCalls.clear();
  EXPECT_TRUE(c.Check(0, Key(0, 'B')));
  // One call, with 0 as the index of the matching key. The braces make a vector of one element,
  // not an empty one.
  EXPECT_EQ(gCalls, std::vector<long>{0});
  EXPECT_FALSE(Command().IsValid());
  EXPECT_FALSE(Command(0, 0, BArray<Key>(8, 4), Takes, Number(0), "none").IsValid());
}

TEST(DECommandTable, RoomPaletteAndModeCommandsAreAskedFirst) {
  DECommandTable table;
  ASSERT_TRUE(table.Add(0, 0, Key(0, 'a'), Takes, Number(1), "general 1"));
  ASSERT_TRUE(table.Add(0, 0, Key(0, 'b'), Takes, Number(2), "general 2"));
  ASSERT_TRUE(table.Add(32, 0, Key(0, 'c'), Takes, Number(3), "pose room"));
  // The list grows from general 1, general 2 to pose room in front of both, then palette in front
  // of that; the general commands keep the order they were added in.
  ASSERT_TRUE(table.Add(0x10000, 0, Key(0, 'd'), Takes, Number(4), "palette"));
  std::vector<std::string> order;
  for (long i = 0; i < table.NumCommandKeys(); ++i) order.push_back(table.GetCommandKey(i).Description().c_str());
  // Each goes before the first command lacking its kind of binding.
  EXPECT_EQ(order, (std::vector<std::string>{"palette", "pose room", "general 1", "general 2"}));
  EXPECT_TRUE(table.Check(32, Key(0, 'c')));
  EXPECT_FALSE(table.Check(64, Key(0, 'c')));
  EXPECT_FALSE(table.Check(0, Key(0, 'z')));
}

TEST(DECommandTable, DataAndOutOfRangeIndexes) {
  // A number other than 0 fills the upper 32 bits and the value 9 is dropped; with number 0 the
  // value alone is the data.
  EXPECT_EQ(Command(0, 0, Key(0, 'a'), nullptr, Number(5, 9), "").Data(), uint64_t(5) << 32);
  EXPECT_EQ(Command(0, 0, Key(0, 'a'), nullptr, Number(0, 9), "").Data(), 9u);
  DECommandTable table;
  table.Add(0, 0, Key(7, 'a'), Takes, Number(1), "one");
  // With one command in the table, 1 is the first index past the end.
  for (long bad : {-1L, 1L, 99L}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(table.GetCommandKey(bad).IsValid());
    EXPECT_EQ(table.GetCommandKey(bad).NumKeys(), 0);
    EXPECT_FALSE(table.SetCommandKey(bad, Key(0, 'z')));
  }
  // An index past the command's keys gives a key with character 0.
  EXPECT_EQ(table.GetCommandKey(0).Shortcut(5).fCharacter, 0);
  EXPECT_EQ(table.GetCommandKey(0).Shortcut(0).fModifiers, 7u);
  EXPECT_TRUE(table.SetCommandKey(0, Key(0, 'z')));
  EXPECT_EQ(table.GetCommandKey(0).Shortcut(0).fCharacter, 'z');
  EXPECT_TRUE(table.Check(0, Key(0, 'z')));
  // A command without a callback takes nothing.
  Command silent(0, 0, Key(0, 'a'), nullptr, Number(0), "");
  EXPECT_FALSE(silent.Check(0, Key(0, 'a')));
}
