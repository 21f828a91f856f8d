/*
 * Implements the copying fallback: read() fills a heap buffer that the returned view then owns.
 */
#include "platform/FileSystem.h"

namespace klaxo::platform {
namespace {

struct CopiedBytes : FileView::Owner {
  std::string bytes;
};

}  // namespace

FileResult<FileView> InputFile::readView(std::size_t maxBytes) {
  auto copy = std::make_unique<CopiedBytes>();
  if (auto error = read(copy->bytes, maxBytes)) return *error;
  // Moving the owner leaves the string in place, so this stays valid.
  const std::string_view bytes = copy->bytes;
  return FileView(bytes, std::move(copy));
}

}  // namespace klaxo::platform
