// The keyword parser and the scene text syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "MEM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// What the test handlers saw, in order.
struct Trace {
  std::vector<std::string> calls;
  std::vector<void*> existing;
  std::vector<std::string> names;
};
Trace* gTrace = nullptr;
int gItems[16];
int gNextItem = 0;

void* ValueCmd(BFile* file, DEParser*, char* keyword, char*, void*) {
  long value = 0;
  file->getlong(&value);
  gTrace->calls.push_back(std::string(keyword) + " " + std::to_string(value));
  return nullptr;
}

void* NamedCmd(BFile*, DEParser*, char* keyword, char* name, void* existing) {
  gTrace->calls.push_back(std::string(keyword) + " [" + (name ? name : "(null)") + "]");
  gTrace->existing.push_back(existing);
  gTrace->names.push_back(name ? name : "");
  return existing ? existing : &gItems[gNextItem++ % 16];
}

void* StopCmd(BFile* file, DEParser* parser, char*, char*, void*) {
  parser->AbortCurrentBlock(file);
  parser->SetContinue(false);
  gTrace->calls.push_back("stop");
  return nullptr;
}

void* HookCall(BFile*, DEParser*, char* keyword, char*, void*, void* data) {
  gTrace->calls.push_back(std::string(static_cast<const char*>(data)) + " " + keyword);
  return nullptr;
}

// "warn": a value the reader does not take, told with the file's name and
// the line it stands on.
void* WarnCmd(BFile* file, DEParser*, char* keyword, char*, void*) {
  DEWarnValue(file, keyword, "is not taken");
  return nullptr;
}

void RegisterTestCommands(DEParser& parser) {
  parser.AddCommand("value", ValueCmd, false);
  parser.AddCommand("warn", WarnCmd, false);
  parser.AddCommand("actor", NamedCmd, true);
  parser.AddCommand("prop", NamedCmd, true);
  parser.AddCommand("stop", StopCmd, false);
}

// A scene whose top-level block knows the test keywords.
class TestScene : public DEScene {
 public:
  TestScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  void InitParser(DEParser* parser) override { RegisterTestCommands(*parser); }
};

class ParserTest : public ::testing::Test {
 protected:
  ParserTest() {
    gTrace = &trace;
    gNextItem = 0;
    gFileVersion = 8.0f;
  }
  ~ParserTest() override { gTrace = nullptr; }

  // Parses text as one block with a parser of the test keywords.
  void Parse(const std::string& text, DEParser* parser = nullptr) {
    const std::string path = folder.Path() + "/block.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    ASSERT_TRUE(file);
    DEParser local;
    if (!parser) {
      RegisterTestCommands(local);
      parser = &local;
    }
    parser->ParseAsciiStream(file.get());
    file->Close();
  }

  Trace trace;
  testsupport::TempFolder folder;
  detest::RecordingAlert alert;
};

TEST_F(ParserTest, ReadsKeywordsSkipsCommentsUnknownWordsAndBlocks) {
  TestScene scene;
  EXPECT_EQ(scene.ReadScript((kData + "basic.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"actor [lHand]", "value 1", "prop [Box{x]", "actor [lHand]",
                                                   "value 2", "actor []"}));
  ASSERT_EQ(trace.existing.size(), 4u);
  EXPECT_EQ(trace.existing[0], nullptr);
  EXPECT_EQ(trace.existing[2], &gItems[0]) << "the repeated entry reaches the first item";
  EXPECT_EQ(trace.existing[3], nullptr);
  EXPECT_TRUE(alert.warnings.empty());
  EXPECT_STREQ(gScriptName, "none");
}

TEST_F(ParserTest, NamedItemsAreKeptPerParser) {
  DEParser parser;
  RegisterTestCommands(parser);
  Parse("{\nactor lHand\nactor\nactor lHand\nactor  \"quoted name\"  \n}\n", &parser);
  EXPECT_EQ(parser.GetNamedItem("actor", "lHand"), &gItems[0]);
  EXPECT_EQ(parser.GetNamedItem("actor", ""), &gItems[1]);
  EXPECT_EQ(parser.GetNamedItem("actor", "quoted name"), &gItems[2]);
  EXPECT_EQ(parser.GetNamedItem("actor", "LHAND"), nullptr);
  EXPECT_EQ(parser.GetNamedItem("prop", "lHand"), nullptr);
  EXPECT_EQ(parser.GetNamedItem("nothing", "lHand"), nullptr);
  EXPECT_EQ(parser.FindCommand("actor")->numNamedItems, 3);
}

// Items added by hand and by blocks: each name finds its first item,
// under its own keyword only, the same name cut at the field's length finds
// what the long one does, and a command added after items were read keeps
// its own list.
TEST_F(ParserTest, ManyNamedItemsEachFindTheFirstOfTheirName) {
  DEParser parser;
  RegisterTestCommands(parser);
  std::string text = "{\n";
  for (int i = 0; i < 8; ++i) text += "actor part" + std::to_string(i) + "\nprop part" + std::to_string(i) + "\n";
  Parse(text + "actor part7\n}\n", &parser);
  ASSERT_EQ(parser.FindCommand("actor")->numNamedItems, 8);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "part" + std::to_string(i);
    EXPECT_EQ(parser.GetNamedItem("actor", name.c_str()), &gItems[2 * i]) << name;
    EXPECT_EQ(parser.GetNamedItem("prop", name.c_str()), &gItems[2 * i + 1]) << name;
  }
  int first = 0, second = 0, late = 0;
  const std::string longName(300, 'n');
  PARSE_COMMAND* actor = parser.FindCommand("actor");
  parser.AddNamedItem(actor, "twice", &first);
  parser.AddNamedItem(actor, "twice", &second);
  parser.AddNamedItem(actor, longName.c_str(), &first);
  EXPECT_EQ(parser.GetNamedItem("actor", "twice"), &first);
  EXPECT_EQ(parser.GetNamedItem("actor", longName.substr(0, 127).c_str()), &first);
  EXPECT_EQ(parser.GetNamedItem("actor", (longName.substr(0, 127) + "other").c_str()), &first);
  EXPECT_EQ(parser.GetNamedItem("actor", longName.substr(0, 126).c_str()), nullptr);
  EXPECT_EQ(parser.GetNamedItem("prop", "twice"), nullptr);
  parser.AddCommand("camera", NamedCmd, true);
  parser.AddNamedItem(parser.FindCommand("camera"), "part3", &late);
  EXPECT_EQ(parser.GetNamedItem("camera", "part3"), &late);
  EXPECT_EQ(parser.GetNamedItem("actor", "part3"), &gItems[6]);
  EXPECT_EQ(parser.GetNamedItem("camera", "part4"), nullptr);
}

struct SyntaxCase {
  const char* name;
  const char* text;
  std::vector<std::string> calls;
  size_t warnings;
};

class ParserSyntax : public ParserTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(ParserSyntax, Block) {
  Parse(GetParam().text);
  EXPECT_EQ(trace.calls, GetParam().calls);
  EXPECT_EQ(alert.warnings.size(), GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParserSyntax,
    ::testing::Values(
        SyntaxCase{"Empty", "", {}, 0}, SyntaxCase{"OnlyWhiteSpace", " \n\t\n", {}, 0},
        SyntaxCase{"FirstWordClosingBrace", "}\n{ value 1 }", {}, 1},
        SyntaxCase{"FirstWordGluedBrace", "{x value 1 }", {}, 1},
        SyntaxCase{"ByteOrderMarkBeforeTheBrace", "\xEF\xBB\xBF{\nvalue 1\n}", {"value 1"}, 0},
        SyntaxCase{"ByteOrderMarkOnALineOfItsOwn", "\xEF\xBB\xBF\r\n{\r\nvalue 1\r\n}", {"value 1"}, 0},
        SyntaxCase{"ByteOrderMarkBeforeAKeywordIsAWord", "{\n\xEF\xBB\xBFvalue 1\nvalue 2\n}", {"value 2"}, 0},
        SyntaxCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}, 0},
        SyntaxCase{"Unterminated", "{\nvalue 1\nvalue 2", {"value 1", "value 2"}, 0},
        SyntaxCase{"GluedBraceIsAWord", "{\nvalue 1 {x value 2\nvalue 3\n}", {"value 1", "value 2", "value 3"}, 0},
        SyntaxCase{"SingleSlashIsAWord", "{\n/value 5\nvalue 6\n}", {"value 6"}, 0},
        SyntaxCase{"HashComment", "{\n#value 5\n  # value 7\nvalue 6\n}", {"value 6"}, 0},
        SyntaxCase{"ExtraArgumentsAreWords", "{\nvalue 1 2 value 3\n}", {"value 1", "value 3"}, 0},
        SyntaxCase{"UnknownBlockSkipped", "{\n{ value 1 { value 2 } value 3 }\nvalue 4\n}", {"value 4"}, 0},
        SyntaxCase{"QuotedClosingBraceInASkippedBlockIsAName", "{\n{ name \"}\" value 1 }\nvalue 4\n}", {"value 4"}, 0},
        SyntaxCase{"QuotedOpeningBraceInASkippedBlockIsAName", "{\n{ name \"{\" }\nvalue 4\n}", {"value 4"}, 0},
        SyntaxCase{"QuotedNameWithBlanksAndBraces", "{\n{ name \"a } b { c\" }\nvalue 4\n}", {"value 4"}, 0},
        SyntaxCase{"LongWordEndingInABraceInASkippedBlock",
                   "{\n{ aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa{ }\nvalue 4\n}", {"value 4"}, 0},
        SyntaxCase{"ScriptKeywordsRunNothing", "{\nrunPythonScriptEx value 1\nvalue 2\n}", {"value 1", "value 2"}, 0},
        SyntaxCase{"HandlerEndsTheBlock", "{\nvalue 1\nstop { a } value 2\n}\nvalue 3", {"value 1", "stop"}, 0},
        SyntaxCase{"StopInsideNestedBraces", "{\nstop { value 9 } }\nvalue 3\n}", {"stop"}, 0}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

TEST_F(ParserTest, LongKeywordsAndNamesStayInTheirBuffers) {
  DEParser parser;
  RegisterTestCommands(parser);
  const std::string longKeyword(200, 'k');
  const std::string longName(600, 'n');
  EXPECT_EQ(parser.AddCommand(longKeyword.c_str(), ValueCmd, false), 1);
  EXPECT_EQ(strlen(parser.FindCommand(longKeyword.substr(0, 63).c_str())->keyword), 63u);
  Parse("{\n" + longKeyword + " 1\nactor " + longName + "\nactor " + longName + "\nvalue 2\n}\n", &parser);
  ASSERT_EQ(trace.names.size(), 2u);
  EXPECT_EQ(trace.names[0], longName);
  EXPECT_EQ(trace.existing[1], &gItems[0]);
  EXPECT_EQ(parser.GetNamedItem("actor", longName.c_str()), &gItems[0]);
  EXPECT_EQ(trace.calls.back(), "value 2");
}

// A file name longer than its buffer is cut, and the rest of its line goes
// with it: words of the name past the cut are not read as entries.
TEST_F(ParserTest, TheRestOfAnOverlongIncludeNameIsNoEntry) {
  Parse("{\nreadScript " + std::string(600, 'n') + " value 7\nvalue 2\n}\n");
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 2"}));
}

// A word longer than its buffer is cut, and the rest of the word goes with
// it: the next read is the word after it, not the word's tail. Words that
// fit read as getword reads them.
TEST(ReadWordInto, AnOverlongWordIsCutAndItsTailIsNoWord) {
  const struct Case {
    const char* text;
    int size;
    const char* word;
    const char* next;
  } cases[] = {
      {"abc def", 8, "abc", "def"},
      {"abc def", 4, "abc", "def"},
      {"abcdefghij next", 4, "abc", "next"},
      {"\"a b\" next", 8, "a b", "next"},
      {"\"a b c d e\" next", 4, "a ", "next"},
      {"abc}\nnext", 8, "abc}", "next"},
      {"abcdefgh\nnext", 4, "abc", "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/words.txt";
    ASSERT_TRUE(testsupport::WriteBytes(path, c.text));
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    ASSERT_TRUE(file);
    char word[16];
    ASSERT_TRUE(DEReadWordInto(file.get(), word, c.size));
    EXPECT_STREQ(word, c.word);
    char next[16];
    ASSERT_TRUE(file->getword(next, sizeof next));
    EXPECT_STREQ(next, c.next);
  }
}

TEST_F(ParserTest, HooksRegisteredBeforeTheKeywordRunAroundItsHandler) {
  static char pre[] = "pre";
  static char post[] = "post";
  DEParser::AddPreParseFunc("value", HookCall, pre);
  DEParser::AddPostParseFunc("value", HookCall, post);
  DEParser parser;
  RegisterTestCommands(parser);
  DEParser::AddPreParseFunc("actor", HookCall, pre);  // too late for this parser
  Parse("{\nvalue 1\nactor a\n}\n", &parser);
  EXPECT_EQ(DEParser::PreParseFuncCustomData("value"), pre);
  DEParser::RemovePreParseFunc("value");
  DEParser::RemoveAllPostParseFuncs();
  DEParser::RemoveAllPreParseFuncs();
  EXPECT_EQ(DEParser::PreParseFunc("actor"), nullptr);
  EXPECT_EQ(DEParser::PostParseFuncCustomData("value"), nullptr);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"pre value", "value 1", "post value", "actor [a]"}));
}

TEST_F(ParserTest, MemoryFailureEndsTheBlockAtOnce) {
  static char note[] = "post";
  DEParser::AddPostParseFunc("value", [](BFile*, DEParser*, char*, char*, void*, void*) -> void* {
    gMemAllocFailed = 1;
    return nullptr;
  }, note);
  DEParser parser;
  RegisterTestCommands(parser);
  DEParser::RemoveAllPostParseFuncs();
  Parse("{\nvalue 1\nvalue 2\n}\n", &parser);
  gMemAllocFailed = 0;
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 1"}));
}

TEST_F(ParserTest, StringResourcesAndOldTextsInNames) {
  detest::StringTableScope strings;
  Parse("{\nactor GetStringRes(1031,28)\nactor GetStringRes(1031)\nactor GetStringRes(9999,1)\n}\n");
  ASSERT_EQ(trace.names.size(), 3u);
  EXPECT_EQ(trace.names[0], "Two Actors had the same name.  One has been automatically changed.");
  EXPECT_EQ(trace.names[1], "GetStringRes(1031)");
  EXPECT_EQ(trace.names[2], "GetStringRes(9999,1)");

  trace.names.clear();
  gFileVersion = 6.0f;
  Parse("{\nactor caf\x8e\n}\n");
  gFileVersion = 7.0f;
  Parse("{\nactor caf\x8e\n}\n");
  ASSERT_EQ(trace.names.size(), 2u);
  EXPECT_EQ(trace.names[0], "caf\xc3\xa9");
  EXPECT_EQ(trace.names[1], "caf\x8e");
}

TEST_F(ParserTest, IncludedScriptsJoinTheBlockAndStayInsideTheRoots) {
  TestScene scene;
  EXPECT_EQ(scene.ReadScript((kData + "basic_include.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 10", "value 20", "actor [rHand]", "value 11"}));
  // The missing file, the escape by "..", and the absolute path outside.
  EXPECT_EQ(alert.warnings.size(), 3u);
  EXPECT_EQ(DEOpenScriptDepth(), 0);
}

TEST_F(ParserTest, AnIncludeCycleEndsWithAWarning) {
  TestScene scene;
  EXPECT_EQ(scene.ReadScript((kData + "cycle_a.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 30", "value 40", "value 41", "value 31"}));
  EXPECT_EQ(alert.warnings.size(), 1u);
  EXPECT_EQ(DEOpenScriptDepth(), 0);
}

// A value's warning names the file it stands in and its line, counted by
// reading that file again. A path longer than 255 characters was cut to
// its first 255, so the warning named another file and counted the lines
// of whatever lay at the cut name; an included file was read again by its
// name as written, relative to the program's folder rather than to the
// file that named it, and its warnings went without a line.
TEST_F(ParserTest, WarningsNameTheFileReadAndCountItsLines) {
  const std::string deep = folder.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  std::filesystem::create_directories(deep);
  const std::string longScene = deep + "/" + std::string(100, 's') + ".dv3";
  ASSERT_GT(longScene.size(), 255u);
  // What lies at the cut name: lines enough to show a count taken there.
  ASSERT_TRUE(testsupport::WriteBytes(longScene.substr(0, 255), std::string(40, '\n')));
  ASSERT_TRUE(testsupport::WriteBytes(longScene, "{\nvalue 1\n\nwarn\n}\n"));
  const std::string including = folder.Path() + "/including.dv3";
  std::filesystem::create_directories(folder.Path() + "/parts");
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/parts/part.dv3", "{\n\n\n\nvalue 2\nwarn\n}\n"));
  ASSERT_TRUE(testsupport::WriteBytes(including, "{\nreadScript parts/part.dv3\n}\n"));
  struct Case {
    std::string read, told;
  } cases[] = {{longScene, longScene + ", line 4: \"warn\" is not taken"},
               {including, "parts/part.dv3, line 6: \"warn\" is not taken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    TestScene scene;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scene.ReadScript(c.read.c_str(), 0, nullptr, 1, 0, 1), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_NE(told.find("Warning: " + c.told + "\n"), std::string::npos) << told;
    EXPECT_STREQ(gScriptName, "none");
  }
}

// A scene written with CR LF or CR line ends reads as one with LF ends,
// and its warnings tell the same lines.
TEST_F(ParserTest, LineEndsOfEachKindReadAndCountTheSame) {
  const std::string text = "{\nvalue 1\n\nwarn\nvalue 2\n\n\nwarn 7\nvalue 3\n}\n";
  struct Case {
    const char* what;
    const char* end;
  } cases[] = {{"lf", "\n"}, {"crlf", "\r\n"}, {"cr", "\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (char ch : text) bytes += ch == '\n' ? std::string(c.end) : std::string(1, ch);
    const std::string path = folder.Path() + "/" + c.what + ".dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, bytes));
    trace.calls.clear();
    TestScene scene;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 1", "value 2", "value 3"}));
    EXPECT_NE(told.find(path + ", line 4: \"warn\" is not taken\n"), std::string::npos) << told;
    EXPECT_NE(told.find(path + ", line 8: \"warn\" is not taken\n"), std::string::npos) << told;
  }
}

// An included compressed file whose data is cut short or damaged is told
// by its name, with the entries before the damage read; the whole one it
// sits beside is read and not told. The text ended early at the damage, as
// at the true end: the file's later entries were lost without a word, or,
// cut only after its text, it read as whole.
TEST_F(ParserTest, AnIncludedCompressedFileCutShortOrDamagedIsTold) {
  const auto writeCompressed = [](const std::string& path, const std::string& text) {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
    return out && out->printf("%s", text.c_str()) && out->Close();
  };
  ASSERT_TRUE(writeCompressed(folder.Path() + "/crate.dvz", "{\nvalue 11\nvalue 12\n}\n"));
  // Text enough that a cut in the middle leaves entries before it.
  std::string ballText = "{\n";
  for (int i = 0; i < 4000; ++i) ballText += "value " + std::to_string(100000 + i * 7919 % 99991) + "\n";
  ballText += "}\n";
  const std::string wholeBall = folder.Path() + "/whole-ball.dvz";
  ASSERT_TRUE(writeCompressed(wholeBall, ballText));
  const std::string raw = testsupport::ReadBytes(wholeBall);
  const std::string including = folder.Path() + "/including.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(including, "{\nreadScript crate.dvz\nreadScript ball.dvz\nvalue 1\n}\n"));
  for (const auto& c : testsupport::GzipFormsOf(raw, ballText)) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/ball.dvz", c.bytes));
    trace.calls.clear();
    TestScene scene;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scene.ReadScript(including.c_str(), 0, nullptr, 1, 0, 1), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    const std::string tale = "reads the file ball.dvz (\"readScript\"), which has damaged compressed data";
    EXPECT_EQ(told.find(tale) != std::string::npos, c.damaged) << told;
    EXPECT_EQ(told.find("crate.dvz"), std::string::npos) << told;
    ASSERT_GE(trace.calls.size(), 3u);
    EXPECT_EQ(trace.calls[0], "value 11");
    EXPECT_EQ(trace.calls[1], "value 12");
    EXPECT_EQ(trace.calls.back(), "value 1") << "the including file goes on after it";
    if (!c.damaged) {
      EXPECT_EQ(trace.calls.size(), 4003u);
    }
  }
}

// An included file's name longer than 511 characters was cut there, and
// the file that the first 511 name was read in its place.
TEST_F(ParserTest, ALongIncludeNameReadsThatFileAndNoShorterOne) {
  const std::string name = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(199, 'f');
  std::filesystem::create_directories(folder.Path() + "/" + name.substr(0, 401));
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + name, "{\nvalue 8\n}\n"));
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + name.substr(0, 511), "{\nvalue 9\n}\n"));
  const std::string including = folder.Path() + "/including.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(including, "{\nreadScript " + name + "\nvalue 1\n}\n"));
  TestScene scene;
  EXPECT_EQ(scene.ReadScript(including.c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 8", "value 1"}));
}

TEST_F(ParserTest, AMissingTopLevelFileFails) {
  TestScene scene;
  EXPECT_NE(scene.ReadScript((kData + "nothing.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(alert.warnings.size(), 1u);
  EXPECT_EQ(scene.ReadScript((kData + "unterminated.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 1", "actor [lHand]"}));
}

// A block keyword whose block may hold the same keyword again, read as
// nested handlers read their blocks: through a parser of their own. It
// notes how deep it was read.
int gNestDepth = 0;
int gDeepestNest = 0;
void* NestCmd(BFile* file, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  RegisterTestCommands(sub);
  sub.AddCommand("nest", NestCmd, false);
  ++gNestDepth;
  gDeepestNest = std::max(gDeepestNest, gNestDepth);
  sub.ParseAsciiStream(file);
  --gNestDepth;
  return nullptr;
}

// Blocks nested far deeper than any scene nests them (a damaged or hostile
// file) are read down to the limit; the block past it is skipped whole with
// a warning, and the entries after the nesting are read as usual. Without
// the limit each level is a handler call more, until the stack runs out.
TEST_F(ParserTest, BlocksNestedTooDeepAreSkippedAndReadingGoesOn) {
  for (const int levels : {10, DEParser::kMaxBlockDepth - 1, 200000}) {
    SCOPED_TRACE(std::to_string(levels) + " nested blocks");
    trace.calls.clear();
    gDeepestNest = 0;
    std::string text = "{\n";
    for (int i = 0; i < levels; ++i) text += "nest {\n";
    text += "value 1\n";
    for (int i = 0; i < levels; ++i) text += "}\n";
    text += "value 2\n}\n";
    DEParser parser;
    RegisterTestCommands(parser);
    parser.AddCommand("nest", NestCmd, false);
    testing::internal::CaptureStdout();
    Parse(text, &parser);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.LastBlockEnd(), DEParser::kBlockClosed);
    EXPECT_EQ(gNestDepth, 0);
    if (levels < DEParser::kMaxBlockDepth) {
      EXPECT_EQ(gDeepestNest, levels);
      EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 1", "value 2"}));
      EXPECT_EQ(told.find("nested more than"), std::string::npos) << told;
    } else {
      // The outer block is one of the blocks read at once.
      EXPECT_EQ(gDeepestNest, DEParser::kMaxBlockDepth);
      EXPECT_EQ(trace.calls, (std::vector<std::string>{"value 2"}));
      EXPECT_NE(told.find("nested more than " + std::to_string(DEParser::kMaxBlockDepth) + " deep"),
                std::string::npos)
          << told;
    }
  }
}

TEST_F(ParserTest, IgnoreNextBlockSkipsBalancedBraces) {
  const std::string path = folder.Path() + "/skip.dv3";
  // Quoted words are names, however they read; a long word is one word.
  const std::string longWord(300, 'w');
  ASSERT_TRUE(testsupport::WriteBytes(path, "words \"}\" { a { b } \"}\" c \"{ x\" } value 5\n"
                                            "{ " + longWord + "} " + longWord + "{ } value 6\n"
                                            "\"}\"x } value 7"));
  std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
  for (const char* next : {"value", "5", "value", "6"}) {
    if (strcmp(next, "value") == 0) DEParser::IgnoreNextBlock(file.get());
    char word[64];
    ASSERT_TRUE(file->getword(word, sizeof word));
    EXPECT_STREQ(word, next);
  }
  DEParser parser;
  parser.AbortCurrentBlock(file.get());
  char word[64];
  ASSERT_TRUE(file->getword(word, sizeof word));
  EXPECT_STREQ(word, "value") << "the block ends at its own brace, not at the quoted one";
}

TEST(DEParserResources, NewerResourceEntriesAndMatching) {
  EXPECT_TRUE(DEParser::BeyondDravo2Resources(1024, 21));
  EXPECT_FALSE(DEParser::BeyondDravo2Resources(1024, 20));
  EXPECT_TRUE(DEParser::BeyondDravo2Resources(1032, 53));
  EXPECT_FALSE(DEParser::BeyondDravo2Resources(1032, 52));
  EXPECT_FALSE(DEParser::BeyondDravo2Resources(1099, 500));
  detest::StringTableScope strings;
  EXPECT_EQ(DEParser::FindMatchingStringRes("xrot", 1028), 9);
  EXPECT_EQ(DEParser::FindMatchingStringRes("nothing", 1028), -1);
  BString text;
  DEParser::GetMacOrWinIndBString(text, 1030, 1);
  EXPECT_STREQ(text.c_str(), "Figure");
  EXPECT_STREQ(gStrArray[37], "scale");
  EXPECT_STREQ(gStrArray[46], "ztran");
  EXPECT_STREQ(gStrArray[4], "abdomen");
  EXPECT_STREQ(gStrArray[61], "Figure");
  EXPECT_TRUE(DEScene::notBodyPart("Box"));
  EXPECT_FALSE(DEScene::notBodyPart("lHand:3"));
  EXPECT_TRUE(DEScene::notBodyPart("BODY"));
}

}  // namespace
