/*
 * Answers the /__test__/ requests that let a test shift the clock, inject faults, change limits
 * and inspect the stored state of a running service. handle_test_hook checks the body and method
 * once, then picks a branch by sub-path; refusals are thrown as ApiError. The faults branch only
 * stores rules in the service's FaultTable; take() later matches a request's method and path
 * against them and uses them up.
 */
#include "test_hooks.h"

#include "identities.h"
#include "service.h"

namespace mlsync {

using nlohmann::json;

// Rules are tried in the order they were added, and the first one due is returned. The lock covers
// the whole scan because seen and remaining change during it, so two threads cannot both use up
// the last firing.
std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!path.starts_with(it->path_prefix)) continue;
    if (!it->method.empty() && it->method != method) continue;
    // seen also counts the matching requests that are let through: with every = 3, requests 3, 6
    // and 9 fire. A rule that is not due does not end the search, so a later rule may still apply.
    if (++it->seen % it->every != 0) continue;
    // Copied before the erase below, which invalidates the iterator. With remaining at -1 the rule
    // is not counted down and stays until clear().
    Fault f = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Response handle_test_hook(Service& service, const Request& req, const std::string& sub) {
  // An empty body counts as {}, so hooks without parameters need none. The body is parsed before
  // the method is checked.
  json body = req.body.empty() ? json::object() : parse_json(req.body);
  if (!body.is_object()) throw ApiError(400, {{"error", "invalid_body"}});
  if (req.method != "POST") throw ApiError(405, {{"error", "method_not_allowed"}});
  if (sub == "/reset") {
    service.reset_data();
    return json_response(200, {{"ok", true}});
  }
  if (sub == "/clock") {
    Clock& clock = service.clock();
    if (body.contains("set") && body["set"].is_string()) {
      auto at = parse_timestamp(body["set"].get<std::string>());
      if (!at) throw ApiError(400, {{"error", "invalid_time"}});
      // Stored as a distance from system time, so the clock keeps running from the given instant.
      // This replaces any earlier offset; advance_ms then adds to it, and real, handled last,
      // overrides both.
      clock.set_offset(*at - system_micros());
    }
    if (body.contains("advance_ms") && body["advance_ms"].is_number_integer())
      clock.set_offset(clock.offset() + body["advance_ms"].get<int64_t>() * 1000);
    if (body.value("real", false)) clock.set_offset(0);
    return json_response(200, {{"now", format_timestamp(clock.now())}});
  }
  if (sub == "/faults") {
    if (body.value("clear", false)) {
      service.faults().clear();
      return json_response(200, {{"ok", true}});
    }
    Fault f;
    f.path_prefix = body.value("path", "");
    f.method = body.value("method", "");
    f.status = body.value("status", 0);
    f.drop = body.value("drop", false);
    f.delay_ms = body.value("delay_ms", 0);
    f.remaining = body.value("times", -1);
    f.every = body.value("every", 1);
    f.after = body.value("after", false);
    // take() computes seen % every, so zero would be a division by zero there.
    if (f.every < 1) throw ApiError(400, {{"error", "invalid_every"}});
    // An empty prefix would match every path, so a fault has to name one.
    if (f.path_prefix.empty() || f.path_prefix.starts_with("/__test__"))
      throw ApiError(400, {{"error", "invalid_path"}});
    service.faults().add(f);
    return json_response(200, {{"ok", true}});
  }
  if (sub == "/commits") {
    // How many commits shared each fdatasync (SQLite's group commit; null where every commit is
    // durable once it returns).
    const GroupCommit* group = service.database().group_commit();
    if (!group) return json_response(200, {{"commits", nullptr}, {"durable", nullptr}, {"syncs", nullptr}});
    return json_response(200, {{"commits", group->committed()}, {"durable", group->durable()}, {"syncs", group->syncs()}});
  }
  if (sub == "/integrity") {
    return json_response(200, {{"integrity", service.database().integrity_check()}});
  }
  if (sub == "/limits") {
    ServiceConfig& config = service.config();
    if (body.contains("access_token_ttl") && body["access_token_ttl"].is_number_integer())
      config.access_token_ttl = body["access_token_ttl"];
    if (body.contains("device_limit")) {
      if (!body["device_limit"].is_number_integer() || body["device_limit"].get<int64_t>() <= 0)
        throw ApiError(400, {{"error", "invalid_device_limit"}});
      config.device_limit = body["device_limit"];
    }
    // Each name is both the JSON key and the tail of the error code, for example
    // invalid_max_notes. A name missing from the body leaves its limit as it is.
    for (auto [name, limit] : {std::pair{"max_notes", &config.quota_limits.max_notes},
                               std::pair{"max_total_bytes", &config.quota_limits.max_total_bytes},
                               std::pair{"max_image_bytes", &config.quota_limits.max_image_bytes}}) {
      if (!body.contains(name)) continue;
      if (!body[name].is_number_integer() || body[name].get<int64_t>() <= 0)
        throw ApiError(400, {{"error", std::string("invalid_") + name}});
      *limit = body[name];
    }
    if (body.contains("captcha")) {
      if (!body["captcha"].is_boolean()) throw ApiError(400, {{"error", "invalid_captcha"}});
      config.captcha = body["captcha"];
    }
    // {"rate_limits": {"sign-up": {"count": 1000, "seconds": 60}, ...}}; every bucket starts full.
    if (body.contains("rate_limits") && body["rate_limits"].is_object()) {
      // Edits go to a copy, so one bad entry, such as a count of 0 or an unknown name, refuses the
      // request with none of its rate limits applied.
      RateLimits next = config.rate_limits;
      for (const auto& [kind, value] : body["rate_limits"].items()) {
        RateLimit* limit = rate_limit_named(next, kind);
        if (!limit || !value.is_object() || !value.contains("count") || !value["count"].is_number_integer() ||
            value["count"].get<int64_t>() <= 0 || !value.contains("seconds") || !value["seconds"].is_number_integer() ||
            value["seconds"].get<int64_t>() <= 0)
          throw ApiError(400, {{"error", "invalid_rate_limit"}});
        *limit = RateLimit{value["count"].get<int64_t>(), value["seconds"].get<int64_t>()};
      }
      config.rate_limits = next;
      service.limiter().clear();
    }
    json limits = json::object();
    // Current values are reported whether or not anything changed, so an empty body simply reads
    // the limits. The pointer is used unchecked: each name listed here must be one that
    // rate_limit_named knows.
    for (const char* kind : {"sign-up", "password", "account", "refresh"}) {
      const RateLimit* limit = rate_limit_named(config.rate_limits, kind);
      limits[kind] = {{"count", limit->count}, {"seconds", limit->seconds}};
    }
    return json_response(200, {{"access_token_ttl", config.access_token_ttl},
                               {"rate_limits", limits},
                               {"device_limit", config.device_limit},
                               {"max_notes", config.quota_limits.max_notes},
                               {"max_total_bytes", config.quota_limits.max_total_bytes},
                               {"max_image_bytes", config.quota_limits.max_image_bytes},
                               {"captcha", config.captcha}});
  }
  if (sub == "/users") {
    // Who exists, without any secret: no password hashes, sessions or tokens.
    json users = json::array();
    for (const auto& r : service.database().query("SELECT id FROM auth_users ORDER BY created_at, id")) {
      auto user = service.auth().load_user(std::get<std::string>(r[0]));
      // A stored email is shown as it is; without one, an anonymous user gets null and others get
      // what shown_email returns.
      users.push_back({{"id", user->id},
                       {"email", user->email ? json(*user->email) : user->is_anonymous ? json(nullptr) : json(service.auth().shown_email(*user))},
                       {"is_anonymous", user->is_anonymous},
                       {"app_metadata", user->app_metadata},
                       {"identities", identities_json(service.database(), user->id)}});
    }
    return json_response(200, {{"users", users}});
  }
  throw ApiError(404, {{"error", "not_found"}});
}

}  // namespace mlsync
