/*
 * Gives handlers lookups on a request's headers, query and raw path, and builds the plain replies.
 * Lookups answer "" for something absent, so telling that from an empty value takes hasHeader or
 * hasParam. pathId rests on rawPath and percentDecode, working on the path as sent.
 */
#include "devserver/http/exchange.h"

#include <httplib.h>
#include <strings.h>

namespace devserver {

// Names differing only in case compare as equal, so a find for "content-type" meets
// "Content-Type".
bool Request::NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool Request::hasHeader(std::string_view name) const {
  return headers.contains(std::string(name));
}

std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

bool Request::hasParam(std::string_view name) const {
  return params.contains(std::string(name));
}

std::string Request::rawPath() const {
  // Without a "?" find gives npos, and substr then takes the whole target.
  return target.substr(0, target.find('?'));
}

std::string Request::rawQuery() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

Reply noContent() {
  return Reply{.status = 204};
}

Reply textReply(int status, std::string body, std::string contentType) {
  return Reply{.status = status, .body = std::move(body), .contentType = std::move(contentType)};
}

std::string percentDecode(std::string_view text) {
  return httplib::detail::decode_url(std::string(text), false);
}

std::optional<std::string> pathId(const Request& req, std::string_view prefix,
                                  std::string_view suffix) {
  std::string path = req.rawPath();
  // The size test refuses an empty segment and keeps prefix and suffix from sharing a character:
  // "/v1/admin/hosts/drain" has 21, fewer than the 16 + 6 of prefix and "/drain", though it
  // matches both.
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix))
    return std::nullopt;
  std::string segment = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Tested before decoding: "a%2Fb" passes and becomes "a/b", while a plain "a/b" is refused.
  if (segment.find('/') != std::string::npos) return std::nullopt;
  return percentDecode(segment);
}

}  // namespace devserver
