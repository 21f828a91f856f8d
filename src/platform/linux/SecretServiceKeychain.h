#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Keychain.h"
#include "platform/Scheduler.h"
#include "platform/linux/SecretStore.h"

namespace klaxo::platform::linux_adapter {

// The keychain in the desktop's secret store, with the 0600 file keychain as
// the fallback where there is none (said once in the log).
// - Locked is not "no item": what is written while the store is locked stays
//   in memory (never in the file) and is stored once the store opens; the
//   attempts are retried on the retry queue every retryInterval meanwhile.
// Made with make_shared: the retry holds it weakly.
// - Items found in the file move into the store when it is there; the file's
//   copy is removed only after the store gave the item back unchanged. The
//   file holds the newer copy when both have one: it is written only while
//   the store is unavailable, and a write to the store removes it.
class SecretServiceKeychain : public Keychain, public std::enable_shared_from_this<SecretServiceKeychain> {
 public:
  SecretServiceKeychain(std::shared_ptr<SecretStore> store, std::shared_ptr<Keychain> file, Queue& retryQueue,
                        Seconds retryInterval = Seconds(30));
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  std::optional<std::string> read(const std::string& item) const override;
  bool write(const std::string& item, const std::string& data) override;
  bool remove(const std::string& item) override;

  // Where the items are now: "secret-service", "locked" or "file".
  std::string backend() const;

 private:
  bool moveIntoStore(const std::string& item, const std::string& data) const;
  void note(SecretAnswer::State state, const std::string& reason) const;
  void scheduleRetry();
  void retryPending();

  std::shared_ptr<SecretStore> store_;
  std::shared_ptr<Keychain> file_;
  Queue& retryQueue_;
  Seconds retryInterval_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pending_;  // written while the store was locked
  mutable std::string backend_;
  DelayedTask retry_;
};

}  // namespace klaxo::platform::linux_adapter
