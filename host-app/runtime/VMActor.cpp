/*
 * Serves one io_context on a dedicated thread, which names itself and then runs submitted work
 * until the destructor stops the context and joins.
 */
#include "host-app/runtime/VMActor.h"

#include <pthread.h>

#include <cassert>

#include "platform/macos/foundation/Bundle.h"

namespace norvo::vm {

namespace {

// Linux keeps 15 bytes of a thread's name; the end of the label (".vm-actor") is the telling part.
void nameCurrentThread(const std::string& label) {
  constexpr size_t maxLength = 15;
  // The 23-byte "com.norvo.vesk.vm-actor" becomes "o.vesk.vm-actor"; a longer name would be
  // refused, not cut.
  const std::string name = label.size() > maxLength ? label.substr(label.size() - maxLength) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

VMActor& VMActor::shared() {
  static VMActor* const actor = new VMActor(labelFor(platform::macos::mainBundleIdentifier()));
  return *actor;
}

std::string VMActor::labelFor(std::string_view bundleIdentifier) {
  return std::string(bundleIdentifier) + ".vm-actor";
}

// thread_ is declared last, so the label, context and work guard exist before the thread uses
// them.
VMActor::VMActor(std::string label)
    : label_(std::move(label)), thread_([this] {
        nameCurrentThread(label_);
        context_.run();
      }) {}

VMActor::~VMActor() {
  // A thread cannot join itself.
  assert(!isCurrent() && "a VMActor cannot be destroyed on its own queue");
  keepRunning_.reset();
  context_.stop();
  thread_.join();
}

bool VMActor::isCurrent() const { return executor_.running_in_this_thread(); }

void VMActor::assertIsCurrent() const {
  assert(isCurrent() && "must run on the VM queue");
}

}  // namespace norvo::vm
