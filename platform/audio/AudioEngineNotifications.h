#pragma once

#include <QString>

namespace platform {

// Posted on the default notification centre when an engine's output device is lost, and
// when the equalizer is switched on or off, so that players rebuild their graphs. The
// object is the engine concerned, or none.
inline const QString AudioEngineConfigurationChangeNotification =
    QStringLiteral("AudioEngineConfigurationChangeNotification");

} // namespace platform
