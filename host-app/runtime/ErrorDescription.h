#pragma once
// Caught failures: awaiting an operation without letting its exception escape, and the text of a
// failure for log lines and for what the user is shown.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace norvo::vm {

// What an awaited operation ended with: its value when it returned, its failure when it threw.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

// Awaits `operation` and hands back its failure (null when it succeeded) instead of throwing it,
// so that the caller may await further work in response, which a catch handler cannot.
inline boost::asio::awaitable<std::exception_ptr> failureOf(boost::asio::awaitable<void> operation) {
  std::exception_ptr failure;
  try {
    co_await std::move(operation);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

// As failureOf, for an operation with a result: the value, or the failure it threw.
template <typename T>
boost::asio::awaitable<Outcome<T>> outcomeOf(boost::asio::awaitable<T> operation) {
  Outcome<T> outcome;
  try {
    outcome.value.emplace(co_await std::move(operation));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

// what() of the exception in `failure`, or "unknown error" for one that is no std::exception.
inline std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace norvo::vm
