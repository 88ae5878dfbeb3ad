#pragma once

#include <httplib.h>

#include "devserver/routing.h"

namespace tovrel::devserver {

// The account, workspace, catalogue and site routes under /cli.
void registerApiRoutes(httplib::Server& server, Services& services);

// POST /cli/sites/{id}/deploy: the multipart upload that queues a deployment.
void registerDeployRoute(httplib::Server& server, Services& services);

// The test controls under /__admin, guarded by the admin token.
void registerAdminRoutes(httplib::Server& server, Services& services);

}  // namespace tovrel::devserver
