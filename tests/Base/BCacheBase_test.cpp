#include "BCacheBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BCDReport.h"
#include "TempFolder.h"

namespace {

const unsigned kBlock = 24;

// A bucket caching one 24-byte block.
struct TestBucket : BucketBase {
  char data[kBlock] = {0};
  int reads = 0;
  int writes = 0;
  void ReadBlock(Fmgr* f) override {
    ++reads;
    f->Fetch(data, kBlock, GetAddress());
  }
  void WriteBlock(Fmgr* f) override {
    ++writes;
    f->Store(data, kBlock, GetAddress());
  }
  std::string Text() const { return std::string(data, strnlen(data, kBlock)); }
  void SetText(const std::string& t) {
    std::memset(data, 0, kBlock);
    std::memcpy(data, t.data(), t.size() < kBlock ? t.size() : kBlock - 1);
    SetDirty();
  }
};

TestBucket* T(BucketBase* b) { return static_cast<TestBucket*>(b); }

class BCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fmgr = new Fmgr;
    ASSERT_TRUE(fmgr->Create(dir.File("cache.dvc").c_str(), 0));
    cache.SetFmgr(fmgr);
  }
  testsupport::TempFolder dir{"bcache"};
  TestBucket buckets[3];
  BCacheBase cache{buckets, 3, sizeof(TestBucket)};
  Fmgr* fmgr = nullptr;  // deleted with the cache's reference
};

}  // namespace

// The worked example with handles that own their locks.
TEST_F(BCacheTest, EvictionOrderWithHandles) {
  Coptrb h100(&cache, 100), h200(&cache, 200), h300(&cache, 300);
  BucketBase* b100 = h100.Alloc(kBlock, 100);
  BucketBase* b200 = h200.Alloc(kBlock, 200);
  BucketBase* b300 = h300.Alloc(kBlock, 300);
  ASSERT_TRUE(b100 && b200 && b300);
  Coptrb h400(&cache, 400);
  EXPECT_EQ(h400.Bind(), nullptr);  // all three locks held
  EXPECT_FALSE(h400.IsLocked());

  for (Coptrb* h : {&h100, &h200, &h300}) {
    T(h->GetBucket())->SetText("block " + std::to_string(h->GetAddress()));
    h->Release();
  }
  // Reserving 400 without reading evicts the bucket of 100.
  BucketBase* b400 = cache.ReserveBkt(400, 0);
  EXPECT_EQ(b400, b100);
  EXPECT_EQ(cache.FindBkt(100), nullptr);
  EXPECT_EQ(T(b400)->writes, 1);  // 100 was dirty: written back first
  EXPECT_EQ(cache.GetHead(), b400);

  // A hit moves a bucket to the front (and locks it, as 400 is locked).
  EXPECT_EQ(cache.ReserveBkt(200, 0), b200);
  EXPECT_EQ(cache.GetHits(), 1);
  // Reading 100 back takes the bucket of 300 (least recently used unlocked).
  Coptrb again(&cache, 100);
  BucketBase* b = again.Bind();
  ASSERT_EQ(b, b300);
  EXPECT_EQ(T(b)->writes, 1);  // 300 written back
  EXPECT_EQ(T(b)->reads, 1);
  EXPECT_EQ(T(b)->Text(), "block 100");
}

TEST_F(BCacheTest, QuickRebindAndOneLockPerHandle) {
  Coptrb h(&cache);
  BucketBase* b = h.Alloc(40);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(h.GetAddress(), 32);
  EXPECT_TRUE(b->IsDirty());
  EXPECT_EQ(b->GetLockCount(), 1);
  EXPECT_EQ(h.Bind(), b);  // already locked: no second lock
  EXPECT_EQ(b->GetLockCount(), 1);
  h.Release();
  EXPECT_EQ(b->GetLockCount(), 0);
  h.Release();
  EXPECT_EQ(b->GetLockCount(), 0);
  EXPECT_EQ(h.Bind(), b);
  EXPECT_EQ(cache.GetQuickRebinds(), 1);
  EXPECT_EQ(cache.GetMisses(), 1);
  {
    Coptrb scoped;
    scoped.Copy(h);
    EXPECT_FALSE(scoped.IsLocked());
    EXPECT_EQ(scoped.Bind(), b);
    EXPECT_EQ(b->GetLockCount(), 2);
  }  // the scoped handle gives its lock back
  EXPECT_EQ(b->GetLockCount(), 1);
}

// Blocks written through the cache, evicted, flushed, and read back after
// the file is reopened.
TEST_F(BCacheTest, WriteBackFlushAndReopen) {
  std::vector<long> addresses;
  for (int i = 0; i < 10; ++i) {
    Coptrb h(&cache);
    BucketBase* b = h.Alloc(kBlock);
    ASSERT_NE(b, nullptr) << i;
    T(b)->SetText("record " + std::to_string(i));
    addresses.push_back(h.GetAddress());
  }
  EXPECT_EQ(cache.GetMisses(), 10);
  int dirty = 0;
  for (TestBucket& b : buckets) dirty += b.IsDirty();
  EXPECT_EQ(dirty, 3);  // the last three are still only in memory
  cache.Flush(0);
  for (TestBucket& b : buckets) EXPECT_FALSE(b.IsDirty());
  EXPECT_NE(cache.FindBkt(addresses[9]), nullptr);
  cache.Clear();
  EXPECT_EQ(cache.FindBkt(addresses[9]), nullptr);
  EXPECT_EQ(cache.GetMisses(), 0);
  fmgr->Close(1);

  Fmgr* reopened = new Fmgr;
  ASSERT_TRUE(reopened->Open(dir.File("cache.dvc").c_str(), Fmgr::kReadOnly));
  cache.SetFmgr(reopened);  // the first manager goes with its last reference
  for (size_t i = 0; i < addresses.size(); ++i) {
    Coptrb h(&cache, addresses[i]);
    BucketBase* b = h.Bind();
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(T(b)->Text(), "record " + std::to_string(i));
  }
  // On a read-only file a dirty bucket cannot be written back: it is kept
  // rather than lost, and no bucket is handed out in its place.
  Coptrb h(&cache, addresses[0]);
  BucketBase* b = h.Bind();
  ASSERT_NE(b, nullptr);
  for (TestBucket& other : buckets) other.SetDirty();
  h.Release();
  Coptrb miss(&cache, addresses[5]);
  EXPECT_EQ(miss.Bind(), nullptr);
  EXPECT_EQ(cache.FindBkt(addresses[0]), b);
  EXPECT_TRUE(b->IsDirty());
}

// Two caches of different sizes over two files whose blocks lie at the same
// offsets: interleaved changes, evictions and deletions keep every block in
// its own file, and both files read back as last written after reopening.
TEST(BCacheBase, TwoCachesOverTwoFilesKeepTheirBlocksApart) {
  testsupport::TempFolder dir{"bcache2"};
  const std::string paths[2] = {dir.File("left.dvc"), dir.File("right.dvc")};
  TestBucket leftBuckets[2], rightBuckets[3];
  BCacheBase left(leftBuckets, 2, sizeof(TestBucket)), right(rightBuckets, 3, sizeof(TestBucket));
  BCacheBase* caches[2] = {&left, &right};
  for (int k = 0; k < 2; ++k) {
    Fmgr* f = new Fmgr;
    ASSERT_TRUE(f->Create(paths[k].c_str(), 0));
    caches[k]->SetFmgr(f);
  }
  const char* names[2] = {"L", "R"};
  std::map<long, std::string> expected[2];
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 2; ++k) {
        Coptrb h(caches[k]);
        BucketBase* b = h.Alloc(kBlock);
        ASSERT_NE(b, nullptr);
        const std::string text = std::string(names[k]) + " " + std::to_string(round) + "." + std::to_string(i);
        T(b)->SetText(text);
        expected[k][h.GetAddress()] = text;
      }
    }
    // Change every other block of both files through fresh handles, and
    // delete one, so that reads, write-backs and reuse all happen.
    for (int k = 0; k < 2; ++k) {
      int n = 0;
      for (auto it = expected[k].begin(); it != expected[k].end(); ++n) {
        Coptrb h(caches[k], it->first);
        BucketBase* b = h.Bind();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(T(b)->Text(), it->second);
        if (n == 3) {
          h.Release();
          h.Delete(kBlock);
          it = expected[k].erase(it);
          continue;
        }
        if (n % 2 == 0) {
          it->second += "+";
          T(b)->SetText(it->second);
        }
        ++it;
      }
    }
  }
  EXPECT_EQ(expected[0].begin()->first, expected[1].begin()->first);  // the same offsets in both
  for (int k = 0; k < 2; ++k) {
    caches[k]->Clear();
    Fmgr* f = caches[k]->GetFmgr();
    f->Close(1);
    ASSERT_TRUE(f->IsGood());
    ASSERT_TRUE(f->Open(paths[k].c_str(), Fmgr::kReadOnly));
    for (const auto& e : expected[k]) {
      char data[kBlock];
      ASSERT_TRUE(f->Fetch(data, kBlock, e.first));
      EXPECT_EQ(std::string(data, strnlen(data, kBlock)), e.second) << names[k] << " at " << e.first;
    }
  }
}

TEST_F(BCacheTest, FailedReadLeavesNoBucket) {
  Coptrb beyond(&cache, 4096);  // past the end of the file
  EXPECT_EQ(beyond.Bind(), nullptr);
  EXPECT_FALSE(fmgr->IsGood());
  EXPECT_EQ(cache.FindBkt(4096), nullptr);
  Coptrb other(&cache, 64);
  EXPECT_EQ(other.Bind(), nullptr);  // the manager stays failed
}

TEST_F(BCacheTest, DeleteFreesAndEmpties) {
  Coptrb a(&cache);
  BucketBase* b = a.Alloc(kBlock);
  ASSERT_NE(b, nullptr);
  long address = a.GetAddress();

  Coptrb other;
  other.Copy(a);  // same block, no lock
  EXPECT_FALSE(other.Delete(kBlock));  // refused: a holds the bucket
  EXPECT_EQ(other.GetAddress(), address);
  EXPECT_EQ(fmgr->GetHeader().freeHead, 0);

  EXPECT_FALSE(a.Delete(kBlock));
  EXPECT_EQ(a.GetAddress(), 0);
  EXPECT_FALSE(a.IsLocked());
  EXPECT_EQ(b->GetAddress(), 0);
  EXPECT_EQ(b->GetLockCount(), 0);
  EXPECT_EQ(fmgr->GetHeader().freeHead, address);

  // The freed block is the next one handed out.
  Coptrb c(&cache);
  ASSERT_NE(c.Alloc(kBlock), nullptr);
  EXPECT_EQ(c.GetAddress(), address);
  EXPECT_TRUE(fmgr->IsGood());
}

TEST_F(BCacheTest, AllocWithEveryBucketLockedGivesTheBlockBack) {
  Coptrb h1(&cache), h2(&cache), h3(&cache), h4(&cache);
  ASSERT_NE(h1.Alloc(kBlock), nullptr);
  ASSERT_NE(h2.Alloc(kBlock), nullptr);
  ASSERT_NE(h3.Alloc(kBlock), nullptr);
  long end = fmgr->GetHeader().end;
  EXPECT_EQ(h4.Alloc(kBlock), nullptr);
  EXPECT_EQ(h4.GetAddress(), 0);
  EXPECT_EQ(fmgr->GetHeader().freeHead, end);  // the block went to the free list
  h1.Release();
  ASSERT_NE(h4.Alloc(kBlock), nullptr);
  EXPECT_EQ(h4.GetAddress(), end);
}

// Clearing the cache empties every bucket and forfeits every lock. A handle
// that held one before must not give back, or keep using, the lock of the
// user its bucket went to next: the other user's block stays locked and
// cached with its own data, and the first handle is given its own block.
TEST(BCacheBase, LocksForfeitedByClearingStayWithTheNextUser) {
  testsupport::TempFolder dir{"bcache"};
  Fmgr* fmgr = new Fmgr;
  ASSERT_TRUE(fmgr->Create(dir.File("clear.dvc").c_str(), 0));
  fmgr->AddRef();  // the test's own, so that both rounds' caches share it
  for (bool releaseFirst : {true, false}) {
    SCOPED_TRACE(releaseFirst ? "released" : "bound again");
    TestBucket bucket[1];
    BCacheBase cache(bucket, 1, sizeof(TestBucket));
    cache.SetFmgr(fmgr);

    Coptrb anna(&cache);
    ASSERT_NE(anna.Alloc(kBlock), nullptr);
    T(anna.GetBucket())->SetText("anna");
    cache.Clear();  // anna's block written back, her lock gone

    Coptrb boris(&cache);
    BucketBase* b = boris.Alloc(kBlock);
    ASSERT_EQ(b, bucket);
    T(b)->SetText("boris");
    ASSERT_EQ(b->GetLockCount(), 1);

    if (releaseFirst) {
      anna.Release();
      EXPECT_EQ(b->GetLockCount(), 1);  // still boris's
      EXPECT_FALSE(anna.IsLocked());
    }
    // Every bucket is locked by boris: anna's block cannot be had now, and
    // boris's bucket is neither evicted nor handed to her.
    EXPECT_EQ(anna.Bind(), nullptr);
    EXPECT_FALSE(anna.IsLocked());
    EXPECT_EQ(b->GetAddress(), boris.GetAddress());
    EXPECT_EQ(T(b)->Text(), "boris");
    EXPECT_EQ(b->GetLockCount(), 1);

    // Once boris lets go, anna gets her own block back from the file.
    boris.Release();
    EXPECT_EQ(b->GetLockCount(), 0);
    BucketBase* a = anna.Bind();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetAddress(), anna.GetAddress());
    EXPECT_EQ(T(a)->Text(), "anna");
    anna.Release();
    ASSERT_NE(boris.Bind(), nullptr);
    EXPECT_EQ(T(boris.GetBucket())->Text(), "boris");
    boris.Release();
    cache.Flush(1);
    EXPECT_TRUE(fmgr->IsGood());
  }
  if (fmgr->DropRef() <= 0) delete fmgr;
}

TEST(BCacheBase, RingOrderAndAcquire) {
  TestBucket buckets[4];
  BCacheBase cache(buckets, 4, sizeof(TestBucket));
  EXPECT_EQ(cache.GetHead(), &buckets[0]);
  // The least recently used is the last in memory; acquiring takes it.
  EXPECT_EQ(cache.AcquireBkt(), &buckets[3]);
  EXPECT_EQ(cache.GetHead(), &buckets[3]);
  EXPECT_EQ(cache.AcquireBkt(), &buckets[2]);
  cache.MoveToFront(&buckets[1]);  // from the middle of the ring
  EXPECT_EQ(cache.GetHead(), &buckets[1]);
  // Order now: 1, 2, 3, 0; the least recently used is 0.
  EXPECT_EQ(cache.AcquireBkt(), &buckets[0]);
  EXPECT_EQ(cache.AcquireBkt(), &buckets[3]);
  EXPECT_EQ(cache.AcquireBkt(), &buckets[2]);
  EXPECT_EQ(cache.AcquireBkt(), &buckets[1]);
  // Without a file manager nothing can be reserved.
  EXPECT_EQ(cache.ReserveBkt(64, 1), nullptr);
  EXPECT_EQ(cache.ReserveBkt(0, 0), nullptr);
  EXPECT_EQ(cache.FindBkt(64), nullptr);
}

TEST(BCDReport, BinarySearch) {
  struct Case {
    std::vector<int> ids;
    int id;
    long expect;
  } cases[] = {
      {{1, 5, 7, 9}, 7, 2}, {{1, 2}, 9, 1},  {{1, 5, 7, 9}, 0, 0}, {{1, 5, 7, 9}, 6, 2},
      {{3}, 3, 0},          {{}, 3, 0},      {{2, 2, 2, 4}, 2, 0}, {{-5, -1, 3}, -2, 1},
  };
  for (const Case& c : cases) {
    BCDReport report;
    for (int id : c.ids) {
      BCollisionPair p{};
      p.id1 = id;
      report.fPairs.Append(p);
    }
    EXPECT_EQ(report.BinarySearch(c.id), c.expect) << c.id;
  }
  BCollisionPair a{}, b{};
  a.id1 = -3;
  b.id1 = 2;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
}
