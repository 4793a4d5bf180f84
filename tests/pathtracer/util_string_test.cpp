// String helpers and the MD5 hasher.

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "util/util_md5.h"
#include "util/util_string.h"

namespace zav {
namespace {

TEST(PtStringTest, PrintfGrowsPastTheFirstBuffer)
{
	EXPECT_EQ(string_printf("%d-%s", 42, "x"), "42-x");
	std::string longtext(1000, 'q');
	EXPECT_EQ(string_printf("<%s>", longtext.c_str()), "<" + longtext + ">");
	EXPECT_EQ(string_printf("%s", ""), "");

	// Either side of the first buffer and of the limit kept for formats the
	// library cannot size: a long result is whole, not cut or dropped.
	for (size_t n : {127u, 128u, 129u, 65536u, 65537u, 200000u}) {
		const std::string text(n, 'q');
		EXPECT_EQ(string_printf("%s", text.c_str()), text) << n;
		EXPECT_EQ(string_printf("<%*d>", (int)n, 7).size(), n + 2) << n;
	}
}

TEST(PtStringTest, IEqualsComparesLengthAndUpperCase)
{
	EXPECT_TRUE(string_iequals("Cuda", "CUDA"));
	EXPECT_FALSE(string_iequals("CUD", "CUDA"));
	EXPECT_TRUE(string_iequals("", ""));
}

TEST(PtStringTest, SplitDropsEmptyRunsAndAppends)
{
	vector<string> tokens;
	tokens.push_back("keep");
	string_split(tokens, "a\t\tb \t", "\t ");
	ASSERT_EQ(tokens.size(), 3u);
	EXPECT_EQ(tokens[0], "keep");
	EXPECT_EQ(tokens[1], "a");
	EXPECT_EQ(tokens[2], "b");

	vector<string> none;
	string_split(none, "   ", " ");
	EXPECT_TRUE(none.empty());
}

TEST(PtStringTest, StartsAndEndsWith)
{
	struct {
		const char* s;
		const char* part;
		bool starts, ends;
	} cases[] = {
	    {"kernel.fatbin", "kernel", true, false},
	    {"kernel.fatbin", ".fatbin", false, true},
	    {"ab", "abc", false, false},
	    {"abc", "", true, true},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(string_startswith(c.s, c.part), c.starts) << c.s << " / " << c.part;
		EXPECT_EQ(string_endswith(c.s, c.part), c.ends) << c.s << " / " << c.part;
	}
}

TEST(PtStringTest, StripRemovesOnlySpaces)
{
	EXPECT_EQ(string_strip("  a b  "), "a b");
	EXPECT_EQ(string_strip("\ta "), "\ta");
	EXPECT_EQ(string_strip("   "), "");
}

TEST(PtStringTest, ReplaceDoesNotSearchInsertedText)
{
	string s = "aaa";
	string_replace(s, "a", "aa");
	EXPECT_EQ(s, "aaaaaa");

	string t = "x(R)y(R)";
	string_replace(t, "(R)", "");
	EXPECT_EQ(t, "xy");

	// An empty needle has nothing to replace (and must not loop forever).
	string u = "abc";
	string_replace(u, "", "z");
	EXPECT_EQ(u, "abc");
}

TEST(PtStringTest, RemoveTrademarkKeepsInnerSpaces)
{
	EXPECT_EQ(string_remove_trademark("  Maker(R) Core(TM) i7  4770 CPU  "), "Maker Core i7  4770 CPU");
	EXPECT_EQ(string_from_bool(true), "True");
	EXPECT_EQ(string_from_bool(false), "False");
}

TEST(PtMD5Test, StandardTestDigests)
{
	struct {
		const char* text;
		const char* digest;
	} cases[] = {
	    {"", "D41D8CD98F00B204E9800998ECF8427E"},
	    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
	    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
	    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	     "57EDF4A22BE3C955AC49DA2E2107B67A"},
	};
	for (const auto& c : cases) EXPECT_EQ(util_md5_string(c.text), c.digest) << c.text;
}

// Lengths around the 64-byte block and the 56-byte mark past which the
// padding and length need a block of their own, and whole multiples of the
// file reader's 1024-byte reads (its last read then returns nothing). The
// digests are those of a conforming MD5 of n letters 'a'.
TEST(PtMD5Test, BlockAndPaddingEdges)
{
	struct {
		int length;
		const char* digest;
	} cases[] = {
	    {55, "EF1772B6DFF9A122358552954AD0DF65"},    {56, "3B0C8AC703F828B04C6C197006D17218"},
	    {57, "652B906D60AF96844EBD21B674F35E93"},    {63, "B06521F39153D618550606BE297466D5"},
	    {64, "014842D480B571495A4A0363793F7367"},    {65, "C743A45E0D2E6A95CB859ADAE0248435"},
	    {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},   {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
	    {1024, "C9A34CFC85D982698C6AC89F76071ABD"},  {2048, "B7EA2D21AD2EF3E28085D30247603E0B"},
	};
	testsupport::TempFolder tmp("pt_md5_edges");
	ASSERT_TRUE(tmp.Ok());
	for (const auto& c : cases) {
		SCOPED_TRACE(c.length);
		const std::string text(c.length, 'a');
		EXPECT_EQ(util_md5_string(text), c.digest);

		MD5Hash bytewise;
		for (char ch : text) bytewise.append((const uint8_t*)&ch, 1);
		EXPECT_EQ(bytewise.get_hex(), c.digest);

		tmp.WriteFile("a.bin", text);
		MD5Hash file;
		EXPECT_TRUE(file.append_file(tmp.File("a.bin")));
		EXPECT_EQ(file.get_hex(), c.digest);
	}
}

TEST(PtMD5Test, PiecewiseAppendEqualsOneAppend)
{
	std::string text(200, 'z');
	for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + i % 26);
	MD5Hash h;
	h.append((const uint8_t*)text.data(), 3);
	h.append((const uint8_t*)text.data() + 3, 0);
	h.append((const uint8_t*)text.data() + 3, -5);
	h.append((const uint8_t*)text.data() + 3, 70);
	h.append((const uint8_t*)text.data() + 73, (int)text.size() - 73);
	EXPECT_EQ(h.get_hex(), util_md5_string(text));
}

TEST(PtMD5Test, SecondGetHexHashesThePaddingToo)
{
	MD5Hash h;
	h.append((const uint8_t*)"abc", 3);
	std::string first = h.get_hex();
	EXPECT_EQ(first, "900150983CD24FB0D6963F7D28E17F72");
	EXPECT_NE(h.get_hex(), first);
}

TEST(PtMD5Test, AppendFileHashesContentsAndReportsMissingFiles)
{
	testsupport::TempFolder tmp("pt_md5");
	ASSERT_TRUE(tmp.Ok());
	std::string big(3000, 'k');  // several 1024-byte blocks and a short one
	tmp.WriteFile("big.bin", big);

	MD5Hash h;
	EXPECT_TRUE(h.append_file(tmp.File("big.bin")));
	EXPECT_EQ(h.get_hex(), util_md5_string(big));

	MD5Hash missing;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(missing.append_file(tmp.File("nope")));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "MD5: failed to open file " + tmp.File("nope") + "\n");
	EXPECT_EQ(missing.get_hex(), util_md5_string(""));
}

}  // namespace
}  // namespace zav
