#include "serverTest.h"

#include <unistd.h>

#include <clocale>
#include <csignal>

#include <wx/defs.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include "BPath.h"
#include "BThread.h"
#include "CPB_Globals.h"
#include "QUAppSupport.h"
#include "QURpc.h"
#include "QUServer.h"
#include "QUServerFrame.h"
#include "XMLStringRes.h"

namespace {

volatile sig_atomic_t sQuitSignal = 0;

void OnQuitSignal(int) { sQuitSignal = 1; }

// SIGTERM and SIGINT end the program as its Quit command does: the
// preferences and the state are saved and the queue shuts down.
class QuitSignalWatch : public wxTimer {
 public:
  explicit QuitSignalWatch(wxEvtHandler* frame) : fFrame(frame) {}
  void Notify() override {
    if (!sQuitSignal || fFrame == nullptr) return;
    sQuitSignal = 0;
    Stop();
    fFrame->QueueEvent(new wxThreadEvent(wxEVT_QU_QUIT_EVENT, kQUMainWindowId));
  }

 private:
  wxEvtHandler* fFrame;
};

}  // namespace

MyApp::MyApp() : mChecker(nullptr), mFrame(nullptr) { Bind(wxEVT_ACTIVATE_APP, &MyApp::OnActivateApp, this); }

bool MyApp::OnInit() {
  // From the start: a signal that comes while the program starts is acted
  // on once the window runs.
  signal(SIGTERM, OnQuitSignal);
  signal(SIGINT, OnQuitSignal);
  const BPath resources = QUResourcesFolder();
  BPath languages(resources);
  languages.AppendPath("queue_languages.xml", BPath::kPosixPath, true);
  if (!languages.FileExists()) {
    wxMessageBox(
        "Queue can't find the required UI resource files in Runtime/ui. This can be an incomplete installation or "
        "installation on an unsupported file system (e.g. Mac UFS). Try reinstalling the application or installing it "
        "on a different volume. Quorvel will now exit.",
        "Missing ui file: languages.xml", wxOK);
    exit(0);
  }

  BThread::BThreadsStartup();
  PlatformBasics_Create();

  signal(SIGPIPE, SIG_IGN);

  // A copy already running comes to the front; this one then ends, before
  // it reads the preferences: reading them may write them (a new farm key,
  // damaged ones kept aside), and the running copy's files are not its to
  // change.
  QUAskRunningQueueToFront("localhost", 4418, 10.0);

  if (!QUHoldInstanceFolderLock()) return false;
  {
    // A lock file the toolkit cannot write (a full or read-only disk) is
    // reported in a modal box of its own before the window exists, which
    // held off every quit until it was closed; the folder's lock stands in.
    wxLogNull quiet;
    mChecker = QUCreateInstanceChecker();
  }
  if (mChecker->IsAnotherRunning()) return false;

  MyQUServer* server = new MyQUServer();
  server->InitPrefs();
  server->ReadPrefs();

  if (chdir(resources.GetFullPath()) != 0) {
    // Every file is named by its full path; the working folder is a courtesy.
  }

  if (!QUInstallStringTable(languages, server->Prefs().mLanguage.c_str())) exit(0);

  if (setlocale(LC_ALL, "en_US.UTF-8") == nullptr) setlocale(LC_ALL, "C.UTF-8");

  wxSocketBase::Initialize();

  mFrame = new QUServerFrame(server, "Quorvel");
  server->SetMainWindow(mFrame);
  BPath::UseAppGroupForTempFolder("K3T8WQ1ZP5.dravo");
  mFrame->StartServer();
  mFrame->Show(true);
  SetTopWindow(mFrame);
  mSignalWatch = new QuitSignalWatch(mFrame);
  mSignalWatch->Start(100);
  return true;
}

void MyApp::OnActivateApp(wxActivateEvent& event) {
  if (event.GetActive() && mFrame != nullptr) {
    mFrame->Show(true);
    mFrame->Raise();
  }
  event.Skip();
}

void MyApp::MacReopenApp() {
  if (mFrame != nullptr) {
    mFrame->Show(true);
    mFrame->Raise();
  }
}

int MyApp::OnExit() {
  delete mSignalWatch;
  mSignalWatch = nullptr;
  {
    // Its lock file is gone when it could not be written; the toolkit's
    // report of that would hold the end in a modal box.
    wxLogNull quiet;
    delete mChecker;
  }
  mChecker = nullptr;
  mFrame = nullptr;
  return 0;
}

void MyApp::CleanUp() {
  try {
    BThread::BThreadsShutdown();
  } catch (...) {
  }
  wxApp::CleanUp();
  PlatformBasics_Destroy();
  BThread::BThreadsShutdown();
}

void MyApp::Log(const char* text) {
  MyApp* app = dynamic_cast<MyApp*>(wxApp::GetInstance());
  if (app == nullptr || app->mFrame == nullptr) return;
  wxThreadEvent* event = new wxThreadEvent(wxEVT_QU_LOG_EVENT, kQUMainWindowId);
  event->SetString(wxString::FromUTF8(text != nullptr ? text : ""));
  app->mFrame->GetEventHandler()->QueueEvent(event);
}
