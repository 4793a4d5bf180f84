// Places whose request is being answered never make room for a newcomer:
// the call runs, so its caller has to be there for the answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BConnectionPlaces.h"

namespace {

// Argument order matters in the tables below: the last two numbers are rank, then since, and a
// larger since means a newer place.
BPlace Place(uint64_t id, const char* peer, bool loopback, int rank, double since) {
  BPlace p;
  p.id = id;
  p.peer = peer;
  p.loopback = loopback;
  p.rank = rank;
  p.since = since;
  return p;
}

TEST(BConnectionPlacesAnswering, PlacesWaitingForTheirAnswerNeverMakeRoom) {
  BPlaceLimits limits;
  limits.total = 4;
  // The share of 2 binds the remote host but not loopback: in the first case the local peer holds
  // four places and dropping one is enough.
  limits.perPeer = 2;
  limits.loopbackReserve = 1;
  const char* host = "192.0.2.1";
  const char* local = "127.0.0.1";
  // Rank decides before age. In the second case ranks 2 and 1 compete, and place 3 with rank 1
  // goes although its since of 5 makes it the newest. Ranks from this value upward are protected,
  // which the place with answering + 1 checks.
  const int answering = kBPlaceRankAnswering;
  const struct {
    const char* what;
    std::vector<BPlace> places;
    std::string peer;
    bool loopback;
    bool room;
    std::vector<uint64_t> drop;
  } cases[] = {
      {"the oldest answering place stays, an idle one goes",
       {Place(1, local, true, answering, 0), Place(2, local, true, answering, 1), Place(3, local, true, 0, 5),
        Place(4, local, true, answering, 2)},
       local, true, true, {3}},
      {"one sending its request goes before one taking its answer",
       {Place(1, local, true, answering, 0), Place(2, local, true, 2, 1), Place(3, local, true, 1, 5),
        Place(4, local, true, answering, 2)},
       local, true, true, {3}},
      {"only answering places: no room", {Place(1, local, true, answering, 0), Place(2, host, false, answering, 1),
                                          Place(3, local, true, answering, 2), Place(4, host, false, answering + 1, 3)},
       local, true, false, {}},
      {"a host whose share waits for answers gets no place",
       {Place(1, host, false, answering, 0), Place(2, host, false, answering, 1)}, host, false, false, {}},
      {"a host makes room among its own idle places only",
       {Place(1, host, false, answering, 0), Place(2, host, false, 0, 1)}, host, false, true, {2}},
  };
  for (const auto& c : cases) {
    // A fresh list for each case keeps ids dropped earlier out of the comparison.
    std::vector<uint64_t> drop;
    EXPECT_EQ(c.room, BMakeRoom(limits, c.places, c.peer, c.loopback, &drop)) << c.what;
    // The list is compared only when room was granted, so a refusal is judged by its return value
    // alone and the contents of drop stay unchecked.
    if (c.room) {
      EXPECT_EQ(c.drop, drop) << c.what;
    }
  }
}

}  // namespace
