/*
 * Builds the preferences window's two tabs and binds their controls to stored preferences. The
 * General pane maps its three-item appearance popup to appearance names through appearanceIndex,
 * whose setter writes the preference every time; viewDidLoad reads the stored name back into that
 * index. The checkboxes and the Updates pane's controls are bound directly to the user defaults,
 * under the update service's own keys for the latter. Check Now asks the shared updater, if one
 * exists, to check at once.
 */
#include "app/PrefsViewControllers.h"

#include "engine/AppDefinitions.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/SoftwareUpdater.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Binding.h"
#include "platform/ui/DefaultsBinding.h"
#include "platform/ui/TaggedPopUpButton.h"
#include "ui_PrefsGeneralView.h"
#include "ui_PrefsUpdatesView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLocale>

namespace {
// The three looks the General pane offers, in the order of its choice.
const QString& vibrantDark = platform::NSAppearanceNameVibrantDark;
const QString& vibrantLight = platform::NSAppearanceNameVibrantLight;
const QString& aqua = platform::NSAppearanceNameAqua;
} // namespace

PrefsTabViewController::PrefsTabViewController(QObject* parent) : platform::TabViewController(parent)
{
    // Tab order is the order of these calls: General first, then Updates.
    addTabViewItem(new PrefsGeneralViewController);
    addTabViewItem(new PrefsUpdatesViewController);
}

PrefsGeneralViewController::PrefsGeneralViewController(QObject* parent) : platform::ViewController(parent) {}

PrefsGeneralViewController::~PrefsGeneralViewController() = default;

QString PrefsGeneralViewController::title() const
{
    return platform::localized("General");
}

// Index 0 stores vibrant dark and 1 stores vibrant light. Any other index, -1 for an empty popup
// included, stores aqua.
void PrefsGeneralViewController::setAppearanceIndex(int index)
{
    appearanceIndex_ = index;
    emit appearanceIndexChanged();
    // Written on every set, so a stored name the pane does not offer is replaced.
    platform::UserDefaults::standard().setAppearance(index == 1   ? vibrantLight
                                                     : index != 0 ? aqua
                                                                  : vibrantDark);
}

QWidget* PrefsGeneralViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::PrefsGeneralView>();
    ui_->setupUi(view);
    ui_->appearanceLabel->setText(platform::localized("Appearance:"));
    // Item texts are set by position, so the form's popup must already hold three items in the
    // order dark, light, system.
    const char* const names[] = {"Dark", "Light", "System"};
    for (int i = 0; i < 3; ++i)
        ui_->appearancePopup->setItemText(i, platform::localized(names[i]));
    // The popup's currentIndex drives the appearanceIndex property, so each choice reaches the
    // preference through setAppearanceIndex.
    platform::Binding::bind(ui_->appearancePopup, "currentIndex", this, "appearanceIndex");
    // The preferences that have no other place, each bound to its stored value.
    auto& defaults = platform::UserDefaults::standard();
    const std::pair<QCheckBox*, const QString*> checkboxes[] = {
        {ui_->centerNewWindowsCheckbox, &UserDefaultKeys::centerNewWindows},
        {ui_->autoPlayOnOpenCheckbox, &UserDefaultKeys::autoPlayOnOpen},
        {ui_->addToItunesCheckbox, &UserDefaultKeys::addToItunes},
    };
    for (const auto& [checkbox, key] : checkboxes) {
        // The form's own text serves as the localization key.
        checkbox->setText(platform::localized(checkbox->text()));
        platform::DefaultsBinding::bind(checkbox, "checked", defaults, *key);
    }
    return view;
}

void PrefsGeneralViewController::viewDidLoad()
{
    platform::ViewController::viewDidLoad();
    const QString stored = platform::UserDefaults::standard().appearance();
    // Reads the stored name back into an index. vibrantDark gives 0 and vibrantLight gives 1.
    // Anything else, an empty or unknown name included, gives 2, which setAppearanceIndex then
    // writes out as aqua.
    setAppearanceIndex(stored == vibrantDark    ? 0
                       : stored == vibrantLight ? 1
                                                                          : 2);
}

PrefsUpdatesViewController::PrefsUpdatesViewController(QObject* parent) : platform::ViewController(parent) {}

PrefsUpdatesViewController::~PrefsUpdatesViewController() = default;

QString PrefsUpdatesViewController::title() const
{
    return platform::localized("Updates");
}

QWidget* PrefsUpdatesViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::PrefsUpdatesView>();
    ui_->setupUi(view);
    autoCheckForUpdatesCheckbox = ui_->autoCheckForUpdatesCheckbox;
    checkFrequencyPopup = ui_->checkFrequencyPopup;
    lastCheckTextField = ui_->lastCheckTextField;
    checkNowButton = ui_->checkNowButton;

    autoCheckForUpdatesCheckbox->setText(platform::localized("Automatically check for updates"));
    ui_->checkFrequencyLabel->setText(platform::localized("Check:"));
    ui_->lastCheckLabel->setText(platform::localized("Last check:"));
    checkNowButton->setText(platform::localized("Check Now"));
    // Each item's data is its interval in seconds, so "Daily" carries 86400. The bound selectedTag
    // matches the stored interval against these values.
    checkFrequencyPopup->addItem(platform::localized("Hourly"), hourly);
    checkFrequencyPopup->addItem(platform::localized("Daily"), daily);
    checkFrequencyPopup->addItem(platform::localized("Weekly"), weekly);
    checkFrequencyPopup->addItem(platform::localized("Monthly"), monthly);
    connect(checkNowButton, &QPushButton::clicked, this, [this] { checkForUpdates(); });
    return view;
}

void PrefsUpdatesViewController::viewDidLoad()
{
    platform::ViewController::viewDidLoad();
    using platform::Binding;
    using platform::DefaultsBinding;
    using platform::SoftwareUpdater;
    auto& defaults = platform::UserDefaults::standard();
    DefaultsBinding::bind(autoCheckForUpdatesCheckbox, "checked", defaults, SoftwareUpdater::automaticChecksKey);
    // Nothing stored is the service's own default interval.
    DefaultsBinding::bind(checkFrequencyPopup, "selectedTag", defaults, SoftwareUpdater::checkIntervalKey,
                          Binding::Mode::TwoWay, [](const QVariant& value) {
                              // An invalid value, meaning nothing is stored, shows the updater's
                              // default interval instead of leaving the popup unselected.
                              return value.isValid() ? value : QVariant(SoftwareUpdater::defaultCheckInterval);
                          });
    // The interval popup is enabled only while automatic checks are on.
    DefaultsBinding::bind(checkFrequencyPopup, "enabled", defaults, SoftwareUpdater::automaticChecksKey,
                          Binding::Mode::OneWay);
    DefaultsBinding::bind(lastCheckTextField, "text", defaults, SoftwareUpdater::lastCheckTimeKey,
                          Binding::Mode::OneWay, [](const QVariant& value) -> QVariant {
                              const QDateTime time = value.toDateTime();
                              // A value that is not a valid QDateTime, nothing stored included,
                              // reads "Never". Otherwise the time is shown in local time in the
                              // locale's short format.
                              if (value.metaType() != QMetaType::fromType<QDateTime>() || !time.isValid())
                                  return platform::localized("Never");
                              return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
                          });
}

void PrefsUpdatesViewController::checkForUpdates(QObject*)
{
    // When no shared updater exists, the button does nothing.
    if (auto* updater = platform::SoftwareUpdater::shared())
        updater->checkForUpdates(nullptr);
}
