// Storing one item: set (a variable) and set-file (a file under the sandbox home).
#include <fmt/format.h>

#include "cmd/skelvane/core/cli_errors.h"
#include "cmd/skelvane/core/display.h"
#include "cmd/skelvane/core/flagsets.h"
#include "cmd/skelvane/core/json_output.h"
#include "cmd/skelvane/vault/vault.h"
#include "internal/byte_source.h"

namespace skelvane {
namespace {

// ".config/tool/auth.json" is stored as config-tool-auth.json.
std::string nameFromPath(std::string_view path) {
  // Only one leading dot goes; dots further in stay, as in "auth.json".
  if (path.starts_with('.')) path.remove_prefix(1);
  std::string name(path);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  // Trims the dashes that leading and trailing slashes left: "/etc/app/" became "-etc-app-" and
  // ends as "etc-app". A path of nothing but slashes has no other character and gives an empty
  // name.
  const size_t first = name.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of('-') - first + 1);
}

}  // namespace

std::string appliesTo(const skelvaneapi::VaultItem& item) {
  if (item.Selector && !item.Selector->empty()) {
    return fmt::format("sandboxes with metadata {} ({} now)", metadataString(*item.Selector),
                       item.Machines);
  }
  return fmt::format("every sandbox ({} now)", item.Machines);
}

// The common end of set and set-file. The JSON form goes to standard output and the sentence to
// the error stream; the sentence gives the size of the value, never the value itself.
sv::Error putVaultItem(app& a, const sv::Context& ctx, const std::string& name, bool json,
                       const std::string& kind, const std::string& path, const std::string& value,
                       const skelvaneapi::Selector& selector) {
  const skelvaneapi::PutVaultItemRequest req{
      .Kind = kind, .Path = path, .Value = value, .Selector = selector};
  auto item =
      a.service.call(ctx, [&](skelvaneapi::Client& c) { return c.PutVaultItem(ctx, name, req); });
  if (!item) return item.error();
  if (json) return printJSON(a.out(), *item);
  // Kind, name and path are read from the item the service returned, so the message tells what was
  // stored.
  const std::string what = item->Kind == "file" ? "file " + item->Path : "variable " + item->Name;
  printSafe(a.err(),
            "Vault item {} set ({}, {} bytes): applies to {}; written at every boot and resume, "
            "or now with `skelvane vault push <sandbox>`.\n",
            item->Name, what, item->Size, appliesTo(*item));
  return {};
}

sv::Error cmdVaultSet(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vault set");
  auto selector = selectorFlag(fs);
  bool json = false;
  fs.boolVar(&json, "json", false, "print JSON");
  auto pos = parseArgs(fs, args);
  if (!pos) return pos.error();
  if (pos->empty()) {
    return usagef(
        "vault set: missing NAME (the variable's name; its value is read from stdin or prompted) "
        "or NAME=value");
  }
  // Another argument may well be the value typed in the wrong place, so none is repeated.
  if (pos->size() > 1) {
    return usagef("vault set: unexpected arguments: {} more (not shown: a value may be among them)",
                  pos->size() - 1);
  }
  const std::string& arg = pos->front();
  std::string name = arg, value;
  // The first "=" ends the name, so "A=b=c" stores "b=c" under A. "NAME=" stores an empty value
  // without asking; only an argument with no "=" at all leads to the prompt or to stdin.
  if (const size_t eq = arg.find('='); eq != std::string::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
  } else {
    auto secret = readSecret(a, ctx, "Value of " + name + ": ");
    if (!secret) return secret.error();
    value = std::move(*secret);
  }
  return putVaultItem(a, ctx, name, json, "env", "", value, selector->values);
}

sv::Error cmdVaultSetFile(app& a, const sv::Context& ctx, const std::vector<std::string>& args) {
  sv::FlagSet& fs = a.newFlagSet("vault set-file");
  std::string from, name;
  bool json = false;
  fs.stringVar(&from, "from", "", "local file holding the content (default: stdin)");
  fs.stringVar(&name, "name", "", "item name (default: the path with / as -)");
  auto selector = selectorFlag(fs);
  fs.boolVar(&json, "json", false, "print JSON");
  // Arguments are checked before any content is read, so a missing PATH fails at once instead of
  // waiting for standard input.
  auto path = oneArg(fs, args, "PATH in the sandbox, relative to the home directory");
  if (!path) return path.error();

  // Starts as an empty success only to have a value; both branches below replace it or return.
  sv::Result<std::string> content = std::string();
  if (!from.empty()) {
    auto file = sv::openSource(from);
    if (!file) return file.error();
    content = sv::readAll(*file);
  } else {
    content = readContent(a, ctx);
  }
  if (!content) return content.error();
  // Unlike set, which accepts an empty value, a file must have content; a --from file or a pipe
  // that yielded nothing ends here, before the request.
  if (content->empty()) return usagef("vault set-file: empty content");
  // Only the item's name is derived; the path itself is sent as typed. For
  // ".config/tool/auth.json" the item is config-tool-auth.json and Path keeps its dot and slashes.
  if (name.empty()) name = nameFromPath(*path);
  return putVaultItem(a, ctx, name, json, "file", *path, *content, selector->values);
}

}  // namespace skelvane
