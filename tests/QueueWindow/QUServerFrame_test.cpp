// The queue's window on a real display (CTest runs this suite under a
// virtual X server; without a display every test is skipped). Commands go
// through the window's event handling, list events come from the list
// control, pulse, log and quit events are posted and delivered by the event
// loop, and message boxes are answered through the modal dialog hook.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include "QUEntry.h"
#include "QUListCtrl.h"
#include "QUServer.h"
#include "QUServerFrame.h"
#include "QueueTestSupport.h"

namespace {

bool HaveDisplay() {
  const char* display = getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The toolkit with its display, once for the whole program.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!HaveDisplay()) return;
    wxApp::SetInstance(new TestApp);
    static char name[] = "test_QueueWindow";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    fUp = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  void TearDown() override {
    if (fUp) wxEntryCleanup();
  }
  static bool fUp;
};
bool GuiEnvironment::fUp = false;

::testing::Environment* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Runs the event loop until nothing is left to deliver.
void Pump() {
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  for (int i = 0; i < 30; ++i) {
    loop.YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
  }
}

// Answers every message box, keeping its text and caption.
class MessageBoxAnswers : public wxModalDialogHook {
 public:
  explicit MessageBoxAnswers(int answer) : fAnswer(answer) { Register(); }
  ~MessageBoxAnswers() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      messages.push_back(box->GetMessage().utf8_string());
      captions.push_back(box->GetTitle().utf8_string());
    }
    return fAnswer;
  }
  void Exit(wxDialog*) override {}

  std::vector<std::string> messages;
  std::vector<std::string> captions;

 private:
  int fAnswer;
};

// Counts how often a queue is deleted.
class CountingServer : public MyQUServer {
 public:
  ~CountingServer() override { ++sDeleted; }
  static int sDeleted;
};
int CountingServer::sDeleted = 0;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrameTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    if (!GuiEnvironment::fUp) GTEST_SKIP() << "no display";
    QueueTest::SetUp();
    OpenWindow();
  }
  // A new queue with its window.
  void OpenWindow() {
    CountingServer::sDeleted = 0;
    server = new CountingServer;
    server->InitPrefs();
    server->Prefs().mLanguage = BString("English");
    frame = new QUServerFrame(server, "Quorvel");
    server->SetMainWindow(frame);
    list = frame->ListCtrl();
  }
  void TearDown() override {
    if (frame != nullptr) {
      frame->Destroy();
      Pump();
    }
    if (GuiEnvironment::fUp) QueueTest::TearDown();
  }

  // A job in the queue; its id.
  int Add(const char* scene, int start, int end) {
    QUEntry* e = Job(Scene(scene), start, end);
    e->mDocumentFile = BString(scene);
    return server->AddNewEntry(e, false);
  }
  QUEntry* Entry(int id) { return server->GetEntryByID(id); }

  void Pulse() {
    frame->GetEventHandler()->QueueEvent(new wxThreadEvent(wxEVT_QU_PULSE_EVENT, kQUMainWindowId));
    Pump();
  }
  // The displayed row of a job.
  long RowOf(int id) {
    for (long row = 0; row < list->GetItemCount(); ++row) {
      list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      Pump();
      const QUEntryInfo* info = list->SelectedEntryInfo();
      if (info != nullptr && info->mEntryID == id) return row;
    }
    return -1;
  }
  void Select(int id) {
    const long row = RowOf(id);
    ASSERT_GE(row, 0) << "job " << id << " is listed";
  }
  void Deselect() {
    for (long row = 0; row < list->GetItemCount(); ++row) list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    Pump();
  }
  void Menu(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    Pump();
  }
  void Click(int id) {
    wxButton* button = frame->Button(id);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    Pump();
  }
  void ClickColumn(int column) {
    wxListEvent event(wxEVT_LIST_COL_CLICK, list->GetId());
    event.SetEventObject(list);
    event.m_col = column;
    list->GetEventHandler()->ProcessEvent(event);
    Pump();
  }
  std::string Cell(long row, long column) { return list->GetItemText(row, column).utf8_string(); }
  std::string Label(int id) { return frame->Button(id)->GetLabel().utf8_string(); }
  bool Enabled(int id) { return frame->Button(id)->IsEnabled(); }
  std::string LogPanel() { return frame->LogTextCtrl()->GetValue().utf8_string(); }
  std::string PrefsFile() { return ReadAll(fHome.File("data/Quorvel/11/QueuePrefs.xml")); }

  CountingServer* server = nullptr;
  QUServerFrame* frame = nullptr;
  QUListCtrl* list = nullptr;
};

TEST_F(FrameTest, SelectedJobControls) {
  const int waiting = Add("waiting.dsc", 1, 2);
  const int remoted = server->AddNewEntry(Received(Scene("remote.dsc"), 4, 77, "10.0.0.9"), false);
  const int finished = Add("finished.dsc", 1, 1);
  const int suspended = Add("suspended.dsc", 1, 2);
  Entry(finished)->mFrameRange.Task(1)->SetDone();
  server->EntryFinished(Entry(finished));
  server->SuspendResumeEntry(suspended, false, false);
  Entry(remoted)->mState = kQUEntrySuspended;
  Pulse();
  ASSERT_EQ(list->GetItemCount(), 4);

  struct Case {
    int id;  // 0: no selection
    bool path, folder, order, cancel, suspend;
    const char* cancelLabel;
    const char* suspendLabel;  // null: not checked
  };
  const Case cases[] = {
      {0, false, false, false, false, false, "Cancel", nullptr},
      {waiting, true, true, true, true, true, "Cancel", "Suspend"},
      {remoted, true, false, false, false, true, "Cancel", "Resume"},
      {finished, true, true, false, true, false, "Delete", "Suspend"},
      {suspended, true, true, true, true, true, "Cancel", "Resume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Deselect();
    if (c.id != 0) Select(c.id);
    Pulse();
    EXPECT_EQ(frame->OutputPathText()->IsEnabled(), c.path);
    EXPECT_EQ(frame->OutputPathText()->GetLabel().empty(), !c.path);
    EXPECT_EQ(Enabled(kQUButtonGoToFolder), c.folder);
    EXPECT_EQ(Enabled(kQUButtonLower), c.order);
    EXPECT_EQ(Enabled(kQUButtonRaise), c.order);
    EXPECT_EQ(Enabled(kQUButtonKill), c.cancel);
    EXPECT_EQ(Enabled(kQUButtonSuspend), c.suspend);
    EXPECT_EQ(Label(kQUButtonKill), c.cancelLabel);
    if (c.suspendLabel != nullptr) {
      EXPECT_EQ(Label(kQUButtonSuspend), c.suspendLabel);
    }
  }

  // The suspend button follows the job's own status, even with the whole
  // queue suspended.
  Menu(kQUMenuSuspendQueue);
  Select(suspended);
  Pulse();
  EXPECT_EQ(Label(kQUButtonSuspend), "Resume");
  Click(kQUButtonSuspend);
  EXPECT_EQ(Entry(suspended)->mState, kQUEntryQueued);
}

TEST_F(FrameTest, CancelOfARunningJobAsksThenSuspendsSilentlyAndRemovesIt) {
  const int running = Add("running.dsc", 1, 3);
  QUFrameTask* task = Entry(running)->mFrameRange.Task(1);
  task->SetRunning();
  Entry(running)->AddRunningTask(task);
  Pulse();
  Select(running);
  Pulse();
  ASSERT_EQ(Label(kQUButtonKill), "Cancel");
  const uint64_t slots = server->NumAvailableLocalProcs();
  {
    MessageBoxAnswers no(wxID_NO);
    Click(kQUButtonKill);
    ASSERT_EQ(no.messages.size(), 1u);
    EXPECT_NE(Entry(running), nullptr);
  }
  MessageBoxAnswers yes(wxID_YES);
  Click(kQUButtonKill);
  ASSERT_EQ(yes.messages.size(), 1u);
  EXPECT_EQ(yes.messages[0], "Cancel and delete selected entry?");
  EXPECT_EQ(yes.captions[0], "Confirm");
  EXPECT_EQ(Entry(running), nullptr);
  Pump();
  EXPECT_EQ(LogPanel().find("suspending"), std::string::npos) << LogPanel();
  // No second local render slot appears.
  EXPECT_EQ(server->NumAvailableLocalProcs(), slots);
}

TEST_F(FrameTest, DeleteOfAFinishedJobAsksTheShortQuestion) {
  const int finished = Add("finished.dsc", 1, 1);
  Entry(finished)->mFrameRange.Task(1)->SetDone();
  server->EntryFinished(Entry(finished));
  Pulse();
  Select(finished);
  MessageBoxAnswers yes(wxID_YES);
  Click(kQUButtonKill);
  ASSERT_EQ(yes.messages.size(), 1u);
  EXPECT_EQ(yes.messages[0], "Delete selected entry?");
  EXPECT_EQ(Entry(finished), nullptr);
}

TEST_F(FrameTest, LowerAndRaiseSwapOrderValues) {
  const int a = Add("a.dsc", 1, 2);
  const int b = Add("b.dsc", 1, 2);
  const int c = Add("c.dsc", 1, 2);
  Pulse();
  Select(c);
  Click(kQUButtonLower);
  EXPECT_EQ(Entry(c)->mPriority, 1);
  EXPECT_EQ(Entry(b)->mPriority, 2);
  EXPECT_EQ(Entry(a)->mPriority, 0);
  Pulse();
  Select(a);
  Click(kQUButtonRaise);
  EXPECT_EQ(Entry(a)->mPriority, 1);
  EXPECT_EQ(Entry(c)->mPriority, 0);
  // The first job has nobody ahead of it.
  Pulse();
  Select(c);
  Click(kQUButtonLower);
  EXPECT_EQ(Entry(c)->mPriority, 0);
}

// A job finishes after the list was last refreshed, and the user moves the
// selected job past it (or moves the job that finished): the finished job
// keeps its place among the finished ones, with no order number, and the
// waiting jobs keep theirs.
TEST_F(FrameTest, LowerAndRaiseLeaveAJobThatFinishedSinceTheLastPulseFinished) {
  struct Case {
    const char* what;
    bool finishSelected;  // else the neighbour finishes
    bool lower;
  };
  const std::vector<Case> cases = {
      {"neighbour ahead finished", false, true},
      {"neighbour behind finished", false, false},
      {"the selected job finished", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(++n);
    const int first = Add(("first" + tag + ".dsc").c_str(), 1, 2);
    const int middle = Add(("middle" + tag + ".dsc").c_str(), 1, 1);
    const int last = Add(("last" + tag + ".dsc").c_str(), 1, 2);
    server->CleanupEntriesOrder();
    Pulse();
    // Lowering the last job passes the middle one; raising the first does.
    const int selected = c.finishSelected ? middle : (c.lower ? last : first);
    Select(selected);
    Pulse();
    Entry(middle)->mFrameRange.Task(1)->SetDone();
    server->EntryFinished(Entry(middle));
    server->CleanupEntriesOrder();
    const int firstOrder = static_cast<int>(Entry(first)->mPriority);
    const int lastOrder = static_cast<int>(Entry(last)->mPriority);
    ASSERT_LT(Entry(middle)->mPriority, 0);
    Click(c.lower ? kQUButtonLower : kQUButtonRaise);
    EXPECT_LT(Entry(middle)->mPriority, 0);
    EXPECT_EQ(firstOrder, Entry(first)->mPriority);
    EXPECT_EQ(lastOrder, Entry(last)->mPriority);
    for (int id : {first, middle, last}) server->RemoveEntry(id, true);
    Pulse();
  }
}

// The suspend button acts on what the last pulse showed; a job that has
// finished since (its last frame came in, or it was resumed elsewhere and
// finished) stays finished: neither shown and kept as suspended nor put
// back among the waiting jobs with all its frames done.
TEST_F(FrameTest, SuspendAndResumeLeaveAJobThatFinishedSinceTheLastPulseFinished) {
  struct Case {
    const char* what;
    bool suspendedFirst;  // shown as suspended (the button resumes)
    const char* label;
  };
  const Case cases[] = {
      {"shown waiting", false, "Suspend"},
      {"shown suspended", true, "Resume"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = Add(("job" + std::to_string(++n) + ".dsc").c_str(), 1, 1);
    if (c.suspendedFirst) server->SuspendResumeEntry(id, false, false);
    Pulse();
    Select(id);
    Pulse();
    ASSERT_EQ(Label(kQUButtonSuspend), c.label);
    if (c.suspendedFirst) server->SuspendResumeEntry(id, true, false);
    Entry(id)->mFrameRange.Task(1)->SetDone();
    server->EntryFinished(Entry(id));
    Click(kQUButtonSuspend);
    EXPECT_EQ(Entry(id)->mState, kQUEntryFinished);
    EXPECT_LT(Entry(id)->mPriority, 0);
    Pulse();
    EXPECT_EQ(Label(kQUButtonKill), "Delete");
    server->RemoveEntry(id, true);
    Pulse();
  }
}

// A selected row that a refresh takes away is no longer selected when rows
// come back: the window never acts on a job that the list does not show
// selected.
TEST_F(FrameTest, ASelectionTheListDroppedStaysDroppedWhenRowsComeBack) {
  const int a = Add("a.dsc", 1, 2);
  const int b = Add("b.dsc", 1, 2);
  const int c = Add("c.dsc", 1, 2);
  Pulse();
  // The row shown last (the list starts sorted by start time).
  long last = -1;
  for (int id : {a, b, c})
    if (RowOf(id) == 2) last = id;
  ASSERT_GT(last, 0);
  Deselect();
  Select(static_cast<int>(last));
  ASSERT_EQ(list->GetSelectedItemCount(), 1);
  server->RemoveEntry(a, true);
  Pulse();
  ASSERT_EQ(list->GetItemCount(), 2);
  const int added = Add("added.dsc", 1, 2);
  Pulse();
  ASSERT_EQ(list->GetItemCount(), 3);
  const QUEntryInfo* selected = list->SelectedEntryInfo();
  const long shown = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (shown < 0) {
    EXPECT_EQ(selected, nullptr) << "job " << (selected != nullptr ? selected->mEntryID : 0)
                                 << " acted on while the list shows no selection";
    EXPECT_FALSE(Enabled(kQUButtonKill));
  } else {
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(RowOf(selected->mEntryID), shown);
  }
  MessageBoxAnswers yes(wxID_YES);
  Click(kQUButtonKill);
  EXPECT_NE(Entry(added), nullptr) << "the job added after the selection went is not cancelled";
}

// A re-sort leaves the selection on its row, which may then hold another
// job: the "Selected Job" box follows at once, so what it shows is the job
// its buttons act on.
TEST_F(FrameTest, TheSelectedJobBoxFollowsTheSelectedRowWhenTheListIsResorted) {
  const int alpha = Add("alpha.dsc", 1, 1);
  const int beta = Add("beta.dsc", 1, 2);
  Entry(alpha)->mOutputFile.SetPath(fHome.File("out/alpha.png").c_str(), BPath::kPosixPath);
  Entry(beta)->mOutputFile.SetPath(fHome.File("out/beta.png").c_str(), BPath::kPosixPath);
  Entry(alpha)->mFrameRange.Task(1)->SetDone();
  server->EntryFinished(Entry(alpha));
  Pulse();
  Select(alpha);
  bool moved = false;
  for (int column : {0, 0, 11, 11, 5, 5}) {
    SCOPED_TRACE(column);
    ClickColumn(column);
    const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    ASSERT_GE(row, 0);
    const QUEntryInfo* selected = list->SelectedEntryInfo();
    ASSERT_NE(selected, nullptr);
    const bool isAlpha = selected->mEntryID == alpha;
    if (!isAlpha) moved = true;
    EXPECT_EQ(Cell(row, 0), isAlpha ? "alpha.dsc" : "beta.dsc");
    EXPECT_EQ(frame->OutputPathText()->GetLabelText().utf8_string(), fHome.File(isAlpha ? "out/alpha.png" : "out/beta.png"));
    EXPECT_EQ(Label(kQUButtonKill), isAlpha ? "Delete" : "Cancel");
    EXPECT_EQ(Enabled(kQUButtonLower), !isAlpha) << "a finished job has no place in the order";
    EXPECT_EQ(Enabled(kQUButtonSuspend), !isAlpha);
  }
  EXPECT_TRUE(moved) << "some sort put the other job under the selection";
}

TEST_F(FrameTest, JobListColumnsSortingAndLooks) {
  const int first = Add("first.dsc", 1, 2);
  const int second = Add("second.dsc", 1, 1);
  Entry(first)->mTimeStarted = 1000000000;
  Entry(second)->mTimeStarted = 1000000100;
  Entry(second)->mFrameRange.Task(1)->SetDone();
  server->EntryFinished(Entry(second));
  const int remoted = server->AddNewEntry(Received(Scene("remote.dsc"), 2, 9, "10.0.0.9"), false);
  Entry(remoted)->mTimeStarted = 1000000050;
  Pulse();
  ASSERT_EQ(list->GetItemCount(), 3);
  ASSERT_EQ(list->GetColumnCount(), 12);

  // A fresh list: Start Time, newest first.
  EXPECT_EQ(list->SortCriteria(), 3);
  EXPECT_EQ(Cell(0, 0), "second.dsc");
  EXPECT_EQ(Cell(2, 0), "first.dsc");
  EXPECT_EQ(Cell(0, 11), "-");
  EXPECT_EQ(Cell(2, 11), "1");
  EXPECT_EQ(Cell(1, 10), "10.0.0.9");
  EXPECT_EQ(Cell(2, 10), "Local");
  EXPECT_EQ(list->OnGetItemAttr(0)->GetTextColour(), wxColour(30, 150, 30));
  EXPECT_EQ(list->OnGetItemAttr(1)->GetTextColour(), *wxBLUE);
  EXPECT_EQ(list->OnGetItemAttr(2), nullptr);

  ClickColumn(3);
  EXPECT_EQ(list->SortDirection(), 0);
  EXPECT_EQ(Cell(0, 0), "first.dsc");
  ClickColumn(3);
  EXPECT_EQ(list->SortDirection(), 1);
  EXPECT_EQ(Cell(0, 0), "second.dsc");
  ClickColumn(5);
  EXPECT_EQ(list->SortCriteria(), 5);
  EXPECT_EQ(list->SortDirection(), 1);
  EXPECT_EQ(Cell(0, 5), "Waiting");
  EXPECT_EQ(Cell(2, 5), "Done");

  // While the queue is suspended every status reads "Suspended*".
  Menu(kQUMenuSuspendQueue);
  Pulse();
  EXPECT_TRUE(frame->QueueMenu()->IsChecked(kQUMenuSuspendQueue));
  for (long row = 0; row < 3; ++row) EXPECT_EQ(Cell(row, 5), "Suspended*");
  Menu(kQUMenuSuspendQueue);
  Pulse();
  EXPECT_FALSE(frame->QueueMenu()->IsChecked(kQUMenuSuspendQueue));
  EXPECT_EQ(Cell(2, 5), "Done");
}

TEST_F(FrameTest, MenusToggleModesLogPanelAndLanguage) {
  const struct {
    int id;
    const char* key;
  } modes[] = {{kQUMenuLaunchLocal, "Local=\"0\""}, {kQUMenuLaunchRemote, "Remote=\"0\""},
               {kQUMenuAcceptRemote, "AcceptRemote=\"0\""}};
  for (const auto& m : modes) {
    Menu(m.id);
    Pulse();
    EXPECT_FALSE(frame->QueueMenu()->IsChecked(m.id)) << m.key;
    EXPECT_NE(PrefsFile().find(m.key), std::string::npos) << m.key << " saved";
  }
  EXPECT_FALSE(server->LocalLaunching());
  EXPECT_FALSE(server->RemoteLaunching());
  EXPECT_FALSE(server->AcceptRemote());

  frame->ShowLogPanel(true);
  Pump();
  ASSERT_TRUE(frame->LogPanelShown());
  Menu(kQUMenuToggleLog);
  EXPECT_FALSE(frame->LogPanelShown());
  EXPECT_FALSE(frame->QueueMenu()->IsChecked(kQUMenuToggleLog));
  EXPECT_NE(PrefsFile().find("ShowLog=\"0\""), std::string::npos);
  frame->GetEventHandler()->QueueEvent(new wxThreadEvent(wxEVT_QU_LOG_EVENT, kQUMainWindowId));
  wxThreadEvent* hidden = new wxThreadEvent(wxEVT_QU_LOG_EVENT, kQUMainWindowId);
  hidden->SetString("while hidden\n");
  frame->GetEventHandler()->QueueEvent(hidden);
  Pump();
  Menu(kQUMenuToggleLog);
  EXPECT_TRUE(frame->LogPanelShown());
  EXPECT_TRUE(frame->QueueMenu()->IsChecked(kQUMenuToggleLog));
  EXPECT_NE(LogPanel().find("while hidden\n"), std::string::npos);

  MessageBoxAnswers ok(wxID_OK);
  Menu(kQUMenuEnglish);
  EXPECT_EQ(ok.messages.size(), 0u) << "the language already selected";
  Menu(kQUMenuGerman);
  ASSERT_EQ(ok.messages.size(), 1u);
  EXPECT_EQ(ok.messages[0], "You must restart Quorvel for this change to take effect");
  EXPECT_STREQ(server->Prefs().mLanguage.c_str(), "German");
  Menu(kQUMenuGerman);
  EXPECT_EQ(ok.messages.size(), 1u);
}

TEST_F(FrameTest, LogMessagesGoVerbatimToThePanelAndTheFile) {
  const std::string logFile = frame->LogFilePath().GetFullPath();
  EXPECT_EQ(logFile, fHome.File("data/Quorvel/11/log.txt"));
  wxThreadEvent* event = new wxThreadEvent(wxEVT_QU_LOG_EVENT, kQUMainWindowId);
  event->SetString("100% done %s %d\n");
  frame->GetEventHandler()->QueueEvent(event);
  Pump();
  EXPECT_NE(LogPanel().find("100% done %s %d\n"), std::string::npos);
  const std::string text = ReadAll(logFile);
  const std::string stamp = wxDateTime::Now().Format("%X").utf8_string();
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.find(": ")), ": 100% done %s %d\n");
  EXPECT_EQ(text.find(": "), stamp.size()) << text;
}

// Names of files are bytes: one in another encoding than UTF-8 still shows
// in the job list, the output path and the log panel (each byte that is not
// UTF-8 as the replacement character), and the rest of its text with it.
TEST_F(FrameTest, NamesOutsideUtf8StillShow) {
  const std::string latin = "sc\xe8ne \xff.dsc";
  const std::string shown = "sc\xef\xbf\xbdne \xef\xbf\xbd.dsc";
  const int plain = Add("plain.dsc", 1, 2);
  const int odd = Add(latin.c_str(), 1, 2);
  Entry(plain)->mOutputFile.SetPath(fHome.File("out/caf\xc3\xa9.png").c_str(), BPath::kPosixPath);
  Entry(odd)->mOutputFile.SetPath(fHome.File("out/r\xe9sultat.png").c_str(), BPath::kPosixPath);
  Pulse();
  const struct {
    int id;
    const char* document;
    const char* outputFile;
  } cases[] = {
      {plain, "plain.dsc", "caf\xc3\xa9.png"},
      {odd, shown.c_str(), "r\xef\xbf\xbdsultat.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const long row = RowOf(c.id);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 0), c.document);
    EXPECT_EQ(Cell(row, 1), c.outputFile);
    Pulse();
    EXPECT_EQ(frame->OutputPathText()->GetLabelText().utf8_string(), fHome.File("out/") + c.outputFile);
  }

  server->DoServerMsg(BString(("Queue entry " + latin + " and caf\xc3\xa9\n").c_str()));
  server->DoServerMsg(BString("after it\n"));
  Pump();
  EXPECT_NE(LogPanel().find("Queue entry " + shown + " and caf\xc3\xa9\nafter it\n"), std::string::npos) << LogPanel();
  const std::string text = ReadAll(frame->LogFilePath().GetFullPath());
  EXPECT_NE(text.find(": Queue entry " + shown + " and caf\xc3\xa9\n"), std::string::npos) << text;
  const size_t after = text.find(": after it\n");
  ASSERT_NE(after, std::string::npos) << text;
  const size_t lineStart = text.rfind('\n', after);
  ASSERT_NE(lineStart, std::string::npos) << text;
  EXPECT_EQ(text.substr(lineStart + 1, after - lineStart - 1).find("Queue entry"), std::string::npos)
      << "the next record on a line of its own: " << text;
}

// Names come from outside: what marks a mnemonic, markup or a format in
// them is shown as it is, in the job list and in the output path the
// "Selected Job" box shows (its label text, which is what is drawn), for
// each of two jobs named alike.
TEST_F(FrameTest, NamesWithMnemonicMarkupOrFormatCharactersShowAsTheyAre) {
  const std::string longName = std::string(180, 'n') + "&.png";
  const struct {
    const char* document;
    std::string outputFile;
  } cases[] = {
      {"Tom & Jerry.dsc", "Tom & Jerry && _u_.png"},
      {"Tom & Jerry %s %n.dsc", "<b>bold<\\b> &amp; %s %d.png"},
      {"sc\xc3\xa8ne & caf\xc3\xa9.dsc", "\xe6\x97\xa5\xe6\x9c\xac & co.png"},
      {"long.dsc", longName},
  };
  std::vector<int> ids;
  for (const auto& c : cases) {
    ids.push_back(Add(c.document, 1, 2));
    ASSERT_GT(ids.back(), 0) << c.document;
    Entry(ids.back())->mOutputFile.SetPath(fHome.File("out & more/" + c.outputFile).c_str(), BPath::kPosixPath);
  }
  Pulse();
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].document);
    const long row = RowOf(ids[i]);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 0), cases[i].document);
    EXPECT_EQ(Cell(row, 1), cases[i].outputFile);
    Pulse();
    EXPECT_EQ(frame->OutputPathText()->GetLabelText().utf8_string(), fHome.File("out & more/" + cases[i].outputFile));
  }
}

TEST_F(FrameTest, StartCloseAndQuit) {
  // The previous run's log is kept as the older copy at start; this run's
  // log starts empty.
  const std::string logFile = frame->LogFilePath().GetFullPath();
  EXPECT_EQ(logFile, fHome.File("data/Quorvel/11/log.txt"));
  std::ofstream(logFile) << "old run\n";
  server->Prefs().mShowLog = false;
  ASSERT_EQ(frame->StartServer(), 0);
  EXPECT_FALSE(std::ifstream(logFile).good() && ReadAll(logFile).find("old run") != std::string::npos);
  EXPECT_EQ(ReadAll(fHome.File("data/Quorvel/11/log.old.txt")), "old run\n");
  EXPECT_FALSE(frame->LogPanelShown());
  EXPECT_FALSE(frame->QueueMenu()->IsChecked(kQUMenuToggleLog));
  frame->Show(true);
  Pump();

  // Closing the window hides it; the queue keeps working.
  frame->Close(false);
  Pump();
  EXPECT_FALSE(frame->IsShown());
  ASSERT_NE(frame->Server(), nullptr);
  EXPECT_TRUE(frame->Server()->IsRunning());
  Menu(wxID_CLOSE);
  EXPECT_FALSE(frame->IsShown());
  // A bring-to-front request shows it again at the next pulse.
  server->SetBringToFrontRequested(true);
  Pulse();
  EXPECT_TRUE(frame->IsShown());

  // Quit from the menu, then the queue's own quit event: one shutdown.
  wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
  exit.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(exit);
  EXPECT_EQ(CountingServer::sDeleted, 1);
  frame->GetEventHandler()->QueueEvent(new wxThreadEvent(wxEVT_QU_QUIT_EVENT, kQUMainWindowId));
  frame = nullptr;  // the event loop destroys it
  Pump();
  EXPECT_EQ(CountingServer::sDeleted, 1);
  EXPECT_NE(ReadAll(fHome.File("data/Quorvel/11/QueuePrefs.xml")).find("QuorvelPrefs"), std::string::npos);
}

// A quit (SIGTERM or SIGINT) that comes while the farm-key dialog is open,
// which is then answered OK: the quit runs once, the key entered is not
// taken, and nothing reaches the queue that the quit deleted.
class QuitWhileDialogOpen : public wxModalDialogHook {
 public:
  explicit QuitWhileDialogOpen(wxWindow* frame) : fFrame(frame) { Register(); }
  ~QuitWhileDialogOpen() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (wxTextEntryDialog* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) {
      entry->SetValue(wxString(std::string(64, 'b')));
      wxThreadEvent quit(wxEVT_QU_QUIT_EVENT, kQUMainWindowId);
      fFrame->GetEventHandler()->ProcessEvent(quit);
      ++dialogs;
    }
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  int dialogs = 0;

 private:
  wxWindow* fFrame;
};

// A quit (a signal, a second copy's request) that comes while a message box
// of the window is open, with the event loop running on meanwhile.
class QuitWhileMessageBoxOpen : public wxModalDialogHook {
 public:
  QuitWhileMessageBoxOpen(wxFrame* frame, int answer) : fFrame(frame), fAnswer(answer) { Register(); }
  ~QuitWhileMessageBoxOpen() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (dynamic_cast<wxMessageDialogBase*>(dialog) == nullptr) return wxID_NONE;
    ++boxes;
    wxThreadEvent quit(wxEVT_QU_QUIT_EVENT, kQUMainWindowId);
    fFrame->GetEventHandler()->ProcessEvent(quit);
    Pump();
    windowKept = fFrame.get() != nullptr;
    return fAnswer;
  }
  void Exit(wxDialog*) override {}
  int boxes = 0;
  bool windowKept = false;

 private:
  wxWeakRef<wxFrame> fFrame;
  int fAnswer;
};

// The window outlives each of its message boxes; the quit runs once the box
// is closed, and the box's answer is not acted on.
TEST_F(FrameTest, AQuitWhileAMessageBoxIsOpenRunsOnceItCloses) {
  const struct {
    const char* what;
    int answer;
  } cases[] = {
      {"the cancel question", wxID_YES},
      {"the about box", wxID_OK},
      {"the restart notice of a language change", wxID_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (frame == nullptr) OpenWindow();
    const int id = Add("a.dsc", 1, 2);
    Pulse();
    Select(id);
    // The quit destroys the window once the event loop gets to it, which
    // may be before the box's caller returns: it is looked at only while
    // it is there.
    wxWeakRef<QUServerFrame> window(frame);
    {
      QuitWhileMessageBoxOpen hook(frame, c.answer);
      if (c.answer == wxID_YES) {
        Click(kQUButtonKill);
      } else {
        Menu(std::string(c.what) == "the about box" ? static_cast<int>(wxID_ABOUT) : static_cast<int>(kQUMenuGerman));
      }
      EXPECT_EQ(1, hook.boxes);
      EXPECT_TRUE(hook.windowKept) << "the window is not destroyed under its box";
    }
    EXPECT_EQ(CountingServer::sDeleted, 1) << "the quit ran once";
    if (window) {
      EXPECT_EQ(window->Server(), nullptr);
    }
    frame = nullptr;  // the event loop destroys it
    Pump();
  }
}

TEST_F(FrameTest, AQuitWhileTheFarmKeyDialogIsOpenRunsOnceItCloses) {
  server->ReadPrefs();  // makes and saves the first key
  ASSERT_EQ(frame->StartServer(), 0);
  const std::string key = server->Prefs().mFarmKey.c_str();
  ASSERT_EQ(64u, key.size());
  {
    QuitWhileDialogOpen hook(frame);
    wxCommandEvent event(wxEVT_MENU, kQUMenuFarmKey);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(1, hook.dialogs);
  }
  EXPECT_EQ(CountingServer::sDeleted, 1);
  EXPECT_EQ(frame->Server(), nullptr);
  frame = nullptr;  // the event loop destroys it
  Pump();
  const std::string prefs = ReadAll(fHome.File("data/Quorvel/11/QueuePrefs.xml"));
  EXPECT_NE(prefs.find(key), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find(std::string(64, 'b')), std::string::npos) << prefs;
}

// Enters a key in the farm key dialog and answers every message box,
// keeping their texts.
class EntersFarmKey : public wxModalDialogHook {
 public:
  explicit EntersFarmKey(const std::string& key) : fKey(key) { Register(); }
  ~EntersFarmKey() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (wxTextEntryDialog* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) entry->SetValue(wxString(fKey));
    if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog))
      messages.push_back(box->GetMessage().utf8_string());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> messages;

 private:
  std::string fKey;
};

// A farm key entered while the preferences cannot be written (here a
// file-size limit below their size) holds for this run only: the next
// start would go back to the old key, and the machines given the new one
// would be refused. The user is told at once, and the file keeps the old
// key whole; with room again, the key entered next is kept.
TEST_F(FrameTest, AFarmKeyThatCannotBeSavedIsReported) {
  server->ReadPrefs();  // makes and saves the first key
  ASSERT_EQ(frame->StartServer(), 0);
  const std::string key = server->Prefs().mFarmKey.c_str();
  ASSERT_EQ(64u, key.size());
  const std::string entered(64, 'd');
  {
    EntersFarmKey hook(entered);
    struct rlimit was;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &was));
    void (*signalWas)(int) = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {16, was.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    Menu(kQUMenuFarmKey);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, signalWas);
    ASSERT_EQ(1u, hook.messages.size()) << "the failed save is reported";
    // With the system's reason, not a guess at the disk.
    EXPECT_NE(std::string::npos, hook.messages[0].find("could not be saved in " + std::string(QueuePrefsPath().GetFullPath()) +
                                                       ": File too large; it holds only"))
        << hook.messages[0];
  }
  EXPECT_EQ(entered, std::string(server->Prefs().mFarmKey.c_str())) << "the key holds for this run";
  EXPECT_NE(std::string::npos, PrefsFile().find(key)) << PrefsFile();
  const std::string later(64, 'e');
  EntersFarmKey hook(later);
  Menu(kQUMenuFarmKey);
  EXPECT_TRUE(hook.messages.empty()) << hook.messages[0];
  EXPECT_NE(std::string::npos, PrefsFile().find(later)) << PrefsFile();
}

}  // namespace
