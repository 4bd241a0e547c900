/*
 * Runs the verbs that change a sandbox's state: start, stop, suspend, resume and, as the final
 * else branch, rm. The verb decides which flags exist, then which API call is built. Each branch
 * only stores its call in request; nothing is sent until mutate runs it with an idempotency key.
 * Unless --no-wait or rm ends the command early, the machine is printed from the finished
 * operation.
 */
#include <fmt/format.h>

#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/lookup.h"
#include "cmd/skelvane/core/mutate.h"
#include "cmd/skelvane/sandbox/sandbox.h"

namespace skelvane {

using skelvaneapi::Client;

sv::Error cmdLifecycle(app& a, const sv::Context& ctx, const std::string& verb,
                       const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet(verb);
  bool noWait = false, noVault = false;
  sv::Duration timeout{0};
  std::string host;
  fs.boolVar(&noWait, "no-wait", false, "return once the operation is accepted");
  if (verb == "stop") {
    fs.durationVar(&timeout, "timeout", sv::Duration(0),
                   "how long to wait for a clean shutdown (default: server default)");
  }
  if (verb == "start") {
    fs.stringVar(&host, "host", "", "place the machine on this host (admins only)");
    hideFlags(fs, {"host"});
  }
  if (verb == "start" || verb == "resume") {
    fs.boolVar(&noVault, "no-vault", false, "turn the vault off for the machine, for good");
  }
  auto ref = oneArg(fs, args, "sandbox ID or name");
  if (!ref) return ref.error();
  auto m = resolve(a, ctx, *ref);
  if (!m) return m.error();

  const std::string id = m->ID;
  // Names the verb, the machine and the options that alter the request, for example
  // "start|ID|host=h1|no-vault". --no-wait stays out because it changes only what happens here,
  // not what is sent. An option added to a request belongs here too, or two different requests
  // would share one fingerprint.
  std::string fingerprint = verb + "|" + id;
  MutationRequest request;
  if (verb == "start") {
    // Without --host and --no-vault this is the empty request.
    skelvaneapi::StartMachineRequest req;
    req.Host = host;
    if (!host.empty()) fingerprint += "|host=" + host;
    if (noVault) {
      req.Vault = false;
      fingerprint += "|no-vault";
    }
    // id and req are captured by value because req ends with this block, before mutate runs the
    // call; ctx outlives it and can be a reference.
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.StartMachine(ctx, key, id, req);
    };
  } else if (verb == "stop") {
    skelvaneapi::StopMachineRequest req;
    // Without --timeout the field stays unset and the server's default holds; 1.5s is sent as 2
    // seconds.
    if (timeout > sv::Duration(0)) {
      req.TimeoutSeconds = timeoutSeconds(timeout);
      fingerprint += fmt::format("|timeout={}", req.TimeoutSeconds);
    }
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.StopMachine(ctx, key, id, req);
    };
  } else if (verb == "suspend") {
    request = [&ctx, id](Client& c, const std::string& key) {
      return c.SuspendMachine(ctx, key, id);
    };
  } else if (verb == "resume") {
    skelvaneapi::ResumeMachineRequest req;
    if (noVault) {
      req.Vault = false;
      fingerprint += "|no-vault";
    }
    request = [&ctx, id, req](Client& c, const std::string& key) {
      return c.ResumeMachineWith(ctx, key, id, req);
    };
  } else {
    request = [&ctx, id](Client& c, const std::string& key) {
      return c.DeleteMachine(ctx, key, id);
    };
  }

  skelvaneapi::Operation op;
  if (sv::Error e = mutate(a, ctx, fingerprint, m->Name, noWait, request, &op)) return e;
  if (noWait || verb == "rm") return {};
  auto shown = printMachineAfter(a, ctx, op);
  return shown ? sv::Error() : shown.error();
}

}  // namespace skelvane
