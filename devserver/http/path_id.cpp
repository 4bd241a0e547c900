/*
 * Cuts an ID out of the raw request path and decodes it last.
 */
#include "devserver/http/path_id.h"

#include "devserver/http/request_log.h"

namespace devserver {

std::optional<std::string> pathId(const httplib::Request& req, std::string_view prefix,
                                  std::string_view suffix) {
  std::string path = rawPath(req);
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix))
    return std::nullopt;
  std::string segment = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Checked before decoding: an unescaped "/" means another segment, while "%2F" passes and
  // becomes part of the ID.
  if (segment.find('/') != std::string::npos) return std::nullopt;
  return httplib::detail::decode_url(segment, false);
}

}  // namespace devserver
