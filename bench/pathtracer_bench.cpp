// The path tracer against a reference renderer on the same scene: a room
// with boxes and tessellated spheres (about 100,000 triangles, diffuse
// materials, a constant-colour sky through a skylight) at 512 x 512, 64
// samples per pixel, paths of up to 8 segments, all cores, box filter.
//
// The reference is the path-tracer example program of the Embree ray tracing
// kernels (Debian's embree-tools, installed for the benchmarks only by
// `scripts/install-deps.sh --bench`). It reads the scene's OBJ + MTL itself
// and gets the camera, the sky and the sampling on its command line. Ours reads the same
// scene as a path-tracer description and companion written by our own scene
// writer. Each is timed from reading its scene to its image written (the
// reference as a whole process, start-up included), the two in turn, pair by
// pair, so that a change in a shared machine's load touches both alike:
// `ours_x` is the median of the pairs' ratios (ours over the reference's),
// `ours_x_min` and `ours_x_max` their spread.
// `rms` is the root-mean-square difference of linear RGB between the two last
// images (ours clamped to 0..1 as the reference's 8-bit image is), `rms_rel`
// the same over the reference's mean, `mean_x` our mean over the reference's,
// `rms_8x8_rel` the relative difference of 8 x 8 pixel block means.
// Set PATHTRACER_BENCH_KEEP to a folder to keep both images there (PFM) with
// our scene files, PATHTRACER_BENCH_PAIRS to time another number of pairs.
//
// Without the reference program the benchmark reports an error and times
// nothing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BenchFolder.h"
#include "BenchRatios.h"
#include "MachineTicks.h"
#include "PathTracerRoom.h"
#include "didovi_xml.h"
#include "render/buffers.h"
#include "render/session.h"
#include "scene/background.h"
#include "scene/camera.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_system.h"

extern char** environ;

namespace {

constexpr int kSamples = 64;
constexpr int kPathLength = 8;  // segments: camera ray plus 7 bounces
const char* const kReference = "/usr/bin/pathtracer";

zav::float3 F3(const benchsupport::RoomVec& v) { return zav::make_float3(v.x, v.y, v.z); }

zav::float3 Normalized(zav::float3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return zav::make_float3(v.x / l, v.y / l, v.z / l);
}

zav::float3 Cross(zav::float3 a, zav::float3 b) {
  return zav::make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

zav::SceneParams OurSceneParams() {
  // As the render node sets them for a final frame on the processor.
  zav::SceneParams params;
  params.use_qbvh = true;
  params.bvh_type = zav::SceneParams::BVH_STATIC;
  return params;
}

zav::SessionParams OurSessionParams() {
  zav::SessionParams params;
  params.background = true;
  params.samples = kSamples;
  params.tile_size = zav::make_int2(32, 32);
  params.tile_order = zav::TILE_HILBERT_SPIRAL;
  params.threads = zav::system_cpu_thread_count();
  return params;
}

// The room as a path-tracer scene: one mesh, a diffuse shader per material,
// the sky as the background colour and its light, a box-filtered film and
// the plain path integrator.
void BuildOurScene(const benchsupport::RoomScene& room, zav::Scene* scene) {
  std::vector<zav::Shader*> shaders;
  for (const benchsupport::RoomMaterial& m : room.materials) {
    auto* shader = new zav::Shader();
    shader->name = zav::ustring(m.name);
    auto* graph = new zav::ShaderGraph();
    zav::ShaderNode* diffuse = graph->add(new zav::DiffuseBsdfNode());
    diffuse->input("Color")->value = F3(m.kd);
    graph->connect(diffuse->output("BSDF"), graph->output()->input("Surface"));
    shader->set_graph(graph);
    scene->shaders.push_back(shader);
    shaders.push_back(shader);
  }
  auto* mesh = new zav::Mesh();
  for (const benchsupport::RoomVec& v : room.vertices) mesh->verts.push_back(F3(v));
  for (const benchsupport::RoomTriangle& t : room.triangles) mesh->add_triangle(t.a, t.b, t.c, t.material, false, false);
  for (zav::Shader* s : shaders) mesh->used_shaders.push_back(s);
  scene->meshes.push_back(mesh);
  auto* object = new zav::Object();
  object->mesh = mesh;
  object->name = zav::ustring("room");
  scene->objects.push_back(object);

  auto* sky = new zav::ShaderGraph();
  zav::ShaderNode* background = sky->add(new zav::BackgroundNode());
  background->input("Color")->value = F3(room.sky);
  background->input("Strength")->value.x = 1.0f;
  sky->connect(background->output("Background"), sky->output()->input("Surface"));
  scene->default_background->set_graph(sky);
  auto* light = new zav::Light();
  light->type = zav::LIGHT_BACKGROUND;
  light->use_mis = true;
  light->shader = scene->default_background;
  scene->lights.push_back(light);

  scene->film->filter_type = zav::FILTER_BOX;
  scene->film->filter_width = 1.0f;
  zav::Integrator* integrator = scene->integrator;
  integrator->method = zav::Integrator::PATH;
  integrator->max_bounce = kPathLength - 1;
  integrator->max_diffuse_bounce = kPathLength - 1;
  integrator->max_glossy_bounce = kPathLength - 1;
  integrator->max_transmission_bounce = kPathLength - 1;

  // Camera space looks down +z with +y down the image.
  zav::Camera* camera = scene->camera;
  camera->width = room.width;
  camera->height = room.height;
  camera->fov = room.fovDegrees * 3.14159265358979f / 180.0f;
  camera->nearclip = 1e-3f;
  camera->farclip = 1e5f;
  const zav::float3 eye = F3(room.eye);
  const zav::float3 forward = Normalized(F3(room.target) - eye);
  const zav::float3 right = Normalized(Cross(forward, F3(room.up)));
  const zav::float3 down = Cross(forward, right);
  camera->matrix = zav::make_transform(right.x, down.x, forward.x, eye.x, right.y, down.y, forward.y, eye.y, right.z,
                                       down.z, forward.z, eye.z, 0, 0, 0, 1);
  camera->compute_auto_viewplane();
}

// Linear RGB, rows from the top.
struct Image {
  int width = 0, height = 0;
  std::vector<float> rgb;
};

// Portable float map: rows stored from the bottom.
bool WritePfm(const Image& image, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "PF\n%d %d\n-1\n", image.width, image.height);
  bool ok = true;
  for (int y = image.height - 1; y >= 0 && ok; --y)
    ok = std::fwrite(&image.rgb[static_cast<size_t>(y) * image.width * 3], sizeof(float),
                     static_cast<size_t>(image.width) * 3, f) == static_cast<size_t>(image.width) * 3;
  return std::fclose(f) == 0 && ok;
}

bool ReadPfm(const std::string& path, Image* image) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {0};
  float scale = 0.0f;
  bool ok = std::fscanf(f, "%2s %d %d %f", magic, &image->width, &image->height, &scale) == 4 &&
            std::strcmp(magic, "PF") == 0 && scale < 0.0f && image->width > 0 && image->height > 0 &&
            image->width <= 16384 && image->height <= 16384 && std::fgetc(f) != EOF;
  if (ok) {
    const size_t row = static_cast<size_t>(image->width) * 3;
    image->rgb.assign(row * image->height, 0.0f);
    for (int y = image->height - 1; y >= 0 && ok; --y)
      ok = std::fread(&image->rgb[static_cast<size_t>(y) * row], sizeof(float), row, f) == row;
  }
  std::fclose(f);
  return ok;
}

// Moments of one render of ours, on the clock that all processes share
// (steady_clock is the system's monotonic clock), for the scaling benchmark's
// account of where the serial time goes.
struct Timeline {
  std::vector<std::pair<std::string, double>> events;
  std::mutex lock;
  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void Mark(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    events.emplace_back(name, Now());
  }
};

// Reads the description, renders it with the given thread count (0: one per
// processor) and sample count (0: the description's) and writes the image;
// false on any failure. With a timeline, its status texts and first and last
// tiles are marked there.
bool RenderOurs(const std::string& xml, const std::string& out, int threads = 0, int samples = 0,
                Timeline* timeline = nullptr) {
  zav::SessionParams params = OurSessionParams();
  zav::BufferParams buffer;
  std::unique_ptr<zav::Scene> scene(new zav::Scene(OurSceneParams(), params.device));
  if (!zav::xml_read_file(scene.get(), &params, &buffer, xml.c_str())) return false;
  if (timeline) timeline->Mark("scene read");
  // The machine's cores, whatever the description says.
  params.threads = threads > 0 ? threads : zav::system_cpu_thread_count();
  params.background = true;
  if (samples > 0) params.samples = samples;

  Image image;
  image.width = buffer.full_width;
  image.height = buffer.full_height;
  image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, 0.0f);
  std::mutex lock;
  bool complete = true;
  bool failed = false;
  int tiles = 0;
  {
    zav::Session session(params);
    if (timeline) {
      timeline->Mark("session made");
      // The status text changes on the session thread; each new one is marked.
      std::string last;
      session.progress.set_update_callback([&session, &last, timeline] {
        std::string status, substatus;
        session.progress.get_status(status, substatus);
        // The tile counter's texts all mark one moment: the start of the tiles.
        const bool rendering = status.compare(0, 12, "Path Tracing") == 0;
        const std::string name = rendering ? "rendering" : substatus.empty() ? status : status + ": " + substatus;
        if (name != last) {
          last = name;
          timeline->Mark(name);
        }
      });
    }
    session.scene = scene.release();
    session.write_render_tile_cb = [&](zav::RenderTile& tile) {
      zav::RenderBuffers& b = *tile.buffers;
      std::vector<float> pixels(static_cast<size_t>(b.params.width) * b.params.height * 4);
      const bool copied =
          b.copy_from_device() && b.get_pass_rect(zav::PASS_COMBINED, 1.0f, tile.sample, 4, pixels.data());
      std::lock_guard<std::mutex> hold(lock);
      if (timeline && tiles++ == 0) timeline->Mark("first tile done");
      if (!copied) {
        complete = false;
        return;
      }
      for (int y = 0; y < b.params.height; ++y)
        for (int x = 0; x < b.params.width; ++x) {
          const int X = b.params.full_x + x, Y = b.params.full_y + y;
          if (X < 0 || Y < 0 || X >= image.width || Y >= image.height) continue;
          const float* p = &pixels[(static_cast<size_t>(y) * b.params.width + x) * 4];
          float* q = &image.rgb[(static_cast<size_t>(Y) * image.width + X) * 3];
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
        }
      if (timeline) timeline->Mark("last tile done");
    };
    session.reset(buffer, params.samples);
    session.start();
    session.wait();
    if (timeline) {
      session.progress.set_update_callback(nullptr);
      timeline->Mark("session ended");
    }
    failed = !session.progress.get_error_message().empty() || !complete;
  }
  if (timeline) timeline->Mark("session freed");
  return !failed && WritePfm(image, out);
}

// The reference program's arguments for the room. Its ambient light is
// counted twice once paths are longer than one segment (a light sample and
// the escaping continuation ray both add it: a plane of albedo 0.5 under an
// ambient radiance of 1 reads 1.0 at path length 2 or more, 0.5 at path
// length 1), so it gets half the sky's radiance to light the room as ours
// does. No sky is seen directly from the benchmark's camera.
std::vector<std::string> ReferenceArgs(const benchsupport::RoomScene& room, const std::string& obj,
                                       const std::string& out) {
  auto num = [](float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return std::string(text);
  };
  return {kReference,
          "-i", obj,
          "--ambientlight", num(0.5f * room.sky.x), num(0.5f * room.sky.y), num(0.5f * room.sky.z),
          "--vp", num(room.eye.x), num(room.eye.y), num(room.eye.z),
          "--vi", num(room.target.x), num(room.target.y), num(room.target.z),
          "--vu", num(room.up.x), num(room.up.y), num(room.up.z),
          "--fov", num(room.fovDegrees),
          "--size", std::to_string(room.width), std::to_string(room.height),
          "--spp", std::to_string(kSamples),
          "--max-path-length", std::to_string(kPathLength),
          "-o", out};
}

// Starts the program with its output thrown away (its standard output into
// the file stdoutFile when one is named); its process id, or 0.
pid_t SpawnQuietly(const std::vector<std::string>& args, const char* stdoutFile = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile ? stdoutFile : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// Waits for a started program; true when it exited 0. With cpuSeconds, the
// user and system time of the process is stored there.
bool Reap(pid_t pid, double* cpuSeconds = nullptr) {
  int status = 0;
  struct rusage usage;
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpuSeconds)
    *cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program to its end; true when it exits 0.
bool RunQuietly(const std::vector<std::string>& args, double* cpuSeconds = nullptr, const char* stdoutFile = nullptr) {
  return Reap(SpawnQuietly(args, stdoutFile), cpuSeconds);
}

// Seconds from starting the program to its exit, the whole process; a
// negative value when it could not be run or did not exit 0. With
// cpuSeconds, the processor time the process used is stored there.
double TimeProcess(const std::vector<std::string>& args, double* cpuSeconds = nullptr,
                   const char* stdoutFile = nullptr) {
  const double start = Timeline::Now();
  if (!RunQuietly(args, cpuSeconds, stdoutFile)) return -1.0;
  return Timeline::Now() - start;
}

using benchsupport::MachineTicks;
using benchsupport::ReadMachineTicks;

struct Inputs {
  benchsupport::BenchFolder folder{"pathtracer_bench"};
  benchsupport::RoomScene room = benchsupport::MakeBenchRoom();
  std::string obj, xml;
  bool ok = false;
  Inputs() {
    obj = folder.File("room.obj");
    xml = folder.File("room.xml");
    if (!folder.Ok() || !benchsupport::WriteRoomObj(room, obj, folder.File("room.mtl"), "room.mtl")) return;
    zav::SessionParams session = OurSessionParams();
    std::unique_ptr<zav::Scene> scene(new zav::Scene(OurSceneParams(), session.device));
    BuildOurScene(room, scene.get());
    zav::BufferParams buffer;
    buffer.width = buffer.full_width = room.width;
    buffer.height = buffer.full_height = room.height;
    ok = zav::xml_write_file(scene.get(), &session, &buffer, xml.c_str(), folder.File("room.objs").c_str());
  }
};

Inputs& Files() {
  static Inputs inputs;
  return inputs;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Both renderers in turn, pair by pair.
void BM_PathTracerOverReferenceInTurn(benchmark::State& state) {
  Inputs& in = Files();
  if (!in.ok) {
    state.SkipWithError("the scene files could not be written");
    return;
  }
  if (access(kReference, X_OK) != 0) {
    state.SkipWithError("the reference renderer is not installed (scripts/install-deps.sh --bench)");
    return;
  }
  const std::string ours = in.folder.File("ours.pfm"), theirs = in.folder.File("reference.pfm");
  const std::vector<std::string> args = ReferenceArgs(in.room, in.obj, theirs);
  std::vector<double> ourTimes, theirTimes, ratios;
  benchsupport::WallClock clock;
  for (auto _ : state) {
    clock.Start();
    const bool a = RenderOurs(in.xml, ours);
    const double ourSeconds = clock.Seconds();
    clock.Start();
    const bool b = RunQuietly(args);
    const double theirSeconds = clock.Seconds();
    state.SetIterationTime(ourSeconds + theirSeconds);
    if (!a || !b) {
      state.SkipWithError(!a ? "our render failed" : "the reference render failed");
      return;
    }
    ourTimes.push_back(ourSeconds);
    theirTimes.push_back(theirSeconds);
    ratios.push_back(ourSeconds / theirSeconds);
  }
  Image mine, reference;
  if (!ReadPfm(ours, &mine) || !ReadPfm(theirs, &reference) || mine.width != reference.width ||
      mine.height != reference.height) {
    state.SkipWithError("the images could not be compared");
    return;
  }
  double sum = 0.0, mean = 0.0, ourMean = 0.0;
  for (size_t i = 0; i < mine.rgb.size(); ++i) {
    const double v = std::min(std::max(mine.rgb[i], 0.0f), 1.0f);
    const double d = v - reference.rgb[i];
    sum += d * d;
    mean += reference.rgb[i];
    ourMean += v;
  }
  const double n = static_cast<double>(mine.rgb.size());
  const double rms = std::sqrt(sum / n);
  mean /= n;
  ourMean /= n;
  // The same over means of 8 x 8 pixel blocks: most of the sampling noise
  // averages out there, while a difference in the light does not.
  double blockSum = 0.0;
  int blocks = 0;
  for (int by = 0; by + 8 <= mine.height; by += 8)
    for (int bx = 0; bx + 8 <= mine.width; bx += 8)
      for (int c = 0; c < 3; ++c) {
        double a = 0.0, b = 0.0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const size_t i = (static_cast<size_t>(y) * mine.width + x) * 3 + c;
            a += std::min(std::max(mine.rgb[i], 0.0f), 1.0f);
            b += reference.rgb[i];
          }
        blockSum += (a - b) * (a - b) / (64.0 * 64.0);
        ++blocks;
      }
  if (blocks > 0 && mean > 0.0) state.counters["rms_8x8_rel"] = std::sqrt(blockSum / blocks) / mean;
  state.counters["ours_s"] = Median(ourTimes);
  state.counters["reference_s"] = Median(theirTimes);
  state.counters["ours_x"] = Median(ratios);
  state.counters["ours_x_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ours_x_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["rms"] = rms;
  state.counters["rms_rel"] = mean > 0.0 ? rms / mean : 0.0;
  // Ours over the reference's mean: a bias shows here, noise does not.
  state.counters["mean_x"] = mean > 0.0 ? ourMean / mean : 0.0;
  state.counters["triangles"] = static_cast<double>(in.room.triangles.size());
  // Keeps the two images and our description for a look when asked to.
  if (const char* keep = std::getenv("PATHTRACER_BENCH_KEEP")) {
    WritePfm(mine, std::string(keep) + "/ours.pfm");
    WritePfm(reference, std::string(keep) + "/reference.pfm");
    std::error_code ignored;
    for (const char* name : {"room.xml", "room.objs", "room.obj", "room.mtl"})
      std::filesystem::copy_file(in.folder.File(name), std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

// The render node, `TDRender` in render mode, is the program a farm runs on
// a description: PATHTRACER_BENCH_NODE names it, else the one of this build
// (the benchmark's folder's parent). Empty when there is none.
std::string SelfPath() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

std::string NodePath() {
  if (const char* named = std::getenv("PATHTRACER_BENCH_NODE")) return access(named, X_OK) == 0 ? named : "";
  const std::filesystem::path node = std::filesystem::path(SelfPath()).parent_path().parent_path() / "TDRender";
  return access(node.c_str(), X_OK) == 0 ? node.string() : std::string();
}

// The room's description with the session's thread and sample counts set
// (the node takes both from the description), beside the first one so that
// it names the same objects file; its path, or "" when it cannot be written.
std::string DescriptionWith(Inputs& in, int threads, int samples) {
  FILE* f = std::fopen(in.xml.c_str(), "rb");
  if (!f) return "";
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  auto set = [&text](const std::string& name, int value) {
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return false;
    const size_t from = at + name.size() + 3, to = text.find('"', from);
    if (to == std::string::npos) return false;
    text.replace(from, to - from, std::to_string(value));
    return true;
  };
  if (!set("threads", threads) || !set("samples", samples)) return "";
  const std::string path = in.folder.File("room_t" + std::to_string(threads) + "_s" + std::to_string(samples) + ".xml");
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "";
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok ? path : "";
}

// The render node's arguments for a description: render mode without a
// server (port 0), its tile file and temporary folder in the benchmark's.
std::vector<std::string> NodeArgs(Inputs& in, const std::string& node, const std::string& xml) {
  return {node, "0", xml, in.folder.File("node.exr"), in.folder.Path()};
}

// The session's own time the node prints ("Rendering time: S seconds."),
// from the stream it wrote into path; negative when it printed none.
double NodeRenderingSeconds(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1.0;
  char line[512];
  double seconds = -1.0;
  while (std::fgets(line, sizeof line, f))
    if (const char* at = std::strstr(line, "Rendering time: ")) seconds = std::atof(at + 16);
  std::fclose(f);
  return seconds;
}

// The render node against the same renderer in process (this program
// started again with --render-ours, which renders as the render node's
// front end does but with no node around it), both whole processes on one
// description, in turn, pair by pair, the order swapped every pair:
// `node_x` is the median of the pairs' ratios (the node over ours), and
// `node_cpu_x` that of their processor times. Goal:
// at most 1.03, on one thread and on all cores. Arguments: threads (0: one
// per processor) and samples per pixel.
void BM_NodeOverInProcessInTurn(benchmark::State& state) {
  Inputs& in = Files();
  if (!in.ok) {
    state.SkipWithError("the scene files could not be written");
    return;
  }
  const std::string node = NodePath();
  if (node.empty()) {
    state.SkipWithError("no render node beside the benchmark (build TDRender, or name it in PATHTRACER_BENCH_NODE)");
    return;
  }
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : zav::system_cpu_thread_count();
  const int samples = static_cast<int>(state.range(1));
  const std::string xml = DescriptionWith(in, threads, samples);
  if (xml.empty()) {
    state.SkipWithError("the description could not be written");
    return;
  }
  const std::vector<std::string> nodeArgs = NodeArgs(in, node, xml);
  const std::vector<std::string> ourArgs = {SelfPath(), "--render-ours", xml, in.folder.File("inprocess.pfm"),
                                            std::to_string(threads), std::to_string(samples),
                                            in.folder.File("inprocess_timeline.txt")};
  std::vector<double> nodeTimes, ourTimes, ratios, cpuRatios;
  int pair = 0;
  for (auto _ : state) {
    double nodeSeconds = 0.0, ourSeconds = 0.0, nodeCpu = 0.0, ourCpu = 0.0;
    if (pair++ % 2 == 0) {
      nodeSeconds = TimeProcess(nodeArgs, &nodeCpu);
      ourSeconds = TimeProcess(ourArgs, &ourCpu);
    } else {
      ourSeconds = TimeProcess(ourArgs, &ourCpu);
      nodeSeconds = TimeProcess(nodeArgs, &nodeCpu);
    }
    if (nodeSeconds < 0.0 || ourSeconds < 0.0) {
      state.SkipWithError(nodeSeconds < 0.0 ? "the render node failed" : "our render failed");
      return;
    }
    state.SetIterationTime(nodeSeconds + ourSeconds);
    nodeTimes.push_back(nodeSeconds);
    ourTimes.push_back(ourSeconds);
    ratios.push_back(nodeSeconds / ourSeconds);
    if (ourCpu > 0.0) cpuRatios.push_back(nodeCpu / ourCpu);
  }
  state.counters["threads"] = threads;
  state.counters["node_s"] = Median(nodeTimes);
  state.counters["ours_s"] = Median(ourTimes);
  state.counters["node_x"] = Median(ratios);
  state.counters["node_x_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["node_x_max"] = *std::max_element(ratios.begin(), ratios.end());
  // Processor time, node over ours: what the node's road adds in work,
  // less touched by a neighbour on the same core than the clock is.
  state.counters["node_cpu_x"] = Median(cpuRatios);
}

// The scaling with the thread count of our renderer in process (this
// program started again with --render-ours), of the render node as a farm
// runs it (`TDRender`, when built) and of the reference: the room at 512 x
// 512 and 16 samples per pixel, every render a whole process of its own.
// One round renders every thread count (1, 8, 16, one per processor) with
// every program, one after the other, the order reversed every other round,
// so that the one-thread runs and the many-thread runs of a round meet the
// same load; three rounds. `per_thread_N` is the median over the rounds of
// the round's one-thread time over its N-thread time, divided by N (goal:
// at least 0.75 at 32 threads, whole processes); `node_per_thread_N` and
// `reference_per_thread_N` the same for the node and the reference, `*_s_N`
// the median times. From the timeline of our renders at all cores:
// `serial_s` is the whole process's time outside the span from the first
// tile's start of rendering to the last tile's end (start-up, scene
// reading, scene upload with the hierarchy builds, kernel set-up, the image
// written, the end), `before_tiles_s` the part of it before the first tile,
// `before_main_s` the part before the program's main function is entered
// (the dynamic loader and the libraries' initialisers), `tiles_s` the span
// itself, `cpu_s` the process's processor time; `node_serial_s` is the
// node's time outside its session's run (the "Rendering time" it prints).
// `machine_idle` and `stolen` say how much of the machine was free over the
// whole benchmark (the idle share of all its processor time, and the share
// of its busy time the virtual machine's host held back). The moments of
// every render of ours (scene upload step by step) are printed when
// PATHTRACER_BENCH_TIMELINE is set.
constexpr int kScalingSamples = 16;
constexpr int kScalingRuns = 3;

// name -> seconds after the process was started; the first mark of a name
// counts, but the last one of "last tile done".
std::vector<std::pair<std::string, double>> ReadTimeline(const std::string& path, double origin) {
  std::vector<std::pair<std::string, double>> out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char* tab = std::strrchr(line, '\t');
    if (!tab) continue;
    *tab = '\0';
    const std::string name(line);
    const double t = std::atof(tab + 1) - origin;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
    if (it == out.end())
      out.emplace_back(name, t);
    else if (name == "last tile done")
      it->second = t;
  }
  std::fclose(f);
  return out;
}

double Event(const std::vector<std::pair<std::string, double>>& timeline, const std::string& name) {
  for (const auto& e : timeline)
    if (e.first == name) return e.second;
  return -1.0;
}

// The thread counts of a round: 1, 8, 16 and one per processor, those
// below it.
std::vector<int> ScalingThreadCounts() {
  const int all = zav::system_cpu_thread_count();
  std::vector<int> counts;
  for (int n : {1, 8, 16})
    if (n < all) counts.push_back(n);
  counts.push_back(all);
  return counts;
}

void BM_PathTracerScaling(benchmark::State& state) {
  Inputs& in = Files();
  if (!in.ok) {
    state.SkipWithError("the scene files could not be written");
    return;
  }
  const bool reference = access(kReference, X_OK) == 0;
  const std::string node = NodePath();
  const std::vector<int> counts = ScalingThreadCounts();
  const int all = counts.back();
  const std::string self = SelfPath();
  const std::string ours = in.folder.File("scaling_ours.pfm"), theirs = in.folder.File("scaling_reference.pfm");
  const std::string timelineFile = in.folder.File("timeline.txt"), nodeOutput = in.folder.File("node_output.txt");

  // One program at one thread count: its arguments and its runs.
  struct Program {
    enum Kind { kOurs, kNode, kReference } kind;
    int threads;
    std::vector<std::string> args;
    std::vector<double> seconds;  // one per round
  };
  std::vector<Program> programs;
  for (int threads : counts) {
    programs.push_back({Program::kOurs, threads,
                        {self, "--render-ours", in.xml, ours, std::to_string(threads), std::to_string(kScalingSamples),
                         timelineFile},
                        {}});
    if (!node.empty()) {
      const std::string xml = DescriptionWith(in, threads, kScalingSamples);
      if (xml.empty()) {
        state.SkipWithError("the description could not be written");
        return;
      }
      programs.push_back({Program::kNode, threads, NodeArgs(in, node, xml), {}});
    }
    if (reference) {
      std::vector<std::string> args = ReferenceArgs(in.room, in.obj, theirs);
      for (std::string& a : args)
        if (a == std::to_string(kSamples)) a = std::to_string(kScalingSamples);
      args.insert(args.end(), {"--threads", std::to_string(threads)});
      programs.push_back({Program::kReference, threads, args, {}});
    }
  }

  std::vector<double> ourCpu, serial, before, render, beforeMain, nodeSerial;
  std::vector<std::vector<std::pair<std::string, double>>> timelines;
  const MachineTicks ticksBefore = ReadMachineTicks();
  for (auto _ : state) {
    for (int round = 0; round < kScalingRuns; ++round) {
      std::vector<Program*> order;
      for (Program& p : programs) order.push_back(&p);
      if (round % 2 == 1) std::reverse(order.begin(), order.end());
      for (Program* p : order) {
        const bool timed = p->kind == Program::kOurs && p->threads == all;
        if (timed) std::remove(timelineFile.c_str());
        const double origin = Timeline::Now();
        double cpu = 0.0;
        const bool nodeRun = p->kind == Program::kNode && p->threads == all;
        const double seconds = TimeProcess(p->args, &cpu, nodeRun ? nodeOutput.c_str() : nullptr);
        if (seconds < 0.0) {
          state.SkipWithError(p->kind == Program::kOurs   ? "our render failed"
                              : p->kind == Program::kNode ? "the render node failed"
                                                          : "the reference render failed");
          return;
        }
        p->seconds.push_back(seconds);
        if (nodeRun) {
          const double session = NodeRenderingSeconds(nodeOutput);
          if (session >= 0.0) nodeSerial.push_back(seconds - session);
        }
        if (!timed) continue;
        ourCpu.push_back(cpu);
        const auto timeline = ReadTimeline(timelineFile, origin);
        const double first = Event(timeline, "rendering"), last = Event(timeline, "last tile done");
        const double mainEntered = Event(timeline, "main");
        if (mainEntered >= 0.0) beforeMain.push_back(mainEntered);
        if (first >= 0.0 && last >= first) {
          serial.push_back(seconds - (last - first));
          before.push_back(first);
          render.push_back(last - first);
        }
        timelines.push_back(timeline);
      }
    }
    double total = 0.0;
    for (const Program& p : programs) total += Median(p.seconds);
    state.SetIterationTime(total);
  }
  const MachineTicks ticksAfter = ReadMachineTicks();

  for (const Program& p : programs) {
    const std::string prefix = p.kind == Program::kOurs ? "" : p.kind == Program::kNode ? "node_" : "reference_";
    const std::string suffix = "_" + std::to_string(p.threads);
    state.counters[(p.kind == Program::kOurs ? "ours" : prefix.substr(0, prefix.size() - 1)) + "_s" + suffix] =
        Median(p.seconds);
    if (p.threads == 1) continue;
    // The same program's one-thread run of the same round.
    const auto one = std::find_if(programs.begin(), programs.end(),
                                  [&p](const Program& q) { return q.kind == p.kind && q.threads == 1; });
    if (one == programs.end() || one->seconds.size() != p.seconds.size()) continue;
    std::vector<double> perThread;
    for (size_t r = 0; r < p.seconds.size(); ++r) perThread.push_back(one->seconds[r] / p.seconds[r] / p.threads);
    state.counters[prefix + "per_thread" + suffix] = Median(perThread);
  }
  state.counters["cpu_s"] = Median(ourCpu);
  const double busy = ticksAfter.busy - ticksBefore.busy, idle = ticksAfter.idle - ticksBefore.idle,
               stolen = ticksAfter.stolen - ticksBefore.stolen;
  if (busy + idle + stolen > 0.0) state.counters["machine_idle"] = idle / (busy + idle + stolen);
  if (busy + stolen > 0.0) state.counters["stolen"] = stolen / (busy + stolen);
  state.counters["serial_s"] = Median(serial);
  state.counters["before_tiles_s"] = Median(before);
  state.counters["before_main_s"] = Median(beforeMain);
  state.counters["tiles_s"] = Median(render);
  if (!nodeSerial.empty()) state.counters["node_serial_s"] = Median(nodeSerial);
  if (std::getenv("PATHTRACER_BENCH_TIMELINE")) {
    // Every run's moments, seconds after the process was started.
    for (const auto& timeline : timelines) {
      std::fprintf(stderr, "timeline, %d threads:", all);
      for (const auto& e : timeline) std::fprintf(stderr, " [%s %.3f]", e.first.c_str(), e.second);
      std::fprintf(stderr, "\n");
    }
  }
}

// What this machine gives n processors of work that shares nothing: n
// copies of a program at once, each a process of its own, against one copy
// alone in the same round. The copies are our one-thread render of the room
// at the scaling case's samples (each with its own copy of the scene, so
// they share only processors, caches and memory) and a loop of integer
// arithmetic in registers, which touches no memory at all. `*_per_copy_N`
// is the median over the rounds of the lone copy's time over the mean time
// of the n copies (1: each copy as fast as one alone), `*_slowest_N` the
// same against the slowest copy. Three rounds, the order of the counts
// reversed every other round.
void BM_MachineCeiling(benchmark::State& state) {
  Inputs& in = Files();
  if (!in.ok) {
    state.SkipWithError("the scene files could not be written");
    return;
  }
  const std::string self = SelfPath();
  std::vector<int> counts = ScalingThreadCounts();
  counts.erase(counts.begin());  // 1 is the lone copy of every round
  struct Work {
    std::string name;
    std::vector<std::string> Args(int copy) const {
      if (name == "arithmetic") return {self, "--arithmetic"};
      return {self, "--render-ours", xml, folder + "/copy" + std::to_string(copy) + ".pfm", "1",
              std::to_string(kScalingSamples), folder + "/copy" + std::to_string(copy) + ".txt"};
    }
    std::string self, xml, folder;
  };
  const std::vector<Work> works = {{"render", self, in.xml, in.folder.Path()}, {"arithmetic", self, "", ""}};
  // work, count -> per round (lone over mean, lone over slowest)
  std::map<std::pair<std::string, int>, std::vector<std::pair<double, double>>> results;
  const MachineTicks ticksBefore = ReadMachineTicks();
  for (auto _ : state) {
    double total = 0.0;
    for (int round = 0; round < kScalingRuns; ++round) {
      std::vector<int> order = counts;
      if (round % 2 == 1) std::reverse(order.begin(), order.end());
      for (const Work& work : works) {
        const double lone = TimeProcess(work.Args(0));
        if (lone < 0.0) {
          state.SkipWithError("a lone copy failed");
          return;
        }
        total += lone;
        for (int n : order) {
          std::vector<pid_t> pids;
          std::vector<double> starts;
          for (int i = 0; i < n; ++i) {
            starts.push_back(Timeline::Now());
            pids.push_back(SpawnQuietly(work.Args(i)));
          }
          // Reaped in any order: each copy's time is its start to its reaping.
          double sum = 0.0, slowest = 0.0;
          bool ok = true;
          for (int left = n; left > 0; --left) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, 0);
            const auto it = std::find(pids.begin(), pids.end(), pid);
            if (it == pids.end()) {
              ok = false;
              break;
            }
            const double seconds = Timeline::Now() - starts[it - pids.begin()];
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            sum += seconds;
            slowest = std::max(slowest, seconds);
          }
          if (!ok) {
            state.SkipWithError("a copy failed");
            return;
          }
          total += slowest;
          results[{work.name, n}].push_back({lone / (sum / n), lone / slowest});
        }
      }
    }
    state.SetIterationTime(total);
  }
  const MachineTicks ticksAfter = ReadMachineTicks();
  for (const auto& r : results) {
    std::vector<double> mean, slowest;
    for (const auto& round : r.second) {
      mean.push_back(round.first);
      slowest.push_back(round.second);
    }
    const std::string suffix = "_" + std::to_string(r.first.second);
    state.counters[r.first.first + "_per_copy" + suffix] = Median(mean);
    state.counters[r.first.first + "_slowest" + suffix] = Median(slowest);
  }
  const double busy = ticksAfter.busy - ticksBefore.busy, idle = ticksAfter.idle - ticksBefore.idle,
               stolen = ticksAfter.stolen - ticksBefore.stolen;
  if (busy + idle + stolen > 0.0) state.counters["machine_idle"] = idle / (busy + idle + stolen);
  if (busy + stolen > 0.0) state.counters["stolen"] = stolen / (busy + stolen);
}

// About two seconds of dependent multiplies and adds on two registers, for
// the machine's ceiling; the result is printed so the loop stays.
int ArithmeticAsProcess() {
  uint64_t a = 1, b = 3;
  for (uint64_t i = 0; i < 1500000000ull; ++i) {
    a = a * 6364136223846793005ull + b;
    b ^= a >> 7;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(a ^ b));
  return 0;
}

// Our render as a process of its own: --render-ours XML OUT THREADS SAMPLES
// TIMELINE, the timeline written as lines of name, tab, seconds.
int RenderOursAsProcess(int argc, char** argv) {
  if (argc != 7) return 2;
  Timeline timeline;
  timeline.Mark("main");
  const bool ok = RenderOurs(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), &timeline);
  timeline.Mark("image written");
  FILE* f = std::fopen(argv[6], "w");
  if (!f) return 1;
  for (const auto& e : timeline.events) std::fprintf(f, "%s\t%.6f\n", e.first.c_str(), e.second);
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

// Five pairs unless PATHTRACER_BENCH_PAIRS says otherwise (1 to 50).
int Pairs() {
  const char* text = std::getenv("PATHTRACER_BENCH_PAIRS");
  const int n = text ? std::atoi(text) : 5;
  return n >= 1 && n <= 50 ? n : 5;
}

BENCHMARK(BM_PathTracerOverReferenceInTurn)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(Pairs());
// One thread at 4 samples per pixel, all cores at 16.
BENCHMARK(BM_NodeOverInProcessInTurn)
    ->Args({1, 4})
    ->Args({0, 16})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(Pairs());
BENCHMARK(BM_PathTracerScaling)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MachineCeiling)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The program is also its own render process for the scaling benchmark.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--render-ours") == 0) return RenderOursAsProcess(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--arithmetic") == 0) return ArithmeticAsProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
