#include "core/secrets.h"

#include "core/encoding.h"
#include "core/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace moranda {

namespace {

    constexpr int kIterations = 150000;
    constexpr std::size_t kHashBytes = 32;
    constexpr std::size_t kSaltBytes = 16;

    // The exact bytes of the hash: the secret's UTF-8 bytes as password and the salt's hexadecimal text itself
    // (its ASCII characters, not the bytes they encode) as salt. Stored hashes of every workstation depend on
    // this choice.
    std::string derive(std::string_view secret, std::string_view salt)
    {
        Bytes out(kHashBytes);
        if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kIterations,
                EVP_sha256(), static_cast<int>(out.size()), out.data())
            != 1)
            throw std::runtime_error("le calcul PBKDF2 a échoué");
        return bytesToHex(out);
    }

}

SecretHash hashSecret(std::string_view secret)
{
    SecureRandom random;
    std::string salt = randomHex(random, kSaltBytes);
    return { derive(secret, salt), salt };
}

Json passwordFields(std::string_view password)
{
    auto secret = hashSecret(password);
    return { { "passwordHash", secret.hash }, { "passwordSalt", secret.salt } };
}

Json pinFields(std::string_view pin)
{
    auto secret = hashSecret(pin);
    return { { "pinHash", secret.hash }, { "pinSalt", secret.salt } };
}

bool verifySecret(std::string_view secret, std::string_view hash, std::string_view salt)
{
    if (hash.empty())
        return false;
    std::string computed = derive(secret, salt);
    if (computed.size() != hash.size())
        return false;
    return CRYPTO_memcmp(computed.data(), hash.data(), computed.size()) == 0;
}

}
