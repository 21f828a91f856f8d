#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace klaxo {

// Cuts a byte stream into lines at '\n', keeping at most maxLineBytes of an
// unfinished line. A longer line is dropped whole: its bytes are discarded as
// they arrive and reading resumes after its newline. Each byte is looked at
// once, so a long line costs linear time.
// Thread safety: none; one reader feeds it.
class LineSplitter {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  // Told once per dropped line, with the number of bytes seen before giving up.
  using OversizeHandler = std::function<void(std::size_t bytesSeen)>;

  LineSplitter(std::size_t maxLineBytes, LineHandler onLine, OversizeHandler onOversize)
      : maxLineBytes_(maxLineBytes), onLine_(std::move(onLine)), onOversize_(std::move(onOversize)) {}

  // Hands every complete, non-empty line in chunk (with what came before) to
  // the line handler, without its newline.
  void feed(std::string_view chunk);

  // Bytes of the unfinished line held now.
  std::size_t buffered() const { return partial_.size(); }

 private:
  void append(std::string_view bytes);
  void finishLine();

  std::size_t maxLineBytes_;
  LineHandler onLine_;
  OversizeHandler onOversize_;
  std::string partial_;
  bool dropping_ = false;
};

}  // namespace klaxo
