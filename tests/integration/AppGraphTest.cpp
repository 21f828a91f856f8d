/*
 * Checks AppGraph as a whole: which services it sets up, what the shared accessors return during
 * its lifetime, and which Env its parts read. Each test starts from a FakeEnv, adjusts it, and
 * only then builds the graph, since the graph takes its services from the Env it is given.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Klaxo/AoIDebugHelper.h"
#include "Klaxo/LocationProcessor.h"
#include "env/FakeEnv.h"
#include "host/AppGraph.h"
#include "modules/PushNotificationModule.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/SharedEngine.h"
#include "platform/Application.h"
#include "platform/ObjectStore.h"
#include "platform/fake/RecordingUserNotificationCenter.h"
#include "preferences/AppPreferences.h"
#include "records/KlaxoMobileModel.h"
#include "support/LogSubmitter.h"

namespace klaxo::host {
namespace {

namespace fs = std::filesystem;

TEST(AppGraphTest, OpensTheStoreWithoutTheRestClient) {
  platform::fake::FakeEnv fake;
  const auto path = fake.env().fileSystem->documentsDirectory() / "KlaxoMobile.sqlite";
  // The file must be absent beforehand, or its existence later would not show that building the
  // graph created it.
  ASSERT_FALSE(fs::exists(path));
  AppGraph graph(fake.env());
  EXPECT_EQ(RestClient::shared(), nullptr) << "nothing set the mapping layer up";
  EXPECT_TRUE(fs::exists(path));
  // The store is usable: a reset (what sign-out does) succeeds on it.
  EXPECT_FALSE(fake.env().objectStore->resetPersistentStores());
}

TEST(AppGraphTest, TheSharedAccessorsHandOutWhatItBuiltUntilItGoes) {
  platform::fake::FakeEnv fake;
  // FakeEnv sets neither of these two services, so they are supplied before the graph is built.
  fake.env().application = std::make_shared<platform::BasicApplication>();
  fake.env().userNotificationCenter = std::make_shared<platform::fake::RecordingUserNotificationCenter>();
  {
    AppGraph graph(fake.env());
    EXPECT_EQ(SharedEngine::get(), graph.engine());
    EXPECT_EQ(DeviceRegistration::registrar(), graph.registrar());
    EXPECT_EQ(OAuth2Utils::sharedInstance(), graph.authorization());
    EXPECT_EQ(LogSubmitter::sharedInstance(), graph.supportSubmitter());
    EXPECT_EQ(AoIDebugHelper::sharedHelper(), graph.debugHelper());
    // Without this check, the comparison below would also pass if both sides were null.
    ASSERT_NE(graph.notifications(), nullptr);
    EXPECT_EQ(PushNotificationModule::shared(), graph.notifications());
  }
  // The inner scope has ended, so the graph is already destroyed here.
  EXPECT_EQ(SharedEngine::existing(), nullptr);
}

// Every part reads its own Env's preferences, not those of whichever Env is
// installed at the moment.
TEST(AppGraphTest, ItsPartsReadTheirOwnEnvsPreferences) {
  platform::fake::FakeEnv built;
  AppPreferences(built.env()).setCurrentAoIs(std::string("a1,a2"));
  platform::fake::FakeEnv installed;  // installs itself over the first
  AppPreferences(installed.env()).setCurrentAoIs(std::string("other"));
  // The graph gets the first Env while the second is installed. An engine that read the installed
  // one would report "other" instead of the two areas stored as "a1,a2".
  AppGraph graph(built.env());
  EXPECT_EQ(graph.engine()->currentlyInsideAoIs(), (std::set<std::string>{"a1", "a2"}));
}

}  // namespace
}  // namespace klaxo::host
