// The typed calls of Client: wire records in, wire records out. Kept apart from client.h
// because they compile the JSON library; the client's own call files include this.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "internal/json.h"
#include "internal/record.h"
#include "internal/text.h"
#include "pkg/skelvaneapi/client.h"

namespace skelvaneapi {

template <class T>
sv::Result<T> Client::call(const sv::Context& ctx, const Request& req) const {
  auto body = roundTrip(ctx, req);
  if (!body) return body.error();
  T out{};
  // Nothing is not a record: an empty answer must not pass for an empty list or a done wait.
  sv::Error e = sv::trimSpace(*body).empty() ? sv::Error::make("unexpected end of JSON input")
                                             : sv::json::decodeText(*body, out);
  if (e) return sv::Error::wrap(fmt::format("skelvaneapi: decode {} {}", req.method, req.path), e);
  return out;
}

// The JSON text a request body is sent as.
template <class Body>
sv::Result<std::string> bodyText(const Body& body) {
  auto doc = sv::json::encode(body);
  if (!doc) return doc.error();
  return sv::json::marshal(*doc);
}

template <class T, class Body>
sv::Result<T> Client::send(const sv::Context& ctx, Request req, const Body& body) const {
  auto text = bodyText(body);
  if (!text) return text.error();
  req.body = std::move(*text);
  return call<T>(ctx, req);
}

// The member of a decoded answer that a call returns, or the call's error.
template <class T, class M>
sv::Result<M> member(sv::Result<T> got, M T::*m) {
  if (!got) return got.error();
  return std::move((*got).*m);
}
// The same for a list the service may send as null, which is an empty list.
template <class T, class X>
sv::Result<X> member(sv::Result<T> got, std::optional<X> T::*m) {
  if (!got) return got.error();
  return std::move((*got).*m).value_or(X{});
}

}  // namespace skelvaneapi
