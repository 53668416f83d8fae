// The class-data sharing session on real files: the role the environment
// gives a process, and the state each kind of start plans.
#include "runtime/sharing_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "tests/test_util.h"

namespace nxo::runtime {
namespace {

using test::TempDir;
using test::WriteFile;

// Sets the two role variables for the life of the object.
struct RoleEnvironment {
  // Sets both variables at once without keeping their earlier values, and the destructor resets
  // both to empty, so each test using this object runs with a known role and leaves the variables
  // empty behind it.
  RoleEnvironment(const std::string& base, const std::string& training) {
    platform::PutEnvironment(std::string(kBaseDumpVariable) + "=" + base);
    platform::PutEnvironment(std::string(kTrainingVariable) + "=" + training);
  }
  ~RoleEnvironment() {
    platform::PutEnvironment(std::string(kBaseDumpVariable) + "=");
    platform::PutEnvironment(std::string(kTrainingVariable) + "=");
  }
};

// RoleOfProcess reads the two variables, returns the role and overwrites its out-parameter with
// the path of the variable that chose it. With both set, the base-dump variable wins, so the copy
// is not taken for a training start.
TEST(SharingSessionTest, TheEnvironmentGivesTheRoleAndTheBaseCopyDecidesFirst) {
  struct Case {
    const char* base;
    const char* training;
    SharingRole role;
    const char* lists;
  };
  const Case cases[] = {
      {"", "", SharingRole::kOrdinaryStart, ""},
      {"", "/c/k.12", SharingRole::kTrainingStart, "/c/k.12"},
      {"/c/k.34", "", SharingRole::kBaseArchiveCopy, "/c/k.34"},
      // The copy inherits its training start's environment.
      {"/c/k.34", "/c/k.12", SharingRole::kBaseArchiveCopy, "/c/k.34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + "|" + c.training);
    RoleEnvironment environment(c.base, c.training);
    // Starting from a non-empty value shows that the out-parameter is written even for an ordinary
    // start, where it must end empty.
    std::string lists = "stale";
    EXPECT_EQ(SharingSession::RoleOfProcess(lists), c.role);
    EXPECT_EQ(lists, c.lists);
  }
}

class SharingSessionPlanTest : public ::testing::Test {
 protected:
  // Builds a minimal runtime in a temporary folder: a release file with a version, a server
  // library, and an executable that is also the whole class path. Each test changes inputs_ before
  // calling Plan.
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() / "jdk" / "lib" / "server");
    WriteFile(dir_.File("jdk/release"), "JAVA_VERSION=\"17.0.1\"\n");
    WriteFile(dir_.File("jdk/lib/server/libjvm.so"), "jvm");
    WriteFile(dir_.File("app"), "executable");
    inputs_.mode = config::ClassDataSharingMode::kAuto;
    inputs_.executable = dir_.File("app");
    inputs_.library = dir_.File("jdk/lib/server/libjvm.so");
    inputs_.class_path = {dir_.File("app")};
    inputs_.cache_location = dir_.Str() + "cache";
  }
  // Plan makes its room as nxo under the cache location, and the tests that expect no sharing
  // check that this folder was never created.
  bool RoomMade() const { return std::filesystem::exists(dir_.Path() / "cache" / "nxo"); }

  TempDir dir_;
  SharingInputs inputs_;
};

TEST_F(SharingSessionPlanTest, AFirstStartRecordsInTheRoomsFolderOfTheExecutable) {
  SharingSession session;
  session.Plan(inputs_);
  EXPECT_EQ(session.State(), SharingState::kRecording);
  EXPECT_TRUE(session.HasWorkAtExit());
  EXPECT_FALSE(session.MapsArchives());
  ASSERT_FALSE(session.Options().empty());
  // rfind with position 0 is a starts-with check, so only the folder of the class list is fixed,
  // not its file name.
  EXPECT_EQ(session.Options()[0].rfind("-XX:DumpLoadedClassList=" + dir_.Str() + "cache/nxo/cds/", 0), 0u)
      << session.Options()[0];
  // Nothing recorded, so the end starts no training start and leaves nothing.
  session.JvmEnded();
  // JvmEnded with an empty recording clears the pending exit work.
  EXPECT_FALSE(session.HasWorkAtExit());
}

TEST_F(SharingSessionPlanTest, StartsThatAreNotTheLaunchersToShareOpenNoRoom) {
  struct Case {
    const char* name;
    config::ClassDataSharingMode mode;
    bool launcher_loader_is_system;
    SharingRole role;
    SharingState state;
  };
  const Case cases[] = {
      {"sharing off", config::ClassDataSharingMode::kOff, false, SharingRole::kOrdinaryStart, SharingState::kOff},
      {"the launcher's loader is the system's", config::ClassDataSharingMode::kAuto, true,
       SharingRole::kOrdinaryStart, SharingState::kOff},
      {"a training start of a build without sharing", config::ClassDataSharingMode::kOff, false,
       SharingRole::kTrainingStart, SharingState::kNothingToTrain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharingSession session;
    // The role is set before Plan, and the non-ordinary roles get a path. A training start in an
    // off mode reports kNothingToTrain and does not run the application.
    session.SetRole(c.role, c.role == SharingRole::kOrdinaryStart ? "" : dir_.File("cache/k.1"));
    inputs_.mode = c.mode;
    inputs_.launcher_loader_is_system = c.launcher_loader_is_system;
    session.Plan(inputs_);
    EXPECT_EQ(session.State(), c.state);
    EXPECT_TRUE(session.Options().empty());
    EXPECT_EQ(session.RunsApplication(), c.role == SharingRole::kOrdinaryStart);
    EXPECT_FALSE(RoomMade());
  }
}

TEST_F(SharingSessionPlanTest, ACacheThatIsNotAvailableMeansNoSharing) {
  WriteFile(dir_.File("blocker"), "a file");
  // An empty location and a path beneath a regular file, where no folder can be made, both fall
  // back to kOff with no options and no exit work rather than failing the start.
  for (const std::string& location : {std::string(), dir_.File("blocker") + "/cache"}) {
    SCOPED_TRACE(location);
    inputs_.cache_location = location;
    SharingSession session;
    session.Plan(inputs_);
    EXPECT_EQ(session.State(), SharingState::kOff);
    EXPECT_TRUE(session.Options().empty());
    EXPECT_FALSE(session.HasWorkAtExit());
  }
}

}  // namespace
}  // namespace nxo::runtime
