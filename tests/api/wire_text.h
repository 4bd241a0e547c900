// Wire records to and from JSON text, for checks against hand-written answers and bodies.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/json.h"
#include "internal/record.h"

namespace skelvane::testing {

template <class T>
std::string wireText(const T& v) {
  auto doc = sv::json::encode(v);
  if (!doc) return "encode: " + doc.error().message();
  auto text = sv::json::marshal(*doc);
  return text ? *text : "marshal: " + text.error().message();
}

// Decodes wire and expects it written back byte for byte: same keys, order, nulls,
// omissions, numbers and time offsets.
template <class T>
void expectRoundTrip(std::string_view wire) {
  SCOPED_TRACE(wire);
  T v{};
  sv::Error err = sv::json::decodeText(wire, v);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(wireText(v), wire);
}

}  // namespace skelvane::testing
