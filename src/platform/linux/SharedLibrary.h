#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace klaxo::platform::linux_adapter {

// One loaded shared object, the sole owner of its dlopen handle; the object
// is closed when the last copy of the owning pointer goes.
// Thread safety: symbol() may be called from any thread.
class SharedLibrary {
 public:
  // Opens with RTLD_NOW | RTLD_LOCAL: a module that misses a symbol fails
  // here rather than in the middle of a call, and its symbols stay out of
  // the process's global namespace. On failure, the loader's message.
  static std::variant<std::shared_ptr<const SharedLibrary>, std::string> open(const std::filesystem::path& path);

  // The address of an exported symbol, null when the object exports none of
  // that name.
  void* symbol(const char* name) const;

  const std::filesystem::path& path() const { return path_; }

  // Only open() can make the key, so only open() makes a SharedLibrary.
  class Key {
    friend class SharedLibrary;
    Key() = default;
  };
  SharedLibrary(Key, std::filesystem::path path, void* handle);

 private:
  struct Closer {
    void operator()(void* handle) const;
  };

  std::filesystem::path path_;
  std::unique_ptr<void, Closer> handle_;
};

}  // namespace klaxo::platform::linux_adapter
