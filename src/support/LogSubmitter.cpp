#include "support/LogSubmitter.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "base/Log.h"
#include "base/SharedInstance.h"
#include "base/crypto/Digest.h"
#include "base/crypto/SecureRandom.h"
#include "platform/EnvMadeInstance.h"

// Assembly of a support log bundle: the directories, the text files, the two
// archives and the clean-up at the end of a run.
namespace klaxo {
namespace {

const std::string kPrefix = "[Bundle Logs] ";
const std::string kLogsBasePrefix = "LogCollection_MacVARP_";

std::string describe(const Error& error) { return error.description; }

}  // namespace

LogSubmitter::LogSubmitter(platform::Env& env)
    : fm_(env.fileSystem),
      bundle_(env.bundle),
      http_(env.httpClient),
      clock_(env.clock),
      scheduler_(env.scheduler),
      work_(env.scheduler->makeSerialQueue("support-bundle")),
      baseDirectoryUrl_(env.fileSystem->documentsDirectory()),
      s3Url_(env.settings.supportStorageUrl) {}

namespace {

SharedInstance<LogSubmitter>& sharedSubmitter() { return platform::envMadeInstance<LogSubmitter>(); }

}  // namespace

std::shared_ptr<LogSubmitter> LogSubmitter::sharedInstance() { return sharedSubmitter().get(); }

void LogSubmitter::setSharedInstance(std::shared_ptr<LogSubmitter> instance) {
  sharedSubmitter().set(std::move(instance));
}

std::string LogSubmitter::generateLogsBase() const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_->now());
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Only tells apart runs of the same second; not a secret.
  std::random_device random;
  std::uniform_int_distribution<std::uint32_t> any32;
  char number[16];
  std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(any32(random)));
  return kLogsBasePrefix + stamp + "_" + number;
}

bool LogSubmitter::createDirectory(const Path& url, const char* creatingMessage, const char* errorMessage) {
  Log::info(kPrefix + creatingMessage);
  if (fm_->exists(url)) return true;
  if (auto error = fm_->createDirectory(url)) {
    Log::error(kPrefix + errorMessage + describe(*error));
    return false;
  }
  return true;
}

bool LogSubmitter::createDestinationDirectory(const Path& destDirectoryUrl) {
  return createDirectory(destDirectoryUrl, "Creating destination directory", "Error creating destination directory: ");
}

bool LogSubmitter::createTemporaryLogsDirectory(const Path& url) {
  return createDirectory(url, "Creating temporary logs directory", "Error creating temporary logs directory: ");
}

bool LogSubmitter::writeTextFile(const Path& url, const std::string& text, const char* creatingMessage,
                                 const char* errorMessage) {
  Log::info(kPrefix + creatingMessage);
  if (auto error = fm_->writeFile(url, text)) {
    Log::error(kPrefix + errorMessage + describe(*error));
    return false;
  }
  return true;
}

bool LogSubmitter::createDeviceInfoFile(const Path& url, const std::string& deviceInfo) {
  return writeTextFile(url, deviceInfo, "Creating app_user_data.json", "Error creating app_user_data.json: ");
}

bool LogSubmitter::createHeaderFile(const Path& destDirectoryUrl, const std::string& logsBase,
                                    const std::string& header) {
  return writeTextFile(destDirectoryUrl / (logsBase + "-header.txt"), header, "Creating header.",
                       "Error creating header.txt: ");
}

std::optional<LogSubmitter::Path> LogSubmitter::zipFiles(const std::string& logsBase, const Path& directory) {
  Log::info(kPrefix + "Zipping into " + directory.string() + "/");
  auto zipped = fm_->zipDirectoryForUploading(directory);
  if (auto* error = std::get_if<Error>(&zipped)) {
    Log::error(kPrefix + "Error zipping files: " + describe(*error));
    return std::nullopt;
  }
  const auto& temporary = std::get<Path>(zipped);
  std::optional<Path> placed;
  auto replacement = fm_->makeReplacementDirectory(temporary);
  if (auto* directoryMade = std::get_if<Path>(&replacement)) {
    auto target = *directoryMade / (logsBase + ".zip");
    const auto moveFailure = fm_->moveItem(temporary, target);
    if (moveFailure) {
      fm_->removeItem(*directoryMade);
    } else {
      placed = target;
    }
  }
  if (!placed) {
    fm_->removeItem(temporary);
    Log::error(kPrefix + "Zip archive was not created");
  }
  return placed;
}

LogSubmitter::Configuration LogSubmitter::lookUpConfiguration() const {
  Log::info(kPrefix + "Retrieving public key from LogSubmitter-Config.plist");
  const auto resource = bundle_->propertyListResource(std::string(configFileName) + ".plist");
  using Outcome = platform::PropertyListResource::Outcome;
  if (resource.outcome == Outcome::Unreadable) {
    Log::error(kPrefix + "Error retrieving public key and header: " + resource.error);
  }
  Configuration configuration;
  if (auto found = resource.strings.find(publicKeyDictKey); found != resource.strings.end()) {
    configuration.publicKey = found->second;
  }
  if (auto found = resource.strings.find(headerDictKey); found != resource.strings.end()) {
    configuration.header = found->second;
  }
  if (configuration.publicKey.empty()) Log::error(kPrefix + "Public key was blank");
  if (configuration.header.empty()) Log::error(kPrefix + "Header was blank");
  return configuration;
}

std::optional<LogSubmitter::Path> LogSubmitter::buildBundle(const std::string& deviceInfo, bool includeLogs,
                                                            CleanUpList& cleanUp) {
  // Before any work: a bundle too large to upload is refused at once, not
  // after minutes of zipping and encrypting.
  if (includeLogs && !logsFitOneBundle(deviceInfo.size())) return std::nullopt;
  const auto logsBase = generateLogsBase();
  const auto destination = baseDirectoryUrl_ / logsBase;
  if (!createDestinationDirectory(destination)) return std::nullopt;
  cleanUp.push_back(destination);

  const auto configuration = lookUpConfiguration();
  if (configuration.publicKey.empty() || configuration.header.empty()) return std::nullopt;

  auto logs = baseDirectoryUrl_ / logsDirectory;
  if (!includeLogs) {
    logs /= logsDirectory;
    if (!createTemporaryLogsDirectory(logs)) return std::nullopt;
    cleanUp.push_back(logs);
  }
  const auto deviceInfoFile = logs / userDataFileName;
  if (!createDeviceInfoFile(deviceInfoFile, deviceInfo)) return std::nullopt;
  if (includeLogs) cleanUp.push_back(deviceInfoFile);

  const auto firstArchive = zipFiles(logsBase, logs);
  if (!firstArchive) return std::nullopt;
  // Its replacement directory goes too, or every run would leave one behind.
  cleanUp.push_back(firstArchive->parent_path());
  if (!encryptZip(logsBase, destination, *firstArchive, configuration.publicKey)) return std::nullopt;
  if (!createHeaderFile(destination, logsBase, configuration.header)) return std::nullopt;
  return zipFiles(logsBase, destination);
}

void LogSubmitter::removeLeftovers() {
  // Runs assemble one at a time on the work queue and read their final
  // archive whole before the upload starts, so nothing of another run is
  // needed any more: what is found here is a killed run's, or belongs to an
  // upload already under way. The temporary directory holds nothing but
  // bundle temporaries.
  std::vector<Path> leftovers = {baseDirectoryUrl_ / logsDirectory / logsDirectory,
                                 baseDirectoryUrl_ / logsDirectory / userDataFileName};
  auto documents = fm_->contentsOfDirectory(baseDirectoryUrl_);
  if (auto* entries = std::get_if<std::vector<Path>>(&documents)) {
    for (const auto& entry : *entries) {
      if (entry.filename().string().rfind(kLogsBasePrefix, 0) == 0) leftovers.push_back(entry);
    }
  }
  auto temporaries = fm_->contentsOfDirectory(fm_->temporaryDirectory());
  if (auto* entries = std::get_if<std::vector<Path>>(&temporaries)) {
    leftovers.insert(leftovers.end(), entries->begin(), entries->end());
  }
  for (const auto& item : leftovers) {
    if (fm_->exists(item)) {
      Log::info(kPrefix + "Removing a leftover of an interrupted run: " + item.filename().string());
      fm_->removeItem(item);
    }
  }
}

void LogSubmitter::bundleLogsWithDeviceInfo(const std::string& deviceInfo, bool includeLogs, Callback successCallback,
                                            Callback failureCallback) {
  // Zipping and encrypting a large log folder takes many seconds: the host
  // keeps answering meanwhile. The run works on a copy of this, which holds
  // only handles, because it may outlive the instance (a test's).
  work_->post([self = *this, deviceInfo, includeLogs, success = std::move(successCallback),
               failure = std::move(failureCallback)]() mutable {
    self.assembleAndSubmit(deviceInfo, includeLogs, success, std::move(failure));
  });
}

void LogSubmitter::assembleAndSubmit(const std::string& deviceInfo, bool includeLogs, const Callback& successCallback,
                                     Callback failureCallback) {
  // The run's thread is a worker of the queue's, which may outlive every
  // run: the random generators the encryption set up for it go with the run.
  struct ReleaseCryptoThreadState {
    ~ReleaseCryptoThreadState() { crypto::releaseThreadState(); }
  } releaseAtTheEnd;
  Log::info(kPrefix + "Bundling Logs");
  removeLeftovers();
  auto cleanUpList = std::make_shared<CleanUpList>();
  auto finalArchive = buildBundle(deviceInfo, includeLogs, *cleanUpList);
  if (!finalArchive) {
    cleanUp(*fm_, *cleanUpList);
    scheduler_->mainQueue().post(std::move(failureCallback));
    return;
  }
  cleanUpList->push_back(*finalArchive);
  cleanUpList->push_back(finalArchive->parent_path());
  // The file system, not this: the callbacks may outlive a test's instance.
  auto then = [fm = fm_, cleanUpList](const Callback& callback) {
    return [fm, cleanUpList, callback] {
      callback();
      cleanUp(*fm, *cleanUpList);
    };
  };
  submitToS3(*finalArchive, then(successCallback), then(failureCallback));
}

bool LogSubmitter::logsFitOneBundle(std::size_t deviceInfoBytes) {
  // A folder that cannot be measured is left to the archive step, which
  // reads the same tree and says what is wrong with it.
  auto measured = fm_->sizeOfTree(baseDirectoryUrl_ / logsDirectory);
  const auto* bytes = std::get_if<std::uint64_t>(&measured);
  if (!bytes || *bytes + deviceInfoBytes <= kMaxUploadBytes) return true;
  Log::error(kPrefix + "The logs and the device information hold " + std::to_string(*bytes + deviceInfoBytes) +
             " bytes, more than the " + std::to_string(kMaxUploadBytes >> 20) + " MiB a bundle carries; none is made");
  return false;
}

void LogSubmitter::cleanUp(platform::FileSystem& fm, const CleanUpList& items) {
  Log::info(kPrefix + "Cleaning up temporary files");
  for (const auto& item : items) fm.removeItem(item);
}

std::string LogSubmitter::sha256(const std::string& data) { return crypto::sha256(data).value_or(std::string()); }

std::string LogSubmitter::hashSHA512(const std::string& data) {
  auto digest = crypto::sha512(data);
  return digest ? crypto::lowercaseHex(*digest) : std::string();
}

}  // namespace klaxo
