// The settings store under faults: a writer killed at random points of its
// saves, a full disk and a read-only folder. config.json is always a whole
// file, the old text or the new, and the next start reads it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "lib/commands.h"
#include "lib/server_address.h"
#include "platform/settings_files.h"
#include "settings_fault.h"

extern char** environ;

namespace tevara {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SettingsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tevara-settings-fault-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    path_ = *config_path(files_);
  }
  void TearDown() override {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::exists(path_.parent_path())) {
      fs::permissions(path_.parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  // A tmpfs of `bytes` over the configuration root; false when this machine
  // does not let the test mount one.
  bool mount_small_disk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tevara-test", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      mount_error_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  fs::path root_;
  fs::path path_;
  platform::OsSettingsFiles files_;
  bool mounted_ = false;
  std::string mount_error_;
};

TEST_F(SettingsFaults, AWriterKilledAtRandomPointsNeverLeavesABrokenFile) {
  // On a tmpfs where this machine allows one: flushing to memory is quick, so
  // the writer is inside a save at almost every moment it can be killed.
  (void)mount_small_disk(16u << 20);
  ASSERT_TRUE(save_config(files_, path_, {test::address(0), false}).ok());
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 10000);
  const int kRuns = 100;
  int kills = 0;
  int broken = 0;
  unsigned long last = 0;
  for (int run = 0; run < kRuns; ++run) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string target = path_.string();
    char* argv[] = {const_cast<char*>(TEVARA_SETTINGS_WRITER), target.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TEVARA_SETTINGS_WRITER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Wait until the writer is saving, then kill it somewhere in a save.
    char line[16] = {};
    const ssize_t got = ::read(out[0], line, sizeof line);
    ::close(out[0]);
    ASSERT_GT(got, 0) << "the writer did not start saving";
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;

    // The next start: the file is one whole save, never older than the last one seen.
    const std::string text = slurp(path_);
    const AppConfig config = load_config(files_, path_);
    const unsigned long number = test::address_number(config);
    if (number < last || text != serialize_config({test::address(number), false})) {
      ++broken;
      ADD_FAILURE() << "run " << run << ": config.json holds " << text.size()
                    << " bytes: " << text.substr(0, 80);
    }
    last = number;
  }
  std::printf("settings writer: %d runs, %d killed, %lu saves, %d broken files\n", kRuns, kills,
              last, broken);
  RecordProperty("kills", kills);
  EXPECT_EQ(kills, kRuns);
  EXPECT_EQ(broken, 0);
  EXPECT_GT(last, static_cast<unsigned long>(kRuns));
}

TEST_F(SettingsFaults, AFullDiskFailsTheSaveAndKeepsTheOldFile) {
  if (!mount_small_disk(256 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs: " << mount_error_;
  const std::string old_address = "https://old.example";
  ASSERT_TRUE(set_server_url(files_, nullptr, old_address).ok());
  const std::string before = slurp(path_);
  // Fill the disk to its last byte.
  const fs::path filler = root_ / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  AccessState access("0123456789abcdef0123456789abcdef", server_origin(old_address));
  const CommandResult saved = set_server_url(files_, &access, test::address(1));
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().text().find(std::strerror(ENOSPC)), std::string::npos)
      << saved.error().text();
  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(load_config(files_, path_).server_url, old_address);
  EXPECT_EQ(access.allowed_origin(), "https://old.example");
  // With room again, the same save goes through.
  fs::remove(filler);
  ASSERT_TRUE(set_server_url(files_, &access, test::address(1)).ok());
  EXPECT_EQ(load_config(files_, path_).server_url, test::address(1));
  EXPECT_EQ(access.allowed_origin(), "https://shop-1.example");
}

TEST_F(SettingsFaults, AReadOnlyFolderFailsEverySaveAndKeepsTheOldFile) {
  const AppConfig old{"https://old.example", false};
  if (mount_small_disk(256 * 1024)) {
    // Root writes into any folder: a read-only file system stops it.
    ASSERT_TRUE(save_config(files_, path_, old).ok());
    ASSERT_EQ(::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  } else if (::geteuid() != 0) {
    ASSERT_TRUE(save_config(files_, path_, old).ok());
    fs::permissions(path_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    GTEST_SKIP() << "root ignores folder permissions and cannot mount a tmpfs: " << mount_error_;
  }
  const std::string before = slurp(path_);
  AccessState access("0123456789abcdef0123456789abcdef", "https://old.example");
  const CommandResult results[] = {
      set_server_url(files_, &access, "https://new.example"),
      mark_opened(files_),
      clear_server_url(files_, nullptr),
  };
  for (const CommandResult& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().text().find("could not open"), std::string::npos)
        << result.error().text();
  }
  EXPECT_EQ(access.allowed_origin(), "https://old.example");
  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(load_config(files_, path_), old);
}

}  // namespace
}  // namespace tevara
