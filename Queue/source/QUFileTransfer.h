#pragma once

// Files between queues, over TCP port 11527: the frame's job files from the
// queue that owns the job to the queue that renders it, and the final image
// back. One conversation per connection; its first byte says which (2 job
// files, 1 final image). Numbers are big-endian.
//
// Everything received is outside input: a received name keeps only its part
// after the last slash, names that are empty, "." or ".." or hold a NUL are
// skipped, a name length of 0 or above 1023 ends the conversation, and files
// are written under a private temporary name inside the target folder and
// renamed into place at their end, so no received file is ever written
// through a link or outside that folder. With a farm key the receiver sends a
// challenge that the sender answers, and every file frame ends with an HMAC;
// a file gets its name only when that checks.
//
// A file that holds the bytes of one already sent in the conversation (a
// pre-pass's objects file that is the frame's own) travels once: a receiver
// that says so in its ready byte (kQUReadySameFile instead of kQUReady;
// senders take any ready byte alike) may get, instead of the file frame, a
// "same file" record: control byte kQUSameFile, the name (4-byte length and
// bytes), the size (8 bytes) and the earlier file's name (4-byte length and
// bytes), sealed like a file frame. The receiver makes the name from the
// earlier file it received in this conversation (a hard link, else a copy),
// inside its folder; a record naming any other file ends the conversation.
// A sender talking to a receiver that sends kQUReady sends every file whole.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BPath.h"
#include "BString.h"

class QUServer;

// Control bytes and limits of the conversation.
enum : uint8_t {
  kQUKindFinalImage = 1,
  kQUKindJobFiles = 2,
  kQUJobFileRequest = 0xBE,
  kQUReady = 0xB1,
  kQUReadySameFile = 0xB2,
  kQUFileFollows = 1,
  kQUNoMoreFiles = 2,
  kQUSameFile = 3,
  kQUSendData = 0,
  kQUSkipFile = 1,
  kQUChunkReceived = 1
};
constexpr uint32_t kQUMaxChunk = 32768;
constexpr uint32_t kQUMaxNameLength = 1023;
constexpr size_t kQUReceiveBuffer = 1048576;
constexpr size_t kQUReceiveFlushAt = 983040;
// Files this long or longer are looked for among the earlier ones of a
// conversation (a record is worth it; at most kQUSameFileCandidates are kept
// open for it).
constexpr uint64_t kQUSameFileMinimum = 1024;
constexpr size_t kQUSameFileCandidates = 64;

// How long the receiving side gives a conversation. A peer has
// kQUChallengeSeconds from its connection until it has answered the farm key
// challenge (without a key: until it has said what it brings), then
// kQUConversationSeconds, and every file it sends adds kQUFileSeconds and the
// time its declared size takes at kQUSlowestBytesPerSecond. The files of one
// conversation add no more than kQUFilesSecondsLimit of those kQUFileSeconds
// together (after that only the time of their sizes), so a peer that sends a
// tiny file now and then cannot keep a conversation going for ever. These
// are deadlines for the whole, not for a wait: a peer that sends a byte now
// and then is ended by them all the same. The sending sides (job files and final
// images) keep the same deadlines, so a receiver that takes its bytes slowly
// holds a sender no longer.
constexpr double kQUChallengeSeconds = 5.0;
constexpr double kQUConversationSeconds = 60.0;
constexpr double kQUFileSeconds = 30.0;
constexpr double kQUFilesSecondsLimit = 600.0;
constexpr double kQUSlowestBytesPerSecond = 256.0 * 1024.0;

// A connection's bytes. Read and Write move all n bytes or fewer only when
// the connection ended or failed (or its deadline passed); they return how
// many moved.
class QUByteStream {
 public:
  virtual ~QUByteStream() = default;
  virtual size_t Read(void* buffer, size_t n) = 0;
  virtual size_t Write(const void* buffer, size_t n) = 0;
  // The conversation ends seconds from now: no wait goes past it.
  virtual void SetDeadline(double seconds) { (void)seconds; }
  // The deadline moves seconds later.
  virtual void ExtendDeadline(double seconds) { (void)seconds; }
};

// A connected socket with a time-out for every wait and, when set, a
// deadline for the whole; owns the descriptor.
class QUSocketStream : public QUByteStream {
 public:
  explicit QUSocketStream(int fd, double timeoutSeconds = 60.0) : fFd(fd), fTimeout(timeoutSeconds) {}
  ~QUSocketStream() override;
  QUSocketStream(const QUSocketStream&) = delete;
  QUSocketStream& operator=(const QUSocketStream&) = delete;
  size_t Read(void* buffer, size_t n) override;
  size_t Write(const void* buffer, size_t n) override;
  void SetDeadline(double seconds) override;
  void ExtendDeadline(double seconds) override;
  int Fd() const { return fFd; }

 private:
  // Seconds the next wait may take: the time-out, or less before the
  // deadline (negative: the deadline has passed).
  double WaitSeconds() const;

  int fFd;
  double fTimeout;
  double fDeadline = -1.0;  // monotonic seconds; negative: none
};

// Connects to host:port (dotted IPv4 or a name), from the local address
// source when given, within timeout; -1 on failure.
int QUConnectTcp(const std::string& host, int port, const std::string& source, double timeoutSeconds);

// What both ends of a conversation need to know.
struct QUTransferSettings {
  BPath folder;                // where received files are made
  BPath textureCache;          // converted textures already here ("" none)
  std::string key;             // raw farm key; empty: none
  // Put before the name of every job file but a texture: the names of the
  // frame the conversation was reserved for, so that files of two frames in
  // flight (or a peer naming another frame's files) never meet.
  std::string framePrefix;
  // The time every file received adds to the conversation, and the most
  // all of them together add (besides the time their sizes take).
  double fileSeconds = kQUFileSeconds;
  double filesSecondsLimit = kQUFilesSecondsLimit;
  std::function<void(const BString&)> log;
  void Log(const BString& text) const {
    if (log) log(text);
  }
};

// A received name as a file name inside the target folder: the part after
// the last slash. False (nothing usable) for "", "." and ".." or a NUL.
bool QUReceivedFileName(const std::string& received, std::string* name);

// What the job files received for a frame of this queue begin with.
std::string QUJobFilePrefix(int entryId, int frame);

// Result codes of the conversations.
enum {
  kQUTransferOk = 0,
  kQUTransferNoConnection = -1,
  kQUTransferBadName = -2,
  kQUTransferCannotCreate = -3,
  kQUTransferProtocol = -4,
  kQUTransferLost = -9,
  kQUTransferTooMuch = -10,
  kQUTransferNotAuthentic = -11
};

struct QUReceivedJobFiles {
  BPath assetList;                // the last ".bom" file, "" when none came
  std::vector<BPath> renderFiles;  // the ".xml" files in arrival order
  int files = 0;                  // file frames that arrived whole (sent or skipped)
  // The frame's own files (no textures) this conversation wrote, for the
  // frame's end to remove when it does not render.
  std::vector<BPath> frameFiles;
};

// The receiving side of a job-file conversation, after its kind byte 2.
// kQUTransferOk when every file came whole (or was here already);
// kQUTransferCannotCreate when the conversation went on to its end but a
// file could not be kept here (no room for its declared size, no file could
// be made, a write failed), so the frame's files are not all here; any other
// result when the conversation broke off.
int QUReceiveJobFiles(QUByteStream& stream, const QUTransferSettings& settings, QUReceivedJobFiles* out);
// The sending side: the whole conversation for the asset list's files.
// Listed "xml" and "objs" files are deleted once sent. 0, -1 when the asset
// list cannot be read, kQUTransferLost when the conversation broke off.
int QUSendJobFiles(QUByteStream& stream, const BPath& assetList, const QUTransferSettings& settings);

// The receiving side of a final image, after its kind byte 1. accept(entry
// id, frame) is asked whether such a frame is out; the image is received
// into the folder and its path handed back in received.
int QUReceiveFinalImage(QUByteStream& stream, const QUTransferSettings& settings,
                        const std::function<bool(int entryId, int frame)>& accept, int* entryId, int* frame,
                        BPath* received);
// The sending side of a final image: 0, -2 rejected before the file, -3
// rejected after it.
int QUSendFinalImage(QUByteStream& stream, const BPath& image, int entryId, int frame,
                     const QUTransferSettings& settings);

// The listening side on a queue: accepts connections on its own thread and
// serves each on a thread of its own. Job files are taken only from a queue
// that reserved the transfer within the last two minutes (one reservation
// per peer), final images only from the queue the frame is out with.
//
// Connections are kept within the command port's limits (BMakeRoom): at
// most kMaxConnections, kMaxConnectionsPerPeer from one address outside the
// loopback network, kLoopbackReserve places for this machine's own. Only a
// connection that has not said what it brings (no kind byte yet) makes
// room for a newcomer, and every conversation ends at its deadlines
// (kQUChallengeSeconds until the challenge is answered, then one that fits
// what it declares). So idle or trickling connections from other hosts
// cannot use up the queue's descriptors and threads, nor keep a transfer
// out.
class QUFileTransferHandler {
 public:
  explicit QUFileTransferHandler(QUServer* server, int port = 11527, const std::string& bindAddress = "");
  ~QUFileTransferHandler();
  QUFileTransferHandler(const QUFileTransferHandler&) = delete;
  QUFileTransferHandler& operator=(const QUFileTransferHandler&) = delete;

  // Opens the listening socket and starts accepting: 0, or -1.
  int InitFileReceiver();
  int BoundPort() const { return fBoundPort; }
  // Stops accepting, ends every open conversation and waits for its thread.
  void Shutdown();

  // The next job-file connection from host belongs to the task.
  void ReserveTransfer(const BString& host, int entryId, int frame);
  bool HasReservation(const BString& host);
  // Runs fn on a tracked thread (senders too), ended at Shutdown.
  void StartThread(std::function<void()> fn);
  // Registers a socket of a running conversation so Shutdown can end it.
  void Track(int fd, bool on);

  // Seconds a reservation waits for its connection.
  static constexpr int kReservationSeconds = 120;
  static constexpr size_t kMaxConnections = 64;
  static constexpr size_t kMaxConnectionsPerPeer = 8;
  static constexpr size_t kLoopbackReserve = 16;
  // Accepted connections now served (for tests).
  size_t ConnectionCount();
  // Those of them whose peer has begun its conversation (for tests).
  size_t BusyCount();

 private:
  struct Reservation {
    int entryId;
    int frame;
    int64_t time;
  };
  // An accepted connection's place.
  struct Place {
    uint64_t id;
    int fd;
    std::string peer;
    bool loopback;
    bool busy;     // its kind byte came: a conversation runs
    double since;  // when it was accepted
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void AcceptLoop();
  // A place for a newcomer, made by closing idle connections: its id, or 0
  // when it gets none.
  uint64_t Admit(int fd, const std::string& peer, bool loopback);
  void Serve(int fd, const std::string& peer, uint64_t place);
  void ServeJobFiles(QUSocketStream& stream, const std::string& peer);
  void ServeFinalImage(QUSocketStream& stream, const std::string& peer);
  QUTransferSettings Settings() const;

  QUServer* fServer;
  int fPort;
  int fBoundPort = -1;
  std::string fBindAddress;
  int fListenFd = -1;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  std::map<std::string, Reservation> fReservations;
  std::list<Worker> fThreads;
  std::vector<int> fOpen;
  std::vector<Place> fPlaces;
  uint64_t fNextPlace = 1;
  std::thread fAcceptThread;
};
