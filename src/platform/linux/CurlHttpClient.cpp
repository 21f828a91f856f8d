#include "platform/linux/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace klaxo::platform::linux_adapter {
namespace {

// Longest sleep of the network thread with nothing to do; new requests,
// cancellations and shutdown wake it earlier.
// With transfers running curl shortens a wait to its own next timer; with none
// the thread sleeps until a request, a cancellation or stop wakes it, so an
// idle host never wakes up for the network.
constexpr int kUntilWokenMilliseconds = std::numeric_limits<int>::max();

// Exactly one owner of each raw libcurl handle.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

class HeaderList {
 public:
  bool append(const std::string& line) {
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    if (!head) return false;  // the old list is untouched and still ours
    (void)list_.release();
    list_.reset(head);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// One request from send() to its completion; owned by the network thread
// once it has been handed over.
struct Transfer {
  HttpRequest request;
  std::shared_ptr<HttpTaskState> state;
  Queue* queue = nullptr;
  HttpCompletion completion;
  std::size_t limit = 0;

  EasyHandle easy;
  HeaderList headerList;
  HttpResponse response;
  std::size_t received = 0;
  bool tooLarge = false;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  CURLM* attachedTo = nullptr;

  ~Transfer() {
    // An easy handle must leave its multi handle before it is cleaned up.
    if (attachedTo) curl_multi_remove_handle(attachedTo, easy.get());
  }

  // Counts bytes against the cap; false once the cap is exceeded.
  bool accept(std::size_t bytes) {
    received += bytes;
    tooLarge = tooLarge || received > limit;
    return !tooLarge;
  }
};

TransportError makeError(TransportError::Kind kind, std::string message) { return {kind, std::move(message)}; }

bool isTokenCharacter(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

bool isHeaderValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer.accept(bytes)) return 0;  // curl then fails with CURLE_WRITE_ERROR
  transfer.response.body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer.accept(bytes)) return 0;
  const std::string_view line(data, bytes);
  // Each status line starts a new response (an interim 1xx precedes the
  // final one): only the last response's headers are kept.
  if (line.starts_with("HTTP/")) {
    transfer.response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;  // the blank line that ends the headers
  transfer.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
  return bytes;
}

TransportError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return TransportError::Kind::CannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return TransportError::Kind::Tls;
    case CURLE_FILESIZE_EXCEEDED: return TransportError::Kind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK: return TransportError::Kind::Cancelled;
    default: return TransportError::Kind::Other;
  }
}

long idleLimitMilliseconds(const HttpRequest& request) {
  return std::max(1L, static_cast<long>(std::lround(request.timeout.count() * 1000)));
}

// libcurl judges a transfer's speed in whole seconds.
long idleLimitSeconds(const HttpRequest& request) {
  return std::max(1L, static_cast<long>(std::ceil(request.timeout.count())));
}

// Remembers the first failing curl_easy_setopt.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}
  template <typename Value>
  void operator()(CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(easy_, option, value);
    if (result_ == CURLE_OK) result_ = code;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

bool carriesBody(const HttpRequest& request) {
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

// The header lines as curl wants them: "Name;" sends a header with an empty
// value, "Name:" suppresses one of curl's own.
std::optional<TransportError> buildHeaders(Transfer& transfer) {
  const HttpRequest& request = transfer.request;
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isHeaderValue(value)) {
      return makeError(TransportError::Kind::Other, "invalid request header \"" + name + "\"");
    }
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    lines.push_back(std::move(line));
  }
  if (!request.header("Expect")) lines.emplace_back("Expect:");
  if (carriesBody(request) && !request.header("Content-Type")) lines.emplace_back("Content-Type:");
  for (const auto& line : lines) {
    if (!transfer.headerList.append(line)) return makeError(TransportError::Kind::Other, "out of memory");
  }
  return std::nullopt;
}

void setMethodAndBody(OptionSetter& set, const Transfer& transfer) {
  const HttpRequest& request = transfer.request;
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (carriesBody(request)) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

std::optional<TransportError> configure(Transfer& transfer, const CurlHttpClientOptions& options) {
  const HttpRequest& request = transfer.request;
  if (!isToken(request.method)) return makeError(TransportError::Kind::Other, "invalid method");
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return makeError(TransportError::Kind::Other, "curl_easy_init failed");
  if (auto error = buildHeaders(transfer)) return error;

  OptionSetter set(transfer.easy.get());
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caFile) set(CURLOPT_CAINFO, options.caFile->c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTPHEADER, transfer.headerList.get());
  setMethodAndBody(set, transfer);
  if (request.timeout.count() > 0) {
    // An idle limit, not a total one: a large upload on a slow link runs as
    // long as bytes flow; less than a byte a second for the whole limit ends it.
    set(CURLOPT_CONNECTTIMEOUT_MS, idleLimitMilliseconds(request));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, idleLimitSeconds(request));
  }
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
  if (set.result() != CURLE_OK) {
    return makeError(TransportError::Kind::Other, std::string("curl option: ") + curl_easy_strerror(set.result()));
  }
  return std::nullopt;
}

HttpResult resultOf(Transfer& transfer, CURLcode code) {
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return makeError(TransportError::Kind::TooLarge,
                     "response larger than " + std::to_string(transfer.limit) + " bytes");
  }
  const char* detail = transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer.data() : curl_easy_strerror(code);
  return makeError(kindOf(code), detail);
}

void complete(std::unique_ptr<Transfer> transfer, HttpResult result) {
  deliverHttpResult(*transfer->queue, transfer->state, std::move(transfer->completion), std::move(result));
}

void completeCancelled(std::unique_ptr<Transfer> transfer) {
  complete(std::move(transfer), makeError(TransportError::Kind::Cancelled, "cancelled"));
}

}  // namespace

class CurlHttpClient::Impl {
 public:
  explicit Impl(CurlHttpClientOptions options) : options_(std::move(options)) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_.reset(curl_multi_init());
    thread_ = std::thread([this] { run(); });
  }
  ~Impl() { stop(); }

  const CurlHttpClientOptions& options() const { return options_; }

  // Hands a transfer to the network thread; after stop() it completes at
  // once as Cancelled.
  void enqueue(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        pending_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) return completeCancelled(std::move(transfer));
    wake();
  }

  void wake() {
    if (multi_) curl_multi_wakeup(multi_.get());
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (startPending()) {
      abortCancelled();
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      collectFinished();
      waitForWork();
    }
    for (auto& [easy, transfer] : active_) completeCancelled(std::move(transfer));
    active_.clear();
  }

  void waitForWork() {
    const int timeoutMs = kUntilWokenMilliseconds;
    if (options_.waitObserver) {
      options_.waitObserver(active_.size(),
                            timeoutMs == kUntilWokenMilliseconds ? std::nullopt : std::optional<int>(timeoutMs));
    }
    curl_multi_poll(multi_.get(), nullptr, 0, timeoutMs, nullptr);
  }

  // Starts the transfers handed over since the last round; false once the
  // client is stopping (those transfers then complete as Cancelled).
  bool startPending() {
    std::vector<std::unique_ptr<Transfer>> fresh;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(pending_);
      stopping = stopping_;
    }
    for (auto& transfer : fresh) {
      if (stopping || transfer->state->isCancelled()) {
        completeCancelled(std::move(transfer));
      } else {
        start(std::move(transfer));
      }
    }
    return !stopping;
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (!multi_) return complete(std::move(transfer), makeError(TransportError::Kind::Other, "curl_multi_init failed"));
    if (auto error = configure(*transfer, options_)) return complete(std::move(transfer), std::move(*error));
    const CURLMcode code = curl_multi_add_handle(multi_.get(), transfer->easy.get());
    if (code != CURLM_OK)
      return complete(std::move(transfer), makeError(TransportError::Kind::Other, curl_multi_strerror(code)));
    transfer->attachedTo = multi_.get();
    CURL* easy = transfer->easy.get();
    active_.emplace(easy, std::move(transfer));
  }

  void abortCancelled() {
    for (auto it = active_.begin(); it != active_.end();) {
      if (it->second->state->isCancelled()) {
        completeCancelled(std::move(it->second));
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is only valid until its handle leaves the multi handle.
      const CURLcode code = message->data.result;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      auto transfer = std::move(it->second);
      active_.erase(it);
      HttpResult result = resultOf(*transfer, code);
      complete(std::move(transfer), std::move(result));
    }
  }

  CurlHttpClientOptions options_;
  MultiHandle multi_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> pending_;     // guarded by mutex_
  bool stopping_ = false;                              // guarded by mutex_
  std::map<CURL*, std::unique_ptr<Transfer>> active_;  // network thread only
  std::thread thread_;
};

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

CurlHttpClient::~CurlHttpClient() { impl_->stop(); }

HttpTask CurlHttpClient::send(HttpRequest request, Queue& completionQueue, HttpCompletion completion) {
  auto state = std::make_shared<HttpTaskState>();
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->state = state;
  transfer->queue = &completionQueue;
  transfer->completion = std::move(completion);
  transfer->limit = impl_->options().maxResponseBytes;
  // The hook only wakes the network thread, which aborts cancelled transfers
  // on its next round; a hook that outlives the client does nothing.
  state->setCancelHook([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->wake();
  });
  impl_->enqueue(std::move(transfer));
  return HttpTask(state);
}

}  // namespace klaxo::platform::linux_adapter
