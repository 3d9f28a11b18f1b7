#pragma once
// A login session's own exchanges with the service, each a whole request and its answer:
// registering an account, logging in (and applying the answer: identity, account figures,
// the watch list, the offline data), logging out, and changing the account details. They run
// on the session's thread (the tests call them directly); none holds the session lock across
// the network.

#include <string>

#include "client/core/service/ServiceResults.h"

namespace lintara::client {

class KLogin;

RegisterResult RequestRegister(KLogin& session, std::string* newId, std::string* newPassword);
// Also applies the answer; a refusal by the service is kRefusalBase + its Result (LoginResult).
// byNameOnly: by user name even when the id is known, and without the id's last id.
LoginResult RequestLogIn(KLogin& session, bool byNameOnly);
LogOutResult RequestLogOut(KLogin& session);
// A refusal by the service is kRefusalBase + its Result.
DetailsResult RequestAccountDetails(KLogin& session);

}  // namespace lintara::client
