/*
 * Tests how EqualizerPreset is written to and read from keyed archives and property lists. A
 * preset archives only its name and gains under a class name. It is read back from either the
 * current or the legacy class name, and refused when a key is missing or has the wrong type. Gains
 * of any other length are padded with zeros or cut to bandCount. A list decodes only when every
 * element is a preset. Built-in presets come from a property list map whose non-numeric entries
 * are skipped. The helpers build raw archives directly, so the decoder can be fed shapes the
 * encoder never writes.
 */
#include "engine/EqualizerPreset.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using platform::ArchivedObject;

namespace {

// Ten gains, matching bandCount as the padding test expects, mixing fractions, negatives and zeros
// so a float round trip shows any change.
const QList<float> curve{1.5f, -2, 3, 0, 0.25f, -6, 12, 0, -0.5f, 4};

// Turns gains into a list of doubles, the shape the gains key holds in the archives these tests
// build by hand.
QVariantList numbers(const QList<float>& gains)
{
    QVariantList list;
    for (float gain : gains)
        list.append(double(gain));
    return list;
}

// Wraps any map under any class name and serializes it, skipping EqualizerPreset::archived so
// tests can write class names and keys it never would.
QByteArray archive(const QString& className, const QVariantMap& values)
{
    return platform::KeyedArchiver::archivedData(QVariant::fromValue(ArchivedObject{className, values}));
}

// userMade and globalGain are set but not archived, so after decoding they come back at their
// defaults, false and 0.
TEST(EqualizerPresetTest, ArchivesOnlyTheNameAndTheGains)
{
    EqualizerPreset preset(QStringLiteral("Evening"), curve);
    preset.setUserMade(true);
    preset.setGlobalGain(4.5f);

    const ArchivedObject archived = preset.archived();
    EXPECT_EQ(archived.className, EqualizerPreset::archivedClassName);
    // QVariantMap keys come back sorted, so this pins the archive to exactly these two keys and
    // nothing else.
    EXPECT_EQ(archived.values.keys(), (QStringList{EqualizerPreset::frequencyGainsKey, EqualizerPreset::nameKey}));

    const auto decoded = EqualizerPreset::unarchivePreset(EqualizerPreset::archivedData(preset));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name(), QStringLiteral("Evening"));
    EXPECT_EQ(decoded->frequencyGains(), curve);
    EXPECT_FALSE(decoded->userMade());
    EXPECT_EQ(decoded->globalGain(), 0.0f);
}

TEST(EqualizerPresetTest, ReadsTheCurrentAndTheOlderClassNameOnly)
{
    const QVariantMap values{{EqualizerPreset::nameKey, QStringLiteral("Old")},
                             {EqualizerPreset::frequencyGainsKey, numbers(curve)}};
    // The same values must decode under both class names the reader accepts.
    for (const QString& className : {EqualizerPreset::archivedClassName, EqualizerPreset::legacyArchivedClassName}) {
        const auto preset = EqualizerPreset::unarchivePreset(archive(className, values));
        ASSERT_TRUE(preset) << className.toStdString();
        EXPECT_EQ(preset->name(), QStringLiteral("Old"));
        EXPECT_EQ(preset->frequencyGains(), curve);
    }
    // Valid values under any other class name still give no preset.
    EXPECT_FALSE(EqualizerPreset::unarchivePreset(archive(QStringLiteral("Other.EqualizerPreset"), values)));
}

TEST(EqualizerPresetTest, MissingOrMistypedKeysDoNotDecode)
{
    const QVariant name = QStringLiteral("Broken");
    const QVariant gains = numbers(curve);
    // Each case breaks one rule and must give no preset. A boolean would convert to a number, and
    // 1e300 is a valid double but far beyond float's range (about 3.4e38), so both are refused
    // rather than narrowed.
    const struct {
        const char* what;
        QVariantMap values;
    } cases[] = {
        {"no name", {{EqualizerPreset::frequencyGainsKey, gains}}},
        {"no gains", {{EqualizerPreset::nameKey, name}}},
        {"name is a number", {{EqualizerPreset::nameKey, 7}, {EqualizerPreset::frequencyGainsKey, gains}}},
        {"gains are text", {{EqualizerPreset::nameKey, name}, {EqualizerPreset::frequencyGainsKey, QStringLiteral("1,2")}}},
        {"a gain is text",
         {{EqualizerPreset::nameKey, name}, {EqualizerPreset::frequencyGainsKey, QVariantList{1.0, QStringLiteral("2")}}}},
        {"a gain is a boolean",
         {{EqualizerPreset::nameKey, name}, {EqualizerPreset::frequencyGainsKey, QVariantList{1.0, true}}}},
        {"a gain overflows a float",
         {{EqualizerPreset::nameKey, name}, {EqualizerPreset::frequencyGainsKey, QVariantList{1.0, 1e300}}}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(EqualizerPreset::unarchivePreset(archive(EqualizerPreset::archivedClassName, c.values))) << c.what;
    // Bytes that are not an archive, and empty input, give no preset rather than failing in some
    // other way.
    EXPECT_FALSE(EqualizerPreset::unarchivePreset(QByteArray("not an archive")));
    EXPECT_FALSE(EqualizerPreset::unarchivePreset(QByteArray()));
}

TEST(EqualizerPresetTest, GainsOfAnotherCountArePaddedWithZeroOrCut)
{
    // An empty list becomes ten zeros, three gains are padded with seven zeros, and twelve lose
    // the two trailing 9.0 values.
    const struct {
        QVariantList stored;
        QList<float> expected;
    } cases[] = {
        {{}, QList<float>(10, 0.0f)},
        {{1, 2.5, -3}, {1, 2.5f, -3, 0, 0, 0, 0, 0, 0, 0}},
        {numbers(curve) + QVariantList{9.0, 9.0}, curve},
    };
    for (const auto& c : cases) {
        const auto preset = EqualizerPreset::unarchivePreset(archive(
            EqualizerPreset::archivedClassName,
            {{EqualizerPreset::nameKey, QStringLiteral("Odd")}, {EqualizerPreset::frequencyGainsKey, c.stored}}));
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->frequencyGains(), c.expected);
    }
    // Padding and cutting apply to the constructor and the setter too, not only to decoding.
    EqualizerPreset preset(QStringLiteral("Short"), {1, 2});
    EXPECT_EQ(preset.frequencyGains().size(), EqualizerPreset::bandCount);
    preset.setFrequencyGains(QList<float>(12, 1.0f));
    EXPECT_EQ(preset.frequencyGains(), QList<float>(10, 1.0f));
}

TEST(EqualizerPresetTest, PresetListsReadOnlyWhenEveryElementIsAPreset)
{
    const auto a = EqualizerPreset::make(QStringLiteral("Zed"), curve);
    // Empty gains are allowed here and are padded like any short list.
    const auto b = EqualizerPreset::make(QStringLiteral("Alpha"), {});
    const auto list = EqualizerPreset::unarchivePresets(EqualizerPreset::archivedData(EqualizerPresetList{a, b}));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2);
    // Archive order, not name order.
    EXPECT_EQ(list->at(0)->name(), QStringLiteral("Zed"));
    EXPECT_EQ(list->at(1)->name(), QStringLiteral("Alpha"));

    // An empty list decodes as an empty result, which tells it apart from a failure.
    const auto empty = EqualizerPreset::unarchivePresets(EqualizerPreset::archivedData(EqualizerPresetList{}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    // A legacy-class element may sit in the same list as a current one.
    const QVariant legacy = QVariant::fromValue(ArchivedObject{
        EqualizerPreset::legacyArchivedClassName,
        {{EqualizerPreset::nameKey, QStringLiteral("Old")}, {EqualizerPreset::frequencyGainsKey, numbers(curve)}}});
    const auto mixed = EqualizerPreset::unarchivePresets(
        platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(a->archived()), legacy}));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 2);

    // An archive of a single preset is not a list, so it yields nothing.
    EXPECT_FALSE(EqualizerPreset::unarchivePresets(EqualizerPreset::archivedData(*a)));
    // One non-preset element fails the whole list; it is not dropped.
    EXPECT_FALSE(EqualizerPreset::unarchivePresets(
        platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(a->archived()), QStringLiteral("x")})));
    EXPECT_FALSE(EqualizerPreset::unarchivePresets(QByteArray("\x01\x02", 2)));
}

// The file maps preset names to gain lists. Text, mixed lists and nested maps are skipped, while a
// list of integers is accepted as numbers.
TEST(EqualizerPresetTest, BuiltInEntriesThatAreNoGainListsAreSkipped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("presets.plist"));
    const QVariantMap entries{
        {QStringLiteral("Good"), numbers(curve)},
        {QStringLiteral("Text"), QStringLiteral("loud")},
        {QStringLiteral("Mixed"), QVariantList{1.0, QStringLiteral("2")}},
        {QStringLiteral("Nested"), QVariantMap{{QStringLiteral("a"), 1}}},
        {QStringLiteral("Whole numbers"), QVariantList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(platform::PropertyList::write(entries, platform::PropertyList::Format::Xml).value());
    file.close();

    QStringList names;
    for (const auto& preset : EqualizerPreset::builtInPresets(path)) {
        names.append(preset->name());
        EXPECT_FALSE(preset->userMade());
    }
    // The order of built-in presets is not relied on, so names are sorted before comparing.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Good"), QStringLiteral("Whole numbers")}));

    // An empty path or a missing file gives no presets and no error.
    EXPECT_TRUE(EqualizerPreset::builtInPresets(QString()).isEmpty());
    EXPECT_TRUE(EqualizerPreset::builtInPresets(dir.filePath(QStringLiteral("missing.plist"))).isEmpty());
    // A top-level list instead of a map also gives no presets.
    QFile list(dir.filePath(QStringLiteral("list.plist")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(platform::PropertyList::write(QVariantList{numbers(curve)}).value());
    list.close();
    EXPECT_TRUE(EqualizerPreset::builtInPresets(list.fileName()).isEmpty());
}

// Checks the shipped resource: at least ten presets, each with exactly bandCount gains no larger
// than 12 in magnitude.
TEST(EqualizerPresetTest, TheBundledPresetsAreTenModerateGainsEach)
{
    const QString path =
        platform::Bundle::main().pathForResource(QStringLiteral("EqualizerPresets"), QStringLiteral("plist"));
    ASSERT_FALSE(path.isEmpty());
    const auto raw = platform::PropertyList::readFile(path);
    // The file's root must be a map of name to gains for the checks below.
    ASSERT_TRUE(raw && raw->typeId() == QMetaType::QVariantMap);
    const QVariantMap entries = raw->toMap();
    EXPECT_GE(entries.size(), 10);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        ASSERT_EQ(it.value().toList().size(), EqualizerPreset::bandCount) << it.key().toStdString();
        for (const QVariant& gain : it.value().toList())
            EXPECT_LE(std::fabs(gain.toDouble()), 12.0) << it.key().toStdString();
    }
    // None is skipped.
    EXPECT_EQ(EqualizerPreset::builtInPresets(path).size(), entries.size());
}

} // namespace
