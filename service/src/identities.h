// Sign-in identities of OAuth providers: one per provider and e-mail, each belonging to one user.
#pragma once

#include "database.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace mlsync {

void create_identities_schema(Database& db);
void clear_identities(Database& db);

// The user's identities in the form auth-js reads (`user.identities`).
nlohmann::json identities_json(Database& db, const std::string& user_id);

// The user that holds the identity, if any.
std::optional<std::string> identity_user(Database& db, const std::string& provider, const std::string& email);

// The address of the user's first identity, if it has one.
std::optional<std::string> identity_email(Database& db, const std::string& user_id);

void add_identity(Database& db, const std::string& user_id, const std::string& provider, const std::string& email,
                  int64_t now);

}  // namespace mlsync
