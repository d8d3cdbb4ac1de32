/*
 * Checks that starting a CWinSock leaves SIGPIPE ignored, so a write to a closed socket returns an
 * error instead of ending the process.
 */
#include "transport/CWinSock.h"

#include <csignal>

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(CWinSockTest, StartupIgnoresBrokenPipes) {
  struct sigaction old {};

  struct sigaction dfl {};

  // Set to the default first, or an inherited ignore would let the test pass by itself.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);

  CWinSock sock(CWinSock::kVersion11);
  EXPECT_EQ(sock.lastError(), 0);
  EXPECT_EQ(sock.Startup(), 0);
  EXPECT_EQ(sock.lastError(), 0);

  struct sigaction now {};

  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(sock.Shutdown(), 0);

  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace corvia
