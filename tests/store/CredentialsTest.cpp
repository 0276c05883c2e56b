/*
 * Encrypts values with a key file, decrypts them again and checks how a bad key or damaged text is
 * reported. Each test works in its own Sandbox, where provisionKey has to write the key before
 * protect can succeed. Values that don't count as protected pass through reveal unchanged, so they
 * need no key.
 */
#include "Credentials.h"
#include "Provision.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace tarnwick::store;
using tarnwick::testutils::Sandbox;

TEST(Credentials, ProtectedValuesRoundTripAndHideThePlainText)
{
    Sandbox box;
    provisionKey(box.keyPath());
    Credentials creds(box.keyPath());
    for (const std::string& plain : std::vector<std::string>{"public", "", "pa ss;$(rm -rf /)'\"", "社群名稱", std::string(300, 'x')}) {
        SCOPED_TRACE(plain);
        std::string stored = creds.protect(plain);
        EXPECT_TRUE(Credentials::isProtected(stored));
        // An empty string is found at position 0 of any text, so the search would fail for it.
        if (!plain.empty()) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(creds.reveal(stored), plain);
        EXPECT_NE(creds.protect(plain), stored) << "each protection uses a fresh nonce";
    }
}

TEST(Credentials, PlainValuesPassThroughEvenWithoutAKey)
{
    Sandbox box;
    Credentials noKey(box.file("missing.key"));
    EXPECT_EQ(noKey.reveal("public"), "public");
    EXPECT_EQ(noKey.reveal(""), "");
    EXPECT_FALSE(Credentials::isProtected("public"));

    // A plain value read from an older file is stored protected at the next save.
    provisionKey(box.keyPath());
    Credentials creds(box.keyPath());
    std::string resaved = creds.protect(creds.reveal("private"));
    EXPECT_TRUE(Credentials::isProtected(resaved));
    EXPECT_EQ(creds.reveal(resaved), "private");
}

TEST(Credentials, AWrongOrMissingKeyIsAClearErrorNeverGarbage)
{
    Sandbox box;
    provisionKey(box.keyPath());
    std::string stored = Credentials(box.keyPath()).protect("secret");

    std::string otherKey = box.file("other.key");
    provisionKey(otherKey);
    try {
        Credentials(otherKey).reveal(stored);
        FAIL() << "a wrong key revealed a value";
    } catch (const CredentialError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be decrypted"), std::string::npos) << e.what();
    }

    EXPECT_THROW(Credentials(box.file("missing.key")).reveal(stored), CredentialError);
    EXPECT_THROW(Credentials(box.file("missing.key")).protect("secret"), CredentialError);

    // The temporary stream closes at the end of this statement, so the short key is on disk before
    // reveal reads it.
    std::ofstream(box.file("short.key")) << "too short";
    EXPECT_THROW(Credentials(box.file("short.key")).reveal(stored), CredentialError);

    std::string damaged = stored;
    // Picks a letter that differs from the present one: a final 'A' becomes 'B', anything else
    // becomes 'A'.
    damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
    EXPECT_THROW(Credentials(box.keyPath()).reveal(damaged), CredentialError);
}
