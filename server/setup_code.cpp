/*
 * Builds the set-up code by passing the JSON payload through Base64Url, then appending a CRC-32
 * taken over the prefixed head.
 */
#include "server/setup_code.h"

#include "core/encoding.h"
#include "core/json.h"

#include <zlib.h>

#include <cstdio>

namespace moranda::server {

namespace {

    std::string base64Url(std::string_view data)
    {
        std::string out = base64Encode(data);
        // Padding is dropped before the alphabet swap, so a two-byte input such as "ab" ("YWI=")
        // comes out as "YWI".
        while (!out.empty() && out.back() == '=')
            out.pop_back();
        for (char& c : out) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
        return out;
    }

}

std::string setupCode(const std::string& url, const std::string& key)
{
    // Address first, then key: the order the code is described in, so codes read the same everywhere.
    nlohmann::ordered_json payload { { "u", url }, { "k", key } };
    std::string head = "MOCFG1." + base64Url(payload.dump());
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    // Eight digits plus the terminator; %08lx zero-pads, so a CRC of 0x1f prints as 0000001f.
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08lx", static_cast<unsigned long>(crc));
    return head + "." + checksum;
}

}
