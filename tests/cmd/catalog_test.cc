// The site catalogue: flattening the service's answer into numbered rows,
// the link-workspace rules, the picker and table layouts, and `sites`.
#include "cmd/catalog.h"

#include <gtest/gtest.h>

#include <sstream>

#include "api/client.h"
#include "support/platform.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

// The defaults describe a site that is set up. Passing "" for the type, setup or server brings out
// the dashes and "not setup" marks. WorkspaceID and WorkspaceName are left alone, so a test sets
// them itself when a site should belong elsewhere.
api::Site site(std::string id, std::string domain, std::string appType = "php", std::string setupType = "upload",
               std::string server = "web-1") {
  api::Site s;
  s.ID = std::move(id);
  s.Domain = std::move(domain);
  s.AppType = std::move(appType);
  s.SetupType = std::move(setupType);
  s.Server.Name = std::move(server);
  return s;
}

api::CatalogWorkspace workspace(std::string id, std::string name, bool personal, std::string role,
                                std::vector<api::Site> sites) {
  api::CatalogWorkspace w;
  w.ID = std::move(id);
  w.Name = std::move(name);
  // Built from w.ID and not from id, which has been moved from by now. "ws-acme" becomes
  // "ws-acme-slug", so a slug printed in place of an id would be noticed.
  w.Slug = w.ID + "-slug";
  // Type and IsPersonal come from the same flag, so a test workspace cannot contradict itself.
  w.Type = personal ? "personal" : "team";
  w.IsPersonal = personal;
  w.CurrentUserRole = std::move(role);
  w.Sites = std::move(sites);
  return w;
}

// Two workspaces with two sites each and a third without any.
api::Catalog threeWorkspaces() {
  // The sites get the row numbers 1 to 4 in this order. The site s4 has no type, setup or server
  // and exercises the placeholders; "Empty" checks that a workspace without sites adds neither
  // rows nor a heading.
  api::Catalog c;
  c.Workspaces.push_back(workspace("ws-me", "Me", true, "owner",
                                   {site("s1", "blog.example.test"), site("s2", "notes.example.test", "static")}));
  c.Workspaces.push_back(workspace(
      "ws-acme", "Acme", false, "admin",
      {site("s3", "shop.acme.test", "laravel", "upload", "acme-web"), site("s4", "docs.acme.test", "", "", "")}));
  c.Workspaces.push_back(workspace("ws-empty", "Empty", false, "viewer", {}));
  return c;
}

// Captures what a printing function writes. The context holds a pointer to the stream inside the
// same object, so the object must stay where it was built: moving it would leave the pointer on
// the old stream.
struct Printed {
  std::ostringstream out;
  Context ctx;
  explicit Printed(bool colour = false) {
    ctx.io.out = &out;
    ctx.io.colour = colour;
  }
};

TEST(FlattenCatalog, NumbersRowsAcrossWorkspacesInOrder) {
  // A null catalogue is allowed and gives no rows.
  EXPECT_TRUE(flattenCatalog(nullptr).empty());
  const api::Catalog catalog = threeWorkspaces();
  const std::vector<catalogEntry> rows = flattenCatalog(&catalog);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {{"blog.example.test", "ws-me"},
                                                                 {"notes.example.test", "ws-me"},
                                                                 {"shop.acme.test", "ws-acme"},
                                                                 {"docs.acme.test", "ws-acme"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Numbers start at 1 and do not restart per workspace: shop.acme.test is the first site of
    // Acme but row 3. The cast gives the unsigned loop index a signed type for the comparison.
    EXPECT_EQ(rows[i].Index, static_cast<long long>(i + 1));
    EXPECT_EQ(rows[i].Site.Domain, want[i].first);
    EXPECT_EQ(rows[i].Workspace.ID, want[i].second);
  }
  EXPECT_TRUE(rows[0].Workspace.IsPersonal);
  EXPECT_EQ(rows[2].Workspace.CurrentUserRole, "admin");
  EXPECT_EQ(rows[2].Workspace.Slug, "ws-acme-slug");
}

TEST(FlattenCatalog, SiteWorkspaceReplacesIdAndNameOnlyWhenNotEmpty) {
  api::Catalog catalog;
  api::Site moved = site("s1", "a.test");
  moved.WorkspaceID = "ws-other";
  moved.WorkspaceName = " ";  // not empty, so it counts although blank
  api::Site kept = site("s2", "b.test");
  // The list takes copies of both sites, so their fields have to be set before this line.
  catalog.Workspaces.push_back(workspace("ws-acme", "Acme", false, "admin", {moved, kept}));
  const std::vector<catalogEntry> rows = flattenCatalog(&catalog);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Workspace.ID, "ws-other");
  EXPECT_EQ(rows[0].Workspace.Name, " ");
  EXPECT_EQ(rows[0].Workspace.Slug, "ws-acme-slug");  // the other fields stay the workspace's
  EXPECT_EQ(rows[0].Workspace.CurrentUserRole, "admin");
  EXPECT_EQ(rows[1].Workspace.ID, "ws-acme");
  EXPECT_EQ(rows[1].Workspace.Name, "Acme");
}

TEST(FindCatalogEntry, MatchesTheRowNumber) {
  const api::Catalog catalog = threeWorkspaces();
  const std::vector<catalogEntry> rows = flattenCatalog(&catalog);
  // Asserted first because the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(findCatalogEntry(rows, 3).has_value());
  EXPECT_EQ(findCatalogEntry(rows, 3)->Site.Domain, "shop.acme.test");
  // With four rows, 0 and 5 are the nearest numbers outside the range. Both give an empty
  // optional, not the closest row.
  EXPECT_FALSE(findCatalogEntry(rows, 0).has_value());
  EXPECT_FALSE(findCatalogEntry(rows, 5).has_value());
  EXPECT_FALSE(findCatalogEntry({}, 1).has_value());
}

TEST(WorkspaceLabels, KeyLabelAndRole) {
  struct Case {
    catalogWorkspaceRef ref;
    std::string key, label, role;
  };
  // The key prefers the trimmed id, so " ws-1 " gives "id:ws-1"; a blank id falls back to the
  // trimmed name, and with both blank "name:" remains. The label uses "Account" for a blank name
  // and adds "(personal)" by the flag. A blank role gives an empty string, without the dot.
  const std::vector<Case> cases = {
      {{" ws-1 ", "Acme", "acme", "team", false, "admin"}, "id:ws-1", "Acme", "· admin"},
      {{"", " Acme ", "", "", false, " developer "}, "name:Acme", "Acme", "· developer"},
      {{"  ", "   ", "", "", false, ""}, "name:", "Account", ""},
      {{"ws-me", "Me", "me", "personal", true, "  "}, "id:ws-me", "Me (personal)", ""},
      {{"ws-me", "", "me", "personal", true, "owner"}, "id:ws-me", "Account (personal)", "· owner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogWorkspaceKey(c.ref), c.key) << c.ref.Name;
    EXPECT_EQ(workspaceLabelRef(c.ref), c.label) << c.ref.Name;
    EXPECT_EQ(workspaceRoleLabelRef(c.ref), c.role) << c.ref.Name;
  }
}

TEST(WorkspaceForEntry, IdAndNameStoredInTheLink) {
  struct Case {
    std::string siteWsID, siteWsName;
    catalogWorkspaceRef ws;
    std::string wantID, wantName;
  };
  // The site's own value wins over the workspace's, and both are trimmed. Blank counts as missing
  // here, unlike in flattenCatalog, where a name of one space still replaces the workspace's. In
  // the last row the personal flag empties the id even though the site names one.
  const std::vector<Case> cases = {
      {"", "", {" ws-acme ", " Acme ", "", "", false, ""}, "ws-acme", "Acme"},
      {" ws-site ", " Site WS ", {"ws-acme", "Acme", "", "", false, ""}, "ws-site", "Site WS"},
      {"  ", "  ", {"ws-acme", "Acme", "", "", false, ""}, "ws-acme", "Acme"},
      // A personal site is reached unscoped, but its workspace still has a name.
      {"ws-me", "", {"ws-me", "Me", "", "", true, ""}, "", "Me"},
  };
  for (const Case& c : cases) {
    // Built by hand instead of by flattenCatalog, which would already have copied the site's
    // values into Workspace and hidden the choice between the two.
    catalogEntry row;
    row.Site.WorkspaceID = c.siteWsID;
    row.Site.WorkspaceName = c.siteWsName;
    row.Workspace = c.ws;
    EXPECT_EQ(workspaceIDForEntry(row), c.wantID) << c.siteWsID;
    EXPECT_EQ(workspaceNameForEntry(row), c.wantName) << c.siteWsID;
  }
}

TEST(SetProjectWorkspace, CommonWorkspaceOrNone) {
  const api::Catalog catalog = threeWorkspaces();
  const std::vector<catalogEntry> rows = flattenCatalog(&catalog);
  // These references point into rows, so rows must not change while they are in use.
  const catalogEntry& personal = rows[0];
  const catalogEntry& acme1 = rows[2];
  const catalogEntry& acme2 = rows[3];
  // A copy of an Acme row in which just the workspace id differs, so a different result for the
  // pair can come from nothing but the id.
  catalogEntry beta = acme1;
  beta.Workspace.ID = "ws-beta";

  struct Case {
    std::string name;
    std::vector<catalogEntry> chosen;
    std::string want;
  };
  // Two Acme rows agree and store "ws-acme". A personal row counts as unscoped, so together with a
  // team row there is no common id and the result is empty, as it is for two different teams.
  const std::vector<Case> cases = {
      {"no rows keep the old value", {}, "old"},    {"one team workspace", {acme1, acme2}, "ws-acme"},
      {"team and personal", {acme1, personal}, ""}, {"two team workspaces", {acme1, beta}, ""},
      {"personal only", {personal, rows[1]}, ""},
  };
  for (const Case& c : cases) {
    config::ProjectConfig link;
    // A non-empty start value separates "left alone" from "cleared": an empty selection keeps
    // "old", while rows without a common workspace replace it with an empty string.
    link.WorkspaceID = "old";
    setProjectWorkspaceFromEntries(link, c.chosen);
    EXPECT_EQ(link.WorkspaceID, c.want) << c.name;
  }
}

// Indented by two blanks and ended by a newline, so the expected texts can join it to their lines
// directly.
const std::string kPickerRule = "  ────────────────────────────────────────────────────────────────────\n";

TEST(CatalogPicker, GroupsRowsUnderTheirWorkspace) {
  const api::Catalog catalog = threeWorkspaces();
  Printed p;
  printCatalogPicker(p.ctx, "Select a site:", catalog, flattenCatalog(&catalog));
  // Domains are padded to 26 characters and types to 12, each followed by a blank, so the 17
  // characters of "blog.example.test" get 10 blanks. The total says 2 workspaces although the
  // catalogue has 3, because the empty one is not counted.
  EXPECT_EQ(p.out.str(),
            "\n"
            "Select a site:\n"
            "\n"
            "  Me (personal)  · owner\n" +
                kPickerRule +
                "    1  blog.example.test          php          @ web-1\n"
                "    2  notes.example.test         static       @ web-1\n"
                "\n"
                "  Acme  · admin\n" +
                kPickerRule +
                "    3  shop.acme.test             laravel      @ acme-web\n"
                "    4  docs.acme.test             —            @ — · not setup\n"
                "\n" +
                kPickerRule +
                "  Total: 4 sites across 2 workspace(s)\n"
                "\n");
}

TEST(CatalogPicker, SitesOfAnotherWorkspaceMoveUnderItsHeading) {
  api::Catalog catalog;
  api::Site moved = site("s1", "moved.test");
  // Just the id is set, so the heading must come from the catalogue's ws-beta. Its name is blank,
  // which is why that heading reads "Account".
  moved.WorkspaceID = "ws-beta";
  api::Site lost = site("s2", "lost.test");
  lost.WorkspaceID = "ws-gone";
  // Longer than both columns. Values are not cut: they push the rest of the line to the right and
  // keep one separating blank.
  api::Site longName = site("s3", "a-very-long-domain-name.example.test", "wordpress-multisite");
  catalog.Workspaces.push_back(workspace("ws-acme", "Acme", false, "", {moved, lost, longName}));
  catalog.Workspaces.push_back(workspace("ws-beta", "  ", false, "viewer", {site("s4", "beta.test")}));
  Printed p;
  printCatalogPicker(p.ctx, "Pick", catalog, flattenCatalog(&catalog));
  // lost.test names no workspace of the catalogue: no heading shows it, but
  // its number stays taken.
  EXPECT_EQ(p.out.str(),
            "\nPick\n\n"
            "  Acme\n" +
                kPickerRule +
                "    3  a-very-long-domain-name.example.test wordpress-multisite @ web-1\n"
                "\n"
                "  Account  · viewer\n" +
                kPickerRule +
                "    1  moved.test                 php          @ web-1\n"
                "    4  beta.test                  php          @ web-1\n"
                "\n" +
                kPickerRule + "  Total: 4 sites across 2 workspace(s)\n\n");
}

TEST(CatalogPicker, ColoursHeadingsAndTheNotSetupMark) {
  api::Catalog catalog;
  // Has a type but no setup, which shows that the "not setup" mark depends on the setup alone;
  // "php" is still printed.
  catalog.Workspaces.push_back(workspace("ws-acme", "Acme", false, "admin", {site("s1", "a.test", "php", "")}));
  catalog.Workspaces.push_back(workspace("ws-me", "Me", true, "", {site("s2", "b.test")}));
  Printed p(/*colour=*/true);
  printCatalogPicker(p.ctx, "Pick", catalog, flattenCatalog(&catalog));
  // Title, heading, role and mark each open their own colour and reset it before the line ends, so
  // nothing spills into the next line. Rules and plain rows carry no codes, and a blank role
  // leaves no empty coloured piece behind "Me (personal)".
  EXPECT_EQ(p.out.str(),
            "\n\x1b[36mPick\x1b[0m\n\n"
            "\x1b[96;1m  Acme\x1b[0m\x1b[90m  · admin\x1b[0m\n" +
                kPickerRule + "    1  a.test                     php          @ web-1\x1b[33m · not setup\x1b[0m\n\n" +
                "\x1b[96;1m  Me (personal)\x1b[0m\n" + kPickerRule +
                "    2  b.test                     php          @ web-1\n\n" + kPickerRule +
                "  Total: 2 sites across 2 workspace(s)\n\n");
}

// Starts at the left edge, unlike the picker's indented rule.
const std::string kTableRule =
    "────────────────────────────────────────────────────────────────────────────────────────\n";

TEST(CatalogTable, OneLinePerRowWithDashesForEmptyValues) {
  const api::Catalog catalog = threeWorkspaces();
  Printed p;
  printCatalogTable(p.ctx, flattenCatalog(&catalog));
  // An empty type or server becomes a dash, while an empty setup is spelled out as "not setup".
  // The dash takes three bytes in UTF-8 but one column, so it is followed by as many blanks as any
  // other single character.
  EXPECT_EQ(p.out.str(),
            "\n"
            "Your Sites (all workspaces):\n" +
                kTableRule + "  DOMAIN                     TYPE       STATUS       SERVER          WORKSPACE\n" +
                kTableRule +
                "  blog.example.test          php        upload       web-1           Me (personal)\n"
                "  notes.example.test         static     upload       web-1           Me (personal)\n"
                "  shop.acme.test             laravel    upload       acme-web        Acme\n"
                "  docs.acme.test             —          not setup    —               Acme\n" +
                kTableRule +
                "  Total: 4 sites\n"
                "\n");
}

TEST(CatalogTable, KeepsRowsInPlaceWithTheSitesOwnWorkspaceName) {
  api::Catalog catalog;
  api::Site moved = site("s1", "a-very-long-domain-name.example.test");
  // No workspace of this catalogue has the id "ws-beta". The picker would have no heading for such
  // a row, but the table still lists it in its place, under the name the site brings along.
  moved.WorkspaceID = "ws-beta";
  moved.WorkspaceName = "Beta";
  catalog.Workspaces.push_back(workspace("ws-acme", "Acme", false, "admin", {moved, site("s2", "ü.test")}));
  Printed p;
  printCatalogTable(p.ctx, flattenCatalog(&catalog));
  // "ü.test" gets 21 blanks to fill the domain column, because its width is counted as 6
  // characters and not as 7 bytes.
  EXPECT_EQ(p.out.str(), "\nYour Sites (all workspaces):\n" + kTableRule +
                             "  DOMAIN                     TYPE       STATUS       SERVER          WORKSPACE\n" +
                             kTableRule +
                             "  a-very-long-domain-name.example.test php        upload       web-1           Beta\n"
                             "  ü.test                     php        upload       web-1           Acme\n" +
                             kTableRule + "  Total: 2 sites\n\n");
}

// `sites` against the local service.
class SitesCommand : public ::testing::Test {
 protected:
  testing::ServiceFixture service;

  // Runs that share a process must not see each other's selectors.
  void SetUp() override { clearSelectors(); }
  void TearDown() override { clearSelectors(); }
  // Called before and after each test, because the variables belong to the process and would
  // otherwise reach the next test's runs.
  static void clearSelectors() {
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
  }
};

TEST_F(SitesCommand, ListsEverySiteOfEveryWorkspaceUnscoped) {
  service.signIn();
  // The environment and the option name two different workspaces. If either were obeyed, the list
  // would lack sites or the request would carry a workspace header.
  tovrel::test::setEnv("TOVREL_WORKSPACE", "beta");
  auto r = service.run({"sites", "--workspace", "acme"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\nYour Sites (all workspaces):\n" + kTableRule +
                       "  DOMAIN                     TYPE       STATUS       SERVER          WORKSPACE\n" + kTableRule +
                       "  blog.example.test          php        upload       web-1           Dev Person (personal)\n"
                       "  shop.acme.test             laravel    upload       acme-web        Acme\n"
                       "  docs.acme.test             static     not setup    —               Acme\n"
                       "  api.beta.test              node       upload       beta-api        Beta\n" +
                       kTableRule + "  Total: 4 sites\n\n");
  // One catalogue call, with the profile's token and no workspace scope,
  // whatever the option and the environment say.
  auto requests = service.server().requests();
  // Asserted because the lines below index the first entry. It also shows that the selectors cause
  // no workspace lookup of their own.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/cli/catalog");
  EXPECT_TRUE(requests[0].authorization.starts_with("Bearer ")) << requests[0].authorization;
  EXPECT_FALSE(requests[0].hasWorkspaceHeader);
}

TEST_F(SitesCommand, ReportsProblemsAndFailsWhenItCannotList) {
  struct Case {
    std::string name;
    bool signedIn;
    devserver::FaultRule fault;
    std::string want;
    int exitCode;
  };
  using testing::answerOnce;
  // Matches a path that the command does not request, so the case without a fault can go through
  // the same addFault call as the others.
  const auto none = answerOnce("", "/never", 500, "");
  // The service's own "Token expired." is not shown: a 401 is replaced by the advice to log in
  // again.
  const auto expired = answerOnce("", "/cli/catalog", 401, R"({"message": "Token expired."})");
  // With an empty body there is no message to quote, so the expected text falls back to the status
  // code.
  const auto broken = answerOnce("", "/cli/catalog", 500, "");
  const auto empty =
      answerOnce("", "/cli/catalog", 200, R"({"data": {"workspaces": [{"id": "ws-x", "name": "X", "sites": []}]}})");
  // Valid JSON with a string where the list of workspaces belongs, so the failure arises while the
  // catalogue is read and not in the transport.
  const auto wrongType = answerOnce("", "/cli/catalog", 200, R"({"data": {"workspaces": "none"}})");
  const std::vector<Case> cases = {
      {"not logged in", false, none, "You are not logged in. Run: tovrel login\n", 1},
      {"expired token", true, expired, "Failed to fetch sites: Authentication failed. Please run: tovrel login\n", 1},
      {"service failure", true, broken, "Failed to fetch sites: Request failed (HTTP 500).\n", 1},
      {"no sites", true, empty, "No sites found.\n", 0},
  };
  for (const Case& c : cases) {
    // Removes the profile an earlier case left behind, so that signedIn alone decides whether
    // there is a token.
    std::filesystem::remove_all(service.home() / ".tovrel/profiles");
    if (c.signedIn) service.signIn();
    service.server().clearFaults();
    // Added after signIn, so that the sign-in cannot use up an answer that is given once.
    ASSERT_TRUE(service.server().addFault(c.fault)) << c.name;
    auto r = service.run({"sites"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.out, c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  // The last case signed in and its profile is still there, so this run gets as far as the
  // catalogue request.
  service.server().clearFaults();
  ASSERT_TRUE(service.server().addFault(wrongType));
  auto r = service.run({"sites"});
  EXPECT_EQ(r.exitCode, 1);
  // The end of the message describes the parse error in detail and is left open.
  EXPECT_TRUE(r.out.starts_with("Failed to fetch sites: failed to parse catalog: ")) << r.out;
}

}  // namespace
}  // namespace tovrel::cmd
