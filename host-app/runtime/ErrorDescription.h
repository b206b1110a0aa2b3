#pragma once
// The text of a caught failure, for log lines and for what the user is shown.

#include <exception>
#include <string>

namespace norvo::vm {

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
