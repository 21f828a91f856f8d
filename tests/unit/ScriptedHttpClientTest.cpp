/*
 * Checks how the scripted HTTP client answers, holds, cancels and times out requests. Completions
 * are delivered through the fake scheduler's main queue and append to one results vector, so a
 * test sees nothing until it runs the queue or advances virtual time. Positions in that vector
 * show the order of completion, and its size shows that nothing completed twice.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo::platform::fake {
namespace {

using Kind = TransportError::Kind;

class ScriptedHttpClientTest : public ::testing::Test {
 protected:
  FakeEnv fake;
  ScriptedHttpClient client;
  std::vector<HttpResult> results;

  HttpTask send(std::string url, double timeout = 60) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = Seconds(timeout);
    return client.send(request, fake.scheduler().mainQueue(),
                       [this](HttpResult result) { results.push_back(std::move(result)); });
  }

  // Throws when the result is a transport error or the index is past the end, so a wrong outcome
  // fails the test instead of yielding a made-up status. kindAt does the same for a response.
  int statusAt(std::size_t index) const { return std::get<HttpResponse>(results.at(index)).status; }
  Kind kindAt(std::size_t index) const { return std::get<TransportError>(results.at(index)).kind; }
};

TEST_F(ScriptedHttpClientTest, QueuedAnswersComeFirstThenTheHandler) {
  client.enqueue(makeHttpResponse(201));
  client.enqueue(TransportError{Kind::Timeout, "slow"});
  // Two answers are queued for three requests: "a" takes the 201, "b" the timeout, and only "c"
  // reaches the handler, which echoes its URL.
  client.setHandler([](const HttpRequest& request) -> std::optional<HttpResult> {
    return makeJsonResponse(200, "{\"url\":\"" + request.url + "\"}");
  });
  send("a");
  send("b");
  send("c");
  EXPECT_TRUE(results.empty()) << "completions wait for the queue";
  fake.runUntilIdle();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(statusAt(0), 201);
  EXPECT_EQ(kindAt(1), Kind::Timeout);
  EXPECT_EQ(std::get<HttpResponse>(results[2]).body, "{\"url\":\"c\"}");
  ASSERT_EQ(client.requestCount(), 3u);
  EXPECT_EQ(client.requests()[1].url, "b");
}

TEST_F(ScriptedHttpClientTest, UnansweredRequestsAreHeldUntilReleased) {
  send("first");
  send("second");
  fake.runUntilIdle();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(client.heldCount(), 2u);
  // One release answers one request, so of the two held here one stays held.
  EXPECT_TRUE(client.releaseHeld(makeHttpResponse(204)));
  fake.runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(statusAt(0), 204);
  EXPECT_EQ(client.heldCount(), 1u);
}

TEST_F(ScriptedHttpClientTest, CancelWinsUntilTheCompletionRuns) {
  // Held: cancelling completes it at once, and a later release finds nothing.
  auto held = send("held");
  held.cancel();
  EXPECT_FALSE(client.releaseHeld(makeHttpResponse(200)));
  // Answered but not yet delivered: the completion still sees Cancelled.
  client.enqueue(makeHttpResponse(200));
  auto answered = send("answered");
  // The 200 is already assigned but the queue has not run, so cancelling still replaces it.
  answered.cancel();
  // Delivered: a late cancel changes nothing.
  client.enqueue(makeHttpResponse(200));
  auto delivered = send("delivered");
  fake.runUntilIdle();
  // The completion has already run, and the count of three below shows that this cancel adds no
  // fourth result.
  delivered.cancel();
  fake.runUntilIdle();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(kindAt(0), Kind::Cancelled);
  EXPECT_EQ(kindAt(1), Kind::Cancelled);
  EXPECT_EQ(statusAt(2), 200);
}

TEST_F(ScriptedHttpClientTest, HeldRequestsTimeOutOnVirtualTimeOnlyWhenAsked) {
  send("never", 15);
  // An hour is far beyond the 15 s limit, yet expiry happens only after expireHeldRequestsOn has
  // been given a queue.
  fake.advance(3600);
  EXPECT_TRUE(results.empty()) << "without a timer queue a held request waits for the test";
  ASSERT_TRUE(client.releaseHeld(makeHttpResponse(200)));
  fake.runUntilIdle();
  // Emptied so that the indices and counts below cover only the next three requests.
  results.clear();

  client.expireHeldRequestsOn(fake.scheduler().mainQueue());
  send("slow", 15);
  // A timeout of zero means no limit here, not immediate expiry.
  send("unbounded", 0);
  send("also slow", 15);
  fake.advance(14.9);
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(client.heldCount(), 3u);
  // Brings the time since sending to 15 s, the limit of the two bounded requests.
  fake.advance(0.1);
  ASSERT_EQ(results.size(), 2u) << "both requests with a 15 s limit";
  EXPECT_EQ(kindAt(0), Kind::Timeout);
  EXPECT_EQ(kindAt(1), Kind::Timeout);
  ASSERT_EQ(client.heldCount(), 1u);
  ASSERT_TRUE(client.releaseHeld(makeHttpResponse(204)));
  fake.advance(60);
  ASSERT_EQ(results.size(), 3u) << "the unbounded one waits for the test, and nothing completes twice";
  EXPECT_EQ(statusAt(2), 204);
}

TEST_F(ScriptedHttpClientTest, AnAnsweredRequestDoesNotTimeOutLater) {
  client.expireHeldRequestsOn(fake.scheduler().mainQueue());
  send("a", 15);
  ASSERT_TRUE(client.releaseHeld(makeHttpResponse(200)));
  // Runs past the 15 s limit, where a timer left over from the answered request would add a second
  // result.
  fake.advance(30);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(statusAt(0), 200);
}

}  // namespace
}  // namespace klaxo::platform::fake
