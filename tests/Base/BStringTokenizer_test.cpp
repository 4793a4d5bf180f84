/*
 * Runs BStringTokenizer over a table of texts, comparing the predicted token count with the tokens
 * actually drawn. The keep flag leaves the delimiter on the end of its token, and the skip flag
 * passes over runs of delimiters. Count and tokens are listed separately because a trailing
 * delimiter adds one to the count without yielding a token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BStringTokenizer.h"

namespace {

using V = std::vector<std::string>;

struct TokenCase {
  const char* text;
  const char* delimiters;
  bool keep, skip;
  V tokens;
  size_t count;
};

// Lets GoogleTest print a failing case in readable form.
std::ostream& operator<<(std::ostream& os, const TokenCase& c) {
  return os << "'" << c.text << "' / '" << c.delimiters << "' keep=" << c.keep << " skip=" << c.skip;
}

class BStringTokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(BStringTokenizerCases, TokensAndCount) {
  const TokenCase& c = GetParam();
  BStringTokenizer t(c.text, c.delimiters, c.keep, c.skip);
  // Has to precede the loop, since CountTokens covers only the text still unread.
  EXPECT_EQ(t.CountTokens(), c.count);
  V got;
  // The guard ends the loop even if HasMoreTokens stays true.
  for (int guard = 0; t.HasMoreTokens() && guard < 100; ++guard) got.emplace_back(t.GetNextToken().c_str());
  EXPECT_EQ(got, c.tokens);
  EXPECT_STREQ(t.GetNextToken().c_str(), "");  // exhausted
}

INSTANTIATE_TEST_SUITE_P(
    All, BStringTokenizerCases,
    ::testing::Values(
        TokenCase{"a,,b", ",", false, false, {"a", "", "b"}, 3},
        TokenCase{"a,b,", ",", false, false, {"a", "b"}, 3},  // trailing delimiter counts
        TokenCase{"a,,b", ",", false, true, {"a", "b"}, 2},
        TokenCase{"a,b", ",", true, false, {"a,", "b"}, 2},
        TokenCase{"", ",", false, false, {}, 0},
        TokenCase{"", ",", true, true, {}, 0},
        TokenCase{",,a", ",", false, true, {"a"}, 1},
        TokenCase{",,", ",", false, true, {""}, 1},  // only delimiters: nothing is skipped
        TokenCase{"a,,b,", ",", false, true, {"a", "b"}, 3},
        TokenCase{"one two\tthree", " \t", false, false, {"one", "two", "three"}, 3},
        TokenCase{"  x  y", " ", true, true, {"x ", "y"}, 2},
        TokenCase{"no delimiters", "", false, false, {"no delimiters"}, 1}));

}  // namespace

TEST(BStringTokenizerTest, CountLeavesRemainingTextAndSetStringRestarts) {
  BStringTokenizer t("a;b;c", ";", false, false);
  EXPECT_STREQ(t.GetNextToken().c_str(), "a");
  EXPECT_EQ(t.CountTokens(), 2u);
  EXPECT_EQ(t.CountTokens(), 2u);
  EXPECT_STREQ(t.GetNextToken().c_str(), "b");

  // Replaces the delimiters and flags along with the text: from here on tokens keep their
  // delimiter.
  t.SetString("x|y", "|", true, false);
  EXPECT_TRUE(t.HasMoreTokens());
  EXPECT_STREQ(t.GetNextToken().c_str(), "x|");
  EXPECT_STREQ(t.GetNextToken().c_str(), "y");
  EXPECT_FALSE(t.HasMoreTokens());

  t.SetString("", "|", false, false);
  EXPECT_FALSE(t.HasMoreTokens());
}
