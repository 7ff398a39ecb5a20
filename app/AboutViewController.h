#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <memory>

class QTextBrowser;
namespace Ui {
class AboutView;
}

// The about window's content: name, version and build, copyright, the credits, and links
// to the maker's site and to the program's page in the desktop's software centre.
class AboutViewController : public platform::ViewController {
    Q_OBJECT
    Q_PROPERTY(QVariant appName READ appName CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion)
    Q_PROPERTY(QVariant appCopyright READ appCopyright CONSTANT)
    Q_PROPERTY(QString visitWebSiteButtonTitle READ visitWebSiteButtonTitle CONSTANT)
    Q_PROPERTY(QString rateAppButtonTitle READ rateAppButtonTitle CONSTANT)
public:
    static inline const QUrl webSite = QUrl(QStringLiteral("https://audiowendle.org"));
    // The id the program's AppStream metainfo declares.
    static inline const QString appStreamID = QStringLiteral("org.audiowendle.AudioWendle");
    static inline const QString creditsFailureLine = QStringLiteral("Couldn't set the credits");

    explicit AboutViewController(QObject* parent = nullptr);
    ~AboutViewController() override;

    QPointer<QTextBrowser> creditsTextView;
    QString appStoreID() const { return appStoreID_; }
    // Invalid when the bundle's information has no such entry.
    QVariant appName() const { return appName_; }
    QVariant appCopyright() const { return appCopyright_; }
    QString visitWebSiteButtonTitle() const { return visitWebSiteButtonTitle_; }
    QString rateAppButtonTitle() const { return rateAppButtonTitle_; }
    // "Version 2.1 (210)", or "Unknown" without both texts; worked out on every read.
    QString appVersion() const;
    static QString versionText(const QVariant& shortVersion, const QVariant& build);

    // The software centre's page of the program.
    QUrl appStoreReviewURL() const;

    Q_INVOKABLE void visitKorvaneWebsite(QObject* sender = nullptr);
    Q_INVOKABLE void rateInAppStore(QObject* sender = nullptr);
    void openAppStoreReview();

    // Reads the RTF file into the text view in the label colour; a file that does not read
    // prints "Couldn't set the credits" and leaves the view as it was.
    bool loadCredits(const QString& path, const QColor& labelColor);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;

private:
    QString appStoreID_;
    QVariant appName_;
    QVariant appCopyright_;
    QString visitWebSiteButtonTitle_;
    QString rateAppButtonTitle_;
    std::unique_ptr<Ui::AboutView> ui_;
};
