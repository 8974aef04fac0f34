// The basic URL parser's state machine, without a base URL and without a
// state override. Inputs that would need a base (relative references) fail.
#include <string>

#include "lib/url/internal.h"

namespace tevara::url {

using namespace detail;  // NOLINT(google-build-using-namespace): this module's own helpers

namespace {

Host empty_host() {
  Host host;
  host.kind = HostKind::kEmpty;
  return host;
}

}  // namespace

// Holds the state for one parse. run() consumes the input position and moves the result out, so
// each input needs its own Parser.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kPathOrAuthority,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  static constexpr int kEof = -1;

  // The code point (byte) at `i`, or kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The text after the current character, used to look ahead without moving the pointer. It is
  // empty when the pointer is at or past the end.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // Depends on the scheme stored so far, so its answer can change once kScheme has seen the colon.
  bool special() const { return is_special_scheme(url_.scheme_); }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  Url url_;
  // Text collected for the component being read. States clear it on leaving, except where
  // kFileHost hands a drive letter to kPath.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across further "@" signs, so later colons belong to the password.
  bool password_token_seen_ = false;
};

// Each pass handles one character, or the end of input, and the loop then advances. A state that
// decrements `pointer_` before switching makes the next state see the same character. That also
// works at the end of input: the decrement keeps the stop test below from firing, so the next
// state still gets its kEof pass and can finish its component.
std::optional<Url> Parser::run() {
  State state = State::kSchemeStart;
  for (;; ++pointer_) {
    const int c = at(pointer_);
    const bool slash_or_special_backslash = c == '/' || (special() && c == '\\');
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::kScheme:
        if (c != kEof && (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' ||
                          c == '.')) {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            // Skips the slash just looked at, so kPathOrAuthority sees what follows it. In
            // "foo:/bar" that is "b", and the path begins there.
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            // An opaque path is one string in `path_[0]`, which must exist before kOpaquePath
            // appends to it.
            url_.path_.assign(1, std::string());
            state = State::kOpaquePath;
          }
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          // Missing slashes are tolerated: in "http:example.com" the "e" is read again by the next
          // state.
          --pointer_;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in encoded
          // form. In "a@b@host" the buffer becomes "%40b" and the username "a%40b". The "%" is not
          // in the userinfo set, so it is not encoded twice.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char code_point : buffer_) {
            // Only the first colon separates username from password. "u:p:q@" gives the password
            // "p%3Aq".
            if (code_point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(std::string_view(&code_point, 1), EncodeSet::kUserinfo,
                           password_token_seen_ ? url_.password_ : url_.username_);
          }
          buffer_.clear();
        } else if (c == kEof || slash_or_special_backslash || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return std::nullopt;  // host missing
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::kHost;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return std::nullopt;  // host missing
          std::optional<Host> host = parse_host(buffer_, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::kPort;
        } else if (c == kEof || slash_or_special_backslash || c == '?' || c == '#') {
          // Leaves the delimiter for kPathStart, which decides whether a path, query or fragment
          // follows.
          --pointer_;
          if (special() && buffer_.empty()) return std::nullopt;  // host missing
          std::optional<Host> host = parse_host(buffer_, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || slash_or_special_backslash || c == '?' || c == '#') {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Testing after each digit keeps the value small, so a long run of digits cannot
              // overflow it.
              if (port > 65535) return std::nullopt;  // port out of range
            }
            // The scheme's default port is not stored, so URLs with and without it compare alike
            // in this field.
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::kPathStart;
          --pointer_;
        } else {
          return std::nullopt;  // port invalid
        }
        break;

      case State::kFile:
        url_.scheme_ = "file";
        // The host starts out empty, and only kFileHost can replace it. "file:/a" and "file:a"
        // therefore keep an empty host.
        url_.host_ = empty_host();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileSlash:
        // Only a second slash introduces a host. In "file:/a" the "a" is read again as path text.
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter is the first path segment, not a host; the
            // buffer is kept for the path state.
            state = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_ = empty_host();
            state = State::kPathStart;
          } else {
            std::optional<Host> host = parse_host(buffer_, !special());
            if (!host) return std::nullopt;
            if (host->kind == HostKind::kDomain && host->domain == "localhost") {
              host = empty_host();
            }
            url_.host_ = std::move(*host);
            buffer_.clear();
            state = State::kPathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          // At the end of input this also steps back, so kPath runs once on kEof and adds an empty
          // segment. A special URL thus has a path even when none was written, while the branches
          // below leave the path of a non-special one empty.
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer_;
        }
        break;

      case State::kPath:
        if (c == kEof || slash_or_special_backslash || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path(url_.scheme_, url_.path_);
            // A dot segment at the end leaves an empty segment to keep the trailing slash:
            // "/a/b/.." becomes "a" and "". When a slash follows, the next segment takes that
            // place.
            if (!slash_or_special_backslash) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer_) && !slash_or_special_backslash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              // Turns "C|" into "C:", the form shorten_path needs to keep a drive letter from
              // being removed by "..".
              buffer_[1] = ':';
            }
            url_.path_.push_back(std::move(buffer_));
          }
          // Dot segments are dropped here, and a moved-from string must be cleared before reuse.
          buffer_.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          }
        } else {
          const char code_point = static_cast<char>(c);
          // "%" is not in the path set, so a written "%2e" stays intact for the dot segment tests
          // above.
          percent_encode(std::string_view(&code_point, 1), EncodeSet::kPath, buffer_);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it
          // survives their later removal.
          const std::string_view rest = remaining();
          url_.path_[0] += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (c != kEof) {
          const char code_point = static_cast<char>(c);
          percent_encode(std::string_view(&code_point, 1), EncodeSet::kC0Control, url_.path_[0]);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          // The query is encoded as a whole once it ends. Every state that enters kQuery has
          // already created `query_`, so the dereference is valid.
          percent_encode(buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery,
                         *url_.query_);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          const char code_point = static_cast<char>(c);
          percent_encode(std::string_view(&code_point, 1), EncodeSet::kFragment, *url_.fragment_);
        }
        break;
    }
    // The machine stops once a run leaves the pointer on the end of input.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Tabs and newlines go even from inside a scheme or host, before the state machine can take them
  // for part of a component.
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return Parser(to_well_formed_utf8(cleaned)).run();
}

}  // namespace tevara::url
