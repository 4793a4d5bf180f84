// Paths, file search and alerts of the scene SDK.
#include <gtest/gtest.h>

#include <string>

#include "BError.h"
#include "BFileSearch.h"
#include "DvrAlert.h"
#include "DvrAlertInternal.h"
#include "DvrFileSearch.h"
#include "DvrPath.h"
#include "SdkTestSupport.h"
#include "TempFolder.h"
#include "XMLStringRes.h"

namespace {

::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new sdktest::HomeEnvironment);

// A path made without text and one made from an empty text behave alike: their text is an empty
// string rather than a null pointer, and creating a folder fails.
TEST(DvrPath, EmptyPathsHaveEmptyTextAndRefuseDiskOperations) {
  DvrPath none;
  DvrPath empty("");
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(none.GetFullPath(), "");
  EXPECT_STREQ(none.c_str(), "");
  EXPECT_STREQ(static_cast<const char*>(empty), "");
  EXPECT_FALSE(none.CreateDir());
  EXPECT_FALSE(empty.CreateDir());
  // Deleting has no result to check; it must return and leave the path empty.
  none.DeleteThisFile();
  empty.DeleteThisFile();
  EXPECT_TRUE(none.IsEmpty());
}

TEST(DvrPath, CopiesOwnTheirTextAndSelfAssignmentKeepsIt) {
  DvrPath a("/tmp/one/two.txt");
  DvrPath b(a);
  // Changing the source after the copy shows that b does not share a's text.
  a = "/other";
  EXPECT_STREQ(b.c_str(), "/tmp/one/two.txt");
  b = b;
  EXPECT_STREQ(b.c_str(), "/tmp/one/two.txt");
  // A path set from its own text keeps that text.
  b.SetPath(b.c_str());
  // The argument points into the path's own text, so that text must not be released or overwritten
  // before it has been read.
  EXPECT_STREQ(b.c_str(), "/tmp/one/two.txt");
  // The cast selects assignment from a character pointer; a null one empties the path.
  b = static_cast<const char*>(nullptr);
  EXPECT_TRUE(b.IsEmpty());
}

// The edits work on one path in turn, so each expected text depends on the step before it.
TEST(DvrPath, QueriesAndEditsGoThroughThePathRules) {
  DvrPath p("/data/scenes/Walk.dv3");
  EXPECT_STREQ(p.GetFileName(true), "Walk.dv3");
  EXPECT_STREQ(p.GetFileName(false), "Walk");
  EXPECT_STREQ(p.GetExtension(), "dv3");
  EXPECT_FALSE(p.IsRelative());
  p.ForceExtension("dvz");
  EXPECT_STREQ(p.c_str(), "/data/scenes/Walk.dvz");
  // The last part goes together with its slash, whether it is a file or a folder: here Walk.dvz is
  // dropped.
  p.MoveUpOneFolder();
  EXPECT_STREQ(p.c_str(), "/data/scenes");
  // The separating slash is supplied by AppendPath.
  p.AppendPath("textures");
  EXPECT_STREQ(p.c_str(), "/data/scenes/textures");
  EXPECT_TRUE(DvrPath("a/b").IsRelative());
}

// The answer lies in a buffer that all paths share for the same query, not in the path asked. A
// caller that needs it for longer must copy it before the next call.
TEST(DvrPath, AQueryAnswerIsOverwrittenByTheNextSameQuery) {
  DvrPath first("/a/skin.png");
  DvrPath second("/b/hair.tif");
  const char* answer = first.GetExtension();
  EXPECT_STREQ(answer, "png");
  second.GetExtension();
  EXPECT_STREQ(answer, "tif");
}

// A path text may be longer than any the system opens (many folders, or
// ".." steps): every answer is given whole, however long, and one handed out
// before a longer answer of its query still reads as a text.
TEST(DvrPath, LongPathsGetWholeAnswers) {
  std::string folder;
  // This gives 15390 characters: 1500 times the seven of "/folder", plus 4890 digits.
  for (int i = 0; i < 1500; ++i) folder += "/folder" + std::to_string(i);
  // One very long name tests the file name answers, as the many folders test the folder answers.
  const std::string name(6000, 'n');
  DvrPath deep((folder + "/skin.png").c_str());
  DvrPath longName(("/maps/" + name + ".tif").c_str());
  // The temporary path is gone after this statement, yet the pointer stays readable because the
  // answer is not held by the path. The long query that follows needs more room, and it must not
  // release or change this text.
  const char* shortFolder = DvrPath("/a/b.png").GetFolderFullPath();
  EXPECT_EQ(std::string(deep.GetFolderFullPath()), folder);
  EXPECT_STREQ(shortFolder, "/a") << "the earlier answer";
  EXPECT_EQ(std::string(deep.GetFolder()), folder);
  EXPECT_STREQ(deep.GetFileName(true), "skin.png");
  EXPECT_EQ(std::string(longName.GetFileName(false)), name);
  EXPECT_EQ(std::string(longName.GetFileName(true)), name + ".tif");
  EXPECT_STREQ(longName.GetExtension(), "tif");
  // The buffer a long answer made serves the short ones after it.
  const char* answer = DvrPath("/x/one.png").GetFolderFullPath();
  // The buffer is now large enough, so this answer is written over the previous one and the
  // pointer kept above reads "/y".
  DvrPath("/y/two.png").GetFolderFullPath();
  EXPECT_STREQ(answer, "/y");
  DvrPath edited((folder + "/skin.png").c_str());
  edited.ForceExtension("tif");
  EXPECT_EQ(std::string(edited.c_str()), folder + "/skin.tif");
}

TEST(DvrPath, CreateDirMakesParentsAndDiskAnswersFollow) {
  testsupport::TempFolder folder;
  DvrPath deep(folder.File("x/y/z").c_str());
  // The same object answers differently before and after CreateDir, so the answer comes from the
  // disk and is not remembered.
  EXPECT_FALSE(deep.DirExists());
  EXPECT_TRUE(deep.CreateDir());
  EXPECT_TRUE(deep.DirExists());
  folder.WriteFile("x/file.txt", "1");
  DvrPath file(folder.File("x/file.txt").c_str());
  EXPECT_TRUE(file.FileExists());
  file.DeleteThisFile();
  EXPECT_FALSE(file.FileExists());
}

TEST(DvrFileSearch, FindsInSearchPathsAndKeepsTheTextOfAMissingFile) {
  testsupport::TempFolder folder;
  folder.WriteFile("leaf.obj", "v 0 0 0\n");
  folder.WriteFile("twig.obj", "v 0 0 0\n");
  // Registered for all file types, so the searches below reach this folder whichever type they ask
  // for.
  BFileSearch::AddSearchPath(BPath(folder.Path().c_str(), BPath::kPosixPath, nullptr), BFileSearch::kFileTypeAll,
                             true, false);
  DvrPath found("leaf.obj");
  EXPECT_TRUE(DvrFileSearch::FindFile(found, DvrFileSearch::kAnyFile));
  EXPECT_STREQ(found.c_str(), folder.File("leaf.obj").c_str());

  DvrPath image("twig.obj");
  // The type asked for does not filter by extension: an .obj file is found as an image.
  EXPECT_TRUE(DvrFileSearch::FindFile(image, DvrFileSearch::kImageFile));
  EXPECT_STREQ(image.c_str(), folder.File("twig.obj").c_str());
  // A file not found keeps its text, whatever the type (unknown ones too).
  for (int type : {static_cast<int>(DvrFileSearch::kGeometryFile), 7, -1}) {
    DvrPath missing("nowhere_at_all.obj");
    EXPECT_FALSE(DvrFileSearch::FindFile(missing, type)) << type;
    EXPECT_STREQ(missing.c_str(), "nowhere_at_all.obj") << type;
  }
  // The search lists are shared by the whole program. Emptying them keeps this test's temporary
  // folder and its missing file out of later tests.
  BFileSearch::EmptySearchPaths();
  BFileSearch::EmptyFilesFound();
  BFileSearch::ResetMissingFileList();
}

// Records what reached it and answers as told.
class RecordingAlert : public DvrAlert {
 public:
  long Show(DvrAlertType type, long code, const char* text) override {
    lastType = type;
    lastCode = code;
    // Building a string from a null pointer is undefined, so a missing text is recorded as an
    // empty one.
    lastText = text ? text : "";
    return answer;
  }
  long SimpleYesNo(long, long) override { return answer; }
  DvrAlertType lastType = kDvrAlertNote;
  long lastCode = 0;
  std::string lastText;
  long answer = 1;
};

// Answers 1, 2 and 3 come back as yes, no and no response. The type is mapped separately: 5, which
// is none of the three named ones, reaches the alert as a warning.
TEST(DvrAlert, AdapterMapsTypesAndAnswers) {
  RecordingAlert alert;
  struct Case {
    int type;
    long answer;
    DvrAlertType seen;
    BError::RESPONSE reported;
  } cases[] = {{BError::kError, 1, kDvrAlertError, BError::kResponseYesOk},
               {BError::kNote, 2, kDvrAlertNote, BError::kResponseNoCancel},
               {BError::kWarning, 3, kDvrAlertWarning, BError::kNoResponse},
               {5, 1, kDvrAlertWarning, BError::kResponseYesOk}};
  for (const Case& c : cases) {
    alert.answer = c.answer;
    // The call enters through the base library's interface, so both mappings are crossed: the type
    // on the way in and the answer on the way out.
    EXPECT_EQ(alert.Internal()->Show(static_cast<BError::TYPE>(c.type), 42, "hello"), c.reported) << c.type;
    EXPECT_EQ(alert.lastType, c.seen) << c.type;
    EXPECT_EQ(alert.lastCode, 42);
    EXPECT_EQ(alert.lastText, "hello");
  }
  alert.answer = 3;
  // The yes/no question uses the same mapping, so 3 is again no response.
  EXPECT_EQ(alert.Internal()->SimpleYesNo(1, 2), BError::kNoResponse);
}

TEST(DvrAlert, InstalledAlertReceivesTheBaseLibrarysCallsUntilItGoes) {
  // The installed alert is a global; it is kept here and put back at the end for the tests that
  // follow.
  BAlert* before = BError::msAlert;
  {
    // The inner block ends this alert's life while the test goes on, so the effect of its
    // destructor can be checked.
    RecordingAlert alert;
    DvrAlert::SetAlertObject(&alert);
    bWarning("careful");
    EXPECT_EQ(alert.lastText, "careful");
    // The default answers of an alert that overrides nothing.
    DvrAlert plain;
    EXPECT_EQ(plain.Show(kDvrAlertError, 1, 2, 3), 1);
    EXPECT_EQ(plain.SimpleOkCancel(1, 2), 1);
  }
  // A destroyed alert is no longer called.
  EXPECT_EQ(BError::msAlert, nullptr);
  // With no alert installed, a warning must simply return.
  bWarning("nobody listens");
  BError::msAlert = before;
}

TEST(DvrAlert, ResourceStringsAreCopiedWithinTheBuffer) {
  XMLStringRes* saved = gXMLStringRes;
  // Without a string table the call fails and must leave the buffer as it was.
  gXMLStringRes = nullptr;
  char buffer[16] = "unchanged";
  EXPECT_FALSE(DvrAlert::GetResourceString(147, 0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "unchanged");

  XMLStringRes table;
  const std::string file = std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/languages.xml";
  ASSERT_TRUE(table.OpenResFile(file.c_str()));
  table.SetLang("English");
  gXMLStringRes = &table;
  // The 14 characters and their terminator take 15 of the 16 bytes.
  EXPECT_TRUE(DvrAlert::GetResourceString(1032, 81, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "DravoSdk.prefs");
  // "DravoSdk.prefs" is 14 characters: four of them fill four bytes, with
  // no terminator.
  char small[6] = "#####";
  EXPECT_TRUE(DvrAlert::GetResourceString(1032, 81, small, 4));
  // The size passed was 4, so the fifth byte must still be '#'. The array's own last byte keeps
  // its terminator.
  EXPECT_EQ(std::string(small, 5), "Drav#");
  EXPECT_FALSE(DvrAlert::GetResourceString(1032, 9999, buffer, sizeof buffer));
  // The table is a local, so the global pointer must leave it before the test returns.
  gXMLStringRes = saved;
}

}  // namespace
