#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <expected>
#include <functional>

namespace platform {

// The update feed's download, done by Qt Network in a module of its own (see
// modules/NetworkModule.cpp), which is loaded when a check first runs: the network library
// and the security libraries it brings would otherwise be loaded at every start of the
// program, for a check that runs once a day at most.
namespace feedDownload {

struct Outcome {
    enum class Kind { received, tooLarge, failed };
    Kind kind = Kind::failed;
    QByteArray body;    // received
    QString errorText;  // failed: the network library's own words
};
using Done = std::function<void(const Outcome&)>;

// Starts a GET of an https or file address; redirects only to addresses as safe, a silence
// of `silenceLimitMs` fails it, a body past `maximumSize` bytes ends it as tooLarge. The
// download is the returned object, a child of `parent`: deleting it cancels the download
// without calling `done`, which is otherwise called once, on the caller's thread.
using Start = QObject* (*)(const QUrl& url, qint64 maximumSize, int silenceLimitMs, QObject* parent, Done done);

// The module's entry point; the error when the module cannot be loaded.
std::expected<Start, QString> load();

// The entry point's name, and the module's file: beside the program, else where installed.
inline constexpr char entryPoint[] = "wendle_start_feed_download";
inline constexpr char moduleFileName[] = "libwendle-network.so";

} // namespace feedDownload

} // namespace platform
