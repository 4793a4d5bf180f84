// The path tracer's front end: the render state, the order of the scene
// conversion, the session run with its status and cancel hooks, and the
// shared-memory image of a run.
#include "DEHaloriftInterface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BVoidPtrArray.h"
#include "BPath.h"
#include "BPixMap.h"
#include "CPB_PixelBucket.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEHaloriftRenderCB.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "EFITiledWriter.h"
#include "scene/camera.h"
#include "scene/curves.h"
#include "scene/film.h"
#include "scene/image.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/shader.h"
#include "util/util_path.h"
#include "util/util_time.h"

bool gAreaRenderOn = false;
float gAreaRenderRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};

bool DEHaloriftInterface::smInitialized = false;

namespace {

int FrameOf(DEScene* scene) {
  return scene && scene->fMovie ? static_cast<int>(scene->fMovie->GetCurrentFrame()) : 0;
}

// Poses the scene at the movie's current frame, as every renderer does.
void PoseScene(DEScene* scene) { DEKesmirePoseScene(scene); }

// A POSIX shared-memory block made by another program, mapped as a top-down
// 32-bit bucket of width x height.
struct SharedImage {
  int fd = -1;
  void* memory = nullptr;
  size_t bytes = 0;
  CPB_PixelBucket bucket{};

  bool Map(const std::string& name, int width, int height) {
    if (width <= 0 || height <= 0 || name.empty()) return false;
    fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    struct stat info;
    // A block of another size belongs to another picture: writing the
    // run's rows into it would run past its end or garble it.
    if (fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) != bytes) {
      Unmap();
      return false;
    }
    memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      Unmap();
      return false;
    }
    memset(static_cast<void*>(&bucket), 0, sizeof bucket);
    bucket.mBaseAddr = static_cast<unsigned char*>(memory);
    bucket.mRowBytes = 4 * width;
    bucket.mWidth = width;
    bucket.mHeight = height;
    bucket.mDepth = 32;
    bucket.mPixelBits = 32;
    bucket.mBytesPerPixel = 4;
    bucket.mTopDown = 1;
    bucket.mValid = 1;
    bucket.UpdateDerived();
    return true;
  }

  void Unmap() {
    if (memory) munmap(memory, bytes);
    memory = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
  }

  ~SharedImage() { Unmap(); }
};

}  // namespace

void HaloriftLog(const char* tag, const char* text) {
  if (DEUniverse* universe = DEUniverse::TheUniverse()) {
    universe->LogMessage(tag, text);
    return;
  }
  printf("%s\t%s", tag, text);
  fflush(stdout);
}

DEDidoviWrapper::DEDidoviWrapper() {
  sceneParams.shadingsystem = 1;
  sceneParams.bvh_type = zav::SceneParams::BVH_DYNAMIC;
  sceneParams.use_bvh_spatial_split = false;
  sceneParams.use_qbvh = false;
  sceneParams.persistent_data = false;
}

void DEDidoviWrapper::UseFinalFrameSceneParams() {
  sceneParams.shadingsystem = 1;
  sceneParams.use_bvh_spatial_split = false;
  sceneParams.use_qbvh = sessionParams.device.type == zav::Device::type_from_string("cpu");
  sceneParams.bvh_type = zav::SceneParams::BVH_STATIC;
  if (scene) scene->params = sceneParams;
}

zav::BufferParams& session_buffer_params(int width, int height) {
  static zav::BufferParams params;
  if (gAreaRenderOn) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    params.full_width = width;
    params.full_height = height;
    params.full_x = static_cast<int>(gAreaRenderRect[0] * w);
    params.full_y = static_cast<int>(gAreaRenderRect[1] * h);
    params.width = static_cast<int>((gAreaRenderRect[2] - gAreaRenderRect[0]) * w);
    params.height = static_cast<int>((gAreaRenderRect[3] - gAreaRenderRect[1]) * h);
  } else {
    params.width = params.full_width = width;
    params.height = params.full_height = height;
    params.full_x = params.full_y = 0;
  }
  return params;
}

DEHaloriftInterface::DEHaloriftInterface() : mConvertedOutputs(10), mTexCoordMode("UV") {
  if (!smInitialized) {
    smInitialized = true;
    // The path tracer's data folder lies beside the program.
    char program[1024];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    program[length > 0 ? length : 0] = '\0';
    const std::string dataPath = zav::path_dirname(program) + "/Runtime/gpu";
    const BString userPath(DEUniverse::DravoTempPath().GetFullPath());
    zav::path_init(dataPath, userPath.c_str());
  }
}

DEHaloriftInterface::~DEHaloriftInterface() {
  if (mLiveLocked) EndLiveUpdate();
  Dispose();
}

void DEHaloriftInterface::PrepareScene(DEScene* scene, bool motionBlur) {
  if (!scene) return;
  const int f = FrameOf(scene);
  if (!motionBlur || !scene->fMovie) {
    ClearPreviousWorldSpacePts(scene);
    PoseScene(scene);
  } else {
    DEMovie* movie = scene->fMovie;
    const int other = f == movie->GetNumbFrames() - 1 ? f - 1 : f + 1;
    movie->SetCurrentFrame(static_cast<float>(other), false, false, false);
    // Posed with the capture flag set, the scene keeps that frame's points
    // (at each prop's render level) as it computes its geometries.
    scene->SetChangeFlag(DEScene::kMotionBlurCapture);
    PoseScene(scene);
    movie->SetCurrentFrame(static_cast<float>(f), false, false, false);
    scene->ClearChangeFlag(DEScene::kMotionBlurCapture);
    PoseScene(scene);
  }
}

bool DEHaloriftInterface::RenderScene(DEScene* scene, int width, int height, const DEHaloriftOptions& options) {
  if (!scene) return false;
  Status("Render Scene Begin");
  mFrameNumber = FrameOf(scene);
  mMaterialShaders.clear();

  const bool motionBlur = options.Flag(DEHaloriftOptions::kMotionBlur);
  const int32_t custom = gCustomRendered;
  gCustomRendered = 1;
  Status("PrepareScene");
  PrepareScene(scene, motionBlur);
  gCustomRendered = custom;
  // A shutter that closes no later than it opens takes no time, and the
  // path tracer would then show every moving prop where the neighbouring
  // frame puts it: without the neighbour's points each shows where this
  // frame puts it.
  const DECamera* camera = scene->fCurrentCamera;
  if (motionBlur && camera && !(camera->ShutterClose() > camera->ShutterOpen())) ClearPreviousWorldSpacePts(scene);

  mRenderState = new DEDidoviWrapper();
  DEDidoviWrapper& state = *mRenderState;
  Status("Get Device");
  state.sessionParams.device = get_device_by_ID(options.deviceID);

  Status("Get Options");
  mFileTextureMode = false;
  const bool progressive = options.Flag(DEHaloriftOptions::kProgressiveRefine);
  const int aa = options.Integer(DEHaloriftOptions::kAaSamples);
  state.sessionParams.progressive = progressive;
  state.sessionParams.progressive_refine = progressive;
  // A square past the largest int would wrap; it is kept as no samples,
  // which the render refuses with the reason.
  const long long square = static_cast<long long>(aa) * aa;
  state.sessionParams.samples = square < INT_MAX ? static_cast<int>(square) : 0;
  state.sessionParams.background = true;
  state.sessionParams.experimental = true;
  state.UseFinalFrameSceneParams();
  const int tile = options.Integer(DEHaloriftOptions::kTileSize);
  state.sessionParams.tile_size = zav::make_int2(tile, tile);
  state.sessionParams.tile_order = progressive ? zav::TILE_BOTTOM_TO_TOP : zav::TILE_HILBERT_SPIRAL;
  state.sessionParams.threads = gDravoPrefs.renderThreadCount;

  Status("Create Didovi Scene");
  state.scene = new zav::Scene(state.sceneParams, state.sessionParams.device);
  zav::Scene* pt = state.scene;
  InstallImageCallbacks(pt);

  Status("Setup Film");
  SetupFilm(mRenderState);
  Status("Setup Integrator");
  SetupIntegrator(pt->integrator, options, FrameOf(scene));
  pt->curve_system_manager->primitive = kHaloriftCurveRibbons;

  Status("Setup Camera");
  SetupCamera(scene->fCurrentCamera, width, height, options);

  if (BDynamicArray<DEActor3D*>* actors = scene->CreateAllActorList()) {
    const long count = actors->GetCount();
    for (long j = 1; j <= count; ++j) {
      DEActor3D* actor = actors->GetAt(static_cast<int>(j - 1));
      if (!actor || !actor->IsRenderable()) continue;
      DEFigure* figure = actor->Figure();
      if (figure && actor->IsA(DESceneObject::kBodyPart) && figure->SkinType() != 0 && actor->SubdivideWithFigure())
        continue;
      const BString text = BString::Format("Setup Actor %s (%ld of %ld)", actor->GetName(), j, count);
      Status(text.c_str());
      AddActor(actor, pt, options);
    }
    delete actors;
  }
  const long figures = scene->NumFigures();
  for (long i = 1; i <= figures; ++i) {
    DEFigure* figure = scene->FigureAt(i - 1);
    if (!figure) continue;
    const BString text = BString::Format("Setup Figure %s (%ld of %ld)", figure->GetName(), i, figures);
    Status(text.c_str());
    if (figure->SkinType() != 0) AddFigure(figure, pt, options);
  }

  Status("Setup Lights");
  DEWarnWhenSceneIsUnlit(scene);
  AddLights(scene->fLights);
  Status("Setup Background");
  // The background holders and their tree are brought up to date before
  // every render, as the scanline engine's frame does: without it a scene
  // whose background is the document's colour has no holder yet (or one
  // with the colour of an earlier moment) and renders black here. The
  // render-over choice rewires the tree only while it is converted.
  DEKesmireInterface* scanline = scene->fKesmire;
  if (scanline) {
    scanline->UpdateBGShaderFromDravo();
    scanline->PrepareBackgroundNodesForRender();
  }
  SetupBackground(scene);
  if (scanline) scanline->RestoreBackgroundNodesFromRender();
  NameShadersApart();

  const zav::BufferParams& buffer = session_buffer_params(pt->camera->width, pt->camera->height);
  state.bufferParams.width = buffer.width;
  state.bufferParams.height = buffer.height;
  state.bufferParams.full_x = buffer.full_x;
  state.bufferParams.full_y = buffer.full_y;
  state.bufferParams.full_width = buffer.full_width;
  state.bufferParams.full_height = buffer.full_height;
  state.bufferParams.passes = buffer.passes;
  Status("Rendering");
  return true;
}

bool DEHaloriftInterface::Go(CPB_PixelBucket* bucket, const BString* tilePath, bool background,
                             int (*status)(float, const char*), bool sharedMemory) {
  if (!mRenderState || !mRenderState->scene) return false;
  DEDidoviWrapper& state = *mRenderState;
  const int W = state.scene->camera->width;
  const int H = state.scene->camera->height;

  // A tile under one pixel divides by zero in the tile manager or leaves
  // the picture without its file, and no samples renders no tile: such a
  // session renders nothing, so the run fails with the reason instead of
  // passing for a finished picture.
  mRenderFailure.clear();
  const zav::int2 tileSize = state.sessionParams.tile_size;
  if (tileSize.x < 1 || tileSize.y < 1)
    mRenderFailure = BString::Format("the path tracer's tile size %d x %d is refused: it must be at least 1 x 1",
                                     tileSize.x, tileSize.y)
                         .c_str();
  else if (state.sessionParams.samples < 1)
    mRenderFailure = BString::Format("the path tracer's sample count %d is refused: it must be at least 1 "
                                     "(\"aaSamples\" from 1 to 46340, squared)",
                                     state.sessionParams.samples)
                         .c_str();
  // The region rendered (the whole picture, or the area of an area render)
  // lies within the picture: tiles outside it have no place in the tile
  // file, and an empty region renders no tile at all, so the picture would
  // pass for finished with holes or with nothing in it.
  const zav::BufferParams& region = state.bufferParams;
  if (mRenderFailure.empty() &&
      (region.width < 1 || region.height < 1 || region.full_x < 0 || region.full_y < 0 ||
       static_cast<long long>(region.full_x) + region.width > W ||
       static_cast<long long>(region.full_y) + region.height > H))
    mRenderFailure = BString::Format("the render region %d x %d at (%d, %d) does not lie within the %d x %d picture",
                                     region.width, region.height, region.full_x, region.full_y, W, H)
                         .c_str();
  // The tile file's tiles lie on a grid from the picture's corner, the path
  // tracer's from the region's: a region that does not start on that grid
  // would put every tile beside its place in the file.
  const bool toFile = tilePath && !tilePath->empty();
  if (mRenderFailure.empty() && toFile && (region.full_x % tileSize.x != 0 || region.full_y % tileSize.y != 0))
    mRenderFailure = BString::Format("the render region at (%d, %d) does not start on the %d x %d tile grid of the "
                                     "tile file",
                                     region.full_x, region.full_y, tileSize.x, tileSize.y)
                         .c_str();
  if (!mRenderFailure.empty()) {
    HaloriftLog("Warnings", "Error Rendering in Halorift.\n");
    HaloriftLog("Halorift", (mRenderFailure + ".\n").c_str());
    Dispose();
    return false;
  }

  SharedImage shared;
  if (tilePath && !tilePath->empty()) {
    BString name;
    BPath(tilePath->c_str(), BPath::kPosixPath, nullptr).GetFileName(&name, false);
    std::string shmName(name.c_str());
    for (char& c : shmName)
      if (c == ' ') c = '_';
    if (!bucket && sharedMemory && shared.Map(shmName, W, H < 0 ? -H : H)) bucket = &shared.bucket;
  }
  if (bucket && bucket->mBaseAddr && !gAreaRenderOn)
    memset(bucket->mBaseAddr, 0, static_cast<size_t>(bucket->mRowBytes) * static_cast<size_t>(bucket->mHeight));

  state.sessionParams.background = background;
  if (!background) state.sessionParams.tile_order = zav::TILE_BOTTOM_TO_TOP;

  BString line = BString::Format("Start rendering on device %s.\n", state.sessionParams.device.description.c_str());
  HaloriftLog("Halorift", line.c_str());
  line.Trim(0);
  Status(line.c_str());

  state.session = new zav::Session(state.sessionParams);
  zav::Session* session = state.session;
  if (session->device && gDravoPrefs.mappedTextures) session->device->set_private_option("mapped_textures");

  Status("Reset");
  session->reset(state.bufferParams, state.sessionParams.samples);
  session->scene = state.scene;
  state.scene = nullptr;

  const double start = zav::time_dt();
  Status("Setup");
  DEDidoviWrapper* renderState = mRenderState;
  session->progress.set_update_callback([this, renderState, bucket, status]() { ShowStatus(renderState, bucket, status); });
  session->progress.set_cancel_callback([this]() { CheckCancel(); });

  const int tileW = state.sessionParams.tile_size.x;
  const int tileH = state.sessionParams.tile_size.y;
  mRenderFailure.clear();
  std::unique_ptr<EFITiledWriter> writer;
  std::string tileFailure;
  if (tilePath && !tilePath->empty() && tileW > 0 && tileH > 0) {
    writer.reset(EFITiledWriter::CreateWriter(
        "exr", tilePath->c_str(), static_cast<unsigned>(W), static_cast<unsigned>(H), static_cast<unsigned>(tileW),
        static_cast<unsigned>(tileH), false, 2.2f, nullptr, static_cast<unsigned>(state.bufferParams.full_x),
        static_cast<unsigned>(state.bufferParams.full_y),
        static_cast<unsigned>(state.bufferParams.full_x + state.bufferParams.width),
        static_cast<unsigned>(state.bufferParams.full_y + state.bufferParams.height), &tileFailure));
    // Without its file the render would be thrown away unseen.
    if (!writer && tileFailure.empty()) tileFailure = std::string("cannot create ") + tilePath->c_str();
  }
  const float exposure = session->scene->film ? session->scene->film->exposure : 1.0f;
  DEHaloriftRenderCB sink(exposure, bucket, writer.get(), static_cast<unsigned>(tileW), static_cast<unsigned>(tileH),
                          static_cast<unsigned>(W), static_cast<unsigned>(H), !state.sessionParams.progressive,
                          sharedMemory, [this](int x, int y, int w, int h) { RefreshRect(x, y, w, h); });
  // A sink that cannot hold a tile (a tile size too large for the memory)
  // would drop every tile, and the untouched picture would pass for the
  // render.
  std::string sinkFailure;
  if (state.sessionParams.background) {
    session->update_render_tile_cb = [&sink](zav::RenderTile& t) { sink.UpdateRenderTile(t); };
    session->write_render_tile_cb = [&sink](zav::RenderTile& t) { sink.WriteRenderTile(t); };
    if (!sink.HoldsTiles())
      sinkFailure = BString::Format("there is no memory for a render tile of %d x %d pixels", tileW, tileH).c_str();
  }

  if (tileFailure.empty() && sinkFailure.empty()) {
    Status("Start");
    session->start();
    Status("Wait");
    session->wait();
  }

  // A tile file that could not be written whole (a full disk, a file-size
  // limit; the writer keeps the first failure, also one met only as the
  // file is closed) is no finished render, whatever the device says.
  if (writer && !writer->Finish()) tileFailure = writer->Failure();
  writer.reset();
  shared.Unmap();

  bool ok = true;
  std::string error = session->device ? session->device->error_message() : std::string("No render device.");
  // The scene update fails on the session's progress alone (a shader too
  // big to compile, memory run out): the render then stops with no tiles,
  // which is no finished render either.
  if (error.empty() && session->progress.get_error()) {
    error = session->progress.get_error_message();
    if (error.empty()) error = "the scene could not be prepared for rendering";
  }
  if (!error.empty()) {
    HaloriftLog("Warnings", "Error Rendering in Halorift.\n");
    HaloriftLog("Halorift", error.c_str());
    mRenderFailure = error;
    ok = false;
  }
  if (!sinkFailure.empty()) {
    HaloriftLog("Warnings", "Error Rendering in Halorift.\n");
    HaloriftLog("Halorift", (sinkFailure + ".\n").c_str());
    if (mRenderFailure.empty()) mRenderFailure = sinkFailure;
    ok = false;
  }
  if (!tileFailure.empty()) {
    HaloriftLog("Warnings", "Error Rendering in Halorift.\n");
    HaloriftLog("Halorift", ("The tile file was not written: " + tileFailure + ".\n").c_str());
    if (mRenderFailure.empty()) mRenderFailure = tileFailure;
    ok = false;
  }
  line = BString::Format("Rendering time: %.2f seconds.\n", zav::time_dt() - start);
  HaloriftLog("Halorift", line.c_str());
  line = BString::Format("Rendering memory: %u MB.\n", static_cast<unsigned>(session->stats.mem_peak >> 20));
  HaloriftLog("Halorift", line.c_str());

  session->update_render_tile_cb = nullptr;
  session->write_render_tile_cb = nullptr;
  session->progress.set_update_callback(nullptr);
  session->progress.set_cancel_callback(nullptr);
  delete session;
  delete mRenderState;
  mRenderState = nullptr;
  return ok;
}

float DEHaloriftInterface::BackgroundFraction(long long counter, int numTiles, int numSamples) {
  if (numTiles == 0 || numSamples == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(counter) /
                            (static_cast<double>(numTiles) * static_cast<double>(numSamples)));
}

void DEHaloriftInterface::ShowStatus(DEDidoviWrapper* renderState, CPB_PixelBucket* bucket,
                                     int (*status)(float, const char*)) {
  zav::Session* session = renderState ? renderState->session : nullptr;
  if (!session) return;
  const long long n = session->progress.get_sample();
  std::string text, sub;
  session->progress.get_status(text, sub);
  const bool finished = text == "Done" || text == "Finished";
  if (!sub.empty()) text += ": " + sub;
  const BString line = BString::Format("Sample %lld   %s", n, text.c_str());

  zav::TileManager& tiles = session->tile_manager;
  const int numTiles = tiles.state.num_tiles;
  const int numSamples = tiles.num_samples;
  const int sample = tiles.state.sample;
  float fraction = 0.0f;
  if (session->params.background) {
    fraction = BackgroundFraction(n, numTiles, numSamples);
  } else if (sample >= 0 && numSamples != 65535 && numSamples != 0) {
    fraction = static_cast<float>(sample + 1) / static_cast<float>(numSamples);
  }

  zav::DisplayBuffer* display = session->display;
  if (bucket && bucket->mValid && bucket->mBaseAddr && session->params.progressive && display &&
      display->rgba_byte.get_data()) {
    const int d = tiles.state.resolution_divider > 0 ? tiles.state.resolution_divider : 1;
    const int stride = tiles.params.width / d;
    const int rows = std::min(display->params.height, static_cast<int>(bucket->mHeight));
    const int columns = std::min(display->params.width, static_cast<int>(bucket->mWidth));
    const size_t available = display->rgba_byte.size();
    const unsigned char* source = reinterpret_cast<const unsigned char*>(display->rgba_byte.get_data());
    for (int r = 0; r < rows; ++r) {
      unsigned char* row = bucket->mTopDown ? bucket->mBaseAddr + static_cast<intptr_t>(r) * bucket->mRowBytes
                                            : bucket->mBaseAddr + static_cast<intptr_t>(bucket->mHeight - 1 - r) *
                                                                      bucket->mRowBytes;
      for (int c = 0; c < columns; ++c) {
        const size_t s = static_cast<size_t>(r / d) * stride + static_cast<size_t>(c / d);
        if (s >= available) continue;
        const unsigned char* p = source + 4 * s;
        unsigned char* out = row + 4 * static_cast<intptr_t>(c);
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
      }
    }
    if (status) {
      if (status(fraction, line.c_str()) != 0) session->progress.set_cancel("Cancel");
    } else {
      RefreshPalette();
    }
  }
  /* a pass of many samples over many tiles counts past what an int holds;
   * the hook takes an int, so it gets the count held to that range rather
   * than one wrapped negative or small again */
  const long long number = static_cast<long long>(tiles.state.num_samples) * tiles.state.num_rendered_tiles + sample;
  UpdateUIStatus(fraction, line.c_str(),
                 static_cast<int>(std::min<long long>(std::max<long long>(number, INT_MIN), INT_MAX)), finished);
}

void DEHaloriftInterface::Dispose() {
  if (!mRenderState) return;
  if (mRenderState->session)
    delete mRenderState->session;
  else
    delete mRenderState->scene;
  delete mRenderState;
  mRenderState = nullptr;
}

void DEHaloriftInterface::BeginLiveUpdate() {
  if (!mRenderState || !mRenderState->session) return;
  zav::Session* session = mRenderState->session;
  while (!session->ready_to_reset()) zav::time_sleep(0.1);
  zav::Scene* scene = session->scene;
  if (!scene) return;
  while (!scene->mutex.try_lock()) zav::time_sleep(0.1);
  mLiveLocked = true;
  if (scene->default_background) scene->default_background->set_graph(new zav::ShaderGraph());
}

void DEHaloriftInterface::Reset(int width, int height) {
  if (!mRenderState || !mRenderState->session) return;
  mRenderState->session->reset(session_buffer_params(width, height), mRenderState->sessionParams.samples);
}

void DEHaloriftInterface::EndLiveUpdate() {
  if (!mLiveLocked) return;
  mLiveLocked = false;
  if (mRenderState && mRenderState->session && mRenderState->session->scene)
    mRenderState->session->scene->mutex.unlock();
}

void DEHaloriftInterface::Cancel() {
  if (!mRenderState || !mRenderState->session) return;
  zav::Session* session = mRenderState->session;
  session->set_pause(true);
  session->progress.set_cancel("Cancel");
  session->set_pause(false);
}

int DEHaloriftInterface::LoadPresetFile(DEHaloriftOptions* options, const char* path) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!options || !scene || !scene->fRenderOptions) return -1;
  if (!path || !BPath(path, BPath::kPosixPath, nullptr).FileExists()) return -2;
  DEHaloriftOptions& own = scene->fRenderOptions->fHalorift;
  // The scene's reader fills the scene's own options; they are restored
  // afterwards unless they are the ones asked for.
  const DEHaloriftOptions saved(own);
  scene->ReadScript(path, 0, nullptr, 1, 0, 1);
  if (options == &own) return 0;
  *options = own;
  own = saved;
  return 0;
}
