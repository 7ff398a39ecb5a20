#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <expected>
#include <functional>

namespace platform {

class UserDefaults;

// What a check found, in the words shown to the user.
struct UpdateNotice {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::failed;
    QString title;
    QString text;
    // The newer version's number and the page that tells about it (may be empty).
    QString version;
    QUrl releasePage;
};

// Release numbers compared as people read them: "1.10" is after "1.9", "1.0" equals
// "1.0.0", a pre-release ("1.0b2", "1.0-rc1") comes before its release. Numbers are runs of
// ASCII digits. Answers <0, 0, >0.
int compareVersions(const QString& a, const QString& b);
// Whether the text is a release number at all: it begins with an ASCII digit (after a "v").
bool isVersion(const QString& text);

// One release announced by an update feed.
struct AppcastItem {
    QString title;
    QString version;
    // A web page about the release; empty when the feed gives no http(s) link.
    QUrl releasePage;
};

// The releases of an RSS update feed ("appcast"), in feed order; the version of an item is
// its shortVersionString, else its version, as an element or an enclosure attribute of any
// namespace. Items without a version (or whose version is none, see isVersion) are left out. A text for the user when the feed cannot
// be read.
std::expected<QList<AppcastItem>, QString> parseAppcast(const QByteArray& feed);

// Looks for newer versions of the program in an update feed and tells the user of one,
// with a link to its release page. It never downloads or runs anything the feed names.
// Its settings live in the user defaults under the keys below, so the preferences bound
// to those keys and these properties always agree. Main thread.
class SoftwareUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    // Seconds between automatic checks.
    Q_PROPERTY(qint64 updateCheckInterval READ updateCheckInterval WRITE setUpdateCheckInterval NOTIFY
                   updateCheckIntervalChanged)
    // Invalid until the first check ended.
    Q_PROPERTY(QDateTime lastUpdateCheckDate READ lastUpdateCheckDate NOTIFY lastUpdateCheckDateChanged)
    Q_PROPERTY(QUrl feedURL READ feedURL WRITE setFeedURL NOTIFY feedURLChanged)

public:
    static inline const QString automaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
    static inline const QString checkIntervalKey = QStringLiteral("SUScheduledCheckInterval");
    static inline const QString lastCheckTimeKey = QStringLiteral("SULastCheckTime");
    // The bundle's information key of the feed's address.
    static inline const QString feedUrlInfoKey = QStringLiteral("SUFeedURL");

    static constexpr qint64 defaultCheckInterval = 24 * 3600;
    // Automatic checks come no closer together than this, whatever the setting says.
    static constexpr qint64 minimumCheckInterval = 3600;
    // A longer feed is refused.
    static constexpr qint64 maximumFeedSize = 4 << 20;
    // A check still running after this long is given up, however the server trickles.
    static constexpr std::chrono::milliseconds defaultCheckTimeLimit{60000};
    void setCheckTimeLimit(std::chrono::milliseconds limit) { checkTimeLimit_ = limit; }

    // The program's updater, made on first use from the standard defaults and the main
    // bundle (feed address, CFBundleShortVersionString, CFBundleName). None without an
    // application object.
    static SoftwareUpdater* shared();

    SoftwareUpdater(UserDefaults& defaults, QUrl feedURL, QString currentVersion, QString applicationName,
                    QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    qint64 updateCheckInterval() const;
    void setUpdateCheckInterval(qint64 seconds);
    QDateTime lastUpdateCheckDate() const;
    QUrl feedURL() const { return feedURL_; }
    void setFeedURL(const QUrl& url);
    QString currentVersion() const { return currentVersion_; }

    // When the next automatic check is due; invalid while automatic checks are off.
    QDateTime nextScheduledCheckDate() const;
    bool isChecking() const;

    // A check the user asked for: its outcome is shown whatever it is.
    Q_INVOKABLE void checkForUpdates(QObject* sender = nullptr);
    // A check of the schedule: only a newer version is shown; a failure goes to the console.
    void checkForUpdatesInBackground();

    // Shows a notice; by default a message box whose button opens the release page through
    // the workspace. Tests record the notices instead.
    using Presenter = std::function<void(const UpdateNotice&)>;
    void setPresenter(Presenter presenter);
    static void showMessageBox(const UpdateNotice& notice);

signals:
    void automaticallyChecksForUpdatesChanged();
    void updateCheckIntervalChanged();
    void lastUpdateCheckDateChanged();
    void feedURLChanged();
    // After every check, shown or not, with what it found.
    void checkFinished(platform::UpdateNotice::Kind kind);

private:
    void startCheck(bool userInitiated);
    void finishCheck(const std::expected<QByteArray, QString>& feed);
    UpdateNotice noticeFor(const std::expected<QByteArray, QString>& feed) const;
    void defaultsChanged(const QString& key);
    void reschedule();

    UserDefaults& defaults_;
    QUrl feedURL_;
    QString currentVersion_;
    QString applicationName_;
    Presenter presenter_;
    QTimer schedule_;
    QPointer<QObject> download_; // the running check's
    QTimer checkLimit_;
    bool userInitiated_ = false;
    std::chrono::milliseconds checkTimeLimit_ = defaultCheckTimeLimit;
};

} // namespace platform
