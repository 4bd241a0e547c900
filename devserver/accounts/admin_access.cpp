#include "devserver/accounts/admin_access.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "devserver/http/errors.h"

namespace devserver {

std::optional<Principal> authenticateAdmin(Server& s, const httplib::Request& req,
                                           httplib::Response& res) {
  auto p = authenticate(s, req, res);
  if (!p) return std::nullopt;
  if (p->viaApiKey()) {
    writeCodeError(res, 403, "permission_denied",
                   "API keys cannot use the admin endpoints; sign in as an administrator");
    return std::nullopt;
  }
  if (!p->admin) {
    writeCodeError(res, 403, "permission_denied",
                   fmt::format("{} is not an administrator", p->login));
    return std::nullopt;
  }
  return p;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<int64_t> intParam(const httplib::Request& req, std::string_view name, int64_t min,
                                int64_t max, int64_t fallback, httplib::Response& res) {
  std::string key(name);
  if (!req.has_param(key)) return fallback;
  std::string text = req.get_param_value(key);
  auto n = parseInt64(text);
  if (!n || *n < min || *n > max) {
    writeStatusError(
        res, 400,
        fmt::format("invalid {} \"{}\": want a whole number from {} to {}", name, text, min, max));
    return std::nullopt;
  }
  return n;
}

}  // namespace devserver
