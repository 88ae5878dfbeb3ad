/*
 * Exercises profile credentials, global settings and the atomic file writer on a real directory
 * tree, comparing exact bytes, mode bits and error texts. The fixture's env_ looks names up in
 * vars_ at each call, so a test moves or removes the home directory by changing vars_, while
 * home() goes on building paths from home_. Files are planted raw with writeBytes to test reading,
 * and saved then read with readBytes to test writing, so that one direction cannot hide a mistake
 * in the other. The writeFileAtomic tests use a bare ScratchDir, and the last test ties their link
 * behaviour back to the Save functions.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "fixtures.h"
#include "scratch.h"

namespace tovrel::config {
namespace {

using testing::ConfigTest;
using testing::exists;
using testing::hasMode;
using testing::isSymlink;
using testing::kAlice;
using testing::kHomeVariable;
using testing::listDir;
using testing::makeDirs;
using testing::readBytes;
using testing::removeAll;
using testing::ScratchDir;
using testing::writeBytes;

// Symbolic links on Windows need developer mode or a privilege, and Wine's
// support for them is partial; the program's handling of them is the same
// code on every system, checked on Linux.
constexpr const char* kNoLinks = "symbolic links: not made on Windows without developer mode";

// The outcome of an operation, without its value.
template <class T>
core::Status statusOf(const core::Result<T>& result) {
  // The error is wrapped anew because the value type differs between the two results. Dropping the
  // value lets operations that return paths, records or lists share one table of functions
  // returning core::Status.
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST_F(ConfigTest, PathsLieUnderHome) {
  EXPECT_EQ(TovrelDir(env_).value(), home(".tovrel"));
  EXPECT_EQ(ProfilePath(env_, "work").value(), home(".tovrel/profiles/work.json"));
  EXPECT_EQ(ProfilePath(env_, "Work Stuff").value(), home(".tovrel/profiles/Work Stuff.json"));
  EXPECT_EQ(GlobalConfigPath(env_).value(), home(".tovrel/tovrel.json"));

  // A trailing slash on the home directory must not come out doubled: the variable now ends in
  // "/", and the result still has to equal the path built from home_ without it.
  vars_[kHomeVariable] = home_ + "/";
  EXPECT_EQ(TovrelDir(env_).value(), home(".tovrel"));
}

TEST_F(ConfigTest, EveryOperationNeedsHome) {
  // The closures read env_ only when they are run, so this one table serves both states of the
  // variable in the loop below. An operation added to the config interface that needs the home
  // directory belongs here too.
  const std::vector<std::pair<std::string, std::function<core::Status()>>> operations = {
      {"TovrelDir", [this] { return statusOf(TovrelDir(env_)); }},
      {"ProfilePath", [this] { return statusOf(ProfilePath(env_, "default")); }},
      {"GlobalConfigPath", [this] { return statusOf(GlobalConfigPath(env_)); }},
      {"LoadGlobalConfig", [this] { return statusOf(LoadGlobalConfig(env_)); }},
      {"SaveGlobalConfig", [this] { return SaveGlobalConfig(env_, {"https://x"}); }},
      {"SaveGlobalAPIURL", [this] { return SaveGlobalAPIURL(env_, "https://x"); }},
      {"ClearGlobalAPIURL", [this] { return ClearGlobalAPIURL(env_); }},
      {"LoadCredentials", [this] { return statusOf(LoadCredentials(env_, "default")); }},
      {"SaveCredentials", [this] { return SaveCredentials(env_, "default", kAlice); }},
      {"DeleteCredentials", [this] { return DeleteCredentials(env_, "default"); }},
      {"ListProfiles", [this] { return statusOf(ListProfiles(env_)); }},
      {"SetProfileWorkspace", [this] { return SetProfileWorkspace(env_, "default", "w", "W", "w"); }},
      {"ClearProfileWorkspace", [this] { return ClearProfileWorkspace(env_, "default"); }},
  };
  // Unset and empty reach the code differently: after erase the lookup returns nullopt, after the
  // assignment it returns an engaged optional holding "". Both have to end in the same error, or
  // an empty variable would lead to paths at the file system's root.
  for (bool unset : {true, false}) {
    if (unset)
      vars_.erase(kHomeVariable);
    else
      vars_[kHomeVariable] = "";
    for (const auto& [name, op] : operations) {
      // The 13 operations run twice through the same assertions, so the trace is what tells which
      // operation and which state failed.
      SCOPED_TRACE(name + (unset ? " (home unset)" : " (home empty)"));
      auto result = op();
      // ASSERT rather than EXPECT: it leaves the test on a success, where there would be no error
      // for the next line to read.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), core::kIsWindows ? "%USERPROFILE% is not defined" : "$HOME is not defined");
    }
  }
}

TEST_F(ConfigTest, NoConfigDirectoryAtAll) {
  // A missing settings file is an ordinary state and loads as default settings, and a missing
  // profiles directory lists as empty. Missing credentials, further down, are an error instead,
  // which callers recognise through isNotFound.
  auto settings = LoadGlobalConfig(env_);
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->APIURL, "");

  auto profiles = ListProfiles(env_);
  ASSERT_TRUE(profiles) << profiles.error().text();
  EXPECT_TRUE(profiles->empty());

  auto creds = LoadCredentials(env_, "default");
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().text(), "open " + home(".tovrel/profiles/default.json") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(creds.error()));
  // Wrapping with %w keeps the cause, so isNotFound must still see it beneath the added text. A
  // check that looked only at the outermost error would fail here.
  EXPECT_TRUE(isNotFound(core::Error::wrap("failed to load credentials: %w", creds.error())));

  auto deleted = DeleteCredentials(env_, "default");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text(), "remove " + home(".tovrel/profiles/default.json") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(deleted.error()));

  // Clearing settings that do not exist succeeds, unlike deleting a profile that does not exist,
  // which has just been reported as not found.
  EXPECT_TRUE(ClearGlobalAPIURL(env_));
  // This has to come before the first save, because SaveCredentials creates the directories. Up to
  // here only loads, a listing, a delete and a clear have run.
  EXPECT_EQ(listDir(home_), std::vector<std::string>{}) << "reading must not create anything";

  ASSERT_TRUE(SaveCredentials(env_, "default", kAlice));
  // SetUp set the mask to 022, under which a directory made with the usual 0777 would come out as
  // 0755. Finding 0700 shows that the tighter bits were asked for.
  EXPECT_TRUE(hasMode(home(".tovrel"), 0700));
  EXPECT_TRUE(hasMode(home(".tovrel/profiles"), 0700));
  EXPECT_TRUE(hasMode(home(".tovrel/profiles/default.json"), 0600));
  // The listing has exactly one name, so a temporary file left beside the profile would fail the
  // test.
  EXPECT_EQ(listDir(home(".tovrel/profiles")), std::vector<std::string>{"default.json"});
}

TEST_F(ConfigTest, HomeItselfIsCreatedWhenMissing) {
  // Only the variable moves to the deeper directory. home_ stays as it was, so the home() calls
  // below still start from the scratch home and can look at each level that the save had to
  // create, the intermediate "not" included.
  vars_[kHomeVariable] = home("not/yet");
  ASSERT_TRUE(SaveCredentials(env_, "default", kAlice));
  EXPECT_TRUE(hasMode(home("not"), 0700));
  EXPECT_TRUE(hasMode(home("not/yet/.tovrel/profiles/default.json"), 0600));
}

// Pins the saved form: two-space indent, fixed key order and no line break at the end. Token,
// email and name are written even when empty, while each workspace key is left out on its own when
// its value is empty, as the slug-only case shows. The characters <, > and & and the separators
// U+2028 and U+2029 are escaped, but byte 7F is written raw.
TEST_F(ConfigTest, CredentialFileBytes) {
  struct Case {
    std::string name;
    Credentials creds;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no workspace", kAlice,
       "{\n  \"token\": \"tok-1\",\n  \"email\": \"alice@example.com\",\n  \"name\": \"Alice\"\n}"},
      {"empty record", {}, "{\n  \"token\": \"\",\n  \"email\": \"\",\n  \"name\": \"\"\n}"},
      {"workspace",
       {"t", "e", "n", "ws_1", "Team One", "team-one"},
       "{\n  \"token\": \"t\",\n  \"email\": \"e\",\n  \"name\": \"n\",\n  \"workspace_id\": \"ws_1\",\n"
       "  \"workspace_name\": \"Team One\",\n  \"workspace_slug\": \"team-one\"\n}"},
      {"workspace slug only",
       {"t", "e", "n", "", "", "s"},
       "{\n  \"token\": \"t\",\n  \"email\": \"e\",\n  \"name\": \"n\",\n  \"workspace_slug\": \"s\"\n}"},
      {"escapes",
       {"a\"b\\c", "<x>&y", "Zoë\n\t\r\x01\x1f\x7f", "", "", ""},
       "{\n  \"token\": \"a\\\"b\\\\c\",\n  \"email\": \"\\u003cx\\u003e\\u0026y\",\n"
       "  \"name\": \"Zoë\\n\\t\\r\\u0001\\u001f\x7f\"\n}"},
      {"line separators and invalid bytes",
       {"\xE2\x80\xA8|\xE2\x80\xA9",
        "a\xFF"
        "b\xC3",
        "\xEF\xBF\xBD", "", "", ""},
       "{\n  \"token\": \"\\u2028|\\u2029\",\n  \"email\": \"a\\ufffdb\\ufffd\",\n  \"name\": \"\xEF\xBF\xBD\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case saves to the same profile, so from the second on this is a replacement. The empty
    // record is shorter than the one before it, and leftovers of the longer file would show in the
    // comparison.
    ASSERT_TRUE(SaveCredentials(env_, "p", c.creds));
    EXPECT_EQ(readBytes(home(".tovrel/profiles/p.json")), c.bytes);
  }
}

TEST_F(ConfigTest, CredentialsRoundTrip) {
  // The values hold a quote, markup characters, a line break, a two-byte letter and U+2028, so
  // loading has to undo each kind of escape that saving applied and return the original bytes.
  const Credentials creds{"t\"<&>\n", "e@x", "Zoë \xE2\x80\xA8", "ws", "Team", "team"};
  ASSERT_TRUE(SaveCredentials(env_, "work", creds));
  auto loaded = LoadCredentials(env_, "work");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->Token, creds.Token);
  EXPECT_EQ(loaded->Email, creds.Email);
  EXPECT_EQ(loaded->Name, creds.Name);
  EXPECT_EQ(loaded->WorkspaceID, creds.WorkspaceID);
  EXPECT_EQ(loaded->WorkspaceName, creds.WorkspaceName);
  EXPECT_EQ(loaded->WorkspaceSlug, creds.WorkspaceSlug);
}

TEST_F(ConfigTest, LoadCredentialsReadsLeniently) {
  struct Case {
    std::string name;
    std::string bytes;
    Credentials want;
  };
  // Keys match in any letter case, but an exact spelling wins wherever it stands: "token" lies
  // between "Token" and "TOKEN" here, so neither first-wins nor last-wins would give "exact". A
  // null reads like a missing key, unknown keys are skipped with their nested values, and an
  // invalid byte becomes U+FFFD rather than an error.
  const std::vector<Case> cases = {
      {"missing keys", R"({"token": "t"})", {"t", "", "", "", "", ""}},
      {"unknown keys", R"({"token": "t", "extra": [1, {"a": null}], "name": "n"})", {"t", "", "n", "", "", ""}},
      {"letter case", R"({"TOKEN": "t", "Workspace_ID": "w"})", {"t", "", "", "w", "", ""}},
      {"exact key wins", R"({"Token": "loose", "token": "exact", "TOKEN": "loose"})", {"exact", "", "", "", "", ""}},
      {"null values", R"({"token": null, "email": "e"})", {"", "e", "", "", "", ""}},
      {"compact with line break", "{\"token\":\"t\"}\n", {"t", "", "", "", "", ""}},
      {"invalid byte", "{\"name\": \"a\xFF\"}", {"", "", "a\xEF\xBF\xBD", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp makes only the home directory, so this relies on writeBytes to create
    // .tovrel/profiles. Planting raw bytes is needed because SaveCredentials could not produce
    // these spellings.
    writeBytes(home(".tovrel/profiles/p.json"), c.bytes, 0600);
    auto got = LoadCredentials(env_, "p");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Token, c.want.Token);
    EXPECT_EQ(got->Email, c.want.Email);
    EXPECT_EQ(got->Name, c.want.Name);
    EXPECT_EQ(got->WorkspaceID, c.want.WorkspaceID);
  }
}

TEST_F(ConfigTest, LoadCredentialsFailures) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty file", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"truncated", "{\n  \"token\": \"t",
       "parse error at line 2, column 14: syntax error while parsing value - invalid string: missing closing quote; "
       "last read: '\"t'"},
      {"number token", R"({"token": 5})", "invalid value for \"token\": expected a string, got a number"},
      {"boolean email", R"({"email": true})", "invalid value for \"email\": expected a string, got a boolean"},
      {"array", "[]", "expected a JSON object, got an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(home(".tovrel/profiles/p.json"), c.bytes, 0600);
    auto got = LoadCredentials(env_, "p");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    // A damaged profile must stay distinct from an absent one, or a caller that takes "not found"
    // to mean "no such profile" would treat broken credentials as missing.
    EXPECT_FALSE(isNotFound(got.error()));
  }
}

// The variable supplies the token alone; the email, name and workspace still come from the profile
// if there is one. With the variable set, a missing file or a missing home directory is tolerated,
// but a profile that exists and cannot be read as credentials still fails the load.
TEST_F(ConfigTest, SessionCredentialsTakeTheTokenFromTheEnvironment) {
  const Credentials pinned{"stored-token", "alice@example.com", "Alice", "ws-acme", "Acme", "acme"};
  struct Case {
    std::string name;
    std::optional<std::string> variable;  // TOVREL_TOKEN; nullopt: unset
    std::optional<std::string> profile;   // the profile file's bytes; nullopt: no file
    // False leaves the home variable empty for the case, so the profile's path cannot be worked
    // out at all.
    bool home = true;
    std::optional<Credentials> want;  // nullopt: fails
  };
  const std::string stored = R"({"token": "stored-token", "email": "alice@example.com", "name": "Alice",
    "workspace_id": "ws-acme", "workspace_name": "Acme", "workspace_slug": "acme"})";
  // White space around the variable is trimmed: "env-token\n" gives "env-token", and " \n" trims
  // to nothing and counts as unset, so that case fails for want of a file.
  const std::vector<Case> cases = {
      {"no variable", std::nullopt, stored, true, pinned},
      {"no variable, no file", std::nullopt, std::nullopt, true, std::nullopt},
      {"blank variable counts as unset", " \n", std::nullopt, true, std::nullopt},
      {"variable over the stored token", "env-token", stored, true,
       Credentials{"env-token", "alice@example.com", "Alice", "ws-acme", "Acme", "acme"}},
      {"variable alone", "env-token\n", std::nullopt, true, Credentials{"env-token", "", "", "", "", ""}},
      {"variable without a home directory", "env-token", std::nullopt, false,
       Credentials{"env-token", "", "", "", "", ""}},
      {"variable with a damaged profile", "env-token", "{\"token\": 5}", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a profile. The first one writes p.json, and if it stayed, the
    // second case, which expects a failure because no file exists, would load it.
    removeAll(home(".tovrel"));
    if (c.profile) writeBytes(home(".tovrel/profiles/p.json"), *c.profile, 0600);
    if (c.variable) {
      vars_["TOVREL_TOKEN"] = *c.variable;
    } else {
      vars_.erase("TOVREL_TOKEN");
    }
    // Set afresh for each case, so the one without a home directory does not affect the next. The
    // profile above is written through home(), which uses home_ and not this variable.
    vars_[kHomeVariable] = c.home ? home_ : "";
    auto got = LoadSessionCredentials(env_, "p");
    // Exactly one of token and error exists, so the message picks by the outcome: an unexpected
    // success prints the token, an unexpected failure prints the error.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->Token : got.error().text());
    // Past the assertion, a failed load means that want is nullopt as well, so the comparisons
    // below would read an empty optional.
    if (!got) continue;
    EXPECT_EQ(got->Token, c.want->Token);
    EXPECT_EQ(got->Email, c.want->Email);
    EXPECT_EQ(got->Name, c.want->Name);
    EXPECT_EQ(got->WorkspaceID, c.want->WorkspaceID);
    EXPECT_EQ(got->WorkspaceName, c.want->WorkspaceName);
    EXPECT_EQ(got->WorkspaceSlug, c.want->WorkspaceSlug);
  }
  // Loading never writes the variable's token anywhere.
  vars_[kHomeVariable] = home_;
  vars_["TOVREL_TOKEN"] = "env-token";
  writeBytes(home(".tovrel/profiles/p.json"), stored, 0600);
  ASSERT_TRUE(LoadSessionCredentials(env_, "p"));
  // The stored text has its own spacing and line breaks, different from what SaveCredentials
  // writes. Even a save of unchanged values would therefore be noticed.
  EXPECT_EQ(readBytes(home(".tovrel/profiles/p.json")), stored);
}

TEST_F(ConfigTest, ProfilePathThatIsADirectoryFailsToLoad) {
  makeDirs(home(".tovrel/profiles/p.json"));
  auto got = LoadCredentials(env_, "p");
  ASSERT_FALSE(got);
  // The text names the read step, not the open step, and the error must not count as not found,
  // because something does occupy the path.
  EXPECT_EQ(got.error().text(), "read " + home(".tovrel/profiles/p.json") + ": is a directory");
  EXPECT_FALSE(isNotFound(got.error()));
}

TEST_F(ConfigTest, SaveCredentialsReplacesAndTightensAnExistingFile) {
  writeBytes(home(".tovrel/profiles/p.json"), "old content that is longer than the new one........", 0644);
  ASSERT_TRUE(SaveCredentials(env_, "p", kAlice));
  EXPECT_EQ(readBytes(home(".tovrel/profiles/p.json")),
            "{\n  \"token\": \"tok-1\",\n  \"email\": \"alice@example.com\",\n  \"name\": \"Alice\"\n}");
  // The old 0644 is not carried over: credentials end up as 0600 whatever the file allowed before.
  // The project link file behaves differently and keeps the bits it had.
  EXPECT_TRUE(hasMode(home(".tovrel/profiles/p.json"), 0600));
  EXPECT_EQ(listDir(home(".tovrel/profiles")), std::vector<std::string>{"p.json"});
}

TEST_F(ConfigTest, SaveFailsWhenTheConfigDirectoryIsAFile) {
  writeBytes(home(".tovrel"), "not a directory");
  auto saved = SaveCredentials(env_, "p", kAlice);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "mkdir " + home(".tovrel") + ": not a directory");

  // Listing goes one level deeper than the failed save: it opens .tovrel/profiles, whose parent is
  // a regular file. Only a truly missing directory may read as "no profiles", so elsewhere than on
  // Windows this is an error.
  auto listed = ListProfiles(env_);
  if (core::kIsWindows) {
    // Windows answers a path through a file as a missing path: no profiles.
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, std::vector<std::string>{});
    return;
  }
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "open " + home(".tovrel/profiles") + ": not a directory");
}

TEST_F(ConfigTest, DeleteCredentialsRemovesOnlyThatProfile) {
  ASSERT_TRUE(SaveCredentials(env_, "a", kAlice));
  ASSERT_TRUE(SaveCredentials(env_, "b", kAlice));
  ASSERT_TRUE(DeleteCredentials(env_, "a"));
  EXPECT_EQ(listDir(home(".tovrel/profiles")), std::vector<std::string>{"b.json"});
  // A second delete reports not found instead of succeeding quietly, so a caller can tell a
  // mistyped profile name from a real removal.
  auto again = DeleteCredentials(env_, "a");
  ASSERT_FALSE(again);
  EXPECT_TRUE(isNotFound(again.error()));
}

TEST_F(ConfigTest, InvalidProfileNamesTouchNothing) {
  // Both slash and backslash are refused on every system, and so are the names "." and ".." and a
  // NUL byte. The NUL case passes its length of 3, because a string built from the bare literal
  // would end after "a". The message quotes the name with escapes, so the NUL shows as \x00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", R"(invalid profile name "a/b")"},
      {"../x", R"(invalid profile name "../x")"},
      {"/etc/passwd", R"(invalid profile name "/etc/passwd")"},
      {"a\\b", R"(invalid profile name "a\\b")"},
      {".", R"(invalid profile name ".")"},
      {"..", R"(invalid profile name "..")"},
      {std::string("a\0b", 3), R"(invalid profile name "a\x00b")"},
  };
  for (const auto& [profile, error] : cases) {
    SCOPED_TRACE(error);
    auto path = ProfilePath(env_, profile);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), error);
    // All five calls run before the first result is looked at. The names are checked before
    // anything is opened or created, which the empty home directory at the end of the test
    // confirms, even though a valid name would have made SaveCredentials create directories.
    const std::vector<core::Status> results = {
        statusOf(LoadCredentials(env_, profile)), SaveCredentials(env_, profile, kAlice),
        DeleteCredentials(env_, profile),         SetProfileWorkspace(env_, profile, "w", "W", "w"),
        ClearProfileWorkspace(env_, profile),
    };
    for (const core::Status& result : results) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), error);
      EXPECT_FALSE(isNotFound(result.error()));
    }
  }
  EXPECT_EQ(listDir(home_), std::vector<std::string>{});
}

TEST_F(ConfigTest, ProfileNamesThatAreFineAsFileNames) {
  // Only the exact names "." and ".." are special. Without a separator, "..." and "a..b" cannot
  // leave the profiles directory, so a check that refused every name containing two dots would be
  // too strict.
  for (const std::string profile : {"...", ".hidden", "a..b", "with space", "Zoë", "-x"}) {
    SCOPED_TRACE(profile);
    ASSERT_TRUE(SaveCredentials(env_, profile, kAlice));
    auto loaded = LoadCredentials(env_, profile);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->Token, "tok-1");
  }
}

TEST_F(ConfigTest, ListProfiles) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> want;
  };
  // The order is that of the file names with their extension, not of the bare profiles:
  // "a-c.json", "a.b.json", "a.json", because '-' sorts before '.' and 'b' before 'j'. Sorting
  // after cutting the extension would put "a" first. The extension must be ".json" in lower case
  // at the very end, a directory such as x.json is skipped, and a file named just ".json" gives
  // the empty name.
  const std::vector<Case> cases = {
      {"mixed", {"work.json", "default.json", "notes.txt", "old.JSON"}, {"x.json"}, {"default", "work"}},
      {"empty name", {".json"}, {}, {""}},
      {"empty directory", {}, {}, {}},
      {"order of the file names", {"a.json", "a.b.json", "B.json", "a-c.json"}, {}, {"B", "a-c", "a.b", "a"}},
      {"only the last extension counts", {"x.json.bak", "y.tar.json", "json", "z.jsonx"}, {}, {"y.tar"}},
      {"damaged file is listed", {"broken.json"}, {}, {"broken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(home(".tovrel"));
    makeDirs(home(".tovrel/profiles"));
    // The content is broken JSON in every case, so listing must work from the directory entries
    // alone and never parse a profile.
    for (const auto& f : c.files) writeBytes(home(".tovrel/profiles/" + f), "{not json", 0600);
    for (const auto& d : c.dirs) makeDirs(home(".tovrel/profiles/" + d));
    auto got = ListProfiles(env_);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ConfigTest, ListProfilesListsALinkToADirectory) {
  if (core::kIsWindows) GTEST_SKIP() << kNoLinks;
  makeDirs(home(".tovrel/profiles/real"));
  std::filesystem::create_directory_symlink(home(".tovrel/profiles/real"), home(".tovrel/profiles/linked.json"));
  // The entry's own type counts and the link is not followed: a real directory with the extension
  // is left out, but a link to one is listed.
  EXPECT_EQ(ListProfiles(env_).value(), std::vector<std::string>{"linked"});
}

TEST_F(ConfigTest, SetAndClearProfileWorkspace) {
  const std::string path = home(".tovrel/profiles/work.json");
  ASSERT_TRUE(SaveCredentials(env_, "work", kAlice));

  // The three workspace values are trimmed before they are stored: "  ws_1 \n" becomes "ws_1", and
  // the space inside "Team One" stays.
  ASSERT_TRUE(SetProfileWorkspace(env_, "work", "  ws_1 \n", "\tTeam One ", " team-one"));
  EXPECT_EQ(
      readBytes(path),
      "{\n  \"token\": \"tok-1\",\n  \"email\": \"alice@example.com\",\n  \"name\": \"Alice\",\n"
      "  \"workspace_id\": \"ws_1\",\n  \"workspace_name\": \"Team One\",\n  \"workspace_slug\": \"team-one\"\n}");
  EXPECT_TRUE(hasMode(path, 0600));

  // Clearing empties the workspace fields, and since empty ones are not written, their keys vanish
  // and the file returns to exactly what the first save produced.
  ASSERT_TRUE(ClearProfileWorkspace(env_, "work"));
  EXPECT_EQ(readBytes(path),
            "{\n  \"token\": \"tok-1\",\n  \"email\": \"alice@example.com\",\n  \"name\": \"Alice\"\n}");
}

TEST_F(ConfigTest, WorkspaceChangesNeedAnExistingProfile) {
  auto set = SetProfileWorkspace(env_, "ghost", "w", "W", "w");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "open " + home(".tovrel/profiles/ghost.json") + ": no such file or directory");
  EXPECT_TRUE(isNotFound(set.error()));
  auto cleared = ClearProfileWorkspace(env_, "ghost");
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(isNotFound(cleared.error()));
  // The change loads the profile first and stops on that failure, so a mistyped name creates
  // neither a file nor the directories.
  EXPECT_EQ(listDir(home_), std::vector<std::string>{});

  writeBytes(home(".tovrel/profiles/bad.json"), "{\"token\": 1}", 0600);
  auto bad = SetProfileWorkspace(env_, "bad", "w", "W", "w");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid value for \"token\": expected a string, got a number");
  // The same order protects a profile that does not parse: it is refused before anything is
  // written, and its bytes stay.
  EXPECT_EQ(readBytes(home(".tovrel/profiles/bad.json")), "{\"token\": 1}");
}

TEST_F(ConfigTest, GlobalSettings) {
  const std::string path = home(".tovrel/tovrel.json");
  ASSERT_TRUE(SaveGlobalAPIURL(env_, "https://api.example.test/v1?a=1&b=<2>"));
  EXPECT_EQ(readBytes(path), "{\n  \"api_url\": \"https://api.example.test/v1?a=1\\u0026b=\\u003c2\\u003e\"\n}");
  EXPECT_TRUE(hasMode(path, 0600));
  EXPECT_TRUE(hasMode(home(".tovrel"), 0700));
  EXPECT_EQ(LoadGlobalConfig(env_).value().APIURL, "https://api.example.test/v1?a=1&b=<2>");

  // An empty address is left out as a key, but the file remains and holds an empty object.
  // Clearing, further down, removes the file itself.
  ASSERT_TRUE(SaveGlobalAPIURL(env_, ""));
  EXPECT_EQ(readBytes(path), "{}");
  EXPECT_EQ(LoadGlobalConfig(env_).value().APIURL, "");

  ASSERT_TRUE(SaveGlobalConfig(env_, {"http://localhost:8080"}));
  EXPECT_EQ(readBytes(path), "{\n  \"api_url\": \"http://localhost:8080\"\n}");

  ASSERT_TRUE(ClearGlobalAPIURL(env_));
  // A mode of -1 stands for "no such file". The second clear then finds nothing to remove and
  // succeeds all the same.
  EXPECT_TRUE(hasMode(path, -1));
  EXPECT_TRUE(ClearGlobalAPIURL(env_));
  EXPECT_EQ(listDir(home(".tovrel")), std::vector<std::string>{});
}

TEST_F(ConfigTest, GlobalSettingsReadLeniently) {
  const std::string path = home(".tovrel/tovrel.json");
  writeBytes(path, R"({"API_URL": "https://x", "theme": "dark", "update": {"skip": true}})", 0600);
  EXPECT_EQ(LoadGlobalConfig(env_).value().APIURL, "https://x");
  // Unknown keys do not survive a save.
  ASSERT_TRUE(SaveGlobalAPIURL(env_, "https://y"));
  EXPECT_EQ(readBytes(path), "{\n  \"api_url\": \"https://y\"\n}");
}

TEST_F(ConfigTest, MalformedSettingsBlockSavingButNotClearing) {
  const std::string path = home(".tovrel/tovrel.json");
  // Brace, quoted key, colon and space make 12 characters, so the parser meets the end of input at
  // column 13.
  writeBytes(path, "{\"api_url\": ", 0600);
  const std::string parseError =
      "parse error at line 1, column 13: syntax error while parsing value - unexpected end of input; expected "
      "'[', '{', or a literal";

  auto loaded = LoadGlobalConfig(env_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), parseError);

  // Saving reads the existing file first and gives up when it does not parse, leaving its bytes as
  // they are. Clearing does not read it, so it remains the way out of a broken settings file.
  auto saved = SaveGlobalAPIURL(env_, "https://x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), parseError);
  EXPECT_EQ(readBytes(path), "{\"api_url\": ");

  ASSERT_TRUE(ClearGlobalAPIURL(env_));
  EXPECT_TRUE(hasMode(path, -1));
}

TEST_F(ConfigTest, WrongTypeInSettingsFails) {
  writeBytes(home(".tovrel/tovrel.json"), R"({"api_url": ["https://x"]})", 0600);
  auto loaded = LoadGlobalConfig(env_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "invalid value for \"api_url\": expected a string, got an array");
}

TEST_F(ConfigTest, SettingsPathThatIsADirectory) {
  // The inner directory matters: it makes the path a directory with content, and that is the
  // reason the removal gives for refusing.
  makeDirs(home(".tovrel/tovrel.json/inside"));
  auto loaded = LoadGlobalConfig(env_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "read " + home(".tovrel/tovrel.json") + ": is a directory");
  auto cleared = ClearGlobalAPIURL(env_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text(), "remove " + home(".tovrel/tovrel.json") + ": directory not empty");
}

// ---- writeFileAtomic -------------------------------------------------------

TEST(WriteFileAtomicTest, NewFileGetsExactlyTheBits) {
  ScratchDir dir;
  // Mask 077 would cut a mode of 0644 given at creation down to 0600, so the exact bits can only
  // come from setting them apart from creation. Mode 0400 also shows that the content gets in
  // although the finished file is read-only. The fixtures set 022 again in their SetUp.
  testing::setUmask(077);
  for (unsigned mode : {0600u, 0640u, 0644u, 0400u}) {
    const std::string path = dir / "f";
    removeAll(path);
    ASSERT_TRUE(core::writeFileAtomic(path, "hello", mode));
    EXPECT_EQ(readBytes(path), "hello");
    EXPECT_TRUE(hasMode(path, static_cast<int>(mode)));
  }
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"f"});
}

TEST(WriteFileAtomicTest, ReplacesAnExistingFileWhole) {
  ScratchDir dir;
  const std::string path = dir / "f";
  writeBytes(path, std::string(10000, 'x'), 0666);
  // Empty content is valid and must leave an empty file: none of the 10000 old bytes and none of
  // the wider 0666 bits may survive.
  ASSERT_TRUE(core::writeFileAtomic(path, "", 0600));
  EXPECT_EQ(readBytes(path), "");
  EXPECT_TRUE(hasMode(path, 0600));
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"f"});
}

// A link planted in a file's place must not redirect the write: the link
// itself becomes the new regular file, and whatever it named stays as it was
// (or stays absent, for a dangling link).
TEST(WriteFileAtomicTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  if (core::kIsWindows) GTEST_SKIP() << kNoLinks;
  struct Case {
    const char* name;
    const char* target;  // relative to sub/
  };
  const Case cases[] = {{"link to a file", "../real.json"},
                        {"link to a missing file", "../missing.json"},
                        {"link into a missing directory", "../nowhere/f.json"},
                        {"link to a directory", "../dir"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeBytes(dir / "real.json", "precious", 0600);
    makeDirs(dir / "dir");
    makeDirs(dir / "sub");
    // A relative target is resolved from the directory that holds the link, so "../real.json" seen
    // from sub/ is the file in the scratch directory's root.
    std::filesystem::create_symlink(c.target, dir / "sub/link.json");

    ASSERT_TRUE(core::writeFileAtomic(dir / "sub/link.json", "new", 0640));

    EXPECT_FALSE(isSymlink(dir / "sub/link.json"));
    EXPECT_EQ(readBytes(dir / "sub/link.json"), "new");
    EXPECT_TRUE(hasMode(dir / "sub/link.json", 0640));
    EXPECT_EQ(readBytes(dir / "real.json"), "precious");
    EXPECT_TRUE(hasMode(dir / "real.json", 0600));
    // Neither missing.json nor nowhere/ may have appeared. The checks on dir/ and sub/ then rule
    // out a file moved into the linked directory and a temporary file left beside the link.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"dir", "real.json", "sub"}));
    EXPECT_EQ(listDir(dir / "dir"), std::vector<std::string>{});
    EXPECT_EQ(listDir(dir / "sub"), std::vector<std::string>{"link.json"});
  }
}

TEST(WriteFileAtomicTest, FailedRenameLeavesNoTemporaryFile) {
  ScratchDir dir;
  // A directory at the target lets the new bytes be written and makes only the final rename fail,
  // which is the one point where a finished temporary file could be left behind. The error names
  // the requested path.
  makeDirs(dir / "target/inside");
  auto written = core::writeFileAtomic(dir / "target", "bytes", 0600);
  ASSERT_FALSE(written);
  // Windows refuses to move a file over a folder as access denied.
  EXPECT_EQ(written.error().text(),
            "rename " + (dir / "target") + (core::kIsWindows ? ": permission denied" : ": is a directory"));
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomicTest, MissingDirectoryFails) {
  ScratchDir dir;
  // The writer does not create parent directories; SaveCredentials makes its own before saving.
  // The message names the requested path, without any temporary name.
  auto written = core::writeFileAtomic(dir / "none/f", "bytes", 0600);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "open " + (dir / "none/f") + ": no such file or directory");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

// A profile or settings file that is a link (to another profile, say, or to
// nowhere) is replaced by the saved file; the link's target is not touched.
TEST_F(ConfigTest, SavingReplacesALinkInTheFilesPlace) {
  if (core::kIsWindows) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(SaveCredentials(env_, "default", kAlice));
  const std::string aliceBytes = readBytes(home(".tovrel/profiles/default.json"));
  // The relative target makes the work profile an alias of default.json, so a save that followed
  // the link would put the second token into the first profile. The settings link is dangling, and
  // following it would create planted.json outside the home directory.
  std::filesystem::create_symlink("default.json", home(".tovrel/profiles/work.json"));
  std::filesystem::create_symlink(scratch_ / "planted.json", home(".tovrel/tovrel.json"));

  ASSERT_TRUE(SaveCredentials(env_, "work", {"tok-2", "bob@example.com", "Bob", "", "", ""}));
  ASSERT_TRUE(SaveGlobalAPIURL(env_, "http://127.0.0.1:9/api"));

  EXPECT_EQ(readBytes(home(".tovrel/profiles/default.json")), aliceBytes);
  EXPECT_FALSE(isSymlink(home(".tovrel/profiles/work.json")));
  EXPECT_EQ(LoadCredentials(env_, "work").value().Token, "tok-2");
  EXPECT_TRUE(hasMode(home(".tovrel/profiles/work.json"), 0600));
  EXPECT_FALSE(isSymlink(home(".tovrel/tovrel.json")));
  EXPECT_EQ(LoadGlobalConfig(env_).value().APIURL, "http://127.0.0.1:9/api");
  EXPECT_FALSE(exists(scratch_ / "planted.json"));
}

}  // namespace
}  // namespace tovrel::config
