#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace platform {

class StateCoder;
class Window;

// Saves each restorable window (identifier, restoration class, frame, document, encoded
// state) under the user's state folder at quit and soon after any change, and brings the
// windows back at the next launch: documents are reopened and their windows' state
// restored; windows with a restoration class are asked for by identifier.
namespace windowRestoration {

// Makes the window for the identifier (or none) and hands it to the completion.
using Restorer = std::function<void(const QString& identifier, const StateCoder& state,
                                    std::function<void(Window*)> completion)>;
void registerRestorationClass(const QString& name, Restorer restorer);

// The file the state is kept in ($XDG_STATE_HOME/audio-wendle/windows.archive).
QString stateFilePath();
void saveNow();
void saveSoon();
// Reopens what the last session saved.
void restoreAll();
void discard();

} // namespace windowRestoration

} // namespace platform
