#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// An error value as the system passes it around: a domain, a code and a user-info
// dictionary whose recovery suggestion carries the text a person reads.
struct Error {
    static inline const QString recoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString descriptionKey = QStringLiteral("NSLocalizedDescription");

    // The program's own domain and the one code its failures carry.
    static inline const QString appDomain = QStringLiteral("org.audiowendle.AudioWendle");
    static constexpr int appCode = 123;

    QString domain;
    int code = 0;
    QVariantMap userInfo;

    // An error of the program's own domain with the given text as recovery suggestion.
    static Error app(const QString& recoverySuggestion);

    QString recoverySuggestion() const;
    // The recovery suggestion when there is no description of its own: what a dialog shows.
    QString localizedDescription() const;

    bool operator==(const Error&) const = default;
};

} // namespace platform
