/*
 * Reads, writes and removes named secrets through libsecret while bounding how long a caller waits
 * for the provider. Each public call packs its arguments into a job, which Worker queues for its
 * single thread; the caller then waits on a future until the answer comes or the timeout passes.
 * On the thread, a job first asks collectionState and goes on to the item only when the default
 * collection is open. Libsecret errors travel back as Unavailable answers with a reason text.
 */
#include "platform/linux/LibsecretStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace klaxo::platform::linux_adapter {
namespace {

using State = SecretAnswer::State;

// Items are found by name; the schema name keeps them apart from other
// programs' secrets.
const SecretSchema* keychainSchema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};  // the zeroed rest ends the attribute list
    made.name = "com.tarvel.pembra.Klaxo.Keychain";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

SecretAnswer unavailable(const std::string& reason) { return SecretAnswer{State::Unavailable, std::nullopt, reason}; }

// Takes ownership of error and frees it, so the caller must not touch it afterwards. A null error
// is fine: the reason is then just the text in what.
SecretAnswer failed(GError* error, const char* what) {
  std::string reason = what;
  if (error != nullptr) reason += std::string(": ") + error->message;
  g_clear_error(&error);
  return unavailable(reason);
}

// Whether the default collection is there and open; Done when it is.
SecretAnswer collectionState(GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (service == nullptr) return failed(error, "no Secret Service");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
  g_object_unref(service);
  // Null without an error means that the service answered but no collection carries the default
  // alias, so that case has its own reason.
  if (collection == nullptr) {
    return error != nullptr ? failed(error, "the Secret Service did not answer")
                            : unavailable("the Secret Service has no default collection");
  }
  const bool locked = secret_collection_get_locked(collection) != FALSE;
  g_object_unref(collection);
  return SecretAnswer{locked ? State::Locked : State::Done, std::nullopt, {}};
}

SecretAnswer lookupOn(const std::string& item, GCancellable* cancellable) {
  auto state = collectionState(cancellable);
  if (state.state != State::Done) return state;
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(keychainSchema(), cancellable, &error, "item", item.c_str(), nullptr);
  if (error != nullptr) return failed(error, "the Secret Service could not look the item up");
  // The error has to be tested first: a failed lookup gives null as well, and only null without an
  // error means that nothing matched.
  if (value == nullptr) return SecretAnswer{State::NotFound, std::nullopt, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built with the explicit length, so secrets may contain NUL bytes. The copy must be made before
  // the unref, which can free the bytes.
  SecretAnswer found{State::Done, std::string(bytes, length), {}};
  secret_value_unref(value);
  return found;
}

SecretAnswer storeOn(const std::string& item, const std::string& data, GCancellable* cancellable) {
  auto state = collectionState(cancellable);
  if (state.state != State::Done) return state;
  GError* error = nullptr;
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  const std::string label = "Klaxo " + item;
  // libsecret updates an item whose attributes match, so storing twice under one name leaves one
  // entry with the newer data.
  const gboolean stored = secret_password_store_binary_sync(keychainSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                            value, cancellable, &error, "item", item.c_str(), nullptr);
  secret_value_unref(value);
  if (stored == FALSE) return failed(error, "the Secret Service could not store the item");
  return SecretAnswer{State::Done, std::nullopt, {}};
}

SecretAnswer clearOn(const std::string& item, GCancellable* cancellable) {
  auto state = collectionState(cancellable);
  if (state.state != State::Done) return state;
  GError* error = nullptr;
  // False with no error: there was nothing to remove.
  secret_password_clear_sync(keychainSchema(), cancellable, &error, "item", item.c_str(), nullptr);
  if (error != nullptr) return failed(error, "the Secret Service could not remove the item");
  return SecretAnswer{State::Done, std::nullopt, {}};
}

}  // namespace

// One thread for every libsecret call, one call at a time.
class LibsecretStore::Worker {
 public:
  using Job = std::function<SecretAnswer(GCancellable*)>;

  Worker() : thread_([this] { serve(); }) {}
  // Cancels what is still queued, then waits for the thread. The tasks stay in the queue on
  // purpose: serve still takes each one and answers it, so no promise is left without a value.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& task : queue_) g_cancellable_cancel(task->cancellable);
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The timeout starts when the task is queued, so time spent behind other jobs counts: with 10 s
  // allowed and 4 s of waiting in the queue, 6 s remain for the job itself.
  SecretAnswer run(Job job, std::chrono::milliseconds timeout) {
    auto task = std::make_shared<Task>(std::move(job));
    auto answer = task->answer.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(task);
    }
    wake_.notify_all();
    if (answer.wait_for(timeout) == std::future_status::ready) return answer.get();
    g_cancellable_cancel(task->cancellable);  // thread-safe; the task ends soon and is dropped
    return unavailable("the Secret Service did not answer within " + std::to_string(timeout.count()) + " ms");
  }

 private:
  // Shared by the waiting caller and the thread. After a timeout the caller lets go, and the
  // thread's reference keeps the cancellable and the promise alive until the job has returned.
  struct Task {
    explicit Task(Job body) : job(std::move(body)), cancellable(g_cancellable_new()) {}
    ~Task() { g_object_unref(cancellable); }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Job job;
    GCancellable* cancellable;
    std::promise<SecretAnswer> answer;
  };

  void serve() {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end the loop; the queue must be drained too, which is quick
        // because the destructor has cancelled its tasks.
        if (stopping_ && queue_.empty()) return;
        task = queue_.front();
        queue_.pop_front();
      }
      // Runs without the lock, so callers can queue more work meanwhile. A task cancelled while it
      // waited never reaches libsecret.
      SecretAnswer answer = g_cancellable_is_cancelled(task->cancellable) != FALSE
                                ? unavailable("the call was given up before it ran")
                                : task->job(task->cancellable);
      task->answer.set_value(std::move(answer));
    }
  }

  // Guards queue_ and stopping_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Task>> queue_;
  bool stopping_ = false;
  // Declared last so that the mutex, condition, queue and flag exist before serve starts using
  // them.
  std::thread thread_;
};

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout)
    : worker_(std::make_unique<Worker>()), timeout_(timeout) {}

LibsecretStore::~LibsecretStore() = default;

SecretAnswer LibsecretStore::lookup(const std::string& item) {
  // The item is captured by value because the job can outlive this call: after a timeout the
  // caller's string may be gone while the thread still works.
  return worker_->run([item](GCancellable* cancellable) { return lookupOn(item, cancellable); }, timeout_);
}

SecretAnswer LibsecretStore::store(const std::string& item, const std::string& data) {
  return worker_->run([item, data](GCancellable* cancellable) { return storeOn(item, data, cancellable); }, timeout_);
}

SecretAnswer LibsecretStore::clear(const std::string& item) {
  return worker_->run([item](GCancellable* cancellable) { return clearOn(item, cancellable); }, timeout_);
}

}  // namespace klaxo::platform::linux_adapter
