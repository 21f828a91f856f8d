#include <gtest/gtest.h>
#include <zip.h>

#include <regex>

#include "BundleOpener.h"
#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"
#include "ZipArchive.h"
#include "platform/linux/DirectoryFileSystem.h"

// The support log bundle end to end: `bundleLogs` from a script through
// `klaxo run`, the upload at the devserver, and the support team's side with
// the openssl command line and klaxo-support.
namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

fs::path privateKey() { return fs::path(KLAXO_SOURCE_DIR) / "tools" / "support" / "development-private-key.pem"; }
std::string supportTool() { return std::string(KLAXO_BINARY_DIR) + "/tools/support/klaxo-support"; }

nlohmann::json resultOf(const KlaxoRun::Result& run) {
  auto at = run.output.rfind("RESULT ");
  if (at == std::string::npos) return nullptr;
  auto end = run.output.find('\n', at);
  return nlohmann::json::parse(run.output.substr(at + 7, end - at - 7), nullptr, false);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command; its exit status.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file of a ZIP archive extracted below `out`.
void unzip(const fs::path& archive, const fs::path& out) {
  std::string problem;
  auto zip = support::ZipArchive::open(archive, problem);
  ASSERT_TRUE(zip) << problem;
  for (const auto& entry : zip->entries()) {
    if (entry.isDirectory()) continue;
    std::string bytes;
    ASSERT_TRUE(zip->read(
        entry.name, [&](std::string_view piece) { return bytes.append(piece), true; }, problem));
    writeFile(out / entry.name, bytes);
  }
}

class SupportBundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }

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
      EXPECT_TRUE(name == "Logs" || name.rfind("KlaxoMobile.sqlite", 0) == 0) << name;
    }
    EXPECT_FALSE(fs::exists(klaxo.dataDirectory() / "Documents" / "Logs" / "Logs"));
    EXPECT_FALSE(fs::exists(klaxo.dataDirectory() / "Documents" / "Logs" / "app_user_data.json"));
    EXPECT_TRUE(fs::is_empty(klaxo.dataDirectory() / "tmp"));
  }

  DevServerFixture server;
  KlaxoRun klaxo;
  platform::fake::TemporaryDirectory work;
};

TEST_F(SupportBundleTest, ABundleFromTheCoreReachesTheStorageAndOpensWithTheOpensslCommandLine) {
  const std::string deviceInfo = R"({"model":"desktop","name":"Zoë"})";
  auto run = bundle(deviceInfo, true);
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  EXPECT_EQ(result["resolved"], 1) << result;
  EXPECT_EQ(result["badArgument"]["code"], "BUNDLE_LOGS_FAILED");
  EXPECT_EQ(result["badArgument"]["nativeCode"], 837617);

  auto uploads = nlohmann::json::parse(server.admin("GET", "/_admin/uploads").body);
  ASSERT_EQ(uploads.size(), 1u) << uploads;
  const auto& upload = uploads[0];
  const std::string fileName = upload["fileName"];
  EXPECT_TRUE(std::regex_match(fileName, std::regex(R"(LogCollection_MacVARP_\d{8}-\d{6}_[0-9a-f]{1,8}\.zip)")))
      << fileName;
  EXPECT_EQ(upload["path"], "/support-storage/bucket");
  EXPECT_EQ(upload["acl"], "public-read");
  EXPECT_EQ(upload["key"], "incoming/" + fileName);
  EXPECT_EQ(upload["contentType"], "application/zip");
  expectNoBundleLeftovers();

  // The support team's side, with standard tools only.
  const auto bundlePath = work.path() / fileName;
  writeFile(bundlePath, server.admin("GET", "/_admin/uploads/" + upload["id"].dump()).body);
  unzip(bundlePath, work.path() / "outer");
  const std::string base = fileName.substr(0, fileName.size() - 4);
  const auto files = work.path() / "outer" / base;
  const auto pass = work.path() / "pass";
  const auto inner = work.path() / "inner.zip";
  ASSERT_EQ(shell("openssl pkeyutl -decrypt -inkey " + privateKey().string() + " -in " +
                  (files / (base + ".key.enc")).string() + " -out " + pass.string()),
            0);
  EXPECT_EQ(KlaxoRun::readFile(pass).size(), 44u);
  ASSERT_EQ(shell("openssl enc -d -aes-256-cbc -md sha256 -pass file:" + pass.string() + " -in " +
                  (files / (base + ".sha256.zip.enc")).string() + " -out " + inner.string() + " 2>/dev/null"),
            0);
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
  const FaultSpec faults[] = {
      {.path = "/support-storage/*", .status = 403, .body = std::string("<Error>AccessDenied</Error>"), .count = 1},
      {.path = "/support-storage/*", .status = 200, .drop = true, .count = 1},
  };
  for (const auto& fault : faults) {
    server.injectFault(fault);
    auto run = bundle("{}", false);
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
  EXPECT_TRUE(nlohmann::json::parse(server.admin("GET", "/_admin/uploads").body).empty());
}

// A storage URL the upload may not use leaves the client running: the log
// says so once at start, and bundleLogs rejects naming the setting.
TEST_F(SupportBundleTest, APlainHttpStorageOffLoopbackStartsTheClientAndRejectsBundles) {
  auto run = klaxo.run("bundle-logs.js", server.baseUrl(), {}, std::chrono::seconds(60),
                       {"--support-storage-url", "http://support.example/"});
  ASSERT_EQ(run.status, 0) << run.output;
  auto rejection = resultOf(run)["rejection"];
  EXPECT_EQ(rejection["code"], "BUNDLE_LOGS_FAILED") << rejection;
  const auto message = rejection.value("message", std::string());
  EXPECT_NE(message.find("--support-storage-url"), std::string::npos) << message;
  EXPECT_NE(message.find("must be HTTPS, or HTTP to a loopback address: http://support.example/"), std::string::npos)
      << message;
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
  server.injectFault({.path = "/support-storage/*", .delayMs = 20000, .count = 1});
  auto started = klaxo.start("bundle-logs.js", server.baseUrl(),
                             {{"KLAXO_SUPPORT_STORAGE_URL", server.url("/support-storage/bucket")}});
  bool uploading = false;
  for (int i = 0; i < 1000 && !uploading; ++i) {
    for (const auto& request : server.recordedRequests()) uploading |= request.method == "POST";
    if (!uploading) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(uploading);
  ::kill(started.pid, SIGKILL);
  KlaxoRun::wait(started);

  std::vector<fs::path> keyFiles;
  for (const auto& entry : fs::recursive_directory_iterator(klaxo.dataDirectory())) {
    if (entry.path().string().ends_with(".key.enc")) keyFiles.push_back(entry.path());
  }
  ASSERT_EQ(keyFiles.size(), 1u) << "the killed run's destination directory is left";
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
  auto run = bundle("{\"after\":\"kill\"}", false);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(resultOf(run)["resolved"], 1);
  expectNoBundleLeftovers();
}

// A bundle put together by hand with the openssl command line, as a check of
// klaxo-support that does not go through the core's own writer.
class HandMadeBundleTest : public ::testing::Test {
 protected:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  HandMadeBundleTest() : files(work.path()) {}

  static constexpr const char* base = "LogCollection_MacVARP_20240131-142501_9f3a07c2";

  // Builds <work>/<base>.zip; `tamper` runs on the bundle's directory before
  // it is zipped. The inner archive holds `entries` when given, else the
  // device information and a log as the core writes them.
  fs::path make(const std::function<void(const fs::path&)>& tamper = {},
                const std::optional<Entries>& entries = std::nullopt) {
    const std::string base = HandMadeBundleTest::base;
    writeFile(work.path() / "device" / "Logs" / "app_user_data.json", deviceInfo);
    writeFile(work.path() / "device" / "Logs" / "klaxo.log", "a log line\n");
    auto inner =
        entries ? zipOf(*entries) : std::get<fs::path>(files.zipDirectoryForUploading(work.path() / "device" / "Logs"));
    const auto dir = work.path() / "bundle" / base;
    fs::create_directories(dir);
    const auto pass = work.path() / "pass";
    const auto publicKey = work.path() / "public.pem";
    EXPECT_EQ(shell("openssl pkey -in " + privateKey().string() + " -pubout -out " + publicKey.string()), 0);
    EXPECT_EQ(shell("openssl rand -base64 32 | tr -d '\\n' > " + pass.string()), 0);
    EXPECT_EQ(shell("openssl enc -aes-256-cbc -md sha256 -salt -pass file:" + pass.string() + " -in " + inner.string() +
                    " -out " + (dir / (base + ".sha256.zip.enc")).string() + " 2>/dev/null"),
              0);
    EXPECT_EQ(shell("openssl dgst -sha512 -r " + inner.string() + " | cut -c1-128 | tr -d '\\n' > " +
                    (dir / (base + ".zip.sha512")).string()),
              0);
    EXPECT_EQ(shell("openssl pkeyutl -encrypt -pubin -inkey " + publicKey.string() + " -in " + pass.string() +
                    " -out " + (dir / (base + ".key.enc")).string()),
              0);
    writeFile(dir / (base + "-header.txt"), "made by hand");
    if (tamper) tamper(dir);
    auto outer = std::get<fs::path>(files.zipDirectoryForUploading(dir));
    const auto bundle = work.path() / (base + ".zip");
    fs::rename(outer, bundle);
    fs::remove(inner);
    return bundle;
  }

  // Bounded in time: a tool that reads without end fails here, not the run.
  int open(const fs::path& bundle, const fs::path& key, const std::string& options = "") {
    return shell("timeout 60 " + supportTool() + " open " + bundle.string() + " --key " + key.string() + " --out " +
                 (work.path() / "out").string() + " " + options + " > " + (work.path() / "said").string() + " 2>&1");
  }

  // A ZIP archive of the named entries, deflated.
  fs::path zipOf(const Entries& entries) {
    const auto path = work.path() / "inner.zip";
    fs::remove(path);
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
      zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
      EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  const std::string deviceInfo = R"({"made":"by hand"})";
  platform::fake::TemporaryDirectory work;
  platform::linux_adapter::DirectoryFileSystem files;
};

TEST_F(HandMadeBundleTest, KlaxoSupportOpensABundleMadeWithOpenssl) {
  ASSERT_EQ(open(make(), privateKey()), 0) << KlaxoRun::readFile(work.path() / "said");
  EXPECT_EQ(KlaxoRun::readFile(work.path() / "out" / "Logs" / "app_user_data.json"), deviceInfo);
  EXPECT_EQ(KlaxoRun::readFile(work.path() / "out" / "Logs" / "klaxo.log"), "a log line\n");
  EXPECT_NE(KlaxoRun::readFile(work.path() / "said").find("(verified)"), std::string::npos);
}

TEST_F(HandMadeBundleTest, KlaxoSupportRefusesBundlesThatDoNotCheckOut) {
  const auto otherKey = work.path() / "other.pem";
  ASSERT_EQ(
      shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + otherKey.string() + " 2>/dev/null"),
      0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
    fs::path key;
    const char* said;
  };
  const Case cases[] = {
      {"digest",
       [](const fs::path& dir) {
         for (const auto& entry : fs::directory_iterator(dir)) {
           if (entry.path().extension() == ".sha512") writeFile(entry.path(), std::string(128, 'a'));
         }
       },
       privateKey(), "does not match"},
      {"layout", [](const fs::path& dir) { writeFile(dir / "extra.txt", "x"); }, privateKey(), "does not hold exactly"},
      {"key", {}, otherKey, "does not decrypt with this key"},
  };
  for (const auto& check : cases) {
    fs::remove_all(work.path() / "bundle");
    EXPECT_EQ(open(make(check.tamper), check.key), 1) << check.name;
    EXPECT_NE(KlaxoRun::readFile(work.path() / "said").find(check.said), std::string::npos)
        << check.name << ": " << KlaxoRun::readFile(work.path() / "said");
  }
}

TEST_F(HandMadeBundleTest, KlaxoSupportBoundsWhatItWritesAndReadsAndNeverOverwritesTheArchive) {
  const std::string archiveName = std::string(base) + ".zip";
  const std::string zeros(8 << 20, '\0');  // deflates to a few KiB
  Entries many;
  for (int i = 0; i < 20; ++i) many.emplace_back("Logs/" + std::to_string(i) + ".log", "line");
  const auto bigKey = work.path() / "big.pem";
  writeFile(bigKey, std::string(1 << 20, 'k'));
  struct Case {
    const char* name;
    std::optional<Entries> entries;
    fs::path key;
    std::string options;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"inflating entries", Entries{{"Logs/a.log", zeros}, {"Logs/b.log", zeros}}, privateKey(), "--max-bytes 4MB", 1,
       "--max-bytes raises the limit"},
      {"inflating entries, limit raised", Entries{{"Logs/a.log", zeros}}, privateKey(), "--max-bytes 64MB", 0,
       "(verified)"},
      {"many entries", many, privateKey(), "--max-entries 10", 1, "--max-entries raises it"},
      {"an entry named like the archive", Entries{{archiveName, "not the archive"}, {"Logs/klaxo.log", "x"}},
       privateKey(), "", 1, "named like the archive itself"},
      {"one entry twice", Entries{{"Logs/a.log", "first"}, {"Logs/./a.log", "second"}}, privateKey(), "", 1,
       "more than once"},
      {"a device as the key", std::nullopt, "/dev/zero", "", 1, "is not a regular file"},
      {"a key too long", std::nullopt, bigKey, "", 1, "longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    fs::remove_all(work.path() / "bundle");
    fs::remove_all(work.path() / "out");
    EXPECT_EQ(open(make({}, c.entries), c.key, c.options), c.status) << c.name;
    const auto said = KlaxoRun::readFile(work.path() / "said");
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
    if (c.status != 0) {
      EXPECT_EQ(said.find("verified"), std::string::npos) << c.name << ": " << said;
    }
  }
  // Refused before a byte reached the archive's place.
  open(make({}, Entries{{archiveName, "not the archive"}}), privateKey());
  EXPECT_NE(KlaxoRun::readFile(work.path() / "out" / archiveName).substr(0, 2), "no");
}

}  // namespace
}  // namespace klaxo::integration
