// A stand-in render node for the queue tests. It speaks the render node's
// two command lines and its five XML-RPC methods:
//   parse mode:  <app folder> <scene> <temp folder> <width> <height>
//                (port 11525; writes a frame's render files on request)
//   render mode: <port> <description> <image> <temp folder>
//                (renders after "GoForIt", reports "PercentDone", writes a
//                small tiled OpenEXR image with passes, exits)
// What it does is read from the folder named by DRAVO_FAKE_NODE_DIR: the
// file "behaviour" holds keywords, one a line; every run appends what it did
// to the file "log" there.
//   parse:  prepass, shadow, pathtracer, bad_description,
//           parse_crash_once (the first parse run dies on its first request),
//           parse_hang_once (the first parse run stops answering),
//           parse_stall_once (the first parse run never has the files),
//           parse_refuse_once / parse_empty_once (the first frame request is
//           answered with a fault / with an empty answer, and nothing is
//           written for it),
//           damaged_answers (every call is answered with the bytes of the
//           file "damaged_answer" there, logged as "damaged answer"),
//           cached_texture (a frame's asset list names a texture file the
//           run writes into the texture cache folder, "<scene> wood.png.exr"),
//           parse_hold_second (the second frame request's files are
//           written but reported ready only once the file "release" exists
//           there; "parse holding" is logged while they wait),
//           job_file_name (a frame's asset list names a file of the name
//           "NewJob.xml" as well, in the folder "listed" there)
//   render: crash_once, hang_once, talkative, slow, no_image,
//           linger (stays 2 s after its image is written),
//           wait_release (logs "render waiting" and writes its image only
//           once the file "release" exists there),
//           colour_by_scene (the top-left pixel is blue, not red, when the
//           frame's main description, read once rendered, says "blue": its
//           scene file's first line is copied into it; a description that is
//           gone by then fails the render, status 3 and no image),
//           big_image (its image is 4096 x 4096 pixels of noise, beauty only:
//           seconds of work for the queue's conversion),
//           fail_broken (every render of a scene whose name starts with
//           "broken" ends with status 3 and no image)
//   both:   ignore_term (the terminate signal is ignored: only a kill ends it),
//           start_fail / parse_start_fail (a render / parse run fails before
//           its server is up: 200 lines on its standard output, then a
//           reason on its standard error, status 3)
// An interrupt signal (a terminal's Ctrl-C) is logged as "got SIGINT" and
// ends the run.
// Each run writes its process id to "parse.pid" or "render.pid" there, for
// tests that stop it.
// Two settings come from the environment, for queues that each run on their
// own loopback address: DRAVO_FAKE_NODE_ADDRESS, the address both modes
// listen on (default any), and DRAVO_FAKE_NODE_RENDER_SECONDS, how long a
// render takes (default 0.2 s, 1.5 s with "slow").

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <XmlRpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <Imath/half.h>
#include <set>
#include <string>
#include <vector>

namespace {

std::string gControl;
std::set<std::string> gBehaviour;

bool Has(const std::string& keyword) { return gBehaviour.count(keyword) != 0; }

int gLogFd = -1;

void OnInterrupt(int) {
  static const char kLine[] = "got SIGINT\n";
  if (gLogFd >= 0 && write(gLogFd, kLine, sizeof kLine - 1) < 0) {
  }
  _exit(130);
}

void Log(const std::string& line) {
  std::ofstream out(gControl + "/log", std::ios::app);
  out << line << "\n";
}

// True the first time a marker is asked for (across runs).
bool FirstTime(const std::string& marker) {
  const std::string path = gControl + "/" + marker;
  if (access(path.c_str(), F_OK) == 0) return false;
  std::ofstream(path) << "1\n";
  return true;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The name of a file without folder and extension. A queue keeps the files
// it receives for a frame of another queue under its own job's mark
// ("quJob <id> <frame> " before the sender's name): the name logged is the
// frame's name as the sender made it.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int id = 0, frame = 0, used = 0;
  if (std::sscanf(name.c_str(), "quJob %d %d %n", &id, &frame, &used) == 2 && used > 0) name.erase(0, size_t(used));
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Forever() {
  for (;;) sleep(60);
}

// A server that can listen on one address.
class NodeServer : public XmlRpc::XmlRpcServer {
 public:
  bool ListenOn(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 5) != 0) {
      ::close(fd);
      return false;
    }
    setfd(fd);
    _disp.addSource(this, XmlRpc::XmlRpcDispatch::ReadableEvent);
    return true;
  }
};

NodeServer gServer;

bool Listen(int port) {
  const char* address = std::getenv("DRAVO_FAKE_NODE_ADDRESS");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (address != nullptr && *address != '\0' ? gServer.ListenOn(address, port) : gServer.bindAndListen(port))
      return true;
    usleep(100000);
  }
  return false;
}

// ---- parse mode ----------------------------------------------------------------------

struct ParseRun {
  std::string scene, temp;
  bool ready = false;
  bool done = false;
  bool holding = false;
  int requests = 0;
  std::string bom, description;
};
ParseRun gParse;

std::string ScanlineState(const std::string& display, const std::string& sceneText = "") {
  return "<?xml version=\"1.0\"?>\n<TindrelRender>\n  <displayName val=\"" + display +
         "\"/>\n  <numThreads val=\"1\"/>\n" +
         (sceneText.empty() ? std::string() : "  <sceneText val=\"" + sceneText + "\"/>\n") +
         "  <shaderNode>\n    <inputName val=\"Image_Source\"/>\n"
         "    <theString val=\"/textures/wood.png\"/>\n  </shaderNode>\n</TindrelRender>\n";
}

// The first line of the scene file, as the description's "sceneText".
std::string SceneText() {
  std::ifstream in(gParse.scene);
  std::string line;
  std::getline(in, line);
  for (char c : line)
    if (c == '<' || c == '>' || c == '&' || c == '"') return "";
  return line;
}

void WriteFrameFiles(int frame) {
  const std::string stem = gParse.temp + "/" + BaseName(gParse.scene) + " " + std::to_string(frame);
  gParse.description = stem + ".xml";
  gParse.bom = stem + ".bom";
  if (Has("bad_description"))
    Write(gParse.description, "<TindrelRender><unclosed>");
  else if (Has("pathtracer"))
    Write(gParse.description, "<?xml version=\"1.0\"?>\n<didovi binary=\"/elsewhere/cam.objs\">\n"
                              "  <session threads=\"1\"/>\n  <image_texture src=\"/textures/wood.png\"/>\n</didovi>\n");
  else
    Write(gParse.description, ScanlineState("/display/out.tif", SceneText()));
  Write(stem + ".objs", "objects\n");
  std::string bom = gParse.description + "\n" + stem + ".objs\n";
  if (Has("prepass")) {
    Write(stem + " subsurfacePrepass.xml", ScanlineState("/display/prepass.tif"));
    Write(stem + " subsurfacePrepass.objs", "objects\n");
    bom += stem + " subsurfacePrepass.xml\n" + stem + " subsurfacePrepass.objs\n";
  }
  if (Has("shadow")) {
    // Two shadow maps; only the first has a render description.
    Write(gParse.temp + "/Light 1.xml", ScanlineState("/elsewhere/Light 1.SHM"));
    Write(gParse.temp + "/Light 1.objs", "objects\n");
    bom += "/elsewhere/Light 1.SHM\n/elsewhere/Light 2.shm\n";
  }
  if (Has("cached_texture")) {
    // As the render node lists a converted texture: its file in the
    // texture cache folder, named after the scene.
    const std::string cache = gParse.temp + "/DravoTextureCache";
    mkdir(cache.c_str(), 0700);
    const std::string texture = cache + "/" + BaseName(gParse.scene) + " wood.png.exr";
    Write(texture, "texture of " + BaseName(gParse.scene) + "\n");
    bom += texture + "\n";
  } else {
    bom += "/textures/wood.png\n";
  }
  if (Has("job_file_name")) {
    const std::string listed = gParse.temp + "/listed";
    mkdir(listed.c_str(), 0700);
    Write(listed + "/NewJob.xml", "<job/>\n");
    bom += listed + "/NewJob.xml\n";
  }
  Write(gParse.bom, bom);
}

class GoForIt : public XmlRpc::XmlRpcServerMethod {
 public:
  GoForIt() : XmlRpcServerMethod("GoForIt", &gServer) {}
  void execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result) override;
};
class SetRequestedFrame : public XmlRpc::XmlRpcServerMethod {
 public:
  SetRequestedFrame() : XmlRpcServerMethod("SetRequestedFrame", &gServer) {}
  void execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result) override {
    const int frame = int(params[0]);
    Log("request " + std::to_string(frame));
    ++gParse.requests;
    if (Has("parse_crash_broken") && BaseName(gParse.scene).rfind("broken", 0) == 0) {
      Log("parse crash broken");
      std::_Exit(3);
    }
    if (Has("parse_crash_once") && FirstTime("parse_crashed")) {
      Log("parse crash");
      std::_Exit(3);
    }
    if (Has("parse_hang_once") && FirstTime("parse_hung")) {
      Log("parse hang");
      Forever();
    }
    if (Has("parse_refuse_once") && FirstTime("parse_refused")) {
      Log("parse refuse");
      throw XmlRpc::XmlRpcException("no such frame");
    }
    if (Has("parse_empty_once") && FirstTime("parse_emptied")) {
      Log("parse empty");
      result.setSize(0);
      return;
    }
    if (Has("parse_stall_once") && FirstTime("parse_stalled")) {
      // Answers on, but the frame's files never come.
      Log("parse stall");
    } else {
      WriteFrameFiles(frame);
      gParse.ready = true;
    }
    result.setSize(1);
    result[0] = frame;
  }
};
class AssetsReady : public XmlRpc::XmlRpcServerMethod {
 public:
  AssetsReady() : XmlRpcServerMethod("AssetsReady", &gServer) {}
  void execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result) override {
    // The second frame's files are written, but said ready only once the
    // file "release" exists there (logged once as "parse holding").
    if (gParse.ready && Has("parse_hold_second") && gParse.requests == 2 &&
        access((gControl + "/release").c_str(), F_OK) != 0) {
      if (!gParse.holding) Log("parse holding");
      gParse.holding = true;
      result.setSize(1);
      result[0] = 0;
      return;
    }
    if (!gParse.ready) {
      result.setSize(1);
      result[0] = 0;
      return;
    }
    result.setSize(3);
    result[0] = 1;
    result[1] = gParse.bom;
    result[2] = gParse.description;
  }
};
class SetQueueEntryDone : public XmlRpc::XmlRpcServerMethod {
 public:
  SetQueueEntryDone() : XmlRpcServerMethod("SetQueueEntryDone", &gServer) {}
  void execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result) override {
    Log("entry done");
    gParse.done = true;
    result.setSize(1);
    result[0] = 1;
  }
};

// ---- render mode ---------------------------------------------------------------------

bool gReleased = false;
double gPercent = 0.0;

void GoForIt::execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result) {
  gReleased = true;
  gParse.ready = false;
  result.setSize(1);
  result[0] = 1;
}

class PercentDone : public XmlRpc::XmlRpcServerMethod {
 public:
  PercentDone() : XmlRpcServerMethod("PercentDone", &gServer) {}
  void execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result) override {
    result.setSize(6);
    result[0] = gPercent;
    result[1] = 32;
    result[2] = 0;
    result[3] = 1;
    result[4] = gPercent >= 100.0 ? 1 : 0;
    result[5] = std::string("rendering");
  }
};

// 4 x 3 pixels: beauty, normals (-1, 0, 1), positions, an object id,
// depth and texture coordinates (0.5, 1.0); the top-left pixel is red (blue
// with blue set), the others grey.
void WriteImage(const std::string& path, bool blue = false) {
  const int w = 4, h = 3;
  Imf::Header header(w, h);
  header.setTileDescription(Imf::TileDescription(2, 2, Imf::ONE_LEVEL));
  const char* halves[] = {"R", "G", "B", "A"};
  for (const char* c : halves) header.channels().insert(c, Imf::Channel(Imf::HALF));
  const char* floats[] = {"N.R", "N.G", "N.B", "P.R", "P.G", "P.B", "Z", "UV.X", "UV.Y"};
  for (const char* c : floats) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
  header.channels().insert("objectID", Imf::Channel(Imf::UINT));
  std::vector<half> r(w * h, half(0.5f)), g(w * h, half(0.5f)), b(w * h, half(0.5f)), a(w * h, half(1.0f));
  r[0] = blue ? 0.0f : 1.0f;
  g[0] = 0.0f;
  b[0] = blue ? 1.0f : 0.0f;
  std::vector<float> nr(w * h, -1.0f), ng(w * h, 0.0f), nb(w * h, 1.0f);
  std::vector<float> pr(w * h), pg(w * h, -5.0f), pb(w * h, -2.0f), z(w * h), ux(w * h, 0.5f), uy(w * h, 1.0f);
  std::vector<unsigned> id(w * h, 0x01020304u);
  for (int i = 0; i < w * h; ++i) {
    pr[i] = float(i);
    pb[i] = -2.0f - float(i);
    z[i] = 10.0f + float(i);
  }
  Imf::FrameBuffer fb;
  auto halfSlice = [&](const char* n, std::vector<half>& v) {
    fb.insert(n, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(v.data()), sizeof(half), sizeof(half) * w));
  };
  auto floatSlice = [&](const char* n, std::vector<float>& v) {
    fb.insert(n, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), sizeof(float), sizeof(float) * w));
  };
  halfSlice("R", r);
  halfSlice("G", g);
  halfSlice("B", b);
  halfSlice("A", a);
  floatSlice("N.R", nr);
  floatSlice("N.G", ng);
  floatSlice("N.B", nb);
  floatSlice("P.R", pr);
  floatSlice("P.G", pg);
  floatSlice("P.B", pb);
  floatSlice("Z", z);
  floatSlice("UV.X", ux);
  floatSlice("UV.Y", uy);
  fb.insert("objectID", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(id.data()), sizeof(unsigned), sizeof(unsigned) * w));
  Imf::TiledOutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
}

// 4096 x 4096 pixels of noise, which no image saver packs quickly.
void WriteBigImage(const std::string& path) {
  const int w = 4096, h = 4096;
  Imf::Header header(w, h);
  header.setTileDescription(Imf::TileDescription(64, 64, Imf::ONE_LEVEL));
  const char* channels[] = {"R", "G", "B", "A"};
  for (const char* c : channels) header.channels().insert(c, Imf::Channel(Imf::HALF));
  std::vector<half> pixels(size_t(w) * h * 4);
  unsigned state = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    pixels[i] = half(i % 4 == 3 ? 1.0f : float(state >> 8) / float(1u << 24));
  }
  Imf::FrameBuffer fb;
  for (int c = 0; c < 4; ++c)
    fb.insert(channels[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data() + c), 4 * sizeof(half),
                                      4 * sizeof(half) * w));
  Imf::TiledOutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
}

// What a node that cannot start says, as a loader or an argument check
// would: a lot of output first, the reason last.
int FailAtStart(const char* mode) {
  Log(std::string(mode) + " start failed");
  for (int i = 0; i < 200; ++i) std::printf("%s starting, step %d\n", mode, i);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: error while loading shared libraries: libexample.so.3: cannot open shared object file\n",
               mode);
  return 3;
}

int RenderMode(int port, const std::string& description, const std::string& image) {
  Log("render " + BaseName(description));
  if (Has("start_fail")) return FailAtStart("render");
  // As the render node does: one that cannot listen ends at once, status 4.
  const char* address = std::getenv("DRAVO_FAKE_NODE_ADDRESS");
  if (!(address != nullptr && *address != '\0' ? gServer.ListenOn(address, port) : gServer.bindAndListen(port))) {
    Log("render cannot listen");
    return 4;
  }
  GoForIt go;
  PercentDone percent;
  const double start = Now();
  while (!gReleased && Now() - start < 60.0) gServer.work(0.05);
  if (Has("fail_broken") && BaseName(description).rfind("broken", 0) == 0) {
    Log("render failed " + BaseName(description));
    gServer.shutdown();
    return 3;
  }
  if (Has("crash_once") && FirstTime("render_crashed")) {
    Log("render crash");
    std::abort();
  }
  if (Has("hang_once") && FirstTime("render_hung")) {
    Log("render hang");
    gServer.shutdown();
    Forever();
  }
  if (Has("talkative"))
    for (int i = 0; i < 20000; ++i) std::printf("rendering bucket %d of a very talkative render node\n", i);
  // Half-way for a while, then done.
  gPercent = 50.0;
  const char* seconds = std::getenv("DRAVO_FAKE_NODE_RENDER_SECONDS");
  const double hold = seconds != nullptr ? std::atof(seconds) : (Has("slow") ? 1.5 : 0.2);
  const double halfway = Now();
  while (Now() - halfway < hold) gServer.work(0.05);
  if (Has("wait_release")) {
    Log("render waiting " + BaseName(description));
    const std::string release = gControl + "/release";
    const double waiting = Now();
    while (access(release.c_str(), F_OK) != 0 && Now() - waiting < 120.0) gServer.work(0.05);
  }
  std::ifstream in(description);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (Has("colour_by_scene") && !in.is_open()) {
    Log("render failed, no description " + BaseName(description));
    gServer.shutdown();
    return 3;
  }
  if (Has("big_image"))
    WriteBigImage(image);
  else if (!Has("no_image"))
    WriteImage(image, Has("colour_by_scene") && text.find("<sceneText val=\"blue") != std::string::npos);
  // A shadow-map description writes its map where its display output says.
  const size_t at = text.find("<displayName val=\"");
  if (at != std::string::npos) {
    const size_t from = at + 18, to = text.find('"', from);
    const std::string display = text.substr(from, to - from);
    std::string ending = display.size() >= 4 ? display.substr(display.size() - 4) : "";
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending == ".shm") {
      Write(display, "shadow map\n");
      Log("wrote " + display);
    }
  }
  gPercent = 100.0;
  Log("render done " + BaseName(description));
  const double end = Now();
  while (Now() - end < (Has("linger") ? 2.0 : 0.1)) gServer.work(0.05);
  gServer.shutdown();
  return 0;
}

// Answers every call on the listening socket with the same bytes, whatever
// was asked, until the node is ended.
int ServeDamagedAnswers() {
  std::ifstream in(gControl + "/damaged_answer", std::ios::binary);
  const std::string answer((std::istreambuf_iterator<char>(in)), {});
  for (;;) {
    pollfd listening = {gServer.getfd(), POLLIN, 0};
    if (poll(&listening, 1, 1000) <= 0) continue;
    const int fd = accept(gServer.getfd(), nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    const double start = Now();
    while (request.find("</methodCall>") == std::string::npos && Now() - start < 2.0) {
      pollfd one = {fd, POLLIN, 0};
      if (poll(&one, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(fd);
    Log("damaged answer");
  }
}

int ParseMode(const std::string& scene, const std::string& temp) {
  Log("parse " + BaseName(scene));
  gParse.scene = scene;
  gParse.temp = temp;
  if (Has("parse_start_fail")) return FailAtStart("parse");
  // As the render node's parse mode does: one that cannot listen ends
  // with its result -3, status 253.
  if (!Listen(11525)) {
    Log("parse cannot listen");
    return 253;
  }
  if (Has("damaged_answers")) return ServeDamagedAnswers();
  GoForIt go;
  SetRequestedFrame request;
  AssetsReady assets;
  SetQueueEntryDone done;
  while (!gParse.done) gServer.work(0.05);
  gServer.shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* control = std::getenv("DRAVO_FAKE_NODE_DIR");
  gControl = control != nullptr ? control : ".";
  std::ifstream behaviour(gControl + "/behaviour");
  for (std::string line; std::getline(behaviour, line);)
    if (!line.empty()) gBehaviour.insert(line);
  if (Has("ignore_term")) signal(SIGTERM, SIG_IGN);
  gLogFd = open((gControl + "/log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  signal(SIGINT, OnInterrupt);
  const char* mode = argc == 6 ? "parse" : "render";
  Write(gControl + "/" + mode + ".pid.new", std::to_string(getpid()) + "\n");
  std::rename((gControl + "/" + mode + ".pid.new").c_str(), (gControl + "/" + mode + ".pid").c_str());
  if (argc == 6) return ParseMode(argv[2], argv[3]);
  if (argc == 5) return RenderMode(std::atoi(argv[1]), argv[2], argv[3]);
  std::fprintf(stderr, "usage: parse or render command line\n");
  return 2;
}
