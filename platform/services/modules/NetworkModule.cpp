// The program's only use of Qt Network, built as a module that the program loads when it
// first needs it (see FeedDownload.h), never at its start.
#include "platform/services/FeedDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <type_traits>

using platform::feedDownload::Done;
using platform::feedDownload::Outcome;

extern "C" Q_DECL_EXPORT QObject* wendle_start_feed_download(const QUrl& url, qint64 maximumSize, int silenceLimitMs,
                                                             QObject* parent, Done done)
{
    // The download object owns its manager and reply: deleting it ends both, and the
    // connections below, made with it as their context, go first so that `done` is not called.
    auto* download = new QObject(parent);
    auto* network = new QNetworkAccessManager(download);
    QNetworkRequest request(url);
    request.setTransferTimeout(silenceLimitMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    // Not every kind of reply tells an abort as such; the flag does.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, download, [reply, tooLarge, maximumSize](qint64 received, qint64) {
        if (received > maximumSize && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, download, [reply, tooLarge, maximumSize, done = std::move(done)] {
        Outcome outcome;
        const QByteArray body = *tooLarge ? QByteArray() : reply->readAll();
        if (*tooLarge || body.size() > maximumSize) {
            outcome.kind = Outcome::Kind::tooLarge;
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.kind = Outcome::Kind::failed;
            outcome.errorText = reply->errorString();
        } else {
            outcome.kind = Outcome::Kind::received;
            outcome.body = body;
        }
        done(outcome);
    });
    return download;
}

static_assert(std::is_same_v<decltype(&wendle_start_feed_download), platform::feedDownload::Start>);
