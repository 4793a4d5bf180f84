#pragma once

// The one thread that runs parse-mode render nodes for the queue. So far it
// only keeps the job it is reserved for; the parse runs arrive with the
// launcher itself.

class QUEntry;
class QUServer;

class QUServerLauncherThread {
 public:
  explicit QUServerLauncherThread(QUServer* server) : mServer(server), mQueueEntry(nullptr) {}
  QUServerLauncherThread(const QUServerLauncherThread&) = delete;
  QUServerLauncherThread& operator=(const QUServerLauncherThread&) = delete;

  // The job the launcher serves (null: none). The server holds its launcher
  // lock around both.
  void SetQueueEntry(QUEntry* entry) { mQueueEntry = entry; }
  QUEntry* QueueEntry() const { return mQueueEntry; }

  void Run() {}
  void Stop() {}
  int Join() { return 0; }

 private:
  QUServer* mServer;
  QUEntry* mQueueEntry;
};
