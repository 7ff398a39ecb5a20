#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/MainQueue.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace platform {

class SharingService;

// Told when a service could not share what it was given. Main thread.
class SharingServiceDelegate {
public:
    virtual ~SharingServiceDelegate() = default;
    virtual void sharingServiceDidFailToShareItems(SharingService* service, const QList<QUrl>& items,
                                                   const Error& error) = 0;
};

// A way of handing files to another program of the desktop. A menu item carries the
// service as its represented object (QAction::data() holding the QObject*).
class SharingService : public QObject {
    Q_OBJECT
public:
    // The services that can share every one of the items on this desktop, in menu order;
    // none unless all items are local files. The caller owns them (through the parent).
    static QList<SharingService*> sharingServicesForItems(const QList<QUrl>& items, QObject* parent = nullptr);

    // Mail with the files attached, through the given xdg-email compatible program.
    static SharingService* makeEmail(const QString& program, QObject* parent = nullptr);
    // The files on the clipboard, as file URLs and as their paths in text.
    static SharingService* makeCopy(QObject* parent = nullptr);

    QString title() const { return title_; }
    QIcon image() const { return image_; }

    void setDelegate(WeakDelegate<SharingServiceDelegate> delegate) { delegate_ = delegate; }
    SharingServiceDelegate* delegate() const { return delegate_.get(); }

    // Starts sharing; a failure reaches the delegate on the main thread, perhaps later.
    virtual void perform(const QList<QUrl>& items) = 0;

    static inline const QString emailProgram = QStringLiteral("xdg-email");

protected:
    SharingService(QString title, QIcon image, QObject* parent);
    // Tells the delegate on the main queue, when service and delegate still exist then.
    void reportFailure(const QList<QUrl>& items, const Error& error);

private:
    QString title_;
    QIcon image_;
    WeakDelegate<SharingServiceDelegate> delegate_;
};

} // namespace platform
