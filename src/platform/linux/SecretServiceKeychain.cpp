/*
 * Keeps each secret in one of two stores, or in memory while the first is locked, and picks the
 * place by the state the secret store answers with. A read prefers a value waiting in memory, then
 * the file's copy, then the store's; a write lands in exactly one of these and clears older copies
 * where it can. A delayed retry carries waiting values over once the store opens. The mutex guards
 * the waiting values, the backend name and the retry task, and is released before either store is
 * called, since those calls may block.
 */
#include "platform/linux/SecretServiceKeychain.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

using State = SecretAnswer::State;

SecretServiceKeychain::SecretServiceKeychain(std::shared_ptr<SecretStore> store, std::shared_ptr<Keychain> file,
                                             Queue& retryQueue, Seconds retryInterval)
    : store_(std::move(store)), file_(std::move(file)), retryQueue_(retryQueue), retryInterval_(retryInterval) {}

SecretServiceKeychain::~SecretServiceKeychain() { retry_.cancel(); }

std::optional<std::string> SecretServiceKeychain::read(const std::string& item) const {
  {
    std::lock_guard lock(mutex_);
    // A waiting value is the latest write, newer than what the store or the file holds.
    if (auto found = pending_.find(item); found != pending_.end()) return found->second;
  }
  auto found = store_->lookup(item);
  note(found.state, found.reason);
  auto inFile = file_->read(item);
  if (found.state == State::Done || found.state == State::NotFound) {
    if (inFile) {
      // The result is not needed: if the move fails, the file keeps its copy and the next read
      // tries again.
      moveIntoStore(item, *inFile);
      return inFile;
    }
    return found.value;
  }
  // Locked or unavailable: the file's copy, if any; nothing is removed.
  return inFile;
}

bool SecretServiceKeychain::moveIntoStore(const std::string& item, const std::string& data) const {
  if (store_->store(item, data).state != State::Done) return false;
  auto back = store_->lookup(item);
  // An answer of Done without a value also differs from the data, so it counts as a failed copy.
  if (back.state != State::Done || back.value != data) {
    Log::warning("The keychain item " + item +
                 " did not come back from the Secret Service unchanged; it stays in the file.");
    return false;
  }
  if (!file_->remove(item)) return false;
  Log::info("The keychain item " + item + " moved from the file into the Secret Service.");
  return true;
}

bool SecretServiceKeychain::write(const std::string& item, const std::string& data) {
  auto stored = store_->store(item, data);
  note(stored.state, stored.reason);
  if (stored.state == State::Done) {
    {
      std::lock_guard lock(mutex_);
      // A value left here would hide the new one from read() and be stored over it by the next
      // retry.
      pending_.erase(item);
    }
    // An older copy written while the store was unavailable.
    file_->remove(item);
    return true;
  }
  if (stored.state == State::Locked) {
    {
      std::lock_guard lock(mutex_);
      // The true returned below means accepted, not yet stored: until a retry succeeds the value
      // is only in this map.
      pending_[item] = data;
    }
    scheduleRetry();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    // Otherwise read() would return the older waiting value instead of the one now going to the
    // file.
    pending_.erase(item);
  }
  return file_->write(item, data);
}

bool SecretServiceKeychain::remove(const std::string& item) {
  {
    std::lock_guard lock(mutex_);
    // The next retry would store a value still waiting and so bring the item back.
    pending_.erase(item);
  }
  auto cleared = store_->clear(item);
  note(cleared.state, cleared.reason);
  const bool fileGone = file_->remove(item);
  // A locked store may still hold the item; an unavailable one is none to us.
  if (cleared.state == State::Locked) {
    Log::warning("The keyring is locked: the keychain item " + item + " could not be removed from it.");
    return false;
  }
  return fileGone;
}

std::string SecretServiceKeychain::backend() const {
  std::lock_guard lock(mutex_);
  return backend_;
}

void SecretServiceKeychain::note(State state, const std::string& reason) const {
  const std::string backend = state == State::Locked        ? "locked"
                              : state == State::Unavailable ? "file"
                                                            : "secret-service";
  {
    std::lock_guard lock(mutex_);
    // Only a change of backend is logged, so repeated calls in the same state stay quiet.
    if (backend == backend_) return;
    backend_ = backend;
  }
  if (backend == "file") {
    Log::warning("No Secret Service (" + reason +
                 "); the keychain is a file in the data directory, readable by this user only and not encrypted.");
  } else if (backend == "locked") {
    Log::info("The keyring is locked; what the keychain stores waits in memory until it is unlocked.");
  } else {
    Log::info("The keychain is the Secret Service.");
  }
}

void SecretServiceKeychain::scheduleRetry() {
  std::lock_guard lock(mutex_);
  // One outstanding retry serves all waiting items, as each pass goes through the whole map.
  if (retry_.isValid() && !retry_.isCancelled()) return;
  retry_ = retryQueue_.postDelayed(retryInterval_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->retryPending();
  });
}

void SecretServiceKeychain::retryPending() {
  std::map<std::string, std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    // The task now running must be forgotten first, or scheduleRetry() would take it for one still
    // outstanding and post nothing.
    retry_ = DelayedTask();
    // Works on a copy, so that writes can change the map while the store is being called.
    waiting = pending_;
  }
  for (const auto& [item, data] : waiting) {
    auto stored = store_->store(item, data);
    note(stored.state, stored.reason);
    if (stored.state == State::Locked) {
      // The first locked answer ends the pass; this item and those after it stay in the map for
      // the next one.
      scheduleRetry();
      return;
    }
    // Stored, or the store went away: then the file is the keychain again.
    if (stored.state != State::Done && !file_->write(item, data)) continue;
    if (stored.state == State::Done) file_->remove(item);
    std::lock_guard lock(mutex_);
    // A write may have replaced the value during the pass. If "a" was stored and "b" waits now,
    // "b" must stay.
    if (auto found = pending_.find(item); found != pending_.end() && found->second == data) pending_.erase(found);
  }
}

}  // namespace klaxo::platform::linux_adapter
