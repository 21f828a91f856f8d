/*
 * Checks the gpsd client against a fake gpsd over a real loopback connection. Client and server
 * work on the same main loop, which the tests drive with until(). Each test starts the client,
 * waits until the server has received its request, then sends reports or breaks the connection and
 * watches which fixes and states follow.
 */
#include <gtest/gtest.h>

#include "FakeGpsd.h"
#include "PrivateSessionBus.h"
#include "platform/linux/gpsd/GpsdClient.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::AsioScheduler;
namespace gpsd = platform::linux_adapter::gpsd;
using asio::ip::tcp;

class GpsdClientTest : public ::testing::Test {
 protected:
  // Limits small enough to be reached in a test: 5000 bytes without a line end exceed longestLine,
  // and retries come after 50 to 200 ms.
  gpsd::ClientOptions options() {
    gpsd::ClientOptions settings;
    settings.port = server.port();
    settings.longestLine = 1024;
    settings.noFixAfter = std::chrono::milliseconds(300);
    settings.firstRetry = std::chrono::milliseconds(50);
    settings.longestRetry = std::chrono::milliseconds(200);
    return settings;
  }
  // On a second call the old client lives until the new one is built, and the assignment destroys
  // it before start().
  void startClient(gpsd::ClientOptions settings) {
    client = std::make_unique<gpsd::Client>(
        scheduler.mainContext(), scheduler.mainQueue(),
        gpsd::Client::Events{.fix = [this](const platform::Location& fix) { fixes.push_back(fix); },
                             .state = [this](gpsd::SourceState state, const std::string&) { states.push_back(state); }},
        settings);
    client->start();
  }
  bool until(const std::function<bool()>& done) { return runLoopUntil(scheduler, done, std::chrono::seconds(10)); }

  // Declared first because server and client use its loop, so it is also destroyed last.
  AsioScheduler scheduler{1};
  FakeGpsd server{scheduler.mainContext()};
  std::unique_ptr<gpsd::Client> client;
  std::vector<platform::Location> fixes;
  std::vector<gpsd::SourceState> states;
};

TEST_F(GpsdClientTest, WatchesTakesEachEpochOnceAndSaysNoFixWhenFixesStop) {
  startClient(options());
  ASSERT_TRUE(until([&] { return server.received().find("?WATCH=") != std::string::npos; }));
  EXPECT_EQ(server.received(), "?WATCH={\"enable\":true,\"json\":true};\n");
  // Kept in a variable because both reports need the same time; a second isoTimeAgo(1) could
  // already give the next second.
  const auto epoch = isoTimeAgo(1);
  // Of these seven lines only two may become fixes. The report at latitude 95 and the one at 47.38
  // normally carry the same second, so a dropped position must not use up its epoch.
  server.send(std::string(kGpsdVersion) + "\n" + tpvReport(47.37, epoch) + "\n" + tpvReport(47.37, epoch) + "\n" +
              R"({"class":"SKY"})" + "\ngarbage\n" + tpvReport(95.0, isoTimeAgo(0)) + "\n" +
              tpvReport(47.38, isoTimeAgo(0)) + "\n");
  ASSERT_TRUE(until([&] { return fixes.size() >= 2; }));
  EXPECT_DOUBLE_EQ(fixes[0].latitude, 47.37);
  EXPECT_DOUBLE_EQ(fixes[0].horizontalAccuracy, 6.0);
  EXPECT_DOUBLE_EQ(fixes[1].latitude, 47.38) << "one fix per epoch; the position outside the Earth is dropped";
  EXPECT_EQ(client->state(), gpsd::SourceState::Fixing);
  // The server sends nothing more, so the 300 ms of noFixAfter run out.
  ASSERT_TRUE(until([&] { return client->state() == gpsd::SourceState::NoFix; })) << "no stale position stays";
  EXPECT_EQ(fixes.size(), 2U);
}

TEST_F(GpsdClientTest, AnOverlongLineOrALostConnectionMeansANewConnection) {
  startClient(options());
  ASSERT_TRUE(until([&] { return server.connections() == 1 && !server.received().empty(); }));
  // The long text has no newline, so the client has to give up at its limit instead of waiting for
  // the end of the line.
  server.send(std::string(kGpsdVersion) + "\n" + std::string(5000, 'x'));
  ASSERT_TRUE(until([&] { return server.connections() == 2; }));
  // Searched in the history, since the client has already moved on to its second connection.
  EXPECT_NE(std::find(states.begin(), states.end(), gpsd::SourceState::Unavailable), states.end());
  ASSERT_TRUE(until([&] { return client->state() == gpsd::SourceState::Waiting; }));
  // The fake holds only its newest socket, so this closes the second connection.
  server.hangUp();
  ASSERT_TRUE(until([&] { return server.connections() == 3; }));
}

TEST_F(GpsdClientTest, AnotherProtocolOrNoGpsdIsUnavailable) {
  startClient(options());
  ASSERT_TRUE(until([&] { return server.connections() == 1 && !server.received().empty(); }));
  server.send(R"({"class":"VERSION","release":"2.96","proto_major":2,"proto_minor":0})"
              "\n");
  ASSERT_TRUE(until([&] { return client->state() == gpsd::SourceState::Unavailable; }));

  auto nowhere = options();
  {
    asio::io_context spare;
    // Port 0 lets the system pick a free port; closing the acceptor leaves a number where a
    // connection is refused.
    tcp::acceptor closed(spare, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    nowhere.port = closed.local_endpoint().port();
  }  // nothing listens there now
  // Without the first client's states, two Connecting entries prove a retry by the second one.
  states.clear();
  startClient(nowhere);
  ASSERT_TRUE(until([&] { return client->state() == gpsd::SourceState::Unavailable; }));
  ASSERT_TRUE(until([&] { return std::count(states.begin(), states.end(), gpsd::SourceState::Connecting) >= 2; }))
      << "tried again";
}

}  // namespace
}  // namespace klaxo::integration
