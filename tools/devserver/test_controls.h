#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devserver/records.h"
#include "devserver/result.h"
#include "devserver/store.h"

// Operations behind the test controls, shared by the library API and the
// admin routes.
namespace tovrel::devserver {

std::optional<SiteView> siteView(const Store& store, const std::string& siteId);
std::optional<DeploymentView> deploymentView(const Store& store, const std::string& deploymentId);
// The site's deployments, newest first.
std::vector<DeploymentView> deploymentViews(const Store& store, const std::string& siteId);
// What the deployment's upload carried, or nullopt when it is unknown.
std::optional<ReceivedUpload> readReceived(const Layout& layout, const std::string& deploymentId);
// The regular files below the site's directory, as sorted relative paths with "/".
std::vector<std::string> siteFiles(const Layout& layout, const std::string& siteId);
// A fresh bearer token for the account with this e-mail, as a login would give.
Result<std::string> issueToken(Store& store, const std::string& email);
// Replaces a deployment's output so far (for example with a shorter text).
Status rewriteOutput(Store& store, const std::string& deploymentId, std::string output);

}  // namespace tovrel::devserver
