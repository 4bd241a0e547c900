/*
 * Holds the admin help as one fixed text, built on first use and shared by its callers.
 */
#include "cmd/skelvane/admin/admin_help.h"

namespace skelvane {

// Returns a reference to a function-local static, so callers may keep it without copying and the
// text is never rebuilt. adminCommand prints it for help, --help and -h, and cmdAdmin gives it to
// withHelp.
const std::string& adminHelp() {
  // The raw string starts right after its opening parenthesis, so there is no blank first line,
  // and it ends with a newline, so callers add none. A closing parenthesis directly followed by a
  // double quote would end the literal early. Nothing ties this text to the flag sets, so a flag
  // added or renamed in a command has to be changed here by hand. Accepted aliases such as list,
  // conns or operations are not all shown. The start and resize lines have no admin in front
  // because adminCommand does not dispatch them.
  static const std::string text = R"(usage: skelvane admin <command> [flags] [args]   (admins only)

hosts:
  admin hosts ls [--json]
  admin hosts enable|disable <name>   allow or stop new placements (machines there keep running)
  admin hosts drain <name> [--status] [--wait] [--json]
                        move every machine off the host (scheduling off; running ones
                        are suspended and resumed elsewhere); --status: progress only;
                        --wait: until drained (exit 1 if it fails)

machines and operations:
  admin machines [ls] [--json]
                            every user's machines, with owner, host, active operation
                            and last access ("-": none recorded)
  admin machines stop <machine-id>   stop any user's machine, closing SSH connections
  admin machines suspend <machine-id>   suspend any user's machine, closing SSH connections
  admin machines delete <machine-id>   delete any user's machine and free its disk snapshots
  admin machines move <machine-id> --pool P
                            move a stopped or suspended machine to another host pool
  admin machines rm <machine-id>... [--owner <user-id|login>] [--yes]
                            delete any user's machines (also a disabled user's; the
                            account is kept); --owner: all of that user's machines;
                            asks first unless --yes (required when not on a terminal)
  admin snapshots move <snapshot-id> --pool P
  admin snapshots copy <snapshot-id> --pool P [--name N]
                            move a snapshot to another pool, or copy it there as a new one
  admin ops [--state S] [--limit N] [--stuck-minutes N] [--json]
                            operations, most recently updated first; S: queued, running,
                            succeeded, failed, active or stuck
  start <id-or-name> --host NAME   place a machine on a host
  resize <id-or-name> [--root-gib N] [--disk-gib N]   grow the disks of a stopped machine

connections and storage:
  admin connections ls [--json]
  admin connections close <connection-id>   close a live SSH gateway connection
  admin storage [--json]    object storage, GC and usage runs, S3 client counters

users:
  admin users ls [--json]
  admin users disable|enable <user-id>   revoke or restore account access
                            (also suspends running machines, deletes suspended ones, closes SSH connections)
  admin users set-quota <login|user-id> [--machines N] [--clear]
                            set the machine quota override; --clear restores the default
  admin users set-pool <login|user-id> <pool> | --clear <login|user-id>
                            put the user's new machines in a host pool (docs/hybrid-pools.md)
)";
  return text;
}

}  // namespace skelvane
