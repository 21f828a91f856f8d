/*
 * Uploads one archive as a form POST and reports the outcome through one of two callbacks.
 * submitToS3 reads the whole file into memory up to a size limit, draws a random boundary and
 * checks the URL before it builds a request. Both early failures post the failure callback to the
 * main queue, which is also the queue given to the HTTP client for its completion.
 */
#include "base/Log.h"
#include "base/SecureUrl.h"
#include "base/crypto/SecureRandom.h"
#include "platform/HttpClient.h"
#include "support/LogSubmitter.h"
#include "support/MultipartForm.h"

// The upload of a finished bundle to the support storage: one multipart
// form POST, tried once.
namespace klaxo {
namespace {

std::vector<MultipartField> formFields(const std::string& fileName, std::string archive) {
  // S3 ignores form fields that follow the file, so "file" must stay last. A file named logs.zip
  // is stored under the key "incoming/logs.zip".
  return {
      {"acl", "public-read", std::nullopt, std::nullopt},
      {"key", "incoming/" + fileName, std::nullopt, std::nullopt},
      {"file", std::move(archive), fileName, "application/zip"},
  };
}

}  // namespace

bool isAcceptableSupportStorageUrl(const std::string& url) { return isHttpsOrLoopbackHttp(url); }

std::optional<std::string> LogSubmitter::uploadProblem() const {
  if (isAcceptableSupportStorageUrl(s3Url_)) return std::nullopt;
  return "the support storage URL (--support-storage-url, KLAXO_SUPPORT_STORAGE_URL or KLXSupportStorageURL of "
         "Info.plist) must be HTTPS, or HTTP to a loopback address: " +
         s3Url_;
}

void LogSubmitter::submitToS3(const Path& zipUrl, Callback successCallback, Callback failureCallback) {
  Log::info("[Bundle Logs] Starting S3 upload");
  auto& mainQueue = scheduler_->mainQueue();
  auto archive = fm_->readFile(zipUrl, kMaxUploadBytes);
  auto boundary = crypto::randomUuidText();
  // error is null when only the boundary is absent, so the log text below has to choose between
  // the two reasons.
  if (auto* error = std::get_if<Error>(&archive); error || !boundary) {
    Log::error("[Bundle Logs] Error reading the bundle for upload: " +
               (error ? error->description : std::string("no random boundary")));
    mainQueue.post(std::move(failureCallback));
    return;
  }
  if (!isAcceptableSupportStorageUrl(s3Url_)) {
    // Plain HTTP would hand the bundle to anyone on the path.
    Log::error("[Bundle Logs] The support storage URL is neither HTTPS nor a loopback address: " + s3Url_);
    mainQueue.post(std::move(failureCallback));
    return;
  }
  const auto fileName = zipUrl.filename().string();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = s3Url_;
  // An idle limit: a large bundle on a slow link takes as long as bytes flow.
  request.timeout = Seconds(60);
  // The header and the body must carry the same boundary, or the receiver cannot split the parts.
  // The archive text is moved into the body, so it must not be read after this.
  request.addHeader("Content-Type", multipartContentType(*boundary));
  request.body = multipartBody(formFields(fileName, std::move(std::get<std::string>(archive))), *boundary);
  http_->send(
      std::move(request), mainQueue,
      [success = std::move(successCallback), failure = std::move(failureCallback)](platform::HttpResult result) {
        Log::info("[Bundle Logs] Response received, removing temporary files");
        if (auto* error = std::get_if<platform::TransportError>(&result)) {
          Log::error("[Bundle Logs] Error uploading to S3: " + platform::describe(*error));
          failure();
          return;
        }
        const auto status = std::get<platform::HttpResponse>(result).status;
        // A redirect such as 302 counts as a failure here, just as 403 or 500 does.
        if (status < 200 || status > 299) {
          Log::error("[Bundle Logs] Error uploading to S3. Status code: " + std::to_string(status) + ". Error: nil");
          failure();
          return;
        }
        Log::info("[Bundle Logs] Uploaded to S3");
        success();
      });
}

}  // namespace klaxo
