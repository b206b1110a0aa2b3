#pragma once
// One HTTP request as the URL session sends it, and the response head it yields.
//
// Thread safety: plain values, safe to copy between threads.

#include <chrono>
#include <string>

#include "platform/macos/network/URL.h"

namespace platform::macos {

struct URLRequest {
  explicit URLRequest(URL requestUrl) : url(std::move(requestUrl)) {}

  URL url;
  std::string httpMethod = "GET";
  // Bounds the whole request, from connecting to the last byte of the body. A server that
  // trickles bytes cannot keep a request open past it.
  std::chrono::milliseconds timeoutInterval = std::chrono::seconds(10);
};

struct HTTPURLResponse {
  int statusCode = 0;
  // True for a status code from 200 to 299, the only answers that count as success.
  bool isSuccessful() const { return statusCode >= 200 && statusCode <= 299; }
};

}  // namespace platform::macos
