#pragma once

// The render queue program's application object.

#include <wx/app.h>

class QUServerFrame;
class wxSingleInstanceChecker;

class MyApp : public wxApp {
 public:
  MyApp();

  bool OnInit() override;
  int OnExit() override;
  void CleanUp() override;
  // A click on the program's launcher icon while it runs.
  void MacReopenApp();

  // Hands a log line to the main window from any thread.
  static void Log(const char* text);

 private:
  void OnActivateApp(wxActivateEvent& event);

  wxSingleInstanceChecker* mChecker;
  QUServerFrame* mFrame;
  // Turns SIGTERM and SIGINT into the window's own quit (owned).
  class wxTimer* mSignalWatch = nullptr;
};

wxDECLARE_APP(MyApp);
