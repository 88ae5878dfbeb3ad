/*
 * Builds the JSON documents the commands can emit and keeps standard output free for them. While
 * an enabled JSONOutput lives, whatever is written through the context's output goes to the error
 * stream, and emit alone writes to the stream saved at construction. The document functions touch
 * no stream: each turns its data into an ordered_json, whose keys stay in the order written, and
 * returns the encoded text for the caller to emit. Most text fields pass through textOrNull, so a
 * reader sees null rather than an empty string where a value is absent.
 */
#include "cmd/json_output.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "cmd/client.h"

namespace tovrel::cmd {

namespace {

using nlohmann::ordered_json;

// Text as sent, or null when there is none.
ordered_json textOrNull(const std::string& text) {
  // Keys stay present with a null value, so the shape of a document does not depend on which
  // values are known.
  if (text.empty()) return nullptr;
  return text;
}

// Starting from array() matters: a default-constructed value would encode an empty list as null
// instead of [].
ordered_json textList(const std::vector<std::string>& items) {
  ordered_json list = ordered_json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Two-space indentation; text that is not valid UTF-8 is written with
// U+FFFD instead of failing the whole document.
std::string encode(const ordered_json& doc) { return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace); }

ordered_json workspaceObject(const api::Workspace& ws) {
  // The library reads a braced list of string-and-value pairs as an object; a bare string among
  // the pairs would turn the whole into an array.
  return {{"id", textOrNull(ws.ID)},     {"name", textOrNull(ws.Name)},  {"slug", textOrNull(ws.Slug)},
          {"type", textOrNull(ws.Type)}, {"is_personal", ws.IsPersonal}, {"role", textOrNull(ws.CurrentUserRole)}};
}

ordered_json siteObject(const catalogEntry& row) {
  const api::Site& site = row.Site;
  ordered_json server = nullptr;
  // Any one of the three is enough for an object. A server with only a name gives null for id and
  // ip, while one with nothing filled in gives null for the whole "server" key.
  if (!site.Server.ID.empty() || !site.Server.Name.empty() || !site.Server.IP.empty()) {
    server = {
        {"id", textOrNull(site.Server.ID)}, {"name", textOrNull(site.Server.Name)}, {"ip", textOrNull(site.Server.IP)}};
  }
  return {{"id", textOrNull(site.ID)},
          {"domain", textOrNull(site.Domain)},
          {"app_type", textOrNull(site.AppType)},
          {"setup_type", textOrNull(site.SetupType)},
          {"repo_status", textOrNull(site.RepoStatus)},
          {"deploy_branch", textOrNull(site.DeployBranch)},
          {"git_merge", site.GitMerge},
          {"server", server},
          {"workspace", workspaceObject(row.Workspace)}};
}

// Tests the flags in the same order as printDeployPlan, so the box and the document name the same
// mode. A new mode has to be added in both.
std::string planMode(const deployPlan& plan) {
  if (plan.GitMergeDisabled) return "full_replace";
  if (plan.FirstDeploy) return "first_deploy";
  return "git_merge";
}

}  // namespace

// The streams and the colour setting are saved even when disabled, so emit and the destructor work
// the same in both cases. The context is held by reference and must outlive this object.
JSONOutput::JSONOutput(Context& ctx, bool enabled)
    : ctx_(ctx), enabled_(enabled), out_(ctx.io.out), outRedraws_(ctx.io.outRedraws), colour_(ctx.io.colour) {
  if (!enabled_) return;
  // The redraw flag moves with the stream, since it describes the stream being written to.
  // Anything that copied ctx.io before this point still holds the old output.
  ctx_.io.out = ctx_.io.err;
  ctx_.io.outRedraws = ctx_.io.errRedraws;
  ctx_.io.colour = false;
}

// Puts back the three saved values unconditionally, so changes made to them during this object's
// lifetime are lost. Nested objects must end in reverse order of creation, as scoped variables do.
JSONOutput::~JSONOutput() {
  ctx_.io.out = out_;
  ctx_.io.outRedraws = outRedraws_;
  ctx_.io.colour = colour_;
}

// Writes to the saved stream and not to ctx_.io.out, which is the error stream while enabled. The
// flush hands the document over at once instead of leaving it in the buffer.
void JSONOutput::emit(const std::string& document) const {
  *out_ << document << '\n';
  out_->flush();
}

std::string whoamiDocument(const std::string& profile, const config::Credentials& creds, bool tokenFromEnvironment,
                           TokenChecked checked) {
  ordered_json document = {{"profile", profile},
                           {"name", textOrNull(creds.Name)},
                           {"email", textOrNull(creds.Email)},
                           {"workspace_id", textOrNull(creds.WorkspaceID)},
                           {"workspace_name", textOrNull(creds.WorkspaceName)},
                           {"workspace_slug", textOrNull(creds.WorkspaceSlug)},
                           {"token_source", tokenFromEnvironment ? "environment" : "profile"}};
  // The key is left out unless the token was checked and accepted, so its absence means "not
  // confirmed", not "refused".
  if (checked == TokenChecked::Accepted) document["token_accepted"] = true;
  return encode(document);
}

// The active mark is found by comparing names. An active profile missing from the list is still
// named at the top, with no entry marked.
std::string profilesDocument(const std::string& activeProfile,
                             const std::vector<std::pair<std::string, config::Credentials>>& profiles) {
  ordered_json list = ordered_json::array();
  for (const auto& [name, creds] : profiles) {
    list.push_back({{"profile", name},
                    {"name", textOrNull(creds.Name)},
                    {"email", textOrNull(creds.Email)},
                    {"workspace_id", textOrNull(creds.WorkspaceID)},
                    {"active", name == activeProfile}});
  }
  return encode({{"active_profile", activeProfile}, {"profiles", list}});
}

std::string workspaceListDocument(const std::vector<api::Workspace>& list, const std::string& activeID) {
  ordered_json workspaces = ordered_json::array();
  for (const api::Workspace& ws : list) {
    ordered_json item = workspaceObject(ws);
    // Added to the finished object, so it comes last and does not appear where workspaceObject
    // serves other documents.
    item["active"] = isActiveWorkspace(ws, activeID);
    workspaces.push_back(std::move(item));
  }
  return encode({{"active_workspace_id", textOrNull(activeID)}, {"workspaces", workspaces}});
}

// The scope id and the resolved workspace are independent: an id can be given while "resolved" is
// null because no workspace was passed in.
std::string workspaceCurrentDocument(const std::string& profile, const std::string& selector,
                                     const std::string& scopeID, const std::optional<api::Workspace>& resolved) {
  return encode({{"profile", profile},
                 {"selector", textOrNull(selector)},
                 {"workspace_id", textOrNull(scopeID)},
                 {"resolved", resolved ? workspaceObject(*resolved) : ordered_json(nullptr)}});
}

// With no rows the result still holds the "sites" key with an empty array.
std::string sitesDocument(const std::vector<catalogEntry>& rows) {
  ordered_json sites = ordered_json::array();
  for (const catalogEntry& row : rows) sites.push_back(siteObject(row));
  return encode({{"sites", sites}});
}

// The alias comes from the caller and is written as given, the other site fields from the
// response. Deployments keep the response's order.
std::string deploymentsDocument(const std::string& alias, const api::DeploymentsListResponse& list) {
  ordered_json deployments = ordered_json::array();
  for (const api::DeploymentListItem& d : list.Deployments) {
    deployments.push_back({{"id", textOrNull(d.ID)},
                           {"status", textOrNull(d.Status)},
                           {"type", textOrNull(d.Type)},
                           {"initiated_by", textOrNull(d.InitiatedBy)},
                           {"started_at", textOrNull(d.StartedAt)},
                           {"finished_at", textOrNull(d.FinishedAt)},
                           {"created_at", textOrNull(d.CreatedAt)}});
  }
  return encode({{"site_alias", alias},
                 {"site_id", textOrNull(list.SiteID)},
                 {"domain", textOrNull(list.Domain)},
                 {"deployments", deployments}});
}

std::string linkDocument(const config::ProjectConfig& link, const std::string& branch) {
  ordered_json sites = ordered_json::array();
  for (const std::string& alias : config::SortedSiteAliases(&link)) {
    // The aliases come from this same link, so at() finds each one.
    const config::SiteConfig& site = link.Sites.at(alias);
    sites.push_back({{"alias", alias},
                     {"label", textOrNull(site.Label)},
                     {"site_id", textOrNull(site.ID)},
                     {"domain", textOrNull(site.Domain)},
                     {"deploy_branch", textOrNull(site.DeployBranch)},
                     {"workspace_id", textOrNull(site.WorkspaceID)},
                     {"workspace_name", textOrNull(site.WorkspaceName)},
                     {"default", alias == link.Default}});
  }
  ordered_json branchSites = ordered_json::array();
  // Without a current branch no lookup is made: "current_branch" is null and
  // "current_branch_sites" is [], which keeps sites lacking a deploy branch from being matched
  // against an empty name.
  if (!branch.empty()) branchSites = textList(config::SitesForBranch(&link, branch));
  return encode({{"default", textOrNull(link.Default)},
                 {"workspace_id", textOrNull(link.WorkspaceID)},
                 {"sites", sites},
                 {"current_branch", textOrNull(branch)},
                 {"current_branch_sites", branchSites},
                 {"sites_missing_deploy_branch", textList(config::SitesMissingDeployBranch(&link))}});
}

std::string statusDocument(const deployPlan& plan, Readiness readiness,
                           const std::vector<std::string>& sitesMissingBranch) {
  // Every readiness other than Ready is reported as false; the reason has to be read from the
  // other fields.
  const bool ready = readiness == Readiness::Ready;
  const pushTarget& t = plan.Target;
  ordered_json active = nullptr;
  if (const auto& a = plan.SiteInfo.ActiveDeployment) {
    active = {{"id", textOrNull(a->ID)},
              {"status", textOrNull(a->Status)},
              {"started_at", textOrNull(a->StartedAt)},
              {"initiated_by", textOrNull(a->InitiatedBy)}};
  }
  // "branch" is the one the plan resolved and "checked_out_branch" is HEAD's, so they can differ.
  // "commit" is the full id, not the plan's 7-character form, and without a HEAD both HEAD fields
  // are null.
  return encode({{"site_alias", t.Alias},
                 {"site_id", textOrNull(t.Site.ID)},
                 {"domain", textOrNull(t.Site.Domain)},
                 {"matched_by_branch", plan.AutoResolved},
                 {"branch", textOrNull(plan.Branch)},
                 {"commit", textOrNull(t.Head ? t.Head->Commit : std::string())},
                 {"checked_out_branch", textOrNull(t.Head ? t.Head->Branch : std::string())},
                 {"uncommitted_changes", plan.DirtyCount},
                 {"branch_mismatch", plan.BranchMismatch},
                 {"production_risk", plan.ProductionRisk},
                 {"mode", planMode(plan)},
                 {"git_merge", plan.SiteInfo.GitMerge},
                 {"first_deploy", plan.FirstDeploy},
                 {"active_deployment", active},
                 {"ready", ready},
                 {"sites_missing_deploy_branch", textList(sitesMissingBranch)}});
}

std::string pushDocument(const PushResult& result) {
  // The status is passed on as given, while the other fields become null when empty, for example
  // the deployment id when the result carries none.
  return encode({{"site_alias", textOrNull(result.siteAlias)},
                 {"site_id", textOrNull(result.siteID)},
                 {"site_name", textOrNull(result.siteName)},
                 {"branch", textOrNull(result.branch)},
                 {"commit", textOrNull(result.commit)},
                 {"deployment_id", textOrNull(result.deploymentID)},
                 {"status", result.status},
                 {"finished_at", textOrNull(result.finishedAt)}});
}

}  // namespace tovrel::cmd
