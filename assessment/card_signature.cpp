#include "assessment/card_signature.h"

#include "core/format.h"

namespace moranda {

namespace {

    constexpr std::string_view kTag = "MORANDA";
    constexpr std::string_view kSeparator = " · ";

}

std::string cardSummary(const Json& data)
{
    const Json& student = data.at("student");
    const Json& average = data.at("results").at("average");
    std::string averageText = average.is_number() ? fmt::markFixed(average.get<std::int64_t>(), 2) : std::string(fmt::kDash);
    return student.value("lastName", "") + " " + student.value("firstName", "") + std::string(kSeparator)
        + data.value("className", "") + std::string(kSeparator) + data.at("period").value("short", "")
        + std::string(kSeparator) + averageText;
}

std::string signedText(std::string_view ref, std::string_view hashHex, std::string_view summary)
{
    return std::string(kTag) + "|" + std::string(ref) + "|" + std::string(hashHex.substr(0, 16)) + "|" + std::string(summary);
}

std::string qrText(std::string_view ref, std::string_view hashHex, std::string_view summary,
    const std::optional<std::string>& signature)
{
    auto text = signedText(ref, hashHex, summary);
    if (signature)
        text += "|S1:" + *signature;
    return text;
}

}
