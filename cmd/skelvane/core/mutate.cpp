/*
 * Sends a change to a sandbox under an idempotency key kept on disk, follows the resulting
 * operation and reports its progress. The pending entry spans the whole run: it is opened before
 * the request, given the operation ID after it, and removed once the operation is done or the
 * request fails definitively. Progress goes to the error stream, leaving the output stream for
 * results.
 */
#include "cmd/skelvane/core/mutate.h"

#include <fmt/format.h>

#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/pending.h"
#include "internal/ascii.h"

namespace skelvane {

using skelvaneapi::Client;
using skelvaneapi::Operation;

std::string opStatus(const Operation& op) {
  if (op.Phase.empty() || op.Done()) return op.State;
  return op.State + " (" + op.Phase + ")";
}

std::string opDisplay(const Operation& op) {
  if (op.Phase == "downloading" && !op.Done()) return "Downloading your snapshot...";
  return opStatus(op);
}

std::string opLabel(const Operation& op, const std::string& name) {
  return opVerb(op.Type) + " " + (name.empty() ? op.MachineID : name);
}

std::string lowerFirst(std::string_view s) {
  return sv::lowerFirstASCII(s);
}

sv::Error opError(const Operation& op, const std::string& label) {
  if (op.State != "failed") return {};
  // The service's own error is preferred; the general text, such as "starting web failed", serves
  // when the operation carries none.
  if (op.Error) return sv::makeError<skelvaneapi::APIError>(0, *op.Error);
  return sv::Error::make(lowerFirst(label) + " failed");
}

sv::Error mutate(app& a, const sv::Context& ctx, const std::string& fingerprint,
                 const std::string& name, bool noWait, const MutationRequest& request,
                 Operation* last) {
  auto c = a.service.client();
  if (!c) return c.error();
  // The server address is part of the key, so the same change sent to two servers has two separate
  // entries.
  const std::string mutationKey = (*c)->BaseURL + "|" + fingerprint;
  const pendingStore store(a.configDir, a.now, a.lockNotice());

  auto readOp = [&a](const sv::Context& rctx, const std::string& id) {
    return a.service.call(rctx, [&](Client& cl) { return cl.GetOperation(rctx, id); });
  };
  auto begun = store.begin(ctx, mutationKey, readOp);
  if (!begun) return begun.error();
  const std::string key = begun->first;
  if (begun->second)
    a.err() << "Continuing an earlier unfinished request (same idempotency key).\n";

  auto sent = a.service.call(ctx, [&](Client& cl) { return request(cl, key); });
  if (!sent) {
    // Other failures leave the entry in place, since the change may have reached the service and a
    // rerun should use the same key.
    if (definitive(sent.error())) store.remove(ctx, mutationKey);
    return sent.error();
  }
  Operation op = std::move(*sent);
  if (last) *last = op;
  // Failing to record is only a warning, because the service has already accepted the change.
  if (sv::Error e = store.recordOp(ctx, mutationKey, key, op.ID)) {
    printSafe(a.err(), "warning: could not record operation: {}\n", e.message());
  }
  const std::string label = opLabel(op, name);
  printSafe(a.err(), "{}: {}\n", label, opDisplay(op));
  if (op.Done()) {
    store.remove(ctx, mutationKey);
    return opError(op, label);
  }
  // The entry stays, as the operation is still unfinished.
  if (noWait) {
    printSafe(a.out(), "{}\n", op.ID);
    return {};
  }

  // Starts from the status already printed, so the wait prints only changes.
  std::string shown = opDisplay(op);
  auto waited = a.service.call(ctx, [&](Client& cl) {
    return cl.WaitOperation(ctx, op.ID, [&](Operation o) {
      std::string text = opDisplay(o);
      if (text != shown) {
        printSafe(a.err(), "  {}\n", text);
        shown = std::move(text);
      }
    });
  });
  // The entry is kept here too, which lets a rerun pick up the same request.
  if (!waited) {
    if (ctx.canceled()) {
      printSafe(a.err(),
                "Stopped waiting; {} continues on the server. Rerun the command to keep waiting.\n",
                lowerFirst(label));
    }
    return waited.error();
  }
  op = std::move(*waited);
  if (last) *last = op;
  store.remove(ctx, mutationKey);
  return opError(op, label);
}

sv::Result<skelvaneapi::Machine> printMachineAfter(app& a, const sv::Context& ctx,
                                                   const Operation& op) {
  skelvaneapi::Machine m;
  // The carried sandbox is used only when its ID matches the operation's; otherwise it is fetched.
  if (op.Machine && op.Machine->ID == op.MachineID) {
    m = *op.Machine;
  } else {
    auto got = a.service.call(ctx, [&](Client& c) { return c.GetMachine(ctx, op.MachineID); });
    if (!got) return got.error();
    m = std::move(*got);
  }
  writeMachineTable(a.out(), {m}, a.now());
  return m;
}

}  // namespace skelvane
