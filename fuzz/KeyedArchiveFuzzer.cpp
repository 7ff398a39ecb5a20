// Arbitrary bytes as stored preset data, read the way the equalizer reads it at start-up:
// one preset, a list of presets, and the unarchiver with index sets allowed as well.
// With WENDLE_FUZZ_WRITE_SEEDS set to a folder, it writes sound archives there and exits.
#include "engine/EqualizerPreset.h"
#include "platform/foundation/KeyedArchive.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

namespace {

// Writes one file per seed, named after it, into the folder: a flat preset, a list of two presets,
// an archive under the legacy class name and a list holding an index set and a map; a failed or
// short write exits with status 1.
void writeSeeds(const QString& folder)
{
    QDir().mkpath(folder);
    // Ten gains, the count the reader's checks below require.
    const QList<float> curve{1.5f, -2, 3, 0, 0.25f, -6, 12, 0, -0.5f, 4};
    const EqualizerPreset manual(QStringLiteral("Manual"), QList<float>(10, 0.0f));
    const EqualizerPresetList user{EqualizerPreset::make(QStringLiteral("Évening"), curve),
                                   EqualizerPreset::make(QStringLiteral("Loud"), QList<float>(10, 6.0f))};
    // Built from keys directly rather than through EqualizerPreset, so it can carry the legacy
    // class name and only three gains.
    const platform::ArchivedObject legacy{EqualizerPreset::legacyArchivedClassName,
                                          {{EqualizerPreset::nameKey, QStringLiteral("Old")},
                                           {EqualizerPreset::frequencyGainsKey, QVariantList{1, 2, 3}}}};
    const QList<QPair<QString, QByteArray>> seeds{
        {QStringLiteral("manual"), EqualizerPreset::archivedData(manual)},
        {QStringLiteral("user"), EqualizerPreset::archivedData(user)},
        {QStringLiteral("legacy"), platform::KeyedArchiver::archivedData(QVariant::fromValue(legacy))},
        {QStringLiteral("rows"), platform::KeyedArchiver::archivedData(
                                     QVariantList{QVariant::fromValue(platform::IndexSet{0, 3, 4}), QVariantMap{{"k", 1}}})},
    };
    for (const auto& [name, bytes] : seeds) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::exit(1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A non-empty folder switches to seed mode: the seeds are written and the process ends before
    // any input is run.
    if (const QString folder = qEnvironmentVariable("WENDLE_FUZZ_WRITE_SEEDS"); !folder.isEmpty()) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A single preset that reads must have exactly ten gains; any other count aborts, which the
    // fuzzer reports as a crash.
    if (const auto preset = EqualizerPreset::unarchivePreset(bytes); preset && preset->frequencyGains().size() != 10)
        std::abort();
    if (const auto presets = EqualizerPreset::unarchivePresets(bytes)) {
        for (const auto& preset : *presets) {
            // A list that reads may hold no null entry, and each entry needs ten gains.
            if (!preset || preset->frequencyGains().size() != 10)
                std::abort();
        }
    }
    (void)platform::KeyedUnarchiver::unarchive(bytes, {EqualizerPreset::archivedClassName,
                                                       platform::KeyedArchiver::indexSetClassName});
    return 0;
}
