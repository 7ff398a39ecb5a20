/*
 * Checks a release feed for newer versions of the program, both on a timer and on request, and
 * tells the user what it found. startCheck() checks the feed address, loads the download module
 * and hands the bytes or the error to finishCheck(). finishCheck() parses the RSS with
 * parseAppcast(), picks the newest release with compareVersions(), stores the check time and shows
 * a notice through the presenter. The settings and the last check time live in user defaults, and
 * each write of them reschedules the single-shot timer through defaultsChanged(). download_ also
 * serves as the "checking" flag: while it is set, a new request joins the running check and
 * rescheduling waits.
 */
#include "platform/services/SoftwareUpdater.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/FeedDownload.h"
#include "platform/ui/AlertWidth.h"
#include "platform/ui/Workspace.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QXmlStreamReader>
#include <algorithm>
#include <limits>
#include <memory>
#include <variant>

namespace platform {

namespace {

// A version's pieces: numbers, words, and nothing for the separators between them.
using VersionPart = std::variant<qulonglong, QString>;

// Only ASCII digits make numbers: other scripts' digits are no part of a release number.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Where the number of a version begins: "v1.2" is how tags often write 1.2.
qsizetype versionStart(const QString& version)
{
    // "v1.2" and "V1.2" start at index 1; "v" alone and "version" start at 0.
    return version.size() > 1 && version.at(0).toLower() == u'v' && isAsciiDigit(version.at(1)) ? 1 : 0;
}

// Splits the text into runs: digits become one number, letters become one lowercased word, and any
// other character is skipped. "1.0b1" gives 1, 0, "b", 1, and "2.0-RC" gives 2, 0, "rc".
QList<VersionPart> versionParts(const QString& version)
{
    QList<VersionPart> parts;
    qsizetype i = versionStart(version);
    while (i < version.size()) {
        const QChar c = version.at(i);
        qsizetype end = i + 1;
        if (isAsciiDigit(c)) {
            while (end < version.size() && isAsciiDigit(version.at(end)))
                ++end;
            bool ok = false;
            const qulonglong number = version.mid(i, end - i).toULongLong(&ok);
            // A run too long for 64 bits becomes the largest number instead of failing, so it
            // still sorts after every shorter one.
            parts.append(ok ? number : std::numeric_limits<qulonglong>::max());
        } else if (c.isLetter()) {
            while (end < version.size() && version.at(end).isLetter())
                ++end;
            parts.append(version.mid(i, end - i).toLower());
        }
        // A separator moves on by one character and adds nothing.
        i = end;
    }
    return parts;
}

// The web page of a release: only http(s) links are offered to the user.
QUrl webLink(const QString& text)
{
    // StrictMode refuses text that a URL cannot hold rather than repairing it. The host check
    // turns away links such as "https:foo".
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty())
        return url;
    return {};
}

QString malformed(const QString& reason)
{
    return localized("The update feed is malformed: %1").arg(reason);
}

} // namespace

bool isVersion(const QString& text)
{
    // True when the text starts with a digit, after an optional v that is followed by one. So
    // "1.2" and "v1" are versions, while "beta" is not.
    const qsizetype start = versionStart(text);
    return start < text.size() && isAsciiDigit(text.at(start));
}

int compareVersions(const QString& a, const QString& b)
{
    const QList<VersionPart> left = versionParts(a);
    const QList<VersionPart> right = versionParts(b);
    // The parts are compared pairwise over the shorter length. A number beats a word in the same
    // position, words compare by text and numbers by value, so "1.10" is after "1.9".
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const VersionPart& l = left.at(i);
        const VersionPart& r = right.at(i);
        if (l.index() != r.index())
            return l.index() == 0 ? 1 : -1; // "1.0.1" after "1.0b1"
        // Both parts hold the same kind here, so < compares the numbers or the lowercased words.
        if (l != r)
            return l < r ? -1 : 1;
    }
    // What the longer one has beyond: a word marks a pre-release, a number other than 0 a later one.
    const auto rest = [](const QList<VersionPart>& parts, qsizetype from) {
        for (qsizetype i = from; i < parts.size(); ++i) {
            if (parts.at(i).index() == 1)
                return -1;
            if (std::get<qulonglong>(parts.at(i)) != 0)
                return 1;
        }
        return 0;
    };
    // "1.0" against "1.0.0" gives 0, against "1.0.1" gives -1, and against "1.0rc" gives 1,
    // putting the release after its candidate.
    if (left.size() > common)
        return rest(left, common);
    if (right.size() > common)
        return -rest(right, common);
    return 0;
}

// Walks rss, then channel, then item, skipping unknown elements at each level. The channel's link
// becomes the release page for items that have none.
std::expected<QList<AppcastItem>, QString> parseAppcast(const QByteArray& feed)
{
    QXmlStreamReader xml(feed);
    // An empty feed, or one that is not XML, fails here.
    if (!xml.readNextStartElement())
        return std::unexpected(malformed(xml.hasError() ? xml.errorString() : localized("it is empty")));
    if (xml.name() != u"rss")
        return std::unexpected(malformed(localized("it is not an RSS feed")));

    QList<AppcastItem> items;
    int itemCount = 0;
    QUrl channelLink;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == u"link") {
                channelLink = webLink(xml.readElementText(QXmlStreamReader::SkipChildElements));
                continue;
            }
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            // Every item is counted, usable or not, so a feed whose items all lack a version can
            // be told apart from a feed with no items.
            ++itemCount;
            AppcastItem item;
            QString shortVersion;
            QString version;
            QUrl link;
            QUrl notesLink;
            while (xml.readNextStartElement()) {
                const QString name = xml.name().toString();
                if (name == u"enclosure") {
                    // Within one enclosure, the first attribute of each name is kept, and later
                    // enclosures cannot replace it. Child elements of the same name read later do
                    // overwrite it.
                    for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                        if (attribute.name() == u"shortVersionString" && shortVersion.isEmpty())
                            shortVersion = attribute.value().toString().trimmed();
                        else if (attribute.name() == u"version" && version.isEmpty())
                            version = attribute.value().toString().trimmed();
                    }
                    xml.skipCurrentElement();
                    continue;
                }
                // SkipChildElements keeps only the element's own text, so markup inside a title
                // does not stop the parse.
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                if (name == u"title")
                    item.title = text;
                else if (name == u"shortVersionString")
                    shortVersion = text;
                else if (name == u"version")
                    version = text;
                else if (name == u"link")
                    link = webLink(text);
                else if (name == u"releaseNotesLink")
                    notesLink = webLink(text);
            }
            // The display version wins when it looks like a version. shortVersionString "2.1" with
            // version "2105" gives "2.1", while an empty or non-numeric one falls back to "2105".
            item.version = isVersion(shortVersion) ? shortVersion : version;
            item.releasePage = !link.isEmpty() ? link : notesLink;
            // Items without a usable version are dropped without an error.
            if (isVersion(item.version))
                items.append(item);
        }
    }
    // A parse error anywhere fails the whole feed, even when items were already read.
    if (xml.hasError())
        return std::unexpected(
            malformed(QStringLiteral("%1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber())));
    // Items with none usable is an error. No items at all gives an empty list, which reads as up
    // to date.
    if (itemCount > 0 && items.isEmpty())
        return std::unexpected(malformed(localized("no release in it gives a version")));
    // This runs after the loop, so a channel link that comes after the items still applies.
    for (AppcastItem& item : items) {
        if (item.releasePage.isEmpty())
            item.releasePage = channelLink;
    }
    return items;
}

SoftwareUpdater* SoftwareUpdater::shared()
{
    static QPointer<SoftwareUpdater> updater;
    // The QPointer clears when the application object deletes the updater, so a later call makes a
    // new one. Without an application object the answer is null.
    if (!updater && QCoreApplication::instance()) {
        const Bundle& bundle = Bundle::main();
        updater = new SoftwareUpdater(
            UserDefaults::standard(), QUrl(bundle.objectForInfoDictionaryKey(feedUrlInfoKey).toString()),
            bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString(),
            bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString(), QCoreApplication::instance());
    }
    return updater;
}

SoftwareUpdater::SoftwareUpdater(UserDefaults& defaults, QUrl feedURL, QString currentVersion, QString applicationName,
                                 QObject* parent)
    : QObject(parent), defaults_(defaults), feedURL_(std::move(feedURL)), currentVersion_(std::move(currentVersion)),
      applicationName_(std::move(applicationName)), presenter_(&SoftwareUpdater::showMessageBox)
{
    // Single-shot: each firing either checks or re-arms the timer through reschedule().
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, [this] {
        // The due time is worked out again when the timer fires. A wait longer than int
        // milliseconds (about 24.8 days) was clamped, so a firing before the due time only
        // re-arms.
        const QDateTime due = nextScheduledCheckDate();
        if (due.isValid() && due <= QDateTime::currentDateTimeUtc())
            checkForUpdatesInBackground();
        else
            reschedule(); // a wait longer than one timer can hold
    });
    // The transfer's own timeout only notices silence; a server that trickles needs a limit of the whole.
    checkLimit_.setSingleShot(true);
    connect(&checkLimit_, &QTimer::timeout, this, [this] {
        // Deleting the download cancels it without calling its done callback, so finishCheck runs
        // once, from here. download_ reads null before finishCheck, which lets the reschedule
        // caused by storing the check time go ahead.
        delete download_.data();
        finishCheck(std::unexpected(localized("The update server took longer than %1 seconds to answer.")
                                        .arg(QString::number(double(checkTimeLimit_.count()) / 1000))));
    });
    connect(&defaults_, &UserDefaults::valueChanged, this, &SoftwareUpdater::defaultsChanged);
    // Arms the first check from the stored settings.
    reschedule();
}

SoftwareUpdater::~SoftwareUpdater()
{
    // Cancelled before the members it calls back into go.
    delete download_.data();
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const
{
    return defaults_.boolForKey(automaticChecksKey);
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    defaults_.setBool(automaticChecksKey, on);
}

qint64 SoftwareUpdater::updateCheckInterval() const
{
    const qint64 seconds = defaults_.integerForKey(checkIntervalKey);
    // A stored interval that is zero, negative or missing gives the default.
    return seconds > 0 ? seconds : defaultCheckInterval;
}

void SoftwareUpdater::setUpdateCheckInterval(qint64 seconds)
{
    defaults_.setInteger(checkIntervalKey, seconds);
}

QDateTime SoftwareUpdater::lastUpdateCheckDate() const
{
    const QVariant stored = defaults_.object(lastCheckTimeKey);
    // Only a stored QDateTime counts; a value of any other type reads as "never checked".
    if (stored.metaType() != QMetaType::fromType<QDateTime>())
        return {};
    return stored.toDateTime();
}

void SoftwareUpdater::setFeedURL(const QUrl& url)
{
    // No signal is emitted when the address is unchanged.
    if (url == feedURL_)
        return;
    feedURL_ = url;
    emit feedURLChanged();
}

bool SoftwareUpdater::isChecking() const
{
    return !download_.isNull();
}

QDateTime SoftwareUpdater::nextScheduledCheckDate() const
{
    // An invalid date means no automatic checks, and reschedule() then leaves the timer stopped.
    if (!automaticallyChecksForUpdates())
        return {};
    const QDateTime last = lastUpdateCheckDate();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Never checked (or a clock set back past the last check): the first check is due now.
    if (!last.isValid() || last > now)
        return now;
    // The stored interval is raised to the minimum, so a tiny setting cannot make checks run back
    // to back.
    return last.addSecs(std::max(updateCheckInterval(), minimumCheckInterval));
}

void SoftwareUpdater::checkForUpdates(QObject*)
{
    // The sender is ignored; any call here is a check the user asked for.
    startCheck(true);
}

void SoftwareUpdater::checkForUpdatesInBackground()
{
    startCheck(false);
}

void SoftwareUpdater::setPresenter(Presenter presenter)
{
    // An empty presenter brings back the message box.
    presenter_ = presenter ? std::move(presenter) : Presenter(&SoftwareUpdater::showMessageBox);
}

void SoftwareUpdater::startCheck(bool userInitiated)
{
    if (download_) {
        // The running check answers the user too.
        userInitiated_ = userInitiated_ || userInitiated;
        return;
    }
    userInitiated_ = userInitiated;
    // Stopped so the timer cannot fire during the check. Storing the check time at the end re-arms
    // it.
    schedule_.stop();
    // Address problems end the check at once. Like any other failure, they still store the check
    // time.
    if (feedURL_.isEmpty())
        return finishCheck(std::unexpected(localized("No update feed is set.")));
    if (!feedURL_.isValid() || (feedURL_.scheme() != u"https" && !feedURL_.isLocalFile()))
        return finishCheck(std::unexpected(
            localized("The update feed must be an https or file address: %1").arg(feedURL_.toDisplayString())));

    const auto start = feedDownload::load();
    if (!start)
        return finishCheck(std::unexpected(localized("The network support could not be loaded: %1").arg(start.error())));
    // Thirty seconds of silence fail the transfer, and maximumFeedSize bounds the body. The
    // callback runs on this thread.
    download_ = (*start)(feedURL_, maximumFeedSize, 30000, this, [this](const feedDownload::Outcome& outcome) {
        checkLimit_.stop();
        // The object is still inside its own callback, so it is deleted later. download_ is
        // cleared before finishCheck so that the reschedule triggered by storing the time is not
        // skipped.
        if (QObject* finished = download_.data())
            finished->deleteLater();
        download_ = nullptr;
        switch (outcome.kind) {
        case feedDownload::Outcome::Kind::received:
            return finishCheck(outcome.body);
        case feedDownload::Outcome::Kind::tooLarge:
            return finishCheck(std::unexpected(localized("The update feed is too large.")));
        case feedDownload::Outcome::Kind::failed:
            return finishCheck(std::unexpected(outcome.errorText));
        }
    });
    // Bounds the whole check by checkTimeLimit_, on top of the transfer's silence limit.
    checkLimit_.start(checkTimeLimit_);
}

UpdateNotice SoftwareUpdater::noticeFor(const std::expected<QByteArray, QString>& feed) const
{
    UpdateNotice notice;
    std::expected<QList<AppcastItem>, QString> items =
        feed ? parseAppcast(*feed) : std::expected<QList<AppcastItem>, QString>(std::unexpected(feed.error()));
    if (!items) {
        notice.kind = UpdateNotice::Kind::failed;
        notice.title = localized("Update Error!");
        notice.text = localized("An error occurred while checking for updates: %1").arg(items.error());
        return notice;
    }
    // When versions compare equal, max_element keeps the first of them.
    const auto newest = std::max_element(items->cbegin(), items->cend(), [](const AppcastItem& a, const AppcastItem& b) {
        return compareVersions(a.version, b.version) < 0;
    });
    // An empty list counts as up to date, as does a newest version equal to or older than the
    // running one. A feed "1.2" against the running "1.2.0" compares as 0.
    if (newest == items->cend() || compareVersions(newest->version, currentVersion_) <= 0) {
        notice.kind = UpdateNotice::Kind::upToDate;
        notice.title = localized("You’re up to date!");
        notice.text = localized("%1 %2 is currently the newest version available.").arg(applicationName_, currentVersion_);
        return notice;
    }
    notice.kind = UpdateNotice::Kind::updateAvailable;
    notice.version = newest->version;
    notice.releasePage = newest->releasePage;
    notice.title = localized("A new version of %1 is available!").arg(applicationName_);
    notice.text = localized("%1 %2 is now available—you have %3.").arg(applicationName_, newest->version, currentVersion_);
    return notice;
}

void SoftwareUpdater::finishCheck(const std::expected<QByteArray, QString>& feed)
{
    const UpdateNotice notice = noticeFor(feed);
    // A background check shows only an available update. Its failures go to the log, and "up to
    // date" stays silent.
    const bool show = userInitiated_ || notice.kind == UpdateNotice::Kind::updateAvailable;
    userInitiated_ = false;
    if (notice.kind == UpdateNotice::Kind::failed && !show)
        log(notice.text);
    // Storing the time reschedules through the defaults' change.
    defaults_.setValue(lastCheckTimeKey, QDateTime::currentDateTimeUtc());
    if (show)
        presenter_(notice);
    // Emitted once per check, after the notice is handed over. The default presenter does not wait
    // for the user.
    emit checkFinished(notice.kind);
}

void SoftwareUpdater::defaultsChanged(const QString& key)
{
    if (key == automaticChecksKey) {
        emit automaticallyChecksForUpdatesChanged();
        reschedule();
    } else if (key == checkIntervalKey) {
        emit updateCheckIntervalChanged();
        reschedule();
    } else if (key == lastCheckTimeKey) {
        emit lastUpdateCheckDateChanged();
        reschedule();
    }
}

void SoftwareUpdater::reschedule()
{
    schedule_.stop();
    if (download_)
        return; // the running check reschedules when it ends
    const QDateTime due = nextScheduledCheckDate();
    if (!due.isValid())
        return;
    // The wait is clamped to 0..INT_MAX ms. An overdue check fires at once; one further off fires
    // early and re-arms from the timeout handler.
    const qint64 wait = std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(due), 0,
                                           std::numeric_limits<int>::max());
    schedule_.start(int(wait));
}

void SoftwareUpdater::showMessageBox(const UpdateNotice& notice)
{
    auto* box = new QMessageBox(notice.kind == UpdateNotice::Kind::failed ? QMessageBox::Warning : QMessageBox::Information,
                                notice.title, notice.title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Texts from the feed are escaped: they show as written, never as markup of their own.
    box->setTextFormat(Qt::PlainText);
    QString details = QStringLiteral("<p>") + notice.text.toHtmlEscaped() + QStringLiteral("</p>");
    const bool offersPage = notice.kind == UpdateNotice::Kind::updateAvailable && !notice.releasePage.isEmpty();
    if (offersPage) {
        // The href is the fully encoded address, so the link is exact; the visible text is its
        // readable form.
        details += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                       .arg(notice.releasePage.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                            notice.releasePage.toDisplayString().toHtmlEscaped());
    }
    box->setInformativeText(details);
    if (offersPage) {
        QPushButton* open = box->addButton(localized("Open Release Page"), QMessageBox::AcceptRole);
        box->addButton(localized("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        // The page is copied into the lambda, so the button still works after the notice is gone.
        const QUrl page = notice.releasePage;
        QObject::connect(open, &QPushButton::clicked, box, [page] { Workspace::shared().openUrl(page); });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    fitAlertToTitle(box);
    // open() shows the box without blocking, and WA_DeleteOnClose frees it once it is closed.
    box->open();
}

} // namespace platform
