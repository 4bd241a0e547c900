// One service call through app::call, handing back its typed result.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "cmd/skelvane/app.h"

namespace skelvane {

template <class F>
auto fetch(app& a, const sv::Context& ctx, F op) -> std::invoke_result_t<F, skelvaneapi::Client&> {
  std::optional<std::invoke_result_t<F, skelvaneapi::Client&>> r;
  if (sv::Error e = a.call(ctx, [&](skelvaneapi::Client& c) {
        r.emplace(op(c));
        return r->error();
      })) {
    return e;
  }
  return std::move(*r);
}

}  // namespace skelvane
