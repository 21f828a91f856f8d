/*
 * Runs the log submission procedure against a fake environment and checks what it writes, uploads,
 * logs and leaves behind. A typical test prepares Documents and the environment, starts a
 * LogSubmitter with the callbacks of an Outcome, and calls runUntilIdle, which stops with the
 * upload held by the scripted HTTP client if the run gets that far. Releasing a response and
 * running again lets the run call back and clean up, after which the directory trees are compared
 * with the expected ones. Recorded request bodies are cut open and decrypted with the development
 * private key, so the bundle is checked from the receiving side. Narrower tests call single steps,
 * such as encryptZip and submitToS3, directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "BundleOpener.h"
#include "LogCapture.h"
#include "SupportTestKeys.h"
#include "ZipArchive.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "env/FakeEnv.h"
#include "platform/fake/FileSystemWrapper.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/ResourceBundle.h"
#include "support/LogSubmitter.h"
#include "support/MultipartForm.h"

namespace klaxo {
namespace {

namespace fs = std::filesystem;
using platform::fake::makeHttpResponse;
using testing::readText;

// Replaces what the file held before. The stream is a temporary, so it is flushed and closed when
// the statement ends and the file can be read back at once; binary mode keeps archive bytes
// unchanged.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every path below root, relative, directories with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> paths;
  // A missing root gives the same empty set as an empty directory, so checks for "nothing left"
  // pass whether or not the directory was ever created.
  if (!fs::exists(root)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Generic form gives forward slashes on every platform, so the expected sets can be written as
    // literals: below Documents the log directory becomes "Logs/" and its file "Logs/klaxo.log".
    paths.insert(entry.path().lexically_relative(root).generic_string() + (entry.is_directory() ? "/" : ""));
  }
  return paths;
}

// How often each callback ran.
struct Outcome {
  // Separate counters rather than one flag, so that a callback that runs twice, or both callbacks
  // running, shows up in the checks.
  int successes = 0;
  int failures = 0;
  LogSubmitter::Callback success() {
    // The callback holds a pointer to this object, so the Outcome must stay in place and outlive
    // any run that can still call back.
    return [this] { ++successes; };
  }
  LogSubmitter::Callback failure() {
    return [this] { ++failures; };
  }
};

// The file part's bytes of a recorded multipart body.
std::string uploadedArchive(const std::string& body) {
  const auto start = body.find("Content-Type: application/zip\r\n\r\n");
  // Searched from the back, because compressed or encrypted bytes may themselves contain a line
  // break followed by two dashes. The last match is the closing delimiter, which holds as long as
  // the file is the last part of the form.
  const auto end = body.rfind("\r\n--");
  // Without both markers the result is empty, and the tests then fail on opening the archive
  // rather than on a bad offset.
  if (start == std::string::npos || end == std::string::npos) return {};
  const auto from = start + std::string("Content-Type: application/zip\r\n\r\n").size();
  return body.substr(from, end - from);
}

// Gives each test its own fake environment, HTTP client, log capture and Documents with one log
// file. Tests that change env() do so before they build the LogSubmitter from it.
class LogSubmitterTest : public ::testing::Test {
 protected:
  LogSubmitterTest() {
    env().httpClient = http_;
    // Must be https: a plain http address off loopback is refused before any request, as
    // APlainHttpStorageOffLoopbackIsRefused checks.
    env().settings.supportStorageUrl = "https://support.example/";
    // The same text is compared in expectOnlyTheLogsLeft, so both places have to change together.
    writeText(documents() / "Logs" / "klaxo.log", "2026/01/01 00:00:00:000  started\n");
  }

  platform::Env& env() { return fake_.env(); }
  fs::path documents() { return env().fileSystem->documentsDirectory(); }
  // Lies outside Documents, so the archives and extracted files a test keeps here do not disturb
  // the exact comparison of the Documents tree.
  fs::path scratch() { return fake_.dataDirectory() / "scratch"; }

  // A resources directory whose configuration resource has this text (none: no resource).
  void useConfiguration(const std::optional<std::string>& plist) {
    // With no text the directory exists but holds no configuration file. A file from an earlier
    // call is not removed here; a caller that goes through several cases has to delete the
    // directory in between.
    const auto resources = fake_.dataDirectory() / "resources";
    fs::create_directories(resources);
    if (plist) writeText(resources / "LogSubmitter-Config.plist", *plist);
    env().bundle = std::make_shared<platform::linux_adapter::ResourceBundle>(resources);
  }

  // The values go into the XML without escaping, so neither may contain "<" or "&". A PEM key
  // contains neither.
  static std::string configurationPlist(const std::string& key, const std::string& header) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>PublicKey</key><string>" +
           key + "</string><key>Header</key><string>" + header + "</string></dict></plist>\n";
  }

  // Opens what was uploaded with the development private key.
  std::variant<support::OpenedBundle, support::BundleProblem> openUploaded(std::size_t request = 0) {
    // Works from the recorded request body, so it can be called after the run has cleaned up its
    // own files. A request index that was not recorded throws from at() and fails the test.
    const auto archive = scratch() / "uploaded.zip";
    writeText(archive, uploadedArchive(http_->requests().at(request).body));
    return support::openBundle(archive, testing::developmentPrivateKey(), scratch() / "opened");
  }

  // Documents holds nothing but the application's log directory, as before the run.
  void expectOnlyTheLogsLeft() {
    // The whole set is compared, so an extra file fails the check just as a missing log does. The
    // log's text is compared as well, since a run that includes the logs works inside this very
    // directory.
    EXPECT_EQ(tree(documents()), (std::set<std::string>{"Logs/", "Logs/klaxo.log"}));
    EXPECT_EQ(readText(documents() / "Logs" / "klaxo.log"), "2026/01/01 00:00:00:000  started\n");
    EXPECT_TRUE(tree(env().fileSystem->temporaryDirectory()).empty());
  }

  // Members are destroyed in reverse order: the log capture detaches its sink first, and the fake
  // environment goes last.
  platform::fake::FakeEnv fake_;
  std::shared_ptr<platform::fake::ScriptedHttpClient> http_ = std::make_shared<platform::fake::ScriptedHttpClient>();
  testing::LogCapture log_;
};

// --- encryption -----------------------------------------------------------

class EncryptZipTest : public LogSubmitterTest {
 protected:
  EncryptZipTest() {
    // encryptZip is called directly in these tests, without the earlier step of the procedure that
    // creates the destination directory.
    fs::create_directories(destination());
    fs::create_directories(scratch());
  }
  fs::path destination() { return documents() / "Base"; }
  fs::path archive() { return scratch() / "Base.zip"; }
  std::string file(const char* suffix) { return readText(destination() / (std::string("Base") + suffix)); }

  // The archive as the support team recovers it from the three files.
  std::string decrypt() {
    // The RSA-encrypted file yields the pass phrase, and the pass phrase with the salt yields the
    // AES key and IV. A failed RSA step leaves no string in the result, so std::get throws and the
    // test fails there.
    auto passPhrase = crypto::rsaPkcs1Decrypt(testing::developmentPrivateKey(), file(".key.enc"));
    const auto encrypted = file(".sha256.zip.enc");
    // The encrypted file starts with the 8 bytes "Salted__" and 8 bytes of salt; the ciphertext
    // follows from offset 16.
    auto keyAndIv = crypto::deriveKeyAndIv(std::get<std::string>(passPhrase), encrypted.substr(8, 8));
    auto cipher = crypto::AesCbc::make(crypto::AesCbc::Direction::Decrypt, *keyAndIv);
    std::string plain;
    // finish() has to succeed too: it handles the last block with its padding, where a wrong key
    // or a cut-off file usually shows.
    EXPECT_TRUE(cipher->update(encrypted.substr(16), plain) && cipher->finish(plain));
    EXPECT_EQ(std::get<std::string>(passPhrase).size(), 44u);
    return plain;
  }
};

TEST_F(EncryptZipTest, EmptyAnd32ByteArchivesGrowByHeaderAndOnePaddingBlock) {
  // The size is 16 bytes of header plus the content padded to the next full block, where content
  // that already fills its blocks gets a whole extra one. So 0 bytes give 16 + 16 = 32, 3 bytes
  // also give 32, and 32 bytes give 16 + 48 = 64.
  const std::pair<std::string, std::size_t> cases[] = {{"", 32}, {std::string(32, 'z'), 64}, {"abc", 32}};
  LogSubmitter submitter(env());
  for (const auto& [content, encryptedSize] : cases) {
    // Written anew for each case, because a successful encryptZip removes the archive.
    writeText(archive(), content);
    ASSERT_TRUE(submitter.encryptZip("Base", destination(), archive(), testing::developmentPublicKey()));
    EXPECT_EQ(file(".sha256.zip.enc").size(), encryptedSize);
    EXPECT_EQ(file(".sha256.zip.enc").substr(0, 8), "Salted__");
    // An RSA ciphertext is as long as the modulus, so 256 bytes correspond to a 2048-bit key,
    // whatever the length of the pass phrase.
    EXPECT_EQ(file(".key.enc").size(), 256u);
    // The digest is that of the plain archive, not of the encrypted file, so a receiver can check
    // it after decrypting. The next line ties the submitter's own hash helper to the same value.
    EXPECT_EQ(file(".zip.sha512"), crypto::lowercaseHex(*crypto::sha512(content)));
    EXPECT_EQ(file(".zip.sha512"), LogSubmitter::hashSHA512(content));
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_EQ(decrypt(), content);
  }
  EXPECT_TRUE(log_.contains("[Bundle Logs] Symmetrically encrypting zip file"));
  EXPECT_TRUE(log_.contains("Creating sha512 file"));
  EXPECT_TRUE(log_.contains("[Bundle Logs] Assymetrically encryping zip encryption key"));
}

TEST_F(EncryptZipTest, TwoRunsOnOneArchiveDifferExceptTheDigest) {
  LogSubmitter submitter(env());
  std::string content(100000, '\0');
  // The pattern repeats after 251 bytes, which is no multiple of the 16-byte cipher block, so
  // adjacent blocks differ.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    writeText(archive(), content);
    ASSERT_TRUE(submitter.encryptZip("Base", destination(), archive(), testing::developmentPublicKey()));
    EXPECT_EQ(decrypt(), content);
    for (const char* suffix : {".sha256.zip.enc", ".key.enc", ".zip.sha512"}) {
      // The second run overwrites the three files, so the first run's are kept in memory for the
      // comparison below.
      if (run == 0) first[suffix] = file(suffix);
    }
  }
  // Equal output here would mean that a pass phrase or salt was reused between runs. The digest
  // depends on the archive alone and has to stay the same.
  EXPECT_NE(first[".sha256.zip.enc"], file(".sha256.zip.enc"));
  EXPECT_NE(first[".key.enc"], file(".key.enc"));
  EXPECT_EQ(first[".zip.sha512"], file(".zip.sha512"));
}

// Archives of several pieces, with the cipher and the digest one after the
// other (test scheduler) and side by side (the host's): the same results.
TEST_F(EncryptZipTest, ArchivesOfManyPiecesEncryptTheSameOnEitherScheduler) {
  // The 5 extra bytes make the last block a partial one, so the end of the data is tested together
  // with the piecewise reading.
  std::string content(9 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  const auto host = std::make_shared<platform::linux_adapter::AsioScheduler>(1);
  for (std::shared_ptr<platform::Scheduler> scheduler : {env().scheduler, std::shared_ptr<platform::Scheduler>(host)}) {
    // A copy of the environment in which just the scheduler differs; the fixture's own environment
    // keeps its scheduler for the next pass.
    platform::Env alike = env();
    alike.scheduler = scheduler;
    LogSubmitter submitter(alike);
    writeText(archive(), content);
    ASSERT_TRUE(submitter.encryptZip("Base", destination(), archive(), testing::developmentPublicKey()));
    // For 9437189 bytes: 589824 full blocks, one more for the 5 remaining bytes and their padding,
    // and the 16-byte header, 9437216 in all.
    EXPECT_EQ(file(".sha256.zip.enc").size(), 16 + (content.size() / 16 + 1) * 16);
    EXPECT_EQ(file(".zip.sha512"), crypto::lowercaseHex(*crypto::sha512(content)));
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of 9 MiB on a failure.
    EXPECT_TRUE(decrypt() == content);
  }
}

// The key file is made last, so the encrypted archive and the digest already exist when the key
// turns out to be unusable. The plain archive is removed on success alone, and therefore has to
// survive here with its content intact.
TEST_F(EncryptZipTest, ABadKeyFailsAfterTheFirstTwoFilesAndKeepsTheArchive) {
  LogSubmitter submitter(env());
  writeText(archive(), "archive bytes");
  EXPECT_FALSE(submitter.encryptZip("Base", destination(), archive(), "-----BEGIN PUBLIC KEY-----\nnope\n"));
  EXPECT_TRUE(fs::exists(destination() / "Base.sha256.zip.enc"));
  EXPECT_TRUE(fs::exists(destination() / "Base.zip.sha512"));
  EXPECT_FALSE(fs::exists(destination() / "Base.key.enc"));
  EXPECT_EQ(readText(archive()), "archive bytes");
  EXPECT_TRUE(log_.contains("[Bundle Logs] Error encrypting " + archive().string() + ": "));
}

// --- upload ---------------------------------------------------------------

TEST_F(LogSubmitterTest, TheUploadIsOneFormPostWithAFreshUpperCaseBoundary) {
  LogSubmitter submitter(env());
  const auto archive = scratch() / "LogCollection_MacVARP_20240131-142501_9f3a07c2.zip";
  writeText(archive, "zip bytes");
  Outcome outcome;
  // Submitted twice to compare the two boundaries. No response is released, so both requests stay
  // recorded and the outcome is not checked.
  submitter.submitToS3(archive, outcome.success(), outcome.failure());
  submitter.submitToS3(archive, outcome.success(), outcome.failure());
  ASSERT_EQ(http_->requestCount(), 2u);
  const auto request = http_->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://support.example/");
  EXPECT_EQ(request.timeout.count(), 60.0);
  const auto contentType = request.header("Content-Type").value_or("");
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, A or B. Lower-case hex digits do not match.
  const std::regex form(
      "multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(contentType, match, form)) << contentType;
  const std::string boundary = match[1];
  const std::string name = "LogCollection_MacVARP_20240131-142501_9f3a07c2.zip";
  // The expected body is built with the boundary taken from the header, which proves that header
  // and body use the same one. The order of the parts matters: S3 ignores form fields that come
  // after the file, and uploadedArchive relies on the file being last.
  EXPECT_EQ(request.body, multipartBody({{"acl", "public-read", std::nullopt, std::nullopt},
                                         {"key", "incoming/" + name, std::nullopt, std::nullopt},
                                         {"file", "zip bytes", name, "application/zip"}},
                                        boundary));
  EXPECT_EQ(http_->requests()[1].header("Content-Type")->find(boundary), std::string::npos);
  EXPECT_TRUE(log_.contains("[Bundle Logs] Starting S3 upload"));
}

// --- the whole procedure --------------------------------------------------

struct ModeCase {
  bool includeLogs;
  std::set<std::string> duringUpload;  // the run's files in Documents, besides the logs and <base>/
  std::set<std::string> firstArchive;  // entries extracted from the decrypted archive
};

TEST_F(LogSubmitterTest, CleanUpListsOfBothModes) {
  // Without the logs, the device information goes into a temporary Logs/Logs directory, which
  // alone is archived. With them, it is placed beside the real log and the whole Logs directory is
  // archived. Both archives therefore unpack to a Logs folder, the second one with klaxo.log in
  // it.
  const ModeCase cases[] = {
      {false, {"Logs/Logs/", "Logs/Logs/app_user_data.json"}, {"Logs/app_user_data.json"}},
      {true, {"Logs/app_user_data.json"}, {"Logs/app_user_data.json", "Logs/klaxo.log"}},
  };
  for (const auto& mode : cases) {
    // Makes request 0, which openUploaded reads by default, the one of this mode.
    http_->clearRequests();
    LogSubmitter submitter(env());
    Outcome outcome;
    submitter.bundleLogsWithDeviceInfo("{\"device\":\"d\u00e9sktop \u2713\"}", mode.includeLogs, outcome.success(),
                                       outcome.failure());
    fake_.runUntilIdle();
    // The upload is in flight: the run's files exist.
    ASSERT_EQ(http_->heldCount(), 1u);
    auto during = tree(documents());
    std::set<std::string> runFiles;
    std::string base;
    for (const auto& path : during) {
      // The base name contains the time and a changing suffix, so it is learned from the directory
      // found in Documents. Its entries are left out of runFiles, which can then be compared with
      // a fixed set.
      if (path.rfind("LogCollection_MacVARP_", 0) == 0) {
        if (path.back() == '/') base = path.substr(0, path.size() - 1);
      } else if (path != "Logs/" && path != "Logs/klaxo.log") {
        runFiles.insert(path);
      }
    }
    EXPECT_EQ(runFiles, mode.duringUpload);
    EXPECT_EQ(during.count(base + "/" + base + "-header.txt"), 1u);
    // Neither callback may run while the server's answer is outstanding.
    EXPECT_EQ(outcome.successes + outcome.failures, 0);

    ASSERT_TRUE(http_->releaseHeld(makeHttpResponse(204)));
    fake_.runUntilIdle();
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    expectOnlyTheLogsLeft();

    auto opened = openUploaded();
    // The streamed std::get is evaluated just when the assertion fails, and then the variant does
    // hold a BundleProblem.
    ASSERT_TRUE(std::holds_alternative<support::OpenedBundle>(opened))
        << std::get<support::BundleProblem>(opened).description;
    const auto& bundle = std::get<support::OpenedBundle>(opened);
    EXPECT_EQ(bundle.logsBase, base);
    EXPECT_EQ(std::set<std::string>(bundle.extracted.begin(), bundle.extracted.end()), mode.firstArchive);
    // The accented letter and the check mark take several bytes in UTF-8, so this also shows that
    // the text passes through byte for byte.
    EXPECT_EQ(readText(scratch() / "opened" / "Logs" / "app_user_data.json"), "{\"device\":\"d\u00e9sktop \u2713\"}");
    EXPECT_EQ(bundle.header, "Klaxo desktop support bundle (development build)");
    // The next mode extracts into the same directory, and files left from this one could hide an
    // entry missing there.
    fs::remove_all(scratch());
  }
  EXPECT_TRUE(log_.contains("[Bundle Logs] Uploaded to S3"));
  EXPECT_TRUE(log_.contains("[Bundle Logs] Cleaning up temporary files"));
}

struct UploadCase {
  const char* name;
  std::optional<int> status;  // none: a transport error of `kind`
  // Has no effect when a status is given; those cases pass Other to fill the field.
  platform::TransportError::Kind kind;
  bool succeeds;
  const char* logged;
};

TEST_F(LogSubmitterTest, EveryUploadOutcomeCallsBackOnceAndCleansUp) {
  using Kind = platform::TransportError::Kind;
  const UploadCase cases[] = {
      {"204", 204, Kind::Other, true, "[Bundle Logs] Uploaded to S3"},
      {"200", 200, Kind::Other, true, "[Bundle Logs] Uploaded to S3"},
      {"403", 403, Kind::Other, false, "[Bundle Logs] Error uploading to S3. Status code: 403. Error: nil"},
      {"503", 503, Kind::Other, false, "Status code: 503"},
      {"timeout", std::nullopt, Kind::Timeout, false, "[Bundle Logs] Error uploading to S3: Timeout"},
      {"reset", std::nullopt, Kind::Other, false, "[Bundle Logs] Error uploading to S3: Other"},
  };
  for (const auto& upload : cases) {
    LogSubmitter submitter(env());
    Outcome outcome;
    submitter.bundleLogsWithDeviceInfo("{}", false, outcome.success(), outcome.failure());
    fake_.runUntilIdle();
    // Both branches are converted explicitly because a response and a transport error have no
    // common type for the conditional operator.
    platform::HttpResult result = upload.status ? platform::HttpResult(makeHttpResponse(*upload.status, "<Error/>"))
                                                : platform::HttpResult(platform::TransportError{upload.kind, "x"});
    ASSERT_TRUE(http_->releaseHeld(result)) << upload.name;
    fake_.runUntilIdle();
    EXPECT_EQ(outcome.successes, upload.succeeds ? 1 : 0) << upload.name;
    EXPECT_EQ(outcome.failures, upload.succeeds ? 0 : 1) << upload.name;
    EXPECT_TRUE(log_.contains(upload.logged)) << upload.name;
    expectOnlyTheLogsLeft();
  }
}

struct ConfigurationCase {
  const char* name;
  std::optional<std::string> plist;
  // Fragments that all have to occur in the log of this case, in no particular order.
  std::vector<std::string> logged;
  bool errorRetrievingLogged;
};

TEST_F(LogSubmitterTest, AConfigurationThatCannotServeFailsBeforeTheUpload) {
  // A missing resource and a root that is no dictionary both count as blank key and header; text
  // that is no property list is reported as a retrieval error. The last key is not blank, so it
  // passes that check and fails in the encryption step, when files of the run already exist and
  // have to be cleaned up.
  const ConfigurationCase cases[] = {
      {"missing", std::nullopt, {"[Bundle Logs] Public key was blank", "[Bundle Logs] Header was blank"}, false},
      {"not a plist", "PublicKey = x", {"[Bundle Logs] Error retrieving public key and header: "}, true},
      {"array root",
       "<plist version=\"1.0\"><array><string>x</string></array></plist>",
       {"[Bundle Logs] Public key was blank", "[Bundle Logs] Header was blank"},
       false},
      {"blank header",
       configurationPlist(testing::developmentPublicKey(), ""),
       {"[Bundle Logs] Header was blank"},
       false},
      {"key not RSA", configurationPlist("MIIBIjANBgkqh", "Header"), {"[Bundle Logs] Error encrypting "}, false},
  };
  for (const auto& configuration : cases) {
    // A capture for each case, so that a line from an earlier case cannot satisfy this one. It
    // takes over the shared log's sinks and sets them to none when it ends, so this test does not
    // read the fixture's log_.
    testing::LogCapture log;
    useConfiguration(configuration.plist);
    LogSubmitter submitter(env());
    Outcome outcome;
    submitter.bundleLogsWithDeviceInfo("{}", false, outcome.success(), outcome.failure());
    EXPECT_EQ(outcome.failures, 0) << configuration.name;  // nothing runs on the caller's thread
    fake_.runUntilIdle();
    EXPECT_EQ(outcome.failures, 1) << configuration.name;
    EXPECT_EQ(outcome.successes, 0) << configuration.name;
    EXPECT_EQ(http_->requestCount(), 0u) << configuration.name;
    for (const auto& line : configuration.logged) EXPECT_TRUE(log.contains(line)) << configuration.name << line;
    EXPECT_EQ(log.contains("Error retrieving public key"), configuration.errorRetrievingLogged) << configuration.name;
    expectOnlyTheLogsLeft();
    // Otherwise a case without a resource would find the file of the case before it, whatever
    // order the cases are listed in.
    fs::remove_all(fake_.dataDirectory() / "resources");
  }
}

TEST_F(LogSubmitterTest, WithoutALogDirectoryTheBundleFails) {
  // The two modes stop at different steps: without the logs the temporary directory inside Logs
  // cannot be created, and with them app_user_data.json cannot be written into Logs. The two log
  // lines checked at the end belong to these steps.
  fs::remove_all(documents() / "Logs");
  for (bool includeLogs : {false, true}) {
    LogSubmitter submitter(env());
    Outcome outcome;
    submitter.bundleLogsWithDeviceInfo("{}", includeLogs, outcome.success(), outcome.failure());
    fake_.runUntilIdle();
    EXPECT_EQ(outcome.failures, 1);
    // Also shows that the run does not create the Logs directory itself and takes its destination
    // directory away again.
    EXPECT_TRUE(tree(documents()).empty());
  }
  EXPECT_TRUE(log_.contains("[Bundle Logs] Error creating temporary logs directory: "));
  EXPECT_TRUE(log_.contains("[Bundle Logs] Error creating app_user_data.json: "));
}

// A file system that runs out of space after `budget` bytes, or cannot zip.
class FaultyFileSystem : public platform::fake::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // None means unlimited. The value is what remains, not the starting amount: successful writes
  // reduce it, so a test sets it again for each case.
  std::optional<std::size_t> budget;
  bool zipFails = false;
  std::string written;  // every byte written, in order

  std::optional<Error> writeFile(const fs::path& path, std::string_view bytes) override {
    // Charged before the real write, so a refused write does not touch the file.
    if (auto error = spend(bytes)) return error;
    return FileSystemWrapper::writeFile(path, bytes);
  }
  platform::FileResult<std::unique_ptr<platform::OutputFile>> createFile(const fs::path& path) override {
    auto created = FileSystemWrapper::createFile(path);
    // Files written in pieces are wrapped so that their writes count against the same budget as
    // writeFile. Creating a file costs nothing, and a creation error is passed on unchanged.
    if (auto* file = std::get_if<std::unique_ptr<platform::OutputFile>>(&created)) {
      return std::unique_ptr<platform::OutputFile>(std::make_unique<Output>(*this, std::move(*file)));
    }
    return created;
  }
  platform::FileResult<fs::path> zipDirectoryForUploading(const fs::path& directory) override {
    if (zipFails)
      return Error{.domain = platform::kFileErrorDomain,
                   .code = EACCES,
                   .description = "Cannot read the directory: Permission denied"};
    return FileSystemWrapper::zipDirectoryForUploading(directory);
  }

 private:
  std::optional<Error> spend(std::string_view bytes) {
    // Recorded ahead of the budget check, so the record also holds bytes of writes that are then
    // refused.
    written.append(bytes);
    if (!budget) return std::nullopt;
    // A write is taken whole or not at all, and a refusal leaves the budget as it was: with 10
    // left, 100 bytes fail, while 2 bytes after that still fit and leave 8.
    if (bytes.size() > *budget)
      return Error{.domain = platform::kFileErrorDomain, .code = ENOSPC, .description = "No space left on device"};
    *budget -= bytes.size();
    return std::nullopt;
  }
  struct Output : platform::OutputFile {
    Output(FaultyFileSystem& owner, std::unique_ptr<platform::OutputFile> target)
        : owner(owner), target(std::move(target)) {}
    std::optional<Error> write(std::string_view bytes) override {
      if (auto error = owner.spend(bytes)) return error;
      return target->write(bytes);
    }
    std::optional<Error> close() override { return target->close(); }
    // Refers to the file system that created it, which therefore has to outlive its open files.
    FaultyFileSystem& owner;
    std::unique_ptr<platform::OutputFile> target;
  };
};

TEST_F(LogSubmitterTest, AFullDiskOrAnUnreadableLogDirectoryFailsOnceAndCleansUp) {
  // Wraps the file system already in place, so documents() still names the directories that the
  // fixture filled.
  auto faulty = std::make_shared<FaultyFileSystem>(env().fileSystem);
  env().fileSystem = faulty;
  // The device information alone is 100 bytes, so budgets of 0, 10 and 40 cannot hold it, while
  // 200 lets the run get further before space ends. The last case has unlimited space but cannot
  // create the archive.
  const std::pair<std::optional<std::size_t>, bool> cases[] = {
      {0, false}, {10, false}, {40, false}, {200, false}, {std::nullopt, true}};
  for (const auto& [budget, zipFails] : cases) {
    faulty->budget = budget;
    faulty->zipFails = zipFails;
    LogSubmitter submitter(env());
    Outcome outcome;
    submitter.bundleLogsWithDeviceInfo(std::string(100, 'i'), true, outcome.success(), outcome.failure());
    fake_.runUntilIdle();
    EXPECT_EQ(outcome.failures, 1) << budget.value_or(0);
    EXPECT_EQ(outcome.successes, 0);
    expectOnlyTheLogsLeft();
  }
  EXPECT_EQ(http_->requestCount(), 0u);
  EXPECT_TRUE(log_.contains("[Bundle Logs] Error zipping files: Cannot read the directory: Permission denied"));
}

TEST_F(LogSubmitterTest, ThePassPhraseIsNeverWrittenInPlain) {
  // With no budget set nothing is refused, and the wrapper merely records what is written.
  auto recording = std::make_shared<FaultyFileSystem>(env().fileSystem);
  env().fileSystem = recording;
  LogSubmitter submitter(env());
  Outcome outcome;
  submitter.bundleLogsWithDeviceInfo("{}", true, outcome.success(), outcome.failure());
  fake_.runUntilIdle();
  // Look while the run's files all exist, before the clean-up.
  const auto archive = scratch() / "uploaded.zip";
  writeText(archive, uploadedArchive(http_->requests().at(0).body));
  std::string problem;
  auto zip = support::ZipArchive::open(archive, problem);
  ASSERT_TRUE(zip) << problem;
  std::string keyFile;
  for (const auto& entry : zip->entries()) {
    // The entry is found by its suffix because the base name before it changes from run to run.
    // The suffix is 8 characters, and the size check keeps substr in range.
    if (entry.name.size() > 8 && entry.name.substr(entry.name.size() - 8) == ".key.enc") {
      zip->read(
          entry.name, [&](std::string_view piece) { return keyFile.append(piece), true; }, problem);
    }
  }
  const auto passPhrase = std::get<std::string>(crypto::rsaPkcs1Decrypt(testing::developmentPrivateKey(), keyFile));
  // The searches below mean something only if the pass phrase was really recovered; a wrong value
  // would simply be found nowhere.
  ASSERT_EQ(passPhrase.size(), 44u);
  // The record covers bytes that passed through the wrapper, including those of files already
  // deleted. The walk below covers files on disk, by whatever route they were written.
  EXPECT_EQ(recording->written.find(passPhrase), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(fake_.dataDirectory())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(readText(entry.path()).find(passPhrase), std::string::npos) << entry.path();
    }
  }
  http_->releaseHeld(makeHttpResponse(204));
  fake_.runUntilIdle();
  EXPECT_EQ(outcome.successes, 1);
}

TEST_F(LogSubmitterTest, LeftoversOfAnInterruptedRunDoNotDisturbTheNextOne) {
  // What a host killed mid-bundle leaves: its destination, its temporary
  // logs directory and an archive in a replacement directory.
  writeText(
      documents() / "LogCollection_MacVARP_20251231-235959_1" / "LogCollection_MacVARP_20251231-235959_1.zip.sha512",
      "x");
  // This is the very path that a run without the logs writes, so the old content would be uploaded
  // if it were not replaced.
  writeText(documents() / "Logs" / "Logs" / "app_user_data.json", "{\"old\":true}");
  // The place a run with the logs uses. This run does not write it, yet has to remove it.
  writeText(documents() / "Logs" / "app_user_data.json", "{\"older\":true}");
  writeText(env().fileSystem->temporaryDirectory() / "replacement-0" / "old.zip", "old");
  LogSubmitter submitter(env());
  Outcome outcome;
  submitter.bundleLogsWithDeviceInfo("{\"new\":true}", false, outcome.success(), outcome.failure());
  fake_.runUntilIdle();
  http_->releaseHeld(makeHttpResponse(204));
  fake_.runUntilIdle();
  EXPECT_EQ(outcome.successes, 1);
  auto opened = openUploaded();
  ASSERT_TRUE(std::holds_alternative<support::OpenedBundle>(opened));
  EXPECT_EQ(readText(scratch() / "opened" / "Logs" / "app_user_data.json"), "{\"new\":true}");
  // And they are gone with the run's own temporaries.
  expectOnlyTheLogsLeft();
}

TEST_F(LogSubmitterTest, ALogFolderLargerThanABundleIsRefusedBeforeAnyWork) {
  auto recording = std::make_shared<FaultyFileSystem>(env().fileSystem);
  env().fileSystem = recording;
  // Sparse: as large as the bound says, without the disk space.
  const auto large = documents() / "Logs" / "klaxo.log.1";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(large, std::ios::binary).close();
  // With the log beside it the folder is 5 bytes short of the bound; the
  // device information tips it over.
  const auto small = fs::file_size(documents() / "Logs" / "klaxo.log");
  // The bound is 536870912 bytes. The folder comes to 536870907, and the 100 bytes of device
  // information make it 536871007, the number expected in the log line below.
  fs::resize_file(large, LogSubmitter::kMaxUploadBytes - small - 5);
  LogSubmitter submitter(env());
  Outcome withLogs;
  submitter.bundleLogsWithDeviceInfo(std::string(100, 'i'), true, withLogs.success(), withLogs.failure());
  fake_.runUntilIdle();
  EXPECT_EQ(withLogs.failures, 1);
  EXPECT_EQ(http_->requestCount(), 0u);
  // Nothing at all was written through the file system, so the size is checked before the device
  // information is stored or an archive begun.
  EXPECT_TRUE(recording->written.empty());
  EXPECT_TRUE(
      log_.contains("[Bundle Logs] The logs and the device information hold 536871007 bytes, more than the "
                    "512 MiB a bundle carries; none is made"));
  // Without the logs the same folder is no reason to refuse.
  Outcome withoutLogs;
  // The same submitter is used again, which shows that a refused run does not block the next one.
  submitter.bundleLogsWithDeviceInfo("{}", false, withoutLogs.success(), withoutLogs.failure());
  fake_.runUntilIdle();
  ASSERT_TRUE(http_->releaseHeld(makeHttpResponse(204)));
  fake_.runUntilIdle();
  EXPECT_EQ(withoutLogs.successes, 1);
  // Removed by the test, because it belongs to the log folder and no run deletes it, while the
  // check below allows klaxo.log alone.
  fs::remove(large);
  expectOnlyTheLogsLeft();
}

TEST_F(LogSubmitterTest, APlainHttpStorageOffLoopbackIsRefused) {
  // Differs from the fixture's address in the scheme alone, so the refusal can come from nothing
  // else.
  env().settings.supportStorageUrl = "http://support.example/";
  LogSubmitter submitter(env());
  Outcome outcome;
  submitter.bundleLogsWithDeviceInfo("{}", false, outcome.success(), outcome.failure());
  fake_.runUntilIdle();
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(http_->requestCount(), 0u);
  expectOnlyTheLogsLeft();
}

TEST_F(LogSubmitterTest, DirectoryStepsAndTheLogsBase) {
  LogSubmitter submitter(env());
  EXPECT_TRUE(submitter.createDestinationDirectory(documents() / "Logs"));  // exists: created
  EXPECT_TRUE(submitter.createDestinationDirectory(documents() / "New"));
  // Just the last component is created; a missing parent is an error, as in the run without a log
  // directory.
  EXPECT_FALSE(submitter.createDestinationDirectory(documents() / "No" / "Parent"));
  EXPECT_TRUE(log_.contains("[Bundle Logs] Creating destination directory"));
  EXPECT_TRUE(log_.contains("[Bundle Logs] Error creating destination directory: "));
  const auto base = submitter.generateLogsBase();
  // The suffix is hexadecimal of up to 8 digits without leading zeros, so "9f3a07c2" and "1" match
  // but "01" does not. Zero itself is the single digit 0, hence the second alternative.
  EXPECT_TRUE(std::regex_match(base, std::regex("LogCollection_MacVARP_[0-9]{8}-[0-9]{6}_[1-9a-f][0-9a-f]{0,7}|"
                                                "LogCollection_MacVARP_[0-9]{8}-[0-9]{6}_0")))
      << base;
  // The time part has a resolution of one second, so two calls in a row usually share it and the
  // suffix has to tell them apart.
  EXPECT_NE(base, submitter.generateLogsBase());
}

}  // namespace
}  // namespace klaxo
