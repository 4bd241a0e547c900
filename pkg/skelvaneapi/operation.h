// The asynchronous change of a sandbox that its mutations answer with.
#pragma once

#include <optional>
#include <string>

#include "internal/record_fields.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/errors.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvaneapi {

struct Operation {
  std::string ID{};
  std::string MachineID{};
  std::string Type{};   // create, start, stop, suspend, resume, delete
  std::string State{};  // queued, running, succeeded, failed
  std::string Phase{};
  std::string Trigger{};
  std::optional<skelvaneapi::Error> Error{};
  sv::Time CreatedAt{};
  sv::Time UpdatedAt{};
  std::optional<skelvaneapi::Machine> Machine{};  // the sandbox as the operation left it

  // Only these two states end a wait.
  bool Done() const { return State == "succeeded" || State == "failed"; }
};

}  // namespace skelvaneapi

template <>
struct sv::json::Fields<skelvaneapi::Operation> {
  using T = skelvaneapi::Operation;
  static constexpr auto list = std::make_tuple(
      field("id", &T::ID), field("machineId", &T::MachineID), field("type", &T::Type),
      field("state", &T::State), field("phase", &T::Phase, omitEmpty),
      field("trigger", &T::Trigger, omitEmpty), field("error", &T::Error),
      field("createdAt", &T::CreatedAt), field("updatedAt", &T::UpdatedAt),
      field("machine", &T::Machine, omitEmpty));
};
