// Function `account-logins`: the account's sign-in logins. Only the OAuth step that every
// desktop OAuth sign-in takes first is answered yet: no login is managed by the service, so
// the client exchanges its code itself.
#pragma once

#include "functions.h"

namespace mlsync {

void add_account_logins(Functions& functions);

}  // namespace mlsync
