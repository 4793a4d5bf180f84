/*
 * Exercises BString through its public calls and, for the memory rules, through the BStringData
 * header that sits directly in front of the text. The buffer tests come first: they read capacity,
 * count and owner thread around a call to tell sharing, copying and reuse in place apart. Later
 * groups mostly compare text through Str, often by running a table of cases in a loop. State
 * outside the strings, such as the locale or bsMBCS, is put back by the test that changes it.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "BString.h"
#include "BThread.h"
#include "CommaLocale.h"

namespace {

// Steps back one BStringData from the text to reach its header. The pointer goes stale once the
// string moves to another buffer, so the tests fetch it anew after each write.
const BStringData* Hdr(const BString& s) { return reinterpret_cast<const BStringData*>(s.c_str()) - 1; }

// The count also encodes state: -1 marks the shared empty buffer, 0 a buffer locked by
// GetWriteBuf, 1 a private one, and 2 or more a shared one.
int Refs(const BString& s) { return Hdr(s)->nRefs; }

// Takes the stored length instead of stopping at the first NUL, so text such as "b\0cd" is
// compared in full.
std::string Str(const BString& s) { return std::string(s.c_str(), s.length()); }

// Runs f on a second thread and waits for it.
template <class F>
void OnOtherThread(F f) {
  // Joining before the return keeps the locals that f captured by reference alive while it runs,
  // and lets the caller read the results without a race.
  std::thread t(f);
  t.join();
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffer layout, sharing and copy on write

TEST(BStringBuffer, EmptyResultsAllUseTheOneSharedEmptyBuffer) {
  BString def;
  EXPECT_EQ(def.c_str(), kEmptyString);
  EXPECT_EQ(Hdr(def)->nRefs, -1);
  EXPECT_EQ(Hdr(def)->nDataLength, 0u);
  EXPECT_EQ(Hdr(def)->nAllocLength, 0u);
  EXPECT_EQ(Hdr(def)->owner, nullptr);

  BString abc("abc");
  // The cast selects the const char* constructor; a null pointer counts as empty text.
  BString fromNull(static_cast<const char*>(nullptr));
  BString cleared("x");
  // clear() gives up the private buffer and goes back to the shared empty one instead of keeping
  // the capacity.
  cleared.clear();
  BString assigned("x");
  assigned = "";
  BString replaced;
  replaced.Replace("a", "b", true);
  // Different routes to an empty result: Mid(7, 1) starts past the end of "abc", Mid(3) exactly at
  // it, AfterFirst finds no 'z', and the last entry is an empty pointer range.
  const BString empties[] = {BString(""),        fromNull,           cleared,         assigned,
                             abc.Mid(7, 1),      abc.Mid(3),         abc.Left(0),     abc.AfterFirst('z'),
                             BString('x', 0),    BString::Format("%s", ""), BString(def),   replaced,
                             BString(abc.c_str(), abc.c_str())};
  for (const BString& e : empties) {
    EXPECT_EQ(e.c_str(), kEmptyString);
    EXPECT_TRUE(e.IsEmpty());
  }
  EXPECT_EQ(Hdr(def)->nRefs, -1);  // never counted
}

TEST(BStringBuffer, NposIsTheAgreedSentinel) {
  // The value is 2^32 - 101, so its low 32 bits read as a signed number give -101. It differs from
  // std::string::npos, and the two must not be mixed.
  EXPECT_EQ(BString::npos, 4294967195UL);
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(BString::npos)), -101);
  // The object is one pointer wide: length, capacity, count and owner have to live in the buffer
  // header, which is what Hdr relies on.
  EXPECT_EQ(sizeof(BString), sizeof(void*));
}

TEST(BStringBuffer, CapacityFollowsTheSixteenByteRule) {
  // Capacity is n + 19 - n % 16. For n = 15 that is 15 + 19 - 15 = 19, for n = 16 it jumps to 35,
  // and for n = 100 it is 100 + 19 - 4 = 115.
  struct Case {
    size_t n, cap;
  } cases[] = {{1, 19}, {15, 19}, {16, 35}, {31, 35}, {32, 51}, {47, 51}, {100, 115}};
  for (const Case& c : cases) {
    BString s('x', c.n);
    EXPECT_EQ(s.length(), c.n);
    EXPECT_EQ(Hdr(s)->nAllocLength, c.cap) << "n=" << c.n;
    EXPECT_EQ(Hdr(s)->nRefs, 1);
    // The creating thread is recorded as owner; it later decides whether a copy may share the
    // buffer.
    EXPECT_EQ(Hdr(s)->owner, BThread::CurrentThread());
    EXPECT_EQ(s.c_str()[c.n], '\0');
  }
}

TEST(BStringBuffer, AppendsGrowOnlyWhenTheSlackIsUsedUp) {
  // 15 bytes get capacity 19, which leaves room for four more before the buffer has to be
  // replaced.
  BString s('a', 15);
  const char* before = s.c_str();
  s += "bcde";  // 19 bytes: still fits capacity 19
  EXPECT_EQ(s.c_str(), before);
  EXPECT_EQ(Hdr(s)->nAllocLength, 19u);
  s += 'f';  // 20 bytes
  // 20 + 19 - 20 % 16 = 35, the same rule as for a newly built string.
  EXPECT_EQ(Hdr(s)->nAllocLength, 35u);
  EXPECT_EQ(Str(s), std::string(15, 'a') + "bcdef");
}

TEST(BStringBuffer, CopiesOnTheOwnerThreadShareAndCount) {
  BString a("shared text");
  {
    // Copy construction on the owner thread adds a reference and copies no text. When b and c
    // leave this scope they drop their references, and the count falls from 3 back to 1.
    BString b(a);
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_EQ(Refs(a), 2);
    BString c;
    c = b;
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(Refs(a), 3);
    c = c;  // same buffer: nothing happens
    EXPECT_EQ(Refs(a), 3);
  }
  EXPECT_EQ(Refs(a), 1);
}

TEST(BStringBuffer, CopiesOnAnotherThreadGetTheirOwnBuffer) {
  BString a("made on main");
  const char* text = a.c_str();
  // Taken here because CurrentThread() inside the lambda names the worker.
  void* main = BThread::CurrentThread();
  OnOtherThread([&] {
    // The worker does not own the buffer of a, so the copy gets its own, with count 1 and the
    // worker as owner, and the count of a is left alone.
    BString copy(a);
    EXPECT_NE(copy.c_str(), text);
    EXPECT_EQ(Str(copy), "made on main");
    EXPECT_EQ(Refs(copy), 1);
    EXPECT_EQ(Hdr(copy)->owner, BThread::CurrentThread());
    EXPECT_NE(Hdr(copy)->owner, main);

    // These 37 bytes give capacity 51, ample for the 12 bytes of a, so the assignment copies into
    // the existing buffer and its address stays the same.
    BString assigned("something longer than the source text");
    const char* own = assigned.c_str();
    assigned = a;  // private and large enough: reused in place
    EXPECT_EQ(assigned.c_str(), own);
    EXPECT_EQ(Str(assigned), "made on main");
    EXPECT_EQ(Refs(a), 1);
  });
  EXPECT_EQ(Refs(a), 1);
  EXPECT_EQ(a.c_str(), text);

  // A buffer made on the other thread is copied, not shared, back here.
  BString foreign;
  // The temporary is built on the worker, so the buffer foreign ends up with still names the
  // worker as owner after that thread has finished.
  OnOtherThread([&] { foreign = BString("from worker"); });
  BString back(foreign);
  EXPECT_NE(back.c_str(), foreign.c_str());
  EXPECT_EQ(Hdr(back)->owner, main);
  EXPECT_EQ(Refs(foreign), 1);
}

TEST(BStringBuffer, WritesSplitASharedBufferAndLeaveTheOtherCopyAlone) {
  // One row per modifying call. In the GetWriteBuf row UngetWriteBuf() finds the new length from
  // the NUL that strcpy wrote; in the Alloc row the request for 2 bytes is below the length 5, yet
  // the text survives the split, hence "QaBc ".
  struct Write {
    const char* name;
    void (*apply)(BString&);
    const char* expect;
  } writes[] = {
      {"MakeUpper", [](BString& s) { s.MakeUpper(); }, " ABC "},
      {"MakeLower", [](BString& s) { s.MakeLower(); }, " abc "},
      {"Trim end", [](BString& s) { s.Trim(true); }, " aBc"},
      {"Trim start", [](BString& s) { s.Trim(false); }, "aBc "},
      {"Truncate", [](BString& s) { s.Truncate(2); }, " a"},
      {"SetLength", [](BString& s) { s.SetLength(3); }, " aB"},
      {"Last", [](BString& s) { s.Last() = '!'; }, " aBc!"},
      {"append", [](BString& s) { s += "+"; }, " aBc +"},
      {"resize", [](BString& s) { s.resize(1); }, " "},
      {"GetWriteBuf", [](BString& s) { strcpy(s.GetWriteBuf(3), "xyz"); s.UngetWriteBuf(); }, "xyz"},
      {"Alloc", [](BString& s) { s.Alloc(2); s.GetWriteBuf(5)[0] = 'Q'; s.UngetWriteBuf(5); }, "QaBc "},
  };
  for (const Write& w : writes) {
    // Both strings are built anew for each row, so every call meets a buffer with count 2. Without
    // that the write would have nothing to split, which is why the count is asserted before going
    // on.
    BString original(" aBc ");
    BString copy(original);
    ASSERT_EQ(Refs(original), 2);
    w.apply(copy);
    EXPECT_EQ(Str(copy), w.expect) << w.name;
    EXPECT_EQ(Str(original), " aBc ") << w.name;
    // The writer took its own buffer and dropped its reference, leaving the original as the sole
    // holder.
    EXPECT_EQ(Refs(original), 1) << w.name;
    EXPECT_EQ(Refs(copy), 1) << w.name;
  }
}

TEST(BStringBuffer, WriteBufLocksAndUnlocks) {
  BString s;
  // An empty string has to move to a buffer of its own here; otherwise the caller would write into
  // kEmptyString, which other empty strings point to.
  char* buf = s.GetWriteBuf(40);
  ASSERT_NE(buf, nullptr);
  EXPECT_NE(buf, kEmptyString);
  // Count 0 marks the buffer as locked until UngetWriteBuf sets it back to 1.
  EXPECT_EQ(Refs(s), 0);
  EXPECT_GE(Hdr(s)->nAllocLength, 40u);
  strcpy(buf, "written");
  // Without an argument the length is measured up to the NUL, so the writer must have terminated
  // the text: "written" gives 7.
  EXPECT_EQ(s.UngetWriteBuf(), 7u);
  EXPECT_EQ(Refs(s), 1);
  EXPECT_EQ(Str(s), "written");

  // A private buffer keeps its text for the writer.
  buf = s.GetWriteBuf(3);
  EXPECT_STREQ(buf, "written");
  // With an argument the length is set directly. Asking for 3 bytes above did not cut the text;
  // this call does, leaving "wri".
  s.UngetWriteBuf(3);
  EXPECT_EQ(Str(s), "wri");

  // A locked buffer is copied, never shared, while its writer holds it.
  buf = s.GetWriteBuf(3);
  BString copy(s);
  EXPECT_NE(copy.c_str(), s.c_str());
  EXPECT_EQ(Refs(s), 0);
  s.UngetWriteBuf();
  EXPECT_EQ(Refs(s), 1);
  EXPECT_EQ(Str(copy), "wri");
}

TEST(BStringBuffer, ShrinkGivesAnExactFitAndAllocReserves) {
  BString s;
  // Reserving keeps the length at 0, but the string now holds a private buffer: an empty string
  // need not sit on the shared one.
  ASSERT_TRUE(s.Alloc(100));
  EXPECT_TRUE(s.empty());
  EXPECT_GT(Hdr(s)->nAllocLength, 100u);
  s = "short";
  EXPECT_EQ(Hdr(s)->nAllocLength, 115u);  // reused in place
  // Shrink moves the text to the smallest capacity the rule gives: 5 + 19 - 5 = 19 instead of 115.
  s.Shrink();
  EXPECT_EQ(Hdr(s)->nAllocLength, 19u);
  EXPECT_EQ(Str(s), "short");

  BString t("abc");
  BString copy;
  // The arguments are target, byte count and offset: two bytes from offset 1 of "abc" give "bc".
  ASSERT_TRUE(t.AllocCopy(copy, 2, 1));
  EXPECT_EQ(Str(copy), "bc");
  EXPECT_EQ(Refs(copy), 1);
}

TEST(BStringBuffer, OwnTextCanBeAppendedAndAssignedToItself) {
  // 30 bytes exceed capacity 19, so the append needs a new buffer while its source lies in the old
  // one. The old buffer must survive until the text has been copied.
  BString s('a', 15);
  s += s;  // grows while reading its own text
  EXPECT_EQ(Str(s), std::string(30, 'a'));
  BString t("0123456789abcdef");
  // 26 bytes fit capacity 35, so here source and target lie in the same buffer; ten bytes from
  // offset 3 are "3456789abc".
  t.ConcatSelf(10, t.c_str() + 3);
  EXPECT_EQ(Str(t), "0123456789abcdef3456789abc");
  // Source bytes 10 to 25 overlap target bytes 0 to 15, so a copy made in place has to cope with
  // overlap. The next two calls overlap in the same way.
  t = t.c_str() + 10;
  EXPECT_EQ(Str(t), "abcdef3456789abc");
  t.AssignCopy(4, t.c_str() + 2);
  EXPECT_EQ(Str(t), "cdef");
  t.InitWith(t.c_str(), 1, 2);
  EXPECT_EQ(Str(t), "de");
}

// ---------------------------------------------------------------------------
// Construction, assignment and concatenation

TEST(BStringBuild, ConstructorsAndAssignmentsCopyTheRightBytes) {
  // The NUL in the middle shows that InitWith goes by offset and count: four bytes from offset 1
  // are 'b', NUL, 'c', 'd'.
  const char raw[] = "ab\0cd";
  BString withNul;
  withNul.InitWith(raw, 1, 4);
  EXPECT_EQ(withNul.length(), 4u);
  EXPECT_EQ(Str(withNul), std::string("b\0cd", 4));

  EXPECT_EQ(Str(BString(raw, raw + 2)), "ab");
  EXPECT_EQ(Str(BString('z', 3)), "zzz");

  BString s("old");
  s = 'q';
  EXPECT_EQ(Str(s), "q");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.c_str(), kEmptyString);
  const unsigned char u[] = "bytes";
  s = u;
  EXPECT_EQ(Str(s), "bytes");
  // A count of 0 leads to the shared empty buffer whatever the source holds.
  s.AssignCopy(0, "ignored");
  EXPECT_EQ(s.c_str(), kEmptyString);
  // Appending null adds nothing and does not make the string leave the shared empty buffer.
  s.Append(nullptr);
  EXPECT_EQ(s.c_str(), kEmptyString);
}

TEST(BStringBuild, ConcatenationOperators) {
  BString a("ab");
  // A typed null variable picks the const char* operators, which treat it as empty text on either
  // side.
  const char* null = nullptr;
  EXPECT_EQ(Str(a + BString("cd")), "abcd");
  EXPECT_EQ(Str(a + "cd"), "abcd");
  EXPECT_EQ(Str("cd" + a), "cdab");
  EXPECT_EQ(Str(a + 'c'), "abc");
  EXPECT_EQ(Str('c' + a), "cab");
  EXPECT_EQ(Str(a + null), "ab");
  EXPECT_EQ(Str(null + a), "ab");
  // The operators build new strings, so their operand still reads "ab" after seven uses.
  EXPECT_EQ(Str(a), "ab");
}

TEST(BStringBuild, ComparisonsAndOrdering) {
  BString s("Hello");
  EXPECT_EQ(s.Cmp("Hello"), 0);
  // The first difference decides: at index 3 'l' sorts before 'p'.
  EXPECT_LT(s.Cmp("Help"), 0);
  EXPECT_EQ(s.CmpNoCase("hELLO"), 0);
  EXPECT_LT(BString("abc").CmpNoCase("ABD"), 0);
  // When one text is a prefix of the other, the longer one is greater.
  EXPECT_GT(BString("abc").CmpNoCase("AB"), 0);
  // The flag asks for case to matter: false folds it, true compares the bytes as they are.
  EXPECT_TRUE(s.IsSameAs("hello", false));
  EXPECT_FALSE(s.IsSameAs("hello", true));
  EXPECT_TRUE(BString("a") < BString("b"));
  EXPECT_FALSE(BString("b") < BString("a"));
  EXPECT_EQ(s[1], 'e');
}

// ---------------------------------------------------------------------------
// Substrings

TEST(BStringParts, MidLeftRight) {
  // Counts beyond the end are clipped, so Mid(4, 99) gives "ef"; a start beyond the end gives an
  // empty string, and npos as count means up to the end.
  BString s("abcdef");
  EXPECT_EQ(Str(s.Mid(3, BString::npos)), "def");
  EXPECT_EQ(Str(s.Mid(3)), "def");
  EXPECT_EQ(Str(s.Mid(1, 2)), "bc");
  EXPECT_EQ(Str(s.Mid(4, 99)), "ef");
  EXPECT_EQ(Str(s.Mid(7, 1)), "");
  EXPECT_EQ(Str(s.Left(2)), "ab");
  EXPECT_EQ(Str(s.Left(99)), "abcdef");
  EXPECT_EQ(Str(s.Right(2)), "ef");
  EXPECT_EQ(Str(s.Right(99)), "abcdef");
}

// Without a match BeforeFirst and AfterLast return the whole text, or nothing if the flag is set.
// For AfterFirst and BeforeLast it is the reverse, and there a set flag also turns an empty result
// after a match into the whole text: "/abc" with 'b' and true gives "/abc".
TEST(BStringParts, TextAroundAByte) {
  struct Case {
    const char* text;
    char op;  // 'B' BeforeFirst, 'A' AfterFirst, 'b' BeforeLast, 'a' AfterLast
    bool flag;
    const char* expect;
  } cases[] = {
      {"a/b/c", 'B', false, "a"},  {"abc", 'B', false, "abc"}, {"abc", 'B', true, ""},
      {"a/b/c", 'B', true, "a"},   {"/abc", 'B', true, ""},    {"a/b/c", 'a', false, "c"},
      {"abc", 'a', false, "abc"},  {"abc", 'a', true, ""},     {"abc/", 'a', true, ""},
      {"a/b/c", 'A', false, "b/c"}, {"abc", 'A', false, ""},   {"abc", 'A', true, "abc"},
      {"abx/", 'A', true, "abx/"}, {"a/b/c", 'b', false, "a/b"}, {"/abc", 'b', false, ""},
      {"abc", 'b', false, ""},     {"/abc", 'b', true, "/abc"}, {"abc", 'b', true, "abc"},
  };
  for (const Case& c : cases) {
    BString s(c.text);
    BString r;
    switch (c.op) {
      case 'B': r = s.BeforeFirst('/', c.flag); break;
      case 'A': r = s.AfterFirst('/', c.flag); break;
      case 'b': r = s.BeforeLast('/', c.flag); break;
      default: r = s.AfterLast('/', c.flag); break;
    }
    EXPECT_EQ(Str(r), c.expect) << c.text << " op " << c.op << " flag " << c.flag;
    // The MBSafe calls take no flag and must agree with the plain ones called with false.
    if (!c.flag) {
      BString mb;
      switch (c.op) {
        case 'B': mb = s.BeforeFirst_MBSafe('/'); break;
        case 'A': mb = s.AfterFirst_MBSafe('/'); break;
        case 'b': mb = s.BeforeLast_MBSafe('/'); break;
        default: mb = s.AfterLast_MBSafe('/'); break;
      }
      EXPECT_EQ(Str(mb), c.expect) << "MBSafe " << c.text << " op " << c.op;
    }
  }
  EXPECT_EQ(Str(BString("abx").AfterFirst('x', true)), "abx");
  // A NUL byte is searched only within the text, never at the terminator.
  EXPECT_EQ(Str(BString("abc").AfterFirst('\0', false)), "");
  EXPECT_EQ(Str(BString("abc").BeforeFirst('\0', false)), "abc");
}

TEST(BStringParts, StripLowerUpper) {
  // Strip, Lower and Upper return new strings; s keeps its text, so the lines below all start from
  // the same input. Tab and newline count as white space.
  BString s(" \t Mixed Case \n");
  EXPECT_EQ(Str(s.Strip(BString::leading)), "Mixed Case \n");
  EXPECT_EQ(Str(s.Strip(BString::trailing)), " \t Mixed Case");
  EXPECT_EQ(Str(s.Strip(BString::both)), "Mixed Case");
  EXPECT_EQ(Str(s.Lower()), " \t mixed case \n");
  EXPECT_EQ(Str(s.Upper()), " \t MIXED CASE \n");
  EXPECT_EQ(Str(BString("\xC3\xA9").Upper()), "\xC3\xA9");  // bytes above 0x7F untouched
}

// ---------------------------------------------------------------------------
// Searching

TEST(BStringSearch, CapitalisedFindReturnsMinusOne) {
  BString s("abcabc");
  EXPECT_EQ(s.Find('c'), 2);
  EXPECT_EQ(s.Find('c', true), 5);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.Find("ca"), 2);
  EXPECT_EQ(s.Find("zz"), -1);
  // An empty or null needle matches at the start, so 0 does not prove that any byte was compared.
  EXPECT_EQ(s.Find(""), 0);
  EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(s.FindNoCase("BCA"), 1);
  EXPECT_EQ(s.FindNoCase(""), 0);
  EXPECT_EQ(s.FindNoCase(nullptr), 0);
  EXPECT_EQ(s.FindNoCase("x"), -1);
}

TEST(BStringSearch, LowerCaseFindReturnsNpos) {
  BString s("abcabc");
  EXPECT_EQ(s.find("zz"), 4294967195UL);
  EXPECT_EQ(s.find("bc"), 1u);
  EXPECT_EQ(s.find("bc", 2), 4u);
  // The third argument limits the needle to its first two bytes, so "bcX" searches for "bc" from
  // index 2 and finds 4.
  EXPECT_EQ(s.find("bcX", 2, 2), 4u);
  // An empty needle is found at the start position itself.
  EXPECT_EQ(s.find("", 3), 3u);
  EXPECT_EQ(s.find(static_cast<const char*>(nullptr), 2), 2u);
  EXPECT_EQ(s.find(BString("ca")), 2u);
  EXPECT_EQ(s.find('c', 3), 5u);
  EXPECT_EQ(s.find('z'), BString::npos);

  // Here start bounds the end of the match, unlike in std::string: the hit at 4 would end at 6,
  // beyond 4, so the one at 1 is returned. With start 6 the hit at 4 fits.
  EXPECT_EQ(s.rfind("bc", 4), 1u);
  EXPECT_EQ(s.rfind("bc"), 4u);
  EXPECT_EQ(s.rfind(BString("bc"), 6), 4u);
  EXPECT_EQ(s.rfind("bc", 1), BString::npos);  // start below the needle's length
  EXPECT_EQ(s.rfind("zz"), BString::npos);
  EXPECT_EQ(s.rfind("", 2), 2u);
  // For a single byte the last occurrence in the whole text is looked up and then checked against
  // start, so the 'c' at 2 is not reported.
  EXPECT_EQ(s.rfind('c', 3), BString::npos);  // the last 'c' lies at 5
  EXPECT_EQ(s.rfind('c', 5), 5u);
  EXPECT_EQ(s.rfind('c'), 5u);
}

TEST(BStringSearch, CharacterSetSearches) {
  BString s("ab, cd;ef");
  EXPECT_EQ(s.find_first_of(",;"), 2u);
  EXPECT_EQ(s.find_first_of(",;", 3), 6u);
  EXPECT_EQ(s.find_first_of("xyz"), BString::npos);
  EXPECT_EQ(s.find_last_of(",;"), 6u);
  EXPECT_EQ(s.find_last_of(",;", 6), 2u);  // strictly before start
  EXPECT_EQ(s.find_first_not_of("ab"), 2u);
  EXPECT_EQ(s.find_first_not_of("abcdef, ;"), BString::npos);
  EXPECT_EQ(s.find_first_not_of("ab", BString::npos), BString::npos);
  EXPECT_EQ(s.find_first_not_of('a'), 1u);
  EXPECT_EQ(s.find_last_not_of("ef"), 6u);
  EXPECT_EQ(s.find_last_not_of('f'), 7u);
  // Start is exclusive here too: the search begins at index 5, passes over 'd' and stops at 'c' at
  // 4.
  EXPECT_EQ(s.find_last_not_of('d', 6), 4u);
  EXPECT_EQ(BString("aaa").find_last_not_of('a'), BString::npos);
}

TEST(BStringSearch, FrequencyWithAndWithoutTheMultibyteFlag) {
  BString s("a,b,,c");
  EXPECT_EQ(s.Freq(','), 3u);
  EXPECT_EQ(s.Freq_MBSafe(','), 3u);
  // The flag is global, so it is set back to 0 below before other tests run. The text is plain
  // ASCII, for which both settings must count alike.
  BaseEnvironment::bsMBCS = 1;
  EXPECT_EQ(s.Freq_MBSafe(','), 3u);
  EXPECT_EQ(s.Freq_MBSafe('z'), 0u);
  BaseEnvironment::bsMBCS = 0;
  EXPECT_EQ(BString().Freq('a'), 0u);
}

TEST(BStringSearch, WildcardMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"scene.dv3", "*.dv3", true}, {"abcbc", "*bc", false}, {"a", "a*?", true},
      {"", "", true},               {"a", "", false},        {"", "*", true},
      {"abc", "a?c", true},         {"ac", "a?c", false},    {"abc", "A*", false},
      {"abc", "*", true},           {"abc", "a*c", true},    {"abcd", "a*c", false},
      {"ab", "a??", false},         {"x.tar.gz", "*.gz", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BString(c.text).Matches(c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(BStringSearch, StartsWithAndSplit) {
  BString s("prefix-rest");
  BString rest;
  EXPECT_TRUE(s.StartsWith("prefix-", &rest));
  EXPECT_EQ(Str(rest), "rest");
  EXPECT_TRUE(s.StartsWith(""));
  // A null prefix is refused, although an empty one matches any text.
  EXPECT_FALSE(s.StartsWith(nullptr));
  EXPECT_FALSE(s.StartsWith("prefix-rest-longer"));

  // Split writes its outputs only on success, so a missing separator leaves both as they were.
  BString before("untouched"), after("untouched");
  EXPECT_FALSE(s.Split(before, after, '/'));
  EXPECT_EQ(Str(before), "untouched");
  BString path("a/b/c");
  EXPECT_TRUE(path.Split(before, after, '/'));
  EXPECT_EQ(Str(before), "a");
  EXPECT_EQ(Str(after), "b/c");
  // The fourth argument selects the last separator instead of the first.
  EXPECT_TRUE(path.Split(before, after, '/', true));
  EXPECT_EQ(Str(before), "a/b");
  EXPECT_EQ(Str(after), "c");
  // The source may itself be one of the outputs.
  EXPECT_TRUE(path.Split(path, after, '/'));
  EXPECT_EQ(Str(path), "a");
  EXPECT_EQ(Str(after), "b/c");
}

TEST(BStringSearch, ClassificationAndNumbers) {
  EXPECT_TRUE(BString("").IsWord());
  EXPECT_TRUE(BString("Word").IsWord());
  EXPECT_FALSE(BString("two words").IsWord());
  // IsNumber accepts an optional sign followed by digits but does not ask for a digit, so "" and
  // "-" pass. True therefore does not promise that ToLong succeeds: it fails for "".
  EXPECT_TRUE(BString("").IsNumber());
  EXPECT_TRUE(BString("-").IsNumber());
  EXPECT_TRUE(BString("+42").IsNumber());
  EXPECT_FALSE(BString("1.5").IsNumber());
  EXPECT_FALSE(BString("4-2").IsNumber());
  EXPECT_TRUE(BString("").IsAscii());
  EXPECT_TRUE(BString("plain").IsAscii());
  EXPECT_FALSE(BString("caf\xC3\xA9").IsAscii());

  long l = 99;
  // The value read so far is stored even when the call returns false: "12 " stores 12 and fails on
  // the trailing blank. Callers have to check the result, not the variable.
  EXPECT_FALSE(BString("12 ").ToLong(&l));
  EXPECT_EQ(l, 12);
  EXPECT_FALSE(BString("").ToLong(&l));
  EXPECT_EQ(l, 0);
  EXPECT_TRUE(BString("-5").ToLong(&l));
  EXPECT_EQ(l, -5);
  unsigned long ul = 0;
  // 4000000000 lies above the signed 32-bit limit of 2147483647, so the value must not pass
  // through an int.
  EXPECT_TRUE(BString("4000000000").ToULong(&ul));
  EXPECT_EQ(ul, 4000000000UL);
  EXPECT_FALSE(BString("x1").ToULong(&ul));
  double d = 0;
  EXPECT_TRUE(BString("2.5e1").ToDouble(&d));
  EXPECT_DOUBLE_EQ(d, 25.0);
  EXPECT_FALSE(BString("2.5kg").ToDouble(&d));
  EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST(BStringSearch, NumbersReadAlikeUnderADecimalCommaLocale) {
  locale_t comma = testsupport::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  const struct {
    const char* text;
    bool whole;  // the text is one number and nothing else
    // The point is the decimal sign whatever the locale says, so reading stops at a comma: "2,5"
    // stores 2.0 and "1.234,5" stores 1.234, both reported as not whole.
    double value;
  } cases[] = {{"10.5", true, 10.5}, {"  -0.25", true, -0.25}, {"-0", true, -0.0}, {"1e3", true, 1000.0},
               {"2,5", false, 2.0},  {"1.234,5", false, 1.234}, {"", false, 0.0}};
  // uselocale changes the calling thread alone and returns the previous locale, which is needed to
  // restore it.
  const locale_t old = uselocale(comma);
  for (const auto& c : cases) {
    // Starting from -1 shows that "" really stores 0.
    double d = -1;
    const bool whole = BString(c.text).ToDouble(&d);
    EXPECT_EQ(whole, c.whole) << c.text;
    EXPECT_DOUBLE_EQ(d, c.value) << c.text;
  }
  double big = 0;
  // 1e400 is beyond the range of a double; it becomes infinity, yet the text was read to its end,
  // so the call succeeds.
  EXPECT_TRUE(BString("1e400").ToDouble(&big));
  EXPECT_TRUE(std::isinf(big));
  // The locale must be out of use before it is freed.
  uselocale(old);
  freelocale(comma);
}

// ---------------------------------------------------------------------------
// Changing in place

TEST(BStringEdit, ReplaceCountsAndNeverSearchesInsertedText) {
  // The search goes on behind each replacement. "aaa" with "aa" to "x" matches once at 0 and
  // leaves a single 'a', giving "xa"; "aa" with "a" to "aa" ends after two matches because the
  // inserted bytes are skipped. A null replacement deletes the match.
  struct Case {
    const char* text;
    const char* pattern;
    const char* with;
    bool all;
    const char* expect;
    int64_t count;
  } cases[] = {
      {"aaa", "a", "b", true, "bbb", 3},
      {"aaa", "a", "b", false, "baa", 1},
      {"aaa", "aa", "x", true, "xa", 1},
      {"aa", "a", "aa", true, "aaaa", 2},
      {"a-b-c", "-", nullptr, true, "abc", 2},
      {"a-b-c", "-", "", false, "ab-c", 1},
      {"abc", "abc", "", true, "", 1},
      {"abc", "zz", "y", true, "abc", 0},
      {"", "a", "b", true, "", 0},
      {"abc", "", ">", false, ">abc", 1},
      {"abc", "", ">", true, ">abc", 1},  // terminates: put in front once
      {"abc", nullptr, ">", true, ">abc", 1},
  };
  for (const Case& c : cases) {
    BString s(c.text);
    EXPECT_EQ(s.Replace(c.pattern, c.with, c.all), c.count) << c.text;
    EXPECT_EQ(Str(s), c.expect) << c.text;
  }

  // A call that finds nothing must not split the shared buffer: address and count stay the same.
  BString shared("abc");
  BString other(shared);
  EXPECT_EQ(shared.Replace("x", "y", true), 0);
  EXPECT_EQ(shared.c_str(), other.c_str());
  EXPECT_EQ(Refs(other), 2);
}

TEST(BStringEdit, TrimPadTruncateResize) {
  BString s("  text  ");
  // This copy shares the buffer with s, so the trims below also have to leave its text intact.
  BString copy(s);
  s.Trim(true);
  EXPECT_EQ(Str(s), "  text");
  s.Trim(false);
  EXPECT_EQ(Str(s), "text");
  EXPECT_EQ(Str(copy), "  text  ");
  BString white(" \t\n");
  white.Trim(true);
  EXPECT_TRUE(white.empty());
  BString plain("x");
  const char* p = plain.c_str();
  // With nothing to trim the buffer is kept; the calls chain because Trim returns the string
  // itself.
  plain.Trim(true).Trim(false);
  EXPECT_EQ(plain.c_str(), p);

  BString n("7");
  // Pad changes n in place, at the front for false and at the back for true, so the second call
  // continues from "0007".
  EXPECT_EQ(Str(n.Pad(3, '0', false)), "0007");
  EXPECT_EQ(Str(n.Pad(2, '.', true)), "0007..");

  BString t("abcdef");
  EXPECT_EQ(Str(t.Truncate(10)), "abcdef");
  EXPECT_EQ(Str(t.Truncate(3)), "abc");
  // Growing fills with the given byte; shrinking just cuts and ignores it.
  t.resize(5, '-');
  EXPECT_EQ(Str(t), "abc--");
  t.resize(1, '-');
  EXPECT_EQ(Str(t), "a");
}

TEST(BStringEdit, Utf8Truncation) {
  const char* twoByte = "a\xC3\xA9";        // 'a' + e-acute
  // The literal is split because a hex escape swallows any hex digits that follow: "\xA9b" would
  // be read as one escape.
  const char* mixed = "a\xC3\xA9" "b";      // 'a', e-acute, 'b'
  const char* threeByte = "\xE2\x82\xAC!";  // euro sign, '!'
  struct Case {
    const char* text;
    // The limit leaves room for a terminator, so at most max - 1 bytes remain. With max 3 the
    // three bytes of "a" plus e-acute do not fit, and cutting at 2 would split the pair, so "a" is
    // left.
    size_t max;
    const char* expect;
  } utf8[] = {
      {twoByte, 3, "a"}, {twoByte, 4, twoByte}, {twoByte, 0, ""}, {twoByte, 1, ""},
      {twoByte, 2, "a"}, {threeByte, 4, "\xE2\x82\xAC"}, {threeByte, 3, ""},
      {"abc", 100, "abc"}, {"\xE2\x82", 10, "\xE2\x82"},  // cut sequence: never read past the end
  };
  for (const Case& c : utf8) {
    BString s(c.text);
    s.TruncateUtf8(c.max);
    EXPECT_EQ(Str(s), c.expect) << "TruncateUtf8 max " << c.max;
    // The result is strictly shorter than max; for max 0 the bound becomes 1, which demands an
    // empty string.
    EXPECT_LT(s.length(), c.max == 0 ? 1 : c.max);
  }

  struct Glyph {
    const char* text;
    // Counts characters, not bytes: 2 keeps three bytes of mixed, and 1 keeps all four bytes of a
    // sequence led by 0xF0.
    size_t n;
    const char* expect;
  } glyphs[] = {
      {mixed, 2, "a\xC3\xA9"}, {mixed, 3, mixed}, {mixed, 99, mixed}, {mixed, 0, ""},
      {mixed, 1, "a"},         {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F", 1, "\xF0\x9F"},  // clipped to the length
      {"\x80\x80", 1, "\x80"},      // a stray continuation byte counts as one
  };
  for (const Glyph& g : glyphs) {
    BString s(g.text);
    s.TruncateGlyph(g.n);
    EXPECT_EQ(Str(s), g.expect) << "TruncateGlyph n " << g.n;
  }
}

TEST(BStringEdit, SwapInsertEraseReplace) {
  BString a("first"), b("second");
  a.swap(b);
  EXPECT_EQ(Str(a), "second");
  EXPECT_EQ(Str(b), "first");

  BString s("held");
  // Inserts between "he" and "ld"; the position may also equal the length, which appends.
  s.insert(2, "ppy hel");
  EXPECT_EQ(Str(s), "heppy helld");
  s.insert(0, "");
  EXPECT_EQ(Str(s), "heppy helld");
  s.insert(s.length(), "!");
  EXPECT_EQ(Str(s), "heppy helld!");

  BString e("abcdef");
  // Each line edits a temporary copy that at first shares the buffer of e, so e still reads
  // "abcdef" for the next one.
  EXPECT_EQ(Str(BString(e).erase(1, 2)), "adef");
  EXPECT_EQ(Str(BString(e).erase(4)), "abcd");
  // A start past the end erases nothing.
  EXPECT_EQ(Str(BString(e).erase(BString::npos, BString::npos)), "abcdef");
  EXPECT_EQ(Str(BString(e).erase()), "");

  BString r("abcdef");
  EXPECT_EQ(Str(BString(r).replace(1, 2, "XYZ")), "aXYZdef");
  EXPECT_EQ(Str(BString(r).replace(1, 2, nullptr)), "adef");
  EXPECT_EQ(Str(BString(r).replace(0, 1, 3, '*')), "***bcdef");
  // The last two arguments pick offset 1 and count 2 of the replacement, so "cd" becomes "12".
  EXPECT_EQ(Str(BString(r).replace(2, 2, BString("0123"), 1, 2)), "ab12ef");
  EXPECT_EQ(Str(BString(r).replace(2, BString::npos, "XYZ", 2)), "abXY");
  // Position 6 equals the length, so the text is appended; npos as the replacement's length takes
  // the whole of it.
  EXPECT_EQ(Str(BString(r).replace(6, 0, "!", BString::npos)), "abcdef!");
}

// ---------------------------------------------------------------------------
// Formatting

namespace {
// PrintfV needs a va_list, which can be made only inside a variadic function; va_end has to follow
// the call and come before the return.
int CallPrintfV(BString& s, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = s.PrintfV(fmt, args);
  va_end(args);
  return r;
}
}  // namespace

TEST(BStringFormat, ResultsAroundTheLocalAreaSizeAreExactFits) {
  // The sizes lie on both sides of 1024 and 2048, where the terminator decides whether the text
  // still fits, and go well beyond.
  for (size_t n : {0u, 1u, 1023u, 1024u, 2047u, 2048u, 5000u, 70000u}) {
    std::string want(n, 'x');
    BString s("previous text");
    int r = s.Printf("%s", want.c_str());
    EXPECT_EQ(r, static_cast<int>(n));
    EXPECT_EQ(Str(s), want);
    if (n == 0) {
      EXPECT_EQ(s.c_str(), kEmptyString);
    } else {
      // The usual capacity rule, so no spare space from formatting is kept: n = 1023 gives 1023 +
      // 19 - 15 = 1027. Length 0 is handled apart because it uses the shared buffer.
      EXPECT_EQ(Hdr(s)->nAllocLength, n + 19 - n % 16) << n;
      EXPECT_EQ(Refs(s), 1);
    }
  }
}

TEST(BStringFormat, FormatVariants) {
  EXPECT_EQ(Str(BString::Format("%d-%s-%.2f", 42, "x", 1.5)), "42-x-1.50");
  BString s;
  EXPECT_EQ(s.sprintf("%05d", 7), 5);
  EXPECT_EQ(Str(s), "00007");
  EXPECT_EQ(CallPrintfV(s, "%c%c", 'o', 'k'), 2);
  EXPECT_EQ(Str(s), "ok");
}

TEST(BStringFormat, ArgumentsMayBeTheStringsOwnText) {
  BString s('a', 3000);
  s += 'b';
  // Both arguments point into the buffer that the result replaces, so the old text must stay
  // readable until formatting is done. The length is 2 * 3001 + 1 = 6003.
  int r = s.Printf("%s|%s", s.c_str(), s.c_str());
  EXPECT_EQ(r, 6003);
  std::string half = std::string(3000, 'a') + "b";
  EXPECT_EQ(Str(s), half + "|" + half);

  BString t("short");
  t.Printf("<%s>", t.c_str());
  EXPECT_EQ(Str(t), "<short>");
}

TEST(BStringFormat, AFormattingErrorGivesMinusOneAndAnEmptyString) {
  // A wide character that the "C" locale cannot encode makes vsnprintf fail.
  const char* old = setlocale(LC_CTYPE, nullptr);
  // Copied at once, because the next setlocale call may overwrite the string behind the returned
  // pointer.
  std::string saved = old ? old : "C";
  setlocale(LC_CTYPE, "C");
  BString s("previous");
  wchar_t wide[] = {0x20AC, 0};
  EXPECT_EQ(s.Printf("%ls", wide), -1);
  EXPECT_TRUE(s.empty());
  // The locale set by setlocale holds for the whole process, so later tests would see the change
  // if it stayed.
  setlocale(LC_CTYPE, saved.c_str());
}
