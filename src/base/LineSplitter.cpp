/*
 * Runs every chunk through append and finishLine, so partial_ and dropping_ carry an unfinished
 * line from one chunk to the next.
 */
#include "base/LineSplitter.h"

namespace klaxo {

void LineSplitter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    auto newline = chunk.find('\n');
    append(chunk.substr(0, newline));
    if (newline == std::string_view::npos) return;
    finishLine();
    chunk.remove_prefix(newline + 1);
  }
}

void LineSplitter::append(std::string_view bytes) {
  if (dropping_ || bytes.empty()) return;
  // With a limit of 4, "abc" followed by "de" makes 5 and drops the line.
  if (partial_.size() + bytes.size() > maxLineBytes_) {
    dropping_ = true;
    auto seen = partial_.size() + bytes.size();
    // Give the memory back: the line may have been long.
    std::string().swap(partial_);
    if (onOversize_) onOversize_(seen);
    return;
  }
  partial_.append(bytes);
}

void LineSplitter::finishLine() {
  if (dropping_) {
    dropping_ = false;
    return;
  }
  if (partial_.empty()) return;
  std::string line;
  // Empties partial_ before the handler runs.
  line.swap(partial_);
  onLine_(line);
}

}  // namespace klaxo
