// Interned strings: one object per text across threads, the single empty
// string, text comparisons and order, and use as a hash key.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/util_ustring.h"

namespace zav {
namespace {

// Node reflection copies, defaults and compares string sockets as raw bytes.
static_assert(std::is_trivially_copyable<ustring>::value, "ustring is copied with memcpy");
static_assert(sizeof(ustring) == sizeof(void*), "ustring is one pointer");

TEST(PtUstringTest, TextsAndTheirObjects)
{
	// Texts built from separate buffers, so that equal pointers come from the
	// table and not from shared literals.
	struct {
		std::string a, b;
		bool same;
	} cases[] = {
	    {"Mix", "Mix", true},
	    {"Mix", "mix", false},
	    {"Mix", "Mix ", false},
	    {"a", std::string("a\0b", 3), false},
	    {std::string(300, 'x'), std::string(300, 'x'), true},
	    {std::string(300, 'x'), std::string(299, 'x') + "y", false},
	};
	for (const auto& c : cases) {
		ustring a(c.a), b(c.b.data(), c.b.size());
		EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
		EXPECT_EQ(a != b, !c.same) << c.a << " / " << c.b;
		EXPECT_EQ(a.c_str() == b.c_str(), c.same) << c.a << " / " << c.b;
		EXPECT_EQ(a.string(), c.a);
		EXPECT_EQ(b.size(), c.b.size());
		EXPECT_EQ(b.length(), c.b.size());
		EXPECT_EQ(std::memcmp(b.c_str(), c.b.data(), c.b.size()), 0);
		EXPECT_EQ(b.c_str()[c.b.size()], '\0');
		if (c.same) {
			EXPECT_EQ(a.hash(), b.hash()) << c.a;
		}
	}
}

TEST(PtUstringTest, EmptyStringHasOneForm)
{
	const ustring forms[] = {ustring(), ustring(""), ustring(std::string()), ustring((const char*)nullptr),
	                         ustring("abc", 0)};
	for (const ustring& u : forms) {
		EXPECT_TRUE(u.empty());
		EXPECT_EQ(u, ustring());
		EXPECT_EQ(u.size(), 0u);
		EXPECT_EQ(u.hash(), 0u);
		// Never null, so it can go straight to printf and std::string.
		ASSERT_NE(u.c_str(), nullptr);
		EXPECT_STREQ(u.c_str(), "");
		EXPECT_EQ(u.string(), "");
		EXPECT_TRUE(u == "");
		EXPECT_TRUE(u == (const char*)nullptr);
		ustring zero;
		EXPECT_EQ(std::memcmp(&u, &zero, sizeof(u)), 0);
	}
	EXPECT_FALSE(ustring(" ").empty());
}

TEST(PtUstringTest, ComparesWithPlainText)
{
	ustring u("Tangent");
	EXPECT_TRUE(u == "Tangent");
	EXPECT_TRUE("Tangent" == u);
	EXPECT_TRUE(u == std::string("Tangent"));
	EXPECT_TRUE(std::string("Tangent") == u);
	EXPECT_TRUE(u != "World");
	EXPECT_TRUE("Tangen" != u);
	EXPECT_FALSE(u == (const char*)nullptr);
	std::ostringstream out;
	out << u << '|' << ustring();
	EXPECT_EQ(out.str(), "Tangent|");
}

TEST(PtUstringTest, OrdersByText)
{
	// Made in an order unlike the texts', so that table addresses would give a
	// different order.
	std::set<ustring> names;
	for (const char* text : {"zeta", "alpha", "", "Beta", "alph", "beta"}) names.insert(ustring(text));
	std::vector<std::string> order;
	for (const ustring& u : names) order.push_back(u.string());
	EXPECT_EQ(order, (std::vector<std::string>{"", "Beta", "alph", "alpha", "beta", "zeta"}));
	EXPECT_FALSE(ustring("a") < ustring("a"));
}

TEST(PtUstringTest, KeysOfUnorderedContainers)
{
	std::unordered_map<ustring, int, ustringHash> by_name;
	std::unordered_set<ustring> seen;
	const int kNames = 2000;
	for (int i = 0; i < kNames; i++) {
		by_name[ustring("name" + std::to_string(i))] = i;
		seen.insert(ustring("name" + std::to_string(i)));
	}
	by_name[ustring()] = -1;
	EXPECT_EQ(by_name.size(), size_t(kNames) + 1);
	EXPECT_EQ(seen.size(), size_t(kNames));
	for (int i = 0; i < kNames; i += 97) {
		std::string text = "name" + std::to_string(i);
		auto found = by_name.find(ustring(text));
		ASSERT_NE(found, by_name.end()) << text;
		EXPECT_EQ(found->second, i);
		EXPECT_EQ(seen.count(ustring(text)), 1u);
	}
	EXPECT_EQ(by_name.at(ustring("")), -1);
	EXPECT_EQ(by_name.count(ustring("name")), 0u);
}

// Threads that intern the same texts at the same time, in different orders,
// all get the same objects, and distinct texts stay distinct.
TEST(PtUstringTest, SameObjectsAcrossThreads)
{
	const int kThreads = 8;
	const int kTexts = 3000;
	std::vector<std::vector<const char*>> got(kThreads, std::vector<const char*>(kTexts));
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([t, &got] {
			for (int k = 0; k < kTexts; k++) {
				int i = (t % 2) ? kTexts - 1 - k : (k * 7 + t) % kTexts;
				got[t][i] = ustring("threaded/" + std::to_string(i)).c_str();
			}
		});
	}
	for (std::thread& thread : threads) thread.join();

	std::set<const char*> distinct;
	for (int i = 0; i < kTexts; i++) {
		for (int t = 1; t < kThreads; t++) ASSERT_EQ(got[t][i], got[0][i]) << "text " << i << ", thread " << t;
		EXPECT_EQ(got[0][i], ustring("threaded/" + std::to_string(i)).c_str());
		EXPECT_EQ(std::string(got[0][i]), "threaded/" + std::to_string(i));
		distinct.insert(got[0][i]);
	}
	EXPECT_EQ(distinct.size(), size_t(kTexts));
}

}  // namespace
}  // namespace zav
