#pragma once
// Gives the finders of local discovery their discovery-server feed: each
// server's list is followed by a plain source query. Installed when the
// library is loaded; tests that link the modules call it themselves.
#include "tdns/client/tcp_client.h"

namespace vyn::tdns {

void install_finder_feed(client_options options = {});

}  // namespace vyn::tdns
