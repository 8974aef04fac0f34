// Starting an update installer on Linux: a mkdtemp folder, posix_spawn.
#include "platform/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

int spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the installer outlives the shell, which ends at once.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

class LinuxInstallerLauncher : public InstallerLauncher {
 public:
  Result<std::filesystem::path> create_temp_folder() override {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "tevara-update-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return fail(errno_text("mkdtemp", errno));
    return std::filesystem::path(templ);
  }

  Status write_file(const std::filesystem::path& path,
                    std::span<const std::uint8_t> bytes) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return fail(errno_text("open", errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        close(fd);
        return fail(errno_text("write", error));
      }
      done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) return fail(errno_text("close", errno));
    return {};
  }

  Status start(const InstallerCommand& command) override {
    const std::string program = command.program.string();
    if (program.find('/') == std::string::npos) {
      // msiexec.exe without a folder: Linux has no Windows Installer.
      return fail("no such program: " + program);
    }
    int rc = spawn(program, command.parameters);
    if (rc == ENOEXEC) {
      // A file without an interpreter line runs under the shell, as execvp would.
      std::vector<std::string> args{program};
      args.insert(args.end(), command.parameters.begin(), command.parameters.end());
      rc = spawn("/bin/sh", args);
    }
    if (rc != 0) return fail(errno_text("posix_spawn", rc));
    return {};
  }

  std::filesystem::path msiexec() override {
    const char* root = std::getenv("SYSTEMROOT");
    if (root == nullptr) return "msiexec.exe";
    return std::filesystem::path(root) / "System32" / "msiexec.exe";
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher() {
  return std::make_unique<LinuxInstallerLauncher>();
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
