#pragma once
// A named network namespace of this process's own making (`ip netns`), removed with everything
// running in it when the object goes. Used by the stand-in machine to give a guest a network of
// its own, and by tests that need interfaces they may switch on and off.
//
// Thread safety: the object is used by one thread at a time; runInside() runs its work on a new
// thread that has joined the namespace.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::posix {

class NetworkNamespace {
 public:
  // A name not used before by this process: "<prefix><pid>-<n>", at most 15 characters of
  // prefix advised.
  static std::string uniqueName(std::string_view prefix);

  // Creates the namespace and brings its loopback interface up. Throws std::runtime_error (or
  // std::system_error) when `ip` refuses, e.g. without root.
  explicit NetworkNamespace(std::string name);
  // Kills every process left in the namespace and deletes it. Never throws.
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `ip -n <name> <args...>`; throws std::runtime_error with ip's output when it fails.
  void ip(const std::vector<std::string>& args) const;

  // Runs `work` on a new thread that has joined the namespace and returns its result (or
  // rethrows its exception). The calling thread stays where it is.
  template <typename Work>
  auto runInside(Work work) const -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      std::thread([&] {
        try {
          enter();
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Result> result;
      std::thread([&] {
        try {
          enter();
          result.emplace(work());
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
  }

 private:
  void enter() const;  // joins the calling thread to the namespace; throws std::system_error

  std::string name_;
};

// Deletes the namespaces named uniqueName(prefix) by processes that no longer run (a crashed
// host leaves its guests' networks behind), with whatever still runs in them. Returns how many.
int removeAbandonedNamespaces(std::string_view prefix);

// The names of the namespaces that exist now (`ip netns list`).
std::vector<std::string> networkNamespaceNames();

// Whether an interface of that name exists in the calling thread's namespace.
bool interfaceExists(const std::string& name);

}  // namespace platform::posix
