// The vault commands: the signed-in user's secrets, which the service writes into sandboxes
// at boot and resume, or at once with push. Values go to the service and nowhere else: never
// to an output, a message or a file.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "cmd/skelvane/sandbox/metadata.h"
#include "internal/context.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "internal/line_reader.h"
#include "pkg/skelvaneapi/vault.h"

namespace skelvane {

// vault set|set-file|import|ls|list|rm|delete|show|push.
sv::Error cmdVault(app& a, const sv::Context& ctx, const std::string& word,
                   const std::vector<std::string>& args);
sv::Error cmdVaultSet(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultSetFile(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultImport(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultList(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultRemove(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultShow(app& a, const sv::Context& ctx, const std::vector<std::string>& args);
sv::Error cmdVaultPush(app& a, const sv::Context& ctx, const std::vector<std::string>& args);

// The most a piped value or file content may be: one byte over 64 KiB, so that the service,
// not a silent cut, refuses what is too large.
inline constexpr size_t kMaxPipedValue = (64 << 10) + 1;

// A secret: typed without echo after prompt at a terminal, else the first kMaxPipedValue
// bytes of standard input less one final line feed (a carriage return before it stays).
sv::Result<std::string> readSecret(app& a, const sv::Context& ctx, const std::string& prompt);
// File content from standard input, unchanged, at most kMaxPipedValue bytes; a terminal is
// refused.
sv::Result<std::string> readContent(app& a, const sv::Context& ctx);

// --selector, on the subcommands that store items.
std::shared_ptr<metaFlag> selectorFlag(sv::FlagSet& fs);

// Stores the item and reports it: the item as JSON on stdout with --json, else a line on
// stderr.
sv::Error putVaultItem(app& a, const sv::Context& ctx, const std::string& name, bool json,
                       const std::string& kind, const std::string& path, const std::string& value,
                       const skelvaneapi::Selector& selector);
// "every sandbox (2 now)", or "sandboxes with metadata env=prod (1 now)".
std::string appliesTo(const skelvaneapi::VaultItem& item);
// The record of the last write into a sandbox, or that there has been none.
void writeVaultApplied(std::ostream& out, const std::optional<skelvaneapi::VaultApplied>& applied);

}  // namespace skelvane
