/*
 * Answers a repeated request from the store, or runs the change and stores whatever status and
 * body it left in res.
 */
#include "devserver/http/keyed.h"

#include "devserver/http/errors.h"
#include "devserver/http/server.h"

namespace devserver {

void keyedChange(
    Server& s, const httplib::Request& req, httplib::Response& res, std::string_view scope,
    const std::function<void(State&, const Principal&, const std::string& key)>& change) {
  auto p = authenticate(s, req, res, scope);
  if (!p) return;
  std::string key = req.get_header_value("Idempotency-Key");
  if (key.empty()) {
    writeStatusError(res, 400, "the Idempotency-Key header is required for this request");
    return;
  }
  s.store().with([&](State& st) {
    auto& answers = st.ops.answers;
    // Looked up by user as well as key, so two users sending the same key don't collide. On a
    // repeat only the lambda returns; the driver is still kicked.
    if (auto it = answers.find({p->userId, key}); it != answers.end()) {
      res.status = it->second.status;
      if (!it->second.body.empty()) res.set_content(it->second.body, "application/json");
      return;
    }
    change(st, *p, key);
    answers.emplace(std::pair{p->userId, key}, StoredAnswer{res.status, res.body});
  });
  s.driver().kick();
}

}  // namespace devserver
