/*
 * Tests the shared AudioEqualizer against its user-defaults store: how start() rebuilds it from
 * stored data, how the preset list is ordered, with "Manual" first and built-in and user presets
 * sorted after it, how selection, band moves and saving write back, and in what order its signals
 * and notices come. Each test stores what it needs through the fixture, then calls start() so the
 * singleton reads the store again. EventLog records Qt signals and notification-centre notices in
 * one list, with a probe that reads the model at the moment each arrives. The last test reaches
 * the singleton from two threads at once.
 */
#include "engine/AudioEqualizer.h"

#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngineNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/PropertyListFixtures.h"

#include <QCollator>
#include <QThread>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

using platform::NotificationCenter;
using platform::UserDefaults;

namespace {

// Ten flat bands: the curve "Manual" gets whenever nothing readable is stored.
const QList<float> zeros(10, 0.0f);
// A curve of ten bands that can be told apart from a flat one, so the test can see which stored
// curve was read.
const QList<float> handMade{3, 2, 1, 0, -1, -2, -3, 0, 1, 2};

// Every change signal of the equalizer and every notice it posts, in the order they come.
// `probe` runs after each entry, so a test can read the model at that moment.
class EventLog {
public:
    // Connects the five list-level signals and the ten per-band signals, then observes three
    // notices without an object filter; a notice carrying an object is logged as name:object.
    explicit EventLog(AudioEqualizer& equalizer)
    {
        watch(equalizer, &AudioEqualizer::frequencyGainsChanged, "frequencyGainsChanged");
        watch(equalizer, &AudioEqualizer::presetsChanged, "presetsChanged");
        watch(equalizer, &AudioEqualizer::currentPresetIndexChanged, "currentPresetIndexChanged");
        watch(equalizer, &AudioEqualizer::globalGainChanged, "globalGainChanged");
        watch(equalizer, &AudioEqualizer::activeChanged, "activeChanged");
        // Member-function pointers typed void(), the same signature watch takes, so each band
        // signal goes through the same recording lambda.
        const std::pair<void (AudioEqualizer::*)(), const char*> bands[] = {
            {&AudioEqualizer::frequency1GainChanged, "frequency1GainChanged"},
            {&AudioEqualizer::frequency2GainChanged, "frequency2GainChanged"},
            {&AudioEqualizer::frequency3GainChanged, "frequency3GainChanged"},
            {&AudioEqualizer::frequency4GainChanged, "frequency4GainChanged"},
            {&AudioEqualizer::frequency5GainChanged, "frequency5GainChanged"},
            {&AudioEqualizer::frequency6GainChanged, "frequency6GainChanged"},
            {&AudioEqualizer::frequency7GainChanged, "frequency7GainChanged"},
            {&AudioEqualizer::frequency8GainChanged, "frequency8GainChanged"},
            {&AudioEqualizer::frequency9GainChanged, "frequency9GainChanged"},
            {&AudioEqualizer::frequency10GainChanged, "frequency10GainChanged"},
        };
        for (const auto& [signal, name] : bands)
            watch(equalizer, signal, name);
        auto& center = NotificationCenter::defaultCenter();
        for (const QString& name : {AudioEqualizerNotifications::globalGainChanged,
                                    AudioEqualizerNotifications::presetChanged,
                                    platform::AudioEngineConfigurationChangeNotification}) {
            // Notices with no object are logged by name alone; global gain and active changes post
            // them so.
            observations_.emplace_back(center, center.addObserver(name, [this](const platform::Notification& n) {
                add(n.object.isValid() ? n.name + u':' + n.object.toString() : n.name);
            }));
        }
        // frequencyChanged is logged with its object as an integer, the band's index from zero:
        // ":4" is the fifth band.
        observations_.emplace_back(center, center.addObserver(AudioEqualizerNotifications::frequencyChanged,
                                                              [this](const platform::Notification& n) {
                                                                  add(n.name + u':' + QString::number(n.object.toInt()));
                                                              }));
    }
    // The equalizer is a singleton outliving the log, so the Qt connections whose lambdas capture
    // this are cut here.
    ~EventLog()
    {
        for (const auto& connection : connections_)
            QObject::disconnect(connection);
    }

    QStringList events;
    // Called after each event is appended, so it observes the model exactly when the signal or
    // notice fires, not after the call returns.
    std::function<void(const QString&)> probe;

    // The ten band signals, in band order.
    static QStringList allBands()
    {
        QStringList names;
        for (int n = 1; n <= 10; ++n)
            names.append(QStringLiteral("frequency%1GainChanged").arg(n));
        return names;
    }

private:
    void watch(AudioEqualizer& equalizer, void (AudioEqualizer::*signal)(), const char* name)
    {
        // name is a string literal with static lifetime, so capturing the pointer in the lambda
        // stays valid.
        connections_.push_back(QObject::connect(&equalizer, signal, [this, name] { add(QString::fromLatin1(name)); }));
    }
    void add(const QString& event)
    {
        events.append(event);
        if (probe)
            probe(event);
    }

    std::vector<QMetaObject::Connection> connections_;
    std::vector<platform::NotificationObservation> observations_;
};

QStringList namesOf(const EqualizerPresetList& presets)
{
    QStringList names;
    for (const auto& preset : presets)
        names.append(preset->name());
    return names;
}

class AudioEqualizerTest : public ::testing::Test {
protected:
    // Every test starts from an empty store; start() must still be called to make the equalizer
    // read it.
    void SetUp() override { defaults().resetForTesting(); }

    static UserDefaults& defaults() { return UserDefaults::standard(); }
    static AudioEqualizer& equalizer() { return AudioEqualizer::shared(); }

    // Builds the equalizer afresh from the store as it stands now.
    static AudioEqualizer& start()
    {
        equalizer().resetForTesting();
        return equalizer();
    }

    static void storeManual(const QString& name, const QList<float>& gains)
    {
        // Archives a single preset under the manual key, in the form start() reads the "Manual"
        // curve from.
        defaults().setData(UserDefaultKeys::equalizerManualPresetData,
                           EqualizerPreset::archivedData(EqualizerPreset(name, gains)));
    }
    static void storeUserPresets(const EqualizerPresetList& presets)
    {
        defaults().setData(UserDefaultKeys::equalizerUserPresetsData, EqualizerPreset::archivedData(presets));
    }
    static EqualizerPresetPointer storedManual()
    {
        const auto data = defaults().dataForKey(UserDefaultKeys::equalizerManualPresetData);
        // Null when the key is absent, otherwise whatever unarchivePreset makes of the bytes.
        return data ? EqualizerPreset::unarchivePreset(*data) : nullptr;
    }
    static QStringList storedUserPresetNames()
    {
        const auto data = defaults().dataForKey(UserDefaultKeys::equalizerUserPresetsData);
        const auto presets = data ? EqualizerPreset::unarchivePresets(*data) : std::nullopt;
        // An unreadable list yields a name that no expected list contains, so it fails the
        // comparison instead of passing as empty.
        return presets ? namesOf(*presets) : QStringList{QStringLiteral("<unreadable>")};
    }
    // Index of the first built-in preset, the one a test selects as "B".
    static int builtInIndex(AudioEqualizer& eq, int nth = 0)
    {
        // Starts at 1 to skip "Manual" at 0; nth-- == 0 counts down, so nth 2 returns the third
        // preset that is not user-made, and -1 when there are too few.
        for (int i = 1; i < eq.presets().size(); ++i)
            if (!eq.presets().at(i)->userMade() && nth-- == 0)
                return i;
        return -1;
    }
};

TEST_F(AudioEqualizerTest, FirstStartWithNothingStored)
{
    auto& eq = equalizer();
    // The log is attached before start(), so the events start() itself emits are recorded.
    EventLog log(eq);
    start();

    const auto& presets = eq.presets();
    ASSERT_GT(presets.size(), 10);
    EXPECT_EQ(presets.first()->name(), AudioEqualizer::manualPresetName());
    EXPECT_EQ(presets.first()->frequencyGains(), zeros);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Every preset after "Manual" is a built-in here; neighbours from index 1 on must compare in
    // order, case ignored.
    for (int i = 1; i < presets.size(); ++i) {
        EXPECT_FALSE(presets.at(i)->userMade());
        if (i > 1) {
            EXPECT_LE(collator.compare(presets.at(i - 1)->name(), presets.at(i)->name()), 0)
                << presets.at(i - 1)->name().toStdString() << " before " << presets.at(i)->name().toStdString();
        }
    }
    EXPECT_EQ(eq.currentPresetIndex(), 0);
    EXPECT_EQ(eq.frequencyGains(), zeros);
    EXPECT_EQ(eq.globalGain(), 0.0f);
    EXPECT_EQ(eq.frequencies(), (QList<float>{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
    EXPECT_FALSE(eq.active());

    const auto stored = storedManual();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name(), AudioEqualizer::manualPresetName());
    EXPECT_EQ(stored->frequencyGains(), zeros);
    // A start with nothing stored announces all ten bands and then posts presetChanged once, and
    // writes a flat "Manual" to the store.
    EXPECT_EQ(log.events, EventLog::allBands() << AudioEqualizerNotifications::presetChanged);
}

TEST_F(AudioEqualizerTest, StoredStateComesBackWithManualRenamedAndOlderArchivesRead)
{
    // A "Manual" preset stored under another language's name, and user presets of which
    // one was written by an older version under its class name.
    storeManual(QStringLiteral("Handbetrieb"), handMade);
    // Archived by hand under the legacy class name, to check start() still reads presets written
    // in that form.
    const auto old = QVariant::fromValue(platform::ArchivedObject{
        EqualizerPreset::legacyArchivedClassName,
        {{EqualizerPreset::nameKey, QStringLiteral("aaa old")},
         {EqualizerPreset::frequencyGainsKey, QVariantList{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}});
    const auto mine = EqualizerPreset::make(QStringLiteral("ZZZ mine"), QList<float>(10, 2.0f));
    // Stored with "ZZZ mine" before "aaa old"; the order read back comes from sorting, not from
    // the store.
    defaults().setData(UserDefaultKeys::equalizerUserPresetsData,
                       platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(mine->archived()), old}));
    // Bytes saved to show start() reads the manual data without writing it back, though it renames
    // the preset in memory.
    const QByteArray manualData = *defaults().dataForKey(UserDefaultKeys::equalizerManualPresetData);

    auto& eq = start();
    const auto& presets = eq.presets();
    // The stored name is replaced by the current manualPresetName while the stored curve is kept.
    EXPECT_EQ(presets.first()->name(), AudioEqualizer::manualPresetName());
    EXPECT_EQ(presets.first()->frequencyGains(), handMade);
    EXPECT_EQ(eq.frequencyGains(), handMade);
    // Sorted with the built-ins, case aside.
    EXPECT_EQ(presets.at(1)->name(), QStringLiteral("aaa old"));
    EXPECT_TRUE(presets.at(1)->userMade());
    EXPECT_EQ(presets.last()->name(), QStringLiteral("ZZZ mine"));
    EXPECT_TRUE(presets.last()->userMade());
    EXPECT_EQ(presets.last()->frequencyGains(), QList<float>(10, 2.0f));
    // Read, not rewritten.
    EXPECT_EQ(*defaults().dataForKey(UserDefaultKeys::equalizerManualPresetData), manualData);
}

TEST_F(AudioEqualizerTest, UnreadableStoredDataFallsBackWithoutTouchingUserData)
{
    // Three manual values start() cannot use: bytes that do not parse, a string where data is
    // expected, and an archived list where one preset is expected.
    const struct {
        const char* what;
        QVariant manual;
    } cases[] = {
        {"garbage bytes", QByteArray("\x00garbage", 8)},
        {"text instead of data", QStringLiteral("Manual")},
        {"an archived list", EqualizerPreset::archivedData(EqualizerPresetList{EqualizerPreset::make("x", handMade)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults().resetForTesting();
        defaults().setValue(UserDefaultKeys::equalizerManualPresetData, c.manual);
        // The user-preset data is unreadable too and must survive start() byte for byte.
        defaults().setData(UserDefaultKeys::equalizerUserPresetsData, QByteArray("broken"));

        auto& eq = start();
        EXPECT_EQ(eq.presets().first()->frequencyGains(), zeros);
        EXPECT_EQ(eq.frequencyGains(), zeros);
        for (const auto& preset : eq.presets())
            EXPECT_FALSE(preset->userMade());
        const auto stored = storedManual();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->frequencyGains(), zeros);
        // Only the manual key is rewritten, with a flat curve; the broken user data is left for
        // the user.
        EXPECT_EQ(*defaults().dataForKey(UserDefaultKeys::equalizerUserPresetsData), QByteArray("broken"));
    }
}

TEST_F(AudioEqualizerTest, HostileStoredArchivesAreReadOrRefusedAtStart)
{
    using testing_support::binaryArrays;
    // Builds one archived preset in a list, the shape user-preset data takes, with any gains
    // given.
    auto archivedList = [](const QString& name, const QVariantList& gains) {
        const platform::ArchivedObject preset{EqualizerPreset::archivedClassName,
                                              {{EqualizerPreset::nameKey, name}, {EqualizerPreset::frequencyGainsKey, gains}}};
        return platform::KeyedArchiver::archivedData(QVariantList{QVariant::fromValue(preset)});
    };
    QVariantList manyGains;
    // i % 13 - 6 runs -6 to 6; its first ten values, -6 to 3, are what the preset keeps.
    for (int i = 0; i < 100000; ++i)
        manyGains.append(double(i % 13) - 6);
    std::vector<std::vector<std::uint32_t>> bomb(41);
    // Each of the first 40 arrays holds the next one twice and the 41st is empty, so expanding
    // every reference would reach 2^40 leaves.
    for (std::uint32_t i = 0; i < 40; ++i)
        bomb[i] = {i + 1, i + 1};

    // userPresets lists the names that must be read back, and firstGains the curve each of them
    // must carry.
    const struct {
        const char* what;
        QByteArray data;
        QStringList userPresets; // what reads back
        QList<float> firstGains;
    } cases[] = {
        {"a UTF-16 name holding U+0000",
         testing_support::withNulInUtf16(archivedList(QStringLiteral("\u00e9xy"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                                         QStringLiteral("\u00e9x")),
         {QStringLiteral("\u00e9") + QChar(0) + QStringLiteral("y")},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"200,000 nested arrays", testing_support::nestedBinaryArrays(200000), {}, {}},
        {"1,000,000 unclosed XML arrays", testing_support::nestedXmlArrays(1000000, false), {}, {}},
        {"40 arrays each holding the next twice", binaryArrays(bomb), {}, {}},
        {"100,000 gains", archivedList(QStringLiteral("long"), manyGains), {QStringLiteral("long")},
         {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.data.isEmpty());
        defaults().resetForTesting();
        defaults().setData(UserDefaultKeys::equalizerUserPresetsData, c.data);
        // The same bytes go under both keys; whatever is read as user presets, the manual key must
        // not yield a "Manual" curve.
        defaults().setData(UserDefaultKeys::equalizerManualPresetData, c.data);

        auto& eq = start();
        QStringList userPresets;
        for (const auto& preset : eq.presets()) {
            // Every preset that is read, even from 100,000 gains, ends up with exactly bandCount
            // gains.
            EXPECT_EQ(preset->frequencyGains().size(), AudioEqualizer::bandCount);
            if (preset->userMade())
                userPresets.append(preset->name());
        }
        EXPECT_EQ(userPresets, c.userPresets);
        for (const auto& preset : eq.presets()) {
            if (preset->userMade()) {
                EXPECT_EQ(preset->frequencyGains(), c.firstGains);
            }
        }
        // Neither is a "Manual" preset: that one starts flat, and the user presets stay stored as they were.
        EXPECT_EQ(eq.presets().first()->frequencyGains(), zeros);
        // The user-preset data is left as stored, whether it was read or refused.
        EXPECT_EQ(*defaults().dataForKey(UserDefaultKeys::equalizerUserPresetsData), c.data);
    }
}

TEST_F(AudioEqualizerTest, StoredIndexSelectsOnlyWhenItIsAnIndexOfTheList)
{
    storeManual(QStringLiteral("Manual"), handMade);
    // A first start fixes the list size the stored indices are measured against; last is the
    // preset at count - 1.
    const qsizetype count = start().presets().size();
    const auto last = equalizer().presets().last();

    const struct {
        QVariant stored;
        int expected;
    } cases[] = {
        {qint64(count - 1), int(count - 1)},
        {QString::number(count - 1), int(count - 1)}, // as the store reads back after a restart
        {qint64(count), 0},
        {qint64(-1), 0},
        {QStringLiteral("three"), 0},
        {2.5, 0},
        {true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        defaults().setValue(UserDefaultKeys::equalizerPresetIndex, c.stored);
        auto& eq = start();
        EXPECT_EQ(eq.currentPresetIndex(), c.expected);
        // Selected by index, the curve is the last preset's; fallen back, it is the stored
        // "Manual" curve.
        EXPECT_EQ(eq.frequencyGains(), c.expected ? last->frequencyGains() : handMade);
        // Neither corrected nor used to save the "Manual" curve.
        EXPECT_EQ(defaults().object(UserDefaultKeys::equalizerPresetIndex), c.stored);
        EXPECT_EQ(storedManual()->frequencyGains(), handMade);
    }
}

TEST_F(AudioEqualizerTest, ChoosingManualAfterABuiltInKeepsTheBuiltInsCurve)
{
    storeManual(QStringLiteral("Manual"), handMade);
    auto& eq = start();
    // The second built-in; its curve must differ from handMade for the checks below to mean
    // anything.
    const int b = builtInIndex(eq, 1);
    const QList<float> builtIn = eq.presets().at(b)->frequencyGains();
    ASSERT_NE(builtIn, handMade);

    // Selecting the built-in stores its index and, because "Manual" was left, stores the Manual
    // curve as it was.
    eq.setCurrentPresetIndex(b);
    EXPECT_EQ(eq.frequencyGains(), builtIn);
    EXPECT_EQ(defaults().integerForKey(UserDefaultKeys::equalizerPresetIndex), b);
    // Leaving "Manual" stored its curve.
    EXPECT_EQ(storedManual()->frequencyGains(), handMade);

    EventLog log(eq);
    int indexSeen = -1;
    // Reads the index when the signal fires, to show it is already 0 by then.
    log.probe = [&](const QString& event) {
        if (event == u"currentPresetIndexChanged")
            indexSeen = eq.currentPresetIndex();
    };
    // Going back to "Manual" carries the built-in's curve over into it and stores index 0, but
    // leaves the stored Manual curve alone.
    eq.setCurrentPresetIndex(0);
    EXPECT_EQ(indexSeen, 0);
    EXPECT_EQ(eq.frequencyGains(), builtIn);
    EXPECT_EQ(eq.presets().first()->frequencyGains(), builtIn);
    EXPECT_EQ(defaults().integerForKey(UserDefaultKeys::equalizerPresetIndex), 0);
    // Only saving stores it.
    EXPECT_EQ(storedManual()->frequencyGains(), handMade);
    eq.saveManualPreset();
    EXPECT_EQ(storedManual()->frequencyGains(), builtIn);
}

TEST_F(AudioEqualizerTest, MovingABandWhileABuiltInIsSelectedSwitchesToManualFirst)
{
    auto& eq = start();
    // The third built-in is selected before any band moves.
    const int b = builtInIndex(eq, 2);
    eq.setCurrentPresetIndex(b);
    const QList<float> builtIn = eq.presets().at(b)->frequencyGains();

    EventLog log(eq);
    QList<float> gainsAtPresetChanged;
    qint64 storedIndexAtPresetChanged = -1;
    float bandAtFrequencyChanged = -100;
    // Captures the curve and the stored index at presetChanged, and the fifth band's gain at
    // frequencyChanged, to test the order of the two phases.
    log.probe = [&](const QString& event) {
        if (event == AudioEqualizerNotifications::presetChanged) {
            gainsAtPresetChanged = eq.frequencyGains();
            storedIndexAtPresetChanged = defaults().integerForKey(UserDefaultKeys::equalizerPresetIndex);
        } else if (event.startsWith(AudioEqualizerNotifications::frequencyChanged)) {
            bandAtFrequencyChanged = eq.frequency5Gain();
        }
    };
    // Set through the Qt property system, the route a bound control takes.
    eq.setProperty("frequency5Gain", 2.0f);

    // First the switch to "Manual" with the built-in's curve: frequencyGainsChanged, all ten
    // bands, presetChanged, currentPresetIndexChanged; then the move itself:
    // frequencyGainsChanged, frequencyChanged for index 4, and the fifth band's own signal.
    QStringList expected{QStringLiteral("frequencyGainsChanged")};
    expected << EventLog::allBands() << AudioEqualizerNotifications::presetChanged
             << QStringLiteral("currentPresetIndexChanged") << QStringLiteral("frequencyGainsChanged")
             << AudioEqualizerNotifications::frequencyChanged + QStringLiteral(":4")
             << QStringLiteral("frequency5GainChanged");
    EXPECT_EQ(log.events, expected);
    // At presetChanged the curve is still the built-in's and the stored index already 0: the
    // switch completes before the band moves.
    EXPECT_EQ(gainsAtPresetChanged, builtIn);
    EXPECT_EQ(storedIndexAtPresetChanged, 0);
    EXPECT_EQ(bandAtFrequencyChanged, 2.0f);

    QList<float> moved = builtIn;
    moved[4] = 2.0f;
    EXPECT_EQ(eq.frequencyGains(), moved);
    EXPECT_EQ(eq.currentPresetIndex(), 0);
    // The Manual preset object keeps the built-in's curve; only the live gains carry the moved
    // band.
    EXPECT_EQ(eq.presets().first()->frequencyGains(), builtIn);

    // With "Manual" selected a band moves alone.
    log.events.clear();
    // With "Manual" already selected there is no switch: one frequencyGainsChanged,
    // frequencyChanged for index 0, and the first band's signal.
    eq.setFrequency1Gain(-4.0f);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("frequencyGainsChanged"),
                                       AudioEqualizerNotifications::frequencyChanged + QStringLiteral(":0"),
                                       QStringLiteral("frequency1GainChanged")}));
    EXPECT_EQ(eq.frequency1Gain(), -4.0f);
    // Saving stores the live gains, both moved bands included.
    eq.saveManualPreset();
    moved[0] = -4.0f;
    EXPECT_EQ(storedManual()->frequencyGains(), moved);
}

TEST_F(AudioEqualizerTest, IndexOutsideTheListChangesNothing)
{
    auto& eq = start();
    EventLog log(eq);
    // -1, the list's size and 1000 are all outside the valid range 0 to size - 1.
    for (int index : {-1, int(eq.presets().size()), 1000})
        eq.setCurrentPresetIndex(index);
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(eq.currentPresetIndex(), 0);
}

TEST_F(AudioEqualizerTest, ListenersSeeGlobalGainAndActiveInsideTheirNotices)
{
    auto& eq = start();
    EventLog log(eq);
    float globalSeen = 0;
    bool activeSeen = false;
    // Reads the singleton inside each notice to show the new value is already in place when
    // listeners hear it.
    log.probe = [&](const QString& event) {
        if (event == AudioEqualizerNotifications::globalGainChanged)
            globalSeen = AudioEqualizer::shared().globalGain();
        if (event == platform::AudioEngineConfigurationChangeNotification)
            activeSeen = AudioEqualizer::shared().active();
    };

    eq.setGlobalGain(6.0f);
    EXPECT_EQ(globalSeen, 6.0f);
    eq.setActive(true);
    EXPECT_TRUE(activeSeen);
    // The active flag is stored; the global gain, as checked at the end, is not.
    EXPECT_TRUE(defaults().boolForKey(UserDefaultKeys::equalizerActive));
    eq.setActive(false);
    EXPECT_FALSE(activeSeen);
    // The global-gain notice comes before its signal; each active change posts the configuration
    // notice before activeChanged.
    EXPECT_EQ(log.events,
              (QStringList{AudioEqualizerNotifications::globalGainChanged, QStringLiteral("globalGainChanged"),
                           platform::AudioEngineConfigurationChangeNotification, QStringLiteral("activeChanged"),
                           platform::AudioEngineConfigurationChangeNotification, QStringLiteral("activeChanged")}));

    // The global gain is not kept between runs.
    EXPECT_EQ(start().globalGain(), 0.0f);
}

TEST_F(AudioEqualizerTest, AddingAUserPresetUnderATakenNameSelectsTheNewOne)
{
    // One stored user preset named to sort first, so the stored list order can be checked
    // afterwards.
    storeUserPresets({EqualizerPreset::make(QStringLiteral("0 Earlier"), QList<float>(10, 1.0f))});
    auto& eq = start();
    // Property names count bands from 1 while handMade is indexed from 0.
    for (int band = 0; band < 10; ++band)
        eq.setProperty(QStringLiteral("frequency%1Gain").arg(band + 1).toLatin1(), handMade[band]);
    const auto oldManual = eq.presets().first();
    // The name of the first built-in, so the new user preset shares a taken name.
    const QString taken = eq.presets().at(builtInIndex(eq))->name();

    EventLog log(eq);
    int indexAtIndexChanged = -1;
    qsizetype countAtPresetsChanged = 0;
    // Captures the list size at presetsChanged and the index at currentPresetIndexChanged.
    log.probe = [&](const QString& event) {
        if (event == u"presetsChanged")
            countAtPresetsChanged = eq.presets().size();
        if (event == u"currentPresetIndexChanged")
            indexAtIndexChanged = eq.currentPresetIndex();
    };
    const qsizetype before = eq.presets().size();
    eq.addUserPreset(taken);

    ASSERT_EQ(eq.presets().size(), before + 1);
    EXPECT_EQ(namesOf(eq.presets()).count(taken), 2);
    const auto selected = eq.presets().at(eq.currentPresetIndex());
    // The old "Manual" object itself becomes the new user preset, renamed, marked user-made and
    // keeping its curve.
    EXPECT_EQ(selected, oldManual);
    EXPECT_EQ(selected->name(), taken);
    EXPECT_TRUE(selected->userMade());
    EXPECT_EQ(selected->frequencyGains(), handMade);
    // A fresh "Manual" takes first place with the same curve, not user-made.
    EXPECT_NE(eq.presets().first(), oldManual);
    EXPECT_EQ(eq.presets().first()->name(), AudioEqualizer::manualPresetName());
    EXPECT_FALSE(eq.presets().first()->userMade());
    EXPECT_EQ(eq.presets().first()->frequencyGains(), handMade);
    EXPECT_EQ(eq.frequencyGains(), handMade);
    EXPECT_EQ(defaults().integerForKey(UserDefaultKeys::equalizerPresetIndex), eq.currentPresetIndex());
    // The stored user presets keep their list order, the new one after "0 Earlier".
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("0 Earlier"), taken}));
    EXPECT_EQ(storedManual()->frequencyGains(), handMade);
    // The list and then the selection are announced last, each once.
    ASSERT_GE(log.events.size(), 2);
    // The announcements come last, the list before the selection, so a listener at either sees the
    // finished list.
    EXPECT_EQ(log.events.mid(log.events.size() - 2),
              (QStringList{QStringLiteral("presetsChanged"), QStringLiteral("currentPresetIndexChanged")}));
    EXPECT_EQ(log.events.count(QStringLiteral("currentPresetIndexChanged")), 1);
    EXPECT_EQ(countAtPresetsChanged, before + 1);
    EXPECT_EQ(indexAtIndexChanged, eq.currentPresetIndex());

    // A second save under the same name keeps both; the later is selected.
    const auto first = selected;
    // A later save under the same name adds a third entry and moves the selection to the newest.
    eq.addUserPreset(taken);
    EXPECT_EQ(namesOf(eq.presets()).count(taken), 3);
    EXPECT_NE(eq.presets().at(eq.currentPresetIndex()), first);
    EXPECT_EQ(eq.presets().at(eq.currentPresetIndex())->name(), taken);
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("0 Earlier"), taken, taken}));
}

TEST_F(AudioEqualizerTest, AddingAUserPresetWhileABuiltInIsSelected)
{
    storeManual(QStringLiteral("Manual"), handMade);
    auto& eq = start();
    // The fourth built-in is selected, so "Manual" is not the source of the new preset's curve.
    const int b = builtInIndex(eq, 3);
    eq.setCurrentPresetIndex(b);
    const QList<float> builtIn = eq.presets().at(b)->frequencyGains();

    eq.addUserPreset(QStringLiteral("From built-in"));
    const auto selected = eq.presets().at(eq.currentPresetIndex());
    EXPECT_EQ(selected->name(), QStringLiteral("From built-in"));
    EXPECT_TRUE(selected->userMade());
    EXPECT_EQ(selected->frequencyGains(), builtIn);
    EXPECT_EQ(eq.presets().first()->name(), AudioEqualizer::manualPresetName());
    // "Manual" is refilled with the built-in's curve in memory, while its stored curve stays
    // handMade.
    EXPECT_EQ(eq.presets().first()->frequencyGains(), builtIn);
    EXPECT_EQ(eq.frequencyGains(), builtIn);
    EXPECT_EQ(storedManual()->frequencyGains(), handMade);
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("From built-in")});

    // The next start reads it back as a user preset in its sorted place, still selected.
    auto& again = start();
    // The stored index follows the new preset's place in the sorted list, so a restart selects it
    // again.
    EXPECT_EQ(again.presets().at(again.currentPresetIndex())->name(), QStringLiteral("From built-in"));
    EXPECT_TRUE(again.presets().at(again.currentPresetIndex())->userMade());
}

TEST_F(AudioEqualizerTest, StoringUserPresetsAfterARenameKeepsTheListOrder)
{
    storeUserPresets({EqualizerPreset::make(QStringLiteral("Alpha"), QList<float>(10, 1.0f)),
                      EqualizerPreset::make(QStringLiteral("Beta"), QList<float>(10, 2.0f))});
    auto& eq = start();
    const QStringList namesBefore = namesOf(eq.presets());
    const int alpha = int(namesBefore.indexOf(QStringLiteral("Alpha")));
    ASSERT_GT(alpha, 0);
    eq.setCurrentPresetIndex(alpha);

    EventLog log(eq);
    // Renamed in place through the shared preset object; the list is not re-sorted and no signal
    // fires.
    eq.presets().at(alpha)->setName(QStringLiteral("Zulu"));
    eq.storeUserPresets();

    // Stored in the list's current order, not by name, so "Zulu" stays ahead of "Beta".
    EXPECT_EQ(storedUserPresetNames(), (QStringList{QStringLiteral("Zulu"), QStringLiteral("Beta")}));
    EXPECT_EQ(eq.presets().at(alpha)->name(), QStringLiteral("Zulu"));
    EXPECT_EQ(eq.currentPresetIndex(), alpha);
    EXPECT_TRUE(log.events.isEmpty());

    // Removing presets in the manage dialog and storing keeps only what is left.
    EqualizerPresetList kept = eq.presets();
    kept.removeAt(alpha);
    // setPresets takes the shortened list; storing then keeps only the user presets left in it,
    // and the selected index is not changed.
    eq.setPresets(kept);
    eq.storeUserPresets();
    EXPECT_EQ(storedUserPresetNames(), QStringList{QStringLiteral("Beta")});
    EXPECT_EQ(eq.currentPresetIndex(), alpha);
}

TEST(AudioEqualizerSharedTest, TwoThreadsReachingItAtOnceGetTheOneInstanceOnTheMainThread)
{
    AudioEqualizer* seen[2] = {nullptr, nullptr};
    // Both threads call shared() before either has it; each must get the same instance.
    std::thread first([&] { seen[0] = &AudioEqualizer::shared(); });
    std::thread second([&] { seen[1] = &AudioEqualizer::shared(); });
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &AudioEqualizer::shared());
    // The instance and every preset object belong to the thread running the test, not to either
    // thread that first reached it.
    EXPECT_EQ(seen[0]->thread(), QThread::currentThread());
    for (const auto& preset : seen[0]->presets())
        EXPECT_EQ(preset->thread(), QThread::currentThread());
}

} // namespace
