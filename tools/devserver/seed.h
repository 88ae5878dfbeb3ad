#pragma once

#include <filesystem>

#include "devserver/result.h"
#include "devserver/state.h"

namespace tovrel::devserver {

// Reads a seed file: JSON (comments allowed) describing accounts, workspaces,
// sites and past deployments with which a fresh data directory starts.
// Passwords in the seed are hashed here; the state never holds them.
//
//   {
//     "accounts": [{
//       "id": "acc-1",                       optional, generated when absent
//       "name": "Demo Developer",
//       "email": "demo@tovrel.test",
//       "password": "…",                     plain; hashed on import
//       "personal_workspace": {"id": "ws-personal", "name": "…", "slug": "…"}   optional
//     }],
//     "workspaces": [{                        team workspaces
//       "id": "ws-team", "name": "Acme", "slug": "acme", "type": "team",
//       "members": [{"email": "demo@tovrel.test", "role": "admin"}]
//     }],
//     "sites": [{
//       "id": "site-1", "domain": "blog.example.test", "workspace_id": "ws-personal",
//       "app_type": "php", "setup_type": "upload", "repo_status": "", "deploy_branch": "main",
//       "git_merge": false, "server": {"id": "srv-1", "name": "web-1", "ip": "203.0.113.10"},
//       "deployments": [{"id": "…", "status": "finished", "type": "git", "initiated_by": "…",
//                        "created_at": "…", "started_at": "…", "finished_at": "…", "output": "…",
//                        "branch": "main", "commit_hash": "…"}]      optional, oldest first
//     }]
//   }
//
// A personal workspace's id defaults to "personal-" followed by the account
// id, its name to the account's name and its slug to the e-mail's local part.
// Roles are "owner", "admin", "developer" or "viewer". Seeded deployments must
// be "finished" or "failed". Site and deployment ids may hold only letters,
// digits, ".", "-" and "_". Fails with a message naming the offending entry.
Result<State> loadSeed(const std::filesystem::path& file);

}  // namespace tovrel::devserver
