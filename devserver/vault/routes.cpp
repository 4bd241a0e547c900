// The vault: /v1/vault for a signed-in user's items, and /v1/machines/{id}/vault for what a
// sandbox gets and for writing it in now. Values come in with requests and go nowhere but
// into sandboxes: no answer, message or log holds one.
#include <fmt/format.h>

#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"
#include "devserver/vault/apply.h"
#include "devserver/vault/handlers.h"

namespace devserver {
namespace {

constexpr std::string_view kVaultItemPrefix = "/v1/vault/";

// Items are managed from a sign-in: a key handed to a program may use the vault in its
// sandboxes but not read its list or change it.
std::optional<Reply> refuseVaultKey(const Call& c) {
  // An empty optional means go on. The handlers under /v1/vault ask this before they read the name
  // or body; the two sandbox handlers don't ask it, so keys can use those.
  if (c.caller().viaApiKey())
    return statusError(403, "API keys cannot manage the vault; sign in instead");
  return std::nullopt;
}

// The item name the path gives, one segment as sent, or the 404.
Outcome<std::string> vaultItemName(const Request& req) {
  // Only the shape of the path is settled here. Whether the name is acceptable is decided by
  // putItem; the selector and delete handlers just look it up and answer 404 when nothing matches.
  auto name = pathId(req, kVaultItemPrefix);
  if (!name)
    return refuse(
        statusError(404, fmt::format("no such endpoint: {} {}", req.method, req.rawPath())));
  return std::move(*name);
}

// item points into the state, so this has to run inside c.with, as does vaultItemsReply.
Reply vaultItemReply(int status, const State& st, int64_t userId, const VaultItem& item) {
  return jsonReply(status, sv::json::encode(itemRecord(item, st.sandboxesOf(userId))).value());
}

// {"items":[...]}, each as vaultItemReply has it.
Reply vaultItemsReply(const State& st, int64_t userId, const std::vector<const VaultItem*>& items) {
  VaultItemListRecord list;
  // Each itemRecord walks all of the user's sandboxes to count matches, so the cost is items times
  // sandboxes, all under the lock.
  for (const VaultItem* item : items)
    list.items.push_back(itemRecord(*item, st.sandboxesOf(userId)));
  return jsonReply(200, sv::json::encode(list).value());
}

}  // namespace

Reply listVaultItems(Call& c) {
  if (auto refused = refuseVaultKey(c)) return std::move(*refused);
  return c.with([&](State& st) {
    int64_t userId = c.caller().userId;
    std::vector<const VaultItem*> items;
    // find rather than [], so that listing does not create an empty vault for a user who has none.
    if (auto mine = st.vault.users.find(userId); mine != st.vault.users.end())
      for (const auto& [_, item] : mine->second) items.push_back(&item);
    return vaultItemsReply(st, userId, items);
  });
}

// The body is read and parsed before c.with, so a slow client does not hold the state's lock.
// Whether the item is valid as a whole is left to putItem, which needs the user's other items.
Reply putVaultItem(Call& c) {
  if (auto refused = refuseVaultKey(c)) return std::move(*refused);
  auto name = vaultItemName(c.req);
  if (!name) return name.error();
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  sv::Error err;
  PutItem item;
  item.kind = keepFirstError(optionalText(*body, "kind"), err).value_or("");
  item.path = keepFirstError(optionalText(*body, "path"), err).value_or("");
  auto value = keepFirstError(optionalText(*body, "value"), err);
  // A PUT replaces the whole item: leaving selector out sets it to empty, which means every
  // sandbox, and does not keep the earlier one.
  item.selector = keepFirstError(optionalLabels(*body, "selector"), err).value_or(Labels{});
  // An empty string is a valid value, so only absence is refused. The test on err lets an earlier
  // complaint, such as a value of the wrong type, stand. A missing kind passes as "" and is
  // refused by checkItem.
  if (!err && !value) err = sv::Error::make("\"value\" is required");
  if (err) return statusError(400, "invalid vault item: " + err.message());
  item.value = std::move(*value);
  return c.with([&](State& st) {
    int64_t userId = c.caller().userId;
    auto put = putItem(st.vault, userId, *name, std::move(item),
                       sv::fromSystemClock(c.server.clock().now()));
    if (!put) return errorReply(put.error());
    // second tells whether the name was new: 201 for a created item, 200 for a replaced one.
    return vaultItemReply(put->second ? 201 : 200, st, userId, *put->first);
  });
}

Reply importVaultItems(Call& c) {
  if (auto refused = refuseVaultKey(c)) return std::move(*refused);
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  sv::Error err;
  // values has the same shape as labels, names mapped to strings, so the same reader serves. An
  // empty object gets past this handler and is refused by importItems.
  auto values = keepFirstError(optionalLabels(*body, "values"), err);
  auto selector = keepFirstError(optionalLabels(*body, "selector"), err).value_or(Labels{});
  if (!err && !values) err = sv::Error::make("\"values\" is required");
  if (err) return statusError(400, "invalid import: " + err.message());
  return c.with([&](State& st) {
    int64_t userId = c.caller().userId;
    auto set = importItems(st.vault, userId, *values, selector,
                           sv::fromSystemClock(c.server.clock().now()));
    if (!set) return errorReply(set.error());
    return vaultItemsReply(st, userId, *set);
  });
}

Reply changeVaultSelector(Call& c) {
  if (auto refused = refuseVaultKey(c)) return std::move(*refused);
  auto name = vaultItemName(c.req);
  if (!name) return name.error();
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  auto selector = optionalLabels(*body, "selector");
  // A missing selector and an explicit null both read as an empty optional. Only contains tells
  // them apart: {"selector":null} opens the item to every sandbox, while {} is answered with 400,
  // so a forgotten field can't widen an item's reach.
  if (selector && !body->contains("selector"))
    selector = sv::Error::make("\"selector\" is required (null for every sandbox)");
  if (!selector) return statusError(400, "invalid vault item: " + selector.error().message());
  return c.with([&](State& st) {
    int64_t userId = c.caller().userId;
    auto changed = setSelector(st.vault, userId, *name, selector->value_or(Labels{}),
                               sv::fromSystemClock(c.server.clock().now()));
    if (!changed) return errorReply(changed.error());
    return vaultItemReply(200, st, userId, **changed);
  });
}

Reply deleteVaultItem(Call& c) {
  if (auto refused = refuseVaultKey(c)) return std::move(*refused);
  auto name = vaultItemName(c.req);
  if (!name) return name.error();
  return c.with([&](State& st) {
    // This changes the user's items alone. What was already written into sandboxes stays there
    // until a later write takes it away.
    if (deleteItem(st.vault, c.caller().userId, *name)) return noContent();
    return statusError(404, "no such vault item");
  });
}

Reply getMachineVault(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = findSandbox(st, userId, c.req);
    if (!m) return m.error();
    MachineVaultRecord r;
    r.enabled = (*m)->vault;
    for (const VaultItem* item : itemsFor(st.vault, userId, **m))
      r.items.push_back({item->name, item->kind, item->path});
    // No entry means nothing has been recorded for this sandbox, and applied stays unset. The
    // vault being off does not hide an earlier record.
    if (auto it = st.vault.machines.find((*m)->id); it != st.vault.machines.end())
      r.applied = it->second.applied;
    return jsonReply(200, sv::json::encode(r).value());
  });
}

Reply pushMachineVault(Call& c) {
  return c.with([&](State& st) -> Reply {
    int64_t userId = c.caller().userId;
    auto m = runningSandbox(st, userId, c.req, "pushing the vault");
    if (!m) return m.error();
    // Refused outright, because applyVault writes nothing for such a sandbox and a 200 would look
    // like a push that worked.
    if (!(*m)->vault)
      return conflict(
          fmt::format("the vault is off for sandbox {}; it gets no vault items", (*m)->name));
    // applyVault returns a reference into the state, so it is encoded before the lock is let go.
    // The status is 200 whatever the record's error says; clients have to read that field.
    return jsonReply(200,
                     sv::json::encode(applyVault(st, userId, **m, c.server.clock().now())).value());
  });
}

}  // namespace devserver
