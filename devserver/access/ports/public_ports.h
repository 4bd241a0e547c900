// Public ports: a sandbox's HTTP service given a URL of its own, which the devserver serves
// by passing requests on to the port on 127.0.0.1 while the sandbox runs. Plain state,
// changed only under the store's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record.h"
#include "internal/time.h"

namespace devserver {

struct PublicPortRecord {
  std::string id;
  std::string machineId;
  int64_t port = 0;
  std::string name;
  std::string url;
  sv::Time createdAt;
  std::optional<sv::Time> expiresAt;  // always null: a port stays published until unpublished
};

struct PublishedPort {
  int64_t userId = 0;
  PublicPortRecord record;
};

struct PortAgent {
  int64_t userId = 0;
  std::string machineId;
  sv::Time installedAt;
};

struct PublicPorts {
  bool enabled = true;               // --public-ports
  std::vector<PublishedPort> ports;  // oldest first
  std::vector<PortAgent> agents;     // oldest first, one per sandbox
};

}  // namespace devserver

template <>
struct sv::json::Fields<devserver::PublicPortRecord> {
  using T = devserver::PublicPortRecord;
  static constexpr auto list =
      std::make_tuple(field("id", &T::id), field("machineId", &T::machineId),
                      field("port", &T::port), field("name", &T::name), field("url", &T::url),
                      field("createdAt", &T::createdAt), field("expiresAt", &T::expiresAt));
};
