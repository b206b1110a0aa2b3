/*
 * Feeds console bytes to a ConsolePipeHandler and compares what a LogCapture records under its
 * logger name. The first tests call append and flush directly, to check how chunks become lines
 * and that the bytes waiting for a line end stay within the cap. The last two send bytes through a
 * real pipe and forwardConsoleOutput onto a VM queue, so their lines arrive on another thread and
 * the tests poll for them up to a deadline. Closing the write end is what delivers end of file
 * there.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "platform/macos/foundation/FileHandle.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/vm/ConsoleOutputForwarding.h"
#include "host-app/vm/ConsolePipeHandler.h"
#include "host-app/vm/testing/ConsolePipeHandlerProbe.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::vm {
namespace {

using platform::logging::LogCapture;
using platform::macos::Logger;

// The span only borrows the text, so the string behind it must live until the call that takes the
// span returns.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The two logger arguments form the name "com.norvo.test:Console", which the tests use to pick
// their lines out of the capture.
ConsolePipeHandler makeHandler() { return ConsolePipeHandler(Logger("com.norvo.test", "Console")); }

// Input is cut into lines before sequences are removed. In "\x1B]0;ti\ntle\x07X\n" the line end
// splits the title, so neither half matches: the first line loses only its ESC and gives "]0;ti",
// the second loses only the BEL and gives "tleX". CR LF inside one chunk needs no memory of the
// CR, because treating LF as the end of an empty line logs nothing anyway.
TEST(ConsolePipeHandler, TurnsChunkSequencesIntoTheirLines) {
  struct Case {
    const char* why;
    std::vector<std::string> chunks;
    bool endOfFile;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF counts once", {"abc\r\ndef\n"}, false, {"abc", "def"}},
      {"CR ending a chunk ends its line; the LF after it ends an empty one", {"abc\r", "\ndef\n"}, false, {"abc", "def"}},
      {"LF CR is two line ends", {"a\n\rb\n"}, false, {"a", "b"}},
      {"lone CRs end lines", {"a\rb\rc\r"}, false, {"a", "b", "c"}},
      {"CR CR LF", {"a\r\r\nb\n"}, false, {"a", "b"}},
      {"LF and CR in separate chunks", {"a\n", "\r", "\nb"}, true, {"a", "b"}},
      {"empty lines are not logged", {"\n\n\r\n\r\r"}, false, {}},
      {"a line waits for its end", {"par", "tial"}, false, {}},
      {"output without a newline is logged at end of file", {"boot", " done"}, true, {"boot done"}},
      {"end of file after a line end logs nothing more", {"x\n"}, true, {"x"}},
      {"a two-byte character split across chunks", {"caf\xC3", "\xA9\n"}, false, {"caf\xC3\xA9"}},
      {"a four-byte character in three chunks", {"\xF0\x9F", "\x98", "\x80!\n"}, false, {"\xF0\x9F\x98\x80!"}},
      {"an incomplete character at end of file", {"x\xE2\x82"}, true, {"x\xEF\xBF\xBD"}},
      {"an invalid byte", {"a\xFF" "b\n"}, false, {"a\xEF\xBF\xBD" "b"}},
      {"colour codes split across chunks", {"\x1B[1;3", "2mOK\x1B", "[0m\n"}, false, {"OK"}},
      {"a control sequence cut by a line end", {"\x1B[31\nred\n"}, false, {"[31", "red"}},
      {"a title cut by a line end", {"\x1B]0;ti\ntle\x07X\n"}, false, {"]0;ti", "tleX"}},
      {"a window title goes with its text", {"\x1B]0;root@guest\x07$ ls\r\n"}, false, {"$ ls"}},
      {"zero-width characters only", {"\xE2\x80\x8B\xE2\x80\x8D\xEF\xBB\xBF\n"}, false, {}},
      {"zero-width characters inside", {"a\xE2\x80\x8B" "b\n"}, false, {"ab"}},
      {"a TAB inside stays, at the ends it goes", {"\tkey\tvalue\t\n"}, false, {"key\tvalue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own capture and handler, so a partial line left by one case, such as
    // "partial", cannot run into the next.
    LogCapture capture;
    ConsolePipeHandler handler = makeHandler();
    for (const std::string& chunk : c.chunks) handler.append(bytesOf(chunk));
    if (c.endOfFile) handler.flush();
    EXPECT_EQ(c.lines, capture.messages("com.norvo.test:Console"));
  }
}

TEST(ConsolePipeHandler, LogsAtTheDefaultLevelUnderItsLogger) {
  LogCapture capture;
  ConsolePipeHandler handler = makeHandler();
  handler.append(bytesOf("[    0.000000] Booting Linux\n"));
  const auto records = capture.lines();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("com.norvo.test:Console", records[0].name);
  EXPECT_NE(std::string::npos, records[0].text.find(" com.norvo.test:Console default: ")) << "the default level";
  EXPECT_EQ("[    0.000000] Booting Linux", records[0].message);
}

TEST(ConsolePipeHandler, AHugeLineIsLoggedInCappedPiecesWithNothingLost) {
  // "é" is two bytes; the leading "a" puts the cap inside a character.
  std::string line = "a";
  while (line.size() < 300 * 1000) line += "\xC3\xA9";
  LogCapture capture;
  ConsolePipeHandler handler = makeHandler();
  size_t mostPending = 0;
  // The line is 300001 bytes long and its two-byte characters start at odd offsets, so these even
  // chunk borders also fall inside a character. substr shortens the last chunk to what is left.
  for (size_t at = 0; at < line.size(); at += 4096) {
    handler.append(bytesOf(std::string_view(line).substr(at, 4096)));
    // Measured after each append, because the buffer may be large between chunks and small again
    // by the end.
    mostPending = std::max(mostPending, testing::ConsolePipeHandlerProbe::pendingByteCount(handler));
  }
  handler.flush();
  EXPECT_LE(mostPending, kMaxConsoleLineBytes);

  std::string joined;
  for (const std::string& piece : capture.messages("com.norvo.test:Console")) {
    EXPECT_LE(piece.size(), kMaxConsoleLineBytes);
    EXPECT_EQ(std::string::npos, piece.find("\xEF\xBF\xBD")) << "a piece was cut inside a character";
    joined += piece;
  }
  // Equality of the joined pieces shows that cutting neither drops nor repeats a byte, which the
  // size checks alone would not.
  EXPECT_EQ(line, joined);
}

TEST(ConsolePipeHandler, AnUnterminatedSequenceOverAHugeLineKeepsMemoryBounded) {
  LogCapture capture;
  ConsolePipeHandler handler = makeHandler();
  // The title opener is four bytes and never gets its BEL, so the handler cannot wait for the
  // sequence to finish and must cut at the cap instead.
  handler.append(bytesOf("\x1B]0;"));
  const std::string chunk(65536, 't');
  for (int i = 0; i < 5; ++i) {
    handler.append(bytesOf(chunk));
    EXPECT_LE(testing::ConsolePipeHandlerProbe::pendingByteCount(handler), kMaxConsoleLineBytes);
  }
  handler.append(bytesOf("\x1B[38;5;"));  // cut off by the line end below
  handler.append(bytesOf("\nnext\n"));
  const auto lines = capture.messages("com.norvo.test:Console");
  ASSERT_FALSE(lines.empty());
  // The first piece holds the cap's worth of raw bytes: ESC ]0; takes four and the rest are t.
  // Cleaning then removes only the ESC, which leaves "]0;" and cap minus four letters.
  EXPECT_EQ("]0;" + std::string(kMaxConsoleLineBytes - 4, 't'), lines.front());
  EXPECT_EQ("next", lines.back());
  // The line before "next" starts with the letters left over from the last cut, a number that
  // depends on the cap, so only its final six characters are compared.
  EXPECT_EQ("[38;5;", lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 6));
}

TEST(ConsoleOutputForwarding, PipeChunksReachTheHandlerOnTheQueueAndEndOfFileFlushes) {
  using namespace std::chrono_literals;
  LogCapture capture;
  VMActor vmQueue("com.norvo.test.vm-actor");
  platform::macos::Pipe pipe;
  forwardConsoleOutput(pipe.fileHandleForReading(), std::make_shared<ConsolePipeHandler>(makeHandler()),
                       vmQueue.executor());
  auto& writer = *pipe.fileHandleForWriting();
  // The CR and its LF are written separately; whether the reader gets them as one chunk or two,
  // "boot: ok" must be logged once and the LF must add no empty line.
  writer.writeData(bytesOf("boot: ok\r"));
  writer.writeData(bytesOf("\nsecond \x1B[0mline\n"));
  writer.writeData(bytesOf("tail"));
  writer.closeFile();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The deadline only bounds a failing run. On time-out the loop falls through and the comparison
  // below shows which lines did arrive.
  while (capture.messages("com.norvo.test:Console").size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ((std::vector<std::string>{"boot: ok", "second line", "tail"}), capture.messages("com.norvo.test:Console"));
}

TEST(ConsoleOutputForwarding, AFloodWaitsOnThePipeWhileTheQueueIsFullAndLosesNothing) {
  using namespace std::chrono_literals;
  LogCapture capture;
  VMActor vmQueue("com.norvo.test.vm-actor");
  platform::macos::Pipe pipe;
  forwardConsoleOutput(pipe.fileHandleForReading(), std::make_shared<ConsolePipeHandler>(makeHandler()),
                       vmQueue.executor());
  // The VM queue is busy until released, so nothing it is given is taken off it.
  std::promise<void> release;
  // share() turns the future into a copyable one, so the lambda that holds it can be copied as
  // well. The queue's thread blocks in wait until release is set.
  boost::asio::post(vmQueue.executor(), [busy = release.get_future().share()] { busy.wait(); });

  constexpr std::size_t kLines = 8192;  // 8 MiB, eight times what may wait on the queue
  const std::string line = std::string(1023, 'x') + "\n";
  std::atomic<std::size_t> written{0};
  // A write to a full pipe blocks, so the guest side needs its own thread; on the test thread it
  // would stop before the queue could be released.
  std::thread guest([&] {
    auto& writer = *pipe.fileHandleForWriting();
    for (std::size_t i = 0; i < kLines; ++i) {
      writer.writeData(bytesOf(line));
      // Counted after writeData returns, so the total never includes a line that is still stuck in
      // the write.
      written += line.size();
    }
    writer.closeFile();
  });

  // Wait until the writer stalls (or, without back-pressure, has written everything).
  std::size_t seen = 0;
  // Samples the total five times a second and takes two equal samples in a row as a stall. The
  // deadline ends the loop if the total keeps moving.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    const std::size_t now = written.load();
    if (now == seen) break;
    seen = now;
  }
  // Four times the queue's limit is 4 MiB, half the flood. The bound is loose because bytes also
  // sit in the pipe itself and in the read under way.
  EXPECT_LT(written.load(), 4 * kMaxQueuedConsoleBytes) << "the pipe was read while the queue was full";

  // Release comes before join: the guest can finish its writes only once the queue drains again,
  // so the other order would wait for ever.
  release.set_value();
  guest.join();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (capture.messages("com.norvo.test:Console").size() < kLines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const auto lines = capture.messages("com.norvo.test:Console");
  // The count shows that no line was lost or split during the stall, and the last line that the
  // end of the flood came through whole.
  EXPECT_EQ(kLines, lines.size());
  EXPECT_EQ(std::string(1023, 'x'), lines.empty() ? "" : lines.back());
}

}  // namespace
}  // namespace norvo::vm
