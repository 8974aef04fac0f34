#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tevara::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tevara-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverToTheFirst) {
  auto first = SingleInstance::acquire("app.test", "/nonexistent");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ((*first)->role(), SingleInstance::Role::kFirst);
  int handovers = 0;
  (*first)->on_handover([&] { ++handovers; });

  std::atomic<bool> done = false;
  std::optional<SingleInstance::Role> second_role;
  std::thread second([&] {
    auto instance = SingleInstance::acquire("app.test", "/nonexistent");
    if (instance.ok()) second_role = (*instance)->role();
    done = true;
  });
  // The hand-over arrives through the main thread's event loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  second.join();
  ASSERT_TRUE(second_role.has_value());
  EXPECT_EQ(*second_role, SingleInstance::Role::kHandedOver);
  EXPECT_EQ(handovers, 1);

  // Once the first instance is gone, the next start is the instance again.
  first.value().reset();
  auto next = SingleInstance::acquire("app.test", "/nonexistent");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ((*next)->role(), SingleInstance::Role::kFirst);
}

// A running instance that takes no hand-over (its process stopped): the later
// start gives up after 10 s and says that the instance does not answer.
TEST_F(SingleInstanceTest, RunningInstanceThatDoesNotAnswer) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto first = SingleInstance::acquire("app.test", "/nonexistent");
    const char role = first.ok() && (*first)->role() == SingleInstance::Role::kFirst ? '1' : '0';
    (void)!::write(ready[1], &role, 1);
    ::raise(SIGSTOP);  // registered, and never answering
    ::_exit(0);
  }
  ::close(ready[1]);
  char role = 0;
  ASSERT_EQ(::read(ready[0], &role, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(role, '1');

  const auto started = std::chrono::steady_clock::now();
  auto second = SingleInstance::acquire("app.test", "/nonexistent");
  const auto waited = std::chrono::steady_clock::now() - started;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ((*second)->role(), SingleInstance::Role::kNotAnswering);
  EXPECT_GE(waited, std::chrono::milliseconds(kHandoverTimeoutMs - 100));
}

TEST_F(SingleInstanceTest, RegistrationWithoutHandOverRunsAlone) {
  // Another process holds the key but listens nowhere.
  const std::filesystem::path lock = dir_ / "app.test.lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto instance = SingleInstance::acquire("app.test", "/nonexistent");
  ASSERT_TRUE(instance.ok());
  EXPECT_EQ((*instance)->role(), SingleInstance::Role::kAlone);
  ::close(fd);
}

}  // namespace
}  // namespace tevara::platform
