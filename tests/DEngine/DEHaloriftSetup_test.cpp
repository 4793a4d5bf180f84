// The path tracer's front end: options text and presets, tile delivery,
// devices, integrator, film and buffer settings.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "CPB_PixelBucket.h"
#include "DEHaloriftInterface.h"
#include "DEHaloriftRenderCB.h"
#include "DEHaloriftTangents.h"
#include "DERenderOptions.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "device/device.h"
#include "render/session.h"
#include "scene/film.h"
#include "scene/integrator.h"

namespace {

// Goes through a real file because Write needs a BFile. If the file can't be opened, the result is
// an empty string, so the caller's own checks on the text fail as well.
std::string Written(const DEHaloriftOptions& o, const std::string& path) {
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    // EXPECT and an explicit return stand in for ASSERT, which returns without a value and so
    // can't be used in a function that returns a string.
    EXPECT_TRUE(out);
    if (!out) return std::string();
    o.Write(out.get());
    // The file is closed before ReadBytes opens the same path, so that the text still held for
    // writing is in it by then.
    out->Close();
  }
  return testsupport::ReadBytes(path);
}

// A newline ends a line instead of separating two, so "a\nb\n" gives two entries, with no empty
// one at the end. Empty lines in between are kept, which lets the line count stand for the exact
// layout.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; at then becomes size + 1 and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The scene that preset files are read into, current while it lives.
struct PresetScene : detest::ReadingScene {
  PresetScene() : previous(DEScene::msCurrentScene) { DEScene::msCurrentScene = &scene; }
  // The destructor body runs before the members and the base are destroyed, so msCurrentScene is
  // put back while the scene still exists and never points to a dead one.
  ~PresetScene() { DEScene::msCurrentScene = previous; }
  // Returns a reference, so a test can both hand the scene's own options to LoadPresetFile and see
  // what a load left in them.
  DEHaloriftOptions& Own() { return scene.fRenderOptions->fHalorift; }
  DEScene* previous;
  testsupport::TempFolder folder;
};

}  // namespace

TEST(HaloriftOptions, DefaultBlockText) {
  testsupport::TempFolder folder;
  const std::string text = Written(DEHaloriftOptions(), folder.File("block.txt"));
  const std::vector<std::string> lines = Lines(text);
  // Two opening lines, 35 options, then the device line and the closing brace: 39 lines. The
  // options therefore sit at indices 2 to 36, which the fixed indices below rely on.
  ASSERT_EQ(lines.size(), 2u + 35u + 2u);
  EXPECT_EQ(text.substr(0, 21), "\thaloriftOptions\n\t\t{\n");
  EXPECT_EQ(lines[2], "\t\taaSamples 4");
  EXPECT_EQ(lines[36], "\t\tvolumeStepSize 4.000000");
  // The comparison is strict and by byte, so a key written twice with the same value fails too.
  // The loop stops at index 36 because deviceID follows the sorted options and is not part of
  // their order.
  for (size_t i = 3; i < 37; ++i) EXPECT_LT(lines[i - 1], lines[i]) << "ascending key order";
  EXPECT_NE(text.find("\t\tfilterGlossy 1.000000\n"), std::string::npos);
  EXPECT_NE(text.find("\t\ttransparentShadows 1\n"), std::string::npos);
  EXPECT_NE(text.find("\t\tadvancedSamplingControls 1\n"), std::string::npos);
  EXPECT_EQ(lines[37], "\t\tdeviceID CPU");
  EXPECT_EQ(lines[38], "\t\t}");
  // The constant's name and its key differ. The key is the text found in preset files, so changing
  // it would stop existing presets from setting this option.
  EXPECT_EQ(std::string(DEHaloriftOptions::kBranchedPathTracing), "advancedSamplingControls");
}

TEST(HaloriftOptions, PresetWritesAndLoads) {
  PresetScene s;
  DEHaloriftOptions mine;
  // Each value set here differs from its default (8 bounces, glossy filter 1.0, device CPU), so a
  // load that did nothing could not pass the checks below.
  mine.Find(DEHaloriftOptions::kMaxBounce)->value = 12;
  mine.Find(DEHaloriftOptions::kFilterGlossy)->value = 0.5;
  // The space matters: the ID comes back whole only if the reader takes more than the first word
  // after the key.
  mine.deviceID = "GPU 1";
  const std::string path = s.folder.File("mine.prs");
  ASSERT_EQ(mine.WritePreset(path.c_str()), 0);
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_EQ(text.substr(0, 3), "{\n\n");
  EXPECT_NE(text.find("\trenderDefaults\n\t\t{\n\thaloriftOptions\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "\t\t}\n}\n");

  DEHaloriftOptions loaded;
  EXPECT_EQ(DEHaloriftInterface::LoadPresetFile(&loaded, path.c_str()), 0);
  EXPECT_EQ(loaded.Integer(DEHaloriftOptions::kMaxBounce), 12);
  EXPECT_FLOAT_EQ(loaded.Real(DEHaloriftOptions::kFilterGlossy), 0.5f);
  EXPECT_EQ(loaded.deviceID, "GPU 1");
  // Loading passes through the current scene's options, then copies them to the target. Without
  // the restore, the 12 from the file would remain here instead of the default 8.
  EXPECT_EQ(s.Own().Integer(DEHaloriftOptions::kMaxBounce), 8) << "the scene's own options are restored";
  EXPECT_EQ(s.Own().deviceID, "CPU");

  // Given the scene's own options, the loaded values stay.
  EXPECT_EQ(DEHaloriftInterface::LoadPresetFile(&s.Own(), path.c_str()), 0);
  EXPECT_EQ(s.Own().Integer(DEHaloriftOptions::kMaxBounce), 12);

  // The path is that of the good preset, so -1 can only come from the null target. A file that
  // doesn't exist gives -2.
  EXPECT_EQ(DEHaloriftInterface::LoadPresetFile(nullptr, path.c_str()), -1);
  EXPECT_EQ(DEHaloriftInterface::LoadPresetFile(&loaded, s.folder.File("none.prs").c_str()), -2);
}

// Each case writes a one-line option block by hand, so values and keys that WritePreset would not
// produce reach the reader. An unknown key is no error: the load still returns 0 and the flag
// keeps its default, off.
TEST(HaloriftOptions, FlagsReadAboveZeroAndUnknownKeysChangeNothing) {
  PresetScene s;
  struct Case {
    const char* line;
    bool motionBlur;
  } cases[] = {{"motionBlur 5", true}, {"motionBlur -1", false}, {"motionBlur 1", true}, {"noSuchKey 3", false}};
  for (const Case& c : cases) {
    const std::string path = s.folder.File("flag.prs");
    ASSERT_TRUE(testsupport::WriteBytes(path, std::string("{\nversion\n{\nnumber 11\n}\nrenderDefaults\n{\n"
                                                          "haloriftOptions\n{\n") +
                                                  c.line + "\n}\n}\n}\n"));
    DEHaloriftOptions loaded;
    ASSERT_EQ(DEHaloriftInterface::LoadPresetFile(&loaded, path.c_str()), 0) << c.line;
    EXPECT_EQ(loaded.Flag(DEHaloriftOptions::kMotionBlur), c.motionBlur) << c.line;
    // Reading 5 must not turn the flag into a number option; the kind belongs to the entry, not to
    // the text read.
    EXPECT_EQ(loaded.Find(DEHaloriftOptions::kMotionBlur)->kind, DEHaloriftOptions::kFlag) << c.line;
    // Still 35 entries after noSuchKey, so an unknown key is dropped and not added to the table.
    EXPECT_EQ(loaded.Options().size(), 35u) << c.line;
  }
}

TEST(HaloriftOptions, UnwritablePresetLeavesCompressionAlone) {
  // Both settings are tried, since a WritePreset that left compression at one fixed value on
  // failure would pass with only one of them.
  for (bool compress : {false, true}) {
    BFile::SetCompressOutputFiles(compress);
    // /dev/null is a device and not a folder, so no file can be created beneath it, whatever
    // rights the test runs with.
    EXPECT_EQ(DEHaloriftOptions().WritePreset("/dev/null/preset.prs"), -2);
    EXPECT_EQ(BFile::CompressOutputFiles(), compress);
  }
  // The switch is static and outlives the test, so it is left off for the tests that follow.
  BFile::SetCompressOutputFiles(false);
}

// ---------------------------------------------------------------------------
// tile delivery

TEST(HaloriftTileSink, PixelBytesAndCornerLengths) {
  // Floats come in as red, green, blue, alpha and bytes go out as blue, green, red, alpha. Colours
  // are clamped and gamma encoded: 2.0 gives 255, -1.0 gives 0, and 0.5 gives 255 * 0.5^(1/2.2),
  // about 186. Alpha stays linear: 0.5 * 255 = 127.5, rounded to 128.
  const float pixel[4] = {2.0f, 0.5f, -1.0f, 0.5f};
  unsigned char out[4];
  DEHaloriftRenderCB::EncodePixel(pixel, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 186);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 128);
  // The mark grows with the share of samples done: a quarter of them on a 64-pixel tile gives 8.
  // One sample in 100 still gives a visible 2 pixels, a finished tile gives none, and a total of
  // zero samples gives 0.
  struct Case {
    int sample, samples, width, length;
  } cases[] = {{10, 40, 64, 8}, {40, 40, 64, 0}, {1, 100, 64, 2}, {0, 0, 64, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DEHaloriftRenderCB::CornerLength(c.sample, c.samples, c.width), c.length) << c.sample;
}

namespace {

// A tile of w x h pixels at (x, y) in CPU render buffers, every pixel
// holding the given accumulated combined value.
struct TileFixture {
  explicit TileFixture(int x, int y, int w, int h, float value, int sample) : buffers(Device()) {
    zav::BufferParams params;
    params.full_x = x;
    params.full_y = y;
    params.width = w;
    params.height = h;
    params.full_width = 256;
    params.full_height = 256;
    buffers.reset(Device(), params);
    // Pixels lie a whole stride apart, which counts the floats of all passes and may exceed four.
    // The combined value is written to the first four of each pixel.
    const int stride = params.get_passes_size();
    for (int i = 0; i < w * h; ++i)
      for (int k = 0; k < 4; ++k) buffers.buffer[static_cast<size_t>(i) * stride + k] = value * sample;
    tile.x = x;
    tile.y = y;
    tile.w = w;
    tile.h = h;
    tile.sample = sample;
    tile.num_samples = 4;
    // The tile points into this same object, so the fixture must outlive each use of its tile and
    // must not be copied.
    tile.buffers = &buffers;
  }
  static zav::Device* Device() {
    // Function statics make one device on the first call and share it among all fixtures for the
    // rest of the run.
    static zav::Stats stats;
    static zav::DeviceInfo info = get_device("");
    static zav::Device* device = zav::Device::create(info, stats, true);
    return device;
  }
  zav::RenderBuffers buffers;
  zav::RenderTile tile;
};

using detest::Bucket;

}  // namespace

TEST(HaloriftTileSink, BucketMarksAndRefresh) {
  Bucket b(20, 12);
  std::vector<std::vector<int>> refreshed;
  // The sink takes tiles of 8 x 8 for an image of 20 x 12. The callback records the rectangles it
  // is asked to refresh.
  DEHaloriftRenderCB sink(1.0f, &b.bucket, nullptr, 8, 8, 20, 12, true, false,
                          [&](int x, int y, int w, int h) { refreshed.push_back({x, y, w, h}); });
  // Two of four samples at 0.5 are stored as a sum of 1.0; the sink has to divide by the sample
  // count to get 0.5, hence byte 186, back.
  TileFixture update(16, 8, 8, 8, 0.5f, 2);
  sink.UpdateRenderTile(update.tile);
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0], (std::vector<int>{16, 8, 8, 8}));
  // The bucket is 20 x 12: columns 16-19 and rows 8-11 of the tile are in.
  const unsigned char* corner = b.At(16, 8);
  EXPECT_EQ(corner[3], 255) << "a corner mark at half the samples";
  // Two pixels in from the tile's corner, so clear of the marks: this shows the plain encoded
  // colour and alpha.
  const unsigned char* inner = b.At(18, 10);
  EXPECT_EQ(inner[1], 186);
  EXPECT_EQ(inner[3], 128);
  EXPECT_EQ(b.At(15, 8)[0], 0x11) << "outside the tile nothing changes";

  // The same tile, now complete, goes over the marked one, so the corner's alpha has to drop from
  // 255 to 128.
  TileFixture written(16, 8, 8, 8, 0.5f, 4);
  sink.WriteRenderTile(written.tile);
  EXPECT_EQ(b.At(16, 8)[1], 186) << "finished tiles carry no marks";
  EXPECT_EQ(b.At(16, 8)[3], 128);
}

TEST(HaloriftTileSink, ClippedAndEmptyTiles) {
  Bucket b(4, 4);
  int refreshes = 0;
  DEHaloriftRenderCB sink(1.0f, &b.bucket, nullptr, 8, 8, 4, 4, false, false, [&](int, int, int, int) { ++refreshes; });
  TileFixture none(0, 0, 8, 8, 1.0f, 0);
  sink.WriteRenderTile(none.tile);
  EXPECT_EQ(refreshes, 0) << "a tile without samples delivers nothing";
  EXPECT_EQ(b.At(0, 0)[0], 0x11);
  // The 8 x 8 tile is twice the bucket's size each way. Pixel (3, 3) is the last one both share,
  // and its red byte shows that the copy reaches the bucket's edge.
  TileFixture wide(0, 0, 8, 8, 1.0f, 1);
  sink.WriteRenderTile(wide.tile);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(b.At(3, 3)[2], 255) << "the bucket's part of the tile";
  TileFixture huge(0, 0, 16, 16, 1.0f, 1);
  sink.WriteRenderTile(huge.tile);
  EXPECT_EQ(refreshes, 1) << "a region larger than a tile is not read";
}

// ---------------------------------------------------------------------------
// devices, integrator, film, buffers

TEST(HaloriftDevices, LookupsAndFallback) {
  const zav::vector<zav::DeviceInfo>& devices = zav::Device::available_devices();
  ASSERT_FALSE(devices.empty());
  const zav::DeviceInfo cpu = get_device_by_ID("CPU");
  EXPECT_EQ(cpu.id, "CPU");
  EXPECT_EQ(cpu.description, devices[0].description) << "the device's own description";
  // IDs are matched exactly, case included, so "cpu" is not found. The fallback also carries the
  // ID CPU; only its empty description tells it from the listed device.
  for (const char* id : {"cpu", "", "CUDA_99"}) {
    const zav::DeviceInfo fallback = get_device_by_ID(id);
    EXPECT_EQ(fallback.id, "CPU") << id;
    EXPECT_EQ(fallback.description, "") << id;
    EXPECT_EQ(fallback.type, zav::DEVICE_CPU) << id;
  }
  EXPECT_EQ(get_device("anything").type, zav::DEVICE_CPU);
  const auto listed = DEHaloriftInterface::EnumerateDevices();
  ASSERT_EQ(listed.size(), devices.size());
  // The second half of each pair is the device ID, the form that get_device_by_ID takes, and the
  // list keeps the order of available_devices.
  EXPECT_EQ(listed[0].second, devices[0].id);
}

TEST(HaloriftIntegrator, OptionsBecomeIntegratorValues) {
  zav::Integrator integrator;
  DEHaloriftOptions o;
  // The third argument comes out as the seed, checked below as 7.
  DEHaloriftInterface::SetupIntegrator(&integrator, o, 7);
  // The method is the reverse of the flag: advancedSamplingControls is on by default and gives 0,
  // and switching it off further down gives 1.
  EXPECT_EQ(integrator.method, 0);
  EXPECT_EQ(integrator.min_bounce, 1);
  EXPECT_EQ(integrator.max_bounce, 8);
  EXPECT_EQ(integrator.max_diffuse_bounce, 1);
  EXPECT_EQ(integrator.max_glossy_bounce, 2);
  EXPECT_EQ(integrator.max_transmission_bounce, 8);
  EXPECT_EQ(integrator.max_volume_bounce, 0);
  EXPECT_EQ(integrator.transparent_min_bounce, 4);
  EXPECT_EQ(integrator.transparent_max_bounce, 16);
  for (int v : {integrator.diffuse_samples, integrator.glossy_samples, integrator.transmission_samples,
                integrator.ao_samples, integrator.mesh_light_samples, integrator.subsurface_samples,
                integrator.volume_samples})
    EXPECT_EQ(v, 1);
  EXPECT_FLOAT_EQ(integrator.volume_step_size, 4.0f);
  EXPECT_EQ(integrator.volume_max_steps, 1024);
  EXPECT_FLOAT_EQ(integrator.sample_clamp_direct, 10.0f);
  EXPECT_FLOAT_EQ(integrator.sample_clamp_indirect, 10.0f);
  EXPECT_EQ(integrator.sampling_pattern, 1);
  EXPECT_EQ(integrator.seed, 7);
  EXPECT_TRUE(integrator.transparent_shadows);
  EXPECT_FALSE(integrator.motion_blur);

  o.Find(DEHaloriftOptions::kBranchedPathTracing)->value = 0;
  o.Find(DEHaloriftOptions::kDiffuseSamples)->value = 5;
  o.Find(DEHaloriftOptions::kMaxBounce)->value = -3;
  DEHaloriftInterface::SetupIntegrator(&integrator, o, 0);
  EXPECT_EQ(integrator.method, 1);
  EXPECT_EQ(integrator.diffuse_samples, 5) << "written whatever the method";
  EXPECT_EQ(integrator.max_bounce, -3) << "values pass unchanged";
  DEHaloriftInterface::SetupIntegrator(nullptr, o, 0);
}

TEST(HaloriftFilm, FilterAndSwitches) {
  DEDidoviWrapper state;
  state.scene = new zav::Scene(state.sceneParams, state.sessionParams.device);
  // Set to a value other than 1.0 first, so the exposure check proves that SetupFilm writes the
  // field.
  state.scene->film->exposure = 3.0f;
  DEHaloriftInterface::SetupFilm(&state);
  EXPECT_EQ(state.scene->film->filter_type, zav::FILTER_GAUSSIAN);
  EXPECT_FLOAT_EQ(state.scene->film->filter_width, 1.5f);
  EXPECT_TRUE(state.scene->film->use_light_visibility);
  EXPECT_TRUE(state.scene->film->use_sample_clamp);
  EXPECT_FLOAT_EQ(state.scene->film->exposure, 1.0f);
  DEHaloriftInterface::SetupFilm(nullptr);
  delete state.scene;
}

// The share of a background render done, from the progress counter of
// tile-samples, which a large frame with many samples takes past 2^31 and
// 2^32: 6e9 of 4 tiles of 2e9 samples is three quarters done.
TEST(HaloriftProgress, BackgroundFractionOfTileSamples) {
  // The whole is tiles times samples and must be worked out beyond 32 bits: 2 * 2000000000 is
  // already past an int, and 3000000000 of those 4000000000 is 0.75. Zero tiles or zero samples
  // give 0.
  struct Case {
    long long counter;
    int tiles, samples;
    float fraction;
  } cases[] = {{0, 4, 16, 0.0f},
               {32, 4, 16, 0.5f},
               {64, 4, 16, 1.0f},
               {INT_MAX, 2, INT_MAX, 0.5f},
               {3000000000LL, 2, 2000000000, 0.75f},
               {6000000000LL, 4, 2000000000, 0.75f},
               {3LL * INT_MAX, 3, INT_MAX, 1.0f},
               {5, 0, 16, 0.0f},
               {5, 4, 0, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    const float f = DEHaloriftInterface::BackgroundFraction(c.counter, c.tiles, c.samples);
    EXPECT_NEAR(f, c.fraction, 1e-6f);
  }
}

namespace {

// Sets the tile-sample count of a session's progress where a long render
// brings it: counting there one by one would take minutes.
struct ProgressAt : zav::Progress {
  // Naming the member through ProgressAt satisfies the access rule for protected members. The
  // resulting pointer belongs to zav::Progress itself, so it applies to any progress object
  // without a cast.
  static void Set(zav::Progress& progress, long long samples) { progress.*(&ProgressAt::sample) = samples; }
};

// Catches what ShowStatus hands to the virtual status hook, so the tests can read it without a
// user interface. The fraction starts at -1, outside the range of a real share.
class StatusInterface : public DEHaloriftInterface {
 public:
  void UpdateUIStatus(float f, const char* t, int n, bool) override {
    fraction = f;
    // Building a std::string from a null pointer is undefined, so null text is kept as an empty
    // string.
    text = t ? t : "";
    number = n;
  }
  float fraction = -1.0f;
  std::string text;
  int number = -1;
};

}  // namespace

// The status text and share done of a background render whose count of
// tile-samples has passed 2^31 and 2^32 go on from the true count; before,
// the count was cut to 32 bits, the text read negative or small again and
// the share went back towards nought.
TEST(HaloriftProgress, StatusOfALongRenderCountsPastThirtyTwoBits) {
  struct Case {
    long long counter;
    float fraction;
  } cases[] = {{1000, 1000.0f / 8e9f}, {3000000000LL, 0.375f}, {6000000000LL, 0.75f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    DEDidoviWrapper state;
    state.sessionParams.background = true;
    state.sessionParams.samples = 2000000000;
    state.session = new zav::Session(state.sessionParams);
    // The session is never started, so its counters are set by hand. Four tiles of 2000000000
    // samples make 8000000000 tile-samples, of which 3000000000 is 0.375.
    state.session->tile_manager.state.num_tiles = 4;
    state.session->tile_manager.num_samples = 2000000000;
    ProgressAt::Set(state.session->progress, c.counter);
    state.session->progress.set_status("Rendering");
    StatusInterface iface;
    iface.ShowStatus(&state, nullptr, nullptr);
    EXPECT_EQ(iface.text, "Sample " + std::to_string(c.counter) + "   Rendering");
    EXPECT_NEAR(iface.fraction, c.fraction, 1e-6f);
    delete state.session;
  }
}

// The number handed to the status hook counts the tile-samples of the
// rendered tiles plus the current sample. A pass of 65,536 samples over
// 40,000 tiles counts past what an int holds: the hook gets the largest int
// instead of a count wrapped negative; counts that fit go unchanged.
TEST(HaloriftProgress, StatusNumberOfALargeRenderIsHeldToTheIntRange) {
  // The number is samples * renderedTiles + sample, as in 16 * 3 + 2 = 50. The second case lands
  // exactly on the largest int, 2147483647, and the third is one above it, so the pair pins the
  // limit from both sides. A current sample of -1 with nothing rendered passes through as -1.
  struct Case {
    int samples, renderedTiles, sample;
    int number;
  } cases[] = {{65536, 40000, 0, INT_MAX},
               {65536, 32767, 65535, 65536 * 32767 + 65535},
               {65536, 32768, 0, INT_MAX},
               {16, 3, 2, 50},
               {0, 0, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.renderedTiles << " tiles");
    DEDidoviWrapper state;
    state.sessionParams.background = true;
    state.session = new zav::Session(state.sessionParams);
    zav::TileManager& tiles = state.session->tile_manager;
    // This count comes from the tile manager's state, whereas the share done in the test above
    // uses the manager's own num_samples.
    tiles.state.num_samples = c.samples;
    tiles.state.num_rendered_tiles = c.renderedTiles;
    tiles.state.sample = c.sample;
    StatusInterface iface;
    iface.ShowStatus(&state, nullptr, nullptr);
    EXPECT_EQ(iface.number, c.number);
    delete state.session;
  }
}

TEST(HaloriftBuffers, AreaRectangleAndWholeImage) {
  gAreaRenderOn = true;
  const float saved[4] = {gAreaRenderRect[0], gAreaRenderRect[1], gAreaRenderRect[2], gAreaRenderRect[3]};
  // Left, lower y, right and upper y as fractions of the image. At 200 x 100 the area starts at
  // (0.25 * 200, 0.5 * 100) = (50, 50) and measures 0.5 * 200 = 100 by 0.5 * 100 = 50.
  const float rect[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  memcpy(gAreaRenderRect, rect, sizeof rect);
  zav::BufferParams area = session_buffer_params(200, 100);
  // The globals are put back before the checks; area holds its own copy of the result. Area
  // rendering must be off for the whole-image call further down.
  gAreaRenderOn = false;
  memcpy(gAreaRenderRect, saved, sizeof saved);
  EXPECT_EQ(area.full_x, 50);
  EXPECT_EQ(area.full_y, 50);
  EXPECT_EQ(area.width, 100);
  EXPECT_EQ(area.height, 50);
  // The full size remains that of the whole image, so that the area keeps its place within it.
  EXPECT_EQ(area.full_width, 200);
  EXPECT_EQ(area.full_height, 100);
  const zav::BufferParams whole = session_buffer_params(200, 100);
  EXPECT_EQ(whole.full_x, 0);
  EXPECT_EQ(whole.full_y, 0);
  EXPECT_EQ(whole.width, 200);
  EXPECT_EQ(whole.height, 100);
}

// ---------------------------------------------------------------------------
// tangent frames

TEST(HaloriftTangents, FramesFollowTheTextureAndItsHandedness) {
  // A unit square in the x-y plane facing +z, as two triangles.
  const float P[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  // The sign is 1 when cross(normal, tangent) points the way v grows. Mirroring u turns the
  // tangent to -x and the cross product to -y while v still grows along +y, so the sign is -1.
  // Mirroring v leaves the tangent at +x but reverses v, again giving -1.
  struct Case {
    float uScale, vScale;
    float tx, sign;
  } cases[] = {{1, 1, 1, 1}, {-1, 1, -1, -1}, {1, -1, 1, -1}};
  for (const Case& c : cases) {
    // One slot for each corner of each triangle, at f * 3 + k. The two corners on the shared
    // diagonal are stored twice, so both triangles are checked on their own.
    std::vector<float> tangents(6 * 3), signs(6);
    DETangentSpaceMesh m;
    m.numFaces = 2;
    m.position = [&](int f, int k, float out[3]) { memcpy(out, P[tris[f][k]], sizeof(float) * 3); };
    m.normal = [&](int, int, float out[3]) { out[0] = 0, out[1] = 0, out[2] = 1; };
    m.texCoord = [&](int f, int k, float out[2]) {
      out[0] = P[tris[f][k]][0] * c.uScale;
      out[1] = P[tris[f][k]][1] * c.vScale;
    };
    m.setTangent = [&](int f, int k, const float t[3], float s) {
      memcpy(&tangents[(f * 3 + k) * 3], t, sizeof(float) * 3);
      signs[f * 3 + k] = s;
    };
    ASSERT_TRUE(DEGenerateTangentSpace(m));
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(tangents[k * 3], c.tx, 1e-5f) << c.uScale << " " << c.vScale;
      EXPECT_NEAR(tangents[k * 3 + 1], 0.0f, 1e-5f);
      EXPECT_NEAR(tangents[k * 3 + 2], 0.0f, 1e-5f);
      EXPECT_EQ(signs[k], c.sign);
    }
  }
  // Without texture coordinates every corner still gets a unit tangent in
  // the plane.
  DETangentSpaceMesh flat;
  // No normal callback is set either, so the generator has positions alone to work from.
  flat.numFaces = 1;
  flat.position = [&](int, int k, float out[3]) { memcpy(out, P[k], sizeof(float) * 3); };
  int set = 0;
  flat.setTangent = [&](int, int, const float t[3], float) {
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
    EXPECT_NEAR(t[2], 0.0f, 1e-5f);
    ++set;
  };
  EXPECT_TRUE(DEGenerateTangentSpace(flat));
  // Exactly one call for each corner of the single triangle.
  EXPECT_EQ(set, 3);
  // A mesh with no faces and no callbacks is reported as false.
  EXPECT_FALSE(DEGenerateTangentSpace(DETangentSpaceMesh()));
}
