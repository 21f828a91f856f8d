/*
 * Runs the klaxo program once on a preferences file with broken JSON and checks that the command
 * still exits with 0, warns on stderr and logs the problem once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

TEST(PreferencesProblemsTest, ACorruptPreferencesFileIsReportedInTheLogAndOnStderr) {
  KlaxoRun klaxo;
  auto preferences = klaxo.dataDirectory() / "Preferences" / "klaxo.json";
  fs::create_directories(preferences.parent_path());
  // The JSON breaks off after a colon, so it cannot parse. The temporary stream closes at the end
  // of this statement, which puts the text on disk before the program starts.
  std::ofstream(preferences) << R"({"UserID": "u1", "API_URL": )";
  auto errors = klaxo.dataDirectory() / "stderr.txt";
  std::string command = "'" + KlaxoRun::klaxoPath() + "' --data-dir '" + klaxo.dataDirectory().string() +
                        "' prefs > /dev/null 2> '" + errors.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string stderrText = KlaxoRun::readFile(errors);
  EXPECT_NE(stderrText.find("klaxo: Preferences file " + preferences.string() + " is unusable"), std::string::npos)
      << stderrText;
  EXPECT_NE(stderrText.find("signed out"), std::string::npos) << stderrText;
  const std::string log = KlaxoRun::readFile(klaxo.dataDirectory() / "Documents" / "Logs" / "klaxo.log");
  EXPECT_EQ(KlaxoRun::countOf(log, "Preferences file " + preferences.string() + " is unusable"), 1u) << log;
}

}  // namespace
}  // namespace klaxo::integration
