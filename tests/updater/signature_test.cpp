// Signatures made by the minisign tool with fresh keys for every run.
#include "updater/signature.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "lib/manifest.h"
#include "test_support.h"

namespace tevara::updater {
namespace {

using test::run;
using test::sh_quote;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  out.resize(length);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class SignatureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    dir_ = new test::TempDir;
    for (const char* name : {"a", "b"}) {
      run("minisign -G -W -p " + sh_quote(path(std::string(name) + ".pub")) + " -s " +
          sh_quote(path(std::string(name) + ".key")) + " >/dev/null");
    }
    std::string installer = "MZ";
    for (int i = 0; i < 5000; ++i) installer += static_cast<char>(i * 7 + i / 13);
    test::write_text(*dir_ / "setup.exe", installer);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  // The base64 of a minisign public-key file, as the shell holds it.
  static std::string pubkey(const std::string& key) {
    return base64(test::read_text(*dir_ / (key + ".pub")));
  }

  // Signs setup.exe with minisign and returns the base64 of the signature file.
  static std::string sign(const std::string& key, const std::string& trusted, bool legacy) {
    const std::string sig = path("setup.exe.minisig");
    std::filesystem::remove(sig);
    run("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
        sh_quote(path(key + ".key")) + " -m " + sh_quote(path("setup.exe")) + " -x " +
        sh_quote(sig) + " -t " + sh_quote(trusted) + " </dev/null");
    return base64(test::read_text(sig));
  }

  static std::vector<std::uint8_t> installer() { return test::read_bytes(*dir_ / "setup.exe"); }

  static test::TempDir* dir_;
};

test::TempDir* SignatureTest::dir_ = nullptr;

TEST_F(SignatureTest, MinisignSignatures) {
  const std::string a = pubkey("a");
  const std::string b = pubkey("b");
  const std::vector<std::uint8_t> bytes = installer();
  std::vector<std::uint8_t> altered = bytes;
  altered[altered.size() / 2] ^= 0x01;

  struct Case {
    const char* what;
    std::string key;      // signing key
    std::string trusted;  // trusted comment
    bool legacy;          // "Ed" instead of "ED"
    std::string pubkey;   // key checked against
    bool require_version;
    std::string expected_version;
    bool altered_bytes;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed", "a", "timestamp:1\tfile:setup.exe\tversion:0.4.0", false, a, false, "0.4.0",
       false, nullptr},
      {"legacy", "a", "timestamp:1\tfile:setup.exe\tversion:0.4.0", true, a, false, "0.4.0", false,
       nullptr},
      {"v prefix", "a", "version:v0.4.0", false, a, true, "0.4.0", false, nullptr},
      {"v prefixes both", "a", "version:vv0.4.0\tx", false, a, false, "v0.4.0", false, nullptr},
      {"no version field", "a", "timestamp:1\tfile:setup.exe", false, a, false, "0.4.0", false,
       nullptr},
      {"no version field, required", "a", "timestamp:1\tfile:setup.exe", false, a, true, "0.4.0",
       false, "unsigned_version"},
      {"version in a later field only", "a", "a\tb\tversion:0.4.0", true, a, true, "0.4.0", false,
       nullptr},
      {"not at a field start", "a", "xversion:0.4.1", false, a, true, "0.4.0", false,
       "unsigned_version"},
      {"first version field counts", "a", "version:0.4.1\tversion:0.4.0", false, a, false, "0.4.0",
       false, "signed_version_mismatch"},
      {"other version", "a", "version:0.4.1", false, a, false, "0.4.0", false,
       "signed_version_mismatch"},
      {"build metadata differs", "a", "version:0.4.0+b", false, a, false, "0.4.0", false,
       "signed_version_mismatch"},
      {"not semantic, same text", "a", "version:nightly", false, a, false, "nightly", false,
       nullptr},
      {"not semantic, other text", "a", "version:nightly", false, a, false, "0.4.0", false,
       "signed_version_mismatch"},
      {"other key", "b", "version:0.4.0", false, a, false, "0.4.0", false, "wrong_key"},
      {"other key, legacy", "b", "version:0.4.0", true, a, false, "0.4.0", false, "wrong_key"},
      {"built-in key", "a", "version:0.4.0", false, std::string(manifest().update.pubkey), false,
       "0.4.0", false, "wrong_key"},
      {"altered byte", "a", "version:0.4.0", false, a, false, "0.4.0", true, "signature_mismatch"},
      {"altered byte, legacy", "a", "version:0.4.0", true, a, false, "0.4.0", true,
       "signature_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string signature = sign(c.key, c.trusted, c.legacy);
    // The algorithm mark shows which mode minisign used.
    EXPECT_EQ(unbase64(split_lines(unbase64(signature))[1]).substr(0, 2), c.legacy ? "Ed" : "ED");
    const Status s = verify_update_signature(c.altered_bytes ? altered : bytes, signature, c.pubkey,
                                             c.require_version, c.expected_version);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

TEST_F(SignatureTest, TamperedSignatureFiles) {
  const std::string a = pubkey("a");
  const std::vector<std::uint8_t> bytes = installer();
  const std::vector<std::string> good = split_lines(unbase64(sign("a", "version:0.4.0", false)));
  ASSERT_EQ(good.size(), 4u);
  ASSERT_TRUE(verify_update_signature(bytes, base64(join_lines(good)), a, false, "0.4.0").ok());

  // Another key's signature wearing this key's id.
  const std::vector<std::string> other = split_lines(unbase64(sign("b", "version:0.4.0", false)));
  std::string forged = unbase64(other[1]);
  forged.replace(2, 8, unbase64(good[1]).substr(2, 8));

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {"changed trusted comment",
       {good[0], good[1], "trusted comment: version:0.4.1", good[3]},
       "signature_mismatch"},
      {"forged key id", {good[0], base64(forged), good[2], good[3]}, "signature_mismatch"},
      {"other global signature", {good[0], good[1], good[2], other[3]}, "signature_mismatch"},
      {"no trusted comment prefix",
       {good[0], good[1], good[2].substr(9), good[3]},
       "bad_signature_encoding"},
      {"three lines", {good[0], good[1], good[2]}, "bad_signature_encoding"},
      {"short signature",
       {good[0], base64(unbase64(good[1]).substr(0, 73)), good[2], good[3]},
       "bad_signature_encoding"},
      {"unknown mark",
       {good[0], base64("Ex" + unbase64(good[1]).substr(2)), good[2], good[3]},
       "bad_signature_encoding"},
      {"global not base64", {good[0], good[1], good[2], "!!!!"}, "bad_signature_encoding"},
      {"CRLF line ends", {good[0] + "\r", good[1] + "\r", good[2] + "\r", good[3] + "\r"}, nullptr},
  };
  for (const Case& c : cases) {
    const Status s = verify_update_signature(bytes, base64(join_lines(c.lines)), a, false, "0.4.0");
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error().text();
    } else {
      EXPECT_FALSE(s.ok()) << c.what;
      if (!s.ok()) {
        EXPECT_EQ(s.error().text(), c.error) << c.what;
      }
    }
  }
  const std::string signature = base64(join_lines(good));
  EXPECT_EQ(verify_update_signature(bytes, "not base64", a, false, "0.4.0").error().text(),
            "bad_signature_encoding");
  EXPECT_EQ(verify_update_signature(bytes, signature, "not base64", false, "0.4.0").error().text(),
            "bad_public_key");
  const std::vector<std::string> key = split_lines(test::read_text(*dir_ / "a.pub"));
  EXPECT_EQ(
      verify_update_signature(bytes, signature, base64(key[0]), false, "0.4.0").error().text(),
      "bad_public_key");
  // A public key's mark is "Ed" only, as minisign reads it ("ED" marks a
  // prehashed signature, never a key).
  for (const char* mark : {"Xd", "ED", "ed"}) {
    SCOPED_TRACE(mark);
    EXPECT_EQ(verify_update_signature(
                  bytes, signature,
                  base64(key[0] + "\n" + base64(mark + unbase64(key[1]).substr(2)) + "\n"), false,
                  "0.4.0")
                  .error()
                  .text(),
              "bad_public_key");
  }
  EXPECT_TRUE(verify_update_signature(bytes, signature,
                                      base64(key[0] + "\n" + base64(unbase64(key[1])) + "\n"),
                                      false, "0.4.0")
                  .ok());
}

}  // namespace
}  // namespace tevara::updater
