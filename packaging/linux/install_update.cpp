// The root side of a Linux update install, run by pkexec after an
// administrator's approval (polkit action app.tevara.desktop.install-update):
//
//   install-update PACKAGE SIGNATURE
//
// PACKAGE is the absolute path of the Debian package that the shell staged in
// a folder its user owns, SIGNATURE that of the package's minisign signature
// file. Any program of that user can change both files at any time, and can
// run this program with files of its own, so nothing on the user's side is
// trusted: both are read once (regular files, never followed through a link),
// the package is written to a new folder that only root can enter as a file
// only root can read, and only that copy is checked and installed:
//   1. the signature verifies over the copy with the release key built into
//      this program (TEVARA_INSTALL_RELEASE_KEY, the shell's own update key),
//      by the updater's own code (updater/signature.h);
//   2. the package's control fields (dpkg-deb --field on the copy) are
//      "Package: tevara-desktop" and the architecture of this build, and the
//      signature names a version, exactly the package's (the updater's rule
//      with a signed version required);
//   3. that version is newer than the installed tevara-desktop (dpkg-query),
//      in the updater's version order.
// Then the copy goes to apt-get.
//
// Exit status: apt-get's (0 installed, 100 not), or
//   64 bad arguments
//   65 a file that is not a regular file, or is too large
//   66 the signature file is no minisign signature
//   67 signed by another key
//   68 the signature does not match the package
//   69 the signature names no version
//   70 a system failure
//   71 the package's version is not the signed one
//   72 not a Debian package
//   73 another package
//   74 another architecture
//   75 not newer than the installed version (or none installed)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/installer_limit.h"
#include "updater/semver.h"
#include "updater/signature.h"

#ifndef TEVARA_INSTALL_RELEASE_KEY
#error "TEVARA_INSTALL_RELEASE_KEY: the base64 of the release key's minisign public-key file"
#endif
#ifndef TEVARA_INSTALL_ARCHITECTURE
#error "TEVARA_INSTALL_ARCHITECTURE: the Debian architecture of this build"
#endif
#ifndef TEVARA_INSTALL_STORE
#define TEVARA_INSTALL_STORE "/var/cache/tevara-desktop"
#endif
#ifndef TEVARA_INSTALL_PACKAGE_TOOL
#define TEVARA_INSTALL_PACKAGE_TOOL "/usr/bin/apt-get"
#endif
#ifndef TEVARA_INSTALL_QUERY_TOOL
#define TEVARA_INSTALL_QUERY_TOOL "/usr/bin/dpkg-query"
#endif
#ifndef TEVARA_INSTALL_ARCHIVE_TOOL
#define TEVARA_INSTALL_ARCHIVE_TOOL "/usr/bin/dpkg-deb"
#endif

namespace {

using tevara::updater::kMaxInstallerBytes;

constexpr int kBadArguments = 64;
constexpr int kBadFile = 65;
constexpr int kNotASignature = 66;
constexpr int kAnotherKey = 67;
constexpr int kSignatureMismatch = 68;
constexpr int kNoSignedVersion = 69;
constexpr int kSystemFailure = 70;
constexpr int kVersionNotSigned = 71;
constexpr int kNotAPackage = 72;
constexpr int kAnotherPackage = 73;
constexpr int kAnotherArchitecture = 74;
constexpr int kNotNewer = 75;

constexpr std::string_view kPackageName = "tevara-desktop";
// A minisign signature file is a few hundred bytes; its trusted comment is short.
constexpr std::uint64_t kMaxSignatureBytes = 64u << 10;

const char* const kToolEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                        "DEBIAN_FRONTEND=noninteractive", nullptr};

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "install-update: %s\n", what.c_str());
  return status;
}

int complain_errno(const char* what) {
  std::fprintf(stderr, "install-update: %s: %s\n", what, std::strerror(errno));
  return kSystemFailure;
}

// An absolute path of printable ASCII ending in `suffix`: no control
// characters, no space, nothing a tool could read as an option or a pattern.
bool is_file_path(std::string_view path, std::string_view suffix) {
  if (path.size() <= suffix.size() + 1 || path.size() > 4000 || path[0] != '/' ||
      !path.ends_with(suffix)) {
    return false;
  }
  for (const char c : path) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return path.find("/../") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

// The store: a folder owned by root that only root can enter, made when
// missing (an earlier helper made it 0755: it is narrowed). A link or
// anything else at its place is refused.
bool ready_store(const char* store) {
  if (mkdir(store, 0700) != 0 && errno != EEXIST) return false;
  const int fd = open(store, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
  if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok && errno == 0) errno = EPERM;
  return ok;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A staged file read whole, at most `max` bytes; it is opened without
// following a link and without waiting on a FIFO or a device. The status on
// failure.
struct ReadFile {
  std::vector<std::uint8_t> bytes;
  int status = 0;
};

ReadFile read_staged(const char* path, std::uint64_t max, const char* what) {
  ReadFile out;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    out.status = complain(kBadFile, std::string(what) + " cannot be opened as a file");
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    out.status = complain(kBadFile, std::string(what) + " is not a regular file");
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max) {
    close(fd);
    out.status = complain(kBadFile, std::string(what) + " is too large");
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.status = complain_errno("read");
      break;
    }
    if (n == 0) break;
    // The file may grow while it is read: the cap holds for what is read.
    if (out.bytes.size() + static_cast<std::size_t>(n) > max) {
      out.status = complain(kBadFile, std::string(what) + " is too large");
      break;
    }
    out.bytes.insert(out.bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return out;
}

// Runs a tool with a fixed environment; its status, and up to 64 KiB of its
// standard output in `output` when given. Standard input is /dev/null.
int run_tool(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (output != nullptr && pipe2(out, O_CLOEXEC) != 0) return complain_errno("pipe2");
  const pid_t child = fork();
  if (child < 0) return complain_errno("fork");
  if (child == 0) {
    // The tools (and the package's own scripts) work with the usual mask;
    // only this program's own files are root's alone.
    umask(022);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (output != nullptr) dup2(out[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), const_cast<char* const*>(kToolEnvironment));
    _exit(127);
  }
  if (output != nullptr) {
    close(out[1]);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (output->size() < 65536) output->append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return complain_errno("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSystemFailure;
}

struct ControlFields {
  std::string package;
  std::string version;
  std::string architecture;
};

// "Name: value" lines, as dpkg-deb --field prints several fields.
std::optional<ControlFields> control_fields(const std::string& copy) {
  std::string text;
  const int status = run_tool(
      {TEVARA_INSTALL_ARCHIVE_TOOL, "--field", copy, "Package", "Version", "Architecture"}, &text);
  if (status != 0) return std::nullopt;
  ControlFields fields;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(line.substr(colon + 2));
    if (name == "Package") fields.package = value;
    if (name == "Version") fields.version = value;
    if (name == "Architecture") fields.architecture = value;
  }
  if (fields.package.empty() || fields.version.empty() || fields.architecture.empty()) {
    return std::nullopt;
  }
  return fields;
}

// The installed tevara-desktop's version; none when it is not installed.
std::optional<std::string> installed_version() {
  std::string text;
  const int status =
      run_tool({TEVARA_INSTALL_QUERY_TOOL, "--show",
                "--showformat=${db:Status-Status} ${Version}\\n", std::string(kPackageName)},
               &text);
  constexpr std::string_view kInstalled = "installed ";
  if (status != 0 || !text.starts_with(kInstalled) || !text.ends_with('\n')) return std::nullopt;
  return text.substr(kInstalled.size(), text.size() - kInstalled.size() - 1);
}

// Every check of the copy, in order; 0 when it may be installed.
int check_copy(const std::string& copy, const std::vector<std::uint8_t>& package,
               const std::vector<std::uint8_t>& signature_file) {
  using namespace tevara::updater;
  const std::string_view signature(reinterpret_cast<const char*>(signature_file.data()),
                                   signature_file.size());
  const tevara::Result<std::optional<std::string>> signed_version =
      verify_signature_file(package, signature, TEVARA_INSTALL_RELEASE_KEY);
  if (!signed_version) {
    using tevara::Code;
    const Code error = signed_version.code();
    const int status = error == Code::bad_signature_encoding ? kNotASignature
                       : error == Code::wrong_key            ? kAnotherKey
                       : error == Code::signature_mismatch   ? kSignatureMismatch
                                                             : kSystemFailure;
    return complain(status, "the package is not signed by the release key (" +
                                signed_version.error().text() + ")");
  }
  const std::optional<ControlFields> fields = control_fields(copy);
  if (!fields) return complain(kNotAPackage, "not a Debian package");
  if (fields->package != kPackageName) {
    return complain(kAnotherPackage, "the package is " + fields->package);
  }
  if (fields->architecture != TEVARA_INSTALL_ARCHITECTURE) {
    return complain(kAnotherArchitecture, "the package is for " + fields->architecture);
  }
  // A signed version is required, and it must be the package's own.
  if (const tevara::Status same = check_signed_version(*signed_version, true, fields->version);
      !same) {
    if (same.code() == tevara::Code::unsigned_version) {
      return complain(kNoSignedVersion, "the signature names no version");
    }
    return complain(kVersionNotSigned, "the package's version " + fields->version +
                                           " is not the signed version " + **signed_version);
  }

  const std::optional<std::string> installed = installed_version();
  if (!installed) return complain(kNotNewer, "tevara-desktop is not installed");
  const std::optional<Version> offered = parse_release_version(fields->version);
  const std::optional<Version> current = parse_release_version(*installed);
  if (!offered || !current || !(*offered > *current)) {
    return complain(
        kNotNewer, "version " + fields->version + " is not newer than the installed " + *installed);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return complain(kBadArguments, "usage: install-update PACKAGE SIGNATURE");
  if (!is_file_path(argv[1], ".deb")) return complain(kBadArguments, "not a package path");
  if (!is_file_path(argv[2], ".minisig")) return complain(kBadArguments, "not a signature path");
  umask(077);

  const ReadFile package = read_staged(argv[1], kMaxInstallerBytes, "the package");
  if (package.status != 0) return package.status;
  const ReadFile signature = read_staged(argv[2], kMaxSignatureBytes, "the signature");
  if (signature.status != 0) return signature.status;

  // Root's own copy, in a folder only root can enter, as a file only root can
  // read: what is checked is what apt-get installs.
  if (!ready_store(TEVARA_INSTALL_STORE)) return complain_errno("the store " TEVARA_INSTALL_STORE);
  std::string folder = TEVARA_INSTALL_STORE "/update-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return complain_errno("mkdtemp");
  const std::string copy = folder + "/tevara-desktop.deb";
  const auto remove_copy = [&] {
    unlink(copy.c_str());
    rmdir(folder.c_str());
  };
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    remove_copy();
    return complain_errno("the copy");
  }
  if (!write_all(out, package.bytes.data(), package.bytes.size()) || fsync(out) != 0) {
    close(out);
    remove_copy();
    return complain_errno("the copy");
  }
  if (close(out) != 0) {
    remove_copy();
    return complain_errno("the copy");
  }

  int status = check_copy(copy, package.bytes, signature.bytes);
  if (status == 0) {
    status =
        run_tool({TEVARA_INSTALL_PACKAGE_TOOL, "install", "--yes", "--no-remove", copy}, nullptr);
  }
  remove_copy();
  return status;
}
