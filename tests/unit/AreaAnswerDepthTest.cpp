/*
 * Checks that an area answer nested beyond the limit is refused as a whole, leaving the stored
 * areas alone, and that one exactly at the limit is accepted. Each answer passes through the fake
 * HTTP client and the engine, and storage shows the outcome.
 */
#include "LocationProcessorFixture.h"
#include "base/JsonNesting.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeJsonResponse;

// A depth of 2 gives "[[]]". The depth must not be negative, as it would turn into a huge length.
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An area whose extra field "x" nests `extra` arrays: the answer around it
// ({"data":[{...}]}) adds three levels.
std::string areaWithExtra(const std::string& id, int extra) {
  return R"({"id":")" + id +
         R"(","geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":5}},"x":)" +
         nestedArrays(extra) + "}";
}

class AreaAnswerDepthTest : public LocationProcessorTest {
 protected:
  std::vector<std::string> idsAfterAnswering(const std::string& body) {
    http->enqueue(makeJsonResponse(200, body));
    engine().updateAOIsWithCompletionHandler([](std::vector<AOI>) {});
    fake.runUntilIdle();
    return storedIds();
  }
};

TEST_F(AreaAnswerDepthTest, AnAreaListNestedTooDeeplyIsRefusedAndTheStoredAreasStay) {
  signIn();
  engine().updateCoreDataWithAOIs({area("OLD", 1, 2, 3)});
  // The second body is one level over: 62 arrays plus 3 around them make 65. The others hide the
  // depth beside a valid area, so storing "NEW" would reveal a partial reading.
  const std::string tooDeep[] = {
      R"({"data":[)" + areaWithExtra("NEW", 1) + "," + nestedArrays(100'000) + "]}",
      R"({"data":[)" + areaWithExtra("NEW", kMaxJsonNesting - 2) + "]}",
      R"({"data":[)" + areaWithExtra("NEW", 1) + R"(],"other":)" + nestedArrays(100'000) + "}",
  };
  for (const auto& body : tooDeep) {
    LogCapture log;
    EXPECT_EQ(idsAfterAnswering(body), std::vector<std::string>{"OLD"}) << body.substr(0, 120);
    EXPECT_TRUE(log.contains("The areas answer nests more than 64 levels")) << body.substr(0, 120);
  }
  // 61 plus 3 is exactly 64. It comes last because it replaces "OLD".
  EXPECT_EQ(idsAfterAnswering(R"({"data":[)" + areaWithExtra("NEW", kMaxJsonNesting - 3) + "]}"),
            std::vector<std::string>{"NEW"});
}

}  // namespace
}  // namespace klaxo::testing
