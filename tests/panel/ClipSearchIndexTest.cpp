/*
 * Checks how a clip list is narrowed by tab and by search query, mostly on one shared history of
 * ten clips whose made-up names stand for them in the expectations. The listing tests pass the
 * list to update() and then the same list, a tab and a query to filtered(); the clips that come
 * back are turned into names, so order is checked and a failure prints readable lists. matches()
 * is tried on single clips with a key made by searchKey(), and indexedCount() shows how many
 * folded texts are held at a given moment.
 */
#include "panel/ClipSearchIndex.h"
#include "support/ClipFixtures.h"
#include "support/QtPrinting.h"
#include "support/TestImages.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// One clip of every shape the tabs tell apart, each named by its position in the list.
struct NamedClips {
    // The two lists run in parallel: names[i] belongs to clips[i]. That holds as long as both grow
    // through add().
    QList<ClipboardClip> clips;
    QStringList names;

    void add(const QString& name, const ClipboardClip& clip) {
        names.append(name);
        clips.append(clip);
    }
    // Looks clips up by id and keeps the order of the argument, not that of the history, so a
    // result in the wrong order compares unequal. A clip listed twice gives its name twice, and an
    // id outside the history adds nothing. The ids in the history must differ, or one listed clip
    // would yield several names.
    QStringList namesOf(const QList<ClipboardClip>& listed) const {
        QStringList result;
        for (const ClipboardClip& clip : listed) {
            for (qsizetype i = 0; i < clips.size(); ++i) {
                if (clips[i].id == clip.id)
                    result.append(names[i]);
            }
        }
        return result;
    }
};

// The order of the add() calls is the order the tabs are expected to list, so a clip inserted here
// also has to go into the matching place of the expected lists below.
NamedClips sampleHistory() {
    NamedClips history;
    history.add(QStringLiteral("pinnedNote"), withPin(textClip(QStringLiteral("Pinned shopping list"))));
    history.add(QStringLiteral("note"), textClip(QStringLiteral("alpha note about the Quarterly plan")));
    history.add(QStringLiteral("link"), textClip(QStringLiteral("https://example.com/Page")));
    history.add(QStringLiteral("png"),
                imageClip(encodedImage("PNG"), std::nullopt, QStringLiteral("image/png")));
    history.add(QStringLiteral("oddImage"),
                imageClip(encodedImage("PNG"), std::nullopt, QStringLiteral("text/x-odd")));
    history.add(QStringLiteral("pdf"),
                fileClip(QStringLiteral("report.pdf"), "%PDF", QStringLiteral("application/pdf")));
    history.add(QStringLiteral("photoFile"),
                fileClip(QStringLiteral("photo.png"), encodedImage("PNG"), QStringLiteral("image/png")));
    // Like photoFile this holds PNG bytes under a .png name, but the upper-case MIME type puts it
    // under Files and not under Images.
    history.add(QStringLiteral("upperMime"),
                fileClip(QStringLiteral("scan.png"), encodedImage("PNG"), QStringLiteral("IMAGE/PNG")));
    history.add(QStringLiteral("untyped"), fileClip(QStringLiteral("notes"), "plain bytes", std::nullopt));
    // Neither the application name nor the device name occurs in the text, so a search that finds
    // this clip by one of them must have looked at its source.
    history.add(QStringLiteral("fromPhone"),
                withSyncState(textClip(QStringLiteral("sent from afar"),
                                       ClipSource{std::nullopt, QStringLiteral("Pellaro"),
                                                  QStringLiteral("Anna's Phone")}),
                              ClipboardSyncState::remote));
    return history;
}

} // namespace

// Position i has to lead to the same filter by three routes: allCases, the raw value and the
// index. The raw value doubles as the title, which is why one list serves both checks.
TEST(ClipboardHistoryFilterTest, RawValuesTitlesSymbolsAndIndexes) {
    const QStringList rawValues{QStringLiteral("Clipboard"), QStringLiteral("Text"),
                                QStringLiteral("Links"),     QStringLiteral("Images"),
                                QStringLiteral("Files"),     QStringLiteral("Pinned")};
    const QStringList symbols{QStringLiteral("clock.arrow.circlepath"),
                              QStringLiteral("text.alignleft"),
                              QStringLiteral("link"),
                              QStringLiteral("photo"),
                              QStringLiteral("doc"),
                              QStringLiteral("pin.fill")};
    for (int i = 0; i < 6; ++i) {
        const ClipboardHistoryFilter filter = ClipboardHistoryFilters::allCases[static_cast<size_t>(i)];
        EXPECT_EQ(ClipboardHistoryFilters::rawValue(filter), rawValues[i]);
        EXPECT_EQ(ClipboardHistoryFilters::title(filter), rawValues[i]);
        EXPECT_EQ(ClipboardHistoryFilters::symbolName(filter), symbols[i]);
        EXPECT_EQ(ClipboardHistoryFilters::fromRawValue(rawValues[i]), filter);
        EXPECT_EQ(ClipboardHistoryFilters::fromIndex(i), filter);
    }
    // Only exact raw values and indexes 0 to 5 name a filter.
    for (const QString& other : {QStringLiteral("clipboard"), QStringLiteral(" Text"), QStringLiteral("")})
        EXPECT_EQ(ClipboardHistoryFilters::fromRawValue(other), std::nullopt) << other.toStdString();
    // One step past either end gives no filter; the index is not clamped to the nearest tab.
    EXPECT_EQ(ClipboardHistoryFilters::fromIndex(-1), std::nullopt);
    EXPECT_EQ(ClipboardHistoryFilters::fromIndex(6), std::nullopt);
}

// With an empty query the tab is the only condition. Tabs may overlap: pinnedNote is listed under
// both Text and Pinned. The link is built as a text clip too, yet it appears under Links and not
// under Text.
TEST(ClipSearchIndexTest, EachTabListsItsClipsInTheHistoryOrder) {
    const NamedClips history = sampleHistory();
    ClipSearchIndex index;
    index.update(history.clips);

    const struct {
        ClipboardHistoryFilter filter;
        QStringList expected;
    } cases[] = {
        {ClipboardHistoryFilter::clipboard, history.names},
        {ClipboardHistoryFilter::text,
         {QStringLiteral("pinnedNote"), QStringLiteral("note"), QStringLiteral("fromPhone")}},
        {ClipboardHistoryFilter::links, {QStringLiteral("link")}},
        // Images whatever their MIME type, and files typed image/ (with case).
        {ClipboardHistoryFilter::images,
         {QStringLiteral("png"), QStringLiteral("oddImage"), QStringLiteral("photoFile")}},
        {ClipboardHistoryFilter::files,
         {QStringLiteral("pdf"), QStringLiteral("upperMime"), QStringLiteral("untyped")}},
        {ClipboardHistoryFilter::pinned, {QStringLiteral("pinnedNote")}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(history.namesOf(index.filtered(history.clips, testCase.filter, QString())),
                  testCase.expected)
            << ClipboardHistoryFilters::rawValue(testCase.filter).toStdString();
    }
}

TEST(ClipSearchIndexTest, SearchIsTrimmedCaseInsensitiveAndCoversNamesAndDevices) {
    const NamedClips history = sampleHistory();
    ClipSearchIndex index;
    index.update(history.clips);

    // The query "png" under Files leaves one clip: scan.png matches by its file name, while
    // photo.png would match as well but belongs to Images. The query "note" under Pinned finds
    // nothing, because pinnedNote is only a label of this test and the clip's text reads "Pinned
    // shopping list".
    const struct {
        QString query;
        ClipboardHistoryFilter filter;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("ALPHA"), ClipboardHistoryFilter::clipboard, {QStringLiteral("note")}},
        {QStringLiteral("quarterly"), ClipboardHistoryFilter::clipboard, {QStringLiteral("note")}},
        {QStringLiteral("  alpha\n"), ClipboardHistoryFilter::clipboard, {QStringLiteral("note")}},
        // File names, application names and device names are searched too.
        {QStringLiteral("REPORT"), ClipboardHistoryFilter::clipboard, {QStringLiteral("pdf")}},
        {QStringLiteral("anna's"), ClipboardHistoryFilter::clipboard, {QStringLiteral("fromPhone")}},
        {QStringLiteral("pellaro"), ClipboardHistoryFilter::clipboard, {QStringLiteral("fromPhone")}},
        // The tab still applies under a query.
        {QStringLiteral("png"), ClipboardHistoryFilter::files, {QStringLiteral("upperMime")}},
        {QStringLiteral("note"), ClipboardHistoryFilter::pinned, {}},
        {QStringLiteral("nowhere to be found"), ClipboardHistoryFilter::clipboard, {}},
        // White space alone filters nothing out.
        {QStringLiteral(" \t\n "), ClipboardHistoryFilter::links, {QStringLiteral("link")}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(history.namesOf(index.filtered(history.clips, testCase.filter, testCase.query)),
                  testCase.expected)
            << testCase.query.toStdString();
    }
}

// The reused clip has the id of the one given to update() but other text. An answer looked up by
// id alone would find "first" in it and miss "third", so both queries are needed to show that its
// present text is what counts.
TEST(ClipSearchIndexTest, ClipsNotYetIndexedOrChangedStillMatchOnTheirOwnText) {
    ClipSearchIndex index;
    const ClipboardClip indexed = textClip(QStringLiteral("first words"));
    index.update({indexed});
    // A clip the index has not seen, and one whose content no longer matches what was folded.
    const ClipboardClip unseen = textClip(QStringLiteral("Second Words"));
    ClipboardClip reused = textClip(QStringLiteral("third words"));
    reused.id = indexed.id;
    // matches() takes a key that has already been folded, so the raw query goes through
    // searchKey() first. Here "WORDS" has to find "Second Words".
    const QString key = ClipSearchIndex::searchKey(QStringLiteral("WORDS"));
    EXPECT_TRUE(index.matches(unseen, ClipboardHistoryFilter::clipboard, key));
    EXPECT_TRUE(
        index.matches(reused, ClipboardHistoryFilter::clipboard, ClipSearchIndex::searchKey("third")));
    EXPECT_FALSE(
        index.matches(reused, ClipboardHistoryFilter::clipboard, ClipSearchIndex::searchKey("first")));

    // Clips that leave the list leave the index.
    index.update({unseen});
    EXPECT_EQ(index.indexedCount(), 1);
}

// Follows the number of folded texts through a whole search. Each step starts from the state the
// one before it left, so the order of the calls is part of the test.
TEST(ClipSearchIndexTest, FoldsTextsOnlyForASearchAndLetsGoWhenItEnds) {
    const NamedClips history = sampleHistory();
    ClipSearchIndex index;
    index.update(history.clips);
    EXPECT_EQ(index.indexedCount(), 0) << "listing alone folds nothing";
    EXPECT_EQ(index.filtered(history.clips, ClipboardHistoryFilter::clipboard, QString()).size(),
              history.clips.size());
    EXPECT_EQ(index.indexedCount(), 0);
    // The result is not needed, only the effect on the index. The count then equals the whole list
    // and not just the clips that contain "note".
    index.filtered(history.clips, ClipboardHistoryFilter::clipboard, QStringLiteral("note"));
    EXPECT_EQ(index.indexedCount(), history.clips.size());
    // A single space trims to nothing, so this counts as the end of the search, just as an empty
    // query would.
    index.filtered(history.clips, ClipboardHistoryFilter::clipboard, QStringLiteral(" "));
    EXPECT_EQ(index.indexedCount(), 0) << "a cleared search keeps no folded copy";
}

// update() is not called here, so matches() has to work from the text of the clip it is handed.
TEST(ClipSearchIndexTest, AsciiAndOtherTextsFoldAlike) {
    ClipSearchIndex index;
    // The second text needs case folding beyond ASCII. The third holds the Kelvin sign, which
    // Unicode folds to a plain "k", so a pure ASCII query has to find a text that is not ASCII.
    // The fourth has the punctuation that borders the letters in the ASCII table and must fold
    // alike in text and query. In the last, "Z" and "[" are neighbours, 0x5A and 0x5B, and must
    // stay apart.
    const struct {
        const char16_t* text;
        const char16_t* query;
        bool found;
    } cases[] = {
        {u"Plain ASCII Words", u"ascii WORDS", true},
        {u"\u00c9t\u00e9", u"\u00e9T\u00c9", true},
        {u"temperature 5 \u212a", u"5 k", true},
        {u"[brackets]@^_`{}", u"[BRACKETS]@^_`{}", true},
        {u"Z", u"[", false},
    };
    for (const auto& entry : cases) {
        const ClipboardClip clip = textClip(QString::fromUtf16(entry.text));
        EXPECT_EQ(index.matches(clip, ClipboardHistoryFilter::clipboard,
                                ClipSearchIndex::searchKey(QString::fromUtf16(entry.query))),
                  entry.found)
            << QString::fromUtf16(entry.text).toStdString();
    }
}
