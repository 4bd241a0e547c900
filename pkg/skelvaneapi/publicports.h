// Wire records of public ports: HTTP services of a sandbox published as public HTTPS URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/types.h"

namespace skelvaneapi {

struct PublishPortRequest {
  int64_t Port = 0;
  std::string Name{};  // empty: the service labels it "Port N"
};

struct PublicPort {
  std::string ID{};
  std::string MachineID{};
  int64_t Port = 0;
  std::string Name{};
  std::string URL{};
  sv::Time CreatedAt{};
  std::optional<sv::Time> ExpiresAt{};  // absent: until unpublished
};

struct PublicPortList {
  bool Enabled = false;             // false when the server has no public ports at all
  std::vector<PublicPort> Ports{};  // null or absent reads as empty
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::PublishPortRequest> {
  using T = skelvaneapi::PublishPortRequest;
  static constexpr auto list =
      std::make_tuple(field("port", &T::Port), field("name", &T::Name, omitEmpty));
};

template <>
struct sv::json::Fields<skelvaneapi::PublicPort> {
  using T = skelvaneapi::PublicPort;
  static constexpr auto list =
      std::make_tuple(field("id", &T::ID), field("machineId", &T::MachineID),
                      field("port", &T::Port), field("name", &T::Name), field("url", &T::URL),
                      field("createdAt", &T::CreatedAt), field("expiresAt", &T::ExpiresAt));
};

template <>
struct sv::json::Fields<skelvaneapi::PublicPortList> {
  using T = skelvaneapi::PublicPortList;
  static constexpr auto list =
      std::make_tuple(field("enabled", &T::Enabled), field("ports", &T::Ports));
};
