// workspace list, use and current, run in-process against the local service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

using nlohmann::json;

// Drives the workspace commands in-process and compares their output with exact text, so these
// constants hold the frame that the listing tests share. The fixture clears the selector variables
// and signs in, which leaves a default profile with no workspace pinned. Tests then select a
// workspace by flag, variable or pin, and look at the output, the request log and the saved
// profile JSON. Where the service's own data does not fit, a fault replaces its answer for one
// path and stays until it is cleared, so a test that changes answers has to clear the earlier one.
const std::string kRule = "────────────────────────────────────────────────────────────────────────\n";
const std::string kHeader = "  NAME                       TYPE         ROLE       ID\n";
const std::string kFooter = "  * active context (explicit ID, profile default, or personal fallback)\n\n";

// A test starts signed in under the default profile. Several tests rely on that file holding
// exactly three fields at this point, none of them about a workspace.
class Workspaces : public ::testing::Test {
 protected:
  ServiceFixture service;

  void SetUp() override {
    // Done before signing in, so that selectors exported by the calling shell affect neither the
    // sign-in nor the test.
    clearSelectors();
    service.signIn();
  }
  void TearDown() override { clearSelectors(); }
  // Runs that share a process must not see each other's selectors.
  static void clearSelectors() {
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
  }

  std::filesystem::path profileFile(const std::string& name = "default") const {
    return service.home() / ".tovrel/profiles" / (name + ".json");
  }

  // Makes the service answer a path with `body` (status 200) until cleared.
  void answer(const std::string& path, const std::string& body, int status = 200) {
    // Only GET requests to the path are replaced. A failed ASSERT returns from this helper alone;
    // the calling test carries on.
    ASSERT_TRUE(service.server().addFault(devserver::answer("GET", path, status, body)));
  }

  // Gives entries such as "GET /cli/workspaces" in the order of the log, so one comparison covers
  // which calls were made and their sequence. Headers are dropped; tests that need them read
  // requests() directly.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : service.server().requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline strips the newline, so the returned lines have none, and a last line without one is
  // still seen. Empty text gives an empty vector.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST_F(Workspaces, ListMarksThePersonalWorkspaceWithoutASelector) {
  for (const char* word : {"list", "ls"}) {
    // Starts the count afresh for each word, so that "ls" is held to one request just as "list"
    // is.
    service.server().clearRequests();
    auto r = service.run({"workspace", word});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\nWorkspaces:\n" + kRule + kHeader + kRule +
                         "* Dev Person                 personal     owner      ws-personal\n"
                         "  Acme                       team         admin      ws-acme\n"
                         "  Beta                       team         developer  ws-beta\n" +
                         kRule + kFooter);
    auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/cli/workspaces");
    // The listing covers all of the user's workspaces, so it is sent without a workspace scope.
    EXPECT_FALSE(requests[0].hasWorkspaceHeader);
    EXPECT_TRUE(requests[0].authorization.starts_with("Bearer "));
  }
}

TEST_F(Workspaces, ListMarksTheResolvedWorkspace) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string marked;
  };
  // The selectors are a slug given by flag, an identifier by variable, a slug by variable, and a
  // keyword. In the last case the flag wins over TOVREL_WORKSPACE=beta, and " Personal " is
  // recognised despite its spaces and capital letter.
  const std::vector<Case> cases = {
      {{"workspace", "list", "--workspace", "acme"}, {}, "* Acme"},
      {{"workspace", "list"}, {{"TOVREL_WORKSPACE_ID", "ws-beta"}}, "* Beta"},
      {{"workspace", "list"}, {{"TOVREL_WORKSPACE", "dev"}}, "* Dev Person"},  // the personal slug
      {{"workspace", "list", "--workspace", " Personal "}, {{"TOVREL_WORKSPACE", "beta"}}, "* Dev Person"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.env) tovrel::test::setEnv(name.c_str(), value.c_str());
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 0);
    auto marked = linesStartingWith(r.out, "*");
    ASSERT_EQ(marked.size(), 1u) << r.out;
    // The added space makes the whole name match: "* Acme " would not accept a workspace called
    // "Acmeville".
    EXPECT_TRUE(marked[0].starts_with(c.marked + " ")) << marked[0];
    // Removed before the next case, which would otherwise inherit the selector. If the ASSERT
    // above leaves early, TearDown clears the same names.
    for (const auto& [name, value] : c.env) tovrel::test::unsetEnv(name.c_str());
  }
}

TEST_F(Workspaces, ListShowsDashesForMissingRolesAndWidthsInCharacters) {
  // An empty type is shown as "personal" for the personal workspace and left blank for another. An
  // empty role and a null one both become a dash. "Ärger" is 5 characters but 6 bytes in UTF-8, so
  // padding by bytes would put its role one column too far left. The long name and
  // "enterprise-team" overflow their columns; they are not cut, and one space still separates them
  // from what follows.
  answer("/cli/workspaces", R"({"data": [
      {"id": "p1", "name": "Mine", "slug": "mine", "type": "", "is_personal": true, "current_user_role": ""},
      {"id": "t1", "name": "Équipe très longue et encore plus", "slug": "eq", "type": "enterprise-team",
       "is_personal": false, "current_user_role": null},
      {"id": "t2", "name": "Ärger", "slug": "ae", "type": "", "is_personal": false, "current_user_role": "viewer"}]})");
  auto r = service.run({"workspace", "list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\nWorkspaces:\n" + kRule + kHeader + kRule +
                       "* Mine                       personal     —          p1\n"
                       "  Équipe très longue et encore plus enterprise-team —          t1\n"
                       "  Ärger                                   viewer     t2\n" +
                       kRule + kFooter);
}

TEST_F(Workspaces, ListReportsProblemsAndFailsWhenItCannotList) {
  // A status of 0 means that no fault is installed and the local service answers with its own
  // workspaces.
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string body;
    int status;
    std::string want;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"service down",
       {"workspace", "list"},
       R"({"message": "Down for maintenance."})",
       503,
       "Failed to fetch workspaces: Down for maintenance.\n",
       1},
      {"expired token",
       {"workspace", "list"},
       "{}",
       401,
       "Failed to fetch workspaces: Authentication failed. Please run: tovrel login\n",
       1},
      {"empty list", {"workspace", "list"}, R"({"data": []})", 200, "No workspaces found.\n", 0},
      {"null list", {"workspace", "list"}, R"({"data": null})", 200, "No workspaces found.\n", 0},
      {"unknown selector",
       {"workspace", "list", "--workspace", "nope"},
       "",
       0,
       "workspace not found: nope (run: tovrel workspace list)\n",
       1},
  };
  for (const Case& c : cases) {
    // Faults last until cleared, so without this the unknown selector case would still get the
    // null list of the case before it.
    service.server().clearFaults();
    if (c.status != 0) answer("/cli/workspaces", c.body, c.status);
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  // Comes last because the cases above need the login that this removes.
  std::filesystem::remove(profileFile());
  auto r = service.run({"workspace", "list"});
  EXPECT_EQ(r.out, "You are not logged in. Run: tovrel login\n");
}

TEST_F(Workspaces, UsePinsTheMatchAndSavesItTrimmed) {
  // The weakest match is listed first on purpose. For "team-b", the first entry matches by part of
  // its name, the second by slug and the third by identifier; taking the first entry that matches
  // in any way would pin w-name instead of team-b.
  answer("/cli/workspaces", R"({"data": [
      {"id": "w-name", "name": "  Team-B Archive ", "slug": " archive "},
      {"id": "w-slug", "name": "Other", "slug": "TEAM-B"},
      {"id": "team-b", "name": "Exact", "slug": "exact"}]})");
  struct Case {
    std::string argument;
    std::string wantID;
    std::string printedName;
  };
  // "Team-B " does not match the identifier "team-b", because identifiers are compared with case.
  // After trimming it equals the slug "TEAM-B" when case is ignored, and that beats the partial
  // name match on w-name.
  const std::vector<Case> cases = {
      {"team-b", "team-b", "Exact"},            // an identifier beats a slug and a name
      {"Team-B ", "w-slug", "Other"},           // a slug, ignoring case (the argument is trimmed)
      {"ARCH", "w-name", "  Team-B Archive "},  // part of a name
  };
  for (const Case& c : cases) {
    auto r = service.run({"workspace", "use", c.argument});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Active workspace set to: " + c.printedName + "\n");
    json saved = json::parse(readFile(profileFile()));
    EXPECT_EQ(saved["workspace_id"], c.wantID) << c.argument;
  }
  // The last case pinned w-name, whose name and slug came with surrounding spaces. The command
  // printed the name as received, but the profile stores both trimmed.
  json saved = json::parse(readFile(profileFile()));
  EXPECT_EQ(saved["workspace_name"], "Team-B Archive");
  EXPECT_EQ(saved["workspace_slug"], "archive");
  EXPECT_FALSE(saved["token"].get<std::string>().empty());  // the login stays
  EXPECT_EQ(saved["email"], kTestEmail);
}

TEST_F(Workspaces, UseWithVerboseAddsTheIdentifier) {
  auto r = service.run({"workspace", "use", "acme", "--verbose"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Active workspace set to: Acme\nWorkspace ID: ws-acme\n");
  // Searches the raw text, so this also fixes how the file is written, with one space after the
  // colon.
  EXPECT_EQ(readFile(profileFile()).find("\"workspace_slug\": \"acme\"") != std::string::npos, true);

  // The pinned workspace now scopes the profile's calls.
  service.server().clearRequests();
  auto current = service.run({"workspace", "current"});
  auto requests = service.server().requests();
  // The first request is not examined; the scope matters on the second, which asks for the current
  // workspace.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/cli/workspaces/current");
  EXPECT_EQ(requests[1].workspaceId, "ws-acme");
}

TEST_F(Workspaces, UsePersonalKeywordsClearWithoutTheService) {
  for (const char* keyword : {"personal", " Default ", "CLEAR", "reset\t"}) {
    // Pins a workspace again for each keyword, so that there is something to clear every time.
    ASSERT_EQ(service.run({"workspace", "use", "beta"}).exitCode, 0);
    service.server().clearRequests();
    auto r = service.run({"workspace", "use", keyword});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Active workspace reset to personal (default)\n");
    EXPECT_TRUE(service.server().requests().empty()) << keyword;
    json saved = json::parse(readFile(profileFile()));
    // Three fields are what a fresh sign-in leaves. The workspace keys must be removed, not saved
    // as empty strings, or the count would be higher.
    EXPECT_EQ(saved.size(), 3u) << saved.dump();
  }
}

TEST_F(Workspaces, UseReportsWhatCannotBeMatched) {
  auto missing = service.run({"workspace", "use", " nope "});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "Workspace not found: nope\n  Run: tovrel workspace list\n");

  // A blank argument names no workspace; it must not pin whichever the
  // service happens to list first.
  service.server().clearRequests();
  // An empty string is part of every name, so once trimmed this argument would match the first
  // workspace if it reached the search by partial name. It is turned down before the list is even
  // fetched.
  auto blank = service.run({"workspace", "use", "  "});
  EXPECT_EQ(blank.exitCode, 1);
  EXPECT_EQ(blank.out, "Workspace not found: \n  Run: tovrel workspace list\n");
  EXPECT_TRUE(service.server().requests().empty());
  EXPECT_EQ(json::parse(readFile(profileFile())).size(), 3u);

  answer("/cli/workspaces", R"({"message": "Nope."})", 500);
  auto failed = service.run({"workspace", "use", "acme"});
  EXPECT_EQ(failed.out, "Failed to fetch workspaces: Nope.\n");

  std::filesystem::remove(profileFile());
  // Resetting needs no service but still needs a login, and it must not create a profile file just
  // to record the reset.
  auto loggedOut = service.run({"workspace", "use", "personal"});
  EXPECT_EQ(loggedOut.out, "You are not logged in. Run: tovrel login\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
}

TEST_F(Workspaces, UseNeedsExactlyOneArgument) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"workspace", "use"}, "accepts 1 arg(s), received 0"},
      {{"workspace", "use", "acme", "beta"}, "accepts 1 arg(s), received 2"},
  };
  for (const Case& c : cases) {
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message + "\n")) << r.err;
    // The message is expected twice on standard error, at the start after "Error: " and again as
    // the last line. What stands between them is not checked.
    EXPECT_TRUE(r.err.ends_with("\n" + c.message + "\n")) << r.err;
  }
  // There is no clearRequests in this test, so the check also relies on signIn leaving the request
  // log empty.
  EXPECT_TRUE(service.server().requests().empty());
}

TEST_F(Workspaces, CurrentShowsTheSelectionAndWhatTheServiceResolved) {
  // `scope` is the workspace identifier expected on the last request; an empty one means that the
  // header must be absent.
  struct Case {
    std::vector<std::string> words;
    std::string lines;
    std::vector<std::string> requests;
    std::string scope;
  };
  const std::string notPinned = "  Selected: (not pinned — API uses personal workspace by default)\n";
  // " RESET " is a keyword for the personal workspace, so it takes one request and sends no scope.
  // "acme" has to be turned into ws-acme through the list first, hence two requests, with the
  // scope on the second.
  const std::vector<Case> cases = {
      {{"workspace", "current"},
       notPinned + "  Resolved: Dev Person (ws-personal)\n  Role:     owner\n  Profile:  default\n",
       {"GET /cli/workspaces/current"},
       ""},
      {{"workspace", "current", "--workspace", " RESET "},
       notPinned + "  Resolved: Dev Person (ws-personal)\n  Role:     owner\n  Profile:  default\n",
       {"GET /cli/workspaces/current"},
       ""},
      {{"workspace", "current", "--workspace", "acme"},
       "  Selected: acme\n  ID:       ws-acme\n  Resolved: Acme (ws-acme)\n  Role:     admin\n  Profile:  default\n",
       {"GET /cli/workspaces", "GET /cli/workspaces/current"},
       "ws-acme"},
  };
  for (const Case& c : cases) {
    service.server().clearRequests();
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nActive workspace context:\n" + c.lines + "\n");
    EXPECT_EQ(paths(), c.requests);
    auto requests = service.server().requests();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was sent.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().workspaceId, c.scope);
    // An empty workspaceId alone would not tell a missing header from one sent with no value.
    EXPECT_EQ(requests.back().hasWorkspaceHeader, !c.scope.empty());
  }

  service.signIn(kTestEmail, "work");
  // --profile stands before the command here and after it in the next run; both places must be
  // accepted.
  ASSERT_EQ(service.run({"--profile", "work", "workspace", "use", "Beta"}).exitCode, 0);
  auto work = service.run({"workspace", "current", "--profile", "work"});
  // A pin from the profile is shown by its identifier, whereas the --workspace case above shows
  // the word as it was typed.
  EXPECT_EQ(work.out,
            "\nActive workspace context:\n  Selected: ws-beta\n  ID:       ws-beta\n"
            "  Resolved: Beta (ws-beta)\n  Role:     developer\n  Profile:  work\n\n");
}

TEST_F(Workspaces, CurrentWithoutARecordOrRole) {
  // With no record the Resolved and Role lines are left out, and the command still prints the
  // selection and the profile.
  answer("/cli/workspaces/current", R"({"data": null})");
  auto none = service.run({"workspace", "current"});
  EXPECT_EQ(none.out,
            "\nActive workspace context:\n"
            "  Selected: (not pinned — API uses personal workspace by default)\n"
            "  Profile:  default\n\n");
  // Both answers are for the same path, so the null one is removed before the next is added.
  service.server().clearFaults();
  // An empty role drops the Role line altogether, unlike the listing, which prints a dash.
  answer("/cli/workspaces/current", R"({"data": {"id": "x", "name": "X", "current_user_role": ""}})");
  auto noRole = service.run({"workspace", "current"});
  EXPECT_EQ(noRole.out,
            "\nActive workspace context:\n"
            "  Selected: (not pinned — API uses personal workspace by default)\n"
            "  Resolved: X (x)\n  Profile:  default\n\n");
}

TEST_F(Workspaces, CurrentReportsProblemsAndFails) {
  auto unknown = service.run({"workspace", "current", "--workspace", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "workspace not found: nope (run: tovrel workspace list)\n");

  answer("/cli/workspaces/current", R"({"message": "Gone fishing."})", 502);
  auto failed = service.run({"workspace", "current"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "Failed to fetch current workspace: Gone fishing.\n");

  // The 502 fault is still in place, so the login message also shows that the profile is checked
  // before the service is asked.
  std::filesystem::remove(profileFile());
  auto loggedOut = service.run({"workspace", "current"});
  EXPECT_EQ(loggedOut.out, "You are not logged in. Run: tovrel login\n");
}

}  // namespace
}  // namespace tovrel::testing
