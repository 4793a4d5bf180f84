/*
 * Checks the shader debug log by writing it inside a temporary folder and reading it back.
 * MEShaderFileDebug writes to the file directly, while MEShaderDebug first asks the current
 * scene's delegate. The log path is process-wide, so the fixture redirects it and restores it
 * afterwards.
 */
#include "MEShaderDebug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "MEScene.h"
#include "MESceneDelegate.h"
#include "TempFolder.h"

namespace {

class DebugDelegate : public MESceneDelegate {
 public:
  bool WantsShaderDebugging() override { return wants; }
  bool wants = true;
};

struct ShaderLog : ::testing::Test {
  // The old path is read in the initializer list, before the body replaces it.
  ShaderLog() : previous(MEShaderDebugLogFile()) {
    MEShaderDebugSetLogFile(BPath(folder.File("debugShaderPreview.log").c_str(), BPath::kPosixPath));
  }
  ~ShaderLog() override { MEShaderDebugSetLogFile(previous); }
  std::string Log() const { return folder.ReadFile("debugShaderPreview.log"); }
  bool Exists() const { return access(folder.File("debugShaderPreview.log").c_str(), F_OK) == 0; }

  testsupport::TempFolder folder{"shaderlog"};
  BPath previous;
};

TEST_F(ShaderLog, ResetThenTwoMessages) {
  MEShaderFileDebug("stale\n");
  MEShaderFileDebugReset();
  MEShaderFileDebug("first %d\n", 1);
  MEShaderFileDebug("second %s\n", "two");
  const std::string log = Log();
  const std::string header = "shader preview log file of dravo session started at ";
  ASSERT_EQ(0u, log.find(header));
  const size_t eol = log.find('\n');
  // The time text brings its own line end, hence eol + 1 to include the newline in the comparison.
  EXPECT_EQ(MEShaderFileDebugTime().c_str(), log.substr(header.size(), eol + 1 - header.size()));
  EXPECT_EQ(std::string(kMEShaderDebugSeparator) + "\nfirst 1\nsecond two\n", log.substr(eol + 1));
  EXPECT_EQ(76u, std::string(kMEShaderDebugSeparator).size());
}

TEST_F(ShaderLog, DelegateDecides) {
  {
    MEScene scene;  // no delegate
    MEShaderDebug("none\n");
    // An unwanted message must not even create the file.
    EXPECT_FALSE(Exists());
    DebugDelegate d;
    d.wants = false;
    scene.fDelegate = &d;
    MEShaderDebug("unwanted\n");
    EXPECT_FALSE(Exists());
    d.wants = true;
    MEShaderDebug("wanted %d\n", 5);
    EXPECT_EQ("wanted 5\n", Log());
    // `d` is declared after `scene` and so is destroyed first; clearing the pointer keeps the
    // scene from holding a dead delegate.
    scene.fDelegate = nullptr;
  }
}

TEST_F(ShaderLog, LongFormatsAndPieces) {
  const std::string big(1025, 'x');
  MEShaderFileDebug(big.c_str());
  // At 1025 characters the message is still written whole, followed by a line end and the
  // separator, which the short messages above do not get.
  EXPECT_EQ(big + "\n" + kMEShaderDebugSeparator + "\n", Log());

  MEScene scene;
  DebugDelegate d;
  scene.fDelegate = &d;
  MEShaderFileDebugReset();
  const std::string header = Log();
  MEShaderDebugLong("ab%dcdefg", 0);
  // A piece length of 0 writes nothing, leaving the log as the reset made it.
  EXPECT_EQ(header, Log());
  MEShaderDebugLong("ab%dcdefg", 3);  // pieces "ab%", "dcd", "efg", "" - written as text
  EXPECT_EQ(header + "ab%dcdefg", Log());
  scene.fDelegate = nullptr;
}

TEST_F(ShaderLog, LinksAreNotFollowedAndFailuresAreSilent) {
  const std::string target = folder.File("target");
  folder.WriteFile("target", "keep");
  ASSERT_EQ(0, symlink(target.c_str(), folder.File("debugShaderPreview.log").c_str()));
  MEShaderFileDebug("through the link\n");
  MEShaderFileDebugReset();
  EXPECT_EQ("keep", folder.ReadFile("target"));
  MEShaderDebugSetLogFile(BPath(folder.File("missing/dir/log").c_str(), BPath::kPosixPath));
  MEShaderFileDebug("lost\n");  // no crash, nothing made
  EXPECT_NE(0, access(folder.File("missing").c_str(), F_OK));
}

}  // namespace
