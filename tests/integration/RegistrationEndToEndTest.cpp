/*
 * Runs one registration script against the devserver and feeds it positions from the simulator, a
 * fake gpsd, a mocked GeoClue2 or the real gpsd, then compares the presence reports the server
 * accepted. The areas are seeded before a scenario starts, so registration is followed by a first
 * report with no area in it. Reports accumulate on the server, and the tests wait for a total
 * before they read an index or send the next position. The helpers at the top write the NMEA track
 * and pick the port for the real gpsd.
 */
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>

#include "FakeGpsd.h"
#include "PrivateSessionBus.h"
#include "ScenarioFixture.h"
#include "env/FakeEnv.h"

namespace klaxo::integration {
namespace {

// An NMEA track that stays in one place for 20 s from now: RMC, GGA and GST
// (whose error estimates become gpsd's epx and epy) each second.
std::string nmeaTrackAt(double latitude, double longitude) {
  // NMEA's checksum is the XOR of the characters between $ and *, written as two hex digits. The $
  // and * are added afterwards, so they stay out of the sum.
  auto checksum = [](const std::string& sentence) {
    unsigned value = 0;
    for (char c : sentence) value ^= static_cast<unsigned char>(c);
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return "$" + sentence + "*" + text + "\r\n";
  };
  // NMEA writes degrees and minutes run together: 44.5 with width 2 gives 4430.0000, and -93.0
  // with width 3 gives 09300.0000. The sign is dropped here because the hemisphere letter carries
  // it.
  auto degrees = [](double value, int width) {
    const double whole = std::floor(std::abs(value));
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f", width, static_cast<int>(whole), (std::abs(value) - whole) * 60);
    return std::string(text);
  };
  // For 45.0, -93.0 this is 4500.0000,N,09300.0000,W.
  const std::string position =
      degrees(latitude, 2) + (latitude >= 0 ? ",N," : ",S,") + degrees(longitude, 3) + (longitude >= 0 ? ",E" : ",W");
  std::string track;
  for (int second = 0; second < 20; ++second) {
    // The three sentences of one pass share this time, so they describe the same fix. RMC alone
    // carries the date.
    const auto fields = time::utcCalendarFields(std::chrono::system_clock::now() + std::chrono::seconds(second));
    char clock[16];
    char date[8];
    std::snprintf(clock, sizeof clock, "%02u%02u%02u.00", fields.hour, fields.minute, fields.second);
    std::snprintf(date, sizeof date, "%02u%02u%02d", fields.day, fields.month, fields.year % 100);
    track += checksum("GPRMC," + std::string(clock) + ",A," + position + ",0.5,90.0," + date + ",,,A");
    track += checksum("GPGGA," + std::string(clock) + "," + position + ",1,08,0.9,250.0,M,0.0,M,,");
    // After the RMS value and the error ellipse come the deviations in latitude, longitude and
    // altitude: 9.0, 7.0 and 12.0 metres.
    track += checksum("GPGST," + std::string(clock) + ",1.0,9.0,7.0,0.0,9.0,7.0,12.0");
  }
  return track;
}

// A free port on loopback, as far as one can tell before using it.
std::uint16_t freePort() {
  // Binding to port 0 lets the kernel choose. The acceptor closes on return, which frees the port
  // for the program that is given the number.
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// A script registers the device through `klaxo run`; the test moves the
// simulated device and reads what the devserver learned.
class RegistrationEndToEndTest : public ScenarioTest {
 protected:
  // The name has to match the signal that the first test sends to let its script finish.
  RegistrationEndToEndTest() : ScenarioTest({"done"}) {}
  void SetUp() override {
    ScenarioTest::SetUp();
    // The centres lie tens of kilometres apart, so a fix on one of them can be told from a fix on
    // another by the area it reports.
    server.adminJson(
        "POST", "/_admin/areas",
        nlohmann::json::array({areaElement("north", 45.0, -93.0, 200), areaElement("south", 44.0, -93.0, 200),
                               areaElement("east", 44.5, -92.0, 200)}));
  }
  // The accuracy of 12.9 has a fraction on purpose of the check on accuracyInM, which expects 12.
  // A failed assertion leaves this helper but not the calling test.
  void moveTo(double latitude, double longitude) {
    auto moved = ctl({"location", "set", std::to_string(latitude), std::to_string(longitude), "--accuracy", "12.9"});
    ASSERT_EQ(moved.status, 0) << moved.output;
  }
  // The accepted presence reports so far.
  nlohmann::json reports() { return server.adminJson("GET", "/_admin/presence?userId=user-1"); }
  // The count is the total since the test began, not the number of new reports; a larger total
  // also ends the wait.
  bool waitForReports(std::size_t count) {
    return waitUntil([&] { return reports().size() >= count; }, std::chrono::seconds(20));
  }
  // Matching the start of the path also counts requests with a query string or a longer path
  // behind it.
  std::size_t countRequests(const std::string& method, const std::string& pathStart) {
    std::size_t count = 0;
    for (const auto& request : server.recordedRequests()) {
      if (request.method == method && request.path.rfind(pathStart, 0) == 0) ++count;
    }
    return count;
  }
};

// The accepted reports come in a fixed order that the indexes below rely on: no area, north,
// south, north.
TEST_F(RegistrationEndToEndTest, RegisterThenReportPresenceAsTheDeviceMoves) {
  startScenario("register-presence.js", {"--location-authorization", "always"});
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  // The walk found nothing, so the device was created with its push token.
  auto devices = server.adminJson("GET", "/_admin/devices?userId=user-1");
  // This has to stop the test on failure, as the next lines read element 0.
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["deviceIdentifier"], "push-token-1");
  EXPECT_EQ(devices[0]["type"], "apns-desktop");
  EXPECT_EQ(countRequests("GET", "/v1/users/user-1/devices"), 1u);
  EXPECT_EQ(countRequests("POST", "/v1/users/user-1/devices"), 1u);
  const auto deviceId = devices[0]["id"].get<std::string>();

  // The areas arrived and presence is active: the rebuild reports nothing inside.
  ASSERT_TRUE(waitForReports(1)) << output();
  EXPECT_EQ(reports()[0]["presence"]["areaOfInterestIds"], nlohmann::json::array());

  moveTo(45.0, -93.0);
  ASSERT_TRUE(waitForReports(2)) << output();
  auto inside = reports()[1]["presence"];
  EXPECT_EQ(inside["areaOfInterestIds"], nlohmann::json::array({"north"}));
  // 12.9 arrives as 12: the fraction is cut off, where rounding would give 13.
  EXPECT_EQ(inside["accuracyInM"], 12);
  EXPECT_EQ(reports()[1]["deviceId"], deviceId);

  // Three quick moves: one debounced update carries where the device ended up.
  moveTo(44.0, -93.0);
  // The route passes through east and north but ends in south, which differs from the last
  // reported area, so a report from a stop on the way would show.
  moveTo(44.5, -92.0);
  moveTo(45.0, -93.0);
  moveTo(44.0, -93.0);
  ASSERT_TRUE(waitForReports(3)) << output();
  // The wait above ends as soon as the third report is in. The pause gives a surplus fourth one
  // time to arrive before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(reports().size(), 3u) << reports();
  EXPECT_EQ(reports()[2]["presence"]["areaOfInterestIds"], nlohmann::json::array({"south"}));

  // The server's areas change behind the device's back: the next report is
  // refused as stale, the areas are fetched again and the report after that
  // is accepted.
  const auto areaFetchesBefore = countRequests("GET", "/v1/areas-of-interest");
  // East disappears and south grows from 200 to 250, while north, where the device goes next,
  // stays as it was. The fetch count was taken before this, so a later rise means a new fetch.
  server.adminJson(
      "POST", "/_admin/areas",
      nlohmann::json::array({areaElement("north", 45.0, -93.0, 200), areaElement("south", 44.0, -93.0, 250)}));
  moveTo(45.0, -93.0);
  // The refused report is not among the accepted ones, so the total reaches 4 through the one sent
  // after the areas were fetched again.
  ASSERT_TRUE(waitForReports(4)) << output();
  EXPECT_GT(countRequests("GET", "/v1/areas-of-interest"), areaFetchesBefore);
  EXPECT_EQ(reports().back()["presence"]["areaOfInterestIds"], nlohmann::json::array({"north"}));

  auto status = ctl({"status"});
  ASSERT_EQ(status.status, 0) << status.output;
  auto answer = nlohmann::json::parse(status.output);
  // The match begins at the heading, so an east entry left before or between these two would break
  // it.
  EXPECT_NE(answer["presenceSummary"].get<std::string>().find(
                "Monitored Areas of Interest:\nnorth (CL: true)\nsouth (CL: true)"),
            std::string::npos)
      << answer;

  signal("done");
  // Starting at -1 keeps a status that was never filled in from passing as success.
  int exitStatus = -1;
  auto result = finish(exitStatus);
  ASSERT_EQ(exitStatus, 0);
  // The log files are complete once the host has ended.
  EXPECT_NE(klaxo.logText().find("Areas of Interest update due to stale AoI checksum completed."), std::string::npos);
  EXPECT_EQ(result["registered"], true);
  EXPECT_EQ(result["deviceId"], deviceId);
  EXPECT_EQ(result["refreshed"], true);
  EXPECT_EQ(result["badArguments"]["code"], "REGISTER_DEVICE_FAILED");
  EXPECT_EQ(result["badArguments"]["nativeCode"], 32432311);
}

// Fixes from gpsd instead of the simulator: the same presence story.
TEST_F(RegistrationEndToEndTest, PresenceFollowsTheFixesOfGpsd) {
  asio::io_context gpsdLoop;
  FakeGpsd gpsd(gpsdLoop);
  // The guard keeps run() from returning while the loop has nothing to do. It is made before the
  // thread starts.
  auto work = asio::make_work_guard(gpsdLoop);
  std::thread gpsdThread([&] { gpsdLoop.run(); });
  // Runs a task on the loop's thread and blocks until it is done, so the fake is not used from two
  // threads at once and captured locals outlive the task. Calling it from the loop's own thread
  // would deadlock.
  auto onGpsd = [&](std::function<void()> task) {
    std::promise<void> done;
    asio::post(gpsdLoop, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  };
  startScenario("register-presence.js", {"--location-authorization", "always", "--location-source", "gpsd", "--gpsd",
                                         "127.0.0.1:" + std::to_string(gpsd.port())});
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  ASSERT_TRUE(waitForReports(1)) << output();
  EXPECT_EQ(reports()[0]["presence"]["areaOfInterestIds"], nlohmann::json::array());
  // With gpsd as the source, a position set by hand is turned down with status 1 instead of mixing
  // with the fixes.
  auto refused = ctl({"location", "set", "45.0", "-93.0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("the fixes come from gpsd"), std::string::npos) << refused.output;

  bool watching = false;
  // ?WATCH= is the request that makes gpsd stream reports, so the fix is held back until the
  // client has sent it.
  ASSERT_TRUE(waitUntil([&] {
    onGpsd([&] { watching = gpsd.received().find("?WATCH=") != std::string::npos; });
    return watching;
  })) << output();
  onGpsd([&] { gpsd.send(std::string(kGpsdVersion) + "\n" + tpvReport(45.0, isoTimeAgo(0), -93.0, 12.9) + "\n"); });
  ASSERT_TRUE(waitForReports(2)) << output();
  auto inside = reports()[1]["presence"];
  EXPECT_EQ(inside["areaOfInterestIds"], nlohmann::json::array({"north"}));
  EXPECT_EQ(inside["accuracyInM"], 12);
  auto status = nlohmann::json::parse(ctl({"status"}).output, nullptr, false);
  EXPECT_EQ(status["locationSource"]["name"], "gpsd");
  EXPECT_EQ(status["locationSource"]["state"], "fixing");

  // Dropping the guard alone would not end run() while socket operations are pending, hence
  // stop(). The join comes before the fake and its loop go out of scope.
  work.reset();
  gpsdLoop.stop();
  gpsdThread.join();
}

// Fixes from GeoClue2 (our dbusmock template on a bus standing for the
// system bus): the same presence story.
TEST_F(RegistrationEndToEndTest, PresenceFollowsTheFixesOfGeoClue) {
  // Declared before the bus so that it is destroyed after it: the daemon and the mock end while
  // their directory still exists.
  platform::fake::TemporaryDirectory busDirectory;
  PrivateSessionBus bus(busDirectory.path());
  bus.startSystemMock(std::string(KLAXO_SOURCE_DIR) + "/tests/dbusmock/geoclue2.py", "geoclue");
  // Nothing on this bus is activated on demand, so the service must own its name before the host
  // looks for it.
  ASSERT_TRUE(bus.waitForName("org.freedesktop.GeoClue2"));
  startScenario("register-presence.js", {"--location-authorization", "always", "--location-source", "geoclue"},
                {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  ASSERT_TRUE(waitForReports(1)) << output();
  // D-Bus does not keep signals for later subscribers, so the location is emitted once the host
  // says it is waiting. Output that does not parse counts as not yet.
  ASSERT_TRUE(waitUntil([&] {
    auto status = nlohmann::json::parse(ctl({"status"}).output, nullptr, false);
    return !status.is_discarded() && status["locationSource"]["state"] == "waiting";
  })) << output();
  ASSERT_TRUE(bus.mockCall("org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
                           {"EmitLocation", "dddd", "45.0", "-93.0", "12.9", "-1"}));
  ASSERT_TRUE(waitForReports(2)) << output();
  EXPECT_EQ(reports()[1]["presence"]["areaOfInterestIds"], nlohmann::json::array({"north"}));
  EXPECT_EQ(reports()[1]["presence"]["accuracyInM"], 12);
  auto status = nlohmann::json::parse(ctl({"status"}).output, nullptr, false);
  EXPECT_EQ(status["locationSource"]["name"], "geoclue");
  EXPECT_EQ(status["locationSource"]["state"], "fixing");
}

// The real gpsd, fed by gpsfake with an NMEA track the test writes, through
// an area: presence reports that area.
TEST_F(RegistrationEndToEndTest, PresenceFromTheRealGpsdReplayingAnNmeaTrack) {
  const auto track = klaxo.dataDirectory() / "track.nmea";
  // The track's times start at the moment of writing, and the stream is closed before gpsfake
  // opens the file.
  std::ofstream(track) << nmeaTrackAt(45.0, -93.0);
  const auto port = std::to_string(freePort());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto log = klaxo.dataDirectory() / "gpsfake.log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // The daemon listens on the chosen port, and -c puts 0.1 s between sentences.
  const pid_t gpsfake =
      spawnProgram({"/usr/bin/gpsfake", "-P", port, "-c", "0.1", track.string()}, environment, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The pid must be positive before Ender takes it: kill() with 0 signals the whole process group,
  // and with -1 every process it may reach.
  ASSERT_GT(gpsfake, 0);
  // Ends and reaps gpsfake on every way out of the test, including a failed assertion.
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{gpsfake};

  startScenario("register-presence.js",
                {"--location-authorization", "always", "--location-source", "gpsd", "--gpsd", "127.0.0.1:" + port});
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  ASSERT_TRUE(waitUntil(
      [&] {
        // The track stands still in north, but the first report may come before or after its first
        // fix. The latest report is therefore checked, not a fixed index.
        auto current = reports();
        return !current.empty() && current.back()["presence"]["areaOfInterestIds"] == nlohmann::json::array({"north"});
      },
      std::chrono::seconds(40)))
      << reports().dump() << "\n"
      << KlaxoRun::readFile(log) << output();
  // gpsd's own estimate from the track's error figures (GST), not unknown.
  EXPECT_GT(reports().back()["presence"]["accuracyInM"].get<double>(), 0);
}

}  // namespace
}  // namespace klaxo::integration
