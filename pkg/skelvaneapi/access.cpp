/*
 * Turns each way of reaching into a sandbox into one HTTP request under that sandbox's path.
 * Requests without a body go through call and those with a request record through send, both typed
 * by the record expected back. Revoking a single token uses roundTrip and keeps only its error.
 */
#include "internal/urlescape.h"
#include "pkg/skelvaneapi/client.h"
#include "pkg/skelvaneapi/client_json.h"

namespace skelvaneapi {

sv::Result<skelvaneapi::ConnectionInfo> Client::ConnectionInfo(const sv::Context& ctx,
                                                               const std::string& id) const {
  // Inside this member function the bare name ConnectionInfo finds the method, so the record type
  // needs its namespace.
  return call<skelvaneapi::ConnectionInfo>(
      ctx, {.method = "GET", .path = mpath(id, "/connection-info")});
}

// The key travels beside the body, as the request's idempotencyKey; the other POSTs here set none.
sv::Result<Connection> Client::CreateConnection(const sv::Context& ctx, const std::string& key,
                                                const std::string& id,
                                                const CreateConnectionRequest& req) const {
  return send<Connection>(
      ctx, {.method = "POST", .path = mpath(id, "/connections"), .idempotencyKey = key}, req);
}

sv::Result<SSHToken> Client::CreateSSHToken(const sv::Context& ctx, const std::string& id,
                                            const CreateSSHTokenRequest& req) const {
  return send<SSHToken>(ctx, {.method = "POST", .path = mpath(id, "/ssh-tokens")}, req);
}

sv::Result<SSHTokenList> Client::ListSSHTokens(const sv::Context& ctx,
                                               const std::string& id) const {
  return call<SSHTokenList>(ctx, {.method = "GET", .path = mpath(id, "/ssh-tokens")});
}

// DELETE on the collection path, with no token ID, answers with a count; RevokeSSHToken names a
// single token.
sv::Result<SSHTokensRevoked> Client::RevokeSSHTokens(const sv::Context& ctx,
                                                     const std::string& id) const {
  return call<SSHTokensRevoked>(ctx, {.method = "DELETE", .path = mpath(id, "/ssh-tokens")});
}

sv::Error Client::RevokeSSHToken(const sv::Context& ctx, const std::string& id,
                                 const std::string& tokenID) const {
  // The ID is escaped as one segment, so "a/b" ends the path as /ssh-tokens/a%2Fb instead of
  // adding a level.
  return roundTrip(
             ctx, {.method = "DELETE", .path = mpath(id, "/ssh-tokens/" + sv::pathEscape(tokenID))})
      .error();
}

// A nonzero exit code or a timeout comes back as a field of ExecResult; nothing here turns it into
// an error.
sv::Result<ExecResult> Client::Exec(const sv::Context& ctx, const std::string& ref,
                                    const ExecRequest& req) const {
  return send<ExecResult>(ctx, {.method = "POST", .path = mpath(ref, "/exec")}, req);
}

sv::Result<Files> Client::MachineFiles(const sv::Context& ctx, const std::string& id,
                                       const std::string& path) const {
  return call<Files>(ctx, {.method = "GET", .path = mpath(id, filesSuffix(path))});
}

sv::Result<VeskConnection> Client::CreateVeskConnection(const sv::Context& ctx,
                                                        const std::string& id,
                                                        const std::string& scope) const {
  // The bare scope is wrapped in its request record, whose omitEmpty drops an empty scope from the
  // body.
  return send<VeskConnection>(ctx, {.method = "POST", .path = mpath(id, "/vesk-connections")},
                              CreateVeskConnectionRequest{scope});
}

}  // namespace skelvaneapi
