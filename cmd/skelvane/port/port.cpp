/*
 * Runs the port commands: it checks the words and the port number, resolves the sandbox, and makes
 * one service call for the chosen action. Listing branches off early to portList because its
 * sandbox is optional. The argument checks come before resolve, so a mistyped command fails
 * without a request.
 */
#include "cmd/skelvane/port/port.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/core/lookup.h"
#include "internal/quote.h"

namespace skelvane {
namespace {

// A signed decimal number; the service judges whether it is a port.
std::optional<int64_t> portNumber(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so the plus is removed here: "+80" gives 80.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up: "80x" stops at the x, and a number too large for 64 bits
  // sets ec. Both give no value, as does an empty text.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

sv::Error cmdPort(app& a, const sv::Context& ctx, const std::string&,
                  const std::vector<std::string>& args) {
  if (args.empty()) return usagef("port needs publish, ls, unpublish or setup");
  const std::string& sub = args.front();
  // Flags come first, so a bad flag is reported even after an unknown word.
  sv::FlagSet& fs = a.newFlagSet("port " + sub);
  std::string name;
  bool json = false;
  fs.stringVar(&name, "name", "", "name shown on the dashboard (default: Port N)");
  fs.boolVar(&json, "json", false, "print JSON");
  auto pos = parseArgs(fs, std::vector<std::string>(args.begin() + 1, args.end()));
  if (!pos) return pos.error();

  if (sub == "ls" || sub == "list") {
    if (pos->size() > 1) return usagef("port ls takes at most a sandbox ID/name");
    return portList(a, ctx, *pos, json);
  }
  if (sub != "publish" && sub != "unpublish" && sub != "setup")
    return usagef("unknown port command {}", sv::quote(sub));
  const bool withPort = sub != "setup";
  // publish and unpublish take a sandbox and a port, setup only the sandbox. This check also makes
  // the (*pos)[1] below valid.
  if (pos->size() != (withPort ? 2u : 1u))
    return usagef("port {} requires a sandbox ID/name{}", sub, withPort ? " and a port" : "");
  int64_t port = 0;
  if (withPort) {
    auto n = portNumber((*pos)[1]);
    if (!n) return usagef("port {}: {} is not a port number", sub, sv::quote((*pos)[1]));
    port = *n;
  }
  auto m = resolve(a, ctx, pos->front());
  if (!m) return m.error();

  if (sub == "unpublish") {
    return a.service.call(
        ctx, [&](skelvaneapi::Client& c) { return c.UnpublishPort(ctx, m->ID, port); });
  }
  if (sub == "setup") {
    return a.service.call(ctx,
                          [&](skelvaneapi::Client& c) { return c.InstallPortAgent(ctx, m->ID); });
  }
  auto p = a.service.call(ctx, [&](skelvaneapi::Client& c) {
    return c.PublishPort(ctx, m->ID, {.Port = port, .Name = name});
  });
  if (!p) return p.error();
  if (json) return printJSON(a.out(), *p);
  // The URL is alone on the output so that a script can capture it; the notice goes to the error
  // stream.
  printSafe(a.out(), "{}\n", p->URL);
  printSafe(a.err(),
            "Anyone can reach port {} at this URL while the sandbox runs, until you unpublish it: "
            "skelvane port unpublish {} {}\n",
            p->Port, m->Name, p->Port);
  return {};
}

}  // namespace skelvane
