// How every command ends, run as a script or a CI job would run the built
// program against the local service: exit status 1 when the outcome is a
// failure (whether the command reported it itself or left it to the shell),
// 0 otherwise, and what it printed on each stream. One table per family of
// commands; each row runs in a world of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/text.h"
#include "support/git_repo.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// A fresh local service, home and project for one row.
class World {
 public:
  ServiceFixture service;

  void signIn() { service.signIn(); }
  void link(const std::string& json) { service.writeLink(json); }

  // The service answers the next matching requests with `status` and `body`.
  void answer(const std::string& method, const std::string& path, int status, const std::string& body) {
    // The assertion ends this helper only: a fault that the server does not take is recorded as a
    // fatal failure, but the row goes on. Later failures in that row may then follow from the
    // missing fault, so read this one first.
    ASSERT_TRUE(service.server().addFault(devserver::answer(method, path, status, body)));
  }
  void refuse(const std::string& method, const std::string& path, const std::string& message) {
    // The message is spliced into the JSON as it stands, so it may hold no double quote, backslash
    // or line break. With "Toggle is stuck." the body becomes {"message": "Toggle is stuck.",
    // "status": 500}, and the rows expect the same message in what the program prints.
    answer(method, path, 500, R"({"message": ")" + message + R"(", "status": 500})");
  }

  // The project as a git work tree on `branch` with one commit.
  void repo(const std::string& branch = "main") {
    // The link file is ignored before it exists, so a row that calls link() after repo() still has
    // a clean work tree. Without this line git would report .tovrel.json as untracked, and the
    // rows that expect a clean main would depend on how that is counted.
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    GitRepo(service.project()).init(branch).commitAll("First");
  }
  std::string shortCommit() {
    // Git runs with the same home, directory and settings as the program under test, so both look
    // at the same HEAD. Outside a work tree the call fails and the result is empty. Seven is a
    // minimum: git prints more digits where seven would be ambiguous.
    RunOptions options = runOptions();
    auto r = runProgram({"git", "rev-parse", "--short=7", "HEAD"}, options);
    return r.exitCode == 0 ? core::trim(r.out) : "";
  }

  RunOptions runOptions() const {
    RunOptions options;
    options.cwd = service.project();
    options.env["HOME"] = service.home().string();
    // git must not find a work tree around the scratch directories.
    options.env["GIT_CEILING_DIRECTORIES"] = fs::temp_directory_path().string();
    options.env["GIT_CONFIG_NOSYSTEM"] = "1";
    return options;
  }
};

// The part matches are for output that varies: `start` where the reason for a failed connection
// follows, `end` where a long or changing passage comes first. Both let other text pass unnoticed,
// so `whole` is the default.
enum class Match { whole, start, end };

// The tables fill the fields by position. A new field belongs at the end with a default, as
// `match` has, or the existing rows no longer line up.
struct Row {
  std::string name;
  // Null leaves the world as it starts, without a sign-in or a link. runRows tests for it first,
  // since an empty std::function throws when called.
  std::function<void(World&)> arrange;
  std::vector<std::string> words;
  // Given to the program as standard input. With an empty text a prompt meets the end of input at
  // once, which the push rows use for a question that nobody answers.
  std::string input;
  int exitCode;
  std::string out;  // "{commit}" stands for the project's short HEAD commit
  std::string err;
  Match match = Match::whole;  // of `out`; `err` is always compared whole
};

// The shell's report of an error it prints itself: the error, the command's
// usage block, then the error once more.
std::string shellReport(const std::vector<std::string>& words, const std::string& error) {
  // The usage block comes from the program's own --help, so a new option does not break the row
  // that expects this report. The text before "Usage:" is cut off because the error report leaves
  // the description out. If the help had no "Usage:", substr would throw and the test would fail
  // here.
  ScratchDir home;
  std::vector<std::string> help = words;
  help.push_back("--help");
  std::string text = runTovrel(help, home.path()).out;
  return "Error: " + error + "\n" + text.substr(text.find("Usage:")) + "\n" + error + "\n";
}

void expectMatch(const std::string& actual, const std::string& want, Match match) {
  switch (match) {
    case Match::whole:
      EXPECT_EQ(actual, want);
      break;
    case Match::start:
      EXPECT_TRUE(actual.starts_with(want)) << actual;
      break;
    case Match::end:
      EXPECT_TRUE(actual.ends_with(want)) << actual;
      break;
  }
}

void runRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World world;
    if (row.arrange) row.arrange(world);
    RunOptions options = world.runOptions();
    options.input = row.input;
    auto r = world.service.runBinary(row.words, options);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    std::string out = row.out;
    // The commit is not known when the table is written, so it is filled in from the project's
    // HEAD after the program has ended. The 8 is the length of "{commit}", and only the first
    // occurrence is replaced. Rows without the placeholder do not call git, as many of them have
    // no repository.
    if (auto at = out.find("{commit}"); at != std::string::npos) out.replace(at, 8, world.shortCommit());
    expectMatch(r.out, out, row.match);
    // Spinner frames depend on timing, so they are taken out before the comparison. What is left
    // must match exactly; apart from `link sync` without a login, the rows expect nothing.
    EXPECT_EQ(withoutSpinnerFrames(r.err), row.err);
  }
}

void signedIn(World& w) { w.signIn(); }

const char* kNotLoggedIn = "You are not logged in. Run: tovrel login\n";
const char* kNotInitialised = "Project not initialized. Run: tovrel init\n";
const char* kNoSites = "No sites configured. Run: tovrel init\n";
const char* kUnknownWorkspace = "workspace not found: ws-nope (run: tovrel workspace list)\n";

// A second site whose workspace the account does not have: no client can be
// built for it.
const char* kShopAndFarLink = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "far": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "develop", "workspace_id": "ws-nope"}}})";
// A link that can be read but holds no site. It separates "No sites configured" from "Project not
// initialized", which the rows expect when the link is absent or malformed.
const char* kEmptyLink = R"({"default": "", "sites": {}})";

std::function<void(World&)> signedInWithLink(const char* json) {
  // The lambda keeps the pointer, not a copy of the text, and runs later, when runRows reaches the
  // row. The argument must outlive the table: string literals do, the c_str() of a temporary would
  // not.
  return [json](World& w) {
    w.signIn();
    w.link(json);
  };
}

// Signed in, linked to the shop site, with the service refusing one kind of
// request.
std::function<void(World&)> signedInToShopWhileRefusing(std::string method, std::string path, std::string message) {
  // Captures by value because the parameters are gone by the time runRows calls this. The fault
  // names one method and path, so a row can have the toggle fail while the request for the site's
  // info is left alone.
  return [=](World& w) {
    w.signIn();
    w.link(kShopLink);
    w.refuse(method, path, message);
  };
}

TEST(ExitStatus, AccountCommands) {
  const std::string rule = core::repeat("─", 50) + "\n";
  // The same missing profile ends differently by command: whoami cannot answer and exits with 1,
  // while profiles and logout have nothing to list or remove and exit with 0. A script can
  // therefore log out without checking for a login first.
  runRows({
      {"whoami, not logged in", nullptr, {"whoami"}, "", 1, kNotLoggedIn, ""},
      {"whoami",
       signedIn,
       {"whoami"},
       "",
       0,
       "\nLogged in as:\n  Name:    Dev Person\n  Email:     dev@tovrel.test\n  Profile:   default\n"
       "  Workspace: personal (default)\n\n",
       ""},
      {"profiles, none", nullptr, {"profiles"}, "", 0, "No profiles found. Run: tovrel login\n", ""},
      {"profiles",
       signedIn,
       {"profiles"},
       "",
       0,
       "\nProfiles:\n" + rule + "▸ default         Dev Person (dev@tovrel.test)\n" + rule +
           "\nSwitch profile: tovrel --profile <name> <command>\nOr set:         TOVREL_PROFILE=<name>\n\n",
       ""},
      {"logout, not logged in", nullptr, {"logout"}, "", 0, "You are not logged in.\n", ""},
      {"logout", signedIn, {"logout"}, "", 0, "✓ Logged out successfully.\n", ""},
  });
}

// Root may remove any file, so the program runs as nobody, with the profiles
// directory left writable only by root.
TEST(ExitStatus, LogoutThatCannotRemoveTheProfile) {
  if (!tovrel::test::isSuperuser()) GTEST_SKIP() << "needs root to run the program as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run the program as nobody";
  World world;
  world.signIn();
  const fs::path profiles = world.service.home() / ".tovrel/profiles";
  // Mode 0755 lets nobody enter and list the directories but not write to them. Removing a file
  // needs write permission on its directory, not on the file, so this is what makes the removal
  // fail.
  for (const fs::path& dir : {world.service.home(), world.service.home() / ".tovrel", profiles}) {
    fs::permissions(dir, fs::perms(0755));
  }
  // Nobody must be able to read the profile, or logout might not see a login and would end before
  // it tries to remove anything.
  fs::permissions(profiles / "default.json", fs::perms(0644));
  RunOptions options = world.runOptions();
  // Nobody cannot read root's settings file, so the service's address is given.
  auto r = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tovrelBinary(), "logout",
                       "--api-url", world.service.baseURL()},
                      [&] {
                        // The program is started through setpriv and not by runBinary, so these
                        // settings are put in by hand: no update check, and no colour codes in the
                        // output compared below.
                        options.env["TOVREL_SKIP_UPDATE"] = "1";
                        options.env["NO_COLOR"] = "1";
                        return options;
                      }());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Failed to remove local credentials: remove " + (profiles / "default.json").string() +
                       ": permission denied\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(profiles / "default.json"));
}

TEST(ExitStatus, WorkspaceCommands) {
  const std::string rule = core::repeat("─", 72) + "\n";
  const std::string notFound = "Workspace not found: bogus\n  Run: tovrel workspace list\n";
  auto listDown = [](World& w) {
    w.signIn();
    w.refuse("GET", "/cli/workspaces", "Down for maintenance.");
  };
  runRows({
      {"list, not logged in", nullptr, {"workspace", "list"}, "", 1, kNotLoggedIn, ""},
      {"list, fetch fails",
       listDown,
       {"workspace", "list"},
       "",
       1,
       "Failed to fetch workspaces: Down for maintenance.\n",
       ""},
      {"list, workspace cannot be resolved",
       signedIn,
       {"workspace", "list", "--workspace", "ws-nope"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"list, none",
       [](World& w) {
         w.signIn();
         w.answer("GET", "/cli/workspaces", 200, R"({"data": []})");
       },
       {"workspace", "list"},
       "",
       0,
       "No workspaces found.\n",
       ""},
      {"list",
       signedIn,
       {"workspace", "list"},
       "",
       0,
       "\nWorkspaces:\n" + rule + "  NAME                       TYPE         ROLE       ID\n" + rule +
           "* Dev Person                 personal     owner      ws-personal\n"
           "  Acme                       team         admin      ws-acme\n"
           "  Beta                       team         developer  ws-beta\n" +
           rule + "  * active context (explicit ID, profile default, or personal fallback)\n\n",
       ""},
      {"use, not logged in", nullptr, {"workspace", "use", "acme"}, "", 1, kNotLoggedIn, ""},
      {"use, unknown", signedIn, {"workspace", "use", "bogus"}, "", 1, notFound, ""},
      {"use, fetch fails",
       listDown,
       {"workspace", "use", "acme"},
       "",
       1,
       "Failed to fetch workspaces: Down for maintenance.\n",
       ""},
      {"use", signedIn, {"workspace", "use", "acme"}, "", 0, "Active workspace set to: Acme\n", ""},
      {"use personal",
       signedIn,
       {"workspace", "use", "personal"},
       "",
       0,
       "Active workspace reset to personal (default)\n",
       ""},
      {"current, not logged in", nullptr, {"workspace", "current"}, "", 1, kNotLoggedIn, ""},
      {"current, client cannot be built",
       signedIn,
       {"workspace", "current", "--workspace", "ws-nope"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"current, fetch fails",
       [](World& w) {
         w.signIn();
         w.refuse("GET", "/cli/workspaces/current", "Gone fishing.");
       },
       {"workspace", "current"},
       "",
       1,
       "Failed to fetch current workspace: Gone fishing.\n",
       ""},
      {"current",
       signedIn,
       {"workspace", "current", "--workspace", "acme"},
       "",
       0,
       "\nActive workspace context:\n  Selected: acme\n  ID:       ws-acme\n  Resolved: Acme (ws-acme)\n"
       "  Role:     admin\n  Profile:  default\n\n",
       ""},
  });
}

TEST(ExitStatus, SitesAndInit) {
  const std::string rule = core::repeat("─", 88) + "\n";
  const std::string pickerRule = "  " + core::repeat("─", 68) + "\n";
  // What init prints before it reads an answer, shared by the invalid and the successful row. The
  // numbers run on across workspaces: 1 is the personal site, 2 and 3 are Acme's, 4 is Beta's. The
  // input "2\n\n" therefore picks shop.acme.test, and its empty second line keeps the branch main.
  // Piped input is not echoed, so the next message follows the prompt on the same line.
  const std::string picker =
      "Fetching your sites across all workspaces...\n"
      "\n"
      "Select a site to link this project:\n"
      "\n"
      "  Dev Person (personal)  · owner\n" +
      pickerRule +
      "    1  blog.example.test          php          @ web-1\n"
      "\n"
      "  Acme  · admin\n" +
      pickerRule +
      "    2  shop.acme.test             laravel      @ acme-web\n"
      "    3  docs.acme.test             static       @ — · not setup\n"
      "\n"
      "  Beta  · developer\n" +
      pickerRule +
      "    4  api.beta.test              node         @ beta-api\n"
      "\n" +
      pickerRule +
      "  Total: 4 sites across 3 workspace(s)\n"
      "\n"
      "Enter number (comma-separated for multiple): ";
  auto catalogueDown = [](World& w) {
    w.signIn();
    w.refuse("GET", "/cli/catalog", "Catalogue is resting.");
  };
  auto noSites = [](World& w) {
    w.signIn();
    w.answer("GET", "/cli/catalog", 200, R"({"data": {"workspaces": []}})");
  };
  // The row with port 1 matches only the start, because the reason after "request failed: " can
  // differ between systems. In the selection "2,x" the first entry is valid, yet the row expects
  // an error: one bad entry fails the selection as a whole. The init rows that stop early still
  // get "2\n\n", so a lack of input cannot be what ends them.
  runRows({
      {"sites, not logged in", nullptr, {"sites"}, "", 1, kNotLoggedIn, ""},
      {"sites, the service is not running",
       signedIn,
       {"sites", "--api-url", "http://127.0.0.1:1"},
       "",
       1,
       "Failed to fetch sites: request failed: ",
       "",
       Match::start},
      {"sites, fetch fails", catalogueDown, {"sites"}, "", 1, "Failed to fetch sites: Catalogue is resting.\n", ""},
      {"sites, none", noSites, {"sites"}, "", 0, "No sites found.\n", ""},
      {"sites",
       signedIn,
       {"sites"},
       "",
       0,
       "\nYour Sites (all workspaces):\n" + rule +
           "  DOMAIN                     TYPE       STATUS       SERVER          WORKSPACE\n" + rule +
           "  blog.example.test          php        upload       web-1           Dev Person (personal)\n"
           "  shop.acme.test             laravel    upload       acme-web        Acme\n"
           "  docs.acme.test             static     not setup    —               Acme\n"
           "  api.beta.test              node       upload       beta-api        Beta\n" +
           rule + "  Total: 4 sites\n\n",
       ""},
      {"init, not logged in", nullptr, {"init"}, "2\n\n", 1, kNotLoggedIn, ""},
      {"init, fetch fails",
       catalogueDown,
       {"init"},
       "2\n\n",
       1,
       "Fetching your sites across all workspaces...\nFailed to fetch sites: Catalogue is resting.\n",
       ""},
      {"init, no sites",
       noSites,
       {"init"},
       "2\n\n",
       0,
       "Fetching your sites across all workspaces...\nNo sites found. Create a site on Tovrel first.\n",
       ""},
      {"init, invalid selection", signedIn, {"init"}, "2,x\n\n", 1, picker + "Invalid selection: x\n", ""},
      {"init",
       signedIn,
       {"init"},
       "2\n\n",
       0,
       picker + "Git branch for shop.acme.test (from Tovrel: 'main', Enter to keep): "
                "✓ Project initialized! Config saved to .tovrel.json\n"
                "  Default site: shop.acme.test\n"
                "  Deploy branch: main\n"
                "\n"
                "Next step:\n"
                "  • Run: tovrel push\n",
       ""},
  });
}

TEST(ExitStatus, LinkCommands) {
  const std::string useList =
      "\n"
      "Configured sites:\n"
      "--------------------------------------------------\n"
      "▸ 1) shop (shop.acme.test)\n"
      "--------------------------------------------------\n"
      "\n"
      "Select site number: ";
  const std::string show =
      "\n"
      "Project link (.tovrel.json):\n"
      "  Default: shop\n"
      "\n"
      "* shop — shop.acme.test\n"
      "     branch: main\n"
      "\n";
  // A link of the wrong shape, with a number where a site list's entries should be, is reported
  // like a missing one. `use` and `link show` work without a sign-in. `link sync` does not: it
  // prints its message on standard output and leaves "push cancelled" to the shell, which puts the
  // usage report on standard error.
  runRows({
      {"use, not initialised", nullptr, {"use", "shop"}, "", 1, kNotInitialised, ""},
      {"use, a link that cannot be read",
       [](World& w) { w.link("{\"sites\": [1]}"); },
       {"use", "shop"},
       "",
       1,
       kNotInitialised,
       ""},
      {"use, no sites", [](World& w) { w.link(kEmptyLink); }, {"use"}, "", 1, kNoSites, ""},
      {"use, invalid selection",
       [](World& w) { w.link(kShopLink); },
       {"use"},
       "9\n",
       1,
       useList + "Invalid selection.\n",
       ""},
      {"use, unknown alias",
       [](World& w) { w.link(kShopLink); },
       {"use", "nope"},
       "",
       1,
       "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • shop\n",
       ""},
      {"use", [](World& w) { w.link(kShopLink); }, {"use", "shop"}, "", 0, "✓ Default site set to: shop\n", ""},
      {"link show, not initialised", nullptr, {"link", "show"}, "", 1, kNotInitialised, ""},
      {"link show, no sites",
       [](World& w) { w.link(kEmptyLink); },
       {"link", "show"},
       "",
       0,
       "\nProject link (.tovrel.json):\n  Default: (not set)\n\n  No sites configured.\n",
       ""},
      {"link show", [](World& w) { w.link(kShopLink); }, {"link", "show"}, "", 0, show, ""},
      {"link sync, not logged in",
       [](World& w) { w.link(kShopLink); },
       {"link", "sync"},
       "",
       1,
       kNotLoggedIn,
       shellReport({"link", "sync"}, "push cancelled")},
      {"link sync, no sites", signedInWithLink(kEmptyLink), {"link", "sync"}, "", 1, kNoSites, ""},
      {"link sync", signedInWithLink(kShopLink), {"link", "sync"}, "", 0, "\n" + show, ""},
  });
}

// The plan box of the shop site on a clean or changed main.
std::string shopPlan(const std::string& git) {
  // The `git` argument holds complete lines, box edge and line break included, so it can be one
  // line for a clean tree or two when a warning follows. runRows later fills in {commit}, which
  // the box contains once.
  return "\n"
         "┌─ Deploy plan ──────────────────────────────────────────────\n"
         "│ Site:     shop.acme.test\n"
         "│ Alias:    shop\n"
         "│ Match:    git branch mapping\n"
         "│ Branch:   main @ {commit}\n"
         "│ Mode:     git merge\n" +
         git + "│ Server:   idle\n└───────────────────────────────────────────────────────────\n\n";
}

TEST(ExitStatus, StatusAndPush) {
  const std::string changedPlan =
      shopPlan("│ Git:      1 uncommitted change(s) ⚠\n│ Warning:  deploying production branch with local changes ⚠\n");
  const std::string productionQuestion =
      "  You are deploying a production branch with uncommitted changes.\n  Continue anyway? [y/N]: ";
  auto onMain = [](const char* json) {
    return [json](World& w) {
      w.signIn();
      w.repo();
      w.link(json);
    };
  };
  auto changedMain = [](World& w) {
    w.signIn();
    w.repo();
    w.link(kShopLink);
    // Rewrites a file that repo() has committed, which gives exactly one uncommitted change on
    // main. That number is part of changedPlan, so touching a second file here would break the
    // rows.
    writeFile(w.service.projectFile("index.html"), "<h1>Changed</h1>\n");
  };
  // Two sites, neither mapped to the branch checked out.
  auto unmapped = [](World& w) {
    w.signIn();
    // Neither site deploys from `feature`, and with two sites there is no single choice left. The
    // commands then have to ask, or give up when --yes rules out asking.
    w.repo("feature");
    w.link(kShopAndFarLink);
  };
  // The aliases are listed in sorted order, far before shop, although the link has shop first; the
  // star marks the default. With two entries, the answer 9 is out of range. `push` adds
  // "Cancelled." to this text and `status` does not.
  const std::string menu =
      "No site is mapped to git branch 'feature'.\n"
      "\n"
      "Select site to deploy:\n" +
      core::repeat("-", 60) +
      "\n"
      "  1) far — api.beta.test [branch: develop]\n"
      "* 2) shop — shop.acme.test [branch: main]\n" +
      core::repeat("-", 60) + "\n\nSelect site number: Invalid selection.\n";
  auto infoDown = [](World& w) {
    w.signIn();
    w.repo();
    w.link(kShopLink);
    w.refuse("GET", "/cli/sites/site-shop/info", "Database unavailable.");
  };
  // Two sites on main make the branch ambiguous. With --yes the push may not ask, so it stops and
  // names both aliases, even though the link has a default.
  const char* twoOnMain = R"({"default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
    "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "main"}}})";
  const char* blogOnMain = R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "main"}}})";
  // The workspace at the top of the link is unknown, while the site's own is good, so these rows
  // fail on the link's workspace. kShopAndFarLink covers the other case, a bad workspace on the
  // chosen site.
  const char* unknownWorkspaceLink = R"({"workspace_id": "ws-nope", "default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})";
  // --yes does not answer the question about a changed production branch: with no input the push
  // cancels and points to --force, and with "n" it cancels without that hint. Without --yes, "n"
  // and the end of input give the same text. --dry-run does not ask and exits with 0 even on a
  // changed tree.
  runRows({
      {"status, not logged in", [](World& w) { w.link(kShopLink); }, {"status"}, "", 1, kNotLoggedIn, ""},
      {"status, not initialised", signedIn, {"status"}, "", 1, kNotInitialised, ""},
      {"status, workspace cannot be resolved", onMain(unknownWorkspaceLink), {"status"}, "", 1, kUnknownWorkspace, ""},
      {"status, unknown site",
       onMain(kShopLink),
       {"status", "--site", "nope"},
       "",
       1,
       "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • shop\n",
       ""},
      {"status, invalid selection", unmapped, {"status"}, "9\n", 1, menu, ""},
      {"status, client cannot be built",
       onMain(kShopAndFarLink),
       {"status", "--site", "far"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"status, site info fails",
       infoDown,
       {"status"},
       "",
       1,
       "Failed to fetch site info\n  Database unavailable.\n",
       ""},
      {"status",
       onMain(kShopLink),
       {"status"},
       "",
       0,
       shopPlan("│ Git:      clean\n") + "  Ready to deploy — run: tovrel push\n\n",
       ""},

      {"push, not logged in", [](World& w) { w.link(kShopLink); }, {"push"}, "", 1, kNotLoggedIn, ""},
      {"push, not initialised", signedIn, {"push"}, "", 1, kNotInitialised, ""},
      {"push, workspace cannot be resolved", onMain(unknownWorkspaceLink), {"push"}, "", 1, kUnknownWorkspace, ""},
      {"push, no sites", onMain(kEmptyLink), {"push"}, "", 1, kNoSites, ""},
      {"push, the link cannot be synced",
       [](World& w) {
         w.signIn();
         w.repo();
         w.link(kShopLink);
         w.refuse("GET", "/cli/catalog", "Catalogue is resting.");
       },
       {"push"},
       "",
       1,
       "Failed to sync project config\n  Catalogue is resting.\n",
       ""},
      {"push, branch mappings incomplete",
       onMain(R"({"default": "blog", "sites": {"blog": {"site_id": "site-blog", "domain": "blog.example.test"}}})"),
       {"push"},
       "",
       1,
       "Branch mappings are incomplete.\n  Run: tovrel link sync\n",
       ""},
      {"push, unknown site",
       onMain(kShopLink),
       {"push", "--site", "nope"},
       "",
       1,
       "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • shop\nCancelled.\n",
       ""},
      {"push --yes, the branch maps to two sites",
       onMain(twoOnMain),
       {"push", "--yes"},
       "",
       1,
       "branch 'main' maps to multiple sites (blog, shop); use --site\n",
       ""},
      {"push --yes, no site for the branch",
       unmapped,
       {"push", "--yes"},
       "",
       1,
       "No site is mapped to git branch 'feature'.\n"
       "multiple sites configured; use --site or map deploy_branch in .tovrel.json\n",
       ""},
      {"push, invalid selection", unmapped, {"push"}, "9\n", 1, menu + "Cancelled.\n", ""},
      {"push, client cannot be built",
       onMain(kShopAndFarLink),
       {"push", "--site", "far"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"push, site info fails", infoDown, {"push"}, "", 1, "Failed to fetch site info\n  Database unavailable.\n", ""},
      {"push, declined", changedMain, {"push"}, "n\n", 1, changedPlan + productionQuestion + "Cancelled.\n", ""},
      {"push, end of input", changedMain, {"push"}, "", 1, changedPlan + productionQuestion + "Cancelled.\n", ""},
      {"push --yes without a terminal to confirm",
       changedMain,
       {"push", "--yes"},
       "",
       1,
       changedPlan + productionQuestion +
           "Cancelled.\n  Use --force to deploy a production branch with uncommitted changes.\n",
       ""},
      {"push --yes, declined",
       changedMain,
       {"push", "--yes"},
       "n\n",
       1,
       changedPlan + productionQuestion + "Cancelled.\n",
       ""},
      {"push, an answer the menu does not have",
       onMain(blogOnMain),
       {"push"},
       "maybe\n",
       1,
       "  Choose an option [E/d/c]: Cancelled.\n",
       "",
       Match::end},
      {"push --dry-run",
       changedMain,
       {"push", "--dry-run"},
       "",
       0,
       changedPlan + "  Dry run — no deployment started.\n",
       ""},
      {"push, the upload fails",
       [](World& w) {
         w.signIn();
         w.repo();
         w.link(kShopLink);
         // Only the upload request is refused, so the plan and the packing before it succeed. The
         // expected text starts at " MB" and matches the end, which leaves out the size printed
         // before it. The status differs from the 500 that refuse() gives, and the message still
         // comes from the body.
         w.answer("POST", "/cli/sites/site-shop/deploy", 507, R"({"message": "Storage is full.", "status": 507})");
       },
       {"push"},
       "",
       1,
       " MB\n"
       "\n"
       "Deployment failed\n"
       "  Storage is full.\n",
       "",
       Match::end},
  });
}

TEST(ExitStatus, SiteCommands) {
  // One link serves both outcomes: the default site shop can be reached, while --site far names a
  // site in a workspace that the account does not have.
  auto signedInShopAndFar = signedInWithLink(kShopAndFarLink);
  // These git-merge rows take the site from the link's default, which is why one of them makes far
  // the default where the deployments row passes --site. Asking for a state that is already set is
  // no failure and exits with 0, whereas --enable and --disable together exit with 1.
  runRows({
      {"deployments, not logged in", [](World& w) { w.link(kShopLink); }, {"deployments"}, "", 1, kNotLoggedIn, ""},
      {"deployments, not initialised", signedIn, {"deployments"}, "", 1, kNotInitialised, ""},
      {"deployments, unknown site",
       signedInShopAndFar,
       {"deployments", "--site", "nope"},
       "",
       1,
       "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • far\n  • shop\n",
       ""},
      {"deployments, client cannot be built",
       signedInShopAndFar,
       {"deployments", "--site", "far"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"deployments, fetch fails",
       signedInToShopWhileRefusing("GET", "/cli/sites/site-shop/deployments", "Deployments are resting."),
       {"deployments"},
       "",
       1,
       "Failed to fetch deployments: Deployments are resting.\n",
       ""},
      {"deployments, none",
       signedInShopAndFar,
       {"deployments"},
       "",
       0,
       "No deployments found for shop.acme.test.\n",
       ""},

      {"git-merge, not logged in", [](World& w) { w.link(kShopLink); }, {"git-merge"}, "", 1, kNotLoggedIn, ""},
      {"git-merge, not initialised", signedIn, {"git-merge"}, "", 1, kNotInitialised, ""},
      {"git-merge, default site not in the link",
       signedInWithLink(R"({"default": "gone", "sites": {}})"),
       {"git-merge"},
       "",
       1,
       "Default site not found in .tovrel.json\n",
       ""},
      {"git-merge, client cannot be built",
       signedInWithLink(R"({"default": "far", "sites": {
         "far": {"site_id": "site-api", "domain": "api.beta.test", "workspace_id": "ws-nope"}}})"),
       {"git-merge"},
       "",
       1,
       kUnknownWorkspace,
       ""},
      {"git-merge --enable --disable",
       signedInWithLink(kShopLink),
       {"git-merge", "--enable", "--disable"},
       "",
       1,
       "Cannot use --enable and --disable together.\n",
       ""},
      {"git-merge, site info fails",
       signedInToShopWhileRefusing("GET", "/cli/sites/site-shop/info", "Database unavailable."),
       {"git-merge"},
       "",
       1,
       "Failed to get site info: Database unavailable.\n",
       ""},
      {"git-merge, toggling fails",
       signedInToShopWhileRefusing("POST", "/cli/sites/site-shop/toggle-git-merge", "Toggle is stuck."),
       {"git-merge", "--disable"},
       "",
       1,
       "Failed to toggle git merge: Toggle is stuck.\n",
       ""},
      {"git-merge",
       signedInWithLink(kShopLink),
       {"git-merge"},
       "",
       0,
       "Site: shop.acme.test\nGit merge: enabled\n  Uploaded code is merged with existing code (like git push).\n\n"
       "Use --enable or --disable to change.\n",
       ""},
      {"git-merge --enable, already on",
       signedInWithLink(kShopLink),
       {"git-merge", "--enable"},
       "",
       0,
       "Git merge is already enabled.\n",
       ""},
      {"git-merge --disable",
       signedInWithLink(kShopLink),
       {"git-merge", "--disable"},
       "",
       0,
       "✓ Git merge disabled for shop.acme.test\n  Uploaded code will completely replace existing code.\n",
       ""},
  });
}

}  // namespace
}  // namespace tovrel::testing
