/*
 * Checks that a simulated alert is answered by title, by index or automatically, that the chosen
 * button's handler runs later on the main queue, and that no alert is presented without a key
 * window.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "platform/sim/SimulatedApplication.h"

namespace klaxo {
namespace {

TEST(SimulatedApplicationTest, AlertsWaitForAnAnswerOrTakeTheAutomaticOne) {
  platform::fake::FakeEnv fake;
  platform::sim::SimulatedApplication application(fake.scheduler().mainQueue(), *fake.env().notificationCenter);
  EXPECT_EQ(application.applicationState(), platform::ApplicationState::Active);
  std::vector<std::string> pressed;
  // Builds a new alert for each presentation, with handlers that record which button was pressed.
  auto alert = [&] {
    return platform::Alert{
        "Title",
        "Message",
        {{"Cancel", [&] { pressed.push_back("Cancel"); }}, {"Settings", [&] { pressed.push_back("Settings"); }}}};
  };
  EXPECT_TRUE(application.presentAlert(alert()));
  EXPECT_FALSE(application.answerAlert("Nope"));
  // Two buttons have the indexes 0 and 1, so 2 is refused. A refused answer leaves the alert
  // pending, as the next line shows.
  EXPECT_FALSE(application.answerAlert(std::size_t{2}));
  EXPECT_TRUE(application.answerAlert(std::size_t{1}));
  EXPECT_TRUE(pressed.empty()) << "handlers run on the main queue";
  fake.runUntilIdle();
  EXPECT_EQ(pressed, std::vector<std::string>{"Settings"});
  EXPECT_FALSE(application.pendingAlert());

  application.setAutomaticAlertAnswer("Cancel");
  EXPECT_TRUE(application.presentAlert(alert()));
  fake.runUntilIdle();
  EXPECT_EQ(pressed, (std::vector<std::string>{"Settings", "Cancel"}));

  application.setHasKeyWindow(false);
  EXPECT_FALSE(application.presentAlert(alert()));
  EXPECT_EQ(application.applicationState(), platform::ApplicationState::Active);
  application.setState(platform::ApplicationState::Background);
  EXPECT_EQ(static_cast<int>(application.applicationState()), 2);
}

}  // namespace
}  // namespace klaxo
