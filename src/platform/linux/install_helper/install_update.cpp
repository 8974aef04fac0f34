// The root side of a Linux update install, run by pkexec after the user's
// approval (polkit action app.tevara.desktop.install-update):
//
//   install-update PACKAGE SHA256
//
// PACKAGE is the absolute path of the Debian package that the shell staged in
// a folder its user owns; SHA256 is the 64 lower-case hexadecimal digits of
// the digest of the bytes the shell verified against the release signature.
// Anything running as that user can change the staged file at any time, so
// this program trusts only its command line: it copies the file (a regular
// file, never followed through a link) into a new folder that only root can
// write, computes the digest of the bytes it copied, and only when it equals
// SHA256 hands the copy to apt-get. Nothing else is read from the user's side.
//
// Exit status: apt-get's, or 64 for bad arguments, 65 for a file that is not a
// regular file or too large, 66 for a digest mismatch, 70 for a system failure.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#ifndef TEVARA_INSTALL_STORE
#define TEVARA_INSTALL_STORE "/var/cache/tevara-desktop"
#endif
#ifndef TEVARA_INSTALL_PACKAGE_TOOL
#define TEVARA_INSTALL_PACKAGE_TOOL "/usr/bin/apt-get"
#endif

namespace {

constexpr int kBadArguments = 64;
constexpr int kBadFile = 65;
constexpr int kDigestMismatch = 66;
constexpr int kSystemFailure = 70;
// The largest package taken (the updater's own installer cap).
constexpr off_t kMaxPackageBytes = off_t{512} << 20;

int complain(int status, const char* what) {
  std::fprintf(stderr, "install-update: %s\n", what);
  return status;
}

int complain_errno(const char* what) {
  std::fprintf(stderr, "install-update: %s: %s\n", what, std::strerror(errno));
  return kSystemFailure;
}

bool is_package_path(std::string_view path) {
  if (path.size() < 6 || path.size() > 4000 || path[0] != '/' || !path.ends_with(".deb")) {
    return false;
  }
  for (const char c : path) {
    // Printable ASCII only: no control characters, nothing apt-get could read
    // as an option or a pattern.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return path.find("/../") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

bool read_digest(std::string_view hex, unsigned char (&out)[crypto_hash_sha256_BYTES]) {
  if (hex.size() != 2 * crypto_hash_sha256_BYTES) return false;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::size_t length = 0;
  return sodium_hex2bin(out, sizeof out, hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
         length == sizeof out;
}

// The store: a folder owned by root that no one else can write, made when
// missing. A link or anything else at its place is refused.
bool ready_store(const char* store) {
  if (mkdir(store, 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(store, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// apt-get install --yes --no-remove COPY, with a fixed environment; its status.
int run_package_tool(const std::string& copy) {
  const pid_t child = fork();
  if (child < 0) return complain_errno("fork");
  if (child == 0) {
    const char* argv[] = {
        TEVARA_INSTALL_PACKAGE_TOOL, "install", "--yes", "--no-remove", copy.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                          "DEBIAN_FRONTEND=noninteractive", nullptr};
    execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return complain_errno("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSystemFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return complain(kBadArguments, "usage: install-update PACKAGE SHA256");
  const std::string_view package = argv[1];
  unsigned char expected[crypto_hash_sha256_BYTES];
  if (!is_package_path(package)) return complain(kBadArguments, "not a package path");
  if (!read_digest(argv[2], expected)) return complain(kBadArguments, "not a SHA-256 digest");
  if (sodium_init() < 0) return complain(kSystemFailure, "libsodium");
  umask(022);

  // The staged file: a regular file, opened without following a link and
  // without waiting on a FIFO or a device.
  const int in = open(argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return complain(kBadFile, "the package cannot be opened as a file");
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    return complain(kBadFile, "the package is not a regular file");
  }
  if (st.st_size > kMaxPackageBytes) return complain(kBadFile, "the package is too large");

  if (!ready_store(TEVARA_INSTALL_STORE)) return complain_errno("the store " TEVARA_INSTALL_STORE);
  std::string folder = TEVARA_INSTALL_STORE "/update-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return complain_errno("mkdtemp");
  chmod(folder.c_str(), 0755);  // apt-get reads the copy as its own user
  const std::string copy = folder + "/tevara-desktop.deb";
  const auto remove_copy = [&] {
    unlink(copy.c_str());
    rmdir(folder.c_str());
  };

  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    remove_copy();
    return complain_errno("the copy");
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[65536];
  off_t total = 0;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(out);
      remove_copy();
      return complain_errno("read");
    }
    if (n == 0) break;
    total += n;
    // The file may grow while it is read: the cap holds for what is copied.
    if (total > kMaxPackageBytes || !write_all(out, buffer, static_cast<std::size_t>(n))) {
      close(out);
      remove_copy();
      return total > kMaxPackageBytes ? complain(kBadFile, "the package is too large")
                                      : complain_errno("write");
    }
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  close(in);
  if (fsync(out) != 0 || close(out) != 0) {
    remove_copy();
    return complain_errno("the copy");
  }
  unsigned char actual[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, actual);
  if (sodium_memcmp(actual, expected, sizeof actual) != 0) {
    remove_copy();
    return complain(kDigestMismatch, "the package is not the one that was verified");
  }

  const int status = run_package_tool(copy);
  remove_copy();
  return status;
}
