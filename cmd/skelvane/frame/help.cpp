#include "cmd/skelvane/frame/help.h"

#include "cmd/skelvane/frame/build_settings.h"

namespace skelvane {

const std::string& globalUsage() {
  static const std::string text =
      std::string(R"(usage: skelvane [global flags] <command> [flags] [args]

Every new sandbox is 4 vCPU and 8 GB of memory. You can have 5 sandboxes in any
state, paused and stopped included; `skelvane usage` shows your counts and limits.

auth:
  login [--device] [--provider github|google] [--invite-code CODE]
                        confirm an account in the browser (--provider skips account
                        confirmation and uses GitHub or Google; --device uses GitHub)
  logout                revoke and forget stored credentials
  whoami                show the signed-in user

api keys (for programs, CI and agents; manage them from a sign-in, not with a key):
  keys create --name N [--scope S ...] [--expires-in-days N] [--json]
                        prints the secret once; S: machines:read, machines:write
                        (incl. SSH and exec), machines:delete, images:read,
                        images:write, images:delete (machines:* cover sandboxes,
                        images:* snapshots)
                        (default: machines:read machines:write machines:delete images:read)
  keys ls [--json]
  keys rm <key-id>      revoke a key
  With SKELVANE_API_KEY=svk_... set, every other command uses the key instead of
  stored credentials (SKELVANE_API_URL picks the server).

sandboxes:
  templates [--json]    what a sandbox can start from
  ls [--meta K=V ...] [--json]   --meta: only sandboxes with that metadata (all must match)
  create --name N [--template T | --snapshot S] [--timeout 30m [--on-timeout pause|kill]]
         [--auto-suspend 10m|0] [--meta K=V ...] [--user U] [--no-vault] [--no-wait]
                        start a new sandbox from a template (default: agent-browser) or
                        one of your snapshots; it pauses after 30 minutes idle
                        unless --auto-suspend says otherwise (0: never). Its Linux
                        user is your username (--user: another; a snapshot keeps its own)
  get <id-or-name> [--json]
  start|stop|suspend|resume|rm <id-or-name> [--no-wait]
                        suspend pauses a sandbox (pause works too) and resume picks
                        up where it left off, processes included; stop shuts it
                        down; rm deletes it
  start|resume <id-or-name> --no-vault   turn the vault off for it, for good
  timeout <id-or-name> <duration>|0 [--on-timeout pause|kill]
                        pause (or with kill, delete) the sandbox that long from
                        now; 0 clears the timeout
  auto-suspend <id-or-name> <duration>|0
                        pause the sandbox once it has been idle (no agent working,
                        no terminal use, little CPU) that long; 0 turns it off; the
                        setting stays across pause and resume
  wake <id-or-name>     resume a sandbox that paused itself for being idle and wait
                        until it runs (up to 45s); a sandbox you paused or stopped
                        stays so (use resume/start)
  usage [--json]        your sandbox and snapshot counts, storage and limits

snapshots (saved copies of a sandbox, private to you):
  snapshot save <sandbox> --name N [--description D] [--root-only] [--no-wait] [--json]
                        save a sandbox's installed software and files (--root-only:
                        leave out /data, where home and the workspace live); a
                        running sandbox is saved without stopping where the server
                        allows it (pending until uploaded; --no-wait returns at once)
  snapshot ls [--json]  list your snapshots (DISK SIZE: the saved disks' full size,
                        not the storage they use)
  snapshot files <id-or-name> [PATH] [--json]
                        list a directory of a snapshot (outside /data), or print a
                        text file
  snapshot rm <id-or-name>
  ("image" and create --image still work as deprecated names of "snapshot" and --snapshot)

vault (your secrets, written into every sandbox at boot and resume; manage from a sign-in):
  vault set NAME [--selector K=V ...]
                        an environment variable; the value is read from stdin, or
                        prompted without echo (NAME=value is accepted but lands in
                        the shell history)
  vault set-file PATH [--from FILE] [--name N] [--selector K=V ...]
                        a file at PATH under the sandbox home (content from --from
                        or stdin); it is on the disk, so in snapshots
  vault import FILE [--selector K=V ...]   atomically import variables from a .env
  vault ls [--json]     name, kind, path, selector, size, sandboxes it applies to
  vault rm NAME         sandboxes lose it at their next boot, resume or push
  vault show <id-or-name> [--json]   what a sandbox gets, and its last write
  vault push <id-or-name> [--json]   write the current items into a running sandbox now
  --selector K=V limits an item to sandboxes whose metadata has those labels.

ssh:
  ssh <id-or-name> [-- ssh args or command]
  mosh <id-or-name> [-- command]
                            like ssh, with mosh (needs mosh installed): the session
                            survives sleep, network changes and packet loss
  ssh-config <id-or-name>   print a ~/.ssh/config Host block
  ssh-cert <id-or-name>     refresh the SSH certificate only
  ssh-token <id-or-name> [--ttl 7d] [--mosh] [--json]
                            print a plain ssh (or, with --mosh, mosh) command for any
                            terminal (no CLI or key needed; --ttl 1h to 30d, default 7d)
  ssh-token --revoke <id-or-name>   revoke the sandbox's ssh commands
  exec <id-or-name> [--cwd D] [--env K=V ...] [--timeout S] [--stdin] -- <cmd...>
                            run a command (bash -lc, as the sandbox's user) without an SSH client;
                            prints its stdout and stderr and exits with its exit code
  files <id-or-name> [PATH] [--json]
                            list a directory of a running sandbox or print a text file
                            (live, as root)

public ports (a public HTTPS URL for an HTTP service in a sandbox):
  port publish <sandbox> <port> [--name NAME] [--json]
                            publish a port until you unpublish it; publishing it
                            again keeps its URL; the URL answers only while the
                            sandbox runs
  port ls [<sandbox>] [--json]   list public ports of one or all sandboxes
  port unpublish <sandbox> <port>   remove the URL and close its connections
  port setup <sandbox>      install the sandbox-local skelvane-port command

vesk:
  vesk connect <id-or-name> [--scope runtime|mobile]
                            print a one-time Vesk runtime connection (JSON)

feedback (a problem with skelvane itself, sent to the skelvane team):
  feedback --type T --component C --title TEXT --detail TEXT [--json]
                            T: bug, feature-request, friction, other; C: cli, api,
                            sandbox, dashboard, skills, docs, other
                            (`skelvane feedback --help` lists every flag)

global flags (also accepted after the command):
  --server URL              API server (env SKELVANE_SERVER or SKELVANE_API_URL, default )") +
      settings::defaultServer + R"()
  --ca-cert FILE            extra CA certificate for the server (env SKELVANE_CA_CERT)
  --insecure-skip-verify    do not verify the server certificate (development only)
  --version                 print the CLI version (or: skelvane version)

telemetry: the CLI sends the command and flag names it ran and their outcome (never
arguments or values) to the skelvane team; SKELVANE_NO_TELEMETRY=1 or DO_NOT_TRACK=1
turns it off.
)";
  return text;
}

sv::Error cmdHelp(app& a, const sv::Context&, const std::string&, const std::vector<std::string>&) {
  a.out() << globalUsage();
  return {};
}

}  // namespace skelvane
