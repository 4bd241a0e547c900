// A stand-in for the analytics capture endpoint: usage events arrive in batches at /batch/,
// unauthenticated, and are kept for /_dev/capture.
#include <fmt/format.h>

#include "devserver/http/errors.h"
#include "devserver/http/json_body.h"
#include "devserver/http/server.h"
#include "devserver/standins/handlers.h"

namespace devserver {
namespace {

// Refuses what is not a non-empty string under key; where names the object it is in.
sv::Error needText(const nlohmann::json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return {};
  return sv::Error::make(fmt::format("{}\"{}\" must be a non-empty string", where, key));
}

// Why body is not a batch the capture endpoint takes, if it is not.
sv::Error checkBatch(const nlohmann::json& body) {
  if (auto err = needText(body, "api_key", "")) return err;
  auto batch = body.find("batch");
  if (batch == body.end() || !batch->is_array())
    return sv::Error::make("\"batch\" must be an array of events");
  for (size_t i = 0; i < batch->size(); ++i) {
    const auto& event = (*batch)[i];
    std::string where = fmt::format("batch[{}]: ", i);
    if (!event.is_object()) return sv::Error::make(where + "each event must be an object");
    for (const char* key : {"event", "distinct_id"})
      if (auto err = needText(event, key, where)) return err;
  }
  return {};
}

}  // namespace

Reply captureBatch(Call& c) {
  auto body = readJsonObject(c.req);
  if (!body) return body.error();
  if (auto err = checkBatch(*body)) return statusError(400, "invalid batch: " + err.message());
  c.server.standins().capture.add(c.req.body);
  return jsonReply(200, {{"status", 1}});
}

Reply devListCaptured(Call& c) {
  return textReply(200, c.server.standins().capture.toJson("batches"), "application/json");
}

Reply devForgetCaptured(Call& c) {
  c.server.standins().capture.clear();
  return noContent();
}

}  // namespace devserver
