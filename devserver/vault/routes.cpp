// The vault: /v1/vault for a signed-in user's items, and /v1/machines/{id}/vault for what a
// sandbox gets and for writing it in now. Values come in with requests and go nowhere but
// into sandboxes: no answer, message or log holds one.
#include "devserver/http/routes.h"

#include <fmt/format.h>

#include "devserver/accounts/auth.h"
#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/path_id.h"
#include "devserver/http/request_log.h"
#include "devserver/http/server.h"
#include "devserver/machines/lookup.h"
#include "devserver/vault/apply.h"

namespace devserver {
namespace {

constexpr std::string_view kItemPrefix = "/v1/vault/";

// Items are managed from a sign-in: a key handed to a program may use the vault in its
// sandboxes but not read its list or change it.
std::optional<Principal> vaultSignedIn(Server& s, const httplib::Request& req,
                                       httplib::Response& res) {
  auto p = authenticate(s, req, res);
  if (p && p->viaApiKey()) {
    writeStatusError(res, 403, "API keys cannot manage the vault; sign in instead");
    return std::nullopt;
  }
  return p;
}

// The item name the path gives, one segment as sent; answers 404 when there is none.
std::optional<std::string> itemName(const httplib::Request& req, httplib::Response& res) {
  auto name = pathId(req, kItemPrefix);
  if (!name)
    writeStatusError(res, 404, fmt::format("no such endpoint: {} {}", req.method, rawPath(req)));
  return name;
}

void writeItem(httplib::Response& res, int status, State& st, int64_t userId,
               const VaultItem& item) {
  writeJson(res, status, sv::json::encode(itemRecord(item, st.sandboxes[userId])).value());
}

// {"items":[...]}, each as writeItem has it.
void writeItems(httplib::Response& res, State& st, int64_t userId,
                const std::vector<const VaultItem*>& items) {
  VaultItemListRecord list;
  for (const VaultItem* item : items) list.items.push_back(itemRecord(*item, st.sandboxes[userId]));
  writeJson(res, 200, sv::json::encode(list).value());
}

void listItems(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = vaultSignedIn(s, req, res);
  if (!p) return;
  s.store().with([&](State& st) {
    std::vector<const VaultItem*> items;
    for (const auto& [_, item] : st.vault.users[p->userId]) items.push_back(&item);
    writeItems(res, st, p->userId, items);
  });
}

void putItemRoute(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = vaultSignedIn(s, req, res);
  if (!p) return;
  auto name = itemName(req, res);
  if (!name) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  sv::Error err;
  PutItem item;
  item.kind = keepFirstError(optionalText(*body, "kind"), err).value_or("");
  item.path = keepFirstError(optionalText(*body, "path"), err).value_or("");
  auto value = keepFirstError(optionalText(*body, "value"), err);
  item.selector = keepFirstError(optionalLabels(*body, "selector"), err).value_or(Labels{});
  if (!err && !value) err = sv::Error::make("\"value\" is required");
  if (err) {
    writeStatusError(res, 400, "invalid vault item: " + err.message());
    return;
  }
  item.value = std::move(*value);
  s.store().with([&](State& st) {
    auto put = devserver::putItem(st.vault, p->userId, *name, std::move(item),
                                  sv::fromSystemClock(s.clock().now()));
    if (!put) return writeError(res, put.error());
    writeItem(res, put->second ? 201 : 200, st, p->userId, *put->first);
  });
}

void importItemsRoute(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = vaultSignedIn(s, req, res);
  if (!p) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  sv::Error err;
  auto values = keepFirstError(optionalLabels(*body, "values"), err);
  auto selector = keepFirstError(optionalLabels(*body, "selector"), err).value_or(Labels{});
  if (!err && !values) err = sv::Error::make("\"values\" is required");
  if (err) {
    writeStatusError(res, 400, "invalid import: " + err.message());
    return;
  }
  s.store().with([&](State& st) {
    auto set = devserver::importItems(st.vault, p->userId, *values, selector,
                                      sv::fromSystemClock(s.clock().now()));
    if (!set) return writeError(res, set.error());
    writeItems(res, st, p->userId, *set);
  });
}

void changeSelector(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = vaultSignedIn(s, req, res);
  if (!p) return;
  auto name = itemName(req, res);
  if (!name) return;
  auto body = readJsonObject(req, res);
  if (!body) return;
  auto selector = optionalLabels(*body, "selector");
  if (selector && !body->contains("selector"))
    selector = sv::Error::make("\"selector\" is required (null for every sandbox)");
  if (!selector) {
    writeStatusError(res, 400, "invalid vault item: " + selector.error().message());
    return;
  }
  s.store().with([&](State& st) {
    auto changed = setSelector(st.vault, p->userId, *name, selector->value_or(Labels{}),
                               sv::fromSystemClock(s.clock().now()));
    if (!changed) return writeError(res, changed.error());
    writeItem(res, 200, st, p->userId, **changed);
  });
}

void removeItem(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = vaultSignedIn(s, req, res);
  if (!p) return;
  auto name = itemName(req, res);
  if (!name) return;
  s.store().with([&](State& st) {
    if (deleteItem(st.vault, p->userId, *name))
      res.status = 204;
    else
      writeStatusError(res, 404, "no such vault item");
  });
}

void machineVault(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = authenticate(s, req, res, "machines:read");
  if (!p) return;
  s.store().with([&](State& st) {
    const MachineRecord* m = findSandbox(st, p->userId, req, res);
    if (!m) return;
    MachineVaultRecord r;
    r.enabled = m->vault;
    for (const VaultItem* item : itemsFor(st.vault, p->userId, *m))
      r.items.push_back({item->name, item->kind, item->path});
    if (auto it = st.vault.machines.find(m->id); it != st.vault.machines.end())
      r.applied = it->second.applied;
    writeJson(res, 200, sv::json::encode(r).value());
  });
}

void pushVault(Server& s, const httplib::Request& req, httplib::Response& res) {
  auto p = authenticate(s, req, res, "machines:write");
  if (!p) return;
  s.store().with([&](State& st) {
    const MachineRecord* m = runningSandbox(st, p->userId, req, res, "pushing the vault");
    if (!m) return;
    if (!m->vault) {
      writeConflict(
          res, fmt::format("the vault is off for sandbox {}; it gets no vault items", m->name));
      return;
    }
    writeJson(res, 200, sv::json::encode(applyVault(st, p->userId, *m, s.clock().now())).value());
  });
}

}  // namespace

void addVaultRoutes(Server& s) {
  s.route(Method::Get, "/v1/vault", [&s](const auto& req, auto& res) { listItems(s, req, res); });
  s.route(Method::Post, "/v1/vault/import",
          [&s](const auto& req, auto& res) { importItemsRoute(s, req, res); });
  s.route(Method::Put, "/v1/vault/.+",
          [&s](const auto& req, auto& res) { putItemRoute(s, req, res); });
  s.route(Method::Patch, "/v1/vault/.+",
          [&s](const auto& req, auto& res) { changeSelector(s, req, res); });
  s.route(Method::Delete, "/v1/vault/.+",
          [&s](const auto& req, auto& res) { removeItem(s, req, res); });
  s.route(Method::Get, "/v1/machines/([^/]+)/vault",
          [&s](const auto& req, auto& res) { machineVault(s, req, res); });
  s.route(Method::Post, "/v1/machines/([^/]+)/vault",
          [&s](const auto& req, auto& res) { pushVault(s, req, res); });
}

}  // namespace devserver
