/*
 * Checks the clip value type: how it names its kinds and sync states, builds display and search
 * text, fingerprints its content, tells links from text, decodes previews, finds the source app's
 * icon and compares with another clip. The tests share no state, so they can run in any order.
 * Most start from a bare clip made by a helper and then set just the fields under test, so a
 * result can be traced to those fields. The fingerprint table is checked against digests computed
 * by a Python process, and the icon test works on files in a temporary home.
 */
#include "history/ClipboardClip.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Fills in identity, times, kind and device, and leaves content, file name, MIME type and source
// app for the caller to set. The id is random, so two clips from separate calls differ even when
// the kind is the same; a test that needs equal clips has to copy one.
ClipboardClip makeClip(ClipboardClipKind kind) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    // The quarter second gives the time a fractional part that a double holds exactly.
    clip.createdAt = Timestamp::fromSecondsSince1970(1'700'000'000.25);
    clip.updatedAt = clip.createdAt;
    clip.kind = kind;
    clip.sourceDevice = QStringLiteral("Mac");
    return clip;
}

// Returns a real encoded image of 4 by 3 pixels, with unequal sides so that a swapped width and
// height would show. The buffer writes into the byte array through a pointer, so the array is
// declared first and outlives it.
QByteArray encodedImage(const char* format) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. If encoding fails, the test is marked failed and goes on with
    // whatever bytes were written.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

} // namespace

TEST(ClipboardClipKind, RawValuesAndTitles) {
    // The rows stand in the order of allCases, since the loop uses one index for both. Reordering
    // the kinds means reordering this table.
    const std::tuple<ClipboardClipKind, const char*, const char*> cases[] = {
        {ClipboardClipKind::text, "text", "Text"},
        {ClipboardClipKind::link, "link", "Link"},
        {ClipboardClipKind::image, "image", "Image"},
        {ClipboardClipKind::file, "file", "File"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [kind, raw, title] = cases[i];
        SCOPED_TRACE(raw);
        EXPECT_EQ(ClipboardClipKinds::allCases[i], kind);
        EXPECT_EQ(ClipboardClipKinds::rawValue(kind), QLatin1String(raw));
        EXPECT_EQ(ClipboardClipKinds::fromRawValue(QLatin1String(raw)), kind);
        EXPECT_EQ(ClipboardClipKinds::title(kind), QLatin1String(title));
    }
    // Parsing is an exact match: a capital, a plural or a leading space gives no kind, and so does
    // an empty string.
    for (const char* raw : {"Text", "", "links", " file"})
        EXPECT_EQ(ClipboardClipKinds::fromRawValue(QLatin1String(raw)), std::nullopt) << raw;
}

TEST(ClipboardSyncState, RawValues) {
    const std::pair<ClipboardSyncState, const char*> cases[] = {
        {ClipboardSyncState::pending, "pending"},
        {ClipboardSyncState::synced, "synced"},
        {ClipboardSyncState::remote, "remote"},
        {ClipboardSyncState::localOnly, "localOnly"},
    };
    for (const auto& [state, raw] : cases) {
        EXPECT_EQ(ClipboardSyncStates::rawValue(state), QLatin1String(raw));
        EXPECT_EQ(ClipboardSyncStates::fromRawValue(QLatin1String(raw)), state);
    }
    // Case counts here too: "localonly" isn't accepted for "localOnly".
    for (const char* raw : {"localonly", "Pending", ""})
        EXPECT_EQ(ClipboardSyncStates::fromRawValue(QLatin1String(raw)), std::nullopt) << raw;
}

TEST(ClipboardClip, DisplayTextFallsBackPerKind) {
    // Each row holds kind, text, file name and expected result. Text and link clips show their
    // text untrimmed and ignore the file name; image and file clips show the file name and ignore
    // the text. The fixed titles stand in just for an absent name: a file whose name is present
    // but empty shows an empty string, not "File".
    const std::tuple<ClipboardClipKind, std::optional<QString>, std::optional<QString>, QString> cases[] = {
        {ClipboardClipKind::text, std::nullopt, QStringLiteral("ignored.txt"), QString()},
        {ClipboardClipKind::text, QStringLiteral(" a\n"), std::nullopt, QStringLiteral(" a\n")},
        {ClipboardClipKind::link, QStringLiteral("https://example.com"), std::nullopt,
         QStringLiteral("https://example.com")},
        {ClipboardClipKind::image, std::nullopt, std::nullopt, QStringLiteral("Clipboard image")},
        {ClipboardClipKind::image, QStringLiteral("ignored"), QStringLiteral("shot.png"),
         QStringLiteral("shot.png")},
        {ClipboardClipKind::file, std::nullopt, std::nullopt, QStringLiteral("File")},
        {ClipboardClipKind::file, std::nullopt, QString(), QString()},
        {ClipboardClipKind::file, std::nullopt, QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
    };
    for (const auto& [kind, text, fileName, expected] : cases) {
        ClipboardClip clip = makeClip(kind);
        clip.text = text;
        clip.fileName = fileName;
        EXPECT_EQ(clip.displayText(), expected) << ClipboardClipKinds::rawValue(kind).toStdString();
    }
}

// Present values are joined with single spaces, and an empty one still takes its place. With text
// "a" and device "Mac" the result is "a Mac"; with empty text it is " Mac", the leading space
// being the separator after nothing.
TEST(ClipboardClip, SearchTextSkipsOnlyAbsentValues) {
    ClipboardClip clip = makeClip(ClipboardClipKind::text);
    clip.text = QStringLiteral("a");
    EXPECT_EQ(clip.searchText(), QStringLiteral("a Mac"));
    clip.text = QString();
    EXPECT_EQ(clip.searchText(), QStringLiteral(" Mac"));

    ClipboardClip file = makeClip(ClipboardClipKind::file);
    file.fileName = QStringLiteral("notes.txt");
    file.sourceAppName = QStringLiteral("Files");
    // The bundle ID and MIME type are set to show that they stay out of the search text, which
    // holds just the file name, app name and device.
    file.sourceBundleID = QStringLiteral("org.example.Files");
    file.mimeType = QStringLiteral("text/plain");
    EXPECT_EQ(file.searchText(), QStringLiteral("notes.txt Files Mac"));
    // The device becomes empty, not absent, so the separator before it remains as a trailing
    // space.
    file.sourceDevice.clear();
    EXPECT_EQ(file.searchText(), QStringLiteral("notes.txt Files "));
}

TEST(ClipboardClip, FingerprintIsSha256OfKindThenPresentContent) {
    // A digest written out in full pins one result without Python, so a change to the scheme shows
    // up even if the table below were changed along with it.
    EXPECT_EQ(ClipboardClip::fingerprintFor(ClipboardClipKind::text, QStringLiteral("abc"), std::nullopt,
                                            std::nullopt),
              QStringLiteral("079c78de91949fcda96e4e0c8427e71e4dc90fe78da365a3340a247df7053ff8"));

    struct Case {
        ClipboardClipKind kind;
        std::optional<QString> text;
        std::optional<QByteArray> data;
        std::optional<QString> fileName;
        QByteArray fed; // what an independent hasher is given
    };
    // The length is given because the first byte is zero: without it the array would be built as a
    // C string and come out empty.
    const QByteArray binary("\x00\xff\x10png", 6);
    // The fed bytes are the kind's raw value, then text, data and file name in that order, with
    // strings as UTF-8 and no separators. The fourth row sets all three, giving "text", "über",
    // "x", "y". Its literal is split after \xbc because the following "be" would otherwise be read
    // as more digits of the hex escape.
    const Case cases[] = {
        {ClipboardClipKind::link, QStringLiteral("https://example.com"), std::nullopt, std::nullopt,
         "linkhttps://example.com"},
        {ClipboardClipKind::image, std::nullopt, binary, QStringLiteral("Clipboard Image.png"),
         "image" + binary + "Clipboard Image.png"},
        {ClipboardClipKind::file, std::nullopt, binary, QStringLiteral("r\u00e9sum\u00e9 \U0001F4C4.pdf"),
         "file" + binary + QStringLiteral("r\u00e9sum\u00e9 \U0001F4C4.pdf").toUtf8()},
        {ClipboardClipKind::text, QStringLiteral("\u00fcber"), QByteArray("x"), QStringLiteral("y"),
         "text\xc3\xbc"
         "berxy"},
        {ClipboardClipKind::file, std::nullopt, std::nullopt, std::nullopt, "file"},
    };
    // Hex carries the inputs safely as process arguments, which can't hold the zero byte in the
    // binary rows.
    QStringList hexInputs;
    for (const Case& c : cases)
        hexInputs.append(QString::fromLatin1(c.fed.toHex()));
    const TestSupport::ProcessResult python =
        TestSupport::runPython("import hashlib, sys\n"
                               "for arg in sys.argv[1:]:\n"
                               "    print(hashlib.sha256(bytes.fromhex(arg)).hexdigest())\n",
                               hexInputs);
    ASSERT_TRUE(python.finished);
    ASSERT_EQ(python.exitCode, 0) << python.standardError.toStdString();
    // Python prints one digest per argument in the same order, so line i belongs to case i.
    // Trimming first drops the final newline, which would otherwise add an empty last element and
    // break the size check guarding the indexing below.
    const QList<QByteArray> expected = python.standardOutput.trimmed().split('\n');
    ASSERT_EQ(expected.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fed.toStdString());
        EXPECT_EQ(ClipboardClip::fingerprintFor(c.kind, c.text, c.data, c.fileName),
                  QString::fromLatin1(expected[i]));
    }
}

TEST(ClipboardClip, FingerprintTreatsEmptyLikeAbsentButTellsKindsApart) {
    const auto fingerprint = [](ClipboardClipKind kind, std::optional<QString> text) {
        return ClipboardClip::fingerprintFor(kind, text, std::nullopt, std::nullopt);
    };
    // An empty string adds no bytes, so both sides hash just the kind's name. That name is also
    // what keeps the next pairs apart when their content is the same.
    EXPECT_EQ(fingerprint(ClipboardClipKind::text, QString()),
              fingerprint(ClipboardClipKind::text, std::nullopt));
    EXPECT_NE(fingerprint(ClipboardClipKind::text, QString()),
              fingerprint(ClipboardClipKind::link, QString()));
    EXPECT_NE(fingerprint(ClipboardClipKind::text, QStringLiteral("https://a.example")),
              fingerprint(ClipboardClipKind::link, QStringLiteral("https://a.example")));
    // The same bytes under another file name are other content.
    const QByteArray png = encodedImage("PNG");
    EXPECT_NE(
        ClipboardClip::fingerprintFor(ClipboardClipKind::image, std::nullopt, png,
                                      QStringLiteral("Clipboard Image.png")),
        ClipboardClip::fingerprintFor(ClipboardClipKind::image, std::nullopt, png, QStringLiteral("a.png")));
}

TEST(ClipboardClip, HexStringWritesEachByteAsTwoLowerCaseDigits) {
    // The result is a list with one entry per byte, not a joined string. The values cover a zero
    // byte, a leading zero digit, a trailing zero digit and the highest byte.
    EXPECT_EQ(ClipboardClip::hexString(QByteArray("\x00\x0f\xa0\xff", 4)),
              (QStringList{QStringLiteral("00"), QStringLiteral("0f"), QStringLiteral("a0"),
                           QStringLiteral("ff")}));
    EXPECT_TRUE(ClipboardClip::hexString(QByteArray()).isEmpty());
}

TEST(ClipboardClip, LinkRuleNeedsAConformingUriWithAWebMailOrPhoneScheme) {
    // Surrounding whitespace is ignored, including Unicode spaces and line separators, but a
    // zero-width space (U+200B) isn't counted as whitespace and makes the clip text. Inside the
    // string a space, line break, brace, non-ASCII letter or a percent sign without two hex digits
    // rules out a link. The scheme is matched without regard to case, and a bare host name has
    // none, so it stays text.
    const std::pair<const char*, ClipboardClipKind> cases[] = {
        {"https://example.com/path?q=1", ClipboardClipKind::link},
        {"  https://example.com  \n", ClipboardClipKind::link},
        {"HTTPS://EXAMPLE.COM/", ClipboardClipKind::link},
        {"Http://example.com", ClipboardClipKind::link},
        {"http://localhost:8080", ClipboardClipKind::link},
        {"mailto:someone@example.com", ClipboardClipKind::link},
        {"tel:5550100", ClipboardClipKind::link},
        {"\t\u00a0\u0085\u2028https://example.com\u2029\u3000\r\n", ClipboardClipKind::link},
        {"example.com", ClipboardClipKind::text},
        {"ftp://example.com/file", ClipboardClipKind::text},
        {"javascript:alert(1)", ClipboardClipKind::text},
        {"word https://example.com", ClipboardClipKind::text},
        {"https://example.com/a b", ClipboardClipKind::text},
        {"https://example.com/\nsecond line", ClipboardClipKind::text},
        {"https://ex\u00e4mple.com", ClipboardClipKind::text},
        {"https://example.com/{id}", ClipboardClipKind::text},
        {"https://example.com/100%", ClipboardClipKind::text},
        {"\u200bhttps://example.com", ClipboardClipKind::text},
        {"", ClipboardClipKind::text},
        {"   ", ClipboardClipKind::text},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ClipboardClip::kindForText(QString::fromUtf8(text)), kind);
    }
}

TEST(ClipboardClip, PreviewImageNeedsAnImageKindOrMimeTypeAndReadableData) {
    const QByteArray jpeg = encodedImage("JPG");
    const QByteArray png = encodedImage("PNG");

    // The data stays the same valid JPEG through all three checks on this clip, so just the MIME
    // type decides whether there is a preview.
    ClipboardClip file = makeClip(ClipboardClipKind::file);
    file.data = jpeg;
    file.mimeType = QStringLiteral("image/jpeg");
    const QImage preview = file.previewImage();
    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.size(), QSize(4, 3));

    // The type is compared with case, so a capital "I" is enough to lose the preview.
    file.mimeType = QStringLiteral("Image/jpeg");
    EXPECT_TRUE(file.previewImage().isNull());
    file.mimeType = std::nullopt;
    EXPECT_TRUE(file.previewImage().isNull());

    // An image clip needs no MIME type, as none is set here. Unreadable or absent data gives a
    // null image.
    ClipboardClip image = makeClip(ClipboardClipKind::image);
    image.data = png;
    EXPECT_FALSE(image.previewImage().isNull());
    image.data = QByteArray("not an image");
    EXPECT_TRUE(image.previewImage().isNull());
    image.data = std::nullopt;
    EXPECT_TRUE(image.previewImage().isNull());
}

TEST(ClipboardClip, SourceAppIconComesFromTheDesktopEntry) {
    TestSupport::TemporaryHome home;
    const QString applications = home.path() + QStringLiteral("/.local/share/applications");
    // Creates the missing parent folders as well; opening the entry file for writing would fail
    // without them.
    ASSERT_TRUE(QDir().mkpath(applications));
    const QString iconPath = home.path() + QStringLiteral("/editor.png");
    QImage icon(8, 8, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    ASSERT_TRUE(icon.save(iconPath));
    // The file's base name is the bundle ID set on the clip further down, which is how the entry
    // is found. Its Icon line holds an absolute path, so the result doesn't depend on an installed
    // icon theme.
    QFile entry(applications + QStringLiteral("/org.example.Editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Editor\nIcon=" + iconPath.toUtf8() + "\n");
    // Closing flushes the buffered text to disk; before that the lookup could read an empty or
    // partial entry.
    entry.close();

    ClipboardClip clip = makeClip(ClipboardClipKind::text);
    // Without a bundle ID there is nothing to look up, and the icon is null, the same result as
    // for an ID with no desktop entry.
    EXPECT_TRUE(clip.sourceAppIcon().isNull());
    clip.sourceBundleID = QStringLiteral("org.example.Editor");
    EXPECT_FALSE(clip.sourceAppIcon().isNull());
    clip.sourceBundleID = QStringLiteral("org.example.Unknown");
    EXPECT_TRUE(clip.sourceAppIcon().isNull());
}

TEST(ClipboardClip, EqualityComparesEveryField) {
    ClipboardClip base = makeClip(ClipboardClipKind::image);
    base.data = QByteArray("\x01\x02", 2);
    base.fileName = QStringLiteral("a.png");
    base.fingerprint = ClipboardClip::fingerprintFor(base.kind, base.text, base.data, base.fileName);
    EXPECT_EQ(base, ClipboardClip(base));

    // Each change touches one field of a fresh copy, so that field alone must make the clips
    // unequal. The fingerprint isn't recomputed, so changed data bytes have to be noticed by
    // comparing the data itself. Absent and empty text count as different here, although they give
    // the same fingerprint.
    const std::pair<const char*, std::function<void(ClipboardClip&)>> changes[] = {
        {"updatedAt", [](ClipboardClip& c) { c.updatedAt = c.updatedAt.addingSeconds(0.001); }},
        {"data bytes", [](ClipboardClip& c) { c.data = QByteArray("\x01\x03", 2); }},
        {"absent vs empty text", [](ClipboardClip& c) { c.text = QString(); }},
        {"mimeType", [](ClipboardClip& c) { c.mimeType = QStringLiteral("image/png"); }},
        {"isPinned", [](ClipboardClip& c) { c.isPinned = true; }},
        {"syncState", [](ClipboardClip& c) { c.syncState = ClipboardSyncState::synced; }},
    };
    for (const auto& [name, change] : changes) {
        ClipboardClip changed = base;
        change(changed);
        EXPECT_NE(changed, base) << name;
    }
}
