// Setting up and tearing down the transport: socket path rules, the socket file, peer checks,
// sending without a peer, and close from another thread.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "matter-daemon/rpc/tests/EchoServerFixture.h"

namespace rpc::test {
namespace {

// lstat does not follow links, so a symbolic link to a socket does not count, and neither does a
// missing file.
bool isSocket(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Leaves a socket file at `path` as a process that died without cleaning up would.
void leaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind creates the file, and closing the descriptor does not remove it. What remains is a path
  // that nobody listens on but that would make another bind fail.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(isSocket(path));
}

// A transport with its path and a manager set, not yet listening.
struct ConfiguredTransport {
  // The body runs after all members are built, so manager can be handed to the transport even
  // though it is declared last. It has to be last because it takes references to the other two.
  explicit ConfiguredTransport(const std::string& path) {
    transport.setPath(path);
    transport.setManager(manager);
  }
  ResponseHandler responses;
  UnixTransport transport;
  Manager manager{transport, responses};
};

TEST(TransportLifecycleTest, SocketPathLengthIsLimitedTo92Characters) {
  TempDir dir;
  struct Case {
    std::size_t length;
    RpcResult expected;
    const char* message;
  };
  // 92 and 93 sit on either side of the limit, and 0 leaves the path empty to reach the separate
  // message for a path that is not set.
  const Case cases[] = {
      {92, result::ok, nullptr},
      {93, result::transportFailed,
       "[error - UnixTransport] Unix socket path cannot be longer than 92 characters"},
      {0, result::transportFailed, "[error - UnixTransport] Unix socket path not set"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.length);
    // A new capture for each row, so a message from an earlier row cannot satisfy this one.
    LogCapture log;
    std::string path;
    if (row.length > 0) {
      path = dir.path() + "/";
      // Pads to the exact length. The temporary folder has 21 characters and the slash makes 22,
      // so 70 more give 92 and 71 give 93.
      path += std::string(row.length - path.size(), 's');
    }
    ConfiguredTransport configured(path);
    UnixTransport& transport = configured.transport;
    EXPECT_EQ(transport.listen(), row.expected);
    if (row.message != nullptr) {
      EXPECT_TRUE(log.containsText(row.message));
    } else {
      EXPECT_TRUE(isSocket(path));
    }
    transport.close();
  }
}

// With a umask of 0 the system takes no permission bits away, so the 0600 seen below must come
// from the transport itself. The umask belongs to the whole process, which is why it is set again
// right after listen.
TEST(TransportLifecycleTest, StaleSocketIsReplacedByOneOnlyTheOwnerMayUse) {
  TempDir dir;
  const std::string path = dir.path() + "/rpc.sock";
  leaveStaleSocket(path);
  ::umask(0);  // the mode must not depend on the process's umask
  ConfiguredTransport configured(path);
  UnixTransport& transport = configured.transport;
  ASSERT_EQ(transport.listen(), result::ok);
  ::umask(022);
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  EXPECT_EQ(transport.close(), result::ok);
  EXPECT_FALSE(isSocket(path)) << "close leaves the socket file behind";
}

// The two log lines show the path taken: the removal step leaves the regular file alone, and bind
// then fails because the name is in use.
TEST(TransportLifecycleTest, FileOfAnotherKindAtThePathIsNeverRemoved) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.path() + "/rpc.sock";
  std::ofstream(path) << "keep me";
  ConfiguredTransport configured(path);
  UnixTransport& transport = configured.transport;
  EXPECT_EQ(transport.listen(), result::transportFailed);
  EXPECT_TRUE(log.containsText("Not removing " + path + ": it is not a socket"));
  EXPECT_TRUE(log.containsText("[error - UnixTransport] Could not bind socket. Errno: "));
  // Closing after a failed listen must not delete the file either, so its content is read only
  // after this call.
  transport.close();
  std::string content;
  std::getline(std::ifstream(path), content);
  EXPECT_EQ(content, "keep me");
}

// Uses a bare UnixTransport because ConfiguredTransport would set a manager. The stale socket is
// gone although listen fails, so the removal comes before the manager check. run then has to
// return an error at once instead of waiting for peers.
TEST(TransportLifecycleTest, ListenWithoutManagerFailsAfterRemovingTheStaleSocket) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.path() + "/rpc.sock";
  leaveStaleSocket(path);
  UnixTransport transport;
  transport.setPath(path);
  EXPECT_EQ(transport.listen(), result::transportFailed);
  EXPECT_TRUE(log.containsText("[error - UnixTransport] RPC Manager not set"));
  EXPECT_FALSE(isSocket(path));
  EXPECT_EQ(transport.run(), result::transportFailed)
      << "run serves nothing without a listening socket";
}

TEST(TransportLifecycleTest, CloseFromAnotherThreadEndsRunWaitingForAPeer) {
  TempDir dir;
  ConfiguredTransport configured(dir.path() + "/rpc.sock");
  UnixTransport& transport = configured.transport;
  ASSERT_EQ(transport.listen(), result::ok);
  // run blocks, so it gets its own thread, and close is called from this one.
  auto loop = std::async(std::launch::async, [&] { return transport.run(); });
  // Gives run time to reach its wait for a peer, which is the state the close has to interrupt.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(transport.close(), result::ok);
  // The bounded wait comes before get, which would otherwise block for as long as run does not
  // return.
  ASSERT_EQ(loop.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(loop.get(), result::ok);
  EXPECT_FALSE(isSocket(dir.path() + "/rpc.sock"));
}

using ServedTransportTest = EchoServerFixture;

// Follows one transport from no peer to a connected one: the same send fails first and succeeds
// later. A length of 0 is accepted as well once a peer is there.
TEST_F(ServedTransportTest, SendNeedsAConnectedPeer) {
  const Bytes frame = goldenFrame("answer_echo");
  EXPECT_EQ(transport.send(frame.data(), frame.size()), result::transportFailed);
  EXPECT_TRUE(log.containsText("[error - UnixTransport] Cannot send data. No connection."));

  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  // connect can succeed as soon as the kernel has queued the connection, before the server has
  // accepted it. Sending before this log line could still find no peer.
  ASSERT_TRUE(log.waitForText("[info - UnixTransport] Connected"));
  EXPECT_EQ(transport.send(frame.data(), frame.size()), result::ok);
  EXPECT_EQ(peer.readFrame(), frame);
  EXPECT_EQ(transport.send(frame.data(), 0), result::ok);
}

// Connects as the unprivileged user "nobody" in a child process. Returns the child's verdict:
// 0 refused (closed without an answer), 1 answered, 2 could not connect.
int connectAsNobody(const std::string& path, const Bytes& request) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    const gid_t nobodyGroup = 65534;
    // The order is needed: after setuid the process no longer has the right to change its groups.
    // If any step fails the child exits with 3, which matches none of the verdicts, so a child
    // still running as root is not mistaken for the other user.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(2);
    }
    // The result is not used, because the server may already have closed the connection. The recv
    // below decides the verdict.
    [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::uint8_t byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status, so -1 stands for that case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServedTransportTest, PeersOfOtherUsersAreRefused) {
  if (::geteuid() != 0) {
    // In CI a skip could go unnoticed, so missing root is a failure there and a skip elsewhere.
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
      FAIL() << "this test needs root";
    }
    GTEST_SKIP() << "needs root to act as another user";
  }
  // mkdtemp creates the folder with mode 0700. Without this change the child would be stopped at
  // the folder, and the verdict 2 below would say nothing about the socket's own mode.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // let the other user reach the socket
  const Bytes request = requestFrame(1, 2, 1, {1});
  // The socket's mode alone keeps other users out.
  EXPECT_EQ(connectAsNobody(socketPath(), request), 2);

  // Past the mode (as when the file's permissions were widened), the peer check refuses them.
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  // Here connect succeeds and the connection ends without a byte, so the verdict is 0 instead of
  // 2.
  EXPECT_EQ(connectAsNobody(socketPath(), request), 0);
  EXPECT_TRUE(log.waitForText("[warn - UnixTransport] Refusing peer with uid 65534"));

  // Refusing a peer must not end the serving loop, so the owner connects afterwards and has to get
  // an answer.
  RawPeer owner(socketPath());
  ASSERT_TRUE(owner.connected());
  expectEcho(owner, 2, {4, 5});
}

}  // namespace
}  // namespace rpc::test
