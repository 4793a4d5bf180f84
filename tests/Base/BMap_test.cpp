/*
 * Exercises the BMap family, hash maps from pointers, integers or texts to several value types.
 * The tests cover hashing and bucket choice, insertion and lookup, the memory held in blocks and a
 * table, iteration by POSITION, and comparison and copying. Peek exposes the storage fields, while
 * Walk and WalkStrings turn a map into a vector in walk order. Larger tests run the same
 * operations on a BMap and a std::map and compare the two at the end. Constructors that take two
 * sizes are given the entries per block first and the number of buckets second.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "BMap.h"

namespace {

// Opens up a map's storage fields for inspection.
template <class M>
struct Peek : M {
  using M::M;
  // The base class depends on the template parameter, so its members are found only through
  // this->.
  bool HasTable() const { return this->m_pHashTable != nullptr; }
  unsigned TableSize() const { return this->m_nHashTableSize; }
  // Follows the chain from the newest block; a map that holds no memory has a null head and counts
  // 0.
  int BlockCount() const {
    int n = 0;
    for (BPlex* p = this->m_pBlocks; p; p = p->pNext) ++n;
    return n;
  }
  const BPlex* NewestBlock() const { return this->m_pBlocks; }
  bool HasFreeEntries() const { return this->m_pFreeList != nullptr; }
};

// Makes a pointer from a number for use as key or value. The tests only compare such pointers and
// never read through them.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// K and V cannot be deduced from the map, so callers name all three arguments. GetNextAssoc hands
// out the entry at pos and moves pos on, and a null pos ends the loop.
template <class M, class K, class V>
std::vector<std::pair<K, V>> Walk(const M& m) {
  std::vector<std::pair<K, V>> out;
  typename M::KeyStored key{};
  V value{};
  for (POSITION pos = m.GetStartPosition(); pos;) {
    m.GetNextAssoc(pos, key, value);
    out.emplace_back(K(key), value);
  }
  return out;
}

// Copies each text into a std::string, so that results compare by content and stay valid after the
// map changes.
std::vector<std::pair<std::string, std::string>> WalkStrings(const BMapStringToString& m) {
  std::vector<std::pair<std::string, std::string>> out;
  BString key, value;
  for (POSITION pos = m.GetStartPosition(); pos;) {
    m.GetNextAssoc(pos, key, value);
    out.emplace_back(key.c_str(), value.c_str());
  }
  return out;
}

}  // namespace

// --- hashing -----------------------------------------------------------------

TEST(BMapHash, StringHashWorkedValues) {
  // The values fit h = h * 33 + character, starting at 0: "abc" gives 97, 3299, 108966, and 108966
  // % 17 = 13. The two-byte text gives -61 * 33 - 87 = -2100, which is 4294965196 as an unsigned
  // number.
  struct Case {
    const char* text;
    uint32_t hash;
    unsigned bucketOf17;
  };
  const Case cases[] = {
      {"abc", 108966u, 13},
      {"\xC3\xA9", 4294965196u, 9},  // bytes above 0x7F count as negative
      {"", 0u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.hash, BMapHashString(c.text));
    BMapStringToString m;
    // 99 is no valid bucket of 17, so a call that left the output alone would be noticed.
    unsigned bucket = 99;
    // The bucket is reported even when the key is absent and the map has no table yet.
    EXPECT_EQ(nullptr, m.GetAssocAt(c.text, bucket));
    EXPECT_EQ(c.bucketOf17, bucket);
    // The entry lands in that bucket: it is found after creation.
    m[c.text] = "v";
    EXPECT_NE(nullptr, m.GetAssocAt(c.text, bucket));
    EXPECT_EQ(c.bucketOf17, m.GetAssocAt(c.text, bucket)->nBucket);
  }
}

TEST(BMapHash, PointerAndIntegerBuckets) {
  unsigned bucket = 99;
  BMapPtrToPtr pp;
  pp.GetAssocAt(P(4096), bucket);
  EXPECT_EQ(1u, bucket);  // 4096 >> 4 = 256, 256 % 17 = 1
  // Only the low 32 bits of a pointer take part.
  pp.GetAssocAt(P((uintptr_t(1) << 32) | 4096), bucket);
  EXPECT_EQ(1u, bucket);

  BMapIntToInt ii;
  // The shift works on the unsigned value: -1 is 4294967295, and shifted right by 4 that is
  // 268435455.
  ii.GetAssocAt(-1, bucket);
  EXPECT_EQ(15u, bucket);  // 268435455 % 17
  ii.GetAssocAt(16 * 5, bucket);
  EXPECT_EQ(5u, bucket);
}

// --- insertion and lookup -----------------------------------------------------

TEST(BMapInsert, AbsentKeyGetsTheClassNewValueAndIsThenPresent) {
  // Reading with [] inserts an absent key. The starting value depends on the class: -1 for
  // BMapIntToInt, but 0 for BMapPtrToInt below.
  BMapIntToInt ii;
  EXPECT_EQ(-1, ii[7]);
  EXPECT_EQ(1, ii.GetCount());
  int iv = 0;
  EXPECT_TRUE(ii.Lookup(7, iv));
  EXPECT_EQ(-1, iv);

  BMapPtrToPtr pp;
  EXPECT_EQ(nullptr, pp[P(0x100)]);
  // Starts as non-null, so that the null found afterwards must have come from Lookup.
  void* pv = P(1);
  EXPECT_TRUE(pp.Lookup(P(0x100), pv));
  EXPECT_EQ(nullptr, pv);

  BMapPtrToInt pi(4, 5);
  EXPECT_EQ(0, pi[P(0x30)]);
  BMapIntToDouble id(4);
  EXPECT_EQ(0.0, id[3]);
  BMapStringToString ss;
  EXPECT_TRUE(ss["k"].IsEmpty());
  BMapPtrToString ps;
  EXPECT_TRUE(ps[P(0x40)].IsEmpty());
  EXPECT_EQ(1, ps.GetCount());
}

TEST(BMapInsert, ExistingKeyReturnsTheSameValue) {
  BMapStringToPtr sp;
  sp["name"] = P(0x1234);
  // A bare [] on a present key must neither add an entry nor reset the value.
  sp["name"];
  EXPECT_EQ(1, sp.GetCount());
  void* v = nullptr;
  EXPECT_TRUE(sp.Lookup("name", v));
  EXPECT_EQ(P(0x1234), v);
  // Keys compare case-sensitively.
  EXPECT_FALSE(sp.Lookup("Name", v));
}

TEST(BMapInsert, StringKeyIsCopied) {
  BMapStringToDouble sd(3);
  char key[] = "alpha";
  sd[key] = 2.5;
  // The caller's buffer now reads "Alpha". Had the map kept the pointer instead of a copy, "alpha"
  // would no longer be found.
  key[0] = 'A';
  double v = 0;
  EXPECT_TRUE(sd.Lookup("alpha", v));
  EXPECT_EQ(2.5, v);
  EXPECT_FALSE(sd.Lookup(key, v));
}

TEST(BMapInsert, NullTextKeyIsTheEmptyText) {
  BMapStringToPtr sp;
  sp[nullptr] = P(0x70);
  void* v = nullptr;
  EXPECT_TRUE(sp.Lookup("", v));
  EXPECT_EQ(P(0x70), v);
  // Removal treats null as the empty text too, so it finds the entry made above.
  EXPECT_TRUE(sp.RemoveKey(nullptr));
  EXPECT_EQ(0, sp.GetCount());
}

TEST(BMapInsert, SetAtAssignsTheValue) {
  BMapStringToString ss;
  ss.SetAt("a", "one");
  ss.SetAt("a", "two");
  BString v;
  EXPECT_TRUE(ss.Lookup("a", v));
  EXPECT_STREQ("two", v.c_str());
  EXPECT_EQ(1, ss.GetCount());
}

TEST(BMapLookup, ReadsOnAnUnfilledMapAnswerAbsent) {
  BMapIntToPtr ip(10, 17);
  // A failed Lookup leaves the caller's variable alone, so v must still be P(5) afterwards.
  void* v = P(5);
  EXPECT_FALSE(ip.Lookup(3, v));
  EXPECT_EQ(P(5), v);
  EXPECT_EQ(nullptr, ip.GetValueAt(3));
  EXPECT_FALSE(ip.RemoveKey(3));
  EXPECT_EQ(nullptr, ip.GetStartPosition());

  BMapStringToString ss;
  BString s;
  EXPECT_FALSE(ss.LookupLowerCase("X", s));
  EXPECT_FALSE(ss.LookupKey("X", s));
  EXPECT_FALSE(ss.RemoveKey("X"));
}

// GetValueAt cannot tell a stored zero from an absent key; where that matters, Lookup's return
// value does.
TEST(BMapLookup, GetValueAtGivesValueOrZero) {
  BMapPtrToInt pi(10, 17);
  pi[P(0x10)] = 42;
  EXPECT_EQ(42, pi.GetValueAt(P(0x10)));
  EXPECT_EQ(0, pi.GetValueAt(P(0x20)));

  BMapIntToInt ii;
  ii[1] = 9;
  EXPECT_EQ(9, ii.GetValueAt(1));
  EXPECT_EQ(0, ii.GetValueAt(2));  // zero, not the new value -1
}

TEST(BMapLookup, LookupKeyGivesTheStoredKey) {
  BMapStringToPtr sp;
  sp["texture"] = P(1);
  std::string probe = "texture";
  // This map hands out its key as a pointer to its own text, whereas BMapStringToString below
  // fills a BString.
  const char* stored = nullptr;
  EXPECT_TRUE(sp.LookupKey(probe.c_str(), stored));
  EXPECT_STREQ("texture", stored);
  EXPECT_NE(probe.c_str(), stored);  // the map's own copy
  EXPECT_FALSE(sp.LookupKey("other", stored));

  BMapStringToString ss;
  ss["k"] = "v";
  BString sk;
  EXPECT_TRUE(ss.LookupKey("k", sk));
  EXPECT_STREQ("k", sk.c_str());

  BMapPtrToDouble pd(4);
  pd[P(0x80)] = 1.0;
  void* pk = nullptr;
  EXPECT_TRUE(pd.LookupKey(P(0x80), pk));
  EXPECT_EQ(P(0x80), pk);

  BMapIntToDouble id(4);
  id[-3] = 1.0;
  int ik = 0;
  EXPECT_TRUE(id.LookupKey(-3, ik));
  EXPECT_EQ(-3, ik);
  EXPECT_FALSE(id.LookupKey(3, ik));
}

TEST(BMapLookup, LookupLowerCaseMatchesLowerCaseKeysOnly) {
  BMapStringToString lower;
  lower["hello"] = "found";
  BString v;
  // Only the probe is lowered, to "hello". Stored keys are compared as they are, so the "Hello"
  // stored in the second map cannot be reached this way.
  EXPECT_TRUE(lower.LookupLowerCase("Hello", v));
  EXPECT_STREQ("found", v.c_str());

  BMapStringToString mixed;
  mixed["Hello"] = "mixed";
  EXPECT_FALSE(mixed.LookupLowerCase("Hello", v));
}

TEST(BMapLookup, TypedPointerValues) {
  int a = 1, b = 2;
  BMapIntToTypedPtr<int*> m(10, 17);
  // [] enters key 5 with a null pointer; the next line then changes that same entry.
  EXPECT_EQ(nullptr, m[5]);
  m[5] = &a;
  m[6] = &b;
  int* got = nullptr;
  EXPECT_TRUE(m.Lookup(6, got));
  EXPECT_EQ(&b, got);
  EXPECT_EQ(&a, m.GetValueAt(5));
  EXPECT_EQ(nullptr, m.GetValueAt(7));
}

// --- removal and storage ---------------------------------------------------------

TEST(BMapStorage, ConstructorTakesNoMemory) {
  // The table size is known from the start, but table and blocks are to be allocated only when an
  // entry needs them.
  Peek<BMapStringToString> m;
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(0, m.BlockCount());
  EXPECT_EQ(17u, m.TableSize());
  Peek<BMapPtrToString> ps;
  EXPECT_EQ(10u, ps.TableSize());  // block size 17, table of 10
}

TEST(BMapStorage, RemovingTheLastEntryGivesBackEverything) {
  Peek<BMapStringToString> m;
  m["a"] = "1";
  m["b"] = "2";
  EXPECT_TRUE(m.HasTable());
  EXPECT_EQ(1, m.BlockCount());
  // A failed removal must not touch the storage; only the removal that brings the count to 0 frees
  // table and blocks.
  EXPECT_FALSE(m.RemoveKey("c"));
  EXPECT_TRUE(m.RemoveKey("a"));
  EXPECT_EQ(1, m.GetCount());
  EXPECT_TRUE(m.HasTable());
  EXPECT_TRUE(m.RemoveKey("b"));
  EXPECT_EQ(0, m.GetCount());
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(0, m.BlockCount());
  EXPECT_FALSE(m.HasFreeEntries());
  EXPECT_EQ(nullptr, m.GetStartPosition());

  // Usable as new.
  m["c"] = "3";
  BString v;
  EXPECT_TRUE(m.Lookup("c", v));
  EXPECT_STREQ("3", v.c_str());
  EXPECT_FALSE(m.Lookup("a", v));
  EXPECT_EQ(1, m.BlockCount());
}

TEST(BMapStorage, BlocksHoldBlockSizeEntriesAndFreedEntriesAreReused) {
  Peek<BMapIntToInt> m(10, 17);
  // Ten entries fill the first block of ten exactly, so no entry is left on the free list.
  for (int i = 0; i < 10; ++i) m[i] = i;
  EXPECT_EQ(1, m.BlockCount());
  EXPECT_FALSE(m.HasFreeEntries());
  m[10] = 10;  // the eleventh entry needs a second block
  EXPECT_EQ(2, m.BlockCount());
  unsigned bucket;
  // The first entry of a new block is taken first.
  EXPECT_EQ(reinterpret_cast<const char*>(m.NewestBlock() + 1),
            reinterpret_cast<const char*>(m.GetAssocAt(10, bucket)));

  // Removing and inserting recycles entries without a new block.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(m.RemoveKey(i));
  // Eleven entries less five leaves 6, and 14 more make 20, exactly two blocks of ten. The next
  // insertion is the 21st and needs the third block.
  for (int i = 100; i < 114; ++i) m[i] = i;
  EXPECT_EQ(2, m.BlockCount());
  EXPECT_EQ(20, m.GetCount());
  m[200] = 0;
  EXPECT_EQ(3, m.BlockCount());
}

TEST(BMapStorage, EntriesOfABlockAreTakenInAddressOrder) {
  BMapPtrToPtr m(4, 17);
  unsigned bucket;
  const char* prev = nullptr;
  for (uintptr_t k = 1; k <= 4; ++k) {
    // Four entries fit the block size of 4, so all of them come from one block and must lie side
    // by side.
    m[P(k << 4)] = nullptr;
    const char* e = reinterpret_cast<const char*>(m.GetAssocAt(P(k << 4), bucket));
    if (prev) {
      EXPECT_EQ(prev + sizeof(BMapPtrToPtr::CAssoc), e);
    }
    prev = e;
  }
}

TEST(BMapStorage, RemoveAllKeepsTheSizes) {
  Peek<BMapIntToInt> m(3, 5);
  // Keys are multiples of 16 because the low four bits are dropped before the bucket is chosen;
  // key i * 16 goes to bucket i % 5.
  for (int i = 0; i < 7; ++i) m[i * 16] = i;
  m.RemoveAll();
  EXPECT_EQ(0, m.GetCount());
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(0, m.BlockCount());
  EXPECT_EQ(5u, m.TableSize());
  m[16] = 1;
  unsigned bucket;
  m.GetAssocAt(16 * 6, bucket);
  EXPECT_EQ(1u, bucket);  // 6 % 5
}

TEST(BMapStorage, ZeroSizesStillGiveAWorkingMap) {
  Peek<BMapIntToInt> m(0, 0);
  for (int i = 0; i < 5; ++i) m[i] = i * 2;
  EXPECT_EQ(5, m.GetCount());
  // A size of 0 acts as 1: all entries share one bucket, and five entries take five blocks.
  EXPECT_EQ(1u, m.TableSize());
  EXPECT_EQ(5, m.BlockCount());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(i * 2, m.GetValueAt(i));
  m.InitHashTable(0, true);  // a table needs at least one bucket
  EXPECT_EQ(1u, m.TableSize());
  EXPECT_EQ(5, m.GetCount());
}

TEST(BMapStorage, InitHashTableOnAnEmptyMap) {
  Peek<BMapIntToInt> m;
  // With false an empty map only notes the new size; with true the table is allocated at once.
  m.InitHashTable(101, false);
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(101u, m.TableSize());
  m.InitHashTable(31, true);
  EXPECT_TRUE(m.HasTable());
  // The key is 512, and 512 >> 4 = 32, so with 31 buckets it belongs in bucket 1.
  m[31 * 16 + 16] = 5;
  unsigned bucket;
  ASSERT_NE(nullptr, m.GetAssocAt(31 * 16 + 16, bucket));
  EXPECT_EQ(1u, bucket);
}

TEST(BMapStorage, InitHashTableOnAFilledMapKeepsTheEntries) {
  Peek<BMapStringToString> m;
  const char* keys[] = {"a", "b", "c", "dd", "eee", "ffff"};
  for (const char* k : keys) m[k] = k;
  // Changing the size of a filled map must spread the entries anew, since their old buckets were
  // counted modulo 17.
  m.InitHashTable(3, false);
  EXPECT_EQ(3u, m.TableSize());
  EXPECT_EQ(6, m.GetCount());
  for (const char* k : keys) {
    BString v;
    EXPECT_TRUE(m.Lookup(k, v)) << k;
    EXPECT_STREQ(k, v.c_str());
    unsigned bucket;
    // The bucket number stored in an entry has to follow the new size as well: "a" hashes to 97,
    // and 97 % 3 = 1.
    EXPECT_EQ(BMapHashString(k) % 3, m.GetAssocAt(k, bucket)->nBucket);
  }
  EXPECT_EQ(6u, WalkStrings(m).size());
}

// --- iteration ----------------------------------------------------------------

TEST(BMapIterate, BucketsInIncreasingOrderNewestFirstWithinABucket) {
  // Buckets of 17: 48 -> 3, 320 -> 3, 16 -> 1, 17*16 -> 0.
  BMapIntToInt ii;
  ii[48] = 1;
  ii[16] = 2;
  ii[320] = 3;
  ii[17 * 16] = 4;
  // 48 and 320 share bucket 3 (320 >> 4 = 20, and 20 % 17 = 3). 320 was inserted later, so it
  // comes first.
  const std::vector<std::pair<int, int>> want = {{272, 4}, {16, 2}, {320, 3}, {48, 1}};
  // The extra parentheses keep the commas of the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(want, (Walk<BMapIntToInt, int, int>(ii)));

  // The same walk where entries record their bucket.
  BMapIntToDouble id(2);
  id[48] = 1;
  id[16] = 2;
  id[320] = 3;
  id[17 * 16] = 4;
  const std::vector<std::pair<int, double>> wantD = {{272, 4}, {16, 2}, {320, 3}, {48, 1}};
  EXPECT_EQ(wantD, (Walk<BMapIntToDouble, int, double>(id)));
}

TEST(BMapIterate, StringKeysWalkInBucketOrder) {
  BMapStringToString ss;
  ss["abc"] = "x";  // bucket 13
  ss[""] = "e";     // bucket 0
  ss["\xC3\xA9"] = "y";  // bucket 9
  // The expected order is by buckets 0, 9 and 13, which differs from the order of insertion.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"", "e"}, {"\xC3\xA9", "y"}, {"abc", "x"}};
  EXPECT_EQ(want, WalkStrings(ss));
}

// Random inserts and removals on every key kind, checked against std::map
// both by lookups and by a full walk.
template <class M, class K, class V>
void CheckAgainstModel(M& m, const std::vector<K>& keyPool, V (*makeValue)(int)) {
  // Every operation is done on both m and model, so the model says at each step what m should
  // hold.
  std::map<K, V> model;
  // The fixed seed gives the same sequence of operations on each run, so a failure can be
  // repeated.
  std::mt19937 rng(1234);
  for (int step = 0; step < 3000; ++step) {
    const K& k = keyPool[rng() % keyPool.size()];
    // Two of the three outcomes insert and one removes, so both new and present keys are met
    // often.
    const int op = static_cast<int>(rng() % 3);
    if (op < 2) {
      V v = makeValue(step);
      // The string maps take a const char* key, so a std::string has to be converted; if constexpr
      // drops the branch that would not compile.
      if constexpr (std::is_same_v<K, std::string>) {
        m[k.c_str()] = v;
      } else {
        m[k] = v;
      }
      model[k] = v;
    } else {
      bool removed;
      if constexpr (std::is_same_v<K, std::string>) {
        removed = m.RemoveKey(k.c_str());
      } else {
        removed = m.RemoveKey(k);
      }
      // erase returns 1 when the key was there, and RemoveKey must give the same answer.
      EXPECT_EQ(model.erase(k) == 1, removed);
    }
    // An ASSERT leaves the function at the first wrong count, before later steps build on it.
    ASSERT_EQ(static_cast<int>(model.size()), m.GetCount());
  }
  std::map<K, V> walked;
  typename M::KeyStored key{};
  V value{};
  for (POSITION pos = m.GetStartPosition(); pos;) {
    m.GetNextAssoc(pos, key, value);
    if constexpr (std::is_same_v<K, std::string>) {
      // emplace reports false for a key already present, so an entry delivered twice fails here.
      EXPECT_TRUE(walked.emplace(key.c_str(), value).second);
    } else {
      EXPECT_TRUE(walked.emplace(key, value).second);
    }
  }
  EXPECT_EQ(model, walked);
}

TEST(BMapIterate, MatchesAModelUnderRandomInsertsAndRemovals) {
  {
    // Sixty keys in 7 buckets give long chains, and keys such as 16 and 24 share a bucket at any
    // table size because both give 1 after the shift.
    BMapPtrToPtr m(3, 7);
    std::vector<void*> keys;
    for (uintptr_t i = 1; i <= 60; ++i) keys.push_back(P(i * 8));
    // The template arguments are spelled out because a lambda converts to a function pointer only
    // when the parameter type is already known.
    CheckAgainstModel<BMapPtrToPtr, void*, void*>(m, keys, [](int s) { return P(uintptr_t(s) + 1); });
  }
  {
    BMapIntToInt m(4, 5);
    std::vector<int> keys;
    // The keys run from -280 to 273, so negative numbers are hashed too.
    for (int i = -40; i < 40; ++i) keys.push_back(i * 7);
    CheckAgainstModel<BMapIntToInt, int, int>(m, keys, [](int s) { return s; });
  }
  {
    BMapPtrToDouble m(5);
    std::vector<void*> keys;
    for (uintptr_t i = 1; i <= 60; ++i) keys.push_back(P(i * 24));
    // Halves are exact in a double, so the final comparison with == is reliable.
    CheckAgainstModel<BMapPtrToDouble, void*, double>(m, keys, [](int s) { return s * 0.5; });
  }
  {
    BMapStringToPtr m(2);
    std::vector<std::string> keys;
    for (int i = 0; i < 50; ++i) keys.push_back("key" + std::to_string(i));
    CheckAgainstModel<BMapStringToPtr, std::string, void*>(m, keys, [](int s) { return P(uintptr_t(s)); });
  }
}

TEST(BMapIterate, StringValuesSurviveChurn) {
  BMapStringToString m(3, 5);
  std::map<std::string, std::string> model;
  std::mt19937 rng(99);
  for (int step = 0; step < 2000; ++step) {
    const std::string k = "k" + std::to_string(rng() % 40);
    if (rng() % 3) {
      // Values are 0 to 39 equal letters, so entries change between empty, short and longer texts
      // while others are removed.
      const std::string v = std::string(rng() % 40, 'a' + step % 26);
      m.SetAt(k.c_str(), v.c_str());
      model[k] = v;
    } else {
      EXPECT_EQ(model.erase(k) == 1, m.RemoveKey(k.c_str()));
    }
  }
  std::map<std::string, std::string> walked;
  for (auto& kv : WalkStrings(m)) walked.insert(kv);
  EXPECT_EQ(model, walked);
}

// A start position kept while the map is emptied delivers nothing: the
// position ends and the outputs get empty values instead of keeping what the
// caller's variables held (callers free or use what they are handed).
TEST(BMapIterate, NothingToDeliverEmptiesTheOutputs) {
  {
    BMapPtrToPtr m(10, 17);
    m[P(0x10)] = P(0x20);
    POSITION pos = m.GetStartPosition();
    m.RemoveAll();
    // Recognisable non-null values, so that an output left unwritten would show.
    void* key = P(0xdead);
    void* value = P(0xbeef);
    m.GetNextAssoc(pos, key, value);
    EXPECT_EQ(nullptr, pos);
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, value);
  }
  {
    BMapIntToInt m(10, 17);
    m[5] = 7;
    POSITION pos = m.GetStartPosition();
    // Removing the only entry empties the map just as RemoveAll does, so the kept position has
    // nothing left to deliver.
    EXPECT_TRUE(m.RemoveKey(5));
    int key = 99, value = 99;
    m.GetNextAssoc(pos, key, value);
    EXPECT_EQ(nullptr, pos);
    EXPECT_EQ(0, key);
    EXPECT_EQ(0, value);
  }
  {
    BMapStringToString m(10, 17);
    m.SetAt("a", "b");
    POSITION pos = m.GetStartPosition();
    m.RemoveAll();
    BString key("stale"), value("stale");
    m.GetNextAssoc(pos, key, value);
    EXPECT_EQ(nullptr, pos);
    EXPECT_STREQ("", key.c_str());
    EXPECT_STREQ("", value.c_str());
  }
}

// --- comparison and copying ---------------------------------------------------------

TEST(BMapCompare, IntToIntEquality) {
  // Different block and table sizes and opposite insertion orders: equality must depend on keys
  // and values, not on where entries lie.
  BMapIntToInt a(10, 17), b(3, 101);
  for (int i = 0; i < 30; ++i) {
    a[i * 13] = i;
    b[(29 - i) * 13] = 29 - i;
  }
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  // The extra key must be noticed from either side, also when the smaller map is on the left.
  b[1000] = 1;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  EXPECT_TRUE(b.RemoveKey(1000));
  b[0] = 99;  // same keys, one value differs
  EXPECT_FALSE(a == b);

  BMapIntToInt e1, e2(4, 3);
  EXPECT_TRUE(e1 == e2);
}

TEST(BMapCompare, IntToPtrEquality) {
  BMapIntToPtr a(10, 17), b(10, 3);
  a[1] = P(0x10);
  b[1] = P(0x10);
  EXPECT_TRUE(a == b);
  b[1] = P(0x20);
  EXPECT_FALSE(a == b);
}

TEST(BMapCopy, CopyConstructorTakesSizesAndEntries) {
  Peek<BMapStringToString> src(4, 5);
  src["one"] = "1";
  src["two"] = "2";
  src["three"] = "3";
  BMapStringToString copy(src);
  EXPECT_EQ(WalkStrings(src), WalkStrings(copy));
  unsigned bucket;
  // The absent key "x" only serves to read the bucket. It hashes to 120, so 5 buckets give 0,
  // where the default 17 would give 1.
  copy.GetAssocAt("x", bucket);
  EXPECT_EQ(BMapHashString("x") % 5, bucket);

  // The copy is independent of the source.
  copy["one"] = "changed";
  copy.RemoveKey("two");
  BString v;
  EXPECT_TRUE(src.Lookup("one", v));
  EXPECT_STREQ("1", v.c_str());
  EXPECT_TRUE(src.Lookup("two", v));
}

TEST(BMapCopy, AssignmentReplacesEntriesAndKeepsOwnSizes) {
  BMapStringToString src(4, 5);
  src["a"] = "1";
  src["b"] = "2";
  BMapStringToString dst(2, 11);
  dst["old"] = "gone";
  dst = src;
  EXPECT_EQ(2, dst.GetCount());
  BString v;
  EXPECT_FALSE(dst.Lookup("old", v));
  EXPECT_TRUE(dst.Lookup("b", v));
  EXPECT_STREQ("2", v.c_str());
  unsigned bucket;
  dst.GetAssocAt("x", bucket);
  // The target keeps its 11 buckets: 120 % 11 = 10, whereas the source's 5 would give 0.
  EXPECT_EQ(BMapHashString("x") % 11, bucket);

  BMapStringToString& self = dst;
  // An assignment that cleared the target before copying would lose everything here; both entries
  // must remain.
  dst = self;
  EXPECT_EQ(2, dst.GetCount());
  EXPECT_TRUE(dst.Lookup("a", v));

  BMapStringToString empty;
  dst = empty;
  EXPECT_EQ(0, dst.GetCount());
  EXPECT_EQ(nullptr, dst.GetStartPosition());
}

// Two string maps of their own, holding keys that hash alike (the hash of
// "aB" is that of "b!") and the empty key, walked while every other entry is
// removed under the walk and then added back with another value: each map
// keeps only its own entries and values, and the walk delivers every entry
// that was there when it reached it once.
TEST(BMapIterate, RemovalDuringTheWalkInTwoMapsWithCollidingKeys) {
  // Both give 3267: 97 * 33 + 66 and 98 * 33 + 33. An equal ending keeps the hashes equal, so
  // "b!2" (i = 4) and "aB2" (i = 5) share a bucket at any table size.
  ASSERT_EQ(BMapHashString("aB"), BMapHashString("b!"));
  BMapStringToString left(2, 3), right(3, 5);
  std::map<std::string, std::string> wantLeft, wantRight;
  for (int i = 0; i < 60; ++i) {
    const std::string k = (i % 2 ? "aB" : "b!") + std::to_string(i / 2) + (i % 3 ? "" : "x");
    left.SetAt(k.c_str(), ("L" + k).c_str());
    wantLeft[k] = "L" + k;
    right.SetAt(k.c_str(), ("R" + k).c_str());
    wantRight[k] = "R" + k;
  }
  left.SetAt("", "Lempty");
  wantLeft[""] = "Lempty";
  right.SetAt("", "Rempty");
  wantRight[""] = "Rempty";

  // The walk removes the entry it was just given from every second turn; the
  // position already names the next entry, which is not the removed one.
  std::vector<std::string> removed;
  std::map<std::string, int> seen;
  bool drop = false;
  BString key, value;
  for (POSITION pos = left.GetStartPosition(); pos;) {
    left.GetNextAssoc(pos, key, value);
    ++seen[key.c_str()];
    EXPECT_EQ(wantLeft.at(key.c_str()), value.c_str());
    // drop flips on each turn and starts as false, so entries 1, 3, 5 and so on are removed: 31 of
    // the 61.
    if ((drop = !drop)) {
      ASSERT_TRUE(left.RemoveKey(key.c_str()));
      removed.push_back(key.c_str());
    }
  }
  EXPECT_EQ(seen.size(), wantLeft.size());
  for (const auto& s : seen) EXPECT_EQ(s.second, 1) << s.first;
  for (const std::string& k : removed) {
    // A second removal must fail before the key is added back; the new "again" value then shows
    // that nothing of the old entry survives.
    EXPECT_FALSE(left.RemoveKey(k.c_str()));
    left.SetAt(k.c_str(), ("again" + k).c_str());
    wantLeft[k] = "again" + k;
  }
  EXPECT_EQ(WalkStrings(left).size(), wantLeft.size());
  for (const auto& kv : WalkStrings(left)) EXPECT_EQ(wantLeft.at(kv.first), kv.second);
  // right was never touched during the walk over left, so its values must all still begin with
  // "R".
  for (const auto& kv : WalkStrings(right)) EXPECT_EQ(wantRight.at(kv.first), kv.second);
  EXPECT_EQ(right.GetCount(), static_cast<int>(wantRight.size()));

  // Assigned to itself and copied, a map stays as it was.
  BMapStringToString& alias = right;
  right = alias;
  BMapStringToString copy(left);
  copy = copy;
  EXPECT_EQ(WalkStrings(right).size(), wantRight.size());
  for (const auto& kv : WalkStrings(copy)) EXPECT_EQ(wantLeft.at(kv.first), kv.second);
  EXPECT_EQ(copy.GetCount(), left.GetCount());
}

// A million entries in a table sized for them, half removed and added back:
// the count, the values and a full walk agree with what was put in.
TEST(BMapStorage, AMillionEntries) {
  BMapIntToInt m(1000, 17);
  // Setting the size before filling avoids spreading the entries anew and the long chains that 17
  // buckets would give.
  m.InitHashTable(1u << 20, true);
  const int kN = 1000000;
  // The keys run from -1000000 to 14999984 in steps of 16. After the shift they are consecutive,
  // so a million entries fall into different buckets of the 1048576.
  for (int i = 0; i < kN; ++i) m[i * 16 - kN] = i;
  ASSERT_EQ(m.GetCount(), kN);
  for (int i = 0; i < kN; i += 2) ASSERT_TRUE(m.RemoveKey(i * 16 - kN));
  EXPECT_EQ(m.GetCount(), kN / 2);
  // Only even i were removed; they come back with -i, which tells a new entry from one that was
  // never removed.
  for (int i = 0; i < kN; i += 2) m[i * 16 - kN] = -i;
  long sum = 0;
  int walked = 0;
  for (POSITION pos = m.GetStartPosition(); pos; ++walked) {
    int k = 0, v = 0;
    m.GetNextAssoc(pos, k, v);
    // Undoes the key formula: key -999984 gives 16 / 16 = 1.
    const int i = (k + kN) / 16;
    ASSERT_EQ(v, i % 2 ? i : -i);
    sum += i;
  }
  EXPECT_EQ(walked, kN);
  // The sum, 499999500000, is that of 0 to kN - 1; with the count it shows up entries that are
  // missing or repeated. The cast comes first because the product does not fit an int.
  EXPECT_EQ(sum, static_cast<long>(kN) * (kN - 1) / 2);
  EXPECT_EQ(m.GetValueAt(-kN + 16 * 7), 7);
  EXPECT_EQ(m.GetValueAt(-kN + 16 * 8), -8);
}
