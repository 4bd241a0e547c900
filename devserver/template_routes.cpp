#include "devserver/templates.h"

#include <fmt/format.h>

#include "devserver/auth.h"
#include "devserver/json_body.h"
#include "devserver/routes.h"
#include "devserver/server.h"

namespace devserver {
namespace {

constexpr SpecRecord kStandardSpec{
    .vcpus = 4, .memMiB = 8192, .persistentDiskGiB = 20, .rootDiskGiB = 10};

std::vector<TemplateRecord> makeCatalogue() {
  return {
      {.id = "agent-browser",
       .version = "2025.06.1",
       .digest = "sha256:88b77951457c4ef93df73df78236e4ba78bec56fb2a2e40a133f15e166d2228e",
       .description = "Ubuntu 24.04 with a headless browser, Node and Python for agents",
       .arch = "x86_64",
       .runtime = {{"chromium", "137"}, {"node", "22"}, {"python", "3.12"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"browser", "ssh", "vault"},
       .hidden = false,
       .preboot = true,
       .prebootSpecs = {kStandardSpec}},
      {.id = "ubuntu-24.04",
       .version = "24.04.2",
       .digest = "sha256:a1c3c15cd76f858a4a2a50bea1ec1c2accf49c1934f48afe75ec6062bb15187a",
       .description = "Plain Ubuntu 24.04",
       .arch = "x86_64",
       .runtime = {},
       .defaultSpec = kStandardSpec,
       .capabilities = {"ssh", "vault"},
       .hidden = false,
       .preboot = false,
       .prebootSpecs = {}},
      {.id = "python-3.12",
       .version = "3.12.11",
       .digest = "sha256:4538206f99f56ad1e036c0ea10f84528192dceb30e631b5ae3bde980224dc26d",
       .description = "Ubuntu 24.04 with Python 3.12 and uv",
       .arch = "x86_64",
       .runtime = {{"python", "3.12"}, {"uv", "0.7"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"ssh", "vault"},
       .hidden = false,
       .preboot = false,
       .prebootSpecs = {}},
      {.id = "agent-browser-canary",
       .version = "2025.07.0-rc.1",
       .digest = "sha256:d740f65174f8dd7b2649723c1b93a09650871af3ca3a57f03216b376d21d6530",
       .description = "Next agent-browser release, for trying it early",
       .arch = "x86_64",
       .runtime = {{"chromium", "138"}, {"node", "22"}, {"python", "3.12"}},
       .defaultSpec = kStandardSpec,
       .capabilities = {"browser", "ssh", "vault"},
       .hidden = true,
       .preboot = false,
       .prebootSpecs = {}},
  };
}

}  // namespace

const std::vector<TemplateRecord>& templateCatalogue() {
  static const std::vector<TemplateRecord> catalogue = makeCatalogue();
  return catalogue;
}

const TemplateRecord* findTemplate(std::string_view id) {
  for (const auto& t : templateCatalogue())
    if (t.id == id) return &t;
  return nullptr;
}

TemplateRefRecord templateRef(const TemplateRecord& t) {
  return {.id = t.id, .version = t.version, .digest = t.digest};
}

sv::Result<const TemplateRecord*> takeTemplateId(nlohmann::json& body) {
  // Anything but a text is a whole reference, for the record's own decoding.
  auto id = optionalText(body, "template");
  if (!id || !*id) return findTemplate(kDefaultTemplate);
  const TemplateRecord* t = findTemplate(**id);
  if (!t) return sv::Error::make(fmt::format("unknown template \"{}\"", **id));
  body.erase("template");
  return t;
}

void addTemplateRoutes(Server& s) {
  s.route(Method::Get, "/v1/templates", [&s](const auto& req, auto& res) {
    if (!authenticate(s, req, res, "machines:read")) return;
    sv::json::Value list = sv::json::Value::array();
    for (const auto& t : templateCatalogue()) list.push_back(sv::json::encode(t).value());
    writeJson(res, 200, {{"templates", std::move(list)}});
  });
}

}  // namespace devserver
