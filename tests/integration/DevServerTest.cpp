// The reference server's session and token endpoints and its fault
// injection, as the client's HTTP stack sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "BlockingHttp.h"
#include "DevServerFixture.h"
#include "ProgramRun.h"
#include "env/FakeEnv.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/CurlHttpClient.h"
#include "support/MultipartForm.h"

namespace klaxo::integration {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;

// Checks the reference server's session and token endpoints, its support storage, its injected
// faults and its users file through the client's own HTTP stack. Each test gets a fresh server
// process, held by pointer so that a test can replace it with one started on other arguments.
// Tests set the server up through its admin interface, send requests with the helpers, which
// address whichever server is current, and compare the status and JSON that come back. Admin calls
// stay out of the recorded requests, so the counts in the tests cover only API traffic.
class DevServerTest : public ::testing::Test {
 protected:
  platform::linux_adapter::AsioScheduler scheduler{1};
  platform::linux_adapter::CurlHttpClient client;

  HttpResponse send(HttpRequest request) {
    return sendAndWait(client, scheduler.backgroundQueue(platform::QueuePriority::Default), std::move(request));
  }

  HttpResponse getSession(const std::string& accessToken) {
    HttpRequest request;
    request.url = server->restBaseUrl() + "session";
    // An empty token means no Authorization header at all. The server tells the two apart: no
    // header is "missing_token", an unusable token "invalid_token".
    if (!accessToken.empty()) request.addHeader("Authorization", "Bearer " + accessToken);
    return send(request);
  }

  HttpResponse postToken(const std::string& form) {
    HttpRequest request;
    request.method = "POST";
    request.url = server->tokenUrl();
    request.addHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = form;
    return send(request);
  }

  // The token goes in unescaped, so it must hold no character that has a meaning in a form, such
  // as "&", "+" or "%".
  static std::string refreshForm(const std::string& refreshToken) {
    return "grant_type=refresh_token&refresh_token=" + refreshToken + "&client_id=fse_krizyl_u7";
  }

  static nlohmann::json json(const HttpResponse& response) {
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing
    // here.
    return nlohmann::json::parse(response.body, nullptr, false);
  }

  std::unique_ptr<DevServerFixture> server = std::make_unique<DevServerFixture>();
};

// A second server on the port of a running one must not start: with the
// port shared, the two would split the requests between them.
TEST_F(DevServerTest, ASecondServerOnAPortInUseFailsToStart) {
  ASSERT_TRUE(server->isRunning());
  platform::fake::TemporaryDirectory scratch;
  ProgramRun second;
  second.limit = std::chrono::seconds(20);  // a second server that started would run until killed
  const auto port = std::to_string(server->port());
  // The port is passed explicitly, where the fixture lets the system choose one; that is how the
  // clash is forced.
  auto result = second.run({DevServerFixture::executablePath().string(), "--port", port}, scratch.path(), "second");
  EXPECT_GT(result.status, 0) << result.out << result.err;
  // The failure must come before the server announces itself, since a reader of its output would
  // take that line as a sign that it is up.
  EXPECT_EQ(result.out.find("listening"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << result.err;
}

// The support storage takes a form of acl, key and file at its root or below
// /support-storage/, and refuses any other form.
TEST_F(DevServerTest, SupportStorageChecksTheFormAndKeepsTheArchive) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<MultipartField> fields;
    int status;
  };
  const MultipartField acl{"acl", "public-read", std::nullopt, std::nullopt};
  const MultipartField key{"key", "incoming/b.zip", std::nullopt, std::nullopt};
  // The length is given because the content holds a zero byte: from the literal alone the string
  // would end after "PK". Reading the upload back below then shows that bytes after a zero
  // survive.
  const MultipartField file{"file", std::string("PK\0\x03", 4), "b.zip", "application/zip"};
  // Works on a copy, so the shared acl and key stay valid for the other cases.
  auto with = [](MultipartField field, std::string value) {
    field.value = std::move(value);
    return field;
  };
  // The first two forms are accepted and kept; the other five each differ from a valid form in one
  // respect and must leave nothing behind.
  const Case cases[] = {
      {"root", "/", {acl, key, file}, 204},
      {"path", "/support-storage/bucket", {acl, key, file}, 204},
      {"other acl", "/", {with(acl, "private"), key, file}, 400},
      {"other key", "/", {acl, with(key, "incoming/c.zip"), file}, 400},
      {"no file", "/", {acl, key}, 400},
      {"extra field", "/", {acl, key, file, {"x", "y", std::nullopt, std::nullopt}}, 400},
      {"not a zip", "/", {acl, key, {"file", "x", "b.zip", "text/plain"}}, 400},
  };
  for (const auto& form : cases) {
    HttpRequest request;
    request.method = "POST";
    request.url = server->url(form.path);
    request.addHeader("Content-Type", multipartContentType("B0UNDARY"));
    request.body = multipartBody(form.fields, "B0UNDARY");
    EXPECT_EQ(send(request).status, form.status) << form.name;
  }
  auto uploads = nlohmann::json::parse(server->admin("GET", "/_admin/uploads").body);
  // Two of the seven forms were valid, listed in the order they came, so index 1 is the one sent
  // to the bucket path.
  ASSERT_EQ(uploads.size(), 2u) << uploads;
  EXPECT_EQ(uploads[1]["path"], "/support-storage/bucket");
  EXPECT_EQ(uploads[1]["key"], "incoming/b.zip");
  // dump() turns the numeric id into the text the path needs.
  EXPECT_EQ(server->admin("GET", "/_admin/uploads/" + uploads[1]["id"].dump()).body, std::string("PK\0\x03", 4));
  EXPECT_EQ(server->admin("GET", "/_admin/uploads/99").status, 404);
  // Refused forms are recorded as well, so the count is 7; the three admin requests just made are
  // not in it.
  EXPECT_EQ(server->recordedRequests().size(), std::size(cases));
}

TEST_F(DevServerTest, SessionNeedsAValidUnexpiredAccessToken) {
  ASSERT_TRUE(server->isRunning());
  const auto valid = server->issueTokens("user-1", 60);
  // A lifetime of 0 gives a token that has expired by the time it is used, with no need to wait.
  const auto expired = server->issueTokens("user-1", 0);
  struct Case {
    std::string token;
    int status;
    std::string error;
  };
  // An expired token and one that was never issued get the same error. The last case shows that a
  // valid token for the same user still works.
  const std::vector<Case> cases = {
      {"", 401, "missing_token"},
      {"not-a-token", 401, "invalid_token"},
      {expired.accessToken, 401, "invalid_token"},
      {valid.accessToken, 200, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.token);
    const auto response = getSession(testCase.token);
    EXPECT_EQ(response.status, testCase.status);
    if (testCase.status == 200) {
      EXPECT_EQ(json(response)["userId"], "user-1");
      EXPECT_EQ(json(response)["email"], "dev.user@example.test");
    } else {
      EXPECT_EQ(json(response)["error"], testCase.error);
    }
  }
}

TEST_F(DevServerTest, RefreshHandsOutANewAccessTokenAndKeepsTheRefreshToken) {
  ASSERT_TRUE(server->isRunning());
  // The access token is expired from the start while its refresh token is usable, which is the
  // state a client refreshes from.
  const auto tokens = server->issueTokens("user-1", 0);
  const auto response = postToken(refreshForm(tokens.refreshToken));
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Cache-Control"), "no-store");
  const auto answer = json(response);
  EXPECT_EQ(answer["token_type"], "Bearer");
  // The new token gets the server's default lifetime of 3600 seconds, not the 0 asked for with the
  // first pair.
  EXPECT_EQ(answer["expires_in"], 3600);
  EXPECT_EQ(answer["refresh_token"], tokens.refreshToken);
  EXPECT_NE(answer["access_token"], tokens.accessToken);
  EXPECT_EQ(getSession(answer["access_token"]).status, 200);
}

TEST_F(DevServerTest, TokenEndpointErrorsFollowOAuth) {
  ASSERT_TRUE(server->isRunning());
  const auto tokens = server->issueTokens("user-1");
  struct Case {
    std::string form;
    int status;
    std::string error;
  };
  // The third form carries a valid refresh token, so only the client is wrong; that alone is
  // answered 401, the others 400.
  const std::vector<Case> cases = {
      {refreshForm("unknown"), 400, "invalid_grant"},
      {"grant_type=password&username=a&client_id=fse_krizyl_u7", 400, "unsupported_grant_type"},
      {"grant_type=refresh_token&refresh_token=" + tokens.refreshToken + "&client_id=other", 401, "invalid_client"},
      {"grant_type=refresh_token&client_id=fse_krizyl_u7", 400, "invalid_request"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.form);
    const auto response = postToken(testCase.form);
    EXPECT_EQ(response.status, testCase.status);
    EXPECT_EQ(json(response)["error"], testCase.error);
  }
}

TEST_F(DevServerTest, RefusingAndRotatingAreSwitchedAtRunTime) {
  ASSERT_TRUE(server->isRunning());
  const auto tokens = server->issueTokens("user-1");
  // Refusing must not use the token up: the same one is expected to work once refusal is switched
  // off again.
  server->configure({{"refuseRefresh", true}});
  EXPECT_EQ(json(postToken(refreshForm(tokens.refreshToken)))["error"], "invalid_grant");

  server->configure({{"refuseRefresh", false}, {"rotateRefreshTokens", true}, {"tokenLifetime", 120}});
  const auto rotated = json(postToken(refreshForm(tokens.refreshToken)));
  EXPECT_NE(rotated["refresh_token"], tokens.refreshToken);
  EXPECT_EQ(rotated["expires_in"], 120);
  // Rotation retired the first token when it was used, and no reuse interval is set yet, so a
  // second use is refused. The token that replaced it must still work after that.
  EXPECT_EQ(postToken(refreshForm(tokens.refreshToken)).status, 400);
  const auto next = json(postToken(refreshForm(rotated["refresh_token"])));
  ASSERT_TRUE(next["refresh_token"].is_string());

  // With a reuse interval, the token just retired still gets a pair.
  server->configure({{"refreshReuseSeconds", 30}});
  // Rotation stays on, as configure() changes only the members it is given. "next" is used here
  // and so retired; its second use below falls within the 30 seconds and yields a pair of its own,
  // while "again" remains usable too.
  const auto again = json(postToken(refreshForm(next["refresh_token"])));
  ASSERT_TRUE(again["refresh_token"].is_string());
  const auto reused = json(postToken(refreshForm(next["refresh_token"])));
  EXPECT_TRUE(reused["access_token"].is_string()) << reused;
  EXPECT_NE(reused["refresh_token"], again["refresh_token"]);
  EXPECT_EQ(postToken(refreshForm(again["refresh_token"])).status, 200);
}

TEST_F(DevServerTest, AFaultWithACountHitsThatManyRequestsOfItsMethod) {
  ASSERT_TRUE(server->isRunning());
  const auto tokens = server->issueTokens("user-1");
  // The count of 2 is spent by the first two requests, so the third reaches the real route. The
  // second fault is for PUT and must leave the POST to the same path alone.
  server->injectFault({.path = "/v1/session", .method = "GET", .status = 502, .count = 2});
  server->injectFault({.path = "/token", .method = "PUT", .status = 500});
  EXPECT_EQ(getSession(tokens.accessToken).status, 502);
  EXPECT_EQ(getSession(tokens.accessToken).status, 502);
  EXPECT_EQ(getSession(tokens.accessToken).status, 200);
  EXPECT_EQ(postToken(refreshForm(tokens.refreshToken)).status, 200);
  // Three session requests and one token request: those answered by a fault are recorded too.
  EXPECT_EQ(server->recordedRequests().size(), 4u);
}

TEST_F(DevServerTest, TheUsersFileSeedsUsersWithTheirTokens) {
  platform::fake::TemporaryDirectory directory;
  const auto path = directory.path() / "users.json";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the server starts to read it.
  std::ofstream(path) << R"({"users": [{"userId": "u-7", "name": "Ada", "email": "ada@example.test",
      "features": ["domains"], "domain": {"id": "d-1"},
      "tokens": [{"accessToken": "seeded-access", "refreshToken": "seeded-refresh", "expiresIn": 600}]}]})";
  // The new server starts before the old one is destroyed by the assignment. Both may run for a
  // moment because each takes a port of its own.
  server = std::make_unique<DevServerFixture>(std::vector<std::string>{"--users", path.string()});
  ASSERT_TRUE(server->isRunning());
  const auto session = json(getSession("seeded-access"));
  // The session is the user's document without its "tokens" member.
  EXPECT_EQ(session, nlohmann::json::parse(R"({"userId": "u-7", "name": "Ada", "email": "ada@example.test",
      "features": ["domains"], "domain": {"id": "d-1"}})"));
  EXPECT_EQ(postToken(refreshForm("seeded-refresh")).status, 200);
  // Only the file's users: the built-in one is gone.
  EXPECT_EQ(server->admin("POST", "/_admin/tokens", R"({"userId": "user-1"})").status, 404);
}

}  // namespace
}  // namespace klaxo::integration
