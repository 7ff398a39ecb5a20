/*
 * Declares the preferences window's tab controller and its two panes. Both panes expose title
 * through a property whose setter ignores its argument, so the title always comes from title().
 * The General pane's appearanceIndex is a notifying property, so the popup's currentIndex can be
 * bound to it. The Updates pane's outlets are guarded pointers filled in loadView, and its four
 * interval constants are the popup's tags in seconds.
 */
#pragma once

#include "platform/ui/TabViewController.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
namespace platform {
class TaggedPopUpButton;
}
namespace Ui {
class PrefsGeneralView;
class PrefsUpdatesView;
}

// The preferences window's tabs: "General", then "Updates".
class PrefsTabViewController : public platform::TabViewController {
    Q_OBJECT
public:
    explicit PrefsTabViewController(QObject* parent = nullptr);
};

// The appearance choice, stored in the preference `appearance` on every set.
class PrefsGeneralViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(int appearanceIndex READ appearanceIndex WRITE setAppearanceIndex NOTIFY appearanceIndexChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    explicit PrefsGeneralViewController(QObject* parent = nullptr);
    ~PrefsGeneralViewController() override;

    int appearanceIndex() const { return appearanceIndex_; }
    void setAppearanceIndex(int index);
    QString title() const;
    // The setter discards the value, so a write through the property leaves the localized title in
    // place.
    void setTitle(const QString&) {}

signals:
    void appearanceIndexChanged();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    // Holds 0 only until viewDidLoad replaces it with the index of the stored appearance.
    int appearanceIndex_ = 0;
    std::unique_ptr<Ui::PrefsGeneralView> ui_;
};

// The update service's own preferences, shown and edited in place, and a check on demand.
class PrefsUpdatesViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    // Seconds, as the update service counts them.
    static constexpr qint64 hourly = 3600;
    // 86400 seconds. Weekly is 604800 and monthly, counted as 30 days, is 2592000.
    static constexpr qint64 daily = 24 * hourly;
    static constexpr qint64 weekly = 7 * daily;
    static constexpr qint64 monthly = 30 * daily;

    explicit PrefsUpdatesViewController(QObject* parent = nullptr);
    ~PrefsUpdatesViewController() override;

    QPointer<QCheckBox> autoCheckForUpdatesCheckbox;
    QPointer<platform::TaggedPopUpButton> checkFrequencyPopup;
    QPointer<QLabel> lastCheckTextField;
    QPointer<QPushButton> checkNowButton;

    QString title() const;
    void setTitle(const QString&) {}

    Q_INVOKABLE void checkForUpdates(QObject* sender = nullptr);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::PrefsUpdatesView> ui_;
};
