/*
 * Drives the reporter against streams whose writes fail, one from the start and one after a good
 * batch, and checks the latched errno, the first lost message number and the text made from them.
 */
#include "mbxconv/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace mbx {
namespace {

TEST(ProgressTest, FullDiskLosesEveryLine) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  Progress progress(full);
  progress.converted(7);
  progress.converted(8);
  // stdio may hold the short lines in its buffer, so the ENOSPC of /dev/full can surface as late
  // as the fflush inside this call.
  progress.flush();
  std::fclose(full);
  EXPECT_EQ(progress.error(), ENOSPC);
  EXPECT_EQ(message_line(progress.loss()),
            "error : cannot write the progress lines: No space left on "
            "device; lines from message 7 on are lost");
}

// A reader that goes away part way, with SIGPIPE ignored as a shell or a
// service manager may leave it.
TEST(ProgressTest, ClosedPipeLosesTheLinesFromThereOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  Progress progress(out);
  progress.converted(1);
  progress.flush();
  EXPECT_EQ(progress.error(), 0);
  char line[64] = {};
  ASSERT_GT(read(fds[0], line, sizeof line - 1), 0);
  EXPECT_EQ(std::string(line), "Converted message 1 ok\n");
  // With the read end gone the next write gets EPIPE; were SIGPIPE not ignored, it would kill the
  // test process instead.
  close(fds[0]);
  progress.converted(2);
  progress.converted(3);
  progress.flush();
  std::signal(SIGPIPE, old_handler);
  std::fclose(out);
  EXPECT_EQ(progress.error(), EPIPE);
  EXPECT_EQ(message_line(progress.loss()),
            "error : cannot write the progress lines: Broken pipe; lines "
            "from message 2 on are lost");
}

}  // namespace
}  // namespace mbx
