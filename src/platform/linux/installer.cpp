// Installing an update on Linux: a mkdtemp folder, the Debian package handed
// to the package's install helper through pkexec, and a watcher that restarts
// the shell afterwards.
#include "platform/installer.h"
#include "platform/linux/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tevara::platform {
namespace {

std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs `command` in a watcher process of its own session, which outlives the
// shell (the shell ends at once): the watcher starts the program, waits for it
// and, when it ended with status 0, replaces itself with `restart`. Between
// fork and exec only async-signal-safe calls are made; everything is prepared
// before the fork.
Status start_watched(const std::vector<std::string>& command,
                     const std::optional<std::vector<std::string>>& restart) {
  std::vector<char*> argv = argv_of(command);
  std::vector<std::string> restart_args = restart.value_or(std::vector<std::string>{});
  std::vector<char*> restart_argv = argv_of(restart_args);
  const bool restarts = restart.has_value() && !restart_args.empty();

  int ready[2];  // the exec's outcome: closed on success, errno on failure
  if (pipe2(ready, O_CLOEXEC) != 0) return fail(Code::system, errno_text("pipe2", errno));
  const pid_t watcher = fork();
  if (watcher < 0) {
    const int error = errno;
    close(ready[0]);
    close(ready[1]);
    return fail(Code::system, errno_text("fork", error));
  }
  if (watcher == 0) {
    setsid();
    // Nothing of the shell's (its bridge socket above all) stays open here.
    if (ready[1] > 3) close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
    close_range(static_cast<unsigned>(ready[1]) + 1, ~0u, 0);
    const pid_t child = fork();
    if (child == 0) {
      execve(argv[0], argv.data(), environ);
      const int error = errno;
      (void)!write(ready[1], &error, sizeof error);
      _exit(127);
    }
    close(ready[1]);
    if (child < 0) _exit(127);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!restarts || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(0);
    execve(restart_argv[0], restart_argv.data(), environ);
    _exit(127);
  }
  close(ready[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (n > 0) return fail(Code::system, errno_text("execve", error));
  return {};
}

class LinuxInstallerLauncher : public InstallerLauncher {
 public:
  LinuxInstallerLauncher(std::filesystem::path approval_program,
                         std::filesystem::path install_helper, std::filesystem::path own_executable)
      : approval_program_(std::move(approval_program)),
        install_helper_(std::move(install_helper)),
        own_executable_(std::move(own_executable)) {}

  Result<std::filesystem::path> create_temp_folder() override {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "tevara-update-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return fail(Code::system, errno_text("mkdtemp", errno));
    return std::filesystem::path(templ);
  }

  Status write_file(const std::filesystem::path& path,
                    std::span<const std::uint8_t> bytes) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Code::system, errno_text("open", errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        close(fd);
        return fail(Code::system, errno_text("write", error));
      }
      done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) return fail(Code::system, errno_text("close", errno));
    return {};
  }

  Status start(const InstallerCommand& command) override {
    // Programs are started directly by path: nothing is ever handed to a
    // shell, so a Windows setup program that reached this point (or any file
    // that is not an executable) fails to start.
    if (!command.program.is_absolute()) {
      return fail(Code::system, "no such program: " + command.program.string());
    }
    std::vector<std::string> args{command.program.string()};
    args.insert(args.end(), command.parameters.begin(), command.parameters.end());
    return start_watched(args, command.restart);
  }

  std::optional<InstallerCommand> package_command(const std::filesystem::path& package,
                                                  const std::filesystem::path& signature) override {
    InstallerCommand command;
    command.program = approval_program_;
    command.parameters = {install_helper_.string(), package.string(), signature.string()};
    return command;
  }

  std::filesystem::path own_executable() override { return own_executable_; }

  std::filesystem::path msiexec() override {
    const char* root = std::getenv("SYSTEMROOT");
    if (root == nullptr) return "msiexec.exe";
    return std::filesystem::path(root) / "System32" / "msiexec.exe";
  }

 private:
  std::filesystem::path approval_program_;
  std::filesystem::path install_helper_;
  std::filesystem::path own_executable_;
};

std::filesystem::path running_executable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher() {
  return std::make_unique<LinuxInstallerLauncher>(kApprovalProgram, kInstallHelper,
                                                  running_executable());
}

std::unique_ptr<InstallerLauncher> make_linux_installer_launcher(
    std::filesystem::path approval_program, std::filesystem::path install_helper,
    std::filesystem::path own_executable) {
  return std::make_unique<LinuxInstallerLauncher>(
      std::move(approval_program), std::move(install_helper), std::move(own_executable));
}

std::optional<std::filesystem::path> update_download_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    return std::filesystem::path(cache) / "tevara-desktop" / "update";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".cache" / "tevara-desktop" / "update";
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

void exit_now() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tevara::platform
