#pragma once

#include <map>
#include <utility>
#include <vector>

#include "BDependentProvider.h"
#include "DEInterp.h"

class DEActor3D;
class DEMovie;
class DEParm;
class DELayerInterp;
class DEScene;

// The values and keys of every channel of a scene's actors, taken before a
// read that changes them in place (a pose, face, hand, scale or camera set)
// and put back when that read fails, so a damaged file leaves the scene as
// it was rather than posed by the part that could be read. A channel
// destroyed meanwhile is dropped from the snapshot; one made meanwhile is
// not touched.
class DEChannelSnapshot : public BDependentProvider {
 public:
  // Takes the channels of every actor of the scene (its own and its
  // figures'), and the length of its timeline.
  explicit DEChannelSnapshot(DEScene* scene);
  ~DEChannelSnapshot() override;
  DEChannelSnapshot(const DEChannelSnapshot&) = delete;
  DEChannelSnapshot& operator=(const DEChannelSnapshot&) = delete;

  void DeletingProvider(BDependentProvider* p) override;

  // Gives every channel still there its values and keys of the snapshot;
  // layer curves the channel gained since go again.
  void PutBack();

 private:
  struct Kept {
    DEParm* parm = nullptr;
    float value = 0.0f;
    float initialValue = 0.0f;
    bool hasCurve = false;
    std::vector<DEInterpKey> keys;
    std::vector<std::pair<DELayerInterp*, std::vector<DEInterpKey>>> layerKeys;
  };
  void Take(DEParm* parm);

  DEScene* fScene;
  DEMovie* fMovie;
  int fFrames;
  // By the channel as the dependency links name it, so that a channel being
  // destroyed is found without looking at it as a channel.
  std::map<const BDependentProvider*, Kept> fKept;
};
