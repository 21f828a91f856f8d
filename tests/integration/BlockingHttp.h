#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/HttpClient.h"

namespace klaxo::integration {

// Sends request and waits (at most 15 s) for its response; a test failure
// and an empty response when none comes or the transport fails.
inline platform::HttpResponse sendAndWait(platform::HttpClient& client, platform::Queue& queue,
                                          platform::HttpRequest request) {
  auto promise = std::make_shared<std::promise<platform::HttpResult>>();
  auto future = promise->get_future();
  client.send(std::move(request), queue,
              [promise](platform::HttpResult result) { promise->set_value(std::move(result)); });
  if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return {};
  }
  auto result = future.get();
  if (auto* error = std::get_if<platform::TransportError>(&result)) {
    ADD_FAILURE() << describe(*error);
    return {};
  }
  return std::get<platform::HttpResponse>(result);
}

}  // namespace klaxo::integration
