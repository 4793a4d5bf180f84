// What the queue tells about a job that cannot be done: a folder given as
// its scene is named a folder, and an output that cannot be written is given
// the system's reason.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <XmlRpc.h>

#include "FullFolder.h"
#include "QUFrameTaskRun.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

// The fault text of a "NewQueueEntry" of scene on the queue at address; ""
// when the call was taken or got no answer.
std::string SubmitFault(const std::string& address, const std::string& scene, const std::string& output) {
  XmlRpc::XmlRpcValue params, result;
  params.setSize(8);
  params[0] = scene;
  params[1] = scene;
  params[2] = 1;
  params[3] = 2;
  params[4] = 1;
  params[5] = 64;
  params[6] = 48;
  params[7] = output;
  try {
    XmlRpc::XmlRpcClient client(address.c_str(), kQUCommandPort);
    const bool answered = client.execute("NewQueueEntry", params, result, 10.0);
    const bool fault = client.isFault();
    client.close();
    if (!answered || !fault || result.getType() != XmlRpc::XmlRpcValue::TypeStruct) return std::string();
    return static_cast<std::string&>(result["faultString"]);
  } catch (const XmlRpc::XmlRpcException&) {
    return std::string();
  }
}

TEST(JobFaultTextsTest, AFolderGivenAsTheSceneIsRefusedAsAFolder) {
  if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
  testsupport::TempFolder root("dravo_job_faults");
  ASSERT_TRUE(root.Ok());
  mkdir(root.File("shots").c_str(), 0700);
  mkdir(root.File("shots/take two.dv3").c_str(), 0700);
  qunet::QueueSettings settings;
  settings.hostExe = DRAVO_QUEUE_TEST_HOST_EXE;
  settings.nodeExe = DRAVO_FAKE_QUEUE_NODE_EXE;
  qunet::QueueList queues;
  qunet::QueueProcess* queue = qunet::AddQueue(queues, root.File("q"), qunet::Address(0), {}, settings);
  ASSERT_TRUE(queue->Start()) << queue->Log();
  const struct {
    std::string scene;
    const char* says;
  } cases[] = {
      {root.File("shots"), "is a folder, not a scene file"},
      {root.File("shots/take two.dv3"), "is a folder, not a scene file"},
      {root.File("shots/gone.dv3"), "does not exist"},
  };
  for (const auto& c : cases) {
    const std::string fault = SubmitFault(queue->Address(), c.scene, root.File("out.png"));
    EXPECT_NE(std::string::npos, fault.find("\"" + c.scene + "\" " + c.says)) << c.scene << ": " << fault;
  }
  EXPECT_EQ(std::string::npos, queue->Info().find("<queueEntry>")) << "nothing was queued";
  queue->Kill();
}

// The output's folder on a full disk and on a read-only one: the log line
// says what the system said.
TEST(JobFaultTextsTest, AnOutputThatCannotBeWrittenGivesTheSystemsReason) {
  testsupport::TempFolder root("dravo_output_faults");
  ASSERT_TRUE(root.Ok());
  testsupport::FullFolder full(root.File("full"));
  if (!full.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << full.Why();
  const std::string readOnly = root.File("readonly");
  mkdir(readOnly.c_str(), 0700);
  ASSERT_EQ(0, mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k")) << std::strerror(errno);
  const BPath image(root.File("quRender 1 4.exr").c_str(), BPath::kPosixPath);
  const struct {
    std::string output;
    const char* reason;
  } cases[] = {
      {root.File("full/frame_0004.png"), ": No space left on device"},
      {readOnly + "/frame_0004.png", ": Read-only file system"},
  };
  for (const auto& c : cases) {
    const std::string text =
        QUOutputNotWrittenText(BPath(c.output.c_str(), BPath::kPosixPath), 4, image).c_str();
    EXPECT_NE(std::string::npos, text.find("could not be written for frame 4; the render is kept in " +
                                           root.File("quRender 1 4.exr") + c.reason))
        << text;
  }
  // Nothing of the test write is left on the full disk.
  EXPECT_EQ(0, access(root.File("full/filler").c_str(), F_OK));
  umount2(readOnly.c_str(), MNT_DETACH);
}

}  // namespace
