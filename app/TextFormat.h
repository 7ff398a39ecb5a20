#pragma once

#include <QString>
#include <QStringList>

// The format with each "%@" in turn replaced by the next argument; what an argument holds
// is never read as a placeholder.
inline QString formatText(QString format, const QStringList& arguments)
{
    qsizetype from = 0;
    for (const QString& argument : arguments) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"), from);
        if (at < 0)
            break;
        format.replace(at, 2, argument);
        from = at + argument.size();
    }
    return format;
}
