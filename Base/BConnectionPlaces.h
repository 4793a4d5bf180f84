#pragma once

// Who gets a place on a server that keeps its connections within firm
// limits, so that no peer can keep others out: at most total connections,
// at most perPeer from one address outside the loopback network, and
// loopbackReserve places kept for loopback peers (programs on this machine)
// whatever other hosts do. A newcomer finds a place by making room: the
// place of lowest rank goes first (among equals the one held longest), a
// peer outside the loopback network only ever makes room among such peers,
// and one over its own share only among its own. A place marked kept (a
// connection in the middle of its work, for a server that must not break
// one off) is never taken, and neither is one whose request is being
// answered (rank kBPlaceRankAnswering and above): the call it carries runs,
// and its caller must be there for the answer. A server keeps the number of
// such places below its limits, so that newcomers still find room.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rank of a place whose request was handed out and waits for its answer.
constexpr int kBPlaceRankAnswering = 3;

struct BPlaceLimits {
  size_t total = 32;
  size_t perPeer = 0;  // 0: only the total applies
  size_t loopbackReserve = 0;
};

struct BPlace {
  uint64_t id = 0;
  std::string peer;  // the peer's address as text
  bool loopback = false;
  int rank = 0;         // lower ranks make room first
  double since = 0.0;   // among equal ranks, the smallest makes room first
  bool kept = false;    // never makes room
};

// Makes room for a newcomer from peer among places: the ids of the places
// to drop, in order, are appended to drop. False when the newcomer gets no
// place (drop may then hold places it would have needed: drop none).
bool BMakeRoom(const BPlaceLimits& limits, std::vector<BPlace> places, const std::string& peer, bool loopback,
               std::vector<uint64_t>* drop);
