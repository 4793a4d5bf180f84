#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// Renders one frame of a scene file with the render node the way the render
// queue's local pipeline does: a parse run exports the frame's render
// descriptions into a private temporary folder, each description is edited
// for this machine and rendered by a render-mode run, last to first, and the
// beauty pass of the rendered image becomes an 8-bit image file.
class TDRenderDriver {
 public:
  struct Settings {
    std::string renderNode;   // the TDRender program
    std::string appFolder;    // the application folder the node reads its resources from
    std::string sceneFile;
    std::string outputFile;   // "name.png" becomes "name_0001.png" for frame 1
    int width = 320;
    int height = 240;
    int frame = 1;            // counted from 1, as the queue counts
    int parsePort = 11525;
    int renderPort = 4415;
    double stallSeconds = 120.0;  // a stage without progress for this long fails
    int renderThreads = 0;        // 0: one per processor
  };

  explicit TDRenderDriver(const Settings& settings, FILE* log = stdout);
  ~TDRenderDriver();
  TDRenderDriver(const TDRenderDriver&) = delete;
  TDRenderDriver& operator=(const TDRenderDriver&) = delete;

  // The whole road: 0 when the image was written; otherwise 1 and the
  // reason in Error(). Children still running are ended.
  int Run();
  const std::string& Error() const { return fError; }
  // The image file Run writes.
  std::string FrameOutputPath() const;
  const std::string& TempFolder() const { return fQueueTemp; }

  // The local-job edits of a scanline render description: shadow maps, the
  // irradiance cache and the point cloud go into the temporary folder, the
  // thread count is this machine's. Textures are left where the parse run
  // put them (the "DravoTextureCache" of the temporary folder, which the
  // render runs read). False when the file cannot be read, parsed or
  // written.
  static bool EditRenderState(const std::string& path, const std::string& tempFolder, int threads);
  // The beauty pass of a rendered EXR file as an 8-bit image (by the
  // destination's extension), colours raised to 1 / the file's "dravoGamma".
  // A render that left tiles unwritten (through a crop window) keeps the
  // tiles it wrote, the others clear. False, with why set when given, when
  // any other file cannot be read whole or the picture cannot be written;
  // no destination file is left then.
  static bool ConvertBeauty(const std::string& exrPath, const std::string& destination, std::string* why = nullptr);
  // Whether the output's extension names a picture format the driver writes.
  static bool WritesOutput(const std::string& output);
  // The extensions the driver writes, for messages.
  static const char kOutputExtensions[];
  // "%s_%04d" on the output's name without extension, then its extension.
  static std::string FrameFileName(const std::string& output, int frame);
  // Asks a running Run to stop at its next look (safe in a signal handler):
  // its children are ended and it fails.
  static void Interrupt();
  // Holds SIGINT and SIGTERM back for the calling thread: a Run on it takes
  // them as a stop at its next look, however late they come, instead of a
  // handler that runs at whatever moment they arrive. False when the mask
  // cannot be set.
  static bool BlockStops();
  // Whether a stop was asked for, through Interrupt or a held-back signal.
  static bool Interrupted();
  // Whether a line of the node's standard output is passed on to the log:
  // warnings and errors (the node's progress chatter is not).
  static bool ShowsNodeLine(const std::string& line);

 private:
  bool Fail(const std::string& message);
  bool MakeTempFolder();
  pid_t Spawn(const std::vector<std::string>& args);
  bool Running(pid_t pid, int* status);
  // Passes on what the children wrote (see ShowsNodeLine); the output of
  // child ended, which has ended, is read to its end and closed.
  void DrainOutputs(pid_t ended);
  void End(pid_t& pid);
  bool ParseRun(std::vector<std::string>* renderFiles);
  // Waits (up to the stall limit) for the parse run told to end to exit.
  void AwaitParser();
  bool RenderFile(const std::string& description, const std::string& image, int index, int count);

  Settings fSettings;
  FILE* fLog;
  std::string fError;
  std::string fRoot;       // the private folder of this run
  std::string fQueueTemp;  // the render node's temporary folder inside it
  int fLock = -1;          // held while the run lives (see MakeTempFolder)
  std::vector<pid_t> fChildren;
  struct NodeOutput {
    pid_t pid;
    int fd;               // the read end of the child's standard output
    std::string pending;  // a line not yet ended
  };
  std::vector<NodeOutput> fOutputs;
  pid_t fParser = -1;      // the parse run, ending while the renders run
};
