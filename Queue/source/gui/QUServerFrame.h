#pragma once

// The render queue's window: the job list, the selected job's controls, the
// log panel and the status bar. It owns the queue: it starts it, refreshes
// itself on every queue pulse, and shuts it down at the end.

#include <wx/frame.h>
#include <wx/log.h>

#include "BArray.h"
#include "BPath.h"
#include "QUEntryInfo.h"

class MyQUServer;
class QUListCtrl;
class wxDialog;
class wxBoxSizer;
class wxButton;
class wxMenu;
class wxStaticText;
class wxTextCtrl;

// Command ids of the window's menus and buttons.
enum {
  kQUMenuSuspendQueue = 6104,
  kQUMenuLaunchLocal = 6105,
  kQUMenuLaunchRemote = 6106,
  kQUMenuAcceptRemote = 6107,
  kQUButtonGoToFolder = 6108,
  kQUButtonLower = 6109,
  kQUButtonRaise = 6110,
  kQUButtonKill = 6111,
  kQUButtonSuspend = 6112,
  kQUMenuToggleLog = 6113,
  kQUMenuLanguage = 6114,
  kQUMenuEnglish = 6115,
  kQUMenuFrench = 6116,
  kQUMenuGerman = 6117,
  kQUMenuJapanese = 6118,
  kQUMenuFarmKey = 6119,
  kQUListCtrlId = 1000
};

class QUServerFrame : public wxFrame {
 public:
  QUServerFrame(MyQUServer* server, const wxString& title);
  ~QUServerFrame() override;

  int StartServer();
  bool QueueIsSuspended() const;
  void GetInfo(BArray<QUEntryInfo>& out);
  void PopulateProperties(const QUEntryInfo* info);
  void CleanUp();

  // Log panel and file.
  void LogText(const wxString& message);
  BPath LogFilePath();
  void ShowLogPanel(bool show);
  bool LogPanelShown() const;

  MyQUServer* Server() const { return mServer; }
  QUListCtrl* ListCtrl() const { return mListCtrl; }
  wxTextCtrl* LogTextCtrl() const { return mLogTextCtrl; }
  wxStaticText* OutputPathText() const { return mOutputPathText; }
  wxButton* Button(int id) const;
  wxMenu* QueueMenu() const { return mQueueMenu; }

 private:
  void SetUpMenus();
  void SetUpControls();
  void CheckLanguageItems();
  void OnTimer();
  void UpdateOutputPathText();
  void UpdatePriorityButtons();
  void UpdateSuspendResumeLabels();
  void LowerOrRaiseSelectedPriority(bool lower);
  // Shows a message box (a dialog that a quit can close); its answer, a
  // wxID_ value. Afterwards RunQuitAfterDialog tells whether a quit came
  // meanwhile, and runs it.
  int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent);
  bool RunQuitAfterDialog();

  void OnQuit(wxCommandEvent& event);
  void OnQuitEvent(wxThreadEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnPulseEvent(wxThreadEvent& event);
  void OnLogEvent(wxThreadEvent& event);
  void OnClose(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnSuspendQueueEvent(wxCommandEvent& event);
  void OnLaunchLocalEvent(wxCommandEvent& event);
  void OnLaunchRemoteEvent(wxCommandEvent& event);
  void OnAcceptRemoteEvent(wxCommandEvent& event);
  void OnFarmKeyEvent(wxCommandEvent& event);
  void OnToggleLogCtrlEvent(wxCommandEvent& event);
  void OnLanguageChangeEvent(wxCommandEvent& event);
  void OnGoToOutputPath(wxCommandEvent& event);
  void OnPriorityLower(wxCommandEvent& event);
  void OnPriorityRaise(wxCommandEvent& event);
  void OnKillJobEvent(wxCommandEvent& event);
  void OnSuspendJobEvent(wxCommandEvent& event);

  MyQUServer* mServer;
  wxMenu* mFileMenu;
  wxMenu* mQueueMenu;
  wxMenu* mLanguageMenu;
  QUListCtrl* mListCtrl;
  wxTextCtrl* mLogTextCtrl;
  wxBoxSizer* mListSizer;
  wxBoxSizer* mPanelSizer;
  wxBoxSizer* mLogSizer;
  wxStaticText* mOutputPathText;
  wxButton* mGoToFolderButton;
  wxButton* mLowerButton;
  wxButton* mRaiseButton;
  wxButton* mCancelButton;
  wxButton* mSuspendButton;
  wxLogNull* mLogNull;
  BPath mLogFilePath;
  bool mLogFilePathKnown;
  // The window's dialog or message box while it is open, and whether a quit
  // came meanwhile (it runs once the dialog is closed, never under it).
  wxDialog* mOpenDialog = nullptr;
  bool mQuitAfterDialog = false;
};
