#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/logging/Logging.h"

namespace klaxo::testing {

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() { Logging::shared().setSinks({sink_}); }
  ~LogCapture() { Logging::shared().setSinks({}); }
  std::string text() {
    Logging::shared().flush();
    return sink_->text();
  }
  bool contains(const std::string& line) { return text().find(line) != std::string::npos; }

 private:
  // The log's writer thread keeps delivering while a test reads, so the
  // text is read under the sink's own lock; and the writer may still hold
  // the sink after the capture is gone, so the sink owns the text.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(message, formatted);
      text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace klaxo::testing
