#include "QUServerFrame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "BProcess.h"
#include "QUAppSupport.h"
#include "QUListCtrl.h"
#include "QULocStr.h"
#include "QUServer.h"

namespace {

const char* const kLanguageNames[4] = {"English", "French", "German", "Japanese"};

bool WindowGeometry(void* context, QUWindowGeometry* out) {
  const wxFrame* frame = static_cast<const wxFrame*>(context);
  const wxPoint pos = frame->GetPosition();
  const wxSize size = frame->GetSize();
  out->x = pos.x;
  out->y = pos.y;
  out->width = size.GetWidth();
  out->height = size.GetHeight();
  return true;
}

bool SameText(const BString& a, const char* b) { return strcmp(a.c_str(), b) == 0; }

// The first "xdg-open" along the search path; empty when there is none.
std::string FindFolderOpener() {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/xdg-open";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

QUServerFrame::QUServerFrame(MyQUServer* server, const wxString& title)
    : wxFrame(nullptr, kQUMainWindowId, title, wxDefaultPosition, wxSize(450, 300)),
      mServer(server),
      mFileMenu(nullptr),
      mQueueMenu(nullptr),
      mLanguageMenu(nullptr),
      mListCtrl(nullptr),
      mLogTextCtrl(nullptr),
      mListSizer(nullptr),
      mPanelSizer(nullptr),
      mLogSizer(nullptr),
      mOutputPathText(nullptr),
      mGoToFolderButton(nullptr),
      mLowerButton(nullptr),
      mRaiseButton(nullptr),
      mCancelButton(nullptr),
      mSuspendButton(nullptr),
      mLogNull(new wxLogNull),
      mLogFilePathKnown(false) {
  SetUpMenus();
  SetUpControls();
  mListCtrl->InitWithReportItems();
  CreateStatusBar(2);
  SetStatusText(wxString(), 0);
  if (mServer != nullptr) mServer->SetGeometrySource(&WindowGeometry, static_cast<wxFrame*>(this));

  Bind(wxEVT_MENU, &QUServerFrame::OnQuit, this, wxID_EXIT);
  Bind(wxEVT_QU_QUIT_EVENT, &QUServerFrame::OnQuitEvent, this, kQUMainWindowId);
  Bind(wxEVT_MENU, &QUServerFrame::OnAbout, this, wxID_ABOUT);
  Bind(wxEVT_QU_PULSE_EVENT, &QUServerFrame::OnPulseEvent, this, kQUMainWindowId);
  Bind(wxEVT_MENU, &QUServerFrame::OnClose, this, wxID_CLOSE);
  Bind(wxEVT_CLOSE_WINDOW, &QUServerFrame::OnCloseWindow, this);
  Bind(wxEVT_MENU, &QUServerFrame::OnSuspendQueueEvent, this, kQUMenuSuspendQueue);
  Bind(wxEVT_MENU, &QUServerFrame::OnLaunchLocalEvent, this, kQUMenuLaunchLocal);
  Bind(wxEVT_MENU, &QUServerFrame::OnLaunchRemoteEvent, this, kQUMenuLaunchRemote);
  Bind(wxEVT_MENU, &QUServerFrame::OnAcceptRemoteEvent, this, kQUMenuAcceptRemote);
  Bind(wxEVT_MENU, &QUServerFrame::OnFarmKeyEvent, this, kQUMenuFarmKey);
  Bind(wxEVT_MENU, &QUServerFrame::OnToggleLogCtrlEvent, this, kQUMenuToggleLog);
  Bind(wxEVT_MENU, &QUServerFrame::OnLanguageChangeEvent, this, kQUMenuEnglish, kQUMenuJapanese);
  Bind(wxEVT_BUTTON, &QUServerFrame::OnGoToOutputPath, this, kQUButtonGoToFolder);
  Bind(wxEVT_BUTTON, &QUServerFrame::OnPriorityLower, this, kQUButtonLower);
  Bind(wxEVT_BUTTON, &QUServerFrame::OnPriorityRaise, this, kQUButtonRaise);
  Bind(wxEVT_BUTTON, &QUServerFrame::OnKillJobEvent, this, kQUButtonKill);
  Bind(wxEVT_BUTTON, &QUServerFrame::OnSuspendJobEvent, this, kQUButtonSuspend);
  Bind(wxEVT_QU_LOG_EVENT, &QUServerFrame::OnLogEvent, this);
}

QUServerFrame::~QUServerFrame() {
  CleanUp();
  delete mLogNull;
  mLogNull = nullptr;
}

void QUServerFrame::SetUpMenus() {
  mFileMenu = new wxMenu;
  mFileMenu->Append(wxID_CLOSE, QUGetLocStr(1, 15, "Close\tCtrl-W"), QUGetLocStr(1, 16, "Close queue client viewer"));

  mQueueMenu = new wxMenu;
  mQueueMenu->AppendCheckItem(kQUMenuSuspendQueue, QUGetLocStr(1, 5, "&Suspended"),
                              QUGetLocStr(1, 6, "Suspend all queued jobs"));
  mQueueMenu->AppendCheckItem(kQUMenuLaunchLocal, QUGetLocStr(1, 7, "&Process Jobs Locally"),
                              QUGetLocStr(1, 8, "Process jobs initiated from this machine"));
  mQueueMenu->AppendCheckItem(kQUMenuLaunchRemote, QUGetLocStr(1, 9, "Send Jobs to &Network"),
                              QUGetLocStr(1, 10, "Send jobs to networked machines for processing"));
  mQueueMenu->AppendCheckItem(kQUMenuAcceptRemote, QUGetLocStr(1, 11, "&Accept Jobs from Network"),
                              QUGetLocStr(1, 12, "Accept incoming jobs from networked machines"));
  mQueueMenu->AppendCheckItem(kQUMenuToggleLog, QUGetLocStr(1, 13, "Show Lo&g panel"), QUGetLocStr(1, 14, "View log panel"));
  mQueueMenu->Check(kQUMenuToggleLog, true);
  mQueueMenu->Append(kQUMenuFarmKey, wxString::FromUTF8("Farm Key\u2026"),
                     "Show the key that the queues of this farm share, or set another");
  mQueueMenu->AppendSeparator();

  mLanguageMenu = new wxMenu;
  const wxString helpPattern = QUGetLocStr(2, 7, "Change language to %s");
  for (int i = 0; i < 4; ++i) {
    const wxString name = QUGetLocStr(2, 3 + i, kLanguageNames[i]);
    wxString help = helpPattern;
    help.Replace("%s", name, false);
    mLanguageMenu->AppendCheckItem(kQUMenuEnglish + i, name, help);
  }
  mQueueMenu->AppendSubMenu(mLanguageMenu, QUGetLocStr(2, 1, "Language"), QUGetLocStr(2, 2, "Change language preference"));
  CheckLanguageItems();

  wxMenu* helpMenu = new wxMenu;
  helpMenu->Append(wxID_ABOUT, QUGetLocStr(1, 1, "&About...\tF1"), QUGetLocStr(1, 2, "About Quorvel"));

  wxMenuBar* bar = new wxMenuBar;
  bar->Append(mFileMenu, QUGetLocStr(1, 21, "&File"));
  bar->Append(mQueueMenu, QUGetLocStr(1, 22, "&Queue"));
  bar->Append(helpMenu, QUGetLocStr(1, 23, "&Help"));
  SetMenuBar(bar);
}

void QUServerFrame::CheckLanguageItems() {
  if (mLanguageMenu == nullptr) return;
  for (int i = 0; i < 4; ++i)
    mLanguageMenu->Check(kQUMenuEnglish + i, mServer != nullptr && SameText(mServer->Prefs().mLanguage, kLanguageNames[i]));
}

void QUServerFrame::SetUpControls() {
  wxPanel* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "queueControlPanel");
  mPanelSizer = new wxBoxSizer(wxHORIZONTAL);
  mListSizer = new wxBoxSizer(wxVERTICAL);

  mListCtrl = new QUListCtrl(this, panel, kQUListCtrlId, wxDefaultPosition, wxSize(wxDefaultCoord, 100),
                             wxBORDER_SUNKEN | wxLC_SINGLE_SEL | wxLC_VIRTUAL | wxLC_REPORT);
  mListSizer->Add(mListCtrl, 1, wxEXPAND);

  wxStaticBoxSizer* box = new wxStaticBoxSizer(wxVERTICAL, panel, QUGetLocStr(1, 40, "Selected Job"));
  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 10, 10);
  grid->AddGrowableCol(1, 1);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;

  grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, QUGetLocStr(1, 41, "Output Path:")), 0, labelFlags);
  wxBoxSizer* row1 = new wxBoxSizer(wxHORIZONTAL);
  mOutputPathText = new wxStaticText(box->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxST_ELLIPSIZE_END);
  row1->Add(mOutputPathText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  mGoToFolderButton = new wxButton(box->GetStaticBox(), kQUButtonGoToFolder, QUGetLocStr(1, 42, "Go to folder"));
  row1->Add(mGoToFolderButton, 0);
  grid->Add(row1, 1, wxEXPAND);

  grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, QUGetLocStr(1, 43, "Order:")), 0, labelFlags);
  wxBoxSizer* row2 = new wxBoxSizer(wxHORIZONTAL);
  mLowerButton = new wxButton(box->GetStaticBox(), kQUButtonLower, QUGetLocStr(1, 45, "<< Lower"));
  mRaiseButton = new wxButton(box->GetStaticBox(), kQUButtonRaise, QUGetLocStr(1, 46, "Raise >>"));
  row2->Add(mLowerButton, 0, wxRIGHT, 10);
  row2->Add(mRaiseButton, 0);
  grid->Add(row2, 1, wxEXPAND);

  grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, QUGetLocStr(1, 47, "Actions:")), 0, labelFlags);
  wxBoxSizer* row3 = new wxBoxSizer(wxHORIZONTAL);
  mCancelButton = new wxButton(box->GetStaticBox(), kQUButtonKill, QUGetLocStr(1, 48, "Cancel"));
  mSuspendButton = new wxButton(box->GetStaticBox(), kQUButtonSuspend, QUGetLocStr(1, 49, "Suspend"));
  row3->Add(mCancelButton, 0, wxRIGHT, 10);
  row3->Add(mSuspendButton, 0);
  grid->Add(row3, 1, wxEXPAND);

  box->Add(grid, 0, wxEXPAND | wxALL, 10);
  mListSizer->Add(box, 0, wxEXPAND);

  mLogSizer = new wxBoxSizer(wxHORIZONTAL);
  mLogTextCtrl = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(wxDefaultCoord, 80),
                                wxTE_MULTILINE | wxTE_READONLY);
  mLogSizer->Add(mLogTextCtrl, 1, wxEXPAND);
  mListSizer->Add(mLogSizer, 0, wxEXPAND | wxTOP, 10);

  mPanelSizer->Add(mListSizer, 1, wxEXPAND | wxALL, 10);
  panel->SetSizer(mPanelSizer);
  wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizer(frameSizer);
  frameSizer->SetSizeHints(this);

  UpdateOutputPathText();
  UpdatePriorityButtons();
  UpdateSuspendResumeLabels();
}

wxButton* QUServerFrame::Button(int id) const {
  switch (id) {
    case kQUButtonGoToFolder: return mGoToFolderButton;
    case kQUButtonLower: return mLowerButton;
    case kQUButtonRaise: return mRaiseButton;
    case kQUButtonKill: return mCancelButton;
    case kQUButtonSuspend: return mSuspendButton;
    default: return nullptr;
  }
}

int QUServerFrame::StartServer() {
  // The previous run's log (perhaps of a run that crashed) is kept as the
  // older copy; this run's log starts empty.
  QUKeepOlderLogFile(LogFilePath());
  if (mServer == nullptr) return -1;
  const QUServerFramePrefs& prefs = mServer->Prefs();
  // A stored size beyond what the displays hold together (a damaged or
  // hand-edited file) is no window the X server can make: it ended the
  // program at every start.
  wxRect displays;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) displays.Union(wxDisplay(i).GetGeometry());
  int width = static_cast<int>(prefs.mFrameWidth);
  int height = static_cast<int>(prefs.mFrameHeight);
  if (displays.width > 0 && width > displays.width) width = displays.width;
  if (displays.height > 0 && height > displays.height) height = displays.height;
  SetSize(width, height);
  // A stored place off every display (one unplugged since, or a damaged
  // file) put the window where it could not be seen, and it was saved there
  // again at the end; it comes back where a first start puts it.
  int x = static_cast<int>(prefs.mFramePosX);
  int y = static_cast<int>(prefs.mFramePosY);
  bool shown = wxDisplay::GetCount() == 0;
  for (unsigned i = 0; i < wxDisplay::GetCount() && !shown; ++i)
    shown = wxDisplay(i).GetGeometry().Intersects(wxRect(x, y, std::max(width, 1), std::max(height, 1)));
  if (!shown) {
    const QUServerFramePrefs first;
    x = static_cast<int>(first.mFramePosX);
    y = static_cast<int>(first.mFramePosY);
  }
  Move(x, y);
  ShowLogPanel(prefs.mShowLog);
  return mServer->InitServer();
}

bool QUServerFrame::QueueIsSuspended() const { return mServer != nullptr && mServer->QueueSuspended(); }

void QUServerFrame::GetInfo(BArray<QUEntryInfo>& out) {
  if (mServer != nullptr) QUServerGetInfo(*mServer, out);
}

void QUServerFrame::PopulateProperties(const QUEntryInfo*) {
  UpdateOutputPathText();
  UpdatePriorityButtons();
  UpdateSuspendResumeLabels();
}

// ---- refresh ------------------------------------------------------------------------------

void QUServerFrame::OnPulseEvent(wxThreadEvent& event) {
  SetStatusText(event.GetString(), 0);
  OnTimer();
}

void QUServerFrame::OnTimer() {
  if (mServer != nullptr && mListCtrl != nullptr) {
    BArray<QUEntryInfo> fresh;
    GetInfo(fresh);
    const int restock = mListCtrl->ListCtrlNeedsRestock(fresh);
    if (restock == 1 || restock == 2) mListCtrl->RestockListCtrlItems(fresh);
    mListCtrl->Refresh(true);
    mListCtrl->Update();
    mListCtrl->EntryInfoList() = fresh;
  }
  UpdateOutputPathText();
  UpdatePriorityButtons();
  UpdateSuspendResumeLabels();
  if (mServer != nullptr && mServer->BringToFrontRequested()) {
    Show(true);
    Raise();
    mServer->SetBringToFrontRequested(false);
  }
}

void QUServerFrame::UpdateOutputPathText() {
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  if (mOutputPathText != nullptr) {
    // A path is shown as it is: a label's "&" marks the next letter as the
    // control's mnemonic, so "Tom & Jerry.png" read "Tom  Jerry.png".
    mOutputPathText->SetLabelText(info != nullptr ? QUWindowText(info->mOutputPath.c_str()) : wxString());
    mOutputPathText->Enable(info != nullptr);
  }
  if (mGoToFolderButton != nullptr) mGoToFolderButton->Enable(info != nullptr && !info->mRemoted);
}

void QUServerFrame::UpdatePriorityButtons() {
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  const bool enable = info != nullptr && !info->mRemoted && info->mPriority >= 0;
  if (mLowerButton != nullptr) mLowerButton->Enable(enable);
  if (mRaiseButton != nullptr) mRaiseButton->Enable(enable);
}

void QUServerFrame::UpdateSuspendResumeLabels() {
  if (mQueueMenu != nullptr && mServer != nullptr) {
    mQueueMenu->Check(kQUMenuSuspendQueue, mServer->QueueSuspended());
    mQueueMenu->Check(kQUMenuLaunchLocal, mServer->LocalLaunching());
    mQueueMenu->Check(kQUMenuLaunchRemote, mServer->RemoteLaunching());
    mQueueMenu->Check(kQUMenuAcceptRemote, mServer->AcceptRemote());
  }
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  if (mCancelButton != nullptr) {
    const bool done = info != nullptr && SameText(info->mStatus, QUGetLocStrBStr(1, 169, "Done").c_str());
    mCancelButton->SetLabel(done ? QUGetLocStr(1, 50, "Delete") : QUGetLocStr(1, 51, "Cancel"));
    mCancelButton->Enable(info != nullptr && !info->mRemoted);
  }
  if (mSuspendButton != nullptr) {
    if (info == nullptr) {
      mSuspendButton->Enable(false);
    } else {
      const bool resumable = QUEntryCanBeResumed(*info);
      mSuspendButton->SetLabel(resumable ? QUGetLocStr(1, 52, "Resume") : QUGetLocStr(1, 53, "Suspend"));
      mSuspendButton->Enable(QUEntryCanBeSuspended(*info) || resumable);
    }
  }
}

// ---- the selected job -----------------------------------------------------------------------

void QUServerFrame::OnSuspendJobEvent(wxCommandEvent&) {
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  if (info == nullptr || mServer == nullptr) return;
  const int id = info->mEntryID;
  // The list shows the queue as the last pulse found it: a job that has
  // finished since is left finished, neither marked suspended nor put back
  // among the waiting jobs.
  mServer->EnterEntriesCriticalSection();
  const QUEntry* live = mServer->GetEntryByID(id);
  const bool finished = live != nullptr && live->mState == kQUEntryFinished;
  mServer->LeaveEntriesCriticalSection();
  if (finished) return;
  if (QUEntryCanBeSuspended(*info))
    mServer->SuspendResumeEntry(id, false, true);
  else if (QUEntryCanBeResumed(*info))
    mServer->SuspendResumeEntry(id, true, true);
}

void QUServerFrame::OnKillJobEvent(wxCommandEvent&) {
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  if (info == nullptr || mServer == nullptr) return;
  const int id = info->mEntryID;
  const bool suspendedOrDone = SameText(info->mStatus, QUGetLocStrBStr(1, 167, "Suspended").c_str()) ||
                               SameText(info->mStatus, QUGetLocStrBStr(1, 169, "Done").c_str()) ||
                               SameText(info->mStatus, QUFailedStatusText().c_str());
  const wxString question = suspendedOrDone ? QUGetLocStr(1, 57, "Delete selected entry?")
                                            : QUGetLocStr(1, 58, "Cancel and delete selected entry?");
  const int answer = ShowMessageBox(question, QUGetLocStr(1, 59, "Confirm"), wxYES_NO, this);
  if (RunQuitAfterDialog() || answer != wxID_YES || mServer == nullptr) return;
  if (!suspendedOrDone) mServer->SuspendResumeEntry(id, false, false);
  // The queue gives back the local render slot the job held, if any.
  mServer->RemoveEntry(id, true);
}

void QUServerFrame::OnGoToOutputPath(wxCommandEvent&) {
  const QUEntryInfo* info = mListCtrl != nullptr ? mListCtrl->SelectedEntryInfo() : nullptr;
  if (info == nullptr || info->mRemoted) return;
  std::string folder = info->mOutputPath.c_str();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return;
  folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const std::string opener = FindFolderOpener();
  if (opener.empty()) return;
  // The opener may take its time; the window does not wait for it.
  std::thread([opener, folder]() {
    BPath exe(opener.c_str(), BPath::kPosixPath);
    const char* argv[1] = {folder.c_str()};
    BProcess* process = BProcess::CreateBProcess(exe, 1, argv, 0, true);
    delete process;
  }).detach();
}

void QUServerFrame::OnPriorityLower(wxCommandEvent&) { LowerOrRaiseSelectedPriority(true); }

void QUServerFrame::OnPriorityRaise(wxCommandEvent&) { LowerOrRaiseSelectedPriority(false); }

void QUServerFrame::LowerOrRaiseSelectedPriority(bool lower) {
  if (mServer == nullptr || mListCtrl == nullptr) return;
  MyQUServer* server = mServer;
  server->EnterEntriesCriticalSection();
  const QUEntryInfo* selected = mListCtrl->SelectedEntryInfo();
  QUEntryInfo neighbour;
  if (selected != nullptr && mListCtrl->FindSelectedClosestPriority(lower, &neighbour)) {
    // The list shows the queue as the last pulse found it. The two jobs are
    // swapped by their order values now: one that has finished since (its
    // order is negative) or gone has no place to swap, and given a waiting
    // job's order it would be counted among the waiting jobs, also after a
    // restart.
    const int selectedId = selected->mEntryID;
    QUEntry* mine = server->GetEntryByID(selectedId);
    QUEntry* other = server->GetEntryByID(neighbour.mEntryID);
    if (mine != nullptr && other != nullptr && mine->mPriority >= 0 && other->mPriority >= 0) {
      const int a = static_cast<int>(mine->mPriority);
      const int b = static_cast<int>(other->mPriority);
      server->SetEntryPriority(selectedId, b);
      server->SetEntryPriority(neighbour.mEntryID, a);
      server->CleanupEntriesOrder();
    }
    mListCtrl->Refresh(true);
    mListCtrl->Update();
  }
  server->LeaveEntriesCriticalSection();
}

// ---- queue modes and language -----------------------------------------------------------------

void QUServerFrame::OnSuspendQueueEvent(wxCommandEvent&) {
  if (mServer != nullptr) mServer->SetQueueSuspended(!mServer->QueueSuspended());
}

void QUServerFrame::OnLaunchLocalEvent(wxCommandEvent&) {
  if (mServer == nullptr) return;
  mServer->SetLocalLaunching(!mServer->LocalLaunching());
  mServer->SavePrefs();
}

void QUServerFrame::OnLaunchRemoteEvent(wxCommandEvent&) {
  if (mServer == nullptr) return;
  mServer->SetRemoteLaunching(!mServer->RemoteLaunching());
  mServer->SavePrefs();
}

void QUServerFrame::OnFarmKeyEvent(wxCommandEvent&) {
  if (mServer == nullptr) return;
  // The key is shown for copying to the farm's other machines; another key
  // (or none, which speaks the plain protocol) may be entered.
  wxTextEntryDialog dialog(this,
                           "Queues exchange work only with queues that have the same farm key.\n"
                           "Copy this key to the farm's other machines, enter theirs, or leave it empty for none.",
                           wxString::FromUTF8("Farm Key"), wxString::FromUTF8(mServer->Prefs().mFarmKey.c_str()));
  mOpenDialog = &dialog;
  const int answer = dialog.ShowModal();
  mOpenDialog = nullptr;
  // A quit (a signal) came while the dialog was open: the entered key is not
  // taken, and the quit runs now.
  if (RunQuitAfterDialog()) return;
  if (answer != wxID_OK || mServer == nullptr) return;
  if (!mServer->SetFarmKeyText(BString(dialog.GetValue().utf8_str().data()))) {
    ShowMessageBox("A farm key is 64 hex digits, or empty for none.", wxString::FromUTF8("Farm Key"),
                   wxOK | wxICON_ERROR, this);
    RunQuitAfterDialog();
    return;
  }
  // A key that is not kept holds for this run only: the next start goes
  // back to the old one and refuses the machines given this one.
  std::string why;
  if (mServer->SavePrefs(&why) != 1) {
    const BString message = BString("The farm key could not be saved") + QUSavedInText(QueuePrefsPath().GetFullPath()).c_str() + ": " +
                            why.c_str() + "; it holds only until the queue ends.\n";
    mServer->DoServerMsg(message);
    ShowMessageBox(wxString::FromUTF8(message.c_str()), wxString::FromUTF8("Farm Key"), wxOK | wxICON_ERROR, this);
    RunQuitAfterDialog();
  }
}

void QUServerFrame::OnAcceptRemoteEvent(wxCommandEvent&) {
  if (mServer == nullptr) return;
  mServer->SetAcceptRemote(!mServer->AcceptRemote());
  mServer->SavePrefs();
}

void QUServerFrame::OnLanguageChangeEvent(wxCommandEvent& event) {
  if (mServer == nullptr) return;
  const int index = event.GetId() - kQUMenuEnglish;
  if (index < 0 || index > 3) return;
  const BString old = mServer->Prefs().mLanguage;
  mServer->Prefs().mLanguage = BString(kLanguageNames[index]);
  CheckLanguageItems();
  if (strcmp(old.c_str(), kLanguageNames[index]) != 0) {
    ShowMessageBox(QUGetLocStr(2, 8, "You must restart Quorvel for this change to take effect"), wxMessageBoxCaptionStr,
                   wxOK | wxCENTRE, nullptr);
    RunQuitAfterDialog();
  }
}

void QUServerFrame::OnAbout(wxCommandEvent&) {
  const BString product = QUGetLocStrBStr(1, 25, "Quorvel");
  const BString format = QUGetLocStrBStr(1, 26, "Welcome to %s %s\n");
  // The translated pattern is filled by plain replacement, never used as a format.
  wxString message = wxString::FromUTF8(format.c_str());
  message.Replace("%s", wxString::FromUTF8(product.c_str()), false);
  message.Replace("%s", wxString::FromUTF8(QUVersionString().c_str()), false);
  ShowMessageBox(message, QUGetLocStr(1, 39, "About Quorvel"), wxOK | wxICON_INFORMATION, this);
  RunQuitAfterDialog();
}

// ---- closing and quitting ----------------------------------------------------------------------

void QUServerFrame::OnClose(wxCommandEvent&) { Hide(); }

void QUServerFrame::OnCloseWindow(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    Hide();
    return;
  }
  CleanUp();
  Destroy();
}

void QUServerFrame::OnQuit(wxCommandEvent&) {
  CleanUp();
  Close(true);
}

void QUServerFrame::OnQuitEvent(wxThreadEvent&) {
  if (mOpenDialog != nullptr) {
    // Destroyed under an open dialog, the window would leave the dialog's
    // handler running on a deleted window: the dialog is closed first.
    mQuitAfterDialog = true;
    if (mOpenDialog->IsModal()) mOpenDialog->EndModal(wxID_CANCEL);
    return;
  }
  CleanUp();
  Close(true);
}

int QUServerFrame::ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
  // The toolkit's own dialog class, which a quit can close (EndModal).
  wxGenericMessageDialog box(parent, message, caption, style);
  wxDialog* outer = mOpenDialog;
  mOpenDialog = &box;
  const int answer = box.ShowModal();
  mOpenDialog = outer;
  return answer;
}

bool QUServerFrame::RunQuitAfterDialog() {
  if (!mQuitAfterDialog || mOpenDialog != nullptr) return false;
  mQuitAfterDialog = false;
  CleanUp();
  Close(true);
  return true;
}

void QUServerFrame::CleanUp() {
  if (mServer == nullptr) return;
  MyQUServer* server = mServer;
  server->UpdatePrefs();
  server->SavePrefs();
  server->Shutdown();
  server->SetMainWindow(nullptr);
  server->SetGeometrySource(nullptr, nullptr);
  mServer = nullptr;
  delete server;
}

// ---- log ------------------------------------------------------------------------------------------

void QUServerFrame::OnLogEvent(wxThreadEvent& event) { LogText(event.GetString()); }

void QUServerFrame::LogText(const wxString& message) {
  if (mLogTextCtrl != nullptr) mLogTextCtrl->AppendText(message);
  const wxString now = wxDateTime::Now().Format("%X");
  QUAppendLogFile(LogFilePath(), BString(now.utf8_str()), BString(message.utf8_str()));
}

BPath QUServerFrame::LogFilePath() {
  if (!mLogFilePathKnown) {
    const time_t t = time(nullptr);
    struct tm local = {};
    localtime_r(&t, &local);
    mLogFilePath = QULogFilePath(mServer != nullptr && mServer->Prefs().mTimeStampLog, local);
    mLogFilePathKnown = true;
  }
  return mLogFilePath;
}

bool QUServerFrame::LogPanelShown() const { return mLogTextCtrl != nullptr && mLogTextCtrl->IsShown(); }

void QUServerFrame::ShowLogPanel(bool show) {
  if (mLogSizer != nullptr) {
    mLogSizer->ShowItems(show);
    mListSizer->Show(mLogSizer, show);
    mLogSizer->Layout();
    mListSizer->Layout();
    mPanelSizer->Layout();
  }
  if (mQueueMenu != nullptr) mQueueMenu->Check(kQUMenuToggleLog, show);
  if (mServer != nullptr) mServer->Prefs().mShowLog = show;
}

void QUServerFrame::OnToggleLogCtrlEvent(wxCommandEvent&) {
  if (mLogSizer != nullptr) ShowLogPanel(!LogPanelShown());
  if (mServer != nullptr) mServer->SavePrefs();
}
