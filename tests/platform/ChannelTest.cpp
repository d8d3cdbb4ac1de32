/*
 * Tests the per-user channel through which one program instance sends a request to another, from
 * the bytes of a frame up to sockets and directories. An endpoint opens a name in a private
 * runtime directory, serves requests through a handler while the event loop turns, and sends the
 * handler's answer back on the same connection. channelSend() blocks its caller, so tests that
 * expect an answer run it in a second thread and turn the loop in the first. Some tests need root
 * to act as a second user and are skipped otherwise.
 */
#include "platform/Channel.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"

namespace {

using platform::ChannelEndpoint;
using platform::ChannelFrame;
using platform::ChannelFrameReader;
using platform::ChannelSendResult;

TEST(ChannelFrameTest, ReaderTakesBytesInAnyPiecesAndRefusesOversizedLengths) {
  // The length 3 keeps the NUL in the body. Encoded, the frame is one kind byte, four length bytes
  // with the lowest first, and three body bytes: 8 in all.
  ChannelFrame frame{'C', std::string("-x\0", 3)};
  std::string bytes = platform::encodeChannelFrame(frame);
  ASSERT_EQ(bytes, std::string("C\x03\x00\x00\x00-x\0", 8));
  bytes += "trailing";
  // Each split of the 8 bytes is tried, including none and all. At 8 the first call completes the
  // frame, and the second, given only trailing bytes, must still report it unchanged.
  for (size_t cut = 0; cut <= 8; ++cut) {
    SCOPED_TRACE(cut);
    ChannelFrameReader reader;
    auto first = reader.feed(bytes.data(), cut);
    EXPECT_EQ(first,
              cut < 8 ? ChannelFrameReader::Result::kNeedMore : ChannelFrameReader::Result::kFrame);
    EXPECT_EQ(reader.feed(bytes.data() + cut, bytes.size() - cut),
              ChannelFrameReader::Result::kFrame);
    EXPECT_EQ(reader.frame(), frame);
  }

  struct Case {
    const char* name;
    uint32_t length;
    ChannelFrameReader::Result result;
  };

  // Only the header is fed, so a length over the cap must be refused before any body arrives.
  // Adding 1 to 0xFFFFFFFF in 32 bits gives 0, which would slip under the cap if the check were
  // done on the sum.
  const Case cases[] = {
      {"at the cap", platform::kChannelMaxBody, ChannelFrameReader::Result::kNeedMore},
      {"one over", platform::kChannelMaxBody + 1, ChannelFrameReader::Result::kBad},
      {"wraps when one is added", 0xFFFFFFFFu, ChannelFrameReader::Result::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char header[5] = {
        'C', static_cast<char>(c.length & 0xFF), static_cast<char>((c.length >> 8) & 0xFF),
        static_cast<char>((c.length >> 16) & 0xFF), static_cast<char>((c.length >> 24) & 0xFF)};
    ChannelFrameReader reader;
    EXPECT_EQ(reader.feed(header, sizeof header), c.result);
  }
}

// Slashes and blanks become underscores, and a leading dot gets one in front: "../x y/" first
// turns into ".._x_y_" and then "_.._x_y_". An empty name still yields a usable file name.
TEST(ChannelNameTest, StemsStayInsideTheDirectory) {
  EXPECT_EQ(platform::channelFileStem("VelkoCls"), "VelkoCls");
  EXPECT_EQ(platform::channelFileStem("../x y/"), "_.._x_y_");
  EXPECT_EQ(platform::channelFileStem(".hidden"), "_.hidden");
  EXPECT_EQ(platform::channelFileStem(""), "_");
}

// Channels wait on real sockets and real time.
// A raw client connected to the socket at `path`; -1 when it cannot connect.
int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and the last byte is never copied to, so the path stays NUL-terminated;
  // a longer path would be cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Gives each test a runtime directory path of its own below a temporary directory. The path is
// passed on through the environment, which the endpoint and the sender in this process both look
// up.
class ChannelTest : public corvia::test::LoopTest {
 protected:
  ChannelTest() : LoopTest(false) {}

  void SetUp() override {
    // The directory is not created here: open() has to make it, or a test puts something else in
    // its place first.
    runtime_ = dir_.path() + "/run";
    setenv("CORVIA_RUNTIME_DIR", runtime_.c_str(), 1);
  }

  // Without this, later tests in the process would still be pointed at a directory that is gone.
  void TearDown() override { unsetenv("CORVIA_RUNTIME_DIR"); }

  corvia::test::TempDir dir_;
  std::string runtime_;
};

TEST_F(ChannelTest, TheLockDecidesOneOwnerAndItsAnswerComesBack) {
  std::unique_ptr<ChannelEndpoint> owner;
  std::unique_ptr<ChannelEndpoint> second;
  std::string error;
  ASSERT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error), ChannelEndpoint::OpenResult::kOwned)
      << error;
  // The name is held by the first endpoint even within one process, and the failed attempt leaves
  // the second pointer null.
  EXPECT_EQ(ChannelEndpoint::open("VelkoCls", second, &error), ChannelEndpoint::OpenResult::kTaken);
  EXPECT_EQ(second, nullptr);

  struct stat st {};

  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  // open() created the directory itself, and nobody but the owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string big(100 * 1024, 'w');
  std::vector<ChannelFrame> seen;
  // The handler runs from the loop on this thread, so seen needs no lock.
  owner->serve([&](const ChannelFrame& request) -> std::optional<ChannelFrame> {
    seen.push_back(request);
    return ChannelFrame{'A', "ok"};
  });
  // The client ends the loop when it is done, whatever its results.
  platform::Handle quitter =
      platform::EventLoop::instance().registerTarget([](uint32_t, uint32_t, int32_t) -> intptr_t {
        platform::EventLoop::instance().quit(0);
        return 0;
      });

  ChannelFrame bigAnswer;
  ChannelFrame smallAnswer;
  ChannelSendResult bigResult = ChannelSendResult::kFailed;
  ChannelSendResult smallResult = ChannelSendResult::kFailed;
  // The results are written by the client thread and read here only after join(). Both sends
  // finish before the post, so quitting cannot cut off a request.
  std::thread client([&] {
    bigResult = platform::channelSend("VelkoCls", {'C', big}, &bigAnswer, std::chrono::seconds(10));
    smallResult =
        platform::channelSend("VelkoCls", {'C', "-x"}, &smallAnswer, std::chrono::seconds(10));
    platform::EventLoop::instance().postFromThread(quitter, 1, 0, 0);
  });
  EXPECT_EQ(platform::EventLoop::instance().run(), 0);
  client.join();
  EXPECT_EQ(bigResult, ChannelSendResult::kAnswered);
  EXPECT_EQ(smallResult, ChannelSendResult::kAnswered);
  EXPECT_EQ(smallAnswer, (ChannelFrame{'A', "ok"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, big);
  EXPECT_EQ(seen[1].body, "-x");

  // Once the owner is gone the name is free again and nothing listens.
  owner.reset();
  // The sender wants no answer here, so it passes null for it.
  EXPECT_EQ(platform::channelSend("VelkoCls", {'C', "x"}, nullptr, std::chrono::seconds(1)),
            ChannelSendResult::kNoEndpoint);
  EXPECT_EQ(ChannelEndpoint::open("VelkoCls", second, &error), ChannelEndpoint::OpenResult::kOwned);
}

TEST_F(ChannelTest, AStaleSocketIsReplaced) {
  // The mode matters: a directory open to others would be refused before the old socket file is
  // looked at.
  ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  // An ordinary file with the socket's name is enough to block a bind. No lock is held on the
  // name, so open() must clear the file away and become the owner.
  std::ofstream(runtime_ + "/VelkoCls.sock") << "left by a killed instance";
  std::unique_ptr<ChannelEndpoint> owner;
  std::string error;
  ASSERT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error), ChannelEndpoint::OpenResult::kOwned)
      << error;
  bool answered = false;
  owner->serve([&](const ChannelFrame&) -> std::optional<ChannelFrame> {
    answered = true;
    return ChannelFrame{'A', ""};
  });
  ChannelSendResult result = ChannelSendResult::kFailed;
  std::thread client([&] {
    result = platform::channelSend("VelkoCls", {'C', "a"}, nullptr, std::chrono::seconds(10));
  });
  // The loop has to turn before the join: the client waits inside channelSend() for an answer that
  // only this thread can give, and would otherwise time out.
  corvia::test::pump([&] { return answered; });
  client.join();
  EXPECT_EQ(result, ChannelSendResult::kAnswered);
}

TEST_F(ChannelTest, AnOversizedFrameIsRefusedWithoutReachingTheHandler) {
  std::unique_ptr<ChannelEndpoint> owner;
  std::string error;
  ASSERT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error), ChannelEndpoint::OpenResult::kOwned);
  int calls = 0;
  owner->serve([&](const ChannelFrame&) -> std::optional<ChannelFrame> {
    ++calls;
    return ChannelFrame{'A', ""};
  });

  int fd = connectTo(owner->socketPath());
  ASSERT_GE(fd, 0);
  const char header[5] = {'C', 0x01, 0x00, 0x10, 0x00};  // 1 MiB + 1
  // The header alone is sent, so the refusal cannot depend on the body having arrived.
  ASSERT_EQ(send(fd, header, sizeof header, MSG_NOSIGNAL), 5);
  bool closed = false;
  corvia::test::pump([&] {
    char c = 0;
    // A result of 0 means the other side closed the connection. While nothing has happened yet
    // recv returns -1, and the loop is turned again.
    closed = recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    return closed;
  });
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(calls, 0);

  std::string tooLong(platform::kChannelMaxBody + 1, 'x');
  // The loop is not turned here, so the refusal comes from the sender's own check; a request left
  // waiting for the endpoint would end in a timeout.
  EXPECT_EQ(platform::channelSend("VelkoCls", {'C', tooLong}, nullptr, std::chrono::seconds(1)),
            ChannelSendResult::kFailed);
}

// A request is handled between two messages of the loop: a message posted before the
// request was read is delivered before the handler runs, never after it.
TEST_F(ChannelTest, TheHandlerRunsBetweenMessagesNotInsideTheReadiness) {
  std::unique_ptr<ChannelEndpoint> owner;
  std::string error;
  ASSERT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error), ChannelEndpoint::OpenResult::kOwned);
  std::vector<std::string> order;
  owner->serve([&](const ChannelFrame& request) -> std::optional<ChannelFrame> {
    order.push_back("handler " + request.body);
    return ChannelFrame{'A', "done"};
  });
  platform::EventLoop& loop = platform::EventLoop::instance();
  platform::Handle other = loop.registerTarget([&](uint32_t, uint32_t, int32_t) -> intptr_t {
    order.emplace_back("message");
    return 0;
  });

  int fd = connectTo(owner->socketPath());
  ASSERT_GE(fd, 0);
  const std::string frame = platform::encodeChannelFrame({'C', "-x"});
  // The connection is not accepted yet, but the kernel already completes it and holds the bytes,
  // so the request is waiting before the message is posted.
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  loop.runOnce(std::chrono::milliseconds(0));  // accepts the connection
  // The first turn must not go as far as the handler, or the order checked below would prove
  // nothing.
  ASSERT_TRUE(order.empty());
  ASSERT_TRUE(loop.post(other, platform::kWmUser, 0, 0));
  corvia::test::pump([&] { return order.size() >= 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"message", "handler -x"}));

  char answer[16] = {};
  // The answer takes 9 bytes, one for the kind, four for the length and four for "done", and so
  // fits the buffer.
  ssize_t n = recv(fd, answer, sizeof answer, 0);
  EXPECT_EQ(std::string(answer, n > 0 ? static_cast<size_t>(n) : 0),
            platform::encodeChannelFrame({'A', "done"}));
  close(fd);
  // The target's function refers to the local order vector and must not outlive it.
  loop.unregisterTarget(other);
}

// The kernel accepts the connection on behalf of a listening socket, so the sender gets through
// and then waits in vain. That is why the result is a timeout and not a missing endpoint.
TEST_F(ChannelTest, AnEndpointThatNeverAnswersTimesOut) {
  std::unique_ptr<ChannelEndpoint> owner;
  std::string error;
  ASSERT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error), ChannelEndpoint::OpenResult::kOwned);
  // Listening, but its loop never turns.
  EXPECT_EQ(platform::channelSend("VelkoCls", {'C', "a"}, nullptr, std::chrono::milliseconds(50)),
            ChannelSendResult::kTimedOut);
}

TEST_F(ChannelTest, ADirectoryThatIsNotPrivateToThisUserIsRefused) {
  const std::string mine = dir_.path() + "/mine";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);

  struct Case {
    const char* what;
    std::function<bool()> make;  // false when it cannot be set up here
  };

  // The link case shows that the path itself is judged, not what it points to, since its target
  // would pass.
  const Case cases[] = {
      {"others may enter",
       [&] { return mkdir(runtime_.c_str(), 0700) == 0 && chmod(runtime_.c_str(), 0755) == 0; }},
      {"a link to a private directory",
       [&] { return symlink(mine.c_str(), runtime_.c_str()) == 0; }},
      {"another user owns it",
       [&] {
         return geteuid() == 0 && mkdir(runtime_.c_str(), 0700) == 0 &&
                chown(runtime_.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs the path to be free, as mkdir and symlink fail on an existing one. For a
    // link this removes the link and leaves its target alone.
    std::filesystem::remove_all(runtime_);
    // Handing the directory to another user takes root, so that case is left out for ordinary
    // users.
    if (!c.make()) {
      continue;
    }
    std::unique_ptr<ChannelEndpoint> owner;
    std::string error;
    EXPECT_EQ(ChannelEndpoint::open("VelkoCls", owner, &error),
              ChannelEndpoint::OpenResult::kFailed);
    EXPECT_NE(error.find("private"), std::string::npos) << error;
    // The sender checks the directory as well and reports a failure, not merely that no endpoint
    // was found.
    EXPECT_EQ(platform::channelSend("VelkoCls", {'C', "-x"}, nullptr, std::chrono::seconds(1)),
              ChannelSendResult::kFailed);
  }
}

// /tmp is shared: a /tmp/corvia-<uid> made first by someone else does not stop a user's
// programs. They say so and meet in the fallback below the user's home, which every later
// instance finds too. Needs root, to act as a second user.
TEST(ChannelFallbackTest, ASquattedTmpDirectoryFallsBackBelowTheHome) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user";
  }
  // Taking the number from the process id, from 60000 to 64999, makes it unlikely that two runs at
  // once use the same directory in /tmp.
  const uid_t user = 60000 + static_cast<uid_t>(getpid() % 5000);
  const std::string squatted = "/tmp/corvia-" + std::to_string(user);
  std::filesystem::remove_all(squatted);
  ASSERT_EQ(mkdir(squatted.c_str(), 0755), 0) << "made by root, not by the user";
  corvia::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the user must reach its home
  const std::string home = dir.path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), user, user), 0);
  const std::string errors = dir.path() + "/stderr.txt";

  // Giving up root cannot be undone, so a child does it and the parent keeps the rights to clean
  // up. The child reports through its exit code, a different one for each step, because its test
  // failures would not reach the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // stderr is redirected while still root, since the user may not create files in the temporary
    // directory.
    FILE* err = freopen(errors.c_str(), "w", stderr);
    // The group goes first: once the user id is changed, the process may no longer change its
    // group.
    if (err == nullptr || setgid(user) != 0 || setuid(user) != 0) {
      _exit(10);
    }
    setvbuf(stderr, nullptr, _IONBF, 0);  // _exit flushes nothing
    // With these variables gone, the choice falls to the directory in /tmp and then to the one
    // below HOME.
    unsetenv("CORVIA_RUNTIME_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", home.c_str(), 1);
    platform::EventLoop::reset(false);
    std::unique_ptr<ChannelEndpoint> first;
    if (ChannelEndpoint::open("VelkoCls", first, nullptr) != ChannelEndpoint::OpenResult::kOwned) {
      _exit(11);
    }
    if (first->socketPath() != home + "/.cache/corvia/run/VelkoCls.sock") {
      _exit(12);
    }
    // A second instance finds the running one there.
    std::unique_ptr<ChannelEndpoint> second;
    if (ChannelEndpoint::open("VelkoCls", second, nullptr) != ChannelEndpoint::OpenResult::kTaken) {
      _exit(13);
    }

    struct stat st {};

    if (stat((home + "/.cache/corvia/run").c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) {
      _exit(14);
    }
    // _exit runs no destructors, so the child's copy of the TempDir does not delete the directory
    // the parent still reads.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Removed before the checks that follow, because a failing ASSERT returns at once and would
  // leave the directory in /tmp.
  std::filesystem::remove_all(squatted);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(errors);
  std::string told((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The child opened the channel twice, yet the whole output is this one message, so it is given
  // once per process.
  EXPECT_EQ(told, squatted +
                      " is not a private directory of this user; the per-user channel uses " +
                      home + "/.cache/corvia/run instead\n");
}

TEST(ChannelPeerTest, APeerOfTheSameUserIsAccepted) {
  // Both ends belong to this process, so the peer necessarily has the same user.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_TRUE(platform::channelPeerIsSameUser(pair[0]));
  close(pair[0]);
  close(pair[1]);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(platform::channelPeerIsSameUser(fds[0]));  // not a socket: never trusted
  close(fds[0]);
  close(fds[1]);
}

TEST(ChannelPeerTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a peer as another user";
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "corvia-peer-test-" + std::to_string(getpid());
  // The first byte of the path stays 0, which on Linux marks a name outside the file system.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: no file to share
  // The length must be exact: such a name has no terminator, and further zero bytes would count as
  // part of it.
  const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // The child writes to this pipe once it listens, so the parent does not connect too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The user is changed before listen(), because Linux hands a connecting client the credentials
    // the server had at that call.
    bool ok = setgid(65534) == 0 && setuid(65534) == 0 && fd >= 0 &&
              bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) == 0 &&
              listen(fd, 1) == 0;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    int peer = ok ? accept(fd, nullptr, nullptr) : -1;
    char b = 0;
    (void)!read(peer, &b, 1);  // until the parent is done
    _exit(0);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early, instead of
  // waiting forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A failure here must not return from the test, since the child still has to be killed and
  // collected below.
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen), 0);
  EXPECT_FALSE(platform::channelPeerIsSameUser(fd));
  close(fd);
  kill(child, SIGKILL);  // whatever it waits for
  int status = 0;
  // Waiting for the killed child keeps it from lingering as a zombie process.
  EXPECT_EQ(waitpid(child, &status, 0), child);
}

}  // namespace
