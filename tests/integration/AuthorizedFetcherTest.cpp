/*
 * Runs signed requests through the OAuth fetcher against a local server and checks both what the
 * caller receives and what the server recorded. A test signs in with tokens of a chosen lifetime,
 * starts a fetch, waits on its future and then inspects the outcome. The lifetime decides the
 * path: 3600 seconds lets the request go straight out, while -5 means the token has already
 * expired and must be refreshed first.
 */
#include <gtest/gtest.h>

#include <future>

#include "DevServerFixture.h"
#include "RunningLinuxEnv.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/Rest/RestClientManager.h"
#include "preferences/AppPreferences.h"

namespace klaxo::integration {
namespace {

// The real Linux Env (Asio queues, curl, files) with its main queue running
// on a thread of the test, against the devserver on loopback.
class AuthorizedFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, yet TearDown still runs, so stop() can
    // be called without a start().
    ASSERT_TRUE(server.isRunning());
    linuxEnv.start();
    AppPreferences::installed().setApiUrl(server.baseUrl());
    AppPreferences::installed().setUserId(std::string("user-1"));
  }
  void TearDown() override {
    // The main queue stops before the shared objects are replaced, so that its work does not meet
    // them half reset.
    linuxEnv.stop();
    OAuth2Utils::resetSharedInstanceForTesting();
    RestClient::setShared(nullptr);
  }

  void signIn(const IssuedTokens& issued) {
    OAuth2Utils::setAuthorization(
        OAuth2Utils::authToKeychain(issued.accessToken, issued.refreshToken, issued.expiresAt, std::nullopt));
  }

  struct Outcome {
    std::optional<std::string> data;
    std::optional<Error> error;
  };
  std::future<Outcome> fetch(const std::string& path, RequestForm form = RequestForm::Mutable) {
    // The completion shares ownership of the promise, because fetch returns before the answer
    // arrives.
    auto promise = std::make_shared<std::promise<Outcome>>();
    platform::HttpRequest request;
    request.url = server.url(path);
    OAuth2Utils::fetcherServiceForRequest(request, form)
        .beginFetch([promise](std::optional<std::string> body, std::optional<Error> error) {
          promise->set_value({std::move(body), std::move(error)});
        });
    return promise->get_future();
  }
  static Outcome wait(std::future<Outcome>& future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  DevServerFixture server;
  RunningLinuxEnv linuxEnv;
};

TEST_F(AuthorizedFetcherTest, RequestIsSignedAndCarriesTheClientHeaderWhenMutable) {
  auto issued = server.issueTokens("user-1", 3600);
  signIn(issued);
  auto mutableFetch = fetch("/v1/session");
  // Waiting for the first fetch before starting the second fixes the order of the recorded
  // requests: index 0 is the mutable one, index 1 the read-only one.
  auto mutableOutcome = wait(mutableFetch);
  auto readOnlyFetch = fetch("/v1/session", RequestForm::ReadOnly);
  auto readOnlyOutcome = wait(readOnlyFetch);
  ASSERT_FALSE(mutableOutcome.error) << mutableOutcome.error->description;
  EXPECT_EQ(nlohmann::json::parse(*mutableOutcome.data)["userId"], "user-1");
  EXPECT_FALSE(readOnlyOutcome.error);
  auto requests = server.recordedRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer " + issued.accessToken);
  // Comparing the full list of values also shows that the header was sent just once.
  EXPECT_EQ(requests[0].headerValues("X-Tarvel-Client"), std::vector<std::string>{"iOS/3.0.0"});
  EXPECT_TRUE(requests[1].headerValues("X-Tarvel-Client").empty());
}

TEST_F(AuthorizedFetcherTest, ExpiredTokenIsRefreshedOnceForTwoConcurrentFetches) {
  signIn(server.issueTokens("user-1", -5));
  // Both fetches start before either is awaited, so the second finds the refresh still to be done
  // or under way.
  auto first = fetch("/v1/session");
  auto second = fetch("/v1/session");
  auto firstOutcome = wait(first);
  auto secondOutcome = wait(second);
  EXPECT_FALSE(firstOutcome.error);
  EXPECT_FALSE(secondOutcome.error);
  auto requests = server.recordedRequests();
  // One refresh plus two session requests; a refresh for each fetch would make four.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  auto refreshed = OAuth2Utils::getAuthorization()->authState()->lastTokenResponse().accessToken;
  ASSERT_TRUE(refreshed);
  // Index 0 is the token request, so the check of the new bearer token starts at 1.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + *refreshed);
}

TEST_F(AuthorizedFetcherTest, RefusedRefreshIsATokenError) {
  server.configure({{"refuseRefresh", true}});
  signIn(server.issueTokens("user-1", -5));
  auto refused = fetch("/v1/session");
  auto outcome = wait(refused);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, ErrorDomain::OAuthToken);
  // The single request is the refresh itself: the session request is not sent once its token is
  // refused.
  EXPECT_EQ(server.recordedRequests().size(), 1u);
}

TEST_F(AuthorizedFetcherTest, ServerErrorOfTheTokenEndpointIsNotATokenError) {
  // The body is HTML, not an OAuth error object, so the failure says nothing about the tokens and
  // the authorization has to survive it.
  server.injectFault({.path = "/token", .status = 502, .body = "<html>bad gateway</html>", .contentType = "text/html"});
  signIn(server.issueTokens("user-1", -5));
  auto failed = fetch("/v1/session");
  auto outcome = wait(failed);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, ErrorDomain::OAuthGeneral);
  EXPECT_TRUE(OAuth2Utils::isAuthorized());
}

TEST_F(AuthorizedFetcherTest, NotFoundWithAnErrorBodyMapsToItsDescription) {
  signIn(server.issueTokens("user-1", 3600));
  server.injectFault({.path = "/v1/users/user-1/devices/gone",
                      .status = 404,
                      .body = R"({"error":"Device gone was deleted"})",
                      .contentType = "application/json"});
  auto missing = fetch("/v1/users/user-1/devices/gone");
  auto outcome = wait(missing);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, ErrorDomain::HttpStatus);
  EXPECT_EQ(outcome.error->code, 404);
  // The second half feeds the body kept in the fetch error to the REST client's mapping, which
  // must turn its "error" text into the description.
  RestClientManager::setupRestClient(linuxEnv.env());
  auto mapped =
      RestClient::shared()->mapResponse({HttpMethod::DELETE, server.restBaseUrl() + "users/user-1/devices/gone", 404,
                                         nlohmann::json::parse(*outcome.error->data())});
  ASSERT_TRUE(mapped.error);
  EXPECT_EQ(mapped.error->description, "Device gone was deleted");
}

}  // namespace
}  // namespace klaxo::integration
