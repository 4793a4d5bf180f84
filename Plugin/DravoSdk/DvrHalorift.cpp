#include "DvrHalorift.h"

#include <atomic>
#include <string>

#include "BString.h"
#include "DECameraPort.h"
#include "DEHaloriftInterface.h"
#include "DEHaloriftNodes.h"
#include "DEKesmireInterface.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DvrScene.h"

namespace {

// The front end as the render node runs it: status goes to the node's
// callback (from the calling thread and from the path tracer's threads),
// and the session's cancel checks ask the node's cancel.
class DvrHaloriftInterface : public DEHaloriftInterface {
 public:
  DvrHaloriftInterface(int (*status)(float, const char*, int), bool (*cancelled)())
      : mStatus(status), mCancelled(cancelled) {}
  void UpdateUIStatus(float fraction, const char* text, int number, bool) override {
    if (mStatus) mStatus(fraction, text, number);
  }
  // Called through the session's progress while the session runs (its
  // progress lock is not held), so the cancel is raised directly on it.
  void CheckCancel() override {
    if (!mCancelled || !mCancelled()) return;
    mWasCancelled = true;
    DEDidoviWrapper* state = RenderState();
    if (state && state->session) state->session->progress.set_cancel("Cancel");
  }
  bool WasCancelled() const { return mWasCancelled; }

 private:
  int (*mStatus)(float, const char*, int);
  bool (*mCancelled)();
  std::atomic<bool> mWasCancelled{false};
};

}  // namespace

namespace DvrHalorift {

void Init() {
  DEKesmireInterface::AddStdShaderNodes();
  DEDidoviNodes::RegisterKesmireNodes();
}

// A render node renders one description at a time.
static std::string sLastRenderFailure;

int ExportSceneToXML(DvrScene* scene, int width, int height, const char* path) {
  sLastRenderFailure.clear();
  if (!path) return -1;
  DEScene* engine = scene ? scene->Scene() : nullptr;
  if (!engine || !engine->fRenderOptions) return -1;
  engine->MainPort()->SetOn(true);
  DEHaloriftInterface iface;
  if (iface.ExportSceneToXML(engine, width, height, engine->fRenderOptions->fHalorift, path)) return 0;
  sLastRenderFailure = iface.RenderFailure();
  return -1;
}

int RenderSceneFromXML(const char* path, const char* tileFile, int (*status)(float, const char*, int),
                       bool (*cancelled)()) {
  sLastRenderFailure.clear();
  if (!path || !tileFile) return -1;
  DvrHaloriftInterface iface(status, cancelled);
  const DEHaloriftOptions options;
  if (!iface.RenderXML(path, options)) {
    sLastRenderFailure = iface.RenderFailure();
    return -1;
  }
  const BString tiles(tileFile);
  const bool ok = iface.Go(nullptr, &tiles, true, nullptr, true);
  if (!ok) sLastRenderFailure = iface.RenderFailure();
  // A render stopped by its cancel holds the tiles done so far only: it is
  // no finished picture.
  if (ok && iface.WasCancelled()) sLastRenderFailure = "the render was cancelled";
  return ok && !iface.WasCancelled() ? 0 : -1;
}

const char* LastRenderFailure() { return sLastRenderFailure.c_str(); }

}  // namespace DvrHalorift
