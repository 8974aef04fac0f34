#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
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
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ((*first)->role(), SingleInstance::Role::kFirst);
  ASSERT_GE((*first)->handover_fd(), 0);

  SingleInstance::Role second_role = SingleInstance::Role::kFirst;
  std::thread second([&] {
    auto instance = SingleInstance::acquire("app.test", "/nonexistent");
    ASSERT_TRUE(instance.ok());
    second_role = (*instance)->role();
  });
  pollfd waiting{.fd = (*first)->handover_fd(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  EXPECT_TRUE((*first)->take_handover());
  second.join();
  EXPECT_EQ(second_role, SingleInstance::Role::kHandedOver);

  // Once the first instance is gone, the next start is the instance again.
  first.value().reset();
  auto next = SingleInstance::acquire("app.test", "/nonexistent");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ((*next)->role(), SingleInstance::Role::kFirst);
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
  EXPECT_EQ((*instance)->handover_fd(), -1);
  ::close(fd);
}

}  // namespace
}  // namespace tevara::platform
