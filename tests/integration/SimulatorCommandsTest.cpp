// The simulator's control commands and options on a test Env: the battery
// level that replaces the system's, and alerts answered by button name.
#include <gtest/gtest.h>

#include "KlaxoRunFixture.h"
#include "env/FakeEnv.h"
#include "host/Simulator.h"
#include "platform/memory/FixedDevice.h"

namespace klaxo::integration {
namespace {

using host::Simulator;
using host::SimulatorOptions;
using nlohmann::json;

// Puts a Simulator over a FakeEnv whose system device has known values. Members are built in the
// order they are declared, and simulator has to stay last because its initializer calls
// withSystemDevice(), which uses both fake and system.
class SimulatorCommandsTest : public ::testing::Test {
 protected:
  json battery(const std::string& level) { return simulator.handle({"battery", level}); }
  // Asks the device that is now in the Env and not system, so a simulated level shows here.
  float coreLevel() { return fake.env().device->batteryLevel(); }

  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::FixedDevice> system = std::make_shared<platform::FixedDevice>("Desk", "Linux");
  // The system device is in place before the simulator wraps it.
  platform::Env& withSystemDevice() {
    // The level that must show through while nothing is simulated, and again after the system
    // command.
    system->setBatteryLevel(0.8F);
    fake.env().device = system;
    return fake.env();
  }

  Simulator simulator{withSystemDevice()};
};

TEST_F(SimulatorCommandsTest, ABatteryLevelReplacesTheSystemsUntilSystemIsAskedFor) {
  // Taken after the simulator was built, so this is the device it put in place. The name still
  // comes from the system device below it.
  auto& device = *fake.env().device;
  EXPECT_EQ(device.name(), "Desk");
  EXPECT_FLOAT_EQ(coreLevel(), -1.0F);  // monitoring is off
  device.setBatteryMonitoringEnabled(true);
  EXPECT_TRUE(system->isBatteryMonitoringEnabled());
  EXPECT_FLOAT_EQ(coreLevel(), 0.8F);

  struct Step {
    std::string level;
    float read;
    json simulated;
  };
  // The steps share one simulator, so system stands last, where it has a simulated level to take
  // back. A simulated -1 is a level like the others and is reported as -1.0, while no simulated
  // level is reported as null.
  const std::vector<Step> steps = {
      {"0.15", 0.15F, 0.15}, {"-1", -1.0F, -1.0}, {"1", 1.0F, 1.0}, {"0.2", 0.2F, 0.2}, {"system", 0.8F, nullptr}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.level);
    const auto answer = battery(step.level);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    // This compares doubles exactly: a level that passed through a float would come back as about
    // 0.150000006 and not equal 0.15.
    EXPECT_EQ(answer["battery"]["simulated"], step.simulated);
    EXPECT_EQ(answer["battery"]["monitoring"], true);
    EXPECT_FLOAT_EQ(coreLevel(), step.read);
    EXPECT_EQ(simulator.status()["battery"], answer["battery"]);
  }
  // A simulated level is read only while monitoring is on, like the system's.
  battery("0.5");
  device.setBatteryMonitoringEnabled(false);
  EXPECT_FLOAT_EQ(coreLevel(), -1.0F);
  // Monitoring hides the simulated level without dropping it: the level reads -1 while 0.5 is
  // kept.
  EXPECT_EQ(simulator.status()["battery"], (json{{"monitoring", false}, {"level", -1.0}, {"simulated", 0.5}}));
}

TEST_F(SimulatorCommandsTest, ABadBatteryLevelIsAClearErrorAndChangesNothing) {
  fake.env().device->setBatteryMonitoringEnabled(true);
  // A level is set first, so that a refused command which changed it after all would show in the
  // last check.
  battery("0.3");
  // The first and last commands have the wrong number of words. Among the others, 1.01 lies just
  // above the range, -0.5 between the two allowed parts, and 0.5x starts with a good number but
  // goes on after it.
  const std::vector<std::vector<std::string>> commands = {
      {"battery"},         {"battery", "1.01"}, {"battery", "-0.5"},      {"battery", "-2"},
      {"battery", "nan"},  {"battery", "inf"},  {"battery", "50%"},       {"battery", ""},
      {"battery", "0.5x"}, {"battery", "low"},  {"battery", "0.5", "0.6"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(json(command).dump());
    const auto answer = simulator.handle(command);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "battery takes a level from 0 to 1, -1 for an unknown level, or system");
  }
  EXPECT_FLOAT_EQ(coreLevel(), 0.3F);
}

TEST_F(SimulatorCommandsTest, TheBatteryOptionSetsTheLevelFromTheStart) {
  SimulatorOptions options;
  options.battery = "-1";
  EXPECT_FALSE(simulator.configure(options));
  // With monitoring on, the system device would give 0.8, so a reading of -1 must come from the
  // option. With it off the level would be -1 in any case.
  fake.env().device->setBatteryMonitoringEnabled(true);
  EXPECT_FLOAT_EQ(coreLevel(), -1.0F);
  for (const auto* bad : {"2", "x", "-1.5"}) {
    options.battery = bad;
    const auto problem = simulator.configure(options);
    // problem is dereferenced below, so a missing message has to end the test here.
    ASSERT_TRUE(problem) << bad;
    EXPECT_EQ(*problem, "--battery takes a level from 0 to 1, or -1 for an unknown level");
  }
}

TEST_F(SimulatorCommandsTest, AnAlertIsAnsweredByTheNameOfItsButton) {
  // The event-ended warning has one button, titled by "global.ok".
  std::vector<std::string> pressed;
  // The ok command has to find a button by its localized title, so the test first makes sure what
  // that title is here.
  const auto ok = fake.env().bundle->localizedString("global.ok");
  ASSERT_EQ(ok, "OK");
  const auto present = [&](std::vector<std::string> titles) {
    platform::Alert alert{"Tracking Event Completed", "ended", {}};
    // The title is copied into the action because the action runs after this loop has ended;
    // pressed outlives the actions and can be captured by reference.
    for (const auto& title : titles) alert.actions.push_back({title, [&pressed, title] { pressed.push_back(title); }});
    ASSERT_TRUE(fake.env().application->presentAlert(std::move(alert)));
  };
  EXPECT_EQ(simulator.handle({"alert", "ok"}), (json{{"ok", false}, {"error", "no alert is on screen"}}));
  present({ok});
  // This refusal and the next must leave the alert on screen, or the ok after them would have
  // nothing to answer.
  EXPECT_EQ(simulator.handle({"alert", "cancel"}), (json{{"ok", false}, {"error", "the alert has no such button"}}));
  EXPECT_EQ(simulator.handle({"alert", "yes"}), (json{{"ok", false}, {"error", "alert takes cancel, settings or ok"}}));
  EXPECT_EQ(simulator.handle({"alert", "ok"}), (json{{"ok", true}, {"answered", "ok"}}));
  // The button's action may be waiting in a queue, so the queues are run empty before pressed is
  // read.
  fake.scheduler().runUntilIdle();
  EXPECT_EQ(pressed, std::vector<std::string>{"OK"});
  EXPECT_TRUE(simulator.status()["alert"].is_null());
}

TEST_F(SimulatorCommandsTest, AlertsCanBeAnsweredOkAtOnce) {
  SimulatorOptions options;
  options.alertAnswer = "ok";
  EXPECT_FALSE(simulator.configure(options));
  bool pressed = false;
  // No alert command follows: the answer set beforehand has to press the button while the queues
  // run.
  fake.env().application->presentAlert({"Done", "", {{"OK", [&pressed] { pressed = true; }}}});
  fake.scheduler().runUntilIdle();
  EXPECT_TRUE(pressed);
  options.alertAnswer = "yes";
  EXPECT_EQ(simulator.configure(options), "--alert-answer takes cancel, settings or ok");
}

TEST_F(SimulatorCommandsTest, ARouteNeedsASaneSpeedFactorAndARegularFile) {
  const std::string walk = std::string(KLAXO_FIXTURES_DIR) + "/walk-home-to-office.gpx";
  const std::string range = "--speed-factor takes a number from 0.01 to 10000";
  // 0.009 and 10001 lie just outside the range, and nan compares false with every bound. For the
  // options the text goes through strtod, which makes 0 of "fast", so that is refused by its range
  // too.
  for (const auto* factor : {"1e-9", "0.009", "0", "-1", "10001", "1e300", "nan", "inf", "fast"}) {
    SCOPED_TRACE(factor);
    EXPECT_EQ(simulator.handle({"location", "route", walk, "--speed-factor", factor}),
              (json{{"ok", false}, {"error", range}}));
    SimulatorOptions options;
    options.route = walk;
    options.routeSpeedFactor = std::strtod(factor, nullptr);
    EXPECT_EQ(simulator.start(options), range);
  }
  // Both ends of the range belong to it.
  for (const auto* factor : {"0.01", "1", "10000"}) {
    const auto answer = simulator.handle({"location", "route", walk, "--speed-factor", factor});
    EXPECT_EQ(answer["ok"], true) << factor << ": " << answer.dump();
  }
  // This device can be opened and gives zeros without end, so the kind of file has to be checked
  // before it is read to its end.
  const auto device = simulator.handle({"location", "route", "/dev/zero"});
  EXPECT_EQ(device["ok"], false);
  EXPECT_NE(device["error"].get<std::string>().find("not a regular file"), std::string::npos) << device.dump();
}

}  // namespace
}  // namespace klaxo::integration
