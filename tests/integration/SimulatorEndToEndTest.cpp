/*
 * Runs one battery bundle through the real command line twice, first with a level that is refused
 * and then with a good one, and checks the answers the bundle reports in its RESULT line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

using nlohmann::json;

TEST(SimulatorEndToEndTest, TheBatteryIsSetFromTheCommandLineAndTheControlSocket) {
  KlaxoRun klaxo;
  const auto refused = klaxo.run("battery-control.js", "", {}, std::chrono::seconds(60), {"--battery", "1.5"});
  // A bad option ends the command with status 2 and a message.
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("klaxo: --battery takes a level from 0 to 1, or -1 for an unknown level"),
            std::string::npos)
      << refused.output;

  const auto run = klaxo.run("battery-control.js", "", {}, std::chrono::seconds(60), {"--battery", "0.5"});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto at = run.output.rfind("RESULT ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // The 7 skips "RESULT " itself: for "RESULT {}" at position 0 with its line end at 9, the length
  // is 9 - 0 - 7 = 2, which leaves "{}".
  const auto result = json::parse(run.output.substr(at + 7, run.output.find('\n', at) - at - 7), nullptr, false);
  // Nothing tracks, so monitoring is off and the core would read -1.
  EXPECT_EQ(result["initial"], (json{{"monitoring", false}, {"level", -1.0}, {"simulated", 0.5}}));
  EXPECT_EQ(result["unknown"]["simulated"], -1.0);
  EXPECT_EQ(result["low"]["simulated"], 0.15);
  EXPECT_EQ(result["refused"], "klaxo ctl: battery takes a level from 0 to 1, -1 for an unknown level, or system");
  // Still the level from before, so the refused command changed nothing.
  EXPECT_EQ(result["afterRefusal"]["simulated"], 0.15);
  EXPECT_TRUE(result["system"]["simulated"].is_null());
  EXPECT_EQ(result["noAlert"], "klaxo ctl: no alert is on screen");
}

}  // namespace
}  // namespace klaxo::integration
