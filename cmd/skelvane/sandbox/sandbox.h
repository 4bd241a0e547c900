// The sandbox commands (templates, ls, get, create, the lifecycle, timeouts, auto-pause, wake,
// resize and usage) and the views they print.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/skelvane/core/app.h"
#include "internal/context.h"
#include "internal/duration.h"
#include "internal/error.h"
#include "internal/flags.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

sv::Error cmdTemplates(app& a, const sv::Context& ctx, const std::string& word,
                       const std::vector<std::string>& args);
// ls and list.
sv::Error cmdList(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);
sv::Error cmdGet(app& a, const sv::Context& ctx, const std::string& word,
                 const std::vector<std::string>& args);
sv::Error cmdCreate(app& a, const sv::Context& ctx, const std::string& word,
                    const std::vector<std::string>& args);
// start, stop, suspend (also pause), resume and rm; verb is the first of each.
sv::Error cmdLifecycle(app& a, const sv::Context& ctx, const std::string& verb,
                       const std::vector<std::string>& args);
sv::Error cmdTimeout(app& a, const sv::Context& ctx, const std::string& word,
                     const std::vector<std::string>& args);
sv::Error cmdAutoSuspend(app& a, const sv::Context& ctx, const std::string& word,
                         const std::vector<std::string>& args);
sv::Error cmdWake(app& a, const sv::Context& ctx, const std::string& word,
                  const std::vector<std::string>& args);
// Grows a sandbox's disks; wrong use prints the admin help.
sv::Error cmdResize(app& a, const sv::Context& ctx, const std::string& word,
                    const std::vector<std::string>& args);
// The user's counts, storage and limits.
sv::Error cmdUsage(app& a, const sv::Context& ctx, const std::string& word,
                   const std::vector<std::string>& args);

// "4vcpu/8192MiB/20GiB", with "/root 10GiB" when a root disk size is given.
std::string specString(const skelvaneapi::MachineSpec& spec);
// The labelled lines of one sandbox; snapshotName (may be empty) is the snapshot it came from.
void writeMachineDetail(std::ostream& out, const skelvaneapi::Machine& m,
                        const std::string& snapshotName, const sv::Time& now);
// What makes two creates the same request: the name, what it starts from, the sizes and every
// option the request carries.
std::string createFingerprint(const skelvaneapi::CreateMachineRequest& req);
// "pauses in 29m58s (at 14:32)", "is deleted now (due 14:32)", or "none".
std::string timeoutText(const skelvaneapi::Machine& m, const sv::Time& now);
// "after 30m idle", with " (paused for idleness at 14:32)" once it paused itself; or "off".
std::string autoSuspendText(const skelvaneapi::Machine& m, const sv::Time& now);
// "web: pauses in 29m59s (at 14:32)" or "web: no timeout", with a line feed.
void writeTimeout(std::ostream& out, const skelvaneapi::Machine& m, const sv::Time& now);
// Whole seconds, rounded up: 1ns gives 1, 1.5s gives 2.
int64_t timeoutSeconds(std::chrono::nanoseconds d);
// The labelled lines of the usage view, then a storage warning when one is due.
sv::Error writeUsage(std::ostream& out, const skelvaneapi::Usage& u, const sv::Time& now);

// The two arguments of timeout and auto-suspend; example ends their usage messages.
struct SandboxDuration {
  std::string ref;
  sv::Duration d;
};
sv::Result<SandboxDuration> sandboxAndDuration(sv::FlagSet& fs,
                                               const std::vector<std::string>& args,
                                               const char* example);
// Changes the sandbox ref means with a PATCH under a key of its own.
sv::Result<skelvaneapi::Machine> updateMachine(app& a, const sv::Context& ctx,
                                               const std::string& ref,
                                               const skelvaneapi::UpdateMachineRequest& req);

}  // namespace skelvane
