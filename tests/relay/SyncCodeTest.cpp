/*
 * Checks the generating, formatting, normalizing and diagnosing of sync codes, whose canonical
 * form is PO1 followed by five dashed groups of five symbols. Generated codes have to pass through
 * the normalizer unchanged, and typed ones have to reach the same canonical text or be refused.
 * The diagnosis is held against the normalizer for each typed code in its table, so a change to
 * the rules of one has to be made in the other as well.
 */
#include "relay/SyncCode.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {
const QString canonical = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
} // namespace

TEST(SyncCode, GeneratedCodesAreCanonicalAndUseTheWholeAlphabet) {
    // The class leaves out I, L, O and U: ten digits and 22 letters make 32 symbols.
    const QRegularExpression shape(QStringLiteral("^PO1(-[0-9A-HJKMNP-TV-Z]{5}){5}$"));
    QSet<QChar> seen;
    QSet<QString> codes;
    for (int round = 0; round < 200; ++round) {
        const QString code = generateSyncCode();
        // Three characters of prefix and five groups of a dash and five symbols: 3 + 5 * 6 = 33.
        ASSERT_EQ(code.size(), 33);
        ASSERT_TRUE(shape.match(code).hasMatch()) << code.toStdString();
        ASSERT_EQ(normalizeSyncCode(code), code);
        // Skips the prefix and its dash, because the O in PO1 is not in the alphabet and would
        // raise the count to 33.
        for (const QChar symbol : code.sliced(4))
            seen.insert(symbol);
        codes.insert(code);
    }
    seen.remove(QLatin1Char('-'));
    // The 200 codes hold 5000 random symbols, about 156 of each kind, so a missing one points to
    // the generator and not to chance.
    EXPECT_EQ(seen.size(), 32);
    EXPECT_EQ(codes.size(), 200);
}

TEST(SyncCode, Formats) {
    EXPECT_EQ(formatSyncCode(QString()), "PO1");
    // The input is the symbols without the prefix. A last group may be short, and no dash trails
    // behind it.
    EXPECT_EQ(formatSyncCode(QStringLiteral("ABCDEFG")), "PO1-ABCDE-FG");
    EXPECT_EQ(formatSyncCode(QStringLiteral("ABCDEFGHJKMNPQRSTVWXYZ012")), canonical);
}

TEST(SyncCode, Normalizes) {
    const struct {
        QString typed;
        std::optional<QString> result;
    } cases[] = {
        {canonical, canonical},
        {canonical.toLower(), canonical},
        {QStringLiteral("PO1ABCDEFGHJKMNPQRSTVWXYZ012"), canonical},
        {QStringLiteral("po1 abcde fghjk mnpqr stvwx yz012"), canonical},
        {QStringLiteral("PO1_ABCDE_FGHJK_MNPQR_STVWX_YZ012"), canonical},
        {QStringLiteral("  P01-ABCDE-FGHJK-MNPQR-STVWX-YZ012\n"), canonical},
        {QStringLiteral("p01.abcde/fghjk\tmnpqr—stvwx•yz012"), canonical},
        {QStringLiteral("PO1-IiLlO-o2345-67890-ABCDE-FGHJK"),
         QStringLiteral("PO1-11110-02345-67890-ABCDE-FGHJK")},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01U"), std::nullopt},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01u"), std::nullopt},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01"), std::nullopt},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ0123"), std::nullopt},
        {QStringLiteral("PO2-ABCDE-FGHJK-MNPQR-STVWX-YZ012"), std::nullopt},
        {QStringLiteral("OO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012"), std::nullopt},
        {QStringLiteral("POI-ABCDE-FGHJK-MNPQR-STVWX-YZ012"), std::nullopt},
        // Letters and digits outside ASCII are kept as one character each and make the code invalid,
        // whether they replace a symbol or come in addition to 28 good ones.
        {QStringLiteral("PO1-ABCDÉ-FGHJK-MNPQR-STVWX-YZ012"), std::nullopt},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01２"), std::nullopt},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01٢"), std::nullopt},
        {canonical + QStringLiteral("é"), std::nullopt},
        {canonical + QStringLiteral("𝐀"), std::nullopt},
        {canonical + QStringLiteral("２"), std::nullopt},
        // A letter with a combining mark is not a letter as a whole; it is dropped, not read as E.
        {QStringLiteral("PO1-ABCDE\u0301-FGHJK-MNPQR-STVWX-YZ012"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral(" - _ -\n"), std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(normalizeSyncCode(test.typed), test.result) << test.typed.toStdString();
}

TEST(SyncCode, NamesTheFirstRuleATypedCodeBreaksAndAgreesWithTheNormalizer) {
    using Kind = SyncCodeProblem::Kind;
    // The rules are tried in the order length, prefix, characters. POI with a U at the end is thus
    // a prefix problem, and with both U and É in a code the U is reported, as it comes first. The
    // character is given in uppercase, so a typed u is named U.
    const struct {
        QString typed;
        std::optional<SyncCodeProblem> problem;
    } cases[] = {
        {canonical, std::nullopt},
        {QStringLiteral("p01 abcde fghjk mnpqr stvwx yz012"), std::nullopt},
        {QStringLiteral("PO1-IiLlO-o2345-67890-ABCDE-FGHJK"), std::nullopt},
        {QString(), SyncCodeProblem{Kind::wrongLength}},
        {QStringLiteral("PO1"), SyncCodeProblem{Kind::wrongLength}},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01"), SyncCodeProblem{Kind::wrongLength}},
        {canonical + QStringLiteral("é"), SyncCodeProblem{Kind::wrongLength}},
        // Length is judged first: a wrong prefix on a short code is a length problem.
        {QStringLiteral("XX1-ABCDE"), SyncCodeProblem{Kind::wrongLength}},
        {QStringLiteral("PO2-ABCDE-FGHJK-MNPQR-STVWX-YZ012"), SyncCodeProblem{Kind::wrongPrefix}},
        {QStringLiteral("POI-ABCDE-FGHJK-MNPQR-STVWX-YZ01U"), SyncCodeProblem{Kind::wrongPrefix}},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01u"), SyncCodeProblem{Kind::invalidCharacter, "U"}},
        {QStringLiteral("PO1-UBCDE-FGHJK-MNPQR-STVWX-YZ01É"), SyncCodeProblem{Kind::invalidCharacter, "U"}},
        {QStringLiteral("PO1-ABCDÉ-FGHJK-MNPQR-STVWX-YZ012"), SyncCodeProblem{Kind::invalidCharacter, "É"}},
        {QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ01２"), SyncCodeProblem{Kind::invalidCharacter, "２"}},
    };
    for (const auto& test : cases) {
        const std::optional<SyncCodeProblem> problem = syncCodeProblem(test.typed);
        EXPECT_EQ(problem, test.problem) << test.typed.toStdString();
        // A problem must exist exactly when the normalizer returns nothing; otherwise a code could
        // be refused without a reason or be accepted with one.
        EXPECT_EQ(problem.has_value(), !normalizeSyncCode(test.typed).has_value())
            << test.typed.toStdString();
    }
    const SyncCodeProblem invalid{Kind::invalidCharacter, QStringLiteral("U")};
    // The message shows the offending character between curly quotes.
    EXPECT_TRUE(invalid.text().contains(QStringLiteral("\u201cU\u201d")));
    const SyncCodeProblem length{Kind::wrongLength};
    const SyncCodeProblem prefix{Kind::wrongPrefix};
    EXPECT_NE(length.text(), prefix.text());
}
