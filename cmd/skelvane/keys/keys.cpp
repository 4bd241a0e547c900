#include "cmd/skelvane/keys/keys.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "internal/quote.h"
#include "internal/text.h"

namespace skelvane {
namespace {

// --scope: repeatable, and each occurrence may hold several scopes separated by commas.
class scopeList : public sv::FlagValue {
 public:
  std::string string() const override { return fmt::format("{}", fmt::join(scopes, ",")); }
  sv::Error set(std::string_view s) override {
    for (size_t start = 0;;) {
      const size_t comma = s.find(',', start);
      const std::string_view piece =
          sv::trimSpace(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (!piece.empty()) scopes.emplace_back(piece);
      if (comma == std::string_view::npos) return {};
      start = comma + 1;
    }
  }
  std::vector<std::string> scopes;
};

const std::vector<std::string> kDefaultScopes = {"machines:read", "machines:write",
                                                 "machines:delete", "images:read"};

sv::Error cmdKeyCreate(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("keys create");
  std::string name;
  int64_t days = 0;
  bool json = false;
  auto scopes = std::make_shared<scopeList>();
  fs.stringVar(&name, "name", "", "what the key is for (shown in the list)");
  fs.var(scopes, "scope", "scope to grant (repeatable or comma separated)");
  fs.intVar(&days, "expires-in-days", 0, "expiry in days, 1-365 (default: never expires)");
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;
  if (name.empty()) return usagef("keys create: --name is required");
  const std::vector<std::string>& want = scopes->scopes.empty() ? kDefaultScopes : scopes->scopes;

  skelvaneapi::CreatedAPIKey created;
  std::string baseURL;
  if (sv::Error e = a.service.call(ctx, [&](skelvaneapi::Client& c) {
        baseURL = c.BaseURL;
        auto r = c.CreateAPIKey(ctx, name, want, days);
        if (!r) return r.error();
        created = std::move(*r);
        return sv::Error();
      })) {
    return e;
  }
  if (json) return printJSON(a.out(), created);

  const skelvaneapi::APIKey& k = created.APIKey;
  printSafe(a.out(), "{}\n", created.Key);
  const std::string expiry =
      k.ExpiresAt ? "expires " + localMinute(*k.ExpiresAt) : std::string("never expires");
  printSafe(
      a.err(),
      "API key {} ({}): {}, {}.\nThe key is shown only now; store it as a secret. Use it with:\n"
      "  SKELVANE_API_KEY=<key> skelvane ls\n  curl -H 'X-API-Key: <key>' {}/v1/machines\n",
      k.ID, k.Name, fmt::join(k.Scopes, " "), expiry, baseURL);
  return {};
}

sv::Error cmdKeyList(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("keys ls");
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  if (sv::Error e = noArgs(fs, args)) return e;

  auto keys = a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.ListAPIKeys(ctx); });
  if (!keys) return keys.error();
  if (json) return printJSON(a.out(), *keys);

  const sv::Time now = a.now();
  tableWriter tw(a.out());
  tw.write("ID\tNAME\tPREFIX\tSCOPES\tCREATED\tLAST USED\tEXPIRES\n");
  for (const skelvaneapi::APIKey& k : *keys) {
    const std::string lastUsed = k.LastUsedAt ? localMinute(*k.LastUsedAt) : "never";
    std::string expires = "never";
    if (k.ExpiresAt) {
      expires = localDate(*k.ExpiresAt);
      if (now >= *k.ExpiresAt) expires += " (expired)";
    }
    tw.row("{}\t{}\tsvk_{}…\t{}\t{}\t{}\t{}\n", k.ID, k.Name, k.Prefix, fmt::join(k.Scopes, ","),
           localDate(k.CreatedAt), lastUsed, expires);
  }
  tw.flush();
  return {};
}

sv::Error cmdKeyRevoke(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("keys rm");
  auto id = oneArg(fs, args, "key ID");
  if (!id) return id.error();
  if (sv::Error e =
          a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.RevokeAPIKey(ctx, *id); }))
    return e;
  printSafe(
      a.err(),
      "API key {} revoked; its API requests and the SSH certificates it issued stop working.\n",
      *id);
  return {};
}

}  // namespace

sv::Error cmdKeys(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  using Subcommand = sv::Error (*)(app&, const sv::Context&, const std::vector<std::string>&);
  static const std::unordered_map<std::string_view, Subcommand> subcommands = {
      {"create", cmdKeyCreate}, {"new", cmdKeyCreate}, {"ls", cmdKeyList},
      {"list", cmdKeyList},     {"rm", cmdKeyRevoke},  {"revoke", cmdKeyRevoke},
  };
  if (args.empty()) return usagef("keys: missing subcommand (create, ls, rm)");
  // A leaked key must not be able to mint more keys.
  if (!a.service.apiKey().empty()) {
    return sv::Error::make(
        "API keys cannot manage keys: unset SKELVANE_API_KEY and sign in with `skelvane login`");
  }
  auto it = subcommands.find(args.front());
  if (it == subcommands.end())
    return usagef("keys: unknown subcommand {}", sv::quote(args.front()));
  return it->second(a, ctx, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace skelvane
