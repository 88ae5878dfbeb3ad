#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "devserver/http_util.h"
#include "devserver/state.h"

// Who is asking, and in which workspace: the checks every API request passes.
namespace tovrel::devserver {

struct Caller {
  std::string accountId;
  std::string name;
  std::string email;
  std::string tokenHash;
};

// 401 unless the request carries a bearer token that was issued and not revoked.
Answer<Caller> authenticate(const State& state, const httplib::Request& req);

// The workspace named by "X-Workspace-Id" (trimmed), or the caller's personal
// workspace when the header is absent or blank. 403 "access_denied" when the
// caller is not a member of it (or it does not exist).
Answer<const Workspace*> scopedWorkspace(const State& state, const Caller& caller, const httplib::Request& req);

// The site, seen from the request's workspace scope: 404 when it does not
// exist or lies in a workspace the caller does not belong to; 403
// "site_owner_mismatch" when it lies in another of the caller's workspaces.
Answer<const Site*> scopedSite(const State& state, const Caller& caller, const httplib::Request& req,
                               std::string_view siteId);

// 403 unless the caller's role in the site's workspace allows changes ("viewer" does not).
Answer<void> mayChange(const State& state, const Caller& caller, const Site& site);

}  // namespace tovrel::devserver
