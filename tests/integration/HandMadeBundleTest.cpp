/*
 * Builds support bundles with openssl commands, opens them with the klaxo-support tool and checks
 * its exit status, its printed words and the files it writes. make() packs an inner archive,
 * encrypts it with a random passphrase, encrypts that passphrase with the public key, adds a
 * digest and a header and zips the directory; open() runs the tool on the result. A test does all
 * this in one temporary directory, so one that builds several different bundles has to clear the
 * bundle directory in between.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "KlaxoRunFixture.h"
#include "SupportToolHelpers.h"
#include "env/FakeEnv.h"
#include "platform/linux/DirectoryFileSystem.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

// A bundle put together by hand with the openssl command line, as a check of
// klaxo-support that does not go through the core's own writer.
class HandMadeBundleTest : public ::testing::Test {
 protected:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // files is built from work's path, so work has to stay declared before it.
  HandMadeBundleTest() : files(work.path()) {}

  // The bundle's directory, the files in it and the outer archive all take their names from this.
  static constexpr const char* base = "LogCollection_MacVARP_20240131-142501_9f3a07c2";

  // Builds <work>/<base>.zip; `tamper` runs on the bundle's directory before
  // it is zipped. The inner archive holds `entries` when given, else the
  // device information and a log as the core writes them.
  fs::path make(const std::function<void(const fs::path&)>& tamper = {},
                const std::optional<Entries>& entries = std::nullopt) {
    // A std::string copy, because the names below are joined with +, which two C strings do not
    // allow.
    const std::string base = HandMadeBundleTest::base;
    writeFile(work.path() / "device" / "Logs" / "app_user_data.json", deviceInfo);
    writeFile(work.path() / "device" / "Logs" / "klaxo.log", "a log line\n");
    // With entries given, the device files above are written but not packed. std::get throws if
    // zipping returned an error instead of a path, which fails the test.
    auto inner =
        entries ? zipOf(*entries) : std::get<fs::path>(files.zipDirectoryForUploading(work.path() / "device" / "Logs"));
    const auto dir = work.path() / "bundle" / base;
    fs::create_directories(dir);
    const auto pass = work.path() / "pass";
    const auto publicKey = work.path() / "public.pem";
    EXPECT_EQ(shell("openssl pkey -in " + privateKey().string() + " -pubout -out " + publicKey.string()), 0);
    // The newline has to go: openssl enc takes only the first line of the file as the passphrase,
    // while pkeyutl below encrypts the file's every byte. 32 random bytes give 44 base64
    // characters.
    EXPECT_EQ(shell("openssl rand -base64 32 | tr -d '\\n' > " + pass.string()), 0);
    // The digest that turns the passphrase into key and IV is named, so the result does not hang
    // on openssl's default.
    EXPECT_EQ(shell("openssl enc -aes-256-cbc -md sha256 -salt -pass file:" + pass.string() + " -in " + inner.string() +
                    " -out " + (dir / (base + ".sha256.zip.enc")).string() + " 2>/dev/null"),
              0);
    // Taken over the inner archive before encryption. With -r the digest comes first on the line,
    // and cut keeps its 128 hex digits (512 bits, 4 per digit) without the file name.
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
    // timeout ends an overlong run with status 124, which no test here expects. options stands
    // unquoted, so "--max-bytes 4MB" reaches the tool as two arguments. The file said is written
    // anew by each run and holds stdout and stderr.
    return shell("timeout 60 " + supportTool() + " open " + bundle.string() + " --key " + key.string() + " --out " +
                 (work.path() / "out").string() + " " + options + " > " + (work.path() / "said").string() + " 2>&1");
  }

  // A ZIP archive of the named entries, deflated.
  fs::path zipOf(const Entries& entries) {
    const auto path = work.path() / "inner.zip";
    // ZIP_EXCL makes zip_open fail on a file left by an earlier case.
    fs::remove(path);
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
      // The last argument 0 leaves the bytes with the caller: libzip reads them only in
      // zip_close(), so entries must stay alive until then, and the loop must bind by reference.
      zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
      // libzip refuses a name that is already in the archive, but "Logs/a.log" and "Logs/./a.log"
      // differ as text, so both go in.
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
  // A valid key, but not the one the bundles are encrypted for.
  ASSERT_EQ(
      shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + otherKey.string() + " 2>/dev/null"),
      0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
    fs::path key;
    const char* said;
  };
  // In the digest case 128 times 'a' is still well-formed hex of the right length, so only the
  // comparison can fail. An empty tamper leaves the bundle as made.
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
    // make() overwrites its own files but removes no others: the extra.txt of the layout case
    // would otherwise still be there in the key case and be refused for the wrong reason.
    fs::remove_all(work.path() / "bundle");
    EXPECT_EQ(open(make(check.tamper), check.key), 1) << check.name;
    EXPECT_NE(KlaxoRun::readFile(work.path() / "said").find(check.said), std::string::npos)
        << check.name << ": " << KlaxoRun::readFile(work.path() / "said");
  }
}

TEST_F(HandMadeBundleTest, KlaxoSupportBoundsWhatItWritesAndReadsAndNeverOverwritesTheArchive) {
  const std::string archiveName = std::string(base) + ".zip";
  // 8 MiB, so one entry alone is over --max-bytes 4MB but fits under 64MB.
  const std::string zeros(8 << 20, '\0');  // deflates to a few KiB
  Entries many;
  for (int i = 0; i < 20; ++i) many.emplace_back("Logs/" + std::to_string(i) + ".log", "line");
  const auto bigKey = work.path() / "big.pem";
  // 1048576 bytes, sixteen times the limit of 65536 that the message names.
  writeFile(bigKey, std::string(1 << 20, 'k'));
  struct Case {
    const char* name;
    std::optional<Entries> entries;
    fs::path key;
    std::string options;
    int status;
    const char* said;
  };
  // nullopt packs the usual device files, so in the last two cases only the key is wrong.
  // /dev/zero never ends, so a tool that tried to read it whole would run into the timeout.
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
    // A file from the case before must not be taken for output of this one.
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
  // The first two bytes tell whose content lies there: the entry's text "not the archive" begins
  // with "no", a ZIP archive with "PK".
  EXPECT_NE(KlaxoRun::readFile(work.path() / "out" / archiveName).substr(0, 2), "no");
}

}  // namespace
}  // namespace klaxo::integration
