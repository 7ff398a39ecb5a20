#pragma once

#include <QString>

namespace platform {

// Whether the media file at path carries protected (encrypted) content: an MP4-family
// audio track whose sample description is encrypted ('drms', 'drmi', 'enca', or a 'sinf'
// protection-scheme box), or an ASF file with a content-encryption object. Reads only the
// box or object headers it needs; an unreadable or unrecognised file answers false.
bool hasProtectedContent(const QString& path);

} // namespace platform
