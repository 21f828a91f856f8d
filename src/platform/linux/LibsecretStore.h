#pragma once

#include <chrono>
#include <memory>

#include "platform/linux/SecretStore.h"

namespace klaxo::platform::linux_adapter {

// The Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret.
// Every libsecret call runs on one thread of its own, and a call that has
// not finished within the timeout is cancelled and answers Unavailable: a
// provider that accepts a call and never answers costs that long, not a
// stuck caller. A locked default collection answers Locked, never "not
// found" (its lookups would say nothing, as if there were no item).
class LibsecretStore : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  SecretAnswer lookup(const std::string& item) override;
  SecretAnswer store(const std::string& item, const std::string& data) override;
  SecretAnswer clear(const std::string& item) override;

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
  std::chrono::milliseconds timeout_;
};

}  // namespace klaxo::platform::linux_adapter
