#include "DvrHalorift.h"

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
// callback (from the calling thread and from the path tracer's threads).
class DvrHaloriftInterface : public DEHaloriftInterface {
 public:
  explicit DvrHaloriftInterface(int (*status)(float, const char*, int)) : mStatus(status) {}
  void UpdateUIStatus(float fraction, const char* text, int number, bool) override {
    if (mStatus) mStatus(fraction, text, number);
  }

 private:
  int (*mStatus)(float, const char*, int);
};

}  // namespace

namespace DvrHalorift {

void Init() {
  DEKesmireInterface::AddStdShaderNodes();
  DEDidoviNodes::RegisterKesmireNodes();
}

int ExportSceneToXML(DvrScene* scene, int width, int height, const char* path) {
  if (!path) return -1;
  DEScene* engine = scene ? scene->Scene() : nullptr;
  if (!engine || !engine->fRenderOptions) return -1;
  engine->MainPort()->SetOn(true);
  DEHaloriftInterface iface;
  return iface.ExportSceneToXML(engine, width, height, engine->fRenderOptions->fHalorift, path) ? 0 : -1;
}

// A render node renders one description at a time.
static std::string sLastRenderFailure;

int RenderSceneFromXML(const char* path, const char* tileFile, int (*status)(float, const char*, int)) {
  sLastRenderFailure.clear();
  if (!path || !tileFile) return -1;
  DvrHaloriftInterface iface(status);
  const DEHaloriftOptions options;
  if (!iface.RenderXML(path, options)) {
    sLastRenderFailure = iface.RenderFailure();
    return -1;
  }
  const BString tiles(tileFile);
  const bool ok = iface.Go(nullptr, &tiles, true, nullptr, true);
  if (!ok) sLastRenderFailure = iface.RenderFailure();
  return ok ? 0 : -1;
}

const char* LastRenderFailure() { return sLastRenderFailure.c_str(); }

}  // namespace DvrHalorift
