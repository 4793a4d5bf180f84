// The path tracer's front end and its scene files: a posed scene written
// as a path-tracer XML description with its binary companion, and such a
// description read back into a render state.
#include <climits>

#include "BPath.h"
#include "BRasterLimits.h"
#include "DEHaloriftInterface.h"
#include "DEScene.h"
#include "scene/camera.h"
#include "scene/curves.h"

#include "didovi_xml.h"

bool DEHaloriftInterface::RenderXML(const char* path, const DEHaloriftOptions& /*options*/) {
  mFrameNumber = 0;
  mMaterialShaders.clear();
  Dispose();
  mRenderState = new DEDidoviWrapper();
  DEDidoviWrapper& state = *mRenderState;
  state.scene = new zav::Scene(state.sceneParams, state.sessionParams.device);
  const bool read = path && zav::xml_read_file(state.scene, &state.sessionParams, &state.bufferParams, path);
  SetupFilm(mRenderState);
  state.scene->curve_system_manager->primitive = kHaloriftCurveRibbons;
  state.sessionParams.device = get_device_by_ID(state.sessionParams.device.id);
  // The hierarchy a description is rendered with is the one its scene
  // would be rendered with in process: a description read with the
  // wrapper's defaults walked a two-wide tree, about a seventh more work a
  // sample on the processor.
  state.UseFinalFrameSceneParams();
  state.sessionParams.background = true;
  state.sessionParams.experimental = true;
  mFileTextureMode = false;
  InstallImageCallbacks(state.scene);
  // A description that cannot be read renders nothing: the caller fails
  // the frame instead of delivering an empty picture as a success.
  mRenderFailure.clear();
  if (!read) {
    Dispose();
    return false;
  }
  // Without a sample count the session keeps its own, the largest int,
  // which means "until stopped": a batch render of it would take every
  // processor for ever and deliver no tile. Such a description is refused.
  if (state.sessionParams.samples == INT_MAX) {
    mRenderFailure = "the description gives the path tracer no sample count (\"samples\" of its \"session\")";
    Dispose();
    return false;
  }
  // A picture larger than a render node renders is refused as the scanline
  // engine refuses such a description: one of 100000 x 100000 pixels would
  // keep every processor busy for hours toward a tile file no reader takes.
  const int width = state.scene->camera->width, height = state.scene->camera->height;
  if (!BRasterSizeRenderable(width, height)) {
    mRenderFailure = BRasterSizeProblem(width, height);
    Dispose();
    return false;
  }
  return true;
}

bool DEHaloriftInterface::ExportSceneToXML(DEScene* scene, int width, int height, const DEHaloriftOptions& options,
                                           const char* xmlPath) {
  // Without a camera there is no view to describe (nor an image size):
  // the export fails, as the scanline engine's does.
  if (!scene || !xmlPath || !scene->fCurrentCamera) return false;
  RenderScene(scene, width, height, options);
  if (!mRenderState || !mRenderState->scene) {
    Dispose();
    return false;
  }
  BPath companion(xmlPath, BPath::kPosixPath, nullptr);
  companion.ForceExtension("objs", true);
  zav::BufferParams buffer = session_buffer_params(width, height);
  buffer.passes = zav::BufferParams().passes;
  std::string why;
  const bool written = zav::xml_write_file(mRenderState->scene, &mRenderState->sessionParams, &buffer, xmlPath,
                                           companion.GetFullPath(), &why);
  Dispose();
  mRenderFailure = written ? std::string() : why;
  return written;
}
