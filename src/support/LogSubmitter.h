#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Env.h"

namespace klaxo {

// Builds, encrypts and uploads a support log bundle: the device information
// from the script and, when asked, the application's log files are zipped,
// encrypted for the support team (AES-256-CBC under a random pass phrase that
// is itself encrypted with the team's RSA public key), packed with a plain
// header into a second archive and posted to the support storage. Every
// temporary file of a run is removed when the run ends.
//
// One shared instance. bundleLogsWithDeviceInfo may be called from any
// thread: runs assemble one after another on a queue of their own, and every
// callback runs on the main queue. The other operations are its steps,
// callable on their own from any one thread.
class LogSubmitter {
 public:
  using Callback = std::function<void()>;
  using Path = std::filesystem::path;

  static constexpr const char* logsDirectory = "Logs";
  static constexpr const char* publicKeyDictKey = "PublicKey";
  static constexpr const char* headerDictKey = "Header";
  static constexpr const char* configFileName = "LogSubmitter-Config";
  static constexpr const char* userDataFileName = "app_user_data.json";
  static constexpr const char* saltedMagic = "Salted__";
  // Longest final archive read for the upload (it is sent in one piece),
  // and the most log bytes a bundle takes in.
  static constexpr std::size_t kMaxUploadBytes = std::size_t{512} << 20;

  explicit LogSubmitter(platform::Env& env);

  // The process's instance, made from the installed Env on first use.
  static std::shared_ptr<LogSubmitter> sharedInstance();
  // The composition root installs the one it built (or none).
  static void setSharedInstance(std::shared_ptr<LogSubmitter> instance);

  // The whole procedure, started on the work queue. Exactly one callback
  // runs, on the main queue, after the work is done; the run's temporary
  // files are removed before it (a failure before the upload) or after it
  // returns. With the logs included, a folder larger than kMaxUploadBytes is
  // refused before anything is written.
  void bundleLogsWithDeviceInfo(const std::string& deviceInfo, bool includeLogs, Callback successCallback,
                                Callback failureCallback);
  // Why no bundle can be uploaded (the storage URL is not one the upload may
  // use), naming the setting; none when it can.
  std::optional<std::string> uploadProblem() const;

  // "LogCollection_MacVARP_<yyyyMMdd-HHmmss local time>_<random 32-bit hex>".
  std::string generateLogsBase() const;
  bool createDestinationDirectory(const Path& destDirectoryUrl);
  bool createTemporaryLogsDirectory(const Path& url);
  bool createDeviceInfoFile(const Path& url, const std::string& deviceInfo);
  bool createHeaderFile(const Path& destDirectoryUrl, const std::string& logsBase, const std::string& header);
  // A new archive "<logsBase>.zip" of the directory, in a fresh replacement
  // directory of its own (the archive's parent, which the caller removes).
  std::optional<Path> zipFiles(const std::string& logsBase, const Path& directory);
  // Writes "<logsBase>.sha256.zip.enc", "<logsBase>.zip.sha512" and
  // "<logsBase>.key.enc" into the destination directory and removes the
  // plain archive; true when all of that happened. The archive streams
  // through the digest and the cipher in pieces, so memory stays bounded
  // whatever its size.
  bool encryptZip(const std::string& logsBase, const Path& destDirectoryUrl, const Path& zipUrl,
                  const std::string& publicKey);
  // Posts the archive to the support storage once (no retry, 60 s limit).
  // Returns at once; exactly one callback runs later on the main queue.
  void submitToS3(const Path& zipUrl, Callback successCallback, Callback failureCallback);

  // 32 bytes; 128 lowercase hexadecimal characters. Empty when the digest fails.
  static std::string sha256(const std::string& data);
  static std::string hashSHA512(const std::string& data);

  const std::string& s3Url() const { return s3Url_; }

 private:
  struct Configuration {
    std::string publicKey;
    std::string header;
  };
  using CleanUpList = std::vector<Path>;

  Configuration lookUpConfiguration() const;
  // Removes what an interrupted run (a killed host) left behind.
  void removeLeftovers();
  void assembleAndSubmit(const std::string& deviceInfo, bool includeLogs, const Callback& successCallback,
                         Callback failureCallback);
  // False (logged) when the log folder and the device information exceed kMaxUploadBytes.
  bool logsFitOneBundle(std::size_t deviceInfoBytes);
  // Steps 2 to 10 of the procedure; the final archive, or none.
  std::optional<Path> buildBundle(const std::string& deviceInfo, bool includeLogs, CleanUpList& cleanUp);
  bool createDirectory(const Path& url, const char* creatingMessage, const char* errorMessage);
  bool writeTextFile(const Path& url, const std::string& text, const char* creatingMessage, const char* errorMessage);
  static void cleanUp(platform::FileSystem& fm, const CleanUpList& items);

  std::shared_ptr<platform::FileSystem> fm_;
  std::shared_ptr<platform::Bundle> bundle_;
  std::shared_ptr<platform::HttpClient> http_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::Scheduler> scheduler_;
  std::shared_ptr<platform::Queue> work_;
  Path baseDirectoryUrl_;
  std::string s3Url_;
};

// Whether the support storage may be reached at url: HTTPS, or plain HTTP to
// a loopback address (local test servers).
bool isAcceptableSupportStorageUrl(const std::string& url);

}  // namespace klaxo
