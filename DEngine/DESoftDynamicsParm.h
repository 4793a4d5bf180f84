#pragma once

#include <map>
#include <vector>

#include "BString.h"
#include "BVertex.h"
#include "DEParm.h"

class DEBulletSimulation;
class DEBulletSoftActor;

// The soft-body channel of an actor taking part in a physics simulation as a
// soft body. It records the body's shapes per frame; point-cache files are
// not supported, so the frames are kept in memory only and the channel moves
// no vertices.
class DESoftDynamicsParm : public DEParm {
 public:
  DESoftDynamicsParm() : DEParm(static_cast<ID>(138)) {}
  // The soft body that records into this channel stops pointing at it.
  ~DESoftDynamicsParm() override;

  void SetSimulation(DEBulletSimulation* sim) { fSimulation = sim; }
  DEBulletSimulation* Simulation() const { return fSimulation; }
  void SetSoftActor(DEBulletSoftActor* body) { fSoftActor = body; }
  DEBulletSoftActor* SoftActor() const { return fSoftActor; }
  // The simulation's internal name, or empty.
  BString SimulationName() const;
  bool SimIsTurningCachesOn() const;

  // With reset the cached frames go; the cache is then begun and recording.
  void BeginCache(bool reset);
  void EndCache();
  // Nothing unless the cache was begun; frames after the simulation's end
  // frame are refused and earlier ones raised to its start frame. false when
  // nothing was kept.
  bool SaveCachedVerts(const VERTEX* verts, int count, int frame, bool write);
  void ClearCachedVerts();
  void ClearChoreographedVerts() { fChoreographed.clear(); }
  // There is no cache file to delete.
  void ClearCachedFile() {}
  // Cache files are not read: logs once that they are not supported.
  void TryTurnOnCache();

  bool CacheBegun() const { return fBegun; }
  bool Recording() const { return fRecording; }
  void SetRecording(bool on) { fRecording = on; }
  long NumCachedFrames() const { return static_cast<long>(fFrames.size()); }
  const std::vector<VERTEX>* CachedFrame(int frame) const;

 private:
  DEBulletSimulation* fSimulation = nullptr;
  DEBulletSoftActor* fSoftActor = nullptr;
  std::map<int, std::vector<VERTEX>> fFrames;
  std::vector<VERTEX> fChoreographed;
  bool fBegun = false;
  bool fRecording = false;
};
