/*
 * Runs the script bundle-logs.js in a real host process and follows the bundle from there to the
 * devserver's record of uploads and to the files left on disk. The script's own view comes back as
 * JSON on a RESULT line of the run's output, which resultOf parses; the tests compare it with what
 * the server received and what the log says. One test unpacks the upload with openssl and then
 * with the support tool. The others cover a failing endpoint, a refused storage URL and a host
 * killed during the upload. They share the fixture's server, its host and a scratch directory.
 */
#include <gtest/gtest.h>

#include <regex>

#include "BundleOpener.h"
#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"
#include "SupportToolHelpers.h"
#include "ZipArchive.h"

// The support log bundle end to end: `bundleLogs` from a script through
// `klaxo run`, the upload at the devserver, and the support team's side with
// the openssl command line and klaxo-support.
namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

// Takes the last RESULT line, so earlier ones in the output don't count. "RESULT " is 7
// characters: for "RESULT {}\n" at 0, the newline is at 9 and the piece is substr(7, 2), "{}".
// With no newline the length is huge and substr stops at the end of the text. A missing line gives
// null; broken JSON gives a discarded value instead of an exception.
nlohmann::json resultOf(const KlaxoRun::Result& run) {
  auto at = run.output.rfind("RESULT ");
  if (at == std::string::npos) return nullptr;
  auto end = run.output.find('\n', at);
  return nlohmann::json::parse(run.output.substr(at + 7, end - at - 7), nullptr, false);
}

// Every file of a ZIP archive extracted below `out`.
void unzip(const fs::path& archive, const fs::path& out) {
  // ASSERT_TRUE returns from the function it stands in, which is why this one has to return void.
  std::string problem;
  auto zip = support::ZipArchive::open(archive, problem);
  ASSERT_TRUE(zip) << problem;
  for (const auto& entry : zip->entries()) {
    // Directory entries can be skipped because writeFile creates the parent directories of each
    // file.
    if (entry.isDirectory()) continue;
    std::string bytes;
    // The comma expression appends the piece and then yields true as the callback's result. The
    // file is gathered in memory and written in one go.
    ASSERT_TRUE(zip->read(
        entry.name, [&](std::string_view piece) { return bytes.append(piece), true; }, problem));
    writeFile(out / entry.name, bytes);
  }
}

class SupportBundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }

  // Each call goes through the one klaxo member, the same whose data directory
  // expectNoBundleLeftovers looks into afterwards.
  KlaxoRun::Result bundle(const std::string& deviceInfo, bool includeLogs) {
    return klaxo.run("bundle-logs.js", server.baseUrl(),
                     {{"KLAXO_SUPPORT_STORAGE_URL", server.url("/support-storage/bucket")},
                      {"KLAXO_TEST_DEVICE_INFO", deviceInfo},
                      {"KLAXO_TEST_INCLUDE_LOGS", includeLogs ? "true" : "false"}});
  }

  // The run's Documents: nothing but the log directory and the object store.
  void expectNoBundleLeftovers() {
    for (const auto& entry : fs::directory_iterator(klaxo.dataDirectory() / "Documents")) {
      const auto name = entry.path().filename().string();
      // rfind with position 0 is a prefix test, so SQLite's side files such as
      // KlaxoMobile.sqlite-wal pass as well.
      EXPECT_TRUE(name == "Logs" || name.rfind("KlaxoMobile.sqlite", 0) == 0) << name;
    }
    // Inside the archive the user data sits at Logs/app_user_data.json. A copy of that layout left
    // in the real log directory would show at one of these two paths.
    EXPECT_FALSE(fs::exists(klaxo.dataDirectory() / "Documents" / "Logs" / "Logs"));
    EXPECT_FALSE(fs::exists(klaxo.dataDirectory() / "Documents" / "Logs" / "app_user_data.json"));
    EXPECT_TRUE(fs::is_empty(klaxo.dataDirectory() / "tmp"));
  }

  // Members are destroyed in reverse order, so the server goes last, after the host's fixture.
  DevServerFixture server;
  KlaxoRun klaxo;
  platform::fake::TemporaryDirectory work;
};

TEST_F(SupportBundleTest, ABundleFromTheCoreReachesTheStorageAndOpensWithTheOpensslCommandLine) {
  // The ë brings non-ASCII bytes into the exact comparisons of app_user_data.json further down.
  const std::string deviceInfo = R"({"model":"desktop","name":"Zoë"})";
  auto run = bundle(deviceInfo, true);
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  // One run reports two outcomes: a bundle that resolved and a call with a bad argument that was
  // rejected. The single upload expected below means that the rejected call sent nothing.
  EXPECT_EQ(result["resolved"], 1) << result;
  EXPECT_EQ(result["badArgument"]["code"], "BUNDLE_LOGS_FAILED");
  EXPECT_EQ(result["badArgument"]["nativeCode"], 837617);

  auto uploads = nlohmann::json::parse(server.admin("GET", "/_admin/uploads").body);
  ASSERT_EQ(uploads.size(), 1u) << uploads;
  const auto& upload = uploads[0];
  const std::string fileName = upload["fileName"];
  // regex_match must cover the whole name. The last part is one to eight lower-case hex digits, so
  // "1f" fits while "1F" or nine digits do not.
  EXPECT_TRUE(std::regex_match(fileName, std::regex(R"(LogCollection_MacVARP_\d{8}-\d{6}_[0-9a-f]{1,8}\.zip)")))
      << fileName;
  EXPECT_EQ(upload["path"], "/support-storage/bucket");
  EXPECT_EQ(upload["acl"], "public-read");
  EXPECT_EQ(upload["key"], "incoming/" + fileName);
  EXPECT_EQ(upload["contentType"], "application/zip");
  expectNoBundleLeftovers();

  // The support team's side, with standard tools only.
  const auto bundlePath = work.path() / fileName;
  // dump() turns the JSON id into text for the path; a numeric id comes out without quotes.
  writeFile(bundlePath, server.admin("GET", "/_admin/uploads/" + upload["id"].dump()).body);
  unzip(bundlePath, work.path() / "outer");
  // Dropping the 4 characters of ".zip" gives the name of the directory inside the outer archive,
  // and the files in it start with the same name.
  const std::string base = fileName.substr(0, fileName.size() - 4);
  const auto files = work.path() / "outer" / base;
  const auto pass = work.path() / "pass";
  const auto inner = work.path() / "inner.zip";
  // The pass phrase travels encrypted for the support key pair, so the private key has to recover
  // it before the inner archive can be opened.
  ASSERT_EQ(shell("openssl pkeyutl -decrypt -inkey " + privateKey().string() + " -in " +
                  (files / (base + ".key.enc")).string() + " -out " + pass.string()),
            0);
  EXPECT_EQ(KlaxoRun::readFile(pass).size(), 44u);
  // openssl derives the key and IV from the pass phrase with the digest given by -md, so it must
  // be the one used when encrypting. Standard error is dropped because openssl enc warns about
  // this older kind of key derivation even when it succeeds.
  ASSERT_EQ(shell("openssl enc -d -aes-256-cbc -md sha256 -pass file:" + pass.string() + " -in " +
                  (files / (base + ".sha256.zip.enc")).string() + " -out " + inner.string() + " 2>/dev/null"),
            0);
  // With -r the digest comes first on the line and the file name after it. A SHA-512 digest is 128
  // hex digits, so cut keeps just those, and tr removes the newline, which the bundle's .sha512
  // file does not have.
  ASSERT_EQ(shell("openssl dgst -sha512 -r " + inner.string() + " | cut -c1-128 | tr -d '\\n' > " +
                  (work.path() / "digest").string()),
            0);
  EXPECT_EQ(KlaxoRun::readFile(work.path() / "digest"), KlaxoRun::readFile(files / (base + ".zip.sha512")));
  EXPECT_EQ(KlaxoRun::readFile(files / (base + "-header.txt")), "Klaxo desktop support bundle (development build)");
  unzip(inner, work.path() / "inner");
  EXPECT_EQ(KlaxoRun::readFile(work.path() / "inner" / "Logs" / "app_user_data.json"), deviceInfo);
  EXPECT_FALSE(fs::is_empty(work.path() / "inner" / "Logs"));

  // And with the support tool.
  const auto out = work.path() / "opened";
  ASSERT_EQ(shell(supportTool() + " open " + bundlePath.string() + " --key " + privateKey().string() + " --out " +
                  out.string() + " > /dev/null"),
            0);
  EXPECT_EQ(KlaxoRun::readFile(out / "Logs" / "app_user_data.json"), deviceInfo);
}

TEST_F(SupportBundleTest, ARefusingOrBrokenEndpointRejectsAndCleansUp) {
  // One fault is an HTTP refusal, the other a dropped connection. The script must see the same
  // rejection for both; the status code 403 is looked for in the log instead.
  const FaultSpec faults[] = {
      {.path = "/support-storage/*", .status = 403, .body = std::string("<Error>AccessDenied</Error>"), .count = 1},
      {.path = "/support-storage/*", .status = 200, .drop = true, .count = 1},
  };
  for (const auto& fault : faults) {
    server.injectFault(fault);
    auto run = bundle("{}", false);
    // A rejected bundle is not a failed run: the script reports the rejection in its result and
    // the host still exits with 0.
    ASSERT_EQ(run.status, 0) << run.output;
    auto rejection = resultOf(run)["rejection"];
    EXPECT_EQ(rejection["code"], "BUNDLE_LOGS_FAILED") << rejection;
    EXPECT_EQ(rejection["message"], "Log bundling failed");
    EXPECT_EQ(rejection["domain"], "pembra");
    EXPECT_EQ(rejection["nativeCode"], 32432311);
    expectNoBundleLeftovers();
    server.clearFaults();
  }
  EXPECT_NE(klaxo.logText().find("[Bundle Logs] Error uploading to S3. Status code: 403"), std::string::npos);
  // The faulted requests must not count as stored uploads.
  EXPECT_TRUE(nlohmann::json::parse(server.admin("GET", "/_admin/uploads").body).empty());
}

// A storage URL the upload may not use leaves the client running: the log
// says so once at start, and bundleLogs rejects naming the setting.
TEST_F(SupportBundleTest, APlainHttpStorageOffLoopbackStartsTheClientAndRejectsBundles) {
  // No storage variable is passed here. The URL comes from the option, and both the rejection and
  // the log line have to name that option as the source.
  auto run = klaxo.run("bundle-logs.js", server.baseUrl(), {}, std::chrono::seconds(60),
                       {"--support-storage-url", "http://support.example/"});
  ASSERT_EQ(run.status, 0) << run.output;
  auto rejection = resultOf(run)["rejection"];
  EXPECT_EQ(rejection["code"], "BUNDLE_LOGS_FAILED") << rejection;
  const auto message = rejection.value("message", std::string());
  EXPECT_NE(message.find("--support-storage-url"), std::string::npos) << message;
  EXPECT_NE(message.find("must be HTTPS, or HTTP to a loopback address: http://support.example/"), std::string::npos)
      << message;
  // Exactly one: the later bundleLogs call must not repeat the message from the start.
  EXPECT_EQ(KlaxoRun::countOf(klaxo.logText(),
                              "Support log bundles cannot be uploaded: the support storage URL from "
                              "--support-storage-url must be HTTPS"),
            1u)
      << klaxo.logText();
  expectNoBundleLeftovers();
  EXPECT_TRUE(nlohmann::json::parse(server.admin("GET", "/_admin/uploads").body).empty());
}

// A host killed while its bundle is on the way: the pass phrase is nowhere
// on disk in plain form, and the next bundle goes through and leaves nothing
// of either run behind.
TEST_F(SupportBundleTest, AHostKilledMidBundleLeavesNoPlainPassPhrase) {
  // The delay holds the upload open for 20 seconds, so the kill lands while the bundle's files are
  // still on disk.
  server.injectFault({.path = "/support-storage/*", .delayMs = 20000, .count = 1});
  auto started = klaxo.start("bundle-logs.js", server.baseUrl(),
                             {{"KLAXO_SUPPORT_STORAGE_URL", server.url("/support-storage/bucket")}});
  bool uploading = false;
  // Polls until a POST shows up, at most 1000 times 20 ms, about 20 seconds of sleeping. A POST
  // means that the upload has begun.
  for (int i = 0; i < 1000 && !uploading; ++i) {
    for (const auto& request : server.recordedRequests()) uploading |= request.method == "POST";
    if (!uploading) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(uploading);
  ::kill(started.pid, SIGKILL);
  // SIGKILL cannot be caught, so the host gets no chance to clean up. Waiting for its end first
  // means that nothing changes the files while they are searched.
  KlaxoRun::wait(started);

  std::vector<fs::path> keyFiles;
  for (const auto& entry : fs::recursive_directory_iterator(klaxo.dataDirectory())) {
    if (entry.path().string().ends_with(".key.enc")) keyFiles.push_back(entry.path());
  }
  ASSERT_EQ(keyFiles.size(), 1u) << "the killed run's destination directory is left";
  // To search for the pass phrase the test must know it, so it decrypts the key file the killed
  // run left. The plain copy goes to the test's own scratch directory, not among the files
  // searched next.
  const auto pass = work.path() / "pass";
  ASSERT_EQ(shell("openssl pkeyutl -decrypt -inkey " + privateKey().string() + " -in " + keyFiles[0].string() +
                  " -out " + pass.string()),
            0);
  const auto passPhrase = KlaxoRun::readFile(pass);
  ASSERT_EQ(passPhrase.size(), 44u);
  for (const auto& entry : fs::recursive_directory_iterator(klaxo.dataDirectory())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(KlaxoRun::readFile(entry.path()).find(passPhrase), std::string::npos) << entry.path();
  }

  server.clearFaults();
  // This run uses the same data directory, so the check for leftovers below also covers what the
  // killed run left there.
  auto run = bundle("{\"after\":\"kill\"}", false);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(resultOf(run)["resolved"], 1);
  expectNoBundleLeftovers();
}

}  // namespace
}  // namespace klaxo::integration
