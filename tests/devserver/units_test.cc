// The service's building blocks that need no running server.

#include <gtest/gtest.h>

#include <set>

#include "devserver/command_line.h"
#include "devserver/crypto.h"
#include "devserver/sizes.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {
namespace {

// Backslashes count as separators, and "." and empty parts drop out: "./dir//b.txt" becomes
// "dir/b.txt". Dots inside a name are harmless, but "a/.." is refused although it only leads back
// to the site directory. A drive is one letter and a colon at the very start, followed by a
// separator or nothing: "C:/x" and "C:" are refused, while "c:x", "ab:/x" and "dir/C:/x" are
// ordinary names. "./" is accepted with an empty path, so an empty result is not a refusal.
TEST(SafeRelativePathTest, NormalisesOrRefusesEntryNames) {
  using Kind = ZipEntry::Kind;
  struct Case {
    std::string name;
    Kind kind;
    std::string path;    // expected path, when accepted
    std::string reason;  // expected refusal, else empty
  };
  const std::vector<Case> cases = {
      {"a.txt", Kind::file, "a.txt", ""},
      {"./dir//b.txt", Kind::file, "dir/b.txt", ""},
      {"dir\\win.txt", Kind::file, "dir/win.txt", ""},
      {"dir/", Kind::directory, "dir", ""},
      {"./", Kind::directory, "", ""},
      {"a..b/..c", Kind::file, "a..b/..c", ""},
      {"../x", Kind::file, "", "it would escape the site directory"},
      {"a/b/../../../x", Kind::file, "", "it would escape the site directory"},
      {"a/..", Kind::directory, "", "it would escape the site directory"},
      {"..\\x", Kind::file, "", "it would escape the site directory"},
      {"/etc/passwd", Kind::file, "", "absolute paths are not allowed"},
      {"\\\\server\\share", Kind::file, "", "absolute paths are not allowed"},
      {"a:b.txt", Kind::file, "a:b.txt", ""},
      {"c:x", Kind::file, "c:x", ""},
      {"dir/C:/x", Kind::file, "dir/C:/x", ""},
      {"ab:/x", Kind::file, "ab:/x", ""},
      {"C:/x", Kind::file, "", "absolute paths are not allowed"},
      {"c:\\x", Kind::file, "", "absolute paths are not allowed"},
      {"C:", Kind::directory, "", "absolute paths are not allowed"},
      {"", Kind::file, "", "the entry has no name"},
      {"link", Kind::symlink, "", "symbolic links are not allowed"},
      {"hard", Kind::hardlink, "", "hard links are not allowed"},
      {"fifo", Kind::other, "", "only files and directories are allowed"},
  };
  for (const auto& c : cases) {
    auto result = safeRelativePath({c.name, c.kind, 0});
    if (c.reason.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.path) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name << " -> " << *result;
      EXPECT_EQ(result.error(), c.reason) << c.name;
    }
  }
}

// A size is a whole number with at most one unit letter, in either case: "512k" is 512 * 1024 =
// 524288. Zero is refused as well, which leaves 0 free to mark refusals in the table.
// "9999999999G" has valid syntax but comes to about 1.07e19, beyond the 9.22e18 that std::int64_t
// can hold.
TEST(SizesTest, ReadAndWrittenInBinaryUnits) {
  struct Case {
    std::string text;
    std::int64_t bytes;  // 0: refused
  };
  const std::vector<Case> cases = {
      {"1", 1},
      {"512k", 512 << 10},
      {"100M", 100 << 20},
      {"2G", std::int64_t{2} << 30},
      {"0", 0},
      {"", 0},
      {"G", 0},
      {"-1", 0},
      {"1.5G", 0},
      {"2GB", 0},
      {"9999999999G", 0},
  };
  for (const auto& c : cases) {
    auto parsed = parseSize(c.text);
    if (c.bytes == 0) {
      // What follows << is evaluated only when the assertion fails, so *parsed is read only when
      // there is a value.
      EXPECT_FALSE(parsed.has_value()) << c.text << " -> " << *parsed;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.bytes) << c.text;
    }
  }
  // A unit is used only when the size is a whole multiple of it: 1536 is one and a half KiB and
  // stays in bytes. The 2 is widened before the shift because 2 << 30 does not fit a 32-bit int.
  EXPECT_EQ(sizeText(std::int64_t{2} << 30), "2 GiB");
  EXPECT_EQ(sizeText(64 << 10), "64 KiB");
  EXPECT_EQ(sizeText(1536), "1536 bytes");
  EXPECT_EQ(sizeText(1), "1 byte");
}

TEST(PasswordTest, HashesAreSaltedAndVerified) {
  std::string a = hashPassword("secret"), b = hashPassword("secret");
  EXPECT_NE(a, b) << "a fresh salt each time";
  EXPECT_TRUE(a.starts_with("pbkdf2-sha256$"));
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(verifyPassword("secret", a));
  EXPECT_TRUE(verifyPassword("secret", b));
  EXPECT_FALSE(verifyPassword("Secret", a));
  EXPECT_FALSE(verifyPassword("", a));
  // A damaged stored hash must count as a wrong password: no scheme at all, another scheme, a
  // letter in place of the number, "zz" in place of hex digits, and an empty last field, which
  // must not match just because there is nothing to compare.
  for (const std::string broken :
       {"", "secret", "md5$1$00$00", "pbkdf2-sha256$x$00$00", "pbkdf2-sha256$1$zz$00", "pbkdf2-sha256$1$00$"}) {
    EXPECT_FALSE(verifyPassword("secret", broken)) << broken;
  }
}

// The alphabet leaves out I, L, O and U. The first ten characters carry the time, so ids sort by
// creation as far as the clock can tell them apart.
TEST(IdTest, IdsAreUniqueSortableAndSafe) {
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < 200; ++i) {
    auto id = newId();
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
    // Equality is allowed because ids made in quick succession may share the same time. In the
    // first round `previous` is empty, and the shortened substr compares against an empty string.
    EXPECT_GE(id.substr(0, 10), previous.substr(0, std::min<std::size_t>(10, previous.size()))) << "time first";
    previous = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Sixteen random bytes, two hex digits each.
  EXPECT_EQ(randomHex(16).size(), 32u);
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

// The arguments come without the program name. Both spellings are mixed on purpose, "--data=/d"
// next to "--seed /s.json", and "1g" shows that the size options take lower-case units, as
// parseSize does.
TEST(CommandLineTest, ReadsEveryOption) {
  auto parsed = parseCommandLine({"--listen",
                                  "127.0.0.1:8080",
                                  "--data=/d",
                                  "--seed",
                                  "/s.json",
                                  "--releases",
                                  "/r",
                                  "--step-delay-ms",
                                  "25",
                                  "--admin-token",
                                  "t",
                                  "--tls-cert",
                                  "c.pem",
                                  "--tls-key",
                                  "k.pem",
                                  "--max-upload",
                                  "100M",
                                  "--max-unpacked=1g",
                                  "--max-entries",
                                  "42"});
  ASSERT_TRUE(parsed) << parsed.error();
  const Options& o = parsed->options;
  EXPECT_EQ(o.listen, "127.0.0.1:8080");
  EXPECT_EQ(o.dataDir, "/d");
  EXPECT_EQ(o.seedFile, "/s.json");
  EXPECT_EQ(o.releasesDir, "/r");
  EXPECT_EQ(o.stepDelay, std::chrono::milliseconds(25));
  EXPECT_EQ(o.adminToken, "t");
  EXPECT_EQ(o.tlsCert, "c.pem");
  EXPECT_EQ(o.tlsKey, "k.pem");
  EXPECT_EQ(o.maxUploadBytes, 100 << 20);
  EXPECT_EQ(o.zipLimits.maxUnpackedBytes, 1 << 30);
  EXPECT_EQ(o.zipLimits.maxEntries, 42);
  EXPECT_FALSE(parsed->help);
}

// Only the required --data is given, so the values below are what a plain start uses; unpacked
// data may be four times the largest upload.
TEST(CommandLineTest, LimitsDefaultToTwoGiBUploads) {
  auto parsed = parseCommandLine({"--data", "/d"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->options.maxUploadBytes, std::int64_t{2} << 30);
  EXPECT_EQ(parsed->options.zipLimits.maxUnpackedBytes, std::int64_t{8} << 30);
  EXPECT_EQ(parsed->options.zipLimits.maxEntries, 500'000);
}

// Each error is compared in full, as users read it on the command line. A trailing "--data" is
// reported as lacking its value, not as a missing option, and --max-unpacked refuses "0" because
// parseSize does.
TEST(CommandLineTest, ExplainsWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "--data DIR is required"},
      {{"--data"}, "--data needs a value"},
      {{"--data", "d", "--port", "1"}, "unknown option --port"},
      {{"--data", "d", "--step-delay-ms", "-5"}, "--step-delay-ms needs a whole number of milliseconds, got \"-5\""},
      {{"--data", "d", "--tls-key", "k"}, "--tls-cert and --tls-key go together"},
      {{"--data", "d", "--max-upload", "2X"}, "--max-upload: expected a size such as 512K, 100M or 2G, got \"2X\""},
      {{"--data", "d", "--max-unpacked", "0"}, "--max-unpacked: expected a size such as 512K, 100M or 2G, got \"0\""},
      {{"--data", "d", "--max-entries", "-1"}, "--max-entries needs a positive whole number, got \"-1\""},
  };
  for (const auto& c : cases) {
    auto parsed = parseCommandLine(c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Asking for help lifts the requirement for --data: the parse succeeds and only sets the flag.
  EXPECT_TRUE(parseCommandLine({"--help"})->help);
}

}  // namespace
}  // namespace tovrel::devserver
