#include "app/AboutViewController.h"

#include "app/TextFormat.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/RtfReader.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "ui_AboutView.h"

#include <QDesktopServices>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Converts the Latin-1 key to a QString and passes the bundle's answer on unconverted, so each
// caller decides how to treat a missing entry or one that is not text.
QVariant infoEntry(const char* key)
{
    return platform::Bundle::main().objectForInfoDictionaryKey(QString::fromLatin1(key));
}

} // namespace

AboutViewController::AboutViewController(QObject* parent)
    : platform::ViewController(parent),
      appStoreID_(appStreamID),
      appName_(infoEntry("CFBundleName")),
      appCopyright_(infoEntry("NSHumanReadableCopyright")),
      visitWebSiteButtonTitle_(platform::localized("Visit the Korvane Website")),
      rateAppButtonTitle_(platform::localized("Rate in the App Store"))
{
}

AboutViewController::~AboutViewController() = default;

QString AboutViewController::appVersion() const
{
    return versionText(infoEntry("CFBundleShortVersionString"), infoEntry("CFBundleVersion"));
}

// Both entries must hold a QString: an absent entry, or one of another type such as a number,
// gives Unknown. With version 2.1 and build 210, formatText fills each %@ of the localized pattern
// in order, giving Version 2.1 (210).
QString AboutViewController::versionText(const QVariant& version, const QVariant& build)
{
    if (version.typeId() != QMetaType::QString || build.typeId() != QMetaType::QString)
        return QStringLiteral("Unknown");
    return formatText(platform::localized("Version %@ (%@)"), {version.toString(), build.toString()});
}

// StrictMode makes QUrl reject a malformed id; the URL is then invalid and openAppStoreReview
// opens nothing.
QUrl AboutViewController::appStoreReviewURL() const
{
    return QUrl(QStringLiteral("appstream://") + appStoreID_, QUrl::StrictMode);
}

QWidget* AboutViewController::loadView()
{
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::AboutView>();
    ui_->setupUi(view);
    // Published through the QPointer so that loadCredits sees null once the widget is destroyed,
    // instead of a dangling pointer.
    creditsTextView = ui_->creditsTextView;
    // The credits sit on the window's own background.
    creditsTextView->viewport()->setAutoFillBackground(false);
    creditsTextView->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // The window opens with the focus here: a screen reader says what it is before the text.
    creditsTextView->setAccessibleName(platform::localized("Credits"));
    // What the scene binds: the labels and buttons take their texts from the properties.
    ui_->appNameLabel->setText(appName_.toString());
    ui_->appVersionLabel->setText(appVersion());
    ui_->appCopyrightLabel->setText(appCopyright_.toString());
    ui_->visitWebSiteButton->setText(visitWebSiteButtonTitle_);
    ui_->rateAppButton->setText(rateAppButtonTitle_);
    connect(ui_->visitWebSiteButton, &QPushButton::clicked, this, [this] { visitKorvaneWebsite(); });
    connect(ui_->rateAppButton, &QPushButton::clicked, this, [this] { rateInAppStore(); });
    // Only http and https links in the credits are passed to the desktop; a link with any other
    // scheme is ignored.
    connect(creditsTextView, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    });
    // A missing icon leaves the label as the form set it; a found one is scaled to fit within 96
    // by 96 keeping its proportions, so a 512 by 256 image becomes 96 by 48.
    const QImage icon = platform::Bundle::main().image(QStringLiteral("AppIcon"));
    if (!icon.isNull())
        ui_->iconLabel->setPixmap(QPixmap::fromImage(icon).scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return view;
}

void AboutViewController::viewWillAppear()
{
    // With no window yet, neither the window styling nor the loading of the credits happens.
    platform::Window* window = viewWindow();
    if (!window)
        return;
    // The content reaches up under a transparent, untitled title bar, and the minimize and zoom
    // buttons are hidden, so the close button is the only standard button still shown.
    window->setFullSizeContentView(true);
    window->setTitlebarAppearsTransparent(true);
    window->setTitleVisible(false);
    window->setStandardButtonHidden(platform::Window::StandardButton::Miniaturize, true);
    window->setStandardButtonHidden(platform::Window::StandardButton::Zoom, true);
    window->center();

    // An empty path means the bundle has no Credits.rtf; the view then keeps whatever text the
    // form gave it.
    const QString path = platform::Bundle::main().pathForResource(QStringLiteral("Credits"), QStringLiteral("rtf"));
    if (!path.isEmpty())
        loadCredits(path, platform::effectiveAppearance(window).labelColor());
}

bool AboutViewController::loadCredits(const QString& path, const QColor& labelColor)
{
    // readFile gives an empty optional when the file cannot be read; the log line is then the only
    // trace and the caller gets false.
    const auto credits = platform::RtfReader::readFile(path);
    if (!credits) {
        platform::log(creditsFailureLine);
        return false;
    }
    // The label colour over everything, so that the credits follow the light or dark look.
    QTextDocument unshown;
    // With no text view, the credits are filled and coloured into a local document that is dropped
    // when the method returns, and the result is still true.
    QTextDocument& document = creditsTextView ? *creditsTextView->document() : unshown;
    platform::RtfReader::fill(document, *credits);
    QTextCursor all(&document);
    // Merging, rather than setting, keeps the RTF's fonts, sizes and styles and replaces only the
    // foreground of every character.
    all.select(QTextCursor::Document);
    QTextCharFormat colour;
    colour.setForeground(labelColor);
    all.mergeCharFormat(colour);
    return true;
}

void AboutViewController::visitKorvaneWebsite(QObject*)
{
    QDesktopServices::openUrl(webSite);
}

void AboutViewController::rateInAppStore(QObject*)
{
    openAppStoreReview();
}

void AboutViewController::openAppStoreReview()
{
    const QUrl url = appStoreReviewURL();
    if (url.isValid())
        QDesktopServices::openUrl(url);
}
