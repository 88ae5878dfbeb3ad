#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "devserver/records.h"
#include "devserver/state.h"

// The records of the API's answers, built from the state.
namespace tovrel::devserver {

// {id, name, slug, type, is_personal, current_user_role}
nlohmann::json workspaceRecord(const State& state, const Workspace& workspace, std::string_view accountId);
// {id, domain, app_type, setup_type, repo_status, deploy_branch, git_merge, workspace_id, workspace_name, server}
nlohmann::json siteRecord(const State& state, const Site& site);
// {id, domain, setup_type, deploy_branch, git_merge, active_deployment} (plus app_type, server, workspace_id)
nlohmann::json siteInfoRecord(const State& state, const Site& site,
                              const std::optional<ActiveDeploymentOverride>& forced);
// {id, status, type, started_at, finished_at, output}
nlohmann::json deploymentStatusRecord(const Deployment& deployment);
// {id, status, type, initiated_by, started_at, finished_at, created_at}
nlohmann::json deploymentListItem(const Deployment& deployment);

}  // namespace tovrel::devserver
