#include "messaging/sms_text.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

std::string times(std::string_view piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

}

TEST(SmsSegments, CountsPlainAndUnicodeTexts)
{
    struct Case {
        std::string text;
        SmsSegments expected;
    };
    const std::vector<Case> cases {
        { "", { 0, 160, 0, false } },
        { "a", { 1, 160, 1, false } },
        { times("a", 160), { 160, 160, 1, false } },
        { times("a", 161), { 161, 153, 2, false } },
        { times("a", 306), { 306, 153, 2, false } },
        { times("a", 307), { 307, 153, 3, false } },
        // The letters of the 7-bit alphabet, its Greek capitals and the euro sign keep the text plain.
        { "élève à l'école : 5 € ¿ Ñ ß Δ Ω", { 31, 160, 1, false } },
        // Characters of the extension table count one each.
        { times("{", 160), { 160, 160, 1, false } },
        { times("[]~|^\\", 27), { 162, 153, 2, false } },
        // One letter outside the alphabet makes the whole text Unicode.
        { "ç" + times("a", 69), { 70, 70, 1, true } },
        { "ç" + times("a", 70), { 71, 67, 2, true } },
        { times("ê", 134), { 134, 67, 2, true } },
        { times("ê", 135), { 135, 67, 3, true } },
        { "`", { 1, 70, 1, true } },
        { "Bonjour « Awa »", { 15, 70, 1, true } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(smsSegments(c.text), c.expected) << c.text;
}

TEST(SmsAlphabet, NormalisesFrenchTypography)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "« Bon pour accord »", "\"Bon pour accord\"" },
        { "«\u00A0Bon\u00A0»", "\"Bon\"" },
        { "«\u202F \u00A0Bon \u202F»", "\"Bon\"" },
        { "«Bon»", "\"Bon\"" },
        // Spaces not touching a quotation mark stay ordinary spaces.
        { "a\u00A0b\u202Fc", "a b c" },
        { "être, fenêtre, île, hôte, sûr", "etre, fenetre, ile, hote, sur" },
        { "Noël, maïs, L'Haÿ", "Noel, mais, L'Hay" },
        { "leçon, cœur, ex æquo, ŒUVRE", "lecon, coeur, ex aequo, OEUVRE" },
        { "ÂÊÎÔÛËÏÈÀÙ", "AEIOUEIEAU" },
        { "l’élève ‘a’ “b”", "l'élève 'a' \"b\"" },
        { "8h–10h — fin…", "8h-10h - fin..." },
        { "−1 500", "-1 500" },
        // Kept as they are: the 7-bit alphabet's letters and line breaks.
        { "é è ù ì ò à Ç É ä ö ñ ü Ä Ö Ñ Ü Å å Ø ø £ ¥ § ¿ ¡ €\r\n", "é è ù ì ò à Ç É ä ö ñ ü Ä Ö Ñ Ü Å å Ø ø £ ¥ § ¿ ¡ €\r\n" },
        // Left unchanged, so the SMS is counted as Unicode.
        { "Kɔnɔ ő ş", "Kɔnɔ ő ş" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(toSmsAlphabet(text), expected) << text;
}

TEST(SmsAlphabet, BringsAFrenchMessageBackToOnePlainSms)
{
    std::string body = "Bonjour M. Bah, l’école vous informe que DIALLO Aïssatou (7e A) était absente au cours "
                       "de Français le 09/03/2026 (8h–10h), sans autorisation.";
    ASSERT_TRUE(smsSegments(body).unicode);
    auto plain = toSmsAlphabet(body);
    EXPECT_FALSE(smsSegments(plain).unicode);
    EXPECT_EQ(smsSegments(plain).count, 1);
}
