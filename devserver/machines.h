// Sandboxes and snapshots made up for tests and for trying the program.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

#include "internal/error.h"

namespace devserver {

class Store;

// Gives the demo user the sandboxes box-1 to box-n, created a minute apart up to now, in
// a mix of states and with "env" and "team" labels.
sv::Error seedMachines(Store& store, size_t n);

// The login whose sandboxes or snapshots a /_dev/ request sets up: its query's "user",
// else the demo user.
std::string devUser(const httplib::Request& req);

}  // namespace devserver
