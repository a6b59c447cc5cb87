/*
 * Tests that sanitize_terminal_text turns control bytes and invalid UTF-8 into U+FFFD while
 * keeping other text. They also check that the chunked form gives the same result for every split
 * of the input and keeps line ends, and that write_stderr_line writes replaced text to standard
 * error.
 */
#include "terminal_text.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stderr_line.h"

namespace pltrader {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// An account id and a reply body as a hostile server sends them.
const std::string kHostile = "id\x1b]0;PWNED\x07\x1b[2J\rend\xff\xC2\x9B\x7f é—";
const std::string kHostileShown =
    "id" + kR + "]0;PWNED" + kR + kR + "[2J" + kR + "end" + kR + kR + kR + " é—";

TEST(SanitizeTerminalText, ReplacesControlsAndInvalidUtf8AndKeepsTheRest) {
  EXPECT_EQ(sanitize_terminal_text(kHostile), kHostileShown);
  EXPECT_EQ(sanitize_terminal_text("a\nb\tc"), "a" + kR + "b" + kR + "c");
  EXPECT_EQ(sanitize_terminal_text("plain → text"), "plain → text");
}

// The chunked form, fed any split of the input, gives what the whole-text form gives, except
// that line ends stay.
TEST(SanitizeTerminalChunk, AnySplitGivesTheSameOutputAndKeepsLineEnds) {
  const std::string input = kHostile + "\n[auth] \xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\n";
  std::string expected;
  // Builds the expected output by sanitizing each line on its own and joining with '\n', since the
  // whole-text form would replace the newlines.
  for (size_t start = 0;;) {
    const size_t nl = input.find('\n', start);
    expected += sanitize_terminal_text(input.substr(start, nl - start));
    if (nl == std::string::npos) break;
    expected += '\n';
    start = nl + 1;
  }
  // Multibyte characters survive, and the cut-off sequence before the final newline becomes a
  // single replacement.
  ASSERT_NE(expected.find("\n[auth] €😀" + kR + "\n"), std::string::npos) << expected;
  for (size_t split = 0; split <= input.size(); ++split) {
    std::string got;
    // Each input byte can grow into a three-byte U+FFFD, so three times the input size always
    // fits.
    std::vector<char> out(input.size() * 3 + 8);
    std::string pending = input.substr(0, split);
    size_t used = 0;
    // A non-final call may leave an incomplete trailing sequence unconsumed; used reports how far
    // it got, and the rest is carried into the next call.
    got.append(out.data(), sanitize_terminal_chunk(pending, false, out.data(), used));
    pending = pending.substr(used) + input.substr(split);
    got.append(out.data(), sanitize_terminal_chunk(pending, true, out.data(), used));
    // The final call must consume everything that is still pending.
    EXPECT_EQ(used, pending.size());
    EXPECT_EQ(got, expected) << "split at " << split;
  }
}

TEST(StderrLine, OutsideTextReachesStandardErrorReplaced) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Saves the real stderr so it can be restored after the write is captured in the pipe.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  write_stderr_line("[auth] switch_account got 400 for account " + kHostile + ": body\r\nnext");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string got;
  char chunk[512];
  // The read reaches EOF only because every write end of the pipe, including the dup2 copy, has
  // been closed first.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // The CR and LF each become a replacement, and only the trailing newline added by
  // write_stderr_line is kept.
  EXPECT_EQ(got, "[auth] switch_account got 400 for account " + kHostileShown + ": body" + kR + kR +
                     "next\n");
}

}  // namespace
}  // namespace pltrader
