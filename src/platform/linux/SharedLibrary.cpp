/*
 * Loads a shared object through the dynamic loader and looks up symbols in its handle. The handle
 * closes with the library object, so addresses from symbol() must not be used after that.
 */
#include "platform/linux/SharedLibrary.h"

#include <dlfcn.h>

namespace klaxo::platform::linux_adapter {
namespace {
// dlerror's text of the last failure on this thread (it is thread-local in glibc).
std::string lastLoaderError() {
  const char* text = dlerror();
  return text == nullptr ? "unknown loader error" : text;
}
}  // namespace

void SharedLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

SharedLibrary::SharedLibrary(Key, std::filesystem::path path, void* handle) : path_(std::move(path)), handle_(handle) {}

std::variant<std::shared_ptr<const SharedLibrary>, std::string> SharedLibrary::open(const std::filesystem::path& path) {
  // Clears an error left by an earlier call, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return lastLoaderError();
  return std::make_shared<const SharedLibrary>(Key{}, path, handle);
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_.get(), name); }

}  // namespace klaxo::platform::linux_adapter
