#pragma once
// Test helper: a Matter device run by matter.js as a black-box peer (peer/light.mjs, an on/off
// light), inside a network namespace the test owns: loopback with multicast on, mDNS on `lo`,
// its storage in a fresh folder. Started when made (it has printed its ready line), stopped with
// TERM and then KILL when dropped, its namespace and folder removed with it; restart() runs it
// again on the same storage, as a device that rebooted.
//
// Thread safety: one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/NetworkNamespace.h"

namespace matter::ip::testing {

struct MatterPeerOptions {
  uint32_t passcode = 20202021;
  uint16_t discriminator = 3840;
  uint16_t port = 5540;
  std::vector<std::string> arguments;  // further options of light.mjs ("--icd", ...)
};

class MatterPeer {
 public:
  // Makes the namespace and starts the device; throws std::runtime_error (with the device's
  // output) when it does not print its ready line within 30 s, or without root.
  explicit MatterPeer(const MatterPeerOptions& options = {});
  ~MatterPeer();
  MatterPeer(const MatterPeer&) = delete;
  MatterPeer& operator=(const MatterPeer&) = delete;

  const platform::posix::NetworkNamespace& network() const { return *namespace_; }
  const MatterPeerOptions& options() const { return options_; }
  pid_t pid() const { return pid_; }
  // Stops the device process (SIGSTOP) or lets it go on (SIGCONT).
  void pause();
  void resume();
  // Stops the device (TERM, then KILL) and starts it again in the same namespace on the same
  // storage; returns once it printed its ready line again. Throws as the constructor does.
  void restart();
  // The test PAA (DER) the device's attestation chain ends in, as the package exports it, for a
  // trust-store folder. Throws std::runtime_error when node cannot give it.
  std::vector<uint8_t> testPaa() const;
  // What the device printed so far (its standard output and error).
  std::string output();

 private:
  // Starts the device process and waits for its ready line after what the log held before.
  void launch();
  // Ends the device process (TERM, then KILL after 5 s); no-op when none runs.
  void endProcess();
  void stop();

  MatterPeerOptions options_;
  std::unique_ptr<platform::posix::NetworkNamespace> namespace_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace matter::ip::testing
