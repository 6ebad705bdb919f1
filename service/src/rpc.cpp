/*
 * Looks up a remote procedure by name, checks that the caller may run it, and passes it the JSON
 * object in the request body. Refusals are thrown as errors with PostgREST or PostgreSQL codes; a
 * handler's result becomes a 200 answer.
 */
#include "rpc.h"

namespace mlsync {

using nlohmann::json;

// The checks run in a fixed order: an unknown name gives 404 whatever the method or caller, then a
// wrong method 405, then a missing sign-in 401.
void Procedures::admit(const Request& req, const std::string& name, const Caller& caller) const {
  auto it = procs_.find(name);
  if (it == procs_.end())
    throw pg_error(404, "PGRST202",
                   "Could not find the function public." + name + " without parameters in the schema cache",
                   "Searched for the function public." + name +
                       " without parameters or with a single unnamed json/jsonb parameter, but no matches were found "
                       "in the schema cache.");
  if (req.method != "POST" && req.method != "GET")
    throw pg_error(405, "PGRST101", "Cannot use the " + req.method + " method on RPC");
  if (!caller.authenticated && !it->second.anon_allowed)
    throw pg_error(401, "42501", "permission denied for function " + name);
}

Response Procedures::handle(const Request& req, const std::string& name, const Caller& caller) {
  admit(req, name, caller);
  // admit() has thrown for an unknown name, so at() finds the entry.
  const Entry& entry = procs_.at(name);
  // An empty body counts as {}, so a procedure without arguments can be called with no body;
  // arrays and bare values are refused below.
  json args = req.body.empty() ? json::object() : parse_json(req.body);
  if (args.is_discarded() || !args.is_object()) throw pg_error(400, "PGRST102", "Empty or invalid json");
  json result = entry.handler(caller, args);
  Response res = json_response(200, result);
  return res;
}

}  // namespace mlsync
