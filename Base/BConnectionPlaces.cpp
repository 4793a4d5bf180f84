/*
 * Decides whether a new connection gets a place and which existing ones must go for it. BMakeRoom
 * works on its own copy of the places, and DropOne removes a victim from that copy while adding
 * its id to drop. Loopback callers need only the total limit; others must pass the per-peer limit
 * first and then the shared one.
 */
#include "BConnectionPlaces.h"

#include <algorithm>

namespace {

// The place to drop first among those allowed; places.end() when none.
std::vector<BPlace>::iterator Evictable(std::vector<BPlace>& places, bool remoteOnly, const std::string* peer) {
  auto best = places.end();
  for (auto it = places.begin(); it != places.end(); ++it) {
    // Kept places and those at or above the answering rank are not candidates. Among the rest the
    // lowest rank goes first, and the smallest since within a rank.
    if (it->kept || it->rank >= kBPlaceRankAnswering) continue;
    if ((remoteOnly && it->loopback) || (peer != nullptr && it->peer != *peer)) continue;
    if (best == places.end() || it->rank < best->rank || (it->rank == best->rank && it->since < best->since)) best = it;
  }
  return best;
}

bool DropOne(std::vector<BPlace>& places, bool remoteOnly, const std::string* peer, std::vector<uint64_t>* drop) {
  const auto it = Evictable(places, remoteOnly, peer);
  if (it == places.end()) return false;
  drop->push_back(it->id);
  places.erase(it);
  return true;
}

}  // namespace

// drop is appended to, and may already hold ids when the result is false.
bool BMakeRoom(const BPlaceLimits& limits, std::vector<BPlace> places, const std::string& peer, bool loopback,
               std::vector<uint64_t>* drop) {
  const size_t total = std::max<size_t>(1, limits.total);
  if (loopback) {
    // Programs on this machine take places from other hosts first.
    while (places.size() >= total)
      if (!DropOne(places, true, nullptr, drop) && !DropOne(places, false, nullptr, drop)) return false;
    return true;
  }
  if (limits.perPeer > 0) {
    for (;;) {
      const size_t fromPeer = static_cast<size_t>(
          std::count_if(places.begin(), places.end(), [&](const BPlace& p) { return !p.loopback && p.peer == peer; }));
      if (fromPeer < limits.perPeer) break;
      if (!DropOne(places, true, &peer, drop)) return false;
    }
  }
  // With total 4 and reserve 1, others is 3. Given 2 remote and 2 loopback places, the total is
  // full, so one remote place is dropped before the newcomer fits.
  const size_t others = total > limits.loopbackReserve ? total - limits.loopbackReserve : 0;
  if (others == 0) return false;
  for (;;) {
    const size_t remote =
        static_cast<size_t>(std::count_if(places.begin(), places.end(), [](const BPlace& p) { return !p.loopback; }));
    if (remote < others && places.size() < total) return true;
    // Only other hosts' connections make room for another host's.
    if (!DropOne(places, true, nullptr, drop)) return false;
  }
}
