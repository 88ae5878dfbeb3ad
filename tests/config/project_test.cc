/*
 * Checks the project link file in three layers: its encoding and decoding, its loading, saving and
 * backup in a directory, and the rules that choose or prune sites. Decoded records are mostly
 * compared by encoding them again, so those tests rest on the encoder, which is pinned to literal
 * bytes first. The file tests pass their scratch directory explicitly to each call and look at raw
 * bytes, mode bits and directory listings. The rule tests work on records in memory, several of
 * them from branchLink(), and pass a null pointer for an absent link.
 */
#include "config/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "fixtures.h"
#include "scratch.h"

namespace tovrel::config {
namespace {

using testing::exists;
using testing::hasMode;
using testing::isSymlink;
using testing::kLink;
using testing::listDir;
using testing::makeDirs;
using testing::ProjectFileTest;
using testing::readBytes;
using testing::removeAll;
using testing::ScratchDir;
using testing::site;
using testing::writeBytes;
using Aliases = std::vector<std::string>;

// ---- Encoding --------------------------------------------------------------

TEST(EncodeProjectConfigTest, Bytes) {
  struct Case {
    std::string name;
    ProjectConfig link;
    std::string bytes;
  };
  // The helper site() fills only the identifier, domain, branch and label, so the two workspace
  // fields are set by hand to have a site with all its keys.
  SiteConfig full = site("s2", "b.example", "main", "Production");
  full.WorkspaceID = "ws_1";
  full.WorkspaceName = "Team One";
  const std::vector<Case> cases = {
      {"empty link", {}, "{\n  \"default\": \"\",\n  \"sites\": {}\n}"},
      {"minimal site, no workspace",
       {"", "main", {{"main", site("s1", "a.example")}}},
       "{\n  \"default\": \"main\",\n  \"sites\": {\n    \"main\": {\n      \"site_id\": \"s1\",\n"
       "      \"domain\": \"a.example\"\n    }\n  }\n}"},
      {"every field",
       {"ws_1", "prod", {{"prod", full}}},
       "{\n  \"workspace_id\": \"ws_1\",\n  \"default\": \"prod\",\n  \"sites\": {\n    \"prod\": {\n"
       "      \"site_id\": \"s2\",\n      \"domain\": \"b.example\",\n      \"deploy_branch\": \"main\",\n"
       "      \"label\": \"Production\",\n      \"workspace_id\": \"ws_1\",\n      \"workspace_name\": \"Team One\"\n"
       "    }\n  }\n}"},
      {"empty site",
       {"", "x", {{"x", {}}}},
       "{\n  \"default\": \"x\",\n  \"sites\": {\n    \"x\": {\n      \"site_id\": \"\",\n      \"domain\": \"\"\n"
       "    }\n  }\n}"},
      {"aliases in byte order",
       {"", "", {{"b", site("1", "")}, {"\xC3\xA9", site("2", "")}, {"a", site("3", "")}, {"B", site("4", "")}}},
       "{\n  \"default\": \"\",\n  \"sites\": {\n"
       "    \"B\": {\n      \"site_id\": \"4\",\n      \"domain\": \"\"\n    },\n"
       "    \"a\": {\n      \"site_id\": \"3\",\n      \"domain\": \"\"\n    },\n"
       "    \"b\": {\n      \"site_id\": \"1\",\n      \"domain\": \"\"\n    },\n"
       "    \"\xC3\xA9\": {\n      \"site_id\": \"2\",\n      \"domain\": \"\"\n    }\n  }\n}"},
      {"escapes",
       {"", "<a>&\"b\"", {{"<a>&\"b\"", site("id\\1", "x\ty", " main\n", "Prod\xE2\x80\xA8\x01\xFE")}}},
       "{\n  \"default\": \"\\u003ca\\u003e\\u0026\\\"b\\\"\",\n  \"sites\": {\n"
       "    \"\\u003ca\\u003e\\u0026\\\"b\\\"\": {\n      \"site_id\": \"id\\\\1\",\n      \"domain\": \"x\\ty\",\n"
       "      \"deploy_branch\": \" main\\n\",\n      \"label\": \"Prod\\u2028\\u0001\\ufffd\"\n    }\n  }\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeProjectConfig(c.link), c.bytes);
  }
}

// ---- Decoding --------------------------------------------------------------

TEST(DecodeProjectConfigTest, AcceptedDocuments) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string canonical;  // what saving the loaded record writes
  };
  const std::string emptyLink = "{\n  \"default\": \"\",\n  \"sites\": {}\n}";
  // Field names match in any letter case, with an exact spelling first and otherwise the last
  // loose one. Aliases are data, so "Main" and "main" stay two sites. A null is accepted at every
  // level, as the document, the table, a site or a text field, and reads as the empty value. White
  // space inside values is kept; trimming is left to the rules that compare branches and labels.
  const std::vector<Case> cases = {
      {"extra key and Default spelled with a capital",
       R"({"Default": "a", "comment": "hi", "sites": {"a": {"site_id": "1", "domain": "a.x", "extra": 1}}})",
       "{\n  \"default\": \"a\",\n  \"sites\": {\n    \"a\": {\n      \"site_id\": \"1\",\n      \"domain\": \"a.x\"\n"
       "    }\n  }\n}"},
      {"keys in any letter case",
       R"({"WORKSPACE_ID": "w", "Sites": {"a": {"Site_Id": "1", "DOMAIN": "d", "deploy_BRANCH": "main", "LABEL": "L",
           "Workspace_Id": "w", "workspace_NAME": "W"}}})",
       "{\n  \"workspace_id\": \"w\",\n  \"default\": \"\",\n  \"sites\": {\n    \"a\": {\n      \"site_id\": \"1\",\n"
       "      \"domain\": \"d\",\n      \"deploy_branch\": \"main\",\n      \"label\": \"L\",\n"
       "      \"workspace_id\": \"w\",\n      \"workspace_name\": \"W\"\n    }\n  }\n}"},
      {"exact key wins", R"({"Default": "x", "default": "y", "DEFAULT": "z"})",
       "{\n  \"default\": \"y\",\n  \"sites\": {}\n}"},
      {"last loose key wins", R"({"Default": "x", "DEFAULT": "z"})", "{\n  \"default\": \"z\",\n  \"sites\": {}\n}"},
      {"aliases keep their case", R"({"sites": {"Main": {"site_id": "1"}, "main": {"site_id": "2"}}})",
       "{\n  \"default\": \"\",\n  \"sites\": {\n    \"Main\": {\n      \"site_id\": \"1\",\n      \"domain\": \"\"\n"
       "    },\n    \"main\": {\n      \"site_id\": \"2\",\n      \"domain\": \"\"\n    }\n  }\n}"},
      {"sites missing", R"({"default": "a"})", "{\n  \"default\": \"a\",\n  \"sites\": {}\n}"},
      {"sites null", R"({"sites": null})", emptyLink},
      {"empty object", "{}", emptyLink},
      {"null document", "null", emptyLink},
      {"null text fields", R"({"default": null, "workspace_id": null, "sites": {"a": {"site_id": null}}})",
       "{\n  \"default\": \"\",\n  \"sites\": {\n    \"a\": {\n      \"site_id\": \"\",\n      \"domain\": \"\"\n"
       "    }\n  }\n}"},
      {"null site", R"({"sites": {"a": null}})",
       "{\n  \"default\": \"\",\n  \"sites\": {\n    \"a\": {\n      \"site_id\": \"\",\n      \"domain\": \"\"\n"
       "    }\n  }\n}"},
      {"white space kept", R"({"default": " a ", "sites": {" a ": {"deploy_branch": " main "}}})",
       "{\n  \"default\": \" a \",\n  \"sites\": {\n    \" a \": {\n      \"site_id\": \"\",\n      \"domain\": \"\",\n"
       "      \"deploy_branch\": \" main \"\n    }\n  }\n}"},
      {"escapes decoded", R"({"default": "\u003cb\u003e \u00e9 \"q\""})",
       "{\n  \"default\": \"\\u003cb\\u003e \xC3\xA9 \\\"q\\\"\",\n  \"sites\": {}\n}"},
      {"invalid byte becomes a replacement character", "{\"default\": \"a\xFF\"}",
       "{\n  \"default\": \"a\xEF\xBF\xBD\",\n  \"sites\": {}\n}"},
      {"surrounding white space", " \n\t{}\r\n ", emptyLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = DecodeProjectConfig(c.bytes);
    ASSERT_TRUE(link) << link.error().text();
    // Encoding the result compares every field in one step and also shows what a load followed by
    // a save would leave in the file: unknown keys gone and loose spellings made canonical.
    EXPECT_EQ(EncodeProjectConfig(*link), c.canonical);
  }
}

// A repeated key keeps its last value, in a small object and in one large
// enough to be read through an index (the earlier value, even an object, is
// dropped whole).
TEST(DecodeProjectConfigTest, ARepeatedKeyKeepsItsLastValue) {
  // The filler sites come first in the table, so with 40 of them the repeated alias is met when
  // the object is already large. "default" is repeated as well, on either side of the table.
  for (int filler : {0, 40}) {
    SCOPED_TRACE(filler);
    std::string sites;
    for (int i = 0; i < filler; ++i) sites += "\"f" + std::to_string(i) + "\": {\"site_id\": \"f\"}, ";
    std::string bytes = "{\"default\": \"a\", \"sites\": {" + sites +
                        R"("a": {"site_id": "1", "label": "old"}, "b": {"site_id": "2"}, "a": {"site_id": "3"}}, )" +
                        R"("default": "b"})";
    auto link = DecodeProjectConfig(bytes);
    ASSERT_TRUE(link) << link.error().text();
    EXPECT_EQ(link->Default, "b");
    // The table holds filler + 3 entries but only filler + 2 different aliases, so 43 written
    // entries must give 42 sites.
    EXPECT_EQ(link->Sites.size(), static_cast<std::size_t>(filler + 2));
    EXPECT_EQ(link->Sites.at("a").ID, "3");
    // The first "a" had a label and the second has none. An empty label proves that the later
    // object replaced the earlier one instead of being merged into it.
    EXPECT_EQ(link->Sites.at("a").Label, "");
    EXPECT_EQ(link->Sites.at("b").ID, "2");
  }
}

// Reading a link costs time in proportion to its size: eight times the
// sites take about eight times as long (a little more once the larger link
// no longer fits the processor's caches), where a reader that compared each
// alias with every earlier one would take sixty-four. The two sizes are timed
// in turn, five times each, and each counts at its best, which keeps a busy
// machine from deciding.
TEST(DecodeProjectConfigTest, ALargeLinkLoadsInLinearTimeAndSavesUnchanged) {
  // The text comes from the encoder itself, so it is already in canonical form; the last check of
  // this test, that loading and saving give the same bytes, depends on that.
  auto linkOf = [](int sites) {
    ProjectConfig large;
    large.Default = "site-0";
    for (int i = 0; i < sites; ++i) large.Sites["site-" + std::to_string(i)].ID = "id-" + std::to_string(i);
    return EncodeProjectConfig(large);
  };
  // The clock stops before the result is checked and before the record is destroyed, so only
  // decoding is measured.
  auto timeOne = [](const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    auto link = DecodeProjectConfig(bytes);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(link) << link.error().text();
    return took;
  };
  constexpr int kSites = 10000;
  const std::string small = linkOf(kSites);
  const std::string large = linkOf(8 * kSites);
  // Starting from the largest duration makes the first run always count, and std::min then keeps
  // the best of the five.
  auto smallTime = std::chrono::steady_clock::duration::max();
  auto largeTime = smallTime;
  for (int run = 0; run < 5; ++run) {
    smallTime = std::min(smallTime, timeOne(small));
    largeTime = std::min(largeTime, timeOne(large));
  }
  // The factor 24 lies between the two growth rates: linear reading needs about 8 times the small
  // time, comparing all pairs about 64 times. With 5 ms for the small link, the limit is 140 ms,
  // against roughly 40 ms for linear and 320 ms for quadratic reading. The fixed 20 ms absorb
  // jitter when both times are very short.
  EXPECT_LT(largeTime, 24 * smallTime + std::chrono::milliseconds(20))
      << std::chrono::duration<double>(smallTime).count() << " s, then "
      << std::chrono::duration<double>(largeTime).count() << " s";

  auto link = DecodeProjectConfig(large);
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_EQ(link->Sites.size(), static_cast<std::size_t>(8 * kSites));
  // The large link has 80000 sites numbered from 0, so this is the last one generated.
  EXPECT_EQ(link->Sites.at("site-79999").ID, "id-79999");
  EXPECT_EQ(EncodeProjectConfig(*link), large);
}

TEST(DecodeProjectConfigTest, RejectedDocuments) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // Messages use the canonical key even if the document spells it otherwise: "SITES" is reported
  // as "sites" and "Deploy_Branch" as "deploy_branch". A field inside a site is reported with its
  // alias, quoted and escaped, so the line break in the second alias shows as \n and keeps the
  // message on one line. Text after the object is an error too: in "{} x" the stray letter is the
  // 4th character, hence column 4.
  const std::vector<Case> cases = {
      {"number default", R"({"default": 5})", R"(invalid value for "default": expected a string, got a number)"},
      {"object workspace", R"({"workspace_id": {}})",
       R"(invalid value for "workspace_id": expected a string, got an object)"},
      {"array sites", R"({"sites": []})", R"(invalid value for "sites": expected an object, got an array)"},
      {"string sites", R"({"SITES": "a"})", R"(invalid value for "sites": expected an object, got a string)"},
      {"string site", R"({"sites": {"a": "x"}})", R"(invalid value for site "a": expected an object, got a string)"},
      {"boolean domain", R"({"sites": {"a": {"domain": true}}})",
       R"(invalid value for "domain" of site "a": expected a string, got a boolean)"},
      {"number branch in a later site", R"({"sites": {"a": {}, "b\n": {"Deploy_Branch": 1.5}}})",
       R"(invalid value for "deploy_branch" of site "b\n": expected a string, got a number)"},
      {"array document", "[]", "expected a JSON object, got an array"},
      {"string document", "\"x\"", "expected a JSON object, got a string"},
      {"not JSON", "hello",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'h'"},
      {"empty", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"trailing text", "{} x",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
       "expected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = DecodeProjectConfig(c.bytes);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), c.error);
  }
}

// ---- The file --------------------------------------------------------------

// Symbolic links on Windows need developer mode or a privilege, and Wine's
// support for them is partial; the program's handling of them is the same
// code on every system, checked on Linux.
constexpr const char* kNoLinks = "symbolic links: not made on Windows without developer mode";
// A known fault of the Windows form: the file's information shows no
// owner-only access list (its mode is always 0644), so a rewrite or a backup
// of a private file gets the folder's list instead of the user's alone.

TEST_F(ProjectFileTest, MissingFileIsNotFound) {
  auto link = LoadProjectConfig(dir_);
  ASSERT_FALSE(link);
  // The message gives the bare file name and leaves out the directory that was passed in.
  EXPECT_EQ(link.error().text(), "open .tovrel.json: no such file or directory");
  EXPECT_TRUE(isNotFound(link.error()));
}

TEST_F(ProjectFileTest, LoadingFromASubdirectoryFailsAsNotFound) {
  ASSERT_TRUE(SaveProjectConfig(dir_, kLink));
  // The directory lies below the one that holds the link file, so this pins that loading looks
  // only in the directory it is given and does not search upwards through the parents.
  makeDirs(scratch_ / "src/app");
  auto link = LoadProjectConfig(scratch_ / "src/app");
  ASSERT_FALSE(link);
  EXPECT_TRUE(isNotFound(link.error()));
}

TEST_F(ProjectFileTest, SaveAndLoad) {
  ASSERT_TRUE(SaveProjectConfig(dir_, kLink));
  // The file holds the encoder's output and nothing else, not even a line break at the end. The
  // listing after it would reveal a temporary file.
  EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"), EncodeProjectConfig(kLink));
  EXPECT_EQ(listDir(scratch_.path()), std::vector<std::string>{".tovrel.json"});
  auto link = LoadProjectConfig(dir_);
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_EQ(link->Default, "main");
  ASSERT_EQ(link->Sites.size(), 1u);
  EXPECT_EQ(link->Sites.at("main").ID, "s1");
  EXPECT_EQ(link->Sites.at("main").Domain, "a.example");
  EXPECT_EQ(link->Sites.at("main").DeployBranch, "main");
}

// A cloned repository can carry ".tovrel.json" as a link to the user's
// credentials, or to a place that does not exist yet. Saving replaces the
// link with a regular file of the usual bits and leaves the target alone.
TEST_F(ProjectFileTest, SavingReplacesALinkInsteadOfWritingThroughIt) {
  if (core::kIsWindows) GTEST_SKIP() << kNoLinks;
  writeBytes(scratch_ / "home/.tovrel/profiles/default.json", "{\"token\": \"secret\"}", 0600);
  struct Case {
    const char* name;
    std::string target;
  };
  const Case cases[] = {{"link to a credential file", "home/.tovrel/profiles/default.json"},
                        {"dangling link", "elsewhere/new.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The link must be made at a free path, since create_symlink throws if something is there, and
    // the save in the first case leaves a regular file. Removing it does not disturb the
    // credential file, which is compared after each case.
    removeAll(scratch_ / ".tovrel.json");
    std::filesystem::create_symlink(c.target, scratch_ / ".tovrel.json");

    ASSERT_TRUE(SaveProjectConfig(dir_, kLink));

    EXPECT_FALSE(isSymlink(scratch_ / ".tovrel.json"));
    EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"), EncodeProjectConfig(kLink));
    // 0644 is what a new file gets under the mask 022 from SetUp. The credential file behind the
    // link has 0600, so bits taken from the link's target would show up here.
    EXPECT_TRUE(hasMode(scratch_ / ".tovrel.json", 0644));
    EXPECT_EQ(readBytes(scratch_ / "home/.tovrel/profiles/default.json"), "{\"token\": \"secret\"}");
    EXPECT_TRUE(hasMode(scratch_ / "home/.tovrel/profiles/default.json", 0600));
    // The second link points into a directory that does not exist. Creating that directory, or the
    // file in it, would mean that the link had been followed.
    EXPECT_FALSE(exists(scratch_ / "elsewhere"));
  }
}

TEST_F(ProjectFileTest, UnknownKeysAreDroppedOnTheNextSave) {
  writeBytes(scratch_ / ".tovrel.json", R"({"Default": "main", "notes": "x", "sites": {"main": {"site_id": "s1"}}})");
  auto link = LoadProjectConfig(dir_);
  ASSERT_TRUE(link) << link.error().text();
  // The loaded record has no place for "notes", so saving it unchanged drops that key, spells
  // "Default" in lower case and adds the empty domain that each site is written with.
  ASSERT_TRUE(SaveProjectConfig(dir_, *link));
  EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"),
            "{\n  \"default\": \"main\",\n  \"sites\": {\n    \"main\": {\n      \"site_id\": \"s1\",\n"
            "      \"domain\": \"\"\n    }\n  }\n}");
}

TEST_F(ProjectFileTest, MalformedFileFailsToLoad) {
  writeBytes(scratch_ / ".tovrel.json", R"({"default": "a", "sites": []})");
  auto link = LoadProjectConfig(dir_);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), R"(invalid value for "sites": expected an object, got an array)");
  // A file that exists but does not decode must not pass for a missing one, otherwise a caller
  // could go on as if the project had no link and overwrite it.
  EXPECT_FALSE(isNotFound(link.error()));
}

TEST_F(ProjectFileTest, DirectoryInPlaceOfTheFile) {
  makeDirs(scratch_ / ".tovrel.json");
  auto link = LoadProjectConfig(dir_);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "read .tovrel.json: is a directory");
  // Saving must fail as well and leave the directory in place. The listing shows that no temporary
  // file stays next to it.
  auto saved = SaveProjectConfig(dir_, kLink);
  ASSERT_FALSE(saved);
  EXPECT_EQ(listDir(scratch_.path()), std::vector<std::string>{".tovrel.json"});
}

TEST_F(ProjectFileTest, PermissionBits) {
  struct Case {
    std::string name;
    int existing;  // -1: no file yet
    unsigned mask;
    int want;
  };
  // A new file gets 0644 less the mask: 022 takes nothing away, 027 takes the read bit of others
  // and gives 0640. An existing file keeps its own bits, tighter or wider. The last case tells the
  // two rules apart, because mask 077 applied to 0644 would leave 0600.
  const std::vector<Case> cases = {
      {"new file", -1, 022, 0644},
      {"new file under a tighter mask", -1, 027, 0640},
      {"existing private file", 0600, 022, 0600},
      {"existing group-writable file", 0664, 022, 0664},
      {"existing file keeps its bits whatever the mask", 0644, 077, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeAll(scratch_ / ".tovrel.json");
    if (c.existing >= 0) writeBytes(scratch_ / ".tovrel.json", "old", static_cast<unsigned>(c.existing));
    // Set only after the existing file is written, so the case's mask is in force for the save and
    // not for the preparation. The next case's file is written under the mask left from this one.
    testing::setUmask(c.mask);
    ASSERT_TRUE(SaveProjectConfig(dir_, kLink));
    EXPECT_TRUE(hasMode(scratch_ / ".tovrel.json", c.want));
    EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"), EncodeProjectConfig(kLink));
  }
}

// ---- The backup ------------------------------------------------------------

std::string linkTargetOf(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link still counts as a link. With the
  // error code passed in, a missing path does not throw and comes out as "(not a link)".
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return "(not a link)";
  return std::filesystem::read_symlink(path, ec).string();
}

// A backup repeats what is at the link file's path: a regular file with its bytes and bits, a
// symbolic link as a link with the same target text. It never parses the content and replaces an
// older backup, whatever that was. The length 19 given for the odd bytes is needed because the
// literal contains a NUL, where a plain string would end.
TEST_F(ProjectFileTest, BackupCopiesTheLinkFile) {
  // Not JSON, not UTF-8, with a NUL: a backup keeps bytes, not a link.
  const std::string odd("{\"default\": \xff\0 oops", 19);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string wantBackupBytes;   // through the backup, if it is a link
    std::string wantBackupTarget;  // "(not a link)" for a regular file
    // Read through a link, like the bytes above. A copied link therefore shows its target's 0644,
    // and a copied dangling link shows -1 because nothing is behind it.
    int wantBackupMode;
    bool links = false;  // the case makes symbolic links
  };
  // The file behind the links in two of the cases, once by this full path and once by the relative
  // name "elsewhere.json". The relative target stays correct in the copy because the backup lies
  // in the same directory as the original.
  const std::string other = scratch_ / "elsewhere.json";
  const std::vector<Case> cases = {
      {"a regular file, byte for byte with its bits", [&] { writeBytes(scratch_ / ".tovrel.json", odd, 0600); }, odd,
       "(not a link)", 0600},
      {"an older backup is replaced",
       [&] {
         writeBytes(scratch_ / ".tovrel.json", "new", 0644);
         writeBytes(scratch_ / ".tovrel.json.bak", "older backup", 0600);
       },
       "new", "(not a link)", 0644},
      {"an older backup that is a link is replaced, its target left alone",
       [&] {
         writeBytes(scratch_ / ".tovrel.json", "new", 0644);
         writeBytes(other, "someone else's file");
         std::filesystem::create_symlink(other, scratch_ / ".tovrel.json.bak");
       },
       "new", "(not a link)", 0644, true},
      {"a link is copied as a link, not its target",
       [&] {
         writeBytes(other, "shared link");
         std::filesystem::create_symlink("elsewhere.json", scratch_ / ".tovrel.json");
       },
       "shared link", "elsewhere.json", 0644, true},
      {"a dangling link is copied as it is",
       [&] { std::filesystem::create_symlink("nowhere/x.json", scratch_ / ".tovrel.json"); }, "", "nowhere/x.json", -1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cases that need links are left out; the regular-file cases still run on Windows, so
    // the whole test is not skipped. The line printed keeps the omission visible.
    if (core::kIsWindows && c.links) {
      std::cout << "left out on Windows (" << kNoLinks << "): " << c.name << "\n";
      continue;
    }
    // Removes the entries one by one and keeps the directory, since dir_ names it and the project
    // has to exist for the next case. An older backup left by one case would otherwise be in the
    // way of the next.
    for (const std::string& name : listDir(scratch_.path())) removeAll(scratch_ / name);
    c.arrange();
    // Both snapshots are taken after the arrangement and before the backup. The other file does
    // not exist in some cases, and then the same reading before and after shows that it was not
    // created either.
    const std::string before = readBytes(scratch_ / ".tovrel.json");
    const std::string otherBefore = readBytes(other);

    auto backup = BackupProjectConfig(dir_);
    ASSERT_TRUE(backup) << backup.error().text();
    EXPECT_EQ(*backup, BackupOutcome::Copied);
    EXPECT_EQ(linkTargetOf(scratch_ / ".tovrel.json.bak"), c.wantBackupTarget);
    EXPECT_EQ(readBytes(scratch_ / ".tovrel.json.bak"), c.wantBackupBytes);
    EXPECT_TRUE(hasMode(scratch_ / ".tovrel.json.bak", c.wantBackupMode));
    EXPECT_EQ(readBytes(scratch_ / ".tovrel.json"), before) << "the link file itself is untouched";
    EXPECT_EQ(readBytes(other), otherBefore);
    // Names of temporary files contain ".tmp-". Searching for that part works in all the cases,
    // although the files expected in the directory differ from one to the next.
    for (const std::string& name : listDir(scratch_.path())) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left behind";
    }
  }
}

TEST_F(ProjectFileTest, BackupOfNothingToKeep) {
  auto missing = BackupProjectConfig(dir_);
  ASSERT_TRUE(missing) << missing.error().text();
  // Having nothing to copy is a success with its own outcome, not an error, and no backup appears.
  // A directory at the link file's path is treated the same way, even with something inside it.
  EXPECT_EQ(*missing, BackupOutcome::NothingToCopy);
  EXPECT_EQ(listDir(scratch_.path()), std::vector<std::string>{});

  makeDirs(scratch_ / ".tovrel.json/inner");
  auto directory = BackupProjectConfig(dir_);
  ASSERT_TRUE(directory) << directory.error().text();
  EXPECT_EQ(*directory, BackupOutcome::NothingToCopy);
  EXPECT_EQ(listDir(scratch_.path()), std::vector<std::string>{".tovrel.json"});
}

// ---- Rules -----------------------------------------------------------------

ProjectConfig branchLink() {
  // One table for several rules. "b" and "a" both mean main once blanks and letter case are
  // ignored, and they are added in reverse order so that a result in insertion order would fail.
  // "c" has another branch, while "d" and "e", one empty and one only blanks, both count as having
  // none.
  ProjectConfig link;
  link.Default = "b";
  link.Sites["b"] = site("1", "b.x", "Main");
  link.Sites["a"] = site("2", "a.x", " main");
  link.Sites["c"] = site("3", "c.x", "develop");
  link.Sites["d"] = site("4", "d.x", "");
  link.Sites["e"] = site("5", "e.x", "   ");
  return link;
}

TEST(LinkRulesTest, SitesForBranchAndSiteAliasForBranch) {
  const ProjectConfig link = branchLink();
  struct Case {
    std::string branch;
    Aliases sites;
    std::string first;
  };
  // The asked branch is trimmed and compared without letter case, and matches come back sorted by
  // alias, the first being the single answer. Parts do not match: "mai" and "main2" find nothing.
  // A blank branch finds nothing either, although "d" and "e" are blank too and branchesMatch
  // calls two empty names equal, so the lookup has to rule out blanks itself.
  const std::vector<Case> cases = {
      {"MAIN", {"a", "b"}, "a"}, {"main", {"a", "b"}, "a"}, {"\tmain \n", {"a", "b"}, "a"},
      {"DEVELOP", {"c"}, "c"},   {"feature", {}, ""},       {"", {}, ""},
      {"   ", {}, ""},           {"mai", {}, ""},           {"main2", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("branch \"" + c.branch + "\"");
    EXPECT_EQ(SitesForBranch(&link, c.branch), c.sites);
    EXPECT_EQ(SiteAliasForBranch(&link, c.branch), c.first);
  }
  EXPECT_EQ(SitesForBranch(nullptr, "main"), Aliases{});
  EXPECT_EQ(SiteAliasForBranch(nullptr, "main"), "");
}

TEST(LinkRulesTest, BranchesMatch) {
  struct Case {
    std::string a, b;
    bool match;
  };
  // Folding maps one character to one: the Kelvin sign U+212A equals k, but ß does not become
  // "ss", which would need full folding. Trimming covers Unicode blanks such as U+00A0 and U+3000.
  // Two literals are split after a hex escape because the letter e that follows would be read as
  // another hex digit.
  const std::vector<Case> cases = {
      {"Main", "main ", true},
      {"DEVELOP", "develop", true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},  // ÉTÉ, été
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin", true},  // Kelvin sign
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},                          // no full folding
      {"\xC2\xA0main\xE3\x80\x80", "main", true},  // Unicode blanks trimmed
      {"main", "mainline", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(branchesMatch(c.a, c.b), c.match);
    // Swapped arguments must give the same answer, which would catch a version that trimmed or
    // folded only one side.
    EXPECT_EQ(branchesMatch(c.b, c.a), c.match);
  }
}

TEST(LinkRulesTest, SortedAliasesAndMissingBranches) {
  const ProjectConfig link = branchLink();
  EXPECT_EQ(SortedSiteAliases(&link), (Aliases{"a", "b", "c", "d", "e"}));
  // A branch of nothing but blanks counts as missing, so "e" is listed together with "d".
  EXPECT_EQ(SitesMissingDeployBranch(&link), (Aliases{"d", "e"}));
  EXPECT_EQ(SortedSiteAliases(nullptr), Aliases{});
  EXPECT_EQ(SitesMissingDeployBranch(nullptr), Aliases{});

  ProjectConfig mixed;
  // Aliases sort by bytes, not alphabetically: B is 42, the underscore 5F, a 61, and é begins with
  // C3. None of these sites has a branch, so the second list must equal the first, order included.
  for (const char* alias : {"b", "a", "B", "\xC3\xA9", "_"}) mixed.Sites[alias] = site("", "");
  EXPECT_EQ(SortedSiteAliases(&mixed), (Aliases{"B", "_", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(SitesMissingDeployBranch(&mixed), (Aliases{"B", "_", "a", "b", "\xC3\xA9"}));
  const ProjectConfig empty;
  EXPECT_EQ(SortedSiteAliases(&empty), Aliases{});
}

TEST(LinkRulesTest, OnlySiteAlias) {
  // An alias is returned only if the table has exactly one site. Five sites, none, and no link at
  // all give nullopt, so a caller cannot take one of several sites by accident.
  const ProjectConfig two = branchLink();
  const ProjectConfig one{"", "", {{"solo", site("1", "x")}}};
  const ProjectConfig none;
  EXPECT_EQ(OnlySiteAlias(&two), std::nullopt);
  EXPECT_EQ(OnlySiteAlias(nullptr), std::nullopt);
  EXPECT_EQ(OnlySiteAlias(&none), std::nullopt);
  EXPECT_EQ(OnlySiteAlias(&one), std::optional<std::string>("solo"));
}

TEST(LinkRulesTest, PruneStaleSites) {
  struct Case {
    std::string name;
    ProjectConfig link;
    std::set<std::string> remote;
    Aliases removed;
    bool changed;
    std::string defaultAfter;
    Aliases aliasesAfter;
  };
  // A site stays only if its identifier is in the remote set, compared exactly, without trimming
  // or folding, and the empty identifier is no exception. The default is looked at only when
  // something was removed: if it is not empty and its site is gone, it moves to the first
  // remaining alias, or to "" if none remains. In the first case 3 and 1 are not listed, so "a"
  // and "c" go and the default moves from "c" to "b".
  const std::vector<Case> cases = {
      {"default removed moves to first remaining",
       {"", "c", {{"c", site("3", "")}, {"b", site("2", "")}, {"z", site("26", "")}, {"a", site("1", "")}}},
       {"2", "26"},
       {"a", "c"},
       true,
       "b",
       {"b", "z"}},
      {"default kept when its site stays",
       {"", "b", {{"a", site("1", "")}, {"b", site("2", "")}}},
       {"2"},
       {"a"},
       true,
       "b",
       {"b"}},
      {"last site removed", {"", "a", {{"a", site("1", "")}}}, {}, {"a"}, true, "", {}},
      {"nothing removed leaves a stale default", {"", "gone", {{"a", site("1", "")}}}, {"1"}, {}, false, "gone", {"a"}},
      {"stale default repaired once something is removed",
       {"", "gone", {{"a", site("1", "")}, {"b", site("2", "")}}},
       {"2"},
       {"a"},
       true,
       "b",
       {"b"}},
      {"empty default stays empty",
       {"", "", {{"a", site("1", "")}, {"b", site("2", "")}}},
       {"2"},
       {"a"},
       true,
       "",
       {"b"}},
      {"identifiers compared exactly",
       {"", "", {{"a", site("S1", "")}, {"b", site(" 2", "")}}},
       {"s1", "2"},
       {"a", "b"},
       true,
       "",
       {}},
      {"empty identifier removed", {"", "", {{"a", site("", "")}}}, {"1"}, {"a"}, true, "", {}},
      {"empty identifier kept when listed", {"", "", {{"a", site("", "")}}}, {""}, {}, false, "", {"a"}},
      {"duplicate identifiers both stay",
       {"", "", {{"a", site("1", "")}, {"b", site("1", "")}}},
       {"1"},
       {},
       false,
       "",
       {"a", "b"}},
      {"empty table", {"", "x", {}}, {}, {}, false, "x", {}},
  };
  // Taken by copy, because pruning changes the link in place and the table of cases is const. The
  // checks on the default and the aliases below read the changed copy.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    PruneResult result = PruneStaleSites(&c.link, c.remote);
    EXPECT_EQ(result.removed, c.removed);
    EXPECT_EQ(result.changed, c.changed);
    EXPECT_EQ(c.link.Default, c.defaultAfter);
    EXPECT_EQ(SortedSiteAliases(&c.link), c.aliasesAfter);
  }
  // Without a link there is nothing to prune, and the result is an empty, unchanged one rather
  // than a failure.
  PruneResult absent = PruneStaleSites(nullptr, {"1"});
  EXPECT_TRUE(absent.removed.empty());
  EXPECT_FALSE(absent.changed);
}

TEST(LinkRulesTest, PruningTheLastSiteWritesAnEmptyTable) {
  ProjectConfig link{"ws", "a", {{"a", site("1", "a.x")}}};
  // An empty remote set means that no site exists any more, so every site is removed. The record
  // itself survives: the workspace stays, the default is emptied, and "sites" is still written as
  // an empty object.
  ASSERT_TRUE(PruneStaleSites(&link, {}).changed);
  EXPECT_EQ(EncodeProjectConfig(link), "{\n  \"workspace_id\": \"ws\",\n  \"default\": \"\",\n  \"sites\": {}\n}");
}

TEST(LinkRulesTest, IsProductionBranch) {
  // The names main, master, production and prod are recognised after trimming and without letter
  // case. The whole name has to match, so "mainline" and "production-eu" do not count, and neither
  // does "ma in", since blanks inside a name are not removed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {" Main", true},          {"MASTER", true},    {"Production", true}, {"prod\n", true},
      {"main", true},           {"mainline", false}, {"", false},          {"release", false},
      {"production-eu", false}, {"live", false},     {"stable", false},    {"ma in", false},
  };
  for (const auto& [branch, want] : cases) {
    SCOPED_TRACE(branch);
    EXPECT_EQ(IsProductionBranch(branch), want);
  }
}

TEST(LinkRulesTest, DisplayName) {
  struct Case {
    std::string label, alias, want;
  };
  // A label is trimmed for display, and one that is empty or only blanks gives way to the alias.
  // The alias is returned untouched, its own surrounding blanks included, because it is the key
  // under which the site is stored. With a usable label, an empty alias makes no difference.
  const std::vector<Case> cases = {
      {"", "site.example", "site.example"},   {"   ", "site.example", "site.example"},
      {"  Staging \t", "staging", "Staging"}, {"", "  spaced alias ", "  spaced alias "},
      {"Production", "", "Production"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    SiteConfig s;
    s.Label = c.label;
    EXPECT_EQ(s.DisplayName(c.alias), c.want);
  }
}

}  // namespace
}  // namespace tovrel::config
