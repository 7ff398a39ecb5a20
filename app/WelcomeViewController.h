#pragma once

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowController.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
namespace Ui {
class WelcomeView;
}

// The welcome window's content: name and version, the recent documents, the three
// document actions, the maker's site and the launch checkbox.
class WelcomeViewController : public platform::ViewController {
    Q_OBJECT
public:
    static inline const QUrl makerWebSite = QUrl(QStringLiteral("https://audiowendle.org"));
    static inline const QString fileNameKey = QStringLiteral("fileName");
    static inline const QString folderKey = QStringLiteral("folder");
    static inline const QString iconKey = QStringLiteral("icon");

    explicit WelcomeViewController(QObject* parent = nullptr);
    ~WelcomeViewController() override;

    QPointer<QTableView> tableView;
    QPointer<QLabel> welcomeLabel;
    QPointer<QLabel> versionLabel;
    QPointer<QPushButton> openFileButton;
    QPointer<QPushButton> newPlaylistButton;
    QPointer<QPushButton> visitKorvaneButton;
    QPointer<QCheckBox> showWelcomeWindowAtLaunchCheckbox;

    // The table's data source, asking the document controller anew on every call.
    int numberOfRows() const;
    // The row's file name, folder and icon; none outside the list.
    QVariant objectValue(int row) const;
    static QVariantMap rowValue(const QUrl& url);

    Q_INVOKABLE void tableViewDoubleClick(QObject* sender = nullptr);
    Q_INVOKABLE void newPlaylist(QObject* sender = nullptr);
    Q_INVOKABLE void openFile(QObject* sender = nullptr);
    Q_INVOKABLE void visitKorvaneSite(QObject* sender = nullptr);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeWelcomeWindow();
    void reloadData();
    void fitHeadingWidth();

    std::unique_ptr<Ui::WelcomeView> ui_;
    class RecentDocumentsModel;
    RecentDocumentsModel* model_ = nullptr;
    QList<QUrl> recentURLs_;
    platform::UserDefaults::ObserverId recentObserver_ = 0;
    QPointer<QLabel> placeholder_;
    class QSpacerItem* headingWidth_ = nullptr;
    bool doubleClickWired_ = false;
    QPointer<QObject> viewport_;
};
