/*
 * Checks which of four sources supplies the support storage URL when several are set.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/RunCommand.h"

namespace klaxo::integration {
namespace {

TEST(SupportStorageSettingTest, OptionThenEnvironmentThenInfoPlistThenBuild) {
  struct Case {
    std::string option;
    const char* environment;
    std::optional<std::string> info;
    std::string expected;
  };
  const Case cases[] = {
      {"https://o", "https://e", "https://i", "https://o"},
      {"", "https://e", "https://i", "https://e"},
      {"", "", "https://i", "https://i"},
      {"", nullptr, std::string(), "https://b"},
      {"", nullptr, std::nullopt, "https://b"},
  };
  for (const auto& setting : cases) {
    EXPECT_EQ(host::supportStorageUrl(setting.option, setting.environment, setting.info, "https://b"),
              setting.expected);
  }
}

}  // namespace
}  // namespace klaxo::integration
