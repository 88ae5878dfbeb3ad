/*
 * Builds the JSON objects that the /cli handlers send, from the structures of the state. The
 * functions change nothing and copy what they read, so a record stays valid after the lock on the
 * state is released. They still have to be called while the state is held, since their arguments
 * refer into it.
 */
#include "devserver/api_records.h"

namespace tovrel::devserver {

using nlohmann::json;

namespace {
// Times not reached yet are null, as the service sends them.
json timeOrNull(const std::string& time) { return time.empty() ? json(nullptr) : json(time); }
}  // namespace

json workspaceRecord(const State& state, const Workspace& w, std::string_view accountId) {
  // A workspace is personal when personalOf is set. is_personal follows from that alone, while a
  // stored type takes precedence over the derived one: with both fields empty the answer is "team"
  // and false.
  bool personal = !w.personalOf.empty();
  return {{"id", w.id},
          {"name", w.name},
          {"slug", w.slug},
          {"type", w.type.empty() ? (personal ? "personal" : "team") : w.type},
          {"is_personal", personal},
          {"current_user_role", state.roleOf(w, accountId).value_or("")}};
}

json siteRecord(const State& state, const Site& s) {
  // A site whose workspace cannot be found still gets a record, with an empty workspace_name.
  const Workspace* owner = state.workspaceById(s.workspaceId);
  return {{"id", s.id},
          {"domain", s.domain},
          {"app_type", s.appType},
          {"setup_type", s.setupType},
          {"repo_status", s.repoStatus},
          {"deploy_branch", s.deployBranch},
          {"git_merge", s.gitMerge},
          {"workspace_id", s.workspaceId},
          {"workspace_name", owner ? owner->name : ""},
          {"server", {{"id", s.server.id}, {"name", s.server.name}, {"ip", s.server.ip}}}};
}

json siteInfoRecord(const State& state, const Site& s, const std::optional<ActiveDeploymentOverride>& forced) {
  // Stays null when there is neither an override nor an active deployment, so the key is present
  // in each answer. An override wins even if the state has an active deployment of its own.
  json active = nullptr;
  if (forced) {
    active = {{"id", forced->id},
              {"status", forced->status},
              {"started_at", timeOrNull(forced->startedAt)},
              {"initiated_by", forced->initiatedBy}};
  } else if (const Deployment* d = state.activeDeployment(s.id)) {
    active = {{"id", d->id},
              {"status", d->status},
              {"started_at", timeOrNull(d->startedAt)},
              {"initiated_by", d->initiatedBy}};
  }
  return {{"id", s.id},
          {"domain", s.domain},
          {"app_type", s.appType},
          {"setup_type", s.setupType},
          {"deploy_branch", s.deployBranch},
          {"git_merge", s.gitMerge},
          {"workspace_id", s.workspaceId},
          {"server", {{"id", s.server.id}, {"name", s.server.name}, {"ip", s.server.ip}}},
          {"active_deployment", active}};
}

json deploymentStatusRecord(const Deployment& d) {
  return {{"id", d.id},
          {"status", d.status},
          {"type", d.type},
          {"started_at", timeOrNull(d.startedAt)},
          {"finished_at", timeOrNull(d.finishedAt)},
          {"output", d.output}};
}

// Leaves out the output, which deploymentStatusRecord() carries for a single deployment.
// created_at is copied as it is, without the null conversion of the other two times.
json deploymentListItem(const Deployment& d) {
  return {{"id", d.id},
          {"status", d.status},
          {"type", d.type},
          {"initiated_by", d.initiatedBy},
          {"started_at", timeOrNull(d.startedAt)},
          {"finished_at", timeOrNull(d.finishedAt)},
          {"created_at", d.createdAt}};
}

}  // namespace tovrel::devserver
