// The sign-in command after a refused DevinConnect exchange, and only there.
#include "agent/exchange/transient_failure.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;

// Checks that a refused sign-in gains a line with the login command only if the dialect is
// DevinConnect, the code is "unauthenticated" and the account is "devin" or a named account under
// it. The rows after the first two each break one of these conditions and expect the text
// unchanged.
TEST(DevinSignInHint, OnlyARefusedDevinAccountOfItsOwnGetsTheCommand)
{
    const agent::TurnError refused = agent::TurnError::provider_coded("unauthenticated", "bad token");
    struct Case {
        const char* name;
        ai::WireDialect dialect;
        const char* account;
        agent::TurnError error;
        std::string text;
    };
    const Case cases[] = {
        {"devin", ai::WireDialect::DevinConnect, "devin/work", refused,
         "bad token\nkey not accepted \u2014 `quarnel login devin/work`"},
        {"devin alone", ai::WireDialect::DevinConnect, "devin", refused, "bad token\nkey not accepted \u2014 `quarnel login devin`"},
        {"the environment's key", ai::WireDialect::DevinConnect, "devin/env", refused, "bad token"},
        {"another provider", ai::WireDialect::DevinConnect, "devinx/a", refused, "bad token"},
        {"another dialect", ai::WireDialect::ChatCompletions, "devin/a", refused, "bad token"},
        {"another code", ai::WireDialect::DevinConnect, "devin/a",
         agent::TurnError::provider_coded("permission_denied", "bad token"), "bad token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const agent::TurnError out = agent::devin_sign_in_hint_add(c.dialect, c.account, c.error);
        EXPECT_EQ(out.text, c.text);
        // The hint extends the text only; the code must survive, so that later handling can still
        // tell what kind of failure it was.
        EXPECT_EQ(out.code, c.error.code);
    }
}

} // namespace
